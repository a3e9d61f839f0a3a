// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace fenlow
{

// For the variant whose editor makes a harmless X error (FENLOW_STANDIN_X_ERROR), as editors
// built with some toolkits do when they open (a property change naming an atom that does not
// exist): on a display connection of its own, waits for the server's answer, so the error reaches
// the process's X error handler at once. A host that keeps Xlib's default handler ends there;
// one with a handler of its own (as the framework's applications have) carries on.
void makeHarmlessXError();

} // namespace fenlow
