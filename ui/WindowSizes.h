// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

//==============================================================================
/** Fixed sizes of the host's windows and dialogs, in logical pixels. */
namespace WindowSizes
{
    inline constexpr int contentWidth = 1175;
    inline constexpr int contentHeight = 730;

    /** The smallest content that an instrument's editor shrinks the window to: the title bar
        above it keeps room for its controls and its close button. */
    inline constexpr int minimumContentWidth = 300;
    inline constexpr int minimumContentHeight = 100;

    inline constexpr int deviceSelectorWidth = 389;
    inline constexpr int deviceSelectorHeight = 438;
}
