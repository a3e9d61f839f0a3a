// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostRequests.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fenlow
{

namespace
{
    // Puts a fixed list of questions to the host through its callback and logs the answers as
    // text. recordHostAnswers() walks the two tables below, and each entry goes through one lambda
    // that calls the host and has answerText() render the result according to its AnswerKind. The
    // lines collect in one string, which is appended to a file at the end, so the file is not
    // touched while the host is being asked. readHostDirectory() stands apart: it asks a single
    // question, uses the answer directly and logs nothing.
    enum class AnswerKind
    {
        number,     // the returned value itself
        text,       // the returned value points to text
        pointer,    // the returned value points to something else: only whether it is set
        filledText  // the host writes text into the buffer given; the value as a number, then the text
    };

    // One row is one call to the host. What index and value mean depends on the opcode:
    // "PinConnected output 2" passes pin 2 as index and 1 as value for the output side, while
    // "SizeWindow" passes the width 800 as index and the height 450 as value.
    struct Request
    {
        // Written into the log line as it stands, so renaming a row changes the output that is
        // compared.
        const char* name;
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr value;
        const char* canDo;      // for audioMasterCanDo: the string asked
        // Decides both which pointer the host is given and how its answer is read. Only a request
        // that returns the address of zero-terminated text may be marked text, because
        // answerText() then reads from that address.
        AnswerKind kind;
    };

    // Every request of the interface. Index 0 names the instrument's one parameter, and the
    // window size asked for is the editor's own, so that no answer changes what the host shows.
    constexpr Request requests[] = {
        { "Automate",                    audioMasterAutomate, 0, 0, nullptr, AnswerKind::number },
        { "Version",                     audioMasterVersion, 0, 0, nullptr, AnswerKind::number },
        { "CurrentId",                   audioMasterCurrentId, 0, 0, nullptr, AnswerKind::number },
        { "Idle",                        audioMasterIdle, 0, 0, nullptr, AnswerKind::number },
        { "PinConnected input 0",        audioMasterPinConnected, 0, 0, nullptr, AnswerKind::number },
        { "PinConnected output 0",       audioMasterPinConnected, 0, 1, nullptr, AnswerKind::number },
        { "PinConnected output 2",       audioMasterPinConnected, 2, 1, nullptr, AnswerKind::number },
        { "WantMidi",                    audioMasterWantMidi, 0, 0, nullptr, AnswerKind::number },
        { "GetTime",                     audioMasterGetTime, 0, 0, nullptr, AnswerKind::pointer },
        { "ProcessEvents",               audioMasterProcessEvents, 0, 0, nullptr, AnswerKind::number },
        { "SetTime",                     audioMasterSetTime, 0, 0, nullptr, AnswerKind::number },
        { "TempoAt",                     audioMasterTempoAt, 0, 0, nullptr, AnswerKind::number },
        { "GetNumAutomatableParameters", audioMasterGetNumAutomatableParameters, 0, 0, nullptr, AnswerKind::number },
        { "GetParameterQuantization",    audioMasterGetParameterQuantization, 0, 0, nullptr, AnswerKind::number },
        { "IOChanged",                   audioMasterIOChanged, 0, 0, nullptr, AnswerKind::number },
        { "NeedIdle",                    audioMasterNeedIdle, 0, 0, nullptr, AnswerKind::number },
        { "SizeWindow",                  audioMasterSizeWindow, 800, 450, nullptr, AnswerKind::number },
        { "GetSampleRate",               audioMasterGetSampleRate, 0, 0, nullptr, AnswerKind::number },
        { "GetBlockSize",                audioMasterGetBlockSize, 0, 0, nullptr, AnswerKind::number },
        { "GetInputLatency",             audioMasterGetInputLatency, 0, 0, nullptr, AnswerKind::number },
        { "GetOutputLatency",            audioMasterGetOutputLatency, 0, 0, nullptr, AnswerKind::number },
        { "GetPreviousPlug",             audioMasterGetPreviousPlug, 0, 0, nullptr, AnswerKind::number },
        { "GetNextPlug",                 audioMasterGetNextPlug, 0, 0, nullptr, AnswerKind::number },
        { "WillReplaceOrAccumulate",     audioMasterWillReplaceOrAccumulate, 0, 0, nullptr, AnswerKind::number },
        { "GetCurrentProcessLevel",      audioMasterGetCurrentProcessLevel, 0, 0, nullptr, AnswerKind::number },
        { "GetAutomationState",          audioMasterGetAutomationState, 0, 0, nullptr, AnswerKind::number },
        { "OfflineStart",                audioMasterOfflineStart, 0, 0, nullptr, AnswerKind::number },
        { "OfflineRead",                 audioMasterOfflineRead, 0, 0, nullptr, AnswerKind::number },
        { "OfflineWrite",                audioMasterOfflineWrite, 0, 0, nullptr, AnswerKind::number },
        { "OfflineGetCurrentPass",       audioMasterOfflineGetCurrentPass, 0, 0, nullptr, AnswerKind::number },
        { "OfflineGetCurrentMetaPass",   audioMasterOfflineGetCurrentMetaPass, 0, 0, nullptr, AnswerKind::number },
        { "SetOutputSampleRate",         audioMasterSetOutputSampleRate, 0, 0, nullptr, AnswerKind::number },
        { "GetOutputSpeakerArrangement", audioMasterGetOutputSpeakerArrangement, 0, 0, nullptr, AnswerKind::number },
        { "GetVendorString",             audioMasterGetVendorString, 0, 0, nullptr, AnswerKind::filledText },
        { "GetProductString",            audioMasterGetProductString, 0, 0, nullptr, AnswerKind::filledText },
        { "GetVendorVersion",            audioMasterGetVendorVersion, 0, 0, nullptr, AnswerKind::number },
        { "VendorSpecific",              audioMasterVendorSpecific, 0, 0, nullptr, AnswerKind::number },
        { "SetIcon",                     audioMasterSetIcon, 0, 0, nullptr, AnswerKind::number },
        { "GetLanguage",                 audioMasterGetLanguage, 0, 0, nullptr, AnswerKind::number },
        { "OpenWindow",                  audioMasterOpenWindow, 0, 0, nullptr, AnswerKind::number },
        { "CloseWindow",                 audioMasterCloseWindow, 0, 0, nullptr, AnswerKind::number },
        { "GetDirectory",                audioMasterGetDirectory, 0, 0, nullptr, AnswerKind::text },
        { "UpdateDisplay",               audioMasterUpdateDisplay, 0, 0, nullptr, AnswerKind::number },
        { "BeginEdit",                   audioMasterBeginEdit, 0, 0, nullptr, AnswerKind::number },
        { "EndEdit",                     audioMasterEndEdit, 0, 0, nullptr, AnswerKind::number },
        { "Unassigned 5",                5, 0, 0, nullptr, AnswerKind::number },
        { "Beyond the last 45",          45, 0, 0, nullptr, AnswerKind::number },
    };

    // Asked one by one after the table above, in this order, each as the string argument of
    // audioMasterCanDo.
    constexpr const char* canDos[] = {
        "supplyIdle", "sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
        "receiveVstMidiEvent", "supportShell", "sizeWindow", "shellCategory", "startStopProcess",
        "acceptIOChanges", "sendVstMidiEventFlagIsRealtime", "reportConnectionChanges", "offline",
        "openFileSelector", "closeFileSelector", "editFile", "asyncProcessing", "unknownToEveryone"
    };

    // Renders an answer so that runs can be compared. A null text reads 0 without quotes, which
    // keeps it apart from an empty string, shown as two quotes. A pointer reads "set" because its
    // address can differ from run to run. For filledText, an answer of 1 with Demo in the buffer
    // gives 1 "Demo".
    std::string answerText (AnswerKind kind, VstIntPtr answer, const char* filled)
    {
        switch (kind)
        {
            case AnswerKind::text:       return answer == 0 ? "0" : "\"" + std::string ((const char*) answer) + "\"";
            case AnswerKind::pointer:    return answer == 0 ? "0" : "set";
            case AnswerKind::filledText: return std::to_string ((long long) answer) + " \"" + filled + "\"";
            case AnswerKind::number:     break;
        }

        return std::to_string ((long long) answer);
    }
}

void recordHostAnswers (AEffect* effect, audioMasterCallback host, const char* moment, bool inInstrumentCheck)
{
    const auto* probePath = std::getenv ("FENLOW_STANDIN_PROBE");

    // Nothing is asked at all without a callback or with the variable unset or empty, so the host
    // sees no requests then.
    if (host == nullptr || probePath == nullptr || *probePath == 0)
        return;

    std::string lines;

    // The argument filled points at the buffer rather than holding a copy, so answerText() sees
    // what the host wrote during the call.
    const auto ask = [&] (const char* name, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, AnswerKind kind,
                          const char* filled)
    {
        const auto answer = host (effect, opcode, index, value, ptr, 0.0f);
        // With the moment "open1", a sample rate answer of 48000 becomes: open1 GetSampleRate
        // answer=48000
        lines += std::string (moment) + " " + name + " answer=" + answerText (kind, answer, filled) + "\n";
    };

    for (const auto& r : requests)
    {
        // Zeroed anew for each request, so a host that writes nothing logs an empty text and not
        // the previous answer.
        char text[256] {};
        // An event list with a count of zero: the host gets a valid pointer but has no events to
        // process.
        VstEvents noEvents {};
        void* ptr = r.kind == AnswerKind::filledText ? (void*) text
                  : r.opcode == audioMasterProcessEvents ? (void*) &noEvents
                  : nullptr;
        ask (r.name, r.opcode, r.index, r.value, ptr, r.kind, text);
    }

    // The temporary string lives until ask() returns, so its c_str() stays valid for the whole
    // call. The cast drops const only because the callback takes a plain void pointer.
    for (const auto* what : canDos)
        ask ((std::string ("CanDo ") + what).c_str(), audioMasterCanDo, 0, 0, (void*) what, AnswerKind::number, "");

    // A probe name of "probe" gives "probe.requests", or "probe.check.requests" in the instrument
    // check, which keeps the two sets of answers apart.
    const auto fileName = std::string (probePath) + (inInstrumentCheck ? ".check" : "") + ".requests";

    // Append mode lets the calls for different moments add up in one file. If it cannot be opened,
    // the answers are dropped and the caller is not told.
    if (auto* file = std::fopen (fileName.c_str(), "a"))
    {
        std::fputs (lines.c_str(), file);
        std::fclose (file);
    }
}

int readHostDirectory (AEffect* effect, audioMasterCallback host)
{
    // The host returns the text's address as an integer; the text is read in place and not freed
    // here.
    const auto* directory = (const char*) host (effect, audioMasterGetDirectory, 0, 0, nullptr, 0.0f);
    return (int) std::strlen (directory);
}

} // namespace fenlow
