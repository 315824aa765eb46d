#pragma once

#include "data/openproject.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::shell {

// The headings that new codex entries of a kind ("character", "place") start
// with, as the Manage tab shows and edits them.

// "New characters start empty", or "New characters start with: " and the
// headings joined by ", ". No project open reads as no headings.
QString sheetSummary(const std::optional<data::OpenProject> &project, const QString &kind);

// The headings of an edited sheet: one per line, each trimmed, one colon at
// its very end removed and trimmed again; lines left empty are dropped.
QStringList sheetHeadings(const QString &text);

// "Character sheet" for "character", "Place sheet" for any other kind: the
// prompt's title and the snapshot's note.
QString sheetTitle(const QString &kind);

} // namespace tolvi::shell
