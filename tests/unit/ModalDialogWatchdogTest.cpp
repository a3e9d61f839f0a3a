// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/MessageLoop.h"
#include "support/ModalDialogWatchdog.h"

#include <gtest/gtest.h>

namespace
{
    // Checks a watchdog that reports a modal dialog left up too long and dismisses it. Both tests
    // block in showBlockingDialog, so whatever closes the dialog has to run inside its modal loop.
    // The first leaves that to the watchdog after 300 ms; the second closes the dialog itself
    // after 100 ms of an allowed 2000 and expects no report.
    struct Reported
    {
        juce::StringArray titles;
        int upForMs = 0;
    };

    /** Shows a dialog the way the host asks for a device: modal, blocking until it closes. */
    void showBlockingDialog (const juce::String& title)
    {
        // The content can live on the stack because showModalDialog does not take ownership of it
        // and returns only once the dialog has closed.
        juce::Component content;
        content.setSize (200, 100);
        juce::DialogWindow::showModalDialog (title, &content, nullptr, juce::Colours::white, true, false, false);
    }
}

TEST (ModalDialogWatchdog, aDialogLeftUpIsReportedByItsTitleAndDismissedSoTheWaitingCodeGoesOn)
{
    Reported reported;
    TestSupport::ModalDialogWatchdog watchdog (300, [&] (const juce::String& title, int upForMs)
    {
        reported.titles.add (title);
        reported.upForMs = upForMs;
    });

    showBlockingDialog ("Nobody Closes This");

    EXPECT_EQ (reported.titles, juce::StringArray ("Nobody Closes This"));
    EXPECT_GE (reported.upForMs, 300);
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}

TEST (ModalDialogWatchdog, aDialogThatIsClosedInTimeIsNotReported)
{
    juce::StringArray reported;
    TestSupport::ModalDialogWatchdog watchdog (2000, [&] (const juce::String& title, int) { reported.add (title); });

    // Scheduled before the blocking call, since nothing after showBlockingDialog runs until the
    // dialog is gone.
    juce::Timer::callAfterDelay (100, []
    {
        if (auto* dialog = juce::Component::getCurrentlyModalComponent())
            dialog->exitModalState (0);
    });
    const auto shown = juce::Time::getMillisecondCounter();
    showBlockingDialog ("Closed By The Test");

    // Until the watchdog has looked once more after its patience would have run out.
    ASSERT_TRUE (TestSupport::runLoopUntil ([&] { return watchdog.getLastLookTime() > shown + 2000; }));
    EXPECT_TRUE (reported.isEmpty()) << reported.joinIntoString (", ");
}
