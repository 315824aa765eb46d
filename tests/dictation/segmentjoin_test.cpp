/*
 * Pins down how a recognised line is fitted to the text before the caret: its capitals, spacing
 * and doubled punctuation. A table of cases goes through joinMoonshineSegment, and a second test
 * drives MoonshineSegmentJoiner, changing its fields between previews. The expected strings hold
 * just the new text, without the preceding text or a space to part the two.
 */
#include "dictation/segmentjoin.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::dictation;

TEST(SegmentJoin, JoinsARecognisedLineToTheTextBeforeTheCaret)
{
    struct Case
    {
        QString preceding;
        QString text;
        QString joined;
        // Empty by default, so rows with three values run without known names. A name must match
        // in full: "Mary Ann" keeps the capital of "Mary Ann left" but not that of "Mary left".
        QSet<QString> names = {};
    };
    // Rows in pairs mark the borders of a rule: a closing quote right after the comma still lowers
    // the first letter, while one after a space does not. The "x " rows put the caret
    // mid-sentence, so that spacing is tested without a capital being added at the start.
    const Case cases[] = {
        // After a clause mark or a dash the first word loses its capital,
        // unless it is "I", an acronym, mixed case or a known name.
        {u"He said,"_s, u"The dog barked"_s, u"the dog barked"_s},
        {u"He said,"_s, u"I think"_s, u"I think"_s},
        {u"He said,"_s, u"I’ll go"_s, u"I’ll go"_s},
        {u"He said,"_s, u"I'm here"_s, u"I'm here"_s},
        {u"He said,"_s, u"NASA said"_s, u"NASA said"_s},
        {u"He said,"_s, u"McDonald came"_s, u"McDonald came"_s},
        {u"He said,"_s, u"Holmes smiled"_s, u"Holmes smiled"_s, {u"Holmes"_s}},
        {u"He said,"_s, u"Holmes’s hat"_s, u"Holmes’s hat"_s, {u"Holmes"_s}},
        {u"He said,"_s, u"Mary Ann left"_s, u"Mary Ann left"_s, {u"Mary Ann"_s}},
        {u"He said,"_s, u"Mary left"_s, u"mary left"_s, {u"Mary Ann"_s}},
        {u"She paused \u2014 "_s, u"Then ran"_s, u"then ran"_s},
        {u"He said,\u201D"_s, u"The end"_s, u"the end"_s},
        {u"He said, \u201D"_s, u"The end"_s, u"The end"_s},
        {u"He said:"_s, u"\u201CThe dog"_s, u"\u201Cthe dog"_s},
        {u"Ein Wort,"_s, u"Über alles"_s, u"über alles"_s},
        // A sentence start, or nothing before: the first letter is capitalised;
        // sentence starts inside the text too, not after abbreviations or an
        // ellipsis.
        {QString(), u"hello there. how are you"_s, u"Hello there. How are you"_s},
        {QString(), u"see e.g. the list"_s, u"See e.g. the list"_s},
        {QString(), u"wait... then"_s, u"Wait... then"_s},
        {QString(), u"it was 5 p.m. then"_s, u"It was 5 p.m. then"_s},
        {QString(), u"yes! \u201Cno\u201D. (maybe)"_s, u"Yes! \u201CNo\u201D. (Maybe)"_s},
        {QString(), u"done.) next"_s, u"Done.) Next"_s},
        {u"It rained. "_s, u"then it stopped"_s, u"Then it stopped"_s},
        {u"Really?\u201D"_s, u"yes"_s, u"Yes"_s},
        {QString(), u"ßtraße"_s, u"SStraße"_s},
        {QString(), u"3 cats"_s, u"3 cats"_s},
        // After an ellipsis or mid-sentence the first letter stays as given.
        {u"And then..."_s, u"nothing"_s, u"nothing"_s},
        {u"And then..."_s, u"Nothing"_s, u"Nothing"_s},
        {u"The dog"_s, u"barked"_s, u"barked"_s},
        {u"The dog"_s, u"Barked"_s, u"Barked"_s},
        // Spacing and doubled punctuation.
        {QString(), u"yes ,."_s, u"Yes."_s},
        {u"x "_s, u"yes ,."_s, u"yes."_s},
        {u"x "_s, u"really?."_s, u"really?"_s},
        {u"x "_s, u"one , two"_s, u"one, two"_s},
        {u"x "_s, u"one ,; : two"_s, u"one, two"_s},
        {u"x "_s, u"end . . and"_s, u"end. And"_s},
        {u"x "_s, u"so ... more"_s, u"so... more"_s},
        {u"x "_s, u"  a \t\u00A0 b\u3000"_s, u"a b"_s},
        {u"x "_s, u", and then"_s, u"and then"_s},
        {u"x "_s, u","_s, QString()},
        {u"x "_s, u" \u2028 "_s, QString()},
    };
    for (const Case &c : cases) {
        // All rows share one expectation, so the trace tells which failed; the marks make empty
        // strings and outer spaces visible.
        SCOPED_TRACE(qPrintable(u"‹"_s + c.preceding + u"› + ‹"_s + c.text + u"›"_s));
        // The arguments are not in the order of the table: text, names, then preceding text.
        EXPECT_EQ(joinMoonshineSegment(c.text, c.names, c.preceding), c.joined);
    }
}

TEST(SegmentJoin, JoinerPreviewsAgainstItsPrecedingTextAndNames)
{
    MoonshineSegmentJoiner joiner;
    EXPECT_EQ(joiner.preview(u"the dog"_s), u"The dog"_s);
    joiner.precedingText = u"Then,"_s;
    // Without known names just the first word is lowered, so "Ann" keeps its capital. Setting
    // names afterwards must take effect on the same joiner.
    EXPECT_EQ(joiner.preview(u"Mary Ann left"_s), u"mary Ann left"_s);
    joiner.names = {u"Mary Ann"_s};
    EXPECT_EQ(joiner.preview(u"Mary Ann left"_s), u"Mary Ann left"_s);
}
