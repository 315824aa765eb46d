#pragma once

#include <QCoroTask>

#include <optional>

namespace tolvi::voices {

// The platform facts the voice and dictation code ask for, as a desktop
// computer answers them: no permission prompt for the microphone, free disk
// space unknown, nothing to do when listening begins or ends. The members are
// virtual so that a host whose hooks can fail can stand in its place.
class DesktopVoiceHost
{
public:
    virtual ~DesktopVoiceHost() = default;

    // The processors of this computer (at least 1).
    virtual int processors() const;
    // Free disk space in bytes; none: the desktop does not tell.
    virtual QCoro::Task<std::optional<qint64>> freeBytes();
    // True: the desktop never refuses the microphone.
    virtual QCoro::Task<bool> ensureMicPermission();
    // The listening hooks of the on-device dictation engine; no-ops here.
    virtual QCoro::Task<void> listeningBegins();
    virtual QCoro::Task<void> listeningEnds();
};

} // namespace tolvi::voices
