#pragma once

#include "projectrepository.h"
#include "projectsession.h"
#include "projectsummary.h"

#include "common/state/lifetime.h"
#include "export/importbuilder.h"
#include "format/documenttext.h"
#include "format/projecttype.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::data {

struct ImportResult
{
    QStringList documentIds;   // the new text documents in order
    bool operator==(const ImportResult &) const = default;
};

// Markdown, plain text, Word and Fountain files as a new project or as a new
// folder at the end of the open project's draft. UI thread only.
//
// Errors: FormatError for an extension we cannot read ("Tolvi can import
// .md, .txt, .docx and .fountain files") and for a file with nothing in it
// ("Nothing to import in this file"), both before anything is written; the
// importers' own errors (a DOCX that is not a zip) pass through.
class ImportService
{
public:
    ImportService(ProjectSession &session, ProjectRepository &projects);

    static QList<exporting::ImportedDocument> parse(const QString &name, const QByteArray &bytes);
    static format::ProjectType typeFor(const QString &name);
    // Fresh paragraph ids throughout; line feeds in runs become U+2028.
    static format::DocumentText toText(const QList<exporting::ExportBlock> &blocks);
    // For a project of `type`: in a script project a line feed inside a block
    // starts a new paragraph of the same kind (a script file keeps no line
    // breaks inside a paragraph); in any other project it is toText above.
    static format::DocumentText toText(const QList<exporting::ExportBlock> &blocks, format::ProjectType type);

    // The sentence that says what of the file the import leaves out (a
    // Fountain file's notes, boneyard, synopses and other title-page
    // entries); nothing when it leaves nothing out.
    static std::optional<QString> leftOut(const QString &name, const QByteArray &bytes);

    // A Fountain file's title page gives the new project its title, when it
    // has one, and its author.
    // A failure after the project was made takes it back (row and folder).
    QCoro::Task<ProjectSummary> importAsNewProject(QString name, QByteArray bytes, format::ProjectType type);
    // Throws StateError "No project open" when no project is open. A failure
    // before the binder names the new documents deletes the files written for
    // them (and their entries in the record), so binder and folder are as
    // they were.
    QCoro::Task<ImportResult> importIntoCurrent(QString name, QByteArray bytes);

private:
    ProjectSession &m_session;
    ProjectRepository &m_projects;
    // Checked after each await: the database may answer after this is gone.
    Lifetime m_lifetime;
};

} // namespace tolvi::data
