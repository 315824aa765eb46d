/*
 * Checks the writing rules of Humaniser: lint() reports dashes, banned phrases and "not X but Y"
 * turns as issues with their spans, fixDashes() rewrites the dashes, and systemBlock() turns the
 * rules into prompt text. Small tables pin down the edge cases as strings made by spansOf(), and a
 * fixture of 200 sentences then compares kinds, spans and fixed text. Spans count UTF-16 units,
 * and their end is exclusive. Other tests cover the order and equality of issues, a changed list
 * of phrases and the time a long text takes.
 */
#include "ai/values/humaniser.h"
#include "common/json/json.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using ai::Humaniser;
using ai::LintIssue;
using ai::LintKind;

namespace {

// A text with a lone surrogate where the marker stands.
QString lone(QString text, char16_t surrogate = 0xD800)
{
    return text.replace(u'\u00A7', QChar(surrogate));
}

Humaniser rulesBanning(const QStringList &banned)
{
    Humaniser rules;
    rules.banned = banned;
    return rules;
}

// Joins the issues with blanks, so a text without issues gives an empty string and one comparison
// covers number, order, kind, span and text.
QString spansOf(const QList<LintIssue> &issues)
{
    QStringList out;
    for (const LintIssue &issue : issues)
        out.append(issue.toString());
    return out.join(u' ');
}

struct DashCase
{
    QString text;
    QString issues;
    QString fixed;
};

TEST(Lint, FindsAndFixesDashesExceptRanges)
{
    const Humaniser none;
    // What stands around the dash decides the fix: an ellipsis at the end of a line or before a
    // closing quote, nothing at the start of a line, no second comma beside an existing one, and a
    // comma elsewhere. A quote followed directly by a letter does not count as closing. The lone
    // surrogate must survive and count as one unit.
    const DashCase cases[] = {
        {u"1990\u20131995"_s, u""_s, u"1990\u20131995"_s},
        {u"1990 \u2013 1995"_s, u"LintIssue(emDash, 5-6, \"\u2013\")"_s, u"1990, 1995"_s},
        {u"He left--fast"_s, u"LintIssue(emDash, 7-9, \"--\")"_s, u"He left, fast"_s},
        {u"He waited \u2014"_s, u"LintIssue(emDash, 10-11, \"\u2014\")"_s, u"He waited\u2026"_s},
        {u"He waited\u2014\nThen"_s, u"LintIssue(emDash, 9-10, \"\u2014\")"_s, u"He waited\u2026\nThen"_s},
        {u"\u201CWait\u2014\u201D"_s, u"LintIssue(emDash, 5-6, \"\u2014\")"_s, u"\u201CWait\u2026\u201D"_s},
        {u"\u201CWait\u2014\u201D he said"_s, u"LintIssue(emDash, 5-6, \"\u2014\")"_s, u"\u201CWait\u2026\u201D he said"_s},
        {u"\u201CWait\u2014\u201Dx"_s, u"LintIssue(emDash, 5-6, \"\u2014\")"_s, u"\u201CWait, \u201Dx"_s},
        {u"Well \u2014 that"_s, u"LintIssue(emDash, 5-6, \"\u2014\")"_s, u"Well, that"_s},
        {u"Yes, \u2014 no"_s, u"LintIssue(emDash, 5-6, \"\u2014\")"_s, u"Yes, no"_s},
        {u"\u2014 Start"_s, u"LintIssue(emDash, 0-1, \"\u2014\")"_s, u"Start"_s},
        {u"End.\n\t\u2014  Next"_s, u"LintIssue(emDash, 6-7, \"\u2014\")"_s, u"End.\nNext"_s},
        {u"word \u2014, then"_s, u"LintIssue(emDash, 5-6, \"\u2014\")"_s, u"word, then"_s},
        {u"a\u20131"_s, u"LintIssue(emDash, 1-2, \"\u2013\")"_s, u"a, 1"_s},
        {lone(u"x \u00A7\u2014y"_s), u"LintIssue(emDash, 3-4, \"\u2014\")"_s, lone(u"x \u00A7, y"_s)},
        {u""_s, u""_s, u""_s},
    };
    for (const DashCase &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(spansOf(none.lint(c.text)), c.issues);
        EXPECT_EQ(Humaniser::fixDashes(c.text), c.fixed);
    }
}

TEST(Lint, BannedPhrasesMatchWholeWordsWithEitherApostropheInAnyCase)
{
    // Brackets and the plus sign must match literally: read as a pattern, "a+b" would also find
    // "aab". The empty phrase must match nothing, or it would report issues everywhere.
    const Humaniser rules = rulesBanning({u"its a"_s, u"it's worth noting"_s, u"(see above)"_s, u"a+b"_s, u""_s});
    const std::pair<QString, QString> cases[] = {
        {u"Its a trap."_s, u"LintIssue(bannedPhrase, 0-5, \"Its a\")"_s},
        {u"bits a piece"_s, u""_s},
        {u"its ab"_s, u""_s},
        {u"IT\u2019S WORTH NOTING that"_s, u"LintIssue(bannedPhrase, 0-17, \"IT\u2019S WORTH NOTING\")"_s},
        {u"it's worth noting"_s, u"LintIssue(bannedPhrase, 0-17, \"it's worth noting\")"_s},
        {u"as (see above) and (see_above)"_s, u"LintIssue(bannedPhrase, 3-14, \"(see above)\")"_s},
        {u"a+b and aab"_s, u"LintIssue(bannedPhrase, 0-3, \"a+b\")"_s},
        {u"\u00e9its a"_s, u""_s},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(spansOf(rules.lint(text)), expected);
    }
}

// The mark that closes the first half may itself be a full stop or a
// semicolon; a sentence end inside the gap before it breaks the match.
TEST(Lint, NotXButYNeedsBothHalvesInOneSentence)
{
    const Humaniser none;
    // The second half has to follow the closing mark directly, so "; then it was" does not count.
    // An exclamation mark or a line feed parts the halves, and a gap of 61 characters is too long.
    const std::pair<QString, int> cases[] = {
        {u"It was not the rain, it was the wind."_s, 1},
        {u"This is not just a job but a calling."_s, 1},
        {u"It wasn\u2019t anger; it was fear."_s, 1},
        {u"It wasn\u2019t anger; then it was fear."_s, 0},
        {u"It wasn\u2019t anger, it was fear."_s, 1},
        {u"It was not the rain. Then it was the wind."_s, 0},
        {u"It was not the rain! it was the wind"_s, 0},
        {u"not only late\nbut rude"_s, 0},
        {u"It was not "_s + QString(61, u'x') + u", it was"_s, 0},
        {u"not just "_s + QString(61, u'y') + u" but"_s, 0},
    };
    for (const auto &[text, count] : cases) {
        SCOPED_TRACE(text.toStdString());
        const QList<LintIssue> issues = none.lint(text);
        EXPECT_EQ(issues.size(), count);
        // Makes sure that the count does not come from another rule.
        for (const LintIssue &issue : issues)
            EXPECT_EQ(issue.kind, LintKind::NotXButY);
    }
}

TEST(Lint, IssuesAreSortedByStartAndComparedBySpan)
{
    const Humaniser rules = rulesBanning({u"tapestry"_s});
    // The three findings overlap: the phrase starts at 13 and the dash at 21, both inside the turn
    // that begins before them. The dash itself closes the first half.
    const QList<LintIssue> issues = rules.lint(u"It was not a tapestry\u2014it was rope"_s);
    ASSERT_EQ(issues.size(), 3);
    EXPECT_EQ(issues[0].kind, LintKind::NotXButY);
    EXPECT_EQ(issues[1].kind, LintKind::BannedPhrase);
    EXPECT_EQ(issues[2].kind, LintKind::EmDash);

    const LintIssue a{LintKind::EmDash, 1, 2, u"\u2014"_s};
    const LintIssue b{LintKind::EmDash, 1, 2, u"--"_s};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Equality looks at kind, start and end but not at the text, so a and b fall together and two
    // of the three remain. The hash has to agree, or the set could keep both.
    EXPECT_EQ(QSet<LintIssue>({a, b, {LintKind::BannedPhrase, 1, 2, {}}}).size(), 2);
    EXPECT_EQ(ai::toString(LintKind::NotXButY), u"LintKind.notXButY"_s);
}

TEST(Lint, BannedPatternsFollowAChangedList)
{
    Humaniser rules = rulesBanning({u"rope"_s});
    EXPECT_EQ(rules.lint(u"rope and wire"_s).size(), 1);
    // Copied after a first lint, so anything the rules worked out from the old list would come
    // along. The copy must still follow its new list, and the original must keep its own.
    Humaniser copy = rules;
    copy.banned = {u"wire"_s};
    EXPECT_EQ(spansOf(copy.lint(u"rope and wire"_s)), u"LintIssue(bannedPhrase, 9-13, \"wire\")"_s);
    EXPECT_EQ(spansOf(rules.lint(u"rope and wire"_s)), u"LintIssue(bannedPhrase, 0-4, \"rope\")"_s);
}

// An unknown name records a failure; the EmDash returned after it merely gives the function a
// value.
LintKind kindNamed(const QString &name)
{
    for (LintKind kind : {LintKind::BannedPhrase, LintKind::EmDash, LintKind::NotXButY})
        if (ai::name(kind) == name)
            return kind;
    ADD_FAILURE() << "unknown kind " << name.toStdString();
    return LintKind::EmDash;
}

TEST(Lint, MatchesEcmaScriptOverTheSentenceCorpus)
{
    const json::Object lint =
        json::parseUtf8(test::readFixture(u"ai/wording-vectors.json"_s)).toObject().value(u"lint").toObject();
    QStringList banned;
    for (const json::Value &phrase : lint.value(u"banned").toArray())
        banned.append(phrase.toString());
    const Humaniser rules = rulesBanning(banned);
    const json::Array cases = lint.value(u"cases").toArray();
    // The fixed number keeps a cut or empty fixture from passing with no cases run.
    ASSERT_EQ(cases.size(), 200);
    for (const json::Value &item : cases) {
        const json::Object c = item.toObject();
        const QString text = c.value(u"text").toString();
        SCOPED_TRACE(text.toStdString());
        const QList<LintIssue> issues = rules.lint(text);
        const json::Array expected = c.value(u"issues").toArray();
        // Must stop the test on a mismatch, since the loop below indexes both lists.
        ASSERT_EQ(issues.size(), expected.size());
        for (qsizetype i = 0; i < issues.size(); ++i) {
            const json::Array e = expected[i].toArray();
            EXPECT_EQ(issues[i].kind, kindNamed(e[0].toString()));
            EXPECT_EQ(issues[i].start, e[1].toInt());
            EXPECT_EQ(issues[i].end, e[2].toInt());
            // The fixture gives kind, start and end; the issue's text is checked by cutting that
            // span from the sentence.
            EXPECT_EQ(issues[i].text, text.sliced(issues[i].start, issues[i].end - issues[i].start));
        }
        EXPECT_EQ(Humaniser::fixDashes(text), c.value(u"fixed").toString());
    }
}

TEST(Lint, LongRepliesLintInMilliseconds)
{
    QStringList banned;
    for (int i = 0; i < 40; ++i)
        banned.append(u"phrase number %1's end"_s.arg(i));
    const Humaniser rules = rulesBanning(banned);
    QString reply;
    // The sentence has 60 characters, so the loop ends after 834 rounds at 50,040. None of the 40
    // phrases occurs in it, so the search for them finds no early match.
    while (reply.size() < 50000)
        reply += u"It was not the rain and not just the wind -- or - the dark, "_s;
    QElapsedTimer timer;
    timer.start();
    const QList<LintIssue> issues = rules.lint(reply);
    Humaniser::fixDashes(reply);
    EXPECT_FALSE(issues.isEmpty());
    // The limit covers lint() and fixDashes() together.
    EXPECT_LT(timer.elapsed(), 500);
}

TEST(SystemBlock, ShippedRulesPerFamilyAndEmptyRules)
{
    // Needs TOLVI_SOURCE_DIR in the environment; without it the path starts at the root and the
    // open below fails.
    QFile asset(qEnvironmentVariable("TOLVI_SOURCE_DIR") + u"/assets/ai/humanise.json"_s);
    ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
    const Humaniser rules = Humaniser::fromJson(QString::fromUtf8(asset.readAll()));
    for (const QString &family : {u"claude"_s, u"gpt"_s, u"other"_s}) {
        SCOPED_TRACE(family.toStdString());
        // The block must equal the stored text to the last character, line ends included.
        EXPECT_EQ(rules.systemBlock(family),
                  QString::fromUtf8(test::readFixture(u"ai/rules-block-"_s + family + u".txt"_s)));
    }
    EXPECT_EQ(Humaniser().systemBlock(u"claude"), u"Writing rules:"_s);
    Humaniser trailing;
    // Blanks and a line feed at the end of a rule are cut, and a family without rules of its own
    // still gets the common ones.
    trailing.common = {u"Be brief.  \n"_s};
    EXPECT_EQ(trailing.systemBlock(u"none"), u"Writing rules:\n- Be brief."_s);
}

} // namespace
