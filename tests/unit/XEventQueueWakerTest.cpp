// SPDX-License-Identifier: GPL-3.0-or-later
//
// Key presses that an Xlib reply has already moved from the socket into Xlib's queue, on a
// display where nothing else happens afterwards: the host must still handle them, in order.

#include "app/XEventQueueWaker.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

// After the test framework: the X headers' macros (None, Bool...) would clash with its names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/keysym.h>

namespace
{
    // X's KeyPress event type; the framework's headers undefine the X name, which is its own.
    constexpr int xKeyPressEvent = 2;

    class TypingWindow final : public juce::Component
    {
    public:
        TypingWindow()
        {
            setOpaque (true);
            setBounds (40, 40, 120, 80);
            addToDesktop (0);
            setVisible (true);
        }

        bool keyPressed (const juce::KeyPress& key) override
        {
            typed << juce::String::charToString (key.getTextCharacter());
            return true;
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::black);
            ++paints;
        }

        juce::String typed;
        int paints = 0;
    };

    // Another client of the same X server, as a window manager or an input method would be.
    struct OtherClient
    {
        OtherClient() : display (XOpenDisplay (nullptr)) {}
        ~OtherClient()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        // Sends a key press to the window and waits until the server has passed it on.
        void sendKey (::Window window, KeySym symbol)
        {
            XEvent event {};
            event.xkey.type = xKeyPressEvent;
            event.xkey.display = display;
            event.xkey.window = window;
            event.xkey.root = DefaultRootWindow (display);
            event.xkey.time = CurrentTime;
            event.xkey.x = event.xkey.y = 10;
            event.xkey.keycode = XKeysymToKeycode (display, symbol);
            event.xkey.same_screen = True;
            XSendEvent (display, window, False, NoEventMask, &event);
            XSync (display, False);
        }

        Display* display;
    };

    int queuedEvents (Display* display)
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        return XEventsQueued (display, QueuedAlready);
    }

    // A round trip on the framework's connection, as its own focus and pointer queries make from
    // timers: the reply comes after the key presses, so Xlib queues them on the way.
    void askForTheFocus (Display* display)
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        ::Window focus = 0;
        int revertTo = 0;
        XGetInputFocus (display, &focus, &revertTo);
    }
}

TEST (XEventQueueWaker, keysThatAReplyLeftInXlibsQueueAreHandledInOrderWithoutFurtherXTraffic)
{
    auto* display = XEventQueueWaker::getFrameworkDisplay();
    ASSERT_NE (display, nullptr);
    XEventQueueWaker waker (display);

    TypingWindow window;
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }));
    const auto windowId = (::Window) window.getPeer()->getNativeHandle();

    // Once the window has been painted, its own traffic (mapping, exposure) is over and can no
    // longer come to the rescue.
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return window.paints > 0; }));

    OtherClient other;
    ASSERT_NE (other.display, nullptr);
    other.sendKey (windowId, XK_a);
    other.sendKey (windowId, XK_b);

    askForTheFocus (display);
    ASSERT_GE (queuedEvents (display), 2) << "the key presses should be waiting in Xlib's queue";

    EXPECT_TRUE (TestSupport::runLoopUntil ([&] { return window.typed == "ab"; }, 10000))
        << "typed so far: \"" << window.typed << "\"";
}
