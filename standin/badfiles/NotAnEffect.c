// SPDX-License-Identifier: GPL-3.0-or-later
// Exports the entry point and returns a block shaped like a plug-in's, but with the
// magic number byte-swapped, the way a wrong-endian or corrupt build would look. The
// host must reject it without calling into it; the dispatcher is harmless if it does.
#include <stdint.h>

typedef intptr_t (*Dispatcher) (void*, int32_t, int32_t, intptr_t, void*, float);

struct LooksLikeAnEffect
{
    int32_t magic;
    Dispatcher dispatcher;
    char rest[176];
};

static intptr_t ignoreEverything (void* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    (void) effect; (void) opcode; (void) index; (void) value; (void) ptr; (void) opt;
    return 0;
}

static struct LooksLikeAnEffect notAnEffect = { 0x50747356, ignoreEverything, { 0 } };

__attribute__ ((visibility ("default"))) void* VSTPluginMain (void* hostCallback)
{
    (void) hostCallback;
    return &notAnEffect;
}
