#pragma once

#include "data/projectrepository.h"
#include "data/projectsummary.h"
#include "format/storagebackend.h"
#include "scriv/importwording.h"
#include "scriv/scrivimporter.h"
#include "scriv/scrivpackage.h"
#include "scriv/scrivstorage.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace tolvi::scriv {

// A failure of the Scrivener import worded for the writer; shown unchanged.
class ScrivImportFailure : public UserError
{
public:
    using UserError::UserError;
};

struct ScrivImportedProject
{
    data::ProjectSummary project;
    ScrivImportReport report;
};

// Turns a picked folder or zip into a Scrivener source, checks it without
// writing anything, and imports a package that passed into a new project
// folder of the library; a failed import leaves no folder behind. The
// Scrivener project is only read. UI thread.
class ScrivenerImportService
{
public:
    using Progress = ScrivImporter::Progress;

    // The repository must outlive the service.
    explicit ScrivenerImportService(data::ProjectRepository &projects, const Clock &clock = systemClock());
    virtual ~ScrivenerImportService() = default;

    // The folder itself when it holds a .scrivx file, else the one .scriv
    // folder directly inside it, else the folder itself (the check then says
    // what is wrong). Throws ScrivImportFailure for a folder that is gone or
    // holds several .scriv folders.
    QCoro::Task<ScrivSource> fromFolder(QString path) const;
    // Throws ScrivImportFailure with the zip reader's sentence.
    ScrivSource fromZip(const QString &name, QByteArray bytes) const;
    // Whether the folder directly holds a file ending in ".scrivx", any case.
    static QCoro::Task<bool> _hasScrivx(QString path);
    // Opens the source read-only and runs the preflight checks.
    QCoro::Task<ScrivOpenResult> check(ScrivSource source) const;
    // Imports the opened package as a new project of the library and sets it
    // to open on its first document. Every failure before the project is in
    // the library deletes the new folder and passes on; once it is in the
    // library the import stands, whatever the resume point and the summary's
    // read-back do.
    QCoro::Task<ScrivImportedProject> importAsNewProject(ScrivSource source, ScrivOpenResult opened,
                                                         Progress progress);

protected:
    // The seams of the library and the destination, so that tests can make
    // each of them fail.
    virtual std::shared_ptr<format::StorageBackend> destinationAt(const QString &folder);
    virtual QCoro::Task<data::ProjectSummary> registerFolder(QString path);
    virtual QCoro::Task<void> saveResume(QString id, QString documentId);
    virtual QCoro::Task<std::optional<data::ProjectSummary>> get(QString id);

private:
    data::ProjectRepository &m_projects;
    const Clock &m_clock;
};

} // namespace tolvi::scriv
