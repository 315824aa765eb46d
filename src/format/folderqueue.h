#pragma once

#include "storagebackend.h"

#include <QString>

#include <functional>

namespace tolvi::format {

// The serial queue of project folders: verified writes, deletions and
// acknowledgements of one folder run one at a time, in the order they were
// queued, whichever handle or thread queued them. One process-wide table maps
// a folder's key to its queue and holds only folders with work pending.
//
// Storage calls are synchronous, so on one thread tasks cannot overlap and
// each simply runs; the queue orders tasks from several threads (a worker
// saving while the UI thread acknowledges) and is the one entry point for
// every change to the record of written files.
class FolderQueue
{
public:
    // The root path, made absolute and clean, for a LocalFsBackend (or a
    // class derived from it), so that every handle on one folder path shares
    // one queue; the backend object's address otherwise.
    static QString keyOf(const StorageBackend &backend);

    // Runs `task` on the caller's thread once every task queued before it on
    // `key` has finished, whether that succeeded or failed; its own outcome,
    // value or exception, goes to this caller only. A task that queues on its
    // own key from inside runs at once, inside the task that holds the queue.
    static void run(const QString &key, const std::function<void()> &task);

    // How many tasks are queued or running on `key` (for tests and
    // diagnostics).
    static int pending(const QString &key);
};

} // namespace tolvi::format
