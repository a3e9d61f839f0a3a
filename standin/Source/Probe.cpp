// SPDX-License-Identifier: GPL-3.0-or-later
#include "Probe.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace fenlow
{

namespace
{
    // Logs what happens in the instrument to a file without doing file work on the calling
    // threads. Callers push fixed-size records into two rings, one for audio and one for control,
    // and a writer thread empties both, merges them by sequence number, formats them as lines and
    // appends them. Records that find their ring full are counted and reported as dropped. start()
    // opens the file and launches the thread; stop() ends it after a last drain and then closes
    // the file.
    constexpr size_t audioRingCapacity = 8192;
    constexpr size_t controlRingCapacity = 256;
    // The pause between drains; the rings must hold whatever arrives meanwhile.
    constexpr auto writerPeriod = std::chrono::milliseconds (3);

    // Integers print without a fraction; everything else with up to 10 significant
    // digits. Always a '.' as decimal separator, whatever locale the host installed.
    std::string formatNumber (double value)
    {
        char text[64];

        // Whole numbers below 1e15 are exact in a double and print in full: 120 gives "120", a
        // third gives "0.3333333333". NaN and infinities fail isfinite and take the second format.
        if (std::isfinite (value) && value == std::floor (value) && std::fabs (value) < 1.0e15)
            std::snprintf (text, sizeof (text), "%.0f", value);
        else
            std::snprintf (text, sizeof (text), "%.10g", value);

        // snprintf follows the process locale, so 0.5 may come out as "0,5". Neither format groups
        // thousands, so a comma can only be the decimal separator.
        for (auto* c = text; *c != 0; ++c)
            if (*c == ',')
                *c = '.';

        return text;
    }

    // Names appear in table order, such as "tempo,ppq". Bits outside the table are ignored, so
    // "none" does not mean that flags is 0.
    std::string validList (std::int32_t flags)
    {
        static constexpr struct { std::int32_t flag; const char* name; } names[] = {
            { kVstTempoValid,    "tempo" },
            { kVstPpqPosValid,   "ppq" },
            { kVstBarsValid,     "bars" },
            { kVstTimeSigValid,  "timesig" },
            { kVstSmpteValid,    "smpte" },
            { kVstCyclePosValid, "cycle" },
            { kVstClockValid,    "clock" }
        };

        std::string list;

        for (const auto& n : names)
        {
            if ((flags & n.flag) != 0)
            {
                if (! list.empty())
                    list += ',';

                list += n.name;
            }
        }

        return list.empty() ? "none" : list;
    }
}

Probe::Probe()
    : audioRing (audioRingCapacity), controlRing (controlRingCapacity)
{
}

Probe::~Probe()
{
    // Destroying a std::thread that is still joinable would terminate the process.
    stop();
}

void Probe::start (const char* fileSuffix)
{
    if (active.load())
        return;

    const auto* path = std::getenv ("FENLOW_STANDIN_PROBE");

    if (path == nullptr || *path == 0)
        return;

    const auto fileName = std::string (path) + fileSuffix;
    // O_APPEND puts each write at the current end of the file, even when other instances write to
    // it too.
    fileDescriptor = ::open (fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

    if (fileDescriptor < 0)
        return;

    // Set before the thread exists; otherwise writerLoop() could see false and finish after one
    // drain.
    keepWriting.store (true);
    writer = std::thread ([this] { writerLoop(); });
    // Set last, so that records are accepted only once the file and the writer are there.
    active.store (true, std::memory_order_release);
}

void Probe::stop()
{
    // The exchange lets just one caller go on to the join, and it turns new records away first.
    if (! active.exchange (false))
        return;

    keepWriting.store (false);
    // Waits for the writer's last drain, which still needs the file descriptor.
    writer.join();
    ::close (fileDescriptor);
    fileDescriptor = -1;
}

Probe::Record Probe::makeRecord (Kind kind, const std::int32_t* ints, int numInts,
                                 const double* doubles, int numDoubles) noexcept
{
    Record r {};
    // Both rings draw from this one counter, which lets drainOnce() restore a common order. A
    // record dropped later leaves a gap.
    r.sequence = nextSequence.fetch_add (1, std::memory_order_relaxed);
    r.kind = kind;

    for (int i = 0; i < numInts && i < 6; ++i)
        r.ints[i] = ints[i];

    for (int i = 0; i < numDoubles && i < 4; ++i)
        r.doubles[i] = doubles[i];

    return r;
}

void Probe::pushFromAudio (Kind kind, const std::int32_t* ints, int numInts,
                           const double* doubles, int numDoubles) noexcept
{
    if (! isActive())
        return;

    if (! audioRing.push (makeRecord (kind, ints, numInts, doubles, numDoubles)))
        dropped.fetch_add (1, std::memory_order_relaxed);
}

void Probe::pushFromControl (Kind kind, const std::int32_t* ints, int numInts,
                             const double* doubles, int numDoubles)
{
    if (! isActive())
        return;

    // The sequence number is drawn under the lock too, so records enter the control ring in rising
    // order, as the merge expects.
    const std::lock_guard<std::mutex> lock (controlProducerLock);

    if (! controlRing.push (makeRecord (kind, ints, numInts, doubles, numDoubles)))
        dropped.fetch_add (1, std::memory_order_relaxed);
}

std::string Probe::format (const Record& r)
{
    char text[160];
    const auto* i = r.ints;

    switch (r.kind)
    {
        case Kind::open:        return "open";
        case Kind::close:       return "close";
        case Kind::editorClose: return "editor close";
        case Kind::timeNone:    return "time none";

        case Kind::prepare:
            std::snprintf (text, sizeof (text), " block=%d", i[0]);
            return "prepare rate=" + formatNumber (r.doubles[0]) + text;

        case Kind::suspend:
            std::snprintf (text, sizeof (text), "suspend held=%d", i[0]);
            return text;

        case Kind::midi:
            std::snprintf (text, sizeof (text), "midi frame=%d status=0x%02x data1=%d data2=%d", i[0], i[1], i[2], i[3]);
            return text;

        case Kind::sysex:
            std::snprintf (text, sizeof (text), "sysex frame=%d bytes=%d", i[0], i[1]);
            return text;

        case Kind::oversize:
            std::snprintf (text, sizeof (text), "oversize frames=%d prepared=%d", i[0], i[1]);
            return text;

        case Kind::editorOpen:
            std::snprintf (text, sizeof (text), "editor open width=%d height=%d", i[0], i[1]);
            return text;

        case Kind::editorResize:
            std::snprintf (text, sizeof (text), "editor resize width=%d height=%d accepted=%d", i[0], i[1], i[2]);
            return text;

        case Kind::time:
            std::snprintf (text, sizeof (text), " num=%d den=%d", i[0], i[1]);
            return "time tempo=" + formatNumber (r.doubles[0]) + text
                 + " ppq=" + formatNumber (r.doubles[1])
                 + " bar=" + formatNumber (r.doubles[2])
                 + " samplepos=" + formatNumber (r.doubles[3])
                 + " playing=" + std::to_string (i[2])
                 + " recording=" + std::to_string (i[3])
                 + " cycle=" + std::to_string (i[4])
                 + " valid=" + validList (i[5]);
    }

    return "unknown";
}

void Probe::drainOnce (std::string& scratch)
{
    scratch.clear();

    for (;;)
    {
        const auto* a = audioRing.front();
        const auto* c = controlRing.front();

        if (a == nullptr && c == nullptr)
            break;

        // The lower number goes first: with audio at 5 and control at 3, control is taken. If one
        // ring is empty, the other is used.
        const bool takeAudio = c == nullptr || (a != nullptr && a->sequence < c->sequence);
        scratch += format (takeAudio ? *a : *c);
        scratch += '\n';

        if (takeAudio)
            audioRing.pop();
        else
            controlRing.pop();
    }

    // Resetting the count reports each loss once, after this drain's lines and not where the gap
    // occurred.
    if (const auto lost = dropped.exchange (0))
        scratch += "dropped n=" + std::to_string (lost) + "\n";

    // One write per drain keeps whole lines together when several instances append to
    // the same file.
    size_t done = 0;

    while (done < scratch.size())
    {
        const auto n = ::write (fileDescriptor, scratch.data() + done, scratch.size() - done);

        // Gives up on the rest of this text, so a failing file cannot trap the thread here.
        if (n <= 0)
            break;

        done += (size_t) n;
    }
}

void Probe::writerLoop()
{
    std::string scratch;
    scratch.reserve (1 << 16);

    while (keepWriting.load())
    {
        drainOnce (scratch);
        std::this_thread::sleep_for (writerPeriod);
    }

    // Picks up records pushed during the last sleep.
    drainOnce (scratch);
}

} // namespace fenlow
