#pragma once

#include <QAbstractTextDocumentLayout>
#include <QBasicTimer>
#include <QList>
#include <QTextLayout>

#include <memory>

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
// set when it is next asked for.
//
// A paragraph longer than the piece threshold is laid out in pieces of its
// own, each a QTextLayout over a stretch of the paragraph that starts where
// one of its lines starts, so a key lays out again only the piece it falls
// in (and more only while the lines do not meet the old ones again): Qt
// lays a changed paragraph out whole, about a quarter of a second for a
// megabyte. The lines come out where Qt's would, since greedy breaking from
// a line start depends only on the text after it. Such a block's own
// QTextLayout keeps no lines, so whatever needs its lines (the caret, moves
// by line, the input method's text) asks parts() and partAt() here. UI
// thread only.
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
    // Reports the document's size if laying out on demand changed it.
    void settleSize() const { emitSizeIfChanged(); }

    // Blocks longer than this many characters are laid out in pieces (0:
    // never).
    void setPieceThreshold(int characters);
    int pieceThreshold() const { return m_pieceThreshold; }

    // A laid-out stretch of a block: its QTextLayout, placed in the
    // document, the block offset of the layout's first character and the
    // layout's lines that show. A piece's layout holds a line before and
    // after its own, far off: Qt's layout of a paragraph depends on where
    // its runs of text start, and treats a layout's last line as the
    // paragraph's.
    struct Part
    {
        QTextLayout *layout = nullptr;
        int offset = 0;
        int firstLine = 0;
        int pastLine = 0;
    };
    bool isPieced(const QTextBlock &block) const;
    // The block's own layout, or its pieces in order; laid out and placed.
    QList<Part> parts(const QTextBlock &block) const;
    // The part that holds a block offset (at a boundary the later one, as a
    // line holds the position it starts at).
    Part partAt(const QTextBlock &block, int offset) const;
    // The input method's text at a block offset of a pieced block, laid out
    // in its piece alone (an empty text clears it). A later change of the
    // block clears it too.
    void setPreedit(const QTextBlock &block, int offset, const QString &text,
                    const QList<QTextLayout::FormatRange> &formats);
    // Only the piece holding the caret keeps its shaped glyphs (a block
    // number of -1 keeps none).
    void keepGlyphsAt(int blockNumber, int offset);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    void timerEvent(QTimerEvent *event) override;

private:
    // Heights and tops, a piece's and a block's, in 1/64 px, as Qt's layout
    // sums them, so tops come out equal.
    struct Piece
    {
        int start = 0; // in the block's text
        int length = 0;
        std::shared_ptr<QTextLayout> layout;
        int textStart = 0; // of the layout's text, in the block's
        int firstLine = 0;
        int pastLine = 0;
        qint64 top = 0;     // from the block's top
        qint64 advance = 0; // the sum of its line heights
        qint64 bottom = 0;  // its last line's bottom from its top
        // The wrap mode its first line starts with: Qt's layout falls back to
        // word wrap for the rest of a paragraph once a word did not fit.
        QTextOption::WrapMode wrap = QTextOption::WordWrap;
        QRectF box; // its lines' bounding rectangle in its own coordinates
    };
    using Pieces = QList<Piece>;
    struct Entry
    {
        int margin = 0; // the gap above the block, shared with the one above
        int height = 0; // from the block's top to the next block's gap
        bool laid = false;
        std::shared_ptr<Pieces> pieces;
    };
    // What a block's lines are laid out with.
    struct Geometry
    {
        QTextBlockFormat format;
        QTextOption option;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        double scale = 1;
        bool anywhere = false;
        int xLeft = 0, xRight = 0, left = 0, right = 0;
    };
    // An edit within one block, in its offsets.
    struct Edit
    {
        int from = 0;
        int removed = 0;
        int added = 0;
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
    void layOutBlock(int blockNumber, const std::shared_ptr<Pieces> &old = {}, const Edit *edit = nullptr) const;
    Geometry geometryOf(const QTextBlock &block) const;
    // Makes the layout's next line below y; false when its text is done.
    bool makeLine(QTextLayout *tl, Geometry &g, bool firstLine, qint64 &y, qint64 &bottom) const;
    std::shared_ptr<Pieces> layOutPieces(const QTextBlock &block, Geometry &g, const std::shared_ptr<Pieces> &old,
                                         const Edit *edit) const;
    void finishPieces(Pieces &pieces) const;
    // A layout over [from, to) of the block's text, with its formats.
    std::shared_ptr<QTextLayout> pieceLayout(const QTextBlock &block, const QString &text, int from, int to,
                                             const QTextOption &option) const;
    // Where Qt's layout of the whole block starts the run of text that holds
    // offset.
    static int runStart(const QList<int> &boundaries, int offset);
    QList<int> runBoundaries(const QTextBlock &block, const QString &text) const;
    Part partOf(const Piece &piece) const;
    int pieceAt(const Pieces &pieces, int offset) const;
    // A block's lines' bounding rectangle in its layout's coordinates.
    QRectF boxOf(const QTextBlock &block) const;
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
    int m_pieceThreshold = 0;
    mutable int m_glyphBlock = -1;
    mutable QTextLayout *m_glyphLayout = nullptr;
};

} // namespace tolvi::editor
