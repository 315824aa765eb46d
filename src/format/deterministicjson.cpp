/*
 * Wraps a JSON object as a value and hands it to the shared deterministic writer.
 */
#include "deterministicjson.h"

namespace tolvi::format {

QString encodeDeterministicJson(const json::Object &map)
{
    return json::writeDeterministic(json::Value(map));
}

} // namespace tolvi::format
