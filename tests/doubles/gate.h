#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

namespace tolvi::doubles {

// Lets a test decide when a waiting call goes on: every call waiting at the
// time of open() resumes (from the event loop).
class Gate : public QObject
{
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
    QCoro::Task<void> wait()
    {
        auto opened = qCoro(this, &Gate::opened);
        co_await opened;
    }

Q_SIGNALS:
    void opened();
};

} // namespace tolvi::doubles
