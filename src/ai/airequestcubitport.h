#pragma once

#include "airequests.h"
#include "humaniser.h"
#include "requestintent.h"
#include "scope.h"

#include "common/state/subscription.h"
#include "data/changeset.h"

#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>

namespace tolvi::ai {

enum class AiPhase { Idle, Composing, Running, Proposal, Answer, Changeset, Failed };

// What an accept found: the paragraph replaced, changed since the request,
// or no longer there.
enum class AcceptOutcome { Applied, Changed, Gone };

// One proposed text of a paragraph request and its writing-rule findings.
struct ParagraphAttempt
{
    QString text;
    QList<LintIssue> issues;

    bool operator==(const ParagraphAttempt &) const = default;
};

// What the plan, contents and the editor's proposal panel read of the one AI
// request.
struct AiRequestState
{
    AiPhase phase = AiPhase::Idle;
    RequestKind kind = RequestKind::Paragraph;
    std::optional<QString> docId;
    // The request text the writer gave.
    QString text;
    // The paragraph as it read when the request was made.
    QString paragraphText;
    QList<ParagraphAttempt> attempts;
    int selected = 0;
    std::optional<QString> progress;
    std::optional<QString> error;
    // Changed or gone after an accept that could not replace the paragraph.
    std::optional<AcceptOutcome> acceptBlocked;
    // The tag given at start, such as "mindmap:" and an idea id.
    std::optional<QString> inlineTag;
    // The selected changeset of the request, or none when it has none.
    std::optional<data::changes::Changeset> changeset;
    // Changeset item ids the writer set aside.
    QSet<QString> rejected;
    // Shown for an incomplete AI changeset.
    std::optional<QString> incompleteMessage;

    bool operator==(const AiRequestState &) const = default;

    // The selected attempt, its index clamped to the list; none without attempts.
    const ParagraphAttempt *attempt() const
    {
        if (attempts.isEmpty())
            return nullptr;
        return &attempts.at(std::clamp(selected, 0, int(attempts.size()) - 1));
    }
    bool hasProposal() const
    {
        return phase == AiPhase::Proposal || (phase == AiPhase::Failed && !attempts.isEmpty());
    }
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
