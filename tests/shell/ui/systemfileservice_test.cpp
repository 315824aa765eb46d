#include "shell/ui/systemfileservice.h"
#include "shell/fakefileservice.h"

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
