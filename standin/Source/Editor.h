// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

namespace fenlow
{

// What the editor shows; the plug-in publishes it from the audio thread through
// atomics and the editor takes a copy on every idle call.
struct EditorState
{
    double tempo = 0;                       // 0 until the host reported one
    std::array<std::uint64_t, 2> heldNotes {};

    bool operator== (const EditorState& other) const noexcept
    {
        return tempo == other.tempo && heldNotes == other.heldNotes;
    }

    bool operator!= (const EditorState& other) const noexcept    { return ! operator== (other); }
};

// The stand-in's editor: an X11 child window inside the host's window, on a Display
// connection of its own. Owned by the plug-in instance and used only on the host's
// message thread (effEditOpen / effEditIdle / effEditClose). It has no event loop of its
// own: effEditIdle polls its connection, redraws when exposed, resized or when the state
// changed, and reports clicks. Xlib types stay in Editor.cpp.
class Editor
{
public:
    Editor() = default;
    ~Editor();

    Editor (const Editor&) = delete;
    Editor& operator= (const Editor&) = delete;

    bool open (unsigned long parentWindow, int width, int height);
    void close();

    /** Handles what the X server sent and redraws when needed; true when the editor was
        clicked since the last call. */
    bool idle (const EditorState& state);

    /** Resizes the editor's own window; the host is told separately. */
    void resize (int newWidth, int newHeight);

    bool isOpen() const noexcept            { return x11 != nullptr; }

private:
    void paint();

    struct X11;                              // Xlib handles, defined in Editor.cpp
    X11* x11 = nullptr;
    int width = 0, height = 0;
    EditorState shown;
    bool needsPaint = false;
};

} // namespace fenlow
