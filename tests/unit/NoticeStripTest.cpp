// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/NoticeStrip.h"

#include <gtest/gtest.h>

// Checks a strip that displays the notices held by a HostNotices object. Each test builds the
// strip on its own HostNotices, changes the notices through show and hide, and reads the result
// back from the strip. No message loop runs in between, so every change has to reach the strip
// inside the call that makes it.
TEST (NoticeStrip, showsOneLineForEachNoticeAndTellsItsOwnerAtOnce)
{
    HostNotices notices;
    NoticeStrip strip (notices);
    int heightChanges = 0;
    strip.onHeightChanged = [&] { ++heightChanges; };

    EXPECT_FALSE (strip.isVisible());
    EXPECT_EQ (strip.getNeededHeight(), 0);

    notices.show (HostNotices::Kind::deviceLost, "The audio device (JACK: system) was lost. Waiting for it to come back...");
    EXPECT_TRUE (strip.isVisible());
    EXPECT_EQ (strip.getNeededHeight(), NoticeStrip::lineHeight);
    EXPECT_EQ (strip.getShownLines(), juce::StringArray ("The audio device (JACK: system) was lost. Waiting for it to come back..."));
    EXPECT_EQ (heightChanges, 1);

    // The same text again is no change; another text replaces the line.
    notices.show (HostNotices::Kind::deviceLost, "The audio device (JACK: system) was lost. Waiting for it to come back...");
    EXPECT_EQ (heightChanges, 1);
    notices.show (HostNotices::Kind::deviceLost, "The audio device (ALSA: default) was lost. Waiting for it to come back...");
    EXPECT_EQ (heightChanges, 2);
    EXPECT_EQ (strip.getShownLines().size(), 1);

    // An empty text is no line.
    notices.show (HostNotices::Kind::deviceLost, {});
    EXPECT_FALSE (notices.isShown (HostNotices::Kind::deviceLost));
    EXPECT_FALSE (strip.isVisible());
    EXPECT_EQ (strip.getNeededHeight(), 0);
    EXPECT_EQ (heightChanges, 3);

    // The empty text has already removed this kind, so hiding it again changes nothing and the
    // count stays at 3.
    notices.hide (HostNotices::Kind::deviceLost);
    EXPECT_EQ (heightChanges, 3);
}

TEST (NoticeStrip, putsTheMostImportantLineFirstWhateverTheOrderOfArrival)
{
    HostNotices notices;
    NoticeStrip strip (notices);

    notices.show (HostNotices::Kind::checkProgramMissing, "check");
    notices.show (HostNotices::Kind::overload, "overload");
    notices.show (HostNotices::Kind::deviceLost, "lost");
    EXPECT_EQ (strip.getShownLines(), juce::StringArray ("lost", "overload", "check"));
    EXPECT_EQ (strip.getNeededHeight(), 3 * NoticeStrip::lineHeight);

    notices.hide (HostNotices::Kind::overload);
    EXPECT_EQ (strip.getShownLines(), juce::StringArray ("lost", "check"));
}

TEST (NoticeStrip, isDrawnInTheNoticeColoursAndTakesNoClicks)
{
    HostNotices notices;
    NoticeStrip strip (notices);
    notices.show (HostNotices::Kind::deviceLost, "The audio device (JACK: system) was lost. Waiting for it to come back...");
    // The height depends on the lines shown, so it is read after show; before that it would be 0
    // and leave nothing to draw.
    strip.setBounds (0, 0, 600, strip.getNeededHeight());

    const auto image = strip.createComponentSnapshot (strip.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (2, 2), juce::Colour (0xfff0c040));

    // The background's brightness is 0xf0 / 255, about 0.94, so a pixel below 0.3 can't be
    // background and must come from the text.
    bool sawText = false;
    for (int x = 0; x < image.getWidth() && ! sawText; ++x)
        for (int y = 0; y < image.getHeight() && ! sawText; ++y)
            sawText = image.getPixelAt (x, y).getBrightness() < 0.3f;
    EXPECT_TRUE (sawText);

    // Both start as true, so a false below must have been written by the call.
    bool clicks = true, childClicks = true;
    strip.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);
}
