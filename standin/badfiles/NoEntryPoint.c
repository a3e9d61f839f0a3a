// SPDX-License-Identifier: GPL-3.0-or-later
// A well-formed shared library that exports neither VSTPluginMain nor main: the host
// must report it as "not a plug-in" after dlopen succeeds.
__attribute__ ((visibility ("default"))) int fenlowNotAPlugIn (void)
{
    return 42;
}
