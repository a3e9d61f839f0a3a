// SPDX-License-Identifier: GPL-3.0-or-later
//
// Compile-time check of our VST 2.4 interface headers against the x86-64 Linux binary
// interface that real plug-ins are built for. Every row is a static_assert: a wrong
// opcode, flag, type or a shifted field fails the build of this target, and CTest runs
// the resulting program only to record that it built.
//
// The headers are included twice, the two ways they are used in this project:
//  1. inside `namespace Vst2 { }` after a forward declaration of AEffect, exactly the way
//     JUCE's VST format includes them, and before any system header, so we also catch a
//     header that drags a system header into that namespace;
//  2. at global scope, the way the stand-in plug-in includes them.
// Both expansions are checked against the same tables.

namespace Vst2
{
// Declared before the includes so that the definition in aeffect.h completes this very type. The
// header must therefore define AEffect as a named struct: a typedef of an unnamed struct under the
// same name would clash with this line. The compiler treats Vst2::AEffect and the ::AEffect of the
// second expansion as two unrelated types, so passing a check for one says nothing about the
// other, and the check macros below name both.
struct AEffect;
#include <pluginterfaces/vst2.x/aeffect.h>
#include <pluginterfaces/vst2.x/aeffectx.h>
}

#if defined (__GLIBC__) || defined (_GLIBCXX_RELEASE) || defined (_STDDEF_H)
 #error "the VST interface headers must not include system headers: JUCE expands them inside namespace Vst2"
#endif

// Re-open the include guards so the same text is expanded again at global scope.
#undef FENLOW_VST2_AEFFECT_H_INCLUDED
#undef FENLOW_VST2_AEFFECTX_H_INCLUDED
#include <pluginterfaces/vst2.x/aeffect.h>
#include <pluginterfaces/vst2.x/aeffectx.h>

#include <cstddef>
#include <type_traits>

//==============================================================================
// (name, value) for every constant hosts and plug-ins exchange.
#define FENLOW_VST2_VALUE_ROWS(X) \
    X (kEffectMagic, 0x56737450) \
    X (kVstVersion, 2400) \
    /* dispatcher opcodes */ \
    X (effOpen, 0) X (effClose, 1) X (effSetProgram, 2) X (effGetProgram, 3) \
    X (effSetProgramName, 4) X (effGetProgramName, 5) X (effGetParamLabel, 6) \
    X (effGetParamDisplay, 7) X (effGetParamName, 8) X (effSetSampleRate, 10) \
    X (effSetBlockSize, 11) X (effMainsChanged, 12) X (effEditGetRect, 13) \
    X (effEditOpen, 14) X (effEditClose, 15) X (effEditIdle, 19) X (effEditTop, 20) \
    X (effIdentify, 22) X (effGetChunk, 23) X (effSetChunk, 24) X (effProcessEvents, 25) \
    X (effCanBeAutomated, 26) X (effGetProgramNameIndexed, 29) X (effConnectInput, 31) \
    X (effConnectOutput, 32) X (effGetInputProperties, 33) X (effGetOutputProperties, 34) \
    X (effGetPlugCategory, 35) X (effSetSpeakerArrangement, 42) X (effSetBypass, 44) \
    X (effGetEffectName, 45) X (effGetVendorString, 47) X (effGetProductString, 48) \
    X (effGetVendorVersion, 49) X (effVendorSpecific, 50) X (effCanDo, 51) \
    X (effGetTailSize, 52) X (effIdle, 53) X (effKeysRequired, 57) X (effGetVstVersion, 58) \
    X (effGetSpeakerArrangement, 69) X (effShellGetNextPlugin, 70) X (effStartProcess, 71) \
    X (effStopProcess, 72) X (effSetProcessPrecision, 77) \
    /* host-callback opcodes */ \
    X (audioMasterAutomate, 0) X (audioMasterVersion, 1) X (audioMasterCurrentId, 2) \
    X (audioMasterIdle, 3) X (audioMasterPinConnected, 4) X (audioMasterWantMidi, 6) \
    X (audioMasterGetTime, 7) X (audioMasterProcessEvents, 8) X (audioMasterSetTime, 9) \
    X (audioMasterTempoAt, 10) X (audioMasterGetNumAutomatableParameters, 11) \
    X (audioMasterGetParameterQuantization, 12) X (audioMasterIOChanged, 13) \
    X (audioMasterNeedIdle, 14) X (audioMasterSizeWindow, 15) X (audioMasterGetSampleRate, 16) \
    X (audioMasterGetBlockSize, 17) X (audioMasterGetInputLatency, 18) \
    X (audioMasterGetOutputLatency, 19) X (audioMasterGetPreviousPlug, 20) \
    X (audioMasterGetNextPlug, 21) X (audioMasterWillReplaceOrAccumulate, 22) \
    X (audioMasterGetCurrentProcessLevel, 23) X (audioMasterGetAutomationState, 24) \
    X (audioMasterOfflineStart, 25) X (audioMasterOfflineRead, 26) X (audioMasterOfflineWrite, 27) \
    X (audioMasterOfflineGetCurrentPass, 28) X (audioMasterOfflineGetCurrentMetaPass, 29) \
    X (audioMasterSetOutputSampleRate, 30) X (audioMasterGetOutputSpeakerArrangement, 31) \
    X (audioMasterGetVendorString, 32) X (audioMasterGetProductString, 33) \
    X (audioMasterGetVendorVersion, 34) X (audioMasterVendorSpecific, 35) X (audioMasterSetIcon, 36) \
    X (audioMasterCanDo, 37) X (audioMasterGetLanguage, 38) X (audioMasterOpenWindow, 39) \
    X (audioMasterCloseWindow, 40) X (audioMasterGetDirectory, 41) X (audioMasterUpdateDisplay, 42) \
    X (audioMasterBeginEdit, 43) X (audioMasterEndEdit, 44) \
    /* AEffect::flags */ \
    X (effFlagsHasEditor, 0x1) X (effFlagsCanReplacing, 0x10) X (effFlagsProgramChunks, 0x20) \
    X (effFlagsIsSynth, 0x100) X (effFlagsNoSoundInStop, 0x200) X (effFlagsCanDoubleReplacing, 0x1000) \
    /* VstTimeInfo::flags */ \
    X (kVstTransportChanged, 0x1) X (kVstTransportPlaying, 0x2) X (kVstTransportCycleActive, 0x4) \
    X (kVstTransportRecording, 0x8) X (kVstAutomationWriting, 0x40) X (kVstAutomationReading, 0x80) \
    X (kVstNanosValid, 0x100) X (kVstPpqPosValid, 0x200) X (kVstTempoValid, 0x400) \
    X (kVstBarsValid, 0x800) X (kVstCyclePosValid, 0x1000) X (kVstTimeSigValid, 0x2000) \
    X (kVstSmpteValid, 0x4000) X (kVstClockValid, 0x8000) \
    /* SMPTE rates */ \
    X (kVstSmpte24fps, 0) X (kVstSmpte25fps, 1) X (kVstSmpte2997fps, 2) X (kVstSmpte30fps, 3) \
    X (kVstSmpte2997dfps, 4) X (kVstSmpte30dfps, 5) X (kVstSmpteFilm16mm, 6) X (kVstSmpteFilm35mm, 7) \
    X (kVstSmpte239fps, 10) X (kVstSmpte249fps, 11) X (kVstSmpte599fps, 12) X (kVstSmpte60fps, 13) \
    /* categories */ \
    X (kPlugCategUnknown, 0) X (kPlugCategEffect, 1) X (kPlugCategSynth, 2) X (kPlugCategAnalysis, 3) \
    X (kPlugCategMastering, 4) X (kPlugCategSpacializer, 5) X (kPlugCategRoomFx, 6) \
    X (kPlugSurroundFx, 7) X (kPlugCategRestoration, 8) X (kPlugCategOfflineProcess, 9) \
    X (kPlugCategShell, 10) X (kPlugCategGenerator, 11) X (kPlugCategMaxCount, 12) \
    /* speaker arrangements */ \
    X (kSpeakerArrUserDefined, -2) X (kSpeakerArrEmpty, -1) X (kSpeakerArrMono, 0) \
    X (kSpeakerArrStereo, 1) X (kSpeakerArrStereoSurround, 2) X (kSpeakerArrStereoCenter, 3) \
    X (kSpeakerArrStereoSide, 4) X (kSpeakerArrStereoCLfe, 5) X (kSpeakerArr30Cine, 6) \
    X (kSpeakerArr30Music, 7) X (kSpeakerArr31Cine, 8) X (kSpeakerArr31Music, 9) \
    X (kSpeakerArr40Cine, 10) X (kSpeakerArr40Music, 11) X (kSpeakerArr41Cine, 12) \
    X (kSpeakerArr41Music, 13) X (kSpeakerArr50, 14) X (kSpeakerArr51, 15) \
    X (kSpeakerArr60Cine, 16) X (kSpeakerArr60Music, 17) X (kSpeakerArr61Cine, 18) \
    X (kSpeakerArr61Music, 19) X (kSpeakerArr70Cine, 20) X (kSpeakerArr70Music, 21) \
    X (kSpeakerArr71Cine, 22) X (kSpeakerArr71Music, 23) X (kSpeakerArr80Cine, 24) \
    X (kSpeakerArr80Music, 25) X (kSpeakerArr81Cine, 26) X (kSpeakerArr81Music, 27) \
    X (kSpeakerArr102, 28) X (kNumSpeakerArr, 29) \
    /* speakers */ \
    X (kSpeakerUndefined, 0x7fffffff) X (kSpeakerM, 0) X (kSpeakerL, 1) X (kSpeakerR, 2) \
    X (kSpeakerC, 3) X (kSpeakerLfe, 4) X (kSpeakerLs, 5) X (kSpeakerRs, 6) X (kSpeakerLc, 7) \
    X (kSpeakerRc, 8) X (kSpeakerS, 9) X (kSpeakerSl, 10) X (kSpeakerSr, 11) X (kSpeakerTm, 12) \
    X (kSpeakerTfl, 13) X (kSpeakerTfc, 14) X (kSpeakerTfr, 15) X (kSpeakerTrl, 16) \
    X (kSpeakerTrc, 17) X (kSpeakerTrr, 18) X (kSpeakerLfe2, 19) \
    /* pins, events, precision, string limits */ \
    X (kVstPinIsActive, 0x1) X (kVstPinIsStereo, 0x2) X (kVstPinUseSpeaker, 0x4) \
    X (kVstMidiType, 1) X (kVstSysExType, 6) X (kVstMidiEventIsRealtime, 1) \
    X (kVstProcessPrecision32, 0) X (kVstProcessPrecision64, 1) \
    X (kVstMaxVendorStrLen, 64) X (kVstMaxProductStrLen, 64) X (kVstMaxEffectNameLen, 32) \
    X (kVstMaxProgNameLen, 24) X (kVstMaxParamStrLen, 8) X (kVstMaxNameLen, 64) \
    X (kVstMaxLabelLen, 64) X (kVstMaxShortLabelLen, 8)

// (struct, member, offset, size of member) for every field of every shared struct.
#define FENLOW_VST2_FIELD_ROWS(X) \
    X (AEffect, magic, 0, 4) X (AEffect, dispatcher, 8, 8) X (AEffect, process, 16, 8) \
    X (AEffect, setParameter, 24, 8) X (AEffect, getParameter, 32, 8) X (AEffect, numPrograms, 40, 4) \
    X (AEffect, numParams, 44, 4) X (AEffect, numInputs, 48, 4) X (AEffect, numOutputs, 52, 4) \
    X (AEffect, flags, 56, 4) X (AEffect, resvd1, 64, 8) X (AEffect, resvd2, 72, 8) \
    X (AEffect, initialDelay, 80, 4) X (AEffect, realQualities, 84, 4) X (AEffect, offQualities, 88, 4) \
    X (AEffect, ioRatio, 92, 4) X (AEffect, object, 96, 8) X (AEffect, user, 104, 8) \
    X (AEffect, uniqueID, 112, 4) X (AEffect, version, 116, 4) X (AEffect, processReplacing, 120, 8) \
    X (AEffect, processDoubleReplacing, 128, 8) X (AEffect, future, 136, 56) \
    X (ERect, top, 0, 2) X (ERect, left, 2, 2) X (ERect, bottom, 4, 2) X (ERect, right, 6, 2) \
    X (VstEvent, type, 0, 4) X (VstEvent, byteSize, 4, 4) X (VstEvent, deltaFrames, 8, 4) \
    X (VstEvent, flags, 12, 4) X (VstEvent, data, 16, 16) \
    X (VstEvents, numEvents, 0, 4) X (VstEvents, reserved, 8, 8) X (VstEvents, events, 16, 16) \
    X (VstMidiEvent, type, 0, 4) X (VstMidiEvent, byteSize, 4, 4) X (VstMidiEvent, deltaFrames, 8, 4) \
    X (VstMidiEvent, flags, 12, 4) X (VstMidiEvent, noteLength, 16, 4) X (VstMidiEvent, noteOffset, 20, 4) \
    X (VstMidiEvent, midiData, 24, 4) X (VstMidiEvent, detune, 28, 1) \
    X (VstMidiEvent, noteOffVelocity, 29, 1) X (VstMidiEvent, reserved1, 30, 1) \
    X (VstMidiEvent, reserved2, 31, 1) \
    X (VstMidiSysexEvent, type, 0, 4) X (VstMidiSysexEvent, byteSize, 4, 4) \
    X (VstMidiSysexEvent, deltaFrames, 8, 4) X (VstMidiSysexEvent, flags, 12, 4) \
    X (VstMidiSysexEvent, dumpBytes, 16, 4) X (VstMidiSysexEvent, resvd1, 24, 8) \
    X (VstMidiSysexEvent, sysexDump, 32, 8) X (VstMidiSysexEvent, resvd2, 40, 8) \
    X (VstTimeInfo, samplePos, 0, 8) X (VstTimeInfo, sampleRate, 8, 8) X (VstTimeInfo, nanoSeconds, 16, 8) \
    X (VstTimeInfo, ppqPos, 24, 8) X (VstTimeInfo, tempo, 32, 8) X (VstTimeInfo, barStartPos, 40, 8) \
    X (VstTimeInfo, cycleStartPos, 48, 8) X (VstTimeInfo, cycleEndPos, 56, 8) \
    X (VstTimeInfo, timeSigNumerator, 64, 4) X (VstTimeInfo, timeSigDenominator, 68, 4) \
    X (VstTimeInfo, smpteOffset, 72, 4) X (VstTimeInfo, smpteFrameRate, 76, 4) \
    X (VstTimeInfo, samplesToNextClock, 80, 4) X (VstTimeInfo, flags, 84, 4) \
    X (VstPinProperties, label, 0, 64) X (VstPinProperties, flags, 64, 4) \
    X (VstPinProperties, arrangementType, 68, 4) X (VstPinProperties, shortLabel, 72, 8) \
    X (VstPinProperties, future, 80, 48) \
    X (VstSpeakerProperties, azimuth, 0, 4) X (VstSpeakerProperties, elevation, 4, 4) \
    X (VstSpeakerProperties, radius, 8, 4) X (VstSpeakerProperties, reserved, 12, 4) \
    X (VstSpeakerProperties, name, 16, 64) X (VstSpeakerProperties, type, 80, 4) \
    X (VstSpeakerProperties, future, 84, 28) \
    X (VstSpeakerArrangement, type, 0, 4) X (VstSpeakerArrangement, numChannels, 4, 4) \
    X (VstSpeakerArrangement, speakers, 8, 896)

// (type, sizeof, alignof)
#define FENLOW_VST2_SIZE_ROWS(X) \
    X (VstInt32, 4, 4) X (VstInt16, 2, 2) X (VstIntPtr, 8, 8) \
    X (AEffect, 192, 8) X (ERect, 8, 2) X (VstEvent, 32, 4) X (VstEvents, 32, 8) \
    X (VstMidiEvent, 32, 4) X (VstMidiSysexEvent, 48, 8) X (VstTimeInfo, 88, 8) \
    X (VstPinProperties, 128, 4) X (VstSpeakerProperties, 112, 4) X (VstSpeakerArrangement, 904, 4) \
    X (VstPlugCategory, 4, 4) X (VstSmpteFrameRate, 4, 4)

// (expression type, expected type): the shapes JUCE's host code relies on when it
// assigns, copies or casts these members, and the exact function signatures.
#define FENLOW_VST2_TYPE_ROWS(X, NS) \
    X (decltype (NS::AEffect::resvd2), long long) \
    X (decltype (NS::AEffect::object), void*) \
    X (decltype (NS::VstTimeInfo::flags), int) \
    X (decltype (NS::VstTimeInfo::smpteFrameRate), int) \
    X (decltype (NS::VstMidiEvent::midiData), char[4]) \
    X (decltype (NS::VstMidiSysexEvent::sysexDump), char*) \
    X (decltype (NS::VstEvents::events), NS::VstEvent*[2]) \
    X (decltype (NS::VstSpeakerArrangement::speakers), NS::VstSpeakerProperties[8]) \
    X (decltype (NS::kVstMaxVendorStrLen), decltype (NS::kVstMaxProductStrLen)) \
    X (NS::audioMasterCallback, long long (*) (NS::AEffect*, int, int, long long, void*, float)) \
    X (decltype (NS::AEffect::dispatcher), long long (*) (NS::AEffect*, int, int, long long, void*, float)) \
    X (decltype (NS::AEffect::process), void (*) (NS::AEffect*, float**, float**, int)) \
    X (decltype (NS::AEffect::processReplacing), void (*) (NS::AEffect*, float**, float**, int)) \
    X (decltype (NS::AEffect::processDoubleReplacing), void (*) (NS::AEffect*, double**, double**, int)) \
    X (decltype (NS::AEffect::setParameter), void (*) (NS::AEffect*, int, float)) \
    X (decltype (NS::AEffect::getParameter), float (*) (NS::AEffect*, int))

//==============================================================================
#define FENLOW_CHECK_VALUE(name, expected) \
    static_assert (Vst2::name == (expected), "Vst2::" #name " has the wrong value"); \
    static_assert (::name == (expected), #name " has the wrong value at global scope");

// Offset and size are both needed because padding can hide a changed field.
// VstMidiSysexEvent::dumpBytes sits at 16 with 4 bytes and resvd1 at 24; if dumpBytes grew to 8
// bytes, resvd1 would stay at 24 and only the size check would fail. sizeof on Type::member needs
// no object, as its operand is not evaluated. A row whose member is itself called type, such as
// (VstEvent, type, 0, 4), works because macro arguments are not searched again for parameter
// names.
#define FENLOW_CHECK_FIELD(type, member, offset, size) \
    static_assert (offsetof (Vst2::type, member) == (offset), #type "::" #member " is at the wrong offset"); \
    static_assert (sizeof (Vst2::type::member) == (size), #type "::" #member " has the wrong size"); \
    static_assert (offsetof (::type, member) == (offset), #type "::" #member " is at the wrong offset at global scope");

// The total size catches what the field rows can't: a member added after the last listed one, or a
// change in tail padding. For VstSpeakerArrangement, two 4-byte integers and eight speakers of 112
// bytes give 8 + 896 = 904. Alignment is pinned as well because it decides where the struct lands
// inside another struct or an array. The rows for VstInt32, VstInt16 and VstIntPtr pin the
// building blocks, so a wrong typedef shows up there by name as well as in the structs that use
// it.
#define FENLOW_CHECK_SIZE(type, size, alignment) \
    static_assert (sizeof (Vst2::type) == (size) && alignof (Vst2::type) == (alignment), #type " has the wrong size or alignment"); \
    static_assert (sizeof (::type) == (size) && alignof (::type) == (alignment), #type " has the wrong size or alignment at global scope");

// std::is_same accepts no conversions, which makes this stricter than the size rows. On x86-64
// Linux long and long long are both 8 bytes, so swapping them passes every size check and fails
// only here. decltype of a member gives its declared type, so an array keeps its length: char[4]
// does not match char*. Commas inside the parentheses of a function signature do not split the
// macro argument, but a comma outside parentheses, as in a template argument list, would.
#define FENLOW_CHECK_TYPE(actual, expected) \
    static_assert (std::is_same<actual, expected>::value, #actual " is not " #expected);

// Each table takes the name of a check macro and applies it to every row, so X (effCanDo, 51)
// becomes one assert on Vst2::effCanDo and one on ::effCanDo. The first three macros spell out
// both scopes themselves. The type table takes the scope as a second argument and is expanded
// twice; with that argument left empty, NS::AEffect turns into ::AEffect. A constant or field is
// checked only if it has a row, so add one together with each new declaration in the headers.
FENLOW_VST2_VALUE_ROWS (FENLOW_CHECK_VALUE)
FENLOW_VST2_FIELD_ROWS (FENLOW_CHECK_FIELD)
FENLOW_VST2_SIZE_ROWS (FENLOW_CHECK_SIZE)
FENLOW_VST2_TYPE_ROWS (FENLOW_CHECK_TYPE, Vst2)
FENLOW_VST2_TYPE_ROWS (FENLOW_CHECK_TYPE, )

// Every constant must stay an unscoped enumerator: JUCE uses them in int contexts,
// switch labels and with operator|.
static_assert (std::is_enum<Vst2::VstPlugCategory>::value && std::is_convertible<Vst2::VstPlugCategory, int>::value,
               "VstPlugCategory must be an unscoped enum");
// The two traits are needed together. An enum class passes is_enum but does not convert to int
// implicitly, while a plain int typedef converts but is not an enum. The conversion matters here
// because VstTimeInfo::smpteFrameRate is an int, so a rate constant must be assignable to it
// without a cast. The other constants are held to the same rule by the value rows: Vst2::name
// would not be found if the enumerator belonged to a scoped enum.
static_assert (std::is_enum<Vst2::VstSmpteFrameRate>::value && std::is_convertible<Vst2::VstSmpteFrameRate, int>::value,
               "VstSmpteFrameRate must be an unscoped enum");

// The host-callback opcodes JUCE handles in one switch must be pairwise distinct.
// A bit set over 0..63 catches a duplicate.
namespace
{
    // The value rows compare one name with one number at a time, so two opcodes given the same
    // number in both the header and the table would pass there; this list is what brings them
    // together. It holds 44 entries, 0 to 4 and 6 to 44, read from the header by name. A new
    // host-callback opcode has to be added here as well as to the value rows. The helper macro
    // adds the scope and a comma, and the comma left after the last entry is allowed in a braced
    // list.
    constexpr int hostOpcodes[] = {
       #define FENLOW_HOST_OPCODE(name) Vst2::name,
        FENLOW_HOST_OPCODE (audioMasterAutomate) FENLOW_HOST_OPCODE (audioMasterVersion)
        FENLOW_HOST_OPCODE (audioMasterCurrentId) FENLOW_HOST_OPCODE (audioMasterIdle)
        FENLOW_HOST_OPCODE (audioMasterPinConnected) FENLOW_HOST_OPCODE (audioMasterWantMidi)
        FENLOW_HOST_OPCODE (audioMasterGetTime) FENLOW_HOST_OPCODE (audioMasterProcessEvents)
        FENLOW_HOST_OPCODE (audioMasterSetTime) FENLOW_HOST_OPCODE (audioMasterTempoAt)
        FENLOW_HOST_OPCODE (audioMasterGetNumAutomatableParameters)
        FENLOW_HOST_OPCODE (audioMasterGetParameterQuantization) FENLOW_HOST_OPCODE (audioMasterIOChanged)
        FENLOW_HOST_OPCODE (audioMasterNeedIdle) FENLOW_HOST_OPCODE (audioMasterSizeWindow)
        FENLOW_HOST_OPCODE (audioMasterGetSampleRate) FENLOW_HOST_OPCODE (audioMasterGetBlockSize)
        FENLOW_HOST_OPCODE (audioMasterGetInputLatency) FENLOW_HOST_OPCODE (audioMasterGetOutputLatency)
        FENLOW_HOST_OPCODE (audioMasterGetPreviousPlug) FENLOW_HOST_OPCODE (audioMasterGetNextPlug)
        FENLOW_HOST_OPCODE (audioMasterWillReplaceOrAccumulate)
        FENLOW_HOST_OPCODE (audioMasterGetCurrentProcessLevel) FENLOW_HOST_OPCODE (audioMasterGetAutomationState)
        FENLOW_HOST_OPCODE (audioMasterOfflineStart) FENLOW_HOST_OPCODE (audioMasterOfflineRead)
        FENLOW_HOST_OPCODE (audioMasterOfflineWrite) FENLOW_HOST_OPCODE (audioMasterOfflineGetCurrentPass)
        FENLOW_HOST_OPCODE (audioMasterOfflineGetCurrentMetaPass) FENLOW_HOST_OPCODE (audioMasterSetOutputSampleRate)
        FENLOW_HOST_OPCODE (audioMasterGetOutputSpeakerArrangement) FENLOW_HOST_OPCODE (audioMasterGetVendorString)
        FENLOW_HOST_OPCODE (audioMasterGetProductString) FENLOW_HOST_OPCODE (audioMasterGetVendorVersion)
        FENLOW_HOST_OPCODE (audioMasterVendorSpecific) FENLOW_HOST_OPCODE (audioMasterSetIcon)
        FENLOW_HOST_OPCODE (audioMasterCanDo) FENLOW_HOST_OPCODE (audioMasterGetLanguage)
        FENLOW_HOST_OPCODE (audioMasterOpenWindow) FENLOW_HOST_OPCODE (audioMasterCloseWindow)
        FENLOW_HOST_OPCODE (audioMasterGetDirectory) FENLOW_HOST_OPCODE (audioMasterUpdateDisplay)
        FENLOW_HOST_OPCODE (audioMasterBeginEdit) FENLOW_HOST_OPCODE (audioMasterEndEdit)
       #undef FENLOW_HOST_OPCODE
    };

    // Runs entirely in the compiler when called from the static_assert below, and the loop and the
    // changing local need C++14 or later. The array arrives as a pointer and loses its length, so
    // count must match it: reading past the end is not a constant expression and would stop the
    // build. A count of zero gives true.
    constexpr bool allDistinct (const int* values, int count)
    {
        // Bit n is set once the value n has been met. unsigned long long has at least 64 bits,
        // which is where the upper limit of 63 comes from. The initial zero means nothing has been
        // met yet.
        unsigned long long seen = 0;

        for (int i = 0; i < count; ++i)
        {
            // The range tests must come before the shift, because shifting by a negative amount or
            // by 64 or more is undefined and can't be evaluated at compile time. The ull suffix
            // matters too: a plain int 1 could not be shifted as far as 44. If two entries were
            // both 7, the first would set 0x80 and the second would find it set. A value outside 0
            // to 63 also returns false, so an opcode of 64 or higher fails with the same message
            // as a duplicate.
            if (values[i] < 0 || values[i] > 63 || (seen & (1ull << values[i])) != 0)
                return false;

            // Marked only after the test, otherwise each value would collide with itself. After
            // the entries 0 to 4 the set is 0x1f, and 6 then makes it 0x5f, leaving bit 5 clear.
            seen |= 1ull << values[i];
        }

        return true;
    }

    // The count is derived from the array, 176 bytes / 4 = 44, so it follows when entries are
    // added. Only the Vst2 constants are listed, yet the result holds for the global ones too,
    // since the value rows tie both to the same numbers.
    static_assert (allDistinct (hostOpcodes, (int) (sizeof (hostOpcodes) / sizeof (hostOpcodes[0]))),
                   "two host-callback opcodes share a value");
}

// Needed only so that the target links into a program that can be run. By then every check has
// already passed, so it has nothing to test and reports success through its exit code of 0.
int main()
{
    return 0;
}
