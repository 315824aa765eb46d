/*
 * Builds a small writing project on the local disk for tests to search and change, opened through
 * the real repository and session classes. Setup copies the fixture folder, writes known texts
 * over it through a bare project folder, and only then opens the session, so the session starts
 * from finished content. The bare folder and the session share one backend object, so a test can
 * make a chosen write fail after the project is open. The digests map lets a test compare the
 * tracked files before and after an operation.
 */
#pragma once

#include "awaiting.h"
#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "format/localfsbackend.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tolvi::test {

// The local disk, except that a verified write of `failPath` is refused.
class FailingBackend : public format::LocalFsBackend
{
public:
    using LocalFsBackend::LocalFsBackend;
    void writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check) override
    {
        // The path is compared exactly as the folder passes it in, and the throw comes before the
        // base call, so a refused write leaves the old file as it was. An empty `failPath` refuses
        // nothing.
        if (!failPath.isEmpty() && path == failPath)
            throw UserError(QStringLiteral("the disk is full"));
        LocalFsBackend::writeChecked(path, bytes, check);
    }
    QString failPath;
};

// The committed binder project (three scenes in "Chapter 1") with the search
// material added through the folder: a research document, a plan note and
// two codex entries, opened in a session over a real library database.
class ChangesetProject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("Projects/Changes.tolvi"));
        ASSERT_TRUE(copyFixtureFolder(QStringLiteral("data/binder-project"), path));
        backend = std::make_shared<FailingBackend>(path);
        {
            // This folder lives only inside the block. Its writes are finished before the session
            // opens and reads the project.
            format::ProjectFolder f(backend);
            using format::Paragraph;
            using R = format::Run;
            // Ignoring case, "cat" occurs three times in the first paragraph (cat, Cat, cats) but
            // only twice as a whole word. The text is split into two runs with different
            // formatting, and the second paragraph has no match.
            f.writeText(QStringLiteral("text/aaaa0001.md"),
                        format::DocumentText({Paragraph(QStringLiteral("a1a1a1"), {R(QStringLiteral("The cat sat. "), false, true), R(QStringLiteral("A Cat ran, cats ate."))}),
                                              Paragraph(QStringLiteral("b2b2b2"), {R(QStringLiteral("No match here."))})}));
            // Three matches when case is ignored, two when it counts.
            f.writeText(QStringLiteral("text/aaaa0002.md"),
                        format::DocumentText({Paragraph(QStringLiteral("a1a1a1"), {R(QStringLiteral("cat cat CAT"))})}));
            f.writeText(QStringLiteral("text/rrrr0001.md"),
                        format::DocumentText({Paragraph(QStringLiteral("d4d4d4"), {R(QStringLiteral("Research on the cat."))})}));
            f.writeText(QStringLiteral("plan/notes/nnnn0001.md"),
                        format::DocumentText({Paragraph(QStringLiteral("e5e5e5"), {R(QStringLiteral("Note: the cat."))})}));
            f.writeNotesIndex({{QStringLiteral("nnnn0001"), QStringLiteral("Ideas"), QStringLiteral("plan/notes/nnnn0001.md")}});
            format::CodexEntry ada;
            ada.id = QStringLiteral("cccc0001");
            ada.name = QStringLiteral("Ada");
            ada.color = format::characterPalette[0];
            ada.body = format::DocumentText({Paragraph(QStringLiteral("f6f6f6"), {R(QStringLiteral("Owns a cat."))})});
            f.writeCodexEntry(ada);
            // The Mill gets no body, so it is an entry without any "cat" in it.
            format::CodexEntry mill;
            mill.id = QStringLiteral("cccc0002");
            mill.kind = QStringLiteral("place");
            mill.name = QStringLiteral("The Mill");
            f.writeCodexEntry(mill);
            format::BinderNode research;
            research.id = QStringLiteral("rrrr0001");
            research.kind = format::NodeKind::Text;
            research.title = QStringLiteral("Cats");
            research.file = QStringLiteral("text/rrrr0001.md");
            f.writeStructure(f.readStructure().insert(research, QStringLiteral("research")));
        }
        await(session.open(await(projects.registerFolder(path))));
    }

    const format::ProjectFolder &folder() const { return session.folder(); }
    QByteArray bytes(const QString &relative) const { return folder().backend().read(relative).value_or("<none>"); }
    // The map is ordered by path, so two results compare directly: an added, removed or altered
    // tracked file makes them unequal.
    QMap<QString, QByteArray> digests() const
    {
        QMap<QString, QByteArray> out;
        for (const QString &p : folder().snapshots().trackedFiles())
            out.insert(p, QCryptographicHash::hash(bytes(p), QCryptographicHash::Sha256).toHex());
        return out;
    }
    // The standard output of an outside tool run in the project folder.
    QString run(const QString &program, const QStringList &arguments) const
    {
        return runIn(path, program, arguments);
    }

    // The members below build on each other in this order, and the directory, declared first, is
    // removed after the database and session are gone.
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    std::shared_ptr<FailingBackend> backend;
    // The factory ignores the path it is given and reads `backend` when it is called, so SetUp
    // must fill `backend` before opening the session.
    data::ProjectSession session{projects, [this](const QString &) { return backend; }, clock};
    QString path;
};

} // namespace tolvi::test
