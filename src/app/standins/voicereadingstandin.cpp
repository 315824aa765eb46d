/*
 * Passes both calls to the fallback service and finishes when its task does, so inputs.fallback
 * must be set.
 */
#include "voicereadingstandin.h"

namespace tolvi::app {

QCoro::Task<void> VoiceReadingStandIn::speak(QString text, double rate)
{
    auto speaking = m_inputs.fallback->speak(std::move(text), rate);
    co_await speaking;
}

QCoro::Task<void> VoiceReadingStandIn::stop()
{
    auto stopping = m_inputs.fallback->stop();
    co_await stopping;
}

} // namespace tolvi::app
