// Screenshots of the export sheet in its main states, in the paper theme: a
// novel (prose formats), a screenplay, the Scrivener format, a run in
// progress, the message after a save and the warning before a PDF whose
// characters no font has.
//   export_sheet_shots <folder>

#include "export/ui/exportsheet.h"

#include "exporttestsupport.h"
#include "fakeeditordocument.h"
#include "fakevoices.h"
#include "gallery.h"
#include "shell/fakefileservice.h"

#include "format/localfsbackend.h"
#include "format/projectfolder.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace tolvi;
using namespace tolvi::exporting;
using format::BinderNode;
using format::NodeKind;

namespace {

// file is set only when a path is given, so that the roots stay without one.
BinderNode node(const QString &id, NodeKind kind, const QString &title, const QString &file = {})
{
    BinderNode n;
    n.id = id;
    n.kind = kind;
    n.title = title;
    if (!file.isEmpty())
        n.file = file;
    return n;
}

// One project with its fakes, built anew for each scene so that no state carries over. The sheet
// receives pointers into it, so a World has to live until its sheet is closed.
struct World
{
    QTemporaryDir dir;
    exporting::test::FolderSession session;
    std::unique_ptr<ExportService> service;
    tolvi::test::FakeFileService files;
    doubles::FakeEditorDocument editor;
    doubles::FakeVoices voices;

    // Puts the structure and the metadata into the session in memory only. A scene that needs
    // particular text writes it to text/s1.md itself before it opens the sheet.
    explicit World(format::ProjectType type, const QString &title)
    {
        session.folder.emplace(std::make_shared<format::LocalFsBackend>(dir.path()));
        BinderNode draft = node(QStringLiteral("draft"), NodeKind::DraftRoot, QStringLiteral("Manuscript"));
        draft.children = {node(QStringLiteral("s1"), NodeKind::Text, QStringLiteral("Scene 1"),
                               QStringLiteral("text/s1.md"))};
        const QList<BinderNode> roots = {node(QStringLiteral("front"), NodeKind::FrontMatterRoot, QStringLiteral("Front Matter")),
                                         draft,
                                         node(QStringLiteral("back"), NodeKind::BackMatterRoot, QStringLiteral("Back Matter")),
                                         node(QStringLiteral("research"), NodeKind::ResearchRoot, QStringLiteral("Research")),
                                         node(QStringLiteral("trash"), NodeKind::TrashRoot, QStringLiteral("Trash"))};
        const format::ProjectMeta meta = format::ProjectMeta::create(title, type, 0);
        session.project = ProjectSessionPort::OpenProject{meta, format::Structure(roots)};
        service = std::make_unique<ExportService>(session);
    }

    ui::ExportSheetServices services()
    {
        ui::ExportSheetServices s;
        s.service = service.get();
        s.session = &session;
        s.files = &files;
        s.editor = &editor;
        s.voices = &voices;
        return s;
    }
};

// Runs the event loop for a fixed time and not until some condition holds. main() never calls
// exec(), and outside a running loop processEvents() leaves objects given to deleteLater() alive,
// so these deletions are delivered explicitly.
void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Waits first, so that layout and painting have caught up with the last click. The name gets its
// extension here: "export-prose" is written as export-prose.png. The folder has to exist already,
// because saving an image doesn't create it.
bool save(QWidget &window, const QString &folder, const QString &name)
{
    settle(400);
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!window.grab().save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// Rejecting the dialogs only starts the closing. The wait after it lets the sheet be deleted and
// its task finish while the World it points to still exists.
void closeSheet(QWidget &window)
{
    for (QDialog *dialog : window.findChildren<QDialog *>())
        dialog->reject();
    settle(300);
}

} // namespace

// Exits with 2 when no folder is given, 1 when the fonts can't be registered or an image can't be
// written, and 0 otherwise.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: export_sheet_shots <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!tolvi::test::registerShippedFonts())
        return 1;
    // Fonts and theme are in place before the window is built, so that the pictures don't depend
    // on what the desktop has set.
    shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));
    QWidget window;
    window.resize(800, 900);
    window.show();
    settle(200);
    // Combined with &=, which still calls save() after a failure, so one image that can't be
    // written doesn't stop the rest.
    bool ok = true;

    {
        World novel(format::ProjectType::Novel, QStringLiteral("Novel"));
        // The task is kept in a variable declared after the World, so it is destroyed before the
        // World at the end of the block.
        auto shown = ui::showExportSheet(&window, novel.services());
        ok &= save(window, folder, QStringLiteral("export-prose"));
        window.findChild<QPushButton *>(QStringLiteral("export.format.scrivener"))->click();
        ok &= save(window, folder, QStringLiteral("export-scrivener"));
        // Back to DOCX, because a Scrivener save would ask for a folder and this scene has none to
        // answer with.
        window.findChild<QPushButton *>(QStringLiteral("export.format.docx"))->click();
        // Set before the click, so that the run stops in its flush and the picture catches the
        // sheet while it is busy.
        novel.editor.holdFlush = true;
        window.findChild<QPushButton *>(QStringLiteral("export.save"))->click();
        ok &= save(window, folder, QStringLiteral("export-busy"));
        novel.editor.releaseFlush();
        // The run goes on only after the release. It gets 1500 ms to finish, since its end is not
        // waited for in any other way.
        settle(1500);
        ok &= save(window, folder, QStringLiteral("export-message"));
        closeSheet(window);
    }
    {
        World novel(format::ProjectType::Novel, QStringLiteral("Novel"));
        // Private-use characters of plane 15, which no installed font draws.
        novel.session.folder->writeText(
            QStringLiteral("text/s1.md"),
            format::DocumentText({format::Paragraph(QStringLiteral("pas1"),
                                                    {format::Run(u"A mark \U000F0041 and \U000F0042."_qs)},
                                                    format::ParagraphKind::Body)}));
        auto shown = ui::showExportSheet(&window, novel.services());
        window.findChild<QPushButton *>(QStringLiteral("export.format.pdf"))->click();
        window.findChild<QPushButton *>(QStringLiteral("export.save"))->click();
        // This wait is longer because the PDF run has to reach its warning about the characters
        // before the picture is taken.
        settle(3000);
        ok &= save(window, folder, QStringLiteral("export-pdf-missing"));
        closeSheet(window);
    }
    {
        World script(format::ProjectType::Screenplay, QStringLiteral("The Heist"));
        auto shown = ui::showExportSheet(&window, script.services());
        ok &= save(window, folder, QStringLiteral("export-script"));
        closeSheet(window);
    }
    return ok ? 0 : 1;
}
