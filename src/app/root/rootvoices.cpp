/*
 * Builds the chain of speech services that each reader speaks through, and reacts when a link of
 * it is slow or fails. A caller gets the gated service; behind it stand the neural reading, the
 * basic voice and the system voice, each the fallback of the one before. Voice ids and engines go
 * into the chain as suppliers, so they are looked up when a supplier is called and not when the
 * chain is built. The chain reports back through callbacks, which write to the run log and show
 * snack bars. The member coroutines take a lifetime token before their first await and test it
 * before they touch members again.
 */
#include "rootvoices.h"

#include "ai/values/airunlog.h"
#include "common/clock.h"
#include "common/errors.h"
#include "dictation/commandchip.h"
#include "format/codexentry.h"
#include "systemsound.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/voicelibraries.h"
#include "voices/basicvoice.h"
#include "voices/devicereadengine.h"
#include "voices/gatedttsservice.h"
#include "voices/routingvoiceengine.h"
#include "voices/voicestudioport.h"
#include "voices/voicestudio.h"
#include "voices/voicettsservice.h"

#include <exception>

namespace tolvi::app {

using voicelib::BuiltinVoices;
using voices::VoiceEngine;
using voices::VoiceReference;

// One reader's chain. The order of the fields is a rule: each service holds on to the one above
// it, and members are destroyed in reverse, so the gate goes first and the basic voice last.
struct RootVoices::Voice
{
    // The basic voice that reads when the neural one cannot; none without a studio.
    std::unique_ptr<voices::TtsService> basic;
    // The neural reading, built over the basic voice as its fallback; it too stays empty without a
    // studio.
    std::unique_ptr<voices::TtsService> reading;
    // Always set once voiced() returns, so callers may dereference it without a check.
    std::unique_ptr<voices::GatedTtsService> gated;
};

namespace {

// A failing start is ignored: the worker starts again on the first sentence
// it must speak.
QCoro::Task<void> startWorker(pronunciation::ZezuZezoVoiceEnginePort &engine)
{
    // Catching everything matters because the timer in startBasicVoice() drops this task, so
    // nobody would receive the exception.
    try {
        auto starting = engine.startWorker();
        co_await starting;
    } catch (...) {
    }
}

// The coroutines below take what they use by value: the suppliers that call
// them live in the readings, which can outlive a single call's lambda frame.

QCoro::Task<std::optional<VoiceReference>> referenceOf(RootVoices::VoiceIdSupplier voiceId,
                                                       voicelib::VoiceLibraries *libraries)
{
    auto supplying = voiceId();
    const std::optional<QString> id = co_await supplying;
    if (!libraries)
        co_return std::nullopt;
    // An empty id is passed on as it is; the libraries decide what a reader without a voice refers
    // to.
    auto finding = libraries->reference(id);
    co_return co_await finding;
}

// Maps a voice id to a built-in voice. A saved voice's id, or none, gives nothing; the basic
// reading gets the voice's description from a second supplier beside this one.
QCoro::Task<std::optional<pronunciation::ZezuZezoVoice>> builtinVoiceOf(RootVoices::VoiceIdSupplier voiceId)
{
    auto supplying = voiceId();
    const std::optional<QString> id = co_await supplying;
    if (id == BuiltinVoices::m2)
        co_return pronunciation::ZezuZezoVoice::m2;
    if (id == BuiltinVoices::f2)
        co_return pronunciation::ZezuZezoVoice::f2;
    co_return std::nullopt;
}

// The built-in voice nearest a saved voice's description: the saved voice is
// the part of the reference's id before the first ":".
QCoro::Task<std::optional<pronunciation::ZezuZezoVoice>> describedBuiltinVoice(Lifetime::Alive voicesAlive,
                                                                            voicelib::VoiceLibraries *libraries,
                                                                            VoiceReference reference,
                                                                            pronunciation::ZezuZezoVoice own)
{
    // The token is tested before the libraries pointer is used, since the resolver that calls this
    // belongs to the studio's engine and can be called after the voices are gone. An id such as
    // "abc:2" is looked up as "abc", and an id without a colon is looked up whole.
    std::optional<QString> description;
    if (voicesAlive && libraries) {
        auto describing = libraries->descriptionOf(reference.id.section(u':', 0, 0));
        description = co_await describing;
    }
    co_return voices::BasicVoice::forDescription(description, own);
}

QCoro::Task<std::optional<QString>> descriptionOf(RootVoices::VoiceIdSupplier voiceId,
                                                  voicelib::VoiceLibraries *libraries)
{
    // Without libraries there is nothing to look up, so the supplier is not even called.
    if (!libraries)
        co_return std::nullopt;
    auto supplying = voiceId();
    const std::optional<QString> id = co_await supplying;
    auto describing = libraries->descriptionOf(id);
    co_return co_await describing;
}

// Finds a character's voice in three steps: the voice named by its codex entry, then the
// libraries' check of that voice, then the built-in fallback. The codex is read again on each
// call, so a newly assigned voice is found although voiceFor() keeps the service.
QCoro::Task<std::optional<QString>> characterVoice(
    std::function<QCoro::Task<QList<format::CodexEntry>>()> codex, voicelib::VoiceLibraries *libraries,
    QString characterId)
{
    std::optional<QString> voice;
    if (codex) {
        auto reading = codex();
        const QList<format::CodexEntry> entries = co_await reading;
        for (const format::CodexEntry &entry : entries) {
            // The first entry with the id decides, even when it names no voice. Without a match
            // the voice stays empty, and the libraries are still asked.
            if (entry.id == characterId) {
                voice = entry.voice;
                break;
            }
        }
    }
    std::optional<QString> own;
    if (libraries) {
        auto checking = libraries->own(voice);
        own = co_await checking;
    }
    if (own)
        co_return own;
    co_return BuiltinVoices::fallback();
}

// The stored id passes through the libraries before use, so what comes back can differ from what
// the settings hold.
QCoro::Task<std::optional<QString>> appVoiceId(voicelib::VoiceLibraries *libraries, std::optional<QString> id)
{
    if (!libraries)
        co_return std::nullopt;
    auto checking = libraries->tolvi(std::move(id));
    co_return co_await checking;
}

QCoro::Task<std::optional<QString>> narratorId(voicelib::VoiceLibraries *libraries)
{
    if (!libraries)
        co_return std::nullopt;
    auto checking = libraries->narrator();
    co_return co_await checking;
}

// The sentence the writer is shown for a failure.
QString reasonOf(std::exception_ptr failure)
{
    // Rethrowing is how the type behind an exception_ptr is found. UserError is tried first so
    // that its own message wins, and something that is neither type falls through to the general
    // sentence.
    try {
        std::rethrow_exception(failure);
    } catch (const UserError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QStringLiteral("Reading aloud failed for an unknown reason.");
}

// Takes off one layer of routing. A null engine comes back as null, because dynamic_cast of a null
// pointer gives null.
VoiceEngine *liveOf(VoiceEngine *engine)
{
    if (auto *routing = dynamic_cast<voices::RoutingVoiceEngine *>(engine))
        return &routing->live();
    return engine;
}

} // namespace

RootVoices::RootVoices(Parts parts)
    : m_parts(std::move(parts))
{
    // These five are used without a null check later on. The assertion acts in debug builds only;
    // the optional callbacks, such as notify and push, are tested where they are called.
    Q_ASSERT(m_parts.systemTts && m_parts.gate && m_parts.runLog && m_parts.clock && m_parts.settings);
}

// Defined here because the header only declares Voice and several of the owned types, and
// unique_ptr needs them complete to delete them.
RootVoices::~RootVoices() = default;

// Needs a studio: it is dereferenced at once, and voiced() returns before this call when there is
// none. The failure reporter captures this object, which owns the chains.
std::unique_ptr<voices::TtsService> RootVoices::basicVoiced(VoiceIdSupplier voiceId)
{
    voices::VoiceStudioPort *studio = m_parts.studio;
    return voices::basicVoiceTts(
        studio->basic(), [voiceId] { return builtinVoiceOf(voiceId); },
        [voiceId, libraries = m_parts.libraries] { return descriptionOf(voiceId, libraries); },
        [this](const QString &reason) { basicVoiceFellBack(reason); }, studio->out(),
        [studio] { return studio->basicReads(); }, *m_parts.systemTts);
}

// Builds one chain from its far end towards the caller, because each service takes a reference to
// the one behind it. An empty engine function selects the default supplier below.
std::unique_ptr<RootVoices::Voice> RootVoices::voiced(VoiceIdSupplier voiceId, std::function<VoiceEngine *()> engine)
{
    auto voice = std::make_unique<Voice>();
    voices::VoiceStudioPort *studio = m_parts.studio;
    if (!studio) {
        voice->gated = std::make_unique<voices::GatedTtsService>(*m_parts.systemTts, *m_parts.gate);
        return voice;
    }
    voice->basic = basicVoiced(voiceId);
    // A null engine means that no neural voice may read now. This is asked anew on each call, so a
    // studio that stops reading aloud is noticed without a new chain.
    if (!engine)
        engine = [studio]() -> VoiceEngine * { return studio->readsAloud() ? liveOf(studio->engine()) : nullptr; };
    voices::VoiceTtsService::Options options;
    options.firstWait = [this](const QString &sentence) { return firstWait(sentence); };
    options.onTooSlow = [this] { fellBehind(); };
    options.prebuffer = [studio](const QString &sentence) { return studio->prebuffer(sentence); };
    voice->reading = std::make_unique<voices::VoiceTtsService>(
        std::move(engine), *voice->basic, [this](const QString &reason) { voiceFellBack(reason); }, studio->out(),
        [voiceId, libraries = m_parts.libraries] { return referenceOf(voiceId, libraries); }, std::move(options));
    voice->gated = std::make_unique<voices::GatedTtsService>(*voice->reading, *m_parts.gate);
    return voice;
}

// The chain is made once and never replaced, so the reference stays good as long as this object.
// Its supplier reads the settings on each call, so a new app voice needs no new chain.
voices::TtsService &RootVoices::tts()
{
    if (!m_tts) {
        m_tts = voiced([this] { return appVoiceId(m_parts.libraries, m_parts.settings().appVoiceId); },
                       [this] { return tolviEngine(); });
    }
    return *m_tts->gated;
}

voices::TtsService &RootVoices::narratorTts()
{
    if (!m_narrator)
        m_narrator = voiced([libraries = m_parts.libraries] { return narratorId(libraries); }, {});
    return *m_narrator->gated;
}

voices::TtsService *RootVoices::voiceFor(const QString &characterId)
{
    if (!m_parts.studio)
        return nullptr;
    // Rehashing the cache moves only the shared pointers and not the voices, so a service handed
    // out earlier keeps its address. The pointers are shared because QHash needs values it can
    // copy.
    auto found = m_voiceCache.constFind(characterId);
    if (found != m_voiceCache.constEnd())
        return found.value()->gated.get();
    std::shared_ptr<Voice> voice =
        voiced([codex = m_parts.codex, libraries = m_parts.libraries,
                characterId] { return characterVoice(codex, libraries, characterId); },
               {});
    m_voiceCache.insert(characterId, voice);
    return voice->gated.get();
}

// Chooses in order of preference: the basic engine, the engine routed by the settings' tag, the
// live engine. It is also the engine supplier of the app voice's chain, so it runs again whenever
// that supplier is called.
VoiceEngine *RootVoices::tolviEngine() const
{
    voices::VoiceStudioPort *studio = m_parts.studio;
    if (!studio)
        return nullptr;
    const data::AppSettings settings = m_parts.settings();
    std::optional<QString> id = settings.appVoiceId;
    if (!id)
        id = BuiltinVoices::fallback();
    // An answer not yet known counts as absent, so until the assets have been looked for, a
    // built-in voice goes on to the studio's engine below.
    if (id && BuiltinVoices::isBuiltin(*id) && studio->basic().cachedAvailable().value_or(false))
        return &studio->basic().engine();
    if (!studio->readsAloud())
        return nullptr;
    VoiceEngine *engine = studio->engine();
    auto *routing = dynamic_cast<voices::RoutingVoiceEngine *>(engine);
    if (!routing)
        return engine;
    // Routing can be nested: the studio's engine routes to a live one, which may route by tag
    // itself. A tag that the inner routing does not know gives null, and the live engine is used.
    voices::StreamingVoiceEngine &live = routing->live();
    if (auto *liveRouting = dynamic_cast<voices::RoutingVoiceEngine *>(&live)) {
        if (settings.appVoiceEngine) {
            if (VoiceEngine *routed = liveRouting->routed(*settings.appVoiceEngine))
                return routed;
        }
    }
    return &live;
}

// The extra waits add up: a cold reader during a pre-rendering pass gets the default for the
// sentence plus 12 s and 15 s, so 27 s more.
std::chrono::milliseconds RootVoices::firstWait(const QString &sentence) const
{
    std::chrono::milliseconds wait = voices::VoiceTtsService::defaultFirstWait(sentence);
    if (m_parts.studio && !m_parts.studio->readerWarm())
        wait += coldReaderWait;
    if (m_parts.prerendering && m_parts.prerendering())
        wait += prerenderPassWait;
    return wait;
}

QString RootVoices::fallbackName() const
{
    if (m_parts.studio && m_parts.studio->basicReads())
        return QStringLiteral("Ultralight · zezu-zezo");
    return QStringLiteral("the system voice");
}

void RootVoices::show(shell::SnackBarContent content) const
{
    if (m_parts.notify)
        m_parts.notify(std::move(content));
}

// Decides between a single notice and a switch for the session. A measured factor above the limit
// switches at once; otherwise the slow starts are counted, and with a limit of 3 the first two
// show the short notice and the third switches.
void RootVoices::fellBehind()
{
    voices::VoiceStudioPort *studio = m_parts.studio;
    if (!studio)
        return;
    voices::VoiceSpeed &speed = studio->speed();
    // After the switch further reports are ignored, so neither the log nor the snack bar repeats
    // it.
    if (speed.fellBehind())
        return;
    const std::optional<double> factor = speed.factor();
    bool forTheSession = false;
    if (factor && *factor > voices::VoiceSpeed::tooSlowAbove) {
        forTheSession = true;
    } else {
        // Only slow starts without a bad factor are counted, and a good start does not reset the
        // count. The log line can therefore show 0 waits when the factor alone caused the switch.
        ++m_waits;
        forTheSession = m_waits >= waitsBeforeSwitch;
    }
    json::Object fields;
    fields.insert(QStringLiteral("factor"), factor ? json::Value(*factor) : json::Value(nullptr));
    fields.insert(QStringLiteral("waits"), m_waits);
    fields.insert(QStringLiteral("forTheSession"), forTheSession);
    m_parts.runLog->add(QStringLiteral("voice too slow"), fields);

    shell::SnackBarContent bar;
    if (forTheSession) {
        // Set before the tick, so that a pass started by it already finds the voice marked as too
        // slow.
        speed.setFellBehind(true);
        if (m_parts.tickPrerender)
            m_parts.tickPrerender();
        bar.key = QStringLiteral("voices.tooSlow");
        bar.text = QStringLiteral("This device makes the voice more slowly than it reads, so %1 is reading.")
                       .arg(fallbackName());
        bar.duration = std::chrono::seconds(10);
        bar.actionLabel = QStringLiteral("Always here");
        bar.actionKey = QStringLiteral("voices.tooSlow.keep");
        bar.onAction = [this] { keepFallback(); };
    } else {
        bar.key = QStringLiteral("voices.slowOnce");
        bar.text = QStringLiteral("The voice took too long to start, so %1 read that part.").arg(fallbackName());
    }
    show(std::move(bar));
}

// Stores the present fallback as the reading engine and reloads the voices only when that worked.
// A UserError is shown to the writer; other exceptions pass to whoever awaits the task.
QCoro::Task<void> RootVoices::keepFallback()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    // The process-wide engine is preferred; an own one is made only when none exists, and it is
    // kept as a member because choose() is awaited on it.
    voices::DeviceReadEngine *engine = voices::DeviceReadEngine::instance();
    if (!engine) {
        m_readEngine = std::make_unique<voices::DeviceReadEngine>(*m_parts.prefs, m_parts.studio);
        engine = m_readEngine.get();
    }
    const QString id = m_parts.studio && m_parts.studio->basicReads() ? QStringLiteral("zezuzezo")
                                                                      : QStringLiteral("system");
    try {
        auto choosing = engine->choose(id);
        co_await choosing;
    } catch (const UserError &error) {
        // The voices may have gone while the choice was being stored, so the token comes before
        // show(), which reads members.
        if (!alive)
            co_return;
        shell::SnackBarContent bar;
        bar.key = QStringLiteral("voices.keepFailed");
        bar.text = error.message();
        show(std::move(bar));
        co_return;
    }
    if (!alive)
        co_return;
    if (m_parts.reloadVoices) {
        auto reloading = m_parts.reloadVoices();
        co_await reloading;
    }
}

QCoro::Task<void> RootVoices::startBasicVoice()
{
    voices::VoiceStudioPort *studio = m_parts.studio;
    if (!studio)
        co_return;
    const Lifetime::Alive alive = m_lifetime.alive();
    voices::BasicVoice &basic = studio->basic();
    auto asking = basic.available();
    const bool here = co_await asking;
    if (!alive || !here)
        co_return;
    // The answer is kept for the run, so the check answers it without the
    // basic voice (which may go before the process-wide check does).
    BuiltinVoices::setHere([] { return true; });
    // The libraries go with the voices; a chooser asked later reads no
    // description and keeps the basic voice's own.
    basic.engine().setVoiceResolver([alive = m_lifetime.alive(), libraries = m_parts.libraries,
                                     own = basic.voice()](VoiceReference reference) {
        return describedBuiltinVoice(alive, libraries, std::move(reference), own);
    });
    // A timer the voices own rather than a sleep: at quit it goes with them
    // and leaves no reading-aloud start suspended on it.
    const QPointer<QObject> view = m_parts.view;
    // The view is held weakly and tested when the timer fires, together with the reading state of
    // that moment, since both can change during the delay.
    m_basicStart = m_parts.clock->createTimer([view, studio] {
        if (!view || studio->readsAloud() || !studio->basicReads())
            return;
        // The task is dropped on purpose: a QCoro task starts at once and runs on without an
        // owner.
        startWorker(studio->basic().engine());
    });
    m_basicStart->start(basicVoiceStartDelay);
}

// Sound and speech are separate settings. An offer still gets the click and the medium impulse but
// is never spoken.
void RootVoices::feedback(const dictation::CommandChip &chip)
{
    const data::AppSettings settings = m_parts.settings();
    if (settings.earcons && m_parts.sound) {
        m_parts.sound->click();
        if (chip.kind == dictation::ChipKind::Executed)
            m_parts.sound->lightImpact();
        else
            m_parts.sound->mediumImpact();
    }
    if (settings.spokenConfirmation && chip.kind != dictation::ChipKind::Offer) {
        // The check mark goes first and the trimming comes after, so "✓ Scene added" is spoken as
        // "Scene added" without the space left behind.
        QString text = chip.text;
        text.remove(QChar(0x2713));
        reportUnheard(tts().speak(text.trimmed(), settings.playbackSpeed));
    }
}

// Does nothing without a push function. Without a path function it cannot tell whether the page is
// open, and pushes.
void RootVoices::openVoiceModels()
{
    static const QString engines = QStringLiteral("/settings/speech/engines");
    if (!m_parts.settings().voiceOn || !m_parts.push)
        return;
    if (m_parts.currentPath && m_parts.currentPath() == engines)
        return;
    m_parts.push(engines);
}

// Takes the task by value, so this coroutine's frame keeps the reading alive until it ends. Every
// exception is caught here, which lets feedback() drop the returned task.
QCoro::Task<void> RootVoices::reportUnheard(QCoro::Task<void> speaking)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    std::exception_ptr failure;
    try {
        co_await speaking;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && alive)
        voiceFailed(reasonOf(failure));
}

void RootVoices::voiceFailed(const QString &reason)
{
    m_parts.runLog->add(QStringLiteral("voice failed"), {{QStringLiteral("reason"), reason}});
    // Once is enough: every later reading fails the same way until the
    // writer mends the computer, and a bar each time would only nag.
    if (m_failureShown || !m_parts.notify)
        return;
    // Stays unset when there is no notify function, because the return above comes first; the log
    // line is written either way.
    m_failureShown = true;
    shell::SnackBarContent bar;
    bar.key = QStringLiteral("voices.failed");
    bar.text = reason;
    show(std::move(bar));
}

void RootVoices::voiceFellBack(const QString &reason)
{
    m_parts.runLog->add(QStringLiteral("voice fell back"), {{QStringLiteral("reason"), reason}});
    shell::SnackBarContent bar;
    bar.key = QStringLiteral("voices.fellBack");
    bar.text = QStringLiteral("Your voice couldn’t speak, so the system voice is reading. ") + reason;
    show(std::move(bar));
}

// Unlike voiceFailed(), this keeps no flag, so each fallback is both logged and shown.
void RootVoices::basicVoiceFellBack(const QString &reason)
{
    m_parts.runLog->add(QStringLiteral("basic voice fell back"), {{QStringLiteral("reason"), reason}});
    shell::SnackBarContent bar;
    bar.key = QStringLiteral("voices.basicFellBack");
    bar.text = QStringLiteral("Ultralight · zezu-zezo couldn’t speak, so the system voice is reading. ") + reason;
    show(std::move(bar));
}

} // namespace tolvi::app
