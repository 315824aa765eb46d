/*
 * Forwards every call to the inner service, with speak alone bracketing its wait between begin and
 * end on the gate.
 */
#include "gatedttsservice.h"

#include "dictation/base/speechgate.h"

namespace tolvi::voices {

GatedTtsService::GatedTtsService(TtsService &inner, dictation::SpeechGate &gate) : m_inner(inner), m_gate(gate) {}

QCoro::Task<void> GatedTtsService::speak(QString text, double rate)
{
    m_gate.begin();
    try {
        auto inner = m_inner.speak(std::move(text), rate);
        co_await inner;
    } catch (...) {
        m_gate.end();
        throw;
    }
    m_gate.end();
}

void GatedTtsService::prepare(const QString &text)
{
    m_inner.prepare(text);
}

// Leaves end to the running speak; calling it here too would give one begin two ends.
QCoro::Task<void> GatedTtsService::stop()
{
    auto inner = m_inner.stop();
    co_await inner;
}

data::Broadcast<TtsProgress> &GatedTtsService::progress()
{
    return m_inner.progress();
}

} // namespace tolvi::voices
