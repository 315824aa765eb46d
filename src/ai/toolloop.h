#pragma once

#include "ai/aimodepolicy.h"
#include "common/canceltoken.h"
#include "ai/cost.h"
#include "ai/values/humaniser.h"
#include "ai/values/llmclient.h"
#include "ai/values/modelinfo.h"
#include "ai/projectoutcome.h"
#include "ai/values/scope.h"

#include "format/structure.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tolvi::ai {

// The second model that rewrites text on request during a project run.
struct Fuzzer
{
    LlmClient *client = nullptr;
    ModelInfo model;
    // The current text of the "fuzz" instruction.
    QString instructions;
    int maxTokens = 16000;
};

using ProgressCallback = std::function<void(const LoopProgress &)>;

// The reach of a request about a document: a scene for a scene, a chapter
// for anything else in the manuscript, the whole book for the rest.
Scope resolveScope(const format::Structure &structure, ScopeKind kind, const std::optional<QString> &docId,
                   bool includePlan);

// "this scene", "this chapter", "the whole book".
QString scopeText(ScopeKind kind);

// The loop that would let the model read the project through tools and
// propose changes over several turns. This build has no tool support, so a
// run fails at once and nothing is sent.
class ToolLoop
{
public:
    static QString systemPrompt(ModelFamily family, bool fuzzerAvailable, const Humaniser *rules, AiModePolicy mode,
                                Scope scope);

    // Throws "AI is off." in the off mode, else ToolsUnsupportedException.
    static QCoro::Task<LoopResult> run(CancelToken cancel, LlmClient &client, std::optional<Fuzzer> fuzzer,
                                       CostGuard &guard, AiModePolicy mode, ProgressCallback onProgress);
};

} // namespace tolvi::ai
