/*
 * Checks filling of placeholder tags, titles taken from the first line of a text, and reading of
 * the XML that holds comments. The tag and title tests build their input with doc(), call one
 * function and compare plain text, runs or the list of tags left in place. The comment tests hand
 * raw bytes to parseComments and look entries up by upper-case id. Two tests also set a time
 * limit, so that cost growing much faster than the input fails.
 */
#include "scriv/scrivtext.h"

#include "scrivtest.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace tolvi::scriv;
using tolvi::format::DocumentText;
using tolvi::format::Paragraph;
using R = tolvi::format::Run;

namespace {

// Numbers the ids by position, p0aaa, p1aaa and so on, so that an expected Paragraph can be
// written out by hand.
DocumentText doc(const QList<QList<R>> &paragraphs)
{
    QList<Paragraph> out;
    int n = 0;
    for (const auto &runs : paragraphs)
        out.append(Paragraph(QStringLiteral("p%1aaa").arg(n++), runs));
    return DocumentText(out);
}

// Makes one run per string. Callers with a braced list name its type, because a bare one could fit
// both overloads.
DocumentText doc(const QStringList &paragraphs)
{
    QList<QList<R>> runs;
    for (const QString &p : paragraphs)
        runs.append({R(p)});
    return doc(runs);
}

TEST(ScrivText, FillsTags)
{
    struct Case { const char *name; std::optional<QString> author; QString in; QString out; QStringList kept; };
    // White space in the author collapses first, so three words give Jane, Public and Jane Q.
    // Public. The single word Jane has no surname, so that tag stays in the text and is reported.
    // Kept tags are told apart by their suffix: $wc and $wc:1 are two entries, a repeated $wc is
    // one.
    const Case cases[] = {
        {"three author words", "  Jane   Q.  Public ", "<$fullname>|<$forename>|<$surname>|<$author>|<$lastname>",
         "Jane Q. Public|Jane|Public|Jane Q. Public|Public", {}},
        {"one-word author", "Jane", "<$fullname> <$firstname> <$surname>", "Jane Jane <$surname>", {"<$surname>"}},
        {"no author", std::nullopt, "<$Title> by <$author>", "Novel by <$author>", {"<$author>"}},
        {"capitals and format suffix", "A", "<$TITLE>/<$projecttitle:uppercase>/<$abbr_title>/<$shorttitle#2>",
         "Novel/Novel/Novel/Novel", {}},
        {"keep-with-next removed, word count kept once", "A", "a<$scrkeepwithnext>b <$wc> <$wc> <$wc:1>",
         "ab <$wc> <$wc> <$wc:1>", {"<$wc>", "<$wc:1>"}},
        {"not a tag", "A", "a <$> <$1> $title", "a <$> <$1> $title", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FilledTags f = fillScrivenerTags(doc(QStringList{c.in}), c.author, QStringLiteral("Novel"));
        EXPECT_EQ(f.text.plainText(), c.out);
        EXPECT_EQ(f.keptTags, c.kept);
    }

    // Tags in several paragraphs are reported once; the runs keep their ids, kinds and styles.
    const DocumentText styled = doc(QList<QList<R>>{
        {R("by "), R("<$author>", true), R("<$scrkeepwithnext>", false, true)}, {R("<$wc> plain")}, {R("<$wc>")}});
    const FilledTags f = fillScrivenerTags(styled, QStringLiteral("Ann Lee"), QStringLiteral("T"));
    EXPECT_EQ(f.keptTags, QStringList{"<$wc>"});
    ASSERT_EQ(f.text.paragraphs().size(), 3);
    // The keep-with-next run ends up empty and drops out, which leaves two of the three runs. The
    // name takes the style of the run that held its tag.
    EXPECT_EQ(f.text.paragraphs()[0], Paragraph("p0aaa", {R("by "), R("Ann Lee", true)}));
    EXPECT_EQ(f.text.paragraphs()[1], styled.paragraphs()[1]);

    // A tag split over two runs is not found.
    const FilledTags split = fillScrivenerTags(doc(QList<QList<R>>{{R("<$ti"), R("tle>", true)}}), {}, "T");
    // Plain text joins the two runs, so the tag looks whole here although neither run contained
    // it.
    EXPECT_EQ(split.text.plainText(), "<$title>");
}

TEST(ScrivText, UnfilledTextComesBackUnchanged)
{
    const DocumentText plain = doc(QStringList{"no tags", "<$wc> only"});
    const FilledTags f = fillScrivenerTags(plain, QStringLiteral("A B"), QStringLiteral("T"));
    EXPECT_EQ(f.text, plain);
    EXPECT_EQ(f.keptTags, QStringList{"<$wc>"});
}

TEST(ScrivText, TagFillingIsLinear)
{
    // Each repeat has 14 characters, 1,120,000 in total with 80,000 tags. Filling in T leaves 7
    // characters per repeat.
    const QString big = QString("word <$title> ").repeated(80000); // over 1 MB
    QElapsedTimer timer;
    timer.start();
    const FilledTags f = fillScrivenerTags(doc(QStringList{big}), {}, QStringLiteral("T"));
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(f.text.plainText().size(), QString("word T ").size() * 80000);
}

TEST(ScrivText, FirstLineTitle)
{
    const QString sixty = QString("abcd ").repeated(12).left(60);
    struct Case { const char *name; QStringList in; std::optional<QString> out; };
    // The limit is 60 characters before the ellipsis. With a space at index 40 the cut falls back
    // to that space. A space at index 20 is too early, so 20 + 1 + 39 = 60 characters stay and the
    // word is split.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"blank only", {"   ", "\t"}, std::nullopt},
        {"first with text", {"  ", " The  first\tline ", "second"}, "The first line"},
        {"exactly 60", {QString(60, 'x')}, QString(60, 'x')},
        {"61 without spaces", {QString(61, 'x')}, QString(60, 'x') + QChar(0x2026)},
        {"70 with a late space", {QString(40, 'a') + " " + QString(29, 'b')}, QString(40, 'a') + QChar(0x2026)},
        {"space too early", {QString(20, 'a') + " " + QString(49, 'b')}, QString(20, 'a') + " " + QString(39, 'b') + QChar(0x2026)},
        {"line break inside", {QString("one") + QChar(0x2028) + "two"}, "one two"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstLineTitle(doc(c.in)), c.out);
    }
}

TEST(ScrivText, ParsesComments)
{
    const QByteArray file =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Comments>"
        "<Comment ID=\"ab-1\" Footnote=\"No\"> plain <![CDATA[text]]> </Comment>"
        "<Comment Footnote=\"Yes\">no id</Comment>"
        "<Group><Comment ID=\"Fn\" Footnote=\"Yes\">{\\rtf1 one {\\i two}\\par three\\{\\\\Scrv_fn=x\\\\end_Scrv_fn\\}}</Comment></Group>"
        "<Comment ID=\"AB-1\">later &amp; last</Comment>"
        "</Comments>";
    const QHash<QString, ScrivComment> map = parseComments(file);
    // Four comments give two entries: one has no ID and is left out, and ab-1 and AB-1 share a
    // key, where the later one wins. The id field keeps the spelling of the file, as Fn under the
    // key FN shows.
    ASSERT_EQ(map.size(), 2);
    EXPECT_EQ(map.value("AB-1"), (ScrivComment{"AB-1", "later & last", false}));
    EXPECT_EQ(map.value("FN"), (ScrivComment{"Fn", "one two three [Footnote: x]", true}));
}

TEST(ScrivText, BadCommentFilesGiveTheEmptyMap)
{
    QByteArray deep = "<Comments>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // Expanded, b would be 100 characters, c 1000 and d 10,000, so the five references would grow
    // to 50,000.
    const QByteArray bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE C [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
        "<Comments><Comment ID=\"x\">&d;&d;&d;&d;&d;</Comment></Comments>";
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(parseComments(std::nullopt).isEmpty());
    EXPECT_TRUE(parseComments(QByteArray()).isEmpty());
    EXPECT_TRUE(parseComments(QByteArray("<Comments><Comment ID=\"x\">a</Comments>")).isEmpty());
    EXPECT_TRUE(parseComments(QByteArray("not xml at all")).isEmpty());
    EXPECT_TRUE(parseComments(deep).isEmpty());
    // Entities of the document type are never expanded: the reference stays as written.
    const QHash<QString, ScrivComment> kept = parseComments(bomb);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.value("X").text, "&d;&d;&d;&d;&d;");
    EXPECT_LT(timer.elapsed(), 2000);

    // Malformed UTF-8 is replaced, not refused.
    EXPECT_EQ(parseComments(QByteArray("<C><Comment ID=\"x\">a\xff" "b</Comment></C>")).value("X").text, u"a\uFFFDb");
}

} // namespace
