#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tolvi {
class Clock;
}

namespace tolvi::voices {

// The voice output of the run: the audio output library's player, opened at
// 24000 Hz on the real sound device and never closed (it lives until the
// process ends); the system voice opens a second one at its own rate. Counts
// are input samples at the player's rate: written is everything ever queued,
// position what has been heard of it, measured in input samples whatever the
// tempo. UI thread only; the device plays on its own thread.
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

    // How a player is opened: its rate (counts are then samples at that
    // rate; the constant above is the voice output's) and whether it plays
    // into a null device that advances in real time without sound (tests).
    struct OpenOptions
    {
        int sampleRate = StreamPlayer::sampleRate;
        bool silent = false;
    };

    // Loads the library from folder + "/libtolvi_audio.so", without a folder
    // from the folder that holds the application's own libraries, always by
    // its absolute path (the library search would let LD_LIBRARY_PATH or the
    // system folders hand us another file), and opens a real output. None
    // when the library cannot be loaded, lacks a function, or no output opens;
    // error (when given) then receives the library's reason ("No audio output
    // could be opened.").
    static std::unique_ptr<StreamPlayer> open(const std::optional<QString> &folder, Clock &clock,
                                              const OpenOptions &options, QString *error = nullptr);
    static std::unique_ptr<StreamPlayer> open(const std::optional<QString> &folder, Clock &clock);
    static std::unique_ptr<StreamPlayer> open(const std::optional<QString> &folder);
    // The absolute folder of the module this code was loaded from: the
    // application library's folder, or a test program's.
    static QString ownLibraryFolder();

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
    // a clear(). Throws UserError as checkPlaying() does.
    QCoro::Task<void> reached(std::int64_t target);
    // For the loops that poll the position: when audio is queued and the
    // position has not moved for stallLimit, the device has stopped (its sound
    // server went away, its card was pulled) and nothing queued will be heard.
    // Then everything queued is dropped, as by clear(), and UserError says so.
    void checkPlaying();
    static constexpr std::chrono::seconds stallLimit{10};

    Clock &clock() const { return m_clock; }

private:
    void *m_handle;
    Functions m_fn;
    Clock &m_clock;
    double m_tempo = 1.0;
    int m_epoch = 0;
    // The position last seen by checkPlaying(), and when it last moved or
    // audio was queued on a player that had played everything.
    std::int64_t m_seenPosition = 0;
    qint64 m_movedAt = 0;
};

} // namespace tolvi::voices
