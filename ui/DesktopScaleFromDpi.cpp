// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's X declarations come with its module only when asked for before any include of it.
#if defined (__linux__)
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif
#include "DesktopScaleFromDpi.h"

#include <cmath>

float DesktopScaleFromDpi::stepForDpi (double dpi)
{
    // Zero arrives here for a missing `Xft.dpi` and for one that is not a number, since
    // getDoubleValue then gives 0.
    if (! std::isfinite (dpi) || dpi <= 0.0)
        return 1.0f;

    // 144 / 96 = 1.5 rounds up to 2, while 120 gives 1; 40 would round to 0 and is raised to 1.
    return (float) juce::jlimit (1.0, 8.0, std::round (dpi / 96.0));
}

#if JUCE_LINUX
namespace
{
    bool frameworkFoundAScale()
    {
        const auto& desktop = juce::Desktop::getInstance();

        // A display's scale includes the global factor, so that is divided out: 2 under a global
        // factor of 2 counts as no scale.
        for (const auto& display : desktop.getDisplays().displays)
            if (! juce::approximatelyEqual (display.scale / (double) desktop.getGlobalScaleFactor(), 1.0))
                return true;

        return false;
    }

    bool xSettingsNameAScale()
    {
        auto* xSettings = juce::XWindowSystem::getInstance()->getXSettings();

        // Only presence counts: a published factor of 1 also keeps `Xft.dpi` out.
        return xSettings != nullptr
            && xSettings->getSetting (juce::XWindowSystem::getWindowScalingFactorSettingName()).isValid();
    }

    // The X resources as the desktop loaded them (xrdb), one "name:\tvalue" a line.
    double xftDpi (::Display* display)
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        const auto* resources = XResourceManagerString (display);

        if (resources == nullptr)
            return 0.0;

        // The first line with exactly this name decides.
        for (const auto& line : juce::StringArray::fromLines (juce::String (juce::CharPointer_UTF8 (resources))))
            if (line.upToFirstOccurrenceOf (":", false, false).trim() == "Xft.dpi")
                return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();

        return 0.0;
    }
}

float DesktopScaleFromDpi::missingFactor()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    // The null test comes first, so xftDpi never passes Xlib a null display.
    if (display == nullptr || frameworkFoundAScale() || xSettingsNameAScale())
        return 1.0f;

    return stepForDpi (xftDpi (display));
}
#else
float DesktopScaleFromDpi::missingFactor()
{
    return 1.0f;
}
#endif
