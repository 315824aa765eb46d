// The root over the real service graph on a temporary home: opening a
// project whose snapshot restore a crash cut short finishes the restore and
// tells the writer so in one snack bar line.
#include "app/application.h"
#include "app/approot.h"
#include "data/projectrepository.h"
#include "format/localfsbackend.h"
#include "format/projectfolder.h"
#include "shell/appshellcubit.h"
#include "shell/ui/snackbar.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "testsupport.h"

using namespace tolvi;
using namespace Qt::StringLiterals;

namespace {

using tolvi::test::waitUntil;

class Home
{
public:
    Home() : m_old(qgetenv("TOLVI_HOME"))
    {
        qputenv("TOLVI_HOME", dir.path().toUtf8());
        QDir().mkpath(dir.filePath(u"support"_s));
        QFile prefs(dir.filePath(u"support/preferences.json"_s));
        if (prefs.open(QIODevice::WriteOnly))
            prefs.write("{\"onboardingDone\": true}");
    }
    ~Home() { qputenv("TOLVI_HOME", m_old); }
    QTemporaryDir dir;

private:
    QByteArray m_old;
};

TEST(AppRootRestore, AProjectWhoseRestoreWasCutShortOpensFinishedWithOneLineSayingSo)
{
    Home home;
    app::Application application;
    ASSERT_EQ(QCoro::waitFor(application.main()), 0);
    app::AppRoot *root = application.root();
    shell::AppShellCubit &shell = root->shellCubit();
    const data::ProjectSummary first = QCoro::waitFor(shell.createProject(u"Salt Road"_s, format::ProjectType::Novel));
    QCoro::waitFor(shell.createProject(u"Tide"_s, format::ProjectType::Novel));
    ASSERT_TRUE(waitUntil([&] { return shell.state().summary && shell.state().summary->title == u"Tide"_s; }));

    // The first project, closed: a snapshot, a later edit, and the note of a
    // restore back to the snapshot that never got to its end.
    const format::ProjectFolder folder(std::make_shared<format::LocalFsBackend>(first.path));
    const QString text = u"text/"_s + *first.lastDocId + u".md"_s;
    const QByteArray snapshotText = folder.backend().read(text).value_or(QByteArray());
    const format::SnapshotManifest target = folder.snapshots().create(format::SnapshotReason::Manual);
    folder.backend().write(text, "Words written after the snapshot.\n");
    folder.acknowledgeExternalChanges();
    folder.backend().write(format::ProjectFolder::restoreNotePath(folder.deviceId()),
                           "{\"snapshot\": \"" + target.id.toUtf8() + "\"}");
    const qsizetype snapshots = folder.snapshots().list().size();

    shell::SnackBarArea &area = shell::SnackBarArea::of(application.window());
    QCoro::waitFor(shell.switchTo(first.id));
    ASSERT_TRUE(waitUntil([&] { return area.current() && area.current()->text().contains(u"restore"_s); }));
    EXPECT_EQ(area.current()->text(), u"A snapshot restore was interrupted; Tolvi finished it, so your project is as "
                                      u"the snapshot has it."_s);
    ASSERT_TRUE(area.current()->action());
    EXPECT_EQ(area.current()->action()->text(), u"OK"_s);
    EXPECT_EQ(folder.backend().read(text), snapshotText);
    EXPECT_EQ(folder.snapshots().list().size(), snapshots) << "no snapshot of changes outside Tolvi";

    // Once: the bar goes with "OK" and the next opening has nothing to say.
    QTest::mouseClick(area.current()->action(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return area.current() == nullptr; }));
    QCoro::waitFor(shell.switchTo(QCoro::waitFor(shell.createProject(u"Third"_s, format::ProjectType::Novel)).id));
    QCoro::waitFor(shell.switchTo(first.id));
    QTest::qWait(300);
    EXPECT_TRUE(area.current() == nullptr || !area.current()->text().contains(u"restore"_s));
}

} // namespace
