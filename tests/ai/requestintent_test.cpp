/*
 * Checks how the wording of a request sorts it into a paragraph request, a project-wide one or one
 * that needs Full AI, under both mode policies. Hand-written cases go through the classifier and
 * the two smaller checks for prose and fuzzing. A fixture then compares the same three calls, and
 * the exact match positions of the five patterns beneath them, with recorded answers. Small
 * helpers bring the patterns' matches and the fixture's JSON into one form, so that a plain
 * comparison is enough. The tests share no state, and the last one sets a time limit on a long
 * text.
 */
#include "ai/requestintent.h"
#include "common/json/json.h"
#include "common/text/ecmaregex.h"
#include "testsupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using ai::AiModePolicy;
using ai::RequestKind;

namespace {

// A text with a lone surrogate where the marker stands.
QString lone(QString text, char16_t surrogate = 0xD800)
{
    // A C++ literal can't spell a surrogate as a universal character name, so the section sign
    // stands in for it and is swapped here. The default is a high surrogate; 0xDC00 gives a low
    // one.
    return text.replace(u'\u00A7', QChar(surrogate));
}

// One wording with the kind expected under the Editing policy and under the Full policy.
struct IntentCase
{
    QString text;
    RequestKind editing;
    RequestKind full;
};

// Asking for prose outranks a project-wide wording under Editing: "continue through the whole
// book" gives NeedsFullAi there and ProjectWide under Full. A synopsis is not prose, so "write a
// synopsis for chapter 3" is ProjectWide in both. Near words such as "continuity" and "prefuzz",
// and a text of blanks, fall through to Paragraph.
TEST(RequestIntent, ClassifiesByWordingInBothModes)
{
    const IntentCase cases[] = {
        {u"edit rewrite this more tightly"_s, RequestKind::NeedsFullAi, RequestKind::Paragraph},
        {u"write a synopsis for chapter 3"_s, RequestKind::ProjectWide, RequestKind::ProjectWide},
        {u"fuzz this"_s, RequestKind::NeedsFullAi, RequestKind::Paragraph},
        {u"rename Tom to Anna"_s, RequestKind::ProjectWide, RequestKind::ProjectWide},
        {u"change the Tom character to Anna"_s, RequestKind::ProjectWide, RequestKind::ProjectWide},
        {u"re-gender Sam"_s, RequestKind::ProjectWide, RequestKind::ProjectWide},
        {u"merge these scenes"_s, RequestKind::ProjectWide, RequestKind::ProjectWide},
        {u"chapters 3 to 5"_s, RequestKind::ProjectWide, RequestKind::ProjectWide},
        {u"fix typos in the book"_s, RequestKind::ProjectWide, RequestKind::ProjectWide},
        {u"use British spelling throughout"_s, RequestKind::ProjectWide, RequestKind::ProjectWide},
        {u"tidy the Mind Map"_s, RequestKind::ProjectWide, RequestKind::ProjectWide},
        {u"continue"_s, RequestKind::NeedsFullAi, RequestKind::Paragraph},
        {u"Continuing"_s, RequestKind::NeedsFullAi, RequestKind::Paragraph},
        {u"continuity"_s, RequestKind::Paragraph, RequestKind::Paragraph},
        {u"check that names are consistent"_s, RequestKind::ProjectWide, RequestKind::ProjectWide},
        {u" \t\n "_s, RequestKind::Paragraph, RequestKind::Paragraph},
        {u"  edit   "_s, RequestKind::Paragraph, RequestKind::Paragraph},
        {u"prefuzz"_s, RequestKind::Paragraph, RequestKind::Paragraph},
        {u"fuzzes"_s, RequestKind::NeedsFullAi, RequestKind::Paragraph},
        {u"fuzzed"_s, RequestKind::NeedsFullAi, RequestKind::Paragraph},
        {u"continue through the whole book"_s, RequestKind::NeedsFullAi, RequestKind::ProjectWide},
        {lone(u"fix the comma \u00A7 here"_s), RequestKind::Paragraph, RequestKind::Paragraph},
        {lone(u"rewrite \u00A7 it"_s, 0xDC00), RequestKind::NeedsFullAi, RequestKind::Paragraph},
    };
    for (const IntentCase &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ai::classifyRequest(c.text, AiModePolicy::Editing), c.editing);
        EXPECT_EQ(ai::classifyRequest(c.text, AiModePolicy::Full), c.full);
    }
    EXPECT_EQ(ai::toString(RequestKind::NeedsFullAi), u"RequestKind.needsFullAi"_s);
}

TEST(RequestIntent, SummaryWordingIsNotProse)
{
    EXPECT_FALSE(ai::isGenerativeRequest(u"write a synopsis"_s));
    EXPECT_FALSE(ai::isGenerativeRequest(u"Draft the notes"_s));
    // A summary excuses its own verb and not the whole text: the second "write" has a scene as its
    // object and still counts.
    EXPECT_TRUE(ai::isGenerativeRequest(u"write a summary, then write a new scene"_s));
    EXPECT_TRUE(ai::isGenerativeRequest(u"write a poem"_s));
    EXPECT_TRUE(ai::isFuzzRequest(u"FUZZING please"_s));
    EXPECT_FALSE(ai::isFuzzRequest(u"fuzzy"_s));
}

// PCRE refuses a subject that is not valid UTF-16, so lone surrogates are dealt with before
// matching. Each pair is a start and an exclusive end, the form the fixture uses.
QList<std::pair<qsizetype, qsizetype>> spans(const QRegularExpression &re, const QString &text)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    QRegularExpressionMatchIterator it = re.globalMatch(text::withoutLoneSurrogates(text));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append({m.capturedStart(), m.capturedEnd()});
    }
    return out;
}

QList<std::pair<qsizetype, qsizetype>> spans(const json::Value &list)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    for (const json::Value &span : list.toArray())
        out.append({span.toArray()[0].toInt(), span.toArray()[1].toInt()});
    return out;
}

// Goes from the fixture's name back to the kind by trying each one. An unknown name marks the test
// as failed and returns Paragraph, so the remaining requests are still checked.
RequestKind kindNamed(const QString &name)
{
    for (RequestKind kind : {RequestKind::Paragraph, RequestKind::ProjectWide, RequestKind::NeedsFullAi})
        if (ai::name(kind) == name)
            return kind;
    ADD_FAILURE() << "unknown kind " << name.toStdString();
    return RequestKind::Paragraph;
}

TEST(RequestIntent, PatternsMatchWhereEcmaScriptMatches)
{
    const json::Object vectors = json::parseUtf8(test::readFixture(u"ai/wording-vectors.json"_s)).toObject();
    const json::Array requests = vectors.value(u"requests").toArray();
    // A fixture that is short or empty would let the loop below pass with little or nothing
    // compared.
    ASSERT_EQ(requests.size(), 300);
    // The keys are those of the fixture's "spans" object. The table keeps addresses, so the
    // pattern functions must return references to objects that last.
    const std::pair<QString, const QRegularExpression *> patterns[] = {
        {u"summary"_s, &ai::wording::summary()},         {u"generative"_s, &ai::wording::generative()},
        {u"fuzzing"_s, &ai::wording::fuzzing()},         {u"projectWide"_s, &ai::wording::projectWide()},
        {u"leadingEdit"_s, &ai::wording::leadingEdit()},
    };
    for (const json::Value &item : requests) {
        const json::Object request = item.toObject();
        const QString text = request.value(u"text").toString();
        SCOPED_TRACE(text.toStdString());
        // Comparing positions is stricter than comparing yes or no: a pattern that matches too
        // much, or finds one match fewer, fails here even when the classification comes out the
        // same.
        for (const auto &[key, re] : patterns)
            EXPECT_EQ(spans(*re, text), spans(request.value(u"spans").toObject().value(key))) << key.toStdString();
        EXPECT_EQ(ai::isGenerativeRequest(text), request.value(u"generative").toBool());
        EXPECT_EQ(ai::isFuzzRequest(text), request.value(u"fuzz").toBool());
        EXPECT_EQ(ai::classifyRequest(text, AiModePolicy::Editing), kindNamed(request.value(u"editing").toString()));
        EXPECT_EQ(ai::classifyRequest(text, AiModePolicy::Full), kindNamed(request.value(u"full").toString()));
    }
}

TEST(RequestIntent, LongRequestsClassifyInMilliseconds)
{
    QString text;
    // The phrase has 57 characters, so 176 rounds give 10,032. It repeats words that occur in the
    // wordings, which gives a backtracking pattern many places to start from.
    while (text.size() < 10000)
        text += u"make the old chapters throughout mark flesh out re write "_s;
    QElapsedTimer timer;
    timer.start();
    for (AiModePolicy mode : {AiModePolicy::Editing, AiModePolicy::Full})
        ai::classifyRequest(text, mode);
    // The limit covers both policies together, not each one.
    EXPECT_LT(timer.elapsed(), 200);
}

} // namespace
