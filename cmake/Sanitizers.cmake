# SPDX-License-Identifier: GPL-3.0-or-later
#
# One switch for the whole tree (host, JUCE, tests and the stand-in), so that no object is left
# uninstrumented.

if (FENLOW_SANITIZE STREQUAL "address")
    add_compile_options (-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options (-fsanitize=address,undefined)
elseif (FENLOW_SANITIZE STREQUAL "thread")
    add_compile_options (-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options (-fsanitize=thread)
elseif (NOT FENLOW_SANITIZE STREQUAL "")
    message (FATAL_ERROR "FENLOW_SANITIZE must be empty, 'address' or 'thread'")
endif()
