# SPDX-License-Identifier: GPL-3.0-or-later
#
# One switch for the whole tree (host, JUCE, tests and the stand-in), so that no object is left
# uninstrumented. scripts/test-sanitized.sh builds and runs either kind; its options and the
# suppressions in tests/sanitizers/ go with these flags.

if (FENLOW_SANITIZE STREQUAL "address")
    add_compile_options (-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options (-fsanitize=address,undefined)
elseif (FENLOW_SANITIZE STREQUAL "thread")
    add_compile_options (-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options (-fsanitize=thread)
elseif (NOT FENLOW_SANITIZE STREQUAL "")
    message (FATAL_ERROR "FENLOW_SANITIZE must be empty, 'address' or 'thread'")
endif()

if (NOT FENLOW_SANITIZE STREQUAL "")
    # The framework opens the X libraries at run time and closes them when the GUI shuts down,
    # before the sanitizer's exit-time checks: whatever those libraries still hold (input method
    # and resource databases) would then be reported from an unknown module, which no suppression
    # can name. Linking them keeps them loaded to the end, so that reports name the library.
    add_link_options (-Wl,--no-as-needed -lX11 -lXext -lXcursor -lXinerama -lXrandr -Wl,--as-needed)
endif()
