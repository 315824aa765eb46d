/*
 * Turns each call on the engine into a named message for a worker and the worker's answer into
 * audio or an exception. The worker is made when design or speak first needs it, and the coroutine
 * that uses it keeps its own shared pointer across the wait. close takes the pointer out of the
 * engine before it waits, so later calls never meet a worker that is ending.
 */
#include "localvoiceengine.h"

#include "localvoicenative.h"
#include "speechmarkup.h"

#include <utility>

namespace tolvi::voices {

namespace {

const QString english = QStringLiteral("English");

VoiceAudio audioOf(LocalEngineWorker::Result result)
{
    // An answer without audio becomes an error here, so design and speak never return an empty
    // result.
    if (!result.audio)
        throw VoiceEngineException(QStringLiteral("Speech generation failed: the speech library returned no audio."));
    return std::move(*result.audio);
}

} // namespace

LocalVoiceEngine::LocalVoiceEngine(LocalVoiceEngineConfig config, WorkerEntry entry)
    : m_config(std::move(config)), m_entry(entry ? std::move(entry) : WorkerEntry(openLocalVoiceNative))
{
}

LocalVoiceEngine::~LocalVoiceEngine() = default;

std::shared_ptr<LocalEngineWorker> LocalVoiceEngine::worker()
{
    if (!m_w)
        m_w = std::make_shared<LocalEngineWorker>(m_config, m_entry);
    return m_w;
}

QCoro::Task<VoiceAudio> LocalVoiceEngine::design(QString description, int seed, QString text, QString)
{
    // Held by this call, so a close meanwhile ends the worker only after it.
    const std::shared_ptr<LocalEngineWorker> w = worker();
    // The order is fixed by designOp on the worker side, which reads the items by position.
    Message args{std::move(description), SpeechMarkup::plain(text), qint64(seed), english};
    auto pending = w->call(QStringLiteral("design"), std::move(args));
    LocalEngineWorker::Result result = co_await pending;
    co_return audioOf(std::move(result));
}

QCoro::Task<VoiceAudio> LocalVoiceEngine::speak(QString text, VoiceReference reference, SpeakOptions options)
{
    // Checked before worker(), so a call that is already cancelled starts no worker.
    if (options.cancel && options.cancel->isCancelled())
        throw VoiceEngineCancelled();
    QString plainText = SpeechMarkup::plain(text);
    const std::shared_ptr<LocalEngineWorker> w = worker();
    // The flag's address travels as a plain number, with 0 for a call that can't be cancelled;
    // speakOp reads it as the seventh item.
    const qint64 flag = options.cancel ? options.cancel->address() : 0;
    Message args{std::move(plainText), reference.id,     reference.clip, reference.transcript,
                 qint64(options.seed), english,          flag};
    std::optional<CancelFlag> cancel;
    if (options.cancel)
        cancel = options.cancel->flag();
    // The flag itself goes along beside the message, which carries only its address.
    auto pending = w->call(QStringLiteral("speak"), std::move(args), std::move(cancel));
    LocalEngineWorker::Result result = co_await pending;
    co_return audioOf(std::move(result));
}

QCoro::Task<> LocalVoiceEngine::releaseDesign()
{
    if (!m_w)
        co_return;
    const std::shared_ptr<LocalEngineWorker> w = m_w;
    auto pending = w->call(QStringLiteral("releaseDesign"), {});
    co_await pending;
}

QCoro::Task<> LocalVoiceEngine::close()
{
    // Cleared first: a call made from here on starts a new worker.
    const std::shared_ptr<LocalEngineWorker> old = std::exchange(m_w, nullptr);
    if (!old)
        co_return;
    auto closing = old->close();
    co_await closing;
}

} // namespace tolvi::voices
