/*
 * Drives the file service through the dialogs it really opens and checks what a pick, a save, a
 * cancel or a refusal gives back. Each test first creates a DialogAnswer, then starts the service
 * call inside run(), whose event loop lets the answer's timer find the modal dialog and fill it
 * in. The answer stays alive until the call returns, so its title and seen flag can be checked
 * afterwards. Further tests follow the remembered folders through the preferences file, and the
 * last one covers the scripted fake used elsewhere.
 */
#include "shell/ui/systemfileservice.h"
#include "shell/fakefileservice.h"

#include "common/appfolders.h"
#include "common/errors.h"
#include "data/formaterror.h"
#include "common/preferences/preferencesstore.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tolvi;

namespace {

// Answers the next file dialog Qt opens (its own widget dialog, offscreen)
// once it is shown, and keeps its title.
struct DialogAnswer
{
    QString title;
    // Stays false when no dialog appeared, which tells a real cancel from a call that returned
    // empty without asking.
    bool seen = false;

    explicit DialogAnswer(std::function<void(QFileDialog *)> answer)
    {
        // The poll holds itself only weakly (a cycle would never be freed)
        // and stops once this answer is gone.
        const std::weak_ptr<std::function<void()>> weak = m_poll;
        const auto again = [weak] {
            if (const auto poll = weak.lock())
                (*poll)();
        };
        *m_poll = [this, answer, again] {
            // Gives null both when no modal widget is up and when it is of another type; either
            // way the poll tries again 10 ms later.
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) {
                QTimer::singleShot(10, again);
                return;
            }
            // Flag and title are recorded before the answer runs, because the answer closes the
            // dialog. The poll does not start again after that, so one DialogAnswer serves one
            // dialog.
            seen = true;
            title = dialog->windowTitle();
            answer(dialog);
        };
        // The timer can fire only once an event loop runs, which here happens inside run(). That
        // is why the answer can be set up before the dialog exists.
        QTimer::singleShot(0, again);
    }

    // Initialised before the constructor body, which takes its weak pointer from it. The stored
    // function captures this, so an answer has to stay the same object from creation to use.
    std::shared_ptr<std::function<void()>> m_poll = std::make_shared<std::function<void()>>();
};

// Blocks the test in a local event loop until the task is done. Dialogs, timers and the
// DialogAnswer poll all run within this call.
template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace

TEST(SystemFileService, ACancelledShareIsNoSuccessAndAnAcceptedOneWritesTheFile)
{
    shell::SystemFileService files;
    {
        // Kept in its own block so that this answer is gone before the next dialog opens; one
        // still polling could reject the dialog meant for the second answer.
        DialogAnswer cancel([](QFileDialog *d) { d->reject(); });
        EXPECT_EQ(run(files.share(u"Novel.zip"_s, "zip")), std::nullopt);
        EXPECT_TRUE(cancel.seen);
    }
    QTemporaryDir dir;
    const QString target = dir.filePath(u"Shared.zip"_s);
    DialogAnswer accept([&](QFileDialog *d) {
        d->selectFile(target);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        // Being on the same thread, the call runs at once.
        QMetaObject::invokeMethod(d, "accept");
    });
    // The result is the name chosen in the dialog, not the suggested Novel.zip.
    EXPECT_EQ(run(files.share(u"Novel.zip"_s, "zip bytes")), u"Shared.zip"_s) << "the name written";
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "zip bytes");
}

TEST(SystemFileService, FolderPicksCarryTheirTitleAndGiveTheFolder)
{
    shell::SystemFileService files;
    QTemporaryDir dir;
    const QString project = dir.filePath(u"Novel.scriv"_s);
    // A Scrivener project is a folder, and a dialog that picks folders accepts an existing one, so
    // it is created first.
    QDir().mkpath(project);
    {
        DialogAnswer choose([&](QFileDialog *d) {
            d->setDirectory(dir.path());
            d->selectFile(project);
            QMetaObject::invokeMethod(d, "accept");
        });
        EXPECT_EQ(run(files.pickScrivenerProject()), QDir::cleanPath(project));
        EXPECT_EQ(choose.title, u"Choose a Scrivener project (.scriv)"_s);
    }
    {
        DialogAnswer cancel([](QFileDialog *d) { d->reject(); });
        EXPECT_EQ(run(files.pickFolder(u"Choose the backup folder"_s)), std::nullopt);
        EXPECT_EQ(cancel.title, u"Choose the backup folder"_s);
    }
}

TEST(SystemFileService, TheOpenDialogGivesThePickedFileOrWhyItWasRefused)
{
    shell::SystemFileService files;
    QTemporaryDir dir;
    const QString zip = dir.filePath(u"Novel.tolvi.zip"_s);
    const QString notes = dir.filePath(u"notes.txt"_s);
    for (const QString &path : {zip, notes}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each file holds its own path, so reading the wrong one would show up as different bytes.
        f.write("bytes of " + path.toUtf8());
    }
    // The returned answer copies the path, since it runs later, from the timer, when the parameter
    // of this helper is gone.
    const auto choosing = [&](const QString &path) {
        return [path](QFileDialog *d) {
            d->setDirectory(QFileInfo(path).path());
            d->selectFile(path);
            QMetaObject::invokeMethod(d, "accept");
        };
    };
    {
        DialogAnswer choose(choosing(zip));
        const std::optional<shell::PickedFile> picked = run(files.pick({u"zip"_s}));
        ASSERT_TRUE(picked);
        // The name comes without its folder, although the dialog was given the full path.
        EXPECT_EQ(picked->name, u"Novel.tolvi.zip");
        EXPECT_EQ(picked->bytes, "bytes of " + zip.toUtf8());
    }
    {
        DialogAnswer choose(choosing(notes));
        std::optional<data::FormatError> refused;
        const QStringList zipOnly{u"zip"_s};
        // The refusal is caught inside a coroutine and kept in a local; the 0 merely gives run() a
        // value to return. The lambda and its captured references live until the end of this full
        // expression, so they outlast the wait in run().
        run([&]() -> QCoro::Task<int> {
            try {
                auto picking = files.pick(zipOnly);
                co_await picking;
            } catch (const data::FormatError &e) {
                refused = e;
            }
            co_return 0;
        }());
        ASSERT_TRUE(refused) << "another extension is refused";
        EXPECT_EQ(refused->message(), u"Choose a .zip file");
        EXPECT_EQ(refused->source(), u"notes.txt");
    }
    {
        DialogAnswer cancel([](QFileDialog *d) { d->reject(); });
        // An empty list of extensions still opens a dialog, and cancelling it gives no file and no
        // error.
        EXPECT_EQ(run(files.pick({})), std::nullopt);
        EXPECT_TRUE(cancel.seen);
    }
}

// A file over the limit is refused from its size on disk, before it is read:
// a sparse file of 257 MiB would otherwise be read into memory whole.
TEST(SystemFileService, APickOverItsLimitIsRefusedBeforeItIsRead)
{
    shell::SystemFileService files;
    QTemporaryDir dir;
    const QString huge = dir.filePath(u"huge.wav"_s);
    const QString small = dir.filePath(u"small.wav"_s);
    QProcess sparse;
    // The file is 257 * 1048576 = 269484032 bytes long but takes next to no disk space, as nothing
    // is written into it.
    sparse.start(u"truncate"_s, {u"-s"_s, u"257M"_s, huge});
    ASSERT_TRUE(sparse.waitForFinished() && sparse.exitCode() == 0);
    {
        QFile f(small);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF");
    }
    // 256 MiB, or 268435456 bytes, exactly 1 MiB less than the sparse file.
    const qint64 limit = qint64(256) << 20;
    // Runs one limited pick and returns both outcomes side by side: the file when it was accepted,
    // the message of the UserError when it was refused. The one that did not happen stays empty.
    const auto picking = [&](const QString &path, qint64 maxBytes) {
        std::optional<QString> refused;
        std::optional<shell::PickedFile> picked;
        DialogAnswer choose([path](QFileDialog *d) {
            d->setDirectory(QFileInfo(path).path());
            d->selectFile(path);
            QMetaObject::invokeMethod(d, "accept");
        });
        run([&]() -> QCoro::Task<int> {
            try {
                auto asking = files.pickAtMost({u"wav"_s}, maxBytes, u"Too large."_s);
                picked = co_await asking;
            } catch (const UserError &e) {
                refused = e.message();
            }
            co_return 0;
        }());
        return std::pair(picked, refused);
    };
    const auto [none, tooLarge] = picking(huge, limit);
    EXPECT_FALSE(none);
    EXPECT_EQ(tooLarge, u"Too large."_s);
    // RIFF is 4 bytes and the limit is 4, so a file of exactly the limit must still be accepted.
    const auto [atLimit, notRefused] = picking(small, 4);
    ASSERT_TRUE(atLimit) << notRefused.value_or(QString()).toStdString();
    EXPECT_EQ(atLimit->bytes, "RIFF");
}

TEST(SystemFileService, TheSaveDialogAloneGivesThePathAndWritesNothing)
{
    shell::SystemFileService files;
    QTemporaryDir dir;
    const QString target = dir.filePath(u"Backup.zip"_s);
    {
        QString offered;
        DialogAnswer choose([&](QFileDialog *d) {
            // Read before selectFile() replaces the suggestion. value(0) gives an empty string for
            // an empty list, so a missing suggestion fails the check below instead of crashing.
            offered = d->selectedFiles().value(0);
            d->selectFile(target);
            QMetaObject::invokeMethod(d, "accept");
        });
        EXPECT_EQ(run(files.pickSavePath(u"Novel 2026-12-27.tolvi.zip"_s)), target);
        EXPECT_TRUE(offered.endsWith(u"/Novel 2026-12-27.tolvi.zip"_s)) << offered.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(target)) << "the pick writes nothing";
    DialogAnswer cancel([](QFileDialog *d) { d->reject(); });
    EXPECT_EQ(run(files.pickSavePath(u"Novel.zip"_s)), std::nullopt);
}

// Every dialog starts in the writer's Documents folder with its format as
// the filter, not in the process's current folder with any file.
TEST(SystemFileService, DialogsOpenInDocumentsWithTheirFormat)
{
    QTemporaryDir dir;
    data::PreferencesStore prefs(dir.filePath(u"preferences.json"_s));
    // With a preferences store the service can remember folders. This one is new and empty, so
    // each kind has to fall back on Documents.
    shell::SystemFileService files(&prefs);
    const QString documents = AppFolders::documents();
    struct Case
    {
        const char *name;
        std::function<void()> ask;
        QStringList filters;
    };
    // A backup has the two-part ending tolvi.zip and gets its own filter, while a plain zip gets
    // the archive one. Several extensions share a single combined filter.
    const Case cases[] = {
        {"export", [&] { run(files.pickSavePath(u"Winter Road.docx"_s)); }, {u"Word document (*.docx)"_s, u"All files (*)"_s}},
        {"backup", [&] { run(files.pickSavePath(u"Novel 2026-12-27.tolvi.zip"_s)); },
         {u"Tolvi backup (*.tolvi.zip)"_s, u"All files (*)"_s}},
        {"restore", [&] { run(files.pick({u"zip"_s})); }, {u"Zip archive (*.zip)"_s, u"All files (*)"_s}},
        {"import", [&] { run(files.pick({u"md"_s, u"txt"_s, u"docx"_s})); },
         {u"Files Tolvi can open (*.md *.txt *.docx)"_s, u"All files (*)"_s}},
        {"folder", [&] { run(files.pickFolder(u"Choose the backup folder"_s)); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString opened;
        QStringList filters;
        DialogAnswer cancel([&](QFileDialog *d) {
            opened = d->directory().absolutePath();
            // A folder dialog's name filters are not recorded, so the list stays empty and matches
            // the empty one in the folder case.
            if (d->fileMode() != QFileDialog::Directory)
                filters = d->nameFilters();
            d->reject();
        });
        c.ask();
        EXPECT_TRUE(cancel.seen);
        EXPECT_EQ(opened, documents);
        EXPECT_EQ(filters, c.filters);
    }
    // Looks for the text anywhere in a key, so it covers the remembered folder of every kind at
    // once.
    EXPECT_TRUE(prefs.keys().filter(u"fileDialogFolder"_s).isEmpty()) << "a cancel remembers nothing";
}

// The folder a kind of file was last saved to or taken from is where its
// next dialog opens, also after a restart; other kinds keep Documents, and a
// folder removed since is passed over. A name typed without the extension
// gets the format's.
TEST(SystemFileService, EachKindOpensWhereItWasLastTakenFrom)
{
    QTemporaryDir dir;
    const QString books = dir.filePath(u"Books"_s);
    // The folder must exist, since a remembered folder that is missing is passed over.
    QDir().mkpath(books);
    const QString prefsFile = dir.filePath(u"preferences.json"_s);
    // Opens a save dialog for the name, notes its folder and cancels. A cancel remembers nothing,
    // so it can be called repeatedly without changing what is tested.
    const auto openedFor = [](shell::SystemFileService &files, const QString &name) {
        QString opened;
        DialogAnswer cancel([&](QFileDialog *d) {
            opened = d->directory().absolutePath();
            d->reject();
        });
        run(files.pickSavePath(name));
        return opened;
    };
    {
        data::PreferencesStore prefs(prefsFile);
        shell::SystemFileService files(&prefs);
        DialogAnswer choose([&](QFileDialog *d) {
            // Typed without an extension; the suggested name ends in docx, so the result below
            // must be longrain.docx.
            d->selectFile(books + u"/longrain"_s);
            QMetaObject::invokeMethod(d, "accept");
        });
        EXPECT_EQ(run(files.pickSavePath(u"The Long Rain.docx"_s)), books + u"/longrain.docx"_s);
        EXPECT_EQ(openedFor(files, u"The Long Rain.docx"_s), books);
        // Same title, other kind: the docx choice must not move the pdf dialog away from
        // Documents.
        EXPECT_EQ(openedFor(files, u"The Long Rain.pdf"_s), AppFolders::documents());
    }
    // The first store and service are gone by now, so the folder can only come from the
    // preferences file, as after a restart.
    data::PreferencesStore reopened(prefsFile);
    shell::SystemFileService files(&reopened);
    EXPECT_EQ(openedFor(files, u"Another.docx"_s), books);
    // The stored entry now points at a folder that no longer exists.
    QDir(books).removeRecursively();
    EXPECT_EQ(openedFor(files, u"Another.docx"_s), AppFolders::documents());
}

// The ending is matched without regard to case and returned in lower case. Only known two-part
// endings are kept whole: a.b.zip is a plain zip, and a name without a dot has no kind.
TEST(SystemFileService, KindsAndFiltersOfFileNames)
{
    const struct
    {
        const char *name, *kind;
    } kinds[] = {{"Novel.docx", "docx"}, {"Novel 2026.TOLVI.ZIP", "tolvi.zip"}, {"Winter.scriv.zip", "scriv.zip"},
                 {"a.b.zip", "zip"},     {"Notes", ""},                       {"Script.fountain", "fountain"}};
    for (const auto &k : kinds)
        EXPECT_EQ(shell::SystemFileService::kindOf(QString::fromUtf8(k.name)), QString::fromUtf8(k.kind)) << k.name;
    EXPECT_EQ(shell::SystemFileService::filterOf(u"epub"_s), u"EPUB book (*.epub)"_s);
    // A kind without a description of its own falls back on its upper-case ending and the word
    // file.
    EXPECT_EQ(shell::SystemFileService::filterOf(u"odt"_s), u"ODT file (*.odt)"_s);
}

TEST(FakeFileService, ScriptsSharesAndFolderPicks)
{
    test::FakeFileService files;
    // Scripts only the first share. The second finds no answer left and succeeds.
    files.shareAnswers = {false};
    files.folders = {u"/projects/Novel.scriv"_s, std::nullopt};
    EXPECT_EQ(run(files.share(u"a.zip"_s, "a")), std::nullopt) << "a cancelled share reports the cancel";
    EXPECT_EQ(run(files.share(u"b.zip"_s, "b")), u"b.zip"_s);
    EXPECT_EQ(run(files.pickScrivenerProject()), u"/projects/Novel.scriv"_s);
    EXPECT_EQ(run(files.pickFolder()), std::nullopt);
    ASSERT_EQ(files.folderTitles.size(), 2);
    EXPECT_EQ(files.folderTitles[0], u"Choose a Scrivener project (.scriv)"_s);
    // A pick made without a title is still recorded, as an empty entry, so the titles line up with
    // the calls.
    EXPECT_EQ(files.folderTitles[1], std::nullopt);
    // The cancelled share is counted as well: the fake records what was offered, not what was
    // written.
    EXPECT_EQ(files.shared.size(), 2);
}
