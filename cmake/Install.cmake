# SPDX-License-Identifier: GPL-3.0-or-later
#
# `cmake --install` puts the host, the instrument check program that it runs beside itself, its
# desktop entry and its icon where desktops look for them. The
# stand-in instrument is not installed here: placing an instrument at the fixed path is a separate,
# explicit step (scripts/install-standin.sh) that never overwrites one that is already there.

include (GNUInstallDirs)

if (APPLE)
    install (TARGETS FenlowHost BUNDLE DESTINATION Applications)
else()
    install (TARGETS FenlowHost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if (TARGET FenlowInstrumentCheck)
        install (TARGETS FenlowInstrumentCheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
    install (FILES resources/fenlowhost.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install (FILES resources/FenlowHost.png
             DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
             RENAME fenlowhost.png)
endif()
