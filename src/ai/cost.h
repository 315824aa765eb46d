#pragma once

#include "ai/values/chatmessage.h"
#include "ai/values/llmclient.h"
#include "ai/values/modelinfo.h"
#include "ai/values/scope.h"
#include "ai/values/tooldefinition.h"

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::ai {

// A low and a high guess of what a request costs, in US dollars.
struct CostEstimate
{
    double lowUsd = 0;
    double highUsd = 0;

    bool operator==(const CostEstimate &) const = default;
    // "CostEstimate($0.0360-$0.0607)".
    QString toString() const;
};

// How a project request of a scope is assumed to grow turn by turn.
struct ScopeAllowance
{
    int perTurnTokens = 0;
    int maxGrowthTokens = 0;
    int turnsLow = 0;
    int turnsHigh = 0;

    static ScopeAllowance of(ScopeKind kind);
};

// A rough count: a quarter token per UTF-16 unit, four per message, and the
// tools' compact JSON.
qint64 estimateMessagesTokens(const QList<ChatMessage> &messages, const QList<ToolDefinition> &tools);
qint64 estimateRequestTokens(const ChatRequest &request);
CostEstimate estimateCost(qint64 promptTokens, qint64 largestReply, const ModelInfo &model,
                          qint64 expectedOutputTokens = 400, std::optional<ScopeKind> scope = std::nullopt);

// The money of one running request: lowers its reply budget so it cannot
// pass the cap, and adds up what the replies cost.
class CostGuard
{
public:
    // The cap is clamped to 0..5 US dollars.
    CostGuard(double capUsd, double warnUsd);

    double warnUsd() const { return m_warnUsd; }
    double capUsd() const { return m_capUsd; }
    double spentUsd() const { return m_spentUsd; }
    const Usage &usage() const { return m_usage; }

    // Adds the reply's tokens and returns what they cost.
    double record(const Usage &usage, const ModelInfo &model);
    // The reply budget to send with, or none when even the smallest reply
    // would pass the cap. `reasoningExtra` is what the model's client adds
    // on top of the budget: budget and extra together must fit the room.
    std::optional<qint64> fitOutput(const ModelInfo &model, const ChatRequest &request, qint64 minTokens = 1024,
                                    qint64 reasoningExtra = 0) const;

private:
    double m_warnUsd;
    double m_capUsd;
    double m_spentUsd = 0;
    Usage m_usage;
};

} // namespace tolvi::ai
