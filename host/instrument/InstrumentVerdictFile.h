// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

//==============================================================================
/**
    Remembers that the instrument passed its trial run, so that an instrument that has not
    changed is not tried again at every start (a sample-based one takes as long in the trial as
    in the host). The verdict holds for one instrument file and one check program, each known by
    its real path, size and modification time: a new or changed instrument, or a check program
    that came with another version of the host, is tried again.

    The file is the host's cache, not its settings: losing it costs one trial run, so it lives
    in the user's cache folder, which may be emptied at any time, and the settings file keeps its
    one key. Only a passed verdict is kept; an instrument that failed is tried at every start.

    Message thread only.
*/
class InstrumentVerdictFile final
{
public:
    /** What a file is known by: the same real path, size and modification time. */
    struct Identity
    {
        juce::String realPath;
        juce::int64 size = 0;
        juce::int64 modificationNs = 0;

        bool operator== (const Identity& other) const noexcept;

        /** Nothing when there is no such file. */
        static std::optional<Identity> of (const juce::File& file);
    };

    explicit InstrumentVerdictFile (const juce::File& verdictFile);

    /** Where the host keeps it: FenlowHost/instrument-check.txt under the user's cache folder
        (Linux: $XDG_CACHE_HOME, else ~/.cache, then Tavimor/; macOS: ~/Library/Caches/Tavimor/). */
    static juce::File defaultFolder();
    static constexpr const char* fileName = "instrument-check.txt";

    /** True when this instrument passed its trial run with this check program. */
    bool hasPassed (const Identity& instrument, const Identity& checkProgram) const;

    /** Keeps the verdict, replacing the file whole; a folder that cannot be written is left as it
        is (the next start tries the instrument again). */
    void rememberPassed (const Identity& instrument, const Identity& checkProgram);

    void forget();

private:
    const juce::File file;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentVerdictFile)
};
