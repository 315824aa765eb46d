// The PDF writer checked from outside: poppler's pdffonts, pdfinfo and
// pdftotext (with word boxes) read every file, and qpdf --check finds no error
// in any of them.
#include "export/pdfwriter.h"

#include "../exporttestsupport.h"
#include "../packagetestsupport.h"

#include "common/assets/assetreader.h"
#include "common/errors.h"
#include "common/fakeclock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace tolvi;
using namespace tolvi::exporting;
using tolvi::exporting::test::requireTool;
using tolvi::exporting::test::runTool;
using tolvi::exporting::test::writeFile;

namespace {

// The lambda runs on the first call, so the four files are read once per process and later callers
// share the result by const reference. A test that wants to alter a font has to copy the array
// first, as BadFontFilesFailWithOneSentence does.
const PdfFonts &literata()
{
    static const PdfFonts fonts = [] {
        const AssetReader assets = AssetReader::besideProgram();
        PdfFonts f;
        f.regular = assets.bytes(u"assets/fonts/Literata-Regular.ttf");
        f.italic = assets.bytes(u"assets/fonts/Literata-Italic.ttf");
        f.bold = assets.bytes(u"assets/fonts/Literata-Bold.ttf");
        f.boldItalic = assets.bytes(u"assets/fonts/Literata-BoldItalic.ttf");
        return f;
    }();
    return fonts;
}

// Writes the file into a fresh folder and checks it with qpdf on the way.
class PdfFile
{
public:
    // Each test that builds a PdfFile gets the qpdf check for nothing more than constructing it,
    // so a test with few assertions of its own still proves that the file is valid. The check is
    // an EXPECT, so after a bad file the test goes on and shows what the other tools make of it.
    explicit PdfFile(const QByteArray &bytes) : m_path(m_dir.filePath(QStringLiteral("out.pdf")))
    {
        writeFile(m_path, bytes);
        // TOLVI_PDF_KEEP names a folder that keeps every file the tests write,
        // for looking at renders and for making the font fuzzer's seeds.
        static int kept = 0;
        // The counter is padded to three digits, giving 001.pdf, 002.pdf and so on. It is static,
        // so it runs on through all tests of one process, but a new process starts at 001 again
        // and writes over files of the same names. It only counts while the variable is set.
        if (const QString keep = qEnvironmentVariable("TOLVI_PDF_KEEP"); !keep.isEmpty())
            writeFile(QStringLiteral("%1/%2.pdf").arg(keep).arg(++kept, 3, 10, QChar(u'0')), bytes);
        const auto check = runTool(requireTool(QStringLiteral("qpdf")), {QStringLiteral("--check"), m_path});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    }
    // The folder goes when the object does, so the path may be used only while this PdfFile is
    // alive. Calls on a temporary, such as PdfFile(...).info(), work because the temporary lives
    // to the end of the full expression and the results are returned by value.
    const QString &path() const { return m_path; }

    // pdftotext of one page (1-based), lines trimmed, blank lines dropped;
    // raw keeps the order in which the text was drawn.
    QStringList pageLines(int page, bool raw = false) const
    {
        // Giving the same number as first and last page limits the output to that page; the lone
        // dash sends the text to standard output. Page 1 is the title page, so the manuscript's
        // text starts on page 2 and its header there carries number 1.
        QStringList args{QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
                         m_path, QStringLiteral("-")};
        // The switch is put at the front because the options have to come before the two file
        // arguments.
        if (raw)
            args.prepend(QStringLiteral("-raw"));
        const auto r = runTool(requireTool(QStringLiteral("pdftotext")), args);
        QStringList out;
        for (const QString &line : QString::fromUtf8(r.out).split(u'\n')) {
            const QString t = line.trimmed();
            if (!t.isEmpty() && t != u"\f")
                out.append(t);
        }
        return out;
    }
    QStringList words() const
    {
        const auto r = runTool(requireTool(QStringLiteral("pdftotext")), {m_path, QStringLiteral("-")});
        return QString::fromUtf8(r.out).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }
    // Splits each line at its first colon, so a value that holds colons itself, such as the time
    // in CreationDate, stays whole. A missing key and an empty value both read as an empty string
    // through value(); only contains() tells them apart.
    QMap<QString, QString> info() const
    {
        const auto r = runTool(requireTool(QStringLiteral("pdfinfo")), {m_path});
        QMap<QString, QString> out;
        for (const QString &line : QString::fromUtf8(r.out).split(u'\n')) {
            const qsizetype colon = line.indexOf(u':');
            if (colon > 0)
                out.insert(line.left(colon), line.mid(colon + 1).trimmed());
        }
        return out;
    }
    struct Font
    {
        QString name, type, encoding;
        bool embedded = false, subset = false;
    };
    QList<Font> fonts() const
    {
        const auto r = runTool(requireTool(QStringLiteral("pdffonts")), {m_path});
        QList<Font> out;
        const QStringList lines = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
        // The first two lines of pdffonts output are the column titles and a row of dashes.
        for (qsizetype i = 2; i < lines.size(); ++i) {
            // name, type (one or two words), encoding, emb, sub, uni, object number, generation
            const QStringList f = lines[i].split(u' ', Qt::SkipEmptyParts);
            if (f.size() < 8)
                continue;
            Font font;
            font.name = f[0];
            // The type may be one or two words, so the fields after it are counted from the end.
            // For "ABCDEF+Literata-Regular CID TrueType Identity-H yes yes yes 12 0" there are 9
            // fields: the type is the 9 - 7 = 2 fields from index 1, the encoding is field 3,
            // embedded field 4 and subset field 5.
            font.type = f.mid(1, f.size() - 7).join(u' ');
            font.encoding = f[f.size() - 6];
            font.embedded = f[f.size() - 5] == u"yes";
            font.subset = f[f.size() - 4] == u"yes";
            out.append(font);
        }
        return out;
    }
    struct Word
    {
        double xMin, yMin, xMax, yMax;
        QString text;
    };
    // The words of each page with their boxes, from pdftotext -bbox.
    QList<QList<Word>> boxes() const
    {
        const auto r = runTool(requireTool(QStringLiteral("pdftotext")), {QStringLiteral("-bbox"), m_path, QStringLiteral("-")});
        static const QRegularExpression word(QStringLiteral(
            "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
        QList<QList<Word>> pages;
        for (const QString &line : QString::fromUtf8(r.out).split(u'\n')) {
            // An entry is added for a page even when it has no words, so index i is page i + 1 of
            // the file. The check for an empty list below keeps back() from being called before
            // the first page.
            if (line.contains(u"<page "))
                pages.append(QList<Word>());
            const auto m = word.match(line);
            if (m.hasMatch() && !pages.isEmpty())
                pages.back().append({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                                     m.captured(4).toDouble(), m.captured(5)});
        }
        return pages;
    }

private:
    // Must stay declared before m_path: members are initialised in the order of declaration, and
    // the constructor builds m_path from this folder.
    QTemporaryDir m_dir;
    QString m_path;
};

// One run with both of its style flags off.
ParagraphBlock para(const QString &text) { return ParagraphBlock{{ExportRun{text, false, false}}}; }

// The title is in mixed case so that the upper-casing on the title page and in the header can be
// seen. The author is passed on as it is, so a test can tell an empty name from an absent one. No
// documents are set; each test adds its own.
ExportManuscript winterRoad(std::optional<QString> author = QStringLiteral("Jane Q. Public"))
{
    ExportManuscript m;
    m.title = QStringLiteral("Winter Road");
    m.author = std::move(author);
    m.type = QStringLiteral("novel");
    m.sceneSeparator = QStringLiteral("* * *");
    return m;
}

// The title "Doc" is there to be noticed if it is ever drawn: the exact line lists expected in the
// tests do not contain it.
ExportDocument doc(QList<ExportBlock> blocks, bool startsOnNewPage = false)
{
    ExportDocument d;
    d.title = QStringLiteral("Doc");
    d.startsOnNewPage = startsOnNewPage;
    d.blocks = std::move(blocks);
    return d;
}

// Differs from winterRoad() in the type alone, and that is enough to change the faces, the title
// page, the headers and the margins the tests expect.
ExportManuscript screenplay(std::optional<QString> author = QStringLiteral("Jane Q. Public"))
{
    ExportManuscript m = winterRoad(std::move(author));
    m.type = QStringLiteral("screenplay");
    return m;
}

// Each word ends in its own index, as in "snow0 the1", so no two words are equal and a lost,
// repeated or moved one shows in a comparison. Geometry also uses these digits to recognise lines
// of this text.
QString words(int n, int seed)
{
    static const char *const pool[] = {"snow", "fell", "on", "the", "long", "road", "north", "and", "nobody",
                                       "came", "back", "before", "spring", "lantern", "quietly"};
    // The standard fixes the output of mt19937 for a given seed, while its distributions may
    // differ between libraries. Taking the remainder of the raw number keeps the text the same
    // everywhere, which the digests in LatinOnlyFilesStayByteForByteTheSame need.
    std::mt19937 rng{uint32_t(seed)};
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(QString::fromLatin1(pool[rng() % std::size(pool)]) + QString::number(i));
    return out.join(u' ');
}

// One clock for all exports, so that the creation date written to the file does not follow the
// time of the run. With the real time the bytes would differ from run to run and could not be
// compared with a stored digest.
const FakeClock &fixedClock()
{
    static const FakeClock c;
    return c;
}

} // namespace

TEST(PdfWriter, ListsOnlyTheFacesTheTextUses)
{
    ExportManuscript prose = winterRoad();
    prose.documents = {doc({HeadingBlock{1, QStringLiteral("One")}, HeadingBlock{3, QStringLiteral("Deeper")},
                            ParagraphBlock{{{QStringLiteral("Plain "), false, false}, {QStringLiteral("slanted"), true, false}}}})};
    ExportManuscript script = screenplay();
    script.documents = {doc({ScriptBlock{ScriptElementKind::SceneHeading, QStringLiteral("INT. BARN - NIGHT")},
                             ScriptBlock{ScriptElementKind::Action, QStringLiteral("Snow.")}})};
    struct Case
    {
        const char *name;
        // A reference, so prose and script have to be filled in before the table and outlive it.
        const ExportManuscript &m;
        bool withFonts;
        QStringList names; // without the subset tag
        QString type;
        bool embedded;
    };
    // The two heading levels and the two runs of the prose sample call for four different faces.
    // The names are listed in sorted order because the names found are sorted before they are
    // compared. The third row passes Literata to a screenplay and still expects Courier.
    const Case cases[] = {
        {"prose, standard faces", prose, false, {"Times-Bold", "Times-BoldItalic", "Times-Italic", "Times-Roman"}, "Type 1", false},
        {"script, standard faces", script, false, {"Courier", "Courier-Bold"}, "Type 1", false},
        {"script, fonts ignored", script, true, {"Courier", "Courier-Bold"}, "Type 1", false},
        {"prose, Literata", prose, true, {"Literata-Bold", "Literata-BoldItalic", "Literata-Italic", "Literata-Regular"}, "CID TrueType", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PdfFile pdf(exportPdf(c.m, c.withFonts ? std::optional(literata()) : std::nullopt, fixedClock()));
        QStringList names;
        for (const auto &f : pdf.fonts()) {
            EXPECT_EQ(f.type, c.type) << f.name.toStdString();
            EXPECT_EQ(f.embedded, c.embedded) << f.name.toStdString();
            EXPECT_EQ(f.subset, c.embedded) << f.name.toStdString();
            // A subset's name starts with a tag of six capitals and a plus sign, as in
            // ABCDEF+Literata-Bold. The tag is no part of the expected name, so its 7 characters
            // are cut off below.
            if (c.embedded)
                EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+")).match(f.name).hasMatch());
            else
                EXPECT_EQ(f.encoding, u"WinAnsi");
            names.append(f.embedded ? f.name.mid(7) : f.name);
        }
        names.sort();
        EXPECT_EQ(names, c.names);
    }
}

// Italic, bold and bold italic runs are drawn with only the regular file at hand. Exactly one font
// in the list shows that the faces falling back to it share a single embedded subset and do not
// each embed a copy.
TEST(PdfWriter, MissingFacesFallBackToTheRegularFile)
{
    ExportManuscript m = winterRoad();
    m.documents = {doc({ParagraphBlock{{{QStringLiteral("a "), true, false}, {QStringLiteral("b "), false, true},
                                        {QStringLiteral("c"), true, true}}}})};
    PdfFonts onlyRegular;
    onlyRegular.regular = literata().regular;
    const PdfFile pdf(exportPdf(m, onlyRegular, fixedClock()));
    const auto fonts = pdf.fonts();
    ASSERT_EQ(fonts.size(), 1);
    EXPECT_TRUE(fonts[0].name.endsWith(u"+Literata-Regular"));
}

TEST(PdfWriter, DocumentInformation)
{
    struct Case
    {
        const char *name;
        // Both an empty QString and a name fill the optional; only nullopt leaves it without a
        // value. The empty author still has to give an Author entry in the file, the absent one
        // must give none.
        std::optional<QString> author;
        bool hasEntry;
    };
    const Case cases[] = {
        {"author", QStringLiteral("Jane Q. Public"), true},
        {"empty author", QString(), true},
        {"absent author", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExportManuscript m = winterRoad(c.author);
        m.documents = {doc({para(QStringLiteral("Short."))})};
        const auto info = PdfFile(exportPdf(m, std::nullopt, fixedClock())).info();
        // US Letter: 8.5 by 11 inches at 72 points an inch. The two pages are the title page and
        // one page for the single short paragraph.
        EXPECT_EQ(info.value(QStringLiteral("Page size")), u"612 x 792 pts (letter)");
        EXPECT_EQ(info.value(QStringLiteral("Pages")), u"2");
        EXPECT_EQ(info.value(QStringLiteral("Title")), u"Winter Road");
        EXPECT_EQ(info.value(QStringLiteral("Creator")), u"Tolvi");
        // This line separates the last two cases: for both of them the comparison of values below
        // sees an empty string.
        EXPECT_EQ(info.contains(QStringLiteral("Author")), c.hasEntry);
        EXPECT_EQ(info.value(QStringLiteral("Author")), c.author.value_or(QString()));
        EXPECT_FALSE(info.value(QStringLiteral("CreationDate")).isEmpty());
    }
}

TEST(PdfWriter, TitlePages)
{
    struct Case
    {
        const char *name;
        bool script;
        std::optional<QString> author;
        QStringList lines;
    };
    // The word count stands on the prose title page only. An empty and an absent author look the
    // same here, the "by" line going with the name, though they differ in the document
    // information.
    const Case cases[] = {
        {"prose", false, QStringLiteral("Jane Q. Public"), {"about 2 words", "WINTER ROAD", "by", "Jane Q. Public"}},
        {"prose, empty author", false, QString(), {"about 2 words", "WINTER ROAD"}},
        {"prose, no author", false, std::nullopt, {"about 2 words", "WINTER ROAD"}},
        {"script", true, QStringLiteral("Jane Q. Public"), {"WINTER ROAD", "Written by", "Jane Q. Public"}},
        {"script, no author", true, std::nullopt, {"WINTER ROAD"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExportManuscript m = c.script ? screenplay(c.author) : winterRoad(c.author);
        // Both branches are turned into ExportBlock by hand, because the conditional operator
        // needs one common type and finds none between a ScriptBlock and a ParagraphBlock.
        m.documents = {doc({c.script ? ExportBlock(ScriptBlock{ScriptElementKind::Action, QStringLiteral("Two words.")})
                                     : ExportBlock(para(QStringLiteral("Two words.")))})};
        EXPECT_EQ(PdfFile(exportPdf(m, std::nullopt, fixedClock())).pageLines(1), c.lines);
    }
}

TEST(PdfWriter, HeadersAndPageGroups)
{
    // Chapter one fills more than a page; chapter two starts on a new page only
    // when the manuscript asks for that.
    const auto novel = [](std::optional<QString> author, bool newPages, bool script) {
        ExportManuscript m = script ? screenplay(author) : winterRoad(author);
        m.newPagePerChapter = newPages;
        QList<ExportBlock> one;
        for (int i = 0; i < 40; ++i)
            one.append(script ? ExportBlock(ScriptBlock{ScriptElementKind::Action, QStringLiteral("Line %1.").arg(i)})
                              : ExportBlock(para(QStringLiteral("Line %1.").arg(i))));
        m.documents = {doc(one, true), doc({script ? ExportBlock(ScriptBlock{ScriptElementKind::Action, QStringLiteral("Two.")})
                                                   : ExportBlock(para(QStringLiteral("Two.")))}, true)};
        return m;
    };
    {
        const PdfFile pdf(exportPdf(novel(QStringLiteral("Jane Q. Public"), true, false), std::nullopt, fixedClock()));
        // The header is made of surname, title and page number. The number leaves out the title
        // page, so page 2 of the file is numbered 1. Without an author the surname goes together
        // with its slash.
        EXPECT_EQ(pdf.pageLines(2).value(0), u"Public / WINTER ROAD / 1");
        EXPECT_EQ(pdf.pageLines(3).value(0), u"Public / WINTER ROAD / 2");
        EXPECT_EQ(pdf.pageLines(4), QStringList({"Public / WINTER ROAD / 3", "Two."}));
        EXPECT_EQ(pdf.info().value(QStringLiteral("Pages")), u"4");
    }
    {
        const PdfFile pdf(exportPdf(novel(std::nullopt, false, false), std::nullopt, fixedClock()));
        EXPECT_EQ(pdf.pageLines(2).value(0), u"WINTER ROAD / 1");
        EXPECT_EQ(pdf.pageLines(3).mid(0, 1), QStringList({"WINTER ROAD / 2"}));
        EXPECT_EQ(pdf.pageLines(3).back(), u"Two.");
        EXPECT_EQ(pdf.info().value(QStringLiteral("Pages")), u"3");
    }
    {
        // A surname keeps its case; only the title is upper-cased.
        const PdfFile pdf(exportPdf(novel(QStringLiteral("  ann  de la Mare\t"), false, false), std::nullopt, fixedClock()));
        // The surname is the last word of the name, found despite the doubled spaces and the tab
        // at the end.
        EXPECT_EQ(pdf.pageLines(2).value(0), u"Mare / WINTER ROAD / 1");
    }
    {
        const PdfFile pdf(exportPdf(novel(QStringLiteral("Jane Q. Public"), true, true), std::nullopt, fixedClock()));
        // The first page of a script has no header, so its first line is already text. The count
        // goes on all the same: the next page is "2.", with neither surname nor title.
        EXPECT_EQ(pdf.pageLines(2).value(0), u"Line 0.");
        EXPECT_EQ(pdf.pageLines(3).value(0), u"2.");
        EXPECT_EQ(pdf.pageLines(4).value(0), u"3.");
    }
}

TEST(PdfWriter, PageCountFollowsTheLayout)
{
    // Script action: 12 pt lines with 12 pt above, the space above dropped at
    // the top of a page; the body has 648 - 12 - 18 = 618 pt, so 26 actions a
    // page. Prose: 24 pt line pitch, 26 lines a page.
    struct Case
    {
        const char *name;
        bool script;
        int blocks;
        int pages;
    };
    // The page counts include the title page. For 26 actions the height is 12 + 25 * 24 = 612 pt,
    // which fits in 618; a 27th would need 636 and moves to another page. 100 actions fill three
    // pages with 78 and put 22 on a fourth, so the file has 5.
    const Case cases[] = {
        {"26 actions", true, 26, 2},
        {"27 actions", true, 27, 3},
        {"100 actions", true, 100, 5},
        {"26 short paragraphs", false, 26, 2},
        {"27 short paragraphs", false, 27, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExportManuscript m = c.script ? screenplay() : winterRoad();
        QList<ExportBlock> blocks;
        for (int i = 0; i < c.blocks; ++i)
            blocks.append(c.script ? ExportBlock(ScriptBlock{ScriptElementKind::Action, QStringLiteral("Go.")})
                                   : ExportBlock(para(QStringLiteral("Go."))));
        m.documents = {doc(blocks)};
        EXPECT_EQ(PdfFile(exportPdf(m, std::nullopt, fixedClock())).info().value(QStringLiteral("Pages")),
                  QString::number(c.pages));
    }
}

TEST(PdfWriter, PrintableTextUnderBothFontSets)
{
    struct Case
    {
        const char *name;
        QString in;
        QString standard; // pdftotext of the page's text
        QString literata;
    };
    // The standard faces get plain replacements for typographic signs, while Literata draws the
    // signs themselves. The lone surrogate is joined on as a QChar because a string literal may
    // not name one; it comes out as U+FFFD. The dropped marks are a soft hyphen, a zero-width
    // joiner, a variation selector and a skin-tone modifier, which leave no trace under either
    // font set.
    const Case cases[] = {
        {"curly quotes", u"\u201CHi,\u201D she said, \u2018no.\u2019"_qs, u"\"Hi,\" she said, 'no.'"_qs,
         u"\u201CHi,\u201D she said, \u2018no.\u2019"_qs},
        {"dashes", u"a\u2013b\u2014c"_qs, u"a-b--c"_qs, u"a\u2013b\u2014c"_qs},
        {"ellipsis", u"wait\u2026"_qs, u"wait..."_qs, u"wait\u2026"_qs},
        // Set in a face of the computer's.
        {"emoji", u"ok \U0001F600 ok"_qs, u"ok \U0001F600 ok"_qs, u"ok \U0001F600 ok"_qs},
        {"surrogate pair is one code point", u"x\U0001D400y"_qs, u"x\U0001D400y"_qs, u"x\U0001D400y"_qs},
        {"lone surrogate", u"x"_qs + QChar(0xD800) + u"y"_qs, u"x\uFFFDy"_qs, u"x\uFFFDy"_qs},
        {"dropped marks", u"co\u00ADop\u200D\uFE0F\U0001F3FDera"_qs, u"coopera"_qs, u"coopera"_qs},
        {"Latin-1 stays", u"caf\u00E9 \u00BD"_qs, u"caf\u00E9 \u00BD"_qs, u"caf\u00E9 \u00BD"_qs},
    };
    for (const bool withFonts : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withFonts ? ", Literata" : ", standard"));
            ExportManuscript m = winterRoad();
            m.documents = {doc({para(c.in)})};
            const PdfFile pdf(exportPdf(m, withFonts ? std::optional(literata()) : std::nullopt, fixedClock()));
            // The first line of page 2 is the header; what follows it is the text of the case.
            EXPECT_EQ(pdf.pageLines(2).mid(1).join(u'\n'), withFonts ? c.literata : c.standard);
        }
    }
    // The asterism separator and a heading the writer broke over two lines.
    ExportManuscript m = winterRoad();
    m.sceneSeparator = QStringLiteral("\u2042");
    m.documents = {doc({HeadingBlock{2, QStringLiteral("First\u2028Second")}, para(QStringLiteral("a")),
                        SceneBreakBlock{}, para(QStringLiteral("b"))})};
    // pdftotext joins a line of evenly spaced asterisks into one word, so the
    // separator's spaces are checked in the boxes: three words of one line.
    const PdfFile standard(exportPdf(m, std::nullopt, fixedClock()));
    EXPECT_EQ(standard.pageLines(2), QStringList({"Public / WINTER ROAD / 1", "First", "Second", "a", "***", "b"}));
    int asterisks = 0;
    // Index 1 is page 2. value() returns a copy, which the loop keeps alive; boxes()[1] would be a
    // reference into a list destroyed before the first round. A file with too few pages gives an
    // empty list here and fails the count below.
    for (const auto &w : standard.boxes().value(1))
        asterisks += w.text == u"*" ? 1 : 0;
    EXPECT_EQ(asterisks, 3);
    EXPECT_EQ(PdfFile(exportPdf(m, literata(), fixedClock())).pageLines(2),
              QStringList({"Public / WINTER ROAD / 1", "First", "Second", "a", "\u2042", "b"}));
}

TEST(PdfWriter, SubstitutionNeedsEveryCharacterOfItsReplacement)
{
    // A face with digits only: the euro sign's "EUR" cannot print, so "?".
    const auto digitsOnly = [](char32_t c) { return c >= '0' && c <= '9'; };
    // The euro sign becomes "EUR" only if all three letters can be drawn, so here it is a question
    // mark. The em space becomes a plain space and U+2028 a newline. Spaces, tab, newline and the
    // question mark itself get through although the predicate accepts digits alone.
    EXPECT_EQ(printableText(u"1\u20AC2\u2003\t\n\u2028", digitsOnly), u"1?2 \t\n\n"_qs);
    // Read in order: EUR, TM, OE and fi, then * for the bullet, > for the triangular bullet, < and
    // > for the single angle quotes, and "* * *" for the asterism.
    EXPECT_EQ(latin1Fallback(u"\u20AC\u2122\u0152\uFB01\u2022\u2023\u2039\u203A\u2042"_qs), u"EURTMOEfi*><>* * *"_qs);
    EXPECT_EQ(latin1Fallback(u"\x01\x7F\u0085a\u200B\u2060\uFEFF"_qs), u"a"_qs);
}

TEST(PdfWriter, Geometry)
{
    ExportManuscript prose = winterRoad();
    prose.documents = {doc({HeadingBlock{1, QStringLiteral("Chapter")}, HeadingBlock{2, QStringLiteral("Part")},
                            para(words(120, 1))})};
    const auto boxes = PdfFile(exportPdf(prose, std::nullopt, fixedClock())).boxes();
    ASSERT_GE(boxes.size(), 2);
    const auto &page = boxes[1];
    // Header words, right-aligned at 540.
    ASSERT_GE(page.size(), 10);
    // The header "Public / WINTER ROAD / 1" is six words, the slashes counted, so index 5 is the
    // page number, 6 and 7 are the two headings and 8 is the first word of the paragraph. The
    // right edge of 540 is the page width of 612 less a margin of 72.
    ASSERT_EQ(page[5].text, u"1");
    EXPECT_NEAR(page[5].xMax, 540, 0.5);
    EXPECT_EQ(page[6].text, u"Chapter");
    EXPECT_NEAR(page[6].xMin, 72, 0.5);
    EXPECT_EQ(page[7].text, u"Part");
    // Word boxes scale with the size: 13 pt against 12 pt.
    EXPECT_NEAR((page[6].yMax - page[6].yMin) / (page[7].yMax - page[7].yMin), 13.0 / 12, 0.01);
    EXPECT_NEAR(page[8].xMin, 108, 0.5); // first line of prose
    int laterLines = 0;
    // A word whose top lies more than 1 pt below that of the word before begins a new line. Only
    // the first line of the paragraph is indented, so each later one has to start at the margin.
    // The count after the loop makes sure that there were such lines to check.
    for (int i = 9; i < page.size(); ++i)
        if (page[i].yMin > page[i - 1].yMin + 1) {
            EXPECT_NEAR(page[i].xMin, 72, 0.5) << page[i].text.toStdString();
            ++laterLines;
        }
    EXPECT_GT(laterLines, 3);

    ExportManuscript script = screenplay();
    // The headings, the name, the transition and the shot are written in lower or mixed case,
    // while the lookups below ask for capitals, so they test the upper-casing as well. The three
    // long texts are there to wrap, since only wrapped lines show both margins of their element.
    script.documents = {doc({
        ScriptBlock{ScriptElementKind::ActHeading, QStringLiteral("Act one")},
        ScriptBlock{ScriptElementKind::SceneHeading, QStringLiteral("int. barn - night")},
        ScriptBlock{ScriptElementKind::Action, words(40, 2)},
        ScriptBlock{ScriptElementKind::Character, QStringLiteral("Mara")},
        ScriptBlock{ScriptElementKind::Parenthetical, words(12, 3)},
        ScriptBlock{ScriptElementKind::Dialogue, words(40, 4)},
        ScriptBlock{ScriptElementKind::Transition, QStringLiteral("cut to:")},
        ScriptBlock{ScriptElementKind::Shot, QStringLiteral("close on the lantern")},
    })};
    const PdfFile scriptPdf(exportPdf(script, std::nullopt, fixedClock()));
    const auto sboxes = scriptPdf.boxes();
    ASSERT_GE(sboxes.size(), 2);
    // Group the words into lines by their top edge.
    struct Line
    {
        double left, right;
        QString text;
    };
    QList<Line> lines;
    // Starting at -1 makes the first word open a line, as its top lies further than 1 pt from
    // that. Otherwise the else branch would call back() on an empty list.
    double top = -1;
    for (const auto &w : sboxes[1]) {
        if (std::abs(w.yMin - top) > 1)
            lines.append({w.xMin, w.xMax, w.text});
        else {
            lines.back().right = w.xMax;
            lines.back().text += u' ' + w.text;
        }
        top = w.yMin;
    }
    // Gives the first line that starts with the text. When there is none it records a failure and
    // returns a line at zero, so the remaining checks still run, and those that use this line fail
    // too.
    const auto line = [&](const QString &start) -> Line {
        for (const Line &l : lines)
            if (l.text.startsWith(start))
                return l;
        ADD_FAILURE() << "no line " << start.toStdString();
        return {0, 0, {}};
    };
    const Line act = line(QStringLiteral("ACT ONE"));
    // The text column of a script runs from 108 to 540, which is 432 pt wide, so its middle is 108
    // + 216 = 324.
    EXPECT_NEAR((act.left + act.right) / 2, 108 + 216, 0.5);
    // The one filled rectangle of the file is the act heading's underline, as wide as its text.
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    // The content streams of the PDF may be compressed. In qpdf's QDF form they are plain text, so
    // the drawing operators can be searched with a regular expression.
    runTool(requireTool(QStringLiteral("qpdf")), {QStringLiteral("--qdf"), scriptPdf.path(), plain});
    QFile plainFile(plain);
    ASSERT_TRUE(plainFile.open(QIODevice::ReadOnly));
    static const QRegularExpression rect(QStringLiteral("([\\d.]+) ([\\d.]+) ([\\d.]+) ([\\d.]+) re f"));
    QList<QRegularExpressionMatch> underlines;
    for (auto it = rect.globalMatch(QString::fromLatin1(plainFile.readAll())); it.hasNext();)
        underlines.append(it.next());
    ASSERT_EQ(underlines.size(), 1);
    // The four numbers before "re" are x, y, width and height: group 1 is the left edge, and
    // groups 1 and 3 added give the right edge.
    EXPECT_NEAR(underlines[0].captured(1).toDouble(), act.left, 0.5);
    EXPECT_NEAR(underlines[0].captured(1).toDouble() + underlines[0].captured(3).toDouble(), act.right, 0.5);
    EXPECT_NEAR(line(QStringLiteral("INT. BARN")).left, 108, 0.5);
    EXPECT_NEAR(line(QStringLiteral("MARA")).left, 266.4, 0.5);
    EXPECT_NEAR(line(QStringLiteral("CUT TO:")).right, 540, 0.5);
    EXPECT_NEAR(line(QStringLiteral("CLOSE ON")).left, 108, 0.5);
    int parenthetical = 0, dialogue = 0, action = 0;
    for (const Line &l : lines) {
        // A line counts as parenthetical by its left edge or by its opening bracket, so a
        // bracketed line in the wrong place fails here and is not taken for another kind. In
        // inches the edges are 3.1 to 5.1 for the parenthetical and 2.5 to 6 for dialogue, times
        // 72.
        if (std::abs(l.left - 223.2) < 0.5 || l.text.startsWith(u'(')) {
            EXPECT_NEAR(l.left, 223.2, 0.5) << l.text.toStdString();
            EXPECT_LT(l.right, 367.2) << l.text.toStdString();
            ++parenthetical;
        } else if (std::abs(l.left - 180) < 0.5) {
            EXPECT_LT(l.right, 432) << l.text.toStdString();
            // Dialogue is known by its position alone. Were its margin to move, no line would be
            // counted here and the minimum of three below would fail.
            ++dialogue;
        } else if (l.text.contains(u"0") || l.text.contains(u"1")) {
            EXPECT_NEAR(l.left, 108, 0.5) << l.text.toStdString();
            ++action;
        }
    }
    // The minimum counts prove that each of the three texts did wrap, so that the margins were
    // tested on more than one line.
    EXPECT_GE(parenthetical, 2);
    EXPECT_GE(dialogue, 3);
    EXPECT_GE(action, 2);
}

TEST(PdfWriter, LongParagraphRunsAcrossPagesWithNoWordLost)
{
    const QString text = words(700, 7);
    const QStringList expected = text.split(u' ');
    struct Case
    {
        const char *name;
        bool script;
        bool withFonts;
    };
    for (const Case &c : {Case{"Times", false, false}, Case{"Literata", false, true}, Case{"script", true, false}}) {
        SCOPED_TRACE(c.name);
        ExportManuscript m = c.script ? screenplay(std::nullopt) : winterRoad(std::nullopt);
        m.documents = {doc({c.script ? ExportBlock(ScriptBlock{ScriptElementKind::Action, text}) : ExportBlock(para(text))})};
        const PdfFile pdf(exportPdf(m, c.withFonts ? std::optional(literata()) : std::nullopt, fixedClock()));
        QStringList body;
        const int pages = pdf.info().value(QStringLiteral("Pages")).toInt();
        EXPECT_GE(pages, 4);
        for (int p = 2; p <= pages; ++p) {
            QStringList lines = pdf.pageLines(p);
            // A header stands on each page of text except the first page of a script. Leaving it
            // in would add words to the body, and removing a line where there is none would lose
            // some.
            if (!c.script || p > 2)
                lines.removeFirst(); // the header
            body.append(lines.join(u' ').split(u' ', Qt::SkipEmptyParts));
        }
        EXPECT_EQ(body, expected);
    }
}

TEST(PdfWriter, AwkwardManuscriptsGiveValidFiles)
{
    ExportManuscript empty = winterRoad();
    ExportManuscript hugeWord = winterRoad();
    hugeWord.documents = {doc({para(QString(100000, u'w'))})};
    ExportManuscript dropped = winterRoad();
    // Every character here is one that is dropped, the second run is empty, and the heading holds
    // nothing but a byte order mark. The document still takes a page, hence exactly 2, while the
    // manuscript without documents has the title page alone.
    dropped.documents = {doc({ParagraphBlock{{{u"\u00AD\u200B"_qs, false, false}, {QString(), true, false}}},
                              HeadingBlock{1, u"\uFEFF"_qs}})};
    struct Case
    {
        const char *name;
        const ExportManuscript &m;
        int minPages;
        int maxPages;
    };
    // The bounds for the huge word are wide because the page count depends on how wide each face
    // draws a "w". They rule out a word left unbroken on one line as well as one that takes a line
    // or a page for each letter. Whether the files are valid is checked in PdfFile's constructor.
    for (const Case &c : {Case{"empty", empty, 1, 1}, Case{"huge word", hugeWord, 20, 120}, Case{"dropped only", dropped, 2, 2}}) {
        for (const bool withFonts : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withFonts ? ", Literata" : ""));
            const PdfFile pdf(exportPdf(c.m, withFonts ? std::optional(literata()) : std::nullopt, fixedClock()));
            const int pages = pdf.info().value(QStringLiteral("Pages")).toInt();
            EXPECT_GE(pages, c.minPages);
            EXPECT_LE(pages, c.maxPages);
        }
    }
}

TEST(PdfWriter, BadFontFilesFailWithOneSentence)
{
    const QByteArray good = literata().regular;
    QByteArray noCmap = good;
    // Rename the cmap table in the table directory, so the font has none.
    const qsizetype at = noCmap.indexOf("cmap");
    ASSERT_GT(at, 0);
    // Writing through the index detaches this array from the shared data, so neither good nor the
    // fonts behind literata() change.
    noCmap[at] = 'x';
    struct Case
    {
        const char *name;
        QByteArray regular;
        std::optional<QByteArray> bold;
        const char *cause;
    };
    // Both cut files still begin as a TrueType font does, so they have to be told from files that
    // are no font at all. In the last row the regular file is sound and the message must name the
    // bold one.
    const Case cases[] = {
        {"not a font", QByteArray("%PDF-1.4 not a font at all"), std::nullopt, "is not a TrueType font file"},
        {"empty", QByteArray(), std::nullopt, "is not a TrueType font file"},
        {"truncated", good.left(good.size() / 2), std::nullopt, "is cut short"},
        {"directory only", good.left(200), std::nullopt, "is cut short"},
        {"no character map", noCmap, std::nullopt, "no usable Unicode character map"},
        {"bad bold file", good, QByteArray("junk"), "bold font is not a TrueType font file"},
    };
    ExportManuscript m = winterRoad();
    m.documents = {doc({para(QStringLiteral("Text."))})};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PdfFonts fonts;
        fonts.regular = c.regular;
        fonts.bold = c.bold;
        try {
            exportPdf(m, fonts, fixedClock());
            // Reached only when the export did not throw. An exception of another type is not
            // caught here and fails the test through the framework.
            ADD_FAILURE() << "no error";
        } catch (const UserError &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.cause))) << e.what();
            EXPECT_TRUE(e.message().endsWith(u'.')) << e.what();
            // One sentence means a full stop at the end and none followed by a space before that.
            EXPECT_EQ(e.message().count(u". "), 0) << e.what();
        }
    }
}

TEST(PdfWriter, GeneratedManuscriptsStayValid)
{
    // Every kind of code point, empty runs and huge words; Latin-script words
    // must come out as the printable input has them.
    std::mt19937 rng(1234);
    const auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    bool hugeWords = false;
    const auto randomText = [&](bool latinOnly) {
        QString s;
        const int n = pick(60);
        for (int i = 0; i < n; ++i) {
            // The first three kinds are the Latin ones: small letters, spaces, and U+00C0 to
            // U+00FE. The others add control characters, general punctuation, pictographs above
            // U+1F300, surrogates, and anything in the first 65536 code points, which can also be
            // a surrogate.
            const int kind = latinOnly ? pick(3) : pick(8);
            char32_t c = 0;
            switch (kind) {
            case 0: c = char32_t('a' + pick(26)); break;
            case 1: c = u' '; break;
            case 2: c = char32_t(0xC0 + pick(0x3F)); break;
            case 3: c = char32_t(pick(0x20)); break;
            case 4: c = char32_t(0x2000 + pick(0x70)); break;
            case 5: c = char32_t(0x1F300 + pick(0x300)); break;
            case 6: c = char32_t(0xD800 + pick(0x800)); break;
            default: c = char32_t(pick(0x10000)); break;
            }
            // A surrogate is added as a single UTF-16 unit and so stays unpaired, unless a high
            // one happens to be followed by a low one.
            if (c >= 0xD800 && c <= 0xDFFF)
                s.append(QChar(char16_t(c)));
            else
                s.append(QString::fromUcs4(&c, 1));
        }
        // The lambda sees the flag by reference, so the rounds below switch it on. About one text
        // in ten then ends in a single letter repeated 400 to 2399 times, wider than a line.
        if (hugeWords && pick(10) == 0)
            s += QString(400 + pick(2000), QChar(u'a' + pick(26)));
        return s;
    };
    // The remainders spread the options: rounds 0, 2 and 4 are Latin, rounds 0 and 3 use the
    // standard faces, rounds 3 to 5 have huge words, and round 5 is a screenplay. The text is
    // therefore compared once with standard faces and twice with Literata, the last time with huge
    // words.
    for (int round = 0; round < 6; ++round) {
        const bool latin = round % 2 == 0;
        const bool withFonts = round % 3 != 0;
        hugeWords = round >= 3;
        SCOPED_TRACE(round);
        ExportManuscript m = round == 5 ? screenplay() : winterRoad();
        m.title = randomText(latin);
        m.sceneSeparator = randomText(latin);
        QString printableInput;
        for (int d = 0; d < 3; ++d) {
            QList<ExportBlock> blocks;
            for (int b = 0; b < 8; ++b) {
                ParagraphBlock p;
                for (int r = 0; r < 4; ++r)
                    p.runs.append({randomText(latin), pick(2) == 0, pick(2) == 0});
                // What is expected passes through the writer's own replacement table, run by run
                // and in the order of drawing.
                for (const ExportRun &r : p.runs)
                    printableInput += latin1Fallback(r.text);
                printableInput += u' ';
                blocks.append(p);
            }
            m.documents.append(doc(blocks, pick(2) == 0));
        }
        const PdfFile pdf(exportPdf(m, withFonts ? std::optional(literata()) : std::nullopt, fixedClock()));
        if (latin && round != 5) {
            QStringList got;
            const int pages = pdf.info().value(QStringLiteral("Pages")).toInt();
            for (int p = 2; p <= pages; ++p) {
                // Raw order follows the drawing, so pdftotext cannot rearrange the text by its own
                // idea of the layout. The first line is the header.
                const QStringList lines = pdf.pageLines(p, true).mid(1);
                got.append(lines.join(u' ').split(u' ', Qt::SkipEmptyParts));
            }
            // The characters must agree, in order, none lost or repeated. Words
            // are not compared: a word wider than a line is broken between
            // lines, and pdftotext joins runs of evenly spaced single letters.
            const QString gotText = got.join(QString());
            QString expectedText = printableInput;
            expectedText.remove(QRegularExpression(QStringLiteral("\\s")));
            qsizetype at = 0;
            // Finds the first difference, so that a failure prints 60 characters around it and not
            // two whole books. Comparing the two windows is as strict as comparing the texts: each
            // window includes the position where they part, or where the shorter one ends.
            while (at < gotText.size() && at < expectedText.size() && gotText[at] == expectedText[at])
                ++at;
            EXPECT_EQ(gotText.mid(std::max<qsizetype>(0, at - 30), 60), expectedText.mid(std::max<qsizetype>(0, at - 30), 60))
                << "first difference at " << at << " of " << expectedText.size();
        }
    }
}

// Latin text is set exactly as it always was: these digests were taken from
// the writer's output before faces for other scripts existed, so any change
// to a Latin-only file, however small, shows here.
TEST(PdfWriter, LatinOnlyFilesStayByteForByteTheSame)
{
    // Covers what Latin text can use: headings, all kinds of typographic signs, a run in each of
    // several styles, a scene break, a paragraph long enough to wrap, and a second document on a
    // new page.
    const auto book = [](ExportManuscript m, bool script) {
        QList<ExportBlock> blocks;
        if (script) {
            blocks = {ScriptBlock{ScriptElementKind::ActHeading, QStringLiteral("Act one")},
                      ScriptBlock{ScriptElementKind::SceneHeading, QStringLiteral("int. barn \u2013 night")},
                      ScriptBlock{ScriptElementKind::Action, words(90, 11)},
                      ScriptBlock{ScriptElementKind::Character, QStringLiteral("Mara")},
                      ScriptBlock{ScriptElementKind::Dialogue, u"\u201CWho\u2019s there\u2026?\u201D "_qs + words(30, 12)},
                      ScriptBlock{ScriptElementKind::Transition, QStringLiteral("cut to:")}};
        } else {
            blocks = {HeadingBlock{1, QStringLiteral("Chapter One")},
                      ParagraphBlock{{{u"\u201CSnow,\u201D she said \u2014 "_qs, false, false},
                                      {QStringLiteral("softly"), true, false},
                                      {QStringLiteral(" and "), false, false},
                                      {u"Ærø, Ça va, na\u00EFve \u0153uvre"_qs, false, true},
                                      {QStringLiteral(" ") + words(400, 13), false, false}}},
                      SceneBreakBlock{},
                      HeadingBlock{2, QStringLiteral("A part")},
                      para(words(300, 14))};
        }
        m.documents = {doc(blocks), doc({para(words(50, 15))}, true)};
        m.newPagePerChapter = true;
        return m;
    };
    struct Case
    {
        const char *name;
        ExportManuscript m;
        bool withFonts;
        const char *sha256;
    };
    // The digests depend on all that goes into the bytes: the word pool and seeds of words(), the
    // title and author of winterRoad(), the fixed clock and, for the second row, the Literata
    // files themselves. Changing one of these changes the digest with no change in the writer.
    const Case cases[] = {
        {"Times", book(winterRoad(), false), false, "3668337b5975fe524617314c874698a85afdf5c91c139e803afb553b4545a579"},
        {"Literata", book(winterRoad(), false), true, "380328332b574641defd96d3d5ce888b7c55a3c10addd17c1dbad579e6b5f57e"},
        {"script", book(screenplay(), true), false, "fdb6b31db0b93de594f85427c25c2361fde394bbcb04f68541cb263098ef0586"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pdf = exportPdf(c.m, c.withFonts ? std::optional(literata()) : std::nullopt, fixedClock());
        // Runs qpdf on the very bytes that are hashed, so a digest can only match for a file whose
        // validity was checked as well.
        PdfFile check(pdf);
        EXPECT_EQ(QCryptographicHash::hash(pdf, QCryptographicHash::Sha256).toHex().toStdString(), c.sha256);
    }
}

TEST(PdfWriter, LongTitlesAndAuthorsWrapOnTheTitlePage)
{
    // 200 words are more than enough to cut from: each is at least 3 characters long with its
    // index, plus a space. The trim means that the result can be one character shorter than asked
    // for.
    const auto ofLength = [](int length, int seed) { return words(200, seed).left(length).trimmed(); };
    struct Case
    {
        const char *name;
        bool script;
        bool withFonts;
        QString title;
        QString author;
    };
    const Case cases[] = {
        {"400-character title", false, false, ofLength(400, 21), QStringLiteral("Jane Q. Public")},
        {"400-character title, Literata", false, true, ofLength(400, 22), QStringLiteral("Jane Q. Public")},
        {"400-character author, script", true, false, QStringLiteral("Winter Road"), ofLength(400, 23)},
        {"title taller than the page", false, false, words(200, 24).repeated(4), ofLength(300, 25)},
        {"one long word", false, true, QString(300, u'w'), QStringLiteral("Jane Q. Public")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExportManuscript m = c.script ? screenplay(c.author) : winterRoad(c.author);
        m.title = c.title;
        m.documents = {doc({para(QStringLiteral("Two words."))})};
        const PdfFile pdf(exportPdf(m, c.withFonts ? std::optional(literata()) : std::nullopt, fixedClock()));
        const auto pages = pdf.boxes();
        ASSERT_FALSE(pages.isEmpty());
        QStringList got;
        // Only the first page is read, so the comparison below also shows that nothing ran over to
        // a second one.
        for (const auto &w : pages.first()) {
            got.append(w.text);
            EXPECT_GE(w.xMin, 0) << w.text.toStdString();
            EXPECT_LE(w.xMax, 612) << w.text.toStdString();
            EXPECT_GE(w.yMin, 0) << w.text.toStdString();
            EXPECT_LE(w.yMax, 792) << w.text.toStdString();
        }
        const QString all = got.join(QString());
        QString want = (c.script ? QString() : QStringLiteral("about2words")) + c.title.toUpper()
            + (c.script ? QStringLiteral("Writtenby") : QStringLiteral("by")) + c.author;
        // Spaces are left out on both sides, because a word wider than the line is broken and
        // pdftotext then reports its pieces as separate words.
        want.remove(u' ');
        EXPECT_EQ(all, want);
    }
}

TEST(PdfWriter, TextInEveryScriptComesBackWhole)
{
    struct Case
    {
        const char *name;
        QString text;
    };
    const Case cases[] = {
        {"Hebrew", u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"_qs},
        {"Arabic", u"\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"_qs},
        {"Devanagari", u"\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E"_qs},
        {"Thai", u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E0A\u0E32\u0E27\u0E42\u0E25\u0E01"_qs},
        {"Georgian", u"\u10D2\u10D0\u10DB\u10D0\u10E0\u10EF\u10DD\u10D1\u10D0 \u10DB\u10E1\u10DD\u10E4\u10DA\u10D8\u10DD"_qs},
        {"Chinese", u"\u4F60\u597D\u4E16\u754C"_qs},
        {"Korean", u"\uC548\uB155\uD558\uC138\uC694 \uC138\uACC4"_qs},
        {"emoji", u"\U0001F600"_qs},
        {"mixed", u"Road \u0645\u0631\u062D\u0628\u0627 and \u0928\u092E\u0938\u094D\u0924\u0947 end"_qs},
    };
    for (const bool withFonts : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withFonts ? ", Literata" : ", Times"));
            ExportManuscript m = winterRoad();
            m.documents = {doc({para(c.text)})};
            // No fallback faces are named here, so the fonts installed on the computer are used
            // and the test needs some for each of these scripts. An empty list means that a face
            // was found for every character.
            EXPECT_TRUE(pdfMissingCharacters(m, withFonts ? std::optional(literata()) : std::nullopt).isEmpty());
            const PdfFile pdf(exportPdf(m, withFonts ? std::optional(literata()) : std::nullopt, fixedClock()));
            // In drawing order: pdftotext's own reading order moves the
            // space after a right-to-left word inside a left-to-right line to
            // its other side. It marks right-to-left text with embedding
            // controls.
            QString got = pdf.pageLines(2, true).mid(1).join(u' ').normalized(QString::NormalizationForm_C);
            got.remove(QRegularExpression(QStringLiteral("[\\x{202A}-\\x{202E}]")));
            EXPECT_EQ(got, c.text) << got.toStdString();
            EXPECT_FALSE(got.contains(u'?'));
            const auto fonts = pdf.fonts();
            EXPECT_GE(fonts.size(), withFonts ? 2 : 1);
            for (const auto &f : fonts)
                EXPECT_TRUE(f.embedded || f.type == u"Type 1") << f.name.toStdString();
        }
    }
}

TEST(PdfWriter, CharactersNoFaceHasAreNamedAndDrawnAsBoxes)
{
    // Private-use characters of plane 15, which no installed font draws.
    const QString text = u"one \U000F0041 two \U000F0042\U000F0041 three"_qs;
    for (const bool withFonts : {false, true}) {
        SCOPED_TRACE(withFonts ? "Literata" : "Times");
        ExportManuscript m = winterRoad();
        m.documents = {doc({para(text)})};
        const auto fonts = withFonts ? std::optional(literata()) : std::nullopt;
        // U+F0041 occurs twice in the text and is reported once.
        EXPECT_EQ(pdfMissingCharacters(m, fonts), QList<char32_t>({0xF0041, 0xF0042}));
        const PdfFile pdf(exportPdf(m, fonts, fixedClock()));
        const QString got = pdf.pageLines(2).mid(1).join(u' ');
        // An empty box still carries its character, so the text can be copied and searched even
        // though no face draws it.
        EXPECT_EQ(got, text) << got.toStdString();
        for (const auto &f : pdf.fonts())
            EXPECT_TRUE(f.embedded || f.type == u"Type 1") << f.name.toStdString();
        // Without fallback faces, the old stand-in.
        EXPECT_EQ(PdfFile(exportPdf(m, fonts, fixedClock(), nullptr)).pageLines(2).mid(1).join(u' '),
                  u"one ? two ?? three"_qs);
    }
    EXPECT_EQ(missingCharactersWarning({}), QString());
    EXPECT_EQ(missingCharactersWarning({0xE000}),
              u"No font on this computer has 1 character (U+E000): the PDF shows empty boxes in their place."_qs);
    // At most five characters are spelled out and the rest are counted: 7 - 5 = 2 more. They stay
    // in the order given, with at least four hex digits each.
    EXPECT_EQ(missingCharactersWarning({0x10FFFD, 1, 2, 3, 4, 5, 6}),
              u"No font on this computer has 7 characters (U+10FFFD, U+0001, U+0002, U+0003, U+0004 and 2 more): "
              "the PDF shows empty boxes in their place."_qs);
}

TEST(PdfWriter, FallbackFilesThatCannotBeReadAreSkippedForTheNext)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.ttf"));
    writeFile(junk, QByteArray("not a font at all"));
    QByteArray noCmap = literata().regular;
    noCmap[noCmap.indexOf("cmap")] = 'x';
    const QString broken = dir.filePath(QStringLiteral("nocmap.ttf"));
    writeFile(broken, noCmap);
    const QString good = dir.filePath(QStringLiteral("good.ttf"));
    writeFile(good, literata().regular);
    QStringList asked;
    const auto all = [](char32_t) { return true; };
    // The four candidates fail in three different ways before one works: no such file, not a font,
    // and a font without a character map. Each claims every character, so none is passed over for
    // its claim and the reading itself has to sort them out. The callback holds references to the
    // paths above, which must outlive faces.
    pdf::FallbackFaces faces([&](pdf::FallbackFaces::Family) {
        return QList<pdf::FallbackFaces::Candidate>{{dir.filePath(QStringLiteral("missing.ttf")), all},
                                                    {junk, all}, {broken, all}, {good, all}};
    });
    // Times lacks the double-acute o; a face that claims a character it does
    // not hold (Hebrew here) leaves it to the box.
    ExportManuscript m = winterRoad();
    m.documents = {doc({para(u"Erd\u0151s \u05E9"_qs)})};
    // The shin is reported although the last candidate claimed it, because the claim is checked
    // against the font itself. The double-acute o is not in the list, as that same file does hold
    // it.
    EXPECT_EQ(pdfMissingCharacters(m, std::nullopt, &faces), QList<char32_t>({0x05E9}));
    const PdfFile pdf(exportPdf(m, std::nullopt, fixedClock(), &faces));
    EXPECT_EQ(pdf.pageLines(2).mid(1).join(u' ').remove(QRegularExpression(QStringLiteral("[\\x{202A}-\\x{202E}]"))),
              u"Erd\u0151s \u05E9"_qs);
    QStringList names;
    for (const auto &f : pdf.fonts())
        names.append(f.name.mid(7));
    EXPECT_TRUE(names.contains(u"Literata-Regular"_qs)) << names.join(u", ").toStdString();
}

TEST(PdfWriter, MalformedTextIsDrawnWithItsReadableCharacters)
{
    // Lone surrogates, an override and an isolate never closed, a closing
    // mark with nothing open, and a mark with no letter before it.
    const QString text = u"abc\u202Edef "_qs + QChar(0xDC00) + u" \u05E9\u05DC\u2067 gh\u202C \u0301x "_qs
        + QChar(0xD800);
    for (const bool withFonts : {false, true}) {
        SCOPED_TRACE(withFonts ? "Literata" : "Times");
        ExportManuscript m = winterRoad();
        // The same text serves as title, paragraph and heading, so it passes through the title
        // page, the page header and the body.
        m.title = text;
        m.documents = {doc({para(text), HeadingBlock{1, text}})};
        const PdfFile pdf(exportPdf(m, withFonts ? std::optional(literata()) : std::nullopt, fixedClock()));
        QString got = pdf.pageLines(2, true).mid(1).join(QString());
        got.remove(QRegularExpression(QStringLiteral("[\\s\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]")));
        // Only the presence of each character is checked, not the order, since the direction
        // controls and the Hebrew letters change the order of drawing.
        for (const QChar c : u"abcdefgh\u05E9\u05DCx"_qs)
            EXPECT_TRUE(got.contains(c)) << QString(c).toStdString() << " missing from " << got.toStdString();
        EXPECT_FALSE(got.contains(u'?')) << got.toStdString();
    }
}

TEST(PdfWriter, CjkTextIsSetInAFaceOfAFontCollection)
{
    // Fontconfig limited to two collections, as CJK faces are packaged: its
    // first choice has PostScript outlines and is passed over; the TrueType
    // collection behind it gives its text face to Times and its monospaced
    // face, the second in the file, to Courier.
    const QString noto = QStringLiteral("/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc");
    const QString wqy = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    for (const QString &f : {noto, wqy})
        ASSERT_TRUE(QFile::exists(f)) << f.toStdString() << " is missing: run scripts/setup";
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("fonts")));
    for (const QString &f : {noto, wqy})
        ASSERT_TRUE(QFile::link(f, dir.filePath(QStringLiteral("fonts/") + QFileInfo(f).fileName())));
    // The configuration names a font folder and a cache folder inside the temporary one, so the
    // computer's other fonts are not found and its font cache is left alone. Each arg() call
    // replaces every %1, so one call fills in both paths.
    const QString config = dir.filePath(QStringLiteral("fonts.conf"));
    writeFile(config, QStringLiteral(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>%1/fonts</dir>
  <cachedir>%1/cache</cachedir>
  <alias><family>serif</family>
    <prefer><family>Noto Serif CJK SC</family><family>WenQuanYi Micro Hei</family></prefer></alias>
  <alias><family>monospace</family>
    <prefer><family>Noto Serif CJK SC</family><family>WenQuanYi Micro Hei Mono</family></prefer></alias>
</fontconfig>
)")
                          .arg(dir.path())
                          .toUtf8());
    // qgetenv() returns a null array for a variable that is not set and an empty one for a
    // variable set to nothing. The restore below needs that difference to leave the environment as
    // it was.
    const QByteArray oldConfig = qgetenv("FONTCONFIG_FILE");
    qputenv("FONTCONFIG_FILE", QFile::encodeName(config));
    using Family = pdf::FallbackFaces::Family;
    // The lists are fetched now, while the variable points to the test's configuration. No ASSERT
    // may come between setting and restoring it: one that failed would leave the function and let
    // later tests run with the two collections only.
    QList<pdf::FallbackFaces::Candidate> lists[2] = {pdf::FallbackFaces::installed(Family::Serif),
                                                     pdf::FallbackFaces::installed(Family::Monospace)};
    if (oldConfig.isNull())
        qunsetenv("FONTCONFIG_FILE");
    else
        qputenv("FONTCONFIG_FILE", oldConfig);
    for (const auto &list : lists) {
        ASSERT_FALSE(list.isEmpty());
        EXPECT_TRUE(list.first().path.endsWith(u"NotoSerifCJK-Regular.ttc")) << list.first().path.toStdString();
    }
    // Hands out the stored lists, so nothing is asked of Fontconfig after the environment is back
    // to normal. The same object serves all cases, and lists must outlive it.
    pdf::FallbackFaces faces([&](Family family) { return lists[family == Family::Monospace ? 1 : 0]; });

    struct Case
    {
        const char *name;
        QString text;
    };
    const Case cases[] = {
        {"Simplified Chinese", u"\u4F60\u597D\u4E16\u754C"_qs},
        {"Traditional Chinese", u"\u7E41\u9AD4\u4E2D\u6587"_qs},
        {"Japanese", u"\u3053\u3093\u306B\u3061\u306F \u30AB\u30BF\u30AB\u30CA \u6F22\u5B57"_qs},
        {"Korean", u"\uC548\uB155\uD558\uC138\uC694 \uC138\uACC4"_qs},
        {"mixed", u"Road \u4F60\u597D and \uC548\uB155 end"_qs},
    };
    for (const bool script : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (script ? ", Courier" : ", Times"));
            ExportManuscript m = script ? screenplay() : winterRoad();
            m.documents = {doc({script ? ExportBlock(ScriptBlock{ScriptElementKind::Action, c.text})
                                       : ExportBlock(para(c.text))})};
            EXPECT_TRUE(pdfMissingCharacters(m, std::nullopt, &faces).isEmpty());
            const PdfFile pdf(exportPdf(m, std::nullopt, fixedClock(), &faces));
            const QStringList lines = pdf.pageLines(2, true);
            // The lines are joined and searched as a whole because the prose page begins with a
            // header and the script page does not.
            EXPECT_TRUE(lines.join(u' ').contains(c.text)) << lines.join(u'|').toStdString();
            QStringList names;
            for (const auto &f : pdf.fonts()) {
                EXPECT_TRUE(f.embedded || f.type == u"Type 1") << f.name.toStdString();
                names.append(f.name.mid(7) + u' ' + f.type);
            }
            // The first candidate was shown above to be the Noto collection, so finding a
            // WenQuanYi face here proves that the writer went on to the second. The two names also
            // prove that the right face inside that one file was chosen for each family.
            const QString want = script ? u"WenQuanYiMicroHeiMono CID TrueType"_qs
                                        : u"WenQuanYiMicroHei CID TrueType"_qs;
            EXPECT_TRUE(names.contains(want)) << names.join(u", ").toStdString();
        }
    }
}
