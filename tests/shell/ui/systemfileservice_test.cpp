#include "shell/ui/systemfileservice.h"
#include "shell/fakefileservice.h"

#include "data/formaterror.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileDialog>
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
    bool seen = false;

    explicit DialogAnswer(std::function<void(QFileDialog *)> answer)
    {
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [this, answer, poll] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) {
                QTimer::singleShot(10, *poll);
                return;
            }
            seen = true;
            title = dialog->windowTitle();
            answer(dialog);
        };
        QTimer::singleShot(0, *poll);
    }
};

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
        DialogAnswer cancel([](QFileDialog *d) { d->reject(); });
        EXPECT_FALSE(run(files.share(u"Novel.zip"_s, "zip")));
        EXPECT_TRUE(cancel.seen);
    }
    QTemporaryDir dir;
    const QString target = dir.filePath(u"Shared.zip"_s);
    DialogAnswer accept([&](QFileDialog *d) {
        d->selectFile(target);
        QMetaObject::invokeMethod(d, "accept");
    });
    EXPECT_TRUE(run(files.share(u"Novel.zip"_s, "zip bytes")));
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "zip bytes");
}

TEST(SystemFileService, FolderPicksCarryTheirTitleAndGiveTheFolder)
{
    shell::SystemFileService files;
    QTemporaryDir dir;
    const QString project = dir.filePath(u"Novel.scriv"_s);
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
        f.write("bytes of " + path.toUtf8());
    }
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
        EXPECT_EQ(picked->name, u"Novel.tolvi.zip");
        EXPECT_EQ(picked->bytes, "bytes of " + zip.toUtf8());
    }
    {
        DialogAnswer choose(choosing(notes));
        std::optional<data::FormatError> refused;
        const QStringList zipOnly{u"zip"_s};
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
        EXPECT_EQ(run(files.pick({})), std::nullopt);
        EXPECT_TRUE(cancel.seen);
    }
}

TEST(SystemFileService, TheSaveDialogAloneGivesThePathAndWritesNothing)
{
    shell::SystemFileService files;
    QTemporaryDir dir;
    const QString target = dir.filePath(u"Backup.zip"_s);
    {
        QString offered;
        DialogAnswer choose([&](QFileDialog *d) {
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

TEST(FakeFileService, ScriptsSharesAndFolderPicks)
{
    test::FakeFileService files;
    files.shareAnswers = {false};
    files.folders = {u"/projects/Novel.scriv"_s, std::nullopt};
    EXPECT_FALSE(run(files.share(u"a.zip"_s, "a"))) << "a cancelled share reports the cancel";
    EXPECT_TRUE(run(files.share(u"b.zip"_s, "b")));
    EXPECT_EQ(run(files.pickScrivenerProject()), u"/projects/Novel.scriv"_s);
    EXPECT_EQ(run(files.pickFolder()), std::nullopt);
    ASSERT_EQ(files.folderTitles.size(), 2);
    EXPECT_EQ(files.folderTitles[0], u"Choose a Scrivener project (.scriv)"_s);
    EXPECT_EQ(files.folderTitles[1], std::nullopt);
    EXPECT_EQ(files.shared.size(), 2);
}
