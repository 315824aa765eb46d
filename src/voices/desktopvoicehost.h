#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>

namespace tolvi::voices {

// A platform hook that failed: a code ("permission" when the microphone is
// refused) and, where the platform gives one, a message for the writer.
class PlatformError : public std::exception
{
public:
    explicit PlatformError(QString code, std::optional<QString> message = std::nullopt)
        : m_code(std::move(code)), m_message(std::move(message))
    {
    }
    const QString &code() const { return m_code; }
    const std::optional<QString> &message() const { return m_message; }
    const char *what() const noexcept override { return "platform error"; }

private:
    QString m_code;
    std::optional<QString> m_message;
};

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
    // The listening hooks of the on-device dictation engine; no-ops here. A
    // host whose begin hook can fail throws PlatformError.
    virtual QCoro::Task<void> listeningBegins();
    virtual QCoro::Task<void> listeningEnds();
};

} // namespace tolvi::voices
