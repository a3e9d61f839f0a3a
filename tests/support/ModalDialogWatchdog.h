// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <typeinfo>

namespace TestSupport
{
    /** Watches for a modal component that stays up longer than a test that expects one needs to
        deal with it (tests close the dialogs they expect within moments). It reports the
        component by its window's title and dismisses it, so that the test fails in seconds and
        goes on to its end instead of waiting in the dialog's modal loop until the runner's
        time-out.

        Lives on the message thread. A blocking modal loop keeps running the message loop, so the
        timer fires inside it too. */
    class ModalDialogWatchdog final : private juce::Timer
    {
    public:
        using Report = std::function<void (const juce::String& title, int upForMs)>;

        ModalDialogWatchdog (int patienceMsToUse, Report reportToUse)
            : patienceMs (patienceMsToUse), report (std::move (reportToUse))
        {
            startTimer (juce::jmax (1, juce::jmin (100, patienceMs / 4)));
        }

        ~ModalDialogWatchdog() override { stopTimer(); }

        /** When the watchdog last looked (Time::getMillisecondCounter), 0 before its first look. */
        juce::uint32 getLastLookTime() const noexcept { return lastLook; }

        /** The title a user sees: the top-level window's name, or what kind of component it is. */
        static juce::String titleOf (juce::Component& modal)
        {
            const auto name = modal.getTopLevelComponent()->getName();
            return name.isNotEmpty() ? name : "an untitled " + juce::String (typeid (modal).name());
        }

    private:
        void timerCallback() override
        {
            auto* modal = juce::Component::getCurrentlyModalComponent();
            const auto now = juce::Time::getMillisecondCounter();
            lastLook = now;

            if (modal != watched.getComponent())
            {
                watched = modal;
                upSince = now;
                return;
            }

            if (modal == nullptr || (int) (now - upSince) < patienceMs)
                return;

            const auto upForMs = (int) (now - upSince);
            watched = nullptr;
            report (titleOf (*modal), upForMs);
            modal->exitModalState (0);
        }

        const int patienceMs;
        const Report report;
        juce::Component::SafePointer<juce::Component> watched;
        juce::uint32 upSince = 0;
        juce::uint32 lastLook = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalDialogWatchdog)
    };
}
