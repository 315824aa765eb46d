#pragma once

#include <QSet>
#include <QString>

#include <functional>

namespace tolvi::format {

// `digits` lower-case hexadecimal digits, each from one byte of the operating
// system's secure random source (its low four bits). No uniqueness check. The
// system asks for 12 (projects), 10 (changesets), 8 (binder nodes, plan notes,
// codex entries, mind-map nodes), 6 (temporary files) and 4 (snapshot suffixes).
QString newId(int digits);

// A 6-digit id not in `existing`; draws whole new ids until one is free.
QString newParagraphId(const QSet<QString> &existing = {});
// The same rule over any source of candidate ids (tests script the draws).
QString newParagraphId(const QSet<QString> &existing, const std::function<QString()> &draw);

} // namespace tolvi::format
