#pragma once

#include "voices/voiceaudio.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoreApplication>
#include <QCoroSignal>
#include <QObject>

namespace tolvi::voices::test {

// Lets a test decide when a sequence of parts delivers its next part.
class PartGate : public QObject
{
    Q_OBJECT
public:
    void next() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Delivers what a signal just woke: a coroutine waiting on a signal resumes
// from the event loop.
inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// The parts in order; with a gate, every part after the first waits for it.
inline QCoro::AsyncGenerator<VoiceAudio> partsOf(QList<VoiceAudio> parts, PartGate *gate = nullptr)
{
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0 && gate) {
            auto opened = qCoro(gate, &PartGate::opened);
            co_await opened;
        }
        co_yield parts[i];
    }
}

// A clip of n samples at 24000 Hz whose sample k is k (scaled), so order shows.
inline VoiceAudio ramp(int n, float start = 0)
{
    QList<float> s(n);
    for (int k = 0; k < n; ++k)
        s[k] = (start + float(k)) / 1e6f;
    return VoiceAudio(s, 24000);
}

} // namespace tolvi::voices::test
