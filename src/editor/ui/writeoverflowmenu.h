#pragma once

#include "editor/state/editorstate.h"

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include <functional>
#include <optional>


namespace tolvi::editor {

// True when `context`'s window is at least 840 logical px wide (where the
// shell shows its navigation rail); the header then shows the read-aloud and
// assistant buttons itself and the overflow menu leaves them out.
bool isWide(const QWidget *context);
inline constexpr int wideFrom = 840;

// A binder document: an id that is set and is neither a plan note ("note:")
// nor a codex entry ("codex:").
bool isManuscript(const std::optional<QString> &docId);

// What an overflow entry's predicate and action are given: the menu itself
// (its Providers reach the settings, holders and entries) and the editor
// state the header was built from.
struct WriteMenuContext
{
    QWidget *context = nullptr;
    EditorState state;
};

// One entry of the overflow menu. `visible` is asked each time the menu
// opens; the default offers the entry always.
struct WriteMenuItem
{
    static bool always(const WriteMenuContext &) { return true; }

    QString id;
    QString label;
    std::function<void(const WriteMenuContext &)> action;
    std::function<bool(const WriteMenuContext &)> visible = &WriteMenuItem::always;
    // The label when the menu opens, for an entry whose label follows the
    // moment (a stop while reading); none: `label`.
    std::function<QString(const WriteMenuContext &)> labelNow = {};
};

// The header's "More" button (key "write.overflow"), enabled only while the
// editor is ready. On a click it asks every item, in order, whether it is
// offered, and pops a menu of those (keys "write.menu." + id), then a
// divider and the AI-mark entries when there are any. A choice goes to
// AiMarkActions first; otherwise the item with that id runs. A choice made
// after the document was replaced, went missing or the menu's header was
// rebuilt does nothing. The holders are found through the parent's
// Providers. UI thread only.
class WriteOverflowMenu : public QToolButton
{
    Q_OBJECT
public:
    WriteOverflowMenu(const EditorState &state, QWidget *parent);
    ~WriteOverflowMenu() override;

    // The 13 items in menu order, made from the state given.
    const QList<WriteMenuItem> &items() const { return m_items; }
    // The ids the menu would offer now, in order (AI-mark values after them).
    QStringList offered();
    // The open menu, else null.
    QMenu *openMenu() const { return m_menu; }
    // Opens the menu below the button.
    void open();
    // What choosing `value` does; a choice for another document does nothing.
    void choose(const QString &value);

private:
    QList<WriteMenuItem> makeItems();
    WriteMenuContext context();
    bool stillCurrent();

    EditorState m_state;
    QList<WriteMenuItem> m_items;
    QPointer<QMenu> m_menu;
};

// The session target the writer typed: the trimmed text as a whole decimal
// number (an optional sign and ASCII digits only), none when it is not one,
// does not fit in 64 bits or is below 1; above the largest int it is held
// there.
std::optional<int> parseSessionTarget(const QString &text);

} // namespace tolvi::editor
