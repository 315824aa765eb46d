#pragma once

#include "common/state/broadcast.h"

#include <QString>

#include <memory>

namespace tolvi::ai {
class AiReporter;
class AiRunLog;
class LlmClient;
class ParloweLive;
class SecureApiKeyStorePort;
} // namespace tolvi::ai
namespace tolvi::dictation {
class DictationEngineRegistry;
class NativeAudioInputPort;
class SpeechGate;
class VoiceModelsRepository;
} // namespace tolvi::dictation
namespace tolvi::shell {
class AdsService;
class FileService;
} // namespace tolvi::shell
namespace tolvi::voicelib {
class VoiceLibraryPort;
}
namespace tolvi::voices {
class BasicVoice;
class DesktopVoiceHost;
class DeviceReadEngine;
class HttpModelDownloader;
class StreamAudioOut;
class SystemSpeechChannel;
class TtsService;
class VoicePacksRepositoryPort;
class VoiceSpeed;
class VoiceStudioPort;
} // namespace tolvi::voices

namespace tolvi::app {

// The services bound to the desktop platform, made once by _systemPlatform
// and never replaced. The members up to aiReporter are the bundle every
// screen and holder reaches; the ones after it only keep alive what those
// members were made over. UI thread.
struct PlatformServices
{
    PlatformServices();
    ~PlatformServices();
    PlatformServices(const PlatformServices &) = delete;
    PlatformServices &operator=(const PlatformServices &) = delete;

    // The dictation engines by id with their order of preference.
    std::unique_ptr<dictation::DictationEngineRegistry> dictationEngines;
    // The operating system's voice.
    std::unique_ptr<voices::TtsService> systemTts;
    std::unique_ptr<ai::SecureApiKeyStorePort> keyStore;
    // Always a NoAdsService.
    std::unique_ptr<shell::AdsService> ads;
    // The desktop's file dialogs.
    std::unique_ptr<shell::FileService> files;
    // Names of actions chosen in a system notification; the desktop shows no
    // such notifications, so nothing is ever sent on it.
    std::unique_ptr<data::Broadcast<QString>> notificationActions;
    // The relay service's chat client, the relay holder's.
    ai::LlmClient *llm = nullptr;
    // "ai-log.jsonl" in the application-support folder.
    std::unique_ptr<ai::AiRunLog> runLog;
    // The dictation models on disk.
    std::unique_ptr<dictation::VoiceModelsRepository> voiceModels;
    // This computer's profile and microphone permission.
    std::unique_ptr<voices::DesktopVoiceHost> voiceHost;
    // Microphone input for voice recordings.
    std::unique_ptr<dictation::NativeAudioInputPort> audioInput;
    // Closes the microphone while the program speaks.
    std::unique_ptr<dictation::SpeechGate> speechGate;
    // The neural voices with the basic voice, the speed records and the audio
    // output; null when the audio output could not be opened, and every
    // voice then falls back to the system voice.
    std::unique_ptr<voices::VoiceStudioPort> studio;
    // The relay's reporter of AI results, the relay holder's.
    ai::AiReporter *aiReporter = nullptr;

    // The relay service's holder of the chat client and the reporter.
    std::unique_ptr<ai::ParloweLive> relay;
    // What the dictation models download with.
    std::unique_ptr<voices::HttpModelDownloader> modelsDownloader;
    // Beside the studio, when there is one: the voice packs with their own
    // downloader, and the shelf of saved voices ("voices" in the support
    // folder), which the studio's users reach here rather than on its port.
    std::unique_ptr<voices::HttpModelDownloader> packsDownloader;
    std::unique_ptr<voices::VoicePacksRepositoryPort> voicePacks;
    std::unique_ptr<voicelib::VoiceLibraryPort> shelf;
    // What the studio is made over, when there is one: its audio output, the
    // basic voice and the two speed records.
    std::unique_ptr<voices::StreamAudioOut> audioOut;
    std::unique_ptr<voices::BasicVoice> basicVoice;
    std::unique_ptr<voices::VoiceSpeed> voiceSpeed;
    std::unique_ptr<voices::VoiceSpeed> zonosSpeed;
    // The process-wide reading-engine choice the voice settings use.
    std::unique_ptr<voices::DeviceReadEngine> readEngine;
    // The system voice's plug-in, which the system voice speaks through.
    std::unique_ptr<voices::SystemSpeechChannel> speechChannel;
};

} // namespace tolvi::app
