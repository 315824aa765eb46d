#pragma once

#include "airequests.h"
#include "scope.h"

#include "common/state/subscription.h"
#include "data/changeset.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tolvi::ai {

enum class AiPhase { Idle, Composing, Running, Proposal, Answer, Changeset, Failed };

// What the plan and contents read of the one AI request.
struct AiRequestState
{
    AiPhase phase = AiPhase::Idle;
    // The tag given at start, such as "mindmap:" and an idea id.
    std::optional<QString> inlineTag;
    // The selected changeset of the request, or none when it has none.
    std::optional<data::changes::Changeset> changeset;
    // Changeset item ids the writer set aside.
    QSet<QString> rejected;
    // Shown for an incomplete AI changeset.
    std::optional<QString> incompleteMessage;

    bool operator==(const AiRequestState &) const = default;
};

// The named arguments of AiRequestCubitPort::start.
struct AiStart
{
    QString text;
    std::optional<AiCommand> command;
    // None: the editor's open document.
    std::optional<QString> docId;
    ScopeKind scope = ScopeKind::Chapter;
    bool projectWide = false;
    std::optional<AiFollowUp> followUp;
    std::optional<QString> inlineTag;
    bool send = false;
};

// The AI request state holder as the plan and contents drive it. With the AI
// mode off all three operations do nothing.
class AiRequestCubitPort
{
public:
    virtual ~AiRequestCubitPort() = default;

    virtual const AiRequestState &state() const = 0;
    virtual Subscription listen(std::function<void(const AiRequestState &)> listener) = 0;
    // Drops (cancelling) a running request and composes a new one.
    virtual void start(AiStart request) = 0;
    // Cancels a running request and, unless idle, publishes a fresh idle state.
    virtual void dismiss() = 0;
    // From proposal, changeset, answer or failed: composes again and sends.
    virtual void tryAgain() = 0;
};

} // namespace tolvi::ai
