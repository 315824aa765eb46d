/*
 * Drives SystemTtsService against a channel that stands in for the platform's speech. Calls going
 * out are recorded with their arguments, and reports coming in are made by calling the handler the
 * service registered. The tests compare whole lists of calls, so an extra or reordered call fails
 * them too.
 */
#include "voices/systemttsservice.h"

#include "common/errors.h"
#include "data/awaiting.h"
#include "voices/systemspeechchannel.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;

namespace {

// Records every call and answers at once, or fails the named method.
class RecordingChannel : public SystemSpeechChannel
{
public:
    struct Call
    {
        QString method;
        QVariant argument;
    };
    QList<Call> calls;
    Handler handler;
    // The method that throws. A test sets it after building the service, so that the constructor's
    // own call still succeeds.
    QString failing;

    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument) override
    {
        // Recorded before the throw, so a failing call appears in the list as well.
        calls.append({method, argument});
        if (method == failing)
            throw UserError(u"The system voice failed."_s);
        co_return QVariant(1);
    }
    void setMethodCallHandler(Handler h) override { handler = std::move(h); }

    QStringList methods() const
    {
        QStringList out;
        for (const Call &c : calls)
            out.append(c.method);
        return out;
    }
};

} // namespace

TEST(SystemTtsService, AsksForCompletionOnceAndSendsHalfTheRateAndPlainText)
{
    RecordingChannel channel;
    SystemTtsService tts(channel);
    // This call comes from the constructor. The exact lists in the loop below show that speaking
    // does not repeat it.
    ASSERT_EQ(channel.methods(), QStringList{u"awaitSpeakCompletion"_s});
    EXPECT_EQ(channel.calls[0].argument, QVariant(true));

    struct Case
    {
        double rate;
        double sent;
    };
    // The rate is halved and held between 0 and 1: 1.5 gives 0.75, 3.0 gives 1.0 instead of 1.5,
    // and -1.0 gives 0. NaN and infinity are sent as 0.5, the same as the normal rate.
    const Case cases[] = {{1.0, 0.5}, {1.5, 0.75}, {2.0, 1.0}, {3.0, 1.0}, {0.0, 0.0}, {-1.0, 0.0},
                          {std::numeric_limits<double>::quiet_NaN(), 0.5},
                          {std::numeric_limits<double>::infinity(), 0.5}};
    for (const Case &c : cases) {
        channel.calls.clear();
        // Both the prefix between the two private-use characters and the bracketed tag must go,
        // leaving a single space where the tag stood.
        test::await(tts.speak(u"\uE000e=happy\uE001Hello [laugh] there."_s, c.rate));
        ASSERT_EQ(channel.methods(), (QStringList{u"setSpeechRate"_s, u"speak"_s})) << c.rate;
        EXPECT_EQ(channel.calls[0].argument.typeId(), QMetaType::Double);
        EXPECT_EQ(channel.calls[0].argument.toDouble(), c.sent) << c.rate;
        EXPECT_EQ(channel.calls[1].argument.toString(), u"Hello there."_s);
    }
    // Only markup, or a prefix never closed: nothing crashes and the rest is spoken.
    channel.calls.clear();
    test::await(tts.speak(u"[sigh] [laugh]"_s));
    test::await(tts.speak(u"\uE000e=sad no end"_s));
    // Two calls for each of the two texts: one that is only markup still goes to the channel.
    EXPECT_EQ(channel.calls.size(), 4);

    channel.calls.clear();
    test::await(tts.stop());
    EXPECT_EQ(channel.methods(), QStringList{u"stop"_s});
    EXPECT_FALSE(channel.calls[0].argument.isValid());
}

TEST(SystemTtsService, EveryWordReportIsOneEventAndOtherCallsNone)
{
    RecordingChannel channel;
    SystemTtsService tts(channel);
    QList<TtsProgress> events;
    auto sub = tts.progress().listen([&](const TtsProgress &p) { events.append(p); });
    const QVariantMap word{{u"text"_s, u"Hi there"_s}, {u"start"_s, u"3"_s}, {u"end"_s, u"8"_s}, {u"word"_s, u"there"_s}};
    channel.handler(u"speak.onProgress"_s, word);
    channel.handler(u"speak.onStart"_s, {});
    channel.handler(u"speak.onComplete"_s, {});
    // The same word again must give a second event, so equal reports are not merged.
    channel.handler(u"speak.onProgress"_s, word);
    EXPECT_EQ(events, (QList<TtsProgress>{{false}, {false}}));
}

TEST(SystemTtsService, TheChannelsFailureReachesTheCaller)
{
    RecordingChannel channel;
    SystemTtsService tts(channel);
    // Setting the rate still works, so the error comes from the second call of speak and must keep
    // its message.
    channel.failing = u"speak"_s;
    EXPECT_EQ(test::awaitError<UserError>(tts.speak(u"Hi."_s)), u"The system voice failed."_s);
}
