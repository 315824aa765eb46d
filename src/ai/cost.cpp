/*
 * Estimates tokens and dollars for a request before it is sent, and keeps the running total while
 * it goes on. Token counts come from text lengths, and prices are per million tokens, with a
 * second set for long prompts. estimateCost gives a range for one reply or for a run of several
 * turns. CostGuard links the steps of a run: record() adds to m_spentUsd, and the next fitOutput()
 * sizes the reply by what is left under the cap.
 */
#include "ai/cost.h"

#include "common/json/json.h"

#include <algorithm>
#include <cmath>

namespace tolvi::ai {

namespace {

// Rounds up: 4 units give 1 token, 5 give 2, and an empty text gives 0.
qint64 quarterUp(qsizetype length) { return (qint64(length) + 3) / 4; }

// The model's prices for a prompt of this size: its long-prompt prices once
// the prompt is above their threshold.
std::pair<double, double> pricesFor(const ModelInfo &model, qint64 promptTokens)
{
    // A prompt exactly at the threshold still pays the normal prices.
    if (model.longPrompt && promptTokens > model.longPrompt->thresholdTokens)
        return {model.longPrompt->usdPerMInput, model.longPrompt->usdPerMOutput};
    return {model.usdPerMInput, model.usdPerMOutput};
}

} // namespace

QString CostEstimate::toString() const
{
    return QStringLiteral("CostEstimate($") + QString::number(lowUsd, 'f', 4) + QStringLiteral("-$")
        + QString::number(highUsd, 'f', 4) + QLatin1Char(')');
}

ScopeAllowance ScopeAllowance::of(ScopeKind kind)
{
    switch (kind) {
    case ScopeKind::Scene:
        return {1500, 6000, 2, 6};
    case ScopeKind::Chapter:
        return {5000, 25000, 3, 10};
    case ScopeKind::Book:
        break;
    }
    return {15000, 90000, 4, 20};
}

qint64 estimateMessagesTokens(const QList<ChatMessage> &messages, const QList<ToolDefinition> &tools)
{
    qint64 total = 0;
    for (const ChatMessage &message : messages) {
        total += quarterUp(message.content.size()) + 4;
        for (const ToolCall &call : message.toolCalls) {
            // The raw argument text is counted when there is one; otherwise the input is written
            // out as JSON to get a length.
            const QString arguments =
                call.rawArguments ? *call.rawArguments : json::writeCompact(json::Value(call.input));
            total += quarterUp(call.name.size()) + quarterUp(arguments.size());
        }
    }
    for (const ToolDefinition &tool : tools)
        total += quarterUp(json::writeCompact(json::Value(tool.toJson())).size());
    return total;
}

qint64 estimateRequestTokens(const ChatRequest &request) { return estimateMessagesTokens(request.messages, {}); }

CostEstimate estimateCost(qint64 promptTokens, qint64 largestReply, const ModelInfo &model,
                          qint64 expectedOutputTokens, std::optional<ScopeKind> scope)
{
    const qint64 expected = expectedOutputTokens;
    if (!scope)
        return {model.usdFor(promptTokens, expected), model.usdFor(promptTokens, std::max(expected, largestReply))};
    const ScopeAllowance allowance = ScopeAllowance::of(*scope);
    // The prompt is paid for on every turn, and the growth is spread evenly so that the last turn
    // carries all of it. For a Scene and a prompt of 10000: 2 * 10000, plus 750 and 1500 for the
    // two turns, is 22250. The inner + 1 rounds an odd product up when it is halved.
    const qint64 lowInput =
        promptTokens * allowance.turnsLow + (qint64(allowance.perTurnTokens) * (allowance.turnsLow + 1) + 1) / 2;
    const qint64 highInput =
        promptTokens * allowance.turnsHigh + (qint64(allowance.maxGrowthTokens) * (allowance.turnsHigh + 1) + 1) / 2;
    // The last argument is the prompt size of the final turn, the largest of the run, as opposed
    // to the sum over the turns.
    const double low = model.usdFor(lowInput, expected * allowance.turnsLow, promptTokens + allowance.perTurnTokens);
    const double high = model.usdFor(highInput, allowance.turnsHigh * std::max(expected, largestReply / 4),
                                     promptTokens + allowance.maxGrowthTokens);
    return {low, high};
}

// A NaN cap becomes 0, since clamp would let it through and comparisons with it would be false.
CostGuard::CostGuard(double capUsd, double warnUsd)
    : m_warnUsd(warnUsd), m_capUsd(std::clamp(std::isnan(capUsd) ? 0.0 : capUsd, 0.0, 5.0))
{
}

double CostGuard::record(const Usage &usage, const ModelInfo &model)
{
    m_usage = m_usage + usage;
    // Priced by this reply's own input, not the total so far, because the long-prompt threshold
    // applies to a single prompt.
    const auto [input, output] = pricesFor(model, usage.inputTokens);
    const double cost = (double(usage.inputTokens) * input + double(usage.outputTokens) * output) / 1'000'000.0;
    m_spentUsd += cost;
    return cost;
}

std::optional<qint64> CostGuard::fitOutput(const ModelInfo &model, const ChatRequest &request, qint64 minTokens,
                                           qint64 reasoningExtra) const
{
    const qint64 budget = std::min<qint64>(request.maxTokens, model.maxOutputTokens);
    const qint64 prompt = std::max<qint64>(0, estimateRequestTokens(request));
    const auto [input, output] = pricesFor(model, prompt);
    if (output > 0) {
        // The money left after the prompt, turned into output tokens. With a cap of $0.10, $0.04
        // spent and 10000 prompt tokens at $3 per million, $0.03 is left; at $15 per million that
        // buys about 2000 tokens.
        const double roomExact = (m_capUsd - m_spentUsd - double(prompt) * input / 1'000'000.0) / output * 1'000'000.0;
        // A room beyond any budget needs no exact figure, and stays in range.
        const qint64 room = roomExact >= 9.0e15 ? qint64(9.0e15) : qint64(std::floor(roomExact));
        const qint64 usable = room - std::max<qint64>(0, reasoningExtra);
        // A budget smaller than minTokens lowers the bar to itself, so a request for a short reply
        // is not refused for being short. A negative room, with the cap already passed, ends here
        // for any budget above zero.
        if (usable < std::min(minTokens, budget))
            return std::nullopt;
        return std::min(budget, usable);
    }
    // With free output there is nothing to divide by and no reply length to limit; only the
    // prompt's cost can pass the cap, and landing exactly on it is allowed.
    if (m_spentUsd + double(prompt) * input / 1'000'000.0 > m_capUsd)
        return std::nullopt;
    return budget;
}

} // namespace tolvi::ai
