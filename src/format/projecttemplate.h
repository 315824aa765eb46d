#pragma once

#include "documenttext.h"
#include "projecttype.h"
#include "structure.h"

#include <QMap>
#include <QString>

namespace tolvi::format {

// The skeleton of a new project of one type: the binder roots, a folder where
// the type has one, and a first, empty document ready to write in.
struct ProjectTemplate
{
    Structure structure;
    QMap<QString, DocumentText> initialTexts;   // relative path -> text; one entry
    QString firstDocumentId;

    // The one rule for a document's file: "text/" + id + "." + the type's
    // extension ("md", or "fountain" for scripts).
    static QString textPath(const QString &documentId, ProjectType type);

    // Fresh 8-digit ids throughout; no file work.
    static ProjectTemplate build(ProjectType type);

    bool operator==(const ProjectTemplate &) const = default;
};

} // namespace tolvi::format
