/*
 * Surrounds a streaming dictation engine with the steps it does not take itself: checking the
 * model and the microphone, and telling the voice host when listening begins and ends. start()
 * prepares first when needed, and the inner engine's segments are passed on, while of its states
 * only failures during listening are. prepare, start, stop and unload hold a lifetime token and a
 * shared pointer to the inner engine, because this object or that engine may be dropped while they
 * wait.
 */
#include "ondevicevoiceengine.h"

#include "voicemodelsrepository.h"

#include "voices/desktopvoicehost.h"

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

namespace {

// Rethrows the stored exception, since its type can only be told by catching it. The pointer must
// not be null; a type not derived from the ones listed gets the fixed text.
QString textOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MoonshineException &e) {
        return e.toString();
    } catch (const UserError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return u"unknown failure"_s;
}

} // namespace

OnDeviceVoiceEngine::EngineFactory OnDeviceVoiceEngine::moonshineFactory()
{
    return [](const MoonshineModel &model, const QString &folder, MicFactory micFactory) {
        return std::make_unique<MoonshineDictationEngine>(model, folder, std::move(micFactory));
    };
}

OnDeviceVoiceEngine::OnDeviceVoiceEngine(MoonshineModel model, VoiceModelsRepository &store,
                                         voices::DesktopVoiceHost &host, MicFactory micFactory,
                                         Catalogue catalogue, EngineFactory engineFactory)
    : m_model(std::move(model)), m_store(store), m_host(host), m_micFactory(std::move(micFactory)),
      m_engineFactory(std::move(engineFactory)), m_catalogue(std::move(catalogue))
{
    const voices::EngineInfo row = m_catalogue(m_model, true);
    m_label = (row.label == row.name ? row.name : row.oneLine()) + u" · on device"_s;
}

OnDeviceVoiceEngine::~OnDeviceVoiceEngine()
{
    // The inner engine may live on in its own coroutines, and its listeners point at this object,
    // so they are dropped here.
    m_closed = true;
    m_innerSegments = {};
    m_innerStates = {};
}

QString OnDeviceVoiceEngine::id() const
{
    return EngineIds::moonshine(m_model.id);
}

void OnDeviceVoiceEngine::setState(EngineState state)
{
    if (state == m_state)
        return;
    m_state = state;
    if (!m_closed)
        m_states.send(state);
}

void OnDeviceVoiceEngine::makeInner()
{
    m_inner = m_engineFactory(m_model, m_store.dirFor(m_model), m_micFactory);
    m_innerSegments = m_inner->segments().listen([this](const SegmentEvent &e) {
        if (!m_closed)
            m_segments.send(e);
    });
    m_innerStates = m_inner->states().listen([this](EngineState s) {
        // Other inner states are ignored because the operations below set this engine's state
        // themselves. A failure during start() arrives before Listening is set, so it is left to
        // the exception.
        if (m_state != EngineState::Listening || (s != EngineState::Error && s != EngineState::PermissionDenied))
            return;
        // Not awaited: the state must change with the inner one. Dropping the
        // task leaves it to finish on its own.
        auto ending = endListeningHook();
        setState(s);
    });
}

QCoro::Task<void> OnDeviceVoiceEngine::prepare()
{
    if (!m_store.isInstalled(m_model)) {
        setState(EngineState::Unavailable);
        const QString oneLine = m_catalogue(m_model, false).oneLine();
        throw DictationException(u"Download "_s + oneLine + u" to dictate on this device"_s, {.needsModel = true});
    }
    const Lifetime::Alive alive = m_lifetime.alive();
    auto asking = m_host.ensureMicPermission();
    const bool permitted = co_await asking;
    if (!alive)
        co_return;
    if (!permitted) {
        setState(EngineState::PermissionDenied);
        throw DictationException(u"Microphone blocked"_s, {.permission = true});
    }
    if (!m_inner)
        makeInner();
    const std::shared_ptr<MoonshineDictationEngine> inner = m_inner;
    // Preparing again during a session must not take the state away from Listening; the same test
    // guards Ready below.
    if (m_state != EngineState::Listening)
        setState(EngineState::Preparing);
    auto preparing = inner->prepare();
    co_await preparing;
    if (!alive)
        co_return;
    // The vocabulary and the preceding text may have been set before this inner engine existed, so
    // the stored values are handed over on each prepare.
    auto vocabulary = inner->setVocabulary(m_vocabulary);
    co_await vocabulary;
    if (!alive)
        co_return;
    inner->setPrecedingText(m_precedingText);
    if (m_state != EngineState::Listening)
        setState(EngineState::Ready);
}

QCoro::Task<void> OnDeviceVoiceEngine::start()
{
    if (m_state == EngineState::Listening)
        co_return;
    const Lifetime::Alive alive = m_lifetime.alive();
    // An engine that has an inner engine and is in any state but Idle, Error included, goes
    // straight to starting.
    if (!m_inner || m_state == EngineState::Idle) {
        auto preparing = prepare();
        co_await preparing;
        if (!alive)
            co_return;
    }
    try {
        auto beginning = m_host.listeningBegins();
        co_await beginning;
    } catch (const voices::PlatformError &e) {
        if (!alive)
            co_return;
        const bool refused = e.code() == u"permission";
        // Set without an event: the exception tells the caller.
        m_state = refused ? EngineState::PermissionDenied : EngineState::Error;
        throw DictationException(e.message().value_or(u"Could not start"_s), {.permission = refused});
    }
    // From here on the host has been told that listening began, so each way out must go through
    // endListeningHook.
    m_listeningHook = true;
    const std::shared_ptr<MoonshineDictationEngine> inner = m_inner;
    std::exception_ptr failed;
    try {
        // An unload during the wait for the host leaves no inner engine to start.
        if (!inner)
            throw DictationException(u"Could not start"_s);
        auto starting = inner->start();
        co_await starting;
    } catch (...) {
        // Kept for later because C++ does not allow co_await inside a catch block, and the host
        // must be told first.
        failed = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failed) {
        auto ending = endListeningHook();
        co_await ending;
        if (!alive)
            co_return;
        m_state = EngineState::Error;
        try {
            // A DictationException passes with its flags intact; anything else is reduced to its
            // text in a new one.
            std::rethrow_exception(failed);
        } catch (const DictationException &) {
            throw;
        } catch (...) {
            throw DictationException(textOf(failed));
        }
    }
    setState(EngineState::Listening);
}

QCoro::Task<void> OnDeviceVoiceEngine::stop()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    const std::shared_ptr<MoonshineDictationEngine> inner = m_inner;
    std::exception_ptr failed;
    if (inner) {
        try {
            auto stopping = inner->stop();
            co_await stopping;
        } catch (...) {
            failed = std::current_exception();
        }
        if (!alive)
            co_return;
    }
    // The host hears that listening ended also when the last request failed.
    auto ending = endListeningHook();
    co_await ending;
    if (!alive)
        co_return;
    // Only Listening becomes Ready, so an Error set by a failing session stays visible. The stored
    // failure is thrown last, once the host and the state are settled.
    if (m_state == EngineState::Listening)
        setState(EngineState::Ready);
    if (failed)
        std::rethrow_exception(failed);
}

QCoro::Task<void> OnDeviceVoiceEngine::endListeningHook()
{
    if (!m_listeningHook)
        co_return;
    // Cleared before the wait, so that a stop arriving while the inner engine's failure is being
    // handled does not tell the host twice.
    m_listeningHook = false;
    try {
        auto ending = m_host.listeningEnds();
        co_await ending;
    } catch (...) {
        // The host's own trouble: listening has ended either way.
    }
}

QCoro::Task<void> OnDeviceVoiceEngine::unload()
{
    // Cleared before the first wait, so a prepare meanwhile makes a fresh one.
    const std::shared_ptr<MoonshineDictationEngine> inner = std::exchange(m_inner, nullptr);
    if (!inner)
        co_return;
    const Lifetime::Alive alive = m_lifetime.alive();
    try {
        auto stopping = inner->stop();
        co_await stopping;
    } catch (...) {
        // Its recogniser goes all the same.
    }
    // Gone meanwhile: the inner engine, held here, is still disposed of.
    if (alive) {
        auto ending = endListeningHook();
        co_await ending;
    }
    // If a prepare made a new inner engine during the waits, the subscriptions now belong to that
    // one, and clearing them would cut off its segments and states.
    if (alive && m_inner == nullptr) {
        m_innerSegments = {};
        m_innerStates = {};
    }
    auto disposing = inner->dispose();
    co_await disposing;
    if (!alive)
        co_return;
    setState(EngineState::Idle);
}

QCoro::Task<void> OnDeviceVoiceEngine::setVocabulary(QStringList names)
{
    // Stored first, so that a later prepare applies the names even when there is no inner engine
    // yet. Nothing of this object is used after the wait, so no lifetime token is needed.
    m_vocabulary = names;
    if (const std::shared_ptr<MoonshineDictationEngine> inner = m_inner) {
        auto applying = inner->setVocabulary(std::move(names));
        co_await applying;
    }
}

void OnDeviceVoiceEngine::setPrecedingText(const QString &text)
{
    m_precedingText = text;
    if (m_inner)
        m_inner->setPrecedingText(text);
}

} // namespace tolvi::dictation
