#pragma once

#include "ai/values/chatmessage.h"
#include "ai/values/llmexception.h"

#include "data/changeset.h"

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::ai {

// One change the model proposed in a project request. The tool loop adds what
// the change is; the callers here read only why.
struct Proposal
{
    QString reason;
};

// Why a project request's loop stopped.
enum class LoopStop { Finished, ModelEnded, MaxTurns, CostCap, CutOff, Cancelled, Error };

// What the loop of one project request produced.
struct LoopResult
{
    QList<Proposal> proposals;
    std::optional<QString> summary;
    LoopStop stop = LoopStop::Finished;
    // The conversation as sent and received.
    QList<ChatMessage> transcript;
    std::optional<LlmException> error;
    // What the run cost, in US dollars, and the model calls it made.
    double usd = 0;
    int turns = 0;

    // The line the review shows for a run that stopped early; none when it
    // finished or the model ended.
    std::optional<QString> incompleteMessage() const;
};

// What a running project request reports while it works.
struct LoopProgress
{
    int step = 0;
    QString activity;
    double spent = 0;
};

// A project request or scene draft as its callers handle it.
struct ProjectOutcome
{
    LoopResult result;
    // None when the request produced no changeset.
    std::optional<data::changes::Changeset> changeset;
    QList<Proposal> skipped;
};

} // namespace tolvi::ai
