#include "systemttsservice.h"

#include "speechmarkup.h"
#include "systemspeechchannel.h"

#include <algorithm>
#include <cmath>

namespace tolvi::voices {

namespace {

QString awaitSpeakCompletionMethod()
{
    return QStringLiteral("awaitSpeakCompletion");
}

QString setSpeechRateMethod()
{
    return QStringLiteral("setSpeechRate");
}

QString speakMethod()
{
    return QStringLiteral("speak");
}

QString stopMethod()
{
    return QStringLiteral("stop");
}

QCoro::Task<QVariant> startCompletionMode(SystemSpeechChannel &channel)
{
    auto call = channel.invokeMethod(awaitSpeakCompletionMethod(), true);
    co_return co_await call;
}

} // namespace

SystemTtsService::SystemTtsService(SystemSpeechChannel &channel)
    : m_channel(channel)
{
    m_channel.setMethodCallHandler([this](const QString &method, const QVariant &) {
        // The plug-in's other events (start, completion, cancel, errors)
        // change nothing here.
        if (method == u"speak.onProgress")
            m_progress.send(TtsProgress{false});
    });
    // Not awaited: the call runs on by itself, and a "speak" sent after it
    // reaches the channel behind it.
    auto mode = startCompletionMode(m_channel);
}

SystemTtsService::~SystemTtsService()
{
    m_channel.setMethodCallHandler({});
}

QCoro::Task<void> SystemTtsService::speak(QString text, double rate)
{
    const double r = std::isfinite(rate) ? rate : 1.0;
    auto setRate = m_channel.invokeMethod(setSpeechRateMethod(), std::clamp(r * 0.5, 0.0, 1.0));
    co_await setRate;
    auto speaking = m_channel.invokeMethod(speakMethod(), SpeechMarkup::plain(text));
    co_await speaking;
}

QCoro::Task<void> SystemTtsService::stop()
{
    auto stopping = m_channel.invokeMethod(stopMethod());
    co_await stopping;
}

} // namespace tolvi::voices
