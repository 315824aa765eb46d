/*
 * Takes one AI request at a time from composing to a proposal, a changeset, a failure or a cancel,
 * and publishes its progress as AiRequestState. startTask builds the state, refresh prices it as
 * it changes, and send checks it, keeps its text in the history and picks runParagraph or
 * runProject. A run leaves a copy of its CancelToken in m_token; cancel, dismiss, close and a new
 * start cancel it, and the run then publishes nothing more. Coroutines can outlive the object, so
 * they hold a weak m_alive and test it after a wait before touching members.
 */
#include "ai/airequestcubit.h"

#include "ai/aihistory.h"
#include "ai/values/airunlog.h"
#include "ai/aiservice.h"
#include "ai/values/apiprovider.h"
#include "ai/editoraiport.h"
#include "ai/values/humaniser.h"
#include "ai/mechanicaledit.h"

#include "common/errors.h"
#include "common/json/json.h"
#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <vector>

namespace tolvi::ai {

namespace {

using namespace std::chrono_literals;

// Texts are made out here: GCC 12 cannot compile QStringLiteral or braced
// lists inside a coroutine body.

QString sayFirst() { return QStringLiteral("Say or type what you would like first."); }
QString needsFuzzer()
{
    return QStringLiteral("Fuzzing needs a Fuzzer model. Pick one in Settings ▸ AI, then ask again.");
}
QString putTheCursor() { return QStringLiteral("Put the cursor in the paragraph you want help with, then ask again."); }
QString couldNotRead() { return QStringLiteral("Couldn’t read that paragraph. Put the cursor in it and ask again."); }
QString writingASuggestion() { return QStringLiteral("Writing a suggestion…"); }
QString nothingToUse() { return QStringLiteral("The AI sent back nothing to use. Try again?"); }
QString wholeBudget(int tokens)
{
    return QStringLiteral("The model used its whole reply budget (") + QString::number(tokens)
        + QStringLiteral(" tokens) before writing anything. Raise Longest reply in Settings ▸ AI, or lower Thinking.");
}
QString somethingWrong(const QString &what) { return QStringLiteral("Something went wrong with the request: ") + what; }
QString cancelledNotice() { return QStringLiteral("Cancelled. Nothing was changed."); }
QString acceptedNotice() { return QStringLiteral("Suggestion accepted. Undo puts your words back."); }
QString rejectedNotice() { return QStringLiteral("Suggestion rejected. Your paragraph is unchanged."); }
QString changedSentence()
{
    return QStringLiteral("That paragraph has changed since you asked. Replace it anyway, or ask again?");
}
QString goneSentence()
{
    return QStringLiteral("The paragraph this was for is no longer there. Insert it at the cursor instead?");
}
QString couldNotInsert() { return QStringLiteral("Could not insert it: open the scene and try again."); }
QString backgroundNotice()
{
    return QStringLiteral("Still working on it (the bar at the bottom shows it). The result opens when it’s ready.");
}
QString dismissedWhy() { return QStringLiteral("dismissed"); }
QString newRequestWhy() { return QStringLiteral("a new request was started"); }

QString keyOf(const QString &docId, const QString &paragraphId) { return docId + u'|' + paragraphId; }

// Names what a project brief depends on, so that refresh reads it again only when one of these
// changes. The text is left out, so typing causes no new read; seq is in, so a new request does.
QString briefKey(const AiRequestState &s)
{
    return QString::number(s.seq) + u'|' + name(s.scopeKind).toString() + u'|' + s.docId.value_or(QString()) + u'|'
        + (s.includePlan ? QStringLiteral("true") : QStringLiteral("false"));
}

QString stopName(LoopStop stop)
{
    // The enum's value is the index, so the names must follow the order of LoopStop. The assertion
    // catches a wrong count while Error stays last, but not a changed order.
    static constexpr QStringView names[] = {u"finished", u"modelEnded", u"maxTurns", u"costCap",
                                            u"cutOff",   u"cancelled",  u"error"};
    static_assert(std::size(names) == 1 + int(LoopStop::Error));
    return names[int(stop)].toString();
}

// What a project run that proposed nothing tells the writer.
QString nothingProposed(const LoopResult &result)
{
    const std::optional<QString> incomplete = result.incompleteMessage();
    if (!incomplete) {
        QString sentence = QStringLiteral("The AI finished without proposing any changes.");
        const QString summary = text::trim(result.summary.value_or(QString()));
        if (!summary.isEmpty())
            sentence += QStringLiteral(" It said: “") + result.summary.value_or(QString()) + QStringLiteral("”");
        return sentence;
    }
    // Makes a sentence of the message: “Incomplete: the reply was cut off” loses its prefix, gets
    // a capital and ends as “The reply was cut off before proposing any changes.” Advice follows
    // only for the two stops that a setting named here can move.
    QString reason = *incomplete;
    const QString prefix = QStringLiteral("Incomplete: ");
    if (const qsizetype at = reason.indexOf(prefix); at >= 0)
        reason.remove(at, prefix.size());
    QString sentence = AiRequestCubit::_capitalised(reason) + QStringLiteral(" before proposing any changes.");
    if (result.stop == LoopStop::CutOff)
        sentence += QStringLiteral(" Set Longest reply to Model maximum in Settings ▸ AI, or lower Thinking.");
    else if (result.stop == LoopStop::CostCap)
        sentence += QStringLiteral(" Raise “Stop each request at” in Settings ▸ AI.");
    return sentence;
}

std::optional<QString> billedByOf(const ModelInfo &model)
{
    // Null when the model names no provider. A name that is not among the known providers is shown
    // as it stands.
    if (!model.provider)
        return std::nullopt;
    const std::optional<ApiProvider> provider = apiProviderByName(*model.provider);
    if (provider == ApiProvider::Custom)
        return QStringLiteral("your own server");
    return provider ? label(*provider) : *model.provider;
}

json::Object droppedFields(QStringView why, const QString &request, const QStringList &from)
{
    json::Array frames;
    for (const QString &frame : from)
        frames.append(frame);
    return json::Object{{QStringLiteral("why"), why.toString()},
                        {QStringLiteral("request"), request},
                        {QStringLiteral("from"), std::move(frames)}};
}

} // namespace

// One context read in flight. Later refreshes for the same document and
// paragraph wait on it instead of reading again. The waiting coroutines are
// resumed when it ends, whatever became of the holder; each checks the
// holder before touching it.
struct AiRequestCubit::ContextRead
{
    QString key;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void finish()
    {
        // Set before resuming, so a waiter that comes back to this read passes await_ready instead
        // of joining a list that is no longer walked.
        done = true;
        // Walked from a local, since resumed code can run far before it returns here and must not
        // change the list under the loop.
        const std::vector<std::coroutine_handle<>> resuming = std::move(waiters);
        waiters.clear();
        for (std::coroutine_handle<> waiter : resuming)
            waiter.resume();
    }

    struct Wait
    {
        // Shared, so the read stays alive for its suspended waiters after m_read has let go of it.
        std::shared_ptr<ContextRead> read;
        bool await_ready() const noexcept { return read->done; }
        void await_suspend(std::coroutine_handle<> waiter) { read->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
};

// What a project run shows while it works.
struct AiRequestCubit::ProjectProgress
{
    // From the monotonic clock, so setting the system time does not bend the elapsed seconds.
    qint64 startedMicros = 0;
    // Zero until the loop reports a step; progressLine leaves the step out till then.
    int step = 0;
    QString activity;
    double spent = 0;
    std::unique_ptr<ClockTimer> ticker;
};

// Settings come through a supplier that startTask calls, so a change counts from the next request
// on, while the request in hand keeps the mode stored in its state. The pattern finds the word
// between “Reading ” and an ellipsis, which progressLine swaps for a title.
AiRequestCubit::AiRequestCubit(AiService &service, EditorAiPort &editor, AiHistory &history, AiRunLog &log,
                               SettingsSupplier settings, Clock &clock)
    : Cubit<AiRequestState>(AiRequestState{}), m_service(service), m_editor(editor), m_history(history), m_log(log),
      m_settings(std::move(settings)), m_clock(clock),
      _uuidish(text::ecmaRegex(uR"((?<=Reading )([^\s…]+)(?=…))"))
{
}

// Cancels a run still under way. After an earlier close the token is already taken, so there is
// none left to cancel.
AiRequestCubit::~AiRequestCubit() { close(); }

// ---- text helpers ----------------------------------------------------------

QString AiRequestCubit::clean(QStringView text)
{
    QString trimmed = text::trim(text);
    // Matched on a copy without lone surrogates (the engine refuses them);
    // the copy has the same offsets, so the cut fits the original.
    const QRegularExpressionMatch edit = wording::leadingEdit().match(text::withoutLoneSurrogates(trimmed));
    if (edit.hasMatch())
        trimmed.remove(edit.capturedStart(), edit.capturedLength());
    return trimmed;
}

QString AiRequestCubit::_head(QStringView text)
{
    // Bounds what goes into the run log: 120 UTF-16 units pass unchanged, while 121 or more become
    // the first 120 and an ellipsis.
    if (text.size() <= 120)
        return text.toString();
    return text.left(120).toString() + QStringLiteral("…");
}

QString AiRequestCubit::_capitalised(QStringView text)
{
    if (text.isEmpty())
        return QString();
    // A first character outside the basic plane takes two units, and upper-casing half of the pair
    // would do nothing. “cost” is split into “c” and “ost”.
    const qsizetype first = text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate() ? 2 : 1;
    return text.left(first).toString().toUpper() + text.mid(first).toString();
}

// Decides the kind after the text was edited. A command keeps the kind it opened with, whatever is
// typed. A pinned kind holds against the classifier unless either of them is NeedsFullAi: such
// text overrides the pin, and once it is reworded the classifier's answer takes over, so the
// request does not get stuck there.
RequestKind AiRequestCubit::kindFor(const QString &text) const
{
    const AiRequestState &s = state();
    if (s.command)
        return s.kind;
    const RequestKind classified = m_service.classify(text);
    if (!s.kindPinned || classified == RequestKind::NeedsFullAi || s.kind == RequestKind::NeedsFullAi)
        return classified;
    return s.kind;
}

// ---- opening ---------------------------------------------------------------

void AiRequestCubit::start(AiStart request)
{
    // Dropping the task object does not stop the work: a QCoro task starts at the call and its
    // coroutine runs on without the object. tryAgain, acceptProposal and insertAtCursor rely on
    // this too.
    auto task = startTask(std::move(request));
}

// Takes the request by value, because request.send is read after a wait, when the caller's object
// may be gone.
QCoro::Task<void> AiRequestCubit::startTask(AiStart request)
{
    const data::AppSettings settings = m_settings();
    if (settings.aiMode == AiMode::Off || isClosed())
        co_return;
    // Logged before the new state goes out, while state() still holds the text of the request
    // being dropped.
    if (state().phase == AiPhase::Running)
        logDropped(newRequestWhy(), CallSite::current());
    // The old run finds its token cancelled and ends without publishing, so it cannot write over
    // the state built below.
    if (const std::optional<CancelToken> token = takeToken())
        token->cancel();

    // Built from scratch, so attempts, changesets and removed chips of the last request do not
    // carry over; seq alone goes on counting.
    AiRequestState next;
    next.phase = AiPhase::Composing;
    next.mode = settings.aiMode;
    const std::optional<QString> open = m_editor.openDocId();
    next.docId = request.docId ? request.docId : open;
    // The caret belongs to the open document. For a request on another one its paragraph would be
    // the wrong target, so the paragraph fields stay unset.
    if (next.docId && next.docId == open) {
        if (const std::optional<CaretText> caret = m_editor.caretParagraph()) {
            next.paragraphId = caret->paragraphId;
            next.paragraphText = caret->text;
        }
    }
    next.text = clean(request.text);
    // A command is project-wide, or NeedsFullAi when it asks for Full AI in a lower mode. Without
    // a command, a projectWide start skips the classifier here, but a later setText consults it
    // through kindFor.
    if (request.command)
        next.kind = !request.command->needsFullAi || settings.aiMode == AiMode::Full ? RequestKind::ProjectWide
                                                                                      : RequestKind::NeedsFullAi;
    else
        next.kind = request.projectWide ? RequestKind::ProjectWide : m_service.classify(next.text);
    next.kindPinned = request.command.has_value() || request.projectWide;
    next.scopeKind = request.scope;
    next.includePlan = request.includePlan;
    next.voice = request.voice;
    next.followUp = request.followUp;
    next.command = request.command;
    next.inlineTag = request.inlineTag;
    next.seq = state().seq + 1;
    emitState(std::move(next));

    const std::weak_ptr<int> alive = m_alive;
    // Awaited before sending, so that the paragraph's context is normally there by then;
    // runParagraph reads it itself if it is still missing.
    auto refreshing = refresh();
    co_await refreshing;
    if (!request.send || gone(alive, this))
        co_return;
    auto sending = send();
    co_await sending;
}

// ---- keeping the request priced ---------------------------------------------

QCoro::Task<void> AiRequestCubit::refresh()
{
    const std::weak_ptr<int> alive = m_alive;
    // Each call makes the earlier ones stale. If calls 5, 6 and 7 all wait on one context read, 5
    // and 6 find m_generation at 7 and stop, and only 7 goes on to the estimate.
    const int generation = ++m_generation;
    // Only what is needed, not the state: a burst of keystrokes during a
    // slow read leaves one waiting refresh per keystroke.
    const AiRequestState &now = state();
    const RequestKind kind = now.kind;
    // Blocks already in the state are not read again, so editing the text only prices the request
    // anew.
    if (kind == RequestKind::Paragraph && now.blocks.isEmpty() && now.docId && now.paragraphId) {
        auto reading = readContext();
        co_await reading;
        if (gone(alive, this) || generation != m_generation)
            co_return;
    } else if (kind == RequestKind::ProjectWide) {
        const QString key = briefKey(now);
        if (key != m_briefKey) {
            // Noted before the wait, so a refresh made meanwhile with the same key does not start
            // a second read.
            m_briefKey = key;
            qint64 tokens = 0;
            try {
                const Scope scope = scopeOfRequest();
                auto briefing = m_service.projectBrief(scope);
                const std::optional<QString> brief = co_await briefing;
                // Counts one token per four units, rounded up: 9 units give 12 / 4 = 3. No brief
                // or a failed read counts as 0, and the request is priced all the same.
                tokens = brief ? (brief->size() + 3) / 4 : 0;
            } catch (const std::exception &) {
                tokens = 0;
            }
            // Only the object's life is tested before storing. A count overtaken by a newer
            // refresh is still kept, because m_briefKey already names this brief and a refresh
            // with the same key would not read it again.
            if (alive.expired())
                co_return;
            m_briefTokens = tokens;
            if (isClosed() || generation != m_generation)
                co_return;
        }
    }
    estimate();
}

QCoro::Task<void> AiRequestCubit::readContext()
{
    const AiRequestState &s = state();
    if (!s.docId || !s.paragraphId)
        co_return;
    // Copied, because s refers to the state, which can be replaced during the wait.
    const QString docId = *s.docId;
    const QString paragraphId = *s.paragraphId;
    const QString key = keyOf(docId, paragraphId);
    if (m_read && m_read->key == key && !m_read->done) {
        // Named: GCC 12 destroys a temporary awaiter inside co_await twice.
        ContextRead::Wait waiting{m_read};
        co_await waiting;
        co_return;
    }
    // Held by this coroutine as well as by m_read, so finish can still be called when the cubit is
    // gone.
    const auto read = std::make_shared<ContextRead>();
    read->key = key;
    m_read = read;
    const std::weak_ptr<int> alive = m_alive;
    emitState(state().copyWith({.loadingContext = true}));

    std::optional<QList<ContextBlock>> blocks;
    try {
        auto reading = m_service.paragraphContext(docId, paragraphId);
        blocks = co_await reading;
    } catch (const std::exception &) {
        // The blocks stay as they were; the request says so when it is sent.
    }
    if (!gone(alive, this)) {
        const AiRequestState &now = state();
        // A start made during the read may have set another target; its state must not get these
        // blocks.
        if (blocks && now.docId == docId && now.paragraphId == paragraphId)
            emitState(now.copyWith({.blocks = *blocks}));
        // If a newer read has taken this place, loadingContext speaks for that one and has to stay
        // true.
        if (m_read == read) {
            m_read.reset();
            emitState(state().copyWith({.loadingContext = false}));
        }
    }
    // Comes last, so waiters find the blocks already in the state, and stands outside the test,
    // because waiters left out when the cubit is gone would stay suspended for good.
    read->finish();
}

Scope AiRequestCubit::scopeOfRequest() const
{
    const AiRequestState &s = state();
    return m_service.scopeFor(s.scopeKind, s.docId, s.includePlan);
}

// Prices what the state holds now, without waiting. Blank text, NeedsFullAi and a paragraph
// without context get no estimate, which clears an older price instead of leaving it beside a
// changed request. The warning looks at the high end: at a threshold of 0.50, a range of 0.10 to
// 0.60 warns, while one that ends at 0.50 does not.
void AiRequestCubit::estimate()
{
    if (isClosed())
        return;
    const AiRequestState &s = state();
    std::optional<CostEstimate> estimate;
    const bool priced = !text::trim(s.text).isEmpty() && s.kind != RequestKind::NeedsFullAi
        && !(s.kind == RequestKind::Paragraph && s.blocks.isEmpty());
    if (priced) {
        try {
            estimate = s.kind == RequestKind::Paragraph
                ? m_service.estimateParagraph(s.keptBlocks(), s.text)
                : m_service.estimateProject(s.text, scopeOfRequest(), m_briefTokens);
        } catch (const LlmException &) {
            estimate.reset();
        }
    }
    const ModelInfo model = m_service.model();
    const bool warn = estimate && estimate->highUsd > m_service.newGuard().warnUsd();
    emitState(state().copyWith({.estimate = yields(estimate),
                                .billedBy = yields(billedByOf(model)),
                                .priceKnown = model.priceKnown,
                                .warn = warn}));
}

// ---- composing -------------------------------------------------------------

void AiRequestCubit::setText(const QString &text)
{
    // Typing after a failure takes the request back to Composing and clears the error. In the
    // other phases the text stays fixed, since the run or result belongs to the text it was made
    // from.
    const AiPhase phase = state().phase;
    if (phase != AiPhase::Composing && phase != AiPhase::Failed)
        return;
    const QString cleaned = clean(text);
    emitState(state().copyWith(
        {.phase = AiPhase::Composing, .text = cleaned, .kind = kindFor(cleaned), .error = cleared<QString>()}));
    auto refreshing = refresh();
}

// A scope makes the request project-wide; null makes it a paragraph request and leaves scopeKind
// as it was. Both pin the kind, so typing changes it only as kindFor allows. NeedsFullAi is left
// alone, as picking a target does not lift it.
void AiRequestCubit::setTarget(std::optional<ScopeKind> target)
{
    const AiRequestState &s = state();
    if (s.kind == RequestKind::NeedsFullAi)
        return;
    emitState(s.copyWith({.kind = target ? RequestKind::ProjectWide : RequestKind::Paragraph,
                          .kindPinned = true,
                          .scopeKind = target.value_or(s.scopeKind)}));
    auto refreshing = refresh();
}

void AiRequestCubit::setIncludePlan(bool include)
{
    emitState(state().copyWith({.includePlan = include}));
    // The plan is part of briefKey, so for a project-wide request this reads the brief again.
    auto refreshing = refresh();
}

void AiRequestCubit::toggleChip(int block)
{
    // remove returns false when the block was not in the set, and only then is it inserted, so a
    // second call undoes the first. The blocks themselves stay in the state, and pricing needs no
    // new read.
    QSet<int> removed = state().removed;
    if (!removed.remove(block))
        removed.insert(block);
    emitState(state().copyWith({.removed = std::move(removed)}));
    estimate();
}

QString AiRequestCubit::fullRequest() const
{
    const AiRequestState &s = state();
    return m_service.describeRequest(s.keptBlocks(), s.text.isEmpty() ? QStringLiteral("…") : s.text);
}

// ---- sending ---------------------------------------------------------------

QCoro::Task<void> AiRequestCubit::send()
{
    // A copy, since the steps below publish new states. The tests come before the history, so a
    // refused request leaves no entry there.
    const AiRequestState s = state();
    if (isClosed() || (s.phase != AiPhase::Composing && s.phase != AiPhase::Failed))
        co_return;
    if (text::trim(s.text).isEmpty()) {
        emitState(s.copyWith({.phase = AiPhase::Composing, .error = yields(sayFirst())}));
        co_return;
    }
    if (s.kind == RequestKind::NeedsFullAi)
        co_return;
    const bool fuzz = isFuzzRequest(s.text);
    if (fuzz && !m_service.canFuzz()) {
        publishFailed(needsFuzzer());
        co_return;
    }
    // A fuzz request takes the project run even when its kind is Paragraph, so it has to pass the
    // project test and not the one for a cursor.
    const bool project = s.kind == RequestKind::ProjectWide || fuzz;
    if (project) {
        if (const std::optional<QString> unavailable = m_service.projectRequestsUnavailable()) {
            publishFailed(*unavailable);
            co_return;
        }
    } else if (!s.docId || !s.paragraphId) {
        publishFailed(putTheCursor());
        co_return;
    }
    try {
        m_history.add(s.text);
    } catch (const UserError &error) {
        // Nothing is sent when the request could not be kept.
        fail(LlmException(error.message()));
        co_return;
    }
    // True only with a document at hand, whose id projectOutcome then reads without testing it. A
    // command states itself whether it writes prose; free text is judged by its wording.
    const bool sceneWrite = !fuzz && s.kind == RequestKind::ProjectWide && s.scopeKind == ScopeKind::Scene && s.docId
        && (s.command ? s.command->writesProse : isGenerativeRequest(s.text));
    if (project) {
        auto running = runProject(fuzz, sceneWrite);
        co_await running;
    } else {
        auto running = runParagraph();
        co_await running;
    }
}

void AiRequestCubit::tryAgain() { auto task = tryAgainTask(); }

QCoro::Task<void> AiRequestCubit::tryAgainTask()
{
    const AiPhase phase = state().phase;
    if (phase != AiPhase::Proposal && phase != AiPhase::Changeset && phase != AiPhase::Answer
        && phase != AiPhase::Failed)
        co_return;
    // send accepts only Composing and Failed. Earlier attempts and changesets stay in the state,
    // so the next result is added to them.
    emitState(state().copyWith({.phase = AiPhase::Composing, .error = cleared<QString>()}));
    auto sending = send();
    co_await sending;
}

// ---- the paragraph run -------------------------------------------------------

QCoro::Task<void> AiRequestCubit::runParagraph()
{
    // The run tests this local token and not m_token, because a newer run puts its own token in
    // the member.
    const CancelToken token;
    m_token = token;
    const std::weak_ptr<int> alive = m_alive;
    emitState(state().copyWith(
        {.phase = AiPhase::Running, .progress = yields(writingASuggestion()), .error = cleared<QString>()}));
    try {
        // Empty when the earlier read failed or has not happened. One more read is tried here; if
        // it brings nothing either, the test for a target below ends the run with a sentence for
        // the writer.
        if (state().blocks.isEmpty()) {
            auto reading = readContext();
            co_await reading;
            if (gone(alive, this) || token.isCancelled())
                co_return;
        }
        const QList<ContextBlock> kept = state().keptBlocks();
        const bool hasTarget =
            std::any_of(kept.begin(), kept.end(), [](const ContextBlock &b) { return b.kind == ContextKind::Target; });
        if (!hasTarget) {
            fail(LlmException(couldNotRead()));
            co_return;
        }
        auto running = m_service.runParagraph(kept, token, state().text);
        const ParagraphOutcome outcome = co_await running;
        if (gone(alive, this) || token.isCancelled())
            co_return;
        // A reply counts only with some text and no error. Otherwise the sentence is picked in
        // this order: the reply's own error, the used-up budget when cutAt is set, then the plain
        // “nothing to use”.
        if (!outcome.reply.error && !text::trim(outcome.reply.text).isEmpty()) {
            QList<ParagraphAttempt> attempts = state().attempts;
            // Appended and then selected: a third attempt gets index 2, and selectAttempt can go
            // back to 0 or 1.
            attempts.append(ParagraphAttempt{outcome.reply.text, outcome.reply.issues});
            const int selected = int(attempts.size()) - 1;
            emitState(state().copyWith({.phase = AiPhase::Proposal,
                                        .progress = cleared<QString>(),
                                        .attempts = std::move(attempts),
                                        .selected = selected,
                                        .acceptBlocked = cleared<AcceptOutcome>(),
                                        .seq = state().seq + 1}));
        } else {
            publishFailed(outcome.reply.error ? *outcome.reply.error
                              : outcome.cutAt ? wholeBudget(*outcome.cutAt)
                                              : nothingToUse());
        }
    } catch (const LlmCancelledException &) {
        // After cancel() the token is cancelled and the notice already out, so this serves a
        // cancellation that did not come through the token.
        if (!gone(alive, this) && !token.isCancelled() && state().phase == AiPhase::Running)
            enterCancelled();
    } catch (const NeedsFullAiException &) {
        // Returns to composing rather than to Failed: the text can be edited, and send refuses it
        // while the kind stays NeedsFullAi.
        if (!gone(alive, this) && !token.isCancelled())
            emitState(state().copyWith(
                {.phase = AiPhase::Composing, .kind = RequestKind::NeedsFullAi, .progress = cleared<QString>()}));
    } catch (const LlmException &error) {
        if (!gone(alive, this) && !token.isCancelled())
            fail(error);
    } catch (const std::exception &error) {
        if (!gone(alive, this) && !token.isCancelled())
            failWithError(error);
    }
}

// ---- the project run ---------------------------------------------------------

QString AiRequestCubit::progressLine(const ProjectProgress &progress) const
{
    // Joins step, activity and elapsed time. At step 2, with “Reading ch1…” after 7.9 seconds, ch1
    // is found at offsets 8 to 11, its title is put there in quotes, the last mid copies the
    // ellipsis, and whole division cuts the time to 7 s.
    QStringList parts;
    if (progress.step > 0)
        parts.append(QStringLiteral("Step ") + QString::number(progress.step));
    QString activity;
    qsizetype from = 0;
    // Matching needs the cleaned copy, but the pieces are cut from the original at the same
    // offsets, so the writer sees it unaltered.
    const QString scanned = text::withoutLoneSurrogates(progress.activity);
    for (QRegularExpressionMatchIterator it = _uuidish.globalMatch(scanned); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString id = progress.activity.mid(match.capturedStart(), match.capturedLength());
        const QString title = m_service.titleOf(id);
        activity += progress.activity.mid(from, match.capturedStart() - from);
        // Getting the id back from titleOf is taken as having no title, and the id is shown
        // without quotes.
        activity += title != id ? QStringLiteral("“") + title + QStringLiteral("”") : id;
        from = match.capturedEnd();
    }
    activity += progress.activity.mid(from);
    parts.append(activity);
    const qint64 seconds = (m_clock.monotonicMicros() - progress.startedMicros) / 1'000'000;
    parts.append(QString::number(seconds) + QStringLiteral(" s"));
    return parts.join(QStringLiteral(" · "));
}

void AiRequestCubit::publishProgress(const CancelToken &token, const ProjectProgress &progress)
{
    // Stops late ticks and reports: once the run has ended or was cancelled, a progress line would
    // stand beside its result or notice.
    if (isClosed() || token.isCancelled() || state().phase != AiPhase::Running)
        return;
    emitState(state().copyWith({.progress = yields(progressLine(progress))}));
}

QCoro::Task<void> AiRequestCubit::runProject(bool fuzz, bool sceneWrite)
{
    const CancelToken token;
    m_token = token;
    const std::weak_ptr<int> alive = m_alive;
    // Refers to the state itself, so it is used only before the next state is published.
    const AiRequestState &s = state();
    m_log.add(QStringLiteral("sent"), json::Object{{QStringLiteral("request"), _head(s.text)},
                                                   {QStringLiteral("model"), m_service.model().id},
                                                   {QStringLiteral("scope"), name(s.scopeKind).toString()},
                                                   {QStringLiteral("sceneWrite"), sceneWrite}});
    const auto progress = std::make_shared<ProjectProgress>();
    progress->startedMicros = m_clock.monotonicMicros();
    progress->activity = sceneWrite ? QStringLiteral("Writing the scene…") : QStringLiteral("Starting…");
    emitState(state().copyWith({.phase = AiPhase::Running,
                                .progress = yields(progressLine(*progress)),
                                .skipped = QStringList(),
                                .error = cleared<QString>()}));
    // Ticks each second so the elapsed time moves on; the timer goes with
    // the progress, which this run alone holds, so it stops on every way out.
    ProjectProgress *const ticking = progress.get();
    // Captures a bare pointer, because with a shared one the progress would own a timer that owns
    // the progress, and neither would be freed. Each tick starts the timer again for the next
    // second.
    progress->ticker = m_clock.createTimer([this, alive, token, ticking] {
        if (gone(alive, this) || token.isCancelled())
            return;
        publishProgress(token, *ticking);
        ticking->ticker->start(1s);
    });
    progress->ticker->start(1s);

    try {
        auto running = projectOutcome(fuzz, sceneWrite, token, progress);
        const std::optional<ProjectOutcome> ran = co_await running;
        // Stopped before the outcome is handled, so no further tick can come from this run.
        progress->ticker.reset();
        // Empty when the run was dropped before its main request went out, so there are no turns
        // or costs to log.
        if (!ran)
            co_return;
        const ProjectOutcome &outcome = *ran;
        // A dropped run is still logged while the cubit exists, since its turns and money were
        // spent. The dropped field tells it from a run whose result goes on to projectFinished.
        const bool dropped = gone(alive, this) || token.isCancelled();
        if (!alive.expired()) {
            json::Object fields{{QStringLiteral("request"), _head(state().text)},
                                {QStringLiteral("stop"), stopName(outcome.result.stop)},
                                {QStringLiteral("turns"), outcome.result.turns},
                                {QStringLiteral("usd"), outcome.result.usd},
                                {QStringLiteral("items"), outcome.changeset ? outcome.changeset->items.size() : 0},
                                {QStringLiteral("skipped"), outcome.skipped.size()},
                                {QStringLiteral("answer"), false}};
            if (outcome.result.error)
                fields.insert(QStringLiteral("error"), outcome.result.error->message());
            fields.insert(QStringLiteral("dropped"), dropped);
            m_log.add(QStringLiteral("finished"), fields);
        }
        if (dropped)
            co_return;
        projectFinished(outcome);
    } catch (const LlmException &error) {
        progress->ticker.reset();
        if (!gone(alive, this) && !token.isCancelled())
            fail(error);
    } catch (const std::exception &error) {
        progress->ticker.reset();
        if (!gone(alive, this) && !token.isCancelled())
            failWithError(error);
    }
}

// Runs either a scene write or the loop over a scope. The scene write gets no progress callback,
// so only the seconds of its line move. Null means the run was dropped during the flush or the
// framing; exceptions pass to runProject, which turns them into a failure.
QCoro::Task<std::optional<ProjectOutcome>> AiRequestCubit::projectOutcome(bool fuzz, bool sceneWrite, CancelToken token,
                                                           std::shared_ptr<ProjectProgress> progress)
{
    const std::weak_ptr<int> alive = m_alive;
    // The project on disk must hold what the editor shows.
    auto flushing = m_editor.flush();
    co_await flushing;
    if (gone(alive, this) || token.isCancelled())
        co_return std::nullopt;
    // Taken after the flush, and as a copy because its fields are used across further waits.
    const AiRequestState s = state();
    if (sceneWrite) {
        auto writing = m_service.runSceneWrite(s.text, *s.docId, token, s.includePlan);
        co_return co_await writing;
    }
    QString sent = s.text;
    if (fuzz) {
        // A project-wide fuzz names no paragraph. The framed text replaces only what is sent;
        // s.text still goes to runProjectRequest unframed, as an argument of its own.
        auto framing = m_service.fuzzRequest(s.text, s.scopeKind, s.docId,
                                             s.kind == RequestKind::ProjectWide ? std::nullopt : s.paragraphId);
        sent = co_await framing;
        if (gone(alive, this) || token.isCancelled())
            co_return std::nullopt;
    }
    // A fuzz on a paragraph request runs over the scene and not over scopeKind, which was not
    // chosen for it.
    const ScopeKind kind = fuzz && s.kind != RequestKind::ProjectWide ? ScopeKind::Scene : s.scopeKind;
    const Scope scope = m_service.scopeFor(kind, s.docId, s.includePlan);
    // Shares ownership of the progress, so a late report still has somewhere to write; the cubit
    // is touched only after the test.
    ProgressCallback onProgress = [this, alive, token, progress](const LoopProgress &p) {
        progress->step = p.step;
        progress->activity = p.activity;
        progress->spent = p.spent;
        if (!gone(alive, this))
            publishProgress(token, *progress);
    };
    auto running = m_service.runProjectRequest(sent, scope, token, s.text, std::move(onProgress));
    co_return co_await running;
}

// The order of the tests decides the result. A cancelled loop shows nothing, even if it made
// proposals. An error fails the run only without items: with 3 items and an error, the changeset
// is shown along with the incomplete message. A run with neither also ends as Failed, with the
// sentence from nothingProposed.
void AiRequestCubit::projectFinished(const ProjectOutcome &outcome)
{
    const LoopResult &result = outcome.result;
    if (result.stop == LoopStop::Cancelled) {
        enterCancelled();
        return;
    }
    const qsizetype items = outcome.changeset ? outcome.changeset->items.size() : 0;
    if (result.error && items == 0) {
        fail(*result.error);
        return;
    }
    if (items > 0) {
        QList<data::Changeset> changesets = state().changesets;
        changesets.append(*outcome.changeset);
        QStringList skipped;
        for (const Proposal &proposal : outcome.skipped)
            skipped.append(proposal.reason);
        const int selected = int(changesets.size()) - 1;
        emitState(state().copyWith({.phase = AiPhase::Changeset,
                                    .progress = cleared<QString>(),
                                    .changesets = std::move(changesets),
                                    .selectedChangeset = selected,
                                    .incompleteMessage = yields(result.incompleteMessage()),
                                    .skipped = std::move(skipped),
                                    .rejected = QSet<QString>(),
                                    .seq = state().seq + 1}));
        return;
    }
    fail(LlmException(nothingProposed(result)));
}

// ---- failing and stopping ------------------------------------------------------

void AiRequestCubit::fail(const LlmException &error)
{
    // Logs before publishing. The refusals in send that come before the history call publishFailed
    // directly, so they leave no “failed” entry in the log.
    m_log.add(QStringLiteral("failed"), json::Object{{QStringLiteral("request"), _head(state().text)},
                                                     {QStringLiteral("error"), error.message()},
                                                     {QStringLiteral("detail"), _head(error.body().value_or(QString()))}});
    publishFailed(error.message());
}

void AiRequestCubit::failWithError(const std::exception &error)
{
    const QString what = QString::fromUtf8(error.what());
    fail(LlmException(somethingWrong(what), std::nullopt, what));
}

void AiRequestCubit::publishFailed(const QString &sentence)
{
    emitState(state().copyWith({.phase = AiPhase::Failed, .progress = cleared<QString>(), .error = yields(sentence)}));
}

void AiRequestCubit::enterCancelled()
{
    // Copies the state, so the request's text and earlier results remain, unlike dismiss, which
    // puts freshIdle in its place.
    emitState(state().copyWith(
        {.phase = AiPhase::Idle, .progress = cleared<QString>(), .notice = yields(cancelledNotice())}));
}

void AiRequestCubit::logDropped(QStringView why, CallSite where)
{
    m_log.add(QStringLiteral("dropped"), droppedFields(why, _head(state().text), AiRunLog::caller(where)));
}

// Empties the member before the caller cancels, so code that the cancelling sets off finds no
// token here and does not cancel again.
std::optional<CancelToken> AiRequestCubit::takeToken() { return std::exchange(m_token, std::nullopt); }

// Outside a run this is dismiss. During one, the token is cancelled before the state changes: a
// run resumed by that finds its token cancelled and leaves the state alone, so the notice is
// published once.
void AiRequestCubit::cancel()
{
    if (state().phase != AiPhase::Running) {
        dismiss();
        return;
    }
    json::Array from;
    for (const QString &frame : AiRunLog::caller(CallSite::current()))
        from.append(frame);
    m_log.add(QStringLiteral("cancelled"),
              json::Object{{QStringLiteral("request"), _head(state().text)}, {QStringLiteral("from"), std::move(from)}});
    if (const std::optional<CancelToken> token = takeToken())
        token->cancel();
    enterCancelled();
}

// Ends a run without the notice that cancel gives. At Idle no state is emitted, so a notice still
// shown there stays until noticeShown.
void AiRequestCubit::dismiss()
{
    if (state().phase == AiPhase::Running)
        logDropped(dismissedWhy(), CallSite::current());
    if (const std::optional<CancelToken> token = takeToken())
        token->cancel();
    if (state().phase != AiPhase::Idle)
        emitState(state().freshIdle());
}

void AiRequestCubit::close()
{
    // Closing alone would leave the service working on a result that is no longer taken.
    if (const std::optional<CancelToken> token = takeToken())
        token->cancel();
    Cubit::close();
}

// ---- the proposal --------------------------------------------------------------

void AiRequestCubit::acceptProposal() { auto task = acceptTask(false); }

void AiRequestCubit::acceptAnyway() { auto task = acceptTask(true); }

QCoro::Task<void> AiRequestCubit::acceptTask(bool force)
{
    // Has to live as long as the coroutine: attempt points into it, and the target must stay that
    // of this request whatever state() holds later.
    const AiRequestState s = state();
    const ParagraphAttempt *attempt = s.attempt();
    if (isClosed() || !s.hasProposal() || !attempt || !s.docId || !s.paragraphId)
        co_return;
    const QString text = attempt->text;
    // Marks are asked for only in Full mode, and not when the step from the old words to the new
    // ones counts as a mechanical edit.
    const bool mark = s.mode == AiMode::Full && !isMechanicalEdit(s.paragraphText, text);
    const std::weak_ptr<int> alive = m_alive;
    try {
        // Passes the paragraph's words from the time of the request, so that an edit made since
        // can be told. force is true only through acceptAnyway, the writer's answer to that case.
        auto accepting = m_editor.accept(*s.docId, s.paragraphText, force, mark, *s.paragraphId, text);
        const AcceptOutcome outcome = co_await accepting;
        if (gone(alive, this))
            co_return;
        if (outcome == AcceptOutcome::Applied) {
            emitState(state().freshIdle().copyWith({.notice = yields(acceptedNotice())}));
        } else {
            const bool changed = outcome == AcceptOutcome::Changed;
            // The attempts stay in the state, so their text is still there to be inserted or
            // forced in; acceptBlocked keeps which of the two cases stopped it.
            emitState(state().copyWith({.phase = AiPhase::Failed,
                                        .error = yields(changed ? changedSentence() : goneSentence()),
                                        .acceptBlocked = yields(outcome)}));
        }
    } catch (const std::exception &error) {
        if (!gone(alive, this))
            failWithError(error);
    }
}

void AiRequestCubit::insertAtCursor() { auto task = insertTask(); }

QCoro::Task<void> AiRequestCubit::insertTask()
{
    const AiRequestState s = state();
    const ParagraphAttempt *attempt = s.attempt();
    // Asks for a document but no paragraph, unlike acceptTask, because it serves the case where
    // the paragraph is gone.
    if (isClosed() || !s.hasProposal() || !attempt || !s.docId)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    try {
        auto inserting = m_editor.insertAtCaret(*s.docId, s.mode == AiMode::Full, attempt->text);
        const bool inserted = co_await inserting;
        if (gone(alive, this))
            co_return;
        if (inserted)
            emitState(state().freshIdle().copyWith({.notice = yields(acceptedNotice())}));
        else
            publishFailed(couldNotInsert());
    } catch (const std::exception &error) {
        if (!gone(alive, this))
            failWithError(error);
    }
}

void AiRequestCubit::rejectProposal()
{
    if (state().hasProposal())
        emitState(state().freshIdle().copyWith({.notice = yields(rejectedNotice())}));
}

void AiRequestCubit::fixDashes()
{
    const AiRequestState &s = state();
    if (!s.hasProposal() || !s.attempt())
        return;
    const QString fixed = Humaniser::fixDashes(s.attempt()->text);
    const Humaniser *rules = m_service.rules();
    QList<ParagraphAttempt> attempts = s.attempts;
    // Replaces the attempt instead of adding one, and lints again because the old issues describe
    // the old text; without rules there are none. The clamp keeps the index inside the list:
    // selected 5 of 3 attempts writes to 2.
    attempts[std::clamp(s.selected, 0, int(attempts.size()) - 1)] =
        ParagraphAttempt{fixed, rules ? rules->lint(fixed) : QList<LintIssue>()};
    emitState(s.copyWith({.attempts = std::move(attempts)}));
}

void AiRequestCubit::selectAttempt(int n)
{
    if (n >= 0 && n < state().attempts.size())
        emitState(state().copyWith({.selected = n}));
}

void AiRequestCubit::selectChangeset(int n)
{
    // Rejections belong to the changeset shown before, so switching empties them. An index out of
    // range changes nothing.
    if (n >= 0 && n < state().changesets.size())
        emitState(state().copyWith({.selectedChangeset = n, .rejected = QSet<QString>(), .seq = state().seq + 1}));
}

// ---- voice ---------------------------------------------------------------------

void AiRequestCubit::listenByVoice()
{
    // Two steps: a failed request first goes back to Composing, which then lets the second test
    // turn voice on. A running request or a shown result is left as it is.
    if (state().phase == AiPhase::Failed)
        emitState(state().copyWith({.phase = AiPhase::Composing, .error = cleared<QString>()}));
    if (state().phase == AiPhase::Composing && !state().voice)
        emitState(state().copyWith({.voice = true}));
}

bool AiRequestCubit::takesVoice() const { return state().voice && state().phase == AiPhase::Composing; }

bool AiRequestCubit::appendVoiceText(const QString &words)
{
    // False tells the caller that the words were not taken. Blank words while listening are taken
    // and dropped, so they give true.
    if (!takesVoice())
        return false;
    const QString trimmed = text::trim(words);
    if (trimmed.isEmpty())
        return true;
    const QString &current = state().text;
    // “make it” and “ shorter ” give “make it shorter”. Going through setText has spoken words
    // cleaned, classified and priced like typed ones.
    setText(current.isEmpty() ? trimmed : current + u' ' + trimmed);
    return true;
}

// Returns the words to show, or null when the command does not fit the phase. Accept, TryAgain and
// Send only start their work, so the words can come before the outcome, which arrives through the
// state.
std::optional<QString> AiRequestCubit::voiceCommand(AiVoiceCommand command)
{
    const AiPhase phase = state().phase;
    switch (command) {
    case AiVoiceCommand::Accept:
        if (phase != AiPhase::Proposal)
            return std::nullopt;
        acceptProposal();
        return QStringLiteral("✓ Suggestion accepted");
    case AiVoiceCommand::Reject:
        if (phase != AiPhase::Proposal)
            return std::nullopt;
        rejectProposal();
        return QStringLiteral("✓ Suggestion rejected");
    case AiVoiceCommand::TryAgain:
        if (phase != AiPhase::Proposal && phase != AiPhase::Changeset && phase != AiPhase::Answer)
            return std::nullopt;
        tryAgain();
        return QStringLiteral("✓ Trying again");
    case AiVoiceCommand::Send:
        // Failed is accepted here and not under TryAgain, so by voice a failed request is repeated
        // with Send.
        if (phase != AiPhase::Composing && phase != AiPhase::Failed)
            return std::nullopt;
        // Answered here, because send would return without a word.
        if (state().kind == RequestKind::NeedsFullAi)
            return QStringLiteral("That needs Full AI. Switch in Manage?");
        {
            auto sending = send();
        }
        return QStringLiteral("✓ Sending");
    case AiVoiceCommand::Cancel:
        if (phase == AiPhase::Idle)
            return std::nullopt;
        cancel();
        return QStringLiteral("✓ Cancelled");
    }
    return std::nullopt;
}

// ---- notices -------------------------------------------------------------------

void AiRequestCubit::runningInBackground()
{
    if (state().phase == AiPhase::Running)
        emitState(state().copyWith({.notice = yields(backgroundNotice())}));
}

void AiRequestCubit::noticeShown()
{
    // Emits only when there is a notice to clear, so a view that calls this on each state change
    // does not set off an endless round.
    if (state().notice)
        emitState(state().copyWith({.notice = cleared<QString>()}));
}

} // namespace tolvi::ai
