// Outside readers check our packages: LibreOffice lays out our DOCX (read back
// from its PDF with poppler), epubcheck validates our EPUB and pandoc reads
// it. Each tool runs once for a batch of files, since its start-up is the cost.
#include "export/docxwriter.h"
#include "export/epubwriter.h"

#include "exporttestsupport.h"
#include "packagetestsupport.h"

#include "common/fakeclock.h"
#include "common/text/whitespace.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tolvi;
using namespace tolvi::exporting;
namespace et = tolvi::exporting::test;

namespace {

constexpr qint64 fixedMicros = 1714558830'000000;

QByteArray docx(const ExportManuscript &m)
{
    const FakeClock clock(fixedMicros);
    return exportDocx(m, clock);
}

QByteArray epub(const ExportManuscript &m)
{
    const FakeClock clock(fixedMicros);
    QRandomGenerator random(11);
    return exportEpub(m, clock, random);
}

// The lines of one PDF page as pdftotext lays them out, trimmed, blank ones dropped.
QStringList pageLines(const QString &pdf, int page)
{
    const QString n = QString::number(page);
    const et::ToolResult r = et::runTool(u"pdftotext"_qs, {u"-f"_qs, n, u"-l"_qs, n, u"-layout"_qs, pdf, u"-"_qs});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList lines;
    for (const QString &line : QString::fromUtf8(r.out).split(u'\n')) {
        const QString t = line.trimmed().remove(u'\f');
        if (!t.isEmpty())
            lines << t;
    }
    return lines;
}

int pageCount(const QString &pdf, QString *size = nullptr)
{
    const QString info = QString::fromUtf8(et::runTool(u"pdfinfo"_qs, {pdf}).out);
    int pages = 0;
    for (const QString &line : info.split(u'\n')) {
        if (line.startsWith(u"Pages:"_qs))
            pages = line.mid(6).trimmed().toInt();
        if (size && line.startsWith(u"Page size:"_qs))
            *size = line.mid(10).trimmed();
    }
    return pages;
}

ExportManuscript withDocuments(QList<ExportDocument> documents)
{
    ExportManuscript m = et::emptyManuscript();
    m.documents = std::move(documents);
    m.newPagePerChapter = true;
    return m;
}

ExportDocument chapter(const QString &title)
{
    return ExportDocument{title, true, 0, {HeadingBlock{1, u"Heading"_qs}, ParagraphBlock{{{u"Text."_qs}}}}};
}

// Everything a writer might hand over that is not ordinary text: documents
// without blocks, empty and all-blank runs, a 1 MB paragraph, headings of
// every level and titles made only of characters XML cannot hold. LibreOffice
// lays out one long paragraph in time that grows with its square (a 1 MB one
// takes minutes), so it gets a shorter one.
ExportManuscript badInput(int paragraphBytes = 1 << 20)
{
    ExportManuscript m = et::emptyManuscript();
    m.title = u"\u0001\u0002"_qs;
    m.author = u"\uFFFF"_qs;
    m.newPagePerChapter = true;
    ExportDocument big{u"\u0003"_qs, true, 0, {}};
    for (int level = 0; level <= 9; ++level)
        big.blocks.append(HeadingBlock{level, u"Level %1"_qs.arg(level)});
    big.blocks.append(ParagraphBlock{{{u"   "_qs}, {QString()}, {u"\t"_qs, true, false}}});
    big.blocks.append(ParagraphBlock{});
    QString word = u"road "_qs;
    big.blocks.append(ParagraphBlock{{{word.repeated(paragraphBytes / 5)}}});
    m.documents = {ExportDocument{u"Empty"_qs, true, 0, {}}, big, ExportDocument{u"\u0004"_qs, false, 1, {}}};
    return m;
}

} // namespace

TEST(PackageCheckers, LibreOfficeLaysOutOurDocx)
{
    QTemporaryDir dir;
    const QString novel = dir.filePath(u"novel.docx"_qs);
    const QString script = dir.filePath(u"screenplay.docx"_qs);
    et::writeFile(novel, docx(et::fixtureNovel(true)));
    et::writeFile(script, docx(et::fixtureScreenplay(true)));
    const QString bad = dir.filePath(u"bad-input.docx"_qs);
    et::writeFile(bad, docx(badInput(64 * 1024)));
    // A profile of its own, so that no running office and no user settings take part.
    const QString profile = QUrl::fromLocalFile(dir.filePath(u"profile"_qs)).toString();
    const et::ToolResult office = et::runTool(
        u"soffice"_qs,
        {u"-env:UserInstallation="_qs + profile, u"--headless"_qs, u"--norestore"_qs, u"--convert-to"_qs, u"pdf"_qs,
         u"--outdir"_qs, dir.path(), novel, script, bad},
        180000);
    ASSERT_EQ(office.exitCode, 0) << office.err.toStdString();

    // The awkward input opens too: its long paragraph runs over pages.
    EXPECT_GT(pageCount(dir.filePath(u"bad-input.pdf"_qs)), 5);

    struct Case
    {
        const char *name;
        QString pdf;
        QString firstBodyLine;
        QStringList chapterStarts;
    };
    const Case cases[] = {
        {"novel", dir.filePath(u"novel.pdf"_qs), u"Dedication"_qs,
         {u"Dedication"_qs, u"Chapter One"_qs, u"Chapter Two"_qs, u"Afterword"_qs}},
        {"screenplay", dir.filePath(u"screenplay.pdf"_qs), u"ACT ONE"_qs, {u"ACT ONE"_qs}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString size;
        const int pages = pageCount(c.pdf, &size);
        EXPECT_EQ(size, u"612 x 792 pts (letter)"_qs);
        ASSERT_GE(pages, 2);

        // The title page: word count, title in capitals, byline, and no header.
        const QStringList first = pageLines(c.pdf, 1);
        const QString all = first.join(u'\n');
        EXPECT_TRUE(first.size() == 3 && first[0].startsWith(u"about "_qs) && first[0].endsWith(u" words"_qs)
                    && first[1] == u"WINTER ROAD" && first[2] == u"by Jane Q. Public")
            << all.toStdString();

        // The body begins on page 2 under the header, whose page field counts the title page.
        const QStringList second = pageLines(c.pdf, 2);
        ASSERT_GE(second.size(), 2);
        EXPECT_EQ(second[0], u"Public / WINTER ROAD / 2"_qs);
        EXPECT_EQ(second[1], c.firstBodyLine);

        // Every chapter opens a page: its heading is the first line under the header.
        QStringList starts;
        for (int page = 2; page <= pages; ++page) {
            const QStringList lines = pageLines(c.pdf, page);
            ASSERT_GE(lines.size(), 2);
            EXPECT_EQ(lines[0], u"Public / WINTER ROAD / "_qs + QString::number(page));
            if (c.chapterStarts.contains(lines[1]))
                starts << lines[1];
        }
        EXPECT_EQ(starts, c.chapterStarts);
    }
}

TEST(PackageCheckers, EpubcheckFindsNoErrorOrWarning)
{
    ExportManuscript awkward = withDocuments({chapter(u"x < y > z \"q\" \u0007"_qs)});
    awkward.title = u"Salt & <Sea> \"Tales\"\u0001\u001f"_qs;
    awkward.author = u"A & B \u0002"_qs;
    ExportManuscript emptyTitles = withDocuments({chapter(QString()), chapter(u"  "_qs), chapter(u"\u0001"_qs)});
    emptyTitles.title = QString();
    emptyTitles.author = QString();
    ExportManuscript blankTitles = withDocuments({chapter(u" \u00a0"_qs)});
    blankTitles.title = u"  "_qs;
    blankTitles.author = u" \u0003 "_qs;
    ExportManuscript removedTitles = et::emptyManuscript();
    removedTitles.title = u"\u0001\u0002"_qs;
    removedTitles.author = u"\uFFFE"_qs;

    struct Case
    {
        const char *name;
        ExportManuscript m;
    };
    const Case cases[] = {
        {"novel-chapters", et::fixtureNovel(true)},
        {"novel-one-file", et::fixtureNovel(false)},
        {"screenplay", et::fixtureScreenplay(true)},
        {"empty", et::emptyManuscript()},
        {"awkward-titles", awkward},
        {"empty-titles", emptyTitles},
        {"blank-titles", blankTitles},
        {"removed-titles-no-documents", removedTitles},
        {"bad-input", badInput()},
    };
    const QString java = et::requireTool(u"java"_qs);
    ASSERT_FALSE(java.isEmpty());
    const QString jar = u"/usr/share/java/epubcheck.jar"_qs;
    ASSERT_TRUE(QFile::exists(jar)) << "epubcheck is missing: run scripts/setup";
    QTemporaryDir dir;
    // Two checks at a time, each a Java start kept light (one GC thread, the
    // quick compiler only): the machine that runs the tests runs other work too.
    std::vector<std::unique_ptr<QProcess>> running;
    auto finish = [&](size_t i) {
        SCOPED_TRACE(cases[i].name);
        QProcess &p = *running[i];
        if (p.state() != QProcess::NotRunning) {
            ASSERT_TRUE(p.waitForFinished(120000));
        }
        const QString out = QString::fromUtf8(p.readAll());
        EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(u"No errors or warnings detected."_qs)) << out.toStdString();
    };
    for (const Case &c : cases) {
        const QString file = dir.filePath(QString::fromLatin1(c.name) + u".epub"_qs);
        et::writeFile(file, epub(c.m));
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(java, {u"-XX:+UseSerialGC"_qs, u"-XX:TieredStopAtLevel=1"_qs, u"-jar"_qs, jar, file});
        running.push_back(std::move(p));
        if (running.size() >= 2)
            finish(running.size() - 2);
    }
    finish(running.size() - 1);
}

namespace {

// pandoc's reading as lines: «[file]» where a content file begins, «H<n>:»
// headings, «P:» paragraphs with *emphasis*, **strong** and \n for a break.
void pandocLines(const QJsonArray &blocks, QStringList &out)
{
    std::function<QString(const QJsonArray &)> inlines = [&](const QJsonArray &list) {
        QString text;
        for (const QJsonValue &v : list) {
            const QString t = v[u"t"_qs].toString();
            if (t == u"Str")
                text += v[u"c"_qs].toString();
            else if (t == u"Space" || t == u"SoftBreak")
                text += u' ';
            else if (t == u"LineBreak")
                text += u"\\n"_qs;
            else if (t == u"Emph")
                text += u'*' + inlines(v[u"c"_qs].toArray()) + u'*';
            else if (t == u"Strong")
                text += u"**"_qs + inlines(v[u"c"_qs].toArray()) + u"**"_qs;
            else if (t == u"Span")
                text += inlines(v[u"c"_qs].toArray()[1].toArray());
            else
                text += u'{' + t + u'}';
        }
        return text;
    };
    for (const QJsonValue &b : blocks) {
        const QString t = b[u"t"_qs].toString();
        const QJsonArray c = b[u"c"_qs].toArray();
        if (t == u"Div") {
            pandocLines(c[1].toArray(), out);
        } else if (t == u"Header") {
            out << u"H%1:"_qs.arg(c[0].toInt()) + inlines(c[2].toArray());
        } else if (t == u"Para" && c.size() == 1 && c[0][u"t"_qs].toString() == u"Span"
                   && c[0][u"c"_qs].toArray()[1].toArray().isEmpty()) {
            out << u'[' + c[0][u"c"_qs].toArray()[0].toArray()[0].toString() + u']';
        } else if (t == u"Para" || t == u"Plain") {
            out << u"P:"_qs + inlines(c);
        } else {
            out << u'{' + t + u'}';
        }
    }
}

} // namespace

// pandoc reads our EPUB as meant. Its own ways: the title page's heading and
// author line are not in its text (the title is in its metadata), a tab reads
// as a space, our sections become divisions that the lines flatten, and a
// scene break or script element is an ordinary paragraph (script classes are
// not kept).
TEST(PackageCheckers, PandocReadsOurEpub)
{
    struct Case
    {
        const char *name;
        ExportManuscript m;
        QString lines;
    };
    const Case cases[] = {
        {"novel", et::fixtureNovel(true), uR"([title.xhtml]
[chapter-001.xhtml]
H1:Dedication
P:For everyone who walked the road.
[chapter-002.xhtml]
H1:Chapter One
P:The road ran *north* past the **old mill**, and ***nobody*** followed.
P:The sign said:\nWinter Road ten miles.
H2:The Inn
P:Smoke & sparks rose; the door stood "open".
P:⁂
P:Later, the fire went out.
P:⁂
P:Night fell *early*.
[chapter-003.xhtml]
H1:Chapter Two
H3:Notes
P:Morning came **slowly**.
H1:Later
P:The lamps were lit.
[chapter-004.xhtml]
H1:Afterword
P:Thanks for reading.)"_qs},
        {"screenplay", et::fixtureScreenplay(true), uR"([title.xhtml]
[chapter-001.xhtml]
P:ACT ONE
P:INT. CABIN - NIGHT
P:Snow against the glass. Jane waits.
P:JANE
P:(quietly)
P:He isn't coming.
P:TOM
P:(beat)
P:I know.
P:CUT TO:
P:EXT. ROAD - DAY
P:CLOSE ON THE TRACKS
P:Tracks lead away into the snow.)"_qs},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath(QString::fromLatin1(c.name) + u".epub"_qs);
        et::writeFile(file, epub(c.m));
        const et::ToolResult r = et::runTool(u"pandoc"_qs, {u"-f"_qs, u"epub"_qs, u"-t"_qs, u"json"_qs, file});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject doc = QJsonDocument::fromJson(r.out).object();
        QStringList lines;
        pandocLines(doc[u"blocks"_qs].toArray(), lines);
        EXPECT_EQ(lines.join(u'\n'), c.lines);
        QStringList title;
        pandocLines({QJsonObject{{u"t"_qs, u"Para"_qs}, {u"c"_qs, doc[u"meta"_qs][u"title"_qs][u"c"_qs]}}}, title);
        EXPECT_EQ(title, QStringList{u"P:Winter Road"_qs});
    }
}
