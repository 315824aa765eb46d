/*
 * Exports projects as Scrivener packages and checks the result from single escaped characters up
 * to whole folders on disk. Tests of whole projects write a small project into a temporary folder,
 * hand it to ScrivExporter or ExportService with a test clock and a seeded random source, and get
 * back a list of paths with their bytes. That list is searched, compared with committed packages,
 * or written out and read again through the package opener and the importer. The last tests turn
 * to failures, leftover hidden folders and killed processes. Tools such as xmllint, unrtf, unzip
 * and qpdf serve as outside judges.
 */
#include "exporttestsupport.h"
#include "packagetestsupport.h"

#include "export/exportservice.h"
#include "export/scrivexporter.h"
#include "export/scrivrtfwriter.h"
#include "export/scrivtemplates.h"

#include "common/errors.h"
#include "../data/awaiting.h"

#include "common/appfolders.h"
#include "common/fakeclock.h"
#include "common/json/json.h"
#include "common/preferences/preferencesstore.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "format/localfsbackend.h"
#include "format/projectfolder.h"
#include "scriv/localscrivstorage.h"
#include "scriv/scrivimporter.h"
#include "scriv/scrivpackage.h"
#include "scriv/zipscrivstorage.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tolvi::exporting {
namespace {

using format::BinderNode;
using format::DocumentText;
using format::NodeKind;
using format::Paragraph;
using format::ParagraphKind;
using SRun = format::Run;
using test::FolderSession;

// A seeded generator as the random source, so that every package is the same.
ScrivExporter::RandomBytes counting()
{
    // The engine is shared by all copies of the returned function, so they draw on one sequence. A
    // copy with an engine of its own would start over and repeat the same bytes. Each call of
    // counting() begins the sequence anew.
    auto engine = std::make_shared<std::mt19937>(36);
    return [engine](unsigned char *bytes, int count) {
        for (int i = 0; i < count; ++i)
            bytes[i] = static_cast<unsigned char>((*engine)() & 0xff);
    };
}

// Stored paragraph ids are six hexadecimal digits; the given letter only
// names the paragraph in the test.
Paragraph para(const QString &, QList<SRun> runs, ParagraphKind kind = ParagraphKind::Body)
{
    // The count runs on through the whole process, a00000, then a00001, so no two paragraphs made
    // here share an id. Which id a paragraph gets depends on what ran before it.
    static int next = 0xa00000;
    return Paragraph(QString::number(next++, 16), runs, kind);
}

BinderNode makeNode(const QString &id, NodeKind kind, const QString &title, QList<BinderNode> children = {},
                    std::optional<QString> file = std::nullopt)
{
    BinderNode n;
    n.id = id;
    n.kind = kind;
    n.title = title;
    n.children = std::move(children);
    n.file = std::move(file);
    return n;
}

// Sets just the path in the binder, for example text/sc1.fountain for the id sc1. The text itself
// has to be written separately, and some nodes below are left without one.
BinderNode doc(const QString &id, const QString &title, const QString &ext = u".md"_s)
{
    return makeNode(id, NodeKind::Text, title, {}, u"text/"_s + id + ext);
}

// A project folder on disk with the fixture binder of one project type.
struct Fixture
{
    // Declared before the session, so it is destroyed after it and the folder is still there while
    // the session goes away.
    QTemporaryDir dir;
    FolderSession session;
    FakeClock clock{1'798'344'309'000'000}; // 2026-12-27 04:05:09 UTC

    // Into a fresh temporary folder, or into `root` (a project the library made).
    explicit Fixture(format::ProjectType type, const QString &title = u"Winter Road"_s, const QString &root = {})
    {
        // The same backend is handed to the session at the end of the constructor, so the tests
        // read the very folder written here.
        const auto backend = std::make_shared<format::LocalFsBackend>(root.isEmpty() ? dir.path() : root);
        format::ProjectFolder folder(backend);
        // Script projects keep their scenes in .fountain files and the others in .md files. The
        // extension must agree between the binder and the texts written below.
        const bool script = type == format::ProjectType::Screenplay || type == format::ProjectType::StagePlay;
        const QString ext = script ? u".fountain"_s : u".md"_s;

        format::ProjectMeta meta = format::ProjectMeta::create(title, type, 0);
        // The first label has an alpha of 80 and an ampersand in its name. The package carries no
        // alpha and must escape the name.
        meta.labels = {{u"l1"_s, u"Red & hot"_s, 0x80ff8000}, {u"l2"_s, u"Blue"_s, 0xff0000ff}};
        meta.statuses = {{u"s1"_s, u"To Do"_s}, {u"s2"_s, u"Done"_s}};
        meta.projectTarget = 80000;
        meta.sessionTarget = 1000;
        meta.sheets = {{u"character"_s, {u"Role"_s, u"Goal"_s}}, {u"place"_s, {u"Mood"_s}}};
        folder.writeMeta(meta);

        // The form feed is not allowed in XML. It has to vanish from the title and leave the two
        // spaces around it.
        BinderNode scene1 = doc(u"sc1"_s, u"Scene \u000c one"_s, ext);
        scene1.label = u"l1"_s;
        scene1.status = u"s2"_s;
        scene1.keywords = {u"storm"_s, u"night"_s};
        // The spaces around the synopsis do not survive the round trip, which gives back "The
        // storm.".
        scene1.synopsis = u"  The storm.  "_s;
        BinderNode scene2 = doc(u"sc2"_s, u"Scene two"_s, ext);
        // No label has this id, so the exporter has to cope with a reference that leads nowhere.
        // This scene is also left out of the export and has a synopsis of spaces only.
        scene2.label = u"nope"_s;
        scene2.keywords = {u"night"_s};
        scene2.synopsis = u"   "_s;
        scene2.includeInExport = false;
        BinderNode chapter = makeNode(u"ch1"_s, NodeKind::Folder, u"Chapter <1>"_s, {scene1, scene2});
        // There are two templates in Research, one named by this chapter and the other by the
        // research root alone. The round-trip test looks for the second among the direct children
        // of Research.
        chapter.templateId = u"tpl"_s;
        BinderNode tpl = doc(u"tpl"_s, u"Scene template"_s);
        BinderNode researchOnly = doc(u"rtpl"_s, u"Research template"_s);
        BinderNode research = makeNode(u"research"_s, NodeKind::ResearchRoot, u""_s, {doc(u"r1"_s, u"Maps"_s), tpl, researchOnly});
        research.templateId = u"rtpl"_s;
        // The front matter has a document and the back matter has none, so the package must show a
        // folder for the first and nothing for the second.
        const QList<BinderNode> roots = {
            makeNode(u"front"_s, NodeKind::FrontMatterRoot, u"Front"_s, {doc(u"ded"_s, u"Dedication"_s)}),
            makeNode(u"draft"_s, NodeKind::DraftRoot, u"Manuscript"_s, {chapter}),
            makeNode(u"back"_s, NodeKind::BackMatterRoot, u"Back"_s, {}),
            research,
            makeNode(u"trash"_s, NodeKind::TrashRoot, u"Bin"_s, {doc(u"old"_s, u"Old scene"_s, ext)}),
        };
        folder.writeStructure(format::Structure(roots));

        // Just the first scene gets a text here. The second scene is in the binder without a file
        // behind it, in both branches.
        if (script) {
            folder.writeText(u"text/sc1"_s + ext,
                             DocumentText({para(u"a"_s, {SRun(u"INT. BARN - NIGHT"_s)}, ParagraphKind::SceneHeading),
                                           para(u"b"_s, {SRun(u"Rain hammers."_s)}, ParagraphKind::Action),
                                           para(u"c"_s, {SRun(u"MARA"_s)}, ParagraphKind::Character),
                                           para(u"d"_s, {SRun(u"beat"_s)}, ParagraphKind::Parenthetical),
                                           para(u"e"_s, {SRun(u"We stay."_s)}, ParagraphKind::Dialogue),
                                           para(u"f"_s, {SRun(u"CUT TO:"_s)}, ParagraphKind::Transition)}));
        } else {
            // The text has a heading, a styled run with a letter outside ASCII, a scene break and
            // a pair of braces, which RTF would read as a group if they were not escaped.
            folder.writeText(u"text/sc1.md"_s,
                             DocumentText({para(u"a"_s, {SRun(u"Chapter"_s)}, ParagraphKind::Heading1),
                                           para(u"b"_s, {SRun(u"The "_s), SRun(u"caf\u00e9"_s, true), SRun(u" was "_s),
                                                         SRun(u"shut"_s, false, true), SRun(u"."_s)}),
                                           para(u"c"_s, {}, ParagraphKind::SceneBreak),
                                           para(u"d"_s, {SRun(u"After {the} storm."_s)})}));
        }
        folder.writeText(u"text/ded.md"_s, DocumentText({para(u"a"_s, {SRun(u"For R."_s)})}));
        folder.writeText(u"text/tpl.md"_s, DocumentText({para(u"a"_s, {SRun(u"Goal:"_s)})}));
        // One scene has a note and the other an empty one, so that the package must hold exactly
        // one notes file.
        folder.writeText(u"notes/sc1.md"_s, DocumentText({para(u"a"_s, {SRun(u"Check the weather."_s)})}));
        folder.writeText(u"notes/sc2.md"_s, DocumentText());

        format::CodexEntry mara;
        mara.id = u"c1"_s;
        mara.kind = u"character"_s;
        mara.name = u"Mara"_s;
        mara.body = DocumentText({para(u"a"_s, {SRun(u"A farmer."_s)})});
        folder.writeCodexEntry(mara);
        // The entries from here on start as copies of the first, so they share its body and differ
        // in id, kind and name.
        format::CodexEntry thread = mara;
        thread.id = u"t1"_s;
        thread.kind = u"thread"_s;
        thread.name = u"The debt"_s;
        folder.writeCodexEntry(thread);
        format::CodexEntry harbour = mara;
        harbour.id = u"p1"_s;
        harbour.kind = u"place"_s;
        harbour.name = u"Harbour"_s;
        folder.writeCodexEntry(harbour);
        format::CodexEntry lamp = mara;
        lamp.id = u"b1"_s;
        lamp.kind = u"object"_s;
        lamp.name = u"Lamp"_s;
        folder.writeCodexEntry(lamp);
        // A faction has no place in the package. The tests check that the name Guild turns up
        // nowhere in it.
        format::CodexEntry other = mara;
        other.id = u"o1"_s;
        other.kind = u"faction"_s;
        other.name = u"Guild"_s;
        folder.writeCodexEntry(other);

        folder.writeText(u"plan/n1.md"_s, DocumentText({para(u"a"_s, {SRun(u"Ending: they stay."_s)})}));
        folder.writeNotesIndex({{u"n1"_s, u"Ending"_s, u"plan/n1.md"_s, false}});

        // The session is filled by hand instead of being opened. Its metadata and structure are
        // read back from disk, so it holds what the files say and not the objects built above.
        session.folder.emplace(backend);
        session.project = ProjectSessionPort::OpenProject{folder.readMeta(), folder.readStructure()};
    }

    ScrivExportResult exportPackage() const
    {
        // Each call seeds a new generator, so exporting the same fixture twice draws the same
        // random bytes.
        return ScrivExporter(clock, counting()).exportProject(*session.folder);
    }
};

QByteArray fileOf(const ScrivExportResult &r, const QString &path)
{
    // A missing file fails the test but does not end it. The caller goes on with empty bytes, so
    // further failures may follow from the first.
    for (const auto &[p, bytes] : r.files)
        if (p == path)
            return bytes;
    ADD_FAILURE() << "no file " << path.toStdString();
    return {};
}

QStringList paths(const ScrivExportResult &r)
{
    QStringList out;
    for (const auto &f : r.files)
        out << f.first;
    return out;
}

QString writeOut(const ScrivExportResult &r, const QString &folder)
{
    // Paths in the result are relative to the package, so Files/version.txt lands in Winter
    // Road.scriv/Files/version.txt. The package folder is what the caller gets back.
    const QString root = folder + u'/' + r.packageName;
    for (const auto &[path, bytes] : r.files)
        test::writeFile(root + u'/' + path, bytes);
    return root;
}

// An empty novel: the three roots, no labels, statuses, sheets or files.
format::ProjectFolder emptyProject(const QString &root)
{
    // The returned folder reads from the given path, so the caller's temporary folder must outlive
    // it.
    format::ProjectFolder folder(std::make_shared<format::LocalFsBackend>(root));
    format::ProjectMeta meta = format::ProjectMeta::create(u"?"_s, format::ProjectType::Novel, 0);
    // A new project may come with lists of its own. Clearing them makes sure that the package is
    // built from nothing.
    meta.labels.clear();
    meta.statuses.clear();
    meta.sheets.clear();
    folder.writeMeta(meta);
    folder.writeStructure(format::Structure({makeNode(u"d"_s, NodeKind::DraftRoot, u" "_s),
                                             makeNode(u"r"_s, NodeKind::ResearchRoot, u"R"_s),
                                             makeNode(u"t"_s, NodeKind::TrashRoot, u"T"_s)}));
    return folder;
}

std::shared_ptr<const scriv::ScrivPackage> openClean(std::shared_ptr<const scriv::ScrivStorage> storage, const QString &name)
{
    // The opener is a coroutine, and waitFor runs it to its end, so the tests can stay plain
    // functions.
    const scriv::ScrivOpenResult r = QCoro::waitFor(scriv::ScrivPackage::open(std::move(storage), name));
    // Comparing the report as text makes a failure print whatever the opener complained about.
    EXPECT_EQ(r.report.toString(), u"PreflightReport(clean)"_s);
    return r.package;
}

TEST(ScrivTemplates, HaveTheirSizesAndAreWellFormed)
{
    // The exact sizes catch any stray edit to the templates. A wanted change to one of them has to
    // change its number here as well.
    EXPECT_EQ(stylesXml().size(), 6055);
    EXPECT_EQ(stagePlayUsXml().size(), 10770);
    QTemporaryDir dir;
    const QString styles = dir.filePath(u"styles.xml"_s);
    const QString stage = dir.filePath(u"stage.xml"_s);
    test::writeFile(styles, stylesXml());
    test::writeFile(stage, stagePlayUsXml());
    // With --noout the tool parses both files and prints nothing but errors, so an exit code of 0
    // means both are well formed.
    const test::ToolResult r = test::runTool(u"xmllint"_s, {u"--noout"_s, styles, stage});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

TEST(ScrivRtfWriter, EscapesCodeUnitByCodeUnit)
{
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {u"\u00e9"_s, u"\\u233?"_s},
        {u"\u20ac"_s, u"\\u8364?"_s},
        {u"\ufffd"_s, u"\\u-3?"_s},
        {u"\U0001F600"_s, u"\\u-10179?\\u-8704?"_s},
        {u"a\\b{c}"_s, u"a\\\\b\\{c\\}"_s},
        {u"a\tb"_s, u"a\\tab b"_s},
        {u"a\u2028b\nc"_s, u"a\\line b\\line c"_s},
        {u"a\rb\u0001"_s, u"ab"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ScrivRtfWriter::escape(c.in), c.out) << c.in.toStdString();
}

TEST(ScrivRtfWriter, LaysOutProseAndBothScriptFormats)
{
    const QString header = u"{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0\n{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2 Sitka Text;}"_s;
    const QString page = u"}\n{\\colortbl;\\red0\\green0\\blue0;\\red255\\green255\\blue255;\\red128\\green128\\blue128;}\n"
                         "\\paperw12240\\paperh15840\\margl1800\\margr1800\\margt1440\\margb1440\\f0\\fs24\\cf0\n"_s;
    // Even a document without paragraphs gets one empty paragraph and the closing brace of the
    // file.
    const QString empty = u"\\pard\\plain \\ltrch\\loch }"_s;
    EXPECT_EQ(ScrivRtfWriter::prose(DocumentText()), header + page + empty);
    // A script differs from prose here by one more font in the table, the one its text is set in.
    const QString scriptEmpty = header + u"{\\f1\\fmodern\\fcharset0\\fprq2 CourierPrime;}"_s + page + empty;
    EXPECT_EQ(ScrivRtfWriter::script(DocumentText(), screenplayFormat()), scriptEmpty);
    // A scene break leaves no trace in a script, so a document with nothing else must equal the
    // empty one.
    EXPECT_EQ(ScrivRtfWriter::script(DocumentText({para(u"a"_s, {}, ParagraphKind::SceneBreak)}), stagePlayUsFormat()),
              scriptEmpty);

    // The element is dereferenced without a check, so the name has to exist in the format.
    // Measures are in twips, 1440 to the inch: li720 is half an inch, and ri-720 lets the line run
    // half an inch into the right margin.
    EXPECT_EQ(ScrivRtfWriter::layout(*screenplayFormat().element(u"Scene Heading"_s)),
              u"\\pard\\plain \\li720\\ri-720\\sb480\\sl-240\\slmult0\\ql\\ltrch\\loch "_s);
    EXPECT_EQ(ScrivRtfWriter::layout(*stagePlayUsFormat().element(u"Transition"_s)),
              u"\\pard\\plain \\li5040\\sb240\\qr\\ltrch\\loch "_s);

    // A level 3 heading gets the marker number 2, while the novel test shows 1 for a level 1
    // heading. The marker number is therefore not simply the level.
    const QString h3 = ScrivRtfWriter::prose(DocumentText({para(u"a"_s, {SRun(u"Part"_s, true)}, ParagraphKind::Heading3)}));
    EXPECT_TRUE(h3.contains(u"{\\f0\\fs26\\b1\\i0 <$Scr_H::2>Part<!$Scr_H::2>}"_s)) << h3.toStdString();
    // The last argument of a run makes it bold, as \b1 shows for y. The scene break loses its own
    // text z and becomes a centred #. The \par stands before a following paragraph and not after
    // the last one, which would add an empty line at the end.
    const QString body = ScrivRtfWriter::prose(DocumentText({para(u"a"_s, {SRun(u"x"_s), SRun(u"y"_s, false, true)}),
                                                             para(u"b"_s, {SRun(u"z"_s)}, ParagraphKind::SceneBreak)}));
    EXPECT_TRUE(body.endsWith(u"\\fi360\\ltrch\\loch {\\f0\\fs24\\b0\\i0 x}{\\f0\\fs24\\b1\\i0 y}\n"
                              "\\par\\pard\\plain \\qc\\ltrch\\loch {\\f0\\fs24\\b0\\i0 #}}"_s))
        << body.toStdString();

    // Parentheses: added unless the trimmed text starts with one; stage
    // directions, actions and shots of a stage play get them too.
    const struct
    {
        const ScriptFormat &format;
        ParagraphKind kind;
        QList<SRun> runs;
        QString element;
        QString text;
    } cases[] = {
        {screenplayFormat(), ParagraphKind::Parenthetical, {SRun(u"beat"_s)}, u"Parenthetical"_s, u"(beat)"_s},
        {screenplayFormat(), ParagraphKind::Parenthetical, {SRun(u" (beat) "_s)}, u"Parenthetical"_s, u" (beat) "_s},
        {screenplayFormat(), ParagraphKind::Action, {SRun(u"runs"_s)}, u"Action"_s, u"runs"_s},
        {screenplayFormat(), ParagraphKind::Shot, {SRun(u"close on"_s)}, u"Shot"_s, u"CLOSE ON"_s},
        {stagePlayUsFormat(), ParagraphKind::Action, {SRun(u"She "_s), SRun(u"sits"_s, true)}, u"Scene Action"_s,
         u"(She sits)"_s},
        {stagePlayUsFormat(), ParagraphKind::Parenthetical, {SRun(u"(aside)"_s)}, u"Stage Direction"_s, u"(aside)"_s},
        {stagePlayUsFormat(), ParagraphKind::Shot, {SRun(u"lights"_s)}, u"Scene Action"_s, u"(lights)"_s},
        {stagePlayUsFormat(), ParagraphKind::Character, {SRun(u"stra\u00dfe"_s)}, u"Character"_s, u"STRASSE"_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ScrivRtfWriter::elementFor(c.kind, c.format), c.element);
        const QString rtf = ScrivRtfWriter::script(DocumentText({para(u"a"_s, c.runs, c.kind)}), c.format);
        QString plain;
        qsizetype at = 0;
        // Gathers the visible text of the script. Every text run carries \fs24\b before its words,
        // while the page setup and the keep-with-next marker lack the \b and are passed over. The
        // words lie between the next space and the closing brace, which works because no case has
        // a brace in its text.
        while ((at = rtf.indexOf(u"\\fs24\\b"_s, at)) >= 0) {
            const qsizetype start = rtf.indexOf(u' ', at) + 1;
            plain += rtf.mid(start, rtf.indexOf(u'}', start) - start);
            // Moving on past the words found keeps the search from meeting the same run again. It
            // ends when indexOf gives -1.
            at = start;
        }
        // Runs are joined before the comparison, so an opening parenthesis may sit in the first
        // run and the closing one in the last, as in "(She " and "sits)". The sharp s grows to SS
        // in capitals, so the text can get longer.
        EXPECT_EQ(plain, ScrivRtfWriter::escape(c.text)) << rtf.toStdString();
    }
    const QString cue = ScrivRtfWriter::script(DocumentText({para(u"a"_s, {SRun(u"mara"_s)}, ParagraphKind::Character)}),
                                               screenplayFormat());
    // The marker that keeps a cue with its dialogue is a group of its own, ahead of the name. The
    // name is written in capitals although it was stored in small letters.
    EXPECT_TRUE(cue.contains(u"\\ql\\ltrch\\loch {\\f1\\fs24 <$ScrKeepWithNext>}{\\f1\\fs24\\b0\\i0 MARA}"_s));
}

TEST(ScrivExporter, NamesColoursAndChecksums)
{
    // Characters that a file name cannot hold become dashes one by one, control characters
    // included, and spaces at the ends go. In the second case the four signs give four dashes, the
    // inner space stays and the control character gives a fifth dash. An empty title falls back to
    // a fixed name.
    const struct
    {
        QString title;
        QString name;
    } names[] = {{u""_s, u"Tolvi project.scriv"_s},
                 {u" /:*? \u0007 "_s, u"---- -.scriv"_s},
                 {u"A/B: C"_s, u"A-B- C.scriv"_s},
                 {u"  Winter  Road "_s, u"Winter  Road.scriv"_s}};
    for (const auto &n : names)
        EXPECT_EQ(ScrivExporter::packageName(n.title), n.name);
    // A channel is its byte divided by 255, so 80 hex is 128 / 255 = 0.501961. The two inputs
    // differ in alpha alone and must give the same text.
    EXPECT_EQ(ScrivExporter::colour(0xffff8000), u"1.000000 0.501961 0.000000"_s);
    EXPECT_EQ(ScrivExporter::colour(0x00ff8000), u"1.000000 0.501961 0.000000"_s);
    // The form feed is dropped, and the single quote stays as it is because attributes here are
    // written in double quotes.
    EXPECT_EQ(ScrivExporter::esc(u"a\u000c<b> & \"c\"'"_s), u"a&lt;b&gt; &amp; &quot;c&quot;'"_s);
    EXPECT_EQ(ScrivExporter::checksums({}), QString());
    // Each line is a path, an equals sign and the SHA-1 of the bytes. An empty file still gets a
    // line, with the digest of no bytes at all. Line feeds stand between the lines and not after
    // the last.
    EXPECT_EQ(ScrivExporter::checksums({{u"U/a"_s, "abc"}, {u"U/b"_s, ""}}),
              u"U/a=a9993e364706816aba3e25717850c26c9cd0d89d\nU/b=da39a3ee5e6b4b0d3255bfef95601890afd80709"_s);

    FakeClock clock;
    const ScrivExporter exporter(clock, counting());
    const QString uuid = exporter.uuid();
    EXPECT_EQ(uuid.size(), 36);
    // In a random UUID the character at index 14 gives the version, 4. The one at index 19 starts
    // with the bits 10, which leaves 8, 9, A or B.
    EXPECT_EQ(uuid[14], u'4');
    EXPECT_TRUE(QStringView(u"89AB").contains(uuid[19]));
    EXPECT_EQ(uuid, uuid.toUpper());
    EXPECT_TRUE(exporter.date().endsWith(u" +0000"_s));

    const ScrivExporter::Fill fill;
    try {
        // The text given lacks the ModID attribute. The fill must stop with an error that names
        // the missing piece, as a package without it would be wrong unnoticed.
        ScrivExporter::fill(u"<ScrivenerProject Identifier=\"x\">"_s, fill);
        ADD_FAILURE() << "no error";
    } catch (const StateError &e) {
        EXPECT_TRUE(e.message().startsWith(u"The blank Scrivener project is missing ModID"_s)) << e.what();
    }
}

TEST(ScrivExporter, WritesTheNovelPackage)
{
    Fixture f(format::ProjectType::Novel);
    const ScrivExportResult r = f.exportPackage();
    EXPECT_EQ(r.packageName, u"Winter Road.scriv"_s);
    const QStringList p = paths(r);
    // Stops here if the list is too short for the three first and three last files compared below.
    ASSERT_GE(p.size(), 6);
    EXPECT_EQ(p.mid(0, 3), QStringList({u"Winter Road.scrivx"_s, u"Files/version.txt"_s, u"Files/styles.xml"_s}));
    // The checksums come after the documents they cover, followed by the settings.
    EXPECT_EQ(p.mid(p.size() - 3), QStringList({u"Files/Data/docs.checksum"_s, u"Settings/recents.txt"_s,
                                                u"Settings/templateinfo.xml"_s}));
    EXPECT_EQ(fileOf(r, u"Files/version.txt"_s), "23");
    EXPECT_EQ(fileOf(r, u"Files/styles.xml"_s), stylesXml());
    EXPECT_EQ(p.filter(u"synopsis.txt"_s).size(), 1);   // the blank one writes none
    EXPECT_EQ(p.filter(u"notes.rtf"_s).size(), 1);      // the empty one writes none

    const QString scrivx = QString::fromUtf8(fileOf(r, u"Winter Road.scrivx"_s));
    // The entry for no label has the number -1 and the real ones count from 0 in the order of the
    // project's list. The alpha of the first label is gone and its ampersand is escaped.
    EXPECT_TRUE(scrivx.contains(u"<Label ID=\"-1\">No Label</Label>\n"
                                "            <Label ID=\"0\" Color=\"1.000000 0.501961 0.000000\">Red &amp; hot</Label>\n"
                                "            <Label ID=\"1\" Color=\"0.000000 0.000000 1.000000\">Blue</Label>\n"
                                "        </Labels>"_s));
    EXPECT_TRUE(scrivx.contains(u">80000</DraftTarget>"_s));
    EXPECT_TRUE(scrivx.contains(u">1000</SessionTarget>"_s));
    // The list ends with night, so the keywords are not sorted by name, which would put storm
    // last.
    EXPECT_TRUE(scrivx.contains(u"            <Title>night</Title>\n"
                                "            <Color>0.800000 0.800000 0.800000</Color>\n"
                                "        </Keyword>\n    </Keywords>\n    <TemplateFolderUUID>"_s));
    EXPECT_TRUE(scrivx.contains(u"<Title>Scene  one</Title>"_s));   // the form feed is gone
    EXPECT_FALSE(scrivx.contains(u"TextMode"_s));
    EXPECT_FALSE(scrivx.contains(u"Guild"_s));
    EXPECT_FALSE(scrivx.contains(u"Back Matter"_s));
    EXPECT_TRUE(scrivx.contains(u"<Title>Front Matter</Title>"_s));
    const QString stamp = u"Created=\"2026-12-27 04:05:09 +0000\" Modified=\"2026-12-27 04:05:09 +0000\""_s;
    // Created and Modified stand together wherever an item is stamped. The one Modified more
    // belongs to the project element, which has a ModID and no creation date.
    EXPECT_EQ(scrivx.count(u"Modified=\""_s), scrivx.count(stamp) + 1);
    EXPECT_TRUE(scrivx.contains(u" Modified=\"2026-12-27 04:05:09 +0000\" ModID="_s));

    QTemporaryDir out;
    const QString root = writeOut(r, out.path());
    const test::ToolResult lint = test::runTool(u"xmllint"_s, {u"--noout"_s, root + u"/Winter Road.scrivx"_s});
    EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();

    // docs.checksum against sha1sum, with no final line feed.
    const QByteArray sums = fileOf(r, u"Files/Data/docs.checksum"_s);
    EXPECT_FALSE(sums.endsWith('\n'));
    for (const QByteArray &line : sums.split('\n')) {
        // Splits at the last equals sign, since the digest never contains one but a path might.
        // The paths are relative to Files/Data.
        const qsizetype eq = line.lastIndexOf('=');
        const test::ToolResult sha = test::runTool(u"sha1sum"_s, {root + u"/Files/Data/"_s + QString::fromUtf8(line.left(eq))});
        // The output of sha1sum begins with the 40 digits of the digest, followed by the file
        // name.
        EXPECT_EQ(sha.out.left(40), line.mid(eq + 1));
    }
    // RTF is 7-bit, and unrtf shows the words. unrtf's own differences: its
    // text output prints the substitute "?" for every Unicode escape, and
    // keeps the heading markers as text.
    bool sawCafe = false;
    for (const auto &[path, bytes] : r.files) {
        if (!path.endsWith(u".rtf"_s))
            continue;
        // A character outside ASCII must have been turned into an escape by now. A raw byte would
        // be read in whatever code page the reader takes.
        for (const char c : bytes)
            ASSERT_LT(static_cast<unsigned char>(c), 0x80) << path.toStdString();
        if (path.endsWith(u"content.rtf"_s)) {
            const test::ToolResult t = test::runTool(u"unrtf"_s, {u"--text"_s, root + u'/' + path});
            EXPECT_EQ(t.exitCode, 0);
            // Only the scene with this word is compared. The flag is checked after the loop,
            // because a package without that scene would otherwise pass.
            if (t.out.contains("shut"))
                sawCafe = t.out.contains("<$Scr_H::1>Chapter<!$Scr_H::1>\nThe caf? was shut.\n#\nAfter {the} storm.");
        }
    }
    EXPECT_TRUE(sawCafe);
}

TEST(ScrivExporter, ScriptProjectsAndTheEmptyProject)
{
    Fixture screenplay(format::ProjectType::Screenplay);
    const ScrivExportResult sp = screenplay.exportPackage();
    const QString scrivx = QString::fromUtf8(fileOf(sp, u"Winter Road.scrivx"_s));
    EXPECT_EQ(scrivx.count(u"<TextMode>Script</TextMode>"_s), 2);   // the draft's two scenes, not the trash's
    // A screenplay adds no format file of its own, while a stage play below brings one as its very
    // last file.
    EXPECT_FALSE(paths(sp).contains(u"Settings/scriptformat.xml"_s));

    Fixture stage(format::ProjectType::StagePlay);
    const ScrivExportResult st = stage.exportPackage();
    EXPECT_EQ(paths(st).last(), u"Settings/scriptformat.xml"_s);
    EXPECT_EQ(fileOf(st, u"Settings/scriptformat.xml"_s), stagePlayUsXml());
    EXPECT_EQ(fileOf(st, u"Files/styles.xml"_s), stylesXml());

    QTemporaryDir dir;
    const format::ProjectFolder folder = emptyProject(dir.path());
    FakeClock clock;
    const ScrivExportResult empty = ScrivExporter(clock, counting()).exportProject(folder);
    // The title is a single question mark, which becomes a dash in both the package name and the
    // project file.
    EXPECT_EQ(empty.packageName, u"-.scriv"_s);
    // With no documents the checksum file is still written, just empty. If it were absent, fileOf
    // would fail the test.
    EXPECT_EQ(fileOf(empty, u"Files/Data/docs.checksum"_s), QByteArray());
    const QString blank = QString::fromUtf8(fileOf(empty, u"-.scrivx"_s));
    EXPECT_TRUE(blank.contains(u"<Labels>\n            <Label ID=\"-1\">No Label</Label>\n        </Labels>"_s));
    EXPECT_TRUE(blank.contains(u"</RecentWritingHistory>"_s) || blank.contains(u"<RecentWritingHistory"_s));
    EXPECT_TRUE(blank.contains(u"</StatusSettings>\n    <ProjectTargets"_s));
    // The draft root has a title of one space, so the fixed name stands in for it.
    EXPECT_TRUE(blank.contains(u"<Title>Draft</Title>"_s));
    EXPECT_FALSE(blank.contains(u"<LabelID>"_s));

    // A read error reaches the caller unchanged.
    QFile::remove(dir.filePath(u"project.json"_s));
    // The folder object is the one used before. It must go to the disk again and notice that the
    // project file is gone.
    try {
        ScrivExporter(clock, counting()).exportProject(folder);
        ADD_FAILURE() << "no error";
    } catch (const format::MissingFileError &e) {
        EXPECT_EQ(e.message(), u"Missing project.json"_s);
    }
}

// The package and the path are taken by value, so the coroutine holds its own copies while it is
// suspended. The error text goes through a pointer and must stay alive until the task ends, which
// waitFor sees to.
QCoro::Task<void> importInto(std::shared_ptr<const scriv::ScrivPackage> package, QString destination, QString *error)
{
    try {
        const scriv::ScrivImporter importer;
        auto dest = std::make_shared<scriv::FreshFolderBackend>(destination);
        auto importing = importer.importPackage(package, dest, {}, QStringLiteral("Winter Road.scriv"),
                                                scriv::PreflightReport(), QString(), QStringLiteral("Winter Road"));
        co_await importing;
    } catch (const UserError &e) {
        *error = e.message();
    }
}

QStringList childTitles(const BinderNode &n)
{
    QStringList out;
    for (const BinderNode &c : n.children)
        out << c.title;
    return out;
}

TEST(ScrivExporter, ReadsBackThroughOurOpenerAndImporter)
{
    for (const format::ProjectType type : {format::ProjectType::Novel, format::ProjectType::ShortStory,
                                           format::ProjectType::Nonfiction, format::ProjectType::Screenplay,
                                           format::ProjectType::StagePlay}) {
        SCOPED_TRACE(format::wireName(type).toStdString());
        const bool script = type == format::ProjectType::Screenplay || type == format::ProjectType::StagePlay;
        Fixture f(type);
        const ScrivExportResult r = f.exportPackage();
        QTemporaryDir out;
        const QString root = writeOut(r, out.path());
        // The package is opened once as a folder and again below as a zip, as each has a storage
        // class of its own.
        openClean(std::make_shared<scriv::LocalScrivStorage>(root), r.packageName);

        const ExportService service(f.session, {}, f.clock, counting());
        // Packs the result already made instead of exporting again, so the folder and the zip hold
        // the same files.
        const QByteArray zip = service.scrivenerZip(r);
        const QString zipPath = out.filePath(u"p.scriv.zip"_s);
        test::writeFile(zipPath, zip);
        const auto package = openClean(scriv::ZipScrivStorage::open(zip, u"p.scriv.zip"_s), r.packageName);
        ASSERT_TRUE(package);

        const QString dest = out.filePath(u"imported"_s);
        QDir().mkpath(dest);
        QString error;
        QCoro::waitFor(importInto(package, dest, &error));
        ASSERT_EQ(error, QString());
        // Reads the imported project through a new folder object, so the checks below see what
        // reached the disk.
        const format::ProjectFolder back(std::make_shared<format::LocalFsBackend>(dest));
        const format::ProjectMeta meta = back.readMeta();
        EXPECT_EQ(meta.type, type);
        const format::Structure s = back.readStructure();
        QStringList labels, statuses;
        for (const auto &l : meta.labels)
            labels << l.name + u' ' + QString::number(l.color & 0xffffff, 16);
        for (const auto &st : meta.statuses)
            statuses << st.name;
        EXPECT_EQ(labels, QStringList({u"Red & hot ff8000"_s, u"Blue ff"_s}));
        EXPECT_EQ(statuses, QStringList({u"To Do"_s, u"Done"_s}));
        EXPECT_EQ(meta.projectTarget, 80000);
        EXPECT_EQ(childTitles(s.draft()), QStringList({u"Chapter <1>"_s}));
        // The value() call gives an empty node when there is no such child. A lost scene then
        // shows as a failed comparison and not as a crash.
        const BinderNode chapter = s.draft().children.value(0);
        EXPECT_EQ(childTitles(chapter), QStringList({u"Scene  one"_s, u"Scene two"_s}));
        const BinderNode scene = chapter.children.value(0);
        EXPECT_EQ(scene.synopsis, u"The storm."_s);
        EXPECT_EQ(scene.keywords, QStringList({u"storm"_s, u"night"_s}));
        // The mark that leaves the second scene out of an export has to survive the trip as well.
        EXPECT_FALSE(chapter.children.value(1).includeInExport);
        // The template the research root alone names stays in Research.
        EXPECT_TRUE(childTitles(s.research()).contains(u"Research template"_s));
        EXPECT_TRUE(childTitles(s.research()).contains(u"Template Sheets"_s));

        // Exported again, the project's own sheets folder holds the sheets.
        int sheetFolders = 0;
        for (const format::FlatNode &n : s.flatten())
            sheetFolders += n.node.title == u"Template Sheets"_s ? 1 : 0;
        EXPECT_EQ(sheetFolders, 1);
        const ScrivExportResult again = ScrivExporter(f.clock, counting()).exportProject(back);
        // Dropping the six characters of .scriv leaves the bare name, so Winter Road.scriv leads
        // to Winter Road.scrivx.
        const QString binder = QString::fromUtf8(fileOf(again, again.packageName.chopped(6) + u".scrivx"_s));
        // A count of two would mean that the exporter had added a sheets folder beside the one
        // that came back with the import.
        EXPECT_EQ(binder.count(u"<Title>Template Sheets</Title>"_s), 1);
        EXPECT_EQ(binder.count(u"<TemplateFolderUUID>"_s), 1);
        QTemporaryDir againOut;
        openClean(std::make_shared<scriv::LocalScrivStorage>(writeOut(again, againOut.path())), again.packageName);

        const QString text = back.readText(*scene.file).plainText();
        if (!script) {
            const DocumentText d = back.readText(*scene.file);
            // Heading, sentence, scene break and closing line make four. The test stops on any
            // other count, as the lines below index into the list.
            ASSERT_EQ(d.paragraphs().size(), 4);
            EXPECT_EQ(d.paragraphs()[0].kind(), ParagraphKind::Body);   // headings come back as body text
            // The sentence must come back as the same five runs. Merged or split runs would fail
            // here even if the words were right.
            EXPECT_EQ(d.paragraphs()[1].runs(),
                      QList<SRun>({SRun(u"The "_s), SRun(u"caf\u00e9"_s, true), SRun(u" was "_s), SRun(u"shut"_s, false, true),
                                  SRun(u"."_s)}));
            EXPECT_EQ(d.paragraphs()[2].kind(), ParagraphKind::SceneBreak);
        } else {
            // Script text is searched for a cue and a line of dialogue only, not compared
            // paragraph by paragraph.
            EXPECT_TRUE(text.contains(u"MARA"_s)) << text.toStdString();
            EXPECT_TRUE(text.contains(u"We stay."_s)) << text.toStdString();
        }
        QStringList codex;
        for (const auto &c : back.readCodex())
            codex << c.kind + u':' + c.name;
        // Our importer makes codex entries of characters and places only;
        // the Objects and Threads folders come back as binder folders.
        EXPECT_EQ(codex, QStringList({u"place:Harbour"_s, u"character:Mara"_s}));
        // The flat list reaches into every level of the binder, so the folders are found wherever
        // the importer puts them.
        QStringList all;
        for (const format::FlatNode &n : s.flatten())
            all << n.node.title;
        for (const QString &title : {u"Objects"_s, u"Lamp"_s, u"Threads"_s, u"The debt"_s})
            EXPECT_TRUE(all.contains(title)) << title.toStdString();
        EXPECT_FALSE(codex.join(u","_s).contains(u"Guild"_s));
        QStringList notes;
        for (const auto &n : back.readNotesIndex())
            notes << n.title;
        EXPECT_TRUE(notes.contains(u"Ending"_s)) << notes.join(u", "_s).toStdString();
    }
}

TEST(ScrivExporter, BadProjectsStillGiveCleanPackages)
{
    QTemporaryDir dir;
    const auto backend = std::make_shared<format::LocalFsBackend>(dir.path());
    format::ProjectFolder folder(backend);
    // A title of two control characters is not empty, so it becomes two dashes in the package name
    // instead of the fallback name.
    format::ProjectMeta meta = format::ProjectMeta::create(u"\u0001\u0002"_s, format::ProjectType::Novel, 0);
    folder.writeMeta(meta);
    // No matter roots, no notes index, texts and notes that are not there,
    // labels and statuses that are not in the lists, 10,000 keywords.
    BinderNode crowded = doc(u"k"_s, u"\u0003"_s);
    for (int i = 0; i < 10000; ++i)
        crowded.keywords << u"kw%1"_s.arg(i);
    crowded.label = u"missing"_s;
    crowded.status = u"missing"_s;
    const QList<BinderNode> roots = {makeNode(u"d"_s, NodeKind::DraftRoot, u"Draft"_s, {crowded, doc(u"gone"_s, u"Gone"_s)}),
                                     makeNode(u"r"_s, NodeKind::ResearchRoot, u"Research"_s),
                                     makeNode(u"t"_s, NodeKind::TrashRoot, u"Trash"_s)};
    // The binder is written as plain JSON, past writeStructure, so the export meets it just as it
    // was built here.
    json::Array rootArray;
    for (const BinderNode &n : roots)
        rootArray.append(n.toJson());
    test::writeFile(dir.filePath(u"structure.json"_s),
                    json::writeDeterministic(json::Object{{u"roots"_s, rootArray}}).toUtf8());
    test::writeFile(dir.filePath(u"text/k.md"_s), "Some words.\n");
    format::CodexEntry faction;
    faction.id = u"f1"_s;
    faction.kind = u"faction"_s;
    faction.name = u"Guild"_s;
    folder.writeCodexEntry(faction);

    FakeClock clock;
    const ScrivExportResult r = ScrivExporter(clock, counting()).exportProject(folder);
    EXPECT_EQ(r.packageName, u"--.scriv"_s);
    const QString scrivx = QString::fromUtf8(fileOf(r, u"--.scrivx"_s));
    // Every keyword is used once, by one document, so there must be as many references as
    // keywords.
    EXPECT_EQ(scrivx.count(u"<KeywordID>"_s), 10000);
    EXPECT_FALSE(scrivx.contains(u"<LabelID>"_s));
    EXPECT_FALSE(scrivx.contains(u"<StatusID>"_s));
    EXPECT_FALSE(scrivx.contains(u"Guild"_s));
    // Both documents (a missing text still gets its file) and the default
    // character and place sheets.
    EXPECT_EQ(paths(r).filter(u"content.rtf"_s).size(), 4);
    QTemporaryDir out;
    openClean(std::make_shared<scriv::LocalScrivStorage>(writeOut(r, out.path())), r.packageName);

    // A codex file the folder cannot read stops the export with its own error.
    test::writeFile(dir.filePath(u"codex/bad.md"_s), "---\nkind: [\n");
    // The opening bracket in the file is never closed, which makes its header invalid YAML. The
    // error has to name the file, so that the user can find it.
    try {
        ScrivExporter(clock, counting()).exportProject(folder);
        ADD_FAILURE() << "no error";
    } catch (const ParseError &e) {
        EXPECT_TRUE(e.message().contains(u"codex/bad.md"_s)) << e.what();
    }
}

// Every package compared file by file with the committed one (fixed clock and
// random source). TOLVI_WRITE_GOLDEN=1 writes them anew.
TEST(ScrivExporter, MatchesTheGoldenPackages)
{
    // The path comes from an environment variable. Without it the packages would be looked for
    // below the root of the file system.
    const QString goldenRoot = qEnvironmentVariable("TOLVI_SOURCE_DIR") + u"/tests/export/golden/scrivener"_s;
    const bool rewrite = qEnvironmentVariableIntValue("TOLVI_WRITE_GOLDEN") == 1;
    QTemporaryDir emptyDir;
    // The same instant as the clock inside the fixture, so the empty package carries the same
    // fixed dates.
    FakeClock clock{1'798'344'309'000'000};
    const struct
    {
        QString name;
        // Each function builds its project only when its turn comes. The result holds its own
        // bytes and stays good after the fixture and its folder are gone.
        std::function<ScrivExportResult()> make;
    } cases[] = {
        {u"novel"_s, [] { return Fixture(format::ProjectType::Novel).exportPackage(); }},
        {u"screenplay"_s, [] { return Fixture(format::ProjectType::Screenplay).exportPackage(); }},
        {u"stageplay"_s, [] { return Fixture(format::ProjectType::StagePlay).exportPackage(); }},
        {u"empty"_s, [&] { return ScrivExporter(clock, counting()).exportProject(emptyProject(emptyDir.path())); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const ScrivExportResult r = c.make();
        const QString dir = goldenRoot + u'/' + c.name + u'/' + r.packageName;
        if (rewrite) {
            // The whole folder of the case goes first, so files that the package no longer has do
            // not linger. In this mode the comparison below checks what was just written.
            QDir(goldenRoot + u'/' + c.name).removeRecursively();
            writeOut(r, goldenRoot + u'/' + c.name);
        }
        QStringList onDisk;
        // Hidden files are listed too, so a stray one beside the committed files counts as a
        // difference.
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            onDisk << QDir(dir).relativeFilePath(it.next());
        onDisk.sort();
        QStringList written = paths(r);
        // A directory gives its entries in no fixed order, so both lists are sorted before they
        // are compared. The order inside a package is checked in other tests.
        written.sort();
        EXPECT_EQ(onDisk, written);
        for (const auto &[path, bytes] : r.files) {
            QFile f(dir + u'/' + path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            EXPECT_EQ(f.readAll(), bytes) << path.toStdString();
        }
    }
}

// Fails the N-th file written.
class FailingService : public ExportService
{
public:
    using ExportService::ExportService;
    // How many files may still be written before one fails. With 2, the first two go through and
    // the third throws. At -1 it just counts further down and no file fails. It is mutable because
    // the function that lowers it is const.
    mutable int countdown = -1;

protected:
    void writePackageFile(const QString &path, const QByteArray &bytes) const override
    {
        if (countdown-- == 0)
            throw format::StorageError(path, u"Disk full."_s);
        ExportService::writePackageFile(path, bytes);
    }
};

TEST(ExportServiceScrivener, WritesAPackageWholeOrNotAtAll)
{
    Fixture f(format::ProjectType::Novel);
    QTemporaryDir out;
    FailingService service(f.session, {}, f.clock, counting());
    // One export in memory tells how many files there are, so the loop can fail at each of them in
    // turn, from the first to the last.
    const int files = int(service.scrivener().files.size());
    for (int n = 0; n < files; ++n) {
        service.countdown = n;
        EXPECT_THROW(service.writeScrivener(out.path()), format::StorageError);
        // Hidden entries are asked for as well, since a half-written package lies under a name
        // with a leading dot until it is finished.
        EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
            << "after a failure at file " << n;
    }
    service.countdown = -1;
    const QString written = service.writeScrivener(out.path());
    EXPECT_EQ(written, out.path() + u"/Winter Road.scriv"_s);
    openClean(std::make_shared<scriv::LocalScrivStorage>(written), u"Winter Road.scriv"_s);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({u"Winter Road.scriv"_s}));

    try {
        // The target is now taken. The second export has to refuse and name the path, and the
        // folder must still hold one entry afterwards.
        service.writeScrivener(out.path());
        ADD_FAILURE() << "no error";
    } catch (const format::StorageError &e) {
        EXPECT_TRUE(e.message().contains(u"There is already a project with that name there"_s)) << e.what();
        EXPECT_EQ(e.path(), written);
    }
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);
}

// What a cut-short export left in the folder goes at the next export into
// it, and nothing else there does.
TEST(ExportServiceScrivener, TheNextExportTakesBackOnlyWhatCutShortExportsLeft)
{
    Fixture f(format::ProjectType::Novel);
    QTemporaryDir out;
    QTemporaryDir elsewhere;
    const QString uuid = u"0f6e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b"_s;
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    // Makes a folder with one file in it, as a broken export would leave it. With old set, it
    // looks an hour old, which is what tells a leftover from an export still at work.
    const auto folderAt = [&](const QString &name, bool old) {
        const QString path = out.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path + u"/Files"_s));
        QFile f(path + u"/Files/a.rtf"_s);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\\rtf1 x}");
        f.close();
        // The time is set last, because adding an entry to a folder renews its modification time.
        if (old) {
            const QByteArray native = QFile::encodeName(path);
            const timeval times[2] = {{hourAgo.toSecsSinceEpoch(), 0}, {hourAgo.toSecsSinceEpoch(), 0}};
            EXPECT_EQ(::utimes(native.constData(), times), 0);
        }
    };
    // The names follow one pattern: a dot, the package name, a UUID and .part. The next folder
    // belongs to another project's package and must go as well.
    const QString left = u".Winter Road.scriv."_s + uuid + u".part"_s;
    const QString leftOther = u".Notes.scriv.1f6e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b.part"_s;
    folderAt(left, true);
    folderAt(leftOther, true);
    // Not ours by name, too new, held by an export still running, a link.
    folderAt(u".Winter Road."_s + uuid + u".part"_s, true);
    folderAt(u"Winter Road.scriv."_s + uuid + u".part"_s, true);
    folderAt(u".Draft.scriv.2f6e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b.part"_s, false);
    const QString held = u".Held.scriv.3f6e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b.part"_s;
    folderAt(held, true);
    const int holder = ::open(QFile::encodeName(out.filePath(held)).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(holder, 0);
    // The lock belongs to this one opening of the folder. A second opening in the same process
    // conflicts with it too, so the test can play the part of another running export.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // The link has a name that fits, but it leads out of the export folder. It must stay, and
    // nothing behind it may be deleted, which the file keep.txt shows at the end.
    ASSERT_TRUE(QFile::link(elsewhere.path(), out.filePath(u".Link.scriv.4f6e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b.part"_s)));
    QFile keep(elsewhere.filePath(u"keep.txt"_s));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    const QStringList before = QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    const ExportService service(f.session, {}, f.clock, counting());
    service.writeScrivener(out.path());
    ::close(holder);

    // Everything that was there must remain but for the two leftovers, with the new package added.
    // A working folder left by this very export would be one entry too many.
    QStringList expected = before;
    expected.removeAll(left);
    expected.removeAll(leftOther);
    expected.append(u"Winter Road.scriv"_s);
    expected.sort();
    QStringList after = QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    after.sort();
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(u"keep.txt"_s)));
}

namespace {

QStringList hiddenFoldersIn(const QString &folder)
{
    // Asks for every kind of entry, hidden ones included, and keeps those whose name ends in
    // .part. The \z allows nothing after it, not even a line feed.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(u"\\.part\\z"_s));
}

void makeOld(const QString &path)
{
    const qint64 hourAgo = QDateTime::currentDateTime().addSecs(-3600).toSecsSinceEpoch();
    const timeval times[2] = {{hourAgo, 0}, {hourAgo, 0}};
    EXPECT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

} // namespace

// The folders exported into are recorded in the app's preferences; at start
// each is swept and dropped from the record once nothing of ours is left.
// A record of another form, or an entry that is no absolute path, is passed
// over and never followed.
TEST(ExportServiceScrivener, TheNextStartTakesBackWhatCutShortExportsLeftInRecordedFolders)
{
    Fixture f(format::ProjectType::Novel);
    QTemporaryDir out, other, home;
    const QString prefsPath = home.filePath(u"preferences.json"_s);
    {
        PreferencesStore prefs(prefsPath);
        ExportService service(f.session, {}, f.clock, counting());
        // The service gets a pointer to the store, so the store is declared first and outlives it.
        // The call comes before the export, whose folder is to be recorded.
        service.recordExportFoldersIn(&prefs);
        service.writeScrivener(out.path());
        EXPECT_EQ(prefs.getStringList(ExportService::exportFoldersKey.toString()), QStringList{out.path()});
    }
    const QString left = out.filePath(u".Winter Road.scriv.0f6e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b.part"_s);
    const QString fresh = other.filePath(u".Notes.scriv.1f6e1c2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b.part"_s);
    ASSERT_TRUE(QDir().mkpath(left + u"/Files"_s));
    ASSERT_TRUE(QDir().mkpath(fresh));
    // One leftover is made an hour old while the other keeps its present time. Only the first may
    // be removed.
    makeOld(left);

    struct Case
    {
        const char *name;
        json::Value record;
        int removed;
        std::optional<QStringList> after; // the record once swept; none when the key is gone
    };
    json::Array both;
    both.append(json::Value(QStringView(out.path())));
    both.append(json::Value(QStringView(other.path())));
    json::Array odd;
    odd.append(json::Value(u"relative/folder"));
    // The path is absolute, but it goes through the other folder and back up to the first one. A
    // removed count of 0 shows that it was not followed, because the old leftover is still waiting
    // there.
    odd.append(json::Value(QStringView(other.path() + u"/../"_s + QFileInfo(out.path()).fileName())));
    // The order matters: the two malformed records are tried while the old leftover still exists,
    // and the last case then removes it.
    const Case cases[] = {
        {"not a list", json::Value(QStringView(out.path())), 0, std::nullopt},
        {"not absolute, not clean", json::Value(odd), 0, std::nullopt},
        // The other folder's leftover is too new to be a dead export's.
        {"both", json::Value(both), 1, QStringList{other.path()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PreferencesStore prefs(prefsPath);
        prefs.setValue(ExportService::exportFoldersKey.toString(), c.record);
        EXPECT_EQ(ExportService::takeBackCutShortExports(prefs), c.removed);
        // A second store is read from the same file, so the check covers what was saved and not
        // just what the first store holds in memory.
        const PreferencesStore reread(prefsPath);
        EXPECT_EQ(reread.getStringList(ExportService::exportFoldersKey.toString()), c.after);
    }
    EXPECT_EQ(hiddenFoldersIn(out.path()), QStringList());
    // The finished package lies in the same swept folder and must not be touched.
    EXPECT_TRUE(QFileInfo::exists(out.filePath(u"Winter Road.scriv"_s)));
    EXPECT_EQ(hiddenFoldersIn(other.path()), QStringList{QFileInfo(fresh).fileName()});
}

// Package exports killed at random moments: after every kill and the next
// start, no hidden folder of ours is left, and the package is whole or absent.
TEST(ExportServiceScrivener, NoHiddenFolderOutlivesAKilledExportAndTheNextStart)
{
    Fixture f(format::ProjectType::Novel);
    QTemporaryDir out, home;
    const QString prefsPath = home.filePath(u"preferences.json"_s);
    const QString package = out.filePath(u"Winter Road.scriv"_s);
    // The fixed seed gives the same waiting times in every run. What the export is doing when the
    // kill comes still depends on the machine.
    std::mt19937 random(95);
    int cutShort = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const pid_t exporter = fork();
        ASSERT_GE(exporter, 0);
        // The child never leaves this block: it exports over and over until it is killed, so none
        // of the test code below runs in it.
        if (exporter == 0) {
            PreferencesStore prefs(prefsPath);
            ExportService service(f.session, {}, f.clock, counting());
            service.recordExportFoldersIn(&prefs);
            // Each finished package is moved out of the way in one step, so
            // that what stays at its path is only ever the export's doing.
            for (int n = 0;; ++n) {
                service.writeScrivener(out.path());
                // Without the move the second export would find the name taken and throw. The
                // round and the number together keep the new names apart.
                QDir().rename(package, home.filePath(u"done-%1-%2"_s.arg(round).arg(n)));
            }
        }
        // Waits between 20 and 219 milliseconds, so the kill can fall into the start, the writing
        // or the move.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
        ::kill(exporter, SIGKILL);
        int status = 0;
        ::waitpid(exporter, &status, 0);
        // Counts the rounds in which the kill really left something behind. The last check needs
        // at least one, or the test would have shown nothing.
        cutShort += hiddenFoldersIn(out.path()).isEmpty() ? 0 : 1;

        // The next start: a process begun after the kill, past the clock's
        // one-second grain.
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        const pid_t next = fork();
        ASSERT_GE(next, 0);
        if (next == 0) {
            PreferencesStore prefs(prefsPath);
            ExportService::takeBackCutShortExports(prefs);
            // Leaves without running destructors. Otherwise the child would delete the temporary
            // folders that the parent still uses.
            _exit(0);
        }
        ::waitpid(next, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(hiddenFoldersIn(out.path()), QStringList());
        // The kill may have come after the package was finished and before it was moved away. If
        // it is there, it has to be whole.
        if (QFileInfo::exists(package))
            openClean(std::make_shared<scriv::LocalScrivStorage>(package), u"Winter Road.scriv"_s);
        // Clears the way for the next round, whose first export would be refused if the package
        // were still there.
        QDir(package).removeRecursively();
    }
    EXPECT_GT(cutShort, 0) << "no kill landed while a package was being written";
}

// Turns a thrown user error into text, so a test can compare it. On failure the bytes keep what
// they held before. The service is taken by reference and must stay alive until the task ends.
QCoro::Task<void> exportInto(const ExportService &service, ExportFormat format, QByteArray *bytes, QString *error)
{
    try {
        auto exporting = service.exportFile(format, true, {u"front"_s, u"draft"_s, u"back"_s});
        *bytes = co_await exporting;
    } catch (const UserError &e) {
        *error = e.message();
    }
}

TEST(ExportServiceScrivener, EveryFormatOfEveryTypeGivesAcceptedBytes)
{
    EXPECT_EQ(ExportFormat::forType(format::ProjectType::Novel).first(), ExportFormat::Docx);
    EXPECT_EQ(ExportFormat::forType(format::ProjectType::Screenplay).first(), ExportFormat::Fountain);
    EXPECT_EQ(ExportFormat::forType(format::ProjectType::Nonfiction).mid(1, 2),
              QList<ExportFormat>({ExportFormat::Pdf, ExportFormat::Epub}));
    EXPECT_EQ(ExportFormat(ExportFormat::Scrivener).extension(), u"scriv.zip"_s);

    // A real library in a fresh home, with the real session open on the
    // fixture written into the project the library made.
    QTemporaryDir home;
    // Has to come before the folders are asked for in the next lines, so that the database and the
    // library land in the temporary home.
    qputenv("TOLVI_HOME", QFile::encodeName(home.path()));
    data::AppDatabase db(AppFolders::support() + u"/tolvi.sqlite"_s);
    data::ProjectRepository repo(db, AppFolders::documents() + u"/Tolvi"_s);
    for (const format::ProjectType type : {format::ProjectType::Novel, format::ProjectType::Screenplay}) {
        const data::ProjectSummary summary = tolvi::test::await(repo.create(u"Winter Road"_s, type));
        // Writes over the project that the library has just made. This must happen before the
        // session opens it, or the session would hold the project without the fixture.
        Fixture f(type, u"Winter Road"_s, summary.path);
        data::ProjectSession session(repo);
        tolvi::test::await(session.open(summary));
        QTemporaryDir out;
        const ExportService service(session, {}, f.clock, counting());
        for (const ExportFormat fmt : ExportFormat::forType(type)) {
            SCOPED_TRACE(fmt.label().toStdString());
            QByteArray bytes;
            QString error;
            QCoro::waitFor(exportInto(service, fmt, &bytes, &error));
            ASSERT_EQ(error, QString());
            ASSERT_FALSE(bytes.isEmpty());
            const QString path = out.filePath(service.fileName(fmt));
            test::writeFile(path, bytes);
            // Each format is judged by what can be checked from outside: text by its first bytes
            // and the title, a PDF by qpdf, and the zip-based formats by unzip, which tests every
            // entry against its stored checksum.
            switch (fmt.member()) {
            case ExportFormat::Markdown:
            case ExportFormat::Text:
            case ExportFormat::Fountain:
                EXPECT_FALSE(bytes.startsWith("\xef\xbb\xbf"));
                EXPECT_TRUE(bytes.contains("Winter Road"));
                break;
            case ExportFormat::Pdf:
                EXPECT_EQ(test::runTool(u"qpdf"_s, {u"--check"_s, path}).exitCode, 0);
                break;
            case ExportFormat::Docx:
            case ExportFormat::Epub:
                EXPECT_EQ(test::runTool(u"unzip"_s, {u"-tq"_s, path}).exitCode, 0);
                break;
            case ExportFormat::Scrivener: {
                EXPECT_EQ(test::runTool(u"unzip"_s, {u"-tq"_s, path}).exitCode, 0);
                // This listing gives the bare entry names, one to a line and in the order of the
                // archive.
                const test::ToolResult z = test::runTool(u"unzip"_s, {u"-Z"_s, u"-1"_s, path});
                const QStringList names = QString::fromUtf8(z.out).split(u'\n', Qt::SkipEmptyParts);
                // The UUIDs of a second package differ; the shape may not.
                const QRegularExpression uuid(u"[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"_s);
                QStringList expected;
                // The service goes on with the same random sequence, so this second package has
                // other UUIDs. They are all replaced by U on both sides, and the lists are not
                // sorted, so the order has to agree too.
                for (const auto &[p, b] : service.scrivener().files)
                    expected << QString(u"Winter Road.scriv/"_s + p).replace(uuid, u"U"_s);
                QStringList shape;
                for (const QString &n : names)
                    shape << QString(n).replace(uuid, u"U"_s);
                EXPECT_EQ(shape, expected);
                // Names are compared before the UUIDs are replaced. A name that stands twice in
                // the archive would make the set smaller than the list.
                EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
                const test::ToolResult l = test::runTool(u"unzip"_s, {u"-Z"_s, path});
                for (const QByteArray &line : l.out.split('\n')) {
                    // The slash after the package name picks out the lines for entries. The
                    // heading with the name of the zip file itself has no such slash.
                    if (line.contains("Winter Road.scriv/")) {
                        EXPECT_TRUE(line.startsWith("-rw-r--r--")) << line.toStdString();
                    }
                }
                break;
            }
            }
        }
    }
}

TEST(ExportServiceScrivener, FileNamesAndFailures)
{
    // Here a forbidden character becomes a space, unlike the dash in a package name. Four of them
    // leave nothing after trimming, so the fallback name is used. Double spaces inside a title
    // stay.
    const struct
    {
        QString title;
        QString name;
    } names[] = {{u"/:*?"_s, u"Manuscript.md"_s}, {u"A/B"_s, u"A B.md"_s}, {u"  Winter  Road  "_s, u"Winter  Road.md"_s}};
    for (const auto &n : names) {
        FolderSession session;
        // The file name needs only the title from the metadata, so the session gets an empty
        // structure and no folder.
        session.project = ProjectSessionPort::OpenProject{format::ProjectMeta::create(n.title, format::ProjectType::Novel, 0), {}};
        EXPECT_EQ(ExportService(session).fileName(ExportFormat::Markdown), n.name);
    }

    FolderSession none;
    const ExportService closed(none);
    QByteArray bytes;
    QString error;
    QCoro::waitFor(exportInto(closed, ExportFormat::Scrivener, &bytes, &error));
    EXPECT_EQ(error, u"No project open"_s);
    // The direct call lets the exception through, while the coroutine helper above hands it on as
    // text.
    EXPECT_THROW(closed.writeScrivener(QDir::tempPath()), StateError);

    Fixture f(format::ProjectType::Novel);
    const ExportService failingFonts(
        f.session, []() -> QCoro::Task<std::optional<PdfFonts>> {
            throw UserError(QStringLiteral("The fonts could not be read."));
            // This line is never reached, but it makes the lambda a coroutine. The error is then
            // kept in the task and thrown where the task is awaited, not at the call.
            co_return std::nullopt;
        },
        f.clock);
    // The text of the earlier failure is still in the variable and would hide an export that gave
    // no error.
    error.clear();
    QCoro::waitFor(exportInto(failingFonts, ExportFormat::Pdf, &bytes, &error));
    EXPECT_EQ(error, u"The fonts could not be read."_s);
}

} // namespace
} // namespace tolvi::exporting
