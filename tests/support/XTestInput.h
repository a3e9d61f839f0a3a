// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace TestSupport
{
    /** The user's hands on the test's X display: another client of the server that presses and
        releases keys and mouse buttons through the XTest extension. The server takes them as real
        input, so a key held past the auto-repeat delay repeats as a physical key does.

        It also watches the key presses that the server sends to one window, so that a test can
        wait until a held key has really repeated. Message thread; X types stay in the .cpp, since
        their macros clash with the framework's names.
    */
    class XTestInput final
    {
    public:
        XTestInput();
        ~XTestInput();

        /** False when the display cannot be opened or has no XTest extension. */
        bool isAvailable() const;

        /** Key names as X spells them: "a", "w", "Escape". */
        void keyDown (const char* keyName);
        void keyUp (const char* keyName);

        void moveMouseTo (juce::Point<int> screenPosition);
        void buttonDown();
        void buttonUp();

        /** Runs the message loop until the framework has handled every event that the input sent
            so far caused: the server has taken the input (each call waits for that), a round trip
            on the framework's own connection reads in all the events the server sent it before,
            and the loop runs until that queue is empty and the messages its handling posted have
            run. Returns whether that happened in time. */
        bool runLoopUntilInputHandled (void* frameworkDisplay);

        /** The window that has the server's keyboard focus. */
        juce::uint64 focusedWindow();

        /** Counts, from now on, the key presses that the server sends to the given window
            (a native handle of the framework's peer). */
        void watchKeyPresses (void* nativeWindow);
        int keyPressesSeen();

    private:
        struct Connection;
        std::unique_ptr<Connection> connection;

        JUCE_DECLARE_NON_COPYABLE (XTestInput)
    };
}
