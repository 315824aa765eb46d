#include "fakevoicescreen.h"

#include "voices/streamaudioout.h"
#include "voices/voicestudioport.h"

namespace tolvi::doubles {

FakeVoiceScreen::FakeVoiceScreen(const voicelib::VoiceScreenInputs &inputs, std::shared_ptr<VoiceScreenLog> log,
                                 std::shared_ptr<Gate> made, std::shared_ptr<Gate> played,
                                 std::optional<QString> failure)
    : m_inputs(inputs), m_log(std::move(log)), m_made(std::move(made)), m_played(std::move(played)),
      m_failure(std::move(failure))
{
    m_log->made.append(inputs.subject);
    ++m_log->live;
}

FakeVoiceScreen::~FakeVoiceScreen()
{
    *m_alive = false;
    --m_log->live;
}

void FakeVoiceScreen::put(voicelib::HearPhase phase, std::optional<QString> error)
{
    voicelib::VoiceScreenState next = state();
    next.hear = phase;
    next.error = std::move(error);
    m_holder.emitState(next);
}

QCoro::Task<void> FakeVoiceScreen::load()
{
    ++m_log->loads;
    voicelib::VoiceScreenState next = state();
    next.loaded = true;
    m_holder.emitState(next);
    co_return;
}

QCoro::Task<void> FakeVoiceScreen::hear()
{
    if (state().hear != voicelib::HearPhase::Idle)
        co_return;
    ++m_log->hears;
    // The gates outlive a holder destroyed while it waits.
    const auto made = m_made;
    const auto played = m_played;
    const std::shared_ptr<bool> alive = m_alive;
    put(voicelib::HearPhase::Making, std::nullopt);
    if (m_inputs.pause)
        m_inputs.pause();
    auto making = made->wait();
    co_await making;
    if (!*alive || isClosed())
        co_return;
    if (m_inputs.resume)
        m_inputs.resume();
    if (m_failure) {
        put(voicelib::HearPhase::Idle, m_failure);
        co_return;
    }
    put(voicelib::HearPhase::Playing, std::nullopt);
    auto playing = played->wait();
    co_await playing;
    if (!*alive || isClosed())
        co_return;
    if (state().hear == voicelib::HearPhase::Playing)
        put(voicelib::HearPhase::Idle, std::nullopt);
}

QCoro::Task<void> FakeVoiceScreen::stop()
{
    ++m_log->stops;
    auto stopping = m_inputs.studio.out().stop();
    co_await stopping;
    if (state().hear == voicelib::HearPhase::Playing)
        put(voicelib::HearPhase::Idle, std::nullopt);
}

QCoro::Task<void> FakeVoiceScreen::close()
{
    ++m_log->closes;
    m_holder.close();
    co_return;
}

voicelib::VoiceScreenCubitFactory FakeVoiceScreens::factory()
{
    return {[this](const voicelib::VoiceScreenInputs &inputs) -> std::unique_ptr<voicelib::VoiceScreenCubitPort> {
        return std::make_unique<FakeVoiceScreen>(inputs, log, made, played, failure);
    }};
}

} // namespace tolvi::doubles
