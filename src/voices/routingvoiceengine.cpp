/*
 * Wraps other voice engines in three ways. RoutingVoiceEngine chooses an engine by the markup in
 * the text and, when a call fails for lack of memory, frees what the other engines hold and tries
 * once more. TimedVoiceEngine measures speaking and records it only if no other call was under way
 * when it began or when it ended. SplitVoiceEngine sends design to one engine and speech to a
 * timed one. Their design and speak calls ask for English whatever language the caller passed.
 */
#include "routingvoiceengine.h"

#include "common/text/ecmaregex.h"
#include "speechmarkup.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <chrono>

namespace tolvi::voices {

namespace {

const QRegularExpression &outOfMemory()
{
    // Memory failures are recognised by the message text alone; a message that matches none of
    // these phrases gets no second attempt.
    static const QRegularExpression re = text::ecmaRegex(
        u"out of memory|OutOfMemory|CUDA_ERROR_OUT_OF_MEMORY|failed to allocate|allocation failed|"
        u"Could not load the .* model",
        u"i");
    return re;
}

QString english()
{
    return QStringLiteral("English");
}

QString noDesignMessage()
{
    return QStringLiteral("Download Voice design to make voices from a description.");
}

// Keeps a wrapper's in-flight count balanced however its call ends, also when
// a sequence is dropped by its listener.
class BusyScope
{
public:
    // m_wasIdle looks at the count before this call is added to it.
    explicit BusyScope(int &busy) : m_busy(busy), m_wasIdle(busy == 0) { ++m_busy; }
    ~BusyScope() { --m_busy; }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;
    // Began while nothing else ran and nothing else runs now.
    bool alone() const { return m_wasIdle && m_busy == 1; }

private:
    int &m_busy;
    bool m_wasIdle;
};

} // namespace

RoutingVoiceEngine::RoutingVoiceEngine(std::shared_ptr<StreamingVoiceEngine> defaultEngine, Routes routes)
    : m_default(std::move(defaultEngine)), m_engines(std::move(routes))
{
}

// The first route with this name wins, and null means there is none. The pointer is borrowed; the
// route table keeps the ownership.
VoiceEngine *RoutingVoiceEngine::routed(const QString &tag) const
{
    for (const auto &[name, engine] : m_engines) {
        if (name == tag)
            return engine.get();
    }
    return nullptr;
}

VoiceEngine &RoutingVoiceEngine::engineFor(const QString &text) const
{
    const SpeechStyle style = SpeechMarkup::styleOf(text);
    if (style.g) {
        // A value no route is named after is no error: the text goes to the default engine, as
        // does text without one.
        if (VoiceEngine *engine = routed(*style.g))
            return *engine;
    }
    return *m_default;
}

bool RoutingVoiceEngine::isLoaded(const QString &tag) const
{
    // The cast also gives null for an unknown tag, so a tag without a route and an engine that
    // cannot report its state both count as loaded.
    if (const auto *loadable = dynamic_cast<const LoadableEngine *>(routed(tag)))
        return loadable->isLoaded();
    return true;
}

// Rethrows the stored exception only to learn its type. Cancellation is caught first, so a
// cancelled call is not tried again whatever its message says.
bool RoutingVoiceEngine::wantsRoom(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VoiceEngineCancelled &) {
        return false;
    } catch (const VoiceEngineException &e) {
        return outOfMemory().match(e.message()).hasMatch();
    } catch (...) {
        return false;
    }
}

// Closes the routed engines other than the failed one and has the default engine release its
// design part. The result tells whether any engine was asked to free something, not how much
// memory came back.
QCoro::Task<bool> RoutingVoiceEngine::makeRoom(VoiceEngine &failed)
{
    bool did = false;
    // A copy: a close may not change the routes, but the walk must not care.
    const Routes engines = m_engines;
    for (const auto &route : engines) {
        VoiceEngine *engine = route.second.get();
        if (engine == &failed)
            continue;
        // Only an engine that reports itself unloaded is skipped; one that cannot report is closed
        // to be sure.
        if (const auto *loadable = dynamic_cast<const LoadableEngine *>(engine); loadable && !loadable->isLoaded())
            continue;
        auto closing = engine->close();
        co_await std::move(closing);
        did = true;
    }
    // The default engine is not closed here, and it is left alone when it is the one that failed.
    if (m_default.get() != &failed) {
        auto releasing = m_default->releaseDesign();
        co_await std::move(releasing);
        did = true;
    }
    co_return did;
}

// Takes a function instead of a task because a second attempt needs a fresh call. There are at
// most two attempts, and an error from the second reaches the caller as it is. engine is only
// borrowed, so this object has to outlive the task.
QCoro::Task<VoiceAudio> RoutingVoiceEngine::roomFor(VoiceEngine &engine,
                                                    std::function<QCoro::Task<VoiceAudio>()> call)
{
    std::exception_ptr failure;
    try {
        auto first = call();
        co_return co_await std::move(first);
    } catch (const VoiceEngineException &) {
        // co_await is not allowed inside a catch block, so the exception is kept and dealt with
        // after it. Other exception types pass straight through.
        failure = std::current_exception();
    }
    if (!wantsRoom(failure))
        std::rethrow_exception(failure);
    auto freeing = makeRoom(engine);
    const bool did = co_await std::move(freeing);
    // With nothing freed, a second attempt would meet the same shortage, so the first error is
    // reported.
    if (!did)
        std::rethrow_exception(failure);
    auto second = call();
    co_return co_await std::move(second);
}

QCoro::Task<VoiceAudio> RoutingVoiceEngine::design(QString description, int seed, QString text, QString)
{
    VoiceEngine &engine = engineFor(text);
    const QString language = english();
    // The arguments are captured by value and copied into each call, so the second attempt gets
    // them intact.
    auto call = [&engine, description, seed, text, language]() {
        return engine.design(description, seed, text, language);
    };
    auto routedCall = roomFor(engine, call);
    co_return co_await std::move(routedCall);
}

QCoro::Task<VoiceAudio> RoutingVoiceEngine::speak(QString text, VoiceReference reference, SpeakOptions options)
{
    VoiceEngine &engine = engineFor(text);
    options.language = english();
    auto call = [&engine, text, reference, options]() { return engine.speak(text, reference, options); };
    auto routedCall = roomFor(engine, call);
    co_return co_await std::move(routedCall);
}

QCoro::AsyncGenerator<VoiceAudio> RoutingVoiceEngine::speakParts(QString text, VoiceReference reference,
                                                                 SpeakOptions options)
{
    VoiceEngine &engine = engineFor(text);
    auto *streaming = dynamic_cast<StreamingVoiceEngine *>(&engine);
    // An engine that cannot stream delivers the whole text as a single part, through speak and its
    // retry.
    if (!streaming) {
        auto whole = speak(std::move(text), std::move(reference), std::move(options));
        VoiceAudio audio = co_await std::move(whole);
        co_yield std::move(audio);
        co_return;
    }
    // Streaming replaces the caller's language and seed; the path above replaces only the
    // language.
    options.language = english();
    options.seed = 1;
    bool handedOn = false;
    std::exception_ptr failure;
    try {
        // Passes copies, because the second attempt below still needs the arguments; that one may
        // move them.
        auto parts = streaming->speakParts(text, reference, options);
        QCORO_FOREACH(VoiceAudio part, parts) {
            // Set before the part is handed over. Once the listener has audio, starting again
            // would repeat it, so a later failure is passed on without a retry.
            handedOn = true;
            co_yield std::move(part);
        }
        co_return;
    } catch (const VoiceEngineException &) {
        if (handedOn)
            throw;
        failure = std::current_exception();
    }
    if (!wantsRoom(failure))
        std::rethrow_exception(failure);
    auto freeing = makeRoom(engine);
    const bool did = co_await std::move(freeing);
    if (!did)
        std::rethrow_exception(failure);
    auto again = streaming->speakParts(std::move(text), std::move(reference), std::move(options));
    QCORO_FOREACH(VoiceAudio part, again) {
        co_yield std::move(part);
    }
}

QCoro::Task<> RoutingVoiceEngine::releaseDesign()
{
    // Only the default engine is asked; the routed engines keep what they have loaded.
    auto releasing = m_default->releaseDesign();
    co_await std::move(releasing);
}

QCoro::Task<> RoutingVoiceEngine::close()
{
    auto closingDefault = m_default->close();
    co_await std::move(closingDefault);
    const Routes engines = m_engines;
    // Unlike makeRoom, this closes the routed engines whether or not they are loaded.
    for (const auto &route : engines) {
        auto closing = route.second->close();
        co_await std::move(closing);
    }
}

// speed is kept as a reference and has to outlive this engine.
TimedVoiceEngine::TimedVoiceEngine(std::shared_ptr<VoiceEngine> inner, VoiceSpeed &speed)
    : m_inner(std::move(inner)), m_speed(speed)
{
}

QCoro::Task<VoiceAudio> TimedVoiceEngine::design(QString description, int seed, QString text, QString)
{
    auto designing = m_inner->design(std::move(description), seed, std::move(text), english());
    co_return co_await std::move(designing);
}

QCoro::Task<VoiceAudio> TimedVoiceEngine::speak(QString text, VoiceReference reference, SpeakOptions options)
{
    BusyScope busy(m_busy);
    QElapsedTimer watch;
    watch.start();
    options.language = english();
    auto speaking = m_inner->speak(std::move(text), std::move(reference), std::move(options));
    VoiceAudio audio = co_await std::move(speaking);
    // Reached only when the call succeeded; a failed one records nothing, though its BusyScope
    // still lowers the count.
    if (busy.alone())
        m_speed.record(std::chrono::microseconds(watch.nsecsElapsed() / 1000), std::chrono::microseconds(audio.duration()));
    co_return audio;
}

QCoro::AsyncGenerator<VoiceAudio> TimedVoiceEngine::speakParts(QString text, VoiceReference reference,
                                                               SpeakOptions options)
{
    BusyScope busy(m_busy);
    QElapsedTimer watch;
    watch.start();
    std::int64_t samples = 0;
    // Also keeps the division below valid when no part arrives.
    int rate = 24000;
    // Of the options only cancel is passed on.
    auto parts = speakInParts(*m_inner, std::move(options.cancel), std::move(text), std::move(reference));
    QCORO_FOREACH(VoiceAudio part, parts) {
        samples += part.samples().size();
        rate = part.sampleRate();
        co_yield std::move(part);
    }
    // A sequence dropped by its listener does not get here, so partial runs are not recorded.
    if (busy.alone())
        m_speed.record(std::chrono::microseconds(watch.nsecsElapsed() / 1000),
                       std::chrono::microseconds(samples * 1000000 / rate));
}

QCoro::Task<> TimedVoiceEngine::releaseDesign()
{
    auto releasing = m_inner->releaseDesign();
    co_await std::move(releasing);
}

QCoro::Task<> TimedVoiceEngine::close()
{
    auto closing = m_inner->close();
    co_await std::move(closing);
}

// design may be null, which means no voice can be made from a description; speak is used unchecked
// and must be set.
SplitVoiceEngine::SplitVoiceEngine(std::shared_ptr<VoiceEngine> design, std::shared_ptr<TimedVoiceEngine> speak)
    : m_design(std::move(design)), m_speak(std::move(speak))
{
}

QCoro::Task<VoiceAudio> SplitVoiceEngine::design(QString description, int seed, QString text, QString)
{
    // Thrown inside the coroutine, so the caller meets it when awaiting the task.
    if (!m_design)
        throw VoiceEngineException(noDesignMessage());
    auto designing = m_design->design(std::move(description), seed, std::move(text), english());
    co_return co_await std::move(designing);
}

QCoro::Task<VoiceAudio> SplitVoiceEngine::speak(QString text, VoiceReference reference, SpeakOptions options)
{
    options.language = english();
    auto speaking = m_speak->speak(std::move(text), std::move(reference), std::move(options));
    co_return co_await std::move(speaking);
}

QCoro::AsyncGenerator<VoiceAudio> SplitVoiceEngine::speakParts(QString text, VoiceReference reference,
                                                               SpeakOptions options)
{
    // Like the timed engine, passes on only cancel; the timing happens inside m_speak.
    auto parts = speakInParts(*m_speak, std::move(options.cancel), std::move(text), std::move(reference));
    QCORO_FOREACH(VoiceAudio part, parts) {
        co_yield std::move(part);
    }
}

QCoro::Task<> SplitVoiceEngine::releaseDesign()
{
    // Without a design engine there is nothing to release, which is not an error.
    if (!m_design)
        co_return;
    auto releasing = m_design->releaseDesign();
    co_await std::move(releasing);
}

QCoro::Task<> SplitVoiceEngine::close()
{
    if (m_design) {
        auto closingDesign = m_design->close();
        co_await std::move(closingDesign);
    }
    auto closingSpeak = m_speak->close();
    co_await std::move(closingSpeak);
}

} // namespace tolvi::voices
