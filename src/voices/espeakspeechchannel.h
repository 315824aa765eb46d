#pragma once

#include "systemspeechchannel.h"
#include "common/state/wakeup.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tolvi {
class Clock;
class Worker;
} // namespace tolvi

namespace tolvi::voices {

class StreamPlayer;

// The system voice's plug-in on Linux: espeak-ng, loaded at run time from
// libespeak-ng.so.1 (never linked: it is GPL-3+) and owned by one worker
// thread, since the library is not re-entrant. It synthesises to memory with
// the voice "en-us" at 22,050 Hz, mono 16-bit, and plays through an audio
// output player of its own at that rate, so it speaks whether or not the
// voice output exists, and never resamples.
//
// "setSpeechRate" r is round(350 × r) words per minute, from 80 (the
// library's lowest) to 450 (its highest): 0.5 is its default 175. Word
// reports go out as "speak.onProgress" when playback reaches the word's audio,
// by the player's position, never before. Without the library or its voice
// data "speak" fails with "The system voice needs espeak-ng, which is not
// installed."; without an audio output, with the output library's sentence.
// UI thread only.
class EspeakSpeechChannel : public QObject, public SystemSpeechChannel
{
    Q_OBJECT

public:
    static constexpr int sampleRate = 22050;
    static constexpr int defaultWordsPerMinute = 175;

    struct Options
    {
        // Loaded by this name or path.
        QString library = QStringLiteral("libespeak-ng.so.1");
        // The folder above "espeak-ng-data"; none: the library's own. The
        // library is initialised once per process, by the first channel
        // that loads it, whose folder then holds for every channel.
        std::optional<QString> dataFolder = std::nullopt;
        // Where libtolvi_audio.so lies; none: the application's own libraries.
        std::optional<QString> audioFolder = std::nullopt;
        // Plays into a null device that keeps real time (tests).
        bool silent = false;
    };

    // One word of synthesised audio: [start, end) in UTF-16 code units of the
    // text, and the sample at which it begins.
    struct Word
    {
        qsizetype start = 0;
        qsizetype end = 0;
        std::int64_t sample = 0;
        bool operator==(const Word &) const = default;
    };
    struct Synthesis
    {
        QList<std::int16_t> samples;
        QList<Word> words;
    };

    EspeakSpeechChannel(Clock &clock, Options options);
    explicit EspeakSpeechChannel(Clock &clock);
    ~EspeakSpeechChannel() override;

    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {}) override;
    void setMethodCallHandler(Handler handler) override;

    // The text's audio at the current rate, without playing it. Throws
    // UserError as "speak" does for a missing library.
    QCoro::Task<Synthesis> synthesise(QString text);
    int wordsPerMinute() const { return m_wordsPerMinute; }

private:
    QCoro::Task<void> speakNow(QString text);
    QCoro::Task<void> stopNow();
    QCoro::Task<void> awaitTurn(std::int64_t ticket);
    void passTurn();
    QCoro::Task<void> ensureLoaded();
    void report(const QString &text, const Word &word);

    Clock &m_clock;
    Options m_options;
    // Before the worker, which is closed first: its last answers may still
    // write to the player.
    std::unique_ptr<StreamPlayer> m_player;
    std::unique_ptr<Worker> m_worker;
    bool m_loaded = false;
    Handler m_handler;
    bool m_awaitCompletion = false;
    int m_wordsPerMinute = defaultWordsPerMinute;
    // Speaks take tickets and run one at a time in ticket order.
    std::int64_t m_nextTicket = 0;
    std::int64_t m_serving = 0;
    // Raised by every stop: speaks from before it end or never begin.
    int m_stops = 0;
    // The running synthesis's job, or -1.
    qint64 m_synthesisJob = -1;
    // A speak ended and the next may begin; a synthesis job was answered.
    Wakeup m_turnPassed;
    Wakeup m_synthesisEnded;
};

} // namespace tolvi::voices
