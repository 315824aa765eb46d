#pragma once

#include "ai/httppackagetransport.h"
#include "ai/parloweclient.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <chrono>
#include <memory>

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::ai {

// The relay for the whole run of the app: its chat client and its reporter,
// each made on first use. The relay's address is the preference "relayBase"
// (an http or https address; anything else reads as the default); the chat
// operation lies under its path plus "/api/parlowe", the report service under
// its path plus "/api". UI thread.
class ParloweLive
{
public:
    static constexpr QStringView relayBaseKey = u"relayBase";
    static constexpr QStringView defaultRelayBase = u"https://parlowe.invalid";
    static constexpr std::chrono::seconds chatTimeout{180};
    static constexpr std::chrono::seconds reportTimeout{30};

    // The preferences must outlive the holder. Without a factory the
    // transports make default clients.
    explicit ParloweLive(const data::PreferencesStore &preferences, HttpPackageTransport::ClientFactory factory = {});
    ~ParloweLive();
    ParloweLive(const ParloweLive &) = delete;
    ParloweLive &operator=(const ParloweLive &) = delete;

    LlmClient &client();
    AiReporter &reporter();

    QUrl relayBase() const;
    QUrl chatBase() const;
    QUrl reportBase() const;

private:
    const data::PreferencesStore &m_preferences;
    HttpPackageTransport::ClientFactory m_factory;
    std::shared_ptr<HttpPackageTransport> m_chatTransport;
    std::unique_ptr<ParloweClient> m_client;
    std::unique_ptr<ParloweAiReporter> m_reporter;
};

} // namespace tolvi::ai
