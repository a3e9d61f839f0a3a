// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BPMTextEditor.h"
#include "HostWindowLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainContentComponent;

//==============================================================================
/**
    The main window "Fenlow Host". Its content, owned through the framework's content slot, is
    the MainContentComponent; its title bar carries the "Options" and "Keyboard" buttons and the
    tempo field, placed by the host look and feel. 1200 ms after it is shown its timer starts the
    loading of the instrument.

    Created and deleted by the application, on the message thread.
*/
class HostMainWindow final : public juce::DocumentWindow,
                             public juce::Button::Listener,
                             public juce::Timer
{
public:
    HostMainWindow();
    ~HostMainWindow() override;

    void closeButtonPressed() override;
    void buttonClicked (juce::Button* button) override;
    void timerCallback() override;

    MainContentComponent& getContent() const;

    //==============================================================================
    // Declared in this order so that the window's destructor can let the look and feel go after
    // every control that uses it.
    std::unique_ptr<juce::TextButton> optionsButton;
    std::unique_ptr<juce::TextButton> keyboardButton;
    std::unique_ptr<HostWindowLookAndFeel> hostLookAndFeel;
    std::unique_ptr<BPMTextEditor> bpmEditor;

private:
    std::unique_ptr<juce::TextButton> makeTitleBarButton (const juce::String& text);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostMainWindow)
};
