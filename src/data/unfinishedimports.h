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

    // Marks the new, empty `folder` before anything else is written into it.
    // Throws UserError when the mark cannot be written.
    explicit UnfinishedImportMark(QString folder);
    ~UnfinishedImportMark();
    UnfinishedImportMark(const UnfinishedImportMark &) = delete;
    UnfinishedImportMark &operator=(const UnfinishedImportMark &) = delete;

    // The import is complete and the project in the library: the mark goes,
    // durably. Throws UserError when it cannot be removed.
    void finish();

private:
    QString m_folder;
    int m_fd = -1;
};

// Removes, folder and row, every import left unfinished in the folders
// directly under the repository's projects root. Only a real folder (not a
// link) whose mark is a regular file that no running import holds is
// removed; anything else that looks like a mark is passed over with a line
// in the log. Returns how many were removed.
QCoro::Task<int> removeUnfinishedImports(ProjectRepository &projects);

} // namespace tolvi::data
