#include "common/canceltoken.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace tolvi::ai {

// The signal carries the one-shot completion; the flag answers without taking
// the lock, since workers poll it in tight loops.
class CancelToken::State : public QObject
{
    Q_OBJECT
public:
    std::atomic<bool> cancelled = false;
    QMutex mutex;

Q_SIGNALS:
    void fired();
};

CancelToken::CancelToken()
    : m_state(std::make_shared<State>())
{
}

void CancelToken::cancel() const
{
    {
        QMutexLocker lock(&m_state->mutex);
        if (m_state->cancelled.exchange(true))
            return;
    }
    Q_EMIT m_state->fired();
}

bool CancelToken::isCancelled() const
{
    return m_state->cancelled.load();
}

void CancelToken::onCancelled(QObject *context, std::function<void()> reaction) const
{
    {
        // Connected under the lock, so a cancel on another thread either sees
        // the connection or happened before the check below.
        QMutexLocker lock(&m_state->mutex);
        if (!m_state->cancelled.load()) {
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(m_state.get(), &State::fired, context, [once, reaction] {
                QObject::disconnect(*once);
                reaction();
            });
            return;
        }
    }
    reaction();
}

} // namespace tolvi::ai

#include "canceltoken.moc"
