#pragma once

#include "ai/values/secureapikeystoreport.h"
#include "voices/streamplayer.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>

namespace tolvi::voicelib::fixtures {

// A keyring that holds no key and keeps none.
class NoKeys : public ai::SecureApiKeyStorePort
{
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<void> write(QString, QString) override { co_return; }
    QCoro::Task<void> remove(QString) override { co_return; }
};

// An output device that takes every sample and plays none of them.
inline voices::StreamPlayer::Functions silentOutput()
{
    voices::StreamPlayer::Functions f;
    f.write = [](void *, const float *, std::int32_t) {};
    f.setTempo = [](void *, double) {};
    f.written = [](void *) { return std::int64_t(0); };
    f.position = [](void *) { return std::int64_t(0); };
    f.clear = [](void *) {};
    return f;
}

} // namespace tolvi::voicelib::fixtures
