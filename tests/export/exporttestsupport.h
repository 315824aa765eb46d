#pragma once

#include "export/exportmodel.h"
#include "export/importbuilder.h"
#include "export/projectsessionport.h"

#include "format/projectfolder.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <ostream>

// Readable QString values in failure output.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace tolvi::exporting::test {

// One line per document: «title/depth[/new] = block | block», blocks as
// «P:text» (runs «*i*», «**b**»), «H1:text», «kind:text», «~» for a break.
QString summary(const QList<ExportDocument> &documents);
QString summary(const QList<ImportedDocument> &documents);
QString summary(const ExportBlock &block);

// The session over a real project folder on disk.
class FolderSession : public ProjectSessionPort
{
public:
    std::optional<format::ProjectFolder> folder;
    std::optional<OpenProject> project;

    std::optional<OpenProject> openProject() const override { return project; }
    bool hasOpenFolder() const override { return folder.has_value(); }
    format::DocumentText readText(const QString &path) const override { return folder->readText(path); }
    std::optional<format::ProjectFolder> openFolder() const override { return folder; }
};

// A zip made with libzip from name → bytes, stored in the given order.
QByteArray makeZip(const QList<QPair<QString, QByteArray>> &entries);

} // namespace tolvi::exporting::test
