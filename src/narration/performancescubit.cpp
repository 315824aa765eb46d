/*
 * Holds the takes of one segment and drives the pre-renderer to load, make, play and choose them.
 * State changes go through publish, and a step that resumes after a wait checks that the holder is
 * alive and open before it touches the state. New takes fill placeholders one by one while the
 * pre-renderer is held. Playing runs through playFrom, where a rising generation number lets a
 * newer play, a pause or the closing outdate what still waits. start() comes first, since the
 * other calls work on the takes it loads.
 */
#include "performancescubit.h"

#include "audioprerenderer.h"

#include "common/errors.h"
#include "voices/voiceengine.h"

#include <algorithm>
#include <exception>

namespace tolvi::narration {

using std::chrono::microseconds;

microseconds PerformancesState::duration() const
{
    // A placeholder has no length, so seek clamps to zero on it.
    if (selected < 0 || selected >= audios.size() || !audios.at(selected))
        return microseconds(0);
    return microseconds(audios.at(selected)->duration());
}

bool PerformancesState::canMakeMore() const
{
    // Nine takes still allow more (9 + 3 = 12), ten do not.
    return !making && audios.size() + batch <= cap;
}

PerformancesCubit::PerformancesCubit(AudioPrerenderer &prerenderer, SegmentAt segment)
    : Cubit(PerformancesState{}), m_prerenderer(prerenderer), m_segment(std::move(segment))
{
}

PerformancesCubit::~PerformancesCubit()
{
    // A take still being made must not be stored for a dialog that is gone.
    if (m_cancel)
        m_cancel->cancel();
}

void PerformancesCubit::publish(const std::function<void(PerformancesState &)> &edit)
{
    // The edit works on a copy that goes out in one emission, so listeners do not see half a
    // change.
    PerformancesState next = state();
    edit(next);
    emitState(std::move(next));
}

void PerformancesCubit::endBatch(int at, std::optional<QString> error)
{
    // A batch begun with 3 takes that fails on its second placeholder comes with at = 4: the three
    // old takes and the one just made stay. Without a new error the state's error is left alone.
    publish([&](PerformancesState &s) {
        s.audios = s.audios.mid(0, std::min<qsizetype>(at, s.audios.size()));
        s.making = false;
        if (error)
            s.error = std::move(error);
    });
}

QCoro::Task<void> PerformancesCubit::start()
{
    // The token lives in this coroutine's frame, so it can be asked after the holder has gone. It
    // is tested before closed(), which reads members.
    const Lifetime::Alive alive = this->alive();
    auto reading = m_prerenderer.performances(m_segment);
    auto [entries, chosen] = co_await reading;
    if (!alive || closed())
        co_return;
    publish([&](PerformancesState &s) {
        s.audios = entries;
        s.chosen = chosen;
        s.selected = chosen;
        s.loaded = true;
    });
    // One stored entry leads to two new takes, none to three. An entry whose file is gone still
    // counts.
    if (entries.size() < PerformancesState::batch) {
        auto making = make(int(PerformancesState::batch - entries.size()));
        co_await making;
    }
}

QCoro::Task<void> PerformancesCubit::more()
{
    if (!state().canMakeMore())
        co_return;
    auto making = make(PerformancesState::batch);
    co_await making;
}

QCoro::Task<void> PerformancesCubit::make(int count)
{
    // The pre-renderer outlives the holder: the hold is released even when
    // the holder went meanwhile.
    AudioPrerenderer *prerenderer = &m_prerenderer;
    prerenderer->hold();
    std::exception_ptr failed;
    try {
        auto making = makeHeld(count);
        co_await making;
    } catch (...) {
        failed = std::current_exception();
    }
    // The failure waits until the hold is given back, so an error does not leave the pre-renderer
    // held.
    prerenderer->release();
    if (failed)
        std::rethrow_exception(failed);
}

QCoro::Task<void> PerformancesCubit::makeHeld(int count)
{
    const Lifetime::Alive alive = this->alive();
    // Index of the first placeholder: take i of this batch belongs at before + i.
    const int before = int(state().audios.size());
    publish([&](PerformancesState &s) {
        for (int i = 0; i < count; ++i)
            s.audios.append(std::nullopt);
        s.making = true;
        s.error.reset();
    });
    for (int i = 0; i < count; ++i) {
        if (closed())
            break;
        // Each take gets its own cancel, kept in m_cancel so that closing can reach the take being
        // made.
        const voices::VoiceCancel cancel;
        m_cancel = cancel;
        std::optional<std::pair<int, voices::VoiceAudio>> made;
        std::optional<QString> failure;
        try {
            auto performing = m_prerenderer.perform(m_segment, cancel);
            made = co_await performing;
        } catch (const UserError &e) {
            // An engine's failure, or any other (a take that could not be
            // written): what was made stays, the rest of the batch goes.
            failure = e.message();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!alive || closed())
            co_return;
        if (failure) {
            m_cancel.reset();
            endBatch(before + i, failure);
            co_return;
        }
        // No take and no failure ends the batch quietly: the open placeholders go and no error is
        // set.
        if (!made) {
            m_cancel.reset();
            endBatch(before + i, std::nullopt);
            co_return;
        }
        publish([&](PerformancesState &s) {
            if (before + i < s.audios.size())
                s.audios[before + i] = made->second;
        });
    }
    if (!alive)
        co_return;
    m_cancel.reset();
    if (!closed())
        publish([](PerformancesState &s) { s.making = false; });
}

QCoro::Task<void> PerformancesCubit::play(int index)
{
    const PerformancesState s = state();
    if (index < 0 || index >= s.audios.size() || !s.audios.at(index))
        co_return;
    if (index == s.selected && s.playing) {
        auto pausing = pause();
        co_await pausing;
        co_return;
    }
    const microseconds length(s.audios.at(index)->duration());
    microseconds from(0);
    if (index != s.selected) {
        // Keeps the relative point: at 2 s of an 8 s take, a 12 s take starts at 12 * 2 / 8 = 3 s.
        // When nothing plays, the other take starts at its beginning.
        const microseconds current = s.duration();
        if (s.playing && current.count() > 0)
            from = microseconds(qint64(double(length.count()) * double(s.position.count()) / double(current.count())));
    } else if (s.position < length) {
        // Resumes a paused take; a position at or past the end starts over.
        from = s.position;
    }
    auto playing = playFrom(index, from);
    co_await playing;
}

QCoro::Task<void> PerformancesCubit::playFrom(int index, microseconds start)
{
    const Lifetime::Alive alive = this->alive();
    // Raised before the old play is stopped, so its last reports and its end no longer match and
    // are dropped.
    const int generation = ++m_generation;
    auto stopping = m_prerenderer.stopListening();
    co_await stopping;
    if (!alive || closed() || m_generation != generation)
        co_return;
    // Read again after the wait: value() gives none for an index that is no longer in the list.
    const std::optional<voices::VoiceAudio> audio = state().audios.value(index);
    if (!audio)
        co_return;
    publish([&](PerformancesState &s) {
        s.selected = index;
        s.playing = true;
        s.position = start;
    });
    auto listening = m_prerenderer.listenTo(*audio, start, [this, alive, generation](microseconds at) {
        if (alive && !closed() && m_generation == generation)
            publish([at](PerformancesState &s) { s.position = at; });
    });
    co_await listening;
    if (!alive || closed() || m_generation != generation)
        co_return;
    // Only a play that ran to its end gets here, so the player goes back to the start.
    publish([](PerformancesState &s) {
        s.playing = false;
        s.position = microseconds(0);
    });
}

QCoro::Task<void> PerformancesCubit::pause()
{
    const Lifetime::Alive alive = this->alive();
    // Outdates the running play, whose end would otherwise set the position to zero; the place is
    // kept for resuming.
    ++m_generation;
    auto stopping = m_prerenderer.stopListening();
    co_await stopping;
    if (!alive || closed())
        co_return;
    publish([](PerformancesState &s) { s.playing = false; });
}

QCoro::Task<void> PerformancesCubit::seek(microseconds target)
{
    const PerformancesState s = state();
    const microseconds to = std::clamp(target, microseconds(0), s.duration());
    // A playing take is restarted at the new place, while a resting one only has its position
    // moved.
    if (s.playing) {
        auto playing = playFrom(s.selected, to);
        co_await playing;
        co_return;
    }
    publish([to](PerformancesState &next) { next.position = to; });
}

QCoro::Task<void> PerformancesCubit::use(int index)
{
    const Lifetime::Alive alive = this->alive();
    const PerformancesState s = state();
    if (index < 0 || index >= s.audios.size() || !s.audios.at(index))
        co_return;
    auto choosing = m_prerenderer.use(m_segment, index);
    co_await choosing;
    if (!alive || closed())
        co_return;
    // Set after the pre-renderer has taken the choice, so a failure leaves the old take marked as
    // chosen.
    publish([index](PerformancesState &next) { next.chosen = index; });
}

QCoro::Task<void> PerformancesCubit::closeAndWait()
{
    const Lifetime::Alive alive = this->alive();
    // From here closed() is true for every suspended step, while the holder itself closes only
    // after the output has stopped.
    m_closing = true;
    ++m_generation;
    if (m_cancel)
        m_cancel->cancel();
    auto stopping = m_prerenderer.stopListening();
    co_await stopping;
    if (!alive)
        co_return;
    close();
}

} // namespace tolvi::narration
