/*
 * Checks how AttributedText keeps marks on characters while the text and the marks change. Marks
 * go in and come out as spans whose end is the last character covered, whereas stretches and text
 * ranges end one past it; most expected numbers rest on that difference. Spans that touch or
 * overlap must be joined if their marks can merge, so equal texts have equal spans however they
 * were made. Fixed cases come first, then a seeded random run against a plain list of marks per
 * character, and last the rules by which speaker and spoken marks count as equal.
 */
#include "editortesting.h"

#include "editor/kit/attributedtext.h"

#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace tolvi::editor;
using namespace tolvi::editor::kit;

namespace {

const Attribution b = attributions::bold();
// At file scope `i` is a mark, not a counter; the loops below count with other letters.
const Attribution i = attributions::italics();

TEST(AttributedText, EditsKeepSpansOnTheirCharacters)
{
    struct Case
    {
        const char *name;
        // Takes the text by reference, so an edit may also replace it whole, as the copy case
        // does.
        std::function<void(AttributedText &)> edit;
        AttributedText expected;
    };
    // Bold lies on "bcde": offsets 1 to 4, both included.
    const AttributedText start(u"abcdef"_s, {{b, 1, 4}});
    // Text ranges leave out their end, mark ranges include it: `removeRange(3, 6)` drops "def" and
    // leaves bold on 1 to 2, while `removeAttribution(b, 2, 3)` clears both offsets and leaves 1
    // and 4. A plain insert of two characters at 3 cuts the span into 1 to 2 and 5 to 6. A toggle
    // removes only if its whole range is covered; 0 to 2 is not, so it adds and gives 0 to 4.
    const Case cases[] = {
        {"insert inside cuts the span", [](AttributedText &t) { t.insertString(3, u"XY"_s); },
         AttributedText(u"abcXYdef"_s, {{b, 1, 2}, {b, 5, 6}})},
        {"insert with the style joins", [](AttributedText &t) { t.insertString(3, u"XY"_s, {b}); },
         AttributedText(u"abcXYdef"_s, {{b, 1, 6}})},
        {"insert before shifts", [](AttributedText &t) { t.insertString(0, u"XY"_s); },
         AttributedText(u"XYabcdef"_s, {{b, 3, 6}})},
        {"remove across the end", [](AttributedText &t) { t.removeRange(3, 6); }, AttributedText(u"abc"_s, {{b, 1, 2}})},
        {"remove all of it", [](AttributedText &t) { t.removeRange(1, 5); }, AttributedText(u"af"_s)},
        {"remove inside", [](AttributedText &t) { t.removeAttribution(b, 2, 3); },
         AttributedText(u"abcdef"_s, {{b, 1, 1}, {b, 4, 4}})},
        {"toggle partly covered adds", [](AttributedText &t) { t.toggleAttribution(b, 0, 2); },
         AttributedText(u"abcdef"_s, {{b, 0, 4}})},
        {"toggle covered removes", [](AttributedText &t) { t.toggleAttribution(b, 2, 3); },
         AttributedText(u"abcdef"_s, {{b, 1, 1}, {b, 4, 4}})},
        {"add touching merges", [](AttributedText &t) { t.addAttribution(b, 5, 5); },
         AttributedText(u"abcdef"_s, {{b, 1, 5}})},
        {"copy cuts", [](AttributedText &t) { t = t.copyText(3); }, AttributedText(u"def"_s, {{b, 0, 1}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so no edit builds on another.
        AttributedText t = start;
        c.edit(t);
        EXPECT_EQ(t, c.expected);
    }
}

TEST(AttributedText, StretchesFollowEveryChangeOfTheSet)
{
    // Bold ends on offset 3, so its stretch border is 4; italics begin at 2. That gives 0 to 2
    // with bold, 2 to 4 with both and 4 to 6 with italics.
    const AttributedText t(u"abcdef"_s, {{b, 0, 3}, {i, 2, 5}});
    const QList<AttributionStretch> s = t.stretches();
    ASSERT_EQ(s.size(), 3);
    EXPECT_EQ(std::pair(s[0].start, s[0].end), std::pair(0, 2));
    EXPECT_EQ(std::pair(s[1].start, s[1].end), std::pair(2, 4));
    EXPECT_TRUE(s[1].has(b) && s[1].has(i));
    EXPECT_EQ(std::pair(s[2].start, s[2].end), std::pair(4, 6));
    EXPECT_FALSE(s[2].has(b));
}

// Many overlapping marks of kinds that join differently (by name, by
// character whatever the colour, by value), added one by one and then moved
// about by edits: the spans stay joined wherever they could be and cover what
// was marked, and the stretches tile the text with the marks of each of
// their characters.
TEST(AttributedText, ManyOverlappingMarksStayJoinedAndStretchesHoldEachCharactersMarks)
{
    tolvi::voices::SpeechStyle happy{tolvi::voices::SpeechEmotion::Happy, std::nullopt};
    // The two "c1" speakers differ only in colour and must join each other; the two spoken marks
    // share their text but not their style and must stay apart even where they overlap.
    const QList<Attribution> kinds{b,
                                   i,
                                   SpeakerAttribution::make(u"c1"_s, 0xffff0000),
                                   SpeakerAttribution::make(u"c1"_s, 0xff00ff00),
                                   SpeakerAttribution::make(u"c2"_s, 0xffff0000),
                                   SpokenAttribution::make(u"one"_s, {}),
                                   SpokenAttribution::make(u"one"_s, happy)};
    // A fixed seed, so a failure comes back the same on the next run.
    QRandomGenerator random(7);
    const int length = 400;
    AttributedText t(QString(length, u'x'));
    // The model to compare with: for each character, the marks put on it, repeats included.
    QList<QList<Attribution>> marked(length);
    for (int n = 0; n < 300; ++n) {
        const Attribution &a = kinds[random.bounded(int(kinds.size()))];
        const int start = random.bounded(length);
        // The end is included, so a mark covers 1 to 12 characters, cut off at the last offset,
        // 399.
        const int end = std::min(length - 1, start + random.bounded(12));
        t.addAttribution(a, start, end);
        for (int o = start; o <= end; ++o)
            marked[o].append(a);
    }
    // Compares both ways and ignores order and repeats, since the model appends a mark each time
    // it falls on a character, while the text holds it once.
    const auto sameSet = [](const QList<Attribution> &x, const QList<Attribution> &y) {
        return std::all_of(x.begin(), x.end(), [&](const Attribution &a) { return y.contains(a); })
               && std::all_of(y.begin(), y.end(), [&](const Attribution &a) { return x.contains(a); });
    };
    const auto check = [&](const AttributedText &text, const char *what) {
        SCOPED_TRACE(what);
        const QList<AttributionSpan> &spans = text.spans();
        // No pair that can merge may overlap or touch. Ends are included, hence the + 1: spans 0
        // to 3 and 4 to 6 touch, because 4 <= 3 + 1.
        for (qsizetype x = 0; x < spans.size(); ++x)
            for (qsizetype y = x + 1; y < spans.size(); ++y)
                EXPECT_FALSE(spans[y].start <= spans[x].end + 1 && spans[y].end + 1 >= spans[x].start
                             && spans[x].attribution.canMergeWith(spans[y].attribution))
                    << "spans " << x << " and " << y << " could join: " << debugText(text).toStdString();
        const QList<AttributionStretch> stretches = text.stretches();
        // Stops here when empty, as `first()` and `last()` need an element. A failed ASSERT leaves
        // only this lambda; the test itself goes on.
        ASSERT_FALSE(stretches.isEmpty());
        EXPECT_EQ(stretches.first().start, 0);
        EXPECT_EQ(stretches.last().end, text.length());
        // Each stretch starts where the one before ended, so there is no gap or overlap, and its
        // marks must differ from its neighbour's, or the two should have been one.
        for (qsizetype k = 0; k < stretches.size(); ++k) {
            const AttributionStretch &st = stretches[k];
            if (k > 0) {
                EXPECT_EQ(st.start, stretches[k - 1].end);
                EXPECT_NE(st.attributions, stretches[k - 1].attributions) << "at " << st.start;
            }
            for (int o = st.start; o < st.end; ++o)
                ASSERT_EQ(st.attributions, text.attributionsAt(o)) << "at " << o;
        }
    };
    for (int o = 0; o < length; ++o)
        ASSERT_TRUE(sameSet(t.attributionsAt(o), marked[o])) << "at " << o;
    check(t, "added one by one");

    // An insertion cuts the spans it falls in; removing it again leaves them
    // joined once more.
    AttributedText edited = t;
    // The inserted text carries no marks, so a span lying across offset 200 is cut in two. Taking
    // the same three characters out again must join the halves, which the comparison with `t`
    // checks.
    edited.insertString(200, u"abc"_s);
    check(edited, "inserted");
    edited.removeRange(200, 203);
    check(edited, "removed");
    EXPECT_EQ(edited, t);
    // Takes out 70 characters and brings offsets 49 and 120 side by side, so spans that were far
    // apart may now touch and have to join.
    edited.removeRange(50, 120);
    check(edited, "a stretch removed");
}

TEST(Attributions, SpeakersJoinByCharacterAndSpokenMarksByValue)
{
    const Attribution a1 = SpeakerAttribution::make(u"c1"_s, 0xffff0000);
    const Attribution a2 = SpeakerAttribution::make(u"c1"_s, 0xff00ff00);
    const Attribution other = SpeakerAttribution::make(u"c2"_s, 0xffff0000);
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(a1.id(), u"speaker-c1"_s);
    EXPECT_NE(a1, other);

    // Three spans go in and two remain: 0 to 1 and 2 to 3 are the same character in two colours
    // and join to 0 to 3, while the other speaker keeps 4 to 5.
    AttributedText t(u"abcdef"_s, {{a1, 0, 1}, {a2, 2, 3}, {other, 4, 5}});
    EXPECT_EQ(t.spans().size(), 2) << debugText(t).toStdString();
    EXPECT_EQ(t.spansOf(a1, 0, 5).first().end, 3);

    tolvi::voices::SpeechStyle happy{tolvi::voices::SpeechEmotion::Happy, std::nullopt};
    const Attribution s1 = SpokenAttribution::make(u"one"_s, {});
    const Attribution s2 = SpokenAttribution::make(u"one"_s, happy);
    // Made separately from `s1` but with the same values, so the two must be equal without being
    // the same object.
    const Attribution s3 = SpokenAttribution::make(u"one"_s, {});
    EXPECT_NE(s1, s2);
    EXPECT_EQ(s1, s3);
    // The spans touch at 2 and 3 but differ in style, so they stay two.
    AttributedText apart(u"abcdef"_s, {{s1, 0, 2}, {s2, 3, 5}});
    EXPECT_EQ(apart.spans().size(), 2);
    // These overlap at offset 2 and are equal, so they become one span from 0 to 5.
    AttributedText joined(u"abcdef"_s, {{s1, 0, 2}, {s3, 2, 5}});
    ASSERT_EQ(joined.spans().size(), 1);
    EXPECT_EQ(joined.spans().first().end, 5);
}

} // namespace
