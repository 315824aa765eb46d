#pragma once

#include "fileservice.h"

#include "common/state/cubit.h"
#include "data/importservice.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tolvi::shell {

struct ImportState
{
    bool busy = false;
    std::optional<QString> message;
    std::optional<QString> openDocId;       // after an import into the open project
    std::optional<QString> openProjectId;   // after an import as a new project
    bool operator==(const ImportState &) const = default;
};

// Imports a picked Markdown, text, Word or Fountain file. A file we cannot
// read ends not busy with its sentence as the notice; other failures (a
// broken database, a full disk) propagate to the caller. UI thread only.
class ImportCubit : public Cubit<ImportState>
{
public:
    // Both services must outlive the holder.
    ImportCubit(data::ImportService &imports, FileService &files);

    QCoro::Task<void> importIntoCurrent();
    QCoro::Task<void> importAsNewProject();

private:
    enum class Target { Current, NewProject };
    QCoro::Task<void> run(Target target);

    data::ImportService &m_imports;
    FileService &m_files;
};

} // namespace tolvi::shell
