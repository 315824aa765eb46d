#pragma once

#include <QString>

namespace tolvi::plan {

// The word a plural codex label stands for in texts: lower case, one
// trailing "s" removed ("Characters" gives "character").
QString singularOf(const QString &pluralLabel);

} // namespace tolvi::plan
