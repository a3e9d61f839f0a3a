#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Takes the README's screenshots from the real program, with the end-to-end harness: the main
window with the instrument's editor, the audio device dialog and the on-screen keyboard, in a
private virtual display with a JACK dummy server and a temporary HOME holding
the stand-in instrument.

    scripts/screenshots.py [build folder, default build/release]
"""

import glob
import os
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# JACK's server registry in /dev/shm is shared by the whole machine; run with a private one.
if os.environ.get("FENLOW_TEST_ISOLATED") != "1":
    isolated = os.path.join(root, "tests", "isolated.sh")
    os.execv(isolated, [isolated, sys.executable] + sys.argv)
sys.path.insert(0, os.path.join(root, "tests", "e2e"))

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "release"))
os.environ["FENLOW_HOST"] = sorted(glob.glob(os.path.join(build, "FenlowHost_artefacts", "*", "FenlowHost")))[0]
os.environ["FENLOW_PLUGIN_DIR"] = os.path.join(build, "plugins")

from fenlow_e2e import KEYBOARD_BUTTON, OPTIONS_BUTTON, HostSession, MAIN_WINDOW_PATTERN  # noqa: E402

out = os.path.join(root, "docs", "images")
os.makedirs(out, exist_ok=True)


def shoot(session, window, name):
    g = session.geometry(window)
    path = os.path.join(out, name)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (g.width, g.height, g.x, g.y),
                    "+repage", path], env=session.tool_env(), check=True)
    print("wrote", path)


with HostSession(jack=True, rate=48000, period=256, label="screenshots") as s:
    s.install_plugin("FenlowStandIn.so")
    s.start_host()
    main = s.wait_window(MAIN_WINDOW_PATTERN)
    s.wait_probe("editor open width=800 height=450")
    s.wait_geometry(main, lambda g: g.size() == (802, 478), "the window to take the editor's size")
    shoot(s, main, "main-window.png")

    s.click(main, *OPTIONS_BUTTON)
    dialog = s.wait_host_window(lambda name, g: g.size() == (391, 466), "the device dialog")
    shoot(s, dialog, "device-dialog.png")
    s.key("Escape")
    s.wait_window_gone(dialog)

    s.click(main, *KEYBOARD_BUTTON)
    keyboard = s.wait_host_window(lambda name, g: g.size() == (420, 50), "the keyboard window")
    s.wait_focus(keyboard)
    for key in ("a", "d", "g"):
        s.key_down(key)
    s.wait_probe(r"midi frame=\d+ status=0x90 data1=55 data2=127")
    shoot(s, keyboard, "keyboard-window.png")
    for key in ("a", "d", "g"):
        s.key_up(key)
    s.quit()
