/*
 * Keeps a simulated wall time and monotonic time together with a list of callbacks waiting for
 * their due time. Timers and single-shots both end up as entries in that shared state, and
 * advance() takes them out in due order, sets the time to each one's due moment and runs it.
 * Timers hold the state weakly, so one that outlives its clock turns into a no-op.
 */
#include "common/fakeclock.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <optional>
#include <vector>

namespace tolvi {

struct FakeClock::State
{
    struct Entry
    {
        // Identifies the entry for cancel() and breaks ties between equal due times, since it
        // grows with each schedule().
        std::uint64_t seq;
        // Measured on the monotonic axis, so setWallMicros() cannot shift a pending run.
        qint64 due;
        std::function<void()> fn;
    };

    qint64 wall = 0;
    qint64 monotonic = 0;
    std::uint64_t nextSeq = 0;
    std::vector<Entry> entries;

    std::uint64_t schedule(qint64 delay, std::function<void()> fn)
    {
        const std::uint64_t seq = nextSeq++;
        entries.push_back({seq, monotonic + std::max<qint64>(delay, 0), std::move(fn)});
        return seq;
    }
    bool cancel(std::uint64_t seq)
    {
        return std::erase_if(entries, [seq](const Entry &e) { return e.seq == seq; }) > 0;
    }
    bool isPending(std::uint64_t seq) const
    {
        return std::any_of(entries.begin(), entries.end(), [seq](const Entry &e) { return e.seq == seq; });
    }
};

namespace {

class FakeTimer : public ClockTimer
{
public:
    FakeTimer(std::weak_ptr<FakeClock::State> state, std::function<void()> onTimeout)
        : m_state(std::move(state)), m_fn(std::make_shared<std::function<void()>>(std::move(onTimeout)))
    {
    }
    ~FakeTimer() override { stop(); }

    void start(std::chrono::microseconds delay) override
    {
        auto state = m_state.lock();
        if (!state)
            return;
        if (m_seq)
            state->cancel(*m_seq);
        // Weak: a timer destroyed by an earlier callback in the same advance
        // must not run.
        std::weak_ptr<std::function<void()>> fn = m_fn;
        m_seq = state->schedule(delay.count(), [fn] {
            if (auto f = fn.lock())
                (*f)();
        });
    }
    void stop() override
    {
        if (auto state = m_state.lock(); state && m_seq)
            state->cancel(*m_seq);
        m_seq.reset();
    }
    bool isActive() const override
    {
        auto state = m_state.lock();
        // The number stays set after a run, so it is the entry's presence in the list that tells
        // whether the timer is pending.
        return state && m_seq && state->isPending(*m_seq);
    }

private:
    std::weak_ptr<FakeClock::State> m_state;
    std::shared_ptr<std::function<void()>> m_fn;
    std::optional<std::uint64_t> m_seq;
};

} // namespace

FakeClock::FakeClock(qint64 wallMicros) : m_state(std::make_shared<State>())
{
    m_state->wall = wallMicros;
}

FakeClock::~FakeClock() = default;

qint64 FakeClock::wallMicros() const
{
    return m_state->wall;
}

qint64 FakeClock::monotonicMicros() const
{
    return m_state->monotonic;
}

std::unique_ptr<ClockTimer> FakeClock::createTimer(std::function<void()> onTimeout)
{
    return std::make_unique<FakeTimer>(m_state, std::move(onTimeout));
}

void FakeClock::singleShot(std::chrono::microseconds delay, QObject *context, std::function<void()> fn)
{
    // A null guard alone cannot tell a context that was never given from one since destroyed; the
    // first must run, the second must not.
    const bool hasContext = context != nullptr;
    QPointer<QObject> guard(context);
    m_state->schedule(delay.count(), [hasContext, guard, fn = std::move(fn)] {
        if (!hasContext || guard)
            fn();
    });
}

void FakeClock::advance(std::chrono::microseconds by)
{
    // Held for the whole loop: a callback may destroy this clock.
    const std::shared_ptr<State> state = m_state;
    const qint64 target = state->monotonic + std::max<qint64>(by.count(), 0);
    for (;;) {
        auto next = std::min_element(state->entries.begin(), state->entries.end(),
                                     [](const State::Entry &a, const State::Entry &b) {
                                         return a.due != b.due ? a.due < b.due : a.seq < b.seq;
                                     });
        if (next == state->entries.end() || next->due > target)
            break;
        // Advancing by 10 from 0 with entries due at 4 and 7 steps both clocks by 4, then 3, and
        // the last 3 are added after the loop.
        state->wall += next->due - state->monotonic;
        state->monotonic = next->due;
        // Taken out before the call, because the callback may schedule or cancel entries and so
        // invalidate the iterator.
        std::function<void()> fn = std::move(next->fn);
        state->entries.erase(next);
        fn();
    }
    state->wall += target - state->monotonic;
    state->monotonic = target;
}

void FakeClock::setWallMicros(qint64 wallMicros)
{
    m_state->wall = wallMicros;
}

int FakeClock::pendingTimers() const
{
    return int(m_state->entries.size());
}

} // namespace tolvi
