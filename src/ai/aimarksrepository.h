#pragma once

#include "ai/values/aimarksrepositoryport.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

namespace tolvi::data {
class ProjectSession;
}

namespace tolvi::format {
class StorageBackend;
}

namespace tolvi::ai {

// The AI marks of the open project, kept in the folder's per-device area so
// that they never count among the project's tracked files or its backups.
// The file is the only state: every operation reads it whole and, when it
// changes something, writes it whole (deterministic JSON, the backend's
// atomic write), so nothing goes stale when the project or the file changes.
//
// Every operation runs in its project's serial queue, shared by all stores
// of the application and keyed by the open project's id: a read-modify-write
// never interleaves with another one of the same project, and projects never
// wait for each other. The queue and the backend are taken when the call is
// made, so an operation called before a switch of projects still acts on the
// project it was called for. UI thread only; folder work is synchronous.
//
// Reading: a missing file, bytes that are not UTF-8 and text that is not JSON
// (nested too deep included) are no marks, which the next write replaces.
// JSON of another shape fails the operation with a ParseError naming the file,
// and nothing is written. Backend errors (StorageError) reach the caller and
// leave the old file whole; either way later operations still run.
class AiMarksRepository : public AiMarksRepositoryPort
{
public:
    static constexpr QStringView path = u".tolvi/local/ai_marks.json";

    // The session must outlive the store.
    explicit AiMarksRepository(data::ProjectSession &session);

    QCoro::Task<QSet<QString>> marksFor(QString docId) override;
    QCoro::Task<void> add(AiMarks marks) override;
    QCoro::Task<void> remove(AiMarks marks) override;
    QCoro::Task<AiMarks> take(AiMarks marks) override;
    QCoro::Task<void> prune(QString docId, QSet<QString> keep) override;
    QCoro::Task<void> clear(std::optional<QString> docId = std::nullopt) override;

    // How many projects have operations queued or running (for tests).
    static int busyProjects();

private:
    // Document id to its paragraph ids in the file's order, without repeats.
    using Stored = QMap<QString, QStringList>;
    using Operation = std::function<void(format::StorageBackend &)>;

    // Runs `operation` once every operation queued before it on the open
    // project has ended; StateError "No project open" without a folder.
    QCoro::Task<void> serial(Operation operation);

    static Stored read(const format::StorageBackend &backend);
    static void save(format::StorageBackend &backend, const Stored &marks);

    data::ProjectSession &m_session;
};

} // namespace tolvi::ai
