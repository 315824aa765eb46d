// A Scrivener import killed with SIGKILL at random moments: after every kill
// and the next start's listing of the library, every project folder under the
// projects root has its row and every row its folder.
//
// The child is scriv_import_crash_child, which imports the package over and
// over into the library of TOLVI_HOME, printing one "." per import.

#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/unfinishedimports.h"

#include "packagebuilder.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::scriv;
using namespace tolvi::scriv::test;

namespace {

QString databaseFile(const QString &home) { return home + u"/tolvi.sqlite"_s; }
QString projectsRoot(const QString &home) { return home + u"/Projects"_s; }

QString scenes(int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out += binderItem(u"%1-0000-4000-8000-000000000000"_s.arg(i, 8, 10, QChar(u'0')), u"Text"_s,
                          u"Scene %1"_s.arg(i));
    return out;
}

} // namespace

TEST(ScrivImportCrash, AKilledImportLeavesNoFolderWithoutItsRowAfterTheNextStart)
{
    PackageBuilder package;
    package.binder(scrivx(standardItems(scenes(40)))).file(u"Files/version.txt"_s, "23");
    for (int i = 0; i < 40; ++i)
        package.file(u"Files/Data/%1-0000-4000-8000-000000000000/content.rtf"_s.arg(i, 8, 10, QChar(u'0')),
                     QByteArray("{\\rtf1\\ansi ") + QByteArray(4000, 'a') + " scene.}");
    QTemporaryDir home;
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);
    int imports = 0;
    int removedTotal = 0;
    for (int kill = 0; kill < 20; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TOLVI_HOME"_s, home.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationDirPath() + u"/scriv_import_crash_child"_s,
                    {package.root(), databaseFile(home.path()), projectsRoot(home.path())});
        ASSERT_TRUE(child.waitForStarted());
        // Into the first import or a later one, then anywhere inside it.
        const int wanted = random.bounded(2);
        QByteArray dots;
        while (dots.size() < wanted && child.waitForReadyRead(30000))
            dots += child.readAllStandardOutput();
        QElapsedTimer spin;
        spin.start();
        const qint64 spinNs = qint64(random.bounded(300)) * 1000 * 1000;
        while (spin.nsecsElapsed() < spinNs) {
        }
        child.kill();
        ASSERT_TRUE(child.waitForFinished());
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
        imports += int(dots.size());

        // The next start.
        data::AppDatabase db(databaseFile(home.path()));
        data::ProjectRepository repo(db, projectsRoot(home.path()));
        removedTotal += QCoro::waitFor(data::removeUnfinishedImports(repo));
        const QList<data::ProjectSummary> rows = QCoro::waitFor(repo.list());
        QStringList rowFolders;
        for (const data::ProjectSummary &row : rows) {
            ASSERT_TRUE(QFileInfo::exists(row.path + u"/project.json"_s)) << row.path.toStdString();
            rowFolders.append(QDir::cleanPath(row.path));
        }
        // Hidden ones too: a folder still being made has a hidden name.
        const QDir root(projectsRoot(home.path()));
        for (const QFileInfo &f : root.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            EXPECT_TRUE(rowFolders.contains(QDir::cleanPath(f.filePath()))) << f.filePath().toStdString();
            EXPECT_FALSE(QFileInfo::exists(f.filePath() + u'/' + data::UnfinishedImportMark::relativePath.toString()));
        }
    }
    EXPECT_GT(imports, 0);
    EXPECT_GT(removedTotal, 0);
}
