#pragma once

#include "chatmessage.h"
#include "llmexception.h"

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
    QList<ChatMessage> transcript;
    std::optional<LlmException> error;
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
