#pragma once

#include "scrivpackage.h"

#include "format/documenttext.h"
#include "format/projecttype.h"

#include <optional>

namespace tolvi::scriv {

// The kind of project an import creates, from the template the Scrivener
// project was made from, whether any item is a script, and the script
// format's name.
format::ProjectType scrivProjectType(const std::optional<ScrivTemplateInfo> &templateInfo, bool hasScript,
                                     const std::optional<QString> &scriptFormatName);

// The top-level .scrivx file's name without ".scrivx"; else, and always for the
// older layout's fixed "project.scrivx", the source's name without ".zip" and
// ".scriv". Trimmed; "Scrivener project" when nothing is left.
QString scrivProjectTitle(const ScrivPackage &package, const QString &sourceName);

// The labels that a character or place sheet's lines define: a line of at
// most 60 characters ending in ":", in order of first appearance, each once.
QStringList sheetFields(const format::DocumentText &text);

} // namespace tolvi::scriv
