// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/XTestInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace TestSupport
{
    struct XTestInput::Connection
    {
        Display* display = XOpenDisplay (nullptr);
        ::Window watched = 0;
        int keyPresses = 0;
    };

    XTestInput::XTestInput() : connection (std::make_unique<Connection>()) {}

    XTestInput::~XTestInput()
    {
        if (connection->display != nullptr)
            XCloseDisplay (connection->display);
    }

    bool XTestInput::isAvailable() const
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        return connection->display != nullptr
            && XTestQueryExtension (connection->display, &eventBase, &errorBase, &major, &minor);
    }

    static void sendKey (Display* display, const char* keyName, bool down)
    {
        const auto keycode = XKeysymToKeycode (display, XStringToKeysym (keyName));
        jassert (keycode != 0);
        XTestFakeKeyEvent (display, keycode, down ? True : False, CurrentTime);
        XSync (display, False);
    }

    void XTestInput::keyDown (const char* keyName) { sendKey (connection->display, keyName, true); }
    void XTestInput::keyUp (const char* keyName)   { sendKey (connection->display, keyName, false); }

    void XTestInput::moveMouseTo (juce::Point<int> screenPosition)
    {
        XTestFakeMotionEvent (connection->display, -1, screenPosition.x, screenPosition.y, CurrentTime);
        XSync (connection->display, False);
    }

    void XTestInput::buttonDown()
    {
        XTestFakeButtonEvent (connection->display, 1, True, CurrentTime);
        XSync (connection->display, False);
    }

    void XTestInput::buttonUp()
    {
        XTestFakeButtonEvent (connection->display, 1, False, CurrentTime);
        XSync (connection->display, False);
    }

    juce::uint64 XTestInput::focusedWindow()
    {
        ::Window focus = 0;
        int revertTo = 0;
        XGetInputFocus (connection->display, &focus, &revertTo);
        return (juce::uint64) focus;
    }

    // Key events are not exclusive to one client: selecting them on the framework's window shows
    // this connection every key press that the server delivers there, repeats included.
    void XTestInput::watchKeyPresses (void* nativeWindow)
    {
        connection->watched = (::Window) nativeWindow;
        connection->keyPresses = 0;
        XSelectInput (connection->display, connection->watched, KeyPressMask);
        XSync (connection->display, False);
    }

    int XTestInput::keyPressesSeen()
    {
        XSync (connection->display, False);

        while (XPending (connection->display) > 0)
        {
            XEvent event;
            XNextEvent (connection->display, &event);

            if (event.type == KeyPress && event.xkey.window == connection->watched)
                ++connection->keyPresses;
        }

        return connection->keyPresses;
    }
}
