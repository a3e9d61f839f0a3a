// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstrumentVerdictFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace
{
    // Heads the verdict file. Since hasPassed compares whole lines, changing this text makes every
    // file written with the old one count as no verdict, which costs one more trial.
    constexpr const char* firstLine = "FenlowHost instrument check 1";
    constexpr const char* passedLine = "passed";

    // Far more than the four lines it has; a larger file is no verdict of ours.
    constexpr juce::int64 largestFile = 16 * 1024;

    // Builds the line for one file, used for both writing and comparing, so the two cannot differ
    // in format. A 2048-byte file modified at 5000000000 ns gives "instrument 2048 5000000000
    // /path".
    juce::String describe (const char* what, const InstrumentVerdictFile::Identity& id)
    {
        return juce::String (what) + " " + juce::String (id.size) + " " + juce::String (id.modificationNs) + " " + id.realPath;
    }
}

bool InstrumentVerdictFile::Identity::operator== (const Identity& other) const noexcept
{
    return realPath == other.realPath && size == other.size && modificationNs == other.modificationNs;
}

std::optional<InstrumentVerdictFile::Identity> InstrumentVerdictFile::Identity::of (const juce::File& file)
{
    char resolved[PATH_MAX];

    // Symbolic links are followed, so pointing a link at another file changes the identity even
    // though the configured path stays the same.
    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return std::nullopt;

    struct stat info {};

    if (::stat (resolved, &info) != 0)
        return std::nullopt;

   #if JUCE_MAC
    const auto modified = info.st_mtimespec;
   #else
    const auto modified = info.st_mtim;
   #endif

    // Seconds are widened to 64 bits before multiplying, as the product exceeds 32 bits from 5 s
    // on: 12 s and 345 ns become 12000000345.
    return Identity { juce::String::fromUTF8 (resolved), (juce::int64) info.st_size,
                      (juce::int64) modified.tv_sec * 1000000000 + (juce::int64) modified.tv_nsec };
}

InstrumentVerdictFile::InstrumentVerdictFile (const juce::File& verdictFile)
    : file (verdictFile)
{
}

juce::File InstrumentVerdictFile::defaultFolder()
{
   #if JUCE_MAC
    const auto cache = juce::File ("~/Library/Caches");
   #else
    // As the desktop's base directories say: only an absolute path counts.
    const auto named = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    const auto cache = juce::File::isAbsolutePath (named) ? juce::File (named) : juce::File ("~/.cache");
   #endif

    return cache.getChildFile ("Tavimor").getChildFile ("FenlowHost");
}

bool InstrumentVerdictFile::hasPassed (const Identity& instrument, const Identity& checkProgram) const
{
    if (! file.existsAsFile() || file.getSize() > largestFile)
        return false;

    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();

    // The lines must match in number, order and content; a missing, edited or cut-off file simply
    // means the instrument is tried again.
    const juce::StringArray expected { firstLine, describe ("instrument", instrument),
                                       describe ("check", checkProgram), passedLine };
    return lines == expected;
}

void InstrumentVerdictFile::rememberPassed (const Identity& instrument, const Identity& checkProgram)
{
    if (! file.getParentDirectory().createDirectory())
        return;

    const auto text = juce::StringArray { firstLine, describe ("instrument", instrument),
                                          describe ("check", checkProgram), passedLine }.joinIntoString ("\n") + "\n";

    // Written beside it and moved over it, so that a host ending meanwhile leaves no half file.
    juce::TemporaryFile temporary (file);

    // The old verdict is replaced only once the new text is completely written; if either step
    // fails, nothing is reported and the next start judges by whatever file is there.
    if (temporary.getFile().replaceWithText (text))
        temporary.overwriteTargetFileWithTemporary();
}

void InstrumentVerdictFile::forget()
{
    // With the file gone, hasPassed returns false until another trial passes.
    file.deleteFile();
}
