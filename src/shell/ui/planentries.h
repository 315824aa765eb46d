#pragma once

// The plan's views that other tabs reach through the window's Providers, as
// the root registers them. Only the shapes are here, so a screen that looks
// one up needs no link to the plan's views.

#include "format/codexentry.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tolvi::plan {

// Who narrates: the narrator picker (the characters in the order given, the
// current picker value, and the inherit entry's text when there is one).
// Completes with "(unset)", "(outside)" or a character's id, or none.
struct NarratorPickerEntry
{
    std::function<QCoro::Task<std::optional<QString>>(QWidget *context, QList<format::CodexEntry> characters,
                                                      QString current, std::optional<QString> inherit)>
        pick;
};

// Asks the AI assistant to flesh out a codex entry from the whole book.
struct FleshOutCodexEntry
{
    std::function<void(QWidget *context, const QString &entryId, const QString &name)> fleshOut;
};

} // namespace tolvi::plan
