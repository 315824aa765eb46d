// Screenshots of the Scrivener import sheets in the paper theme: the source
// sheet, each phase of the import sheet, and the report sheet closed and with
// a line of notes opened.
//   scriv_sheet_shots <folder>

#include "scriv/ui/scrivenerimportsheet.h"
#include "scriv/ui/scrivenerreportsheet.h"
#include "scriv/ui/scrivenersourcesheet.h"

#include "gallery.h"
#include "shell/fakefileservice.h"

#include "common/appfolders.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "scriv/import/scrivenerimportcubit.h"
#include "scriv/import/scrivenerimportservice.h"
#include "shell/ui/tolvitheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

using namespace tolvi;
using namespace tolvi::scriv;
using namespace Qt::StringLiterals;

namespace {

// Lets main put the import sheet into a chosen phase directly, so each shot can be taken without a
// real project being read. The inherited constructors keep it wired to a service and a file
// service like the base cubit.
class StagedCubit : public ScrivenerImportCubit
{
public:
    using ScrivenerImportCubit::ScrivenerImportCubit;
    void publish(ScrivImportState state) { emitState(std::move(state)); }
};

// Fills only the fields that the phases share. Fields that belong to one phase, such as done and
// total or message, are set by main on the returned copy.
ScrivImportState stateOf(ScrivImportPhase phase, QStringList warnings = {})
{
    ScrivImportState s;
    s.phase = phase;
    s.sourceName = u"Novel.scriv"_s;
    s.warnings = std::move(warnings);
    return s;
}

// Keeps the event loop turning for at least ms milliseconds, so paints, timers and animations
// advance while main still runs straight through without exec().
void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() called outside a running event loop does not deliver deleteLater()
        // requests, so they are flushed here. Without this, closed dialogs awaiting deletion could
        // still be found as children of the window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Waits before grabbing so that a sheet just shown, or a section just opened, has time to lay out
// and paint. The folder must already exist, because nothing here creates it and the write would
// fail.
bool save(QWidget &window, const QString &folder, const QString &name)
{
    settle(400);
    const QString file = QDir(folder).filePath(name + u".png"_s);
    // grab() renders the window with its child widgets, so a sheet appears only if it is drawn
    // inside this window. The .png suffix selects the image format.
    if (!window.grab().save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// Rejects each dialog found at any depth under the window, then settles so that closing work
// finishes before the next sheet opens.
void closeSheets(QWidget &window)
{
    for (QDialog *dialog : window.findChildren<QDialog *>())
        dialog->done(QDialog::Rejected);
    settle(300);
}

// Builds count numbered notes that share one reason, and an empty list for a count of 0. For
// example, a count of 3 with "Map of the coast" gives titles ending in 1, 2 and 3.
QList<ImportNote> notesOf(int count, const QString &title, const QString &reason)
{
    QList<ImportNote> out;
    // Numbers start at 1, and a single digit is padded to two in the path, so note 7 ends in 07.
    for (int i = 1; i <= count; ++i)
        out.append({title + u' ' + QString::number(i), reason,
                    u"Files/Data/3F2A9C1E-0000-4000-8000-0000000000"_s + QString::number(i).rightJustified(2, u'0')});
    return out;
}

// Fixed sample figures keep the report shots the same from run to run. The lists differ widely in
// length, from 250 images down to 1 unreadable item, so long and short sections both appear.
ScrivImportReport report()
{
    ScrivImportReport r;
    r.projectTitle = u"The Lighthouse Keeper"_s;
    r.documents = 48;
    r.folders = 1;
    r.draftWords = 84210;
    r.words = 91877;
    r.notesCarried = 17;
    r.characters = 6;
    r.places = 3;
    r.planNotes = 1;
    r.documentNotes = 12;
    r.images = notesOf(250, u"Chapter"_s, u"Had a picture"_s);
    r.researchFiles = notesOf(3, u"Map of the coast"_s, u"A PDF in Research"_s);
    r.placeholders = notesOf(2, u"Title page"_s, u"<$wc> kept as written"_s);
    r.unreadable = notesOf(1, u"Storm"_s, u"The RTF was cut short"_s);
    r.objectsLeftOut = 1;
    r.snapshotsNotImported = 4;
    r.preflightWarnings = {u"Some titles were saved in an old character set, so a few letters may look wrong."_s};
    return r;
}

} // namespace

// Returns 2 when the folder argument is missing, 1 when the fonts fail to register or a shot can't
// be written, and 0 otherwise.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: scriv_sheet_shots <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!tolvi::test::registerShippedFonts())
        return 1;
    // Fonts and theme are set before any widget exists, so the first shot already uses them.
    shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));
    // SQLite creates a missing database file but not a missing folder, so the folder has to come
    // first.
    QDir().mkpath(AppFolders::support());
    data::AppDatabase db(AppFolders::support() + u"/tolvi.sqlite"_s);
    data::ProjectRepository repo(db, AppFolders::documents() + u"/Tolvi"_s);
    ScrivenerImportService imports(repo);
    tolvi::test::FakeFileService files;
    // The cubit is built from the service and file service above and outlives the window declared
    // after it, since locals are destroyed in reverse order.
    StagedCubit cubit(imports, files);

    QWidget window;
    window.resize(800, 900);
    auto *column = new QVBoxLayout(&window);
    auto *caller = new QPushButton(u"Import from Scrivener"_s, &window);
    column->addWidget(caller, 0, Qt::AlignTop | Qt::AlignLeft);
    window.show();
    settle(200);
    bool ok = true;

    {
        auto choosing = ui::showScrivenerSourceSheet(caller);
        // With &= the save still runs after an earlier failure, so one bad write costs one image
        // and the exit code still reports it.
        ok &= save(window, folder, u"scriv-source"_s);
        closeSheets(window);
    }

    // Stops part way, at 3 of 10, so the shot shows progress under way.
    ScrivImportState importing = stateOf(ScrivImportPhase::Importing);
    importing.done = 3;
    importing.total = 10;
    ScrivImportState failed = stateOf(ScrivImportPhase::Failed);
    failed.message = u"Tolvi couldn’t read this project, so nothing was imported. (The archive is damaged.)"_s;
    const QList<std::pair<QString, ScrivImportState>> phases = {
        {u"scriv-checking"_s, stateOf(ScrivImportPhase::Checking)},
        {u"scriv-blocked"_s,
         stateOf(ScrivImportPhase::Blocked,
                 {u"This folder isn’t a Scrivener project: it has no .scrivx file inside. Choose the folder whose name "
                  u"ends in .scriv."_s,
                  u"This project was saved by a version of Scrivener that Tolvi doesn’t know yet."_s})},
        {u"scriv-confirm"_s,
         stateOf(ScrivImportPhase::Confirm,
                 {u"Scrivener may have this project open on Studio-Mac. Tolvi only reads it, but if Scrivener is saving "
                  u"right now the copy could miss the latest changes. Close Scrivener first if you can."_s,
                  u"This project has no Research folder; Tolvi makes an empty one."_s})},
        {u"scriv-importing"_s, importing},
        {u"scriv-failed"_s, failed},
    };
    for (const auto &[name, state] : phases) {
        // The state is published before the sheet is created, so the sheet opens on a cubit
        // already in that phase.
        cubit.publish(state);
        auto showing = ui::showScrivenerImportSheet(caller, cubit);
        ok &= save(window, folder, name);
        closeSheets(window);
        // Returns the cubit to a default state once the sheet is closed, so no warnings, message
        // or progress carry over between shots.
        cubit.publish(ScrivImportState());
    }

    {
        auto reporting = ui::showScrivenerReportSheet(caller, report());
        ok &= save(window, folder, u"scriv-report"_s);
        // The button is found by object name, so this string must match the one set in the report
        // sheet. Clicking it opens the 250 image notes for the second shot of the same sheet.
        if (auto *images = window.findChild<QAbstractButton *>(u"scriv.report.images"_s))
            images->click();
        ok &= save(window, folder, u"scriv-report-notes"_s);
        closeSheets(window);
    }
    return ok ? 0 : 1;
}
