#pragma once

#include "contentsrules.h"
#include "format/structure.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;

namespace tolvi::shell {
class QuietSwitcher;
}

namespace tolvi::contents::ui {

class ElidedLabel;
class GlyphButton;

// What one row shows beyond its node.
struct RowLook
{
    bool moveMode = false;
    bool selected = false;
    bool open = false;       // the editor's document
    bool inTrash = false;
    bool expanded = false;
    std::optional<QColor> label;
    std::optional<QString> status;
    bool audio = false;      // pre-rendering is on and the node is a scene outside the trash
    AudioMarkView mark;
};

// The mime type a row's drag carries: its node id.
inline constexpr const char *rowMimeType = "application/x-tolvi-binder-row";

// One row of the tree, named "row." + id, with its parts named as the tree's
// keys say. Its gestures go out as signals; it changes nothing itself.
class BinderRow : public QWidget
{
    Q_OBJECT
public:
    BinderRow(const format::FlatNode &row, const RowLook &look, QWidget *parent = nullptr);

    const QString &id() const { return m_id; }
    // Swaps the audio mark; only a change of the mark's kind cross-fades.
    void setAudioMark(const AudioMarkView &mark);
    shell::QuietSwitcher *audioMark() const { return m_audio; }

    static constexpr int longPressMs = 500;

Q_SIGNALS:
    void tapped(const QString &id);
    void longPressed(const QString &id);
    void secondaryClicked(const QString &id, const QPoint &global);
    void expandClicked(const QString &id);
    void checkToggled(const QString &id);
    void emptyTrashClicked();
    void menuClicked(const QString &id, const QPoint &global);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_id;
    bool m_selected;
    bool m_moveMode;
    QTimer m_longPress;
    bool m_longPressed = false;
    shell::QuietSwitcher *m_audio = nullptr;
};

// The rows the list holds: the tree's rows, the empty-draft hint right under
// the draft root's row when asked for, and the room at the end.
class BinderRowsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum class Kind { Node, Hint, Footer };

    using QAbstractListModel::QAbstractListModel;

    // `hintAfter`: the tree row the hint follows, or -1 for none.
    void setRows(QList<format::FlatNode> rows, int hintAfter);
    const QList<format::FlatNode> &rows() const { return m_rows; }
    bool hasHint() const { return m_hint >= 0; }
    // The list row of the hint, or -1.
    int hintRow() const { return m_hint; }

    Kind kindAt(int modelRow) const;
    // The tree row a list row shows, or -1 for the hint and the end.
    int nodeRow(int modelRow) const;
    int modelRow(int nodeRow) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    static constexpr int footerHeight = 120;
    static constexpr int hintHeight = 36;

private:
    QList<format::FlatNode> m_rows;
    int m_hint = -1;
};

// The tree: a list view over the rows model whose rows are widgets made only
// for the rows in view (and a few around), so a long binder opens at once.
// In move mode it takes drops of rows and reports where a row was dropped.
class BinderTree : public QListView
{
    Q_OBJECT
public:
    explicit BinderTree(QWidget *parent = nullptr);

    BinderRowsModel *rowsModel() const { return m_model; }
    // Makes the widget of a list row; null for none.
    std::function<QWidget *(int modelRow)> makeWidget;
    // After the rows changed: drops every row widget and makes those in view.
    void rebuild();
    // Makes the widgets of the rows in view.
    void syncWidgets();
    // Gives back every row widget, nameless at once, so that no row of the
    // old rows is found by its name next to its new one.
    void clearWidgets();
    // The row widgets made so far, by list row.
    QWidget *widgetAt(int modelRow) const;
    void setDropsEnabled(bool on);

    // A drop at `pos` (viewport coordinates) of the row with `id`: the tree
    // row it came from and the one it landed on, or nothing when the drop
    // carries no row or names one that is gone.
    std::optional<std::pair<int, int>> dropTarget(const QMimeData *mime, const QPoint &pos) const;
    // What a drop at `pos` does: reports the rows, or nothing.
    void takeDrop(const QMimeData *mime, const QPoint &pos);

Q_SIGNALS:
    void rowDropped(int oldRow, int newRow);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    BinderRowsModel *m_model;
    QHash<int, QPointer<QWidget>> m_widgets;
    int m_dropRow = -1;
    bool m_syncQueued = false;
};

// The handle a row is dragged by in move mode.
class DragHandle : public QWidget
{
    Q_OBJECT
public:
    DragHandle(const QString &id, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_id;
    QPoint m_pressAt;
    bool m_pressed = false;
};

} // namespace tolvi::contents::ui
