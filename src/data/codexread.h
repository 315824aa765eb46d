#pragma once

#include "format/codexentry.h"
#include "format/projectfolder.h"

#include <QList>
#include <QStringList>

namespace tolvi::data {

struct CodexRead
{
    QList<format::CodexEntry> entries; // by name (case-folded), then path
    QStringList problems;              // one sentence per file passed over
};

// Every codex entry that can be read. A file that cannot (a hand edit or a
// sync tool left it without its header) is passed over as it is and named in
// `problems`, so one bad file hides neither the codex nor blocks a change.
CodexRead readCodexLeniently(const format::ProjectFolder &folder);

} // namespace tolvi::data
