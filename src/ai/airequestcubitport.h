#pragma once

#include "ai/airequeststate.h"

#include "common/state/subscription.h"

#include <QString>

#include <functional>
#include <optional>

namespace tolvi::ai {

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
    // Whether a project request may read the Plan.
    bool includePlan = true;
    // A spoken request: dictated words go on into its text.
    bool voice = false;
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

    // The proposal's operations; each does nothing without a proposal.
    // Selects attempt n when 0 <= n < the number of attempts.
    virtual void selectAttempt(int n) = 0;
    // Replaces the selected attempt's text with the dash fix and lints it again.
    virtual void fixDashes() = 0;
    // Cancels a running request (nothing changed); otherwise dismisses.
    virtual void cancel() = 0;
    virtual void rejectProposal() = 0;
    virtual void acceptProposal() = 0;
    // acceptProposal even when the paragraph changed since the request.
    virtual void acceptAnyway() = 0;
    virtual void insertAtCursor() = 0;
};

} // namespace tolvi::ai
