#include "voicettsservice.h"

#include "common/clock.h"
#include "common/text/whitespace.h"
#include "splitsentences.h"
#include "streamaudioout.h"
#include "streamplayer.h"
#include "voiceengine.h"
#include "common/state/wakeup.h"

#include <QCoro/QCoroAsyncGenerator>

#include <cmath>
#include <exception>

namespace tolvi::voices {

// One synthesis job: the parts of one text as the engine delivers them. It
// lives as long as its sequence runs or anyone holds it.
class VoiceTtsService::_Take
{
public:
    QList<VoiceAudio> parts;
    // Microseconds of audio in parts, as a running sum.
    std::int64_t buffered = 0;
    // The first failure; later ones are ignored.
    std::exception_ptr error;
    bool done = false;
    VoiceCancel cancel;

    void add(const VoiceAudio &part)
    {
        parts.append(part);
        buffered += part.duration();
        changes.wake();
    }
    void fail(std::exception_ptr e)
    {
        if (!error)
            error = std::move(e);
        changes.wake();
    }
    void end()
    {
        done = true;
        changes.wake();
    }
    void throwIfFailed() const
    {
        if (error)
            std::rethrow_exception(error);
    }

    // Every waiter, at each change: a part came, the job failed or ended, or
    // a wait's limit passed.
    Wakeup changes;
};

struct VoiceTtsService::Live
{
    QList<VoiceCancel> flags;
};

namespace {

using Take = VoiceTtsService::_Take;
using std::chrono::microseconds;

// A sentence's wait ran out.
class TooSlow : public std::exception
{
public:
    const char *what() const noexcept override { return "The voice was too slow."; }
};

// No engine or no voice: the whole text is the fallback's.
class HandOver : public std::exception
{
public:
    const char *what() const noexcept override { return "The text is handed over."; }
};

QString reasonOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UserError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Reading aloud failed for an unknown reason.");
}

// Follows the engine's sequence into the job. The job leaves the live set
// when the sequence ends, however it ends.
QCoro::Task<void> pump(std::shared_ptr<Take> take, QCoro::AsyncGenerator<VoiceAudio> parts,
                       std::shared_ptr<VoiceTtsService::Live> live)
{
    try {
        QCORO_FOREACH(const VoiceAudio &part, parts) {
            take->add(part);
        }
    } catch (...) {
        take->fail(std::current_exception());
    }
    live->flags.removeAll(take->cancel);
    take->end();
}

// Waits, change by change, while the job is not done and has less than need;
// throws TooSlow when limit passes first.
QCoro::Task<void> ready(std::shared_ptr<Take> take, std::int64_t need, microseconds limit, Clock &clock)
{
    auto expired = std::make_shared<bool>(false);
    clock.singleShot(limit, nullptr, [expired, weak = std::weak_ptr<Take>(take)] {
        *expired = true;
        if (const std::shared_ptr<Take> t = weak.lock())
            t->changes.wake();
    });
    while (!take->done && take->buffered < need) {
        if (*expired)
            throw TooSlow();
        co_await take->changes.next();
    }
}

// Every part received so far, then each new one as it comes, until the job
// is done. The job's error is left for the caller to check.
QCoro::AsyncGenerator<VoiceAudio> replay(std::shared_ptr<Take> take)
{
    qsizetype next = 0;
    while (true) {
        while (next < take->parts.size()) {
            VoiceAudio part = take->parts[next];
            ++next;
            co_yield part;
        }
        if (take->done)
            break;
        co_await take->changes.next();
    }
}

// The whole audio of a finished job; its error if it failed.
QCoro::Task<VoiceAudio> whole(std::shared_ptr<Take> take)
{
    while (!take->done) {
        co_await take->changes.next();
    }
    take->throwIfFailed();
    auto joined = joinParts(replay(take));
    co_return co_await joined;
}

double finiteRate(double rate)
{
    return std::isfinite(rate) ? rate : 1.0;
}

StreamAudioOut::PlayOptions atSpeed(double speed)
{
    StreamAudioOut::PlayOptions o;
    o.speed = speed;
    return o;
}

} // namespace

VoiceTtsService::VoiceTtsService(EngineFunction engine, TtsService &fallback,
                                 std::function<void(const QString &)> onError, StreamAudioOut &out,
                                 VoiceFunction voice)
    : VoiceTtsService(std::move(engine), fallback, std::move(onError), out, std::move(voice), Options())
{
}

VoiceTtsService::VoiceTtsService(EngineFunction engine, TtsService &fallback,
                                 std::function<void(const QString &)> onError, StreamAudioOut &out,
                                 VoiceFunction voice, Options options)
    : m_engine(std::move(engine)), m_fallback(fallback), m_onError(std::move(onError)), m_out(out),
      m_voice(std::move(voice)), m_options(std::move(options)), m_live(std::make_shared<Live>())
{
    if (!m_options.firstWait)
        m_options.firstWait = &VoiceTtsService::defaultFirstWait;
    if (!m_options.prebuffer)
        m_options.prebuffer = &VoiceTtsService::defaultPrebuffer;
}

VoiceTtsService::~VoiceTtsService()
{
    cancelEverything();
}

void VoiceTtsService::cancelEverything()
{
    for (const VoiceCancel &flag : m_live->flags)
        flag.cancel();
    m_live->flags.clear();
    m_prepared.clear();
}

std::shared_ptr<VoiceTtsService::_Take> VoiceTtsService::make(VoiceEngine &engine, const QString &text,
                                                             const VoiceReference &voice)
{
    auto take = std::make_shared<Take>();
    m_live->flags.append(take->cancel);
    // Runs on by itself; the job holds what it needs.
    auto following = pump(take, speakInParts(engine, take->cancel, text, voice), m_live);
    return take;
}

std::optional<VoiceTtsService::PendingTake> VoiceTtsService::takePrepared(const QString &key)
{
    for (auto it = m_prepared.begin(); it != m_prepared.end(); ++it) {
        if (it->first == key) {
            PendingTake pending = std::move(it->second);
            m_prepared.erase(it);
            return pending;
        }
    }
    return std::nullopt;
}

VoiceTtsService::PendingTake VoiceTtsService::jobFor(QString sentence, QString whole, bool single,
                                                     VoiceEngine *engine, VoiceReference voice)
{
    std::optional<PendingTake> entry = takePrepared(text::trim(sentence));
    if (!entry && single)
        entry = takePrepared(whole);
    if (entry) {
        const Lifetime::Alive alive = m_lifetime.alive();
        std::shared_ptr<Take> prepared = co_await *entry;
        if (!alive)
            co_return std::shared_ptr<Take>();
        if (prepared)
            co_return prepared;
    }
    co_return make(*engine, sentence, voice);
}

VoiceTtsService::PendingTake VoiceTtsService::preparedJob(VoiceEngine *engine, QString text)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto asking = m_voice();
    const std::optional<VoiceReference> voice = co_await asking;
    if (!alive || !voice)
        co_return std::shared_ptr<Take>();
    co_return make(*engine, text, *voice);
}

void VoiceTtsService::prepare(const QString &text)
{
    const QString key = text::trim(text);
    if (key.isEmpty())
        return;
    VoiceEngine *engine = m_engine();
    if (!engine)
        return;
    for (const auto &[k, pending] : m_prepared) {
        if (k == key)
            return;
    }
    m_prepared.emplace_back(key, preparedJob(engine, key));
    // A job pushed out runs to its end unless a stop or a failure cancels it.
    while (m_prepared.size() > mostPrepared)
        m_prepared.erase(m_prepared.begin());
}

QCoro::Task<void> VoiceTtsService::speak(QString text, double rate)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    const std::int64_t generation = ++m_generation;
    const double given = finiteRate(rate);
    m_rate = std::clamp(given, 1.0, 3.0);
    Clock &clock = m_out.player().clock();
    qsizetype resume = 0;
    std::exception_ptr failure;
    bool tooSlow = false;
    bool handOver = false;
    try {
        VoiceEngine *engine = m_engine();
        std::optional<VoiceReference> voice;
        if (engine) {
            auto asking = m_voice();
            voice = co_await asking;
            if (!alive)
                co_return;
        }
        // Handed over whole, outside this try: the fallback's own failure is
        // not the engine's, and reaches the caller untold and untried again.
        handOver = !engine || !voice;
        if (handOver)
            throw HandOver();
        const QList<Sentence> sentences = splitSentences(text);
        if (sentences.isEmpty())
            co_return;
        const QString wholeKey = text::trim(text);
        const bool single = sentences.size() == 1;
        PendingTake pending = jobFor(sentences[0].text, wholeKey, single, engine, *voice);
        for (qsizetype i = 0; i < sentences.size(); ++i) {
            const Sentence &sentence = sentences[i];
            resume = sentence.start;
            std::shared_ptr<Take> take = co_await pending;
            if (!alive)
                co_return;
            const std::int64_t need = microseconds(m_options.prebuffer(sentence.text)).count();
            if (!take->done && take->buffered < need) {
                m_progress.send(TtsProgress{true});
                const microseconds limit = i == 0 ? microseconds(m_options.firstWait(sentence.text))
                                                  : microseconds(defaultLaterWait(sentence.text));
                auto waiting = ready(take, need, limit, clock);
                co_await waiting;
                if (!alive)
                    co_return;
            }
            take->throwIfFailed();
            if (m_generation != generation)
                co_return;
            if (i + 1 < sentences.size())
                pending = jobFor(sentences[i + 1].text, wholeKey, single, engine, *voice);
            m_progress.send(TtsProgress{false});
            if (!take->done) {
                auto playing = m_out.playParts(replay(take), m_rate);
                co_await playing;
                if (!alive)
                    co_return;
                take->throwIfFailed();
            } else {
                auto joining = whole(take);
                VoiceAudio audio = co_await joining;
                if (!alive)
                    co_return;
                auto playing = m_out.playAudio(std::move(audio), atSpeed(m_rate));
                co_await playing;
            }
            if (!alive || m_generation != generation)
                co_return;
        }
        co_return;
    } catch (const HandOver &) {
    } catch (const TooSlow &) {
        tooSlow = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (handOver) {
        auto falling = m_fallback.speak(text, given);
        co_await falling;
        co_return;
    }

    // Stopped or superseded: its failures, its own cancellations among them,
    // are nobody's concern; so are those of a service that is gone.
    if (!alive || m_generation != generation)
        co_return;
    cancelEverything();
    if (tooSlow) {
        if (m_options.onTooSlow)
            m_options.onTooSlow();
    } else if (m_onError) {
        m_onError(reasonOf(failure));
    }
    const QString rest = text::trim(QStringView(text).mid(resume));
    if (!rest.isEmpty()) {
        auto falling = m_fallback.speak(rest, given);
        co_await falling;
    }
}

QCoro::Task<void> VoiceTtsService::stop()
{
    ++m_generation;
    cancelEverything();
    const Lifetime::Alive alive = m_lifetime.alive();
    auto stopping = m_out.stop();
    co_await stopping;
    if (!alive)
        co_return;
    auto falling = m_fallback.stop();
    co_await falling;
}

} // namespace tolvi::voices

