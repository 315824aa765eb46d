#include "espeakspeechchannel.h"

#include "common/clock.h"
#include "common/errors.h"
#include "common/text/whitespace.h"
#include "common/worker/worker.h"
#include "espeakapi.h"
#include "streamplayer.h"

#include <QFileInfo>
#include <QMetaObject>

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvi::voices {

namespace {

using namespace std::chrono_literals;

constexpr int lowestWordsPerMinute = 80;
constexpr int highestWordsPerMinute = 450;
// The library hands over audio in buffers of this length.
constexpr int bufferMs = 100;

QString missingSentence()
{
    return QStringLiteral("The system voice needs espeak-ng, which is not installed.");
}

QString loadOperation()
{
    return QStringLiteral("load");
}

QString synthesiseOperation()
{
    return QStringLiteral("synthesise");
}

QVariantMap synthesiseArguments(const QString &text, int wordsPerMinute)
{
    return {{QStringLiteral("text"), text}, {QStringLiteral("wpm"), wordsPerMinute}};
}

QVariantMap progressArguments(const QString &text, const EspeakSpeechChannel::Word &word)
{
    return {{QStringLiteral("text"), text},
            {QStringLiteral("start"), QString::number(word.start)},
            {QStringLiteral("end"), QString::number(word.end)},
            {QStringLiteral("word"), text.mid(word.start, word.end - word.start)}};
}

QString unknownMethodSentence(const QString &method)
{
    return QStringLiteral("The system voice has no call named \u201C%1\u201D.").arg(method);
}

bool isWordUnit(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c.isSurrogate();
}

// One part of a synthesis as the worker sends it: 16-bit samples and the
// words that begin in them, each as [start, end, first sample].
struct Part
{
    QByteArray samples;
    QVariantList words;
};

QVariant toMessage(const Part &part)
{
    return QVariantMap{{QStringLiteral("samples"), part.samples}, {QStringLiteral("words"), part.words}};
}

std::pair<QByteArray, QList<EspeakSpeechChannel::Word>> fromMessage(const QVariant &message, std::int64_t base)
{
    const QVariantMap map = message.toMap();
    QList<EspeakSpeechChannel::Word> words;
    for (const QVariant &w : map.value(QStringLiteral("words")).toList()) {
        const QVariantList v = w.toList();
        if (v.size() == 3)
            words.append({v[0].toLongLong(), v[1].toLongLong(), base + v[2].toLongLong()});
    }
    return {map.value(QStringLiteral("samples")).toByteArray(), words};
}

// The library as the process holds it. It is initialised once and never
// terminated: after espeak_Terminate a second espeak_Initialize loses the
// last word's audio and hangs the next terminate. So the first channel that
// loads a library file decides its data folder, and every synthesis in the
// process runs under one lock, whichever worker makes it.
struct Library
{
    bool ready = false;
    espeak::Functions fn;
    int rate = 0;
};

std::mutex &libraryLock()
{
    static std::mutex lock;
    return lock;
}

// Under libraryLock().
const Library &libraryFor(const EspeakSpeechChannel::Options &options)
{
    static std::map<QString, Library> loaded;
    const auto found = loaded.find(options.library);
    if (found != loaded.end())
        return found->second;
    Library &l = loaded[options.library];
    void *lib = dlopen(options.library.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return l;
    const auto bind = [lib](const char *name, auto &fn) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
        return fn != nullptr;
    };
    espeak::Functions &fn = l.fn;
    if (!bind("espeak_Initialize", fn.initialize) || !bind("espeak_SetSynthCallback", fn.setSynthCallback)
        || !bind("espeak_SetVoiceByName", fn.setVoiceByName) || !bind("espeak_SetParameter", fn.setParameter)
        || !bind("espeak_Synth", fn.synth) || !bind("espeak_Terminate", fn.terminate) || !bind("espeak_Info", fn.info))
        return l;
    const QByteArray data = options.dataFolder ? options.dataFolder->toLocal8Bit() : QByteArray();
    l.rate = fn.initialize(espeak::audioOutputSynchronous, bufferMs, options.dataFolder ? data.constData() : nullptr,
                           espeak::initializeDontExit);
    // Without its data the library still initialises (it only prints the
    // file it missed), so the phoneme table is looked for here.
    const char *dataPath = nullptr;
    fn.info(&dataPath);
    const bool hasData = dataPath && QFileInfo(QString::fromLocal8Bit(dataPath) + QStringLiteral("/phontab")).isFile();
    l.ready = l.rate > 0 && hasData && fn.setVoiceByName("en-us") == espeak::errorOk;
    return l;
}

// The system voice's worker: every job runs the library on this thread.
class EspeakHandler : public WorkerHandler
{
public:
    explicit EspeakHandler(EspeakSpeechChannel::Options options) : m_options(std::move(options)) {}

    QVariant handle(const WorkerJob &job) override
    {
        std::lock_guard lock(libraryLock());
        const Library &library = libraryFor(m_options);
        if (!library.ready)
            throw UserError(missingSentence());
        if (job.operation == loadOperation())
            return library.rate;
        return synthesise(library, job);
    }

private:
    // What the synthesis callback works on; the library calls it on this
    // thread, inside espeak_Synth, without a pointer of ours.
    struct Run
    {
        const WorkerJob *job = nullptr;
        QString text;
        // The code point index → UTF-16 offset, one entry more than points.
        std::vector<qsizetype> offsets;
        Part part;
        std::optional<std::pair<qsizetype, std::int64_t>> pendingWord; // UTF-16 start, sample
        int rate = 0;
    };
    static thread_local Run *current;

    static QVariant synthesise(const Library &library, const WorkerJob &job)
    {
        Run run;
        run.job = &job;
        run.text = job.arguments.value(QStringLiteral("text")).toString();
        run.rate = library.rate;
        // wchar_t is one code point on Linux. A lone surrogate or a NUL has
        // no place in it and is read as a blank, so offsets stay in step.
        std::vector<wchar_t> points;
        points.reserve(std::size_t(run.text.size()) + 1);
        run.offsets.reserve(std::size_t(run.text.size()) + 1);
        for (qsizetype i = 0; i < run.text.size(); ++i) {
            run.offsets.push_back(i);
            const QChar c = run.text[i];
            if (c.isHighSurrogate() && i + 1 < run.text.size() && run.text[i + 1].isLowSurrogate()) {
                points.push_back(wchar_t(QChar::surrogateToUcs4(c, run.text[i + 1])));
                ++i;
            } else if (c.isSurrogate() || c.isNull()) {
                points.push_back(L' ');
            } else {
                points.push_back(wchar_t(c.unicode()));
            }
        }
        run.offsets.push_back(run.text.size());
        points.push_back(0);

        const int wpm = job.arguments.value(QStringLiteral("wpm")).toInt();
        library.fn.setSynthCallback(&EspeakHandler::callback);
        library.fn.setParameter(espeak::parameterRate, wpm, 0);
        current = &run;
        const int status = library.fn.synth(points.data(), points.size() * sizeof(wchar_t), 0, espeak::positionCharacter, 0,
                                      espeak::charsWchar | espeak::endPause, nullptr, nullptr);
        current = nullptr;
        if (job.cancel.isRaised())
            return false;
        finishWord(run, run.text.size());
        send(run);
        if (status != espeak::errorOk)
            throw UserError(QStringLiteral("The system voice could not speak this text (espeak-ng error %1).").arg(status));
        return true;
    }

    static int callback(short *samples, int count, espeak::Event *events)
    {
        Run *run = current;
        if (!run)
            return 0;
        if (run->job->cancel.isRaised())
            return 1;
        for (espeak::Event *e = events; e && e->type != espeak::eventListTerminated; ++e) {
            // The library also reports empty words, some pointing back into
            // text already read (at a comma before the end): not words.
            if (e->type != espeak::eventWord || e->length <= 0)
                continue;
            const std::size_t points = run->offsets.size() - 1;
            const std::size_t first = std::min<std::size_t>(std::size_t(std::max(e->textPosition - 1, 0)), points);
            const qsizetype start = run->offsets[first];
            if (run->pendingWord && start <= run->pendingWord->first)
                continue;
            finishWord(*run, start);
            run->pendingWord = std::pair{start, std::int64_t(e->audioPosition) * run->rate / 1000};
        }
        if (samples && count > 0)
            run->part.samples.append(reinterpret_cast<const char *>(samples), qsizetype(count) * 2);
        send(*run);
        return 0;
    }

    // The word that began at the pending start, now that the next begins at
    // bound: the library's length falls short of some words ("café's"), so
    // the word runs to the white space after it, without the punctuation
    // around it, and never into the next word. Punctuation alone is no word.
    static void finishWord(Run &run, qsizetype bound)
    {
        if (!run.pendingWord)
            return;
        const QString &t = run.text;
        const qsizetype from = run.pendingWord->first;
        bound = std::max(bound, from);
        qsizetype end = from;
        while (end < bound && !text::isTrimSpace(t[end].unicode()))
            ++end;
        qsizetype start = from;
        while (start < end && !isWordUnit(t[start]))
            ++start;
        while (end > start && !isWordUnit(t[end - 1]))
            --end;
        if (end > start)
            run.part.words.append(QVariant(QVariantList{start, end, qint64(run.pendingWord->second)}));
        run.pendingWord.reset();
    }

    static void send(Run &run)
    {
        if (run.part.samples.isEmpty() && run.part.words.isEmpty())
            return;
        run.job->send(toMessage(run.part));
        run.part = Part();
    }

    EspeakSpeechChannel::Options m_options;
};

thread_local EspeakHandler::Run *EspeakHandler::current = nullptr;

void writeSamples(StreamPlayer &player, const QByteArray &samples)
{
    const qsizetype n = samples.size() / 2;
    if (n == 0)
        return;
    std::vector<float> floats(static_cast<std::size_t>(n));
    const auto *s = reinterpret_cast<const std::int16_t *>(samples.constData());
    for (qsizetype i = 0; i < n; ++i)
        floats[std::size_t(i)] = float(s[i]) / 32768.0f;
    player.write(floats);
}

} // namespace

EspeakSpeechChannel::EspeakSpeechChannel(Clock &clock) : EspeakSpeechChannel(clock, Options()) {}

EspeakSpeechChannel::EspeakSpeechChannel(Clock &clock, Options options)
    : m_clock(clock), m_options(std::move(options))
{
    const Options forWorker = m_options;
    m_worker = std::make_unique<Worker>(QStringLiteral("the system voice"),
                                        [forWorker] { return std::make_unique<EspeakHandler>(forWorker); });
}

EspeakSpeechChannel::~EspeakSpeechChannel()
{
    // Its last answers run here, while everything they touch still exists.
    m_worker->close();
}

void EspeakSpeechChannel::setMethodCallHandler(Handler handler)
{
    m_handler = std::move(handler);
}

QCoro::Task<QVariant> EspeakSpeechChannel::invokeMethod(QString method, QVariant argument)
{
    if (method == u"awaitSpeakCompletion") {
        m_awaitCompletion = argument.toBool();
    } else if (method == u"setSpeechRate") {
        double r = argument.toDouble();
        if (!std::isfinite(r))
            r = double(defaultWordsPerMinute) / 350.0;
        m_wordsPerMinute = int(std::clamp<long>(std::lround(350.0 * std::clamp(r, 0.0, 2.0)), lowestWordsPerMinute,
                                                highestWordsPerMinute));
    } else if (method == u"speak") {
        auto speaking = speakNow(argument.toString());
        if (m_awaitCompletion)
            co_await speaking;
    } else if (method == u"stop") {
        auto stopping = stopNow();
        co_await stopping;
    } else {
        throw UserError(unknownMethodSentence(method));
    }
    co_return QVariant(1);
}

QCoro::Task<void> EspeakSpeechChannel::ensureLoaded()
{
    if (m_loaded)
        co_return;
    auto loading = m_worker->request(loadOperation());
    const WorkerReply reply = co_await loading;
    if (!reply.ok)
        throw UserError(reply.error);
    m_loaded = true;
}

QCoro::Task<void> EspeakSpeechChannel::awaitTurn(std::int64_t ticket)
{
    while (m_serving != ticket) {
        co_await m_turnPassed.next();
    }
}

void EspeakSpeechChannel::passTurn()
{
    ++m_serving;
    // From the event loop, not from inside the speak that ends here.
    QMetaObject::invokeMethod(this, [this] { m_turnPassed.wake(); }, Qt::QueuedConnection);
}

void EspeakSpeechChannel::report(const QString &text, const Word &word)
{
    if (m_handler)
        m_handler(QStringLiteral("speak.onProgress"), progressArguments(text, word));
}

QCoro::Task<void> EspeakSpeechChannel::speakNow(QString text)
{
    const int stops = m_stops;
    const std::int64_t ticket = m_nextTicket++;
    auto turn = awaitTurn(ticket);
    co_await turn;
    try {
        if (m_stops != stops || text::trim(text).isEmpty()) {
            passTurn();
            co_return;
        }
        auto loading = ensureLoaded();
        co_await loading;
        if (!m_player) {
            QString why;
            m_player = StreamPlayer::open(m_options.audioFolder, m_clock, {sampleRate, m_options.silent}, &why);
            if (!m_player)
                throw UserError(why);
        }
        if (m_stops != stops) {
            passTurn();
            co_return;
        }

        StreamPlayer &player = *m_player;
        const std::int64_t base = player.written();
        const int epoch = player.epoch();
        struct Progress
        {
            QList<Word> words;
            bool ended = false;
            bool failed = false;
            QString error;
        };
        auto progress = std::make_shared<Progress>();
        StreamPlayer *target = &player;
        m_synthesisJob = m_worker->post(
            synthesiseOperation(), synthesiseArguments(text, m_wordsPerMinute),
            [this, progress](const WorkerReply &reply) {
                progress->ended = true;
                progress->failed = !reply.ok;
                progress->error = reply.error;
                m_synthesisJob = -1;
                m_synthesisEnded.wake();
            },
            CancelFlag(),
            [progress, target, base, epoch](const QVariant &message) {
                // A part that arrives after a stop is not heard.
                if (target->epoch() != epoch)
                    return;
                auto [samples, words] = fromMessage(message, base);
                writeSamples(*target, samples);
                progress->words.append(words);
            });

        qsizetype next = 0;
        while (player.epoch() == epoch && m_stops == stops) {
            if (progress->failed)
                throw UserError(progress->error);
            const std::int64_t heard = player.position();
            // Strictly past the word's first sample: some of it has been heard.
            while (next < progress->words.size() && progress->words[next].sample < heard)
                report(text, progress->words[next++]);
            if (progress->ended && heard >= player.written())
                break;
            player.checkPlaying();
            auto nap = m_clock.sleep(20ms);
            co_await nap;
        }
    } catch (...) {
        passTurn();
        throw;
    }
    passTurn();
}

QCoro::Task<void> EspeakSpeechChannel::stopNow()
{
    ++m_stops;
    const qint64 job = m_synthesisJob;
    if (job >= 0) {
        m_worker->cancel(job);
        while (m_synthesisJob == job) {
            co_await m_synthesisEnded.next();
        }
    }
    if (m_player)
        m_player->clear();
}

QCoro::Task<EspeakSpeechChannel::Synthesis> EspeakSpeechChannel::synthesise(QString text)
{
    auto loading = ensureLoaded();
    co_await loading;
    auto collected = std::make_shared<Synthesis>();
    auto answer = std::make_shared<std::optional<WorkerReply>>();
    m_worker->post(
        synthesiseOperation(), synthesiseArguments(text, m_wordsPerMinute),
        [this, answer](const WorkerReply &reply) {
            *answer = reply;
            m_synthesisEnded.wake();
        },
        CancelFlag(),
        [collected](const QVariant &message) {
            auto [samples, words] = fromMessage(message, 0);
            const auto *s = reinterpret_cast<const std::int16_t *>(samples.constData());
            collected->samples.append(QList<std::int16_t>(s, s + samples.size() / 2));
            collected->words.append(words);
        });
    while (!*answer) {
        co_await m_synthesisEnded.next();
    }
    if (!(*answer)->ok)
        throw UserError((*answer)->error);
    co_return std::move(*collected);
}

} // namespace tolvi::voices
