// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstrumentInUseMarker.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
    constexpr const char* prefix = "in-use-";

    bool processIsGone (const juce::String& markerName)
    {
        const auto pid = markerName.fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf ("-", false, false);

        if (pid.isEmpty() || ! pid.containsOnly ("0123456789"))
            return true;

        return ::kill ((pid_t) pid.getLargeIntValue(), 0) != 0 && errno == ESRCH;
    }
}

InstrumentInUseMarker::InstrumentInUseMarker (const juce::File& folder)
{
    // Several gates in one process (tests) each have a marker of their own.
    static std::atomic<int> made { 0 };

    if (! folder.createDirectory())
        return;

    const auto name = juce::String (::getpid()) + "-" + juce::String (++made);
    marker = folder.getChildFile (prefix + name);

    // Made and locked under another name, then named: no other host ever sees it unlocked.
    const auto unnamed = folder.getChildFile ("locking-" + name);
    lockDescriptor = ::open (unnamed.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    if (lockDescriptor < 0)
        return;

    if (::flock (lockDescriptor, LOCK_EX | LOCK_NB) != 0 || ! unnamed.moveFileTo (marker))
    {
        unnamed.deleteFile();
        ::close (lockDescriptor);
        lockDescriptor = -1;
    }
}

InstrumentInUseMarker::~InstrumentInUseMarker()
{
    if (lockDescriptor < 0)
        return;

    // Removed while still locked, so that no other host takes it for one left behind meanwhile.
    marker.deleteFile();
    ::close (lockDescriptor);
}

bool InstrumentInUseMarker::removeLeftBehind (const juce::File& folder)
{
    bool found = false;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, juce::String (prefix) + "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            continue;

        const bool unlocked = ::flock (fd, LOCK_EX | LOCK_NB) == 0;

        if (unlocked || processIsGone (file.getFileName()))
        {
            found = true;
            file.deleteFile();
        }

        ::close (fd);
    }

    return found;
}
