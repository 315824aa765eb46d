/*
 * Runs dictation as a state holder driven by events: a start picks an engine, prepares it and
 * subscribes to its segments and states, which come back as events of their own. Partial segments
 * are previewed in the editor; final ones are parsed into actions that insert text, run commands
 * or show chips. Starting and stopping are coroutines that can overlap, so m_stops tells a waiting
 * start that a stop came in between, and m_closed keeps late callbacks from adding events. The
 * grammar state carries over from one utterance to the next.
 */
#include "dictationbloc.h"

#include "dictation/dictationengineregistry.h"
#include "dictation/moonshinedictationengine.h"
#include "dictation/voiceengines.h"

#include "ai/names.h"
#include "common/errors.h"
#include "common/text/whitespace.h"
#include "editor/editorops.h"

#include <QDebug>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tolvi::dictation {

namespace {

// The first bounds m_recent in UTF-16 units; the other two are the lengths asked of precedingText,
// for the grammar and for the engine.
constexpr int recentLimit = 4000;
constexpr int contextLength = 24;
constexpr int engineContextLength = 80;

// Wraps an optional in a function, so that a change can tell "set this to none" (a function
// returning nullopt) from a field it does not mention.
template<typename T>
std::function<std::optional<T>()> to(std::optional<T> value)
{
    return [value = std::move(value)] { return value; };
}

} // namespace

QString DictationBloc::sentenceOf(const std::exception &error)
{
    // The dynamic type decides: a UserError carries a sentence meant for the reader, anything else
    // has only its what() text.
    if (const auto *user = dynamic_cast<const UserError *>(&error))
        return user->message();
    return QString::fromUtf8(error.what());
}

QString DictationBloc::sentenceOf(const std::exception_ptr &error)
{
    try {
        // Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not
        // be null; onSegment tests it before calling.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return sentenceOf(e);
    } catch (...) {
        return u"Dictation stopped after an unknown failure."_s;
    }
}

// The text doubles as a marker: the state's notice is compared with it to clear exactly this
// notice once an engine is there, so both sides must take it from here.
QString DictationBloc::needsModelNotice()
{
    return u"Download a dictation engine in Settings ▸ Speech ▸ Voice engines"_s;
}

namespace {

DictationState initialState(DictationEngineRegistry *registry)
{
    DictationState state;
    if (registry) {
        if (const DictationEngine *engine = registry->choose())
            state.engineLabel = engine->label();
    }
    return state;
}

} // namespace

// The base is initialised before the members, so the registry is read from the inputs before they
// are moved into m_in.
DictationBloc::DictationBloc(Inputs inputs)
    : Bloc(initialState(inputs.registry)), m_in(std::move(inputs)), m_clock(m_in.clock ? *m_in.clock : systemClock())
{
    // The timeout is turned into an event with the chip's id, so a dismissal by time and one by
    // hand share a handler.
    m_chipTimer = m_clock.createTimer([this] {
        if (!m_closed)
            add(DictationChipDismissed{m_timedChip});
    });

    on<DictationToggled>([this](const DictationToggled &, Emit emitter) {
        return state().active() ? onStop(emitter) : onStart(emitter);
    });
    on<DictationStartRequested>([this](const DictationStartRequested &, Emit emitter) { return onStart(emitter); });
    on<DictationStopRequested>([this](const DictationStopRequested &, Emit emitter) { return onStop(emitter); });
    on<DictationModeSet>([this](const DictationModeSet &e) { set({.voiceMode = e.voiceMode}); });
    on<DictationEnginesChanged>([this](const DictationEnginesChanged &) { onEnginesChanged(); });
    on<DictationUtteranceInjected>([this](const DictationUtteranceInjected &e) { onFinal(e.text); });
    on<DictationNotificationAction>([this](const DictationNotificationAction &e, Emit emitter) -> QCoro::Task<void> {
        if (e.action == u"pause" || e.action == u"stop")
            return onStop(emitter);
        if (e.action == u"newParagraph")
            run(NewParagraph{}, QString());
        // The handler is not a coroutine itself and must return a task on each path, so the paths
        // with nothing to await return an empty one.
        return []() -> QCoro::Task<void> { co_return; }();
    });
    on<DictationChipUndo>([this](const DictationChipUndo &) { onChipUndo(); });
    on<DictationChipTypeIt>([this](const DictationChipTypeIt &) { onChipTypeIt(); });
    on<DictationChipDoIt>([this](const DictationChipDoIt &) { onChipDoIt(); });
    on<DictationChipAccept>([this](const DictationChipAccept &) { onChipAccept(); });
    on<DictationChipDismissed>([this](const DictationChipDismissed &e) { onChipDismissed(e.id); });
    on<DictationSegmentHeard>([this](const DictationSegmentHeard &e) { onSegment(e); });
    on<DictationEngineStateChanged>([this](const DictationEngineStateChanged &e) { onEngineState(e.state); });
    on<DictationChipRequested>([this](const DictationChipRequested &e) {
        chip(e.kind, e.text, std::nullopt, std::nullopt, e.offerName);
    });
}

DictationBloc::~DictationBloc()
{
    // The selection listener captures this and would be left dangling in the composer.
    unwatchCursor();
}

void DictationBloc::addDictation(DictationEvent event)
{
    // Converts whichever alternative the event holds into the wider event type that add takes.
    std::visit([this](auto &&e) { add(DictationBlocEvent(std::forward<decltype(e)>(e))); }, std::move(event));
}

// Cuts off the sources of new events: the chip timer, the cursor listener and the engine's two
// streams. The engine itself keeps running; stopping it is left to closeDictation. Calling it
// twice does no harm.
void DictationBloc::leave()
{
    m_closed = true;
    m_chipTimer->stop();
    unwatchCursor();
    m_segmentSub.cancel();
    m_stateSub.cancel();
}

void DictationBloc::close()
{
    leave();
    Bloc::close();
}

QCoro::Task<void> DictationBloc::closeDictation()
{
    // A second call returns at once and does not wait for a first one still stopping the engine.
    if (m_closed)
        co_return;
    const Lifetime::Alive alive = this->alive();
    // Comes before the stop, so that whatever the engine reports while it winds down no longer
    // becomes an event.
    leave();
    if (DictationEngine *engine = m_engine) {
        try {
            auto stopping = engine->stop();
            co_await stopping;
        } catch (const std::exception &error) {
            qWarning("Dictation closed while its engine failed to stop: %s", error.what());
        }
        // The holder may have been destroyed during the wait, and Bloc::close() must not be
        // reached then.
        if (!alive)
            co_return;
    }
    Bloc::close();
}

void DictationBloc::set(const DictationStateChange &change)
{
    emitState(state().copyWith(change));
}

// ---- start, stop and the engine -------------------------------------------

void DictationBloc::attach(DictationEngine *engine)
{
    // Dropped first, so that only the engine held in m_engine is heard from now on.
    m_segmentSub.cancel();
    m_stateSub.cancel();
    m_engine = engine;
    m_segmentSub = engine->segments().listen([this](const SegmentEvent &e) {
        if (!m_closed)
            add(DictationSegmentHeard{e});
    });
    m_stateSub = engine->states().listen([this](const EngineState &s) {
        if (!m_closed)
            add(DictationEngineStateChanged{s});
    });
}

// Goes through prepare, names, vocabulary, preceding text and start, in that order, and after each
// wait checks that it is still wanted. With `only` set, that engine is used in place of the
// registry's choice; this is how the fallback is tried by a second call.
QCoro::Task<void> DictationBloc::onStart(Emit emitter, DictationEngine *only)
{
    DictationEngine *engine = only ? only : m_in.registry ? m_in.registry->choose() : nullptr;
    if (!engine) {
        set({.status = DictationStatus::Unavailable});
        co_return;
    }
    // Subscribed before preparing, so that states reported meanwhile are heard too. A restart of
    // the engine with the same id keeps its subscriptions.
    if (!m_engine || m_engine->id() != engine->id())
        attach(engine);
    set({.status = DictationStatus::Starting, .engineLabel = engine->label(), .voiceMode = true});
    // A stop while this start waits wins: the start then ends quietly, and an
    // engine it got going is stopped again.
    const int stops = m_stops;
    // Compares a snapshot with the live counter: a start that saw 3 gives way once a stop has made
    // it 4.
    const auto stopped = [this, stops] { return m_stops != stops; };
    const auto failed = [&](DictationStateChange change) {
        clearPartial();
        change.partial = QString();
        set(change);
    };
    // A chosen engine that fails in its own way gives way to the system one,
    // which is tried instead; a blocked microphone blocks that one too, and a
    // missing model has its own way to the download.
    DictationEngine *fallback = nullptr;
    try {
        auto preparing = engine->prepare();
        co_await preparing;
        // The order of the two tests matters: stopped() reads a member of this holder, so it is
        // asked only while the emitter is still open.
        if (emitter.isClosed() || stopped())
            co_return;
        QStringList names;
        if (m_in.loadNames) {
            auto loading = m_in.loadNames();
            names = co_await loading;
            if (emitter.isClosed() || stopped())
                co_return;
        }
        auto vocabulary = engine->setVocabulary(names);
        co_await vocabulary;
        if (emitter.isClosed() || stopped())
            co_return;
        // Gives the engine the text before the caret ahead of its first segment.
        syncPreceding();
        auto starting = engine->start();
        co_await starting;
        if (emitter.isClosed())
            co_return;
        if (stopped()) {
            auto stopping = engine->stop();
            co_await stopping;
            co_return;
        }
    } catch (const DictationException &error) {
        if (emitter.isClosed() || stopped())
            co_return;
        if (error.isPermission()) {
            failed({.status = DictationStatus::PermissionDenied, .voiceMode = false});
        } else if (error.needsModel()) {
            failed({.status = DictationStatus::Idle, .notice = to<QString>(needsModelNotice())});
            if (m_in.openVoiceModels)
                m_in.openVoiceModels();
        } else if ((fallback = m_in.registry ? m_in.registry->fallbackFor(*engine) : nullptr)) {
            // The state is not touched here, and the error goes to the log alone; the reader sees
            // a notice only if the fallback fails as well.
            qWarning("Dictation falls back to %s: %s", qPrintable(fallback->label()), qPrintable(error.message()));
        } else {
            failed({.status = engine->state() == EngineState::Unavailable ? DictationStatus::Unavailable
                                                                           : DictationStatus::Error,
                    .notice = to<QString>(error.message())});
        }
        if (!fallback)
            co_return;
    } catch (const std::exception &error) {
        // Whatever else fails (the recogniser refusing the key terms, say)
        // must not leave dictation starting for ever.
        if (emitter.isClosed() || stopped())
            co_return;
        failed({.status = DictationStatus::Error, .notice = to<QString>(sentenceOf(error))});
        co_return;
    }
    // Awaiting is not allowed inside a catch handler, so the handler only notes the fallback and
    // the second attempt is made here.
    if (fallback) {
        auto fallingBack = onStart(emitter, fallback);
        co_await fallingBack;
        co_return;
    }
    watchCursor();
    DictationStateChange change{.status = DictationStatus::Listening, .engineLabel = engine->label(),
                                .engineOnDevice = engine->capabilities().onDevice};
    // Clears the download notice alone, since a running engine answers it; other notices stay.
    if (state().notice == needsModelNotice())
        change.notice = to<QString>(std::nullopt);
    set(change);
}

QCoro::Task<void> DictationBloc::onStop(Emit emitter)
{
    // Raised before the first wait, so that a start suspended at that moment sees the stop when it
    // continues.
    ++m_stops;
    unwatchCursor();
    if (DictationEngine *engine = m_engine) {
        try {
            // The subscriptions stay in place, so a final segment the engine delivers while
            // stopping is still handled. A failing stop is logged, and dictation is shown as
            // paused all the same.
            auto stopping = engine->stop();
            co_await stopping;
        } catch (const std::exception &error) {
            qWarning("The dictation engine failed to stop: %s", error.what());
        }
        if (emitter.isClosed())
            co_return;
    }
    clearPartial();
    set({.status = DictationStatus::Paused, .partial = QString()});
}

void DictationBloc::onEnginesChanged()
{
    // While dictation is active, the label belongs to the running engine, not to the one that
    // would be chosen next.
    if (state().active() || !m_in.registry)
        return;
    const DictationEngine *engine = m_in.registry->choose();
    if (!engine)
        return;
    DictationStateChange change{.engineLabel = engine->label(), .engineOnDevice = engine->capabilities().onDevice};
    if (state().notice == needsModelNotice())
        change.notice = to<QString>(std::nullopt);
    set(change);
}

void DictationBloc::onEngineState(EngineState engineState)
{
    switch (engineState) {
    case EngineState::Error:
        // An engine error after dictation has stopped changes nothing; a refused microphone,
        // below, is shown in either case.
        if (state().active()) {
            unwatchCursor();
            clearPartial();
            set({.status = DictationStatus::Error, .partial = QString()});
        }
        break;
    case EngineState::PermissionDenied:
        clearPartial();
        set({.status = DictationStatus::PermissionDenied, .partial = QString()});
        break;
    case EngineState::Listening:
        // Label and place of work are read again from the engine, as they may differ from what was
        // known when the start began.
        if (m_engine && state().active())
            set({.engineLabel = m_engine->label(), .engineOnDevice = m_engine->capabilities().onDevice});
        break;
    default:
        break;
    }
}

// A dynamic_cast of a null pointer gives null, so without an engine this is false; syncPreceding
// relies on that before it uses m_engine.
bool DictationBloc::acceptsContext() const
{
    return dynamic_cast<const OnDeviceEngine *>(m_engine) || dynamic_cast<const MoonshineDictationEngine *>(m_engine);
}

void DictationBloc::syncPreceding()
{
    // With another target the words do not land at the caret, so the text before it is no context
    // for them.
    if (!acceptsContext() || state().target != DictationTarget::Text)
        return;
    const std::shared_ptr<editor::EditorOps> ops = m_in.voiceTarget->ops();
    m_engine->setPrecedingText(ops ? ops->precedingText(engineContextLength) : QString());
}

void DictationBloc::watchCursor()
{
    unwatchCursor();
    if (!acceptsContext())
        return;
    // Kept so that the listener is later removed from the composer it was added to, even when
    // another document is open by then.
    m_watched = m_in.voiceTarget->ops();
    if (!m_watched)
        return;
    m_watchKey = m_watched->editor().composer().addSelectionListener(
        [this](const std::optional<editor::kit::DocumentSelection> &) { syncPreceding(); });
}

void DictationBloc::unwatchCursor()
{
    // A key of -1 means no listener, which makes repeated calls harmless; start, stop, leave and
    // the destructor all end up here.
    if (m_watched && m_watchKey >= 0)
        m_watched->editor().composer().removeSelectionListener(m_watchKey);
    m_watched.reset();
    m_watchKey = -1;
}

void DictationBloc::clearPartial()
{
    if (const std::shared_ptr<editor::EditorOps> ops = m_in.voiceTarget->ops())
        ops->clearPartial();
}

// ---- segments and utterances ----------------------------------------------

void DictationBloc::onSegment(const DictationSegmentHeard &heard)
{
    // An error arriving as a segment becomes a notice and leaves the status alone; once dictation
    // is inactive it is dropped.
    if (heard.event.error) {
        if (state().active())
            set({.notice = to<QString>(sentenceOf(heard.event.error))});
        return;
    }
    if (!heard.event.segment)
        return;
    // The application's own voice is never dictated.
    if (m_in.speaking && m_in.speaking()) {
        clearPartial();
        // Segments keep coming while the voice reads; the test avoids setting an empty partial
        // again for each of them.
        if (!state().partial.isEmpty())
            set({.partial = QString()});
        return;
    }
    const DictationSegment &segment = *heard.event.segment;
    if (segment.isFinal) {
        onFinal(segment.text);
        return;
    }
    const QString text = text::trim(segment.text);
    syncPreceding();
    const std::shared_ptr<editor::EditorOps> ops = m_in.voiceTarget->ops();
    const bool aiTakes = m_in.aiTakesVoice && m_in.aiTakesVoice();
    // The preview goes into the editor only when the final words would land there too; the partial
    // in the state is set in every case.
    if (state().target == DictationTarget::Text && !aiTakes && ops) {
        if (text.isEmpty()) {
            ops->clearPartial();
        } else {
            const editor::FlatView view = ops->flatten();
            const int caret = std::clamp(view.caret, 0, int(view.text.size()));
            // A space is put in front unless the caret is at the start, after a line break or
            // after a space: with "It rained" and the caret at 9, "and" is previewed as " and".
            const bool joins = caret == 0 || view.text.at(caret - 1) == u'\n' || view.text.at(caret - 1) == u' ';
            ops->setPartial(joins ? text : u' ' + text);
        }
    }
    set({.partial = text});
}

void DictationBloc::onFinal(const QString &utterance)
{
    // The preview goes first, so that the final words do not appear beside their own partial
    // version. Injected utterances take this path as well.
    clearPartial();
    set({.partial = QString()});
    if (text::trim(utterance).isEmpty())
        return;
    const std::shared_ptr<editor::EditorOps> ops = m_in.voiceTarget->ops();
    const TextContext context{ops ? ops->precedingText(contextLength) : QString()};
    const GrammarConfig config = m_in.grammarConfig ? m_in.grammarConfig() : GrammarConfig{};
    const GrammarResult result = parseUtterance(utterance, config, context, m_grammar);
    // Carried into the next utterance, so a quotation opened in one can be closed in a later one.
    m_grammar = result.state;
    set({.quoteOpen = m_grammar.quoteOpen});
    // One utterance may give several actions. They run in order, and each insertion reads the
    // editor afresh, so a later one sees the text of an earlier one.
    for (const VoiceAction &action : result.actions)
        apply(action, utterance);
    // The actions may have changed the text before the caret, so the engine is told anew.
    syncPreceding();
    noticeNames(utterance);
}

void DictationBloc::apply(const VoiceAction &action, const QString &utterance)
{
    if (const auto *insert = std::get_if<InsertText>(&action)) {
        insertDictated(*insert);
    } else if (const auto *command = std::get_if<RunCommand>(&action)) {
        run(command->command, utterance);
    } else if (const auto *unmatched = std::get_if<UnmatchedEdit>(&action)) {
        // Whether the AI is on is asked for each utterance and passed on, as it decides with the
        // text what the chip says and offers.
        const bool ai = m_in.aiOn && m_in.aiOn();
        const FallthroughOutcome outcome = m_in.fallthrough->handle(unmatched->text, ai);
        chip(ChipKind::NotCommand, outcome.text, utterance, std::nullopt, std::nullopt, true, outcome.offerCommands);
    } else if (const auto *nearMiss = std::get_if<NearMiss>(&action)) {
        const std::shared_ptr<editor::EditorOps> ops = m_in.voiceTarget->ops();
        if (ops) {
            const editor::FlatView view = ops->flatten();
            const int caret = std::clamp(view.caret, 0, int(view.text.size()));
            // The words are typed as they were spoken and the command is merely offered, so
            // nothing is lost if the speaker did mean them as text.
            QString text = view.text;
            text.insert(caret, nearMiss->text);
            ops->applyFlat(view, text, caret + int(nearMiss->text.size()));
            m_lastInserted = nearMiss->text;
        }
        const int id = chip(ChipKind::NearMiss, u"Did you mean \""_s + nearMiss->phrase + u"\"?"_s, utterance,
                            nearMiss->command);
        if (ops)
            rememberEdit(id, ops);
    }
}

void DictationBloc::insertDictated(const InsertText &insert)
{
    // The AI request is asked first; if it takes the text, neither the target nor the editor sees
    // it.
    if (m_in.appendToAiRequest && m_in.appendToAiRequest(insert.text))
        return;
    const DictationTarget target = state().target;
    if (target != DictationTarget::Text) {
        const QString text = text::trim(insert.text);
        if (!text.isEmpty())
            appendThenChip(target, text);
        return;
    }
    const std::shared_ptr<editor::EditorOps> ops = m_in.voiceTarget->ops();
    if (!ops)
        return;
    const editor::FlatView view = ops->flatten();
    // At the caret even over a selection, which stays as it is.
    const int caret = std::clamp(view.caret, 0, int(view.text.size()));
    // Takes back characters before the caret, at most to the start of the text. With "Hello ",
    // caret 6, replaceBack 1 and ".", from is 5, the space is replaced and the caret ends at 6 in
    // "Hello.".
    const int from = std::max(0, caret - std::max(0, insert.replaceBack));
    QString text = view.text;
    text.replace(from, caret - from, insert.text);
    ops->applyFlat(view, text, from + int(insert.text.size()));
    m_lastInserted = insert.text;
    // Told after the text is in the editor; a document still waiting for a title takes it from
    // these words.
    m_in.voiceTarget->onTextInserted(insert.text);
}

void DictationBloc::noticeNames(const QString &utterance)
{
    m_recent += u' ' + utterance;
    // Keeps the newest part: at 4,010 units the oldest 10 go, possibly in the middle of a word.
    if (m_recent.size() > recentLimit)
        m_recent = m_recent.right(recentLimit);
    if (m_in.loadNames)
        offerNames();
}

QCoro::Task<void> DictationBloc::offerNames()
{
    const Emit emitter = this->emitter();
    QStringList names;
    try {
        auto loading = m_in.loadNames();
        names = co_await loading;
    } catch (const std::exception &error) {
        qWarning("Names were not offered: %s", error.what());
        co_return;
    }
    // The emitter is tested first, because m_closed is a member and the holder may be gone after
    // the wait.
    if (emitter.isClosed() || m_closed)
        co_return;
    const QSet<QString> known(names.cbegin(), names.cend());
    for (const QString &name : ai::unknownNameCandidates(m_recent, known)) {
        // A name is marked when it is offered, not when it is accepted, so a declined one does not
        // come back. The break below limits each pass to one offer.
        if (m_offered.contains(name))
            continue;
        m_offered.insert(name);
        add(DictationChipRequested{ChipKind::Offer, u"Add "_s + name + u" to Characters?"_s, name});
        break;
    }
}

// Lets a task run without anyone awaiting it: the task is taken by value and lives in this
// coroutine's frame, and failures end in the log. `what` is kept as a bare pointer, so it must
// stay valid until the task ends, as a string literal does.
QCoro::Task<void> DictationBloc::quietly(QCoro::Task<void> task, const char *what)
{
    try {
        co_await task;
    } catch (const std::exception &error) {
        qWarning("%s failed: %s", what, error.what());
    }
}

} // namespace tolvi::dictation
