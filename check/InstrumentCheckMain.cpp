// SPDX-License-Identifier: GPL-3.0-or-later
//
// FenlowInstrumentCheck: tries an instrument file the way the host is about to use it, in a
// process of its own, so that an instrument that crashes or hangs takes only this process down.
// The host starts it with the instrument's path and reads its reports; nothing here is meant to
// be run by hand, though doing so is harmless.
//
//   FenlowInstrumentCheck <instrument file>
//
// Reports go to the host's pipe, one line each, before each stage starts, so that the last line
// read names the stage a crash happened in (host/instrument/InstrumentCheckProtocol.h has the
// words), and while a stage runs whenever the instrument got on with it, so that the host tells an
// instrument loading a large sample set from one that hangs. The instrument's own output on
// stdout and stderr goes wherever the host's goes.
//
// The verdict is only worth something if the instrument meets here the host it will meet there:
// the framework's VST hosting, inside a framework application. So this program opens it in the
// same order of calls, answers every request the framework's host answers with the same answer
// (and in the two phases the framework has: before its instance is attached to the plug-in and
// after), swallows the exceptions the framework swallows, and, like the framework, keeps Xlib's
// default error handler (which ends the process) from judging an editor's harmless X error.

#include "host/instrument/InstrumentCheckProtocol.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    namespace Protocol = InstrumentCheckProtocol;
    using Stage = Protocol::Stage;

    constexpr double sampleRate = Protocol::creationSampleRate;
    constexpr int blockSize = Protocol::creationBlockSize;
    constexpr int blocksToProcess = 8;
    constexpr int editorIdleCalls = 4;

    enum ExitStatus
    {
        passedStatus = 0,
        unusableStatus = 2,
        usageStatus = 64
    };

    void report (const std::string& line)
    {
        const auto text = line + "\n";
        [[maybe_unused]] const auto written = ::write (Protocol::reportDescriptor, text.data(), text.size());
    }

    void reportStage (Stage stage)
    {
        report (std::string (Protocol::stagePrefix) + Protocol::stageWord (stage));
    }

    //==============================================================================
    // Watches, from a thread of its own, whether the instrument gets on with what it does, and
    // says so on the report pipe. Getting on is what loading samples does and a hang does not:
    // reading files (bytes passed to read calls, as /proc/self/io counts them) or filling fresh
    // memory (page faults), by any of the process's threads but this one. Time alone is no sign:
    // a thread that sleeps, waits for a lock that never comes or spins in a loop gets on with
    // nothing. The thresholds lie far above what an idle thread or this watch itself does.
    class ProgressWatch
    {
    public:
        ProgressWatch()
            : last (sample()),
              thread ([this] { watch(); })
        {
        }

        ~ProgressWatch()
        {
            stop();
        }

        /** Ends the watch: no progress line follows the verdict. */
        void stop()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                stopping = true;
            }

            wake.notify_one();

            if (thread.joinable())
                thread.join();
        }

        ProgressWatch (const ProgressWatch&) = delete;
        ProgressWatch& operator= (const ProgressWatch&) = delete;

    private:
        struct Counters
        {
            long long bytesRead = 0;
            long long pagesFaulted = 0;
        };

        static constexpr long long bytesReadForProgress = 64 * 1024;
        static constexpr long long pagesFaultedForProgress = 16;

        // This thread's own faults are left out; its own reads (of /proc/self/io, a few hundred
        // bytes a look) stay far below the threshold.
        static Counters sample()
        {
            Counters c;
            rusage all {}, own {};

            if (::getrusage (RUSAGE_SELF, &all) == 0 && ::getrusage (RUSAGE_THREAD, &own) == 0)
                c.pagesFaulted = (all.ru_minflt + all.ru_majflt) - (own.ru_minflt + own.ru_majflt);

            const auto fd = ::open ("/proc/self/io", O_RDONLY | O_CLOEXEC);

            if (fd >= 0)
            {
                char text[1024] {};
                const auto length = ::read (fd, text, sizeof (text) - 1);
                ::close (fd);

                if (length > 0)
                    if (const auto* rchar = std::strstr (text, "rchar:"))
                        c.bytesRead = std::atoll (rchar + 6);
            }

            return c;
        }

        void watch()
        {
            std::unique_lock<std::mutex> lock (mutex);

            while (! wake.wait_for (lock, std::chrono::milliseconds (Protocol::progressIntervalMs),
                                    [this] { return stopping; }))
            {
                const auto now = sample();

                if (now.bytesRead - last.bytesRead >= bytesReadForProgress
                     || now.pagesFaulted - last.pagesFaulted >= pagesFaultedForProgress)
                {
                    report (Protocol::progressLine);
                    last = now;
                }
            }
        }

        Counters last;
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        std::thread thread;
    };

    //==============================================================================
    // The host as the instrument sees it. The framework's VST hosting answers requests in two
    // phases: while the plug-in is being made and first opened, its instance is not attached yet
    // and only the general requests are answered; from then on the instance answers as well.
    // Everything here runs on the main thread, as the framework's host runs it on its message
    // thread (the audio requests on its audio thread come here from the same thread).
    struct HostState
    {
        AEffect* attached = nullptr;    // the instance answers for this plug-in, once set
        std::string directory;          // the folder the plug-in file lies in
        VstTimeInfo timeInfo {};
        bool needsIdle = false;         // asked for idle calls (the framework then calls effIdle)
    };

    HostState host;

    constexpr const char* hostCanDos[] = { "supplyIdle", "sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo",
                                           "receiveVstEvents", "receiveVstMidiEvent", "supportShell", "sizeWindow",
                                           "shellCategory" };

    VstIntPtr copyHostName (void* ptr)
    {
        // As the framework copies its application's name: at most one byte less than the smaller
        // of the two string limits, terminator included, and not a byte more than the name takes
        // (a plug-in that gives a smaller buffer than the limit gets away with it there too).
        if (ptr == nullptr)
            return 1;

        constexpr auto capacity = (size_t) std::min (kVstMaxVendorStrLen, kVstMaxProductStrLen) - 1;
        const auto length = std::min (std::strlen (Protocol::hostName), capacity - 1);
        std::memcpy (ptr, Protocol::hostName, length);
        static_cast<char*> (ptr)[length] = 0;
        return 1;
    }

    // The requests every plug-in gets answered, attached or not.
    VstIntPtr generalAnswer (VstInt32 opcode, void* ptr)
    {
        switch (opcode)
        {
            case audioMasterCanDo:
                if (ptr != nullptr)
                    for (const auto* yes : hostCanDos)
                        if (std::strcmp (yes, static_cast<const char*> (ptr)) == 0)
                            return 1;
                return 0;

            case audioMasterVersion:                     return kVstVersion;
            case audioMasterCurrentId:                   return Protocol::creationPluginId;
            case audioMasterGetNumAutomatableParameters: return 0;
            case audioMasterGetAutomationState:          return 1;
            case audioMasterGetVendorVersion:            return 0x0101;
            case audioMasterGetVendorString:
            case audioMasterGetProductString:            return copyHostName (ptr);
            case audioMasterGetSampleRate:               return (VstIntPtr) sampleRate;
            case audioMasterGetBlockSize:                return blockSize;
            default:                                     return 0;
        }
    }

    // The requests the attached instance answers; the rest go to the general answers.
    VstIntPtr instanceAnswer (AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr)
    {
        const auto isValidChannel = [effect] (VstInt32 channel, bool isInput)
        {
            return channel >= 0 && channel < (isInput ? effect->numInputs : effect->numOutputs);
        };

        switch (opcode)
        {
            case audioMasterGetTime:                return (VstIntPtr) &host.timeInfo;
            case audioMasterSizeWindow:             return 1;
            case audioMasterNeedIdle:               host.needsIdle = true; return 0;
            case audioMasterGetSampleRate:          return (VstIntPtr) sampleRate;
            case audioMasterGetBlockSize:           return blockSize;
            case audioMasterGetDirectory:           return (VstIntPtr) host.directory.c_str();
            case audioMasterGetAutomationState:     return 0;
            case audioMasterPinConnected:           return isValidChannel (index, value == 0) ? 0 : 1;
            case audioMasterGetCurrentProcessLevel: return 0;

            // Answered with nothing, as the framework does.
            case audioMasterAutomate:       case audioMasterProcessEvents:   case audioMasterIdle:
            case audioMasterUpdateDisplay:  case audioMasterIOChanged:       case audioMasterWantMidi:
            case audioMasterTempoAt:        case audioMasterBeginEdit:       case audioMasterEndEdit:
            case audioMasterSetTime:        case audioMasterGetParameterQuantization:
            case audioMasterGetInputLatency:         case audioMasterGetOutputLatency:
            case audioMasterGetPreviousPlug:         case audioMasterGetNextPlug:
            case audioMasterWillReplaceOrAccumulate: case audioMasterOfflineStart:
            case audioMasterOfflineRead:             case audioMasterOfflineWrite:
            case audioMasterOfflineGetCurrentPass:   case audioMasterOfflineGetCurrentMetaPass:
            case audioMasterGetOutputSpeakerArrangement: case audioMasterVendorSpecific:
            case audioMasterSetIcon:        case audioMasterGetLanguage:
            case audioMasterOpenWindow:     case audioMasterCloseWindow:
                return 0;

            default:
                return generalAnswer (opcode, ptr);
        }
    }

    VstIntPtr VSTCALLBACK hostCallback (AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float)
    {
        if (effect != nullptr && effect == host.attached)
            return instanceAnswer (effect, opcode, index, value, ptr);

        return generalAnswer (opcode, ptr);
    }

    // Like the framework's handler: an X error (a bad atom, a window already gone) is the
    // editor's business and ends nothing. Xlib's default handler would end the process.
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }

    //==============================================================================
    using EntryPoint = AEffect* (*) (audioMasterCallback);

    // A call as the framework makes most of its calls: an exception the plug-in lets out of it is
    // swallowed there, and so here.
    VstIntPtr dispatch (AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                        void* ptr = nullptr, float opt = 0.0f)
    {
        try
        {
            return effect->dispatcher (effect, opcode, index, value, ptr, opt);
        }
        catch (...)
        {
            return 0;
        }
    }

    // A call the framework makes without that guard: opening a new instance, closing it.
    VstIntPtr dispatchUnguarded (AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                                 void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher (effect, opcode, index, value, ptr, opt);
    }

    // The entry point, as the framework calls it: an exception from it means no instrument.
    AEffect* callEntryPoint (EntryPoint entry)
    {
        try
        {
            return entry (hostCallback);
        }
        catch (...)
        {
            return nullptr;
        }
    }

    std::string parentDirectoryOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');

        if (slash == std::string::npos)
            return ".";

        return slash == 0 ? "/" : path.substr (0, slash);
    }

    // As the framework makes and opens an instance: made and opened once unattached, then
    // attached and opened again, its programs and pins set up, asked whether it wants MIDI.
    void openAsTheHostDoes (AEffect* effect)
    {
        dispatchUnguarded (effect, effIdentify);
        dispatchUnguarded (effect, effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
        dispatchUnguarded (effect, effSetBlockSize, 0, std::max (32, blockSize));
        dispatchUnguarded (effect, effOpen);

        host.attached = effect;

        dispatch (effect, effIdentify);
        dispatch (effect, effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
        dispatch (effect, effSetBlockSize, 0, std::max (32, blockSize));
        dispatch (effect, effOpen);

        dispatch (effect, effSetProgram, 0, 0);

        for (auto i = effect->numInputs; --i >= 0;)
            dispatch (effect, effConnectInput, i, 1);

        for (auto i = effect->numOutputs; --i >= 0;)
            dispatch (effect, effConnectOutput, i, 1);

        dispatch (effect, effGetPlugCategory);
        dispatch (effect, effCanDo, 0, 0, (void*) "receiveVstMidiEvent");
    }

    void processBlocks (AEffect* effect)
    {
        auto& timeInfo = host.timeInfo;
        timeInfo.sampleRate = sampleRate;
        timeInfo.tempo = 120.0;
        timeInfo.timeSigNumerator = 4;
        timeInfo.timeSigDenominator = 4;
        timeInfo.flags = kVstTempoValid | kVstPpqPosValid | kVstBarsValid | kVstTimeSigValid;

        const auto numIns = (size_t) std::max (0, effect->numInputs);
        const auto numOuts = (size_t) std::max (0, effect->numOutputs);
        std::vector<std::vector<float>> buffers (numIns + numOuts, std::vector<float> ((size_t) blockSize));
        std::vector<float*> ins, outs;

        for (size_t i = 0; i < numIns; ++i)
            ins.push_back (buffers[i].data());

        for (size_t i = 0; i < numOuts; ++i)
            outs.push_back (buffers[numIns + i].data());

        VstEvents noEvents {};

        // As the framework prepares an instance to play, and releases it.
        dispatch (effect, effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
        dispatch (effect, effSetBlockSize, 0, std::max (16, blockSize));

        if ((effect->flags & effFlagsCanDoubleReplacing) != 0)
            dispatch (effect, effSetProcessPrecision, 0, kVstProcessPrecision32);

        dispatch (effect, effMainsChanged, 0, 1);
        dispatch (effect, effStartProcess);

        for (int block = 0; block < blocksToProcess; ++block)
        {
            dispatch (effect, effProcessEvents, 0, 0, &noEvents);

            if ((effect->flags & effFlagsCanReplacing) != 0 && effect->processReplacing != nullptr)
                effect->processReplacing (effect, ins.data(), outs.data(), blockSize);
            else if (effect->process != nullptr)
                effect->process (effect, ins.data(), outs.data(), blockSize);
        }

        dispatch (effect, effStopProcess);
        dispatch (effect, effMainsChanged, 0, 0);
    }

    // The editor goes into a window of this process that is never mapped, so nothing shows. It is
    // opened with the framework's calls around it, and given idle calls as the framework's timer
    // gives them.
    void openAndCloseEditor (AEffect* effect)
    {
        if ((effect->flags & effFlagsHasEditor) == 0)
            return;

        auto* display = XOpenDisplay (nullptr);

        // Without a display the host shows no editor either.
        if (display == nullptr)
            return;

        dispatch (effect, effCanDo, 0, 0, (void*) "supportsViewDpiScaling");

        ERect* rect = nullptr;
        dispatch (effect, effEditGetRect, 0, 0, &rect);

        const int width = rect != nullptr ? std::max (1, rect->right - rect->left) : 1;
        const int height = rect != nullptr ? std::max (1, rect->bottom - rect->top) : 1;
        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0,
                                                 (unsigned) width, (unsigned) height, 0, 0, 0);
        XSync (display, False);

        dispatch (effect, effEditOpen, 0, 0, (void*) (std::uintptr_t) window);
        dispatch (effect, effEditGetRect, 0, 0, &rect);
        dispatch (effect, effGetProgram);
        dispatch (effect, effKeysRequired);

        for (int i = 0; i < editorIdleCalls; ++i)
        {
            dispatch (effect, effEditIdle);

            if (host.needsIdle)
                host.needsIdle = dispatch (effect, effIdle) != 0;
        }

        dispatch (effect, effEditClose);

        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <instrument file>\n", argv[0]);
        return usageStatus;
    }

    // A check whose host has gone has nobody to tell; one that hangs must not outlive it.
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);

    // The report pipe is the host's and this program's only: a helper process the instrument
    // starts (a licence or streaming daemon) must not keep it open after this program has ended.
    if (const auto flags = ::fcntl (Protocol::reportDescriptor, F_GETFD); flags >= 0)
        ::fcntl (Protocol::reportDescriptor, F_SETFD, flags | FD_CLOEXEC);

    // The host runs this in a process group of its own, which a terminal counts as in the
    // background: an instrument writing to the terminal must not be stopped for it.
    std::signal (SIGTTOU, SIG_IGN);
    std::signal (SIGTTIN, SIG_IGN);

    // The host blocks the termination signals on all its threads, and a started program inherits
    // that mask: this one ends on them as any program does.
    {
        sigset_t terminationSignals;
        sigemptyset (&terminationSignals);

        for (const auto signal : { SIGTERM, SIGINT, SIGHUP })
            sigaddset (&terminationSignals, signal);

        ::sigprocmask (SIG_UNBLOCK, &terminationSignals, nullptr);
    }

    // The framework's application has these in place before any plug-in comes in.
    XInitThreads();
    XSetErrorHandler (ignoreXError);

    // Watches every stage; an instrument that ends the process itself leaves it running, which
    // harms nothing (exit does not destroy this).
    ProgressWatch progressWatch;

    reportStage (Stage::loading);

    // As the host's plug-in format loads and makes it: from the plug-in's own folder. The host
    // names the file by its full path; a relative one is taken from where this was started.
    char previousDirectory[PATH_MAX] {};
    const bool knowsPreviousDirectory = ::getcwd (previousDirectory, sizeof (previousDirectory)) != nullptr;

    std::string path (argv[1]);

    if (path.front() != '/' && knowsPreviousDirectory)
        path = std::string (previousDirectory) + "/" + path;

    host.directory = parentDirectoryOf (path);
    [[maybe_unused]] const auto changed = ::chdir (host.directory.c_str());

    auto* library = ::dlopen (path.c_str(), RTLD_LOCAL | RTLD_NOW);

    if (library == nullptr)
    {
        const auto* reason = ::dlerror();
        report (std::string (Protocol::unusablePrefix) + (reason != nullptr ? reason : "the file could not be loaded"));
        return unusableStatus;
    }

    auto entry = reinterpret_cast<EntryPoint> (::dlsym (library, "VSTPluginMain"));

    if (entry == nullptr)
        entry = reinterpret_cast<EntryPoint> (::dlsym (library, "main"));

    if (entry == nullptr)
    {
        report (std::string (Protocol::unusablePrefix) + "no VST 2.4 entry point");
        return unusableStatus;
    }

    auto* effect = callEntryPoint (entry);

    if (effect == nullptr || effect->magic != kEffectMagic || effect->dispatcher == nullptr)
    {
        report (std::string (Protocol::unusablePrefix) + "the entry point gave no VST 2.4 instrument");
        return unusableStatus;
    }

    reportStage (Stage::opening);
    openAsTheHostDoes (effect);

    if (knowsPreviousDirectory && ::chdir (previousDirectory) != 0)
        std::perror ("FenlowInstrumentCheck: back to the working directory");

    reportStage (Stage::processing);
    processBlocks (effect);

    reportStage (Stage::editor);
    openAndCloseEditor (effect);

    reportStage (Stage::closing);
    dispatchUnguarded (effect, effClose);
    ::dlclose (library);

    // The verdict is the last line.
    progressWatch.stop();
    report (Protocol::passedLine);
    return passedStatus;
}
