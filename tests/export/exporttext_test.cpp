/*
 * Checks the exporter's text helpers with small tables and single values: merging and tightening
 * runs, wrapping script text, escaping XML, formatting times and counting words. The run builders
 * keep the tables short, and withWords makes a manuscript of a given length for the rounding
 * cases.
 */
#include "export/exporttext.h"

#include "exporttestsupport.h"

#include <gtest/gtest.h>

using namespace tolvi::exporting;

namespace {
ExportRun plain(const QString &t) { return {t, false, false}; }
ExportRun it(const QString &t) { return {t, true, false}; }
ExportRun bold(const QString &t) { return {t, false, true}; }
ExportRun both(const QString &t) { return {t, true, true}; }

// Each gap is a no-break space, a space and a line feed together, so a counter has to take mixed
// white space as one separator. Zero words give one empty run.
ExportManuscript withWords(qint64 n)
{
    ExportManuscript m;
    QStringList words;
    for (qint64 i = 0; i < n; ++i)
        words << u"w"_qs;
    m.documents.append({u"d"_qs, false, 0, {ParagraphBlock{{plain(words.join(u"\u00A0 \n"_qs))}}}});
    return m;
}
} // namespace

TEST(ExportText, NormalisesAndTightensRuns)
{
    struct Case
    {
        const char *name;
        QList<ExportRun> in;
        QList<ExportRun> out;
    };
    const Case normal[] = {
        {"empties dropped, equal neighbours merged", {plain(u"a"_qs), it(u""_qs), plain(u"b"_qs), it(u"c"_qs)},
         {plain(u"ab"_qs), it(u"c"_qs)}},
        {"nothing", {}, {}},
    };
    for (const Case &c : normal) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalizeRuns(c.in), c.out);
    }
    const Case tight[] = {
        {"space moves out of the italic", {plain(u"a"_qs), it(u" b "_qs), plain(u"c"_qs)},
         {plain(u"a "_qs), it(u"b"_qs), plain(u" c"_qs)}},
        {"space stays italic where the next run is italic too", {it(u"x "_qs), both(u"y"_qs)},
         {it(u"x "_qs), both(u"y"_qs)}},
        {"all-space emphasis becomes plain", {plain(u"a"_qs), bold(u" \n "_qs), plain(u"b"_qs)},
         {plain(u"a \n b"_qs)}},
        {"line breaks count as white space", {it(u"\nx\n"_qs)}, {plain(u"\n"_qs), it(u"x"_qs), plain(u"\n"_qs)}},
    };
    for (const Case &c : tight) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tightenRuns(c.in), c.out);
    }
}

TEST(ExportText, ScriptTextParensAndXml)
{
    EXPECT_EQ(wrapParens(u"beat"_qs), u"(beat)"_qs);
    EXPECT_EQ(wrapParens(u"  (beat)  "_qs), u"(beat)"_qs);
    EXPECT_EQ(wrapParens(u""_qs), u"()"_qs);
    // A lone opening parenthesis does not count as already wrapped, so it gets a pair of its own.
    EXPECT_EQ(wrapParens(u"("_qs), u"(()"_qs);
    EXPECT_EQ(displayScriptText({ScriptElementKind::Character, u"straße"_qs}), u"STRASSE"_qs);
    EXPECT_EQ(displayScriptText({ScriptElementKind::Parenthetical, u"quietly"_qs}), u"(quietly)"_qs);
    EXPECT_EQ(displayScriptText({ScriptElementKind::Dialogue, u"Hi."_qs}), u"Hi."_qs);
    // U+0001 and U+FFFE are not allowed in XML 1.0 and drop out, while tab, line feed and carriage
    // return stay.
    EXPECT_EQ(xmlEscape(u"a\u0001\t\n\r\uFFFE<b> & \"c\" 'd'"_qs), u"a\t\n\r&lt;b&gt; &amp; &quot;c&quot; 'd'"_qs);
    EXPECT_EQ(isoSeconds(1714558830123456), u"2024-05-01T10:20:30Z"_qs);
    EXPECT_EQ(isoSeconds(0), u"1970-01-01T00:00:00Z"_qs);
}

TEST(ExportText, CountsWords)
{
    // Seven is Chapter One (2), He runs. (2) and onetwo, three, four (3). The scene break and the
    // document title add nothing, and the ideographic space U+3000 parts words.
    ExportManuscript m;
    m.documents.append({u"a"_qs, false, 0,
                        {HeadingBlock{1, u"Chapter One"_qs}, SceneBreakBlock{},
                         ScriptBlock{ScriptElementKind::Action, u"He runs."_qs},
                         ParagraphBlock{{plain(u"  one"_qs), it(u"two "_qs), plain(u"three\u3000four"_qs)}}}});
    // "onetwo" is one word: runs are joined without a space.
    EXPECT_EQ(manuscriptWordCount(m), 7);
    // Below 100 the count is exact; from there it goes to the nearest hundred, halves up: 149
    // gives 100, 150 gives 200.
    const std::pair<qint64, const char *> cases[] = {
        {0, "about 0 words"}, {1, "about 1 words"}, {99, "about 99 words"}, {100, "about 100 words"},
        {149, "about 100 words"}, {150, "about 200 words"}, {123456, "about 123,500 words"},
    };
    for (const auto &[n, text] : cases) {
        SCOPED_TRACE(n);
        EXPECT_EQ(approximateWordCount(withWords(n)), QString::fromUtf8(text));
    }
}
