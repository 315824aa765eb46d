#pragma once

#include "data/broadcast.h"

#include <QString>

#include <memory>

namespace tolvi::ai {
class AiReporter;
class AiRunLog;
class LlmClient;
class SecureApiKeyStorePort;
} // namespace tolvi::ai
namespace tolvi::shell {
class AdsService;
class FileService;
} // namespace tolvi::shell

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

    std::unique_ptr<ai::SecureApiKeyStorePort> keyStore;
    // Always a NoAdsService.
    std::unique_ptr<shell::AdsService> ads;
    // The desktop's file dialogs.
    std::unique_ptr<shell::FileService> files;
    // Names of actions chosen in a system notification; the desktop shows no
    // such notifications, so nothing is ever sent on it.
    std::unique_ptr<data::Broadcast<QString>> notificationActions;
    // The relay service's chat client.
    std::unique_ptr<ai::LlmClient> llm;
    // "ai-log.jsonl" in the application-support folder.
    std::unique_ptr<ai::AiRunLog> runLog;
    // The relay's reporter of AI results.
    std::unique_ptr<ai::AiReporter> aiReporter;
};

} // namespace tolvi::app
