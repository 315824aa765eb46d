#pragma once

#include "common/json/json.h"

#include <QString>

namespace tolvi::format {

// The one JSON writer of everything the project stores: keys sorted by UTF-16
// code units, two-space indentation, one item per line, "{}" and "[]" for empty
// containers, a final line feed. Equal maps always give equal text, so
// unchanged data writes unchanged bytes. Store the text as UTF-8.
// Throws UserError on a real number that is not finite (nothing is written).
QString encodeDeterministicJson(const json::Object &map);

} // namespace tolvi::format
