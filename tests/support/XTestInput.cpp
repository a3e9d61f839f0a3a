// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/XTestInput.h"
#include "support/MessageLoop.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace TestSupport
{
    // Holds a connection to the X server separate from the framework's, through which input is
    // faked and key presses are watched. Both go through input(), which does nothing when the
    // display or the extension is lacking and otherwise returns only after a round trip to the
    // server. Waiting for the framework works on the framework's own display instead, because the
    // events to be handled are queued there.
    struct XTestInput::Connection
    {
        Connection()
        {
            int eventBase = 0, errorBase = 0, major = 0, minor = 0;
            // The display is opened by its member initialiser before this body runs; the null test
            // must come first, as the query needs an open display.
            available = display != nullptr && XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor);
        }

        ~Connection()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        // Sends one piece of input and waits until the server has taken it.
        template <typename Send>
        void input (Send&& send)
        {
            if (! available)
                return;

            send (display);
            // False keeps events already queued; True would throw away key presses not yet
            // counted.
            XSync (display, False);
        }

        Display* display = XOpenDisplay (nullptr);
        bool available = false;
        ::Window watched = 0;
        int keyPresses = 0;
    };

    XTestInput::XTestInput() : connection (std::make_unique<Connection>()) {}
    XTestInput::~XTestInput() = default;

    bool XTestInput::isAvailable() const { return connection->available; }

    static void sendKey (Display* display, const char* keyName, bool down)
    {
        // The keycode names a key, not a character: "A" presses the same key as "a", without
        // Shift. An unknown name gives 0.
        const auto keycode = XKeysymToKeycode (display, XStringToKeysym (keyName));
        jassert (keycode != 0);
        XTestFakeKeyEvent (display, keycode, down ? True : False, CurrentTime);
    }

    void XTestInput::keyDown (const char* keyName) { connection->input ([=] (Display* d) { sendKey (d, keyName, true); }); }
    void XTestInput::keyUp (const char* keyName)   { connection->input ([=] (Display* d) { sendKey (d, keyName, false); }); }
    void XTestInput::buttonDown()                  { connection->input ([] (Display* d) { XTestFakeButtonEvent (d, 1, True, CurrentTime); }); }
    void XTestInput::buttonUp()                    { connection->input ([] (Display* d) { XTestFakeButtonEvent (d, 1, False, CurrentTime); }); }

    bool XTestInput::runLoopUntilInputHandled (void* frameworkDisplay)
    {
        auto* display = static_cast<Display*> (frameworkDisplay);

        if (display == nullptr)
            return false;

        // The lock is held for the round trip only, and must be released before the message loop
        // runs.
        XLockDisplay (display);
        XSync (display, False);
        XUnlockDisplay (display);

        const auto queueEmpty = [display]
        {
            XLockDisplay (display);
            // XQLength counts events already read in and reads no more itself, hence the XSync
            // beforehand.
            const auto queued = XQLength (display);
            XUnlockDisplay (display);
            return queued == 0;
        };

        // Posted messages are run only if the queue emptied in time.
        return runLoopUntil (queueEmpty) && runPostedMessages();
    }

    void XTestInput::moveMouseTo (juce::Point<int> p)
    {
        // Screen -1 means the screen the pointer is on.
        connection->input ([p] (Display* d) { XTestFakeMotionEvent (d, -1, p.x, p.y, CurrentTime); });
    }

    juce::uint64 XTestInput::focusedWindow()
    {
        ::Window focus = 0;
        int revertTo = 0;
        // Capturing by reference works because input() runs the lambda before it returns. Without
        // a connection the result stays 0.
        connection->input ([&] (Display* d) { XGetInputFocus (d, &focus, &revertTo); });
        return (juce::uint64) focus;
    }

    // Key events are not exclusive to one client: selecting them on the framework's window shows
    // this connection every key press that the server delivers there, repeats included.
    void XTestInput::watchKeyPresses (void* nativeWindow)
    {
        connection->watched = (::Window) nativeWindow;
        // Each call starts the count afresh. An earlier window stays selected, but its events no
        // longer match the watched one.
        connection->keyPresses = 0;
        connection->input ([&] (Display* d) { XSelectInput (d, connection->watched, KeyPressMask); });
    }

    int XTestInput::keyPressesSeen()
    {
        connection->input ([&] (Display* d)
        {
            XSync (d, False);

            // XNextEvent blocks on an empty queue, so XPending must be asked before each call.
            while (XPending (d) > 0)
            {
                XEvent event;
                XNextEvent (d, &event);

                if (event.type == KeyPress && event.xkey.window == connection->watched)
                    ++connection->keyPresses;
            }
        });

        // The total since watching began, not since the last call.
        return connection->keyPresses;
    }
}
