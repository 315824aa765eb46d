#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tolvi {
class Clock;
}

namespace tolvi::voices {

// The one audio output of the run: the audio output library's player, opened
// at 24000 Hz on the real sound device and never closed (it lives until the
// process ends). Counts are input samples at 24000 Hz: written is everything
// ever queued, position what has been heard of it, measured in input samples
// whatever the tempo. UI thread only; the device plays on its own thread.
class StreamPlayer
{
public:
    static constexpr int sampleRate = 24000;

    // The library's functions the player calls, bound by name.
    struct Functions
    {
        void (*write)(void *player, const float *samples, std::int32_t n) = nullptr;
        void (*setTempo)(void *player, double tempo) = nullptr;
        std::int64_t (*written)(void *player) = nullptr;
        std::int64_t (*position)(void *player) = nullptr;
        void (*clear)(void *player) = nullptr;
    };

    // Loads the library from folder + "/libtolvi_audio.so", or by its bare
    // name through the library search (the program's folder first) without a
    // folder, and opens a real output. None when the library cannot be loaded,
    // lacks a function, or no output opens (the library's reason is dropped:
    // the caller falls back to the system voice).
    static std::unique_ptr<StreamPlayer> open(const std::optional<QString> &folder, Clock &clock);
    static std::unique_ptr<StreamPlayer> open(const std::optional<QString> &folder);

    // A player over bound functions and a live handle (never null).
    StreamPlayer(void *handle, Functions functions, Clock &clock);

    // Queues the samples (the library keeps its own copy). Empty does nothing.
    void write(std::span<const float> samples);
    std::int64_t written() const;
    std::int64_t position() const;
    double tempo() const { return m_tempo; }
    // Sends the tempo to the library only when it changes, so repeated plays
    // at one speed never reset the tempo changer.
    void setTempo(double tempo);
    // Drops everything queued; position jumps to written and a new epoch
    // begins, which ends every pending reached().
    void clear();
    int epoch() const { return m_epoch; }
    // Completes once position reaches target, or at the first 20 ms poll after
    // a clear().
    QCoro::Task<void> reached(std::int64_t target);

    Clock &clock() const { return m_clock; }

private:
    void *m_handle;
    Functions m_fn;
    Clock &m_clock;
    double m_tempo = 1.0;
    int m_epoch = 0;
};

} // namespace tolvi::voices
