#include "flowlayout.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPaintDevice>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tolvi::editor {

namespace {

// Qt's layout sums in 1/64 px, truncating each measure it takes in.
int fixed(double r)
{
    return int(r * 64.0);
}

double real(qint64 f)
{
    return double(f) / 64.0;
}

constexpr int chunkSize = 128;
// A change of more blocks than this is laid out when first needed, not at once.
constexpr int eagerBlocks = 16;
constexpr qint64 idleStepNs = 4'000'000;
constexpr double firstStep = 2000;

} // namespace

FlowLayout::FlowLayout(QTextDocument *document) : QAbstractTextDocumentLayout(document)
{
}

int FlowLayout::leftEdge() const
{
    return fixed(document()->rootFrame()->frameFormat().leftMargin());
}

int FlowLayout::contentWidth() const
{
    const QTextFrameFormat ff = document()->rootFrame()->frameFormat();
    return fixed(document()->pageSize().width()) - fixed(ff.leftMargin()) - fixed(ff.rightMargin());
}

// ---- the chunks ------------------------------------------------------------

int FlowLayout::blockCount() const
{
    index();
    return m_chunks.isEmpty() ? 0 : m_firsts.last() + int(m_chunks.last().entries.size());
}

void FlowLayout::index() const
{
    if (m_firsts.size() != m_chunks.size()) {
        m_firsts.resize(m_chunks.size());
        m_tops.resize(m_chunks.size());
        m_indexed = 0;
    }
    for (int c = std::max(0, m_indexed); c < m_chunks.size(); ++c) {
        m_firsts[c] = c == 0 ? 0 : m_firsts[c - 1] + int(m_chunks[c - 1].entries.size());
        m_tops[c] = c == 0 ? 0 : m_tops[c - 1] + m_chunks[c - 1].sum;
    }
    m_indexed = int(m_chunks.size());
}

int FlowLayout::chunkOf(int blockNumber) const
{
    index();
    const auto it = std::upper_bound(m_firsts.begin(), m_firsts.end(), blockNumber);
    return std::max(0, int(it - m_firsts.begin()) - 1);
}

FlowLayout::Entry &FlowLayout::entry(int blockNumber) const
{
    const int c = chunkOf(blockNumber);
    return m_chunks[c].entries[blockNumber - m_firsts[c]];
}

void FlowLayout::setEntry(int blockNumber, const Entry &e) const
{
    const int c = chunkOf(blockNumber);
    Chunk &chunk = m_chunks[c];
    Entry &old = chunk.entries[blockNumber - m_firsts[c]];
    chunk.sum += qint64(e.margin) + e.height - old.margin - old.height;
    chunk.unlaid += int(!e.laid) - int(!old.laid);
    old = e;
    m_indexed = std::min(m_indexed, c + 1);
}

void FlowLayout::reset() const
{
    m_chunks.clear();
    const int count = document()->blockCount();
    for (int i = 0; i < count; i += chunkSize) {
        Chunk chunk;
        chunk.entries.resize(std::min(chunkSize, count - i));
        chunk.unlaid = int(chunk.entries.size());
        m_chunks.append(std::move(chunk));
    }
    m_indexed = 0;
}

void FlowLayout::replace(int first, int removed, int added) const
{
    index();
    const int c = first >= blockCount() ? int(m_chunks.size()) - 1 : chunkOf(first);
    const int at = first - m_firsts[c];
    int ci = c;
    int ai = at;
    for (int left = removed; left > 0 && ci < m_chunks.size();) {
        Chunk &chunk = m_chunks[ci];
        const int take = std::min(left, int(chunk.entries.size()) - ai);
        for (int k = ai; k < ai + take; ++k) {
            chunk.sum -= qint64(chunk.entries[k].margin) + chunk.entries[k].height;
            chunk.unlaid -= int(!chunk.entries[k].laid);
        }
        chunk.entries.remove(ai, take);
        left -= take;
        ++ci;
        ai = 0;
    }
    Chunk &target = m_chunks[c];
    target.entries.insert(at, added, Entry{});
    target.unlaid += added;
    if (target.entries.size() > 2 * chunkSize) {
        QList<Chunk> pieces;
        for (qsizetype i = 0; i < target.entries.size(); i += chunkSize) {
            Chunk piece;
            piece.entries = target.entries.mid(i, chunkSize);
            for (const Entry &e : piece.entries) {
                piece.sum += qint64(e.margin) + e.height;
                piece.unlaid += int(!e.laid);
            }
            pieces.append(std::move(piece));
        }
        m_chunks.remove(c);
        for (qsizetype i = 0; i < pieces.size(); ++i)
            m_chunks.insert(c + i, std::move(pieces[i]));
    }
    for (qsizetype i = m_chunks.size() - 1; i >= 0 && m_chunks.size() > 1; --i)
        if (m_chunks[i].entries.isEmpty())
            m_chunks.remove(i);
    m_indexed = 0;
    index();
}

qint64 FlowLayout::topOf(int blockNumber) const
{
    const int c = chunkOf(blockNumber);
    qint64 y = fixed(document()->rootFrame()->frameFormat().topMargin()) + m_tops[c];
    const QList<Entry> &entries = m_chunks[c].entries;
    const int at = blockNumber - m_firsts[c];
    for (int k = 0; k < at; ++k)
        y += entries[k].margin + entries[k].height;
    return y + entries[at].margin;
}

int FlowLayout::blockAtY(qint64 y) const
{
    index();
    if (m_chunks.isEmpty())
        return -1;
    y -= fixed(document()->rootFrame()->frameFormat().topMargin());
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    const int c = std::max(0, int(it - m_tops.begin()) - 1);
    qint64 top = m_tops[c];
    const QList<Entry> &entries = m_chunks[c].entries;
    for (int k = 0; k < entries.size(); ++k) {
        top += entries[k].margin + entries[k].height;
        if (y < top)
            return m_firsts[c] + k;
    }
    return m_firsts[c] + int(entries.size()) - 1;
}

int FlowLayout::firstUnlaid() const
{
    index();
    for (int c = 0; c < m_chunks.size(); ++c) {
        if (m_chunks[c].unlaid == 0)
            continue;
        const QList<Entry> &entries = m_chunks[c].entries;
        for (int k = 0; k < entries.size(); ++k)
            if (!entries[k].laid)
                return m_firsts[c] + k;
    }
    return -1;
}

bool FlowLayout::whollyLaid() const
{
    return std::all_of(m_chunks.begin(), m_chunks.end(), [](const Chunk &c) { return c.unlaid == 0; });
}

qint64 FlowLayout::laidHeight() const
{
    const int u = firstUnlaid();
    const QTextFrameFormat ff = document()->rootFrame()->frameFormat();
    if (u < 0) {
        index();
        const qint64 sum = m_chunks.isEmpty() ? 0 : m_tops.last() + m_chunks.last().sum;
        return fixed(ff.topMargin()) + sum + fixed(ff.bottomMargin());
    }
    return topOf(u) - entry(u).margin;
}

// ---- laying out ------------------------------------------------------------

int FlowLayout::marginBefore(const QTextBlock &block) const
{
    const QTextBlock previous = block.previous();
    if (!previous.isValid())
        return 0;
    double margin = std::max(block.blockFormat().topMargin(), previous.blockFormat().bottomMargin());
    if (margin > 0 && paintDevice())
        margin *= double(paintDevice()->logicalDpiY()) / 96.0;
    return fixed(margin);
}

FlowLayout::Geometry FlowLayout::geometryOf(const QTextBlock &b) const
{
    Geometry g;
    const QTextBlockFormat bf = b.blockFormat();
    g.format = bf;
    const Qt::LayoutDirection dir = b.textDirection();
    g.direction = dir;
    g.scale = paintDevice() && paintDevice()->logicalDpiY() != 96 ? double(paintDevice()->logicalDpiY()) / 96.0 : 1.0;

    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(dir);
    option.setTabs(bf.tabPositions());
    Qt::Alignment align = document()->defaultTextOption().alignment();
    if (bf.hasProperty(QTextFormat::BlockAlignment))
        align = bf.alignment();
    option.setAlignment(QStyle::visualAlignment(dir, align));
    if (bf.nonBreakableLines() || document()->pageSize().width() < 0)
        option.setWrapMode(QTextOption::ManualWrap);
    g.option = option;
    g.anywhere = option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;

    int extra = 0;
    if (document()->defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
        extra = fixed(QFontMetricsF(b.charFormat().font()).horizontalAdvance(QChar(0x21B5)));
    double indentSteps = bf.indent();
    if (auto *list = qobject_cast<QTextList *>(document()->objectForFormat(bf)))
        indentSteps += list->format().indent();
    const int indent = qFuzzyIsNull(indentSteps) ? 0 : fixed(indentSteps * g.scale * document()->indentWidth());
    const int totalLeft = fixed(bf.leftMargin()) + (dir == Qt::RightToLeft ? extra : indent);
    const int totalRight = fixed(bf.rightMargin()) + (dir == Qt::RightToLeft ? indent : extra);
    g.xLeft = leftEdge();
    g.xRight = g.xLeft + contentWidth();
    g.left = g.xLeft + totalLeft;
    g.right = g.xRight - totalRight;
    return g;
}

bool FlowLayout::makeLine(QTextLayout *tl, Geometry &g, bool firstLine, qint64 &y, qint64 &bottom) const
{
    QTextLine line = tl->createLine();
    if (!line.isValid())
        return false;
    const QTextBlockFormat &bf = g.format;
    line.setLeadingIncluded(true);
    int left = std::max(g.xLeft, g.left);
    int right = std::min(g.xRight, g.right);
    const int textIndent = firstLine ? fixed(bf.textIndent()) : 0;
    if (g.direction == Qt::LeftToRight)
        left += textIndent;
    else
        right -= textIndent;
    line.setLineWidth(real(right - left));
    if (fixed(line.naturalTextWidth()) > right - left) {
        line.setLineWidth(real(right - left));
        if (fixed(line.naturalTextWidth()) > right - left) {
            // A word wider than the column: Qt breaks it anywhere once, and
            // wraps at words alone from then on.
            if (g.anywhere) {
                g.option.setWrapMode(QTextOption::WrapAnywhere);
                tl->setTextOption(g.option);
            }
            line.setLineWidth(std::max(line.naturalTextWidth(), real(right - left)));
            if (g.anywhere) {
                g.option.setWrapMode(QTextOption::WordWrap);
                tl->setTextOption(g.option);
            }
        }
    }
    const double raw = std::ceil(line.ascent() + line.descent() + line.leading());
    const int lineHeight = fixed(bf.lineHeight(raw, g.scale));
    const int lineBottom = fixed(bf.lineHeight(line.height(), g.scale));
    int adjustment = 0;
    if (bf.lineHeightType() == QTextBlockFormat::FixedHeight)
        adjustment = fixed(line.ascent() + std::max(line.leading(), 0.0)) - (lineHeight * 4) / 5;
    else if (bf.lineHeightType() == QTextBlockFormat::MinimumHeight)
        adjustment = fixed(line.height()) - lineHeight;
    line.setPosition(QPointF(real(left - g.xLeft), real(y - adjustment)));
    bottom = y + lineBottom;
    y += lineHeight;
    return true;
}

void FlowLayout::layOutBlock(int blockNumber, const std::shared_ptr<Pieces> &old, const Edit *edit) const
{
    const QTextBlock b = document()->findBlockByNumber(blockNumber);
    Entry e;
    e.laid = true;
    if (!b.isValid() || !b.isVisible()) {
        setEntry(blockNumber, e);
        return;
    }
    e.margin = marginBefore(b);
    QTextLayout *tl = b.layout();
    Geometry g = geometryOf(b);
    if (m_pieceThreshold > 0 && b.length() - 1 > m_pieceThreshold && g.option.wrapMode() != QTextOption::ManualWrap) {
        tl->setTextOption(g.option);
        tl->clearLayout();
        e.pieces = layOutPieces(b, g, old, edit);
        const Piece &last = e.pieces->last();
        e.height = int(std::max(last.top + last.advance, last.top + last.bottom));
        setEntry(blockNumber, e);
        place(b);
        return;
    }
    tl->setTextOption(g.option);
    qint64 y = 0;
    qint64 bottom = 0;
    bool firstLine = true;
    tl->beginLayout();
    while (makeLine(tl, g, firstLine, y, bottom))
        firstLine = false;
    tl->endLayout();
    e.height = int(std::max(y, bottom));
    setEntry(blockNumber, e);
    place(b);
}

// ---- pieces of a long block ------------------------------------------------

namespace {

// Qt's layout never lets a run of text (an item it shapes as one) grow past
// this, counting from the run's start.
constexpr int longestRun = 4096;
// Where a piece's lines go that are not its own.
constexpr double farAbove = -1e7;
constexpr double farBelow = 1e7;

} // namespace

void FlowLayout::setPieceThreshold(int characters)
{
    characters = std::max(0, characters);
    if (characters == m_pieceThreshold)
        return;
    m_pieceThreshold = characters;
    if (document()->documentLayout() == this && !m_chunks.isEmpty())
        documentChanged(0, 0, document()->characterCount());
}

QList<int> FlowLayout::runBoundaries(const QTextBlock &b, const QString &text) const
{
    // A run starts where the character format changes and around each tab
    // and line separator (items of their own); other runs (scripts,
    // directions) are not followed.
    QList<int> out{0};
    int lastFormat = -1;
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.charFormatIndex() != lastFormat && f.position() > b.position())
            out.append(f.position() - b.position());
        lastFormat = f.charFormatIndex();
    }
    QList<int> separators;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\t' || c == QChar::LineSeparator) {
            separators.append(int(i));
            separators.append(int(i) + 1);
        }
    }
    if (!separators.isEmpty()) {
        QList<int> merged;
        merged.reserve(out.size() + separators.size());
        std::merge(out.begin(), out.end(), separators.begin(), separators.end(), std::back_inserter(merged));
        out = std::move(merged);
    }
    return out;
}

int FlowLayout::runStart(const QList<int> &boundaries, int offset)
{
    const auto it = std::upper_bound(boundaries.begin(), boundaries.end(), offset);
    const int start = it == boundaries.begin() ? 0 : *(it - 1);
    return start + (offset - start) / longestRun * longestRun;
}

std::shared_ptr<QTextLayout> FlowLayout::pieceLayout(const QTextBlock &b, const QString &text, int from, int to,
                                                     const QTextOption &option) const
{
    auto tl = std::make_shared<QTextLayout>(text.mid(from, to - from), document()->defaultFont(), paintDevice());
    tl->setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    const int at = b.position();
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const int s = std::max(f.position() - at, from);
        const int z = std::min(f.position() - at + f.length(), to);
        if (s < z)
            formats.append({s - from, z - s, f.charFormat()});
    }
    tl->setFormats(formats);
    return tl;
}

namespace {

// Lays out the line that holds the characters before a piece's own, so its
// runs start where the whole paragraph's do; false when the line cannot be
// made to end there.
bool leadIn(QTextLayout *tl, int length)
{
    const QTextOption option = tl->textOption();
    QTextOption anywhere = option;
    anywhere.setWrapMode(QTextOption::WrapAnywhere);
    tl->setTextOption(anywhere);
    QTextLine line = tl->createLine();
    // Columns count glyphs: a ligature makes the line overshoot.
    for (int columns = length, tries = 0; columns > 0 && tries < 4; ++tries) {
        line.setNumColumns(columns);
        if (line.textLength() == length)
            break;
        columns -= line.textLength() - length;
    }
    line.setPosition(QPointF(0, farAbove));
    tl->setTextOption(option);
    return line.textLength() == length;
}

} // namespace

int FlowLayout::pieceAt(const Pieces &pieces, int offset) const
{
    const auto it = std::upper_bound(pieces.begin(), pieces.end(), offset,
                                     [](int o, const Piece &p) { return o < p.start; });
    return std::max(0, int(it - pieces.begin()) - 1);
}

std::shared_ptr<FlowLayout::Pieces> FlowLayout::layOutPieces(const QTextBlock &b, Geometry &g,
                                                              const std::shared_ptr<Pieces> &old,
                                                              const Edit *edit) const
{
    const QString text = b.text();
    const int length = int(text.size());
    const int target = std::max(1, m_pieceThreshold / 2);
    // Pieces shorter than this are joined to the next.
    const int shortest = target / 4;
    const QList<int> boundaries = runBoundaries(b, text);
    auto out = std::make_shared<Pieces>();
    // The old pieces that may stay, their starts moved by the edit.
    Pieces kept;
    int from = 0;
    QTextOption::WrapMode wrap = g.option.wrapMode();
    if (old && edit && !old->isEmpty()) {
        int first = pieceAt(*old, edit->from);
        // An edit in a line's first word may pull it up onto the line
        // before, which may stand in the piece before.
        const Piece &holder = (*old)[first];
        if (first > 0 && holder.firstLine < holder.pastLine
            && edit->from <= holder.start + holder.layout->lineAt(holder.firstLine).textLength())
            --first;
        for (int i = 0; i < first; ++i)
            out->append((*old)[i]);
        from = (*old)[first].start;
        wrap = (*old)[first].wrap;
        const int delta = edit->added - edit->removed;
        for (int i = first + 1; i < old->size(); ++i) {
            // A kept piece's text and runs must be as they were: its layout
            // holds text from before its start.
            const Piece &p = (*old)[i];
            if (p.textStart < edit->from + edit->removed)
                continue;
            Piece moved = p;
            moved.start += delta;
            moved.textStart += delta;
            if (runStart(boundaries, moved.start) == moved.textStart)
                kept.append(moved);
        }
    }
    qsizetype next = 0; // the first kept piece still to be met
    bool met = false;
    while (!met && from < length) {
        // Over the piece's stretch and some text beyond it, so its last line
        // breaks as it would in the whole paragraph.
        for (int beyond = 2048;; beyond *= 2) {
            const int to = std::min(length, from + target + beyond);
            Geometry pg = g;
            int textStart = runStart(boundaries, from);
            std::shared_ptr<QTextLayout> tl = pieceLayout(b, text, textStart, to, pg.option);
            tl->beginLayout();
            if (textStart < from && !leadIn(tl.get(), from - textStart)) {
                tl->endLayout();
                textStart = from;
                tl = pieceLayout(b, text, textStart, to, pg.option);
                tl->beginLayout();
            }
            const int firstLine = tl->lineCount();
            if (wrap != pg.option.wrapMode()) {
                pg.option.setWrapMode(wrap);
                tl->setTextOption(pg.option);
            }
            qint64 py = 0;
            qint64 bottom = 0;
            int at = from; // where the next line starts
            bool overrun = false;
            for (;;) {
                if (at > from && at < length) {
                    while (next < kept.size() && kept[next].start < at)
                        ++next;
                    if (next < kept.size() && kept[next].start == at && kept[next].wrap == pg.option.wrapMode()
                        && at - from >= shortest) {
                        met = true;
                        break;
                    }
                    if (at - from >= target)
                        break;
                }
                if (!makeLine(tl.get(), pg, from == 0 && at == 0, py, bottom))
                    break;
                const QTextLine line = tl->lineAt(tl->lineCount() - 1);
                at = textStart + line.textStart() + line.textLength();
                if (to < length && at >= to) {
                    overrun = true;
                    break;
                }
            }
            const int pastLine = tl->lineCount();
            if (!overrun && at < to) {
                // The paragraph goes on: its next line, so this piece's last
                // is not taken for the paragraph's.
                QTextLine after = tl->createLine();
                if (after.isValid()) {
                    after.setLineWidth(real(contentWidth()));
                    after.setPosition(QPointF(0, farBelow));
                }
            }
            tl->endLayout();
            if (overrun) {
                met = false;
                continue;
            }
            Piece p;
            p.start = from;
            p.length = at - from;
            p.layout = tl;
            p.textStart = textStart;
            p.firstLine = firstLine;
            p.pastLine = pastLine;
            p.advance = py;
            p.bottom = bottom;
            p.wrap = wrap;
            out->append(p);
            from = at;
            wrap = pg.option.wrapMode();
            break;
        }
    }
    if (met)
        for (qsizetype i = next; i < kept.size(); ++i)
            out->append(kept[i]);
    finishPieces(*out);
    return out;
}

void FlowLayout::finishPieces(Pieces &pieces) const
{
    qint64 top = 0;
    for (Piece &p : pieces) {
        p.top = top;
        top += p.advance;
        p.layout->setCacheEnabled(p.layout.get() == m_glyphLayout);
        // As Qt bounds a layout's lines, over the piece's own.
        QRectF box;
        double xmax = 0;
        for (int k = p.firstLine; k < p.pastLine; ++k) {
            const QTextLine line = p.layout->lineAt(k);
            const QRectF r(line.x(), line.y(), std::max(line.width(), line.naturalTextWidth()), line.height());
            xmax = std::max(xmax, r.right());
            box = k == p.firstLine ? r : QRectF(QPointF(std::min(box.left(), r.left()), std::min(box.top(), r.top())),
                                                QPointF(std::max(box.right(), r.right()),
                                                        std::max(box.bottom(), r.bottom())));
        }
        box.setRight(std::max(box.right(), xmax));
        p.box = box;
    }
}

FlowLayout::Part FlowLayout::partOf(const Piece &p) const
{
    return {p.layout.get(), p.textStart, p.firstLine, p.pastLine};
}

void FlowLayout::place(const QTextBlock &block) const
{
    QTextLayout *tl = block.layout();
    const qint64 top = topOf(block.blockNumber());
    const QPointF at(real(leftEdge()), real(top));
    if (tl->position() != at)
        tl->setPosition(at);
    if (const auto &pieces = entry(block.blockNumber()).pieces)
        for (const Piece &p : *pieces)
            p.layout->setPosition(QPointF(at.x(), real(top + p.top)));
}

QRectF FlowLayout::boxOf(const QTextBlock &block) const
{
    const auto &pieces = entry(block.blockNumber()).pieces;
    if (!pieces)
        return block.layout()->boundingRect();
    // As Qt bounds a layout's lines, over every piece's.
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    bool any = false;
    for (const Piece &p : *pieces) {
        if (p.firstLine >= p.pastLine)
            continue;
        const double top = real(p.top);
        xmin = any ? std::min(xmin, p.box.left()) : p.box.left();
        ymin = any ? std::min(ymin, top + p.box.top()) : top + p.box.top();
        xmax = std::max(xmax, p.box.right());
        ymax = any ? std::max(ymax, top + p.box.bottom()) : top + p.box.bottom();
        any = true;
    }
    return any ? QRectF(xmin, ymin, xmax - xmin, ymax - ymin) : QRectF();
}

bool FlowLayout::isPieced(const QTextBlock &block) const
{
    if (!block.isValid() || !synced() || m_chunks.isEmpty())
        return false;
    layOutThrough(block.blockNumber());
    return bool(entry(block.blockNumber()).pieces);
}

QList<FlowLayout::Part> FlowLayout::parts(const QTextBlock &block) const
{
    if (!block.isValid())
        return {};
    if (!isPieced(block)) {
        blockBoundingRect(block);
        return {{block.layout(), 0, 0, block.layout()->lineCount()}};
    }
    place(block);
    QList<Part> out;
    for (const Piece &p : *entry(block.blockNumber()).pieces)
        out.append(partOf(p));
    return out;
}

FlowLayout::Part FlowLayout::partAt(const QTextBlock &block, int offset) const
{
    if (!block.isValid())
        return {};
    if (!isPieced(block)) {
        blockBoundingRect(block);
        return {block.layout(), 0, 0, block.layout()->lineCount()};
    }
    place(block);
    const Pieces &pieces = *entry(block.blockNumber()).pieces;
    return partOf(pieces[pieceAt(pieces, offset)]);
}

void FlowLayout::setPreedit(const QTextBlock &block, int offset, const QString &text,
                            const QList<QTextLayout::FormatRange> &formats)
{
    if (!isPieced(block))
        return;
    const int n = block.blockNumber();
    Entry e = entry(n);
    auto pieces = std::make_shared<Pieces>(*e.pieces);
    const int k = pieceAt(*pieces, offset);
    Piece &p = (*pieces)[k];
    Geometry g = geometryOf(block);
    const QString blockText = block.text();
    const int length = int(blockText.size());
    const int end = k + 1 < pieces->size() ? (*pieces)[k + 1].start : length;
    // With the input method's text the piece's lines are no longer the
    // paragraph's: it is laid out over its own stretch alone, and given back
    // its lines when the text goes.
    const int to = text.isEmpty() ? std::min(length, end + 2048) : end;
    std::shared_ptr<QTextLayout> tl = pieceLayout(block, blockText, p.textStart, to, g.option);
    if (!text.isEmpty()) {
        tl->setPreeditArea(offset - p.textStart, text);
        QList<QTextLayout::FormatRange> shifted = tl->formats();
        for (QTextLayout::FormatRange f : formats) {
            f.start -= p.textStart;
            shifted.append(f);
        }
        tl->setFormats(shifted);
    }
    qint64 y = 0;
    qint64 bottom = 0;
    tl->beginLayout();
    if (p.textStart < p.start && !leadIn(tl.get(), p.start - p.textStart)) {
        tl->endLayout();
        return;
    }
    const int firstLine = tl->lineCount();
    g.option.setWrapMode(p.wrap);
    tl->setTextOption(g.option);
    for (int at = p.start; (!text.isEmpty() || to == length || at < end)
                           && makeLine(tl.get(), g, k == 0 && at == 0, y, bottom);) {
        const QTextLine line = tl->lineAt(tl->lineCount() - 1);
        at = p.textStart + line.textStart() + line.textLength();
    }
    const int pastLine = tl->lineCount();
    if (to < length) {
        QTextLine after = tl->createLine();
        if (after.isValid()) {
            after.setLineWidth(real(contentWidth()));
            after.setPosition(QPointF(0, farBelow));
        }
    }
    tl->endLayout();
    p.layout = tl;
    p.firstLine = firstLine;
    p.pastLine = pastLine;
    p.advance = y;
    p.bottom = bottom;
    const QRectF before = blockBoundingRect(block);
    finishPieces(*pieces);
    const Piece &last = pieces->last();
    e.height = int(std::max(last.top + last.advance, last.top + last.bottom));
    e.pieces = pieces;
    setEntry(n, e);
    place(block);
    const QRectF after = blockBoundingRect(block);
    emitSizeIfChanged();
    QRectF dirty = before.united(after).adjusted(-4, -4, 4, 4);
    if (before.height() != after.height())
        dirty.setBottom(qreal(INT_MAX));
    dirty.setLeft(0);
    dirty.setRight(qreal(INT_MAX));
    emit update(dirty);
}

void FlowLayout::keepGlyphsAt(int blockNumber, int offset)
{
    QTextLayout *want = nullptr;
    if (blockNumber >= 0 && blockNumber < blockCount()) {
        const QTextBlock b = document()->findBlockByNumber(blockNumber);
        if (isPieced(b))
            want = partAt(b, offset).layout;
    }
    if (want == m_glyphLayout)
        return;
    // The old piece may be gone with an edit; only a piece still held is
    // told.
    if (m_glyphLayout && m_glyphBlock >= 0 && m_glyphBlock < blockCount()) {
        if (const auto &pieces = entry(m_glyphBlock).pieces)
            for (const Piece &p : *pieces)
                if (p.layout.get() == m_glyphLayout)
                    p.layout->setCacheEnabled(false);
    }
    m_glyphLayout = want;
    m_glyphBlock = blockNumber;
    if (want)
        want->setCacheEnabled(true);
}

void FlowLayout::layOutThrough(int blockNumber) const
{
    const int u = firstUnlaid();
    if (u < 0 || u > blockNumber)
        return;
    for (int i = u; i <= blockNumber; ++i)
        if (!entry(i).laid)
            layOutBlock(i);
    if (!whollyLaid() && !m_idle.isActive())
        m_idle.start(10, const_cast<FlowLayout *>(this));
}

void FlowLayout::layOutToY(qint64 y) const
{
    int i = firstUnlaid();
    if (i < 0)
        return;
    const int count = blockCount();
    qint64 gap = topOf(i) - entry(i).margin;
    for (; i < count && gap <= y; ++i) {
        if (!entry(i).laid)
            layOutBlock(i);
        const Entry &e = entry(i);
        gap += e.margin + e.height;
    }
    if (!whollyLaid() && !m_idle.isActive())
        m_idle.start(10, const_cast<FlowLayout *>(this));
}

bool FlowLayout::synced() const
{
    return document()->blockCount() == blockCount();
}

void FlowLayout::layOutWhole() const
{
    if (!synced())
        return;
    const int count = blockCount();
    if (count > 0)
        layOutThrough(count - 1);
    m_idle.stop();
    emitSizeIfChanged();
}

void FlowLayout::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_idle.timerId()) {
        QAbstractTextDocumentLayout::timerEvent(event);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const int count = blockCount();
    for (int i = firstUnlaid(); i >= 0 && i < count && clock.nsecsElapsed() < idleStepNs; ++i)
        if (!entry(i).laid)
            layOutBlock(i);
    if (whollyLaid())
        m_idle.stop();
    emitSizeIfChanged();
}

void FlowLayout::emitSizeIfChanged() const
{
    const QSizeF size = documentSize();
    if (size == m_reportedSize)
        return;
    m_reportedSize = size;
    emit const_cast<FlowLayout *>(this)->documentSizeChanged(size);
}

void FlowLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    QTextDocument *doc = document();
    const int count = doc->blockCount();
    const QRectF everything(QPointF(0, 0), QSizeF(qreal(INT_MAX), qreal(INT_MAX)));
    const bool whole = m_chunks.isEmpty() || doc->pageSize().width() != m_width
                       || (from == 0 && from + charsAdded >= doc->characterCount() - 1);
    const int first = doc->findBlock(from).blockNumber();
    const QTextBlock end = doc->findBlock(from + charsAdded);
    const int lastNew = end.isValid() ? end.blockNumber() : count - 1;
    const int oldLast = lastNew - (count - blockCount());
    if (whole || first < 0 || oldLast < first - 1) {
        m_width = doc->pageSize().width();
        reset();
        // As Qt's layout does: a first stretch at once, so the estimated
        // height (and with it the scroll bar) starts from real lines.
        if (!doc->pageSize().isNull())
            layOutToY(fixed(firstStep));
        m_idle.start(10, this);
        emitSizeIfChanged();
        emit update(everything);
        return;
    }
    const int u = firstUnlaid();
    const bool prefixLaid = u < 0 || u >= first;
    const qint64 gapTop = prefixLaid ? topOf(std::min(first, blockCount() - 1)) - entry(std::min(first, blockCount() - 1)).margin : 0;
    qint64 oldExtent = 0;
    for (int i = first; i <= oldLast; ++i)
        oldExtent += entry(i).margin + entry(i).height;
    const int nextMargin = lastNew + 1 < count ? entry(oldLast + 1).margin : 0;
    // A change inside one long block lays out again only the pieces it
    // reaches.
    std::shared_ptr<Pieces> oldPieces;
    Edit edit;
    if (first == oldLast && first == lastNew && entry(first).laid && entry(first).pieces) {
        oldPieces = entry(first).pieces;
        const Piece &last = oldPieces->last();
        const int oldLength = last.start + last.length;
        const QTextBlock b = doc->findBlockByNumber(first);
        edit = {from - b.position(), charsRemoved, charsAdded};
        const bool composing = std::any_of(oldPieces->begin(), oldPieces->end(),
                                           [](const Piece &p) { return !p.layout->preeditAreaText().isEmpty(); });
        if (composing || edit.from < 0 || edit.from + edit.removed > oldLength
            || oldLength - edit.removed + edit.added != b.length() - 1)
            oldPieces.reset();
    }
    replace(first, oldLast - first + 1, lastNew - first + 1);

    QRectF dirty = everything;
    if (prefixLaid && lastNew - first + 1 <= eagerBlocks) {
        qint64 newExtent = 0;
        for (int i = first; i <= lastNew; ++i) {
            layOutBlock(i, oldPieces, oldPieces ? &edit : nullptr);
            newExtent += entry(i).margin + entry(i).height;
        }
        bool same = newExtent == oldExtent;
        if (lastNew + 1 < count && entry(lastNew + 1).laid) {
            Entry next = entry(lastNew + 1);
            next.margin = marginBefore(doc->findBlockByNumber(lastNew + 1));
            same = same && next.margin == nextMargin;
            setEntry(lastNew + 1, next);
        }
        if (same)
            dirty = QRectF(0, real(gapTop) - 4, qreal(INT_MAX), real(newExtent) + 8);
        else
            dirty.setTop(real(gapTop) - 4);
    } else {
        if (lastNew + 1 < count && entry(lastNew + 1).laid) {
            Entry next = entry(lastNew + 1);
            next.margin = marginBefore(doc->findBlockByNumber(lastNew + 1));
            setEntry(lastNew + 1, next);
        }
        if (prefixLaid)
            dirty.setTop(real(gapTop) - 4);
        if (!m_idle.isActive())
            m_idle.start(10, this);
    }
    emitSizeIfChanged();
    emit update(dirty);
}

// ---- answers ---------------------------------------------------------------

QSizeF FlowLayout::documentSize() const
{
    const double width = std::max(0.0, document()->pageSize().width());
    if (m_chunks.isEmpty())
        return QSizeF(width, 0);
    const int u = firstUnlaid();
    if (u < 0)
        return QSizeF(width, real(laidHeight()));
    // What is laid out in order, stretched over the characters after it, as
    // Qt's view estimates a document its layout has not finished.
    const int laidChars = document()->findBlockByNumber(u).position();
    const qint64 laid = topOf(u) - entry(u).margin;
    const int total = document()->characterCount();
    qint64 height = laid;
    if (laidChars > 0)
        height = qint64(double(laid) * total / laidChars);
    else
        height += qint64(fixed(QFontMetricsF(document()->defaultFont()).lineSpacing())) * blockCount();
    return QSizeF(width, real(height));
}

QRectF FlowLayout::frameBoundingRect(QTextFrame *frame) const
{
    if (frame != document()->rootFrame())
        return QRectF();
    return QRectF(QPointF(0, 0), documentSize());
}

QRectF FlowLayout::blockBoundingRect(const QTextBlock &block) const
{
    if (document()->pageSize().isNull() || !block.isValid() || !block.isVisible() || m_chunks.isEmpty())
        return QRectF();
    const QTextLayout *tl = block.layout();
    // Inside an edit the blocks may differ from what the layout has heard
    // of: the layout as it stands, as Qt's answers then.
    QRectF rect;
    if (synced()) {
        layOutThrough(block.blockNumber());
        place(block);
        rect = boxOf(block);
    } else {
        rect = tl->boundingRect();
    }
    rect.moveTopLeft(tl->position());
    return rect;
}

int FlowLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    const int count = blockCount();
    if (count == 0 || document()->pageSize().isNull() || !synced())
        return -1;
    layOutToY(fixed(point.y()));
    // From the block above the point down: the first the point falls in, or
    // the nearest edge of the gap it falls in.
    const int start = std::max(0, blockAtY(fixed(point.y())) - 1);
    int position = document()->findBlockByNumber(start).position();
    bool exact = false;
    const QTextLayout *hitLayout = nullptr;
    for (int i = start; i < count; ++i) {
        if (!entry(i).laid)
            layOutBlock(i);
        const QTextBlock b = document()->findBlockByNumber(i);
        place(b);
        QTextLayout *tl = b.layout();
        const QRectF box = boxOf(b).translated(tl->position());
        const double py = real(fixed(point.y()));
        const double px = real(fixed(point.x()));
        if (py < box.top()) {
            position = std::max(position, b.position());
            break;
        }
        if (py > box.bottom()) {
            position = std::max(position, b.position() + b.length());
            continue;
        }
        // A long block's pieces from the one above the point's to the one
        // below it: lines may reach over their neighbours' boxes.
        QList<Part> inside = parts(b);
        if (inside.size() > 1) {
            const auto it = std::upper_bound(inside.begin(), inside.end(), py, [](double y, const Part &p) {
                return p.firstLine < p.pastLine && y < p.layout->position().y() + p.layout->lineAt(p.firstLine).y();
            });
            const qsizetype k = std::max<qsizetype>(0, it - inside.begin() - 1);
            const qsizetype from = std::max<qsizetype>(0, k - 1);
            inside = inside.mid(from, std::min<qsizetype>(inside.size(), k + 2) - from);
        }
        const Part &top = inside.first();
        int off = top.firstLine < top.pastLine ? top.offset + top.layout->lineAt(top.firstLine).textStart() : 0;
        for (const Part &part : inside) {
            const QPointF pos = QPointF(px, py) - part.layout->position();
            hitLayout = part.layout;
            bool found = false;
            for (int k = part.firstLine; k < part.pastLine; ++k) {
                const QTextLine line = part.layout->lineAt(k);
                const QRectF lr = line.naturalTextRect();
                if (lr.top() > pos.y()) {
                    off = std::min(off, part.offset + line.textStart());
                } else if (lr.bottom() <= pos.y()) {
                    off = std::max(off, part.offset + line.textStart() + line.textLength());
                } else {
                    exact = lr.left() <= pos.x() && lr.right() >= pos.x();
                    off = part.offset
                          + line.xToCursor(pos.x(), accuracy == Qt::ExactHit ? QTextLine::CursorOnCharacter
                                                                              : QTextLine::CursorBetweenCharacters);
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
        position = b.position() + off;
        break;
    }
    if (accuracy == Qt::ExactHit && !exact)
        return -1;
    int last = document()->rootFrame()->lastPosition();
    if (hitLayout && !hitLayout->preeditAreaText().isEmpty())
        last += int(hitLayout->preeditAreaText().size());
    return std::clamp(position, 0, last);
}

void FlowLayout::draw(QPainter *painter, const PaintContext &context)
{
    if (m_chunks.isEmpty() || document()->pageSize().isNull() || !synced())
        return;
    if (context.clip.isValid())
        layOutToY(fixed(context.clip.bottom()));
    else
        layOutWhole();
    const QTextFrameFormat ff = document()->rootFrame()->frameFormat();
    const QRectF frameClip = QRectF(0, 0, std::max(0.0, document()->pageSize().width()), real(laidHeight()))
                                 .adjusted(real(fixed(ff.leftMargin())), 0, -real(fixed(ff.rightMargin())), 0);
    const int count = blockCount();
    const int start = context.clip.isValid() ? std::max(0, blockAtY(fixed(context.clip.top())) - 1) : 0;
    for (int i = start; i < count; ++i) {
        if (!entry(i).laid)
            break;
        const QTextBlock b = document()->findBlockByNumber(i);
        if (!b.isVisible())
            continue;
        place(b);
        const QTextLayout *tl = b.layout();
        const QRectF r = boxOf(b).translated(tl->position());
        if (context.clip.isValid() && r.top() > context.clip.bottom())
            break;
        if (context.clip.isValid() && r.bottom() < context.clip.y())
            continue;
        const QTextBlockFormat bf = b.blockFormat();
        const QBrush bg = bf.background();
        if (bg != Qt::NoBrush) {
            painter->setBrushOrigin(r.topLeft());
            painter->fillRect(r, bg);
        }
        const int blpos = b.position();
        const int bllen = b.length();
        const QPen oldPen = painter->pen();
        painter->setPen(context.palette.color(QPalette::Text));
        const QList<Part> shown = parts(b);
        // Pieces draw each alone, each clipped to the paint's clip, and to
        // the block's box when a selection shows in the lines Qt's layout of
        // the whole block would draw (from the last wholly above the clip to
        // the last that starts in it), as Qt's clips its text then.
        if (shown.size() > 1) {
            int drawnFrom = 0;
            int drawnTo = bllen;
            if (context.clip.isValid()) {
                bool done = false;
                for (const Part &part : shown) {
                    const int clipy = qRound((context.clip.y() - part.layout->position().y()) * 64);
                    const int clipe = clipy + qRound(context.clip.height() * 64);
                    for (int k = part.firstLine; k < part.pastLine && !done; ++k) {
                        const QTextLine line = part.layout->lineAt(k);
                        const double height = line.ascent() + line.descent() + std::max(0.0, line.leading());
                        if (fixed(line.y()) > clipe) {
                            drawnTo = part.offset + line.textStart();
                            done = true;
                        } else if (fixed(line.y()) + fixed(height) < clipy) {
                            drawnFrom = part.offset + line.textStart();
                        }
                    }
                    if (done)
                        break;
                }
            }
            const bool selected = std::any_of(context.selections.begin(), context.selections.end(), [&](const Selection &s) {
                return s.cursor.hasSelection() && s.cursor.selectionStart() - blpos < drawnTo
                       && s.cursor.selectionEnd() - blpos > drawnFrom;
            });
            QRectF clip = context.clip.isValid() ? (context.clip & frameClip) : frameClip;
            if (selected) {
                QRectF box = r;
                box.setRight(qreal(INT_MAX));
                clip &= box;
            }
            painter->save();
            if (selected || context.clip.isValid())
                painter->setClipRect(clip, Qt::IntersectClip);
        }
        // Of a long block's pieces, those with lines the clip reaches.
        qsizetype firstShown = 0;
        if (shown.size() > 1 && context.clip.isValid()) {
            const auto above = [&](const Part &part, int k) {
                const QTextLine line = part.layout->lineAt(k);
                const double height = line.ascent() + line.descent() + std::max(0.0, line.leading());
                return fixed(line.y()) + fixed(height) < qRound((context.clip.y() - part.layout->position().y()) * 64);
            };
            while (firstShown < shown.size()) {
                const Part &part = shown[firstShown];
                if (part.firstLine < part.pastLine && !above(part, part.pastLine - 1))
                    break;
                ++firstShown;
            }
            firstShown = std::min(firstShown, shown.size() - 1);
        }
        for (qsizetype k = firstShown; k < shown.size(); ++k) {
            QTextLayout *part = shown[k].layout;
            const int off = shown[k].offset;
            const int partStart = shown[k].firstLine < shown[k].pastLine
                                      ? off + part->lineAt(shown[k].firstLine).textStart()
                                      : off;
            const int partEnd = k + 1 < shown.size() ? shown[k + 1].offset
                                                           + shown[k + 1].layout->lineAt(shown[k + 1].firstLine).textStart()
                                                     : bllen;
            if (shown.size() > 1 && context.clip.isValid() && shown[k].firstLine < shown[k].pastLine
                && part->position().y() + part->lineAt(shown[k].firstLine).y() > context.clip.bottom())
                break;
            QList<QTextLayout::FormatRange> selections;
            for (const Selection &range : context.selections) {
                int selStart = range.cursor.selectionStart() - blpos;
                const int selEnd = range.cursor.selectionEnd() - blpos;
                if (selStart < bllen && selEnd > 0 && selEnd > selStart) {
                    selStart = std::max(selStart, off);
                    if (selEnd > selStart)
                        selections.append({selStart - off, selEnd - selStart, range.format});
                } else if (!range.cursor.hasSelection() && range.format.hasProperty(QTextFormat::FullWidthSelection)
                           && b.contains(range.cursor.position()) && range.cursor.position() - blpos >= partStart
                           && (range.cursor.position() - blpos < partEnd || k + 1 == shown.size())) {
                    const QTextLine line = part->lineForTextPosition(range.cursor.position() - blpos - off);
                    QTextLayout::FormatRange o{line.textStart(), line.textLength(), range.format};
                    if (off + o.start + o.length == bllen - 1)
                        ++o.length;
                    selections.append(o);
                }
            }
            part->draw(painter, QPointF(), selections, context.clip.isValid() ? (context.clip & frameClip) : frameClip);
            const int crel = context.cursorPosition - blpos;
            if ((context.cursorPosition >= blpos && crel < bllen && crel >= partStart
                 && (crel < partEnd || k + 1 == shown.size()))
                || (context.cursorPosition < -1 && !part->preeditAreaText().isEmpty())) {
                int cpos = context.cursorPosition;
                if (cpos < -1)
                    cpos = part->preeditAreaPosition() - (cpos + 2);
                else
                    cpos = crel - off;
                part->drawCursor(painter, QPointF(), cpos, m_cursorWidth);
            }
        }
        if (shown.size() > 1)
            painter->restore();
        painter->setPen(oldPen);
    }
}

} // namespace tolvi::editor
