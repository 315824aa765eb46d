#pragma once

// Reading a network reply from a coroutine, shared by every client that reads
// bodies piece by piece. Header-only: its users link Qt Network themselves,
// the platform layer does not.

#include <QNetworkReply>
#include <QObject>

#include <coroutine>
#include <memory>

namespace tolvi::net {

// Aborted and deleted later: a reply must never be deleted inside one of its
// own signals, which is where the reading coroutine resumes.
struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        reply->abort();
        reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Suspends until the reply has body bytes to read or has finished (an abort
// finishes it too). Destroying the waiting frame disconnects it, so nothing
// resumes a coroutine that is gone.
class NextChunk
{
public:
    explicit NextChunk(QNetworkReply *reply) : m_reply(reply) {}
    ~NextChunk() { disconnectAll(); }
    NextChunk(const NextChunk &) = delete;
    NextChunk &operator=(const NextChunk &) = delete;

    bool await_ready() const { return m_reply->bytesAvailable() > 0 || m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        const auto resume = [this, handle] {
            disconnectAll();
            handle.resume();
        };
        m_ready = QObject::connect(m_reply, &QIODevice::readyRead, m_reply, resume);
        m_finished = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume);
    }
    void await_resume() { disconnectAll(); }

private:
    void disconnectAll()
    {
        QObject::disconnect(m_ready);
        QObject::disconnect(m_finished);
    }
    QNetworkReply *m_reply;
    QMetaObject::Connection m_ready;
    QMetaObject::Connection m_finished;
};

// A copyable view of one waiter, for coroutine types whose promise takes
// awaitables by value (QCoro::Task's does); the waiter itself, with its
// connections, stays in the frame.
struct AwaitingChunk
{
    NextChunk &chunk;
    bool await_ready() const { return chunk.await_ready(); }
    void await_suspend(std::coroutine_handle<> handle) { chunk.await_suspend(handle); }
    void await_resume() { chunk.await_resume(); }
};

} // namespace tolvi::net
