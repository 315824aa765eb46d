/*
 * Keeps each project's AI marks in one JSON file and changes them one operation at a time. An
 * operation with work to do packs it in a callback and gives it to serial, which picks the
 * backend, joins the project's queue and calls it when its turn comes. The callbacks load the
 * marks with read, alter the map and pass it to save; a full clear skips the reading. Results are
 * written to a shared pointer that valueAfter reads once the work has ended. The queue table has
 * no lock, so calls must come from one thread.
 */
#include "ai/aimarksrepository.h"

#include "common/errors.h"
#include "common/json/json.h"
#include "common/state/turns.h"
#include "data/projectsession.h"
#include "format/deterministicjson.h"
#include "format/storagebackend.h"

#include <QHash>

#include <algorithm>
#include <memory>

namespace tolvi::ai {

namespace {

// One project's queue: its turns and how many operations hold or wait for one.
struct Queue
{
    Turns turns;
    int pending = 0;
};

// One table for the whole application, holding only projects with work
// queued, so stores made over different sessions still share each project's
// queue.
QHash<QString, std::shared_ptr<Queue>> &queues()
{
    static QHash<QString, std::shared_ptr<Queue>> table;
    return table;
}

// An operation's place in its project's queue, from the call to its end; the
// last one to leave drops the project from the table.
class Ticket
{
public:
    explicit Ticket(QString key) : m_key(std::move(key))
    {
        // Looking up a new project inserts an empty slot. The reference is used only inside this
        // constructor, because later insertions can move the table's entries; m_queue is a copy
        // that stays valid.
        std::shared_ptr<Queue> &slot = queues()[m_key];
        if (!slot)
            slot = std::make_shared<Queue>();
        m_queue = slot;
        ++m_queue->pending;
    }
    // A copy would lower pending twice for one raise and drop a queue that others still wait in.
    Ticket(const Ticket &) = delete;
    Ticket &operator=(const Ticket &) = delete;
    ~Ticket()
    {
        // With three operations queued, pending goes 3, 2, 1 and the last one, reaching 0, goes on
        // to the removal.
        if (--m_queue->pending > 0)
            return;
        const auto it = queues().constFind(m_key);
        if (it != queues().cend() && it.value() == m_queue)
            queues().erase(it);
    }

    Turns &turns() const { return m_queue->turns; }

private:
    QString m_key;
    std::shared_ptr<Queue> m_queue;
};

// Stands in for serial when there are no marks to work on, so such a call succeeds even without an
// open project.
QCoro::Task<void> nothing()
{
    co_return;
}

// Takes both by value, so the coroutine owns them while it waits. If the work throws, the
// exception passes on from here and no value is returned.
template <typename T>
QCoro::Task<T> valueAfter(QCoro::Task<void> work, std::shared_ptr<T> value)
{
    co_await work;
    co_return *value;
}

QString fileName()
{
    return AiMarksRepository::path.toString();
}

// A document id as a sentence may quote it: a file can hold ids of any length.
QString quoted(const QString &docId)
{
    // An id of 50 units is shown as its first 40 and an ellipsis.
    constexpr qsizetype longest = 40;
    const QString shown = docId.size() > longest ? docId.left(longest) + u'\u2026' : docId;
    return u'\u201C' + shown + u'\u201D';
}

// Throwing ends the whole operation inside read, before its save can replace the file.
[[noreturn]] void badShape(const QString &what)
{
    throw ParseError(fileName(), 0,
                     what + QStringLiteral("; move the file aside and Tolvi starts the AI marks of this project afresh"));
}

} // namespace

AiMarksRepository::AiMarksRepository(data::ProjectSession &session) : m_session(session) {}

int AiMarksRepository::busyProjects()
{
    return int(queues().size());
}

QCoro::Task<void> AiMarksRepository::serial(Operation operation)
{
    const QString key = m_session.current() ? m_session.current()->id() : QString();
    // Thrown inside the coroutine, so the error reaches the caller on awaiting the task, not at
    // the call.
    if (!m_session.hasOpenFolder())
        throw StateError(data::ProjectSession::noProjectOpen.toString());
    // Taken now: an operation queued before a switch of projects still acts
    // on the folder it was called for.
    const std::shared_ptr<format::StorageBackend> backend = m_session.folder().sharedBackend();
    // The order of these locals matters. They are destroyed in reverse, so the turn is given back
    // while the ticket still keeps the queue alive. This also happens when the operation throws,
    // which lets the next one run.
    const Ticket ticket(key);
    auto waiting = ticket.turns().take();
    const Turns::Turn turn = co_await waiting;
    operation(*backend);
}

AiMarksRepository::Stored AiMarksRepository::read(const format::StorageBackend &backend)
{
    const std::optional<QByteArray> bytes = backend.read(fileName());
    if (!bytes)
        return {};
    json::Value value;
    // Only the parsing stands inside the try. The shape checks below throw ParseError too, and
    // inside it they would be taken for an unreadable file and its content overwritten.
    try {
        value = json::parseUtf8(*bytes, fileName());
    } catch (const ParseError &) {
        // Unreadable marks are no marks: they only decorate the margin.
        return {};
    }
    if (!value.isObject())
        badShape(QStringLiteral("it must hold one object of document ids and their paragraph ids"));
    Stored marks;
    for (const auto &[docId, ids] : value.toObject()) {
        if (!ids.isArray())
            badShape(QStringLiteral("the marks of %1 are not a list of paragraph ids").arg(quoted(docId)));
        QStringList &list = marks[docId];
        // Finds repeats while the list keeps the order: b, a, b is read as b, a.
        QSet<QString> seen;
        for (const json::Value &id : ids.toArray()) {
            if (!id.isString())
                badShape(QStringLiteral("the marks of %1 hold something that is not a paragraph id").arg(quoted(docId)));
            QString text = id.toString();
            if (!seen.contains(text)) {
                seen.insert(text);
                list.append(std::move(text));
            }
        }
    }
    return marks;
}

void AiMarksRepository::save(format::StorageBackend &backend, const Stored &marks)
{
    json::Object object;
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
        // Callers may leave a document with an empty list; it is dropped here, so they need not
        // erase it themselves.
        if (it.value().isEmpty())
            continue;
        QStringList ids = it.value();
        // Sorted so that the same marks give the same bytes, whatever order they were added in.
        std::sort(ids.begin(), ids.end());
        json::Array items;
        items.reserve(ids.size());
        for (const QString &id : std::as_const(ids))
            items.append(id);
        object.insert(it.key(), std::move(items));
    }
    backend.write(fileName(), format::encodeDeterministicJson(object).toUtf8());
}

QCoro::Task<QSet<QString>> AiMarksRepository::marksFor(QString docId)
{
    auto result = std::make_shared<QSet<QString>>();
    return valueAfter(serial([docId = std::move(docId), result](format::StorageBackend &backend) {
                          // A document without an entry gives an empty set.
                          const QStringList ids = read(backend).value(docId);
                          *result = QSet<QString>(ids.cbegin(), ids.cend());
                      }),
                      result);
}

QCoro::Task<void> AiMarksRepository::add(AiMarks marks)
{
    if (marks.isEmpty())
        return nothing();
    return serial([marks = std::move(marks)](format::StorageBackend &backend) {
        Stored stored = read(backend);
        for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
            QStringList &ids = stored[it.key()];
            // Taken once per document before appending. That is enough, since the new ids come
            // from a set and cannot repeat among themselves.
            const QSet<QString> have(ids.cbegin(), ids.cend());
            for (const QString &id : it.value())
                if (!have.contains(id))
                    ids.append(id);
        }
        save(backend, stored);
    });
}

QCoro::Task<void> AiMarksRepository::remove(AiMarks marks)
{
    if (marks.isEmpty())
        return nothing();
    return serial([marks = std::move(marks)](format::StorageBackend &backend) {
        Stored stored = read(backend);
        for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
            const auto found = stored.find(it.key());
            if (found == stored.end())
                continue;
            const QSet<QString> &gone = it.value();
            found.value().removeIf([&gone](const QString &id) { return gone.contains(id); });
        }
        save(backend, stored);
    });
}

QCoro::Task<AiMarks> AiMarksRepository::take(AiMarks marks)
{
    // Gives back the marks that were really there and removes them. With a, b, c stored, taking b
    // and x returns b and leaves a and c. If nothing matches, the file is not written; if the
    // write fails, the caller gets the error and no marks.
    auto result = std::make_shared<AiMarks>();
    if (marks.isEmpty())
        return valueAfter(nothing(), result);
    return valueAfter(serial([marks = std::move(marks), result](format::StorageBackend &backend) {
                          Stored stored = read(backend);
                          for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
                              const auto found = stored.find(it.key());
                              if (found == stored.end())
                                  continue;
                              QStringList taken;
                              QStringList kept;
                              for (const QString &id : std::as_const(found.value()))
                                  (it.value().contains(id) ? taken : kept).append(id);
                              if (taken.isEmpty())
                                  continue;
                              found.value() = kept;
                              result->insert(it.key(), QSet<QString>(taken.cbegin(), taken.cend()));
                          }
                          if (!result->isEmpty())
                              save(backend, stored);
                      }),
                      result);
}

QCoro::Task<void> AiMarksRepository::prune(QString docId, QSet<QString> keep)
{
    return serial([docId = std::move(docId), keep = std::move(keep)](format::StorageBackend &backend) {
        Stored stored = read(backend);
        const auto found = stored.find(docId);
        // Without an entry there is nothing to drop, so the file is not written. An empty keep set
        // drops all marks of the document.
        if (found == stored.end())
            return;
        found.value().removeIf([&keep](const QString &id) { return !keep.contains(id); });
        save(backend, stored);
    });
}

QCoro::Task<void> AiMarksRepository::clear(std::optional<QString> docId)
{
    return serial([docId = std::move(docId)](format::StorageBackend &backend) {
        if (!docId) {
            // Without reading: this also clears a file that cannot be read.
            save(backend, {});
            return;
        }
        Stored stored = read(backend);
        stored.remove(*docId);
        save(backend, stored);
    });
}

} // namespace tolvi::ai
