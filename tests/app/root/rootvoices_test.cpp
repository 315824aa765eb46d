/*
 * Drives RootVoices through fakes: a studio whose built-in engine yields silence, a system voice
 * and a system sound that record what they are asked for, and a clock that tests move by hand.
 * Root wires them together, and its callbacks read and write its own fields, so a test sets a
 * field, calls a method and then reads back the bars, ticks, pushes or log lines. Speech that
 * takes time needs the clock advanced and the event loop run before its end can be seen. Whether
 * the built-in voice is here is a value shared by the whole process, so Root clears it at both
 * ends of its life.
 */
#include "app/root/rootvoices.h"

#include "ai/values/airunlog.h"
#include "app/root/systemsound.h"
#include "common/errors.h"
#include "common/fakeclock.h"
#include "common/preferences/preferencesstore.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "fakevoices.h"
#include "dictation/commandchip.h"
#include "dictation/base/speechgate.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/voicelibraries.h"
#include "voices/basicvoice.h"
#include "voices/devicereadengine.h"
#include "voices/routingvoiceengine.h"
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"
#include "voices/ttsservice.h"
#include "voices/voiceengine.h"
#include "voices/voicestudioport.h"

#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using app::RootVoices;
using voicelib::BuiltinVoices;

namespace {

// The flags are read when a method runs, so a test may set them after Root is built. A failing
// speak throws before it notes the text, which leaves in `spoke` only what was really delivered.
class FakeBuiltinEngine : public pronunciation::ZezuZezoVoiceEnginePort
{
public:
    bool present = true;
    bool startFails = false;
    bool speakFails = false;
    int starts = 0;
    // Each text it spoke, with the id of the voice it spoke in.
    QStringList spoke;

    QCoro::Task<voices::VoiceAudio> design(QString, int, QString, QString) override { co_return voices::VoiceAudio({}, 24000); }
    QCoro::Task<voices::VoiceAudio> speak(QString text, voices::VoiceReference voice, voices::SpeakOptions) override
    {
        if (speakFails)
            throw voices::VoiceEngineException(u"Its worker stopped."_s);
        spoke.append(text + u" in "_s + voice.id);
        // 2400 samples at 24000 a second make a tenth of a second of silence, so there is
        // something to play without any sound.
        co_return voices::VoiceAudio(QList<float>(2400, 0.0f), 24000);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }
    pronunciation::ZezuZezoVoice defaultVoice() const override { return pronunciation::ZezuZezoVoice::m2; }
    void setDefaultVoice(pronunciation::ZezuZezoVoice) override {}
    QCoro::Task<bool> assetsPresent() override { co_return present; }
    // Empty until RootVoices sets a chooser, so a test can tell from it whether one was set at
    // all.
    VoiceResolver resolver;
    void setVoiceResolver(VoiceResolver chooser) override { resolver = std::move(chooser); }
    QCoro::Task<void> startWorker() override
    {
        // Counted before the failure, so a start that throws still shows as one attempt.
        ++starts;
        if (startFails)
            throw UserError(u"The built-in voice could not start."_s);
        co_return;
    }
};

// An engine that is only ever compared by address.
class FakeStreamingEngine : public voices::StreamingVoiceEngine
{
public:
    QCoro::Task<voices::VoiceAudio> design(QString, int, QString, QString) override { co_return voices::VoiceAudio({}, 24000); }
    QCoro::Task<voices::VoiceAudio> speak(QString, voices::VoiceReference, voices::SpeakOptions) override
    {
        co_return voices::VoiceAudio({}, 24000);
    }
    QCoro::Task<> releaseDesign() override { co_return; }
    QCoro::Task<> close() override { co_return; }
    QCoro::AsyncGenerator<voices::VoiceAudio> speakParts(QString, voices::VoiceReference,
                                                         voices::SpeakOptions) override
    {
        // The co_return alone makes this a generator; it ends without yielding a part.
        co_return;
    }
};

// Callbacks that drop the samples and report nothing written and nothing played. They ignore the
// handle they are given, so the address of any object will do for it.
voices::StreamPlayer::Functions silentPlayer()
{
    voices::StreamPlayer::Functions f;
    f.write = [](void *, const float *, std::int32_t) {};
    f.setTempo = [](void *, double) {};
    f.written = [](void *) -> std::int64_t { return 0; };
    f.position = [](void *) -> std::int64_t { return 0; };
    f.clear = [](void *) {};
    return f;
}

class FakeStudio : public voices::VoiceStudioPort
{
public:
    // The raw pointer and the owning one name the same engine: m_basic takes ownership, and
    // m_engine stays behind so that tests can reach the fake's flags.
    FakeStudio(data::PreferencesStore &prefs, Clock &clock)
        : m_engine(new FakeBuiltinEngine)
        , m_basic(prefs, std::unique_ptr<pronunciation::ZezuZezoVoiceEnginePort>(m_engine))
        , m_speed(prefs)
        , m_zonos(prefs, voices::VoiceSpeed::zonosKey.toString())
        , m_out(std::make_unique<voices::StreamPlayer>(&m_handle, silentPlayer(), clock))
    {
    }

    // These fields are the answers of the overrides below, read at each call, so a change made
    // after RootVoices was built still counts. As they stand, no neural voice reads, the basic
    // voice does, and the reader is warm.
    bool reads = false;
    // The underscore is needed because basic() is already a member function, and a class cannot
    // use one name for both.
    bool basic_ = true;
    bool warm = true;
    // Not owned: a test that sets it must keep the engine alive for as long as it is used.
    voices::VoiceEngine *graph = nullptr;
    FakeBuiltinEngine &builtin() { return *m_engine; }

    voices::BasicVoice &basic() override { return m_basic; }
    voices::VoiceSpeed &speed() override { return m_speed; }
    voices::VoiceSpeed &zonosSpeed() override { return m_zonos; }
    voices::StreamAudioOut &out() override { return m_out; }
    QCoro::Task<voices::VoiceFit> fit() override { co_return voices::VoiceFit::Unknown; }
    voices::VoiceEngine *engine() override { return graph; }
    bool readsAloud() const override { return reads; }
    bool basicReads() const override { return basic_; }
    bool readerWarm() const override { return warm; }
    std::chrono::milliseconds prebuffer(const QString &) const override { return 800ms; }
    std::optional<voices::DecoderPreparer> decoderPreparer() const override { return std::nullopt; }
    std::optional<voices::VoicePack> speakPack() const override { return std::nullopt; }
    std::optional<voices::VoicePack> chosenPack() const override { return std::nullopt; }
    void setChosenPack(std::optional<voices::VoicePack>) override {}
    std::optional<voices::VoicePack> designPack() const override { return std::nullopt; }
    bool zonosReady() const override { return false; }
    bool readsWithZonos() const override { return false; }
    QCoro::Task<void> packsChanged() override { co_return; }
    QCoro::Task<void> close() override { co_return; }

private:
    // Must stay declared before m_basic. Members are built in the order of their declaration, and
    // m_basic is made from this pointer.
    FakeBuiltinEngine *m_engine;
    voices::BasicVoice m_basic;
    voices::VoiceSpeed m_speed;
    voices::VoiceSpeed m_zonos;
    // Gives the player an address to use as its handle. It comes before m_out so that it is still
    // there while m_out is destroyed.
    int m_handle = 0;
    voices::StreamAudioOut m_out;
};

// Stands in for the system voice and notes a text only when its speech has ended. A speech that
// throws, or one still sleeping on the clock, is therefore not in `said`.
class RecordingVoice : public voices::TtsService
{
public:
    QStringList said;
    // What its speech throws, as the system voice's does without a sound
    // server or without espeak-ng.
    std::function<void()> fails;
    // How long each speech lasts on `clock`; none: it ends at once.
    Clock *clock = nullptr;
    // Has an effect only together with `clock`; with either one missing the speech ends without
    // suspending.
    std::chrono::milliseconds lasts{0};
    QCoro::Task<void> speak(QString text, double rate) override
    {
        if (fails)
            fails();
        if (clock && lasts.count() > 0) {
            auto speaking = clock->sleep(lasts);
            co_await speaking;
        }
        // The rate is written in its shortest form, so 1.0 becomes "Saved. @1" and 1.5 becomes
        // "@1.5" in the texts the tests expect.
        said.append(text + u" @"_s + QString::number(rate));
        co_return;
    }
    QCoro::Task<void> stop() override { co_return; }
    data::Broadcast<voices::TtsProgress> &progress() override { return m_progress; }

private:
    data::Broadcast<voices::TtsProgress> m_progress;
};

class RecordingSound : public app::SystemSound
{
public:
    QStringList played;
    void click() override { played.append(u"click"_s); }
    void lightImpact() override { played.append(u"light"_s); }
    void mediumImpact() override { played.append(u"medium"_s); }
};

// Runs the jq program over a file and returns its output, one compact JSON value a line, with
// strings still in their quotes. The trim drops the last line break. For a file that does not
// exist jq prints its complaint on standard error, so the result is empty, just as for a log
// without lines.
QByteArray jq(const QString &filter, const QString &file)
{
    QProcess p;
    p.start(u"jq"_s, {u"-c"_s, filter, file});
    p.waitForFinished();
    return p.readAllStandardOutput().trimmed();
}

struct Root
{
    // Without a studio, parts.studio is null and RootVoices has the system voice alone. The
    // libraries are not owned and must outlive this object.
    explicit Root(bool withStudio = true, voicelib::VoiceLibraries *libraries = nullptr,
                  std::optional<QString> basicVoice = std::nullopt)
    {
        // Clears what an earlier test may have left, since the value outlives any one Root.
        BuiltinVoices::setHere({});
        // Stored before the studio is made, so that its BasicVoice finds the choice already in the
        // preferences.
        if (basicVoice)
            prefs.write(data::PreferencesStore::Changes().setString(voices::BasicVoice::voiceKey.toString(), *basicVoice));
        if (withStudio)
            studio = std::make_unique<FakeStudio>(prefs, clock);
        RootVoices::Parts parts;
        parts.studio = studio.get();
        parts.libraries = libraries;
        parts.systemTts = &system;
        parts.gate = &gate;
        parts.prefs = &prefs;
        parts.runLog = &log;
        parts.clock = &clock;
        parts.sound = &sound;
        // The callbacks hold `this` and look at the fields when they are called, so a test can
        // change settings, path or passRunning after construction. For the same reason a Root must
        // stay where it was built.
        parts.settings = [this] { return settings; };
        parts.prerendering = [this] { return passRunning; };
        parts.tickPrerender = [this] { ++ticks; };
        parts.notify = [this](shell::SnackBarContent bar) { bars.append(bar); };
        parts.reloadVoices = [this]() -> QCoro::Task<void> {
            ++reloads;
            co_return;
        };
        parts.currentPath = [this] { return path; };
        parts.push = [this](const QString &to) { pushed.append(to); };
        parts.view = view.get();
        voices = std::make_unique<RootVoices>(std::move(parts));
    }
    ~Root() { BuiltinVoices::setHere({}); }

    QStringList barKeys() const
    {
        QStringList keys;
        for (const shell::SnackBarContent &bar : bars)
            keys.append(bar.key);
        return keys;
    }

    QTemporaryDir dir;
    FakeClock clock;
    data::PreferencesStore prefs{dir.filePath(u"preferences.json"_s)};
    QString logFile = dir.filePath(u"ai-log.jsonl"_s);
    ai::AiRunLog log{logFile, ai::AiRunLog::defaultMaxBytes, clock};
    dictation::SpeechGate gate{clock};
    RecordingVoice system;
    RecordingSound sound;
    std::unique_ptr<FakeStudio> studio;
    data::AppSettings settings;
    bool passRunning = false;
    int ticks = 0;
    int reloads = 0;
    QList<shell::SnackBarContent> bars;
    QString path = u"/write"_s;
    QStringList pushed;
    // Held by pointer so that a test can delete it early and see what RootVoices does once its
    // view is gone.
    std::unique_ptr<QObject> view = std::make_unique<QObject>();
    // Declared last and so destroyed first, while the clock, the log, the gate and the studio it
    // was given pointers to are still alive.
    std::unique_ptr<RootVoices> voices;
};

} // namespace

TEST(RootVoices, TooSlowStartsSwitchAtOnceAboveTheFactorElseOnTheThird)
{
    struct Case
    {
        const char *name;
        std::optional<std::chrono::milliseconds> measured; // over one second of audio
        int calls;
        QStringList bars;
        int waits;
        QByteArray lines;
    };
    // In the first two cases there is one call more than there are bars: the call after the switch
    // adds no bar, no line and no wait.
    const Case cases[] = {
        {"factor 1.3", 1300ms, 2, {u"voices.tooSlow"_s}, 0, R"(["voice too slow",1.3,0,true])"},
        {"no factor yet",
         std::nullopt,
         4,
         {u"voices.slowOnce"_s, u"voices.slowOnce"_s, u"voices.tooSlow"_s},
         3,
         "[\"voice too slow\",null,1,false]\n[\"voice too slow\",null,2,false]\n[\"voice too slow\",null,3,true]"},
        {"exactly 1.25 is not above", 1250ms, 1, {u"voices.slowOnce"_s}, 1, R"(["voice too slow",1.25,1,false])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Root r;
        // The factor is the time taken over the length of the audio. 1300 ms for one second gives
        // 1.3, which is above 1.25 and switches at the first call with no wait counted. 1250 ms
        // gives exactly 1.25 and counts as an ordinary wait. With nothing recorded there is no
        // factor, and the third wait brings the switch.
        if (c.measured)
            r.studio->speed().record(c.measured->count() * 1000us, 1s);
        for (int i = 0; i < c.calls; ++i)
            r.voices->fellBehind();
        EXPECT_EQ(r.barKeys(), c.bars);
        EXPECT_EQ(r.voices->waits(), c.waits);
        EXPECT_EQ(jq(u"[.event,.factor,.waits,.forTheSession]"_s, r.logFile), c.lines);
        const bool switched = c.bars.last() == u"voices.tooSlow"_s;
        EXPECT_EQ(r.studio->speed().fellBehind(), switched);
        // The prerender is ticked once, at the switch; a mere wait leaves it alone.
        EXPECT_EQ(r.ticks, switched ? 1 : 0);
    }
}

TEST(RootVoices, TheBarsNameTheFallbackAndAlwaysHereStoresIt)
{
    struct Case
    {
        bool basicReads;
        QString name;
        QByteArray stored;
    };
    const Case cases[] = {
        {true, u"Ultralight · zezu-zezo"_s, "\"zezuzezo\""},
        {false, u"the system voice"_s, "\"system\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.constData());
        Root r;
        r.studio->basic_ = c.basicReads;
        // Nothing has been measured yet, so this call counts as a single wait and gives the milder
        // text, about one part only.
        r.voices->fellBehind();
        ASSERT_EQ(r.bars.size(), 1);
        EXPECT_EQ(r.bars[0].text, u"The voice took too long to start, so "_s + c.name + u" read that part."_s);

        // Two seconds for one second of audio is a factor of 2, so the next call switches for the
        // session although only one wait came before it.
        r.studio->speed().record(2000ms, 1s);
        r.voices->fellBehind();
        ASSERT_EQ(r.bars.size(), 2);
        const shell::SnackBarContent &bar = r.bars[1];
        EXPECT_EQ(bar.key, u"voices.tooSlow"_s);
        EXPECT_EQ(bar.text,
                  u"This device makes the voice more slowly than it reads, so "_s + c.name + u" is reading."_s);
        EXPECT_EQ(bar.duration, 10s);
        EXPECT_EQ(bar.actionLabel, u"Always here"_s);
        EXPECT_EQ(bar.actionKey, u"voices.tooSlow.keep"_s);

        // The choice is tested with no DeviceReadEngine in place. It must then still reach the
        // preferences file, and be there by the time the action returns, because jq reads it
        // straight afterwards.
        ASSERT_FALSE(voices::DeviceReadEngine::instance());
        bar.onAction();
        EXPECT_EQ(jq(u".readAloudEngine"_s, r.prefs.path()), c.stored);
        EXPECT_EQ(r.reloads, 1);
    }
}

TEST(RootVoices, WithoutAMessageAreaTheLineIsStillLogged)
{
    Root r;
    r.bars.clear();
    // Leaves out notify, prefs, sound, view and several callbacks, so neither call below may
    // depend on them. The log is the one r uses, so the lines land in r.logFile.
    RootVoices::Parts parts;
    parts.studio = r.studio.get();
    parts.systemTts = &r.system;
    parts.gate = &r.gate;
    parts.runLog = &r.log;
    parts.clock = &r.clock;
    parts.settings = [] { return data::AppSettings(); };
    RootVoices quiet(std::move(parts));
    quiet.fellBehind();
    quiet.voiceFellBack(u"The model file is damaged."_s);
    EXPECT_EQ(jq(u".event"_s, r.logFile), "\"voice too slow\"\n\"voice fell back\"");
}

TEST(RootVoices, FirstWaitGrowsForAColdReaderAndARunningPass)
{
    struct Case
    {
        const char *name;
        QString sentence;
        bool warm;
        bool pass;
        std::chrono::milliseconds wait;
    };
    const QString ten = u"One two three four five six seven eight nine ten."_s;
    // Ten words on a warm reader get 6 s. A running pass adds 15 s and a cold reader 12 s, each on
    // its own, so both together give 6 + 15 + 12 = 33 s. Four words would come out lower than the
    // floor allows and get its 5 s.
    const Case cases[] = {
        {"ten words", ten, true, false, 6s},
        {"during a pass", ten, true, true, 21s},
        {"cold reader", ten, false, false, 18s},
        {"both", ten, false, true, 33s},
        {"four words at the floor", u"Call me by noon."_s, true, false, 5s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Root r;
        r.studio->warm = c.warm;
        r.passRunning = c.pass;
        EXPECT_EQ(r.voices->firstWait(c.sentence), c.wait);
    }
}

TEST(RootVoices, TheAppVoiceEngine)
{
    auto neural = std::make_shared<FakeStreamingEngine>();
    auto routedEngine = std::make_shared<FakeStreamingEngine>();
    // Holds one engine without a tag and one under "zonos", each a separate object, so that
    // comparing addresses tells which one was picked.
    voices::RoutingVoiceEngine routing(neural, {{u"zonos"_s, routedEngine}});
    FakeStreamingEngine plain;

    struct Case
    {
        const char *name;
        std::optional<QString> appVoiceId;
        std::optional<QString> appVoiceEngine;
        bool assets;
        bool readsAloud;
        voices::VoiceEngine *graph;
        // A tag and not a pointer, because the built-in engine does not exist until the loop
        // builds the Root for its case.
        enum { None, Builtin, Plain, Live, Routed } expected;
    };
    // An unset id leads to the built-in engine, which counts only when its assets are there. A
    // saved voice needs a studio that reads aloud. On a routing engine the tag from the settings
    // then picks the engine, and a missing or unknown tag ends at live().
    const Case cases[] = {
        {"unset id, assets present, no neural voice", std::nullopt, std::nullopt, true, false, nullptr, Case::Builtin},
        {"built-in id without its assets", u"builtin:f2"_s, std::nullopt, false, false, nullptr, Case::None},
        {"a saved voice while nothing reads aloud", u"v1"_s, std::nullopt, true, false, &plain, Case::None},
        {"a saved voice on a plain engine", u"v1"_s, std::nullopt, true, true, &plain, Case::Plain},
        {"routed to the settings' tag", u"v1"_s, u"zonos"_s, true, true, &routing, Case::Routed},
        {"a tag the router lacks", u"v1"_s, u"elevenlabs"_s, true, true, &routing, Case::Live},
        {"no tag", u"v1"_s, std::nullopt, true, true, &routing, Case::Live},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Root r;
        r.studio->builtin().present = c.assets;
        // Finds the assets, on which the built-in case rests. The task need not be awaited, as the
        // fake answers without suspending.
        r.voices->startBasicVoice();
        r.settings.appVoiceId = c.appVoiceId;
        r.settings.appVoiceEngine = c.appVoiceEngine;
        r.studio->reads = c.readsAloud;
        r.studio->graph = c.graph;
        voices::VoiceEngine *want = nullptr;
        switch (c.expected) {
        case Case::None: break;
        case Case::Builtin: want = &r.studio->builtin(); break;
        case Case::Plain: want = &plain; break;
        case Case::Live: want = &routing.live(); break;
        case Case::Routed: want = routedEngine.get(); break;
        }
        EXPECT_EQ(r.voices->tolviEngine(), want);
    }
}

TEST(RootVoices, CommandFeedbackPlaysAndSpeaksAsTheSettingsSay)
{
    struct Case
    {
        const char *name;
        bool earcons;
        bool spoken;
        dictation::ChipKind kind;
        QString text;
        QStringList played;
        QStringList said;
    };
    // The two settings act apart from each other. An offer gets its own second sound and is left
    // unspoken even with confirmations on, while the tick at the start of an executed command is
    // cut from the spoken text.
    const Case cases[] = {
        {"accepted, spoken without its tick", true, true, dictation::ChipKind::Executed, u"✓ Suggestion accepted"_s,
         {u"click"_s, u"light"_s}, {u"Suggestion accepted @1.5"_s}},
        {"an offer is not spoken but still clicks", true, true, dictation::ChipKind::Offer, u"Add “Mara” as a character?"_s,
         {u"click"_s, u"medium"_s}, {}},
        {"info with earcons off", false, true, dictation::ChipKind::Info, u"Nothing to undo"_s, {},
         {u"Nothing to undo @1.5"_s}},
        {"both off", false, false, dictation::ChipKind::Executed, u"✓ Deleted"_s, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without a studio the confirmation goes straight to the recording system voice.
        Root r(false);
        r.settings.earcons = c.earcons;
        r.settings.spokenConfirmation = c.spoken;
        r.settings.playbackSpeed = 1.5;
        // Nothing is awaited here: with no clock set the system voice ends at once, so `said` is
        // complete on return. The playback speed of 1.5 arrives as its rate.
        r.voices->feedback({c.kind, c.text});
        EXPECT_EQ(r.sound.played, c.played);
        EXPECT_EQ(r.system.said, c.said);
    }
}

TEST(RootVoices, OpenVoiceModelsOnlyWithVoiceOnAndNotTwice)
{
    struct Case
    {
        bool voiceOn;
        QString path;
        int pushes;
    };
    // The last case is already on the page it would open, so nothing is pushed and the page does
    // not end up on top of itself.
    const Case cases[] = {
        {false, u"/write"_s, 0},
        {true, u"/write"_s, 1},
        {true, u"/settings/speech/engines"_s, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString() + (c.voiceOn ? " on" : " off"));
        Root r;
        r.settings.voiceOn = c.voiceOn;
        r.path = c.path;
        r.voices->openVoiceModels();
        EXPECT_EQ(r.pushed.size(), c.pushes);
        // Guards the index, since the list is empty in the cases that expect no push.
        if (c.pushes) {
            EXPECT_EQ(r.pushed[0], u"/settings/speech/engines"_s);
        }
    }
}

TEST(RootVoices, TheBasicVoiceIsHereOnceFoundAndItsWorkerStartsEightSecondsLater)
{
    struct Case
    {
        const char *name;
        bool assets;
        bool viewGone;
        bool readsAloud;
        bool basicReads;
        bool startFails;
        int starts;
    };
    const Case cases[] = {
        {"all three conditions", true, false, false, true, false, 1},
        {"view gone", true, true, false, true, false, 0},
        {"a neural voice reads", true, false, true, true, false, 0},
        {"the basic voice does not read", true, false, false, false, false, 0},
        {"a failing start is ignored", true, false, false, true, true, 1},
        {"no assets", false, false, false, true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Root r;
        r.studio->builtin().present = c.assets;
        r.studio->builtin().startFails = c.startFails;
        // Holds at the start of every case because Root's constructor has just cleared the shared
        // value.
        EXPECT_FALSE(BuiltinVoices::here());
        r.voices->startBasicVoice();
        EXPECT_EQ(BuiltinVoices::here(), c.assets);
        // Set only after the start was asked for. The case where a neural voice reads expects no
        // worker, so the conditions must be looked at when the eight seconds are over, not when
        // they begin.
        r.studio->reads = c.readsAloud;
        r.studio->basic_ = c.basicReads;
        r.clock.advance(7999ms);
        EXPECT_EQ(r.studio->builtin().starts, 0);
        // The view goes in the last millisecond, with the delayed start already pending; that
        // start must notice it and do nothing.
        if (c.viewGone)
            r.view.reset();
        r.clock.advance(1ms);
        // For the failing start this is 1 and no exception reaches the test: the attempt is made
        // and its error goes no further.
        EXPECT_EQ(r.studio->builtin().starts, c.starts);
    }
}

// Once the assets are found, a saved voice reads in the built-in voice its
// description names, any other in the basic voice's own; without the assets
// no chooser is set.
TEST(RootVoices, TheBuiltInVoiceIsChosenByTheSavedVoicesDescription)
{
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s), clock};
    data::ProjectSession session{projects, {}, clock};
    doubles::InMemoryVoiceLibrary shelf{u"shelf"_s};
    for (const auto &[id, description] : {std::pair{u"calm"_s, u"A calm woman with a low voice"_s},
                                          std::pair{u"gravel"_s, u"An old man, gravel in his throat"_s},
                                          std::pair{u"dry"_s, u"Dry, quick and precise"_s}}) {
        voicelib::SavedVoice voice;
        voice.id = id;
        voice.name = id;
        voice.description = description;
        shelf.voices.append(voice);
    }
    // The libraries ask this function for the library of a folder; an in-memory one keeps the disk
    // out of the test.
    voicelib::VoiceLibraries libraries{shelf, session, [](const QString &folder) {
                                           return std::make_shared<doubles::InMemoryVoiceLibrary>(folder);
                                       }};
    using pronunciation::ZezuZezoVoice;
    struct Case
    {
        const char *name;
        const char16_t *reference;
        ZezuZezoVoice voice;
    };
    // The part of a reference after the colon does not hinder the lookup: "calm:take2" finds the
    // voice saved as "calm". "gravel" gives m2 although F2 is stored as the choice, so a
    // description that names a man goes before the preference. The last two have no such hint and
    // get the stored F2.
    const Case cases[] = {
        {"a woman's voice", u"calm:take2", ZezuZezoVoice::f2},
        {"a man's voice", u"gravel", ZezuZezoVoice::m2},
        {"neither, with F2 chosen", u"dry:take1", ZezuZezoVoice::f2},
        {"not saved, with F2 chosen", u"nobody:x", ZezuZezoVoice::f2},
    };
    {
        // The block ends this Root before the next one is built, because its destructor clears the
        // value they share.
        Root r(true, &libraries, u"F2"_s);
        // Returns although the clock never moves, so the chooser is set without waiting for the
        // worker's delayed start.
        QCoro::waitFor(r.voices->startBasicVoice());
        ASSERT_TRUE(r.studio->builtin().resolver);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            voices::VoiceReference reference;
            reference.id = QString::fromUtf16(c.reference);
            EXPECT_EQ(QCoro::waitFor(r.studio->builtin().resolver(reference)), c.voice);
        }
    }
    Root absent(true, &libraries);
    // Must come before startBasicVoice, which is where the assets are looked for.
    absent.studio->builtin().present = false;
    QCoro::waitFor(absent.voices->startBasicVoice());
    EXPECT_FALSE(absent.studio->builtin().resolver);
}

TEST(RootVoices, WithoutAStudioEveryVoiceIsTheSystemVoice)
{
    Root r(false);
    // Null means that there is no voice for a single character, so a caller has to check before it
    // speaks.
    EXPECT_EQ(r.voices->voiceFor(u"c1"_s), nullptr);
    r.voices->startBasicVoice();
    EXPECT_FALSE(BuiltinVoices::here());
    // Both services end in the same recording voice, each with its own rate: 1.0 is noted as "@1"
    // and 2.0 as "@2".
    QCoro::waitFor(r.voices->tts().speak(u"Saved."_s, 1.0));
    QCoro::waitFor(r.voices->narratorTts().speak(u"Chapter one."_s, 2.0));
    EXPECT_EQ(r.system.said, (QStringList{u"Saved. @1"_s, u"Chapter one. @2"_s}));
}

TEST(RootVoices, OneVoicePerCharacterReadByTheBasicVoiceElseTheSystemVoice)
{
    struct Case
    {
        const char *name;
        bool basicReads;
        bool basicFails;
        QStringList builtin;
        QStringList system;
        QByteArray lines;
    };
    // The fake engine names m2 as its default, and no voice is stored here, so this is the id the
    // basic voice should speak in.
    const QString m2 = pronunciation::ZezuZezoVoiceEnginePort::reference(pronunciation::ZezuZezoVoice::m2).id;
    // When the basic voice fails, the same text goes to the system voice at the same rate of 1.25,
    // and the engine's message becomes the reason in the log. A basic voice that does not read at
    // all is no failure and logs nothing.
    const Case cases[] = {
        {"the basic voice reads in its own voice", true, false, {u"Hello. in "_s + m2}, {}, ""},
        {"the basic voice does not read", false, false, {}, {u"Hello. @1.25"_s}, ""},
        {"the basic voice fails", true, true, {}, {u"Hello. @1.25"_s},
         R"(["basic voice fell back","Its worker stopped."])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Root r;
        r.studio->basic_ = c.basicReads;
        r.studio->builtin().speakFails = c.basicFails;
        voices::TtsService *mara = r.voices->voiceFor(u"mara"_s);
        ASSERT_TRUE(mara);
        // The same id gives the same object back, and another id a different one, so a character
        // keeps one voice from call to call.
        EXPECT_EQ(r.voices->voiceFor(u"mara"_s), mara);
        EXPECT_NE(r.voices->voiceFor(u"jon"_s), mara);
        bool done = false;
        // The lambda takes its pointers as parameters because a coroutine copies those into its
        // frame. Captures would be gone with the temporary closure at the end of the statement,
        // while the speech may still be running.
        [](voices::TtsService *voice, bool *done) -> QCoro::Task<void> {
            co_await voice->speak(u"Hello."_s, 1.25);
            *done = true;
        }(mara, &done);
        // The speech may wait on the fake clock or on the event loop, so each turn moves both.
        // After 100 turns, ten seconds on the clock, it gives up, and a speech that never ends
        // fails the check below and does not hang the test.
        for (int i = 0; i < 100 && !done; ++i) {
            r.clock.advance(100ms);
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(r.studio->builtin().spoke, c.builtin);
        EXPECT_EQ(r.system.said, c.system);
        EXPECT_EQ(jq(u"[.event,.reason]"_s, r.logFile), c.lines);
    }
}

TEST(RootVoices, TheFallBackTextsAndTheirLines)
{
    Root r;
    r.voices->voiceFellBack(u"The model file is damaged."_s);
    r.voices->basicVoiceFellBack(u"Its worker stopped."_s);
    // Stops the test here if a bar is missing, because the lines below index the list.
    ASSERT_EQ(r.bars.size(), 2);
    EXPECT_EQ(r.bars[0].text, u"Your voice couldn’t speak, so the system voice is reading. The model file is damaged."_s);
    EXPECT_EQ(r.bars[1].text,
              u"Ultralight · zezu-zezo couldn’t speak, so the system voice is reading. Its worker stopped."_s);
    EXPECT_EQ(jq(u"[.event,.reason]"_s, r.logFile),
              "[\"voice fell back\",\"The model file is damaged.\"]\n[\"basic voice fell back\",\"Its worker stopped.\"]");
}

// The system voice is the last fallback: when it cannot speak, a confirmation
// nobody waits for would otherwise fail in silence on every command.
TEST(RootVoices, AReadingThatCannotBeHeardIsShownOnceAndLoggedEveryTime)
{
    struct Case
    {
        const char *name;
        bool withStudio;
        std::function<void()> fails;
        QString shown;
    };
    const QString noOutput = u"No audio output could be opened."_s;
    const QString noEspeak = u"The system voice needs espeak-ng, which is not installed."_s;
    // A UserError's sentence is shown as it stands; for another exception the text of what() takes
    // its place.
    const Case cases[] = {
        {"no audio output, no studio", false, [noOutput] { throw UserError(noOutput); }, noOutput},
        {"no espeak-ng behind the studio's voices", true, [noEspeak] { throw UserError(noEspeak); }, noEspeak},
        {"a failure that is not the writer's sentence", false, [] { throw std::runtime_error("socket closed"); },
         u"socket closed"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Root r(c.withStudio);
        // With neither the neural nor the basic voice reading, the studio's voice passes the text
        // on to the system voice, where the failure is set.
        if (c.withStudio)
            r.studio->basic_ = false;
        r.system.fails = c.fails;
        r.settings.spokenConfirmation = true;
        for (int i = 0; i < 3; ++i) {
            bool done = false;
            [](RootVoices *voices, bool *done) -> QCoro::Task<void> {
                // reportUnheard takes over the running speech and deals with its exception, so the
                // co_await returns normally and `done` is still set.
                co_await voices->reportUnheard(voices->tts().speak(u"Read back."_s, 1.0));
                *done = true;
            }(r.voices.get(), &done);
            // Nobody awaits this confirmation, so its failure has to be reported by feedback
            // itself.
            r.voices->feedback({dictation::ChipKind::Executed, u"✓ Deleted"_s});
            for (int spins = 0; spins < 100 && !done; ++spins) {
                r.clock.advance(100ms);
                QCoreApplication::processEvents();
            }
            ASSERT_TRUE(done);
        }
        // Six failures, one bar: the repeats are kept from the writer but not from the log.
        ASSERT_EQ(r.barKeys(), QStringList{u"voices.failed"_s});
        EXPECT_EQ(r.bars[0].text, c.shown);
        const QByteArray line = "[\"voice failed\",\"" + c.shown.toUtf8() + "\"]";
        // Three rounds with a read-back and a confirmation each make six lines. They are all
        // alike, so the order in which the two report does not matter.
        EXPECT_EQ(jq(u"[.event,.reason]"_s, r.logFile), QList<QByteArray>(6, line).join('\n'))
            << "three read-backs and three confirmations";
        EXPECT_TRUE(r.system.said.isEmpty());
    }
}

TEST(RootVoices, AReadingThatIsHeardReportsNothing)
{
    Root r(false);
    // The system voice ends at once here, so waitFor returns without the clock being moved.
    QCoro::waitFor(r.voices->reportUnheard(r.voices->tts().speak(u"Read back."_s, 1.0)));
    EXPECT_EQ(r.system.said, QStringList{u"Read back. @1"_s});
    EXPECT_TRUE(r.bars.isEmpty());
    EXPECT_EQ(jq(u".event"_s, r.logFile), "");
}

// Dictation ignores the microphone while the app voice speaks and for the
// hang-over after it, with or without a studio between the voice and the gate.
TEST(RootVoices, TheGateStaysClosedWhileTheAppVoiceSpeaksAnd700MsAfter)
{
    for (const bool withStudio : {false, true}) {
        SCOPED_TRACE(withStudio ? "over the studio" : "the system voice alone");
        Root r(withStudio);
        if (withStudio)
            r.studio->basic_ = false;
        r.system.clock = &r.clock;
        // Takes effect because the clock was set as well; the speech now ends when the clock has
        // moved two seconds.
        r.system.lasts = 2s;
        EXPECT_FALSE(r.gate.closed());
        bool done = false;
        [](RootVoices *voices, bool *done) -> QCoro::Task<void> {
            co_await voices->tts().speak(u"Chapter one. It was late."_s, 1.0);
            *done = true;
        }(r.voices.get(), &done);
        QCoreApplication::processEvents();
        EXPECT_TRUE(r.gate.closed());
        // One millisecond short of the two seconds: the speech is still going and the gate must
        // not have opened early.
        r.clock.advance(1999ms);
        QCoreApplication::processEvents();
        EXPECT_FALSE(done);
        EXPECT_TRUE(r.gate.closed());
        r.clock.advance(1ms);
        // Lets the end of the speech reach the gate before the clock moves again, so that the
        // hang-over is counted from the two-second mark.
        QCoreApplication::processEvents();
        ASSERT_TRUE(done);
        // 699 ms after the end the gate is still closed, and the next millisecond makes the 700
        // that open it.
        r.clock.advance(699ms);
        EXPECT_TRUE(r.gate.closed()) << "the hang-over";
        r.clock.advance(1ms);
        EXPECT_FALSE(r.gate.closed());
    }
}
