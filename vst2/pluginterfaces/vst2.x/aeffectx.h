// SPDX-License-Identifier: GPL-3.0-or-later
//
// FenlowHost's own declaration of the VST 2.4 plug-in binary interface, extended part:
// the remaining opcodes, events, time info, pins, speaker arrangements and categories.
//
// Same rules as aeffect.h: JUCE expands this file inside `namespace Vst2 { }`, so it
// includes nothing but aeffect.h, uses built-in types only and keeps every constant an
// unscoped enumerator. Offsets and sizes are pinned by vst2/tests/Vst2AbiTest.cpp.

#ifndef FENLOW_VST2_AEFFECTX_H_INCLUDED
#define FENLOW_VST2_AEFFECTX_H_INCLUDED

#include "aeffect.h"

//==============================================================================
// String limits. The vendor/product pair must share one type: JUCE takes the smaller
// of the two with a single-type template.
enum VstStringConstants
{
    kVstMaxProgNameLen   = 24,
    kVstMaxParamStrLen   = 8,
    kVstMaxVendorStrLen  = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxNameLen       = 64,
    kVstMaxLabelLen      = 64,
    kVstMaxShortLabelLen = 8
};

// Interface version a 2.4 host or plug-in reports.
enum VstInterfaceVersion
{
    kVstVersion = 2400
};

//==============================================================================
// Extended dispatcher opcodes (host -> plug-in).
enum AEffectXOpcodes
{
    effProcessEvents           = 25,     // ptr: VstEvents*, valid only until the next process call
    effCanBeAutomated          = 26,
    effGetProgramNameIndexed   = 29,
    effConnectInput            = 31,
    effConnectOutput           = 32,
    effGetInputProperties      = 33,     // index: pin, ptr: VstPinProperties*
    effGetOutputProperties     = 34,
    effGetPlugCategory         = 35,
    effSetSpeakerArrangement   = 42,     // value: input VstSpeakerArrangement*, ptr: output one
    effSetBypass               = 44,
    effGetEffectName           = 45,
    effGetVendorString         = 47,
    effGetProductString        = 48,
    effGetVendorVersion        = 49,
    effVendorSpecific          = 50,
    effCanDo                   = 51,     // ptr: C string; answer 1 yes, 0 don't know, -1 no
    effGetTailSize             = 52,
    effIdle                    = 53,
    effKeysRequired            = 57,
    effGetVstVersion           = 58,
    effGetSpeakerArrangement   = 69,     // value, ptr: VstSpeakerArrangement** each
    effShellGetNextPlugin      = 70,
    effStartProcess            = 71,
    effStopProcess             = 72,
    effSetProcessPrecision     = 77      // value: kVstProcessPrecision32 / 64
};

// Extended host-callback opcodes (plug-in -> host). All distinct: JUCE switches on them.
enum AudioMasterOpcodesX
{
    audioMasterWantMidi                     = 6,
    audioMasterGetTime                      = 7,    // value: mask of wanted kVst*Valid flags; returns VstTimeInfo*
    audioMasterProcessEvents                = 8,
    audioMasterSetTime                      = 9,
    audioMasterTempoAt                      = 10,
    audioMasterGetNumAutomatableParameters  = 11,
    audioMasterGetParameterQuantization     = 12,
    audioMasterIOChanged                    = 13,
    audioMasterNeedIdle                     = 14,
    audioMasterSizeWindow                   = 15,   // index: width, value: height
    audioMasterGetSampleRate                = 16,
    audioMasterGetBlockSize                 = 17,
    audioMasterGetInputLatency              = 18,
    audioMasterGetOutputLatency             = 19,
    audioMasterGetPreviousPlug              = 20,
    audioMasterGetNextPlug                  = 21,
    audioMasterWillReplaceOrAccumulate      = 22,
    audioMasterGetCurrentProcessLevel       = 23,
    audioMasterGetAutomationState           = 24,
    audioMasterOfflineStart                 = 25,
    audioMasterOfflineRead                  = 26,
    audioMasterOfflineWrite                 = 27,
    audioMasterOfflineGetCurrentPass        = 28,
    audioMasterOfflineGetCurrentMetaPass    = 29,
    audioMasterSetOutputSampleRate          = 30,
    audioMasterGetOutputSpeakerArrangement  = 31,
    audioMasterGetVendorString              = 32,
    audioMasterGetProductString             = 33,
    audioMasterGetVendorVersion             = 34,
    audioMasterVendorSpecific               = 35,
    audioMasterSetIcon                      = 36,
    audioMasterCanDo                        = 37,   // ptr: C string
    audioMasterGetLanguage                  = 38,
    audioMasterOpenWindow                   = 39,
    audioMasterCloseWindow                  = 40,
    audioMasterGetDirectory                 = 41,
    audioMasterUpdateDisplay                = 42,
    audioMasterBeginEdit                    = 43,
    audioMasterEndEdit                      = 44
};

enum VstProcessPrecision
{
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1
};

//==============================================================================
// Events delivered with effProcessEvents (and sent back with audioMasterProcessEvents).
enum VstEventTypes
{
    kVstMidiType  = 1,
    kVstSysExType = 6
};

enum VstMidiEventFlags
{
    kVstMidiEventIsRealtime = 1 << 0
};

// Common head of every event; concrete events are VstMidiEvent / VstMidiSysexEvent.
struct VstEvent
{
    VstInt32 type;
    VstInt32 byteSize;         // size of the concrete event struct
    VstInt32 deltaFrames;      // sample offset inside the current block
    VstInt32 flags;
    char data[16];
};

// Variable-length list: `events` really holds numEvents pointers; the two declared
// slots are only what sizeof counts. JUCE allocates 20 + 8 * n bytes for n slots.
struct VstEvents
{
    VstInt32 numEvents;
    VstIntPtr reserved;        // zero
    VstEvent* events[2];
};

struct VstMidiEvent
{
    VstInt32 type;             // kVstMidiType
    VstInt32 byteSize;         // 32
    VstInt32 deltaFrames;
    VstInt32 flags;            // kVstMidiEventIsRealtime
    VstInt32 noteLength;       // samples, 0 when unknown
    VstInt32 noteOffset;
    char midiData[4];          // status, data1, data2, 0
    char detune;               // cents, -64..+63
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

struct VstMidiSysexEvent
{
    VstInt32 type;             // kVstSysExType
    VstInt32 byteSize;         // 48
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 dumpBytes;
    VstIntPtr resvd1;          // zero
    char* sysexDump;           // owned by the sender
    VstIntPtr resvd2;          // zero
};

//==============================================================================
// Transport and musical position, returned by the host for audioMasterGetTime.
enum VstTimeInfoFlags
{
    kVstTransportChanged     = 1 << 0,
    kVstTransportPlaying     = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording   = 1 << 3,
    kVstAutomationWriting    = 1 << 6,
    kVstAutomationReading    = 1 << 7,
    kVstNanosValid           = 1 << 8,
    kVstPpqPosValid          = 1 << 9,
    kVstTempoValid           = 1 << 10,
    kVstBarsValid            = 1 << 11,
    kVstCyclePosValid        = 1 << 12,
    kVstTimeSigValid         = 1 << 13,
    kVstSmpteValid           = 1 << 14,
    kVstClockValid           = 1 << 15
};

enum VstSmpteFrameRate
{
    kVstSmpte24fps    = 0,
    kVstSmpte25fps    = 1,
    kVstSmpte2997fps  = 2,
    kVstSmpte30fps    = 3,
    kVstSmpte2997dfps = 4,
    kVstSmpte30dfps   = 5,
    kVstSmpteFilm16mm = 6,
    kVstSmpteFilm35mm = 7,
    kVstSmpte239fps   = 10,
    kVstSmpte249fps   = 11,
    kVstSmpte599fps   = 12,
    kVstSmpte60fps    = 13
};

struct VstTimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;                  // beats per minute
    double barStartPos;            // in quarter notes
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;          // 1/80 frame units
    VstInt32 smpteFrameRate;       // a VstSmpteFrameRate value; plain int on purpose
    VstInt32 samplesToNextClock;
    VstInt32 flags;                // VstTimeInfoFlags bits; plain int on purpose
};

//==============================================================================
enum VstPlugCategory
{
    kPlugCategUnknown        = 0,
    kPlugCategEffect         = 1,
    kPlugCategSynth          = 2,
    kPlugCategAnalysis       = 3,
    kPlugCategMastering      = 4,
    kPlugCategSpacializer    = 5,
    kPlugCategRoomFx         = 6,
    kPlugSurroundFx          = 7,
    kPlugCategRestoration    = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell          = 10,
    kPlugCategGenerator      = 11,
    kPlugCategMaxCount       = 12
};

//==============================================================================
// Pins (effGetInputProperties / effGetOutputProperties).
enum VstPinPropertiesFlags
{
    kVstPinIsActive   = 1 << 0,
    kVstPinIsStereo   = 1 << 1,
    kVstPinUseSpeaker = 1 << 2
};

// Plug-ins may write all 128 bytes, so the reserved tail is part of the contract.
struct VstPinProperties
{
    char label[kVstMaxLabelLen];
    VstInt32 flags;                // VstPinPropertiesFlags bits
    VstInt32 arrangementType;      // a VstSpeakerArrangementType value
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

//==============================================================================
// Speakers and arrangements.
enum VstSpeakerArrangementType
{
    kSpeakerArrUserDefined    = -2,
    kSpeakerArrEmpty          = -1,
    kSpeakerArrMono           = 0,
    kSpeakerArrStereo         = 1,
    kSpeakerArrStereoSurround = 2,
    kSpeakerArrStereoCenter   = 3,
    kSpeakerArrStereoSide     = 4,
    kSpeakerArrStereoCLfe     = 5,
    kSpeakerArr30Cine         = 6,
    kSpeakerArr30Music        = 7,
    kSpeakerArr31Cine         = 8,
    kSpeakerArr31Music        = 9,
    kSpeakerArr40Cine         = 10,
    kSpeakerArr40Music        = 11,
    kSpeakerArr41Cine         = 12,
    kSpeakerArr41Music        = 13,
    kSpeakerArr50             = 14,
    kSpeakerArr51             = 15,
    kSpeakerArr60Cine         = 16,
    kSpeakerArr60Music        = 17,
    kSpeakerArr61Cine         = 18,
    kSpeakerArr61Music        = 19,
    kSpeakerArr70Cine         = 20,
    kSpeakerArr70Music        = 21,
    kSpeakerArr71Cine         = 22,
    kSpeakerArr71Music        = 23,
    kSpeakerArr80Cine         = 24,
    kSpeakerArr80Music        = 25,
    kSpeakerArr81Cine         = 26,
    kSpeakerArr81Music        = 27,
    kSpeakerArr102            = 28,
    kNumSpeakerArr            = 29
};

enum VstSpeakerType
{
    kSpeakerUndefined = 0x7fffffff,
    kSpeakerM         = 0,
    kSpeakerL         = 1,
    kSpeakerR         = 2,
    kSpeakerC         = 3,
    kSpeakerLfe       = 4,
    kSpeakerLs        = 5,
    kSpeakerRs        = 6,
    kSpeakerLc        = 7,
    kSpeakerRc        = 8,
    kSpeakerS         = 9,
    kSpeakerSl        = 10,
    kSpeakerSr        = 11,
    kSpeakerTm        = 12,
    kSpeakerTfl       = 13,
    kSpeakerTfc       = 14,
    kSpeakerTfr       = 15,
    kSpeakerTrl       = 16,
    kSpeakerTrc       = 17,
    kSpeakerTrr       = 18,
    kSpeakerLfe2      = 19
};

struct VstSpeakerProperties
{
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[kVstMaxNameLen];
    VstInt32 type;                 // a VstSpeakerType value
    char future[28];
};

// Exactly eight inline speakers: hosts over-allocate past the end for wider layouts
// and size that allocation from sizeof of this struct.
struct VstSpeakerArrangement
{
    VstInt32 type;                 // a VstSpeakerArrangementType value
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8];
};

#endif // FENLOW_VST2_AEFFECTX_H_INCLUDED
