# SPDX-License-Identifier: GPL-3.0-or-later
#
# The Debian package: what `cmake --install` puts in place (cmake/Install.cmake) as fenlowhost_<version>_amd64.deb, built by `cpack` in a build folder (scripts/package.sh).
# Its dependencies are read from the binary by dpkg-shlibdeps, so they follow what the build
# actually links.

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME fenlowhost)
set (CPACK_PACKAGE_VENDOR "Tavimor")
set (CPACK_PACKAGE_CONTACT "Tavimor <fenlowhost@tavimor.invalid>")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "Plays the Fenlow instrument without a sequencer")
# The extended description, wrapped as Debian's control files want it (CPack indents each line).
set (CPACK_PACKAGE_DESCRIPTION "\
FenlowHost lets a musician play one VST 2.4 instrument, the one at
~/.vst/Fenlow.so, on its own: it loads the instrument, shows its editor as
its window, and plays it from MIDI keyboards and an on-screen keyboard
through PipeWire, ALSA or JACK.

Before the instrument is loaded into the host it is tried in a separate
process, so that an instrument that crashes while loading is reported
instead of taking the host down. The device setup is kept in
~/Tavimor/FenlowHost.xml.")
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_STRIP_FILES ON)

set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the framework finds at run time, so that no library the binary links names it and
# dpkg-shlibdeps cannot: the X libraries it opens by name (dlopen), without which the window cannot
# show; fontconfig's configuration, whose folder list it reads to find any typeface at all; and a
# family with sans, serif and monospaced faces, its defaults (on a bare Debian 12 without them the
# framework finds no typeface). dpkg-shlibdeps' list is added to these.
set (CPACK_DEBIAN_PACKAGE_DEPENDS
     "libxext6, libxcursor1, libxinerama1, libxrender1, libxrandr2, fontconfig-config, fonts-dejavu-core")
# Not linked, so no library dependency can name them: the framework opens the JACK library at run
# time when there is one, and finds the title bar's typeface by name.
set (CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-roboto, libjack-jackd2-0 | libjack0")

include (CPack)
