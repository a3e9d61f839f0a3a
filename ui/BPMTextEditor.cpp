// SPDX-License-Identifier: GPL-3.0-or-later
#include "BPMTextEditor.h"

#include "TempoText.h"

BPMTextEditor::BPMTextEditor()
{
    textValueHolder.referTo (getTextValue());
    setCaretVisible (false);
}

void BPMTextEditor::focusGained (juce::Component::FocusChangeType cause)
{
    // The listeners are told of this change too, as they are of typing.
    setText (TempoText::withoutPrefix (getText()), true);
    setCaretVisible (true);

    // With select-all-when-focused on, the base selects what is left.
    juce::TextEditor::focusGained (cause);
}

void BPMTextEditor::focusLost (juce::Component::FocusChangeType cause)
{
    // Nothing here puts the prefix back: the text stays as typed until other code sets it.
    juce::TextEditor::focusLost (cause);
    setCaretVisible (false);
}
