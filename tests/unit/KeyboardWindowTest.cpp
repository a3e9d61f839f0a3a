// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DetectableKeyRepeat.h"
#include "app/XEventQueueWaker.h"
#include "ui/MainContentComponent.h"
#include "support/MessageLoop.h"
#include "support/IdleHostWindow.h"
#include "ui/HostMainWindow.h"
#include "ui/KeyboardWindow.h"
#include "support/XTestInput.h"

#include <gtest/gtest.h>

// Checks where the on-screen keyboard window opens, how it shows notes, and that no note it
// started outlives it. Input goes through the X server as real key and button events, while notes
// from a device are handed straight to the player; both meet in the player's keyboard state, which
// the tests follow through a listener. The state belongs to the content and not to the keyboard
// window, so device notes survive when that window closes. Since events arrive asynchronously, the
// tests run the message loop until an effect is seen.
TEST (KeyboardPlacement, centresTheWindowInTheContentLessItsMarginTruncatingTowardZero)
{
    struct Case
    {
        int contentWidth, contentHeight;
        juce::Rectangle<int> expected;
    };

    // The numbers fit a margin of 20 on each side: for a width of 1175, 20 + (1135 - 420) / 2 =
    // 377. A width of 101 gives 20 - 359 / 2 = -159, as the half is cut toward zero. Once the
    // margin uses up the whole width the result stays at 20 - 210 = -190, as for 39 and 0.
    const Case cases[] = {
        { 1175, 730, { 377, 340, 420, 50 } },
        { 100, 730, { -160, 340, 420, 50 } },
        { 101, 730, { -159, 340, 420, 50 } },
        { 39, 730, { -190, 340, 420, 50 } },
        { 0, 730, { -190, 340, 420, 50 } },
        { 1175, 60, { 377, 5, 420, 50 } },
        { 800, 450, { 190, 200, 420, 50 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (KeyboardWindow::placementFor ({ 0, 0, c.contentWidth, c.contentHeight }), c.expected)
            << c.contentWidth << " x " << c.contentHeight;
}

namespace
{
    // Drives the window with X test input, which reaches whatever the server has under the pointer
    // or in focus. Tests that press keys or buttons therefore first assert that this input is
    // available.
    class KeyboardWindowTest : public TestSupport::IdleHostWindow
    {
    protected:
        void TearDown() override
        {
            // Whatever a failed test left held is let go, so that the next test starts clean.
            hands.keyUp ("a");
            hands.buttonUp();
        }

        // Opens the keyboard window and waits until the server sends it the keys, as the user
        // sees it come up and starts to play.
        juce::MidiKeyboardComponent& openKeyboard()
        {
            content().showKeyboardWindow();
            auto* keyboard = content().keyboardComponent;
            const auto nativeWindow = (juce::uint64) (juce::pointer_sized_uint) content().keyboardWindow->getPeer()->getNativeHandle();

            EXPECT_TRUE (TestSupport::runLoopUntil ([&]
            {
                // Both sides must agree: the framework has to give the component its focus, and
                // the server has to send key events to this native window. A key pressed before
                // that could go elsewhere.
                return keyboard->hasKeyboardFocus (false) && hands.focusedWindow() == nativeWindow;
            }));

            return *keyboard;
        }

        void pressMouseOnKey (juce::MidiKeyboardComponent& keyboard, int note)
        {
            // The pointer moves in screen coordinates, so the centre of the key is converted from
            // the component's own.
            hands.moveMouseTo (keyboard.localPointToGlobal (keyboard.getRectangleForKey (note).getCentre()).roundToInt());
            hands.buttonDown();
        }

        // As the application sets up the framework's display (the waker also lets the events
        // that runLoopUntilInputHandled reads into the queue be handled).
        XEventQueueWaker queueWaker { XEventQueueWaker::getFrameworkDisplay() };
        DetectableKeyRepeat keyRepeat { XEventQueueWaker::getFrameworkDisplay() };
        TestSupport::XTestInput hands;
    };

    // What the keyboard state hears, on the message thread: "on 48", "off 48"...
    struct NoteLog final : public juce::MidiKeyboardState::Listener
    {
        // Channel and velocity are left out, so a device note and a played note look alike in the
        // log and are told apart by number only.
        void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override  { events.add ("on " + juce::String (note)); }
        void handleNoteOff (juce::MidiKeyboardState*, int, int note, float) override { events.add ("off " + juce::String (note)); }

        bool has (const juce::String& event) const { return events.contains (event); }

        juce::StringArray events;
    };

    // Draws the keyboard into an image and reads one pixel near the key's lower edge, below the
    // shorter black keys, where a white key shows its own colour.
    juce::Colour pixelAtKey (juce::MidiKeyboardComponent& keyboard, int note)
    {
        const auto keyArea = keyboard.getRectangleForKey (note).toNearestInt();
        const auto image = keyboard.createComponentSnapshot (keyboard.getLocalBounds());
        return image.getPixelAt (keyArea.getCentreX(), keyArea.getBottom() - 4);
    }
}

TEST_F (KeyboardWindowTest, opensOneWindowAtTheComputedPlaceAndASecondClickChangesNothing)
{
    content().showKeyboardWindow();
    ASSERT_TRUE (content().isKeyboardWindowOpen());
    auto* first = content().keyboardWindow.get();

    EXPECT_EQ (first->getBounds(), KeyboardWindow::placementFor (content().getLocalBounds()));
    EXPECT_TRUE (first->isAlwaysOnTop());
    EXPECT_EQ (content().keyboardComponent->getLowestVisibleKey(), 36);
    EXPECT_EQ (content().keyboardComponent->getBounds().getWidth(), 420);

    // The click is posted; once a listener has heard it and the sentinel behind it has run, the
    // window's own handling of it has run as well.
    struct ClickCount final : public juce::Button::Listener
    {
        void buttonClicked (juce::Button*) override { ++clicks; }
        int clicks = 0;
    } heard;
    window->keyboardButton->addListener (&heard);
    window->keyboardButton->triggerClick();
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return heard.clicks == 1; }));
    EXPECT_TRUE (TestSupport::runPostedMessages());
    window->keyboardButton->removeListener (&heard);

    // The same pointer shows that the window was not closed and replaced. The two top-level
    // windows are the main one and the keyboard.
    EXPECT_EQ (content().keyboardWindow.get(), first);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 2);
}

TEST_F (KeyboardWindowTest, aDeviceNoteLightsItsKeyAndStaysLitInAReopenedWindow)
{
    content().showKeyboardWindow();
    auto* keyboard = content().keyboardComponent;
    // Taken before any note sounds, as the reference for both the lit and the unlit checks.
    const auto unlit = pixelAtKey (*keyboard, 60);

    auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
    // The test builds the message itself, so it also sets the arrival time, in seconds on the
    // high-resolution counter.
    note.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
    content().player.handleIncomingMidiMessage (nullptr, note);

    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return pixelAtKey (*keyboard, 60) != unlit; }));

    content().keyboardWindow->closeButtonPressed();
    EXPECT_FALSE (content().isKeyboardWindowOpen());

    content().showKeyboardWindow();
    ASSERT_TRUE (content().isKeyboardWindowOpen());
    // The component is fetched anew after reopening. It has heard no note-on itself, so it must
    // take the held note from the keyboard state. Key 62 shows that only that key is lit.
    EXPECT_NE (pixelAtKey (*content().keyboardComponent, 60), unlit);
    EXPECT_EQ (pixelAtKey (*content().keyboardComponent, 62), unlit);
}

TEST_F (KeyboardWindowTest, closingTheMainWindowWithTheKeyboardOpenDeletesBoth)
{
    content().showKeyboardWindow();
    // A SafePointer turns null when its component is deleted, so both can be checked after the
    // window that owned them is gone.
    juce::Component::SafePointer<juce::Component> keyboard (content().keyboardComponent);
    juce::Component::SafePointer<juce::Component> keyboardWindow (content().keyboardWindow.get());

    window.reset();

    EXPECT_EQ (keyboard.getComponent(), nullptr);
    EXPECT_EQ (keyboardWindow.getComponent(), nullptr);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}

TEST_F (KeyboardWindowTest, aComputerKeyHeldPastTheAutoRepeatDelayPlaysOneNoteUntilItIsLetGo)
{
    ASSERT_TRUE (hands.isAvailable());
    // Without detectable auto-repeat the X server sends a release along with each repeated press,
    // and one held key would sound as many notes.
    ASSERT_TRUE (keyRepeat.isOn());
    auto& keyboard = openKeyboard();
    NoteLog log;
    content().player.keyboardState.addListener (&log);

    // The presses are counted apart from the note log, because the repeats must not show up there.
    hands.watchKeyPresses (keyboard.getPeer()->getNativeHandle());
    hands.keyDown ("a");

    // Held until the server has repeated the key a few dozen times (its delay is under a second,
    // then it repeats 25 times a second): a repeat that reaches the keyboard as a release and a
    // press does not do so every time.
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return hands.keyPressesSeen() >= 40; }));

    hands.keyUp ("a");
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return log.has ("off 48"); }));
    // Handles whatever input is still queued, so that a surplus note would be in the log before
    // the exact comparison.
    EXPECT_TRUE (hands.runLoopUntilInputHandled (XEventQueueWaker::getFrameworkDisplay()));

    EXPECT_EQ (log.events, juce::StringArray ("on 48", "off 48")) << log.events.joinIntoString (", ");
    // The log is a local, so it must leave the listener list before it is destroyed.
    content().player.keyboardState.removeListener (&log);
}

TEST_F (KeyboardWindowTest, closingTheWindowReleasesTheNotesItStartedAndLeavesDeviceNotesAlone)
{
    ASSERT_TRUE (hands.isAvailable());

    struct Case
    {
        const char* what;
        bool mouse;                  // a mouse button held on the key, else the computer key "a"
        bool closedByWindowManager;  // the window manager's close request, else the close button
    };

    const Case cases[] = {
        { "key held, close button", false, false },
        { "key held, window manager", false, true },
        { "mouse held, close button", true, false },
        { "mouse held, window manager", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& keyboard = openKeyboard();
        NoteLog log;
        content().player.keyboardState.addListener (&log);

        // Held from a device throughout the round. Closing the window must release only 48, which
        // the mouse or the computer key started.
        auto deviceNote = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
        deviceNote.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
        content().player.handleIncomingMidiMessage (nullptr, deviceNote);

        if (c.mouse)
        {
            pressMouseOnKey (keyboard, 48);
        }
        else
        {
            hands.keyDown ("a");
        }

        ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return log.has ("on 48"); })) << log.events.joinIntoString (", ");

        if (c.closedByWindowManager)
            content().keyboardWindow->userTriedToCloseWindow();
        else
            content().keyboardWindow->closeButtonPressed();

        ASSERT_FALSE (content().isKeyboardWindowOpen());
        // No message loop runs between the close and these checks, so the release has to happen
        // within the close itself.
        EXPECT_TRUE (log.has ("off 48")) << log.events.joinIntoString (", ");
        EXPECT_FALSE (log.has ("off 60")) << "a note from a MIDI device was released";

        // Only one of the two was pressed, but letting go of both serves every row. The events are
        // handled before the window reopens, so they cannot reach the new keyboard.
        hands.keyUp ("a");
        hands.buttonUp();
        EXPECT_TRUE (hands.runLoopUntilInputHandled (XEventQueueWaker::getFrameworkDisplay()));
        content().player.keyboardState.removeListener (&log);

        auto& reopened = openKeyboard();
        EXPECT_FALSE (content().player.keyboardState.isNoteOn (1, 48));
        EXPECT_TRUE (content().player.keyboardState.isNoteOn (1, 60));
        // Both are white keys and 50 was never played, so equal pixels mean that 48 is drawn
        // unlit.
        EXPECT_EQ (pixelAtKey (reopened, 48), pixelAtKey (reopened, 50)) << "the released key is still lit";

        // Channel 0 stands for all channels. This ends the device note, so the next row starts
        // with no key held.
        content().player.keyboardState.allNotesOff (0);
        content().keyboardWindow->closeButtonPressed();
    }
}

TEST_F (KeyboardWindowTest, aButtonHeldOnAKeyAndLetGoAwayFromTheHostAfterTheWindowClosedLeavesTheNextClickWorking)
{
    ASSERT_TRUE (hands.isAvailable());
    auto& keyboard = openKeyboard();
    NoteLog log;
    content().player.keyboardState.addListener (&log);

    pressMouseOnKey (keyboard, 48);
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return log.has ("on 48"); }));
    content().player.keyboardState.removeListener (&log);

    // The window goes while the button is down; it comes up over no window of the host, so the
    // host is never told.
    content().keyboardWindow->userTriedToCloseWindow();
    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    // The bottom right corner of a rectangle lies just outside it, so two pixels are taken off to
    // stay on the display.
    const auto awayFromTheHost = display.getBottomRight() - juce::Point<int> (2, 2);
    ASSERT_FALSE (window->getScreenBounds().contains (awayFromTheHost));
    hands.moveMouseTo (awayFromTheHost);
    hands.buttonUp();

    auto& button = *window->keyboardButton;
    // A real click through the server is needed here: triggerClick would bypass the framework's
    // record of which buttons are down.
    hands.moveMouseTo (button.getScreenBounds().getCentre());
    hands.buttonDown();
    hands.buttonUp();
    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return content().isKeyboardWindowOpen(); }))
        << "the click on \"Keyboard\" was taken for the end of the earlier drag";
}

TEST_F (KeyboardWindowTest, quittingWithAKeyHeldReleasesItsNote)
{
    ASSERT_TRUE (hands.isAvailable());
    openKeyboard();
    NoteLog log;
    content().player.keyboardState.addListener (&log);

    hands.keyDown ("a");
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return log.has ("on 48"); }));

    // The keyboard state goes with the window; the log outlives it.
    window.reset();

    // The keyboard window was not closed first, so its destruction has to release the note while
    // the keyboard state and its listeners still exist.
    EXPECT_TRUE (log.has ("off 48")) << log.events.joinIntoString (", ");
}
