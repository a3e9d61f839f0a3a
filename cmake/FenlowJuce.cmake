# SPDX-License-Identifier: GPL-3.0-or-later
#
# JUCE, compiled once into a static library. Every JUCE_* switch of the project lives in the one
# block below, so that the host, its tests and its benchmarks all see the same framework.
#
# The framework's sources are not ours: they compile with their warnings silenced, and its headers
# reach our code as system headers. Our own code gets the framework's recommended warnings
# (-Wall -Wextra and more) and is kept free of them.

add_library (fenlow_juce STATIC)

target_link_libraries (fenlow_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_gui_basics
        juce_vst2_sdk
    PUBLIC
        juce::juce_recommended_config_flags
    INTERFACE
        juce::juce_recommended_warning_flags)

target_compile_options (fenlow_juce PRIVATE -w)

# Debian's JUCE decodes images with the system's libpng and libjpeg; the library that holds
# juce_graphics has to carry them, since the framework only adds them to its own app targets.
if (TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries (fenlow_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

target_compile_definitions (fenlow_juce
    PUBLIC
        # Licensing: the project is GPL-3.0-or-later, so JUCE is used under its GPL and shows no splash screen.
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_DARK_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        # A desktop application built from individual module headers, not from a generated JuceHeader.
        JUCE_STANDALONE_APPLICATION=1
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_DONT_DECLARE_PROJECTINFO=1
        # The device dialogs and the tempo refusal box run nested modal loops.
        JUCE_MODAL_LOOPS_PERMITTED=1
        # Audio and MIDI devices on Linux; the JACK client carries the application's name.
        JUCE_JACK=1
        JUCE_JACK_CLIENT_NAME="FenlowHost"
        JUCE_ALSA=1
        # Plug-in hosting: VST 2.4 only, so that the default formats are exactly the VST format.
        JUCE_PLUGINHOST_VST=1
        JUCE_PLUGINHOST_VST3=0
        JUCE_PLUGINHOST_AU=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        # Debian builds JUCE's codecs against system libraries; the host reads no audio files.
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        # No network or browser code in a sound-making desktop tool.
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    INTERFACE
        $<TARGET_PROPERTY:fenlow_juce,COMPILE_DEFINITIONS>)

target_include_directories (fenlow_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:fenlow_juce,INCLUDE_DIRECTORIES>)

set_target_properties (fenlow_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
