#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace tolvi::ai {

// Cancellation of one long job: an AI request, a workflow run, an audiobook
// render, a model download. A token is a handle: copies share one state, so
// the holder that started the job keeps a copy and cancels it while the job
// checks `isCancelled` or reacts through `onCancelled`. A token serves one job;
// the next job gets a new one.
//
// `cancel` and `isCancelled` may be called from any thread. Reactions run on
// their context object's thread.
class CancelToken
{
public:
    CancelToken();

    // Cancels for good; a second call does nothing.
    void cancel() const;
    bool isCancelled() const;

    // Runs `reaction` once, when the token is cancelled, on `context`'s thread;
    // at once (before returning) when it already is. Nothing runs once
    // `context` is destroyed, so a job passes the object whose work it stops
    // (the network reply to abort, for example).
    void onCancelled(QObject *context, std::function<void()> reaction) const;

    // The same token (shared state), not merely an equal one.
    bool operator==(const CancelToken &other) const { return m_state == other.m_state; }

private:
    class State;
    std::shared_ptr<State> m_state;
};

} // namespace tolvi::ai
