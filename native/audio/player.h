#pragma once

#include <SoundTouch.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace tolvi::audio {

// The queue, time stretcher and play-position bookkeeping of one player,
// apart from any device so that the device callback can be driven by tests.
// One mutex guards everything but the position: the caller's thread waits for
// it, the device thread (render) only tries it.
class Player {
public:
    static constexpr int32_t maxSampleRate = 192000;
    static constexpr uint32_t blockSamples = 512;

    // sampleRate must be 1..maxSampleRate. Throws std::bad_alloc.
    explicit Player(int32_t sampleRate);
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    void write(const float *samples, int32_t n);
    int64_t written();
    int64_t position() const { return m_position.load(std::memory_order_acquire); }
    // Ignores tempos the stretcher cannot take (see isUsableTempo).
    void setTempo(double tempo);
    void clear();

    // Device thread: fills frames samples of out. Never waits for the lock; a
    // busy lock gives one period of silence and leaves the position alone.
    void render(float *out, uint32_t frames) noexcept;

    // Takes the lock as a caller's call would, so that tests can make render
    // meet a busy lock.
    std::unique_lock<std::mutex> holdLock() { return std::unique_lock(m_lock); }

    static bool isUsableTempo(double tempo);

private:
    std::mutex m_lock;
    soundtouch::SoundTouch m_stretcher;
    std::deque<float> m_queue;
    std::vector<float> m_block;
    double m_tempo = 1.0;
    int64_t m_written = 0;
    int64_t m_fed = 0;
    std::atomic<int64_t> m_position{0};
};

} // namespace tolvi::audio
