// SPDX-License-Identifier: GPL-3.0-or-later
//
// The stand-in instrument: a VST 2.4 plug-in written directly against our interface
// headers, used to exercise FenlowHost without any third-party plug-in.
//
// Threads, as a JUCE host drives it:
//  - message thread: entry point, effOpen/effClose, rate/block size, effMainsChanged,
//    the editor opcodes and all queries;
//  - audio thread: effProcessEvents immediately followed by processReplacing (or
//    processDoubleReplacing / process). Everything it touches is allocated when the
//    instance is created, before effOpen; it never locks, allocates or does I/O.
//
// Build variants (compile definitions, see standin/CMakeLists.txt):
//   FENLOW_STANDIN_OUTPUTS    number of outputs (default 2)
//   FENLOW_STANDIN_EDITOR     0 no editor, 1 the 800x450 editor, 2 an editor reporting 0x0
//   FENLOW_STANDIN_UNIQUE_ID  four-character unique ID
//   FENLOW_STANDIN_FAULT      a fault, as instruments have them: a crash (a null pointer, or a
//                             failed assertion's abort) in the entry point, on open, on editor
//                             open, in the first processed block or on the hundredth note; or
//                             a hang on open
//   FENLOW_STANDIN_OPEN_DELAY_MS  time effOpen takes, as an instrument loading samples does
//                             (asleep, at every effOpen)
//   FENLOW_STANDIN_LOAD_MS    time the first effOpen of an instance takes loading samples: reading
//                             a file into fresh memory, as a large sample-based instrument does
//   FENLOW_STANDIN_KEEPS_VOICES  1: voices and held keys survive suspend and resume, as in
//                             instruments that only reset on a new sample rate
//   FENLOW_STANDIN_RESIZE     0 a fixed editor size (default); 1 asks the host for a larger
//                             editor on its first idle call after opening; 2 switches between
//                             a large and a small page at each click in the editor
//   FENLOW_STANDIN_X_ERROR    1: its editor makes a harmless X error when it opens
//   FENLOW_STANDIN_ASKS_HOST  1: asks its host every request when opened, resumed and when its
//                             editor opens, and records the answers (HostRequests.h); trusts
//                             the folder the host says it lies in, as one loading samples does
//   FENLOW_STANDIN_INPUTS     number of inputs (default 0)
//   FENLOW_STANDIN_THROUGH    1: adds its inputs to its outputs (input i to output i, a lone
//                             input to all), so that tests hear what reached the inputs
//   FENLOW_STANDIN_EDITOR_WIDTH, FENLOW_STANDIN_EDITOR_HEIGHT  the size the editor reports
//                             (default 800x450), taken as given: zero and negative sizes too
//   FENLOW_STANDIN_MISBEHAVIOUR  one of the misbehaviours of Misbehaviour.h
//   FENLOW_STANDIN_NONFINITE  1: NaN and infinities among the output (see NonFiniteOutput.h)
//   FENLOW_STANDIN_BLOCK_COST_PERCENT  how long each block takes, as a share of the time it
//                             plays for (0, the default: as long as its voices take), spent
//                             computing, as a heavy instrument spends it
//
// Run by the instrument check program, the probe writes to its file name with ".check" added,
// so that tests read the check's run apart from the host's.

#include <pluginterfaces/vst2.x/aeffectx.h>

#include "Editor.h"
#include "HarmlessXError.h"
#include "HostRequests.h"
#include "Misbehaviour.h"
#include "NonFiniteOutput.h"
#include "Probe.h"
#include "Synth.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <unistd.h>

#ifndef FENLOW_STANDIN_OUTPUTS
 #define FENLOW_STANDIN_OUTPUTS 2
#endif

#ifndef FENLOW_STANDIN_EDITOR
 #define FENLOW_STANDIN_EDITOR 1
#endif

#ifndef FENLOW_STANDIN_EDITOR_WIDTH
 #define FENLOW_STANDIN_EDITOR_WIDTH 800
#endif

#ifndef FENLOW_STANDIN_EDITOR_HEIGHT
 #define FENLOW_STANDIN_EDITOR_HEIGHT 450
#endif

#ifndef FENLOW_STANDIN_INPUTS
 #define FENLOW_STANDIN_INPUTS 0
#endif

#ifndef FENLOW_STANDIN_THROUGH
 #define FENLOW_STANDIN_THROUGH 0
#endif

#ifndef FENLOW_STANDIN_RESIZE
 #define FENLOW_STANDIN_RESIZE 0
#endif

#ifndef FENLOW_STANDIN_UNIQUE_ID
 #define FENLOW_STANDIN_UNIQUE_ID 0x466e5369 // 'FnSi'
#endif

#define FENLOW_FAULT_NONE            0
#define FENLOW_FAULT_CRASH_IN_ENTRY   1
#define FENLOW_FAULT_CRASH_ON_OPEN    2
#define FENLOW_FAULT_CRASH_IN_EDITOR  3
#define FENLOW_FAULT_CRASH_IN_BLOCK   4
#define FENLOW_FAULT_HANG_ON_OPEN     5
#define FENLOW_FAULT_CRASH_ON_NOTE    6

#ifndef FENLOW_STANDIN_FAULT
 #define FENLOW_STANDIN_FAULT FENLOW_FAULT_NONE
#endif

#ifndef FENLOW_STANDIN_OPEN_DELAY_MS
 #define FENLOW_STANDIN_OPEN_DELAY_MS 0
#endif

#ifndef FENLOW_STANDIN_LOAD_MS
 #define FENLOW_STANDIN_LOAD_MS 0
#endif

#ifndef FENLOW_STANDIN_KEEPS_VOICES
 #define FENLOW_STANDIN_KEEPS_VOICES 0
#endif

#ifndef FENLOW_STANDIN_BLOCK_COST_PERCENT
 #define FENLOW_STANDIN_BLOCK_COST_PERCENT 0
#endif

#ifndef FENLOW_STANDIN_X_ERROR
 #define FENLOW_STANDIN_X_ERROR 0
#endif

#ifndef FENLOW_STANDIN_ASKS_HOST
 #define FENLOW_STANDIN_ASKS_HOST 0
#endif

#define FENLOW_EXPORT extern "C" __attribute__ ((visibility ("default")))

namespace fenlow
{

namespace
{
    constexpr int numOutputs = FENLOW_STANDIN_OUTPUTS;
    constexpr bool hasEditor = FENLOW_STANDIN_EDITOR != 0;
    constexpr int numInputs = FENLOW_STANDIN_INPUTS;
    constexpr bool passesInputsThrough = FENLOW_STANDIN_THROUGH != 0 && numInputs > 0;
    constexpr int editorWidth  = FENLOW_STANDIN_EDITOR == 2 ? 0 : FENLOW_STANDIN_EDITOR_WIDTH;
    constexpr int editorHeight = FENLOW_STANDIN_EDITOR == 2 ? 0 : FENLOW_STANDIN_EDITOR_HEIGHT;
    // Events one block can carry: more than FenlowHost ever hands over at once (its whole MIDI
    // queue, 4096 messages, and a release of every note and pedal before a restarted block), so
    // the probe accounts for every event however late a block comes. A test's flood paced for
    // 100 events a block puts 1 000 to 2 000 into one when a sanitized build's audio thread
    // waits for a core for 50 to 100 ms.
    constexpr int maxPendingEvents = 8192;
    constexpr int fault = FENLOW_STANDIN_FAULT;
    constexpr int crashingNoteNumber = 100;
    constexpr const char* checkProgramName = "FenlowInstrumentCheck";

    // The variant that makes a harmless X error, and the one that asks its host everything: one
    // parameter, so that the requests naming a parameter name one.
    constexpr bool makesXError = FENLOW_STANDIN_X_ERROR != 0;
    constexpr bool asksHost = FENLOW_STANDIN_ASKS_HOST != 0;
    constexpr int numParameters = asksHost ? 1 : 0;

    // A write through a null pointer that the compiler cannot see is null: the SIGSEGV an
    // instrument's own bug gives. In a sanitizer build the sanitizer's own handler would turn it
    // into an exit with status 1, so there the process dies by the signal itself, as it does on a
    // user's machine.
    [[noreturn]] void crashWithNullPointer()
    {
       #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
        std::signal (SIGSEGV, SIG_DFL);
        std::raise (SIGSEGV);
       #else
        int* volatile nowhere = nullptr;
        *nowhere = 1;
       #endif
        std::abort();
    }

    constexpr bool keepsVoices = FENLOW_STANDIN_KEEPS_VOICES != 0;

    constexpr int resizeMode = FENLOW_STANDIN_RESIZE;
    constexpr int grownEditorWidth = 960, grownEditorHeight = 540;
    constexpr int smallPageWidth = 640, smallPageHeight = 360;

    constexpr std::int32_t wantedTimeFlags = kVstPpqPosValid | kVstTempoValid | kVstBarsValid
                                           | kVstTimeSigValid | kVstCyclePosValid;
    constexpr std::int32_t reportedValidFlags = kVstTempoValid | kVstPpqPosValid | kVstBarsValid | kVstTimeSigValid
                                              | kVstSmpteValid | kVstCyclePosValid | kVstClockValid;

    void copyString (void* destination, const char* text, size_t capacity)
    {
        if (destination == nullptr)
            return;

        auto* d = static_cast<char*> (destination);
        std::strncpy (d, text, capacity - 1);
        d[capacity - 1] = 0;
    }
}

class StandIn
{
public:
    explicit StandIn (audioMasterCallback hostCallback)
        : host (hostCallback)
    {
        std::memset (&effect, 0, sizeof (effect));
        effect.magic = kEffectMagic;
        effect.dispatcher = dispatcherCallback;
        effect.process = processCallback;
        effect.setParameter = setParameterCallback;
        effect.getParameter = getParameterCallback;
        effect.numPrograms = 1;
        effect.numParams = numParameters;
        effect.numInputs = numInputs;
        effect.numOutputs = numOutputs;
        effect.flags = effFlagsCanReplacing | effFlagsCanDoubleReplacing | effFlagsIsSynth
                     | (hasEditor ? effFlagsHasEditor : 0);
        effect.ioRatio = 1.0f;
        effect.object = this;
        effect.uniqueID = FENLOW_STANDIN_UNIQUE_ID;
        effect.version = 1;
        effect.processReplacing = processReplacingCallback;
        effect.processDoubleReplacing = processDoubleReplacingCallback;

        setEditorRect (editorWidth, editorHeight);
        synth.setSampleRate (sampleRate);
    }

    AEffect effect;

private:
    //==============================================================================
    static StandIn* from (AEffect* e) noexcept      { return static_cast<StandIn*> (e->object); }

    static VstIntPtr VSTCALLBACK dispatcherCallback (AEffect* e, VstInt32 opcode, VstInt32 index,
                                                    VstIntPtr value, void* ptr, float opt)
    {
        auto* self = from (e);
        const auto result = self->dispatch (opcode, index, value, ptr, opt);

        if (opcode == effClose)
            delete self;

        return result;
    }

    static void VSTCALLBACK processCallback (AEffect* e, float** in, float** out, VstInt32 frames)
    {
        from (e)->process<float, true> (in, out, frames);
    }

    static void VSTCALLBACK processReplacingCallback (AEffect* e, float** in, float** out, VstInt32 frames)
    {
        from (e)->process<float, false> (in, out, frames);
    }

    static void VSTCALLBACK processDoubleReplacingCallback (AEffect* e, double** in, double** out, VstInt32 frames)
    {
        from (e)->process<double, false> (in, out, frames);
    }

    static void VSTCALLBACK setParameterCallback (AEffect*, VstInt32, float) {}
    static float VSTCALLBACK getParameterCallback (AEffect*, VstInt32)        { return 0.0f; }

    //==============================================================================
    VstIntPtr dispatch (VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
    {
        switch (opcode)
        {
            case effOpen:
                if constexpr (FENLOW_STANDIN_OPEN_DELAY_MS > 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (FENLOW_STANDIN_OPEN_DELAY_MS));

                if constexpr (fault == FENLOW_FAULT_CRASH_ON_OPEN)
                    crashWithNullPointer();

                if constexpr (fault == FENLOW_FAULT_HANG_ON_OPEN)
                    for (;;)
                        ::pause();

                // Once per instance: the framework opens it again before any close, and an
                // instrument that has its samples does not load them again.
                if (timesOpened++ == 0)
                {
                    if constexpr (FENLOW_STANDIN_LOAD_MS > 0)
                        misbehaviour::loadSamples (std::chrono::milliseconds (FENLOW_STANDIN_LOAD_MS));

                    if constexpr (misbehaviour::startsHelper)
                    {
                        const auto* probePath = std::getenv ("FENLOW_STANDIN_PROBE");
                        misbehaviour::startHelper (probePath != nullptr && *probePath != 0
                                                     ? std::string (probePath) + (isHostTheInstrumentCheck() ? ".check" : "") + ".helpers"
                                                     : std::string());
                    }
                }

                probe.start (isHostTheInstrumentCheck() ? ".check" : "");
                probe.pushFromControl (Probe::Kind::open);

                if constexpr (asksHost)
                    recordHostAnswers (&effect, host, ("open" + std::to_string (timesOpened)).c_str(),
                                       isHostTheInstrumentCheck());
                if constexpr (misbehaviour::requestsFromOwnThread)
                    requestThread.start (&effect, host);

                playFault.opened();

                if constexpr (misbehaviour::crashesOnOwnThread)
                    crashingThread.start();

                return 0;

            case effClose:
                requestThread.stop();
                crashingThread.stop();
                editor.close();
                probe.pushFromControl (Probe::Kind::close);
                probe.stop();
                return 0;

            case effIdentify:
                return 0x4e764566; // 'NvEf'

            case effSetSampleRate:
                if (opt > 0)
                    sampleRate = opt;
                return 0;

            case effSetBlockSize:
                if (value > 0)
                    blockSize = (int) value;
                return 0;

            case effMainsChanged:
                if (value != 0)
                    resume();
                else
                    suspend();

                if constexpr (misbehaviour::requestsFromOwnThread)
                    requestThread.setPaused (value == 0);

                return 0;

            case effProcessEvents:
                receiveEvents (static_cast<const VstEvents*> (ptr));
                return 1;

            case effGetPlugCategory:     return kPlugCategSynth;
            case effGetVendorVersion:    return 1;
            case effGetVstVersion:       return kVstVersion;
            case effGetTailSize:         return 0;
            case effSetProcessPrecision: return 1;
            case effGetProgram:          return 0;
            case effSetProgram:          return 0;

            case effGetEffectName:       copyString (ptr, "Fenlow", kVstMaxEffectNameLen); return 1;
            case effGetVendorString:     copyString (ptr, "Tavimor", kVstMaxVendorStrLen); return 1;
            case effGetProductString:    copyString (ptr, "Fenlow stand-in", kVstMaxProductStrLen); return 1;
            case effGetProgramName:      copyString (ptr, "Default", kVstMaxProgNameLen); return 0;

            case effGetProgramNameIndexed:
                if (index != 0)
                    return 0;
                copyString (ptr, "Default", kVstMaxProgNameLen);
                return 1;

            case effCanDo:
                return canDo (static_cast<const char*> (ptr));

            case effEditGetRect:
                if (! hasEditor || misbehaviour::givesNoEditorRect || ptr == nullptr)
                    return 0;
                *static_cast<ERect**> (ptr) = &editorRect;
                return 1;

            case effEditOpen:
                if constexpr (fault == FENLOW_FAULT_CRASH_IN_EDITOR)
                    std::abort();

                if (! hasEditor || misbehaviour::failsToOpenEditor || ! editor.open ((unsigned long) (std::uintptr_t) ptr, editorWidth, editorHeight))
                    return 0;

                if constexpr (makesXError)
                    makeHarmlessXError();

                if constexpr (asksHost)
                    recordHostAnswers (&effect, host, "editor", isHostTheInstrumentCheck());
                {
                    const std::int32_t size[] = { editorWidth, editorHeight };
                    probe.pushFromControl (Probe::Kind::editorOpen, size, 2);
                }
                setEditorRect (editorWidth, editorHeight);
                grownSinceOpen = false;
                return 1;

            case effEditClose:
                if (! editor.isOpen())
                    return 0;
                editor.close();
                probe.pushFromControl (Probe::Kind::editorClose);
                return 1;

            case effEditIdle:
                editorIdle();
                return 1;

            default:
                return 0;
        }
    }

    // The check answers as the host does, down to the host's name, so the program is asked.
    static bool isHostTheInstrumentCheck()
    {
        char path[4096] {};
        const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);

        if (length <= 0)
            return false;

        const auto* slash = std::strrchr (path, '/');
        return std::strcmp (slash != nullptr ? slash + 1 : path, checkProgramName) == 0;
    }

    static VstIntPtr canDo (const char* what)
    {
        if (what == nullptr)
            return 0;

        for (auto* yes : { "receiveVstMidiEvent", "receiveVstEvents", "receiveVstTimeInfo" })
            if (std::strcmp (what, yes) == 0)
                return 1;

        for (auto* no : { "sendVstMidiEvent", "sendVstEvents", "offline", "bypass", "MPE" })
            if (std::strcmp (what, no) == 0)
                return -1;

        return 0;
    }

    // Message thread; the host does not process while it suspends or resumes us.
    void resume()
    {
        if constexpr (asksHost)
        {
            recordHostAnswers (&effect, host, "resume", isHostTheInstrumentCheck());
            readHostDirectory (&effect, host);
        }

        synth.setSampleRate (sampleRate);

        if (! keepsVoices)
            synth.reset();

        numPending = 0;
        preparedBlockSize.store (blockSize, std::memory_order_relaxed);
        reportTimeOnNextBlock.store (true, std::memory_order_release);

        const std::int32_t block[] = { blockSize };
        const double rate[] = { sampleRate };
        probe.pushFromControl (Probe::Kind::prepare, block, 1, rate, 1);
    }

    void suspend()
    {
        const std::int32_t held[] = { soundingVoices.load (std::memory_order_acquire) };
        probe.pushFromControl (Probe::Kind::suspend, held, 1);

        // On whatever thread the host suspends it: a host that does so on a sound server's
        // thread is asked for the message thread from there.
        if constexpr (misbehaviour::requestsOnSuspend)
            misbehaviour::sendHostRequests (&effect, host, 0);
    }

    // Message thread, from effEditIdle: the editor changes its size the way a VST 2.4 plug-in
    // does, by resizing its own window and asking the host to follow.
    void editorIdle()
    {
        if constexpr (misbehaviour::crashesInIdle || misbehaviour::abortsInIdle)
        {
            if (playFault.isDue())
            {
                playFault.markFaulted();

                if constexpr (misbehaviour::abortsInIdle)
                    std::abort();

                misbehaviour::crashInOwnCode();
            }
        }

        const bool clicked = editor.idle (publishedEditorState());

        if (resizeMode == 1 && ! grownSinceOpen && editor.isOpen())
        {
            grownSinceOpen = true;
            resizeEditor (grownEditorWidth, grownEditorHeight);
        }
        else if (resizeMode == 2 && clicked)
        {
            const bool large = editorRect.right - editorRect.left == editorWidth;
            resizeEditor (large ? smallPageWidth : editorWidth, large ? smallPageHeight : editorHeight);
        }
        else if (misbehaviour::resizesEveryIdle && editor.isOpen())
        {
            const auto* size = misbehaviour::requestedSizes[++idleResizes & 1];
            resizeEditor (size[0], size[1]);
        }
    }

    void resizeEditor (int width, int height)
    {
        setEditorRect (width, height);
        editor.resize (width, height);

        const auto accepted = host (&effect, audioMasterSizeWindow, width, height, nullptr, 0.0f);
        const std::int32_t values[] = { width, height, (std::int32_t) accepted };
        probe.pushFromControl (Probe::Kind::editorResize, values, 3);
    }

    void setEditorRect (int width, int height)
    {
        editorRect = { 0, 0, (VstInt16) height, (VstInt16) width };
    }

    EditorState publishedEditorState() const noexcept
    {
        EditorState s;
        s.tempo = editorTempo.load (std::memory_order_relaxed);
        s.heldNotes = { heldNotes[0].load (std::memory_order_relaxed), heldNotes[1].load (std::memory_order_relaxed) };
        return s;
    }

    //==============================================================================
    // Audio thread. The host's event list is only valid until the next process call,
    // so its MIDI is copied into our own fixed array; events beyond its capacity are
    // ignored rather than allocated for.
    struct PendingEvent
    {
        std::int32_t frame;
        std::int32_t sysexBytes;     // < 0 for a MIDI event
        std::uint8_t status, data1, data2;
    };

    void receiveEvents (const VstEvents* events) noexcept
    {
        if (events == nullptr)
            return;

        for (int i = 0; i < events->numEvents && numPending < maxPendingEvents; ++i)
        {
            const auto* e = events->events[i];

            if (e == nullptr)
                continue;

            if (e->type == kVstMidiType)
            {
                const auto* m = reinterpret_cast<const VstMidiEvent*> (e);
                pending[(size_t) numPending++] = { m->deltaFrames, -1,
                                                   (std::uint8_t) m->midiData[0],
                                                   (std::uint8_t) (m->midiData[1] & 0x7f),
                                                   (std::uint8_t) (m->midiData[2] & 0x7f) };
            }
            else if (e->type == kVstSysExType)
            {
                const auto* s = reinterpret_cast<const VstMidiSysexEvent*> (e);
                pending[(size_t) numPending++] = { s->deltaFrames, s->dumpBytes, 0xf0, 0, 0 };
            }
        }
    }

    void applyEvent (const PendingEvent& e) noexcept
    {
        if (e.sysexBytes >= 0)
            return;

        const int channel = e.status & 0x0f;

        switch (e.status & 0xf0)
        {
            case 0x90:
                if constexpr (fault == FENLOW_FAULT_CRASH_ON_NOTE)
                    if (e.data2 > 0 && ++notesPlayed == crashingNoteNumber)
                        crashWithNullPointer();

                if (e.data2 > 0)
                    playFault.noteOn();

                synth.noteOn (channel, e.data1, e.data2);
                break;

            case 0x80: synth.noteOff (channel, e.data1); break;

            case 0xb0:
                if (e.data1 == 120)
                    synth.allSoundOff();
                else if (e.data1 == 123)
                    synth.allNotesOff();
                break;

            default:
                break;
        }
    }

    void logEvent (const PendingEvent& e) noexcept
    {
        if (e.sysexBytes >= 0)
        {
            const std::int32_t values[] = { e.frame, e.sysexBytes };
            probe.pushFromAudio (Probe::Kind::sysex, values, 2);
        }
        else
        {
            const std::int32_t values[] = { e.frame, e.status, e.data1, e.data2 };
            probe.pushFromAudio (Probe::Kind::midi, values, 4);
        }
    }

    struct TimeSnapshot
    {
        double tempo, ppq, bar, samplePos;
        std::int32_t numerator, denominator, playing, recording, cycle, valid;
    };

    // Asks the host for its transport each block. A line goes to the probe on the first
    // block after resume and whenever something changes; a playing transport moving on
    // by exactly one block is not a change, a jump is.
    void readHostTime (int frames) noexcept
    {
        const bool force = reportTimeOnNextBlock.exchange (false, std::memory_order_acq_rel);
        const auto* info = host != nullptr
                             ? reinterpret_cast<const VstTimeInfo*> (host (&effect, audioMasterGetTime, 0, wantedTimeFlags, nullptr, 0.0f))
                             : nullptr;

        if (info == nullptr)
        {
            if (force || ! lastTimeWasNone)
                probe.pushFromAudio (Probe::Kind::timeNone);

            lastTimeWasNone = true;
            return;
        }

        const TimeSnapshot now { info->tempo, info->ppqPos, info->barStartPos, info->samplePos,
                                 info->timeSigNumerator, info->timeSigDenominator,
                                 (info->flags & kVstTransportPlaying) != 0 ? 1 : 0,
                                 (info->flags & kVstTransportRecording) != 0 ? 1 : 0,
                                 (info->flags & kVstTransportCycleActive) != 0 ? 1 : 0,
                                 info->flags & reportedValidFlags };

        const auto expectedPos = lastTime.samplePos + (lastTime.playing != 0 ? lastFrames : 0);
        const bool changed = force || lastTimeWasNone
                          || now.tempo != lastTime.tempo
                          || now.numerator != lastTime.numerator || now.denominator != lastTime.denominator
                          || now.playing != lastTime.playing || now.recording != lastTime.recording
                          || now.cycle != lastTime.cycle || now.valid != lastTime.valid
                          || std::fabs (now.samplePos - expectedPos) > 0.5;

        if (changed)
        {
            const std::int32_t ints[] = { now.numerator, now.denominator, now.playing, now.recording, now.cycle, now.valid };
            const double doubles[] = { now.tempo, now.ppq, now.bar, now.samplePos };
            probe.pushFromAudio (Probe::Kind::time, ints, 6, doubles, 4);
        }

        lastTime = now;
        lastFrames = frames;
        lastTimeWasNone = false;

        if (now.tempo > 0)
            editorTempo.store (now.tempo, std::memory_order_relaxed);
    }

    template <typename Sample, bool accumulate>
    void process (Sample** inputs, Sample** outputs, VstInt32 frames) noexcept
    {
        if constexpr (fault == FENLOW_FAULT_CRASH_IN_BLOCK)
            crashWithNullPointer();

        if (frames <= 0)
        {
            numPending = 0;
            return;
        }

        const auto blockStart = std::chrono::steady_clock::now();
        misbehaveInBlock();
        readHostTime (frames);

        const auto prepared = preparedBlockSize.load (std::memory_order_relaxed);

        if (frames > prepared)
        {
            const std::int32_t values[] = { frames, prepared };
            probe.pushFromAudio (Probe::Kind::oversize, values, 2);
        }

        // The inputs go to the outputs before the voices are added to them: a host may hand the
        // same buffers for both.
        if constexpr (passesInputsThrough)
            for (int channel = 0; channel < numOutputs; ++channel)
                for (VstInt32 i = 0; i < frames; ++i)
                    outputs[channel][i] = (accumulate ? outputs[channel][i] : Sample (0))
                                          + inputs[channel % std::max (numInputs, 1)][i];

        constexpr bool adds = accumulate || passesInputsThrough;

        // Events are applied at their own frame; out-of-range or out-of-order frames
        // are clamped into the block rather than reordered.
        int position = 0;

        for (int i = 0; i < numPending; ++i)
        {
            const auto& e = pending[(size_t) i];
            logEvent (e);

            const auto frame = std::clamp ((int) e.frame, position, (int) frames - 1);
            synth.render<Sample, adds> (outputs, numOutputs, position, frame);
            position = frame;
            applyEvent (e);
        }

        synth.render<Sample, adds> (outputs, numOutputs, position, frames);
        numPending = 0;

        if constexpr (nonfinite::enabled)
            nonfinite::mark (outputs, numOutputs, (int) frames);

        if constexpr (FENLOW_STANDIN_BLOCK_COST_PERCENT > 0)
            spendBlockCost (blockStart, frames);

        soundingVoices.store (synth.soundingVoices(), std::memory_order_release);
        const auto mask = synth.heldNoteMask();
        heldNotes[0].store (mask[0], std::memory_order_relaxed);
        heldNotes[1].store (mask[1], std::memory_order_relaxed);
    }

    // Audio thread: a heavy instrument's block computes for a share of the time it plays for;
    // the core keeps busy (no sleep), as it would with that many voices and effects.
    void spendBlockCost (std::chrono::steady_clock::time_point blockStart, VstInt32 frames) const noexcept
    {
        const auto cost = std::chrono::duration<double> (frames / sampleRate * FENLOW_STANDIN_BLOCK_COST_PERCENT / 100.0);
        const auto end = blockStart + std::chrono::duration_cast<std::chrono::steady_clock::duration> (cost);

        while (std::chrono::steady_clock::now() < end)
        {
        }
    }

    // Audio thread: what a misbehaving instrument does in its block before its work.
    void misbehaveInBlock() noexcept
    {
        ++blocksProcessed;

        if constexpr (misbehaviour::requestsFromAudio)
            if (blocksProcessed % misbehaviour::blocksBetweenRequests == 0)
                misbehaviour::sendHostRequests (&effect, host, blocksProcessed / misbehaviour::blocksBetweenRequests);

        if constexpr (misbehaviour::hasSlowBlocks)
            if (blocksProcessed % misbehaviour::blocksBetweenSlowBlocks == 0)
                std::this_thread::sleep_for (misbehaviour::slowBlockTime);

        if constexpr (misbehaviour::crashesInBlock || misbehaviour::hangsInBlock)
        {
            if (playFault.blockPlayed())
            {
                playFault.markFaulted();

                if constexpr (misbehaviour::crashesInBlock)
                    misbehaviour::crashInOwnCode();

                for (;;)
                    ::pause();
            }
        }
        else if constexpr (misbehaviour::faultsWhilePlaying)
        {
            playFault.blockPlayed();
        }
    }

    //==============================================================================
    audioMasterCallback host;
    Probe probe;
    Editor editor;
    ERect editorRect {};
    bool grownSinceOpen = false;
    int timesOpened = 0;
    int idleResizes = 0;
    misbehaviour::RequestThread requestThread;
    misbehaviour::PlayFault playFault;
    misbehaviour::CrashingThread crashingThread { playFault };

    // Message thread.
    double sampleRate = 44100.0;
    int blockSize = 1024;

    // Audio thread only.
    Synth synth;
    std::array<PendingEvent, maxPendingEvents> pending {};
    int numPending = 0;
    int notesPlayed = 0;
    int blocksProcessed = 0;
    TimeSnapshot lastTime {};
    int lastFrames = 0;
    bool lastTimeWasNone = false;

    // Handed between threads.
    std::atomic<int> preparedBlockSize { 1024 };
    std::atomic<bool> reportTimeOnNextBlock { true };
    std::atomic<int> soundingVoices { 0 };
    std::atomic<double> editorTempo { 0.0 };
    std::atomic<std::uint64_t> heldNotes[2] {};
};

} // namespace fenlow

//==============================================================================
// Entry points: the only symbols this library exports.
FENLOW_EXPORT AEffect* VSTPluginMain (audioMasterCallback host)
{
    if constexpr (fenlow::fault == FENLOW_FAULT_CRASH_IN_ENTRY)
        fenlow::crashWithNullPointer();

    if (host == nullptr)
        return nullptr;

    auto* instance = new fenlow::StandIn (host);
    return &instance->effect;
}

// The legacy name `main` cannot be spelled as a C++ function of this signature, so
// the symbol is given its name through an assembler label.
FENLOW_EXPORT AEffect* fenlowLegacyMain (audioMasterCallback host) __asm__ ("main");

AEffect* fenlowLegacyMain (audioMasterCallback host)
{
    return VSTPluginMain (host);
}
