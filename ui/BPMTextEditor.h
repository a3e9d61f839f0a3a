// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The tempo field in the main window's title bar. At rest it reads "BPM: " and the tempo; when
    it gains the focus the prefix goes, so that the bare number is selected and typed over. The
    content component checks and stores what is typed (it is the field's listener).

    Owned by the HostMainWindow. Message thread only.
*/
class BPMTextEditor final : public juce::TextEditor
{
public:
    BPMTextEditor();

    void focusGained (juce::Component::FocusChangeType cause) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BPMTextEditor)
};
