# SPDX-License-Identifier: GPL-3.0-or-later
"""The main window's frame and title-bar places, read from the header in which the window states
them (ui/HostMainWindow.h), so that the click points here move with the layout."""

import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "ui", "HostMainWindow.h")

NAMES = ("borderThickness", "titleBarHeight", "controlTop", "controlHeight", "optionsX", "keyboardX", "buttonWidth",
         "tempoX", "tempoWidth", "closeFromRight", "closeSize")


def read_constants(path=HEADER, names=NAMES):
    """{name: value} of the `static constexpr int` declarations (one or several a line) in the
    header; fails naming what is missing."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = {}
    for declaration in re.findall(r"static\s+constexpr\s+int\s+([^;]+);", text):
        for name, value in re.findall(r"(\w+)\s*=\s*(\d+)", declaration):
            found[name] = int(value)
    missing = [n for n in names if n not in found]
    if missing:
        raise AssertionError("%s states no `static constexpr int` %s" % (os.path.normpath(path), ", ".join(missing)))
    return {n: found[n] for n in names}


LAYOUT = read_constants()


def main_window_size(content_size):
    """The main window's size around content of this size: the border on every side and the
    title bar above the content."""
    border = LAYOUT["borderThickness"]
    return (content_size[0] + 2 * border, content_size[1] + 2 * border + LAYOUT["titleBarHeight"])


def title_bar_point(x_in_title_bar, width):
    """The centre of a control that starts `x_in_title_bar` from the title bar's left edge, in
    window coordinates."""
    border = LAYOUT["borderThickness"]
    return (border + x_in_title_bar + width // 2, border + LAYOUT["controlTop"] + LAYOUT["controlHeight"] // 2)


def close_button_point(window_width):
    """The close button's centre in a main window this wide: it counts from the title bar's right end."""
    border = LAYOUT["borderThickness"]
    right = window_width - border
    return title_bar_point(right - border - LAYOUT["closeFromRight"], LAYOUT["closeSize"])
