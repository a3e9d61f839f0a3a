// SPDX-License-Identifier: GPL-3.0-or-later
#include "Editor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace fenlow
{

// Draws a small status panel in an X11 child window of the host and reports mouse clicks on it.
// This struct holds the Xlib state behind one pointer, and that pointer being non-null marks the
// editor as open. open() builds the window but draws nothing; a later idle() drains the pending
// events, takes over a changed state and calls paint() at most once. Events and resize() only set
// needsPaint, so drawing happens in one place. close() releases everything and leaves the object
// ready for another open().
struct Editor::X11
{
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XFontStruct* titleFont = nullptr;
    XFontStruct* textFont = nullptr;
    unsigned long background = 0, text = 0, accent = 0, keyWhite = 0, keyBlack = 0;
};

namespace
{
    // XAllocColor may settle for the nearest colour the screen has and writes its pixel into c.
    // The fallback is returned when parsing or allocating fails. The server releases the allocated
    // colours when the connection closes.
    unsigned long colour (Display* display, const char* colourName, unsigned long fallback)
    {
        XColor c;
        const auto map = DefaultColormap (display, DefaultScreen (display));

        if (XParseColor (display, map, colourName, &c) && XAllocColor (display, map, &c))
            return c.pixel;

        return fallback;
    }

    // The first name the server can load wins, so lists run from preferred to most basic. The
    // caller frees the font with XFreeFont; nullptr means none matched.
    XFontStruct* loadFirstFont (Display* display, std::initializer_list<const char*> names)
    {
        for (auto* name : names)
            if (auto* font = XLoadQueryFont (display, name))
                return font;

        return nullptr;
    }

    // Note 60 gives names[0] and 60 / 12 - 1 = 4, so "C4"; note 21 gives "A0" and note 0 gives
    // "C-1".
    std::string noteName (int note)
    {
        static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        return names[note % 12] + std::to_string (note / 12 - 1);
    }

    bool isBlackKey (int note)
    {
        const auto n = note % 12;
        return n == 1 || n == 3 || n == 6 || n == 8 || n == 10;
    }
}

Editor::~Editor()
{
    close();
}

bool Editor::open (unsigned long parentWindow, int w, int h)
{
    close();

    if (parentWindow == 0)
        return false;

    auto* d = XOpenDisplay (nullptr);

    if (d == nullptr)
        return false;

    auto* x = new X11();
    x->display = d;
    width = w;
    height = h;

    x->background = colour (d, "#161b26", BlackPixel (d, DefaultScreen (d)));
    x->text       = colour (d, "#eef2f8", WhitePixel (d, DefaultScreen (d)));
    x->accent     = colour (d, "#ffb347", WhitePixel (d, DefaultScreen (d)));
    x->keyWhite   = colour (d, "#c9d1de", WhitePixel (d, DefaultScreen (d)));
    x->keyBlack   = colour (d, "#2c3446", BlackPixel (d, DefaultScreen (d)));

    // X has no 0-sized windows; an editor that reports 0x0 still gets a 1x1 child.
    x->window = XCreateSimpleWindow (d, (Window) parentWindow, 0, 0,
                                     (unsigned int) std::max (1, w), (unsigned int) std::max (1, h),
                                     0, x->background, x->background);
    // Selected before XMapWindow so that the first MapNotify and Expose are not missed.
    XSelectInput (d, x->window, ExposureMask | StructureNotifyMask | ButtonPressMask);
    x->gc = XCreateGC (d, x->window, 0, nullptr);

    x->titleFont = loadFirstFont (d, { "-*-helvetica-bold-r-normal--34-*-*-*-*-*-*-*",
                                       "-*-dejavu sans-bold-r-normal--34-*-*-*-*-*-*-*",
                                       "-misc-fixed-bold-r-normal--18-*-*-*-*-*-*-*",
                                       "10x20", "fixed" });
    x->textFont  = loadFirstFont (d, { "-*-helvetica-medium-r-normal--24-*-*-*-*-*-*-*",
                                       "-*-dejavu sans-medium-r-normal--24-*-*-*-*-*-*-*",
                                       "10x20", "9x15", "fixed" });

    XMapWindow (d, x->window);
    XFlush (d);

    x11 = x;
    // Forces the first idle() to draw even if its state equals the one an earlier opening left in
    // shown.
    needsPaint = true;
    return true;
}

void Editor::close()
{
    if (x11 == nullptr)
        return;

    auto* d = x11->display;

    // Fonts and GC go first because freeing them needs the connection that XCloseDisplay ends.
    if (x11->titleFont != nullptr) XFreeFont (d, x11->titleFont);
    if (x11->textFont != nullptr)  XFreeFont (d, x11->textFont);
    if (x11->gc != nullptr)        XFreeGC (d, x11->gc);

    XDestroyWindow (d, x11->window);
    XCloseDisplay (d);

    delete x11;
    x11 = nullptr;
}

void Editor::resize (int newWidth, int newHeight)
{
    if (x11 == nullptr)
        return;

    width = newWidth;
    height = newHeight;
    XResizeWindow (x11->display, x11->window, (unsigned int) std::max (1, width), (unsigned int) std::max (1, height));
    XFlush (x11->display);
    needsPaint = true;
}

bool Editor::idle (const EditorState& state)
{
    if (x11 == nullptr)
        return false;

    auto* d = x11->display;
    bool clicked = false;

    // XPending also flushes the output buffer, and the loop ends at 0 because XNextEvent would
    // block on an empty queue.
    while (XPending (d) > 0)
    {
        XEvent event;
        XNextEvent (d, &event);

        // One exposure can arrive as several events; count is the number still to follow, so only
        // the last asks for a repaint.
        if (event.type == Expose && event.xexpose.count == 0)
        {
            needsPaint = true;
        }
        else if (event.type == MapNotify)
        {
            needsPaint = true;
        }
        else if (event.type == ConfigureNotify)
        {
            // The host sizes the window it embeds; the drawing follows.
            width = event.xconfigure.width;
            height = event.xconfigure.height;
            needsPaint = true;
        }
        else if (event.type == ButtonPress && event.xbutton.button == Button1)
        {
            clicked = true;
        }
    }

    if (state != shown)
    {
        shown = state;
        needsPaint = true;
    }

    if (needsPaint)
    {
        needsPaint = false;
        paint();
    }

    return clicked;
}

void Editor::paint()
{
    auto* d = x11->display;
    const auto win = x11->window;
    const auto gc = x11->gc;

    XSetForeground (d, gc, x11->background);
    XFillRectangle (d, win, gc, 0, 0, (unsigned int) std::max (1, width), (unsigned int) std::max (1, height));

    auto drawText = [&] (XFontStruct* font, unsigned long pixel, int x, int y, const std::string& s)
    {
        if (font != nullptr)
            XSetFont (d, gc, font->fid);

        XSetForeground (d, gc, pixel);
        XDrawString (d, win, gc, x, y, s.c_str(), (int) s.size());
    };

    drawText (x11->titleFont, x11->text, 32, 64, "Fenlow stand-in");

    char tempoText[64];

    if (shown.tempo > 0)
        std::snprintf (tempoText, sizeof (tempoText), "Tempo: %g", shown.tempo);
    else
        std::snprintf (tempoText, sizeof (tempoText), "Tempo: -");

    drawText (x11->textFont, x11->text, 32, 120, tempoText);

    std::string held;

    // Note n is bit n % 64 of word n / 64: note 100 is bit 36 of word 1.
    for (int n = 0; n < 128; ++n)
        if ((shown.heldNotes[(size_t) n / 64] >> (n % 64)) & 1)
            held += (held.empty() ? "" : " ") + noteName (n);

    drawText (x11->textFont, x11->text, 32, 165, "Notes: " + (held.empty() ? std::string ("none") : held));

    // An 88-key keyboard from A0 to C8, keys lit while held: white keys first, black
    // keys drawn over them.
    constexpr int firstKey = 21, lastKey = 108, numWhiteKeys = 52;
    // At width 800 a white key gets (800 - 64) / 52 = 14 pixels and a black key 14 * 6 / 10 = 8.
    // The minimum of 2 leaves a white key one pixel wide after the gap taken off below.
    const int whiteWidth = std::max (2, (width - 64) / numWhiteKeys);
    const int blackWidth = std::max (1, whiteWidth * 6 / 10);
    const int top = 220, whiteHeight = 150, blackHeight = 95;

    auto isHeld = [this] (int n) { return ((shown.heldNotes[(size_t) n / 64] >> (n % 64)) & 1) != 0; };

    for (int pass = 0; pass < 2; ++pass)
    {
        int whiteIndex = 0;

        for (int n = firstKey; n <= lastKey; ++n)
        {
            const bool black = isBlackKey (n);

            if (black == (pass == 1))
            {
                // A black key straddles the line between two white ones: note 22 follows one white
                // key, so at widths 14 and 8 it starts at 32 + 14 - 4 = 42.
                const int x = black ? 32 + whiteIndex * whiteWidth - blackWidth / 2 : 32 + whiteIndex * whiteWidth;
                XSetForeground (d, gc, isHeld (n) ? x11->accent : (black ? x11->keyBlack : x11->keyWhite));
                XFillRectangle (d, win, gc, x, top, (unsigned int) (black ? blackWidth : whiteWidth - 1),
                                (unsigned int) (black ? blackHeight : whiteHeight));
            }

            // Counted in both passes, because black keys are placed by the number of white keys
            // before them.
            if (! black)
                ++whiteIndex;
        }
    }

    XFlush (d);
}

} // namespace fenlow
