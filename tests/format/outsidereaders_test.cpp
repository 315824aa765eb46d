// What outside readers make of the files we write. Their output was recorded
// by scripts/gen/format-outside-readers.sh from the fixtures these tests also
// compare our writers against, so the chain is: our writer == fixture, and the
// recorded reading of that fixture says what we meant.
#include "format/fountaincodec.h"
#include "format/markdowncodec.h"

#include "codectesting.h"
#include "common/json/json.h"
#include "printers.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::format;
namespace json = tolvi::json;
using TextRun = tolvi::format::Run;

namespace {

Paragraph para(const QString &id, QList<TextRun> runs, ParagraphKind kind = ParagraphKind::Body)
{
    return Paragraph(id, runs, kind);
}

Paragraph line(const QString &id, ParagraphKind kind, const QString &text)
{
    return Paragraph(id, {TextRun(text)}, kind);
}

QStringList htmlLines(const QString &fixture)
{
    QString html = QString::fromUtf8(tolvi::test::readFixture(fixture));
    // Our id comments pass through cmark untouched; they say nothing here.
    static const QRegularExpression idComment(u" ?<!-- p:[0-9a-z]{4,12} -->"_s);
    html.remove(idComment);
    return html.split(u'\n', Qt::SkipEmptyParts);
}

QList<QPair<QString, QString>> elements(const QString &fixture, QStringView part)
{
    const json::Value v = json::parseUtf8(tolvi::test::readFixture(fixture), fixture);
    QList<QPair<QString, QString>> out;
    for (const json::Value &e : v.toObject().value(part).toArray())
        out.append({e.toObject().value(u"type").toString(), e.toObject().value(u"text").toString()});
    return out;
}

// fountain-js element types in our kinds; it has no shot.
QString ourName(const QString &type)
{
    static const QMap<QString, QString> names = {
        {u"scene_heading"_s, u"sceneHeading"_s}, {u"action"_s, u"action"_s},
        {u"character"_s, u"character"_s},        {u"parenthetical"_s, u"parenthetical"_s},
        {u"dialogue"_s, u"dialogue"_s},          {u"transition"_s, u"transition"_s},
    };
    return names.value(type, u"?"_s + type);
}

} // namespace

TEST(OutsideReaders, CmarkRendersOurEmphasisAndEscapes)
{
    const DocumentText escapes({
        line(u"e1e1e1"_s, ParagraphKind::Heading2, u"Escapes and emphasis"_s),
        line(u"e2e2e2"_s, ParagraphKind::Body, u"Stars * and _under_ and #hash [link] `code` <tag> back\\slash x_y"_s),
        para(u"e3e3e3"_s, {TextRun(u"plain "_s), TextRun(u"it"_s, true), TextRun(u" "_s), TextRun(u"bd"_s, false, true),
                           TextRun(u" "_s), TextRun(u"bi"_s, true, true)}),
        line(u"e4e4e4"_s, ParagraphKind::Body, u"  indented"_s),
        line(u"e5e5e5"_s, ParagraphKind::Body, u"---"_s),
        line(u"e6e6e6"_s, ParagraphKind::Body, u"\u2042"_s),
        line(u"e7e7e7"_s, ParagraphKind::Body, u"Line one\u2028line two"_s),
        para(u"e8e8e8"_s, {}, ParagraphKind::SceneBreak),
        para(u"e9e9e9"_s, {}, ParagraphKind::Heading1),
    });
    EXPECT_EQ(MarkdownCodec::encode(escapes),
              QString::fromUtf8(tolvi::test::readFixture(u"format/escapes.md"_s)));

    const QStringList expected = {
        u"<h2>Escapes and emphasis</h2>"_s,
        u"<p>Stars * and _under_ and #hash [link] `code` &lt;tag&gt; back\\slash x_y</p>"_s,
        u"<p>plain <em>it</em> <strong>bd</strong> <em><strong>bi</strong></em></p>"_s,
        // cmark escapes only ASCII punctuation: the backslash before a space shows.
        u"<p>\\  indented</p>"_s,
        u"<p>---</p>"_s,
        // Likewise before the asterism.
        u"<p>\\\u2042</p>"_s,
        u"<p>Line one<br>line two</p>"_s,
        // cmark has no scene break of ours.
        u"<p>\u2042</p>"_s,
        u"<h1></h1>"_s,
    };
    EXPECT_EQ(htmlLines(u"format/outside/escapes.cmark.html"_s), expected);

    EXPECT_EQ(htmlLines(u"format/outside/example.cmark.html"_s),
              (QStringList{u"<h2>Chapter One</h2>"_s,
                           u"<p>She said <em>no</em>. Then <strong>left</strong>.</p>"_s,
                           u"<p>\u2042</p>"_s,
                           u"<p>Line one<br>line two</p>"_s,
                           u"<p>5 * 3 [approx] #2 &lt;b&gt; x_y \\ z</p>"_s}));
}

TEST(OutsideReaders, FountainJsClassifiesOurExampleAsWeDo)
{
    const QString file = QString::fromUtf8(tolvi::test::readFixture(u"format/example.fountain"_s));
    QStringList ours;
    const DocumentText decoded = FountainCodec::decode(file);
    for (const Paragraph &p : decoded.paragraphs())
        ours.append(wireName(p.kind()).toString());

    QStringList theirs;
    for (const auto &[type, text] : elements(u"format/outside/example.fountain-js.json"_s, u"notesRemoved"))
        theirs.append(ourName(type));
    // It has no shot element: the shot reads as action there.
    QStringList oursWithoutShot = ours;
    oursWithoutShot.replace(ours.indexOf(u"shot"_s), u"action"_s);
    EXPECT_EQ(theirs, oursWithoutShot);

    // As written, it keeps our trailing id note in the line, so the cue block
    // and the "TO:" transition no longer look like one.
    QStringList asWritten;
    for (const auto &[type, text] : elements(u"format/outside/example.fountain-js.json"_s, u"asWritten"))
        asWritten.append(ourName(type));
    EXPECT_EQ(asWritten, (QStringList{u"sceneHeading"_s, u"action"_s, u"action"_s, u"action"_s, u"action"_s,
                                      u"sceneHeading"_s, u"action"_s}));
}

TEST(OutsideReaders, FountainJsReadsOurSaferFormsAsIntended)
{
    const DocumentText mends({
        line(u"aaa1"_s, ParagraphKind::Character, u"Мара"_s),
        line(u"aaa2"_s, ParagraphKind::Dialogue, u"Да."_s),
        line(u"aaa3"_s, ParagraphKind::Action, u"!bang"_s),
        line(u"aaa4"_s, ParagraphKind::Action, u"==="_s),
        line(u"aaa5"_s, ParagraphKind::Action, u"Rain."_s),
        line(u"aaa6"_s, ParagraphKind::Dialogue, u"Hello."_s),
        line(u"aaa7"_s, ParagraphKind::Parenthetical, u"beat"_s),
        line(u"aaa8"_s, ParagraphKind::Transition, u"INT. CUT TO:"_s),
        line(u"aaa9"_s, ParagraphKind::Character, u"MARA"_s),
        line(u"aab1"_s, ParagraphKind::Dialogue, u"(sighs)"_s),
    });
    const QString file = QString::fromUtf8(tolvi::test::readFixture(u"format/mends.fountain"_s));
    EXPECT_EQ(FountainCodec::encode(mends), file);

    const auto theirs = elements(u"format/outside/mends.fountain-js.json"_s, u"notesRemoved");
    const QList<QPair<QString, QString>> expected = {
        {u"character"_s, u"МАРА"_s},  // the "@" forces a cue there too
        {u"dialogue"_s, u"Да."_s},
        {u"action"_s, u"!bang"_s},    // one "!" taken, as ours does
        {u"action"_s, u"==="_s},
        {u"action"_s, u"Rain."_s},
        // Kinds that only our note carries read by their form there.
        {u"action"_s, u"Hello.\n(beat)"_s},
        {u"transition"_s, u"> INT. CUT TO:"_s},
        {u"character"_s, u"MARA"_s},
        {u"parenthetical"_s, u"(sighs)"_s},
    };
    EXPECT_EQ(theirs, expected);
}
