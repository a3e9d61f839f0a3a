// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BPMTextEditor.h"
#include "FixedWindowSize.h"
#include "HostWindowLookAndFeel.h"
#include "host/engine/HostEngine.h"
#include "host/instrument/HostConstants.h"

#include <juce_gui_basics/juce_gui_basics.h>

class MainContentComponent;
class SupervisedLife;

//==============================================================================
/**
    The main window "Fenlow Host". It owns the HostEngine, everything that makes sound, which it
    makes before its content and deletes after it. Its content, owned through the framework's
    content slot, is the MainContentComponent, which shows the engine; its title bar carries the
    "Options" and "Keyboard" buttons and the tempo field, which it lays out itself at fixed places
    (the host look and feel draws them).
    1200 ms after it is shown its timer starts the loading of the instrument.

    Created and deleted by the application, on the message thread.
*/
class HostMainWindow final : public juce::DocumentWindow,
                             private juce::Button::Listener,
                             public juce::Timer
{
public:
    /** `instrumentCheckTimeoutMs` is the time the instrument's trial run gets before it counts as
        hung; the application gives the product's, tests of a hang a shorter one. `life`, owned by
        the application and outliving the window, is this process under its supervisor: after a
        crash the window comes back where it was, with the tempo it had, and loads the instrument
        as soon as its trial allows; null when unsupervised (tests). */
    explicit HostMainWindow (int instrumentCheckTimeoutMs = HostConstants::instrumentCheckTimeoutMs,
                             SupervisedLife* life = nullptr);
    ~HostMainWindow() override;

    void closeButtonPressed() override;

    /** Tells the supervisor where the window is, for the next life after a crash. */
    void moved() override;
    void timerCallback() override;

    /** The framework lays out its own title-bar buttons on every resize and change of look and
        feel; the window then lays out its title bar as below. */
    void resized() override;

    /** The close button at the right end of the title-bar area, the "Options" and "Keyboard"
        buttons and the tempo field (each only once it exists) at fixed places from its left. The
        framework's minimise button gets no place, and so the title text gets no room. */
    void layOutTitleBar (juce::Rectangle<int> titleBarArea);

    MainContentComponent& getContent() const;
    HostEngine& getEngine() const noexcept      { return *engine; }

    /** The frame the window draws itself: a border on every side and the title bar under the top
        border. The end-to-end tests read these and the places below from this header. */
    static constexpr int borderThickness = 1;
    static constexpr int titleBarHeight = 26;

    juce::BorderSize<int> getBorderThickness() override;

    /** Draws nothing: it tells the window's fixed size about each paint (see FixedWindowSize). */
    void paintOverChildren (juce::Graphics&) override;

    /** The framework gives a window no icon of its own on Linux: each native window the main
        window gets carries the program's icon, the one its desktop entry names. */
    void addToDesktop (int windowStyleFlags, void* nativeWindowToAttachTo = nullptr) override;

    /** The title-bar places, relative to the title-bar area's left and top edges. The close
        button counts from the right end. */
    static constexpr int controlTop = 3;
    static constexpr int controlHeight = 20;
    static constexpr int optionsX = 10, keyboardX = 85, buttonWidth = 65;
    static constexpr int tempoX = 160, tempoWidth = 80;
    static constexpr int closeFromRight = 24, closeSize = 20;

    //==============================================================================
    // The destructor deletes the three controls first, whatever their order here, and clears the
    // window's own look and feel; hostLookAndFeel then goes with the members, after every
    // component that used it.
    std::unique_ptr<juce::TextButton> optionsButton;
    std::unique_ptr<juce::TextButton> keyboardButton;
    std::unique_ptr<HostWindowLookAndFeel> hostLookAndFeel;
    std::unique_ptr<BPMTextEditor> bpmEditor;

private:
    // Made first and deleted last, after the content that shows it (see the destructor).
    std::unique_ptr<HostEngine> engine;

    void buttonClicked (juce::Button* button) override;

    std::unique_ptr<juce::TextButton> makeTitleBarButton (const juce::String& text);
    void giveNativeWindowItsIcon();

    SupervisedLife* const supervisedLife;

    // The window follows only its instrument's editor, never the window manager: made once the
    // window has its first size, deleted first.
    std::unique_ptr<FixedWindowSize> fixedSize;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostMainWindow)
};
