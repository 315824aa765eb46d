#include "player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvi::audio {

namespace {

// SoundTouch's own tool accepts tempo changes of -95 % to +5000 %. Beyond
// that its skip arithmetic overflows, and towards 0 it produces output without
// consuming input, so a single period never ends.
constexpr double minTempo = 0.05;
constexpr double maxTempo = 50.0;

} // namespace

bool Player::isUsableTempo(double tempo)
{
    return std::isfinite(tempo) && tempo >= minTempo && tempo <= maxTempo;
}

Player::Player(int32_t sampleRate)
{
    m_stretcher.setSampleRate(uint32_t(sampleRate));
    m_stretcher.setChannels(1);
    m_stretcher.setSetting(SETTING_SEQUENCE_MS, 40);
    m_stretcher.setSetting(SETTING_SEEKWINDOW_MS, 15);
    m_stretcher.setSetting(SETTING_OVERLAP_MS, 8);
    m_stretcher.setTempo(1.0);
    m_block.reserve(blockSamples);
}

void Player::write(const float *samples, int32_t n)
{
    if (n <= 0 || samples == nullptr)
        return;
    std::lock_guard lock(m_lock);
    // Appending at the end of a deque either completes or leaves it as it was.
    m_queue.insert(m_queue.end(), samples, samples + n);
    m_written += n;
}

int64_t Player::written()
{
    std::lock_guard lock(m_lock);
    return m_written;
}

void Player::setTempo(double tempo)
{
    if (!isUsableTempo(tempo))
        return;
    std::lock_guard lock(m_lock);
    m_tempo = tempo;
    m_stretcher.setTempo(tempo);
}

void Player::clear()
{
    std::lock_guard lock(m_lock);
    m_queue.clear();
    m_stretcher.clear();
    m_fed = m_written;
    m_position.store(m_written, std::memory_order_release);
}

void Player::render(float *out, uint32_t frames) noexcept
{
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        std::fill_n(out, frames, 0.0f);
        return;
    }
    uint32_t done = 0;
    try {
        // Drain the stretcher first and feed it only what this period needs,
        // in blocks of at most 512, so a long queue never delays a period.
        while (frames > 0) {
            done += m_stretcher.receiveSamples(out + done, frames - done);
            if (done >= frames || m_queue.empty())
                break;
            const size_t n = std::min<size_t>(m_queue.size(), blockSamples);
            m_block.assign(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(n));
            m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(n));
            m_stretcher.putSamples(m_block.data(), uint32_t(n));
            m_fed += int64_t(n);
        }
        if (done < frames && (m_stretcher.numUnprocessedSamples() > 0 || m_stretcher.numSamples() > 0)) {
            // The queue ran dry: push the tail of the speech out of the stretcher.
            m_stretcher.flush();
            done += m_stretcher.receiveSamples(out + done, frames - done);
        }
        std::fill(out + done, out + frames, 0.0f);
        const double held = double(m_stretcher.numUnprocessedSamples()) + double(m_stretcher.numSamples()) * m_tempo;
        m_position.store(m_fed - int64_t(held), std::memory_order_release);
    } catch (...) {
        // Nothing may leave the device thread; this period stays silent.
        std::fill(out + std::min(done, frames), out + frames, 0.0f);
    }
}

} // namespace tolvi::audio
