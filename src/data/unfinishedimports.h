#pragma once

#include "projectrepository.h"

#include <QCoroTask>
#include <QString>
#include <QStringView>

namespace tolvi::data {

// The mark of a project folder that an import is still filling:
// ".tolvi/import-unfinished" inside it, locked for as long as the import
// runs. A crash lets go of the lock but leaves the file, so the next start
// knows the folder (and a row that names it) for debris and removes both.
class UnfinishedImportMark
{
public:
    static constexpr QStringView relativePath = u".tolvi/import-unfinished";

    // A hidden folder of an import that is being made: "." + "import-" + a
    // fresh UUID, directly under the projects root.
    static bool isMakingName(QStringView name);

    // Makes the new project folder for `title` with its mark already inside:
    // the folder is made under a hidden name of its own, locked, marked, and
    // then moved to the first free name (folder()). A crash before the move
    // leaves only that hidden folder, which the next start also takes back.
    // Throws UserError when the folder or the mark cannot be made; nothing is
    // left then.
    UnfinishedImportMark(const ProjectRepository &projects, const QString &title);
    // Marks the new, empty `folder` before anything else is written into it.
    // Throws UserError when the mark cannot be written.
    explicit UnfinishedImportMark(QString folder);
    ~UnfinishedImportMark();
    UnfinishedImportMark(const UnfinishedImportMark &) = delete;
    UnfinishedImportMark &operator=(const UnfinishedImportMark &) = delete;

    // The import is complete and the project in the library: the mark goes,
    // durably. Throws UserError when it cannot be removed.
    void finish();

    const QString &folder() const { return m_folder; }

private:
    void mark();

    QString m_folder;
    int m_fd = -1;
    int m_folderFd = -1; // the hidden folder's lock while it is being made
};

// Removes, folder and row, every import left unfinished in the folders
// directly under the repository's projects root. Only a real folder (not a
// link) whose mark is a regular file that no running import holds is
// removed; anything else that looks like a mark is passed over with a line
// in the log. A hidden folder of an import being made goes too when it is a
// real folder of this user that no running import holds. Returns how many
// were removed.
QCoro::Task<int> removeUnfinishedImports(ProjectRepository &projects);

} // namespace tolvi::data
