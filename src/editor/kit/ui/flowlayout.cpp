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

void FlowLayout::layOutBlock(int blockNumber) const
{
    const QTextBlock b = document()->findBlockByNumber(blockNumber);
    Entry e;
    e.laid = true;
    if (!b.isValid() || !b.isVisible()) {
        setEntry(blockNumber, e);
        return;
    }
    e.margin = marginBefore(b);
    const QTextBlockFormat bf = b.blockFormat();
    QTextLayout *tl = b.layout();
    const Qt::LayoutDirection dir = b.textDirection();
    const double scale =
        paintDevice() && paintDevice()->logicalDpiY() != 96 ? double(paintDevice()->logicalDpiY()) / 96.0 : 1.0;

    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(dir);
    option.setTabs(bf.tabPositions());
    Qt::Alignment align = document()->defaultTextOption().alignment();
    if (bf.hasProperty(QTextFormat::BlockAlignment))
        align = bf.alignment();
    option.setAlignment(QStyle::visualAlignment(dir, align));
    if (bf.nonBreakableLines() || document()->pageSize().width() < 0)
        option.setWrapMode(QTextOption::ManualWrap);
    tl->setTextOption(option);
    const bool anywhere = option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;

    int extra = 0;
    if (document()->defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
        extra = fixed(QFontMetricsF(b.charFormat().font()).horizontalAdvance(QChar(0x21B5)));
    double indentSteps = bf.indent();
    if (auto *list = qobject_cast<QTextList *>(document()->objectForFormat(bf)))
        indentSteps += list->format().indent();
    const int indent = qFuzzyIsNull(indentSteps) ? 0 : fixed(indentSteps * scale * document()->indentWidth());
    const int totalLeft = fixed(bf.leftMargin()) + (dir == Qt::RightToLeft ? extra : indent);
    const int totalRight = fixed(bf.rightMargin()) + (dir == Qt::RightToLeft ? indent : extra);

    const int xLeft = leftEdge();
    const int xRight = xLeft + contentWidth();
    const int l = xLeft + totalLeft;
    const int r = xRight - totalRight;
    qint64 y = 0;
    qint64 bottom = 0;
    bool firstLine = true;
    tl->beginLayout();
    for (;;) {
        QTextLine line = tl->createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        int left = std::max(xLeft, l);
        int right = std::min(xRight, r);
        const int textIndent = firstLine ? fixed(bf.textIndent()) : 0;
        firstLine = false;
        if (dir == Qt::LeftToRight)
            left += textIndent;
        else
            right -= textIndent;
        line.setLineWidth(real(right - left));
        if (fixed(line.naturalTextWidth()) > right - left) {
            line.setLineWidth(real(right - left));
            if (fixed(line.naturalTextWidth()) > right - left) {
                // A word wider than the column: Qt breaks it anywhere once.
                if (anywhere) {
                    option.setWrapMode(QTextOption::WrapAnywhere);
                    tl->setTextOption(option);
                }
                line.setLineWidth(std::max(line.naturalTextWidth(), real(right - left)));
                if (anywhere) {
                    option.setWrapMode(QTextOption::WordWrap);
                    tl->setTextOption(option);
                }
            }
        }
        const double raw = std::ceil(line.ascent() + line.descent() + line.leading());
        const int lineHeight = fixed(bf.lineHeight(raw, scale));
        const int lineBottom = fixed(bf.lineHeight(line.height(), scale));
        int adjustment = 0;
        if (bf.lineHeightType() == QTextBlockFormat::FixedHeight)
            adjustment = fixed(line.ascent() + std::max(line.leading(), 0.0)) - (lineHeight * 4) / 5;
        else if (bf.lineHeightType() == QTextBlockFormat::MinimumHeight)
            adjustment = fixed(line.height()) - lineHeight;
        line.setPosition(QPointF(real(left - xLeft), real(y - adjustment)));
        bottom = y + lineBottom;
        y += lineHeight;
    }
    tl->endLayout();
    e.height = int(std::max(y, bottom));
    setEntry(blockNumber, e);
    place(b);
}

void FlowLayout::place(const QTextBlock &block) const
{
    QTextLayout *tl = block.layout();
    const QPointF at(real(leftEdge()), real(topOf(block.blockNumber())));
    if (tl->position() != at)
        tl->setPosition(at);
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
    Q_UNUSED(charsRemoved);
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
    replace(first, oldLast - first + 1, lastNew - first + 1);

    QRectF dirty = everything;
    if (prefixLaid && lastNew - first + 1 <= eagerBlocks) {
        qint64 newExtent = 0;
        for (int i = first; i <= lastNew; ++i) {
            layOutBlock(i);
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
    if (synced()) {
        layOutThrough(block.blockNumber());
        place(block);
    }
    QRectF rect = tl->boundingRect();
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
        const QRectF box = tl->boundingRect().translated(tl->position());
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
        const QPointF pos = QPointF(px, py) - tl->position();
        hitLayout = tl;
        int off = 0;
        for (int k = 0; k < tl->lineCount(); ++k) {
            const QTextLine line = tl->lineAt(k);
            const QRectF lr = line.naturalTextRect();
            if (lr.top() > pos.y()) {
                off = std::min(off, line.textStart());
            } else if (lr.bottom() <= pos.y()) {
                off = std::max(off, line.textStart() + line.textLength());
            } else {
                exact = lr.left() <= pos.x() && lr.right() >= pos.x();
                off = line.xToCursor(pos.x(), accuracy == Qt::ExactHit ? QTextLine::CursorOnCharacter
                                                                        : QTextLine::CursorBetweenCharacters);
                break;
            }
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
        const QRectF r = tl->boundingRect().translated(tl->position());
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
        QList<QTextLayout::FormatRange> selections;
        const int blpos = b.position();
        const int bllen = b.length();
        for (const Selection &range : context.selections) {
            const int selStart = range.cursor.selectionStart() - blpos;
            const int selEnd = range.cursor.selectionEnd() - blpos;
            if (selStart < bllen && selEnd > 0 && selEnd > selStart) {
                selections.append({selStart, selEnd - selStart, range.format});
            } else if (!range.cursor.hasSelection() && range.format.hasProperty(QTextFormat::FullWidthSelection)
                       && b.contains(range.cursor.position())) {
                const QTextLine line = tl->lineForTextPosition(range.cursor.position() - blpos);
                QTextLayout::FormatRange o{line.textStart(), line.textLength(), range.format};
                if (o.start + o.length == bllen - 1)
                    ++o.length;
                selections.append(o);
            }
        }
        const QPen oldPen = painter->pen();
        painter->setPen(context.palette.color(QPalette::Text));
        tl->draw(painter, QPointF(), selections, context.clip.isValid() ? (context.clip & frameClip) : frameClip);
        if ((context.cursorPosition >= blpos && context.cursorPosition < blpos + bllen)
            || (context.cursorPosition < -1 && !tl->preeditAreaText().isEmpty())) {
            int cpos = context.cursorPosition;
            if (cpos < -1)
                cpos = tl->preeditAreaPosition() - (cpos + 2);
            else
                cpos -= blpos;
            tl->drawCursor(painter, QPointF(), cpos, m_cursorWidth);
        }
        painter->setPen(oldPen);
    }
}

} // namespace tolvi::editor
