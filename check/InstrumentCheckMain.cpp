// SPDX-License-Identifier: GPL-3.0-or-later
//
// FenlowInstrumentCheck: tries an instrument file the way the host is about to use it, in a
// process of its own, so that an instrument that crashes or hangs takes only this process down.
// The host starts it with the instrument's path and reads its reports; nothing here is meant to
// be run by hand, though doing so is harmless.
//
//   FenlowInstrumentCheck <instrument file>
//
// Reports go to file descriptor 3 (the host's pipe), one line each, written unbuffered before
// each stage starts, so that the last line read names the stage a crash happened in:
//   "stage loading" | "stage opening" | "stage processing" | "stage editor" | "stage closing"
//   "unusable <reason>"   the file is no instrument (the host's own load then says why)
//   "passed"              every stage went through
// The instrument's own output on stdout and stderr goes wherever the host's goes.

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int reportDescriptor = 3;
    constexpr const char* productString = "FenlowInstrumentCheck";
    constexpr const char* vendorString = "Tavimor";

    // The values the host creates the instrument with.
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;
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
        [[maybe_unused]] const auto written = ::write (reportDescriptor, text.data(), text.size());
    }

    VstTimeInfo timeInfo {};

    VstIntPtr VSTCALLBACK hostCallback (AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
    {
        const auto copy = [ptr] (const char* text, size_t capacity)
        {
            if (ptr == nullptr)
                return 0;

            std::strncpy (static_cast<char*> (ptr), text, capacity - 1);
            static_cast<char*> (ptr)[capacity - 1] = 0;
            return 1;
        };

        switch (opcode)
        {
            case audioMasterVersion:          return kVstVersion;
            case audioMasterGetTime:          return (VstIntPtr) &timeInfo;
            case audioMasterGetSampleRate:    return (VstIntPtr) sampleRate;
            case audioMasterGetBlockSize:     return blockSize;
            case audioMasterGetProductString: return copy (productString, kVstMaxProductStrLen);
            case audioMasterGetVendorString:  return copy (vendorString, kVstMaxVendorStrLen);
            case audioMasterGetVendorVersion: return 1;
            case audioMasterSizeWindow:       return 1;
            default:                          return 0;
        }
    }

    using EntryPoint = AEffect* (*) (audioMasterCallback);

    VstIntPtr dispatch (AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                        void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher (effect, opcode, index, value, ptr, opt);
    }

    void processBlocks (AEffect* effect)
    {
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

        dispatch (effect, effMainsChanged, 0, 1);

        for (int block = 0; block < blocksToProcess; ++block)
        {
            dispatch (effect, effProcessEvents, 0, 0, &noEvents);

            if ((effect->flags & effFlagsCanReplacing) != 0 && effect->processReplacing != nullptr)
                effect->processReplacing (effect, ins.data(), outs.data(), blockSize);
            else if (effect->process != nullptr)
                effect->process (effect, ins.data(), outs.data(), blockSize);
        }

        dispatch (effect, effMainsChanged, 0, 0);
    }

    // The editor goes into a window of this process that is never mapped, so nothing shows.
    void openAndCloseEditor (AEffect* effect)
    {
        if ((effect->flags & effFlagsHasEditor) == 0)
            return;

        ERect* rect = nullptr;
        dispatch (effect, effEditGetRect, 0, 0, &rect);

        auto* display = XOpenDisplay (nullptr);

        // Without a display the host shows no editor either.
        if (display == nullptr)
            return;

        const int width = rect != nullptr ? std::max (1, rect->right - rect->left) : 1;
        const int height = rect != nullptr ? std::max (1, rect->bottom - rect->top) : 1;
        const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0,
                                                 (unsigned) width, (unsigned) height, 0, 0, 0);
        XSync (display, False);

        if (dispatch (effect, effEditOpen, 0, 0, (void*) (std::uintptr_t) window) != 0)
        {
            dispatch (effect, effEditGetRect, 0, 0, &rect);

            for (int i = 0; i < editorIdleCalls; ++i)
                dispatch (effect, effEditIdle);

            dispatch (effect, effEditClose);
        }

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

    // The host blocks the termination signals on all its threads, and a started program inherits
    // that mask: this one ends on them as any program does.
    {
        sigset_t terminationSignals;
        sigemptyset (&terminationSignals);

        for (const auto signal : { SIGTERM, SIGINT, SIGHUP })
            sigaddset (&terminationSignals, signal);

        ::sigprocmask (SIG_UNBLOCK, &terminationSignals, nullptr);
    }

    report ("stage loading");

    // As the host's plug-in format loads it.
    auto* library = ::dlopen (argv[1], RTLD_LOCAL | RTLD_NOW);

    if (library == nullptr)
    {
        const auto* reason = ::dlerror();
        report (std::string ("unusable ") + (reason != nullptr ? reason : "the file could not be loaded"));
        return unusableStatus;
    }

    auto entry = reinterpret_cast<EntryPoint> (::dlsym (library, "VSTPluginMain"));

    if (entry == nullptr)
        entry = reinterpret_cast<EntryPoint> (::dlsym (library, "main"));

    if (entry == nullptr)
    {
        report ("unusable no VST 2.4 entry point");
        return unusableStatus;
    }

    auto* effect = entry (hostCallback);

    if (effect == nullptr || effect->magic != kEffectMagic || effect->dispatcher == nullptr)
    {
        report ("unusable the entry point gave no VST 2.4 instrument");
        return unusableStatus;
    }

    report ("stage opening");
    dispatch (effect, effIdentify);
    dispatch (effect, effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
    dispatch (effect, effSetBlockSize, 0, blockSize);
    dispatch (effect, effOpen);

    report ("stage processing");
    processBlocks (effect);

    report ("stage editor");
    openAndCloseEditor (effect);

    report ("stage closing");
    dispatch (effect, effClose);
    ::dlclose (library);

    report ("passed");
    return passedStatus;
}
