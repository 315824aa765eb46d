/*
 * Builds the strip of editing keys for the Write screen and keeps them in step with the editor.
 * The bloc is looked up through Providers at each press, so a key does nothing when there is none.
 * Style and scene break presses act on the document's ops, while undo and redo are sent to the
 * bloc as events. In the other direction, follow() subscribes to the bloc once, and showHistory()
 * enables or disables keys when one of its three flags changes.
 */
#include "keyboardrow.h"

#include "editor/attributions.h"
#include "editor/state/editorbloc.h"

#include "common/providers.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/tolvitheme.h"

#include <QHBoxLayout>
#include <QScrollArea>

namespace tolvi::editor {

namespace {

inline constexpr QChar iconUndo = QChar(0xE166);
inline constexpr QChar iconRedo = QChar(0xE15A);

QToolButton *key(const QString &name, const QString &shows, const QFont &font, const QString &label, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("kb.") + name);
    button->setText(shows);
    button->setFont(font);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setFixedSize(40, 48);
    // Tab can reach the key, but a click does not focus it, so the caret stays in the text and a
    // style applies to the selection there.
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::PointingHandCursor);
    shell::themeButtonText(button, &shell::TolviColors::ink);
    return button;
}

EditorBloc *blocOf(const QWidget *w)
{
    const Providers *providers = Providers::of(w);
    return providers ? providers->find<EditorBloc>() : nullptr;
}

} // namespace

// A script file keeps no italic or bold, so a script is offered neither.
void EditorStyleToggles::toggleBold(const EditorState &state)
{
    // The test stands here as well as in the disabled key, so a call from elsewhere obeys it too.
    if (state.ops && !state.isScript)
        state.ops->toggleStyle(kit::Attribution::named(names::bold));
}

void EditorStyleToggles::toggleItalic(const EditorState &state)
{
    if (state.ops && !state.isScript)
        state.ops->toggleStyle(kit::Attribution::named(names::italics));
}

// Lays the five keys and then `extras` in one strip inside a scroll area. The extras become
// children of the strip, which from then on owns them.
KeyboardRow::KeyboardRow(QList<QWidget *> extras, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("write.keyboardRow"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // A press on a key must leave the keyboard with the text, and Qt gives a
    // click's focus to the nearest parent that takes it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the strip grow to the full width, so that the stretches have room to share. When the
    // controls need more than that, the strip keeps its minimum width and scrolls sideways.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    auto *strip = new QWidget(scroll);
    strip->setAutoFillBackground(false);
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);

    QFont italic = shell::literataFont(20);
    italic.setItalic(true);
    QFont icons(shell::materialIconFamily());
    icons.setPixelSize(22);
    m_italic = key(QStringLiteral("italic"), QStringLiteral("I"), italic, QStringLiteral("Italic"), strip);
    m_bold = key(QStringLiteral("bold"), QStringLiteral("B"), shell::literataFont(20, QFont::ExtraBold),
                        QStringLiteral("Bold"), strip);
    auto *breakKey = key(QStringLiteral("sceneBreak"), QStringLiteral("\u2042"), shell::literataFont(20),
                         QStringLiteral("Scene break"), strip);
    m_undo = key(QStringLiteral("undo"), QString(iconUndo), icons, QStringLiteral("Undo"), strip);
    m_redo = key(QStringLiteral("redo"), QString(iconRedo), icons, QStringLiteral("Redo"), strip);
    // Both stay off until the first state arrives from the bloc.
    m_undo->setEnabled(false);
    m_redo->setEnabled(false);

    QList<QWidget *> all{m_italic, m_bold, breakKey, m_undo, m_redo};
    all.append(extras);
    // Spread evenly: equal room between the controls and at both ends.
    row->addStretch(1);
    // One stretch stands before the first control and one after each: five controls get six equal
    // gaps.
    for (QWidget *w : all) {
        w->setParent(strip);
        row->addWidget(w, 0, Qt::AlignVCenter);
        row->addStretch(1);
    }
    scroll->setWidget(strip);
    outer->addWidget(scroll);
    setMinimumHeight(48);

    connect(m_italic, &QToolButton::clicked, this, [this] {
        if (EditorBloc *bloc = blocOf(this))
            EditorStyleToggles::toggleItalic(bloc->state());
    });
    connect(m_bold, &QToolButton::clicked, this, [this] {
        if (EditorBloc *bloc = blocOf(this))
            EditorStyleToggles::toggleBold(bloc->state());
    });
    connect(breakKey, &QToolButton::clicked, this, [this] {
        EditorBloc *bloc = blocOf(this);
        // The ops can be null, so they are checked apart from the bloc.
        if (bloc && bloc->state().ops)
            bloc->state().ops->insertSceneBreak();
    });
    connect(m_undo, &QToolButton::clicked, this, [this] {
        if (EditorBloc *bloc = blocOf(this))
            bloc->add(EditorUndoRequested{});
    });
    connect(m_redo, &QToolButton::clicked, this, [this] {
        if (EditorBloc *bloc = blocOf(this))
            bloc->add(EditorRedoRequested{});
    });
}

// The subscription waits until the row is shown. If no bloc is found then, the next show tries
// again.
void KeyboardRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    follow();
}

void KeyboardRow::follow()
{
    EditorBloc *bloc = blocOf(this);
    // `m_shown` is empty until showHistory() has run once, so it also marks that the row already
    // follows a bloc; without this test every show would subscribe again.
    if (!bloc || m_shown)
        return;
    // Applies the present state at once, so the keys are right before the next change of state is
    // reported.
    showHistory(bloc->state().canUndo, bloc->state().canRedo, bloc->state().isScript);
    m_state = bloc->listen([this](const EditorState &s) { showHistory(s.canUndo, s.canRedo, s.isScript); });
}

void KeyboardRow::showHistory(bool canUndo, bool canRedo, bool isScript)
{
    // Other changes of the editor's state reach this listener too. Comparing the three flags lets
    // those pass without touching the buttons, and `m_rebuilds` counts only the calls that got
    // through: two equal states in a row add 1, not 2.
    const std::tuple<bool, bool, bool> now{canUndo, canRedo, isScript};
    if (m_shown == now)
        return;
    m_shown = now;
    ++m_rebuilds;
    m_undo->setEnabled(canUndo);
    m_redo->setEnabled(canRedo);
    // A script has no styles to toggle, so only these two keys depend on `isScript`.
    m_italic->setEnabled(!isScript);
    m_bold->setEnabled(!isScript);
}

} // namespace tolvi::editor
