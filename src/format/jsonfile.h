#pragma once

#include "common/json/json.h"

#include <QByteArray>
#include <QString>

namespace tolvi::format {

// Parses the bytes of one stored JSON file (strict UTF-8, nesting capped) whose
// top level must be an object. Throws ParseError naming `fileName` and the line
// of the fault: bad bytes, bad JSON, too deep, or a top level that is no object.
json::Object parseJsonObjectFile(const QByteArray &bytes, const QString &fileName);

} // namespace tolvi::format
