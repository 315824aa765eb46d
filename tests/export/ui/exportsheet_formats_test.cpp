// The export sheet on a real display (run under Xvfb): every format of the
// fixture novel and the fixture screenplay saved through the sheet, each file
// then read by the outside checker of its format (LibreOffice for DOCX,
// epubcheck for EPUB, qpdf and poppler for PDF, pandoc for Markdown), our own
// Fountain reader, and the Scrivener package by our own Scrivener opener and
// xmllint.
#include "export/ui/exportsheet.h"

#include "exporttestsupport.h"
#include "packagetestsupport.h"
#include "shell/fakefileservice.h"
#include "uitest.h"

#include "format/fountaincodec.h"
#include "scriv/localscrivstorage.h"
#include "scriv/scrivpackage.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace tolvi;
using namespace tolvi::exporting;
using namespace Qt::StringLiterals;
namespace et = tolvi::exporting::test;
using format::BinderNode;
using format::NodeKind;

namespace {

// A window on the display; the sheet needs no focus for clicks.
class ExportFormatsTest : public ::testing::Test
{
public:
    // A fatal failure in SetUp keeps the test body from running, so a test never exports with the
    // wrong fonts or clicks in a window that was not exposed.
    void SetUp() override
    {
        ASSERT_TRUE(tolvi::test::registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        window.resize(800, 900);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The fixture with the research and trash roots a Scrivener package needs.
    void open(bool screenplay)
    {
        // A new session and a new folder replace the old ones. The service comes last because it
        // is built from the session, and it is declared after the session so that it is destroyed
        // before it.
        session = std::make_unique<et::FolderSession>();
        project = std::make_unique<QTemporaryDir>();
        if (screenplay)
            et::writeFixtureScreenplay(*session, project->path());
        else
            et::writeFixtureNovel(*session, project->path());
        // The fixtures are extended here, not rewritten: the existing roots are read out, research
        // and trash are appended, and a new Structure is built from the longer list.
        QList<BinderNode> roots = session->project->structure.roots();
        for (const auto &[id, kind, title] : {std::tuple{u"research"_s, NodeKind::ResearchRoot, u"Research"_s},
                                              std::tuple{u"trash"_s, NodeKind::TrashRoot, u"Trash"_s}}) {
            BinderNode root;
            root.id = id;
            root.kind = kind;
            root.title = title;
            roots.append(root);
        }
        session->project->structure = format::Structure(roots);
        // The structure changes in two places, the open project and the folder on disk, so that a
        // reader of either finds the same roots.
        session->folder->writeStructure(session->project->structure);
        service = std::make_unique<ExportService>(*session);
    }

    // Saves every format the sheet offers; gives the files written, by format.
    QMap<QString, QString> saveEveryFormat()
    {
        // Only the service, the session and the file service are set. The editor, the voices and
        // the push callback keep their defaults.
        ui::ExportSheetServices s;
        s.service = service.get();
        s.session = session.get();
        s.files = &files;
        // The sheet's task is held in a local for the length of the loop, because its end is
        // checked only after the dialogs are rejected at the bottom.
        Running shown(ui::showExportSheet(&window, s));
        EXPECT_TRUE(tolvi::test::waitUntil([this] { return sheet() && sheet()->isVisible(); }));
        // Keyed by format, so keys() comes back sorted by name whatever the order of the chips.
        // The tests compare against a sorted list, and a format that failed to save shows up there
        // as an absent key.
        QMap<QString, QString> written;
        QStringList chips;
        // The chips are found by their name prefix, so a format added to the sheet is exported too
        // and then makes the tests' list of keys differ.
        for (QPushButton *b : sheet()->findChildren<QPushButton *>())
            if (b->objectName().startsWith(u"export.format."))
                chips << b->objectName();
        for (const QString &chip : chips) {
            // The prefix "export.format." is 14 characters long, so "export.format.docx" leaves
            // "docx".
            const QString member = chip.mid(14);
            SCOPED_TRACE(member.toStdString());
            window.findChild<QPushButton *>(chip)->click();
            if (member == u"scrivener")
                files.folders = {out.path()};
            // The count is taken before the press. A save that reached the file service raises it
            // by exactly one, say from 2 to 3; an unchanged count means that the run ended without
            // a file.
            const qsizetype offered = files.offered.size();
            window.findChild<QPushButton *>(u"export.save"_s)->click();
            EXPECT_TRUE(tolvi::test::waitUntil([this] { return !sheet()->busy(); }, 60000));
            const QString message = window.findChild<QLabel *>(u"export.message"_s)->text();
            if (member == u"scrivener") {
                // Scrivener is written straight into the chosen folder and not offered as bytes,
                // so its path is built from the title of the fixture and the count of offered
                // files is not looked at.
                EXPECT_EQ(message, u"Saved Winter Road.scriv: open it in Scrivener"_s);
                written.insert(member, out.filePath(u"Winter Road.scriv"_s));
                continue;
            }
            // The sheet's own message becomes the text of the failure, and the loop goes on, so
            // one broken format does not hide the result of the others.
            if (files.offered.size() != offered + 1) {
                ADD_FAILURE() << message.toStdString();
                continue;
            }
            const auto &saved = files.offered.last();
            EXPECT_EQ(message, u"Saved "_s + saved.name);
            // The file service only keeps the bytes. They are written to disk here because the
            // outside checkers need a real file with its proper extension.
            const QString path = out.filePath(saved.name);
            et::writeFile(path, saved.bytes);
            written.insert(member, path);
        }
        for (QDialog *dialog : window.findChildren<QDialog *>())
            dialog->reject();
        // The coroutine writes into the local Running when it ends, so the wait has to be over
        // before this function returns and that object goes away.
        EXPECT_TRUE(tolvi::test::waitUntil([&] { return shown.done(); }));
        return written;
    }

    ui::ExportSheet *sheet() const { return window.findChild<ui::ExportSheet *>(); }

    // A void task held until it ends.
    struct Running
    {
        // The coroutine gets the address of this object, so a Running must stay where it was
        // built: a copy or a move would leave the coroutine setting the flag of the old one.
        explicit Running(QCoro::Task<void> task) : task(run(std::move(task), this)) {}
        static QCoro::Task<void> run(QCoro::Task<void> t, Running *self)
        {
            co_await std::move(t);
            self->ended = true;
        }
        bool done() const { return ended; }
        // Declared before the task on purpose. Members are initialised in this order, and a QCoro
        // task starts running at once, so a flag declared later would be reset to false after a
        // task that ended immediately had set it.
        bool ended = false;
        QCoro::Task<void> task;
    };

    QWidget window;
    std::unique_ptr<et::FolderSession> session;
    std::unique_ptr<QTemporaryDir> project;
    std::unique_ptr<ExportService> service;
    tolvi::test::FakeFileService files;
    QTemporaryDir out;
};

// The "-" sends the text to standard output. simplified() turns each run of spaces, line breaks
// and page breaks into one space, so a phrase is found even where the layout wrapped it: "past
// the", a line break and "old mill" read as "past the old mill".
QString pdfText(const QString &pdf)
{
    const et::ToolResult r = et::runTool(u"pdftotext"_s, {pdf, u"-"_s});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).simplified();
}

// Works for packages made from the two fixtures only, since the name of the inner .scrivx file is
// fixed. Our opener judges the package as a whole, and xmllint then confirms separately that the
// binder file is well-formed XML.
void packageOpensClean(const QString &package)
{
    const scriv::ScrivOpenResult r = QCoro::waitFor(
        scriv::ScrivPackage::open(std::make_shared<scriv::LocalScrivStorage>(package), QFileInfo(package).fileName()));
    EXPECT_EQ(r.report.toString(), u"PreflightReport(clean)"_s);
    const et::ToolResult lint = et::runTool(u"xmllint"_s, {u"--noout"_s, package + u"/Winter Road.scrivx"_s});
    EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
}

} // namespace

TEST_F(ExportFormatsTest, TheNovelInEveryFormatPassesItsChecker)
{
    open(false);
    const QMap<QString, QString> files = saveEveryFormat();
    EXPECT_EQ(files.keys(), (QStringList{u"docx"_s, u"epub"_s, u"markdown"_s, u"pdf"_s, u"scrivener"_s, u"text"_s}));

    // LibreOffice lays the DOCX out; its PDF holds the book's words.
    QTemporaryDir office;
    // LibreOffice gets a profile of its own inside the temporary folder, so settings or a running
    // instance of the user don't affect the conversion. The option takes a URL, not a plain path.
    const QString profile = QUrl::fromLocalFile(office.filePath(u"profile"_s)).toString();
    const et::ToolResult converted = et::runTool(
        u"soffice"_s,
        {u"-env:UserInstallation="_s + profile, u"--headless"_s, u"--norestore"_s, u"--convert-to"_s, u"pdf"_s,
         u"--outdir"_s, office.path(), files.value(u"docx"_s)},
        180000);
    ASSERT_EQ(converted.exitCode, 0) << converted.err.toStdString();
    // soffice names its result after the input with the last extension replaced, which is what
    // completeBaseName() gives: "a.b.docx" becomes "a.b.pdf".
    const QString laidOut = pdfText(office.filePath(QFileInfo(files.value(u"docx"_s)).completeBaseName() + u".pdf"_s));
    EXPECT_TRUE(laidOut.contains(u"The road ran north past the old mill"_s)) << laidOut.toStdString();
    EXPECT_TRUE(laidOut.contains(u"Thanks for reading."_s));

    // epubcheck finds nothing wrong.
    const et::ToolResult epub = et::runTool(u"java"_s,
                                            {u"-XX:+UseSerialGC"_s, u"-XX:TieredStopAtLevel=1"_s, u"-jar"_s,
                                             u"/usr/share/java/epubcheck.jar"_s, files.value(u"epub"_s)},
                                            180000);
    EXPECT_EQ(epub.exitCode, 0) << epub.out.toStdString() << epub.err.toStdString();
    // Both output streams are joined, so the check doesn't depend on which one the verdict is
    // printed to.
    EXPECT_TRUE(QString::fromUtf8(epub.out + epub.err).contains(u"No errors or warnings detected."_s));

    // qpdf finds the PDF sound, poppler reads its words.
    const et::ToolResult qpdf = et::runTool(u"qpdf"_s, {u"--check"_s, files.value(u"pdf"_s)});
    // qpdf also exits with a code other than 0 when it has only warnings, so those fail the test
    // too.
    EXPECT_EQ(qpdf.exitCode, 0) << qpdf.out.toStdString();
    EXPECT_TRUE(pdfText(files.value(u"pdf"_s)).contains(u"Later, the fire went out."_s));

    // pandoc reads the Markdown with its headings and emphasis.
    const et::ToolResult md = et::runTool(u"pandoc"_s, {u"-f"_s, u"markdown"_s, u"-t"_s, u"html"_s, files.value(u"markdown"_s)});
    ASSERT_EQ(md.exitCode, 0) << md.err.toStdString();
    const QString html = QString::fromUtf8(md.out);
    EXPECT_TRUE(html.contains(u"<em>north</em>"_s)) << html.toStdString();
    // Only the end of the opening tag and the start of the closing one are matched, so the heading
    // level and the id that pandoc adds don't matter.
    EXPECT_TRUE(html.contains(u">Chapter One</h"_s)) << html.toStdString();

    QFile text(files.value(u"text"_s));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(text.readAll()).contains(u"Night fell early."_s));

    packageOpensClean(files.value(u"scrivener"_s));
}

TEST_F(ExportFormatsTest, TheScreenplayInEveryFormatPassesItsChecker)
{
    open(true);
    const QMap<QString, QString> files = saveEveryFormat();
    EXPECT_EQ(files.keys(), (QStringList{u"fountain"_s, u"pdf"_s, u"scrivener"_s, u"text"_s}));

    // Our Fountain reader takes the script elements back.
    QFile fountain(files.value(u"fountain"_s));
    ASSERT_TRUE(fountain.open(QIODevice::ReadOnly));
    const format::DocumentText read = format::FountainCodec::decode(QString::fromUtf8(fountain.readAll()));
    QStringList kinds;
    for (const format::Paragraph &p : read.paragraphs())
        if (p.plainText() == u"INT. CABIN - NIGHT" || p.plainText() == u"JANE" || p.plainText() == u"CUT TO:")
            kinds << p.plainText() + u'=' + format::wireName(p.kind()).toString();
    // The list keeps the order of the document and holds repeats, so an element that is lost,
    // doubled, moved or read back as another kind makes it differ.
    EXPECT_EQ(kinds, (QStringList{u"INT. CABIN - NIGHT=sceneHeading"_s, u"JANE=character"_s, u"CUT TO:=transition"_s}));

    const et::ToolResult qpdf = et::runTool(u"qpdf"_s, {u"--check"_s, files.value(u"pdf"_s)});
    EXPECT_EQ(qpdf.exitCode, 0) << qpdf.out.toStdString();
    EXPECT_TRUE(pdfText(files.value(u"pdf"_s)).contains(u"He isn't coming."_s));

    QFile text(files.value(u"text"_s));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(text.readAll()).contains(u"Tracks lead away into the snow."_s));

    packageOpensClean(files.value(u"scrivener"_s));
}
