/*
 * Drives the voice recorder with a fake clock and a fake microphone, so twenty seconds of
 * recording pass without waiting. Each advance of the clock fires the recorder's ticks; a tick
 * reads a block from the microphone, and the finished clip arrives through the recorded callback
 * into a list the tests inspect. The sound is a sentence made by espeak-ng and sox, which must
 * both be installed. The tests cover the automatic stop, gain, dropped recordings with their
 * messages, and leaving midway.
 */
#include "voicelib/screen/voicerecorder.h"

#include "fakemicrophone.h"
#include "gate.h"
#include "testsupport.h"

#include "common/fakeclock.h"
#include "common/state/cubit.h"
#include "dictation/audiolevel.h"
#include "voices/wav.h"

#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace tolvi::voicelib {
namespace {

// 20 s at 24000 samples a second.
constexpr qsizetype limit = 480000;

// False covers a program that can't be started, one still running after 60 s, a crash and a
// non-zero exit code.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// 25 s of a spoken sentence at 24 kHz mono, made once for the suite.
const QList<float> &spoken()
{
    // The lambda runs on the first call only. If a tool fails, the empty list is kept for the rest
    // of the process, so tests that depend on the speech assert on it first.
    static const QList<float> samples = [] {
        QTemporaryDir dir;
        if (!dir.isValid())
            return QList<float>();
        const QString raw = dir.filePath(QStringLiteral("raw.wav"));
        const QString clip = dir.filePath(QStringLiteral("clip.wav"));
        const QString text = QStringLiteral(
            "The lighthouse keeper climbed the stairs every evening, counting the steps aloud, "
            "and when the lamp was lit he sat by the window and wrote the weather into his book. ");
        // Padding 25 s of silence onto the end before trimming to 25 s gives exactly 600000
        // samples, however long the synthesizer takes to say the text.
        if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), raw, text + text + text})
            || !run(QStringLiteral("sox"), {raw, QStringLiteral("-r"), QStringLiteral("24000"), QStringLiteral("-c"),
                                            QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), clip,
                                            QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("25"),
                                            QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("25")}))
            return QList<float>();
        QFile file(clip);
        if (!file.open(QIODevice::ReadOnly))
            return QList<float>();
        return voices::decodeWav16(file.readAll()).first;
    }();
    return samples;
}

// Member order matters: the microphone is built on the clock, and the recorder comes last so that
// it is destroyed before the things it was given. The callbacks capture this, so a Rig must stay
// where it was built.
struct Rig
{
    FakeClock clock;
    doubles::FakeMicrophone mic{clock};
    std::unique_ptr<Cubit<data::AppSettings>> settings;
    QList<voices::VoiceAudio> delivered;
    int starting = 0;
    std::unique_ptr<VoiceRecorder> recorder;

    explicit Rig(std::optional<data::AppSettings> values = std::nullopt)
    {
        // Without values the recorder gets a null settings pointer, which it has to accept.
        if (values)
            settings = std::make_unique<Cubit<data::AppSettings>>(*values);
        VoiceRecorder::Callbacks callbacks;
        callbacks.recorded = [this](voices::VoiceAudio audio) { delivered.append(audio); };
        callbacks.starting = [this]() -> QCoro::Task<void> {
            ++starting;
            co_return;
        };
        recorder = std::make_unique<VoiceRecorder>(mic, settings.get(), clock, callbacks);
    }

    void start() { QCoro::waitFor(recorder->start()); }
    // Advances tick by tick until the recorder stops or `most` passes.
    void runFor(std::chrono::milliseconds most)
    {
        // Recording is checked before every tick, so the clock stands at the tick that stopped it.
        for (auto t = 0ms; t < most && recorder->recording(); t += VoiceRecorder::tick)
            clock.advance(VoiceRecorder::tick);
    }
};

TEST(VoiceRecorder, StopsByItselfAtTheLimitWithTheDevicesOwnSamples)
{
    // 600000 samples exceed the limit of 480000, so it is the recorder that ends the clip and not
    // a microphone running dry.
    ASSERT_EQ(spoken().size(), 25 * 24000);
    data::AppSettings values;
    values.micDevice = QStringLiteral("Desk microphone");
    Rig rig(values);
    rig.mic.audio = spoken();
    EXPECT_EQ(rig.recorder->recordLabel(), "Record");

    rig.start();
    ASSERT_TRUE(rig.recorder->recording());
    EXPECT_EQ(rig.starting, 1);
    EXPECT_EQ(rig.mic.openedDevice, QStringLiteral("Desk microphone"));
    EXPECT_EQ(rig.mic.startedRate, 24000);
    EXPECT_EQ(rig.recorder->elapsedText(), "0.0 s of 20");

    // Ticks come every 100 ms. After 10050 ms the hundredth has been read, 240000 samples, and the
    // extra 50 ms don't show in the text.
    rig.clock.advance(10'050ms);
    EXPECT_TRUE(rig.recorder->recording());
    EXPECT_EQ(rig.recorder->elapsedText(), "10.0 s of 20");
    EXPECT_GT(rig.recorder->level().meter(), 0.0);

    rig.runFor(15s);
    ASSERT_FALSE(rig.recorder->recording());
    EXPECT_EQ(rig.mic.stops, 1);
    EXPECT_FALSE(rig.mic.running);
    ASSERT_EQ(rig.delivered.size(), 1);
    const voices::VoiceAudio &audio = rig.delivered.first();
    EXPECT_EQ(audio.sampleRate(), 24000);
    EXPECT_GE(audio.samples().size(), limit);
    // The block that crosses the limit is kept whole, so the clip may run over by up to one tick,
    // 2400 samples.
    EXPECT_LE(audio.samples().size(), limit + 2400);
    // With no gain set, the samples must come through bit for bit.
    EXPECT_EQ(audio.samples(), spoken().first(audio.samples().size()));
    EXPECT_TRUE(rig.recorder->elapsedText().startsWith(QStringLiteral("20.")));
    EXPECT_EQ(rig.recorder->message(), std::nullopt);

    // Nothing more arrives once it has stopped.
    rig.clock.advance(2s);
    EXPECT_EQ(rig.delivered.size(), 1);
    rig.recorder->setHasClip(true);
    EXPECT_EQ(rig.recorder->recordLabel(), "Record again");
}

TEST(VoiceRecorder, GainDoublesAndClipsBeforeTheLevelAndTheClip)
{
    ASSERT_FALSE(spoken().isEmpty());
    data::AppSettings values;
    values.micGain = 2.0;
    Rig rig(values);
    rig.mic.audio = spoken();
    rig.start();
    EXPECT_EQ(rig.mic.openedDevice, std::nullopt);

    rig.clock.advance(1s);
    const qsizetype firstBlock = 2400;
    QList<float> doubled = spoken().first(3 * 24000);
    // The expected values: 0.3 becomes 0.6, while 0.7 would become 1.4 and is held at 1.0.
    for (float &s : doubled)
        s = std::clamp(s * 2.0f, -1.0f, 1.0f);
    // The level is of the last block read, with the gain in it.
    const QList<float> lastBlock = doubled.mid(24000 - firstBlock, firstBlock);
    EXPECT_EQ(rig.recorder->level(), dictation::AudioLevel::of(lastBlock));

    rig.clock.advance(2s);
    rig.recorder->stop();
    ASSERT_EQ(rig.delivered.size(), 1);
    const QList<float> &got = rig.delivered.first().samples();
    ASSERT_EQ(got.size(), 3 * 24000);
    EXPECT_EQ(got, doubled);
    // Checks the test's own input: if no sample reached the rail, the clamping above would go
    // unproven.
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](float s) { return s == 1.0f || s == -1.0f; }))
        << "the test sentence should be loud enough to clip at gain 2";
}

TEST(VoiceRecorder, WhatIsDroppedAndTheMessagesShown)
{
    struct Case
    {
        const char *name;
        std::function<void(Rig &)> arrange;
        std::chrono::milliseconds recordFor;
        bool opens;
        std::optional<QString> message;
    };
    // Six seconds of zeros outlast the five recorded, so the silent case never runs out of
    // samples.
    const QList<float> zeros(6 * 24000, 0.0f);
    const QList<Case> cases{
        {"stop before the first tick", [](Rig &r) { r.mic.audio = spoken(); }, 0ms, true, std::nullopt},
        {"long silence", [&](Rig &r) { r.mic.audio = zeros; }, 5s, true, VoiceRecorder::silentText()},
        {"only empty reads",
         [](Rig &r) {
             // Audio is there but the reads return none of it. No samples at all is a different
             // case from silent samples and shows no message.
             r.mic.audio = spoken();
             r.mic.emptyReads = true;
         },
         30s, true, std::nullopt},
        {"permission refused", [](Rig &r) { r.mic.permitted = false; }, 1s, false, VoiceRecorder::refusedText()},
        {"device will not start", [](Rig &r) { r.mic.failStart = true; }, 1s, true, VoiceRecorder::openFailedText()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new Rig per case starts the microphone's counts and the message afresh.
        Rig rig;
        c.arrange(rig);
        rig.start();
        // A refused permission must leave the device unopened, while a device that won't start has
        // been opened first.
        EXPECT_EQ(rig.mic.opens > 0, c.opens);
        rig.clock.advance(c.recordFor);
        // Stop is also called when the start failed; it must then deliver nothing and leave the
        // failure's message in place.
        rig.recorder->stop();
        EXPECT_FALSE(rig.recorder->recording());
        EXPECT_TRUE(rig.delivered.isEmpty());
        EXPECT_EQ(rig.recorder->message(), c.message);
        EXPECT_FALSE(rig.mic.running);
    }
    EXPECT_EQ(VoiceRecorder::silentText(),
              "Nothing was heard: the microphone is muted or not delivering sound. Check it in Settings \u25B8 Speech.");
}

TEST(VoiceRecorder, OnlyEmptyReadsNeverStopByThemselves)
{
    Rig rig;
    rig.mic.emptyReads = true;
    rig.start();
    // Twice the limit in clock time. The limit and the elapsed text both count samples received,
    // so neither moves.
    rig.clock.advance(40s);
    EXPECT_TRUE(rig.recorder->recording());
    EXPECT_EQ(rig.recorder->elapsedText(), "0.0 s of 20");
}

TEST(VoiceRecorder, AWholeSecondPerReadStopsAtTheFirstTickPastTheLimit)
{
    Rig rig;
    rig.mic.audio = spoken();
    // Each 100 ms tick now brings a full second. Nineteen reads give 456000 samples, still under
    // the limit; the twentieth gives exactly 480000, which is enough to stop.
    rig.mic.perRead = 24000;
    rig.start();
    rig.clock.advance(1'900ms);
    EXPECT_TRUE(rig.recorder->recording());
    EXPECT_EQ(rig.recorder->samplesRecorded(), 19 * 24000);
    rig.clock.advance(100ms);
    EXPECT_FALSE(rig.recorder->recording());
    ASSERT_EQ(rig.delivered.size(), 1);
    EXPECT_GE(rig.delivered.first().samples().size(), limit);
}

TEST(VoiceRecorder, LeavingStopsTheSourceAndDeliversNothing)
{
    Rig rig;
    rig.mic.audio = spoken();
    rig.start();
    rig.clock.advance(3s);
    // Unlike stop, leave throws away the three seconds already recorded.
    rig.recorder->leave();
    EXPECT_FALSE(rig.mic.running);
    EXPECT_FALSE(rig.recorder->recording());
    rig.clock.advance(30s);
    EXPECT_TRUE(rig.delivered.isEmpty());
    // A tick timer left behind would still show up here.
    EXPECT_EQ(rig.clock.pendingTimers(), 0);

    // A start that is still asking when the control leaves opens nothing.
    Rig asking;
    doubles::Gate gate;
    VoiceRecorder::Callbacks callbacks;
    // The gate holds the start inside its callback, which the Rig's own callback can't do because
    // it returns at once. That opens a window in which to leave.
    callbacks.starting = [&gate]() -> QCoro::Task<void> { co_await gate.wait(); };
    VoiceRecorder recorder(asking.mic, nullptr, asking.clock, callbacks);
    auto starting = recorder.start();
    recorder.leave();
    gate.open();
    // The start has to run to its end after the gate opens; checking the microphone earlier would
    // prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return starting.isReady(); }));
    EXPECT_EQ(asking.mic.opens, 0);
    EXPECT_FALSE(recorder.recording());
}

} // namespace
} // namespace tolvi::voicelib
