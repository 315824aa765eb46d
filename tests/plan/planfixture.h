/*
 * Gives plan tests a real project on disk: a temporary folder, a library database and an open
 * session whose storage backend can be told to fail writes of one file. SetUp creates the project
 * through the repository and opens it in the session, so a test starts from what the data layer
 * itself wrote. The raw helpers and jq go round that layer, so a test can compare the disk with
 * what the code under test reports.
 */
#pragma once

#include "data/awaiting.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "format/localfsbackend.h"
#include "format/snapshotstore.h"
#include "format/storagebackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tolvi::test {

// The local disk, except that the next `failWrites` checked writes of
// `failPath` fail, as a full disk would.
class FailingBackend : public format::LocalFsBackend
{
public:
    using LocalFsBackend::LocalFsBackend;
    // The count drops before the throw and the disk is left as it was: with *failWrites at 2, two
    // writes of failPath throw and the third goes through. Other paths do not use up the count.
    void writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check) override
    {
        if (path == failPath && *failWrites > 0) {
            --*failWrites;
            throw format::StorageError(path, QStringLiteral("The disk is full."));
        }
        LocalFsBackend::writeChecked(path, bytes, check);
    }
    QString failPath = QStringLiteral("plan/mindmap.json");
    // Shared with the fixture, so a test can arm failures after the session has made its backend.
    // Must be set before failPath is written, because writeChecked dereferences it.
    std::shared_ptr<int> failWrites;
};

// A project made with the landed code in a temporary folder, registered in a
// real library database and open.
class PlanProject : public ::testing::Test
{
protected:
    void SetUp() override { summary = openNew(QStringLiteral("Novel")); }

    // Moves the session to the new project but leaves `summary` on the one SetUp made, so a test
    // can go back to it.
    data::ProjectSummary openNew(const QString &title, format::ProjectType type = format::ProjectType::Novel)
    {
        data::ProjectSummary made = await(projects.create(title, type));
        await(session.open(made));
        return made;
    }

    const format::ProjectFolder &folder() const { return session.folder(); }
    QString path() const { return session.current()->summary.path; }
    QString file(const QString &relative) const { return path() + u'/' + relative; }
    int snapshotCount() const { return int(folder().snapshots().list().size()); }

    // Writes a project file behind the data layer's back, as another program would.
    void writeRaw(const QString &relative, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(file(relative)).absolutePath());
        QFile f(file(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray readRaw(const QString &relative) const
    {
        QFile f(file(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // An outside tool's view of a project file.
    static QString run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        // A program that cannot start, takes over 30 seconds or exits with an error fails the test
        // but does not stop it; the caller gets an empty string.
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
            return {};
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QString jq(const QString &filter, const QString &relative) const
    {
        return run(QStringLiteral("jq"), {QStringLiteral("-c"), filter, file(relative)});
    }
    // The note of the newest snapshot, as its manifest stores it.
    QString newestSnapshotNote() const
    {
        const QString manifest = format::SnapshotStore::manifestPath(folder().snapshots().newest()->id);
        return run(QStringLiteral("jq"), {QStringLiteral("-r"), QStringLiteral(".note"), file(manifest)});
    }

    // Declared first because the database and project paths below are built from it, and so
    // removed last, after the members that use the folder.
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    std::shared_ptr<int> failMindMapWrites = std::make_shared<int>(0);
    data::ProjectSession session{projects,
                                 [this](const QString &root) {
                                     auto backend = std::make_shared<FailingBackend>(root);
                                     backend->failWrites = failMindMapWrites;
                                     return backend;
                                 },
                                 clock};
    data::PlanRepository plan{session, projects};
    data::ProjectSummary summary;
};

} // namespace tolvi::test
