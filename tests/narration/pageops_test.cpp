/*
 * Checks that pageOps lays stored speaker marks and spoken replacements over a stored text, giving
 * editor ops from which both can be read back. The marks go in as paragraph ids with character
 * offsets and come out through SpeakerOps and SpokenOps, which work on the same ops.
 */
#include "narration/pageops.h"

#include "editor/attributions.h"
#include "editor/editorops.h"
#include "editor/speakermarks.h"
#include "editor/spokenmarks.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using editor::SpeakerRun;

namespace {

// The offsets used below count into these texts: the quote is 0 to 5 of 16 characters, "Dr." is 0
// to 3 and "Lind" 4 to 8 of 14.
format::DocumentText page()
{
    return format::DocumentText({format::Paragraph(u"p1aaaa"_s, {format::Run(u"“Go,” said Mara."_s)}),
                                 format::Paragraph(u"p2bbbb"_s, {format::Run(u"* * *"_s)}),
                                 format::Paragraph(u"p3cccc"_s, {format::Run(u"Dr. Lind left."_s)})});
}

TEST(PageOps, CarriesTheStoredMarksOnTheStoredParagraphs)
{
    const QList<data::SpeakerSpan> speakers{{u"p1aaaa"_s, 0, 5, u"mara"_s},
                                            {u"p3cccc"_s, 4, 8, u"gone"_s},
                                            // A paragraph the page no longer holds.
                                            {u"p9zzzz"_s, 0, 3, u"mara"_s}};
    voicelib::SpokenSpan doctor;
    doctor.para = u"p3cccc"_s;
    doctor.start = 0;
    doctor.end = 3;
    doctor.say = u"Doctor"_s;
    const auto ops = narration::pageOps(page(), u"* * *"_s, speakers, {doctor});
    ASSERT_TRUE(ops);
    EXPECT_EQ(ops->sceneSeparator(), u"* * *"_s);
    EXPECT_EQ(ops->document().nodeCount(), 3);
    EXPECT_EQ(ops->document().nodes().at(0).id, u"p1aaaa"_s);

    // Every speaker is kept, a deleted one too, and each takes colour 0.
    editor::SpeakerOps marks(*ops);
    // The runs cover the whole range asked for, with unmarked stretches as runs without a speaker.
    EXPECT_EQ(marks.speakerRuns(u"p1aaaa"_s, 0, 16),
              (QList<SpeakerRun>{{0, 5, u"mara"_s}, {5, 16, std::nullopt}}));
    EXPECT_EQ(marks.speakerRuns(u"p3cccc"_s, 0, 14),
              (QList<SpeakerRun>{{0, 4, std::nullopt}, {4, 8, u"gone"_s}, {8, 14, std::nullopt}}));
    // Offset 5 lies inside "Lind". The count is needed because the colour check in the loop would
    // pass unnoticed if no speaker mark were found there.
    int coloured = 0;
    for (const editor::kit::Attribution &a : ops->document().nodes().at(2).text.attributionsAt(5))
        if (const auto *s = a.as<editor::SpeakerAttribution>()) {
            EXPECT_EQ(s->color(), 0u);
            ++coloured;
        }
    EXPECT_EQ(coloured, 1);

    editor::SpokenOps spoken(*ops);
    const QList<editor::SpokenMark> said = spoken.spokenMarksIn(u"p3cccc"_s, 0, 14);
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0].start, 0);
    EXPECT_EQ(said[0].end, 3);
    EXPECT_EQ(said[0].replacement, u"Doctor"_s);
}

TEST(PageOps, APageWithoutMarksIsItsTextAlone)
{
    const auto ops = narration::pageOps(page(), u"* * *"_s, {}, {});
    EXPECT_EQ(editor::SpeakerOps(*ops).speakerRuns(u"p1aaaa"_s, 0, 16),
              (QList<SpeakerRun>{{0, 16, std::nullopt}}));
    EXPECT_TRUE(editor::SpokenOps(*ops).spokenMarksIn(u"p3cccc"_s, 0, 14).isEmpty());
    // A text without paragraphs still gives ops that can be used, with only blank text in them.
    const auto empty = narration::pageOps(format::DocumentText(), u"* * *"_s, {}, {});
    EXPECT_TRUE(empty->flatten().text.trimmed().isEmpty());
}

} // namespace
