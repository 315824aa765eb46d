/*
 * Drives the export sheet over a small project on disk, with fakes for the file dialogs, the
 * editor and the voices, and checks what the sheet shows, what it hands over and when. A test
 * calls open() first, because services() hands out the service built there, and then usually
 * show(), which puts the sheet on the fixture's window. Controls are found by object name and
 * pressed with real mouse or key events; runBy() presses one and waits until the sheet is no
 * longer busy. What came out is read from the lists of the fake file service and from message().
 * Answers for the fake dialogs have to be set before the press that uses them.
 */
#include "export/ui/exportsheet.h"

#include "exporttestsupport.h"
#include "fakeeditordocument.h"
#include "fakevoices.h"
#include "shell/fakefileservice.h"
#include "uitest.h"

#include "common/preferences/preferencesstore.h"
#include "format/localfsbackend.h"
#include "format/projectfolder.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace tolvi;
using namespace tolvi::exporting;
using format::BinderNode;
using format::NodeKind;
using format::Paragraph;
using format::ParagraphKind;

namespace {

// Roots are containers here, so file stays unset; only the nodes made by textNode() name one.
BinderNode root(const QString &id, NodeKind kind, const QString &title, QList<BinderNode> children)
{
    BinderNode n;
    n.id = id;
    n.kind = kind;
    n.title = title;
    n.children = std::move(children);
    return n;
}

// The path is built from the id: "s1" with ".md" gives "text/s1.md". writeText() builds it the
// same way, and the two have to agree or the node would point to a file that isn't there.
BinderNode textNode(const QString &id, const QString &title, const QString &extension)
{
    BinderNode n;
    n.id = id;
    n.kind = NodeKind::Text;
    n.title = title;
    n.file = QStringLiteral("text/") + id + extension;
    return n;
}

// A project on disk with one document in each of front matter, draft, back
// matter and research, and the sheet's services over it.
class ExportSheetTest : public tolvi::test::WindowTest
{
public:
    // May be called again in one test, as the first test does for three project types. The folder
    // on disk stays the same, so files of an earlier call remain, but the new structure names only
    // those with the current extension.
    void open(format::ProjectType type, const QString &title = QStringLiteral("Novel"))
    {
        const QString ext = type == format::ProjectType::Screenplay ? QStringLiteral(".fountain") : QStringLiteral(".md");
        session.folder.emplace(std::make_shared<format::LocalFsBackend>(dir.path()));
        const QList<BinderNode> roots = {
            root(QStringLiteral("front"), NodeKind::FrontMatterRoot, QStringLiteral("Front Matter"),
                 {textNode(QStringLiteral("ded"), QStringLiteral("Dedication"), ext)}),
            root(QStringLiteral("draft"), NodeKind::DraftRoot, QStringLiteral("Manuscript"),
                 {textNode(QStringLiteral("s1"), QStringLiteral("Scene 1"), ext)}),
            root(QStringLiteral("back"), NodeKind::BackMatterRoot, QStringLiteral("Back Matter"),
                 {textNode(QStringLiteral("ap"), QStringLiteral("Appendix"), ext)}),
            root(QStringLiteral("research"), NodeKind::ResearchRoot, QStringLiteral("Research"),
                 {textNode(QStringLiteral("r1"), QStringLiteral("Notes"), ext)}),
            root(QStringLiteral("trash"), NodeKind::TrashRoot, QStringLiteral("Trash"), {}),
        };
        const format::ProjectMeta meta = format::ProjectMeta::create(title, type, 0);
        // The open project is set in memory and then written to the folder, so that the session
        // and the disk agree.
        session.project = ProjectSessionPort::OpenProject{meta, format::Structure(roots)};
        session.folder->writeMeta(meta);
        session.folder->writeStructure(session.project->structure);
        const ParagraphKind kind = type == format::ProjectType::Screenplay ? ParagraphKind::Action : ParagraphKind::Body;
        // Each document holds its own id, as in "ded text." or "s1 text.", so a test can tell from
        // the exported bytes which documents went in and in what order.
        for (const QString &id : {QStringLiteral("ded"), QStringLiteral("s1"), QStringLiteral("ap"), QStringLiteral("r1")})
            writeText(id, ext, id + QStringLiteral(" text."), kind);
        service = std::make_unique<ExportService>(session);
    }

    // Replaces the document's text with a single paragraph, whose id is derived too: "s1" gives
    // "pas1". Tests also call it after open() to change a scene on disk behind the sheet's back.
    void writeText(const QString &id, const QString &ext, const QString &text, ParagraphKind kind = ParagraphKind::Body)
    {
        session.folder->writeText(QStringLiteral("text/") + id + ext,
                                  format::DocumentText({Paragraph(QStringLiteral("pa") + id, {format::Run(text)}, kind)}));
    }

    // The pointers and the captured this refer to members of the fixture, so a sheet given these
    // services must not outlive it. A push is only recorded, and nothing is navigated.
    ui::ExportSheetServices services()
    {
        ui::ExportSheetServices s;
        s.service = service.get();
        s.session = &session;
        s.files = &files;
        s.editor = &editor;
        s.voices = &voices;
        s.push = [this](const QString &path) { pushed << path; };
        return s;
    }

    // A sheet still open at the end is dismissed and its wait seen to the
    // end, so that no suspended frame outlives the test.
    void TearDown() override
    {
        // shown is empty when a test built its sheet directly and ready when the sheet has already
        // been closed; neither leaves anything to wait for.
        if (!shown || shown->isReady())
            return;
        // There is no dialog when the sheet is already gone but its run is still finishing. Then
        // only the wait below is needed.
        if (auto *dialog = qobject_cast<QDialog *>(host()))
            dialog->reject();
        EXPECT_TRUE(tolvi::test::waitUntil([this] { return shown->isReady(); }, 20000));
    }

    // Opens the sheet as the Manage tab does and gives it once laid out.
    ui::ExportSheet *show()
    {
        // Storing the new task replaces that of an earlier sheet, so a test that opens a second
        // one closes the first before it calls this again.
        shown.emplace(ui::showExportSheet(&window, services()));
        EXPECT_TRUE(tolvi::test::waitUntil([this] { return sheet() && sheet()->isVisible(); }));
        return sheet();
    }

    // Looked up afresh on each call and null once the sheet is destroyed, which is how the tests
    // notice that it has closed.
    ui::ExportSheet *sheet() const { return window.findChild<ui::ExportSheet *>(); }
    // The bottom sheet's dialog, where Escape goes.
    QWidget *host() const
    {
        // Climbs from the sheet through its parents to the first QDialog. Without a sheet the loop
        // doesn't start and the result is null.
        for (QWidget *w = sheet(); w; w = w->parentWidget())
            if (qobject_cast<QDialog *>(w))
                return w;
        return nullptr;
    }
    // Matches the name and the type together and gives null when either differs. Something that is
    // not a push button has to be asked for by its own type or as a QWidget.
    template<typename T = QPushButton>
    T *control(const QString &key) const
    {
        return window.findChild<T *>(key);
    }
    // Asks whether the control would be seen if the sheet were, so a control merely scrolled out
    // of view still counts as shown. An unknown key gives false, the same as a hidden control, so
    // a mistyped key can't be told from a hidden one.
    bool shows(const QString &key) const
    {
        QWidget *w = window.findChild<QWidget *>(key);
        return w && w->isVisibleTo(sheet());
    }
    // An empty result stands for no label, a hidden label or a label without text; to the writer
    // these look the same.
    QString message() const
    {
        auto *label = control<QLabel>(QStringLiteral("export.message"));
        return label && label->isVisibleTo(sheet()) ? label->text() : QString();
    }
    // Clicks a root box on its indicator (the box is as wide as the sheet).
    void tick(const char *root) const
    {
        // The point is 8 pixels from the left edge and halfway down, which falls on the indicator.
        // A click in the middle of so wide a box could land beyond its label, where it does
        // nothing.
        auto *box = control<QCheckBox>(QStringLiteral("export.root.") + QLatin1String(root));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }
    // Clicks and waits until the run has ended.
    void runBy(const QString &key)
    {
        // The sheet has to stay open for the whole run, because the wait asks it whether it is
        // busy. Tests that close it during a run, or hold the flush, click for themselves and wait
        // for something else.
        QTest::mouseClick(control(key), Qt::LeftButton);
        ASSERT_TRUE(tolvi::test::waitUntil([this] { return !sheet()->busy(); }, 20000));
    }

    QTemporaryDir dir;
    QTemporaryDir out;
    // Declared after the folders, so that the session is destroyed before its directory is
    // removed. The service below follows the session for the same reason.
    exporting::test::FolderSession session;
    std::unique_ptr<ExportService> service;
    tolvi::test::FakeFileService files;
    doubles::FakeEditorDocument editor;
    doubles::FakeVoices voices;
    QStringList pushed;
    // Optional because a test need not open the sheet through show(). Declared last, so the task
    // is destroyed first, while the fakes its services point to still exist.
    std::optional<QCoro::Task<void>> shown;
};

// For example, "docx" gives "export.format.docx".
QString memberKey(const char *member) { return QStringLiteral("export.format.") + QLatin1String(member); }

} // namespace

// The sheet is built directly, without its dialog, because only its initial state is looked at. It
// is a local of the loop body, so it is gone before the next open() replaces the service it points
// to.
TEST_F(ExportSheetTest, OffersTheFormatsOfTheProjectTypeWithTheFirstSelected)
{
    struct Case
    {
        format::ProjectType type;
        QList<const char *> chips;
    };
    // The order is part of the expectation: nonfiction offers PDF before EPUB, a novel the other
    // way round, and a screenplay starts with Fountain.
    const QList<Case> cases = {
        {format::ProjectType::Novel, {"docx", "epub", "pdf", "markdown", "text", "scrivener"}},
        {format::ProjectType::Nonfiction, {"docx", "pdf", "epub", "markdown", "text", "scrivener"}},
        {format::ProjectType::Screenplay, {"fountain", "pdf", "text", "scrivener"}},
    };
    for (const Case &c : cases) {
        open(c.type);
        ui::ExportSheet sheet(services(), &window);
        QList<QPushButton *> chips;
        for (QPushButton *b : sheet.findChildren<QPushButton *>())
            if (b->objectName().startsWith(QStringLiteral("export.format.")))
                chips << b;
        // Fatal, because the loop below indexes both lists by the same number.
        ASSERT_EQ(chips.size(), c.chips.size()) << int(c.type);
        for (qsizetype i = 0; i < chips.size(); ++i) {
            EXPECT_EQ(chips[i]->objectName(), memberKey(c.chips[i]));
            EXPECT_EQ(chips[i]->isChecked(), i == 0) << chips[i]->objectName().toStdString();
        }
        // The ids come in binder order. Research has a box but starts unticked, and trash is not
        // among the chosen roots.
        EXPECT_EQ(sheet.roots(), (QStringList{QStringLiteral("front"), QStringLiteral("draft"), QStringLiteral("back")}));
        EXPECT_EQ(sheet.findChild<QCheckBox *>(QStringLiteral("export.root.draft"))->text(),
                  QStringLiteral("Include Manuscript"));
        EXPECT_FALSE(sheet.findChild<QCheckBox *>(QStringLiteral("export.root.research"))->isChecked());
    }
}

// Two rules meet here: the Scrivener format hides the choice of roots, yet an empty choice still
// disables Save and Share.
TEST_F(ExportSheetTest, ScrivenerShowsItsNoteAndHidesTheRootsAndNoRootsDisablesBothButtons)
{
    open(format::ProjectType::Novel);
    show();
    EXPECT_FALSE(shows(QStringLiteral("export.scrivener.note")));
    EXPECT_TRUE(shows(QStringLiteral("export.root.front")));
    EXPECT_TRUE(shows(QStringLiteral("export.breaks")));
    // These three start ticked, so one click each clears them. Research is off from the start, and
    // the selection ends up empty.
    for (const char *key : {"front", "draft", "back"})
        tick(key);
    EXPECT_TRUE(sheet()->roots().isEmpty());
    EXPECT_FALSE(control(QStringLiteral("export.save"))->isEnabled());
    EXPECT_FALSE(control(QStringLiteral("export.share"))->isEnabled());

    QTest::mouseClick(control(memberKey("scrivener")), Qt::LeftButton);
    EXPECT_EQ(sheet()->format(), ExportFormat::Scrivener);
    EXPECT_FALSE(control(memberKey("docx"))->isChecked());
    EXPECT_TRUE(shows(QStringLiteral("export.scrivener.note")));
    for (const char *key : {"front", "draft", "back", "research"})
        EXPECT_FALSE(shows(QStringLiteral("export.root.") + QLatin1String(key)));
    EXPECT_FALSE(shows(QStringLiteral("export.breaks")));
    // The format has changed but no root is ticked, so the buttons stay disabled even though the
    // boxes that would enable them are hidden for now.
    EXPECT_FALSE(control(QStringLiteral("export.save"))->isEnabled());
    EXPECT_FALSE(control(QStringLiteral("export.share"))->isEnabled());
    // Tapping the selected chip keeps it.
    QTest::mouseClick(control(memberKey("scrivener")), Qt::LeftButton);
    EXPECT_TRUE(control(memberKey("scrivener"))->isChecked());
}

TEST_F(ExportSheetTest, ADraftTickedAgainIsExportedAfterTheBackMatter)
{
    open(format::ProjectType::Novel);
    show();
    QTest::mouseClick(control(memberKey("markdown")), Qt::LeftButton);
    // The first click removes the draft and the second appends it, so the order goes from front,
    // draft, back to front, back and then to front, back, draft. The export follows the order of
    // ticking, not that of the binder.
    tick("draft");
    tick("draft");
    runBy(QStringLiteral("export.share"));
    ASSERT_EQ(files.shared.size(), 1);
    EXPECT_EQ(files.shared[0].name, QStringLiteral("Novel.md"));
    const QString markdown = QString::fromUtf8(files.shared[0].bytes);
    // The Markdown has to start with its text and not with a UTF-8 byte order mark.
    EXPECT_FALSE(files.shared[0].bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_LT(markdown.indexOf(QStringLiteral("ded text.")), markdown.indexOf(QStringLiteral("ap text.")));
    EXPECT_LT(markdown.indexOf(QStringLiteral("ap text.")), markdown.indexOf(QStringLiteral("s1 text.")));
    // Research was never ticked, so its text must not appear anywhere.
    EXPECT_EQ(markdown.indexOf(QStringLiteral("r1 text.")), -1);
    EXPECT_EQ(message(), QStringLiteral("Shared Novel.md"));
}

TEST_F(ExportSheetTest, SavesAndSharesAndSaysSoButACancelledDialogSaysNothing)
{
    open(format::ProjectType::Novel);
    show();
    // One answer is used per press, in order: the first save and the first share go through, the
    // second of each is cancelled.
    files.saveAnswers = {true, false};
    files.shareAnswers = {true, false};
    runBy(QStringLiteral("export.save"));
    EXPECT_EQ(message(), QStringLiteral("Saved Novel.docx"));
    ASSERT_EQ(files.offered.size(), 1);
    // What was offered is a real DOCX: written out, it is a zip with its document part.
    QFile file(out.filePath(QStringLiteral("Novel.docx")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(files.offered[0].bytes);
    file.close();
    EXPECT_TRUE(files.offered[0].bytes.startsWith("PK"));
    // A zip stores the names of its entries uncompressed, so a plain search of the bytes finds the
    // document part.
    EXPECT_TRUE(files.offered[0].bytes.contains("word/document.xml"));

    runBy(QStringLiteral("export.share"));
    EXPECT_EQ(message(), QStringLiteral("Shared Novel.docx"));
    runBy(QStringLiteral("export.save"));
    // Empty, not "Saved Novel.docx": a cancelled run also has to clear the message left by the run
    // before it.
    EXPECT_EQ(message(), QString());
    runBy(QStringLiteral("export.share"));
    EXPECT_EQ(message(), QString());
    // The fake records the cancelled share as well, so this counts attempts and not successes.
    EXPECT_EQ(files.shared.size(), 2);
    // Two saves and two shares make four runs. Each flushes the editor once, including the two
    // that were cancelled, since the flush comes before the dialog.
    EXPECT_EQ(editor.flushes, 4);

    // Named otherwise in the dialog: the message names the file written.
    files.savedAs = {QStringLiteral("/home/writer/Books/longrain.docx")};
    runBy(QStringLiteral("export.save"));
    // Only the last part of the path is shown, and it takes the place of the suggested
    // "Novel.docx".
    EXPECT_EQ(message(), QStringLiteral("Saved longrain.docx"));
}

TEST_F(ExportSheetTest, WritesAScrivenerPackageIntoAFolderAndRefusesASecond)
{
    open(format::ProjectType::Novel);
    show();
    QTest::mouseClick(control(memberKey("scrivener")), Qt::LeftButton);
    // Three answers for three saves: the picker is cancelled, then the same folder is chosen
    // twice, so that the third save meets the package written by the second.
    files.folders = {std::nullopt, out.path(), out.path()};
    runBy(QStringLiteral("export.save"));
    EXPECT_EQ(message(), QString());
    EXPECT_TRUE(QDir(out.path()).isEmpty());
    ASSERT_EQ(files.folderTitles.size(), 1);
    // The sheet passes no title of its own to the folder picker.
    EXPECT_EQ(files.folderTitles[0], std::nullopt);

    runBy(QStringLiteral("export.save"));
    EXPECT_EQ(message(), QStringLiteral("Saved Novel.scriv: open it in Scrivener"));
    EXPECT_TRUE(QFile::exists(out.filePath(QStringLiteral("Novel.scriv/Novel.scrivx"))));
    EXPECT_TRUE(QFile::exists(out.filePath(QStringLiteral("Novel.scriv/Files/version.txt"))));

    runBy(QStringLiteral("export.save"));
    // The package already there is refused, not overwritten or renamed, and the buttons come back
    // so that the writer can choose another folder.
    EXPECT_TRUE(message().startsWith(QStringLiteral("Couldn't export: There is already a project with that name there")))
        << message().toStdString();
    EXPECT_TRUE(control(QStringLiteral("export.save"))->isEnabled());

    // Shared, the package is a zip under one folder named like it.
    runBy(QStringLiteral("export.share"));
    ASSERT_EQ(files.shared.size(), 1);
    EXPECT_EQ(files.shared[0].name, QStringLiteral("Novel.scriv.zip"));
    // The names inside a zip are not compressed, so the path of the binder file can be looked for
    // in the raw bytes.
    EXPECT_TRUE(files.shared[0].bytes.contains("Novel.scriv/Novel.scrivx"));
}

TEST_F(ExportSheetTest, AnUnreadableDocumentIsSaidAndTheSheetStaysForAnotherTry)
{
    open(format::ProjectType::Novel);
    // Bytes that are not UTF-8 where the scene's text should be: decoding fails.
    QFile scene(dir.filePath(QStringLiteral("text/s1.md")));
    ASSERT_TRUE(scene.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bytes FF and FE occur nowhere in valid UTF-8, so the text can't be decoded whatever
    // stands around them.
    scene.write("Scene \xff\xfe text.\n");
    scene.close();
    show();
    runBy(QStringLiteral("export.save"));
    EXPECT_TRUE(message().startsWith(QStringLiteral("Couldn't export: "))) << message().toStdString();
    // Something has to follow the prefix, so that the writer is told a reason and not just that it
    // failed.
    EXPECT_GT(message().size(), QStringLiteral("Couldn't export: ").size());
    EXPECT_TRUE(files.offered.isEmpty());
    EXPECT_TRUE(control(QStringLiteral("export.save"))->isEnabled());

    // A file service that fails is said too.
    writeText(QStringLiteral("s1"), QStringLiteral(".md"), QStringLiteral("s1 text."));
    // The scene has been made readable again just above, so the failure that follows can only come
    // from the file service.
    files.failSave = true;
    runBy(QStringLiteral("export.save"));
    EXPECT_EQ(message(), QStringLiteral("Couldn't export: The save window could not open."));
}

TEST_F(ExportSheetTest, TheEditorIsFlushedBeforeAnythingIsReadAndTheButtonsWaitMeanwhile)
{
    open(format::ProjectType::Novel);
    show();
    QTest::mouseClick(control(memberKey("text")), Qt::LeftButton);
    // The flush now stays pending until releaseFlush(), which stops the run at its first step.
    // runBy() can't be used here: it would wait for an end that doesn't come before the release.
    editor.holdFlush = true;
    QTest::mouseClick(control(QStringLiteral("export.share")), Qt::LeftButton);
    tolvi::test::settleEvents();
    EXPECT_TRUE(sheet()->busy());
    EXPECT_FALSE(control(QStringLiteral("export.save"))->isEnabled());
    EXPECT_FALSE(control(QStringLiteral("export.share"))->isEnabled());
    // A second press starts nothing.
    sheet()->run(true);
    // The editor's unsaved change reaches the disk as the flush ends.
    writeText(QStringLiteral("s1"), QStringLiteral(".md"), QStringLiteral("The latest edit."));
    editor.releaseFlush();
    ASSERT_TRUE(tolvi::test::waitUntil([this] { return !sheet()->busy(); }, 20000));
    // One file and, below, one flush show that the second press was ignored and not queued for
    // later.
    ASSERT_EQ(files.shared.size(), 1);
    // This text was written after Share was pressed but before the flush ended, so finding it
    // proves that the documents are read only after the flush.
    EXPECT_TRUE(QString::fromUtf8(files.shared[0].bytes).contains(QStringLiteral("The latest edit.")));
    EXPECT_EQ(editor.flushes, 1);
}

TEST_F(ExportSheetTest, ASheetClosedDuringARunShowsNothing)
{
    open(format::ProjectType::Novel);
    show();
    editor.holdFlush = true;
    QTest::mouseClick(control(QStringLiteral("export.save")), Qt::LeftButton);
    tolvi::test::settleEvents();
    // The key goes to the dialog around the sheet, which is what Escape closes, while the run
    // still waits for the flush.
    QTest::keyClick(host(), Qt::Key_Escape);
    ASSERT_TRUE(tolvi::test::waitUntil([this] { return sheet() == nullptr; }));
    editor.releaseFlush();
    // Closing the sheet doesn't cancel the run: the file is still offered. Whatever the run does
    // after the flush must therefore cope with a sheet that has been destroyed.
    ASSERT_TRUE(tolvi::test::waitUntil([this] { return files.offered.size() == 1; }, 20000));
    // Gives the steps after the save a chance to run, since that is where a message would be put
    // into a sheet that no longer exists.
    tolvi::test::settleEvents();
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("export.message")), nullptr);
}

TEST_F(ExportSheetTest, TheAudiobookLinkNeedsTheNativeVoiceLibraries)
{
    open(format::ProjectType::Novel);
    show();
    QPushButton *missing = control(QStringLiteral("export.audiobook.missing"));
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->isEnabled());
    EXPECT_EQ(missing->accessibleDescription(), QStringLiteral("Not in this version: it needs natural voices"));
    EXPECT_EQ(control(QStringLiteral("export.audiobook")), nullptr);
    QTest::keyClick(host(), Qt::Key_Escape);
    ASSERT_TRUE(tolvi::test::waitUntil([this] { return sheet() == nullptr; }));

    // The studio is built from the preferences, so they are declared first and destroyed last.
    // Both are locals of the test, which is why the sheet using them is closed before the end.
    data::PreferencesStore preferences(dir.filePath(QStringLiteral("prefs.json")));
    doubles::FakeVoiceStudio studio(preferences);
    // An existing folder is enough for the link to be offered; no voice library is loaded from it.
    studio.nativeFolder = dir.path();
    voices.studioPort = &studio;
    show();
    EXPECT_EQ(control(QStringLiteral("export.audiobook.missing")), nullptr);
    QPushButton *link = control(QStringLiteral("export.audiobook"));
    ASSERT_NE(link, nullptr);
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_TRUE(tolvi::test::waitUntil([this] { return sheet() == nullptr; }));
    // The link closes the sheet and then leaves the navigation to the push callback, which here
    // only records the route.
    EXPECT_EQ(pushed, QStringList{QStringLiteral("/audiobook")});
}

TEST_F(ExportSheetTest, TabReachesTheControlsInOrderAndSpaceOperatesThem)
{
    open(format::ProjectType::Screenplay);
    window.setFocus();
    show();
    QWidget *first = control(memberKey("fountain"));
    // The walk starts from a known control, so the result doesn't depend on where focus landed
    // when the sheet opened.
    first->setFocus(Qt::TabFocusReason);
    const QStringList expected = {memberKey("fountain"), memberKey("pdf"), memberKey("text"), memberKey("scrivener"),
                                  QStringLiteral("export.root.front"), QStringLiteral("export.root.draft"),
                                  QStringLiteral("export.root.back"), QStringLiteral("export.root.research"),
                                  QStringLiteral("export.breaks"), QStringLiteral("export.save"),
                                  QStringLiteral("export.share")};
    QStringList reached;
    // The focused control is noted before Tab is pressed, so the first entry is the starting chip.
    // The last Tab leaves Share, and where it goes is not checked.
    for (int i = 0; i < expected.size(); ++i) {
        QWidget *focused = QApplication::focusWidget();
        reached << (focused ? focused->objectName() : QString());
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(reached, expected);

    control(memberKey("pdf"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control(memberKey("pdf")), Qt::Key_Space);
    EXPECT_EQ(sheet()->format(), ExportFormat::Pdf);
    control<QWidget>(QStringLiteral("export.breaks"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control<QWidget>(QStringLiteral("export.breaks")), Qt::Key_Space);
    // The page break option starts switched on, so one press of Space turns it off.
    EXPECT_FALSE(sheet()->newPagePerChapter());
    control(QStringLiteral("export.share"))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control(QStringLiteral("export.share")), Qt::Key_Space);
    // Waits for the shared file itself, which shows that Space on the button started a run and
    // that it got as far as handing over a PDF.
    ASSERT_TRUE(tolvi::test::waitUntil([this] { return files.shared.size() == 1; }, 20000));
    EXPECT_EQ(files.shared[0].name, QStringLiteral("Novel.pdf"));
    EXPECT_TRUE(files.shared[0].bytes.startsWith("%PDF-"));
}

// The warning belongs to the first press only: that run stops before the save dialog, and the same
// press again writes the file.
TEST_F(ExportSheetTest, APdfWithCharactersNoFontHasIsWarnedOfOnceThenWritten)
{
    open(format::ProjectType::Novel);
    // Private-use characters of plane 15, which no installed font draws.
    writeText(QStringLiteral("s1"), QStringLiteral(".md"), u"A mark \U000F0041 and \U000F0042."_qs);
    show();
    QTest::mouseClick(control(memberKey("pdf")), Qt::LeftButton);
    // DOCX is selected when the sheet opens, so the test makes sure that the click took before it
    // relies on a warning about PDF.
    ASSERT_EQ(sheet()->format(), ExportFormat::Pdf);
    files.saveAnswers = {true};
    runBy(QStringLiteral("export.save"));
    // The scene has two such characters among ordinary ones, and the message counts and lists just
    // those two by code point.
    EXPECT_EQ(message(), QStringLiteral("No font on this computer has 2 characters (U+F0041, U+F0042): the PDF shows "
                                        "empty boxes in their place. Export again to write it anyway."));
    EXPECT_TRUE(files.offered.isEmpty());
    // The writer exports anyway: the file has boxes, never question marks.
    runBy(QStringLiteral("export.save"));
    EXPECT_EQ(message(), QStringLiteral("Saved Novel.pdf"));
    // A single file after two presses: the warned run handed over nothing.
    ASSERT_EQ(files.offered.size(), 1);
    EXPECT_TRUE(files.offered[0].bytes.startsWith("%PDF-"));
}
