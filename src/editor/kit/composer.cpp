/*
 * Holds the selection and typing styles and tells listeners when the selection really changes.
 * Between beginBatch and its matching endBatch changes are only noted, and the outermost endBatch
 * tells the listeners once, with the latest selection.
 */
#include "composer.h"

namespace tolvi::editor::kit {

void Composer::setSelection(const std::optional<DocumentSelection> &selection)
{
    if (m_selection == selection)
        return;
    m_selection = selection;
    if (m_batch > 0)
        m_pending = true;
    else
        notify();
}

void Composer::toggleTypingStyle(const Attribution &attribution)
{
    if (m_typingStyles.contains(attribution))
        m_typingStyles.removeAll(attribution);
    else
        m_typingStyles.append(attribution);
}

int Composer::addSelectionListener(SelectionListener listener)
{
    const int key = m_nextKey++;
    m_listeners.emplace(key, std::move(listener));
    return key;
}

void Composer::removeSelectionListener(int key)
{
    m_listeners.erase(key);
}

void Composer::beginBatch()
{
    ++m_batch;
}

void Composer::endBatch()
{
    if (--m_batch == 0 && m_pending) {
        // Cleared before notify, so a batch opened by a listener starts with nothing pending.
        m_pending = false;
        notify();
    }
}

void Composer::notify()
{
    // A listener may remove itself or others while being told.
    std::map<int, SelectionListener> listeners = m_listeners;
    for (const auto &[key, listener] : listeners) {
        // A listener removed earlier in this round is skipped; one added during it waits for the
        // next.
        if (m_listeners.count(key))
            listener(m_selection);
    }
}

} // namespace tolvi::editor::kit
