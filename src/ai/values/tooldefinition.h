#pragma once

#include "common/json/json.h"

#include <QString>

namespace tolvi::ai {

// One tool as the model is told of it: the parameters are the JSON Schema of
// its arguments.
struct ToolDefinition
{
    QString name;
    QString description;
    json::Object parameters;

    // {"name", "description", "parameters"} in this order.
    json::Object toJson() const
    {
        return {{QStringLiteral("name"), name}, {QStringLiteral("description"), description},
                {QStringLiteral("parameters"), parameters}};
    }
    bool operator==(const ToolDefinition &) const = default;
};

} // namespace tolvi::ai
