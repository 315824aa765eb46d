#pragma once

#include "audioprerendererport.h"

#include "common/state/cubit.h"
#include "voices/voiceaudio.h"
#include "voices/voicecancel.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tolvi::narration {

class AudioPrerenderer;

// The takes of one segment side by side, as the audition dialog shows them.
struct PerformancesState
{
    // One entry per take in the store's order; none is a take being made, or
    // a stored take whose file is gone.
    QList<std::optional<voices::VoiceAudio>> audios;
    int chosen = 0;   // the take in use
    int selected = 0; // the take the player is on
    bool playing = false;
    std::chrono::microseconds position{0};
    bool making = false;
    bool loaded = false;
    std::optional<QString> error; // the last failure to make a take

    // The selected take's length; zero when there is no such take yet.
    std::chrono::microseconds duration() const;
    // Three more fit under the store's cap of twelve, and none is being made.
    bool canMakeMore() const;

    static constexpr int batch = 3;
    static constexpr int cap = 12;

    bool operator==(const PerformancesState &) const = default;
};

// Auditions one segment's takes: loads the stored ones, makes more while the
// pre-renderer is held (so no background take competes), plays, pauses and
// seeks them on the studio's output, and stores the writer's choice. Plays
// are told apart by a generation: a position report or an end that belongs
// to an older play changes nothing. One holder per open dialog; UI thread;
// the pre-renderer must outlive it.
class PerformancesCubit : public Cubit<PerformancesState>
{
public:
    PerformancesCubit(AudioPrerenderer &prerenderer, SegmentAt segment);
    ~PerformancesCubit() override;

    const SegmentAt &segment() const { return m_segment; }

    // Loads the stored takes and makes new ones until there are three.
    QCoro::Task<void> start();
    // Three more, when they fit.
    QCoro::Task<void> more();
    // Plays a made take, hopping from the selected one at the same relative
    // point while playing; pauses the selected take when it plays.
    QCoro::Task<void> play(int index);
    QCoro::Task<void> pause();
    // Clamped to the selected take's length.
    QCoro::Task<void> seek(std::chrono::microseconds target);
    QCoro::Task<void> use(int index);
    // Cancels the take being made (it is not stored), stops the output and
    // closes the holder.
    QCoro::Task<void> closeAndWait();

private:
    QCoro::Task<void> make(int count);
    QCoro::Task<void> makeHeld(int count);
    QCoro::Task<void> playFrom(int index, std::chrono::microseconds start);
    bool closed() const { return m_closing || isClosed(); }
    void publish(const std::function<void(PerformancesState &)> &edit);
    // The placeholder at `at` and every later entry gone, the batch over.
    void endBatch(int at, std::optional<QString> error);

    AudioPrerenderer &m_prerenderer;
    SegmentAt m_segment;
    int m_generation = 0;
    std::optional<voices::VoiceCancel> m_cancel;
    bool m_closing = false;
};

} // namespace tolvi::narration
