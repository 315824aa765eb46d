/*
 * Speaks text through one shared worker: speak() strips the text to plain form, settles the voice,
 * waits for the worker through startOf() and wraps the samples it returns. The state lives in a
 * shared Core that the coroutines hold, so they can finish after the engine is gone. Core::start
 * doubles as the mark of the current start: close() clears it, and runStart() keeps its worker
 * only if its own record is still there. Nothing here is locked, so calls must come from one
 * thread.
 */
#include "pronunciation/voice/zezuzezovoiceengine.h"

#include "common/assets/assetreader.h"
#include "common/text/whitespace.h"
#include "pronunciation/voice/zezuzezoworker.h"
#include "voices/speechmarkup.h"

#include <QThread>

#include <algorithm>
#include <coroutine>
#include <exception>

namespace tolvi::pronunciation {

namespace {

// One start, shared by every caller that asks while it runs.
struct Start
{
    bool done = false;
    std::shared_ptr<ZezuZezoWorker> worker;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiting;

    // Sets done before waking anyone, so a resumed caller that awaits this record again passes
    // straight through. The list moves to a local because a resumed caller runs right here, inside
    // the loop. The outcome (worker or error) must be stored before this is called.
    void finish()
    {
        done = true;
        std::vector<std::coroutine_handle<>> woken;
        woken.swap(waiting);
        for (auto h : woken)
            h.resume();
    }
};

// Holds the record itself, so it stays alive while the caller is suspended even after Core has
// dropped it.
struct StartAwaiter
{
    std::shared_ptr<Start> start;
    bool await_ready() const noexcept { return start->done; }
    void await_suspend(std::coroutine_handle<> h) { start->waiting.push_back(h); }
    void await_resume() const noexcept {}
};

QString plainText(const QString &text)
{
    return text::trim(voices::SpeechMarkup::plain(text));
}

QString voicePrefix()
{
    return QStringLiteral("zezuzezo:");
}

voices::VoiceEngineException startFailure(std::exception_ptr error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const voices::VoiceEngineException &e) {
        text = e.toString();
    } catch (const std::exception &e) {
        text = errorText(e);
    } catch (...) {
        text = errorText(std::current_exception());
    }
    return voices::VoiceEngineException(QStringLiteral("The basic voice could not start: ") + text);
}

voices::VoiceEngineException cannotDesign()
{
    return voices::VoiceEngineException(QStringLiteral("The basic voice can\u2019t make new voices."));
}

voices::VoiceAudio silence()
{
    return voices::VoiceAudio(QList<float>(), ZezuZezoVoiceEngine::sampleRate);
}

} // namespace

struct ZezuZezoVoiceEngine::Core
{
    AssetLoader loader;
    VoiceResolver resolver;
    ZezuZezoVoice defaultVoice = ZezuZezoVoice::m2;
    int threads = 2;
    std::function<bool()> present;
    std::shared_ptr<ZezuZezoWorker> worker;
    std::shared_ptr<Start> start;
};

namespace {

using Core = ZezuZezoVoiceEngine::Core;

// Runs one start to its end; it holds the engine's state, not the engine,
// so it may outlive both a close() and the engine.
QCoro::Task<> runStart(std::shared_ptr<Core> core, std::shared_ptr<Start> start)
{
    try {
        auto load = core->loader();
        ZezuZezoAssets assets = co_await load;
        auto spawn = ZezuZezoWorker::spawn(std::move(assets), core->threads);
        std::shared_ptr<ZezuZezoWorker> worker = co_await spawn;
        // The pointer differs if close() cleared it, and also if a newer start has since taken its
        // place; either way this worker has no owner.
        if (core->start != start) {
            // close() came while the worker was starting: it is not kept.
            worker->close();
            start->error = std::make_exception_ptr(voices::VoiceEngineCancelled());
        } else {
            // Core holds the worker and the worker holds this handler, so strong pointers here
            // would form a cycle that frees none of them.
            std::weak_ptr<Core> weakCore = core;
            std::weak_ptr<Start> weakStart = start;
            worker->setStoppedHandler([weakCore, weakStart](const QString &) {
                // Forget the dead worker and its start: the next call starts anew.
                const std::shared_ptr<Core> c = weakCore.lock();
                if (c && c->start == weakStart.lock()) {
                    c->start.reset();
                    c->worker.reset();
                }
            });
            core->worker = worker;
            start->worker = worker;
        }
    } catch (...) {
        start->error = std::make_exception_ptr(startFailure(std::current_exception()));
        // Cleared so that the next call tries again, but only if the record is still this one: a
        // newer start must survive an older one's failure.
        if (core->start == start)
            core->start.reset();
    }
    start->finish();
}

QCoro::Task<std::shared_ptr<ZezuZezoWorker>> startOf(std::shared_ptr<Core> core)
{
    // The local pointer matters: a failed start has already removed the record from Core when the
    // error is read below.
    std::shared_ptr<Start> start = core->start;
    if (!start) {
        start = std::make_shared<Start>();
        core->start = start;
        // Runs on by itself (it may even end, failed, before this returns);
        // every caller waits on the record.
        (void)runStart(core, start);
    }
    StartAwaiter awaiter{start};
    co_await awaiter;
    if (start->error)
        std::rethrow_exception(start->error);
    std::shared_ptr<ZezuZezoWorker> worker = start->worker;
    co_return worker;
}

} // namespace

ZezuZezoVoiceEngine::ZezuZezoVoiceEngine(AssetLoader loader, ZezuZezoVoice defaultVoice, int threads,
                                         std::function<bool()> present)
    : m_core(std::make_shared<Core>())
{
    m_core->loader = std::move(loader);
    m_core->defaultVoice = defaultVoice;
    m_core->threads = threads;
    m_core->present = present ? std::move(present) : [] { return ZezuZezoAssets::inBundle(AssetReader::besideProgram()); };
}

ZezuZezoVoiceEngine::~ZezuZezoVoiceEngine()
{
    // Clearing the record makes a start still under way close its own worker.
    m_core->start.reset();
    if (std::shared_ptr<ZezuZezoWorker> worker = std::exchange(m_core->worker, nullptr))
        worker->close();
}

ZezuZezoVoiceEngine::AssetLoader ZezuZezoVoiceEngine::bundleLoader(std::optional<QString> assetRoot)
{
    return [assetRoot]() -> QCoro::Task<ZezuZezoAssets> {
        const AssetReader reader = assetRoot ? AssetReader(*assetRoot) : AssetReader::besideProgram();
        ZezuZezoAssets assets = ZezuZezoAssets::fromBundle(reader);
        co_return assets;
    };
}

int ZezuZezoVoiceEngine::defaultThreads()
{
    return defaultThreads(QThread::idealThreadCount());
}

int ZezuZezoVoiceEngine::defaultThreads(int processors)
{
    // 1 processor gives 0, raised to 2; 6 gives 3; 16 gives 8, lowered to 4.
    return std::clamp(processors / 2, 2, 4);
}

QCoro::Task<voices::VoiceAudio> ZezuZezoVoiceEngine::design(QString, int, QString, QString)
{
    throw cannotDesign();
    // Never reached, but the co_return makes this a coroutine, so the exception arrives when the
    // task is awaited and not at the call.
    co_return silence();
}

QCoro::Task<voices::VoiceAudio> ZezuZezoVoiceEngine::speak(QString text, voices::VoiceReference reference,
                                                          voices::SpeakOptions options)
{
    // After the first wait only this copy is used, not the engine, which may be gone by then.
    const std::shared_ptr<Core> core = m_core;
    const QString plain = plainText(text);
    // Blank text ends here, without starting a worker.
    if (plain.isEmpty())
        co_return silence();
    auto voiceTask = voiceOf(std::move(reference));
    const ZezuZezoVoice voice = co_await voiceTask;
    auto startTask = startOf(core);
    const std::shared_ptr<ZezuZezoWorker> worker = co_await startTask;
    // The request may have been cancelled during the start; it is then dropped before it reaches
    // the worker.
    if (options.cancel && options.cancel->isCancelled())
        throw voices::VoiceEngineCancelled();
    auto speakTask = worker->speak(plain, voice, options.cancel);
    QList<float> samples = co_await speakTask;
    if (options.cancel && options.cancel->isCancelled())
        throw voices::VoiceEngineCancelled();
    co_return voices::VoiceAudio(std::move(samples), sampleRate);
}

QCoro::Task<> ZezuZezoVoiceEngine::releaseDesign()
{
    co_return;
}

QCoro::Task<> ZezuZezoVoiceEngine::close()
{
    m_core->start.reset();
    // The worker leaves Core before it is closed, because close() resumes waiting callers at once
    // and one of them may ask for a new worker.
    if (std::shared_ptr<ZezuZezoWorker> worker = std::exchange(m_core->worker, nullptr))
        worker->close();
    co_return;
}

ZezuZezoVoice ZezuZezoVoiceEngine::defaultVoice() const
{
    return m_core->defaultVoice;
}

void ZezuZezoVoiceEngine::setDefaultVoice(ZezuZezoVoice voice)
{
    m_core->defaultVoice = voice;
}

QCoro::Task<bool> ZezuZezoVoiceEngine::assetsPresent()
{
    const bool present = m_core->present();
    co_return present;
}

QCoro::Task<void> ZezuZezoVoiceEngine::startWorker()
{
    auto task = _start();
    co_await task;
}

void ZezuZezoVoiceEngine::setVoiceResolver(VoiceResolver resolver)
{
    m_core->resolver = std::move(resolver);
}

QCoro::Task<ZezuZezoVoice> ZezuZezoVoiceEngine::voiceOf(voices::VoiceReference reference)
{
    const std::shared_ptr<Core> core = m_core;
    const QString prefix = voicePrefix();
    // For "zezuzezo:x" byId() gets "x"; an id it does not know falls back to the default voice,
    // and the resolver is not asked.
    if (reference.id.startsWith(prefix))
        co_return ZezuZezoVoice::byId(QStringView(reference.id).mid(prefix.size())).value_or(core->defaultVoice);
    if (!core->resolver)
        co_return core->defaultVoice;
    auto ask = core->resolver(std::move(reference));
    const std::optional<ZezuZezoVoice> resolved = co_await ask;
    // The default is read after the wait, so a change made meanwhile counts.
    co_return resolved.value_or(core->defaultVoice);
}

QCoro::Task<std::shared_ptr<ZezuZezoWorker>> ZezuZezoVoiceEngine::_start()
{
    auto task = startOf(m_core);
    std::shared_ptr<ZezuZezoWorker> worker = co_await task;
    co_return worker;
}

std::shared_ptr<ZezuZezoWorker> ZezuZezoVoiceEngine::runningWorker() const
{
    return m_core->worker;
}

bool ZezuZezoVoiceEngine::isStarting() const
{
    // A finished start keeps its record, so the record alone does not mean a start is running.
    return m_core->start && !m_core->worker;
}

} // namespace tolvi::pronunciation
