#include "app/createservices.h"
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

#include <QCoroTask>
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
