/*
 * Drives the Scrivener import from the button that starts it to the closing of its report, with
 * real widgets, database, service and state holder; the file dialogs are scripted. The tests click
 * and send keys, wait for widgets by object name, then check the call's result, the holder's
 * state, the router's path and the focus. Some tests publish a state or build a report directly,
 * to see every wording without an import. The fixture builds its objects in order of dependence,
 * and calls still running are wound down before the router goes.
 */
#include "scriv/ui/importscrivenerproject.h"
#include "scriv/ui/scrivenerimportsheet.h"
#include "scriv/ui/scrivenerreportsheet.h"
#include "scriv/ui/scrivsheetparts.h"

#include "gate.h"
#include "packagebuilder.h"
#include "shell/fakefileservice.h"
#include "uitest.h"

#include "common/appfolders.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "scriv/import/scrivenerimportcubit.h"
#include "scriv/import/scrivenerimportservice.h"
#include "shell/appshellcubit.h"
#include "shell/ui/motion.h"
#include "shell/ui/router.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace tolvi;
using namespace tolvi::scriv;
using namespace tolvi::scriv::test;
using namespace Qt::StringLiterals;
using tolvi::test::Running;
using tolvi::test::settleEvents;
using tolvi::test::waitUntil;

namespace {

// Needs TOLVI_SOURCE_DIR to name the source tree; if it is unset, the path starts at /tests and
// nothing is found.
QString fixture(const QString &path)
{
    return qEnvironmentVariable("TOLVI_SOURCE_DIR") + u"/tests/fixtures/scriv/"_s + path;
}

// Asks the database through the sqlite3 command, in a process of its own, so a test sees what
// really reached the file and not what the app holds in memory. The trimming removes the line feed
// after the last row.
QString sqlite(const QString &db, const QString &sql)
{
    QProcess p;
    p.start(u"sqlite3"_s, {db, sql});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The real holder, which a test can also set to any state to see the view
// the sheet shows for it.
class StagedCubit : public ScrivenerImportCubit
{
public:
    using ScrivenerImportCubit::ScrivenerImportCubit;
    // Uses the holder's own emitState, so listeners are told of a staged state as they are of a
    // real one.
    void publish(ScrivImportState state) { emitState(std::move(state)); }
};

// The scripted dialogs; with a gate set, the folder dialog stays open until
// the test opens the gate, so the holder waits in its check meanwhile.
class HeldFiles : public tolvi::test::FakeFileService
{
public:
    // Borrowed from the test, which must keep it alive while a dialog waits on it. Null lets the
    // folder dialog answer at once.
    doubles::Gate *gate = nullptr;

    QCoro::Task<std::optional<QString>> pickScrivenerProject() override
    {
        // Read once on entry, so setting another gate affects later dialogs and not one already
        // waiting. The scripted answer is asked for only after the gate has opened.
        if (doubles::Gate *g = gate) {
            auto waiting = g->wait();
            co_await std::move(waiting);
        }
        auto picking = FakeFileService::pickScrivenerProject();
        co_return co_await std::move(picking);
    }
};

// Fields not passed in keep their defaults, so a state without a name or message can be staged by
// leaving it out.
ScrivImportState stateOf(ScrivImportPhase phase, std::optional<QString> name = std::nullopt, QStringList warnings = {})
{
    ScrivImportState s;
    s.phase = phase;
    s.sourceName = std::move(name);
    s.warnings = std::move(warnings);
    return s;
}

// Numbered from 1: for "Scene" the first note is "Scene 1" with the path Files/Data/1. Tests rely
// on these exact texts.
QList<ImportNote> notesOf(int count, const QString &title)
{
    QList<ImportNote> out;
    for (int i = 1; i <= count; ++i)
        out.append({title + u' ' + QString::number(i), u"Had a picture"_s, u"Files/Data/"_s + QString::number(i)});
    return out;
}

// A library and session in a temporary TOLVI_HOME, the real import service,
// state holder and shell holder, and a router whose Manage page holds the
// button the import is started from.
class ImportSheetsTest : public tolvi::test::WindowTest
{
public:
    // TOLVI_HOME has to be set before the first path is asked for, since the database and the
    // project folder go below it. The objects after that take references to the ones before them,
    // so their order matters too.
    void SetUp() override
    {
        WindowTest::SetUp();
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        qputenv("TOLVI_HOME", QFile::encodeName(home.path()));
        db = std::make_unique<data::AppDatabase>(dbPath());
        repo = std::make_unique<data::ProjectRepository>(*db, AppFolders::documents() + u"/Tolvi"_s);
        session = std::make_unique<data::ProjectSession>(*repo);
        appShell = std::make_unique<shell::AppShellCubit>(*repo, *session);
        imports = std::make_unique<ScrivenerImportService>(*repo);
        cubit = std::make_unique<StagedCubit>(*imports, files);
        makeRouter();
    }
    void TearDown() override
    {
        // Rejecting the dialogs that are still open lets a waiting call come to its end, and the
        // events it posts are handled while the router still exists.
        for (QDialog *dialog : window.findChildren<QDialog *>())
            dialog->reject();
        settleEvents();
        router.reset();
        shell::Motion::setSource(nullptr);
    }

    QString dbPath() const { return AppFolders::support() + u"/tolvi.sqlite"_s; }

    // Builds four tabs with a button each, but only the Manage page's button is called "caller";
    // the others get names such as "/plan.button", so a lookup by name can't find the wrong one.
    void makeRouter()
    {
        std::vector<shell::Route> branches;
        for (const char *path : {"/manage", "/plan", "/contents", "/write"}) {
            const QString p = QString::fromUtf8(path);
            // The path is captured by value, because a page may be built after this loop has moved
            // on.
            branches.push_back({p, [p](const shell::RouteState &) {
                                    auto *page = new QWidget;
                                    page->setObjectName(p);
                                    auto *column = new QVBoxLayout(page);
                                    auto *button = new QPushButton(u"Import from Scrivener"_s, page);
                                    button->setObjectName(p == u"/manage" ? u"caller"_s : p + u".button"_s);
                                    column->addWidget(button);
                                    column->addStretch(1);
                                    return page;
                                }});
        }
        router = std::make_unique<shell::Router>(
            std::move(branches),
            [](shell::NavigationShell &nav) {
                auto *frame = new QWidget;
                auto *layout = new QVBoxLayout(frame);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(nav.view(), 1);
                return frame;
            },
            std::vector<shell::Route>{}, u"/manage"_s);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        // Gives the event loop 20 ms to lay out and show the first page, so that its button can
        // take the focus.
        QTest::qWait(20);
    }

    QPushButton *caller() const { return find<QPushButton>(u"caller"_s); }

    // The pointers are borrowed from the fixture. Each call returns a new struct, so a test can
    // blank a field without touching the others.
    ui::ScrivImportServices services()
    {
        ui::ScrivImportServices s;
        s.cubit = cubit.get();
        s.shell = appShell.get();
        s.router = router.get();
        return s;
    }

    // Starts the import from the Manage page's button, as the Manage tab does.
    void start(bool goToWrite = true)
    {
        // The button gets the focus first, because the tests check that it has it again after the
        // last sheet closes.
        caller()->setFocus();
        // Emplacing drops any earlier run. A failed wait on the next line ends only this helper,
        // not the test that called it.
        run.emplace(ui::importScrivenerProject(caller(), services(), goToWrite));
        ASSERT_TRUE(waitUntil([this] { return shows(u"scriv.source"_s); }));
    }

    // The widget must exist and be visible together with its parents, so a sheet that is hidden
    // but not yet deleted does not count.
    bool shows(const QString &key) const
    {
        auto *w = window.findChild<QWidget *>(key);
        return w && w->isVisible();
    }
    // Finds the first widget with this name and this type; a name of another type gives null, as
    // does a missing one.
    template<typename T = QPushButton>
    T *control(const QString &key) const
    {
        return window.findChild<T *>(key);
    }
    // The dialog that shows `key`, where Escape goes.
    QDialog *hostOf(const QString &key) const
    {
        // Starts at the widget itself and climbs, so the nearest enclosing dialog wins; null when
        // the widget is missing or sits in no dialog.
        for (QWidget *w = control<QWidget>(key); w; w = w->parentWidget())
            if (auto *dialog = qobject_cast<QDialog *>(w))
                return dialog;
        return nullptr;
    }
    // The visible import sheet, or null.
    ui::ScrivenerImportSheet *importSheet() const
    {
        for (auto *sheet : window.findChildren<ui::ScrivenerImportSheet *>())
            if (sheet->isVisible())
                return sheet;
        return nullptr;
    }
    // Waits for the report, confirming the warnings on the way if the
    // package has any; false when the call ended without one.
    bool reachesReport()
    {
        // The condition is polled, and the confirmation is clicked from inside it whenever it is
        // showing. An ended call also stops the wait, so a failed import is reported at once and
        // not after 30 seconds.
        const bool reached = waitUntil(
            [this] {
                if (shows(u"scriv.sheet.confirm"_s))
                    control(u"scriv.continue"_s)->click();
                return shows(u"scriv.report"_s) || finished();
            },
            30000);
        EXPECT_TRUE(shows(u"scriv.report"_s)) << cubit->state().message.value_or(QString()).toStdString();
        return reached && shows(u"scriv.report"_s);
    }
    void escape(QWidget *target) const { QTest::keyClick(target, Qt::Key_Escape); }
    // False before the first start and after run.reset(), so a wait on it can't succeed without a
    // call.
    bool finished() const { return run && run->done(); }

    // A hand-made Scrivener 3 package, unzipped.
    QString unpackedNovel()
    {
        // The -o option overwrites without asking. One test unpacks twice into the same folder,
        // where unzip would otherwise stop to ask about each existing file.
        EXPECT_EQ(QProcess::execute(u"unzip"_s, {u"-q"_s, u"-o"_s, fixture(u"zips/novel.zip"_s), u"-d"_s, unpacked.path()}),
                  0);
        return unpacked.path() + u"/Novel.scriv"_s;
    }

    // Members are destroyed in reverse order, so the folder declared first is removed last, after
    // the database inside it has been closed.
    QTemporaryDir home;
    QTemporaryDir unpacked;
    std::unique_ptr<data::AppDatabase> db;
    std::unique_ptr<data::ProjectRepository> repo;
    std::unique_ptr<data::ProjectSession> session;
    std::unique_ptr<shell::AppShellCubit> appShell;
    std::unique_ptr<ScrivenerImportService> imports;
    // Stands before the cubit, which is constructed with a reference to it.
    HeldFiles files;
    std::unique_ptr<StagedCubit> cubit;
    std::unique_ptr<shell::Router> router;
    // Declared last and therefore destroyed first, while the services a running call uses are
    // still there.
    std::optional<Running<bool>> run;
};

} // namespace

// Leaving at the first sheet must be free of effects: the result is false, no file dialog was
// opened, the holder still equals a default state and the button has the focus back.
TEST_F(ImportSheetsTest, DismissingTheSourceSheetStartsNothingAndGivesFocusBack)
{
    start();
    EXPECT_EQ(control<QLabel>(u"scriv.source.note"_s)->text(), u"Import a copy; your Scrivener project isn’t changed."_s);
    EXPECT_EQ(control<QLabel>(u"scriv.source.folder.title"_s)->text(), u"Choose the .scriv folder"_s);
    EXPECT_EQ(control<QLabel>(u"scriv.source.zip.title"_s)->text(), u"Choose a zipped project (.zip)"_s);
    EXPECT_EQ(control<QLabel>(u"scriv.source.zip.subtitle"_s)->text(), u"Such as a Scrivener backup"_s);
    escape(hostOf(u"scriv.source"_s));
    ASSERT_TRUE(waitUntil([this] { return finished(); }));
    EXPECT_FALSE(run->value());
    EXPECT_TRUE(files.folderTitles.isEmpty());
    EXPECT_TRUE(files.pickedWith.isEmpty());
    EXPECT_EQ(cubit->state(), ScrivImportState());
    EXPECT_EQ(QApplication::focusWidget(), caller());
}

TEST_F(ImportSheetsTest, ACancelledPickerClosesTheImportSheetByItself)
{
    // The folder dialog and the zip dialog, each cancelled.
    for (const char *row : {"scriv.source.folder", "scriv.source.zip"}) {
        SCOPED_TRACE(row);
        // Both dialogs are scripted to be cancelled in each round, though only one is used. The
        // logs are cleared too, so the second round isn't judged by the first round's entries.
        files.folders = {std::nullopt};
        files.picks = {std::nullopt};
        files.folderTitles.clear();
        files.pickedWith.clear();
        start();
        QTest::mouseClick(control<QWidget>(QString::fromLatin1(row)), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([this] { return finished(); }));
        EXPECT_FALSE(run->value());
        // Nobody closes the sheet here: a cancelled dialog brings the holder back to idle, and
        // that must be enough to take the sheet away.
        EXPECT_EQ(importSheet(), nullptr);
        EXPECT_EQ(cubit->state(), ScrivImportState());
        // The log of the dialog that was chosen must have exactly one entry and the other none,
        // which shows that each row opens its own dialog.
        if (QLatin1String(row) == "scriv.source.folder") {
            EXPECT_EQ(files.folderTitles, (QList<std::optional<QString>>{u"Choose a Scrivener project (.scriv)"_s}));
            EXPECT_TRUE(files.pickedWith.isEmpty());
        } else {
            EXPECT_EQ(files.pickedWith, (QList<QStringList>{{u"zip"_s}}));
            EXPECT_TRUE(files.folderTitles.isEmpty());
        }
        EXPECT_EQ(QApplication::focusWidget(), caller());
        run.reset();
    }
}

// The sheet and the call end at different times: Cancel closes the sheet at once, while the call
// goes on until the dialog it opened has answered. The gate holds that answer back, so both
// moments can be checked.
TEST_F(ImportSheetsTest, CancelDuringTheCheckClosesAtOnceAndALateCheckEndsIdle)
{
    // A folder without a binder file: its check, finishing after the
    // cancel, still publishes blocked, which the call's reset clears.
    QTemporaryDir notAProject;
    doubles::Gate gate;
    files.gate = &gate;
    files.folders = {notAProject.path()};
    start();
    QTest::mouseClick(control<QWidget>(u"scriv.source.folder"_s), Qt::LeftButton);
    // The checking view is already up while the folder dialog is open, so the gate keeps it on
    // screen for as long as the test needs it.
    ASSERT_TRUE(waitUntil([this] { return shows(u"scriv.sheet.checking"_s); }));
    EXPECT_EQ(control<QLabel>(u"scriv.title"_s)->text(), u"Checking the project…"_s);
    auto *bar = control<QProgressBar>(u"scriv.progress"_s);
    // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead of a
    // share done.
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 0);
    // Escape is refused while checking.
    escape(hostOf(u"scriv.sheet.checking"_s));
    // Handling the pending events first gives a wrongly accepted Escape the chance to close the
    // sheet before the check.
    settleEvents();
    EXPECT_TRUE(shows(u"scriv.sheet.checking"_s));

    QTest::mouseClick(control(u"scriv.cancel"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return importSheet() == nullptr; }));
    EXPECT_EQ(cubit->state().phase, ScrivImportPhase::Idle);
    settleEvents();
    EXPECT_FALSE(finished()) << "the call waits for the choice it started";

    // The late answer lets the check run to its end. The result must still be false and the state
    // idle, and no project may have been made.
    gate.open();
    ASSERT_TRUE(waitUntil([this] { return finished(); }, 20000));
    EXPECT_FALSE(run->value());
    EXPECT_EQ(cubit->state(), ScrivImportState());
    EXPECT_TRUE(QDir(AppFolders::documents() + u"/Tolvi"_s).isEmpty()) << "no project folder was made";
    EXPECT_EQ(QApplication::focusWidget(), caller());
}

// Unlike a cancelled dialog, a failure keeps its sheet open and the call unfinished until Close is
// pressed; only then is the holder reset.
TEST_F(ImportSheetsTest, AFailedChoiceShowsItsSentenceUntilClosed)
{
    // A file of another kind from the zip dialog: the holder's failure,
    // shown by the sheet, and nothing imported.
    files.picks = {shell::PickedFile{u"notes.txt"_s, "plain text"}};
    start();
    QTest::mouseClick(control<QWidget>(u"scriv.source.zip"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return shows(u"scriv.sheet.failed"_s); }));
    EXPECT_EQ(control<QLabel>(u"scriv.error"_s)->text(), u"Choose a .zip file"_s);
    settleEvents();
    EXPECT_FALSE(finished()) << "a failure waits for the writer";
    QTest::mouseClick(control(u"scriv.close"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return finished(); }));
    EXPECT_FALSE(run->value());
    EXPECT_EQ(cubit->state(), ScrivImportState());
    EXPECT_TRUE(QDir(AppFolders::documents() + u"/Tolvi"_s).isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), caller());
}

// Publishes each state before opening the sheet, so the first view is already the one under test.
// It then reads all labels and buttons from that view and tries Escape, which must close some
// phases and be refused by others.
TEST_F(ImportSheetsTest, EachPhaseShowsItsTitleLinesAndButtons)
{
    const QString copy = u"Import a copy; your Scrivener project isn’t changed."_s;
    const QString unchanged = u"Your Scrivener project wasn’t changed."_s;
    // Has no message, so the sheet must fall back to "Something went wrong."; the copy below gets
    // one and must show that instead.
    ScrivImportState failedWithout = stateOf(ScrivImportPhase::Failed, u"Novel.scriv"_s);
    ScrivImportState failed = failedWithout;
    failed.message = u"This folder holds 2 Scrivener projects. Choose the one to import."_s;
    ScrivImportState importing = stateOf(ScrivImportPhase::Importing, u"Novel.scriv"_s);
    importing.done = 3;
    importing.total = 10;
    // Neither a source name nor a total: the title shrinks to "Importing…", the line has no count
    // and the bar is a busy one.
    ScrivImportState counting = stateOf(ScrivImportPhase::Importing);

    // One row for each view expected. The name is also the end of the view's object name, which is
    // why two rows share "importing" and two "failed".
    const struct
    {
        const char *name;
        ScrivImportState state;
        QString title;
        QStringList bullets;
        QStringList lines; // the other texts, in order
        QStringList buttons;
        int barMax; // -1: no bar
        bool escapeCloses;
    } cases[] = {
        {"checking", stateOf(ScrivImportPhase::Checking, u"Novel.scriv"_s), u"Checking the project…"_s, {}, {copy},
         {u"Cancel"_s}, 0, false},
        {"blocked", stateOf(ScrivImportPhase::Blocked, u"Novel.scriv"_s, {u"It has no .scrivx file."_s}),
         u"Tolvi can’t import this project"_s, {u"It has no .scrivx file."_s}, {unchanged}, {u"Close"_s}, -1, true},
        {"confirm", stateOf(ScrivImportPhase::Confirm, u"Novel.scriv"_s, {u"One."_s, u"Two <b>&</b>."_s}),
         u"Before you import"_s, {u"One."_s, u"Two <b>&</b>."_s}, {copy}, {u"Cancel"_s, u"Import anyway"_s}, -1, true},
        {"importing", importing, u"Importing Novel.scriv…"_s, {},
         {u"3 of 10 items. Import a copy; your Scrivener project isn’t changed."_s}, {}, 10, false},
        {"importing", counting, u"Importing…"_s, {}, {copy}, {}, 0, false},
        {"failed", failed, u"Nothing was imported"_s, {},
         {u"This folder holds 2 Scrivener projects. Choose the one to import."_s, unchanged}, {u"Close"_s}, -1, true},
        {"failed", failedWithout, u"Nothing was imported"_s, {}, {u"Something went wrong."_s, unchanged},
         {u"Close"_s}, -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cubit->publish(c.state);
        Running<std::optional<ScrivImportState>> shown(ui::showScrivenerImportSheet(&window, *cubit));
        const QString key = u"scriv.sheet."_s + QLatin1String(c.name);
        ASSERT_TRUE(waitUntil([&] { return shows(key); }));
        // Everything is looked up inside this view, so labels of the page behind or of an earlier
        // sheet can't get into the lists.
        QWidget *view = control<QWidget>(key);
        EXPECT_EQ(view->findChild<QLabel *>(u"scriv.title"_s)->text(), c.title);
        QStringList bullets, lines;
        for (QLabel *label : view->findChildren<QLabel *>()) {
            if (label->objectName() == u"scriv.title")
                continue;
            // A BulletLine is a QLabel too, so the search returns both; the cast sorts warnings
            // from ordinary lines. The title was skipped because it is checked by itself.
            if (auto *bullet = qobject_cast<ui::BulletLine *>(label)) {
                bullets << bullet->sentence();
                EXPECT_EQ(bullet->accessibleName(), u"·  "_s + bullet->sentence());
                // The sentence is shown as written, after the dot in the accent colour.
                EXPECT_TRUE(bullet->text().contains(u"·&nbsp;&nbsp;</span>"_s)) << bullet->text().toStdString();
                EXPECT_TRUE(bullet->text().contains(
                    u"color:"_s + shell::tolviColor(shell::TolviThemeX::colors().accent).name()))
                    << bullet->text().toStdString();
                // The label holds rich text, so "Two <b>&</b>." has to appear in it as "Two
                // &lt;b&gt;&amp;&lt;/b&gt;."; unescaped, the tags would be taken as formatting.
                EXPECT_TRUE(bullet->text().endsWith(bullet->sentence().toHtmlEscaped()));
            } else {
                lines << label->text();
            }
        }
        EXPECT_EQ(bullets, c.bullets);
        EXPECT_EQ(lines, c.lines);
        QStringList buttons;
        for (QPushButton *b : view->findChildren<QPushButton *>())
            buttons << b->text();
        EXPECT_EQ(buttons, c.buttons);
        auto *bar = view->findChild<QProgressBar *>(u"scriv.progress"_s);
        // A bar has to be there exactly when barMax is not negative: 0 stands for a busy bar and
        // 10 for a counted one.
        EXPECT_EQ(bar != nullptr, c.barMax >= 0);
        if (bar && c.barMax >= 0) {
            EXPECT_EQ(bar->maximum(), c.barMax);
            if (c.barMax > 0) {
                // The only row with a counted bar has done set to 3.
                EXPECT_EQ(bar->value(), 3);
            }
        }
        // The reason comes before the sentence that nothing changed. Using value(0) gives an empty
        // string for an empty list, so a missing line fails the comparison and doesn't stop the
        // program.
        if (auto *error = view->findChild<QLabel *>(u"scriv.error"_s)) {
            EXPECT_EQ(error->text(), lines.value(0));
        }
        EXPECT_EQ(view->findChild<QWidget *>(u"scriv.error"_s) != nullptr, c.state.phase == ScrivImportPhase::Failed);

        escape(hostOf(key));
        settleEvents();
        if (c.escapeCloses) {
            ASSERT_TRUE(waitUntil([&] { return shown.done(); }));
            // The value is an optional state, so false means that the sheet closed without a
            // result.
            EXPECT_FALSE(shown.value());
            EXPECT_EQ(cubit->state(), ScrivImportState()) << "Escape resets the holder";
        } else {
            EXPECT_TRUE(shows(key)) << "Escape is refused";
            EXPECT_FALSE(shown.done());
            // The holder's own end closes it: idle gives no result.
            cubit->publish(ScrivImportState());
            ASSERT_TRUE(waitUntil([&] { return shown.done(); }));
            EXPECT_FALSE(shown.value());
        }
    }
}

// Follows one open sheet from an import without a total, through a count, to done, with each state
// published by hand.
TEST_F(ImportSheetsTest, ProgressUpdatesInPlaceAndTheDoneStateClosesWithItself)
{
    ScrivImportState importing = stateOf(ScrivImportPhase::Importing, u"Novel.scriv"_s);
    cubit->publish(importing);
    Running<std::optional<ScrivImportState>> shown(ui::showScrivenerImportSheet(&window, *cubit));
    ASSERT_TRUE(waitUntil([&] { return shows(u"scriv.sheet.importing"_s); }));
    QWidget *view = control<QWidget>(u"scriv.sheet.importing"_s);
    EXPECT_EQ(control<QProgressBar>(u"scriv.progress"_s)->maximum(), 0);
    importing.done = 7;
    importing.total = 12;
    cubit->publish(importing);
    // The count is checked straight after publish, with no wait, so the view has to update within
    // that call. Comparing the pointers shows that it was changed and not replaced.
    EXPECT_EQ(control<QWidget>(u"scriv.sheet.importing"_s), view) << "the same view, not rebuilt";
    EXPECT_EQ(control<QLabel>(u"scriv.line"_s)->text(),
              u"7 of 12 items. Import a copy; your Scrivener project isn’t changed."_s);
    EXPECT_EQ(control<QProgressBar>(u"scriv.progress"_s)->value(), 7);

    ScrivImportState done = stateOf(ScrivImportPhase::Done, u"Novel.scriv"_s);
    done.projectId = u"p1"_s;
    done.report = ScrivImportReport{};
    done.report->projectTitle = u"Novel"_s;
    cubit->publish(done);
    ASSERT_TRUE(waitUntil([&] { return shown.done(); }));
    // The result is the very state that closed the sheet, with its project id and report, which
    // the caller needs after the holder has been reset.
    EXPECT_EQ(shown.value(), std::optional<ScrivImportState>(done));
    // The holder is left as it is: resetting is the caller's.
    EXPECT_EQ(cubit->state(), done);
}

// Runs a whole import from an unpacked package. At the time of the report the router is on Write,
// the project is in the database and open in the shell, and the holder is idle, yet the call
// itself is still unfinished.
TEST_F(ImportSheetsTest, ImportsAFolderFromManageGoingToWriteBeforeTheReport)
{
    files.folders = {unpackedNovel()};
    start(true);
    QTest::mouseClick(control<QWidget>(u"scriv.source.folder"_s), Qt::LeftButton);
    ASSERT_TRUE(reachesReport());
    EXPECT_EQ(router->path(), u"/write"_s) << "the Write tab shows before the report";
    EXPECT_EQ(control<QLabel>(u"scriv.report.title"_s)->text(), u"Imported “Novel”"_s);
    EXPECT_EQ(appShell->state().status, shell::ShellStatus::Ready);
    // Read from the shell, then looked up in the database file, so the project that was opened is
    // shown to be the one that was stored.
    const QString id = appShell->state().summary->id;
    EXPECT_EQ(sqlite(dbPath(), u"SELECT title FROM projects WHERE id = '"_s + id + u"'"_s), u"Novel"_s);
    EXPECT_EQ(cubit->state(), ScrivImportState()) << "reset before the report";
    EXPECT_FALSE(finished()) << "the call ends when the report closes";
    QTest::mouseClick(control(u"scriv.report.done"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return finished(); }));
    EXPECT_TRUE(run->value());
}

// Takes the other way in: a zip given as bytes, a warning to confirm first, and goToWrite false,
// so the router has to stay on Manage.
TEST_F(ImportSheetsTest, ImportsAZipFromOnboardingAfterConfirmingWithoutLeavingForWrite)
{
    // No research folder: a worded warning, so the import asks first.
    PackageBuilder noResearch(u"Essay.scriv"_s);
    noResearch.file(u"Essay.scrivx"_s,
                    scrivx(binderItem(u"D1"_s, u"DraftFolder"_s, u"Draft"_s,
                                      u"<Children>"_s + binderItem(u"AAAAAAAA-0000-0000-0000-000000000001"_s, u"Text"_s,
                                                                   u"One"_s)
                                          + u"</Children>"_s)
                           + binderItem(u"T1"_s, u"TrashFolder"_s, u"Trash"_s)));
    files.picks = {shell::PickedFile{u"Essay.zip"_s, noResearch.zip()}};
    start(false);
    QTest::mouseClick(control<QWidget>(u"scriv.source.zip"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return shows(u"scriv.sheet.confirm"_s); }, 20000))
        << cubit->state().message.value_or(QString()).toStdString();
    EXPECT_EQ(control<QLabel>(u"scriv.title"_s)->text(), u"Before you import"_s);
    EXPECT_EQ(cubit->state().warnings.size(), 1);
    // Pressed twice: one import.
    QPushButton *go = control(u"scriv.continue"_s);
    // The second click arrives before the import has had time to finish. The count of 1 in the
    // projects table below shows that it started no second import.
    go->click();
    go->click();
    ASSERT_TRUE(waitUntil([this] { return shows(u"scriv.report"_s) || finished(); }, 30000));
    ASSERT_TRUE(shows(u"scriv.report"_s)) << cubit->state().message.value_or(QString()).toStdString();
    EXPECT_EQ(router->path(), u"/manage"_s);
    EXPECT_EQ(sqlite(dbPath(), u"SELECT count(*) FROM projects"_s), u"1"_s);
    EXPECT_EQ(appShell->state().status, shell::ShellStatus::Ready);
    EXPECT_EQ(appShell->state().project->meta.title, u"Essay"_s);
    // The report lists the warning the writer confirmed.
    auto *warnings = control<QAbstractButton>(u"scriv.report.warnings"_s);
    ASSERT_TRUE(warnings);
    EXPECT_EQ(control<QLabel>(u"scriv.report.warnings.text"_s)->text(), u"1 warning before importing"_s);
    // Escape closes the report as Done does, and the call still returns true, since the import was
    // finished before the report opened.
    escape(hostOf(u"scriv.report"_s));
    ASSERT_TRUE(waitUntil([this] { return finished(); }));
    EXPECT_TRUE(run->value());
    EXPECT_EQ(cubit->state(), ScrivImportState());
    EXPECT_EQ(QApplication::focusWidget(), caller());
}

// Builds the report sheet straight from two sets of counts. The first reaches all fifteen lines,
// with one as a count wherever the wording changes; the second leaves most counts at zero, and
// their lines must be missing.
TEST_F(ImportSheetsTest, ReportLinesCountWithTheirPlurals)
{
    ScrivImportReport r;
    r.projectTitle = u"Novel"_s;
    r.documents = 1;
    r.folders = 1;
    r.draftWords = 1200;
    // Equal to draftWords, so the line gives one number. The second report has 10 and 25, which
    // adds "(25 in all)".
    r.words = 1200;
    r.notesCarried = 1;
    // Places stay at zero here, and the Plan line has to leave them out: "2 characters, 1 note".
    r.characters = 2;
    r.planNotes = 1;
    r.documentNotes = 1;
    r.images = notesOf(250, u"Scene"_s);
    r.researchFiles = notesOf(2, u"Map"_s);
    r.moved = notesOf(1, u"Loose"_s);
    r.placeholders = notesOf(3, u"Count"_s);
    r.skipped = notesOf(1, u"Odd"_s);
    r.oddParagraphs = notesOf(4, u"Table"_s);
    r.unreadable = notesOf(1, u"Broken"_s);
    r.objectsLeftOut = 2;
    r.snapshotsNotImported = 1;
    r.preflightWarnings = {u"Some titles were saved in an old character set."_s};
    r.images[0].path.reset();

    ScrivImportReport few;
    few.projectTitle = u"Bare"_s;
    few.documents = 3;
    few.draftWords = 10;
    few.words = 25;
    few.places = 1;
    few.notesCarried = 2;
    few.documentNotes = 2;

    const struct
    {
        const char *name;
        ScrivImportReport report;
        QList<std::pair<const char *, QString>> lines;
    } cases[] = {
        {"every line, singular where one",
         r,
         {{"documents", u"1 document and 1 folder, in Contents as in Scrivener"_s},
          {"words", u"1200 words in the Draft"_s},
          {"notes", u"1 note, comment or footnote moved to the documents’ notes, under “Notes from Scrivener”"_s},
          {"plan", u"In Plan: 2 characters, 1 note, from Scrivener’s Characters, Places and Notes folders"_s},
          {"docNotes", u"1 document’s notes kept"_s},
          {"images", u"250 documents had pictures; each picture is now “[image]” in the text"_s},
          {"files", u"2 PDFs, pictures and other files stayed in Scrivener; a note in its place says where"_s},
          {"moved", u"1 item placed differently"_s},
          {"placeholders",
           u"3 Scrivener placeholders (word counts, numbering) kept as written; Scrivener fills these in when it compiles"_s},
          {"skipped", u"1 item came in differently"_s},
          {"odd", u"4 paragraphs from tables or with comments across lines came in as plain paragraphs"_s},
          {"unreadable", u"1 document could only be partly read"_s},
          {"objects", u"2 embedded objects left out"_s},
          {"snapshots", u"Scrivener snapshots of 1 document weren’t imported; they’re still in Scrivener"_s},
          {"warnings", u"1 warning before importing"_s}}},
        {"no folder, words in all, plurals",
         few,
         {{"documents", u"3 documents and 0 folders, in Contents as in Scrivener"_s},
          {"words", u"10 words in the Draft (25 in all)"_s},
          {"notes", u"2 notes, comments and footnotes moved to the documents’ notes, under “Notes from Scrivener”"_s},
          {"plan", u"In Plan: 1 place, from Scrivener’s Characters, Places and Notes folders"_s},
          {"docNotes", u"2 documents’ notes kept"_s}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ui::ScrivenerReportSheet sheet(c.report, &window);
        QStringList keys;
        for (QWidget *w : sheet.findChildren<QWidget *>()) {
            const QString name = w->objectName();
            // A line's own widget has two dots in its name, such as "scriv.report.words"; its
            // label "scriv.report.words.text" has three and is passed over. The title and the Done
            // button also have two, so they are excluded by name.
            if (name.startsWith(u"scriv.report.") && name.count(u'.') == 2 && name != u"scriv.report.title"
                && name != u"scriv.report.done")
                keys << name.mid(13);
        }
        QStringList expected;
        for (const auto &[key, text] : c.lines) {
            expected << QLatin1String(key);
            auto *label = sheet.findChild<QLabel *>(u"scriv.report."_s + QLatin1String(key) + u".text"_s);
            ASSERT_TRUE(label) << key;
            EXPECT_EQ(label->text(), text) << key;
        }
        // Comparing whole lists catches a line that should not be there as well as one that is
        // missing or out of place.
        EXPECT_EQ(keys, expected) << "the lines shown, in their order";
    }
}

// Three sizes around the limit: 250 notes show 200 and "…and 50 more", exactly 200 show no such
// line, and a single warning is listed under the title "Warning".
TEST_F(ImportSheetsTest, AnOpenedLineShowsTheFirst200NotesAndHowManyMore)
{
    ScrivImportReport r;
    r.projectTitle = u"Novel"_s;
    r.images = notesOf(250, u"Scene"_s);
    // The second note loses its path, so its detail must be "Had a picture" alone, without the dot
    // that otherwise comes before a path.
    r.images[1].path.reset();
    r.moved = notesOf(200, u"Loose"_s);
    r.preflightWarnings = {u"Some titles may look wrong."_s};
    ui::ScrivenerReportSheet sheet(r, &window);
    for (const char *key : {"images", "moved", "warnings"}) {
        SCOPED_TRACE(key);
        const QString line = u"scriv.report."_s + QLatin1String(key);
        auto *toggle = sheet.findChild<ui::ReportNotesLine *>(line);
        ASSERT_TRUE(toggle);
        // The entries widget does not exist until the first click, so it may be used only after
        // the line has been opened.
        EXPECT_EQ(toggle->entries(), nullptr) << "made on first opening";
        toggle->click();
        ASSERT_TRUE(toggle->isExpanded());
        const QList<QWidget *> entries = toggle->entries()->findChildren<QWidget *>(line + u".note"_s);
        const QLabel *more = toggle->entries()->findChild<QLabel *>(line + u".more"_s);
        if (QLatin1String(key) == "images") {
            EXPECT_EQ(entries.size(), 200);
            ASSERT_TRUE(more);
            EXPECT_EQ(more->text(), u"…and 50 more"_s);
            const QList<QLabel *> first = entries[0]->findChildren<QLabel *>();
            EXPECT_EQ(first[0]->text(), u"Scene 1"_s);
            EXPECT_EQ(first[1]->text(), u"Had a picture · Files/Data/1"_s);
            EXPECT_EQ(entries[1]->findChildren<QLabel *>()[1]->text(), u"Had a picture"_s) << "no path, no dot";
        } else if (QLatin1String(key) == "moved") {
            EXPECT_EQ(entries.size(), 200);
            EXPECT_EQ(more, nullptr);
        } else {
            ASSERT_EQ(entries.size(), 1);
            EXPECT_EQ(entries[0]->findChildren<QLabel *>()[0]->text(), u"Warning"_s);
            EXPECT_EQ(entries[0]->findChildren<QLabel *>()[1]->text(), u"Some titles may look wrong."_s);
        }
        toggle->click();
        // The sheet itself is never shown here, so isVisible would be false whatever the line did.
        // Asking relative to the sheet tells whether the line has hidden its entries.
        EXPECT_FALSE(toggle->entries()->isVisibleTo(&sheet));
    }
}

// Walks the source, import and report sheets by keyboard alone. In each, Tab has to go round in
// order and come back to the start, and Space has to work on whatever has the focus.
TEST_F(ImportSheetsTest, TabReachesEveryControlInOrderAndSpaceOperatesIt)
{
    // Source sheet: the two choices, Space on the zip one.
    files.picks = {std::nullopt};
    start();
    QDialog *source = hostOf(u"scriv.source"_s);
    // The focus moves into the sheet some time after it becomes visible, and the keys below go to
    // whichever widget has it.
    ASSERT_TRUE(waitUntil([&] { return source->isAncestorOf(QApplication::focusWidget()); }));
    QStringList order;
    // Each pass notes the focus and then presses Tab, so the third entry shows the way round.
    // After three presses from the folder row the focus rests on the zip row, which Space then
    // operates.
    for (int i = 0; i < 3; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{u"scriv.source.folder"_s, u"scriv.source.zip"_s, u"scriv.source.folder"_s}));
    ASSERT_EQ(QApplication::focusWidget()->objectName(), u"scriv.source.zip"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([this] { return finished(); }));
    EXPECT_EQ(files.pickedWith.size(), 1) << "Space chose the zip";
    run.reset();

    // Import sheet in confirm: Cancel, then Import anyway.
    cubit->publish(stateOf(ScrivImportPhase::Confirm, u"Novel.scriv"_s, {u"One."_s}));
    Running<std::optional<ScrivImportState>> shown(ui::showScrivenerImportSheet(&window, *cubit));
    ASSERT_TRUE(waitUntil([&] { return shows(u"scriv.sheet.confirm"_s); }));
    // Cancel has the focus first, so pressing Space by reflex does not start an import in spite of
    // the warnings.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == control(u"scriv.cancel"_s); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), control(u"scriv.continue"_s));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), control(u"scriv.cancel"_s));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return shown.done(); }));
    EXPECT_EQ(cubit->state(), ScrivImportState()) << "Cancel resets the holder";

    // Report sheet: the opening lines, then Done; Space opens a line.
    ScrivImportReport r;
    r.projectTitle = u"Novel"_s;
    r.moved = notesOf(2, u"Loose"_s);
    r.skipped = notesOf(1, u"Odd"_s);
    // The focus is put on the button by hand, since the report is opened without start(), and the
    // last check expects it back there.
    caller()->setFocus();
    // The wrapper gives Running a bool to wait for. The widget and the report are parameters,
    // which the coroutine keeps in its own frame; captures would be gone with the temporary lambda
    // once it first suspends.
    Running<bool> report([](QWidget *w, ScrivImportReport rep) -> QCoro::Task<bool> {
        auto showing = ui::showScrivenerReportSheet(w, rep);
        co_await std::move(showing);
        co_return true;
    }(&window, r));
    ASSERT_TRUE(waitUntil([&] { return shows(u"scriv.report"_s); }));
    ASSERT_TRUE(waitUntil([&] { return hostOf(u"scriv.report"_s)->isAncestorOf(QApplication::focusWidget()); }));
    order.clear();
    for (int i = 0; i < 3; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{u"scriv.report.moved"_s, u"scriv.report.skipped"_s, u"scriv.report.done"_s}));
    ASSERT_EQ(QApplication::focusWidget()->objectName(), u"scriv.report.moved"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(control<ui::ReportNotesLine>(u"scriv.report.moved"_s)->isExpanded());
    // Two presses lead from the opened line past the second one to Done, so the notes that were
    // unfolded add no stops of their own.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), u"scriv.report.done"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return report.done(); }));
    EXPECT_EQ(QApplication::focusWidget(), caller());
}

// Imports twice without a router in the services. The first report opens over the calling screen;
// for the second that screen is deleted midway, and the import must still end with an opened
// project and a true result.
TEST_F(ImportSheetsTest, TheReportShowsOverTheCallingScreenWithoutARouterAndNowhereWithoutEither)
{
    files.folders = {unpackedNovel()};
    ui::ScrivImportServices s = services();
    // Only this copy loses its router. The fixture's own goes on showing the pages and stays on
    // Manage, although the call asks for Write.
    s.router = nullptr;
    caller()->setFocus();
    run.emplace(ui::importScrivenerProject(caller(), s, true));
    ASSERT_TRUE(waitUntil([this] { return shows(u"scriv.source"_s); }));
    QTest::mouseClick(control<QWidget>(u"scriv.source.folder"_s), Qt::LeftButton);
    ASSERT_TRUE(reachesReport());
    EXPECT_EQ(router->path(), u"/manage"_s);
    // Kept so that the second project can be picked out below as the one whose id differs.
    const QString first = appShell->state().summary->id;
    QTest::mouseClick(control(u"scriv.report.done"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return finished(); }));
    EXPECT_TRUE(run->value());
    run.reset();

    // The calling screen gone during the import, and no router: the project
    // is still opened and the call counts it done.
    doubles::Gate gate;
    files.gate = &gate;
    files.folders = {unpackedNovel()};
    caller()->setFocus();
    run.emplace(ui::importScrivenerProject(caller(), s, true));
    ASSERT_TRUE(waitUntil([this] { return shows(u"scriv.source"_s); }));
    QTest::mouseClick(control<QWidget>(u"scriv.source.folder"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return shows(u"scriv.sheet.checking"_s); }));
    // The gate holds the import in its check, so the button is deleted while the call that was
    // given it is still running. The call must not use it after that.
    delete caller();
    gate.open();
    // Repeats the confirming click of reachesReport but waits for the end of the call alone,
    // because no report may appear this time.
    ASSERT_TRUE(waitUntil(
        [this] {
            if (shows(u"scriv.sheet.confirm"_s))
                control(u"scriv.continue"_s)->click();
            return finished();
        },
        30000));
    EXPECT_TRUE(run->value());
    EXPECT_FALSE(shows(u"scriv.report"_s));
    EXPECT_EQ(sqlite(dbPath(), u"SELECT count(*) FROM projects"_s), u"2"_s);
    // The shell has to have moved on to the second project and not stayed with the first, even
    // though nothing was shown for it.
    EXPECT_EQ(appShell->state().summary->id, sqlite(dbPath(), u"SELECT id FROM projects WHERE id != '"_s + first + u"'"_s));
}
