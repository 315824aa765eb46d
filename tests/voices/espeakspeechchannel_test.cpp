// Runs with no sound server and no sound card, and with LD_LIBRARY_PATH
// naming a folder whose libtolvi_audio.so is a decoy that never opens.
#include "voices/espeakspeechchannel.h"
#include "voices/streamplayer.h"

#include "common/clock.h"
#include "common/errors.h"
#include "data/awaiting.h"
#include "tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;
using tolvi::voices::test::runTool;

namespace {

const QString sentence = u"The lighthouse keeper climbed the stairs every evening at dusk."_s;

// How far the silent output's "heard" may run ahead of the clock: miniaudio's
// null device takes each 20 ms period when it begins (the first ones at once),
// and the stretcher holds a few milliseconds it does not count. Only a loaded
// machine reaches that lead: a device thread held back takes the periods it
// missed at once, by then full of the speech that came meanwhile (39 ms was
// seen beside a CPU hog).
constexpr qint64 silentLeadMs = 60;

struct Stat
{
    double samples = 0;
    double rms = 0;
};

Stat soxStat(const QString &wav)
{
    const auto r = runTool(u"sox"_s, {wav, u"-n"_s, u"stat"_s});
    const QString out = QString::fromUtf8(r.err);
    Stat s;
    const auto samples = QRegularExpression(uR"(Samples read:\s+(\d+))"_s).match(out);
    const auto rms = QRegularExpression(uR"(RMS\s+amplitude:\s+([0-9.]+))"_s).match(out);
    EXPECT_TRUE(samples.hasMatch() && rms.hasMatch()) << out.toStdString();
    s.samples = samples.captured(1).toDouble();
    s.rms = rms.captured(1).toDouble();
    return s;
}

double rmsOf(const QList<std::int16_t> &samples)
{
    double sum = 0;
    for (std::int16_t v : samples)
        sum += double(v) * v;
    return std::sqrt(sum / double(std::max<qsizetype>(samples.size(), 1))) / 32768.0;
}

QCoro::Task<void> setRate(EspeakSpeechChannel &channel, double rate)
{
    auto t = channel.invokeMethod(u"setSpeechRate"_s, rate);
    co_await t;
}

QStringList slices(const QString &text, const QList<EspeakSpeechChannel::Word> &words)
{
    QStringList out;
    for (const auto &w : words)
        out.append(text.mid(w.start, w.end - w.start));
    return out;
}

} // namespace

TEST(EspeakSpeechChannel, SynthesisMatchesTheCommandLineProgram)
{
    EspeakSpeechChannel channel(systemClock());
    tolvi::test::await(setRate(channel, 0.5));
    EXPECT_EQ(channel.wordsPerMinute(), 175);
    const auto ours = tolvi::test::await(channel.synthesise(sentence));

    QTemporaryDir dir;
    const QString wav = dir.filePath(u"cli.wav"_s);
    ASSERT_EQ(runTool(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-s"_s, u"175"_s, u"-w"_s, wav, sentence}).exitCode, 0);
    const Stat cli = soxStat(wav);
    EXPECT_NEAR(double(ours.samples.size()), cli.samples, cli.samples * 0.01);
    EXPECT_NEAR(20 * std::log10(rmsOf(ours.samples)), 20 * std::log10(cli.rms), 0.5);

    // Rate 1.0 is twice as fast.
    tolvi::test::await(setRate(channel, 1.0));
    EXPECT_EQ(channel.wordsPerMinute(), 350);
    const auto fast = tolvi::test::await(channel.synthesise(sentence));
    EXPECT_NEAR(double(fast.samples.size()), double(ours.samples.size()) / 2, double(ours.samples.size()) / 2 * 0.05);
}

TEST(EspeakSpeechChannel, RatesMapToWordsPerMinute)
{
    EspeakSpeechChannel channel(systemClock());
    const std::pair<double, int> cases[] = {{0.5, 175}, {0.75, 263}, {1.0, 350}, {0.0, 80},
                                            {0.1, 80},  {-3, 80},    {5, 450},    {std::nan(""), 175}};
    for (const auto &[rate, wpm] : cases) {
        tolvi::test::await(setRate(channel, rate));
        EXPECT_EQ(channel.wordsPerMinute(), wpm) << rate;
    }
}

TEST(EspeakSpeechChannel, WordsSliceTheirWordOutOfTheText)
{
    EspeakSpeechChannel channel(systemClock());
    struct Case
    {
        QString text;
        QStringList words;
    };
    const Case cases[] = {
        {u"H\u00E9llo w\u00F6rld, the caf\u00E9's open."_s, {u"H\u00E9llo"_s, u"w\u00F6rld"_s, u"the"_s, u"caf\u00E9's"_s, u"open"_s}},
        {u"\"Hello,\" she said (quietly)."_s, {u"Hello"_s, u"she"_s, u"said"_s, u"quietly"_s}},
        // Offsets stay UTF-16 past an astral character and a lone surrogate.
        {u"\U0001F600 one \xD800 two, three."_s, {u"\U0001F600"_s, u"one"_s, u"two"_s, u"three"_s}},
    };
    for (const Case &c : cases) {
        const auto got = tolvi::test::await(channel.synthesise(c.text));
        const QStringList words = slices(c.text, got.words);
        EXPECT_EQ(words, c.words) << words.join(u'|').toStdString();
        for (qsizetype i = 1; i < got.words.size(); ++i) {
            EXPECT_GE(got.words[i].start, got.words[i - 1].end);
            EXPECT_GT(got.words[i].sample, got.words[i - 1].sample);
        }
        EXPECT_FALSE(got.samples.isEmpty());
    }
    // Only blanks, or nothing: no words, no failure.
    EXPECT_TRUE(tolvi::test::await(channel.synthesise(u" \n "_s)).words.isEmpty());
}

TEST(EspeakSpeechChannel, SpeaksOnItsOwnPlayerAndReportsWordsAsTheyAreHeard)
{
    EspeakSpeechChannel channel(systemClock(), {.silent = true});
    tolvi::test::await(channel.invokeMethod(u"awaitSpeakCompletion"_s, true));
    const QString text = u"One two three. Four five."_s;
    const auto expected = tolvi::test::await(channel.synthesise(text));

    struct Seen
    {
        QVariantMap call;
        qint64 atMs;
    };
    QList<Seen> seen;
    QElapsedTimer timer;
    channel.setMethodCallHandler([&](const QString &method, const QVariant &argument) {
        EXPECT_EQ(method, u"speak.onProgress"_s);
        seen.append({argument.toMap(), timer.elapsed()});
    });
    timer.start();
    tolvi::test::await(channel.invokeMethod(u"speak"_s, text));
    const double seconds = double(expected.samples.size()) / EspeakSpeechChannel::sampleRate;
    // Replied once the last sample was heard, in real time.
    EXPECT_GE(timer.elapsed(), qint64(seconds * 1000) - silentLeadMs);
    EXPECT_LT(timer.elapsed(), qint64(seconds * 1000) + 500);

    ASSERT_EQ(seen.size(), expected.words.size());
    for (qsizetype i = 0; i < seen.size(); ++i) {
        const QVariantMap &m = seen[i].call;
        const auto &w = expected.words[i];
        EXPECT_EQ(m.value(u"text"_s).toString(), text);
        EXPECT_EQ(m.value(u"start"_s).typeId(), QMetaType::QString);
        EXPECT_EQ(m.value(u"start"_s).toString(), QString::number(w.start));
        EXPECT_EQ(m.value(u"end"_s).toString(), QString::number(w.end));
        EXPECT_EQ(m.value(u"word"_s).toString(), text.mid(w.start, w.end - w.start));
        // Never before its audio could have been heard (a word reported as
        // it is made would come hundreds of milliseconds early).
        EXPECT_GE(seen[i].atMs, w.sample * 1000 / EspeakSpeechChannel::sampleRate - silentLeadMs) << i;
    }
}

TEST(EspeakSpeechChannel, ASecondSpeakWaitsItsTurnAndStopEndsBoth)
{
    EspeakSpeechChannel channel(systemClock(), {.silent = true});
    tolvi::test::await(channel.invokeMethod(u"awaitSpeakCompletion"_s, true));
    QStringList order;
    auto speakMarked = [&](QString text) -> QCoro::Task<void> {
        auto t = channel.invokeMethod(u"speak"_s, text);
        co_await t;
        order.append(text);
    };
    QElapsedTimer timer;
    timer.start();
    auto first = speakMarked(u"The first of two sentences, which takes some seconds to say."_s);
    auto second = speakMarked(u"Then the second one."_s);
    // Stopped one second in: both end at once, the second never starts.
    tolvi::test::await(systemClock().sleep(std::chrono::seconds(1)));
    tolvi::test::await(channel.invokeMethod(u"stop"_s));
    const qint64 stoppedAt = timer.elapsed();
    tolvi::test::await([&]() -> QCoro::Task<void> {
        co_await first;
        co_await second;
    }());
    EXPECT_LT(timer.elapsed() - stoppedAt, 100);
    EXPECT_EQ(order.size(), 2);

    // Two in a row play one after the other.
    order.clear();
    timer.restart();
    const QString a = u"Alpha."_s, b = u"Beta."_s;
    const double length = double(tolvi::test::await(channel.synthesise(a)).samples.size()
                                 + tolvi::test::await(channel.synthesise(b)).samples.size())
                          / EspeakSpeechChannel::sampleRate;
    timer.restart();
    auto x = speakMarked(a);
    auto y = speakMarked(b);
    tolvi::test::await([&]() -> QCoro::Task<void> {
        co_await x;
        co_await y;
    }());
    EXPECT_EQ(order, (QStringList{a, b}));
    EXPECT_GE(timer.elapsed(), qint64(length * 1000) - silentLeadMs);
}

TEST(EspeakSpeechChannel, FailuresSaySoInOneSentence)
{
    // The audio library comes from our own folder, not the decoy on
    // LD_LIBRARY_PATH, whose sentence would show; there is no output here.
    {
        EspeakSpeechChannel channel(systemClock());
        tolvi::test::await(channel.invokeMethod(u"awaitSpeakCompletion"_s, true));
        EXPECT_EQ(tolvi::test::awaitError<UserError>(channel.invokeMethod(u"speak"_s, u"Hello."_s)),
                  u"No audio output could be opened."_s);
    }
    EspeakSpeechChannel channel(systemClock(), {.library = u"libno-such-espeak-ng.so.1"_s, .silent = true});
    tolvi::test::await(channel.invokeMethod(u"awaitSpeakCompletion"_s, true));
    EXPECT_EQ(tolvi::test::awaitError<UserError>(channel.invokeMethod(u"speak"_s, u"Hello."_s)),
              u"The system voice needs espeak-ng, which is not installed."_s);
    EXPECT_EQ(tolvi::test::awaitError<UserError>(channel.synthesise(u"Hello."_s)),
              u"The system voice needs espeak-ng, which is not installed."_s);
    EspeakSpeechChannel other(systemClock());
    EXPECT_FALSE(tolvi::test::awaitError<UserError>(other.invokeMethod(u"shout"_s)).isEmpty());
}

// Run alone (the library's data folder is the first one a process loads).
TEST(EspeakSpeechChannel, WithoutVoiceDataSaysEspeakIsMissing)
{
    // An empty data folder where the library looks (with none at all it
    // falls back to its built-in place).
    QTemporaryDir noData;
    ASSERT_TRUE(QDir(noData.path()).mkdir(u"espeak-ng-data"_s));
    EspeakSpeechChannel channel(systemClock(), {.dataFolder = noData.path(), .silent = true});
    tolvi::test::await(channel.invokeMethod(u"awaitSpeakCompletion"_s, true));
    EXPECT_EQ(tolvi::test::awaitError<UserError>(channel.invokeMethod(u"speak"_s, u"Hello."_s)),
              u"The system voice needs espeak-ng, which is not installed."_s);
}
