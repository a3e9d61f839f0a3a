// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempoRefusalAlert.h"

void TempoRefusalAlert::show()
{
    if (showing)
        return;

    // Set before the blocking call, whose modal loop can re-enter show(); the destructor restores
    // false afterwards.
    const juce::ScopedValueSetter<bool> up (showing, true);
    juce::NativeMessageBox::showMessageBox (juce::MessageBoxIconType::NoIcon, "Fenlow Host", "Only numbers are acceptable.");
}
