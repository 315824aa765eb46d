#include "folderqueue.h"

#include "localfsbackend.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tolvi::format {

namespace {

struct Queue
{
    quint64 nextTicket = 0;
    quint64 serving = 0;
    int pending = 0;
    std::condition_variable turn;
};

// Tickets keep tasks in the order they arrived; a plain mutex would not.
struct Table
{
    std::mutex mutex;
    QHash<QString, std::shared_ptr<Queue>> queues;
};

// Made on first use, so that it exists whenever a write runs, even one made
// while the program's other statics are still being set up.
Table &table()
{
    static Table instance;
    return instance;
}

// The keys whose task the current thread is running.
thread_local QSet<QString> running;

} // namespace

QString FolderQueue::keyOf(const StorageBackend &backend)
{
    if (const auto *local = dynamic_cast<const LocalFsBackend *>(&backend))
        return QStringLiteral("folder:") + QDir::cleanPath(QFileInfo(local->root()).absoluteFilePath());
    return QStringLiteral("object:") + QString::number(reinterpret_cast<quintptr>(&backend), 16);
}

void FolderQueue::run(const QString &key, const std::function<void()> &task)
{
    // A task that queues more work on its own folder already holds the
    // queue; waiting for its own turn would never end.
    if (running.contains(key)) {
        task();
        return;
    }

    std::shared_ptr<Queue> queue;
    quint64 ticket = 0;
    Table &t = table();
    {
        std::unique_lock lock(t.mutex);
        std::shared_ptr<Queue> &slot = t.queues[key];
        if (!slot)
            slot = std::make_shared<Queue>();
        queue = slot;
        ticket = queue->nextTicket++;
        ++queue->pending;
        queue->turn.wait(lock, [&] { return queue->serving == ticket; });
    }

    struct Finish
    {
        Table &t;
        const QString &key;
        const std::shared_ptr<Queue> &queue;
        ~Finish()
        {
            running.remove(key);
            std::lock_guard lock(t.mutex);
            ++queue->serving;
            if (--queue->pending == 0) {
                const auto it = t.queues.constFind(key);
                if (it != t.queues.constEnd() && *it == queue)
                    t.queues.erase(it);
            }
            queue->turn.notify_all();
        }
    } finish{t, key, queue};
    running.insert(key);
    task();
}

int FolderQueue::pending(const QString &key)
{
    Table &t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.queues.constFind(key);
    return it == t.queues.constEnd() ? 0 : (*it)->pending;
}

} // namespace tolvi::format
