/*
 * Completes reload and flush at once or after a gate, as the test sets, and replaces live text
 * only for the open document.
 */
#include "fakeeditordocument.h"

namespace tolvi::doubles {

QCoro::Task<void> FakeEditorDocument::reload(QString docId)
{
    reloads << docId;
    if (openId != docId)
        co_return;
    if (reloadMode == ReloadMode::NeverReplace) {
        auto never = m_never.wait();
        co_await never;
        co_return;
    }
    if (reloadMode == ReloadMode::Hold) {
        // Taken before the wait so that the resumed coroutine can tell whether its members still
        // exist.
        const Lifetime::Alive alive = m_lifetime.alive();
        auto released = m_held.wait();
        co_await released;
        if (!alive)
            co_return;
    }
    // With no reader set, the live text becomes a default document text.
    live[docId] = readFromFolder ? readFromFolder(docId) : format::DocumentText();
}

QCoro::Task<void> FakeEditorDocument::flush()
{
    if (holdFlush) {
        const Lifetime::Alive alive = m_lifetime.alive();
        auto released = m_flushGate.wait();
        co_await released;
        if (!alive)
            co_return;
    }
    ++flushes;
}

} // namespace tolvi::doubles
