#pragma once

#include "data/awaiting.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/binderrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "fakeeditordocument.h"
#include "format/snapshotstore.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tolvi::test {

// A novel made with the landed code in a temporary folder: three chapters of
// four scenes each, registered in a real library database and open.
class NovelProject : public ::testing::Test
{
protected:
    void SetUp() override { openNovel(QStringLiteral("Novel")); }

    // Creates and opens another novel; its chapters replace chapters/scenes.
    void openNovel(const QString &title)
    {
        summary = await(projects.create(title, format::ProjectType::Novel));
        await(session.open(summary));
        chapters.clear();
        scenes.clear();
        // What a new novel brings in its draft is left as it is; the chapters
        // made here come after it.
        for (int c = 1; c <= 3; ++c) {
            const auto [folderId, first] = await(binder.createFolderWithScene(
                session.current()->structure.draft().id, QStringLiteral("Chapter %1").arg(c)));
            chapters << folderId;
            scenes << first;
            for (int s = 2; s <= 4; ++s)
                scenes << await(binder.createDocument(std::nullopt, folderId, QStringLiteral("Scene %1.%2").arg(c).arg(s)));
        }
    }

    const format::ProjectFolder &folder() const { return session.folder(); }
    QString path() const { return session.current()->summary.path; }
    QString draftId() const { return session.current()->structure.draft().id; }
    int snapshotCount() const { return int(folder().snapshots().list().size()); }
    QStringList notes() const
    {
        QStringList out;
        for (const format::SnapshotManifest &m : folder().snapshots().list())
            out << m.note.value_or(QString());
        return out;
    }

    // An outside tool's view of a project file.
    static QString run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
            return {};
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QString sha256sum(const QString &relative) const
    {
        return run(QStringLiteral("sha256sum"), {path() + u'/' + relative}).section(u' ', 0, 0);
    }
    QString jq(const QString &filter, const QString &file) const
    {
        return run(QStringLiteral("jq"), {QStringLiteral("-r"), filter, file});
    }
    QString newestManifestFile() const
    {
        return path() + u'/' + format::SnapshotStore::manifestPath(folder().snapshots().newest()->id);
    }

    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    data::ProjectSession session{projects, {}, clock};
    data::BinderRepository binder{session};
    doubles::FakeEditorDocument editor;
    data::ProjectSummary summary;
    QStringList chapters;
    QStringList scenes; // four per chapter, in order
};

} // namespace tolvi::test
