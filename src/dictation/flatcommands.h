#pragma once

#include "dictation/command.h"
#include "dictation/flatdoc.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace tolvi::dictation {

// Carries out a text-local command on the flat document. `lastInserted` is the
// text dictation inserted last (what "scratch that" takes back);
// `sceneSeparator` is the project's scene separator. Commands that belong to
// the state holder or the application come back NotTextLocal with the document
// unchanged. Pure; never throws.
EditResult applyCommand(const FlatDoc &doc, const Command &command, const std::optional<QString> &lastInserted,
                        QStringView sceneSeparator);

// The short confirmation text of a command, as its chip shows it.
QString commandLabel(const Command &command);

} // namespace tolvi::dictation
