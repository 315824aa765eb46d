#pragma once

#include "voiceengine.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tolvi::ai {
class SecureApiKeyStorePort;
}
namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::voices {

// Designs voices through the ElevenLabs text-to-voice service with the
// writer's own key; it never reads aloud. One request brings several
// previews, handed out one per design call with the same description and
// text until they run out. UI thread.
class ElevenLabsVoiceEngine : public VoiceEngine
{
public:
    // The writer's key, or none.
    using KeyReader = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr std::chrono::milliseconds defaultTimeout{60'000};
    // Answers are read up to this size: three previews of a long line come
    // to a few megabytes, and a broken server must not exhaust memory.
    static constexpr qint64 maxAnswerBytes = 64 * 1024 * 1024;
    static constexpr int minChars = 100;
    static constexpr int maxChars = 1000;

    // `base` is the service's address; a trailing "/" is dropped. A request
    // with no answer for `timeout` fails as a network failure.
    ElevenLabsVoiceEngine(KeyReader readKey, QString base, std::chrono::milliseconds timeout = defaultTimeout);
    // The address from the preferences (VoiceHosts), read now.
    ElevenLabsVoiceEngine(KeyReader readKey, const data::PreferencesStore &preferences);
    ~ElevenLabsVoiceEngine() override;

    // The key stored under "elevenlabs"; none when nothing is stored or the
    // store fails.
    static KeyReader keyReaderFor(ai::SecureApiKeyStorePort &store);

    // The language is ignored; the seed is used only when a request is made.
    QCoro::Task<VoiceAudio> design(QString description, int seed, QString text,
                                   QString language = QStringLiteral("English")) override;
    // Always refuses: reading aloud goes to the other engines.
    QCoro::Task<VoiceAudio> speak(QString text, VoiceReference reference, SpeakOptions options = {}) override;
    QCoro::Task<> releaseDesign() override;
    // Forgets the previews not handed out; the client stays.
    QCoro::Task<> close() override;

    const QString &base() const { return m_base; }
    QNetworkAccessManager &client() const { return *m_client; }

private:
    QCoro::Task<QList<VoiceAudio>> requestPreviews(QString description, int seed, QString text);

    KeyReader m_readKey;
    QString m_base;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<QNetworkAccessManager> m_client;
    QHash<QString, QList<VoiceAudio>> m_previews;
};

// The sentence a newly designed voice says; the same for every engine tag.
QString designLineFor(QStringView engineTag);

} // namespace tolvi::voices
