// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pluginterfaces/vst2.x/aeffect.h>

namespace fenlow
{

// For the variant that asks its host everything (FENLOW_STANDIN_ASKS_HOST): asks the host every
// request a plug-in can make, as one that probes its host when opened would, and appends one
// line per request and its answer to the probe's file name with ".requests" added (and ".check"
// before that in the instrument check), for tests to compare the host's answers with the
// check's. Lines: "<moment> <request> answer=<answer>", where a moment is the caller's word
// ("open1", "resume"...), a text answer is quoted and a pointer answer that is not text reads
// "set". Message thread only; never on the audio thread.
void recordHostAnswers (AEffect* effect, audioMasterCallback host, const char* moment, bool inInstrumentCheck);

// The folder the host says the plug-in lies in, trusted as an instrument that loads its sample
// data from there trusts it: a host that answers with nothing gets a crash (as such an
// instrument gives). Returns the folder's length.
int readHostDirectory (AEffect* effect, audioMasterCallback host);

} // namespace fenlow
