// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/**
    The strip that tells the player that the audio device in use is gone and waited for. Not
    modal and not a window: the player can still play the keys, open "Options" or quit. It takes
    no clicks, so nothing under it is covered from the mouse.

    A child of the content component, which lays it out above the instrument's editor, never over
    it: the editor is a window of its own, which nothing drawn by the content can cover.
    Message thread only.
*/
class DeviceLostNotice final : public juce::Label
{
public:
    DeviceLostNotice();

    /** Shows the notice for the lost device as the player knows it ("JACK: system"), or hides
        it when the name is empty. */
    void showLostDevice (const juce::String& lostDeviceName);

    static constexpr int height = 24;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeviceLostNotice)
};
