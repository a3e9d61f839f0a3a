// SPDX-License-Identifier: GPL-3.0-or-later
//
// FenlowHost's own declaration of the VST 2.4 plug-in binary interface, core part:
// scalar types, the AEffect block a plug-in hands to its host, the editor rectangle,
// the dispatcher and host-callback opcodes and the AEffect flag bits.
//
// Two kinds of code include this file:
//  - JUCE's VST format, which includes it *inside* `namespace Vst2 { }` after having
//    forward-declared `struct AEffect` there. So this file includes no other header,
//    uses only built-in types and keeps every constant an unscoped enumerator.
//  - Our stand-in instrument and the tests, which include it at global scope.
//
// Layout is natural alignment for x86-64 Linux (LP64); vst2/tests/Vst2AbiTest.cpp pins
// every offset and size at compile time. Do not add packing pragmas.

#ifndef FENLOW_VST2_AEFFECT_H_INCLUDED
#define FENLOW_VST2_AEFFECT_H_INCLUDED

// Calling convention of every function crossing the plug-in boundary: the platform's
// C convention. Only 32-bit Windows ever needed it spelled out.
#ifndef VSTCALLBACK
 #if defined (_WIN32) && ! defined (_WIN64)
  #define VSTCALLBACK __cdecl
 #else
  #define VSTCALLBACK
 #endif
#endif

typedef int VstInt32;            // 32 bits on every supported platform
typedef short VstInt16;          // only used by ERect
typedef long long VstIntPtr;     // pointer-wide; matches JUCE's pointer_sized_int on LP64

struct AEffect;

// Host callback (plug-in -> host) and dispatcher (host -> plug-in) share one shape.
typedef VstIntPtr (VSTCALLBACK *audioMasterCallback) (AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                       VstIntPtr value, void* ptr, float opt);
typedef VstIntPtr (VSTCALLBACK *AEffectDispatcherProc) (AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                         VstIntPtr value, void* ptr, float opt);
typedef void (VSTCALLBACK *AEffectProcessProc) (AEffect* effect, float** inputs, float** outputs,
                                                VstInt32 sampleFrames);
typedef void (VSTCALLBACK *AEffectProcessDoubleProc) (AEffect* effect, double** inputs, double** outputs,
                                                      VstInt32 sampleFrames);
typedef void (VSTCALLBACK *AEffectSetParameterProc) (AEffect* effect, VstInt32 index, float parameter);
typedef float (VSTCALLBACK *AEffectGetParameterProc) (AEffect* effect, VstInt32 index);

// 'VstP' packed most-significant byte first; compared as an integer by hosts.
enum VstEffectMagic
{
    kEffectMagic = 0x56737450
};

// The block a plug-in allocates, fills in and returns from its entry point. The plug-in
// owns it for its whole life; the host only reads it, except resvd1/resvd2 which belong
// to the host (JUCE keeps its instance pointer in resvd2).
struct AEffect
{
    VstInt32 magic;                                   // kEffectMagic
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;                       // accumulating; only used without effFlagsCanReplacing
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;                                   // effFlags* bits
    VstIntPtr resvd1;                                 // host-owned, plug-in sets 0
    VstIntPtr resvd2;                                 // host-owned, plug-in sets 0
    VstInt32 initialDelay;                            // latency in samples
    VstInt32 realQualities;                           // unused
    VstInt32 offQualities;                            // unused
    float ioRatio;                                    // plug-ins store 1.0f
    void* object;                                     // the plug-in's own instance
    void* user;                                       // free for the plug-in author
    VstInt32 uniqueID;                                // four-character code
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];                                  // reserved, zero
};

// Editor rectangle in pixels, answered to effEditGetRect. Width = right - left,
// height = bottom - top.
struct ERect
{
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

// AEffect::flags bits.
enum VstAEffectFlags
{
    effFlagsHasEditor          = 1 << 0,
    effFlagsCanReplacing       = 1 << 4,
    effFlagsProgramChunks      = 1 << 5,
    effFlagsIsSynth            = 1 << 8,
    effFlagsNoSoundInStop      = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12
};

// Dispatcher opcodes of the original interface (host -> plug-in). The extended ones
// continue in aeffectx.h. Gaps are opcodes nobody here uses; old opcodes keep their
// plain names because hosts still send them.
enum AEffectOpcodes
{
    effOpen                    = 0,
    effClose                   = 1,
    effSetProgram              = 2,
    effGetProgram              = 3,
    effSetProgramName          = 4,
    effGetProgramName          = 5,
    effGetParamLabel           = 6,
    effGetParamDisplay         = 7,
    effGetParamName            = 8,
    effSetSampleRate           = 10,
    effSetBlockSize            = 11,
    effMainsChanged            = 12,     // value: 1 resume, 0 suspend
    effEditGetRect             = 13,     // ptr: ERect** the plug-in points at its own ERect
    effEditOpen                = 14,     // ptr: the parent window (an X11 Window on Linux)
    effEditClose               = 15,
    effEditIdle                = 19,
    effEditTop                 = 20,
    effIdentify                = 22,
    effGetChunk                = 23,
    effSetChunk                = 24
};

// Host-callback opcodes of the original interface (plug-in -> host).
enum AudioMasterOpcodes
{
    audioMasterAutomate        = 0,
    audioMasterVersion         = 1,
    audioMasterCurrentId       = 2,
    audioMasterIdle            = 3,
    audioMasterPinConnected    = 4
};

#endif // FENLOW_VST2_AEFFECT_H_INCLUDED
