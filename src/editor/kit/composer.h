#pragma once

#include "document.h"

#include <QList>

#include <functional>
#include <map>
#include <optional>

namespace tolvi::editor::kit {

// The caret and selection, the styles the next typed text gets, and the
// input method's composing region. Listeners hear every selection change, also
// one made by undo or redo, after the change is made.
class Composer
{
public:
    using SelectionListener = std::function<void(const std::optional<DocumentSelection> &)>;

    const std::optional<DocumentSelection> &selection() const { return m_selection; }
    // Only commands call this; everyone else sends a change-selection request.
    void setSelection(const std::optional<DocumentSelection> &selection);

    const QList<Attribution> &typingStyles() const { return m_typingStyles; }
    void setTypingStyles(const QList<Attribution> &styles) { m_typingStyles = styles; }
    void toggleTypingStyle(const Attribution &attribution);

    const std::optional<DocumentRange> &composingRegion() const { return m_composingRegion; }
    void setComposingRegion(const std::optional<DocumentRange> &region) { m_composingRegion = region; }

    // Returns a key for removeSelectionListener.
    int addSelectionListener(SelectionListener listener);
    void removeSelectionListener(int key);

    // While held, listeners are told once, at the end, if the selection moved.
    void beginBatch();
    void endBatch();

private:
    void notify();

    std::optional<DocumentSelection> m_selection;
    QList<Attribution> m_typingStyles;
    std::optional<DocumentRange> m_composingRegion;
    std::map<int, SelectionListener> m_listeners;
    int m_nextKey = 0;
    int m_batch = 0;
    bool m_pending = false;
};

} // namespace tolvi::editor::kit
