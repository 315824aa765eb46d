#pragma once

#include "ai/values/aicommand.h"
#include "ai/values/aimode.h"
#include "ai/values/airequests.h"
#include "ai/contextassembly.h"
#include "ai/cost.h"
#include "ai/paragraphattempt.h"
#include "ai/requestintent.h"
#include "ai/values/scope.h"

#include "data/changeset.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>

namespace tolvi::ai {

enum class AiPhase { Idle, Composing, Running, Proposal, Answer, Changeset, Failed };

inline constexpr QStringView aiPhaseNames[] = {u"idle",   u"composing", u"running", u"proposal",
                                               u"answer", u"changeset", u"failed"};
static_assert(std::size(aiPhaseNames) == 1 + int(AiPhase::Failed));
inline QStringView name(AiPhase phase) { return aiPhaseNames[int(phase)]; }

// What an accept found: the paragraph replaced, changed since the request,
// or no longer there.
enum class AcceptOutcome { Applied, Changed, Gone };

// The spoken commands a request answers to.
enum class AiVoiceCommand { Accept, Reject, Send, TryAgain, Cancel };

// One place an answer cites: a document, and a paragraph of it when the
// answer points that far.
struct Reference
{
    QString docId;
    std::optional<QString> paragraph;

    bool operator==(const Reference &) const = default;
};

// The one AI request the writer is composing, running or reviewing. Every
// view of the assistant rebuilds from it; nothing of it is stored. Lists,
// sets and maps are never changed after publication: each change builds a
// new state. What the screens read is inline, so that a library that only
// shows the request need not link the AI logic.
struct AiRequestState
{
    AiPhase phase = AiPhase::Idle;
    // The AI mode when the request was opened.
    AiMode mode = AiMode::Off;
    // The request in the writer's words, cleaned.
    QString text;
    RequestKind kind = RequestKind::Paragraph;
    // Fixed by a command, by opening the request as project-wide or by the
    // writer's scope choice: re-classifying the text keeps it, except to and
    // from NeedsFullAi.
    bool kindPinned = false;
    // A binder node id, "note:" + id or "codex:" + id.
    std::optional<QString> docId;
    std::optional<QString> paragraphId;
    // The target paragraph's plain text when the request was opened; an
    // accept compares the live paragraph with it.
    QString paragraphText;
    // The context of a paragraph request, in the order sent.
    QList<ContextBlock> blocks;
    // Indexes into `blocks` the writer switched off.
    QSet<int> removed;
    bool loadingContext = false;
    ScopeKind scopeKind = ScopeKind::Chapter;
    bool includePlan = true;
    std::optional<CostEstimate> estimate;
    // The current model's provider label, "your own server", or none for a
    // model without a provider.
    std::optional<QString> billedBy;
    bool priceKnown = true;
    // The estimate's high bound passes the warning amount.
    bool warn = false;
    // The status line while running.
    std::optional<QString> progress;
    // Oldest first; Try again appends.
    QList<ParagraphAttempt> attempts;
    int selected = 0;
    // The changesets of this request's project runs, oldest first.
    QList<data::Changeset> changesets;
    int selectedChangeset = 0;
    // "Incomplete: …" of the last project run that stopped early.
    std::optional<QString> incompleteMessage;
    std::optional<QString> answer;
    QMap<QString, Reference> references;
    // One line per proposal of the last project run that could not be placed.
    QStringList skipped;
    // The one sentence the sheet shows.
    std::optional<QString> error;
    std::optional<AcceptOutcome> acceptBlocked;
    // A one-time message for the host; cleared once shown.
    std::optional<QString> notice;
    // Dictated words go into `text`.
    bool voice = false;
    std::optional<AiFollowUp> followUp;
    std::optional<AiCommand> command;
    // A place that shows the result itself, such as "mindmap:" and an idea
    // id; the host opens no review for it.
    std::optional<QString> inlineTag;
    // Changeset item ids set aside; emptied whenever a changeset arrives or
    // another one is selected.
    QSet<QString> rejected;
    // Raised when a request is opened, on every reset, on each new attempt
    // or changeset and when another changeset is selected, so views tell a
    // new result from a re-published one.
    int seq = 0;

    // A field that may become none is given as a function yielding its new
    // value, so that "set to none" differs from "kept".
    template<typename T>
    using Yield = std::optional<std::function<std::optional<T>()>>;

    // The fields copyWith may change; an absent one is kept.
    struct Changes
    {
        std::optional<AiPhase> phase = {};
        std::optional<QString> text = {};
        std::optional<RequestKind> kind = {};
        std::optional<bool> kindPinned = {};
        std::optional<QList<ContextBlock>> blocks = {};
        std::optional<QSet<int>> removed = {};
        std::optional<bool> loadingContext = {};
        std::optional<ScopeKind> scopeKind = {};
        std::optional<bool> includePlan = {};
        Yield<CostEstimate> estimate = {};
        Yield<QString> billedBy = {};
        std::optional<bool> priceKnown = {};
        std::optional<bool> warn = {};
        Yield<QString> progress = {};
        std::optional<QList<ParagraphAttempt>> attempts = {};
        std::optional<int> selected = {};
        std::optional<QList<data::Changeset>> changesets = {};
        std::optional<int> selectedChangeset = {};
        Yield<QString> incompleteMessage = {};
        std::optional<QStringList> skipped = {};
        Yield<QString> error = {};
        Yield<AcceptOutcome> acceptBlocked = {};
        Yield<QString> notice = {};
        std::optional<bool> voice = {};
        std::optional<QSet<QString>> rejected = {};
        std::optional<int> seq = {};
    };

    AiRequestState copyWith(const Changes &changes) const;
    // What every reset publishes: idle, the mode kept, `seq` + 1, everything
    // else at its initial value.
    AiRequestState freshIdle() const;

    // The attempt under view, its index clamped to the list; none without
    // attempts. Valid while this state lives.
    const ParagraphAttempt *attempt() const
    {
        if (attempts.isEmpty())
            return nullptr;
        return &attempts.at(std::clamp(selected, 0, int(attempts.size()) - 1));
    }
    // The changeset under review, clamped likewise; none without changesets.
    std::optional<data::Changeset> changeset() const
    {
        if (changesets.isEmpty())
            return std::nullopt;
        return changesets.at(std::clamp(selectedChangeset, 0, int(changesets.size()) - 1));
    }
    // The blocks in order without the switched-off ones; the target block is
    // always kept.
    QList<ContextBlock> keptBlocks() const;
    // The price line of the sheet; none without an estimate.
    std::optional<QString> estimateLabel() const;

    // The phase is proposal, or failed with at least one attempt left.
    bool hasProposal() const
    {
        return phase == AiPhase::Proposal || (phase == AiPhase::Failed && !attempts.isEmpty());
    }

    // Every field, except that blocks compare by count, the estimate by its
    // bounds and the command by id: re-reading a context of as many blocks
    // publishes nothing.
    bool operator==(const AiRequestState &o) const
    {
        const bool sameCommand = command.has_value() == o.command.has_value() && (!command || command->id == o.command->id);
        return phase == o.phase && mode == o.mode && text == o.text && kind == o.kind && kindPinned == o.kindPinned
            && docId == o.docId && paragraphId == o.paragraphId && paragraphText == o.paragraphText
            && blocks.size() == o.blocks.size() && removed == o.removed && loadingContext == o.loadingContext
            && scopeKind == o.scopeKind && includePlan == o.includePlan && estimate == o.estimate
            && billedBy == o.billedBy && priceKnown == o.priceKnown && warn == o.warn && progress == o.progress
            && attempts == o.attempts && selected == o.selected && changesets == o.changesets
            && selectedChangeset == o.selectedChangeset && incompleteMessage == o.incompleteMessage
            && answer == o.answer && references == o.references && skipped == o.skipped && error == o.error
            && acceptBlocked == o.acceptBlocked && notice == o.notice && voice == o.voice && followUp == o.followUp
            && sameCommand && inlineTag == o.inlineTag && rejected == o.rejected && seq == o.seq;
    }
};

// The value `copyWith` sets a clearable field to.
template<typename T>
AiRequestState::Yield<T> yields(std::optional<T> value)
{
    return [value = std::move(value)] { return value; };
}
template<typename T>
AiRequestState::Yield<T> yields(T value)
{
    return yields(std::optional<T>(std::move(value)));
}
template<typename T>
AiRequestState::Yield<T> cleared()
{
    return [] { return std::optional<T>(); };
}

} // namespace tolvi::ai
