#include "voices/voicestudio.h"

#include "voices/devicereadengine.h"
#include "voices/elevenlabsvoiceengine.h"
#include "voices/gatedttsservice.h"
#include "voices/systemspeechchannel.h"
#include "voices/systemttsservice.h"
#include "voices/httpmodeldownloader.h"
#include "voices/localvoiceengine.h"
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"
#include "voices/voicepacksrepository.h"
#include "voices/zonosvoiceengine.h"

#include "ai/values/secureapikeystoreport.h"
#include "common/clock.h"
#include "common/errors.h"
#include "data/awaiting.h"
#include "common/preferences/preferencesstore.h"
#include "dictation/base/speechgate.h"
#include "tools.h"
#include "voicefakes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::voices;
using tolvi::voices::test::FakeBuiltinEngine;

namespace {

// The folders come from the build as macros. Under each, the variant named full is used as the
// library folder.
const QString qwenStandin = QStringLiteral(QWEN_STANDIN_DIR) + u"/full"_s;
const QString zonosStandin = QStringLiteral(ZONOS_STANDIN_DIR) + u"/full"_s;

// A key store in memory that fails every call while `failing` is set.
class FakeKeys : public ai::SecureApiKeyStorePort
{
public:
    QMap<QString, QString> keys;
    QString failing;
    // Calls are logged before the failure check, so a refused call shows up here as well.
    QStringList calls;

    QCoro::Task<std::optional<QString>> read(QString name) override
    {
        calls.append(u"read "_s + name);
        if (!failing.isEmpty())
            throw UserError(failing);
        // A missing key gives no value, while a stored empty text comes back as an empty text. The
        // ElevenLabs test relies on that difference.
        co_return keys.contains(name) ? std::optional<QString>(keys.value(name)) : std::nullopt;
    }
    QCoro::Task<void> write(QString name, QString key) override
    {
        calls.append(u"write "_s + name + u"="_s + key);
        if (!failing.isEmpty())
            throw UserError(failing);
        keys.insert(name, key);
        co_return;
    }
    QCoro::Task<void> remove(QString name) override
    {
        calls.append(u"remove "_s + name);
        if (!failing.isEmpty())
            throw UserError(failing);
        keys.remove(name);
        co_return;
    }
};

// An output that swallows everything and has always played it.
StreamPlayer::Functions nullFunctions()
{
    // One count for the whole process, shared by all players made from these functions. Position
    // and written return the same number, so no audio is ever left to wait for.
    static std::int64_t written = 0;
    StreamPlayer::Functions f;
    f.write = [](void *, const float *, std::int32_t n) { written += n; };
    f.setTempo = [](void *, double) {};
    f.written = [](void *) { return written; };
    f.position = [](void *) { return written; };
    f.clear = [](void *) {};
    return f;
}

// A sparse file of exactly `bytes` bytes that begins as a model file does.
void sparse(const QString &path, qint64 bytes, const QByteArray &head = "GGUF")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A fatal assertion returns from this helper and not from the test that called it, so the
    // caller goes on after a failure here.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(head), head.size());
    ASSERT_TRUE(f.flush());
    // Growing the file adds zeros without writing them, so that a model of several gigabytes takes
    // almost no room where the file system supports sparse files.
    ASSERT_TRUE(f.resize(bytes));
}

// Member order matters. The preferences need the folder, the packs need the downloader and the
// preferences, and the studio comes last so that it is destroyed before everything it refers to.
struct Rig
{
    explicit Rig(bool basicPresent = false)
        : basic(prefs, std::make_unique<FakeBuiltinEngine>(basicPresent))
    {
    }

    QTemporaryDir dir;
    data::PreferencesStore prefs{dir.filePath(u"preferences.json"_s)};
    HttpModelDownloader downloader;
    VoicePacksRepository packs{dir.path(), downloader, prefs};
    FakeKeys keys;
    BasicVoice basic;
    // A first measurement sets the factor directly, while a second one on the same object is
    // blended with the first. Tests that want an exact factor therefore measure once per Rig.
    VoiceSpeed speed{prefs};
    // Uses its own preference key, so that the speed of Zonos and that of the Qwen voices can be
    // set apart from each other.
    VoiceSpeed zonosSpeed{prefs, VoiceSpeed::zonosKey.toString()};
    // Its address is a mere handle for the player. The functions above ignore the pointer they are
    // given.
    int player = 0;
    StreamAudioOut out{std::make_unique<StreamPlayer>(&player, nullFunctions(), systemClock())};
    std::unique_ptr<VoiceStudio> studio;

    VoiceStudio &make(std::optional<QString> libDir, bool zonosAvailable = false, int processors = 8)
    {
        // A second call replaces the studio and destroys the former one, so references from an
        // earlier call must not be used afterwards. Packs may still be installed later, because
        // the getters look at the files when asked.
        studio = std::make_unique<VoiceStudio>(basic, processors, keys, std::move(libDir), nullptr, out, packs, speed,
                                               zonosSpeed,
                                               VoiceStudio::Options{.zonosAvailable = zonosAvailable});
        return *studio;
    }

    void install(VoicePack pack, const QByteArray &head = "GGUF")
    {
        // Zonos counts as installed when its whole list of files is there, and it does without the
        // codec that the other packs share.
        if (pack == VoicePack::Zonos) {
            for (const VoicePackFile &f : packs.catalogue().zonosInstalled)
                sparse(packs.pathOf(f), f.bytes, head);
            return;
        }
        // The head applies to the model file alone. The codec keeps its valid beginning, so a test
        // can spoil one model and leave the rest loadable.
        sparse(packs.pathOf(packs.catalogue().fileOf(pack)), packs.catalogue().fileOf(pack).bytes, head);
        sparse(packs.codecPath(), packs.catalogue().codec.bytes);
    }
    QString pathOf(VoicePack pack) const { return packs.pathOf(packs.catalogue().fileOf(pack)); }

    // Measured speeds: factor 1.2 fits, 1.3 is too slow.
    void measure(VoiceSpeed &s, double factor) { s.record(std::chrono::microseconds(qint64(factor * 1e6)), 1s); }
};

// The default engine of a router: where a text without a tag goes.
VoiceEngine &defaultOf(VoiceEngine *engine)
{
    // The cast to a reference throws if the engine is no router, which fails the test. Callers
    // check for null first, because the pointer is dereferenced here.
    return dynamic_cast<RoutingVoiceEngine &>(*engine).engineFor(u"Plain text."_s);
}

} // namespace

TEST(VoiceStudio, GettersOverInstalledPacks)
{
    using P = VoicePack;
    using OP = std::optional<VoicePack>;
    // The design, speak and hasEngine columns hold for a studio with the library. The loop derives
    // the values for a studio without it.
    struct Case
    {
        const char *name;
        QList<VoicePack> installed;
        OP chosen;
        bool zonosSwitch;
        OP design, speak;
        bool zonosReady, readsWithZonos, offersZonos, hasEngine;
    };
    // A chosen pack counts only while it is installed. In the row with Natural chosen but absent,
    // Light is taken before Light4. No speed is measured in this test, so the fit is unknown, and
    // in the last row the natural voices go on reading although Zonos is ready.
    const Case cases[] = {
        {"nothing", {}, {}, false, {}, {}, false, false, false, false},
        {"design only", {P::Design}, {}, false, P::Design, {}, false, false, false, true},
        {"4-bit design only", {P::Design4}, {}, false, P::Design4, {}, false, false, false, true},
        {"natural4 with design", {P::Design, P::Natural4}, {}, false, P::Design, P::Natural4, false, false, false,
         true},
        {"natural and light, light chosen", {P::Natural, P::Light}, P::Light, false, {}, P::Light, false, false,
         false, true},
        {"chosen natural not installed", {P::Light4, P::Light}, P::Natural, false, {}, P::Light, false, false, false,
         true},
        {"zonos with the switch on", {P::Zonos}, {}, true, {}, {}, true, true, true, true},
        {"zonos with the switch off", {P::Zonos}, {}, false, {}, {}, false, false, false, false},
        {"zonos beside natural that fits", {P::Zonos, P::Natural}, {}, true, {}, P::Natural, true, false, true, true},
    };
    for (const Case &c : cases) {
        // Each row runs twice, because packs that need the Qwen library must count as absent
        // without it, however complete their files are.
        for (const bool withLib : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withLib ? ", with the library" : ", without the library"));
            Rig rig;
            for (VoicePack p : c.installed)
                rig.install(p);
            VoiceStudio &studio = rig.make(withLib ? std::optional(qwenStandin) : std::nullopt, c.zonosSwitch);
            studio.setChosenPack(c.chosen);
            const OP design = withLib ? c.design : OP();
            const OP speak = withLib ? c.speak : OP();
            EXPECT_EQ(studio.designPack(), design);
            EXPECT_EQ(studio.speakPack(), speak);
            EXPECT_EQ(studio.canDesign(), design.has_value());
            EXPECT_EQ(studio.zonosReady(), c.zonosReady); // the library folder does not decide it
            EXPECT_EQ(studio.canSpeak(), speak || c.zonosReady);
            // With no speaking pack Zonos takes over. The last row shows it: with the library
            // Natural reads and this is false; without the library there is no speaking pack and
            // it turns true.
            EXPECT_EQ(studio.readsWithZonos(), c.zonosReady && (c.readsWithZonos || !speak));
            EXPECT_EQ(studio.offersZonos(), c.offersZonos);
            EXPECT_EQ(studio.readsAloud(), speak || c.zonosReady);
            // Without the library a graph exists only if Zonos is ready. Design alone gives an
            // engine in the first run and none in the second.
            EXPECT_EQ(studio.engine() != nullptr, withLib ? c.hasEngine : c.zonosReady);
            EXPECT_EQ(studio.liveEngine(), studio.engine());
            tolvi::test::await(studio.close());
        }
    }
}

TEST(VoiceStudio, FlagsDecideWhoReads)
{
    struct Case
    {
        const char *name;
        bool basicPresent, systemHere, systemOnly, fellBehind;
        bool readsAloud, basicReads;
    };
    // The neural voices stop reading when the system voice is chosen here or reading has fallen
    // behind. The basic voice depends on neither: it needs its assets and stops for the
    // system-only flag. Both can therefore be true at once.
    const Case cases[] = {
        {"nothing set", true, false, false, false, true, true},
        {"the system voice here", true, true, false, false, false, true},
        {"the system voice only", true, true, true, false, false, false},
        {"fallen behind", true, false, false, true, false, true},
        {"no basic voice", false, false, false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.basicPresent);
        rig.install(VoicePack::Natural);
        VoiceStudio &studio = rig.make(qwenStandin);
        EXPECT_FALSE(studio.basicReads()); // not before the asset check answered
        // basicReads() answers at once from the cached result and so cannot wait for the check
        // itself.
        tolvi::test::await(rig.basic.available());
        rig.speed.chooseSystemVoice(c.systemHere);
        rig.speed.chooseSystemOnly(c.systemOnly);
        rig.speed.setFellBehind(c.fellBehind);
        EXPECT_EQ(studio.readsAloud(), c.readsAloud);
        EXPECT_EQ(studio.basicReads(), c.basicReads);
        // Nothing was measured, and falling behind is a mark of its own that does not change the
        // fit.
        EXPECT_EQ(studio.fitNow(), VoiceFit::Unknown);
        EXPECT_TRUE(studio.readerWarm()); // Qwen3-TTS reads: always warm
    }
}

TEST(VoiceStudio, GraphWithDesignAndNatural4)
{
    Rig rig(true);
    rig.install(VoicePack::Design);
    rig.install(VoicePack::Natural4);
    VoiceStudio &studio = rig.make(qwenStandin);

    // The first call builds the graph, so the checks of qwenEngine() and of the routes below have
    // to come after it.
    VoiceEngine *engine = studio.engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(studio.engine(), engine); // built once
    EXPECT_EQ(studio.liveEngine(), engine);
    // The layers from outside in are the router, the timing wrapper and the Qwen engine. Each cast
    // throws if the layer is of another type.
    auto &router = dynamic_cast<RoutingVoiceEngine &>(*engine);
    auto &timed = dynamic_cast<TimedVoiceEngine &>(defaultOf(engine));
    auto &qwen = dynamic_cast<LocalVoiceEngine &>(timed.inner());
    EXPECT_EQ(&qwen, studio.qwenEngine());
    EXPECT_EQ(qwen.config(), (LocalVoiceEngineConfig{qwenStandin, rig.packs.codecPath(),
                                                     rig.pathOf(VoicePack::Design), rig.pathOf(VoicePack::Natural4)}));
    // The ElevenLabs engine is routed although no key is stored, whereas Zonos needs its pack and
    // its switch.
    EXPECT_EQ(router.routed(u"elevenlabs"_s), &studio.elevenLabs());
    EXPECT_EQ(router.routed(u"zonos"_s), nullptr);
    // The asset check has not answered: the built-in voice is not routed, and
    // a graph built now stays without it until it is rebuilt.
    EXPECT_EQ(router.routed(u"zezuzezo"_s), nullptr);
    EXPECT_TRUE(tolvi::test::await(rig.basic.available()));
    EXPECT_EQ(dynamic_cast<RoutingVoiceEngine &>(*studio.engine()).routed(u"zezuzezo"_s), nullptr);
    // Drops the graph, so the next engine() call builds one that takes in the asset answer that
    // has arrived since.
    tolvi::test::await(studio.packsChanged());
    VoiceEngine *rebuilt = studio.engine();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(dynamic_cast<RoutingVoiceEngine &>(*rebuilt).routed(u"zezuzezo"_s), &rig.basic.engine());
    // While Qwen reads, the wait is the 800 ms floor. By the Zonos rule these eight words would
    // also give 8 × 0.4 × 0.2 = 0.64 s, which is raised to the same floor.
    EXPECT_EQ(studio.prebuffer(u"Any text at all, however long it is."_s), 800ms);
    tolvi::test::await(studio.close());
}

// A design pack alone is enough for a graph, but not for reading: an engine that exists is no
// proof that the studio can speak.
TEST(VoiceStudio, DesignOnlyGivesNoSpeakModel)
{
    Rig rig;
    rig.install(VoicePack::Design4);
    VoiceStudio &studio = rig.make(qwenStandin);
    ASSERT_NE(studio.engine(), nullptr);
    EXPECT_FALSE(studio.canSpeak());
    EXPECT_FALSE(studio.readsAloud());
    ASSERT_NE(studio.qwenEngine(), nullptr);
    EXPECT_EQ(studio.qwenEngine()->config().designPath, rig.pathOf(VoicePack::Design4));
    EXPECT_EQ(studio.qwenEngine()->config().speakPath, std::nullopt);
}

TEST(VoiceStudio, ZonosReadsThroughASplitEngine)
{
    Rig rig;
    rig.install(VoicePack::Zonos);
    rig.install(VoicePack::Design);
    VoiceStudio &studio = rig.make(zonosStandin, true);
    // No speaking pack is installed, so Zonos reads as the default even though its speed has not
    // been measured.
    ASSERT_TRUE(studio.readsWithZonos());
    EXPECT_FALSE(studio.readerWarm()); // no graph yet
    ASSERT_NE(studio.engine(), nullptr);
    EXPECT_NE(dynamic_cast<SplitVoiceEngine *>(&defaultOf(studio.engine())), nullptr);
    EXPECT_EQ(dynamic_cast<RoutingVoiceEngine &>(*studio.engine()).routed(u"zonos"_s), nullptr); // already the default
    ASSERT_NE(studio.qwenEngine(), nullptr);
    EXPECT_EQ(studio.qwenEngine()->config().speakPath, std::nullopt); // the Qwen3-TTS engine only designs

    const ZonosEngineConfig config = studio.zonosConfig();
    // The engine in the graph must run on the same configuration that the studio reports. The 2
    // and 4 are the thread counts for the Rig's default of 8 processors.
    EXPECT_EQ(studio.zonosEngine()->config(), config);
    const QString zonosDir = rig.packs.zonosDir();
    EXPECT_EQ(config, (ZonosEngineConfig{zonosStandin, zonosDir + u"/backbone-ptq.gguf"_s,
                                         zonosDir + u"/zac-keep2-q8_0.gguf"_s, zonosDir + u"/spk-encoder.gguf"_s, 2, 4,
                                         true, 1.0, 1, 15}));

    // Warm once the engine inside the graph has loaded its model.
    EXPECT_FALSE(studio.readerWarm());
    VoiceReference voice{u"v"_s, QList<float>(2400, 0.5f), {}, std::nullopt, std::nullopt};
    // Asking for an embedding makes the engine load its model, and that is what turns the reader
    // warm. Building the graph was not enough.
    const std::optional<QList<float>> embedding = tolvi::test::await(studio.speakerEmbedding(voice));
    ASSERT_TRUE(embedding.has_value());
    EXPECT_FALSE(embedding->isEmpty());
    EXPECT_TRUE(studio.readerWarm());
    // The loaded engine goes with the old graph, so the reader is cold again although the same
    // packs are installed.
    tolvi::test::await(studio.packsChanged());
    EXPECT_FALSE(studio.readerWarm());

    // The same packs with natural voices that keep pace: Qwen3-TTS reads and
    // Zonos is routed beside it.
    rig.install(VoicePack::Natural);
    EXPECT_FALSE(studio.readsWithZonos());
    // True although no graph exists at this point: once Qwen is the reader, warmth no longer
    // depends on a loaded engine.
    EXPECT_TRUE(studio.readerWarm());
    // The graph was dropped before Natural was installed and is built only now, so it takes in the
    // new pack without another packsChanged().
    auto &router = dynamic_cast<RoutingVoiceEngine &>(*studio.engine());
    EXPECT_NE(dynamic_cast<TimedVoiceEngine *>(router.routed(u"zonos"_s)), nullptr);
    EXPECT_NE(dynamic_cast<TimedVoiceEngine *>(&defaultOf(&router)), nullptr);
    tolvi::test::await(studio.close());
}

TEST(VoiceStudio, ZonosOfferedAndReadingWhenTooSlow)
{
    struct Case
    {
        const char *name;
        bool zonosPack;
        double factor;
        bool offers, reads;
    };
    // Zonos is offered when the natural voices are too slow or when its pack is already there. It
    // reads only when both hold, because a speaking pack that keeps pace comes first.
    const Case cases[] = {
        {"too slow, no Zonos pack", false, 1.3, true, false},
        {"fits, no Zonos pack", false, 1.2, false, false},
        {"too slow with the Zonos pack", true, 1.3, true, true},
        {"fits with the Zonos pack", true, 1.2, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.install(VoicePack::Natural);
        if (c.zonosPack)
            rig.install(VoicePack::Zonos);
        // 1.2 and 1.3 lie on either side of the limit of 1.25. Being the first measurement of a
        // new Rig, the value is stored without blending.
        rig.measure(rig.speed, c.factor);
        VoiceStudio &studio = rig.make(qwenStandin, true);
        EXPECT_EQ(studio.offersZonos(), c.offers);
        EXPECT_EQ(studio.readsWithZonos(), c.reads);
        // The natural pack stays the speaking pack even when Zonos does the reading. The two
        // getters answer different questions.
        EXPECT_EQ(studio.speakPack(), VoicePack::Natural);
        // This call replaces the studio, so the reference used above is dead from here on.
        EXPECT_EQ(rig.make(qwenStandin, false).offersZonos(), false); // never with the switch off
    }
}

TEST(VoiceStudio, PrebufferWhileZonosReads)
{
    struct Case
    {
        std::optional<double> factor;
        QString text;
        std::chrono::milliseconds wait;
    };
    // The waits follow words × 0.4 s × (factor − 0.8), with the last term at most 1 and the result
    // at least 800 ms. Five words at 1.3 give 5 × 0.4 × 0.5 = 1.0 s. At 3.0 the term is cut to 1,
    // giving 2.0 s. The empty text at 1.8 gives 0.4 s, raised to the floor. Any run of white space
    // separates words.
    const Case cases[] = {
        {std::nullopt, u"one two three four five six seven eight nine ten"_s, 800ms}, // factor 1.0: 10 × 0.4 × 0.2
        {1.8, u"one two three"_s, 1200ms},
        {1.8, u"  one\t two \n three  "_s, 1200ms},
        {3.0, u"one two three four five"_s, 2000ms}, // clamped to 1
        {0.5, u"a b c d e f g h i j k l"_s, 800ms},   // keeps pace: the floor
        {1.8, u""_s, 800ms},                          // empty is one word
        {1.3, u"a b c d e"_s, 1000ms},
        {1.3, u"a b c d e f g"_s, 1400ms},
        {1.05, u"a b c d e f g h i"_s, 900ms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Rig rig;
        rig.install(VoicePack::Zonos);
        // The Zonos factor is the one that counts here. A measurement on the Rig's other speed
        // would leave the wait unchanged.
        if (c.factor)
            rig.measure(rig.zonosSpeed, *c.factor);
        // No library folder is given: the Zonos pack and the switch are enough to make Zonos the
        // reader.
        VoiceStudio &studio = rig.make(std::nullopt, true);
        EXPECT_EQ(studio.prebuffer(c.text), c.wait);
    }
}

TEST(VoiceStudio, ThreadsForProcessors)
{
    struct Case
    {
        int processors, quarter, half;
    };
    // A quarter of the processors is kept between 2 and 4, and half of them between 2 and 8. So 16
    // gives 4 and 8, 1000 gives the same, and 0 or 1 is raised to 2 and 2.
    const Case cases[] = {{8, 2, 4}, {0, 2, 2}, {1, 2, 2}, {16, 4, 8}, {1000, 4, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.processors);
        Rig rig;
        // The configuration can be read with no pack installed and no graph built.
        const ZonosEngineConfig config = rig.make(std::nullopt, true, c.processors).zonosConfig();
        EXPECT_EQ(config.quarterThreads, c.quarter);
        EXPECT_EQ(config.halfThreads, c.half);
    }
}

TEST(VoiceStudio, FitChangeDropsAndClosesTheGraph)
{
    Rig rig;
    rig.install(VoicePack::Natural);
    VoiceStudio &studio = rig.make(qwenStandin);
    rig.measure(rig.speed, 1.2);
    // The first fit counts as a change, with nothing to close.
    EXPECT_EQ(tolvi::test::await(studio.fit()), VoiceFit::Fits);
    // Built after the first fit() call, so that the next call has a graph it could wrongly drop.
    VoiceEngine *engine = studio.engine();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(tolvi::test::await(studio.fit()), VoiceFit::Fits);
    EXPECT_EQ(studio.engine(), engine); // unchanged fit keeps the graph

    // Start the stand-in's worker, then turn the fit.
    VoiceReference voice{u"v1"_s, QList<float>(2400, 0.1f), u"what the clip says"_s, std::nullopt, std::nullopt};
    const VoiceAudio audio = tolvi::test::await(engine->speak(u"One two three."_s, voice));
    EXPECT_FALSE(audio.samples().isEmpty());
    LocalVoiceEngine *qwen = studio.qwenEngine();
    // Speaking has started the worker. Without this check, the later one that the worker is gone
    // would prove nothing.
    ASSERT_TRUE(qwen->hasWorker());
    // Solves 0.6 × 1.2 + 0.4 × x = 1.3 for the new measurement: x = 3.25 − 1.8 = 1.45. The result
    // lies above the limit of 1.25, so the fit turns.
    rig.measure(rig.speed, 1.3 / 0.4 - 1.2 * 0.6 / 0.4); // blended to 1.3
    // Holds only if the factor was still 1.2 before, so the short reading above must not have
    // moved it.
    ASSERT_NEAR(*rig.speed.factor(), 1.3, 1e-9);
    EXPECT_EQ(tolvi::test::await(studio.fit()), VoiceFit::TooSlow);
    // The raw pointers to the old graph are used after the drop, here and in the second reading. A
    // dropped graph therefore has to stay alive for a while, closed but usable.
    EXPECT_FALSE(qwen->hasWorker()); // dropped and closed
    EXPECT_EQ(studio.qwenEngine(), nullptr);

    // A call that still holds the old graph finishes; its engine starts again.
    const VoiceAudio again = tolvi::test::await(engine->speak(u"Four five."_s, voice));
    EXPECT_FALSE(again.samples().isEmpty());
    // Asking again builds a new graph. The addresses can be compared because the old one still
    // exists.
    EXPECT_NE(studio.engine(), engine);
    tolvi::test::await(studio.close());
    EXPECT_EQ(studio.qwenEngine(), nullptr);
}

TEST(VoiceStudio, ElevenLabsKey)
{
    Rig rig;
    VoiceStudio &studio = rig.make(std::nullopt);
    rig.keys.keys.insert(u"elevenlabs"_s, u"old"_s);

    struct Step
    {
        std::optional<QString> key;
        const char *call;
        bool stored;
    };
    // The key is trimmed before it is stored, and a key that is blank or absent means removal.
    const Step steps[] = {
        {u"  sk-123 \n"_s, "write elevenlabs=sk-123", true},
        {u" \t "_s, "remove elevenlabs", false},
        {u"sk-456"_s, "write elevenlabs=sk-456", true},
        {std::nullopt, "remove elevenlabs", false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.call);
        // Cleared for each step, so that the comparison shows a single call to the store, with no
        // read before the write.
        rig.keys.calls.clear();
        // No value means success. A failure comes back as a text for the user and not as an
        // exception.
        EXPECT_EQ(tolvi::test::await(studio.setElevenLabsKey(s.key)), std::nullopt);
        EXPECT_EQ(rig.keys.calls, QStringList{QString::fromLatin1(s.call)});
        EXPECT_EQ(tolvi::test::await(studio.hasElevenLabsKey()), s.stored);
    }
    rig.keys.keys.insert(u"elevenlabs"_s, u""_s);
    EXPECT_FALSE(tolvi::test::await(studio.hasElevenLabsKey())); // an empty key is no key

    rig.keys.keys.insert(u"elevenlabs"_s, u"sk-1"_s);
    rig.keys.failing = u"The keyring is locked."_s;
    // A store that cannot be read counts as having no key, although one is stored here.
    EXPECT_FALSE(tolvi::test::await(studio.hasElevenLabsKey()));
    // Storing and removing report a failure in the same words, with the store's own message in
    // brackets.
    for (const std::optional<QString> &key : {std::optional<QString>(u"sk-2"_s), std::optional<QString>()}) {
        EXPECT_EQ(tolvi::test::await(studio.setElevenLabsKey(key)),
                  u"Tolvi could not store the key in this computer’s keychain (The keyring is locked.)."_s);
    }
    // Neither failed call may have touched the key that was there before.
    EXPECT_EQ(rig.keys.keys.value(u"elevenlabs"_s), u"sk-1"_s);
    EXPECT_EQ(&studio.elevenLabs(), &studio.elevenLabs()); // made once
}

TEST(VoiceStudio, DecoderPreparerAndMingPack)
{
    Rig rig;
    // Preparing the decoder needs a library folder. This first studio has none and is replaced by
    // the next one.
    EXPECT_FALSE(rig.make(std::nullopt).decoderPreparer().has_value());
    VoiceStudio &studio = rig.make(zonosStandin);
    ASSERT_TRUE(studio.decoderPreparer().has_value());
    EXPECT_EQ(studio.mingPack().folder, rig.dir.path() + u"/voices/models/ming"_s);
    // The same object comes back on each call, so callers may keep a reference to it while the
    // studio lives.
    EXPECT_EQ(&studio.mingPack(), &studio.mingPack());
    // engine() has not been called, so no graph exists that could have brought in a native engine.
    EXPECT_TRUE(studio.nativeEngines().isEmpty());
    EXPECT_EQ(studio.nativeLibraryFolder(), zonosStandin);
}

TEST(VoiceStudio, ReadingChoiceOverTheStudio)
{
    struct Case
    {
        const char *name;
        QList<VoicePack> installed;
        bool basicPresent, fellBehind, withLib;
        const char *automatic;
    };
    // Automatic takes the best speaking pack that can be used, Natural before Light4. Once reading
    // has fallen behind, or without the library, it goes on to the basic voice if that is present
    // and otherwise to the system voice.
    const Case cases[] = {
        {"natural", {VoicePack::Natural, VoicePack::Light4}, false, false, true, "qwen"},
        {"light4 only", {VoicePack::Light4}, false, false, true, "qwen-light-q4"},
        {"fallen behind, basic voice", {VoicePack::Natural}, true, true, true, "zezuzezo"},
        {"fallen behind, no basic voice", {VoicePack::Natural}, false, true, true, "system"},
        {"packs without the library", {VoicePack::Natural}, true, false, false, "zezuzezo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.basicPresent);
        for (VoicePack p : c.installed)
            rig.install(p);
        // A stored choice that is not text reads as automatic.
        rig.prefs.setValue(u"readAloudEngine"_s, json::Value(42.0));
        VoiceStudio &studio = rig.make(c.withLib ? std::optional(qwenStandin) : std::nullopt);
        // The choice between basic and system voice needs the cached asset answer, so it is
        // awaited before the reading choice is asked.
        tolvi::test::await(rig.basic.available());
        rig.speed.setFellBehind(c.fellBehind);
        // Holds a pointer to the studio. Declared after the Rig, it is destroyed first.
        DeviceReadEngine reading(rig.prefs, &studio);
        EXPECT_EQ(studio.chosenPack(), std::nullopt);
        EXPECT_EQ(reading.automatic(), QString::fromLatin1(c.automatic));
        EXPECT_EQ(reading.inUse(), QString::fromLatin1(c.automatic));
        EXPECT_EQ(reading.lineEngine(), std::nullopt);
    }
}

TEST(VoiceStudio, LineEngineOverTheStudio)
{
    struct Case
    {
        const char *stored;
        bool zonosSwitch;
        std::optional<QString> tag;
    };
    // A tag is needed only for an engine that a line must name because it is not the default. With
    // its switch on, Zonos already reads here, since no speaking pack is installed. With the
    // switch off the stored choice still gives its tag. Qwen and system choices give none.
    const Case cases[] = {
        {"qwen-q4", true, std::nullopt},
        {"zonos", true, std::nullopt}, // Zonos already reads as the default engine
        {"zonos", false, u"zonos"_s},
        {"ming", true, u"ming"_s},
        {"system", true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stored) + (c.zonosSwitch ? "" : ", Zonos off"));
        Rig rig;
        rig.install(VoicePack::Zonos);
        rig.install(VoicePack::Design);
        rig.prefs.setValue(u"readAloudEngine"_s, json::Value(QString::fromLatin1(c.stored)));
        VoiceStudio &studio = rig.make(qwenStandin, c.zonosSwitch);
        DeviceReadEngine reading(rig.prefs, &studio);
        EXPECT_EQ(reading.lineEngine(), c.tag);
    }
}

TEST(VoiceStudio, ChoosingTheReadingEngine)
{
    Rig rig(true);
    rig.install(VoicePack::Natural);
    rig.install(VoicePack::Light);
    rig.prefs.setValue(u"readAloudEngine"_s, json::Value(u"qwen-light"_s));
    VoiceStudio &studio = rig.make(qwenStandin);
    tolvi::test::await(rig.basic.available());
    DeviceReadEngine reading(rig.prefs, &studio);
    EXPECT_EQ(DeviceReadEngine::instance(), &reading);
    // Constructing the DeviceReadEngine is what handed the stored choice to the studio. Nothing in
    // this test sets the pack directly.
    EXPECT_EQ(studio.chosenPack(), VoicePack::Light); // from the stored choice
    // Reads the preferences file itself, so the steps check what was saved. A missing key shows as
    // null.
    const auto jq = [&rig] {
        return voices::test::runTool(u"jq"_s, {u"-c"_s, u"[.readAloudEngine, .voiceSystemHere, .voiceSystemOnly]"_s,
                                               rig.prefs.path()})
            .out.trimmed();
    };

    struct Step
    {
        std::optional<QString> id;
        const char *stored;
        std::optional<VoicePack> speak;
        bool rebuilt, readsAloud, basicReads;
    };
    // The graph is dropped only when the speaking pack changes. The system choice names no pack,
    // so speaking goes from Light back to Natural and the graph is rebuilt. The two choices after
    // it keep Natural and also the graph. The basic voice sets the first system flag but not the
    // system-only one.
    const Step steps[] = {
        {u"qwen"_s, R"(["qwen",false,false])", VoicePack::Natural, true, true, true},
        {u"qwen-light"_s, R"(["qwen-light",false,false])", VoicePack::Light, true, true, true},
        {u"system"_s, R"(["system",true,true])", VoicePack::Natural, true, false, false},
        {u"zezuzezo"_s, R"(["zezuzezo",true,false])", VoicePack::Natural, false, false, true},
        {std::nullopt, R"([null,false,false])", VoicePack::Natural, false, true, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.id.value_or(u"automatic"_s).toStdString());
        // Builds a graph before the choice, so that a null qwenEngine() afterwards can only mean
        // that it was dropped.
        VoiceEngine *before = studio.engine();
        ASSERT_NE(before, nullptr);
        if (!s.id)
            rig.speed.setFellBehind(true); // automatic clears the mark
        tolvi::test::await(reading.choose(s.id));
        EXPECT_EQ(jq(), s.stored);
        EXPECT_EQ(studio.speakPack(), s.speak);
        EXPECT_EQ(studio.qwenEngine() == nullptr, s.rebuilt); // the graph was dropped
        EXPECT_EQ(studio.readsAloud(), s.readsAloud);
        EXPECT_EQ(studio.basicReads(), s.basicReads);
        EXPECT_FALSE(rig.speed.fellBehind());
        ASSERT_NE(studio.engine(), nullptr);
        // After a rebuild the new graph must speak with the chosen pack's file. Where the graph
        // was kept, its file must still be the right one.
        EXPECT_EQ(studio.qwenEngine()->config().speakPath, rig.pathOf(*s.speak));
    }
    // The null from jq fits a missing key as well as a stored null. This check shows that
    // automatic removes the key.
    EXPECT_FALSE(rig.prefs.contains(u"readAloudEngine"_s));
}

namespace {

// The audio library's side of a player that has always played everything it
// was given, keeping every sample in order.
struct RecordingLibrary
{
    QList<float> samples;
    // The player hands its handle back to each function, which is how each recording keeps its own
    // samples and count.
    static RecordingLibrary &of(void *p) { return *static_cast<RecordingLibrary *>(p); }
    static StreamPlayer::Functions functions()
    {
        StreamPlayer::Functions f;
        // The samples are copied, because the buffer belongs to the player and is lent for this
        // call.
        f.write = [](void *p, const float *s, std::int32_t n) { of(p).samples.append(QList<float>(s, s + n)); };
        f.setTempo = [](void *, double) {};
        f.written = [](void *p) { return std::int64_t(of(p).samples.size()); };
        f.position = [](void *p) { return std::int64_t(of(p).samples.size()); };
        // Clearing keeps the record, so a test still sees what was played before a stop or a
        // fallback.
        f.clear = [](void *) {};
        return f;
    }
};

// The system voice's plug-in: records every text it is asked to speak.
class RecordingChannel : public SystemSpeechChannel
{
public:
    QStringList spoken;
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument) override
    {
        // Other methods are answered with success too but leave no trace, so the list holds spoken
        // texts and nothing else.
        if (method == u"speak")
            spoken.append(argument.toString());
        co_return QVariant(true);
    }
    void setMethodCallHandler(Handler) override {}
};

// The shell's reading chain: gated service, the studio's live engine, the
// basic voice's service and the system voice.
struct Road
{
    // The members are declared in the order in which they depend on each other. The services keep
    // references to the outputs, the channel and the gate, which must therefore outlive them.
    Rig rig;
    RecordingLibrary lib;
    // The services play into this output and not into the Rig's, which swallows its audio. That is
    // what makes the samples comparable.
    StreamAudioOut out{std::make_unique<StreamPlayer>(&lib, RecordingLibrary::functions(), systemClock())};
    RecordingChannel channel;
    SystemTtsService system{channel};
    QStringList errors;
    std::unique_ptr<VoiceTtsService> basicTts;
    std::unique_ptr<VoiceTtsService> neural;
    dictation::SpeechGate gate{systemClock()};
    std::unique_ptr<GatedTtsService> tts;
    // Borrowed from the Rig, which owns the studio.
    VoiceStudio *studio = nullptr;

    // speakHead: how the natural4 model file begins.
    explicit Road(const QByteArray &speakHead = "GGUF")
    {
        // Set before the studio is made, so that an engine started later finds the log's path. The
        // variable holds for the whole process, and the destructor removes it again.
        qputenv("TOLVI_QWEN_LOG", QFile::encodeName(rig.dir.filePath(u"qwen.log"_s)));
        rig.install(VoicePack::Design);
        rig.install(VoicePack::Natural4, speakHead);
        studio = &rig.make(qwenStandin);
        // The callbacks keep the address of this Road, so it must not be copied or moved once
        // built.
        auto onError = [this](const QString &e) { errors.append(e); };
        basicTts = basicVoiceTts(
            rig.basic, [] { return noVoice(); }, [] { return noDescription(); }, onError, out,
            [this] { return studio->basicReads(); }, system);
        // The engine is asked for through a function, so a reading after a rebuild gets the new
        // graph. If this service fails, the text goes on to the basic voice's service, and from
        // there to the system voice when the basic voice may not read.
        neural = std::make_unique<VoiceTtsService>([this]() -> VoiceEngine * { return studio->liveEngine(); },
                                                   *basicTts, onError, out, [] { return clipVoice(); });
        tts = std::make_unique<GatedTtsService>(*neural, gate);
    }
    ~Road()
    {
        // Closed in the destructor's body, while the members that the engines use still exist and
        // the log variable is still set.
        tolvi::test::await(studio->close());
        qunsetenv("TOLVI_QWEN_LOG");
    }

    // The stand-in's logged calls of one function that mention `word`.
    int logged(const char *function, const QString &word) const
    {
        QFile f(rig.dir.filePath(u"qwen.log"_s));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        int n = 0;
        // The tab after the name keeps a function from being counted as another whose name merely
        // begins the same way.
        for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n'))
            n += line.startsWith(QString::fromLatin1(function) + u'\t') && line.contains(word);
        return n;
    }

    static QCoro::Task<std::optional<pronunciation::ZezuZezoVoice>> noVoice() { co_return std::nullopt; }
    static QCoro::Task<std::optional<QString>> noDescription() { co_return std::nullopt; }
    static VoiceReference reference()
    {
        // The service and expected() share this one clip. With different references, the audio of
        // the two could not be compared.
        return {u"v1"_s, QList<float>(2400, 0.1f), u"what the clip says"_s, std::nullopt, std::nullopt};
    }
    static QCoro::Task<std::optional<VoiceReference>> clipVoice() { co_return reference(); }

    // What the engine makes of the sentences, one call each.
    QList<float> expected(const QStringList &sentences)
    {
        QList<float> all;
        for (const QString &s : sentences)
            all.append(tolvi::test::await(studio->engine()->speak(s, reference())).samples());
        return all;
    }
};

} // namespace

TEST(VoiceStudio, ReadingRoadPlaysEverySentence)
{
    Road road;
    const QStringList sentences{u"One two three."_s, u"Four oomonce six."_s, u"Seven eight nine."_s};
    // The reading comes before expected(), because the word oomonce fails a single time. Asked
    // first, expected() would use up the failure and the retry would go untested.
    tolvi::test::await(road.tts->speak(sentences.join(u' ')));
    EXPECT_TRUE(road.errors.isEmpty()) << road.errors.join(u'\n').toStdString();
    EXPECT_TRUE(road.channel.spoken.isEmpty());
    // The out-of-memory failure was retried once; the stand-in now speaks it.
    const QList<float> expected = road.expected(sentences);
    ASSERT_FALSE(expected.isEmpty());
    // Equal samples in equal order show that no sentence was lost, repeated or swapped by the
    // retry.
    EXPECT_EQ(road.lib.samples, expected);
}

TEST(VoiceStudio, ReadingRoadFallsBackFromTheFailedSentence)
{
    Road road;
    // With the answer known to be no, the fallback has to pass the basic voice and end at the
    // system voice.
    tolvi::test::await(road.rig.basic.available()); // no built-in voice here
    const QStringList sentences{u"One two three."_s, u"Four oomalways six."_s, u"Seven eight nine."_s};
    tolvi::test::await(road.tts->speak(sentences.join(u' ')));
    ASSERT_EQ(road.errors.size(), 1);
    EXPECT_TRUE(road.errors[0].contains(u"failed to allocate 2.1 GB"_s)) << road.errors[0].toStdString();
    // The fallback takes the failed sentence and all after it as one text. The first sentence was
    // already played and is not read again.
    EXPECT_EQ(road.channel.spoken, QStringList{u"Four oomalways six. Seven eight nine."_s});
    EXPECT_EQ(road.logged("qt_synthesize", u"oomalways"_s), 2); // tried, then once more after making room
    // The recording stops after the first sentence, so nothing of the failed one reached the
    // player.
    EXPECT_EQ(road.lib.samples, road.expected({sentences[0]}));
}

TEST(VoiceStudio, BasicVoiceServiceReadsOnlyWhileAllowed)
{
    Rig rig(true);
    RecordingChannel channel;
    SystemTtsService system(channel);
    // The service's callbacks refer to these three locals and read them at each call, so the test
    // can change them between readings without building a new service.
    bool allowed = false;
    std::optional<pronunciation::ZezuZezoVoice> asked;
    std::optional<QString> description = u"an old woman with a deep voice"_s;
    std::unique_ptr<VoiceTtsService> tts = basicVoiceTts(
        rig.basic, [&asked]() -> QCoro::Task<std::optional<pronunciation::ZezuZezoVoice>> { co_return asked; },
        [&description]() -> QCoro::Task<std::optional<QString>> { co_return description; }, [](const QString &) {},
        rig.out, [&allowed] { return allowed; }, system);
    // The Rig built this engine itself, so its type is known and no checked cast is needed.
    auto &engine = static_cast<FakeBuiltinEngine &>(rig.basic.engine());
    tolvi::test::await(tts->speak(u"Hello there."_s));
    EXPECT_EQ(channel.spoken, QStringList{u"Hello there."_s}); // not allowed: the system voice reads
    EXPECT_TRUE(engine.spokenWith.isEmpty());

    // The voice asked for, else the description's, else the writer's choice (M2).
    struct Case
    {
        std::optional<pronunciation::ZezuZezoVoice> asked;
        std::optional<QString> description;
        const char *id;
    };
    // The first row sets a male voice against a female description: the voice asked for wins. The
    // narrator's description names no gender, so the default M2 stays, as it does with no
    // description.
    const Case cases[] = {
        {pronunciation::ZezuZezoVoice::m2, u"an old woman"_s, "zezuzezo:M2"},
        {std::nullopt, u"an old woman with a deep voice"_s, "zezuzezo:F2"},
        {std::nullopt, u"a calm narrator"_s, "zezuzezo:M2"},
        {std::nullopt, std::nullopt, "zezuzezo:M2"},
    };
    allowed = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        asked = c.asked;
        description = c.description;
        // The record grows with each reading. Without clearing it, index 0 would still show the
        // voice of an earlier row.
        engine.spokenWith.clear();
        tolvi::test::await(tts->speak(u"Hello again."_s));
        ASSERT_FALSE(engine.spokenWith.isEmpty());
        EXPECT_EQ(engine.spokenWith[0].id, QString::fromLatin1(c.id));
    }
}

TEST(VoiceStudio, GarbageOfTheRightSizeFailsToLoadAndFallsBack)
{
    // The bytes go to the head of the Natural4 model alone, so the failure can come from no other
    // pack file.
    Road road("\x7f\x45\x4c\x46 not a model at all");
    EXPECT_EQ(road.studio->speakPack(), VoicePack::Natural4); // installed by size
    tolvi::test::await(road.rig.basic.available());
    const QString text = u"One two three. Four five six."_s;
    tolvi::test::await(road.tts->speak(text));
    // The text has two sentences but gives a single error: after the failed load the whole text
    // moves on, and the second sentence is not tried with the broken model.
    ASSERT_EQ(road.errors.size(), 1);
    EXPECT_TRUE(road.errors[0].startsWith(u"Could not load the "_s)) << road.errors[0].toStdString();
    EXPECT_TRUE(road.errors[0].contains(u"not a GGUF model file"_s)) << road.errors[0].toStdString();
    EXPECT_EQ(road.channel.spoken, QStringList{text});
    EXPECT_TRUE(road.lib.samples.isEmpty());
    EXPECT_EQ(road.logged("qt_init", u"Q4_K_M"_s), 2); // the load, and the router's one retry
}

TEST(VoiceStudio, OddPackFiles)
{
    Rig rig;
    const VoicePackFile &light = rig.packs.catalogue().fileOf(VoicePack::Light);
    // The codec is written by hand, because install() would also create a regular model file. With
    // the codec in place, the model files alone decide the result.
    sparse(rig.packs.codecPath(), rig.packs.catalogue().codec.bytes);
    // A folder under the natural pack's name does not count; a link to a file
    // of the light pack's size elsewhere does.
    ASSERT_TRUE(QDir().mkpath(rig.pathOf(VoicePack::Natural)));
    // The size has to match the catalogue exactly, since that is how an installed pack is
    // recognised. The link is followed, so the size of its target counts.
    sparse(rig.dir.filePath(u"elsewhere/model.gguf"_s), light.bytes);
    ASSERT_TRUE(QFile::link(rig.dir.filePath(u"elsewhere/model.gguf"_s), rig.pathOf(VoicePack::Light)));
    // One byte short is not installed either.
    sparse(rig.pathOf(VoicePack::Natural4), rig.packs.catalogue().fileOf(VoicePack::Natural4).bytes - 1);
    VoiceStudio &studio = rig.make(qwenStandin);
    EXPECT_EQ(studio.speakPack(), VoicePack::Light);
    // Choosing the pack whose name is taken by a folder must not make it count. The studio stays
    // with Light, which is really there.
    studio.setChosenPack(VoicePack::Natural);
    EXPECT_EQ(studio.speakPack(), VoicePack::Light);
}
