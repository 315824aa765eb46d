#pragma once

#include "micsource.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tolvi::dictation {

// The plain microphone input of the microphone test and the voice recorder:
// no gain and no speech gate. UI thread only.
class NativeAudioInputPort
{
public:
    virtual ~NativeAudioInputPort() = default;

    // Whether the microphone may be used (asked of the voice host).
    virtual QCoro::Task<bool> permit() = 0;
    // The capture devices by name, in the system's order.
    virtual QStringList devices() = 0;
    // A source on the named device; none is the system default. Nothing opens
    // before its start.
    virtual std::unique_ptr<MicSource> open(const std::optional<QString> &device) = 0;
};

} // namespace tolvi::dictation
