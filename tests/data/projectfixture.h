/*
 * Gives a test an open project that it may change as it likes. SetUp copies the fixture folder
 * into a temporary directory, registers the copy and opens it, and the helpers then read that copy
 * back through the session. A file can be checked as raw bytes, or as JSON through the jq program,
 * which does not lean on the project's own JSON code.
 */
#pragma once

#include "awaiting.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tolvi::test {

// A copy of the committed project fixtures/data/binder-project, registered in
// a real library database and opened in a session.
class OpenFixtureProject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("Projects/Binder Fixture.tolvi"));
        ASSERT_TRUE(copyFixtureFolder(QStringLiteral("data/binder-project"), path));
        await(session.open(await(projects.registerFolder(path))));
    }

    const format::ProjectFolder &folder() const { return session.folder(); }
    QByteArray bytes(const QString &relative) const { return folder().backend().read(relative).value_or("<none>"); }
    int snapshotCount() const { return int(folder().snapshots().list().size()); }
    std::optional<QString> newestNote() const { return folder().snapshots().newest()->note; }

    // jq's compact output of `filter` over a file of the project.
    QString jq(const QString &filter, const QString &relative = QStringLiteral("structure.json")) const
    {
        QProcess p;
        p.start(QStringLiteral("jq"), {QStringLiteral("-c"), filter, path + u'/' + relative});
        // waitForFinished() also returns false when jq could not be started. The failure does not
        // stop the test: the caller goes on with an empty string.
        if (!p.waitForFinished() || p.exitCode() != 0) {
            ADD_FAILURE() << "jq failed: " << p.readAllStandardError().toStdString();
            return {};
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // The order matters: members below build their paths from dir, and destruction runs backwards,
    // so the directory goes after the session and the database.
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    data::ProjectSession session{projects, {}, clock};
    QString path;
};

} // namespace tolvi::test
