#pragma once

#include "editor/editorops.h"
#include "editor/kit/ui/flowlayout.h"
#include "editor/editorstylesheet.h"
#include "common/theme/tolvicolors.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QTextBlock;
class QTextCursor;

namespace tolvi::editor {

// The on-screen form of one engine editor. The engine is the only source of
// truth: the QTextDocument here is a mirror that changes only when the engine
// reports a change (Qt's own undo is off), one block per node in order, with
// the engine's line feed inside a paragraph written as U+2028 so block
// offsets equal engine offsets. Input becomes engine requests; nothing typed
// edits the mirror directly. What Qt cannot draw (thick, coloured and dotted
// lines over and under text, a square caret) is painted over the layout.
// UI thread only.
class EditorView : public QTextEdit
{
    Q_OBJECT
public:
    // Asked in order before the view's own key handling; true when handled.
    using KeyHandler = std::function<bool(QKeyEvent *)>;
    // A press of exactly the right button: where (global) and the document
    // position nearest to it.
    using RightClick = std::function<void(QPoint global, std::optional<kit::DocumentPosition> at)>;

    explicit EditorView(QWidget *parent = nullptr);
    ~EditorView() override;

    // The editor to show (null shows nothing and ignores keys); the mirror is
    // built once from its document.
    void setEditor(std::shared_ptr<EditorOps> ops);
    const std::shared_ptr<EditorOps> &ops() const { return m_ops; }
    // Re-formats every block. selection and caret are the colours of the
    // selection (drawn beneath the text, which keeps its colour) and caret.
    void setStylesheet(EditorStylesheet sheet, QColor selection, QColor caret, QColor background);
    const EditorStylesheet &stylesheet() const { return m_sheet; }
    // A script has no line break inside a paragraph: Shift+Enter splits.
    void setScript(bool isScript) { m_isScript = isScript; }
    // A fresh paragraph id for Enter, avoiding every id in use.
    void setNewIdFunction(std::function<QString()> newId) { m_newId = std::move(newId); }
    void setKeyHandlers(QList<KeyHandler> handlers) { m_keyHandlers = std::move(handlers); }
    void setRightClick(RightClick callback) { m_rightClick = std::move(callback); }
    // Null: the engine's own undo and redo.
    void setUndoRedo(std::function<void()> undo, std::function<void()> redo);

    // In viewport coordinates.
    std::optional<kit::DocumentPosition> positionAt(QPoint viewportPoint) const;
    // The caret rectangle of a position in viewport coordinates; none for a
    // node the mirror does not hold.
    std::optional<QRect> rectFor(const kit::DocumentPosition &position) const;
    // The left edge of the text column in viewport coordinates.
    int columnLeft() const;
    // Lays the whole scene out, so the scroll range is its real one; until
    // then the layout estimates the part it has not reached.
    void layOutWhole();

    // The input method's uncommitted text, shown here only.
    QString preeditText() const { return m_preedit; }
    // Node ids of the blocks in order (for checks of the mirror).
    const QList<QString> &blockIds() const { return m_ids; }
    static QString mirrorText(const QString &engineText);
    QTextCharFormat charFormatFor(const QList<kit::Attribution> &marks, const TextStyle &blockStyle) const;
    QTextBlockFormat blockFormatFor(const kit::Node &node, bool isLast) const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // After every change of layout or scroll; the AI-mark layer places its
    // sparkles again.
    void relaid();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *) const override { return false; }
    void insertFromMimeData(const QMimeData *) override {}

private:
    void rebuild();
    void onChanges(const QList<kit::ChangeEvent> &events);
    QSet<QString> syncBlockOrder();
    void insertBlockFor(int index, const kit::Node &node);
    void removeBlockAt(int index);
    void setBlockContent(int index, const kit::Node &node);
    // True when it changed the mirror (and Qt repaints the block).
    bool formatBlock(int index, const kit::Node &node);
    // Appends node as a new block (the document's first block when first)
    // with its block and character formats already applied.
    void insertFormatted(QTextCursor &cursor, const kit::Node &node, bool first, bool isLast);
    void formatAll();
    void mirrorSelection();
    // Qt drops a block's shaped glyphs once it is laid out, and every caret
    // query (its x for the next move, the caret's rectangle, the input
    // method's rectangle) and paint would shape the caret's paragraph again:
    // its block keeps them, and only its block.
    void keepGlyphsOf(int blockNumber, int offset);
    void releaseGlyphs();
    FlowLayout *flow() const;
    // Scrolls the caret into view as Qt's own view does, from the caret's
    // own rectangle.
    void showCaret();
    // Repaints where the caret was and where it is.
    void updateCaretArea();
    // A move by line (Up, Down, Home, End) from a mirror position, made here
    // where Qt's cursor would find no lines: in or into a long block laid
    // out in pieces. None: Qt's move holds.
    std::optional<int> moveByLine(int position, int key);
    void updateColumn();

    std::optional<kit::DocumentPosition> engineAt(int mirrorPosition) const;
    int mirrorAt(const kit::DocumentPosition &position) const;
    // The block of a node, -1 when the mirror holds none.
    int blockIndexOf(const QString &nodeId) const;
    void select(int anchor, int position, kit::SelectionChangeType type);
    bool editable() const;
    void ensureSelection();
    void typeText(const QString &text);
    void deleteBackward(bool forward);
    void splitAtCaret();
    void removeSelectionInto(QList<kit::RequestPtr> &requests) const;
    QString selectedFlatText() const;
    void paste(const QString &text);
    void copySelection(bool cut);
    void undoRedo(bool redo);
    void paintRendered(QPainter &painter, const QRectF &clip);
    void paintDecorations(QPainter &painter, const QRectF &clip);
    void paintPreedit(QPainter &painter);
    std::optional<FlowLayout::Part> preeditPart() const;
    void paintCaret(QPainter &painter);
    void restartBlink();

    std::shared_ptr<EditorOps> m_ops;
    int m_listener = -1;
    EditorStylesheet m_sheet;
    QColor m_selectionColor;
    QColor m_caretColor;
    QColor m_background;
    bool m_isScript = false;
    std::function<QString()> m_newId;
    QList<KeyHandler> m_keyHandlers;
    RightClick m_rightClick;
    std::function<void()> m_undo, m_redo;

    QList<QString> m_ids;
    // Each block's node as it was last formatted, so a change event that
    // leaves a node as it was (a marks pass names every node) costs nothing.
    struct Formatted
    {
        kit::Node node;
        bool isLast = false;
    };
    QHash<QString, Formatted> m_formatted;
    bool m_applying = false;
    int m_glyphBlock = -1;
    int m_pressAnchor = -1;
    QString m_preedit;
    int m_preeditCursor = 0;
    int m_preeditBlock = -1;
    int m_preeditOffset = 0; // in its block
    // In content coordinates.
    QRect m_caretArea;
    // The x an Up or Down keeps to while the caret stays where the last one
    // left it.
    double m_goalX = 0;
    int m_goalPosition = -1;
    QTimer m_blink;
    bool m_caretOn = true;
};

} // namespace tolvi::editor
