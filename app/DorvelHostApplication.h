// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TerminationRequest.h"
#include "host/supervision/SupervisedLife.h"

#if JUCE_LINUX
 #include "DetectableKeyRepeat.h"
 #include "XEventQueueWaker.h"
#endif

#include <juce_gui_basics/juce_gui_basics.h>

class HostMainWindow;

//==============================================================================
/**
    The application: it names the program, builds the one main window at start and deletes it at
    shutdown, and turns every quit request into the framework's quit. Message thread only.
*/
class DorvelHostApplication final : public juce::JUCEApplication
{
public:
    /** `handOver` is what the supervisor gave this life of the host (HostSupervisor). */
    explicit DorvelHostApplication (const SupervisionProtocol::LifeHandOver& handOver);
    ~DorvelHostApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

private:
    // The framework's dialogs, alerts and windows are drawn with this look; under the newer
    // default the labels of the white device dialog would be white on white. It is the default
    // from before the first window is built until after the last one is gone.
    juce::LookAndFeel_V3 defaultLookAndFeel;

   #if JUCE_LINUX
    // From before the first window until after the last, so that no click or key on them is
    // left waiting in Xlib's queue.
    std::unique_ptr<XEventQueueWaker> xEventQueueWaker;

    // A key held on the on-screen keyboard holds its note while the server repeats it.
    std::unique_ptr<DetectableKeyRepeat> detectableKeyRepeat;
   #endif

    const SupervisionProtocol::LifeHandOver handOver;

    // This process as one life under the supervisor: its crash handler from before the first
    // window until after the last, and its reports (window place, tempo) while the window lives.
    std::unique_ptr<SupervisedLife> supervisedLife;

    std::unique_ptr<HostMainWindow> hostWindow;

    // Created once the window exists, so that a termination request always has a window to save.
    std::unique_ptr<TerminationRequest> terminationRequest;
    bool quitRequestedBySignal = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DorvelHostApplication)
};
