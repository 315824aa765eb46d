#pragma once

#include "ai/aimodepolicy.h"
#include "ai/proposalkind.h"
#include "ai/values/tooldefinition.h"
#include "common/json/json.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace tolvi::ai {

// A built-in tool with what the request filter needs to know of it.
struct ToolEntry
{
    ToolDefinition definition;
    ProposalKind kind = ProposalKind::Answer;
    bool readsOrChangesPlan = false;
};

// The 26 tools in the order they are offered, built once.
const QList<ToolEntry> &allTools();
// The entry named `name`, or null.
const ToolEntry *toolNamed(QStringView name);

// The tools a request may use, in the order of allTools: none when the AI is
// off; no prose-writing tools in AI editing; no Plan tools unless the scope
// includes the Plan; no fuzz without a fuzzer model. Each carries the
// writer's non-blank description override ("tool." and its name).
QList<ToolDefinition> toolsFor(AiModePolicy mode, bool fuzzerAvailable, bool includesPlan);

} // namespace tolvi::ai
