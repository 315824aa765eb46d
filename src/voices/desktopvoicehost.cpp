/*
 * Answers the platform questions with fixed values, apart from the processor count; the coroutines
 * await nothing, so they finish without ever suspending.
 */
#include "desktopvoicehost.h"

#include <QThread>

#include <algorithm>

namespace tolvi::voices {

int DesktopVoiceHost::processors() const
{
    return std::max(1, QThread::idealThreadCount());
}

QCoro::Task<std::optional<qint64>> DesktopVoiceHost::freeBytes()
{
    co_return std::nullopt;
}

QCoro::Task<bool> DesktopVoiceHost::ensureMicPermission()
{
    co_return true;
}

QCoro::Task<void> DesktopVoiceHost::listeningBegins()
{
    co_return;
}

QCoro::Task<void> DesktopVoiceHost::listeningEnds()
{
    co_return;
}

} // namespace tolvi::voices
