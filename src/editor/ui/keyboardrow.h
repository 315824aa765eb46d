#pragma once

#include "common/state/subscription.h"

#include <QList>
#include <QToolButton>
#include <QWidget>

#include <optional>
#include <tuple>

namespace tolvi::editor {

struct EditorState;

// The style keys' actions on the open document; nothing without an editor
// or in a script.
struct EditorStyleToggles
{
    static void toggleBold(const EditorState &state);
    static void toggleItalic(const EditorState &state);
};

// The Write screen's bottom row in typing mode: italic, bold, scene break,
// undo and redo, then the controls the screen gives, spread across the width
// and scrolling sideways when they do not fit. Undo and redo are enabled by
// the holder's canUndo and canRedo, italic and bold disabled in a script,
// and the row changes only when one of those does. The editor holder is found through its Providers once shown.
// The keys take no focus from a click, so the text keeps the keyboard.
class KeyboardRow : public QWidget
{
    Q_OBJECT
public:
    KeyboardRow(QList<QWidget *> extras, QWidget *parent);

    // How often the row followed canUndo or canRedo (for tests).
    int rebuilds() const { return m_rebuilds; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    void showHistory(bool canUndo, bool canRedo, bool isScript);

    QToolButton *m_italic;
    QToolButton *m_bold;
    QToolButton *m_undo;
    QToolButton *m_redo;
    Subscription m_state;
    std::optional<std::tuple<bool, bool, bool>> m_shown;
    int m_rebuilds = 0;
};

} // namespace tolvi::editor
