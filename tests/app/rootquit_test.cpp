/*
 * Starts the whole application against a throwaway home folder and checks from outside what it
 * leaves behind: scene files, backup zips, preferences, the run log, provider order and the
 * windows shown. A test sets up the home first, runs the application's start, opens a project
 * through the shell, types with simulated keys and then polls while the event loop runs, because
 * saves, quits and readings finish on their own time. External programs (unzip, jq, sqlite3,
 * pactl) give a view of the files and locks that does not pass through the application's own code.
 * The voice tests depend on environment variables that say what audio the machine has, and skip
 * without them.
 */
#include "ai/airequestcubitport.h"
#include "ai/values/aimarksrepositoryport.h"
#include "ai/aiservice.h"
#include "ai/values/apikeysport.h"
#include "app/application.h"
#include "app/appservices.h"
#include "app/platformservices.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/namesrepository.h"
#include "data/planrepository.h"
#include "dictation/dictationblocport.h"
#include "export/exportservice.h"
#include "narration/audioprerendererport.h"
#include "narration/readaloudcubit.h"
#include "contents/binderbloc.h"
#include "plan/mindmapcubit.h"
#include "plan/plannotescubit.h"
#include "plan/stepscubit.h"
#include "plan/ai/workflowcubit.h"
#include "scriv/import/scrivenerimportcubit.h"
#include "shell/adsservice.h"
#include "shell/backupcubit.h"
#include "shell/fileservice.h"
#include "shell/importcubit.h"
#include "shell/projectlibrarycubit.h"
#include "voicelib/minginstallcubit.h"
#include "voicelib/speakervoicesport.h"
#include "voicelib/screen/voicescreencubitport.h"
#include "voicelib/voicescubit.h"
#include "voicelib/voicescubitport.h"
#include "voicelib/voicetakescubit.h"
#include "voices/voicestudioport.h"
#include "voices/voicestudio.h"
#include "voices/ttsservice.h"
#include "app/approot.h"
#include "ai/editoraiport.h"
#include "dictation/bloc/dictationbloc.h"
#include "dictation/voicemodelscubit.h"
#include "narration/audiobookcubit.h"
#include "narration/audioprerenderer.h"
#include "app/platformservices.h"
#include "shell/settingscubit.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "format/bindernode.h"
#include "editor/state/editorbloc.h"
#include "editor/attributions.h"
#include "editor/editorops.h"
#include "editor/kit/changeevent.h"
#include "editor/kit/editor.h"
#include "editor/ui/writeeditor.h"
#include "shell/ui/headerentries.h"
#include "editor/ui/writescreen.h"
#include "shell/ui/projecttitlebutton.h"
#include "shell/ui/router.h"
#include "shell/appshellcubit.h"
#include "shell/ui/snackbar.h"
#include "dictation/base/speechgate.h"
#include "dictation/dictationviews.h"

#include "common/fakeclock.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QLocale>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "testsupport.h"

using namespace Qt::StringLiterals;
using namespace tolvi;
using tolvi::test::waitUntil;

namespace {

// Points TOLVI_HOME at a fresh temporary folder for as long as it lives and puts the former value
// back at the end. It must exist before the application starts and outlast it, since the
// preferences written here decide how that start goes.
class Home
{
public:
    // With no value the backup key is left out altogether rather than written empty. A folder
    // /tmp/b gives {"onboardingDone": true, "autoBackupFolder": "/tmp/b"}, and std::nullopt gives
    // {"onboardingDone": true}.
    explicit Home(const std::optional<QString> &backups)
        : m_old(qgetenv("TOLVI_HOME"))
    {
        qputenv("TOLVI_HOME", dir.path().toUtf8());
        // Opening a QFile for writing creates the file but not its folder, so the folder has to
        // come first.
        QDir().mkpath(dir.filePath(u"support"_s));
        QByteArray prefs = "{\"onboardingDone\": true";
        if (backups)
            prefs += ", \"autoBackupFolder\": \"" + backups->toUtf8() + "\"";
        prefs += "}";
        // The file is a local, so it is flushed and closed when the constructor returns, before an
        // application built after this object can read it.
        QFile f(dir.filePath(u"support/preferences.json"_s));
        f.open(QIODevice::WriteOnly);
        f.write(prefs);
    }
    // The body runs before the members are destroyed, so the variable no longer names the
    // temporary folder by the time that folder is deleted.
    ~Home() { qputenv("TOLVI_HOME", m_old); }
    QTemporaryDir dir;

private:
    QByteArray m_old;
};

// Searches the window's descendants at every depth and takes the first Write screen that is
// visible, passing over hidden ones. It returns null when none is shown, so a caller that uses the
// result directly relies on the Write screen being up, as it is after a successful startAndType().
editor::WriteScreen *writeScreen(QWidget *window)
{
    for (auto *s : window->findChildren<editor::WriteScreen *>())
        if (s->isVisible())
            return s;
    return nullptr;
}

// A started program with a new project open on Write and `words` typed into
// its first scene.
struct Running
{
    explicit Running(const std::optional<QString> &backups) : home(backups) {}

    // Takes the program from nothing to typed text: start, create, open, wait, type. False means
    // that the start returned a non-zero code or the editor did not become ready in time. True
    // says nothing about the disk: the words are in the editor, and a test that wants them in the
    // file has to wait or flush.
    bool startAndType(const QString &words)
    {
        // Waiting on the coroutine runs a nested event loop, so timers and queued events of the
        // application are served during the start.
        if (QCoro::waitFor(app.main()) != 0)
            return false;
        app.window()->resize(1000, 700);
        // The repository merely makes the project. Opening goes through the shell in the next
        // step, so that the editor and the other holders follow as they do for a writer.
        const data::ProjectSummary made =
            QCoro::waitFor(app.services()->projectRepo->create(u"Winter Road"_s, format::ProjectType::Novel));
        QCoro::waitFor(app.root()->shellCubit().openProject(made));
        // Both halves are needed: the view must exist and be ready to take keys, and the editor's
        // state must have its document loaded. The screen is looked up afresh on each try because
        // it may not exist yet on the first ones.
        if (!waitUntil([&] {
                editor::WriteScreen *s = writeScreen(app.window());
                return s && s->editorView() && s->editorView()->isReady()
                       && app.root()->editor().state().status == editor::EditorStatus::Ready;
            }))
            return false;
        QWidget *text = writeScreen(app.window())->editorFocus();
        // The editor's inner focus widget gets the keys, not the screen around it.
        text->setFocus();
        QTest::keyClicks(text, words);
        return true;
    }

    // Builds the path as project folder, then text, then the document id with .md. It is empty
    // when no project or no document is open, so tests take it while the document is still open
    // and keep the string for reading after the quit.
    QString sceneFile()
    {
        const auto &open = app.services()->session->current();
        const auto docId = app.root()->editor().state().docId;
        return open && docId ? open->summary.path + u"/text/"_s + *docId + u".md"_s : QString();
    }

    // Members are built in this order and destroyed in reverse: the home is in place before the
    // application is constructed and is removed after it is gone.
    Home home;
    app::Application app;
};

// A missing or unreadable file reads as empty, so a poll such as read(file).contains(...) just
// tries again until the save has come.
QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives bare file names from the folder itself, without subfolders, so callers join them to the
// folder again. A folder that does not exist gives an empty list.
QStringList zipsIn(const QString &folder)
{
    return QDir(folder).entryList({u"*.zip"_s}, QDir::Files);
}

// Blocks for up to 30 seconds without running the application's event loop, so whatever the
// application still has to do must be waited for before the call. Standard output is handed over
// only when the caller passes a place for it.
int run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitCode();
}

} // namespace

// Nothing here flushes the editor. The typed words have to reach the zip through the save that
// minimising sets off, so a backup taken ahead of that save would fail on its content.
TEST(AppRootQuit, AMinimisedWindowWritesTheDaysBackupAfterTheEditorSaved)
{
    QTemporaryDir backups;
    Running r(backups.path());
    ASSERT_TRUE(r.startAndType(u"The ice held until noon."_s));
    const QString file = r.sceneFile();
    r.app.window()->showMinimized();
    ASSERT_TRUE(waitUntil([&] { return zipsIn(backups.path()).size() == 1; }, 15000));
    const QString zip = backups.filePath(zipsIn(backups.path()).front());
    // The zip is written whole before it takes its name, so once it is there
    // it holds the saved scene.
    QByteArray inside;
    // With -p unzip prints the contents of the packed files to standard output, which lets one
    // search cover the archive without knowing the names inside.
    EXPECT_EQ(run(u"unzip"_s, {u"-p"_s, zip}, &inside), 0);
    EXPECT_TRUE(inside.contains("The ice held until noon.")) << inside.left(400).constData();
    EXPECT_TRUE(read(file).contains("The ice held until noon."));
}

// The counterpart of the test above: the same minimising, but without the folder key in the
// preferences, must still write the scene.
TEST(AppRootQuit, WithoutABackupFolderAPauseOnlySaves)
{
    Running r(std::nullopt);
    ASSERT_TRUE(r.startAndType(u"Only the flush."_s));
    const QString file = r.sceneFile();
    r.app.window()->showMinimized();
    ASSERT_TRUE(waitUntil([&] { return read(file).contains("Only the flush."); }, 10000));
    // Looks at the top level of the home folder only.
    EXPECT_TRUE(QDir(r.home.dir.path()).entryList({u"*.zip"_s}, QDir::Files).isEmpty());
}

TEST(AppRootQuit, ClosingRightAfterTypingWaitsForTheSaveAndTheBackupThenCloses)
{
    QTemporaryDir backups;
    Running r(backups.path());
    ASSERT_TRUE(r.startAndType(u"Last words before the close."_s));
    const QString file = r.sceneFile();
    QMainWindow *window = r.app.window();
    // The close is refused at first because the save and the backup need the event loop. The
    // window goes away later, when the quit has finished.
    EXPECT_FALSE(window->close());
    // A second close while the quit runs changes nothing.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(waitUntil([&] { return r.app.root()->hasQuit(); }, 30000));
    // Waited for separately, since the quit may be reported as done before the window is hidden.
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_TRUE(read(file).contains("Last words before the close."));
    // Every holder was closed on the way, the last ones too.
    EXPECT_TRUE(r.app.root()->providers().get<narration::AudiobookCubit>().isClosed());
    EXPECT_TRUE(r.app.root()->providers().get<shell::SettingsCubit>().isClosed());
    // Exactly one zip, although close() was called twice.
    ASSERT_EQ(zipsIn(backups.path()).size(), 1);
    // With -t unzip checks each packed file against its checksum, and -q keeps it quiet. Exit code
    // 0 means that the archive is whole.
    EXPECT_EQ(run(u"unzip"_s, {u"-tq"_s, backups.filePath(zipsIn(backups.path()).front())}), 0);
}

namespace {

// Another program holding the database: neither the journal nor the save's
// record can be written while it lives.
struct DatabaseLock
{
    // Starts the sqlite3 shell on the database and feeds it through its standard input. The
    // timeout lets BEGIN EXCLUSIVE wait up to ten seconds for a write of the application to end,
    // and the SELECT comes last so that its word appears after BEGIN has been answered. The input
    // stays open, which keeps the shell and its transaction alive.
    explicit DatabaseLock(const QString &file)
    {
        holder.start(u"sqlite3"_s, {file});
        holder.waitForStarted(10000);
        holder.write(".timeout 10000\nBEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    }
    // Collects the output over several tries, because the word may arrive in pieces. Each try
    // waits for ten milliseconds at most, so the application's events are served between them.
    bool held()
    {
        return waitUntil([&] {
            holder.waitForReadyRead(10);
            said += holder.readAllStandardOutput();
            return said.contains("locked");
        }, 15000);
    }
    // End of input makes the shell exit, and its open transaction goes with it. A test may call
    // this early; the second call from the destructor then finds the process finished and has
    // nothing left to do.
    void release()
    {
        holder.closeWriteChannel();
        holder.waitForFinished(10000);
    }
    ~DatabaseLock() { release(); }
    QProcess holder;
    QByteArray said;
};

// Null stands for both "never made" and "made but hidden", so the same call serves to wait for the
// question to appear and for it to go.
QDialog *unsavedQuestion(QWidget *window)
{
    auto *dialog = window->findChild<QDialog *>(u"quit.unsaved"_s);
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

} // namespace

// A close while the text cannot be written asks first: "Keep open" keeps the
// window and the text, which is saved by itself once it can be; "Quit
// without saving" ends the run all the same.
TEST(AppRootQuit, ClosingWhileTheTextCannotBeWrittenAsksBeforeThrowingItAway)
{
    // Each answer gets its own program and home, so the second round starts from an unlocked
    // database and an unanswered question.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keep open" : "quit without saving");
        Running r(std::nullopt);
        ASSERT_TRUE(r.startAndType(u"Words nobody may lose."_s));
        const QString file = r.sceneFile();
        QMainWindow *window = r.app.window();
        // Declared after the running program and so destroyed before it: the lock is gone by the
        // time the application is torn down, even when an assertion ends the round early.
        DatabaseLock lock(r.home.dir.filePath(u"support/tolvi.sqlite"_s));
        ASSERT_TRUE(lock.held()) << lock.holder.readAllStandardError().constData();

        EXPECT_FALSE(window->close());
        // The limit is generous because the save has to run into the lock and give up before there
        // is anything to ask.
        ASSERT_TRUE(waitUntil([&] { return unsavedQuestion(window) != nullptr; }, 30000));
        QDialog *question = unsavedQuestion(window);
        const auto *text = question->findChild<QLabel *>(u"quit.unsaved.text"_s);
        const auto *cause = question->findChild<QLabel *>(u"quit.unsaved.cause"_s);
        ASSERT_TRUE(text && cause);
        EXPECT_TRUE(text->text().contains(u"couldn't be saved"_s)) << text->text().toStdString();
        EXPECT_TRUE(cause->text().contains(u"locked by another program"_s)) << cause->text().toStdString();
        // While the question is open the quit must stay undecided.
        EXPECT_FALSE(r.app.root()->hasQuit());

        if (keep) {
            QTest::mouseClick(question->findChild<QPushButton *>(u"quit.unsaved.keepOpen"_s), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return unsavedQuestion(window) == nullptr; }));
            EXPECT_TRUE(window->isVisible());
            EXPECT_FALSE(r.app.root()->hasQuit());
            // Once the lock goes the holder's retry writes the text, no key pressed.
            lock.release();
            ASSERT_TRUE(waitUntil([&] { return read(file).contains("Words nobody may lose."); }, 30000));
            // The file can hold the words before the editor's state says so. The next close has to
            // find the state Saved, otherwise the question could come up again.
            ASSERT_TRUE(waitUntil(
                [&] { return r.app.root()->editor().state().saveStatus == editor::SaveStatus::Saved; }, 10000));
            // Saved now: the next close asks nothing.
            EXPECT_FALSE(window->close());
            ASSERT_TRUE(waitUntil([&] { return r.app.root()->hasQuit(); }, 30000));
            EXPECT_EQ(unsavedQuestion(window), nullptr);
        } else {
            // The lock is still held in this branch, so the quit has to end although the database
            // cannot be written.
            QTest::mouseClick(question->findChild<QPushButton *>(u"quit.unsaved.quit"_s), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return r.app.root()->hasQuit(); }, 60000));
            EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
        }
    }
}

TEST(AppRootQuit, ABackupFolderRemovedOutsideIsSkippedAndTheQuitStillEnds)
{
    QString gone;
    {
        QTemporaryDir backups;
        // Only the path outlives this block. The temporary folder is deleted at its end, which
        // leaves the preferences naming a folder that is not there.
        gone = backups.path();
    }
    Running r(gone);
    ASSERT_TRUE(r.startAndType(u"Nowhere to back up."_s));
    const QString file = r.sceneFile();
    r.app.window()->close();
    ASSERT_TRUE(waitUntil([&] { return r.app.root()->hasQuit(); }, 30000));
    EXPECT_TRUE(read(file).contains("Nowhere to back up."));
    // The backup must not bring the removed folder back.
    EXPECT_FALSE(QDir(gone).exists());
}

TEST(AppRootQuit, AnOpeningOpensTheFirstDraftDocumentAndRecordsTheWritingDay)
{
    // Outlives the root, which tells the day by it.
    FakeClock clock(QDateTime(QDate(2025, 3, 5), QTime(9, 30)).toMSecsSinceEpoch() * 1000);
    Running r(std::nullopt);
    // Set before startAndType() runs the start, so the first opening is already dated by this
    // clock.
    r.app.setClock(clock);
    ASSERT_TRUE(r.startAndType(u"Day one."_s));
    const auto &open = r.app.services()->session->current();
    ASSERT_TRUE(open);
    // The documents are asked for under the draft's own id, so front() is the first one inside the
    // draft and not the first of the whole binder.
    const QList<format::BinderNode> drafted = open->structure.documentsUnder(open->structure.draft().id);
    ASSERT_FALSE(drafted.isEmpty());
    EXPECT_EQ(r.app.root()->editor().state().docId, drafted.front().id);
    // The settings are saved a moment after the change.
    const QString prefs = r.home.dir.filePath(u"support/preferences.json"_s);
    // One writing day, and a date without leading zeros: 5 March 2025 is stored as 2025-3-5. The
    // text has no spaces because jq prints compactly with -c.
    const QByteArray expected = R"([1,"2025-3-5"])";
    QByteArray seen;
    // The file is read anew on each try. As long as the settings are unsaved the output differs
    // from the expected text and the wait goes on; the last output seen is shown on failure.
    EXPECT_TRUE(waitUntil([&] {
        QProcess p;
        p.start(u"jq"_s, {u"-c"_s, u"[.writingDays, .lastWritingDay]"_s, prefs});
        p.waitForFinished();
        seen = p.readAllStandardOutput().trimmed();
        return seen == expected;
    })) << seen.constData();
}

TEST(AppRootQuit, ThePlaybackSpeedReachesTheReadingWithoutRebuildingThePage)
{
    Running r(std::nullopt);
    ASSERT_TRUE(r.startAndType(u"Read me."_s));
    // The provider is registered under its port, and the cast both reaches the concrete holder's
    // state and proves that the root put the real one there.
    auto *reading = dynamic_cast<narration::ReadAloudCubit *>(
        r.app.root()->providers().find<narration::ReadAloudCubitPort>());
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->state().rate, 1.0);
    editor::WriteScreen *page = writeScreen(r.app.window());
    auto &settings = r.app.root()->providers().get<shell::SettingsCubit>();
    // The new rate is checked with no wait in between, so the settings have to pass it on within
    // the call.
    settings.setPlaybackSpeed(1.75);
    EXPECT_EQ(reading->state().rate, 1.75);
    settings.setSmartPunctuation(false);
    EXPECT_EQ(reading->state().rate, 1.75);
    // The count is still 0 here, so the start, the opening of the project and the two settings
    // above have caused no rebuild.
    EXPECT_EQ(r.app.root()->viewBuilds(), 0) << "neither the speed nor the quotes rebuild the view";
    settings.setTheme(shell::TolviThemeKind::Sepia);
    EXPECT_EQ(r.app.root()->viewBuilds(), 1);
    settings.setFontScale(1.3);
    EXPECT_EQ(r.app.root()->viewBuilds(), 2);
    // The value is the one already set, so it must not count as a change. With the speed on the
    // next line the count stays at 2: one build for the theme and one for the first font scale.
    settings.setFontScale(1.3);
    settings.setPlaybackSpeed(2.0);
    EXPECT_EQ(r.app.root()->viewBuilds(), 2);
    EXPECT_EQ(QLocale().name(), u"en_US"_s);
    // The root reads for real: each page is loaded in its turn.
    int loaded = 0;
    // A loader that yields no page, so nothing is spoken and the count shows just how often the
    // reading asked for one.
    const narration::PageLoader nothing = [&loaded]() -> QCoro::Task<std::optional<narration::ReadAloudPage>> {
        ++loaded;
        co_return std::nullopt;
    };
    // Returns when the whole reading is over. The same loader is given twice, so a count of 2
    // means that an empty first page did not stop the second from being asked for.
    QCoro::waitFor(reading->playPages({nothing, nothing}, u"Winter Road"_s));
    EXPECT_EQ(loaded, 2);
    // The same widget as before the theme and font changes: the view was rebuilt around the page,
    // not with a new one.
    EXPECT_EQ(writeScreen(r.app.window()), page);
}

// The whole voice chain of the root (the gated narrator over the voice
// services down to the system voice and the sound server): the reading mark
// moves on as each sentence is heard, not all at once nor never, and goes
// when the reading ends. A sentence of real speech lasts well over a second.
TEST(AppRootQuit, TheReadingMarkFollowsEachSentenceAsTheRootsVoiceSpeaksIt)
{
    if (qEnvironmentVariable("TOLVI_EXPECT_STUDIO") != u"1"_s)
        GTEST_SKIP() << "Reads aloud through a sound server: run under tests/native/with-pulse.sh.";
    Running r(std::nullopt);
    ASSERT_TRUE(r.startAndType(u"One cat sat on the mat. Two dogs ran to the gate."_s));
    QWidget *text = writeScreen(r.app.window())->editorFocus();
    // Starts a second paragraph, so the reading also has to carry the mark from one text node to
    // the next.
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, u"Three birds sang in the tree. Four fish swam."_s);
    // The read button is hidden while voice is off, so this comes before the wait for it.
    r.app.root()->providers().get<shell::SettingsCubit>().setVoice(true);
    auto *button = writeScreen(r.app.window())->findChild<QToolButton *>(u"write.readAloud"_s);
    ASSERT_TRUE(button);
    ASSERT_TRUE(waitUntil([&] { return button->isVisible(); })) << "voice on shows the read button";
    auto *reading = r.app.root()->providers().find<narration::ReadAloudCubitPort>();
    ASSERT_TRUE(reading);

    // Collects the text under the reading mark across the whole document, joined with a bar. Two
    // sentences marked at once would come out as "A|B" and fail the comparison below; no mark
    // gives an empty string.
    const auto marked = [&]() -> QString {
        QStringList spans;
        for (const editor::kit::Node &node : r.app.root()->editor().state().ops->document().nodes()) {
            // An empty text has no last index, and the range below would end at -1.
            if (!node.holdsText() || node.text.isEmpty())
                continue;
            const QString &plain = node.text.text();
            // Both ends of a span are inclusive, hence length - 1 here and the + 1 below: a span
            // from 0 to 2 covers three characters.
            for (const auto &span : node.text.spansOf(editor::readingAttribution(), 0, node.text.length() - 1))
                spans.append(plain.mid(span.start, span.end - span.start + 1));
        }
        return spans.join(u'|');
    };
    // Heard at each change of the text's marks, so no mark goes unseen however
    // loaded the machine is.
    QStringList seen{QString()};
    QList<qint64> shownFor;
    QElapsedTimer clock;
    editor::kit::Editor &kit = r.app.root()->editor().state().ops->editor();
    // Runs on every change of the document, also those that leave the mark alone, which are
    // dropped by comparing with the last text seen.
    const int listener = kit.addListener([&](const QList<editor::kit::ChangeEvent> &) {
        const QString now = marked();
        if (now == seen.last())
            return;
        // Times each mark from its appearance to the next change. The first change finds one entry
        // in the list and starts the clock. The second finds two and stores how long sentence one
        // was marked. The fifth, which clears the mark, stores the time of sentence four, so four
        // sentences give four times.
        if (seen.size() > 1)
            shownFor.append(clock.restart());
        else
            clock.start();
        seen.append(now);
    });
    // A reading that has not begun and one that has ended both report false, so the start is
    // remembered here and the wait below needs both facts.
    bool started = false;
    Subscription listening = reading->listenReading([&started](bool on) { started = started || on; });
    QTest::mouseClick(button, Qt::LeftButton);
    const bool ended = waitUntil([&] { return started && !reading->isReading(); }, 90000);
    // The listener refers to locals of this test, while the editor it hangs on lives longer than
    // they do.
    kit.removeListener(listener);
    ASSERT_TRUE(started);
    EXPECT_TRUE(ended);
    // The empty strings at both ends stand for the text before the first mark and after the last
    // one.
    const QStringList expected = {QString(), u"One cat sat on the mat."_s, u"Two dogs ran to the gate."_s,
                                  u"Three birds sang in the tree."_s, u"Four fish swam."_s, QString()};
    EXPECT_EQ(seen.join(u" | "_s).toStdString(), expected.join(u" | "_s).toStdString())
        << "each sentence marked in its turn, none left behind";
    ASSERT_EQ(shownFor.size(), 4);
    // The times start with the first sentence while the expected list starts with an empty entry,
    // hence i + 1 for the name.
    for (qsizetype i = 0; i < shownFor.size(); ++i)
        EXPECT_GE(shownFor.at(i), 400) << "the mark stayed while \"" << expected.at(i + 1).toStdString()
                                       << "\" was heard";
}

TEST(AppRootQuit, TheProvidersComeInTheirOrderValuesFirst)
{
    Running r(std::nullopt);
    // The providers exist as soon as the start is done, so no project is opened here.
    ASSERT_EQ(QCoro::waitFor(r.app.main()), 0);
    const Providers &p = r.app.root()->providers();
    // The plain values, then the holders; each row must come after the one above.
    const std::pair<const char *, int> order[] = {
        {"AppServices", p.indexOf<app::AppServices>()},
        {"ProjectRepository", p.indexOf<data::ProjectRepository>()},
        {"ProjectSession", p.indexOf<data::ProjectSession>()},
        {"DocumentRepository", p.indexOf<data::DocumentRepository>()},
        {"BinderRepository", p.indexOf<data::BinderRepository>()},
        {"PlanRepository", p.indexOf<data::PlanRepository>()},
        {"NamesRepository", p.indexOf<data::NamesRepository>()},
        {"TtsService", p.indexOf<voices::TtsService>()},
        {"AdsService", p.indexOf<shell::AdsService>()},
        {"FileService", p.indexOf<shell::FileService>()},
        {"ExportService", p.indexOf<exporting::ExportService>()},
        {"AiMarksRepository", p.indexOf<ai::AiMarksRepositoryPort>()},
        {"SettingsCubit", p.indexOf<shell::SettingsCubit>()},
        {"VoicesCubit", p.indexOf<voicelib::VoicesCubitPort>()},
        {"VoiceTakesCubit", p.indexOf<voicelib::VoiceTakesCubit>()},
        {"AppShellCubit", p.indexOf<shell::AppShellCubit>()},
        {"EditorBloc", p.indexOf<editor::EditorBloc>()},
        {"BinderBloc", p.indexOf<contents::BinderBloc>()},
        {"PlanNotesCubit", p.indexOf<plan::PlanNotesCubit>()},
        {"StepsCubit", p.indexOf<plan::StepsCubit>()},
        {"WorkflowCubit", p.indexOf<plan::WorkflowCubit>()},
        {"AudiobookCubit", p.indexOf<narration::AudiobookCubitPort>()},
        {"AudioPrerenderer", p.indexOf<narration::AudioPrerendererPort>()},
        {"MindMapCubit", p.indexOf<plan::MindMapCubit>()},
        {"DictationBloc", p.indexOf<dictation::DictationBlocPort>()},
        {"ReadAloudCubit", p.indexOf<narration::ReadAloudCubitPort>()},
        {"BackupCubit", p.indexOf<shell::BackupCubit>()},
        {"ImportCubit", p.indexOf<shell::ImportCubit>()},
        {"ScrivenerImportCubit", p.indexOf<scriv::ScrivenerImportCubit>()},
        {"ProjectLibraryCubit", p.indexOf<shell::ProjectLibraryCubit>()},
        {"ApiKeysCubit", p.indexOf<ai::ApiKeysPort>()},
        {"AiRequestCubit", p.indexOf<ai::AiRequestCubitPort>()},
    };
    // Starts below the lowest index, so a first row at 0 passes. From then on each row has to be
    // strictly greater; other providers may stand between two rows, as the installer checked
    // further down does.
    int before = -1;
    for (const auto &[name, at] : order) {
        SCOPED_TRACE(name);
        EXPECT_GT(at, before);
        before = at;
    }
    // The Ming installer needs the studio, which needs an audio output; the
    // voices holder is there either way, on the same studio.
    voices::VoiceStudioPort *studio = r.app.services()->platform->studio.get();
    if (qEnvironmentVariable("TOLVI_EXPECT_STUDIO") == u"1"_s) {
        ASSERT_TRUE(studio) << "the sound server is up";
    }
    // When present, the installer has its place between the voice takes and the shell.
    if (p.find<voicelib::MingInstallCubit>()) {
        EXPECT_GT(p.indexOf<voicelib::MingInstallCubit>(), p.indexOf<voicelib::VoiceTakesCubit>());
        EXPECT_LT(p.indexOf<voicelib::MingInstallCubit>(), p.indexOf<shell::AppShellCubit>());
    }
    // Three providers stand or fall with the studio: all there when it is, none when it is not.
    EXPECT_EQ(p.find<voicelib::MingInstallCubit>() != nullptr, studio != nullptr);
    EXPECT_EQ(p.find<voicelib::SpeakerVoicesPort>() != nullptr, studio != nullptr);
    EXPECT_EQ(p.find<voicelib::VoiceScreenCubitFactory>() != nullptr, studio != nullptr);
    auto *voices = dynamic_cast<voicelib::VoicesCubit *>(p.find<voicelib::VoicesCubitPort>());
    ASSERT_TRUE(voices);
    // The voices holder must be found under its port and under its own type as one and the same
    // object.
    EXPECT_EQ(p.find<voicelib::VoicesCubit>(), voices);
    EXPECT_EQ(voices->studio(), studio);
    EXPECT_NE(dynamic_cast<dictation::VoiceModelsCubit *>(p.find<dictation::VoiceModelsPort>()), nullptr)
        << "the models holder that downloads";
}

TEST(AppRootQuit, VoiceModeFollowsTheProjectsInputModeOnlyWithVoiceOn)
{
    // The last field is the expected result. Voice mode needs both conditions, so a dictated
    // project with voice off stays out of it.
    struct Case
    {
        bool voiceOn;
        data::InputMode mode;
        bool voiceMode;
    };
    const Case cases[] = {
        {true, data::InputMode::Dictated, true},
        {true, data::InputMode::Typed, false},
        {false, data::InputMode::Dictated, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.voiceOn ? "voice on, " : "voice off, ")
                     + (c.mode == data::InputMode::Dictated ? "dictated" : "typed"));
        // Built by hand rather than through Running, because the preferences must be replaced
        // after the home exists and before the application starts.
        Home home(std::nullopt);
        QFile prefs(home.dir.filePath(u"support/preferences.json"_s));
        // Opening for writing alone truncates, so this text takes the place of the preferences
        // that Home wrote.
        ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
        prefs.write(c.voiceOn ? "{\"onboardingDone\": true, \"voiceOn\": true}" : "{\"onboardingDone\": true}");
        // Puts the text on disk before the application below reads it.
        prefs.close();
        app::Application app;
        ASSERT_EQ(QCoro::waitFor(app.main()), 0);
        data::ProjectRepository &projects = *app.services()->projectRepo;
        const data::ProjectSummary made = QCoro::waitFor(projects.create(u"Winter Road"_s, format::ProjectType::Novel));
        data::ProjectRepository::Resume resume;
        resume.inputMode = c.mode;
        // The input mode is stored with the project while it is still closed, so the opening
        // further down has to pick it up from there.
        QCoro::waitFor(projects.saveResume(made.id, std::nullopt, resume));
        QCoro::waitFor(projects.markOpened(made.id));
        // The summary in hand was made before the mode was stored, so the project is read again
        // and the fresh summary is the one opened.
        const std::optional<data::ProjectSummary> summary = QCoro::waitFor(projects.lastOpened());
        ASSERT_TRUE(summary);
        auto &dictation = app.root()->providers().get<dictation::DictationBlocPort>();
        QCoro::waitFor(app.root()->shellCubit().openProject(*summary));
        ASSERT_TRUE(waitUntil([&] { return app.root()->editor().state().status == editor::EditorStatus::Ready; }));
        EXPECT_TRUE(waitUntil([&] { return dictation.dictationState().voiceMode == c.voiceMode; }));

        // A new preferred input mode is passed on.
        auto &settings = app.root()->providers().get<shell::SettingsCubit>();
        settings.setPreferredInputMode(data::InputMode::Dictated);
        // Dictated is now preferred in every case, so the result depends on the voice setting
        // alone: the typed case changes to voice mode, and the case with voice off stays without.
        EXPECT_TRUE(waitUntil([&] { return dictation.dictationState().voiceMode == c.voiceOn; }));
        // Voice off ends voice mode; so does typing again.
        if (c.voiceOn)
            settings.setVoice(false);
        else
            settings.setPreferredInputMode(data::InputMode::Typed);
        // With voice on, it is switching voice off that has to end the mode here; with voice off,
        // the change back to typing must leave it ended.
        EXPECT_TRUE(waitUntil([&] { return !dictation.dictationState().voiceMode; }));
    }
}

// The Plan tab, the Steps screen and the Contents tab find their holders in
// the root, and the title button's reveal reaches the binder.
TEST(AppRootQuit, ThePlanStepsAndContentsScreensOpenOverTheRootsHolders)
{
    Running r(std::nullopt);
    ASSERT_TRUE(r.startAndType(u"Snow"_s));
    QWidget *window = r.app.window();
    shell::Router &router = r.app.root()->router();
    const struct
    {
        const char *location, *screen, *unavailable;
    } pages[] = {
        {"/plan", "plan.screen", "plan.unavailable"},
        {"/steps", "steps.screen", "steps.unavailable"},
        {"/contents", "contents.screen", "contents.unavailable"},
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.location);
        router.go(QString::fromLatin1(page.location));
        ASSERT_TRUE(waitUntil([&] {
            auto *screen = window->findChild<QWidget *>(QString::fromLatin1(page.screen));
            return screen && screen->isVisible();
        }));
        // A screen that lacked its holder would show this widget in its place.
        EXPECT_EQ(window->findChild<QWidget *>(QString::fromLatin1(page.unavailable)), nullptr);
    }
    const Providers &p = r.app.root()->providers();
    EXPECT_TRUE(p.find<plan::WriteFromSynopsisEntry>());
    EXPECT_TRUE(p.find<editor::InspectorSheetEntry>());
    // The scene typed into sits under a chapter, folded until revealed.
    auto &binder = p.get<contents::BinderBloc>();
    // Copied out of the editor's state, so it stays valid whatever the state does later.
    const QString docId = *r.app.root()->editor().state().docId;
    const auto &open = r.app.services()->session->current();
    ASSERT_TRUE(open);
    const std::optional<QString> parent = open->structure.parentOf(docId);
    ASSERT_TRUE(parent);
    // The event toggles, so it is sent only when the chapter is open; sent to a folded one it
    // would unfold it and the reveal would prove nothing.
    if (binder.state().expanded.contains(*parent))
        binder.add(contents::BinderToggleExpanded{*parent});
    // Events are handled in their own time, so the folded state is awaited before the reveal is
    // tried.
    ASSERT_TRUE(waitUntil([&] { return !binder.state().expanded.contains(*parent); }));
    p.find<shell::BinderRevealEntry>()->reveal(docId);
    EXPECT_TRUE(waitUntil([&] { return binder.state().expanded.contains(*parent); }));
}

// The AI request's window on the editor reads the root's editor and puts the
// accepted text into the manuscript through it.
TEST(AppRootQuit, TheEditorsAiWindowReadsAndWritesTheOpenDocument)
{
    Running r(std::nullopt);
    ASSERT_TRUE(r.startAndType(u"Snow fell on the road"_s));
    editor::EditorBloc &editor = r.app.root()->editor();
    ai::EditorAiPort &port = r.app.root()->editorAi();
    EXPECT_EQ(port.openDocId(), editor.state().docId);
    const std::optional<ai::CaretText> caret = port.caretParagraph();
    ASSERT_TRUE(caret);
    EXPECT_EQ(caret->text, u"Snow fell on the road"_s);
    const QString doc = *editor.state().docId;
    // The caret paragraph's own text and id are handed back with the replacement, which ties the
    // change to the paragraph that was read.
    EXPECT_EQ(QCoro::waitFor(port.accept(doc, caret->text, false, false, caret->paragraphId, u"Rain fell"_s)),
              ai::AcceptOutcome::Applied);
    // Writes the change out, so the file can be read right after without polling.
    QCoro::waitFor(port.flush());
    EXPECT_TRUE(read(r.sceneFile()).contains("Rain fell"));
    // The old words must be gone: the accepted text replaces the paragraph and is not added to it.
    EXPECT_FALSE(read(r.sceneFile()).contains("Snow fell"));
}

// The editor's AI marks and the workflows' go to one store, the open
// project's own file, so they outlast the run.
TEST(AppRootQuit, AiTextIsMarkedInTheProjectsMarksFile)
{
    Running r(std::nullopt);
    ASSERT_TRUE(r.startAndType(u"Snow fell on the road."_s));
    editor::EditorBloc &editor = r.app.root()->editor();
    ASSERT_TRUE(editor.insertAiTextAtCaret(true, u"Rain came after."_s));
    // Saves the text; the marks file is still waited for on its own below.
    QCoro::waitFor(editor.flushNow());
    const QString doc = *editor.state().docId;
    const QString file = r.app.services()->session->current()->summary.path + u"/.tolvi/local/ai_marks.json"_s;
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }));
    QByteArray marked;
    // The file maps document ids to their marks. The id is passed as a jq variable, so it needs no
    // quoting inside the filter, and length counts the marks kept under it.
    ASSERT_EQ(run(u"jq"_s, {u"-r"_s, u"--arg"_s, u"d"_s, doc, u".[$d] | length"_s, file}, &marked), 0);
    EXPECT_EQ(marked.trimmed(), "1");
    auto &marks = r.app.root()->providers().get<ai::AiMarksRepositoryPort>();
    // The provider has to give the same count as the file, which ties the repository in the root
    // to what the editor wrote.
    EXPECT_EQ(QCoro::waitFor(marks.marksFor(doc)).size(), 1);
}

// The start makes every holder and attaches every listener in its fixed
// order, each holder given only ones made before it; the quit closes them in
// theirs.
TEST(AppRootQuit, TheStartsStepsListenersAndClosesComeInTheirOrder)
{
    Running r(std::nullopt);
    ASSERT_EQ(QCoro::waitFor(r.app.main()), 0);
    app::AppRoot &root = *r.app.root();
    // The numbers are part of the names the root records, so a step added in the middle renumbers
    // the ones after it here too.
    const QStringList steps = {
        u"1 lifecycle"_s, u"2 settings"_s, u"3 shell"_s, u"4 binder repository"_s, u"5 plan repository"_s,
        u"6 names"_s, u"7 AI marks"_s, u"8 editor"_s, u"9 API keys"_s, u"10 AI client"_s, u"11 AI service"_s,
        u"12 writing rules"_s, u"13 AI requests"_s, u"14 before switch"_s, u"15 smart punctuation"_s,
        u"16 binder"_s, u"17 plan notes"_s, u"18 steps"_s, u"19 mind map"_s, u"20 workflows"_s,
        u"21 voice target"_s, u"22 dictation"_s, u"23 dictation models"_s, u"24 playback speed"_s,
        u"25 narrator"_s, u"26 pronunciations"_s, u"27 read aloud"_s, u"28 basic voice"_s, u"29 pre-renderer"_s,
        u"30 pre-rendering listeners"_s, u"31 export"_s, u"32 backup service"_s, u"33 backups"_s, u"34 imports"_s,
        u"35 Scrivener import"_s, u"36 project library"_s, u"37 router"_s, u"38 shell listener"_s,
        u"39 notification actions"_s, u"40 settings listener"_s, u"41 subscriptions"_s, u"42 last input mode"_s,
        u"43 shell start"_s,
    };
    EXPECT_EQ(root.initSteps(), steps);
    // The order in which the listeners were attached, which is a list of its own beside the
    // start's steps.
    EXPECT_EQ(root.subscriptionNames(),
              (QStringList{u"dictation models"_s, u"playback speed"_s, u"pre-rendering on"_s, u"character voices"_s,
                           u"narrators"_s, u"shell"_s, u"notification actions"_s, u"settings"_s}));
    QStringList closes = {u"the listeners"_s, u"dictation"_s, u"the dictation models"_s, u"the AI requests"_s, u"the API keys"_s, u"the reading aloud"_s,
                          u"the voices"_s, u"the voice takes"_s};
    // These two exist only on a machine with an audio output, and they close right after the voice
    // takes and before the backups.
    if (r.app.services()->platform->studio)
        closes << u"the Ming install"_s << u"the voice studio"_s;
    closes << u"the backups"_s << u"the imports"_s << u"the Scrivener import"_s << u"the project library"_s
           << u"the editor"_s << u"the binder"_s << u"the plan notes"_s << u"the workflows"_s
           << u"the audiobook"_s << u"the pre-renderer"_s << u"the steps"_s
           << u"the mind map"_s << u"the shell"_s << u"the settings"_s;
    EXPECT_EQ(root.closingOrder(), closes);
}

// Background rendering follows the setting that switches it on (a pass each
// time it turns on) and the narrators of the open project.
TEST(AppRootQuit, PreRenderingFollowsItsSettingAndTheNarrators)
{
    Running r(std::nullopt);
    ASSERT_TRUE(r.startAndType(u"Snow."_s));
    app::AppRoot &root = *r.app.root();
    auto &settings = root.providers().get<shell::SettingsCubit>();
    // The start and the opening may have run passes already, so the tests below compare with this
    // count and not with zero.
    const int ticks = root.prerenderTicks();
    settings.setPrerenderAudio(false);
    // Turning off adds nothing and turning on adds one, so the pair raises the count by exactly 1.
    settings.setPrerenderAudio(true);
    EXPECT_EQ(root.prerenderTicks(), ticks + 1);
    settings.setSmartPunctuation(false);
    EXPECT_EQ(root.prerenderTicks(), ticks + 1) << "on already";

    EXPECT_GE(root.prerenderRescans(), 1) << "the opening changed the narrators";
    const int rescans = root.prerenderRescans();
    QTest::keyClicks(writeScreen(r.app.window())->editorFocus(), u" More."_s);
    // Brings the save to its end first, so a rescan set off by saving would be counted by now.
    QCoro::waitFor(root.editor().flushNow());
    EXPECT_EQ(root.prerenderRescans(), rescans) << "the text is no narrator";
    // The provider and the root's own accessor must give one object, otherwise the counts above
    // could belong to another renderer.
    EXPECT_EQ(dynamic_cast<narration::AudioPrerenderer *>(root.providers().find<narration::AudioPrerendererPort>()),
              &root.prerender());
}

// The AI reads the open document as the writer sees it, unsaved words too.
TEST(AppRootQuit, TheAiServiceReadsTheEditorsLiveText)
{
    Running r(std::nullopt);
    ASSERT_TRUE(r.startAndType(u"Snow fell"_s));
    auto *service = dynamic_cast<ai::AiService *>(r.app.root()->providers().find<ai::AiServicePort>());
    ASSERT_TRUE(service);
    // Typed after the opening and not flushed, so these words can reach the service only through
    // the editor's live text.
    QTest::keyClicks(writeScreen(r.app.window())->editorFocus(), u" on the road"_s);
    const QString doc = *r.app.root()->editor().state().docId;
    EXPECT_EQ(QCoro::waitFor(service->textOf(doc)).plainText(), u"Snow fell on the road"_s);
}

// A request the writer is composing goes away when AI is switched off.
TEST(AppRootQuit, SwitchingAiOffDismissesTheOpenRequest)
{
    Running r(std::nullopt);
    ASSERT_TRUE(r.startAndType(u"Snow fell on the road"_s));
    auto &settings = r.app.root()->providers().get<shell::SettingsCubit>();
    // AI has to be on before a request is started, and the switch to Off at the end is then a real
    // change.
    settings.setAiMode(ai::AiMode::Editing);
    auto &requests = r.app.root()->providers().get<ai::AiRequestCubitPort>();
    ai::AiStart start;
    start.text = u"Tighten this"_s;
    requests.start(start);
    ASSERT_TRUE(waitUntil([&] { return requests.state().phase != ai::AiPhase::Idle; }));
    settings.setSmartPunctuation(false);
    EXPECT_NE(requests.state().phase, ai::AiPhase::Idle) << "other settings leave it";
    settings.setAiMode(ai::AiMode::Off);
    // Checked without a wait: the dismissal has to happen within the settings call.
    EXPECT_EQ(requests.state().phase, ai::AiPhase::Idle);
}

// A project whose draft holds no document opens nothing and is no writing
// day; the next project that has one is.
TEST(AppRootQuit, AnOpeningWithAnEmptyDraftOpensNothingAndIsNoWritingDay)
{
    // Outlives the root, which tells the day by it.
    FakeClock clock(QDateTime(QDate(2025, 3, 4), QTime(9, 30)).toMSecsSinceEpoch() * 1000);
    Running r(std::nullopt);
    r.app.setClock(clock);
    ASSERT_EQ(QCoro::waitFor(r.app.main()), 0);
    data::ProjectRepository &projects = *r.app.services()->projectRepo;
    const data::ProjectSummary made = QCoro::waitFor(projects.create(u"Blank"_s, format::ProjectType::Novel));
    {
        // Its only scene goes, outside the shell.
        data::ProjectSession &session = *r.app.services()->session;
        // Opens the project through the session alone, so the shell and the editor take no part
        // and no opening is recorded.
        const data::OpenProject open = QCoro::waitFor(session.open(made));
        QStringList scenes;
        for (const format::BinderNode &node : open.structure.documentsUnder(open.structure.draft().id))
            scenes.append(node.id);
        ASSERT_FALSE(scenes.isEmpty());
        data::BinderRepository binder(session);
        // Two steps: the scenes are moved to the trash, and emptying it removes them for good.
        QCoro::waitFor(binder.trash(scenes));
        QCoro::waitFor(binder.emptyTrash());
        // Stores no last document, so the next opening has no removed scene to return to.
        QCoro::waitFor(projects.saveResume(made.id, std::nullopt));
        // The shell below opens this same project, so the direct use of the session is ended
        // first.
        session.close();
    }
    // Read again, because the first summary dates from before the scene was removed.
    const std::optional<data::ProjectSummary> blank = QCoro::waitFor(projects.get(made.id));
    ASSERT_TRUE(blank);
    ASSERT_FALSE(blank->lastDocId);
    const data::ProjectSummary full = QCoro::waitFor(projects.create(u"Winter Road"_s, format::ProjectType::Novel));
    const QString prefs = r.home.dir.filePath(u"support/preferences.json"_s);
    // Reads the stored count and date afresh on each call, so it can be polled.
    const auto days = [&] {
        QByteArray seen;
        run(u"jq"_s, {u"-c"_s, u"[.writingDays, .lastWritingDay]"_s, prefs}, &seen);
        return seen.trimmed();
    };

    QCoro::waitFor(r.app.root()->shellCubit().openProject(*blank));
    ASSERT_TRUE(waitUntil([&] { return r.app.root()->shellCubit().state().status == shell::ShellStatus::Ready; }));
    // Settings are saved with a short delay; without this pause a wrongly recorded day might not
    // be in the file yet when it is checked.
    QTest::qWait(300);
    EXPECT_EQ(r.app.root()->editor().state().docId, std::nullopt);
    EXPECT_NE(days(), R"([1,"2025-3-4"])");

    // Moves to the next day, so the stored date tells which of the two openings was counted. A
    // count of 1 dated the 5th leaves no room for the 4th.
    clock.setWallMicros(QDateTime(QDate(2025, 3, 5), QTime(9, 30)).toMSecsSinceEpoch() * 1000);
    QCoro::waitFor(r.app.root()->shellCubit().openProject(full));
    ASSERT_TRUE(waitUntil([&] { return r.app.root()->editor().state().status == editor::EditorStatus::Ready; }));
    EXPECT_TRUE(waitUntil([&] { return days() == R"([1,"2025-3-5"])"; })) << days().constData();
}

namespace {

// The app voice as the Write screen reaches it: the root's read-aloud entry,
// given the last paragraph and not awaited.
void readBack(Running &r)
{
    auto *entry = r.app.root()->providers().find<dictation::VoiceReadAloudEntry>();
    // The assertion leaves only this helper, which is why it returns nothing; the calling test
    // goes on and fails at its next wait.
    ASSERT_TRUE(entry && entry->readAloud);
    entry->readAloud(r.app.root()->editor().state().ops->lastParagraphText());
}

// Counts the snack bars of one key as the window shows them.
class BarCounter : public QObject
{
public:
    // The filter watches the window itself, so it sees the bars that are the window's direct
    // children. Qt drops the filter when the counter is destroyed.
    BarCounter(QWidget *window, QString key) : m_key(std::move(key)) { window->installEventFilter(this); }
    int shown = 0;
    QString text;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Polishing is announced once the child is fully built, so the cast to its real type and
        // the object name can be relied on; when a child is merely added, its constructor may
        // still be running.
        if (event->type() == QEvent::ChildPolished) {
            auto *bar = qobject_cast<shell::SnackBar *>(static_cast<QChildEvent *>(event)->child());
            if (bar && bar->objectName() == m_key) {
                ++shown;
                text = bar->text();
            }
        }
        // Lets every event go on to the window, so counting changes nothing in what it does.
        return false;
    }

private:
    QString m_key;
};

// The reasons of the run log's lines of one event, read with jq.
QList<QByteArray> runLogReasons(Running &r, const QString &event)
{
    QByteArray lines;
    run(u"jq"_s, {u"-r"_s, u"--arg"_s, u"e"_s, event, u"select(.event == $e) | .reason"_s,
                  r.home.dir.filePath(u"support/ai-log.jsonl"_s)}, &lines);
    // Splitting an empty text would give one empty entry, and the tests that count failures would
    // see one too many.
    return lines.trimmed().isEmpty() ? QList<QByteArray>() : lines.trimmed().split('\n');
}

} // namespace

// With no sound server and no card, the system voice is the last fallback
// and cannot open an output either: the writer hears nothing, so the root
// says why once, and the run log has every failed reading.
TEST(AppRootVoices, AReadBackWithoutAnyOutputIsShownOnceAndLoggedEachTime)
{
    if (qEnvironmentVariable("TOLVI_EXPECT_NO_OUTPUT") != u"1"_s)
        GTEST_SKIP() << "Needs a machine without audio output: run as app_root_nooutput_tests.";
    Running r(std::nullopt);
    ASSERT_TRUE(r.startAndType(u"The ice held until noon. Then it cracked."_s));
    EXPECT_EQ(r.app.services()->platform->studio, nullptr) << "no output, no studio";
    BarCounter bars(r.app.window(), u"voices.failed"_s);
    // Each reading must be in the log before the next begins, so the expected number of lines is
    // exact at every round.
    for (int i = 1; i <= 3; ++i) {
        readBack(r);
        ASSERT_TRUE(waitUntil([&] { return runLogReasons(r, u"voice failed"_s).size() == i; }, 15000))
            << "read-back " << i << " logged";
    }
    EXPECT_EQ(runLogReasons(r, u"voice failed"_s), QList<QByteArray>(3, "No audio output could be opened."));
    // Delivers events still queued, so a second bar would be counted before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(bars.shown, 1);
    EXPECT_EQ(bars.text, u"No audio output could be opened."_s);
    // The application goes on as before.
    QTest::keyClicks(writeScreen(r.app.window())->editorFocus(), u" Still here."_s);
    // Typing still has to reach the document after the failed readings.
    EXPECT_TRUE(r.app.root()->editor().state().ops->lastParagraphText().endsWith(u"Still here."_s));
}

// Under the private sound server with no voice library beside the program:
// a studio without a neural engine, and the system voice reads the paragraph.
// The script around this test records the null sink and measures what was
// heard against the command-line espeak-ng (tests/app/audio/heard.sh).
TEST(AppRootVoices, TheAppVoiceReadsTheParagraphThroughTheSystemVoice)
{
    const QString textOut = qEnvironmentVariable("TOLVI_HEARD_TEXT");
    // Both variables are needed: one promises a sound server, the other names the file through
    // which the text reaches the script outside.
    if (qEnvironmentVariable("TOLVI_EXPECT_STUDIO") != u"1"_s || textOut.isEmpty())
        GTEST_SKIP() << "Recorded from outside: run as app_root_heard_tests.";
    Running r(std::nullopt);
    const QString paragraph = u"The ice held until noon. Then it cracked under the cart."_s;
    ASSERT_TRUE(r.startAndType(paragraph));
    voices::VoiceStudioPort *studio = r.app.services()->platform->studio.get();
    ASSERT_NE(studio, nullptr);
    EXPECT_EQ(voices::VoiceStudio::bundledLibDir(), std::nullopt) << "no speech library beside the program";
    // A studio can exist without an engine: it is there for the audio output, while the speaking
    // is left to the system voice.
    EXPECT_EQ(studio->engine(), nullptr);
    EXPECT_FALSE(studio->readsAloud());
    dictation::SpeechGate &gate = *r.app.services()->platform->speechGate;
    // Two counters on one window, told apart by the object name of the bar: a failed reading and a
    // fall-back are different messages.
    BarCounter failed(r.app.window(), u"voices.failed"_s);
    BarCounter fellBack(r.app.window(), u"voices.fellBack"_s);

    readBack(r);
    // The gate serves as the sign that speech is going on: it shuts when the reading starts and
    // opens when it ends.
    ASSERT_TRUE(waitUntil([&] { return gate.closed(); }, 15000)) << "the gate closes while the app voice speaks";
    const QString shot = qEnvironmentVariable("TOLVI_HEARD_SHOT");
    if (!shot.isEmpty()) {
        EXPECT_TRUE(r.app.window()->grab().save(shot));
    }
    ASSERT_TRUE(waitUntil([&] { return !gate.closed(); }, 60000)) << "and opens again after the reading";
    if (!shot.isEmpty()) {
        // Named after the first picture: a.png is followed by a-after.png.
        EXPECT_TRUE(r.app.window()->grab().save(QString(shot).replace(u".png"_s, u"-after.png"_s)));
    }

    // Written after the reading has ended, so the file holds the text that was to be heard.
    QFile out(textOut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(paragraph.toUtf8());
    EXPECT_EQ(failed.shown, 0);
    EXPECT_EQ(fellBack.shown, 0) << "no neural engine is the normal case, not a fall-back";
    EXPECT_TRUE(runLogReasons(r, u"voice failed"_s).isEmpty());
}

// The sound server goes away in the middle of a reading: the reading ends
// with a sentence the writer sees, and the application goes on.
TEST(AppRootVoices, ASoundServerThatStopsMidReadingEndsItWithASentence)
{
    if (qEnvironmentVariable("TOLVI_EXPECT_STUDIO") != u"1"_s || qEnvironmentVariable("TOLVI_STOP_SERVER") != u"1"_s)
        GTEST_SKIP() << "Stops the private sound server: run as app_root_server_gone_tests.";
    // The text is long on purpose: the server has to stop while much of it is still unspoken.
    Running r(std::nullopt);
    ASSERT_TRUE(r.startAndType(u"The ice held until noon, and the carts crossed one by one. Then it cracked under "
                               u"the last of them, and the river took the cart, the horse and the load of winter "
                               u"wood that was to keep the village warm until the spring came back."_s));
    dictation::SpeechGate &gate = *r.app.services()->platform->speechGate;
    BarCounter failed(r.app.window(), u"voices.failed"_s);
    readBack(r);
    ASSERT_TRUE(waitUntil([&] { return gate.closed(); }, 15000));
    // Lets the reading get under way, so the server goes in the middle of a sentence and not at
    // the start.
    QTest::qWait(1500);
    // Asks the sound server to end, which is why this test needs a private one.
    EXPECT_EQ(run(u"pactl"_s, {u"exit"_s}), 0);
    // The gate must open although the voice could not finish, otherwise dictation would stay shut
    // out.
    EXPECT_TRUE(waitUntil([&] { return !gate.closed(); }, 30000)) << "the reading ended";
    ASSERT_TRUE(waitUntil([&] { return !runLogReasons(r, u"voice failed"_s).isEmpty(); }, 10000));
    const QList<QByteArray> reasons = runLogReasons(r, u"voice failed"_s);
    EXPECT_EQ(reasons.size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(failed.shown, 1);
    // The writer is shown the same words that the log records. Reading the list with value(0)
    // gives an empty text instead of failing if it has no entry.
    EXPECT_EQ(failed.text.toUtf8(), reasons.value(0));
    QTest::keyClicks(writeScreen(r.app.window())->editorFocus(), u" Still here."_s);
    EXPECT_TRUE(r.app.root()->editor().state().ops->lastParagraphText().endsWith(u"Still here."_s));
}
