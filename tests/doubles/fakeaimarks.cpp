/*
 * Keeps AI marks in a map from document id to a set of strings. Each operation runs the check
 * first, and those that change marks then count a save, except when add or take is given nothing.
 */
#include "fakeaimarks.h"

#include "common/errors.h"

namespace tolvi::doubles {

// The throw happens inside the calling coroutine, so the caller meets it when awaiting the task. A
// closed project wins over a set failure.
void FakeAiMarks::check() const
{
    if (!projectOpen)
        throw StateError(QStringLiteral("No project open"));
    if (failure)
        throw UserError(*failure);
}

QCoro::Task<QSet<QString>> FakeAiMarks::marksFor(QString docId)
{
    check();
    co_return marks.value(docId);
}

QCoro::Task<void> FakeAiMarks::add(ai::AiMarks more)
{
    check();
    if (more.isEmpty())
        co_return;
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        marks[it.key()].unite(it.value());
    ++saves;
}

QCoro::Task<void> FakeAiMarks::remove(ai::AiMarks less)
{
    check();
    for (auto it = less.cbegin(); it != less.cend(); ++it) {
        // Looked up first because operator[] would add an empty set for an unknown document.
        if (marks.contains(it.key()))
            marks[it.key()].subtract(it.value());
    }
    ++saves;
    co_return;
}

QCoro::Task<ai::AiMarks> FakeAiMarks::take(ai::AiMarks wanted)
{
    check();
    ai::AiMarks taken;
    if (wanted.isEmpty())
        co_return taken;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        // Only marks that are present are handed out: stored {a, b} and wanted {b, c} give {b} and
        // leave {a}.
        const QSet<QString> present = marks.value(it.key()) & it.value();
        if (present.isEmpty())
            continue;
        taken[it.key()] = present;
        marks[it.key()].subtract(present);
    }
    ++saves;
    co_return taken;
}

QCoro::Task<void> FakeAiMarks::prune(QString docId, QSet<QString> keep)
{
    check();
    if (marks.contains(docId))
        marks[docId].intersect(keep);
    ++saves;
    co_return;
}

QCoro::Task<void> FakeAiMarks::clear(std::optional<QString> docId)
{
    check();
    if (docId)
        marks.remove(*docId);
    else
        marks.clear();
    ++saves;
    co_return;
}

} // namespace tolvi::doubles
