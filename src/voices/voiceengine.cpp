/*
 * Looks up engine kinds in the shared table, names engine failures and presents any engine's
 * speech as a sequence of parts. speakInParts() passes a streaming engine's parts on as they
 * arrive and wraps another engine's single result as one part, so callers need only one loop.
 */
#include "voiceengine.h"

#include <utility>

namespace tolvi::voices {

QString VoiceEngineException::toString() const
{
    return QStringLiteral("VoiceEngineException: ") + message();
}

VoiceEngineCancelled::VoiceEngineCancelled()
    : VoiceEngineException(QStringLiteral("Cancelled."))
{
}

const VoiceEngineKindInfo &info(VoiceEngineKind kind)
{
    // The enum value is the index, so the table must keep the enum's order; the static_assert
    // checks only its length.
    return voiceEngineKinds[int(kind)];
}

std::optional<VoiceEngineKind> voiceEngineKindById(QStringView id)
{
    for (const VoiceEngineKindInfo &k : voiceEngineKinds) {
        if (k.id == id)
            return k.kind;
    }
    return std::nullopt;
}

QString toString(VoiceEngineKind kind)
{
    return QStringLiteral("VoiceEngineKind.") + info(kind).id.toString();
}

VoiceEngine::~VoiceEngine() = default;
LoadableEngine::~LoadableEngine() = default;

QCoro::AsyncGenerator<VoiceAudio> speakInParts(VoiceEngine &engine, std::optional<VoiceCancel> cancel,
                                               QString text, VoiceReference reference)
{
    SpeakOptions options{std::move(cancel), QStringLiteral("English"), 1};
    // Decided by the engine's run-time type. This branch returns before the code below, so the
    // arguments are moved from only once.
    if (auto *streaming = dynamic_cast<StreamingVoiceEngine *>(&engine)) {
        auto parts = streaming->speakParts(std::move(text), std::move(reference), std::move(options));
        // Each part is awaited before it is passed on, and an exception from the engine ends this
        // sequence too.
        QCORO_FOREACH(VoiceAudio part, parts) {
            co_yield std::move(part);
        }
        co_return;
    }
    auto wholeTask = engine.speak(std::move(text), std::move(reference), std::move(options));
    VoiceAudio whole = co_await std::move(wholeTask);
    co_yield std::move(whole);
}

QString nativeLibPath(const QString &folder, const QString &name)
{
    return folder + QStringLiteral("/lib") + name + QStringLiteral(".so");
}

} // namespace tolvi::voices
