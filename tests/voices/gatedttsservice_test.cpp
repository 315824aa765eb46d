/*
 * Checks that GatedTtsService keeps the speech gate closed while a voice speaks and for 700 ms
 * afterwards, whether the speech succeeds or throws. HeldVoice suspends inside speak() until end()
 * emits its signal, and FakeClock moves time by hand, so both the speaking and the hang-over are
 * under the test's control. Stopping and progress are passed to the inner voice and leave the gate
 * alone.
 */
#include "voices/gatedttsservice.h"

#include "common/errors.h"
#include "common/fakeclock.h"
#include "dictation/base/speechgate.h"
#include "streamparts.h"

#include <QCoroSignal>
#include <QObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::voices;

namespace {

// Speaks until the test ends the utterance, then succeeds or fails.
class HeldVoice : public QObject, public TtsService
{
    Q_OBJECT
public:
    QStringList said;
    bool fail = false;
    int stops = 0;

    QCoro::Task<void> speak(QString text, double rate) override
    {
        said.append(text + u" @"_s + QString::number(rate));
        // Signals are not stored, so end() only works once speak() has reached this wait.
        auto ended = qCoro(this, &HeldVoice::ended);
        co_await ended;
        if (fail)
            throw UserError(u"The voice failed."_s);
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        co_return;
    }
    data::Broadcast<TtsProgress> &progress() override { return m_progress; }
    void end() { Q_EMIT ended(); }

Q_SIGNALS:
    void ended();

private:
    data::Broadcast<TtsProgress> m_progress;
};

QCoro::Task<void> speakCatching(TtsService &tts, QString text, double rate, QString *error, bool *done)
{
    try {
        auto t = tts.speak(std::move(text), rate);
        co_await t;
    } catch (const UserError &e) {
        *error = e.message();
    }
    *done = true;
}

} // namespace

TEST(GatedTtsService, GateClosedWhileSpeakingAndForTheHangOverAfter)
{
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing" : "succeeding");
        FakeClock clock;
        dictation::SpeechGate gate(clock);
        HeldVoice voice;
        voice.fail = fail;
        GatedTtsService gated(voice, gate);

        QString error;
        bool done = false;
        // QCoro tasks start at once and run to their first suspension, so the gate can be checked
        // without an event loop turn.
        auto run = speakCatching(gated, u"Hello."_s, 1.5, &error, &done);
        EXPECT_TRUE(gate.closed());
        clock.advance(10s);
        EXPECT_TRUE(gate.closed());
        EXPECT_EQ(voice.said, QStringList{u"Hello. @1.5"_s});

        voice.end();
        voices::test::settle();
        ASSERT_TRUE(done);
        EXPECT_EQ(error, fail ? u"The voice failed."_s : QString());
        // The count drops as soon as speaking ends, yet closed() holds on: 699 ms later it is
        // still true, and at 700 ms it turns false.
        EXPECT_EQ(gate.count(), 0);
        clock.advance(699ms);
        EXPECT_TRUE(gate.closed());
        clock.advance(1ms);
        EXPECT_FALSE(gate.closed());
    }
}

TEST(GatedTtsService, StopAndProgressPassThroughWithoutTheGate)
{
    FakeClock clock;
    dictation::SpeechGate gate(clock);
    HeldVoice voice;
    GatedTtsService gated(voice, gate);
    auto stopping = gated.stop();
    EXPECT_EQ(voice.stops, 1);
    EXPECT_FALSE(gate.closed());
    EXPECT_EQ(&gated.progress(), &voice.progress());
}

#include "gatedttsservice_test.moc"
