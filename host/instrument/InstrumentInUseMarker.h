// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    Tells, at the next start, that a host ended without its clean teardown (a crash, a kill, a
    power cut) while it had the instrument in its process: then the instrument's earlier verdict
    is not trusted and it is tried again.

    While this object lives, a marker file "in-use-<process id>-<n>" lies in the folder, locked
    (flock) through a descriptor that no started program inherits; destroying it removes the file.
    A marker whose lock can be taken, or whose process is gone, was left behind by a host that
    ended abnormally. The lock tells a running copy of the host from a dead one whatever became of
    its process id (reused after a reboot); the process id covers a lock that an instrument's
    helper process, forked without starting a program, still holds for a host that is gone.

    Message thread only.
*/
class InstrumentInUseMarker final
{
public:
    explicit InstrumentInUseMarker (const juce::File& folder);
    ~InstrumentInUseMarker();

    /** Removes every marker that a host which has ended left behind; true when there was one. */
    static bool removeLeftBehind (const juce::File& folder);

private:
    juce::File marker;
    int lockDescriptor = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentInUseMarker)
};
