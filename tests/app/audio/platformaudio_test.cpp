#include "app/createservices.h"
#include "app/root/rootvoices.h"
#include "ai/values/airunlog.h"
#include "common/clock.h"
#include "dictation/base/speechgate.h"
#include "voices/voicespeed.h"
#include "ai/parlowelive.h"
#include "ai/secureapikeystore.h"
#include "common/errors.h"
#include "common/preferences/preferencesstore.h"
#include "dictation/dictationengineregistry.h"
#include "dictation/voicemodelsrepository.h"
#include "voices/devicereadengine.h"
#include "voices/httpmodeldownloader.h"
#include "voicelib/stores/voicelibraryport.h"
#include "voices/systemttsservice.h"
#include "voices/voicestudio.h"
#include "voices/voicepacksrepository.h"
#include "voices/voicepacksrepositoryport.h"
#include "voices/voicettsservice.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;

namespace {

// The sentence a speech failed with; empty when it spoke.
QCoro::Task<QString> failureOf(QCoro::Task<void> speaking)
{
    try {
        co_await speaking;
    } catch (const UserError &e) {
        co_return e.message();
    }
    co_return QString();
}

} // namespace

// Run twice: with no sound server, where the audio output cannot open, and
// under the private PulseAudio daemon (TOLVI_EXPECT_STUDIO=1).
TEST(SystemPlatform, BuildsTheStudioOnlyOverAnOpenAudioOutput)
{
    const bool expectStudio = qEnvironmentVariable("TOLVI_EXPECT_STUDIO") == u"1"_s;
    QTemporaryDir support;
    data::PreferencesStore prefs(support.filePath(u"preferences.json"_s));
    auto downloader = std::make_unique<voices::HttpModelDownloader>();
    auto models = std::make_unique<dictation::VoiceModelsRepository>(support.filePath(u"models"_s), prefs,
                                                                     downloader.get());
    auto platform = app::_systemPlatform(prefs, support.path(), std::move(models), std::move(downloader));

    ASSERT_NE(platform->readEngine, nullptr);
    EXPECT_EQ(voices::DeviceReadEngine::instance(), platform->readEngine.get()) << "the process-wide choice";
    const QStringList ids = [&] {
        QStringList list;
        for (const dictation::DictationEngine *engine : platform->dictationEngines->engines())
            list.append(engine->id());
        return list;
    }();
    EXPECT_EQ(ids, (QStringList{u"system"_s, u"moonshine-small"_s, u"moonshine-tiny"_s}));
    EXPECT_NE(platform->systemTts, nullptr);
    // The keys live in the desktop's keyring, and AI requests without a key
    // of the writer's own go to the relay at its stored address.
    EXPECT_NE(dynamic_cast<ai::SecureApiKeyStore *>(platform->keyStore.get()), nullptr);
    ASSERT_NE(platform->relay, nullptr);
    EXPECT_EQ(platform->llm, &platform->relay->client());
    EXPECT_EQ(platform->aiReporter, &platform->relay->reporter());
    EXPECT_EQ(platform->relay->relayBase(), QUrl(ai::ParloweLive::defaultRelayBase.toString()));
    EXPECT_NE(platform->audioInput, nullptr);

    // The system voice is the operating system's own: it speaks through the
    // sound server, and without one says why it cannot.
    ASSERT_NE(dynamic_cast<voices::SystemTtsService *>(platform->systemTts.get()), nullptr);
    const QString failure = QCoro::waitFor(failureOf(platform->systemTts->speak(u"Ready."_s)));
    if (expectStudio)
        EXPECT_EQ(failure, QString());
    else
        EXPECT_FALSE(failure.isEmpty()) << "a silent failure";

    if (!expectStudio) {
        EXPECT_EQ(platform->studio, nullptr) << "no audio output, no studio";
        EXPECT_EQ(platform->shelf, nullptr);
        return;
    }
    ASSERT_NE(platform->studio, nullptr);
    auto *studio = dynamic_cast<voices::VoiceStudio *>(platform->studio.get());
    ASSERT_NE(studio, nullptr);
    EXPECT_EQ(studio->packs().path(), support.path()) << "the packs live under the support folder";
    EXPECT_EQ(studio->shelf(), platform->shelf.get());
    EXPECT_FALSE(studio->readsAloud()) << "no pack is installed";
    EXPECT_EQ(studio->engine(), nullptr);
    EXPECT_EQ(platform->studio->zonosSpeed().key(), u"zonosSpeedFactor"_s);
    EXPECT_EQ(platform->studio->speed().key(), u"voiceSpeedFactor"_s);
    ASSERT_NE(platform->shelf, nullptr);
    EXPECT_EQ(platform->shelf->folder(), support.filePath(u"voices"_s));
    EXPECT_EQ(platform->readEngine->automatic(), u"system"_s);
}

// A support folder where the packs' folder is a file: no pack is installed,
// nothing reads aloud, and a download says what is wrong instead of writing
// anywhere else.
TEST(SystemPlatform, AVoiceModelsFolderThatIsAFileGivesNoPacks)
{
    const bool expectStudio = qEnvironmentVariable("TOLVI_EXPECT_STUDIO") == u"1"_s;
    QTemporaryDir support;
    ASSERT_TRUE(QDir().mkpath(support.filePath(u"voices"_s)));
    {
        QFile file(support.filePath(u"voices/models"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
    }
    data::PreferencesStore prefs(support.filePath(u"preferences.json"_s));
    auto downloader = std::make_unique<voices::HttpModelDownloader>();
    auto models = std::make_unique<dictation::VoiceModelsRepository>(support.filePath(u"models"_s), prefs,
                                                                     downloader.get());
    auto platform = app::_systemPlatform(prefs, support.path(), std::move(models), std::move(downloader));
    if (!expectStudio) {
        EXPECT_EQ(platform->studio, nullptr);
        return;
    }
    ASSERT_NE(platform->studio, nullptr);
    for (const voices::VoicePack pack : {voices::VoicePack::Design, voices::VoicePack::Natural4,
                                         voices::VoicePack::Light4}) {
        EXPECT_FALSE(platform->voicePacks->isInstalled(pack));
    }
    EXPECT_FALSE(platform->studio->readsAloud());
    EXPECT_EQ(platform->studio->engine(), nullptr);
    const QString failure = QCoro::waitFor(
        failureOf(platform->voicePacks->download(voices::VoicePack::Light4, ai::CancelToken(), {})));
    EXPECT_TRUE(failure.contains(u"check that it is not a file"_s)) << qPrintable(failure);
    QFile left(support.filePath(u"voices/models"_s));
    ASSERT_TRUE(left.open(QIODevice::ReadOnly));
    EXPECT_EQ(left.readAll(), "not a folder") << "the file is left as it was";
}

namespace {

// The system voice as the reading's fallback, with the texts it was given.
class HeardFallback : public voices::TtsService
{
public:
    explicit HeardFallback(voices::TtsService &inner) : m_inner(inner) {}
    QStringList texts;
    QCoro::Task<void> speak(QString text, double rate) override
    {
        texts.append(text);
        auto speaking = m_inner.speak(std::move(text), rate);
        co_await speaking;
    }
    QCoro::Task<void> stop() override { return m_inner.stop(); }
    data::Broadcast<voices::TtsProgress> &progress() override { return m_inner.progress(); }

private:
    voices::TtsService &m_inner;
};

QCoro::Task<std::optional<voices::VoiceReference>> clipVoice()
{
    co_return voices::VoiceReference{u"v1"_s, QList<float>(2400, 0.1f), u"what the clip says"_s, std::nullopt,
                                     std::nullopt};
}

} // namespace

// The platform of a test over a fresh support folder, with the packs of a
// design and natural4 install as sparse files of their exact sizes.
struct QwenPlatform
{
    QwenPlatform()
    {
        qputenv("TOLVI_QWEN_LOG", QFile::encodeName(support.filePath(u"qwen.log"_s)));
        auto downloader = std::make_unique<voices::HttpModelDownloader>();
        auto models = std::make_unique<dictation::VoiceModelsRepository>(support.filePath(u"models"_s), prefs,
                                                                         downloader.get());
        platform = app::_systemPlatform(prefs, support.path(), std::move(models), std::move(downloader));
        studio = dynamic_cast<voices::VoiceStudio *>(platform->studio.get());
        auto *packs = dynamic_cast<voices::VoicePacksRepository *>(platform->voicePacks.get());
        if (!studio || !packs)
            return;
        for (const voices::VoicePack pack : {voices::VoicePack::Design, voices::VoicePack::Natural4}) {
            const voices::VoicePackFile &file = packs->catalogue().fileOf(pack);
            sparse(packs->pathOf(file), file.bytes);
        }
        sparse(packs->codecPath(), packs->catalogue().codec.bytes);
        QCoro::waitFor(studio->packsChanged());
    }
    ~QwenPlatform()
    {
        if (studio)
            QCoro::waitFor(studio->close());
        qunsetenv("TOLVI_QWEN_LOG");
    }
    // The root's voice wiring over this platform; its snack bars go to `bars`.
    std::unique_ptr<app::RootVoices> rootVoices()
    {
        app::RootVoices::Parts parts;
        parts.studio = studio;
        parts.systemTts = platform->systemTts.get();
        parts.gate = platform->speechGate.get();
        parts.prefs = &prefs;
        parts.runLog = platform->runLog.get();
        parts.clock = &systemClock();
        parts.settings = [] { return data::AppSettings(); };
        parts.notify = [this](shell::SnackBarContent bar) { bars.append(std::move(bar)); };
        return std::make_unique<app::RootVoices>(std::move(parts));
    }
    static void sparse(const QString &path, qint64 bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly) && f.write("GGUF") == 4)
            f.resize(bytes);
    }
    QByteArray jq(const QString &filter, const QString &file) const
    {
        QProcess p;
        p.start(u"jq"_s, {u"-r"_s, u"-c"_s, filter, support.filePath(file)});
        p.waitForFinished();
        return p.readAllStandardOutput().trimmed();
    }

    QTemporaryDir support;
    data::PreferencesStore prefs{support.filePath(u"preferences.json"_s)};
    std::unique_ptr<app::PlatformServices> platform;
    voices::VoiceStudio *studio = nullptr;
    QList<shell::SnackBarContent> bars;
};

// Run from a copy of this program in a folder that also holds the speech
// library and what it needs, under the private PulseAudio daemon:
// TOLVI_QWEN_BESIDE=full is the stand-in speech library, which makes a tone
// per word and fails a sentence holding the word "fail"; broken is a file by
// that name that is no library. The packs are sparse files of their exact
// sizes.
TEST(SystemPlatform, TakesTheSpeechLibraryBesideTheProgram)
{
    const QString beside = qEnvironmentVariable("TOLVI_QWEN_BESIDE");
    if (beside.isEmpty())
        GTEST_SKIP() << "Run from the program folder of app_audio_qwen_tests.";
    const QString folder = QCoreApplication::applicationDirPath();
    EXPECT_EQ(voices::VoiceStudio::bundledLibDir(), std::optional<QString>(folder));

    QwenPlatform q;
    voices::VoiceStudio *studio = q.studio;
    ASSERT_NE(studio, nullptr);
    const auto &platform = q.platform;
    EXPECT_TRUE(studio->readsAloud());
    ASSERT_NE(studio->engine(), nullptr) << "the graph builds on first use";

    const std::unique_ptr<app::RootVoices> root = q.rootVoices();
    HeardFallback system(*platform->systemTts);
    voices::VoiceTtsService reading([studio] { return studio->liveEngine(); }, system,
                                    [&root](const QString &reason) { root->voiceFellBack(reason); }, studio->out(),
                                    &clipVoice);
    const QString failure =
        QCoro::waitFor(failureOf(reading.speak(u"One two three. Four fail six. Seven eight."_s)));
    EXPECT_EQ(failure, QString()) << "the system voice read the rest";
    const QList<QByteArray> fellBack =
        q.jq(u"select(.event == \"voice fell back\") | .reason"_s, u"ai-log.jsonl"_s).split('\n');
    ASSERT_EQ(fellBack.size(), 1);
    ASSERT_EQ(q.bars.size(), 1);
    EXPECT_EQ(q.bars[0].text,
              u"Your voice couldn’t speak, so the system voice is reading. "_s
                  + QString::fromUtf8(fellBack[0]));
    if (beside == u"full"_s) {
        EXPECT_TRUE(fellBack[0].endsWith("the stand-in could not speak")) << fellBack[0].constData();
        EXPECT_EQ(system.texts, QStringList{u"Four fail six. Seven eight."_s}) << "the tone came first";
        QFile log(q.support.filePath(u"qwen.log"_s));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_TRUE(log.readAll().contains("One two three.")) << "the stand-in spoke the first sentence";
    } else {
        EXPECT_TRUE(q.bars[0].text.contains(folder + u"/libqwen.so: "_s)) << qPrintable(q.bars[0].text);
        EXPECT_EQ(system.texts, QStringList{u"One two three. Four fail six. Seven eight."_s});
    }
}

// A speech library slower than the reading, on a device whose stored speed
// factor is 1.3: the first sentence that starts too late switches the run to
// the system voice at once, and "Always here" stores that choice, after which
// the studio no longer reads aloud.
TEST(SystemPlatform, ASlowSpeechLibrarySwitchesTheRunToTheSystemVoice)
{
    if (qEnvironmentVariable("TOLVI_QWEN_BESIDE") != u"full"_s)
        GTEST_SKIP() << "Run from the program folder of app_audio_qwen_full_tests.";
    QwenPlatform q;
    voices::VoiceStudio *studio = q.studio;
    ASSERT_NE(studio, nullptr);
    studio->speed().record(std::chrono::milliseconds(1300), std::chrono::seconds(1));
    ASSERT_TRUE(studio->readsAloud());

    const std::unique_ptr<app::RootVoices> voices = q.rootVoices();
    app::RootVoices &root = *voices;
    const QList<shell::SnackBarContent> &bars = q.bars;

    HeardFallback system(*q.platform->systemTts);
    voices::VoiceTtsService::Options options;
    options.firstWait = [&root](const QString &sentence) { return root.firstWait(sentence); };
    options.onTooSlow = [&root] { root.fellBehind(); };
    voices::VoiceTtsService reading([studio] { return studio->liveEngine(); }, system,
                                    [&root](const QString &reason) { root.voiceFellBack(reason); }, studio->out(),
                                    &clipVoice, std::move(options));
    // The stand-in holds a sentence with "waitcancel" until it is cancelled.
    const QString text = u"Four waitcancel six. Seven eight."_s;
    EXPECT_EQ(QCoro::waitFor(failureOf(reading.speak(text))), QString());
    EXPECT_EQ(system.texts, QStringList{text});
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars[0].key, u"voices.tooSlow"_s);
    EXPECT_EQ(bars[0].duration, std::chrono::seconds(10));
    EXPECT_EQ(bars[0].actionKey, u"voices.tooSlow.keep"_s);
    EXPECT_EQ(root.waits(), 0);
    EXPECT_EQ(q.jq(u"select(.event == \"voice too slow\") | [.factor, .forTheSession]"_s, u"ai-log.jsonl"_s),
              "[1.3,true]");
    EXPECT_FALSE(studio->readsAloud()) << "the rest of the run";

    bars[0].onAction();
    for (int i = 0; i < 200 && q.jq(u".readAloudEngine"_s, u"preferences.json"_s) != "system"; ++i)
        QCoro::waitFor(systemClock().sleep(std::chrono::milliseconds(20)));
    EXPECT_EQ(q.jq(u".readAloudEngine"_s, u"preferences.json"_s), "system");
    EXPECT_FALSE(studio->readsAloud());
}
