#pragma once

#include <QAbstractTextDocumentLayout>
#include <QBasicTimer>
#include <QList>

class QTextBlockFormat;

namespace tolvi::editor {

// The layout of a document that is one flow of blocks in its root frame (no
// tables, child frames or inline objects), as the editor's mirror is. It
// places blocks and lines exactly where Qt's own document layout would, but
// keeps each block's height in chunks with their sums, so a change lays out
// only the blocks it touched and a block's top is found without walking the
// blocks before it: Qt's layout moves every block after a changed one, on
// every key. Blocks are laid out lazily, as far as a paint, a hit or a
// block's rectangle needs, and the rest in idle steps, the height of what is
// not laid out yet estimated meanwhile; a block's QTextLayout position is
// set when it is next asked for. UI thread only.
class FlowLayout : public QAbstractTextDocumentLayout
{
    Q_OBJECT
    Q_PROPERTY(int cursorWidth READ cursorWidth WRITE setCursorWidth)
public:
    explicit FlowLayout(QTextDocument *document);

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    // The laid-out height with the rest estimated; layOutWhole() first gives
    // the real one.
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    int cursorWidth() const { return m_cursorWidth; }
    void setCursorWidth(int width) { m_cursorWidth = width; }
    void layOutWhole() const;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    void timerEvent(QTimerEvent *event) override;

private:
    // Heights in 1/64 px, as Qt's layout sums them, so tops come out equal.
    struct Entry
    {
        int margin = 0; // the gap above the block, shared with the one above
        int height = 0; // from the block's top to the next block's gap
        bool laid = false;
    };
    struct Chunk
    {
        QList<Entry> entries;
        qint64 sum = 0;
        int unlaid = 0;
    };

    void reset() const;
    void replace(int first, int removed, int added) const;
    void index() const;
    int chunkOf(int blockNumber) const;
    Entry &entry(int blockNumber) const;
    void setEntry(int blockNumber, const Entry &e) const;
    int blockCount() const;
    // False inside an edit the layout has not heard of yet.
    bool synced() const;
    // The y of a block's top (after its gap), exact when every block before it
    // is laid out.
    qint64 topOf(int blockNumber) const;
    // The block whose span [gap top, next gap top) holds y; the last for
    // anything below.
    int blockAtY(qint64 y) const;
    int firstUnlaid() const;
    void layOutThrough(int blockNumber) const;
    void layOutToY(qint64 y) const;
    void layOutBlock(int blockNumber) const;
    int marginBefore(const QTextBlock &block) const;
    // Sets the block's QTextLayout where it now stands.
    void place(const QTextBlock &block) const;
    qint64 laidHeight() const;
    bool whollyLaid() const;
    void emitSizeIfChanged() const;

    int leftEdge() const;
    int contentWidth() const;

    mutable QList<Chunk> m_chunks;
    // Per chunk: the first block and the y of its first gap; valid up to m_indexed.
    mutable QList<int> m_firsts;
    mutable QList<qint64> m_tops;
    mutable int m_indexed = 0;
    mutable QBasicTimer m_idle;
    mutable QSizeF m_reportedSize;
    int m_cursorWidth = 1;
    double m_width = -1;
};

} // namespace tolvi::editor
