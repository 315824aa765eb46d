#pragma once

#include "format/documenttext.h"
#include "format/projectfolder.h"
#include "format/projectmeta.h"
#include "format/structure.h"

#include <QString>

#include <optional>

namespace tolvi::exporting {

// What the export reads of the data layer's project session: the open
// project's meta and binder, and the texts of its open folder. The session
// implements it; tests use a fake over a real project folder.
class ProjectSessionPort
{
public:
    virtual ~ProjectSessionPort() = default;

    struct OpenProject
    {
        format::ProjectMeta meta;
        format::Structure structure;
    };

    // Nothing when no project is open.
    virtual std::optional<OpenProject> openProject() const = 0;
    virtual bool hasOpenFolder() const = 0;
    // The text at a project-relative path of the open folder, decoded by the
    // path's codec; a missing file is an empty text. Read and decode errors
    // (StorageError, ParseError) pass on.
    virtual format::DocumentText readText(const QString &path) const = 0;
    // The open project's folder; nothing when no folder is open.
    virtual std::optional<format::ProjectFolder> openFolder() const { return std::nullopt; }

protected:
    ProjectSessionPort() = default;
};

} // namespace tolvi::exporting
