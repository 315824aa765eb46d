#pragma once

#include <QString>
#include <QToolButton>

namespace tolvi::format {
class Structure;
}

namespace tolvi::editor {

// The chip's label for the previous document `id`: the binder node's title,
// or, when that equals `currentTitle` and the node's parent has a title,
// the parent's title, " › " and the node's title; "Note" for a plan note
// and "Previous" for anything else without a title (a codex entry, a node
// gone from the binder, no project open: `structure` null).
QString previousDocLabel(const format::Structure *structure, const QString &id, const QString &currentTitle);

// The way back to the document open before this one: a swap icon and the
// label on one line, cut with an ellipsis at 130 px, "Back to \"label\"" as
// its tooltip. A click sends EditorPreviousDocRequested to the editor holder
// of the parent's Providers; the project's structure is read from the
// session there when the chip is made.
class PreviousDocChip : public QToolButton
{
    Q_OBJECT
public:
    static constexpr int labelWidth = 130;

    PreviousDocChip(const QString &previousDocId, const QString &currentTitle, QWidget *parent);

    // The whole label, before any cut.
    const QString &label() const { return m_label; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
};

} // namespace tolvi::editor
