/*
 * Drives the voice engine from a speak call through its worker thread and back, on the small
 * models of the test bundle. A counting loader takes the place of the asset reader, so tests can
 * see when a start happens, make it fail or swap the model. The worker starts with the first text
 * that needs it, is shared by later calls, and is replaced after a close or a failure. Requests
 * end as a Spoken with audio or an error, and tests that count threads expect no worker left at
 * their end.
 */
#include "pronunciation/voice/zezuzezovoiceengine.h"
#include "pronunciation/voice/zezuzezomodel.h"
#include "pronunciation/voice/zezuzezoworker.h"

#include "common/assets/assetreader.h"
#include "voices/speechmarkup.h"
#include "voicetestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QTest>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace tolvi::pronunciation;
using namespace Qt::StringLiterals;
using namespace tolvi::pronunciation::test;
using tolvi::AssetReader;
using tolvi::UserError;
using tolvi::voices::SpeakOptions;
using tolvi::voices::VoiceAudio;
using tolvi::voices::VoiceCancel;
using tolvi::voices::VoiceReference;

namespace {

VoiceReference ref(const QString &id)
{
    VoiceReference r;
    r.id = id;
    return r;
}

// A loader over the test bundle that counts its loads and can put another
// model in place of the bundle's, or fail.
struct Loader
{
    // Counts failed loads as well, because it is raised before the failure is thrown.
    int loads = 0;
    // Unset means the bundle's own model. An empty array is still a value and is handed over as an
    // empty model.
    std::optional<QByteArray> model;
    std::optional<QString> failure;

    // The returned function keeps a pointer to this Loader, so the Loader must outlive the engine
    // that holds it. In return, a change to model or failure takes effect at the next load, even
    // after the engine was built.
    ZezuZezoVoiceEngine::AssetLoader function()
    {
        return [this]() -> QCoro::Task<ZezuZezoAssets> {
            ++loads;
            if (failure) {
                // Fails a moment later, as a read from disk would.
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
                throw UserError(*failure);
            }
            ZezuZezoAssets assets = bundleAssets();
            if (model)
                assets.model = *model;
            co_return assets;
        };
    }
};

// Gives each test its own engine with M2 as the default voice and two threads. No worker runs
// until a test speaks or calls startWorker.
class VoiceEngine : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Closing comes first, since a running worker would fail the check below. Some tests have
        // closed the engine already, so a second close must be harmless.
        QCoro::waitFor(engine.close());
        EXPECT_TRUE(workersGone()) << "a closed worker ends on its own";
    }

    // Runs one request to its end, whereas start returns at once with a record that is filled in
    // later. Tests with overlapping requests need start, followed by finish before they look at
    // the result.
    Spoken say(const QString &text, const QString &id = QStringLiteral("zezuzezo:M2"), SpeakOptions options = {})
    {
        return speakNow(engine.speak(text, ref(id), std::move(options)));
    }
    std::shared_ptr<Spoken> start(const QString &text, SpeakOptions options = {})
    {
        return launch(engine.speak(text, ref(QStringLiteral("zezuzezo:M2")), std::move(options)));
    }
    // A text long enough to keep the worker busy for a while.
    static QString longText()
    {
        QStringList s;
        for (int i = 0; i < 400; ++i)
            s.append(QStringLiteral("The quick brown fox jumps over the lazy dog number %1.").arg(i));
        return s.join(u' ');
    }

    // Declared before the engine and so destroyed after it, which keeps the pointer inside the
    // loader function valid.
    Loader loader;
    ZezuZezoVoiceEngine engine{loader.function(), ZezuZezoVoice::m2, 2};
};

} // namespace

TEST_F(VoiceEngine, SpeaksTheTinyModelInEitherVoice)
{
    const Spoken male = say(QStringLiteral("Hello there. How are you?"));
    ASSERT_TRUE(male.audio) << male.error.toStdString();
    EXPECT_EQ(male.audio->sampleRate(), 24000);
    // 480 samples are 20 ms at 24,000 Hz.
    EXPECT_GT(male.audio->samples().size(), 2 * 240);
    EXPECT_LE(peakOf(male.audio->samples()), 0.99f);
    // Same text, other voice: the pitch then shows which voice number reached the model, 1 for M2
    // and 0 for F2.
    const Spoken female = say(QStringLiteral("Hello there. How are you?"), QStringLiteral("zezuzezo:F2"));
    ASSERT_TRUE(female.audio);
    // The test model sings 330 Hz for voice 1 and 220 Hz for voice 0.
    EXPECT_NEAR(frequencyOf(male.audio->samples(), 24000), 330, 5);
    EXPECT_NEAR(frequencyOf(female.audio->samples(), 24000), 220, 5);
    const std::shared_ptr<ZezuZezoWorker> worker = engine.runningWorker();
    ASSERT_TRUE(worker);
    EXPECT_GT(worker->startupMicroseconds(), 0);
    EXPECT_GT(worker->frontendMicroseconds(), 0);
    EXPECT_GE(worker->modelMicroseconds(), 0);
}

// An id of the form "zezuzezo:..." is settled by the engine itself, even if the rest is unknown.
// Other ids go to the resolver if one is set, and the default voice answers whatever remains open.
TEST_F(VoiceEngine, ChoosesTheVoiceByIdAndAsksTheResolverOnlyForOthers)
{
    QStringList asked;
    std::optional<ZezuZezoVoice> answer;
    // The model voice number: waitFor needs a result it can make empty.
    const auto numberOf = [&](QString id) -> QCoro::Task<int> {
        auto task = engine.voiceOf(ref(id));
        const ZezuZezoVoice voice = co_await task;
        co_return voice.modelVoice();
    };
    const auto voiceFor = [&](const QString &id) {
        return QCoro::waitFor(numberOf(id)) == 0 ? ZezuZezoVoice::f2 : ZezuZezoVoice::m2;
    };
    struct Case
    {
        QString id;
        ZezuZezoVoice expected;
    };
    // Differs from the M2 the engine was built with, so the rows below that fall back prove that
    // the new default is used.
    engine.setDefaultVoice(ZezuZezoVoice::f2);
    // The match is exact and minds case: "zezuzezo:m2" is not M2 and falls back to the default.
    const QList<Case> withoutResolver = {
        {u"zezuzezo:F2"_s, ZezuZezoVoice::f2}, {u"zezuzezo:M2"_s, ZezuZezoVoice::m2},
        {u"zezuzezo:m2"_s, ZezuZezoVoice::f2}, {u"zezuzezo:"_s, ZezuZezoVoice::f2},
        {u"zezuzezo:X"_s, ZezuZezoVoice::f2},  {u"saved-voice"_s, ZezuZezoVoice::f2},
    };
    for (const Case &c : withoutResolver) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(voiceFor(c.id), c.expected);
    }
    engine.setVoiceResolver([&](VoiceReference r) -> QCoro::Task<std::optional<ZezuZezoVoice>> {
        asked.append(r.id);
        co_return answer;
    });
    // The resolver reads this variable at each call. It now says M2 while the default is F2, so
    // the result tells which of the two answered.
    answer = ZezuZezoVoice::m2;
    EXPECT_EQ(voiceFor(u"zezuzezo:f2"_s), ZezuZezoVoice::f2);
    EXPECT_EQ(voiceFor(u"narrator:1"_s), ZezuZezoVoice::m2);
    // A resolver without an answer is no error; the default voice is used.
    answer.reset();
    EXPECT_EQ(voiceFor(u"other"_s), ZezuZezoVoice::f2);
    // "zezuzezo:f2" is absent: an unknown id with the engine's own prefix falls back without a
    // question to the resolver.
    EXPECT_EQ(asked, (QStringList{u"narrator:1"_s, u"other"_s}));
}

// Empty text is answered in two places. The engine replies at once to what is blank, bare markup
// or a bracketed cue, and the worker replies to what only turns out to be unreadable there. Both
// give empty audio, not an error.
TEST_F(VoiceEngine, TextWithNothingToReadGivesNoSamplesAndStartsNoWorker)
{
    using tolvi::voices::SpeechStyle;
    const QString markupOnly = tolvi::voices::SpeechMarkup::styled(QString(), SpeechStyle{std::nullopt, u"zezuzezo"_s});
    for (const QString &text : {QString(), u"  \n\t"_s, markupOnly, u"\uFEFF\uFEFF"_s, u" [sighs] "_s}) {
        const Spoken s = say(text);
        ASSERT_TRUE(s.audio) << s.error.toStdString();
        EXPECT_TRUE(s.audio->samples().isEmpty());
        EXPECT_EQ(s.audio->sampleRate(), 24000);
    }
    // No load at all shows that the answer came before any start, so blank text costs neither a
    // model nor a thread.
    EXPECT_EQ(loader.loads, 0);
    EXPECT_FALSE(engine.runningWorker());
    EXPECT_FALSE(engine.isStarting());
    // Text that reaches the worker but holds nothing readable.
    for (const QString &text : {u"\u001C\u001C"_s, QString(QChar(0xD800)) + QChar(0xDC00 - 1) + QChar(0xDFFF), u"..."_s}) {
        // In the second text 0xDC00 - 1 is 0xDBFF, still a high surrogate. The string is thus
        // high, high, low: a lone surrogate followed by a valid pair.
        const Spoken s = say(text);
        ASSERT_TRUE(s.audio) << s.error.toStdString();
        EXPECT_TRUE(s.audio->samples().isEmpty());
    }
}

// A call made during a start must join it. Starting another would load the model twice and leave
// two workers.
TEST_F(VoiceEngine, CallsBeforeTheStartShareOneLoadAndOneWorker)
{
    const auto first = start(QStringLiteral("One."));
    const auto second = start(QStringLiteral("Two."));
    EXPECT_TRUE(engine.isStarting());
    ASSERT_TRUE(finish(*first));
    ASSERT_TRUE(finish(*second));
    EXPECT_TRUE(first->audio && second->audio);
    EXPECT_EQ(loader.loads, 1);
    EXPECT_EQ(ZezuZezoWorker::liveThreads(), 1);
    // Sharing the start does not merge the requests: each of the two is sent to the worker.
    EXPECT_EQ(engine.runningWorker()->sentCount(), 2);
}

TEST_F(VoiceEngine, AFailedStartFailsEveryWaitingCallerAndIsTriedAgain)
{
    // The loader throws only after its short sleep, so both calls below are already waiting when
    // the start fails.
    loader.failure = QStringLiteral("the asset packages/tolvi_zezuzezo/assets/model/zezu-zezo.ort is missing");
    const auto first = start(QStringLiteral("One."));
    const auto second = start(QStringLiteral("Two."));
    ASSERT_TRUE(finish(*first) && finish(*second));
    const QString expected =
        u"The basic voice could not start: the asset packages/tolvi_zezuzezo/assets/model/zezu-zezo.ort is missing"_s;
    EXPECT_EQ(first->error, expected);
    EXPECT_EQ(second->error, expected);
    // The failed start must be forgotten; otherwise the next call would join it and get the old
    // error.
    EXPECT_FALSE(engine.isStarting());
    loader.failure.reset();
    const Spoken again = say(QStringLiteral("Three."));
    EXPECT_TRUE(again.audio) << again.error.toStdString();
    // One failed load shared by two callers, then one for the retry.
    EXPECT_EQ(loader.loads, 2);
}

TEST_F(VoiceEngine, ACancelFlagSetBeforeSpeakSendsNothing)
{
    // With a worker already running, a sent count of 0 means that the request was held back, not
    // that there was nobody to send it to.
    QCoro::waitFor(engine.startWorker());
    VoiceCancel cancel;
    cancel.cancel();
    const Spoken s = say(QStringLiteral("Hello."), u"zezuzezo:M2"_s, SpeakOptions{cancel});
    EXPECT_TRUE(s.cancelled);
    EXPECT_EQ(s.error, u"Cancelled.");
    EXPECT_EQ(engine.runningWorker()->sentCount(), 0);
}

TEST_F(VoiceEngine, AFlagRaisedWhileReadingCancelsEvenWhenAudioComesBack)
{
    QCoro::waitFor(engine.startWorker());
    const std::shared_ptr<ZezuZezoWorker> worker = engine.runningWorker();
    VoiceCancel first;
    const auto reading = start(longText(), SpeakOptions{first});
    // Raised after the options were handed over, so the request has to see later changes of the
    // flag, not just its state at the call.
    first.cancel();
    ASSERT_TRUE(finish(*reading));
    EXPECT_TRUE(reading->cancelled) << reading->error.toStdString();

    // Audio that arrives for a request whose flag went up meanwhile.
    VoiceCancel second;
    // Request ids count from 0 for each worker. The reading above was 0, so this one is 1, the id
    // used in the reply below.
    const auto late = start(longText(), SpeakOptions{second});
    second.cancel();
    // A reply is a list of the id, the kind, the samples and two integer totals. This one is well
    // formed and would count as success if the flag were not looked at again on arrival.
    worker->reply(QVariantList{qint64(1), u"audio"_s, QVariant::fromValue(QList<float>{0.1f}), 0, 0});
    ASSERT_TRUE(finish(*late));
    EXPECT_TRUE(late->cancelled);
    // The worker's own answer to that request is dropped, as is any reply
    // for an id that is not waiting; the worker reads on.
    worker->reply(QVariantList{qint64(77), u"audio"_s, QVariant::fromValue(QList<float>{0.1f}), 0, 0});
    // A normal request shows that the stray replies neither stopped the worker nor shifted the
    // matching of answers to ids.
    const Spoken after = say(QStringLiteral("Still here."));
    EXPECT_TRUE(after.audio) << after.error.toStdString();
}

TEST_F(VoiceEngine, CloseCancelsWaitingRequestsAndTheNextCallStartsAnew)
{
    QCoro::waitFor(engine.startWorker());
    const std::shared_ptr<ZezuZezoWorker> before = engine.runningWorker();
    // The long text keeps the worker busy, so the second request is still waiting behind it when
    // the engine closes.
    const auto one = start(longText());
    const auto two = start(QStringLiteral("Second."));
    QCoro::waitFor(engine.close());
    ASSERT_TRUE(finish(*one) && finish(*two));
    EXPECT_EQ(one->error, u"Cancelled.");
    EXPECT_EQ(two->error, u"Cancelled.");
    EXPECT_FALSE(engine.runningWorker());
    const Spoken again = say(QStringLiteral("Back again."));
    EXPECT_TRUE(again.audio) << again.error.toStdString();
    // Holding the old worker in a shared pointer keeps its address in use, so a new worker cannot
    // compare equal by chance.
    EXPECT_NE(engine.runningWorker(), before);
    // A close drops the loaded assets along with the worker, so the new start loads them again.
    EXPECT_EQ(loader.loads, 2);
}

TEST_F(VoiceEngine, CloseDuringTheStartEndsThatWorkerAndCancelsItsCallers)
{
    const auto waiting = start(QStringLiteral("Hello."));
    // Makes sure that the close really falls into the start. With a worker already up, this would
    // repeat the test above.
    ASSERT_TRUE(engine.isStarting());
    QCoro::waitFor(engine.close());
    ASSERT_TRUE(finish(*waiting));
    EXPECT_EQ(waiting->error, u"Cancelled.");
    // A start that was under way must not install its worker after the close.
    EXPECT_FALSE(engine.runningWorker());
    // A flag raised and the engine closed in the same moment.
    QCoro::waitFor(engine.startWorker());
    VoiceCancel cancel;
    const auto both = start(longText(), SpeakOptions{cancel});
    // The flag and the close both want to end the same request. It must end once, with the same
    // text either way.
    cancel.cancel();
    QCoro::waitFor(engine.close());
    ASSERT_TRUE(finish(*both));
    EXPECT_EQ(both->error, u"Cancelled.");
}

TEST_F(VoiceEngine, AVoiceIndexOutOfRangeFailsOnlyThatRequest)
{
    QCoro::waitFor(engine.startWorker());
    const std::shared_ptr<ZezuZezoWorker> worker = engine.runningWorker();
    QString error;
    auto bad = [&]() -> QCoro::Task<VoiceAudio> {
        // Takes a plain number where speak takes a voice id, which lets the test send 2 to a model
        // that knows only voices 0 and 1.
        auto task = worker->speakIndex(QStringLiteral("Hello."), 2, std::nullopt);
        QList<float> samples = co_await task;
        co_return VoiceAudio(samples, 24000);
    };
    const Spoken s = speakNow(bad());
    EXPECT_EQ(s.error, u"RangeError: Invalid value: Not in inclusive range 0..1: 2");
    // The error belonged to that one request; the same worker goes on to serve the next.
    EXPECT_TRUE(say(QStringLiteral("Hello.")).audio);
}

TEST_F(VoiceEngine, AFailureReportFailsWhatWaitsAndTheNextCallRestarts)
{
    QCoro::waitFor(engine.startWorker());
    const std::shared_ptr<ZezuZezoWorker> worker = engine.runningWorker();
    // A request without an integer id fails outside any request's guard.
    worker->sendRaw(QVariantList{u"no id"_s, u"Hello."_s, 0, 0});
    // This request is sound, but it is waiting when the failure report arrives. The report names
    // no request, so whatever waits fails with its text.
    const auto waiting = start(QStringLiteral("Hello."));
    ASSERT_TRUE(finish(*waiting));
    EXPECT_EQ(waiting->error, u"The basic voice stopped: a request without its id reached the basic voice");
    // After such a report the worker is no longer used, which is why the next call has to start
    // another.
    EXPECT_FALSE(engine.runningWorker());
    const Spoken again = say(QStringLiteral("Hello."));
    EXPECT_TRUE(again.audio) << again.error.toStdString();
    EXPECT_NE(engine.runningWorker(), worker);
}

TEST_F(VoiceEngine, ARepliesShapeDecidesWhetherItIsOne)
{
    QCoro::waitFor(engine.startWorker());
    const std::shared_ptr<ZezuZezoWorker> worker = engine.runningWorker();
    // A five-item reply whose totals are not integers is no reply: the
    // worker counts as stopped.
    const auto waiting = start(longText());
    // The id 0 is that of the waiting request and the kind is right, so only the two strings in
    // place of totals spoil it. The list is then read as a report of failure, and its first item,
    // 0, becomes the reason in the message.
    worker->reply(QVariantList{qint64(0), u"audio"_s, QVariant::fromValue(QList<float>{}), u"x"_s, u"y"_s});
    ASSERT_TRUE(finish(*waiting));
    EXPECT_EQ(waiting->error, u"The basic voice stopped: 0");
}

TEST_F(VoiceEngine, DesignIsRefused)
{
    const Spoken s = speakNow(engine.design(u"a warm voice"_s, 1, u"Hello."_s));
    EXPECT_EQ(s.error, u"The basic voice can\u2019t make new voices.");
}

// Whole-number halves, kept within 2 and 4: 7 gives 3, 1 gives 0 and is raised to 2, and 16 gives
// 8 and is lowered to 4.
TEST(VoiceEngineThreads, HalfTheProcessorsWithinTwoToFour)
{
    const QList<std::pair<int, int>> cases = {{1, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {16, 4}};
    for (const auto &[processors, threads] : cases)
        EXPECT_EQ(ZezuZezoVoiceEngine::defaultThreads(processors), threads) << processors;
    EXPECT_EQ(ZezuZezoVoiceEngine::defaultThreads(),
              ZezuZezoVoiceEngine::defaultThreads(QThread::idealThreadCount()));
}

TEST(VoiceEngineModels, ModelsThatBreakTheContractEndInTheirErrors)
{
    struct Case
    {
        const char *model;
        const char *expected; // the start of the error, or "" for audio
    };
    // The prefix tells when the error arose. Bytes that are no model fail while the worker starts,
    // so the sentence about starting comes first. A model that loads but has the wrong inputs or
    // outputs fails with the request and gives the bare OrtException.
    const Case cases[] = {
        {"nan-audio.onnx", ""},
        {"silent.onnx", ""},
        {"durations-int32.onnx", "OrtException: the model's output durations is not 64-bit integers"},
        {"no-durations.onnx", "OrtException: "},
        {"other-input.onnx", "OrtException: "},
        {"garbage.bin", "The basic voice could not start: VoiceEngineException: OrtException: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        Loader loader;
        loader.model = voiceModel(QString::fromLatin1(c.model));
        ZezuZezoVoiceEngine engine(loader.function(), ZezuZezoVoice::m2, 1);
        const Spoken s = speakNow(engine.speak(u"Hello there."_s, ref(u"zezuzezo:F2"_s)));
        if (*c.expected) {
            // Only the start is compared, since what follows the prefix may be the wording of ONNX
            // Runtime.
            EXPECT_TRUE(s.error.startsWith(QString::fromUtf8(c.expected))) << s.error.toStdString();
        } else {
            EXPECT_TRUE(s.audio) << s.error.toStdString();
        }
        // Each round has its own engine and worker, so it must close before the thread check at
        // the end can hold.
        QCoro::waitFor(engine.close());
    }
    Loader empty;
    empty.model = QByteArray();
    ZezuZezoVoiceEngine engine(empty.function(), ZezuZezoVoice::m2, 1);
    EXPECT_TRUE(speakNow(engine.speak(u"Hello."_s, ref(u"x"_s)))
                    .error.startsWith(u"The basic voice could not start: VoiceEngineException: OrtException: "));
    // The last engine was never closed, so a worker whose start failed has to end its thread by
    // itself.
    EXPECT_TRUE(workersGone());
}

TEST(VoiceEngineText, ALongParagraphIsReadAndOneHugeWordIsTooLong)
{
    Loader loader;
    ZezuZezoVoiceEngine engine(loader.function(), ZezuZezoVoice::m2, 2);
    QStringList words;
    // Both words have five letters, so n words joined by blanks take 6n - 1 characters. The loop
    // stops at 8,334 words, or 50,003 characters, and the cut below shortens the last word to two
    // letters.
    for (int i = 0; words.join(u' ').size() < 50000; ++i)
        words.append(i % 7 ? u"river"_s : u"stone"_s);
    const QString paragraph = words.join(u' ').left(50000);
    const Spoken read = speakNow(engine.speak(paragraph, ref(u"zezuzezo:M2"_s)));
    ASSERT_TRUE(read.audio) << read.error.toStdString();
    EXPECT_GT(read.audio->samples().size(), 50000);
    // One word of 2,000 letters (of one letter repeated, the letter network
    // gives a few phones only, so the word is made of many).
    QString word;
    // The piece has 20 letters, so the word is exactly 100 copies, and the 40 letters quoted in
    // the error are two of them.
    while (word.size() < 2000)
        word += u"supercalifragilistic"_s;
    // The text around the word could be read on its own. One word that is too long still fails the
    // whole request, with no partial audio.
    const QString withWord = paragraph.left(20000) + u' ' + word + u' ' + paragraph.left(20000);
    const Spoken huge = speakNow(engine.speak(withWord, ref(u"zezuzezo:M2"_s)));
    EXPECT_EQ(huge.error, u"TooLongToSay: one word is too long to speak: "_s + word.left(40));
    QCoro::waitFor(engine.close());
    EXPECT_TRUE(workersGone());
}

TEST(VoiceBundle, TheTestTreeHoldsTheVoicesFilesAndTheProgramNone)
{
    const QString root = voiceBundleRoot() + u"/packages/tolvi_zezuzezo/assets"_s;
    QStringList files;
    for (QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files.append(QDir(root).relativeFilePath(it.next()));
    // The directory iterator promises no order, so both lists are sorted before they are compared.
    files.sort();
    QStringList expected{u"model/zezu-zezo.ort"_s};
    for (const QString &name : ZezuZezoAssets::dataFileNames())
        expected.append(u"model/"_s + name);
    for (const QString &name : ZezuZezoAssets::textFileNames())
        expected.append(u"dizione/"_s + name);
    expected.sort();
    EXPECT_EQ(files, expected);
    // One model, five data files and nine tables. The fixed numbers catch a name dropped from the
    // lists, which the comparison above would miss if the file were gone from the tree too.
    EXPECT_EQ(files.size(), 1 + 5 + 9);
    EXPECT_TRUE(ZezuZezoAssets::inBundle(AssetReader(voiceBundleRoot())));

    // This build names no speech model: the program has no voice folder.
    if (TOLVI_VOICE_MODEL_NAMED == 0) {
        // The condition is an ordinary if, so this block is compiled in builds with a named model
        // as well and is merely skipped there.
        EXPECT_FALSE(QDir(QCoreApplication::applicationDirPath() + u"/packages/tolvi_zezuzezo"_s).exists());
        EXPECT_FALSE(ZezuZezoAssets::inBundle(AssetReader::besideProgram()));
        ZezuZezoVoiceEngine engine(ZezuZezoVoiceEngine::bundleLoader(), ZezuZezoVoice::m2, 2);
        // Missing assets are reported as false here, not thrown as an error.
        EXPECT_FALSE(QCoro::waitFor(engine.assetsPresent()));
    }
}

// Checks the files twice: directly through dizioneFrontend, where the UserError can be read, and
// through an engine, where the same sentence must survive the way from the worker to the caller.
TEST(VoiceFrontend, DataFilesThatCannotBeReadFailTheBuildNamingTheFile)
{
    const ZezuZezoAssets good = bundleAssets();
    struct Case
    {
        QString file;
        std::function<void(QHash<QString, QByteArray> &)> spoil;
        QString expected;
    };
    // Cutting 40 bytes removes the 8-byte gzip trailer and some of the data before it, while
    // "more" leaves four bytes after a complete stream; both count as not whole. The bytes C0 AF
    // are an overlong form that UTF-8 forbids.
    const QList<Case> cases = {
        {u"lexicon.tsv.gz"_s, [](auto &f) { f[u"lexicon.tsv.gz"_s].chop(40); },
         u"The built-in voice's file lexicon.tsv.gz is not a whole gzip stream."_s},
        {u"lexicon.tsv.gz"_s, [](auto &f) { f[u"lexicon.tsv.gz"_s].append("more"); },
         u"The built-in voice's file lexicon.tsv.gz is not a whole gzip stream."_s},
        {u"align.json"_s, [](auto &f) { f[u"align.json"_s].append("\xC0\xAF"); },
         u"The built-in voice's file align.json is not valid UTF-8 text."_s},
        {u"g2p.npz"_s, [](auto &f) { f.remove(u"g2p.npz"_s); }, u"The built-in voice's file g2p.npz is missing."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // Each case spoils its own copy, so the damage does not carry over to the next one.
        QHash<QString, QByteArray> files = good.dataFiles;
        c.spoil(files);
        try {
            dizioneFrontend(files, good.textFiles);
            ADD_FAILURE() << "built";
        } catch (const UserError &e) {
            EXPECT_EQ(e.message(), c.expected);
        }
    }
    // Through the worker's start, the sentence reaches the caller.
    ZezuZezoVoiceEngine engine(
        [&]() -> QCoro::Task<ZezuZezoAssets> {
            ZezuZezoAssets assets = bundleAssets();
            // The byte FF cannot occur anywhere in valid UTF-8.
            assets.dataFiles[u"homographs.json"_s] = QByteArray("\xFF");
            co_return assets;
        },
        ZezuZezoVoice::m2, 1);
    EXPECT_EQ(speakNow(engine.speak(u"Hello."_s, ref(u"x"_s))).error,
              u"The basic voice could not start: VoiceEngineException: The built-in voice's file homographs.json is not "
              u"valid UTF-8 text."_s);
    // As above, the engine is still open here, so the thread must have ended because its start
    // failed.
    EXPECT_TRUE(workersGone());
}
