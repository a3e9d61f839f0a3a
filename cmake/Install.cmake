# SPDX-License-Identifier: GPL-3.0-or-later
#
# `cmake --install` puts the host where a user's PATH finds it, the instrument check program that
# only the host runs under libexec (the host finds it there from its own real path, see
# InstrumentCheck::findCheckProgram), the desktop entry, the AppStream metadata and the icons where
# desktops look for them, and the manual page, copyright and changelog where Debian keeps them. The
# stand-in instrument is not installed here: placing an instrument at the fixed path is a separate,
# explicit step (scripts/install-standin.sh) that never overwrites one that is already there.

include (GNUInstallDirs)

if (APPLE)
    install (TARGETS FenlowHost BUNDLE DESTINATION Applications)
else()
    install (TARGETS FenlowHost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if (TARGET FenlowInstrumentCheck)
        install (TARGETS FenlowInstrumentCheck RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/fenlowhost)
    endif()

    # A stripped install (CPack's) drops what Debian's own strip drops as well: the compilers'
    # version notes.
    find_program (FENLOW_OBJCOPY NAMES objcopy REQUIRED)
    install (CODE "
        if (CMAKE_INSTALL_DO_STRIP)
            foreach (program \"${CMAKE_INSTALL_BINDIR}/FenlowHost\" \"${CMAKE_INSTALL_LIBEXECDIR}/fenlowhost/FenlowInstrumentCheck\")
                set (path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\")
                if (EXISTS \"\${path}\")
                    execute_process (COMMAND \"${FENLOW_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                                             \"\${path}\" COMMAND_ERROR_IS_FATAL ANY)
                endif()
            endforeach()
        endif()")

    install (FILES resources/fenlowhost.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install (FILES resources/com.tavimor.fenlowhost.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    # The sizes desktops ask for, each drawn from the 256-pixel one.
    foreach (size 16 22 24 32 48 64 128 256)
        install (FILES resources/icons/fenlowhost-${size}.png
                 DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                 RENAME fenlowhost.png)
    endforeach()

    # Compressed as Debian's tools compress them (gzip -9n: no name or time stamp inside, so the
    # same sources give the same bytes).
    set (fenlowCompressed ${CMAKE_CURRENT_BINARY_DIR}/compressed)
    find_program (FENLOW_GZIP NAMES gzip REQUIRED)
    add_custom_command (OUTPUT ${fenlowCompressed}/FenlowHost.1.gz ${fenlowCompressed}/changelog.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${fenlowCompressed}
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/resources/man/FenlowHost.1
                                         ${CMAKE_CURRENT_SOURCE_DIR}/resources/debian/changelog ${fenlowCompressed}
        COMMAND ${FENLOW_GZIP} -9nf ${fenlowCompressed}/FenlowHost.1 ${fenlowCompressed}/changelog
        DEPENDS resources/man/FenlowHost.1 resources/debian/changelog
        VERBATIM)
    add_custom_target (fenlow_compressed_docs ALL DEPENDS ${fenlowCompressed}/FenlowHost.1.gz ${fenlowCompressed}/changelog.gz)
    install (FILES ${fenlowCompressed}/FenlowHost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install (FILES resources/debian/copyright ${fenlowCompressed}/changelog.gz
             DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/fenlowhost)
endif()
