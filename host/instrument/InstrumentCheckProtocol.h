// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

//==============================================================================
/**
    What the host and its instrument check program (check/InstrumentCheckMain.cpp) agree on: the
    descriptor the check reports on, the words of its report lines, and the values the instrument
    is created with. Both sides include this one header, so neither can drift from the other.
    Plain C++ without the framework: the check program is built without it.

    Report lines, one each, written before each stage starts so that the last line read names the
    stage a crash happened in:
        "stage <stage word>"   a stage starts
        "progress"             the instrument got on with the stage since the last line (it read
                               files or filled fresh memory: loading samples), at most once per
                               progressIntervalMs; a stage that sends none counts as hung
        "unusable <reason>"    the file is no instrument (the host's own load then says why)
        "passed"               every stage went through
*/
namespace InstrumentCheckProtocol
{
    /** The descriptor the check writes its reports to, a pipe to the host. */
    inline constexpr int reportDescriptor = 3;

    inline constexpr const char* stagePrefix = "stage ";
    inline constexpr const char* unusablePrefix = "unusable ";
    inline constexpr const char* passedLine = "passed";
    inline constexpr const char* progressLine = "progress";

    /** How often the check looks whether the instrument got on, and so the most often it says so. */
    inline constexpr int progressIntervalMs = 250;

    /** The stages in the order the check goes through them, and the word each is reported by. */
    enum class Stage
    {
        loading, opening, processing, editor, closing
    };

    inline constexpr Stage allStages[] = { Stage::loading, Stage::opening, Stage::processing, Stage::editor, Stage::closing };

    constexpr const char* stageWord (Stage stage) noexcept
    {
        switch (stage)
        {
            case Stage::loading:    return "loading";
            case Stage::opening:    return "opening";
            case Stage::processing: return "processing";
            case Stage::editor:     return "editor";
            case Stage::closing:    return "closing";
        }

        return "";
    }

    /** The rate and block size the host creates the instrument with, and so the check does. */
    inline constexpr double creationSampleRate = 44100.0;
    inline constexpr int creationBlockSize = 512;

    /** The plug-in number asked for: none, so a file's own plug-in, not a shell's sub-plug-in. */
    inline constexpr int creationPluginId = 0;

    /** The name the host gives itself to an instrument (the framework's application name), which
        the check gives as well so that an instrument sees the same host in both. */
    inline constexpr const char* hostName = "FenlowHost";
}
