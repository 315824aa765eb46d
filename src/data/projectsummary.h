#pragma once

#include "format/projecttype.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <iterator>
#include <optional>

namespace tolvi::data {

struct Project;

// A caret: a stable paragraph id and a UTF-16 offset in its plain text.
struct CursorPosition
{
    QString paragraphId;
    int offset = 0;
    bool operator==(const CursorPosition &) const = default;
};

// Typed or dictated, remembered per project and stored by its name.
enum class InputMode { Typed, Dictated };
struct InputModeInfo
{
    InputMode mode;
    QStringView name;
};
inline constexpr InputModeInfo inputModes[] = {
    {InputMode::Typed, u"typed"},
    {InputMode::Dictated, u"dictated"},
};
static_assert(std::size(inputModes) == 1 + int(InputMode::Dictated));
inline QString inputModeName(InputMode mode) { return inputModes[int(mode)].name.toString(); }
// Exactly "dictated" is Dictated; anything else reads as Typed.
inline InputMode inputModeFromName(QStringView name)
{
    return name == u"dictated" ? InputMode::Dictated : InputMode::Typed;
}

// One row of the project library. Times are local, in whole seconds.
struct ProjectSummary
{
    QString id;
    QString title;
    format::ProjectType type = format::ProjectType::Novel;
    QString path;
    QDateTime createdAt;
    QDateTime lastOpenedAt;
    std::optional<QString> lastDocId;
    std::optional<CursorPosition> cursor;
    double scroll = 0.0;
    InputMode inputMode = InputMode::Typed;
    std::optional<QDateTime> lastBackupAt;
    std::optional<QDateTime> lastChangeAt;
    std::optional<QDateTime> deletedAt;

    static ProjectSummary fromRow(const Project &row);

    // Never changed counts as backed up; changed but never backed up does
    // not; otherwise the backup must not be before the change (a change and a
    // backup within one second count as backed up).
    bool backedUp() const
    {
        if (!lastChangeAt)
            return true;
        if (!lastBackupAt)
            return false;
        return *lastBackupAt >= *lastChangeAt;
    }
    bool isDeleted() const { return deletedAt.has_value(); }

    bool operator==(const ProjectSummary &) const = default;
};

} // namespace tolvi::data
