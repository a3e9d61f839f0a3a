// SPDX-License-Identifier: GPL-3.0-or-later
// Exports the entry point, but refuses to create an instance, as a plug-in does when
// it cannot start (missing licence, resources, ...).
#include <stddef.h>

__attribute__ ((visibility ("default"))) void* VSTPluginMain (void* hostCallback)
{
    (void) hostCallback;
    return NULL;
}
