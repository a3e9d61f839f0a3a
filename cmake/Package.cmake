# SPDX-License-Identifier: GPL-3.0-or-later
#
# The Debian package: what `cmake --install` puts in place (the host, its instrument check program,
# its desktop entry and its icon) as fenlowhost_<version>_amd64.deb, built by `cpack` in a build folder (scripts/package.sh).
# Its dependencies are read from the binary by dpkg-shlibdeps, so they follow what the build
# actually links.

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME fenlowhost)
set (CPACK_PACKAGE_VENDOR "Tavimor")
set (CPACK_PACKAGE_CONTACT "Tavimor <fenlowhost@tavimor.invalid>")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "Plays the Fenlow instrument without a sequencer")
set (CPACK_PACKAGE_DESCRIPTION "FenlowHost loads the Fenlow VST 2.4 instrument from ~/.vst/Fenlow.so, shows its \
editor as its window, and plays it from MIDI keyboards and an on-screen keyboard through the audio device.")
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_STRIP_FILES ON)

set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, so no library dependency can name them: the framework opens the JACK library at run
# time when there is one, and finds the title bar's typeface by name.
set (CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-roboto, libjack-jackd2-0 | libjack0")

include (CPack)
