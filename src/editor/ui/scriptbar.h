#pragma once

#include "common/state/subscription.h"

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QScrollArea;

namespace tolvi::editor {

class EditorOps;

// How the script bar names an element (a block type of the editor
// document). Both first-level heading names read "Act heading"; anything
// it does not know reads "Action".
QString scriptElementLabel(const QString &element);
// The elements the picker offers, in its order ("Act heading" is not one).
QStringList scriptPickerElements();
// The character names (in capitals) offered while a cue is typed: only for
// a "character" element, those that begin with the typed text and are not
// it, at most four, in the names' order.
QStringList cueSuggestions(const QString &element, const QString &typed, const QStringList &names);

// The element chip: a tap, a press held for the platform's press-and-hold
// interval, or a right click.
class ElementChip : public QPushButton
{
    Q_OBJECT
public:
    explicit ElementChip(QWidget *parent);

    // As wide as its icon and label.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void tapped();
    void pickRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QTimer m_hold;
    bool m_held = false;
};

// Under a script's text in typing mode: the caret paragraph's element (a
// tap steps it, a long press or right click picks it) and, while a
// character cue is typed, chips with the matching character names. It
// follows the editor's selection and content and the plan notes; the
// editor holder and the plan notes holder are found through its Providers
// once it is shown.
class ScriptBar : public QWidget
{
    Q_OBJECT
public:
    ScriptBar(std::shared_ptr<EditorOps> ops, QWidget *parent);
    ~ScriptBar() override;

    ElementChip *elementChip() const { return m_element; }
    const QStringList &suggestions() const { return m_suggestions; }

    // The element picker; sends EditorContentChanged after it closes while
    // the bar is still shown, whether or not an element was picked.
    void pick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void listenToPlanNotes();

    std::shared_ptr<EditorOps> m_ops;
    int m_changeListener = -1;
    int m_selectionListener = -1;
    Subscription m_planNotes;
    bool m_listening = false;
    QTimer m_rebuild;
    QScrollArea *m_scroll;
    QHBoxLayout *m_row;
    ElementChip *m_element;
    QStringList m_suggestions;
    QList<QPointer<QPushButton>> m_chips;
};

} // namespace tolvi::editor
