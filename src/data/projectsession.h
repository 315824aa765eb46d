#pragma once

#include "common/state/broadcast.h"
#include "openproject.h"
#include "projectrepository.h"

#include "common/clock.h"
#include "export/projectsessionport.h"
#include "common/state/lifetime.h"
#include "common/state/turns.h"
#include "format/projectfolder.h"
#include "format/snapshotmanifest.h"
#include "format/storagebackend.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::data {

// The one open project: its folder handle and its OpenProject value. Every
// repository that reads or writes the open project's files goes through
// folder() and current().
//
// Threads: the UI thread. Folder work (snapshots, reads, verified writes) is
// synchronous; the library updates are awaited on the database worker.
// mutateStructure and updateMeta take turns: each reads current() only once
// the edits started before it have published, so overlapping edits from
// different holders never overwrite each other.
//
// The three streams deliver to the listeners subscribed when an event is sent
// and never replay; a late listener reads current().
//
// It is also what the export reads of the open project (ProjectSessionPort).
class ProjectSession : public exporting::ProjectSessionPort
{
public:
    // Makes the storage backend of a project folder; the local disk by default.
    using BackendFactory = std::function<std::shared_ptr<format::StorageBackend>(const QString &path)>;

    explicit ProjectSession(ProjectRepository &projects, BackendFactory backends = {},
                            const Clock &clock = systemClock());

    // The open folder; StateError "No project open" when none is.
    const format::ProjectFolder &folder() const;
    const std::optional<data::OpenProject> &current() const { return m_current; }
    // The line for the writer that the last open left, if any: a snapshot
    // restore cut short that the open finished. Replaced by the next open.
    const std::optional<QString> &openNotice() const { return m_openNotice; }

    // Opens the project of `summary`: outside changes are first kept in one
    // snapshot ("<n> files changed outside Tolvi") and acknowledged, then
    // project.json and structure.json are read. A failure leaves the project
    // open before as it was. The summary is used as given (its lastOpenedAt
    // is from before this open); the row is then stamped as opened.
    QCoro::Task<data::OpenProject> open(ProjectSummary summary);
    // Re-reads the files after someone else rewrote them (no snapshot; the
    // caller took one) and acknowledges them; also signals planChanges.
    QCoro::Task<void> reload();
    // Re-reads the library row, so that stamps such as a backup show.
    QCoro::Task<void> refreshSummary();
    // The function's error (StructureException) leaves everything unchanged.
    QCoro::Task<format::Structure> mutateStructure(std::function<format::Structure(const format::Structure &)> change,
                                                   format::SnapshotReason reason,
                                                   std::optional<QString> note = std::nullopt, bool snapshot = true);
    // A changed title also renames the project in the library (a second
    // snapshot, "Rename project").
    QCoro::Task<format::ProjectMeta> updateMeta(std::function<format::ProjectMeta(const format::ProjectMeta &)> change,
                                                QString note);
    void planChanged() { m_planChanges.send(); }
    void changesetApplied(const QString &request) { m_changesetsApplied.send(request); }
    // No file or database work.
    void close();

    Broadcast<std::optional<data::OpenProject>> &projectChanges() { return m_projectChanges; }
    Broadcast<> &planChanges() { return m_planChanges; }
    Broadcast<QString> &changesetsApplied() { return m_changesetsApplied; }

    static constexpr QStringView noProjectOpen = u"No project open";

    // The port of the export.
    std::optional<exporting::ProjectSessionPort::OpenProject> openProject() const override;
    bool hasOpenFolder() const override { return m_folder.has_value(); }
    format::DocumentText readText(const QString &path) const override;
    std::optional<format::ProjectFolder> openFolder() const override { return m_folder; }

private:
    format::ProjectFolder makeFolder(const QString &path) const;
    // current(), or StateError "No project open".
    const data::OpenProject &requireCurrent() const;
    // Publishes `next` when the same project is still open (an edit may
    // finish after the writer switched projects).
    void publish(const QString &id, data::OpenProject next);

    ProjectRepository &m_projects;
    BackendFactory m_backends;
    const Clock &m_clock;
    std::optional<format::ProjectFolder> m_folder;
    std::optional<QString> m_openNotice;
    std::optional<data::OpenProject> m_current;
    Broadcast<std::optional<data::OpenProject>> m_projectChanges;
    Broadcast<> m_planChanges;
    Broadcast<QString> m_changesetsApplied;
    Turns m_edits;
    // The database may answer after the session is gone (its worker hands
    // out the last replies as it closes, after the session was destroyed).
    Lifetime m_lifetime;
};

} // namespace tolvi::data
