#include "createservices.h"

#include "ai/values/airunlog.h"
#include "ai/parlowelive.h"
#include "ai/secureapikeystore.h"
#include "common/appfolders.h"
#include "common/clock.h"
#include "common/errors.h"
#include "data/appdatabase.h"
#include "data/documentrepository.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "dictation/configuredmic.h"
#include "dictation/dictationengineregistry.h"
#include "dictation/systemdictationengine.h"
#include "dictation/nativeaudioinput.h"
#include "dictation/ondevicevoiceengine.h"
#include "dictation/base/speechgate.h"
#include "dictation/voicemodelsrepository.h"
#include "pronunciation/voice/zezuzezovoiceengine.h"
#include "shell/adsservice.h"
#include "shell/ui/systemfileservice.h"
#include "voicelib/stores/speechengines.h"
#include "voices/basicvoice.h"
#include "voices/desktopvoicehost.h"
#include "voices/devicereadengine.h"
#include "voices/espeakspeechchannel.h"
#include "voices/httpmodeldownloader.h"
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"
#include "voices/systemttsservice.h"
#include "voices/voicepacksrepository.h"
#include "voices/voicespeed.h"
#include "voices/voicestudio.h"
#include "voicelib/stores/voicelibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <filesystem>
#include <system_error>

namespace tolvi::app {

namespace {

const QString projectsRootKey = QStringLiteral("projectsRoot");

// The stored root when it is usable: text, not empty, absolute.
std::optional<QString> storedProjectsRoot(const data::PreferencesStore &prefs)
{
    const std::optional<QString> stored = prefs.getString(projectsRootKey);
    if (!stored || stored->isEmpty() || !QDir::isAbsolutePath(*stored))
        return std::nullopt;
    return stored;
}

QString supportFile(const QString &support, QStringView name)
{
    return support + u'/' + name.toString();
}

QString defaultProjectsRoot()
{
    return AppFolders::documents() + QStringLiteral("/Tolvi");
}

void createProjectsRoot(const QString &root)
{
    const std::filesystem::path path(QFile::encodeName(root).toStdString());
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (!error && std::filesystem::is_directory(path, error))
        return;
    const QString cause = !error || error == std::errc::file_exists || error == std::errc::not_a_directory
        ? QStringLiteral("a file is in its place or in the place of one of its parents")
        : QString::fromLocal8Bit(error.message());
    throw UserError(QStringLiteral("Tolvi could not create its projects folder “%1” because %2; move that aside or "
                                   "make the parent folder writable, then start Tolvi again.")
                        .arg(QDir::toNativeSeparators(root), cause));
}

QString firstStatement()
{
    return QStringLiteral("PRAGMA user_version");
}

} // namespace

QCoro::Task<QString> pinnedProjectsRoot(data::PreferencesStore &prefs, QString defaultFolder, bool pin)
{
    if (!pin)
        co_return defaultFolder;
    if (const std::optional<QString> stored = storedProjectsRoot(prefs))
        co_return *stored;
    prefs.setValue(projectsRootKey, defaultFolder);
    co_return defaultFolder;
}

QCoro::Task<std::unique_ptr<AppServices>> createServices()
{
    auto services = std::make_unique<AppServices>();

    // 1. The application-support folder.
    const QString support = AppFolders::support();

    // 2. The database, on its own worker. Its first statement opens the file,
    // so a file that is refused fails the start here, before anything else
    // is written.
    services->db = std::make_unique<data::AppDatabase>(supportFile(support, data::AppDatabase::fileName));
    auto opened = services->db->customStatement(firstStatement());
    co_await opened;

    // 3. The preferences.
    services->prefs = std::make_unique<data::PreferencesStore>(
        supportFile(support, data::PreferencesStore::defaultFileName));

    // 4 and 5. The projects root, pinned, and created with its parents. The
    // folder is made before the default is pinned, so a root that cannot be
    // made leaves the preferences as they were.
    const QString fallback = defaultProjectsRoot();
    createProjectsRoot(storedProjectsRoot(*services->prefs).value_or(fallback));
    auto pinned = pinnedProjectsRoot(*services->prefs, fallback, true);
    const QString root = co_await pinned;

    // 6 and 7. The library over the local clock, and the session.
    services->projectRepo = std::make_unique<data::ProjectRepository>(*services->db, root, systemClock());
    services->session = std::make_unique<data::ProjectSession>(*services->projectRepo);

    // 8. The dictation models, downloaded with the program's user agent.
    auto modelsDownloader = std::make_unique<voices::HttpModelDownloader>();
    auto voiceModels = std::make_unique<dictation::VoiceModelsRepository>(
        supportFile(support, u"models"), *services->prefs, modelsDownloader.get());

    // 9. The settings; voice is on by default once a dictation model is here.
    const bool anyModelInstalled = !voiceModels->installed().isEmpty();
    services->settingsRepo = std::make_unique<data::SettingsRepository>(*services->prefs, anyModelInstalled);

    // 10. The documents.
    services->documentRepo =
        std::make_unique<data::DocumentRepository>(*services->db, *services->session, *services->projectRepo);

    // 11. The platform's services.
    services->platform =
        _systemPlatform(*services->prefs, support, std::move(voiceModels), std::move(modelsDownloader));
    co_return services;
}

std::unique_ptr<PlatformServices> _systemPlatform(data::PreferencesStore &prefs, const QString &supportFolder,
                                                  std::unique_ptr<dictation::VoiceModelsRepository> voiceModels,
                                                  std::unique_ptr<voices::HttpModelDownloader> modelsDownloader)
{
    auto platform = std::make_unique<PlatformServices>();
    platform->voiceModels = std::move(voiceModels);
    platform->modelsDownloader = std::move(modelsDownloader);

    // 1. The relay holder; its client and reporter are made where they are
    // taken, at 14 and 16.
    platform->relay = std::make_unique<ai::ParloweLive>(prefs);

    // 3. This computer.
    platform->voiceHost = std::make_unique<voices::DesktopVoiceHost>();

    // 4. The speech gate on the local clock, open.
    platform->speechGate =
        std::make_unique<dictation::SpeechGate>(systemClock(), dictation::SpeechGate::defaultHangOver);

    // 5 and 6. The engines and their registry, the installed models in table
    // order with the chosen one first; the placeholder is never in the order.
    // Each start of listening opens a microphone of its own, which reads the
    // writer's device and gain again.
    const dictation::OnDeviceVoiceEngine::MicFactory mic = [prefs = &prefs, gate = platform->speechGate.get()] {
        return std::unique_ptr<dictation::MicSource>(std::make_unique<dictation::ConfiguredMic>(*prefs, *gate));
    };
    const dictation::OnDeviceVoiceEngine::Catalogue catalogue = [](const dictation::MoonshineModel &model,
                                                                   bool installed) {
        return voicelib::dictationEngine(model, installed);
    };
    std::vector<std::unique_ptr<dictation::DictationEngine>> engines;
    // 2. The system's recogniser as "system" when its model is installed,
    // else the placeholder that asks for a model download.
    engines.push_back(dictation::systemEngine(mic));
    for (const dictation::MoonshineModel &model : platform->voiceModels->models())
        engines.push_back(std::make_unique<dictation::OnDeviceVoiceEngine>(model, *platform->voiceModels,
                                                                           *platform->voiceHost, mic, catalogue));
    platform->dictationEngines = std::make_unique<dictation::DictationEngineRegistry>(std::move(engines));
    platform->dictationEngines->setOrder(dictation::startOrder(*platform->voiceModels));

    // 7. The audio output, from the program's folder when the speech library
    // lies there; none when the audio library or the sound device fails.
    const std::optional<QString> libDir = voices::VoiceStudio::bundledLibDir();
    std::unique_ptr<voices::StreamAudioOut> out;
    if (std::unique_ptr<voices::StreamPlayer> player = voices::StreamPlayer::open(libDir))
        out = std::make_unique<voices::StreamAudioOut>(std::move(player));

    // 8. The API keys.
    platform->keyStore = std::make_unique<ai::SecureApiKeyStore>();

    // 9 and 10. The voice studio, only with an audio output; its fit is
    // measured without waiting. The packs make the Zonos decoder through the
    // studio, which knows the speech library's folder; without a folder the
    // Zonos pack cannot be fetched.
    if (out) {
        platform->audioOut = std::move(out);
        platform->packsDownloader = std::make_unique<voices::HttpModelDownloader>();
        voices::VoicePacksRepository::DecoderPreparer preparer;
        if (libDir) {
            preparer = [platform = platform.get()](QString source, QString target,
                                                   std::function<void(double)> onProgress) {
                return (*platform->studio->decoderPreparer())(std::move(source), std::move(target),
                                                              std::move(onProgress));
            };
        }
        auto packs = std::make_unique<voices::VoicePacksRepository>(supportFolder, *platform->packsDownloader, prefs,
                                                                    std::move(preparer));
        voices::VoicePacksRepository &packsRef = *packs;
        platform->voicePacks = std::move(packs);
        platform->shelf = std::make_unique<voicelib::VoiceLibrary>(supportFolder);
        platform->voiceSpeed = std::make_unique<voices::VoiceSpeed>(prefs);
        platform->zonosSpeed = std::make_unique<voices::VoiceSpeed>(prefs, voices::VoiceSpeed::zonosKey.toString());
        // The built-in voice reads its files from the assets beside the
        // program, and only once it first speaks.
        platform->basicVoice = std::make_unique<voices::BasicVoice>(
            prefs, std::make_unique<pronunciation::ZezuZezoVoiceEngine>(
                       pronunciation::ZezuZezoVoiceEngine::bundleLoader(), pronunciation::ZezuZezoVoice::m2,
                       pronunciation::ZezuZezoVoiceEngine::defaultThreads()));
        platform->studio = std::make_unique<voices::VoiceStudio>(
            *platform->basicVoice, QThread::idealThreadCount(), *platform->keyStore, libDir, platform->shelf.get(),
            *platform->audioOut, packsRef, *platform->voiceSpeed, *platform->zonosSpeed);
        platform->studio->fit();
    }

    // 11. The reading-engine choice, the process-wide instance.
    platform->readEngine = std::make_unique<voices::DeviceReadEngine>(prefs, platform->studio.get());

    // 12. Microphone input for recordings.
    platform->audioInput = std::make_unique<dictation::NativeAudioInput>(*platform->voiceHost);

    // 13. The system voice.
    platform->speechChannel = std::make_unique<voices::EspeakSpeechChannel>(systemClock());
    platform->systemTts = std::make_unique<voices::SystemTtsService>(*platform->speechChannel);

    // 14. The relay's chat client.
    platform->llm = &platform->relay->client();

    // 15. The diagnostics log.
    platform->runLog = std::make_unique<ai::AiRunLog>(supportFile(supportFolder, ai::AiRunLog::defaultFileName),
                                                      ai::AiRunLog::defaultMaxBytes);

    // 16. The relay's reporter.
    platform->aiReporter = &platform->relay->reporter();

    // 17. The bundle.
    platform->ads = std::make_unique<shell::NoAdsService>();
    // Each dialog opens where the writer last took that kind of file from.
    platform->files = std::make_unique<shell::SystemFileService>(&prefs);
    platform->notificationActions = std::make_unique<data::Broadcast<QString>>();
    return platform;
}

AppServices::AppServices() = default;
AppServices::~AppServices() = default;
PlatformServices::PlatformServices() = default;

PlatformServices::~PlatformServices()
{
    // Each before what it was made over: the reading choice before the studio
    // (whose engine graph the root state closes first), the system voice
    // before its plug-in, the studio before the
    // packs, the engines before the models, gate and host they use, the
    // models before their downloader.
    readEngine.reset();
    systemTts.reset();
    speechChannel.reset();
    studio.reset();
    basicVoice.reset();
    zonosSpeed.reset();
    voiceSpeed.reset();
    audioOut.reset();
    shelf.reset();
    voicePacks.reset();
    packsDownloader.reset();
    dictationEngines.reset();
    speechGate.reset();
    voiceHost.reset();
    voiceModels.reset();
    modelsDownloader.reset();
}

} // namespace tolvi::app
