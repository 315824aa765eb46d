// The reader on real files: LibreOffice's RTF, hand-written Scrivener RTF, and
// the plain text Debian's unrtf reads from the same files (committed by
// scripts/gen/scriv-fixtures.sh).
#include "scriv/rtfdocument.h"
#include "scriv/scriptlayout.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

using namespace tolvi::scriv;
using tolvi::test::readFixture;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

RtfDocument load(const char *name)
{
    return RtfDocument::parse(readFixture(QStringLiteral("scriv/%1.rtf").arg(QLatin1String(name))));
}

QString normalised(const QString &text)
{
    static const QRegularExpression space(QStringLiteral("[ \\t\\n\\r\\f\\x{2028}]+"));
    return QString(text).replace(space, QStringLiteral(" ")).trimmed();
}

QStringList plains(const RtfDocument &doc)
{
    QStringList out;
    for (const RtfParagraph &p : doc.paragraphs())
        out << p.plain;
    return out;
}

TEST(RtfFixtures, PlainTextMatchesUnrtf)
{
    // Known differences, all on unrtf's side:
    // - it starts with "###" comment lines, then prints the \info group
    //   (TITLE:, AUTHOR:) and a line of dashes before the body; we skip \info
    //   as a destination, so everything up to the dashes is dropped here;
    // - it writes \tab, \line and \cell as runs of spaces, tabs and line feeds,
    //   and \par as one or two line feeds, which the white-space
    //   normalisation on both sides absorbs.
    // Nothing else differs on these files.
    for (const char *name : {"lo-ascii", "lo-styled", "lo-table", "hand-plain"}) {
        SCOPED_TRACE(name);
        const RtfDocument doc = load(name);
        ASSERT_FALSE(doc.refusal());
        ASSERT_TRUE(doc.objects().isEmpty()) << "the cross-check is for files without fields or objects";
        ASSERT_TRUE(doc.atoms().isEmpty());
        ASSERT_FALSE(QRegularExpression(QStringLiteral("\\\\u-?[0-9]")).match(QString::fromLatin1(doc.bytes())).hasMatch());

        const QString reading = QString::fromUtf8(readFixture(QStringLiteral("scriv/unrtf/%1.txt").arg(QLatin1String(name))));
        QStringList lines = reading.split(u'\n');
        const qsizetype dashes = lines.indexOf(QStringLiteral("-----------------"));
        ASSERT_GE(dashes, 0);
        lines = lines.mid(dashes + 1);
        lines.removeIf([](const QString &l) { return l.startsWith(u"###"); });
        EXPECT_EQ(normalised(plains(doc).join(u'\n')), normalised(lines.join(u'\n')));
    }
}

TEST(RtfFixtures, LibreOfficeFiles)
{
    const RtfDocument unicode = load("lo-unicode");
    EXPECT_FALSE(unicode.refusal());
    QStringList texts = plains(unicode);
    texts.removeAll(QString());
    EXPECT_EQ(texts, (QStringList{u"Caf\u00E9 and na\u00EFve words."_qs, u"A dash \u2014 and \u201Cquotes\u201D."_qs}));

    const RtfDocument styled = load("lo-styled");
    QHash<QString, RtfCharStyle> styleOf;
    for (const RtfInline &in : styled.paragraphs()[0].inlines)
        styleOf.insert(std::get<RtfTextRun>(in).text, std::get<RtfTextRun>(in).style);
    EXPECT_TRUE(styleOf["bold"].bold);
    EXPECT_FALSE(styleOf["Plain "].bold);
    EXPECT_TRUE(styleOf["italic"].italic);
    EXPECT_TRUE(styleOf["under"].underline);
    EXPECT_TRUE(styleOf["struck"].strike);
    EXPECT_EQ(styled.paragraphs()[0].plain, u"Plain bold italic under struck H2O x2.");

    // \dn and \up are raised text, not \sub and \super: they share their own key.
    EXPECT_FALSE(styleOf["2"].subscript);

    const RtfDocument table = load("lo-table");
    QStringList tableRows;
    for (const RtfParagraph &p : table.paragraphs())
        if (!p.plain.isEmpty())
            tableRows << p.plain + (p.refusal && p.refusal->code == RefusalCode::Table ? u" [table]"_qs : u""_qs);
    EXPECT_EQ(tableRows, (QStringList{"Before the table.", "cell one [table]", "cell two [table]", "After the table."}));

    const RtfDocument link = load("lo-link");
    ASSERT_EQ(link.atoms().size(), 1);
    EXPECT_EQ(link.atoms()[0].kind, AtomKind::Hyperlink);
    EXPECT_EQ(link.atoms()[0].target, u"https://example.org/");
    EXPECT_EQ(link.atoms()[0].display, u"a site");
    EXPECT_EQ(link.paragraphs()[0].plain, u"Link to a site here.");
    EXPECT_EQ(link.paragraphs()[0].text, u"Link to \u27E6link:0\u27E7 here.");
}

TEST(RtfFixtures, ScrivenerMarkupFiles)
{
    const RtfDocument markup = load("hand-scrivener-markup");
    EXPECT_FALSE(markup.refusal());
    QStringList texts;
    for (const RtfParagraph &p : markup.paragraphs())
        texts << p.text;
    EXPECT_EQ(texts, (QStringList{u"\u27E6style:0\u27E7Chapter one\u27E6style:1\u27E7"_qs,
                                  u"She said \u27E6note:2\u27E7hello."_qs,
                                  u"A footnote\u27E6note:3\u27E7 ends."_qs, u"\u27E6img:4\u27E7"_qs}));
    ASSERT_EQ(markup.atoms().size(), 5);
    EXPECT_EQ(markup.atoms()[2].notes,
              (QList<NotePart>{{NoteKind::Annotation, "check this", QString("{\\colortbl;\\red255\\green0\\blue0;}")}}));
    EXPECT_EQ(markup.atoms()[3].notes, (QList<NotePart>{{NoteKind::Footnote, "see <$Scr_Cs::1>here", std::nullopt}}));
    EXPECT_EQ(markup.atoms()[4].target, u"map.png");
    // Byte ranges point back at the escaped source of the marker.
    const RtfAtom &marker = markup.atoms()[0];
    EXPECT_EQ(markup.bytes().mid(marker.startByte, marker.endByte - marker.startByte), "<$Scr_Ps::0>");

    const RtfDocument links = load("hand-scrivener-links");
    EXPECT_EQ(plains(links), (QStringList{"See this remark and the next scene.", "kept", "across"}));
    ASSERT_EQ(links.atoms().size(), 4);
    EXPECT_EQ(links.atoms()[0].kind, AtomKind::Comment);
    EXPECT_EQ(links.atoms()[0].target, u"0F3A");
    EXPECT_EQ(links.atoms()[1].kind, AtomKind::DocumentLink);
    EXPECT_EQ(links.atoms()[1].target, u"7B2C");
    EXPECT_EQ(links.atoms()[2].kind, AtomKind::NoteMarker);
    EXPECT_EQ(links.atoms()[3].kind, AtomKind::NoteMarker);
    for (const RtfParagraph &p : links.paragraphs())
        EXPECT_FALSE(p.refusal) << p.index;
}

TEST(RtfFixtures, MacRomanFiles)
{
    EXPECT_EQ(plains(load("hand-mac-roman"))[0], u"Caf\u00E9 \u2022 \u20AC");
    EXPECT_EQ(plains(load("hand-mac-font"))[0], u"Caf\u00E9 Caf\u00E9");
}

TEST(RtfFixtures, ScreenplayElementsFromTheirLayout)
{
    const RtfDocument doc = load("hand-screenplay");
    QStringList kinds;
    ParagraphLayout layout;
    std::optional<tolvi::format::ParagraphKind> previous;
    for (const RtfParagraph &p : doc.paragraphs()) {
        if (p.plain.isEmpty())
            continue;
        // The layout words stand between the paragraph's start and its text.
        const int textStart = doc.charStart()[p.record.firstChar];
        layout = layout.apply(QString::fromLatin1(doc.bytes().mid(p.record.startByte, textStart - p.record.startByte)));
        previous = scriptKind(p.plain, layout, ScriptStyle::Screenplay, previous);
        kinds << tolvi::format::paragraphKinds[int(*previous)].wire.toString();
    }
    EXPECT_EQ(kinds, (QStringList{"sceneHeading", "action", "character", "parenthetical", "dialogue", "transition"}));
}

} // namespace
