#pragma once

#include "common/state/cubit.h"
#include "scriv/import/scrivenerimportservice.h"
#include "shell/fileservice.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::scriv {

enum class ScrivImportPhase : unsigned char { Idle, Checking, Confirm, Blocked, Importing, Done, Failed };

// "ScrivImportPhase.importing" and the like; diagnostics only.
QString toString(ScrivImportPhase phase);

struct ScrivImportState
{
    ScrivImportPhase phase = ScrivImportPhase::Idle;
    QStringList warnings;              // blockers in blocked, warnings in confirm
    int done = 0;                      // only while importing
    int total = 0;
    std::optional<QString> sourceName;
    std::optional<QString> message;    // only in failed
    std::optional<QString> projectId;  // only in done
    std::optional<ScrivImportReport> report;

    bool operator==(const ScrivImportState &) const = default;
};

// Drives one Scrivener import at a time: choosing a folder or a zip, the
// check, the writer's confirmation of the warnings, the import and its
// outcome, every failure as one sentence. UI thread.
class ScrivenerImportCubit : public Cubit<ScrivImportState>
{
public:
    // Both services must outlive the holder.
    ScrivenerImportCubit(ScrivenerImportService &imports, shell::FileService &files);

    // Each runs one choice as far as it goes without the writer; completes in
    // idle, blocked, confirm, done or failed.
    QCoro::Task<void> chooseFolder();
    QCoro::Task<void> chooseZip();
    // Imports after the writer confirmed the warnings; only in confirm.
    QCoro::Task<void> continueImport();
    // Back to the initial state, except while importing. A choice still
    // running then never imports, though its check may still publish.
    void reset();

private:
    enum class Pick : unsigned char { Folder, Zip };
    QCoro::Task<void> choose(Pick pick);
    QCoro::Task<std::optional<ScrivSource>> pickSource(Pick pick);
    QCoro::Task<void> runImport();
    void fail(const QString &message);
    void publishImporting(int done, int total);

    ScrivenerImportService &m_imports;
    shell::FileService &m_files;
    std::optional<ScrivSource> m_source;
    std::optional<ScrivOpenResult> m_opened;
    // Counts resets, so that a running choice knows it was reset.
    quint64 m_generation = 0;
};

} // namespace tolvi::scriv
