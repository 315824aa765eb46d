#pragma once

#include "common/clock.h"
#include "common/errors.h"
#include "dictation/micsource.h"
#include "dictation/nativeaudioinputport.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>

namespace tolvi::doubles {

// A plain microphone that hears `audio` from the moment its source starts:
// each read hands out what the clock's time since the start covers at the
// started rate (or `perRead` samples, when set, whatever the time), nothing
// once the audio has run out. It keeps the capture's contract: empty reads
// before start, a failing start throws UserError. Counts what it is asked.
class FakeMicrophone : public dictation::NativeAudioInputPort
{
public:
    explicit FakeMicrophone(Clock &clock) : m_clock(clock) {}

    QList<float> audio;
    bool permitted = true;
    bool failStart = false;
    // Reads that only ever return nothing.
    bool emptyReads = false;
    std::optional<qsizetype> perRead;

    int opens = 0;
    int starts = 0;
    int stops = 0;
    int startedRate = 0;
    std::optional<QString> openedDevice;
    bool running = false;

    QCoro::Task<bool> permit() override { co_return permitted; }
    QStringList devices() override { return {QStringLiteral("Desk microphone")}; }
    std::unique_ptr<dictation::MicSource> open(const std::optional<QString> &device) override
    {
        ++opens;
        openedDevice = device;
        return std::make_unique<Source>(*this);
    }

private:
    class Source : public dictation::MicSource
    {
    public:
        explicit Source(FakeMicrophone &mic) : m_mic(mic) {}
        void start(int sampleRate) override
        {
            ++m_mic.starts;
            if (m_mic.failStart)
                throw UserError(QStringLiteral("No such device."));
            m_mic.startedRate = sampleRate;
            m_mic.running = true;
            m_rate = sampleRate;
            m_startedAt = m_mic.m_clock.monotonicMicros();
        }
        QList<float> read() override
        {
            if (!m_mic.running || m_mic.emptyReads)
                return {};
            qsizetype until = m_mic.perRead
                ? m_handed + *m_mic.perRead
                : qsizetype((m_mic.m_clock.monotonicMicros() - m_startedAt) * m_rate / 1'000'000);
            until = std::min(until, m_mic.audio.size());
            if (until <= m_handed)
                return {};
            QList<float> block = m_mic.audio.mid(m_handed, until - m_handed);
            m_handed = until;
            return block;
        }
        void stop() override
        {
            ++m_mic.stops;
            m_mic.running = false;
        }

    private:
        FakeMicrophone &m_mic;
        int m_rate = 0;
        qint64 m_startedAt = 0;
        qsizetype m_handed = 0;
    };

    Clock &m_clock;
};

} // namespace tolvi::doubles
