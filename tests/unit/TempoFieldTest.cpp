// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/MainContentComponent.h"
#include "support/MessageLoop.h"
#include "support/IdleHostWindow.h"
#include "ui/HostMainWindow.h"

#include <gtest/gtest.h>

namespace
{
    /** Counts the refusal boxes that come up and closes each one, as a user would. */
    class AlertCounter final : private juce::Timer
    {
    public:
        AlertCounter() { startTimer (5); }
        ~AlertCounter() override { stopTimer(); }

        int count = 0;
        juce::String lastTitle;

    private:
        void timerCallback() override
        {
            for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            {
                if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                {
                    if (alert->isCurrentlyModal())
                    {
                        ++count;
                        lastTitle = alert->getName();
                        alert->exitModalState (0);
                    }
                }
            }
        }
    };

    class TempoField : public TestSupport::IdleHostWindow
    {
    protected:
        juce::TextEditor& field() { return *window->bpmEditor; }
        double tempo() { return content().player.positionInfo.bpm.load(); }

        /** What the field does when it gains the focus and when the user then types. */
        void editTo (const juce::String& text)
        {
            window->bpmEditor->focusGained (juce::Component::focusChangedByMouseClick);
            field().setText (text, true);
        }

        /** Lets the framework's asynchronous listener messages run. */
        void settle() { ASSERT_TRUE (TestSupport::runPostedMessages()); }
    };
}

TEST_F (TempoField, gainingFocusLeavesTheBareTempoSelected)
{
    EXPECT_EQ (field().getText(), "BPM: 120");

    window->bpmEditor->focusGained (juce::Component::focusChangedByMouseClick);

    EXPECT_EQ (field().getText(), "120");
    EXPECT_EQ (field().getHighlightedRegion(), juce::Range<int> (0, 3));
}

// The framework's caret blinks on a timer of its own for as long as it exists, focused or not:
// an idle host would be woken for it three times a second.
TEST_F (TempoField, hasACaretOnlyWhileItHasTheFocus)
{
    EXPECT_FALSE (field().isCaretVisible());

    window->bpmEditor->focusGained (juce::Component::focusChangedByMouseClick);
    EXPECT_TRUE (field().isCaretVisible());

    window->bpmEditor->focusLost (juce::Component::focusChangedByMouseClick);
    EXPECT_FALSE (field().isCaretVisible());
}

TEST_F (TempoField, keysTypedBeforeTheFrameworkDeliversTheFocusChangeAreKept)
{
    // A click into the field and the first keys can reach the window in one batch, so the keys
    // are handled before the framework's messages about the text set on gaining the focus.
    window->bpmEditor->focusGained (juce::Component::focusChangedByMouseClick);
    field().keyPressed (juce::KeyPress ('9', {}, '9'));
    field().keyPressed (juce::KeyPress ('5', {}, '5'));

    ASSERT_TRUE (TestSupport::runPostedMessages (1));

    EXPECT_EQ (field().getText(), "95");
}

TEST_F (TempoField, anAcceptedTempoIsStoredAndShownBehindThePrefixAsTyped)
{
    const std::pair<const char*, double> cases[] = { { "95", 95.0 }, { "007", 7.0 }, { ".5", 0.5 }, { "999", 999.0 } };

    for (auto [text, expected] : cases)
    {
        AlertCounter alerts;
        editTo (text);
        content().textEditorReturnKeyPressed (field());
        EXPECT_EQ (tempo(), expected) << text;

        content().textEditorFocusLost (field());
        settle();
        EXPECT_EQ (field().getText(), juce::String ("BPM: ") + text);
        EXPECT_EQ (alerts.count, 0);
    }
}

TEST_F (TempoField, aRefusalGivesOneAlertEvenWhenTheFocusLossFollowsWithTheSameText)
{
    for (auto* text : { "12a", "1.2.3", "0", "", "." })
    {
        SCOPED_TRACE (text);
        AlertCounter alerts;
        editTo (text);

        content().textEditorReturnKeyPressed (field());
        content().textEditorFocusLost (field());
        settle();

        EXPECT_EQ (alerts.count, 1);
        EXPECT_EQ (alerts.lastTitle, "Fenlow Host");
        EXPECT_EQ (field().getText(), text) << "the refused text stays, without the prefix";
        EXPECT_EQ (tempo(), 120.0);

        // Return on the same text is a new request and is answered again.
        content().textEditorReturnKeyPressed (field());
        settle();
        EXPECT_EQ (alerts.count, 2);
    }
}

TEST_F (TempoField, aRefusedTextIsRefusedAgainEachTimeTheUserLeavesTheField)
{
    // Only the focus change that the alert itself causes goes unanswered; a user who clicks back
    // into the refused text and away again is told again, and the tempo stays.
    AlertCounter alerts;
    editTo ("a1b");

    content().textEditorFocusLost (field());
    settle();
    EXPECT_EQ (alerts.count, 1);

    for (int leaves = 2; leaves <= 3; ++leaves)
    {
        window->bpmEditor->focusGained (juce::Component::focusChangedByMouseClick);
        content().textEditorFocusLost (field());
        settle();

        EXPECT_EQ (alerts.count, leaves);
        EXPECT_EQ (field().getText(), "a1b") << "the refused text stays, without the prefix";
        EXPECT_EQ (tempo(), 120.0);
    }
}
