#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>

namespace tolvi::voices {

// The named call channel to the platform's text-to-speech plug-in. Calls go
// out by name with one argument and complete with the plug-in's reply:
// - "awaitSpeakCompletion" (bool): whether "speak" replies only once the
//   speech has been heard to its end;
// - "setSpeechRate" (double, 0.0..1.0; 0.5 is the voice's normal speed);
// - "speak" (text): speaks it; a second "speak" waits for the first;
// - "stop": ends the speech and every "speak" in progress, which then reply
//   as finished.
// The plug-in calls back with "speak.onProgress" while it speaks: a map of
// "text" (what "speak" received), "start" and "end" (the word's UTF-16
// offsets in that text, as integers in text form) and "word".
// UI thread only.
class SystemSpeechChannel
{
public:
    using Handler = std::function<void(const QString &method, const QVariant &argument)>;

    virtual ~SystemSpeechChannel() = default;

    // Throws UserError with the plug-in's sentence when the call fails.
    virtual QCoro::Task<QVariant> invokeMethod(QString method, QVariant argument = {}) = 0;
    // Receives the plug-in's calls from now on; replaces the handler before.
    virtual void setMethodCallHandler(Handler handler) = 0;
};

} // namespace tolvi::voices
