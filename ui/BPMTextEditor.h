// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The tempo field in the main window's title bar. At rest it reads "BPM: " and the tempo; when
    it gains the focus the prefix goes, so that the bare number is selected and typed over. The
    content component checks and stores what is typed (it is the field's listener).

    The caret exists only while the field has the focus: the framework's caret blinks on its own
    timer for as long as it exists, focused or not, and an idle host is not woken for it.

    Owned by the HostMainWindow. Message thread only.
*/
class BPMTextEditor final : public juce::TextEditor
{
public:
    BPMTextEditor();

    void focusGained (juce::Component::FocusChangeType cause) override;
    void focusLost (juce::Component::FocusChangeType cause) override;

private:
    // A second holder of the editor's text value. The framework tells that value about a new
    // text asynchronously and, on delivery, puts the editor back to the value's text; it keeps
    // the value in step with typing only while the value has another holder. Without one, keys
    // handled before that delivery (a click and the first keys arriving together) were undone.
    juce::Value textValueHolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BPMTextEditor)
};
