// SPDX-License-Identifier: GPL-3.0-or-later
//
// The stand-in seen the way a host sees it: loaded with dlopen, created through its
// exported entry point, driven through the dispatcher and process calls by a fake host
// whose time info the tests control. No JUCE involved.

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using EntryPoint = AEffect* (*) (audioMasterCallback);

//==============================================================================
// The host side. Single-threaded: the plug-in only calls back from inside our calls.
struct FakeHost
{
    // The callback has no user pointer to carry a host object, so the host state is static and
    // shared by every plug-in and test in this process. Tests write to it between calls to change
    // what the plug-in sees next.
    static inline VstTimeInfo time {};
    static inline bool providesTime = true;
    static inline VstIntPtr lastRequestedTimeFlags = 0;

    // Restores a known playing transport: 48 kHz, 120 bpm, 4/4, position zero. The LoadedPlugIn
    // constructor calls this, so a test must make its own changes after constructing the plug-in
    // or they are lost.
    static void reset()
    {
        time = {};
        time.sampleRate = 48000.0;
        time.tempo = 120.0;
        time.timeSigNumerator = 4;
        time.timeSigDenominator = 4;
        time.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid | kVstBarsValid | kVstTimeSigValid;
        providesTime = true;
        lastRequestedTimeFlags = 0;
    }

    static VstIntPtr VSTCALLBACK callback (AEffect*, VstInt32 opcode, VstInt32, VstIntPtr value, void*, float)
    {
        switch (opcode)
        {
            case audioMasterVersion:
                return kVstVersion;

            case audioMasterGetTime:
                // The request mask is recorded before the answer is chosen, so it is kept even
                // when the host provides no time. The plug-in gets the address of the shared
                // struct, so later edits by a test show up through the same pointer.
                lastRequestedTimeFlags = value;
                return providesTime ? reinterpret_cast<VstIntPtr> (&time) : 0;

            default:
                return 0;
        }
    }
};

struct Midi
{
    int frame;
    unsigned char status, data1, data2;
};

// A VstEvents block with room for more than the two declared slots, the way hosts
// allocate it.
struct EventBlock
{
    // The members must keep the order and types of VstEvents, because the plug-in reads this block
    // through that layout. Nothing checks the array bound, so one process() call may carry at most
    // 16 events, sysex included.
    VstInt32 numEvents = 0;
    VstIntPtr reserved = 0;
    VstEvent* events[16] {};
};

//==============================================================================
class LoadedPlugIn
{
public:
    explicit LoadedPlugIn (const char* path)
    {
        // Must come before the entry point is called, since the plug-in may already call back into
        // the host while it is being created.
        FakeHost::reset();
        library = dlopen (path, RTLD_NOW | RTLD_LOCAL);

        // A failed load or a missing entry point leaves effect null instead of throwing. Tests
        // therefore assert on effect before they use dispatch() or process(), which both
        // dereference it.
        if (library == nullptr)
            return;

        if (auto entry = reinterpret_cast<EntryPoint> (dlsym (library, "VSTPluginMain")))
            effect = entry (FakeHost::callback);
    }

    ~LoadedPlugIn()
    {
        // The plug-in has to be closed while its code is still mapped; after dlclose the
        // dispatcher pointer may lead nowhere. Either step is skipped if the matching part of the
        // constructor failed.
        if (effect != nullptr)
            dispatch (effClose);

        if (library != nullptr)
            dlclose (library);
    }

    VstIntPtr dispatch (VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0)
    {
        return effect->dispatcher (effect, opcode, index, value, ptr, opt);
    }

    void openAndResume (double rate, int block)
    {
        // Rate and block size are set while the plug-in is still suspended, and the last call
        // switches it on. Each opcode has its own argument slot: the rate travels in the float,
        // the block size and the on/off state in value.
        dispatch (effOpen);
        dispatch (effSetSampleRate, 0, 0, nullptr, (float) rate);
        dispatch (effSetBlockSize, 0, block);
        dispatch (effMainsChanged, 0, 1);
    }

    // One block of MIDI then processReplacing into numChannels host buffers, each
    // pre-filled with a sentinel so untouched samples stay recognisable.
    std::vector<std::vector<float>> process (int frames, std::initializer_list<Midi> midi = {},
                                             int numChannels = 2, bool withSysex = false)
    {
        std::vector<VstMidiEvent> midiEvents;
        // The event block stores pointers into this vector. Reserving the full size up front
        // prevents a reallocation in the loop, which would leave the earlier pointers dangling.
        midiEvents.reserve (midi.size());
        EventBlock block;

        for (const auto& m : midi)
        {
            VstMidiEvent e {};
            e.type = kVstMidiType;
            e.byteSize = sizeof (VstMidiEvent);
            e.deltaFrames = m.frame;
            e.midiData[0] = (char) m.status;
            e.midiData[1] = (char) m.data1;
            e.midiData[2] = (char) m.data2;
            midiEvents.push_back (e);
            // Events are passed on in the order the caller lists them; nothing here sorts them by
            // frame.
            block.events[block.numEvents++] = reinterpret_cast<VstEvent*> (&midiEvents.back());
        }

        // Five bytes, from the 0xf0 start to the 0xf7 end marker. The probe test expects this
        // count as "bytes=5". Both the dump and the event are locals of this function, so they
        // outlive the processReplacing call below.
        char dump[] = { (char) 0xf0, 0x7d, 0x01, 0x02, (char) 0xf7 };
        VstMidiSysexEvent sysex {};

        if (withSysex)
        {
            sysex.type = kVstSysExType;
            sysex.byteSize = sizeof (VstMidiSysexEvent);
            sysex.deltaFrames = 200;
            sysex.dumpBytes = (VstInt32) sizeof (dump);
            sysex.sysexDump = dump;
            block.events[block.numEvents++] = reinterpret_cast<VstEvent*> (&sysex);
        }

        // Events go in before the audio call for the same block, so their deltaFrames count from
        // the first frame rendered below. With no events, the opcode isn't sent at all.
        if (block.numEvents > 0)
            dispatch (effProcessEvents, 0, 0, &block);

        std::vector<std::vector<float>> out ((size_t) numChannels, std::vector<float> ((size_t) frames, sentinel));
        std::vector<float*> pointers;

        for (auto& channel : out)
            pointers.push_back (channel.data());

        // The input pointer can be null because the plug-in declares zero inputs, which the first
        // test checks.
        effect->processReplacing (effect, nullptr, pointers.data(), frames);
        return out;
    }

    // Far above any level the tests accept as sound, so a sample that still holds this value was
    // not written.
    static constexpr float sentinel = 12345.0f;

    void* library = nullptr;
    AEffect* effect = nullptr;
};

// Looks at the half-open range [from, to), with the end clamped to the buffer size. An empty range
// gives 0, the same result as silence.
float peak (const std::vector<float>& samples, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0;

    for (size_t i = from; i < std::min (to, samples.size()); ++i)
        p = std::max (p, std::fabs (samples[i]));

    return p;
}

std::vector<std::string> readLines (const std::string& path)
{
    std::ifstream in (path);
    std::vector<std::string> lines;

    for (std::string line; std::getline (in, line);)
        lines.push_back (line);

    return lines;
}

// Reads the whole file again every 5 ms, because another thread is still appending to it. Only a
// complete match counts, so a half-written last line is passed over until a later round. Returns
// false once the timeout has run out.
bool waitForLine (const std::string& path, const std::string& wanted, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (std::chrono::steady_clock::now() < deadline)
    {
        for (const auto& line : readLines (path))
            if (line == wanted)
                return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return false;
}

// Upper half of the status byte; the channel is or-ed into the lower half, counted from zero. So
// noteOn | 15 is 0x9f, a note-on for channel 16.
constexpr unsigned char noteOn = 0x90, noteOff = 0x80, controller = 0xb0;

} // namespace

//==============================================================================
TEST (StandIn, describesItselfToTheHostInEveryBuild)
{
    // One row per build variant of the same plug-in. The last row separates two things a host
    // could confuse: it has an editor, but the editor's size is 0 by 0.
    const struct
    {
        const char* path;
        int numOutputs;
        bool hasEditor;
        int editorWidth, editorHeight;
    } builds[] = {
        { FENLOW_STANDIN_SO,            2, true,  800, 450 },
        { FENLOW_STANDIN_NOEDITOR_SO,   2, false, 0,   0 },
        { FENLOW_STANDIN_OUTPUTS0_SO,   0, true,  800, 450 },
        { FENLOW_STANDIN_OUTPUTS1_SO,   1, true,  800, 450 },
        { FENLOW_STANDIN_OUTPUTS8_SO,   8, true,  800, 450 },
        { FENLOW_STANDIN_ZEROEDITOR_SO, 2, true,  0,   0 },
    };

    const struct { VstInt32 opcode; const char* text; } names[] = {
        { effGetEffectName,    "Fenlow" },
        { effGetVendorString,  "Tavimor" },
        { effGetProductString, "Fenlow stand-in" },
    };

    // The answers follow the VST 2 convention: 1 means yes, -1 means no, and 0 means the plug-in
    // doesn't know the question.
    const struct { const char* question; VstIntPtr answer; } canDos[] = {
        { "receiveVstMidiEvent", 1 },
        { "receiveVstEvents",    1 },
        { "sendVstMidiEvent",    -1 },
        { "somethingNobodyAsks", 0 },
    };

    for (const auto& build : builds)
    {
        SCOPED_TRACE (build.path);
        LoadedPlugIn plugIn (build.path);
        ASSERT_NE (plugIn.effect, nullptr) << dlerror();

        const auto* e = plugIn.effect;
        EXPECT_EQ (e->magic, kEffectMagic);
        EXPECT_EQ (e->numInputs, 0);
        EXPECT_EQ (e->numOutputs, build.numOutputs);
        EXPECT_EQ (e->version, 1);
        EXPECT_NE (e->uniqueID, 0);
        EXPECT_NE (e->flags & effFlagsIsSynth, 0);
        EXPECT_NE (e->flags & effFlagsCanReplacing, 0);
        EXPECT_EQ ((e->flags & effFlagsHasEditor) != 0, build.hasEditor);
        EXPECT_EQ (plugIn.dispatch (effGetPlugCategory), kPlugCategSynth);

        plugIn.dispatch (effOpen);

        ERect* rect = nullptr;
        // The return value alone must tell whether there is an editor. The zero-size build still
        // has to answer with non-zero and supply a rectangle.
        EXPECT_EQ (plugIn.dispatch (effEditGetRect, 0, 0, &rect) != 0, build.hasEditor);

        if (build.hasEditor)
        {
            ASSERT_NE (rect, nullptr);
            EXPECT_EQ (rect->right - rect->left, build.editorWidth);
            EXPECT_EQ (rect->bottom - rect->top, build.editorHeight);
        }
        else
        {
            // No window handle is needed to see the refusal.
            EXPECT_EQ (plugIn.dispatch (effEditOpen), 0);
        }

        for (const auto& n : names)
        {
            // The preset text makes the comparison fail if the plug-in ignores the opcode and
            // writes nothing.
            char text[256] = "unchanged";
            plugIn.dispatch (n.opcode, 0, 0, text);
            EXPECT_STREQ (text, n.text);
        }

        for (const auto& c : canDos)
            EXPECT_EQ (plugIn.dispatch (effCanDo, 0, 0, const_cast<char*> (c.question)), c.answer) << c.question;
    }
}

TEST (StandIn, noteOnSoundsFromItsFrameOnward)
{
    LoadedPlugIn plugIn (FENLOW_STANDIN_SO);
    ASSERT_NE (plugIn.effect, nullptr);
    plugIn.openAndResume (48000.0, 512);

    // With Synth's numbers, velocity 100 gives a gain of 0.2 * 100 / 127, about 0.157, and the two
    // partials together stay below 1.35 times that, about 0.21. The attack is over after 240 of
    // the 412 frames left, so the peak falls well between the two limits.
    const auto out = plugIn.process (512, { { 100, noteOn, 60, 100 } });

    for (const auto& channel : out)
    {
        // Exact zero, not merely quiet: frames before the event must not contain any of the note.
        EXPECT_EQ (peak (channel, 0, 100), 0.0f);
        EXPECT_GT (peak (channel, 100, 512), 0.05f);
        EXPECT_LT (peak (channel, 100, 512), 1.0f);
    }

    // The synth writes one mono sum to both channels, so they must match sample for sample.
    EXPECT_EQ (out[0], out[1]);
}

// Each case starts note 60 in one block and sends its ending message at frame 0 of the next. The
// cases use different channels, so a plug-in that only listens to channel 1 would fail.
TEST (StandIn, noteEndingMessagesLeadToSilenceWithoutClicks)
{
    const struct
    {
        const char* what;
        unsigned char startStatus;
        Midi ending;
        bool cutsAtOnce;
    } cases[] = {
        { "note-off",                         noteOn | 0,  { 0, noteOff | 0, 60, 64 },      false },
        { "note-on velocity 0 on channel 16", noteOn | 15, { 0, noteOn | 15, 60, 0 },       false },
        { "all notes off (CC 123)",           noteOn | 3,  { 0, controller | 3, 123, 0 },   false },
        { "all sound off (CC 120)",           noteOn | 9,  { 0, controller | 9, 120, 0 },   true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LoadedPlugIn plugIn (FENLOW_STANDIN_SO);
        ASSERT_NE (plugIn.effect, nullptr);
        plugIn.openAndResume (48000.0, 512);

        std::vector<float> rendered;
        auto append = [&rendered] (const std::vector<std::vector<float>>& block) { rendered.insert (rendered.end(), block[0].begin(), block[0].end()); };

        // One 512-frame block is longer than the 240-frame attack at 48 kHz, so the note is at
        // full level when the ending message arrives.
        append (plugIn.process (512, { { 0, c.startStatus, 60, 100 } }));
        const auto endingBlock = plugIn.process (512, { c.ending });
        append (endingBlock);

        if (c.cutsAtOnce)
        {
            // The message sits at frame 0, so not one sample of the old note may be left in this
            // block.
            EXPECT_EQ (peak (endingBlock[0]), 0.0f);
        }
        else
        {
            // A release, not a cut: still sounding right after the message...
            EXPECT_GT (peak (endingBlock[0], 0, 64), 0.01f);

            // ...and no jump anywhere on the way from the attack to silence.
            for (int block = 0; block < 8; ++block)
                append (plugIn.process (512));

            float largestStep = 0;

            for (size_t i = 1; i < rendered.size(); ++i)
                largestStep = std::max (largestStep, std::fabs (rendered[i] - rendered[i - 1]));

            // For this note the steepest step of the waveform is about 0.157 * (0.034 + 0.35 *
            // 0.069), or 0.009, so the limit leaves a factor of two. Cutting the note off near its
            // peak of more than 0.1 would exceed it clearly.
            EXPECT_LT (largestStep, 0.02f);
        }

        // Well past the 50 ms release: exact digital silence.
        for (int block = 0; block < 10; ++block)
            plugIn.process (512);

        // Zero can be demanded exactly because a finished voice is skipped in the sum, not just
        // scaled down.
        for (const auto& channel : plugIn.process (512))
            EXPECT_EQ (peak (channel), 0.0f);
    }
}

TEST (StandIn, writesOnlyTheOutputsItHas)
{
    const struct { const char* path; int numOutputs; } builds[] = {
        { FENLOW_STANDIN_OUTPUTS0_SO, 0 },
        { FENLOW_STANDIN_OUTPUTS1_SO, 1 },
        { FENLOW_STANDIN_SO,          2 },
        { FENLOW_STANDIN_OUTPUTS8_SO, 8 },
    };

    // More than the largest build has, so every build is given at least two buffers that it must
    // leave alone.
    constexpr int hostChannels = 10;

    for (const auto& build : builds)
    {
        SCOPED_TRACE (build.path);
        LoadedPlugIn plugIn (build.path);
        ASSERT_NE (plugIn.effect, nullptr);
        plugIn.openAndResume (48000.0, 512);

        const auto out = plugIn.process (512, { { 0, noteOn, 64, 100 } }, hostChannels);

        for (int ch = 0; ch < hostChannels; ++ch)
        {
            SCOPED_TRACE ("channel " + std::to_string (ch));
            const auto& channel = out[(size_t) ch];
            // Counts the samples that still hold the sentinel. The block has 512 frames, so 512
            // means the channel was never written and 0 means it was filled completely.
            const auto untouched = std::count (channel.begin(), channel.end(), LoadedPlugIn::sentinel);

            // Three cases: channels beyond the declared outputs stay untouched, the first two
            // carry sound, and further declared ones are filled with zeros. In the 8-output build,
            // channels 2 to 7 are zeroed and 8 and 9 keep the sentinel.
            if (ch >= build.numOutputs)
                EXPECT_EQ (untouched, 512);
            else if (ch < 2)
                EXPECT_TRUE (untouched == 0 && peak (channel) > 0.05f);
            else
                EXPECT_TRUE (untouched == 0 && peak (channel) == 0.0f);
        }
    }
}

TEST (StandIn, probeRecordsTheSessionLineByLine)
{
    char path[] = "/tmp/fenlow-standin-probe-XXXXXX";
    const int fd = mkstemp (path);
    ASSERT_GE (fd, 0);
    // Only the path is needed from here on; mkstemp has already created the file under a unique
    // name.
    close (fd);

    // Runs on every way out, including a failed ASSERT, so the variable doesn't leak into later
    // tests. The plug-in lives in an inner scope and is therefore closed before the file is
    // removed.
    struct Cleanup
    {
        const char* path;
        ~Cleanup() { unsetenv ("FENLOW_STANDIN_PROBE"); std::remove (path); }
    } cleanup { path };

    // Set before the library is loaded, so the path is in place whenever the plug-in looks for it.
    setenv ("FENLOW_STANDIN_PROBE", path, 1);

    {
        LoadedPlugIn plugIn (FENLOW_STANDIN_SO);
        ASSERT_NE (plugIn.effect, nullptr);
        plugIn.openAndResume (48000.0, 512);

        auto& time = FakeHost::time;
        plugIn.process (512, { { 100, noteOn, 60, 100 } }, 2, true);

        // The writer thread flushes on its own, without waiting for close.
        EXPECT_TRUE (waitForLine (path, "midi frame=100 status=0x90 data1=60 data2=100", std::chrono::seconds (20)));

        // A transport that just moves on by one block is not news...
        for (int block = 1; block <= 2; ++block)
        {
            time.samplePos = 512.0 * block;
            // At 120 bpm and 48 kHz a quarter note lasts 24000 samples, so ppq and sample position
            // advance in step.
            time.ppqPos = time.samplePos / 24000.0;
            plugIn.process (512);
        }

        // ...a tempo change is.
        time.samplePos = 1536;
        // 1536 / 24000: the position itself continues smoothly, which leaves the tempo as the only
        // real change in this block.
        time.ppqPos = 0.064;
        time.tempo = 90;
        plugIn.process (512);

        time.samplePos = 2048;
        plugIn.process (1024);          // larger than the 512 prepared

        FakeHost::providesTime = false;
        // Two blocks without time info, while the expected file holds a single "time none": the
        // loss is recorded once, not per block.
        plugIn.process (512);
        plugIn.process (512);

        // Note 60 was never released, which is why the suspend line is expected to report held=1.
        plugIn.dispatch (effMainsChanged, 0, 0);
        EXPECT_EQ (FakeHost::lastRequestedTimeFlags & (kVstTempoValid | kVstPpqPosValid | kVstBarsValid | kVstTimeSigValid),
                   kVstTempoValid | kVstPpqPosValid | kVstBarsValid | kVstTimeSigValid);
    }

    // effClose joined the writer, so the file is complete now.
    const std::vector<std::string> expected {
        "open",
        "prepare rate=48000 block=512",
        "time tempo=120 num=4 den=4 ppq=0 bar=0 samplepos=0 playing=1 recording=0 cycle=0 valid=tempo,ppq,bars,timesig",
        "midi frame=100 status=0x90 data1=60 data2=100",
        "sysex frame=200 bytes=5",
        "time tempo=90 num=4 den=4 ppq=0.064 bar=0 samplepos=1536 playing=1 recording=0 cycle=0 valid=tempo,ppq,bars,timesig",
        "oversize frames=1024 prepared=512",
        "time none",
        "suspend held=1",
        "close",
    };

    // The whole file is compared, so an extra line fails the test as surely as a missing one.
    // Within the first block the time line comes before the MIDI and sysex lines, although the
    // events were sent before the audio call.
    EXPECT_EQ (readLines (path), expected);
}

TEST (StandIn, brokenPlugInFilesFailAtTheStepAHostChecks)
{
    // Listed apart so that each file has to fail at its own step, not just fail somewhere.
    enum class Outcome { loads, noEntryPoint, entryReturnsNull, wrongMagic };

    const struct { const char* path; Outcome expected; } files[] = {
        { FENLOW_STANDIN_SO,          Outcome::loads },
        { FENLOW_NOENTRYPOINT_SO,     Outcome::noEntryPoint },
        { FENLOW_ENTRYRETURNSNULL_SO, Outcome::entryReturnsNull },
        { FENLOW_NOTANEFFECT_SO,      Outcome::wrongMagic },
    };

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.path);
        auto* library = dlopen (file.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (library, nullptr) << dlerror();

        // Entry lookup in the order JUCE uses.
        auto entry = reinterpret_cast<EntryPoint> (dlsym (library, "VSTPluginMain"));

        // Looking up through the library handle searches that library and its dependencies. The
        // test program's own main is therefore not found by mistake, and a file with neither name
        // gives null.
        if (entry == nullptr)
            entry = reinterpret_cast<EntryPoint> (dlsym (library, "main"));

        auto outcome = Outcome::loads;
        AEffect* effect = nullptr;

        // The order matters: each check relies on the one before it. The entry point is called
        // only if it was found, and magic is read only from a non-null effect. No dispatcher is
        // called before the magic number has matched.
        if (entry == nullptr)
            outcome = Outcome::noEntryPoint;
        else if ((effect = entry (FakeHost::callback)) == nullptr)
            outcome = Outcome::entryReturnsNull;
        else if (effect->magic != kEffectMagic)
            outcome = Outcome::wrongMagic;

        EXPECT_EQ (outcome, file.expected);

        if (outcome == Outcome::loads)
        {
            // The legacy name leads to a working instance too, and nothing of the
            // implementation is exported.
            auto legacy = reinterpret_cast<EntryPoint> (dlsym (library, "main"));
            ASSERT_NE (legacy, nullptr);
            auto* second = legacy (FakeHost::callback);
            ASSERT_NE (second, nullptr);
            EXPECT_EQ (second->magic, kEffectMagic);
            // dlsym sees only exported symbols, so a null result shows that this internal function
            // is hidden.
            EXPECT_EQ (dlsym (library, "_ZN6fenlow5Probe5startEv"), nullptr);

            // Both instances must be closed before dlclose below unmaps their code. The other
            // outcomes have no valid instance, so they go straight to unloading.
            second->dispatcher (second, effClose, 0, 0, nullptr, 0);
            effect->dispatcher (effect, effClose, 0, 0, nullptr, 0);
        }

        dlclose (library);
    }
}
