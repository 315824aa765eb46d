/*
 * Shows the engine's document in a QTextEdit and turns keys, mouse, input method, clipboard and
 * drops into requests to the engine. Qt's document is a mirror: block n holds node m_ids[n] with
 * the same text offsets. Input runs through methods such as select, typeText and paste to the
 * engine; its listener calls onChanges, which updates blocks and formats and then the cursor.
 * FlowLayout may lay a long block out in pieces, so the caret, line moves and painting go by its
 * parts. Tints, decorations and the caret are painted here around the layout's own drawing.
 */
#include "editorview.h"
#include "flowlayout.h"

#include "editor/attributions.h"
#include "editor/kit/requests.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tolvi::editor {

namespace {

// Decorations Qt cannot draw itself travel on the character format.
enum DecorationProperty {
    // putDecoration writes color, thickness and the dotted flag at the On property plus 1, 2 and
    // 3, so both groups must keep this order with nothing put between.
    UnderlineOn = QTextFormat::UserProperty + 1,
    UnderlineColor,
    UnderlineThickness,
    UnderlineDotted,
    OverlineOn,
    OverlineColor,
    OverlineThickness,
    OverlineDotted,
};

constexpr double defaultThickness = 2.0;

QString blockTypeName(const kit::Node &node)
{
    const auto type = node.blockType();
    if (type && !type->name().isEmpty())
        return type->name();
    return QStringLiteral("paragraph");
}

QString familyFor(const QString &family)
{
    return family == u"monospace" ? QStringLiteral("DejaVu Sans Mono") : family;
}

// on is the first property of a group, UnderlineOn or OverlineOn. When the decoration is off no
// property is set at all, because paintDecorations asks with hasProperty and a property holding
// false would still count.
void putDecoration(QTextCharFormat &f, const TextDecoration &d, quint32 textColor, int on)
{
    if (!d.on)
        return;
    f.setProperty(on, true);
    f.setProperty(on + 1, QColor::fromRgba(d.color.value_or(textColor)));
    f.setProperty(on + 2, d.thickness.value_or(defaultThickness));
    f.setProperty(on + 3, d.dotted);
}

// One control character refuses the whole text: keys such as Escape deliver one, and it must not
// reach the document.
bool isTypable(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Plain text as the editor takes it: every line end and paragraph separator
// a paragraph break, a script's line separators too (a script paragraph
// cannot hold a line break), no control character but tab, and no lone
// surrogate (a stored file must stay valid UTF-8).
QString cleanPasted(const QString &in, bool isScript)
{
    QString s = in;
    // The pairs go first; were lone returns replaced before them, each pair would make two breaks.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    s.replace(QChar(0x2029), u'\n');
    if (isScript)
        s.replace(QChar(0x2028), u'\n');
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == u'\n' || c == u'\t') {
            out.append(c);
        } else if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            out.append(c);
            // The low half is taken along with its high half, so the next round does not see it
            // alone and replace it.
            out.append(s.at(++i));
        } else if (c.isSurrogate()) {
            out.append(QChar(0xFFFD));
        } else if (c.category() != QChar::Other_Control) {
            // Other control characters drop out here. U+2028 is not one of them, so outside a
            // script it stays as a line break within the paragraph.
            out.append(c);
        }
    }
    return out;
}

// Cleaned text (line feeds only) without its blank lines, empty or only
// white space, which plain text puts between paragraphs and which would
// each make an empty paragraph. Every other line stays a paragraph of its
// own: joining lines would glue together the paragraphs of a text that has
// one line each and an empty one here and there.
QString withoutBlankLines(const QString &s)
{
    // For example "a\n \n\nb" becomes "a\nb", while in "a\n\n  b" the two spaces stay, because the
    // skipping ends at the last line feed and not at the last white space. Blank lines at the very
    // start leave one line feed.
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        out.append(s.at(i));
        if (s.at(i) != u'\n')
            continue;
        // Past the blank lines that follow this break, each character looked
        // at twice at most.
        qsizetype last = i;
        for (qsizetype j = i + 1; j < s.size() && s.at(j).isSpace(); ++j)
            if (s.at(j) == u'\n')
                last = j;
        i = last;
    }
    return out;
}

// The lines of a block's layout that reach into [top, bottom] (in the
// layout's own coordinates), as the first and one past the last: lines run
// down the block in order, so the first is found by halving. A long
// paragraph's marks are then drawn on the lines that show, not on each of
// its lines at every paint.
// The lines of a block a paint reaches, and the text they show.
struct ShownLines
{
    int first = 0;
    int past = 0; // one past the last
    // Offsets in the layout's text, with any preedit text counted; to is one past the end.
    int from = 0;
    int to = 0;
};

ShownLines linesWithin(const QTextLayout &layout, double top, double bottom)
{
    // Decorations reach a little over their line's box (an overline above
    // the ascenders).
    constexpr double reach = 16;
    int first = 0;
    int past = layout.lineCount();
    while (first < past) {
        const int mid = first + (past - first) / 2;
        const QTextLine line = layout.lineAt(mid);
        if (line.y() + line.height() + reach < top)
            first = mid + 1;
        else
            past = mid;
    }
    int end = first;
    while (end < layout.lineCount() && layout.lineAt(end).y() - reach <= bottom)
        ++end;
    if (first >= end)
        return {first, end, 0, 0};
    const QTextLine last = layout.lineAt(end - 1);
    return {first, end, layout.lineAt(first).textStart(), last.textStart() + last.textLength()};
}

// Calls paint(line, x1, x2) for each shown line that holds part of the
// layout's text [start, end), moved on past the input method's text when it
// lies after it; x1 <= x2, in the coordinates the layout is placed in.
template <typename Paint>
void eachLineSpan(const QTextLayout &layout, const ShownLines &shown, int start, int end, Paint &&paint)
{
    // A span that starts right at the preedit position lies after it: with 3 letters being
    // composed at 5, [5, 9) is drawn at [8, 12). Line starts and lengths count those letters, so
    // unshifted offsets would mark the wrong text.
    if (!layout.preeditAreaText().isEmpty() && start >= layout.preeditAreaPosition()) {
        const int shift = int(layout.preeditAreaText().size());
        start += shift;
        end += shift;
    }
    if (end <= shown.from || start >= shown.to)
        return;
    const double originX = layout.position().x();
    for (int i = shown.first; i < shown.past; ++i) {
        const QTextLine line = layout.lineAt(i);
        const int a = std::max(start, line.textStart());
        const int z = std::min(end, line.textStart() + line.textLength());
        if (a >= z)
            continue;
        double x1 = originX + line.cursorToX(a);
        double x2 = originX + line.cursorToX(z);
        // In right-to-left text the later offset lies further left.
        if (x2 < x1)
            std::swap(x1, x2);
        paint(line, x1, x2);
    }
}

// Whether a block's text is the mirror of the engine's text, without forming
// the mirror's text: a key in a long paragraph would copy the whole paragraph
// to check one letter.
bool mirrors(const QString &mirrored, const QString &engineText)
{
    if (mirrored.size() != engineText.size())
        return false;
    for (qsizetype i = 0; i < engineText.size(); ++i) {
        const QChar c = engineText.at(i);
        // The same three characters that mirrorText replaces. The two must change together, or a
        // paragraph with a line break would be put in anew on each change.
        const bool lineEnd = c == u'\n' || c == u'\r' || c == QChar(0x2029);
        if (mirrored.at(i) != (lineEnd ? QChar(0x2028) : c))
            return false;
    }
    return true;
}

void drawLine(QPainter &p, double x1, double x2, double top, double thickness, const QColor &color, bool dotted)
{
    const double t = std::max(1.0, std::round(thickness));
    const double y = std::round(top);
    if (!dotted) {
        p.fillRect(QRectF(std::round(x1), y, std::round(x2) - std::round(x1), t), color);
        return;
    }
    // Squares of side t with gaps as wide. From 10 to 15 with t = 2 they stand at 10 and 14, the
    // second cut to 1 so as not to run past the end.
    for (double x = std::round(x1); x < x2; x += 2 * t)
        p.fillRect(QRectF(x, y, std::min(t, x2 - x), t), color);
}

} // namespace

namespace {

// Asked for mark after mark in formatting and painting, so the two attributions are built once and
// kept.
bool isRendered(const kit::Attribution &a)
{
    static const kit::Attribution r0 = kit::Attribution::named(QStringLiteral("rendered0"));
    static const kit::Attribution r1 = kit::Attribution::named(QStringLiteral("rendered1"));
    return a == r0 || a == r1;
}

// Equal but for their rendered-audio marks, which are painted, not formatted.
bool sameApartFromRendered(const kit::Node &a, const kit::Node &b)
{
    if (a.id != b.id || a.type != b.type || a.metadata != b.metadata || a.text.text() != b.text.text())
        return false;
    if (a.text.spans() == b.text.spans())
        return true;
    const auto shown = [](const kit::AttributedText &t) {
        QList<kit::AttributionSpan> out;
        for (const kit::AttributionSpan &s : t.spans())
            if (!isRendered(s.attribution))
                out.append(s);
        return out;
    };
    return shown(a.text) == shown(b.text);
}

} // namespace

EditorView::EditorView(QWidget *parent) : QTextEdit(parent)
{
    setObjectName(QStringLiteral("write.editor"));
    // Qt's own layout moves every block after a changed one on each key.
    auto *flow = new FlowLayout(document());
    // Taken over before setDocumentLayout, which deletes the layout it comes from.
    flow->setPaintDevice(document()->documentLayout()->paintDevice());
    // Laying out 16,000 characters takes a few milliseconds; a paragraph
    // of a megabyte laid out whole, a quarter of a second on every key.
    flow->setPieceThreshold(32768);
    document()->setDocumentLayout(flow);
    // The engine keeps the history. Qt's own would record the changes made to the mirror and could
    // undo them without the engine knowing.
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    // paintCaret draws the caret, so Qt's is given no width.
    setCursorWidth(0);
    setFrameShape(QFrame::NoFrame);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // paintEvent fills every pixel it paints: Qt filling the viewport first
    // would paint it twice on every key.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(0);
    // Qt gives the time of a whole blink, on and off, so each half lasts half of it: 1000 gives
    // 500. Zero or less means a caret that does not blink, and restartBlink then leaves the timer
    // off.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    m_blink.setInterval(flash > 0 ? flash / 2 : 0);
    connect(&m_blink, &QTimer::timeout, this, [this] {
        m_caretOn = !m_caretOn;
        viewport()->update();
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { emit relaid(); });
}

EditorView::~EditorView()
{
    // The listener holds this view's pointer, so it has to go before the view does; -1 means none
    // was added.
    if (m_ops && m_listener >= 0)
        m_ops->editor().removeListener(m_listener);
}

// Takes null to detach. The old listener is removed while m_ops still points to its editor, since
// its number belongs to that one; the preedit state goes because it names a block of the old
// document.
void EditorView::setEditor(std::shared_ptr<EditorOps> ops)
{
    if (m_ops && m_listener >= 0)
        m_ops->editor().removeListener(m_listener);
    m_listener = -1;
    m_ops = std::move(ops);
    m_preedit.clear();
    m_preeditBlock = -1;
    if (m_ops)
        m_listener = m_ops->editor().addListener([this](const QList<kit::ChangeEvent> &events) { onChanges(events); });
    rebuild();
}

void EditorView::setStylesheet(EditorStylesheet sheet, QColor selection, QColor caret, QColor background)
{
    m_sheet = std::move(sheet);
    m_selectionColor = selection;
    m_caretColor = caret;
    m_background = background;
    QPalette pal = palette();
    pal.setColor(QPalette::Base, background);
    setPalette(pal);
    updateColumn();
    formatAll();
    viewport()->update();
}

// An empty function leaves undoRedo to call the engine's own undo or redo.
void EditorView::setUndoRedo(std::function<void()> undo, std::function<void()> redo)
{
    m_undo = std::move(undo);
    m_redo = std::move(redo);
}

// Qt would start a new block at these characters, which would break the match of one block to one
// node. U+2028 breaks the line inside the block, and it replaces one for one, so offsets in the
// mirror and the engine stay equal.
QString EditorView::mirrorText(const QString &engineText)
{
    QString t = engineText;
    for (QChar &c : t) {
        if (c == u'\n' || c == u'\r' || c == QChar(0x2029))
            c = QChar(0x2028);
    }
    return t;
}

// ---- the mirror ------------------------------------------------------------

void EditorView::rebuild()
{
    m_applying = true;
    releaseGlyphs();
    m_ids.clear();
    // Ids may come back with other content, and a stale entry could make onChanges skip a node
    // that needs formatting.
    m_formatted.clear();
    if (!m_ops) {
        document()->clear();
    } else {
        // Cleared inside the edit block, as setPlainText does: the document
        // then sees one change that fills it from empty, which its layout
        // does lazily (the visible part first, the rest in steps), instead of
        // laying out the whole scene before the first paint.
        QTextCursor c(document());
        c.beginEditBlock();
        document()->clear();
        const auto &nodes = m_ops->document().nodes();
        m_ids.reserve(nodes.size());
        // Each block goes in with its final formats, in one pass: formatting
        // afterwards would look every block up again and lay it out twice.
        for (int i = 0; i < nodes.size(); ++i) {
            // A cleared Qt document still has one block, so the first node fills that and later
            // ones add their own.
            insertFormatted(c, nodes[i], i == 0, i == nodes.size() - 1);
            m_ids.append(nodes[i].id);
        }
        // The caret goes in before the change ends. Qt moves a cursor on with
        // text inserted where it stands, so the view's old cursor now stands
        // after the whole scene; placed once the layout knows of the new
        // text, Qt would ask where that old cursor is (to repaint it) and lay
        // the whole scene out before the first paint. Only the caret's own
        // place needs laying out, to show it.
        mirrorSelection();
        c.endEditBlock();
        const auto sel = m_ops->editor().composer().selection();
        const int pos = sel ? mirrorAt(sel->extent) : -1;
        if (pos >= 0 && flow()->isPieced(document()->findBlock(pos)))
            showCaret();
        else
            ensureCursorVisible();
    }
    m_applying = false;
    viewport()->update();
    emit relaid();
}

// One edit block around the loop makes the document report a single change, and formatBlock leaves
// alone what already has the right format.
void EditorView::formatAll()
{
    if (!m_ops || !m_sheet.inlineStyler)
        return;
    m_applying = true;
    QTextCursor master(document());
    master.beginEditBlock();
    const auto &nodes = m_ops->document().nodes();
    for (int i = 0; i < nodes.size() && i < m_ids.size(); ++i)
        formatBlock(i, nodes[i]);
    master.endEditBlock();
    m_applying = false;
}

QTextBlockFormat EditorView::blockFormatFor(const kit::Node &node, bool isLast) const
{
    const BlockStyle bs = m_sheet.blockStyle(blockTypeName(node), isLast);
    QTextBlockFormat f;
    f.setLeftMargin(bs.left);
    f.setRightMargin(bs.right);
    f.setTopMargin(bs.top);
    f.setBottomMargin(bs.bottom);
    switch (bs.text.alignment) {
    case TextAlignment::Start:
        f.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        break;
    case TextAlignment::Center:
        f.setAlignment(Qt::AlignHCenter);
        break;
    case TextAlignment::End:
        f.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        break;
    }
    // Qt wants percent here: a line height of 1.5 becomes 150.
    f.setLineHeight(bs.text.lineHeight * 100.0, QTextBlockFormat::ProportionalHeight);
    return f;
}

QTextCharFormat EditorView::charFormatFor(const QList<kit::Attribution> &marks, const TextStyle &blockStyle) const
{
    // The rendered-audio tints are painted beneath the text, not formatted:
    // a marks pass over the whole scene then lays nothing out again.
    QList<kit::Attribution> formatted;
    formatted.reserve(marks.size());
    for (const kit::Attribution &a : marks)
        if (!isRendered(a))
            formatted.append(a);
    const TextStyle s = m_sheet.inlineStyler ? m_sheet.inlineStyler(formatted, blockStyle) : blockStyle;
    QFont font(familyFor(s.family));
    // Qt refuses a pixel size of zero or less, so 1 is the least.
    font.setPixelSize(std::max(1, int(std::lround(s.pixelSize))));
    font.setWeight(QFont::Weight(s.weight));
    font.setItalic(s.italic);
    if (s.capitals)
        font.setCapitalization(QFont::AllUppercase);
    if (s.letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, s.letterSpacing);
    QTextCharFormat f;
    f.setFont(font, QTextCharFormat::FontPropertiesAll);
    f.setForeground(QColor::fromRgba(s.color));
    if (s.background)
        f.setBackground(QColor::fromRgba(*s.background));
    putDecoration(f, s.underline, s.color, UnderlineOn);
    putDecoration(f, s.overline, s.color, OverlineOn);
    return f;
}

// Brings the block's formats in line with the node and says whether one was set, from which
// onChanges tells what Qt will repaint. The block must hold the node's text already, because the
// stretches are laid over it by offset.
bool EditorView::formatBlock(int index, const kit::Node &node)
{
    const QTextBlock b = document()->findBlockByNumber(index);
    if (!b.isValid() || !m_sheet.inlineStyler)
        return false;
    const bool isLast = m_ops && index == m_ops->document().nodeCount() - 1;
    const TextStyle base = m_sheet.blockStyle(blockTypeName(node), isLast).text;
    m_formatted.insert(node.id, Formatted{node, isLast});
    // Only what differs is set: every format set is a change the document
    // records and splits or joins fragments for, and a typed letter mostly
    // leaves its paragraph's formats as they were.
    bool changed = false;
    QTextCursor c(b);
    const QTextBlockFormat blockFormat = blockFormatFor(node, isLast);
    if (b.blockFormat() != blockFormat) {
        c.setBlockFormat(blockFormat);
        changed = true;
    }
    const QTextCharFormat plain = charFormatFor({}, base);
    if (b.charFormat() != plain) {
        c.setBlockCharFormat(plain);
        changed = true;
    }
    struct Run
    {
        int start, end;
        QTextCharFormat format;
    };
    QList<Run> runs;
    // The formats as they are now, by offset in the block. Setting formats below moves no text, so
    // this snapshot and at stay right through the loop.
    for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const int start = f.position() - b.position();
        runs.append({start, start + f.length(), f.charFormat()});
    }
    const int at = b.position();
    qsizetype run = 0;
    for (const kit::AttributionStretch &st : node.text.stretches()) {
        if (st.end <= st.start)
            continue;
        const QTextCharFormat want = st.attributions.isEmpty() ? plain : charFormatFor(st.attributions, base);
        // Runs and stretches both go from left to right, so run just moves forward. For a plain
        // paragraph of 10 with [3, 6) newly bold there is one run, 0 to 10; the middle stretch
        // alone differs from it and is set.
        while (run < runs.size() && runs[run].end <= st.start)
            ++run;
        bool same = true;
        for (qsizetype r = run; r < runs.size() && runs[r].start < st.end; ++r)
            same = same && runs[r].format == want;
        if (same)
            continue;
        c.setPosition(at + st.start);
        c.setPosition(at + st.end, QTextCursor::KeepAnchor);
        c.setCharFormat(want);
        changed = true;
    }
    return changed;
}

// Writes a node at the cursor, which rebuild keeps at the end of the text so far. Without a styler
// the text goes in bare and no m_formatted entry is made, leaving the formats to formatAll once a
// stylesheet comes.
void EditorView::insertFormatted(QTextCursor &c, const kit::Node &node, bool first, bool isLast)
{
    const QString text = mirrorText(node.text.text());
    if (!m_sheet.inlineStyler) {
        if (!first)
            c.insertBlock();
        c.insertText(text);
        return;
    }
    const TextStyle base = m_sheet.blockStyle(blockTypeName(node), isLast).text;
    const QTextCharFormat plain = charFormatFor({}, base);
    if (first) {
        c.setBlockFormat(blockFormatFor(node, isLast));
        c.setBlockCharFormat(plain);
    } else {
        c.insertBlock(blockFormatFor(node, isLast), plain);
    }
    int at = 0;
    for (const kit::AttributionStretch &st : node.text.stretches()) {
        // at is the end of what has been written. A stretch that overlaps it is cut, and a gap
        // before one is filled with plain text, so each character goes in once: a lone stretch [2,
        // 5) in 10 letters gives [0, 2), [2, 5) and [5, 10).
        const int start = std::max(st.start, at);
        if (st.end <= start)
            continue;
        if (start > at)
            c.insertText(text.mid(at, start - at), plain);
        c.insertText(text.mid(start, st.end - start), charFormatFor(st.attributions, base));
        at = st.end;
    }
    if (at < text.size())
        c.insertText(text.mid(at), plain);
    m_formatted.insert(node.id, Formatted{node, isLast});
}

void EditorView::setBlockContent(int index, const kit::Node &node)
{
    const QTextBlock b = document()->findBlockByNumber(index);
    QTextCursor c(b);
    // The selection ends before the block's separator, so writing over it leaves the neighbouring
    // blocks alone.
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(mirrorText(node.text.text()));
    formatBlock(index, node);
}

void EditorView::insertBlockFor(int index, const kit::Node &node)
{
    // Qt's document has a block even when no node is mirrored; the first node takes it over
    // instead of adding a second.
    if (m_ids.isEmpty()) {
        m_ids.append(node.id);
        setBlockContent(0, node);
        return;
    }
    if (index > 0) {
        QTextCursor c(document()->findBlockByNumber(index - 1));
        c.movePosition(QTextCursor::EndOfBlock);
        c.insertBlock();
        c.insertText(mirrorText(node.text.text()));
    } else {
        // A break at the very start pushes the old first block down and leaves an empty one before
        // it, where the text then goes.
        QTextCursor c(document()->firstBlock());
        c.insertBlock();
        c.movePosition(QTextCursor::Start);
        c.insertText(mirrorText(node.text.text()));
    }
    m_ids.insert(index, node.id);
    formatBlock(index, node);
}

void EditorView::removeBlockAt(int index)
{
    // A Qt document cannot be without a block, so the last one is emptied and stays without an id.
    if (m_ids.size() == 1) {
        QTextCursor c(document()->firstBlock());
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.removeSelectedText();
        m_ids.clear();
        return;
    }
    const QTextBlock b = document()->findBlockByNumber(index);
    QTextCursor c(document());
    // A block goes together with one separator, its own or, for the last block, the one before it.
    // With "ab", "cd", "ef" at 0, 3 and 6, removing "cd" takes [3, 6) and removing "ef" takes [5,
    // 8).
    if (b.next().isValid()) {
        c.setPosition(b.position());
        c.setPosition(b.next().position(), QTextCursor::KeepAnchor);
    } else {
        const QTextBlock prev = b.previous();
        c.setPosition(prev.position() + prev.length() - 1);
        c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
    }
    c.removeSelectedText();
    m_ids.removeAt(index);
}

// Makes the blocks follow the engine's nodes: drops those whose node is gone, then goes forward so
// that after step i the first i + 1 ids match. Returns the ids built here, whose text and formats
// onChanges need not touch again.
QSet<QString> EditorView::syncBlockOrder()
{
    const auto &nodes = m_ops->document().nodes();
    const QSet<QString> wanted = m_ops->document().nodeIds();
    // From the back, so a removal does not move the indices still to be checked.
    for (int i = int(m_ids.size()) - 1; i >= 0; --i) {
        if (!wanted.contains(m_ids[i]))
            removeBlockAt(i);
    }
    QSet<QString> fresh;
    QSet<QString> held(m_ids.begin(), m_ids.end());
    for (int i = 0; i < nodes.size(); ++i) {
        if (i < m_ids.size() && m_ids[i] == nodes[i].id)
            continue;
        // From A, B, C to C, A, B: C is taken out at 2 and built at 0, after which A and B are in
        // place. The search starts at i because the ids before it are settled.
        if (held.contains(nodes[i].id)) {
            removeBlockAt(int(m_ids.indexOf(nodes[i].id, i))); // moved: built again in its new place
            held.remove(nodes[i].id);
        }
        insertBlockFor(i, nodes[i]);
        fresh.insert(nodes[i].id);
    }
    while (m_ids.size() > nodes.size())
        removeBlockAt(int(m_ids.size()) - 1);
    // Joining blocks in Qt keeps one block's format for both, and the last
    // block has a rule of its own: put every block format right again.
    QTextBlock b = document()->firstBlock();
    for (int i = 0; i < nodes.size() && b.isValid(); ++i, b = b.next()) {
        const QTextBlockFormat want = blockFormatFor(nodes[i], i == nodes.size() - 1);
        if (b.blockFormat() != want && !fresh.contains(nodes[i].id)) {
            // The text may still be the old one here, so only the block's own
            // formats; a node with text events is formatted whole after them.
            const TextStyle base = m_sheet.blockStyle(blockTypeName(nodes[i]), i == nodes.size() - 1).text;
            QTextCursor c(b);
            c.setBlockFormat(want);
            c.setBlockCharFormat(charFormatFor({}, base));
        }
    }
    return fresh;
}

// Brings the mirror up to date after a transaction, in a fixed order: blocks first, then the text
// and formats of each named node, then the selection, which needs the final text. Text events are
// replayed so that a key changes just its few characters; where the result differs from the
// engine's text the block is filled anew.
void EditorView::onChanges(const QList<kit::ChangeEvent> &events)
{
    if (!m_ops)
        return;
    using Kind = kit::ChangeEvent::Kind;
    m_applying = true;
    QTextCursor master(document());
    master.beginEditBlock();
    const bool structural = std::any_of(events.begin(), events.end(), [](const kit::ChangeEvent &e) {
        return e.kind == Kind::NodeInserted || e.kind == Kind::NodeRemoved || e.kind == Kind::DocumentReset;
    });
    // Blocks are about to move: the kept block's number would name another.
    if (structural)
        releaseGlyphs();
    const QSet<QString> fresh = structural ? syncBlockOrder() : QSet<QString>();

    QList<QString> named;
    QSet<QString> seen;
    QHash<QString, QList<const kit::ChangeEvent *>> textEvents;
    for (const kit::ChangeEvent &e : events) {
        if (e.kind != Kind::TextInserted && e.kind != Kind::TextDeleted && e.kind != Kind::NodeChanged)
            continue;
        if (!seen.contains(e.nodeId)) {
            seen.insert(e.nodeId);
            named.append(e.nodeId);
        }
        if (e.kind != Kind::NodeChanged)
            textEvents[e.nodeId].append(&e);
    }
    const kit::Document &doc = m_ops->document();
    // Qt repaints what changes in the mirror and where the caret was and is;
    // only what is painted from the engine alone (the rendered-audio tints)
    // needs a repaint of its own. Repainting the whole view on every key
    // would paint the scene's visible part each time.
    bool tintsChanged = false;
    for (const QString &id : named) {
        // Already built from the node's final text; replaying its events would apply them twice.
        if (fresh.contains(id))
            continue;
        const int index = blockIndexOf(id);
        const kit::Node *node = doc.nodeById(id);
        if (index < 0 || !node)
            continue;
        // A node that came out as it was last formatted needs nothing.
        if (!structural && !textEvents.contains(id)) {
            const auto formatted = m_formatted.find(id);
            if (formatted != m_formatted.end() && sameApartFromRendered(formatted->node, *node)
                && formatted->isLast == (index == doc.nodeCount() - 1)) {
                if (!(formatted->node.text.spans() == node->text.spans())) {
                    // Kept as painted, so the tint's removal repaints too.
                    formatted->node = *node;
                    tintsChanged = true;
                }
                continue;
            }
        }
        bool fits = true;
        // In the order they happened, because each offset counts on the edits before it. The block
        // is looked up anew each time, as its length changes.
        for (const kit::ChangeEvent *e : textEvents.value(id)) {
            const QTextBlock b = document()->findBlockByNumber(index);
            const QString t = mirrorText(e->text);
            const int length = b.length() - 1;
            QTextCursor c(document());
            if (e->kind == Kind::TextInserted && e->offset >= 0 && e->offset <= length) {
                c.setPosition(b.position() + e->offset);
                c.insertText(t);
            } else if (e->kind == Kind::TextDeleted && e->offset >= 0 && b.text().mid(e->offset, t.size()) == t) {
                // Reached when the block holds that very text at that place, so a mirror out of
                // step does not lose other text here.
                c.setPosition(b.position() + e->offset);
                c.setPosition(b.position() + e->offset + int(t.size()), QTextCursor::KeepAnchor);
                c.removeSelectedText();
            } else {
                // The block may be half changed by now, but setBlockContent below replaces its
                // whole text.
                fits = false;
                break;
            }
        }
        const QTextBlock b = document()->findBlockByNumber(index);
        // The events need not tell everything. Joining paragraphs logs the text deleted from the
        // first but not the text that came over from the second, so the replay gives "ab" where
        // the engine has "abz", and the block is filled anew.
        if (fits && mirrors(b.text(), node->text.text())) {
            const auto before = m_formatted.constFind(id);
            const bool spansMoved =
                before == m_formatted.cend() || !(before->node.text.spans() == node->text.spans());
            // Nothing reformatted means Qt repaints nothing there, but a
            // changed tint is painted all the same.
            if (!formatBlock(index, *node) && !textEvents.contains(id) && spansMoved)
                tintsChanged = true;
        } else {
            setBlockContent(index, *node);
        }
    }
    master.endEditBlock();
    // After endEditBlock, so the layout knows of the new text when the caret's rectangle is asked
    // for.
    mirrorSelection();
    m_applying = false;
    restartBlink();
    if (tintsChanged)
        viewport()->update();
    emit relaid();
}

void EditorView::keepGlyphsOf(int blockNumber, int offset)
{
    flow()->keepGlyphsAt(blockNumber, offset);
    if (blockNumber == m_glyphBlock)
        return;
    releaseGlyphs();
    const QTextBlock b = document()->findBlockByNumber(blockNumber);
    if (!b.isValid() || !b.layout())
        return;
    // Qt normally drops most of a layout's working data once the lines are made; the caret's
    // block, which keys change and repaint, keeps it. One block at a time, to bound the memory.
    b.layout()->setCacheEnabled(true);
    m_glyphBlock = blockNumber;
}

// Has to run before blocks are inserted, removed or cleared: m_glyphBlock is a number, and
// afterwards it could name another block, leaving the cache on in the old one.
void EditorView::releaseGlyphs()
{
    flow()->keepGlyphsAt(-1, 0);
    if (m_glyphBlock < 0)
        return;
    const QTextBlock b = document()->findBlockByNumber(m_glyphBlock);
    if (b.isValid() && b.layout())
        b.layout()->setCacheEnabled(false);
    m_glyphBlock = -1;
}

// Copies the engine's selection to Qt's cursor, with base as the anchor and extent as the caret.
// Without a selection, or with an end in no block, the cursor goes to the start of the document.
void EditorView::mirrorSelection()
{
    // rebuild and onChanges call this with the flag already set, so it is put back and not simply
    // cleared.
    const bool wasApplying = m_applying;
    m_applying = true;
    QTextCursor c(document());
    const auto sel = m_ops ? m_ops->editor().composer().selection() : std::nullopt;
    bool pieced = false;
    if (sel) {
        const int anchor = mirrorAt(sel->base);
        const int pos = mirrorAt(sel->extent);
        if (pos >= 0) {
            const QTextBlock b = document()->findBlock(pos);
            keepGlyphsOf(b.blockNumber(), pos - b.position());
            pieced = flow()->isPieced(b);
        }
        if (anchor >= 0 && pos >= 0) {
            c.setPosition(anchor);
            c.setPosition(pos, QTextCursor::KeepAnchor);
        }
    }
    if (!pieced) {
        setTextCursor(c);
        // A caret that left a long block's pieces: Qt does not know where it
        // was painted.
        if (!m_caretArea.isEmpty()) {
            viewport()->update(
                m_caretArea.translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value()));
            m_caretArea = QRect();
        }
        m_applying = wasApplying;
        return;
    }
    // Qt's control finds no line for a caret in a long block's pieces and
    // would scroll to the block's top on every key: the view stays where it
    // was (unscrolled, so not painted again whole) and scrolls to the
    // caret's own rectangle, and repaints where the caret was and is (Qt
    // repaints the block's top).
    {
        const int vertical = verticalScrollBar()->value();
        const int horizontal = horizontalScrollBar()->value();
        const QSignalBlocker quietVertical(verticalScrollBar());
        const QSignalBlocker quietHorizontal(horizontalScrollBar());
        setTextCursor(c);
        verticalScrollBar()->setValue(vertical);
        horizontalScrollBar()->setValue(horizontal);
    }
    showCaret();
    updateCaretArea();
    m_applying = wasApplying;
}

std::optional<kit::DocumentPosition> EditorView::engineAt(int mirrorPosition) const
{
    // Past the ids lies just Qt's own empty block, which stands for no node. Elsewhere the offset
    // carries over unchanged, as mirrorText keeps lengths.
    const QTextBlock b = document()->findBlock(mirrorPosition);
    if (!b.isValid() || b.blockNumber() >= m_ids.size())
        return std::nullopt;
    return kit::DocumentPosition::text(m_ids[b.blockNumber()], mirrorPosition - b.position());
}

int EditorView::blockIndexOf(const QString &nodeId) const
{
    // The blocks follow the engine's nodes in order, and the engine finds a
    // node without a scan; a scan of the ids would cost every key a walk of
    // the scene.
    const int index = m_ops ? m_ops->document().indexOf(nodeId) : -1;
    // The id is checked because the engine changes first: until the blocks have followed, its
    // index may point at another block. The scan then finds the node's present place, or gives -1.
    if (index >= 0 && index < m_ids.size() && m_ids.at(index) == nodeId)
        return index;
    return int(m_ids.indexOf(nodeId));
}

int EditorView::mirrorAt(const kit::DocumentPosition &position) const
{
    const int index = blockIndexOf(position.nodeId);
    if (index < 0 || !m_ops)
        return -1;
    const QTextBlock b = document()->findBlockByNumber(index);
    const kit::Node *node = m_ops->document().nodeById(position.nodeId);
    const int offset = node ? kit::edits::textOffset(*node, position.position) : 0;
    // Held within the block, whose length counts its separator, so a position in text the mirror
    // does not have yet still stays in the right block.
    return b.position() + std::clamp(offset, 0, b.length() - 1);
}

std::optional<kit::DocumentPosition> EditorView::positionAt(QPoint viewportPoint) const
{
    if (!m_ops || m_ids.isEmpty())
        return std::nullopt;
    return engineAt(cursorForPosition(viewportPoint).position());
}

// The caret's place in viewport coordinates, two pixels wide as paintCaret draws it. Null when the
// node has no block or the part at that position has no lines.
std::optional<QRect> EditorView::rectFor(const kit::DocumentPosition &position) const
{
    const int pos = mirrorAt(position);
    if (pos < 0)
        return std::nullopt;
    const QTextBlock b = document()->findBlock(pos);
    // The block's own layout, or for a long block the piece the position
    // falls in.
    const FlowLayout::Part part = flow()->partAt(b, pos - b.position());
    const QTextLayout *layout = part.layout;
    if (!layout || part.firstLine >= part.pastLine)
        return std::nullopt;
    // From the block's offset to the piece's, then past the letters being composed: caret 5 with 3
    // letters composed at 5 gives 8, so the caret stands after them.
    int rel = pos - b.position() - part.offset;
    if (!layout->preeditAreaText().isEmpty() && rel >= layout->preeditAreaPosition())
        rel += int(layout->preeditAreaText().size());
    const QTextLine line = layout->lineForTextPosition(rel);
    if (!line.isValid())
        return std::nullopt;
    const QPointF origin = layout->position();
    const double x = origin.x() + line.cursorToX(rel);
    const double y = origin.y() + line.y();
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    return QRect(QPoint(int(std::floor(x)), int(std::round(y))) - scroll,
                 QSize(2, int(std::round(line.ascent() + line.descent()))));
}

void EditorView::layOutWhole()
{
    flow()->layOutWhole();
}

// Repaints where the caret was and where it is now. The area is kept in document coordinates, so
// scrolling between two calls does not put it off; without a caret just the old place is
// repainted.
void EditorView::updateCaretArea()
{
    const auto sel = m_ops ? m_ops->editor().composer().selection() : std::nullopt;
    const auto r = sel ? rectFor(sel->extent) : std::nullopt;
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRect now = r ? r->adjusted(-2, -2, 4, 2).translated(scroll) : QRect();
    const QRect dirty = m_caretArea.united(now);
    if (!dirty.isEmpty())
        viewport()->update(dirty.translated(-scroll));
    m_caretArea = now;
}

// The cast holds because the constructor installs a FlowLayout; giving the document another layout
// would break it.
FlowLayout *EditorView::flow() const
{
    return static_cast<FlowLayout *>(document()->documentLayout());
}

void EditorView::showCaret()
{
    const auto sel = m_ops ? m_ops->editor().composer().selection() : std::nullopt;
    const auto r = sel ? rectFor(sel->extent) : std::nullopt;
    if (!r)
        return;
    // As Qt's own view scrolls to its caret.
    flow()->settleSize();
    // Scrolls no further than needed: a top at -30 moves the view up 30, a bottom at 640 in a
    // viewport of 600 moves it down 40.
    QScrollBar *bar = verticalScrollBar();
    if (r->top() < 0)
        bar->setValue(bar->value() + r->top());
    else if (r->bottom() > viewport()->height())
        bar->setValue(bar->value() + r->bottom() - viewport()->height());
}

int EditorView::columnLeft() const
{
    return int(document()->rootFrame()->frameFormat().leftMargin()) - horizontalScrollBar()->value();
}

void EditorView::updateColumn()
{
    if (m_sheet.rules.isEmpty())
        return;
    const BlockRule &first = m_sheet.rules.first();
    // With a width of 640 and 20 on each side the column is 680, so a viewport of 1000 leaves 160
    // per side. Without a maximum width the 1e9 makes the difference negative and the sides become
    // 0.
    const double column = first.maxWidth.value_or(1e9) + first.left.value_or(0) + first.right.value_or(0);
    const double side = std::max(0.0, std::floor((viewport()->width() - column) / 2));
    QTextFrameFormat ff = document()->rootFrame()->frameFormat();
    if (ff.leftMargin() == side && ff.rightMargin() == side)
        return;
    ff.setLeftMargin(side);
    ff.setRightMargin(side);
    document()->rootFrame()->setFrameFormat(ff);
}

// ---- input -----------------------------------------------------------------

bool EditorView::editable() const
{
    return m_ops && !m_ids.isEmpty();
}

// InsertTextAtCaretRequest does nothing without a selection, so typing and editing call this
// first. m_ops must be set.
void EditorView::ensureSelection()
{
    if (!m_ops->editor().composer().selection())
        m_ops->placeCaret(m_ops->caret());
}

// Caret moves by key and mouse end here as Qt positions. The engine alone is told; Qt's cursor
// follows when onChanges runs mirrorSelection.
void EditorView::select(int anchor, int position, kit::SelectionChangeType type)
{
    const auto base = engineAt(anchor);
    const auto extent = engineAt(position);
    if (!base || !extent)
        return;
    const kit::DocumentSelection sel{*base, *extent};
    // A drag within one letter reports the same ends again and again; without this each would be
    // sent to the engine.
    if (m_ops->editor().composer().selection() == sel)
        return;
    m_ops->editor().execute(
        std::make_shared<const kit::ChangeSelectionRequest>(sel, type, kit::SelectionReason::UserInteraction));
}

// Expects line feeds as the line ends. "ab\ncd" is typed as "ab", a paragraph split and "cd"; an
// empty part, as on both sides of a lone "\n", types nothing and leaves the split.
void EditorView::typeText(const QString &text)
{
    const QStringList parts = text.split(u'\n');
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0)
            splitAtCaret();
        if (parts[i].isEmpty())
            continue;
        ensureSelection();
        m_ops->editor().execute(std::make_shared<const kit::InsertTextAtCaretRequest>(parts[i]));
    }
}

// Just gathers the requests, so a caller can add its own and run them in one execute. The caret
// goes to the start of the range, which survives the deletion because the first paragraph keeps
// its id.
void EditorView::removeSelectionInto(QList<kit::RequestPtr> &requests) const
{
    const auto sel = m_ops->editor().composer().selection();
    if (!sel || sel->isCollapsed())
        return;
    const kit::DocumentRange range = m_ops->document().normalised(*sel);
    requests.append(std::make_shared<const kit::DeleteContentRequest>(range));
    requests.append(std::make_shared<const kit::ChangeSelectionRequest>(kit::DocumentSelection::collapsed(range.start),
                                                                        kit::SelectionChangeType::PlaceCaret,
                                                                        kit::SelectionReason::ContentChange));
}

void EditorView::deleteBackward(bool forward)
{
    ensureSelection();
    const auto sel = m_ops->editor().composer().selection();
    if (!sel)
        return;
    QList<kit::RequestPtr> requests;
    if (!sel->isCollapsed()) {
        removeSelectionInto(requests);
    } else {
        const kit::Document &doc = m_ops->document();
        const int index = doc.indexOf(sel->extent.nodeId);
        if (index < 0)
            return;
        const kit::Node &node = doc.nodeAt(index);
        const QString &text = node.text.text();
        const int offset = kit::edits::textOffset(node, sel->extent.position);
        std::optional<kit::DocumentRange> range;
        // By grapheme, not by code unit: an emoji of two units before offset 5 gives [3, 5), so no
        // half character is left behind.
        if (!forward && offset > 0) {
            QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
            f.setPosition(offset);
            const int prev = std::max(0, int(f.toPreviousBoundary()));
            range = kit::DocumentRange{kit::DocumentPosition::text(node.id, prev), sel->extent};
        } else if (!forward && index > 0) {
            // At the start of a paragraph the range runs from the end of the one before to 0 here,
            // and deleteRange joins the two under the earlier id.
            const kit::Node &before = doc.nodeAt(index - 1);
            range = kit::DocumentRange{kit::DocumentPosition::text(before.id, before.text.length()),
                                       kit::DocumentPosition::text(node.id, 0)};
        } else if (forward && offset < text.size()) {
            QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
            f.setPosition(offset);
            qsizetype next = f.toNextBoundary();
            if (next < 0)
                next = text.size();
            range = kit::DocumentRange{kit::DocumentPosition::text(node.id, offset),
                                       kit::DocumentPosition::text(node.id, int(next))};
        } else if (forward && index + 1 < doc.nodeCount()) {
            range = kit::DocumentRange{kit::DocumentPosition::text(node.id, offset),
                                       kit::DocumentPosition::text(doc.nodeAt(index + 1).id, 0)};
        }
        if (!range)
            return;
        requests.append(std::make_shared<const kit::DeleteContentRequest>(*range));
        requests.append(std::make_shared<const kit::ChangeSelectionRequest>(
            kit::DocumentSelection::collapsed(range->start), kit::SelectionChangeType::PlaceCaret,
            kit::SelectionReason::ContentChange));
    }
    if (!requests.isEmpty())
        m_ops->editor().execute(requests);
}

void EditorView::splitAtCaret()
{
    ensureSelection();
    auto sel = m_ops->editor().composer().selection();
    if (!sel)
        return;
    QList<kit::RequestPtr> requests;
    removeSelectionInto(requests);
    // The requests run in order, so at the split the selection is already gone; its start has kept
    // its offset, as just the text after it was deleted.
    const kit::DocumentPosition at = sel->isCollapsed() ? sel->extent : m_ops->document().normalised(*sel).start;
    const kit::Node *node = m_ops->document().nodeById(at.nodeId);
    if (!node)
        return;
    QString id = m_newId ? m_newId() : QString();
    const QSet<QString> ids = m_ops->document().nodeIds();
    // SplitParagraphCommand does nothing when the id is taken, and the caret would then go to the
    // paragraph that has it. m_newId is asked once and random ids follow, so a supplier that
    // repeats itself does not hold the loop.
    while (id.isEmpty() || ids.contains(id))
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The false clears the metadata, so the new paragraph starts without the block type of the one
    // it came from.
    requests.append(std::make_shared<const kit::SplitParagraphRequest>(
        at.nodeId, kit::edits::textOffset(*node, at.position), id, false));
    requests.append(std::make_shared<const kit::ChangeSelectionRequest>(
        kit::DocumentSelection::collapsed(kit::DocumentPosition::text(id, 0)), kit::SelectionChangeType::PlaceCaret,
        kit::SelectionReason::UserInteraction));
    m_ops->editor().execute(requests);
}

QString EditorView::selectedFlatText() const
{
    const auto sel = m_ops ? m_ops->editor().composer().selection() : std::nullopt;
    if (!sel || sel->isCollapsed())
        return {};
    const kit::Document &doc = m_ops->document();
    const kit::DocumentRange r = doc.normalised(*sel);
    const int first = doc.indexOf(r.start.nodeId);
    const int last = doc.indexOf(r.end.nodeId);
    if (first < 0 || last < 0)
        return {};
    QStringList parts;
    for (int i = first; i <= last; ++i) {
        const kit::Node &n = doc.nodeAt(i);
        const int a = i == first ? kit::edits::textOffset(n, r.start.position) : 0;
        const int b = i == last ? kit::edits::textOffset(n, r.end.position) : n.text.length();
        // Line breaks inside a paragraph become U+2028 and paragraphs are joined by line feeds, so
        // that paste can tell them apart: "a\nb" followed by "c" is copied as a, U+2028, b, line
        // feed, c.
        QString t = n.text.text().mid(a, std::max(0, b - a));
        t.replace(u'\n', QChar(0x2028));
        parts.append(t);
    }
    return parts.join(u'\n');
}

// An empty selection leaves the clipboard as it was. deleteBackward with text selected removes
// that and no more, so it serves the cut.
void EditorView::copySelection(bool cut)
{
    const QString text = selectedFlatText();
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
    if (cut)
        deleteBackward(false);
}

void EditorView::paste(const QString &text)
{
    // In this order, because withoutBlankLines knows line feeds alone. Text that comes to nothing
    // returns before the engine is touched.
    const QString clean = withoutBlankLines(cleanPasted(text, m_isScript));
    if (clean.isEmpty())
        return;
    ensureSelection();
    m_ops->insertText(clean);
}

void EditorView::undoRedo(bool redo)
{
    const auto &callback = redo ? m_redo : m_undo;
    if (callback)
        callback();
    else if (redo)
        m_ops->editor().redo();
    else
        m_ops->editor().undo();
}

// The order decides: the key handlers first, then Tab, the Ctrl commands, editing keys, caret
// moves, and last plain text. A handler that returns true ends the key, even when there is no
// editor.
void EditorView::keyPressEvent(QKeyEvent *e)
{
    for (const KeyHandler &handler : m_keyHandlers) {
        if (handler && handler(e)) {
            e->accept();
            return;
        }
    }
    // Accepted from here on so the parent does not also act on the key; a key that nothing below
    // uses is given back at the end.
    e->accept();
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const int key = e->key();
    // Tab stays in the text, where the writer's next words go (a key handler
    // may give it a meaning); ignored, the parent would move the focus.
    // Ctrl+Tab and Ctrl+Shift+Tab move it on, as in Qt's own text editors.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        // Called as QWidget's, because QTextEdit's own version keeps the focus while Tab belongs
        // to the text. Shift+Tab may arrive as Backtab, and either sign means backwards.
        if (ctrl)
            QWidget::focusNextPrevChild(key == Qt::Key_Tab && !shift);
        return;
    }
    if (!editable())
        return;
    restartBlink();

    if (ctrl) {
        switch (key) {
        case Qt::Key_Z:
            undoRedo(shift);
            return;
        case Qt::Key_Y:
            undoRedo(true);
            return;
        case Qt::Key_A: {
            const kit::Document &doc = m_ops->document();
            const kit::Node &last = doc.nodeAt(doc.nodeCount() - 1);
            m_ops->editor().execute(std::make_shared<const kit::ChangeSelectionRequest>(
                kit::DocumentSelection{kit::DocumentPosition::text(doc.nodeAt(0).id, 0),
                                       kit::DocumentPosition::text(last.id, last.text.length())},
                kit::SelectionChangeType::ExpandSelection, kit::SelectionReason::UserInteraction));
            return;
        }
        // A script file keeps no italic or bold: the keys do nothing there.
        case Qt::Key_B:
            if (m_isScript)
                return;
            ensureSelection();
            m_ops->toggleStyle(kit::Attribution::named(names::bold));
            return;
        case Qt::Key_I:
            if (m_isScript)
                return;
            ensureSelection();
            m_ops->toggleStyle(kit::Attribution::named(names::italics));
            return;
        case Qt::Key_C:
            copySelection(false);
            return;
        case Qt::Key_X:
            copySelection(true);
            return;
        case Qt::Key_V:
            if (const QMimeData *data = QGuiApplication::clipboard()->mimeData(); data && data->hasText())
                paste(data->text());
            return;
        // Other keys go on with Ctrl held: the arrow, Home and End moves below then go by word or
        // to the ends of the document.
        default:
            break;
        }
    }

    switch (key) {
    case Qt::Key_Backspace:
        deleteBackward(false);
        return;
    case Qt::Key_Delete:
        deleteBackward(true);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (shift && !m_isScript) {
            ensureSelection();
            // Sent directly, because typeText would split the paragraph at the line feed. In a
            // script, where a paragraph holds no line break, Shift+Enter splits like Enter.
            m_ops->editor().execute(std::make_shared<const kit::InsertTextAtCaretRequest>(QStringLiteral("\n")));
        } else {
            splitAtCaret();
        }
        return;
    default:
        break;
    }

    // A copy of Qt's cursor, used to work out the move. The real one is set by mirrorSelection
    // after select has told the engine.
    QTextCursor c = textCursor();
    const QTextCursor::MoveMode mode = shift ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    bool moved = true;
    switch (key) {
    case Qt::Key_Left:
        // Left or Right with text selected goes to that end of it, without a further step.
        if (!shift && c.hasSelection() && !ctrl)
            c.setPosition(c.selectionStart());
        else
            c.movePosition(ctrl ? QTextCursor::WordLeft : QTextCursor::Left, mode);
        break;
    case Qt::Key_Right:
        if (!shift && c.hasSelection() && !ctrl)
            c.setPosition(c.selectionEnd());
        else
            c.movePosition(ctrl ? QTextCursor::WordRight : QTextCursor::Right, mode);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        // moveByLine answers for blocks in pieces, where Qt finds no lines, and gives null when
        // Qt's own move will do.
        if (const auto to = ctrl ? std::nullopt : moveByLine(c.position(), key))
            c.setPosition(*to, mode);
        else if (key == Qt::Key_Up || key == Qt::Key_Down)
            c.movePosition(key == Qt::Key_Up ? QTextCursor::Up : QTextCursor::Down, mode);
        else if (key == Qt::Key_Home)
            c.movePosition(ctrl ? QTextCursor::Start : QTextCursor::StartOfLine, mode);
        else
            c.movePosition(ctrl ? QTextCursor::End : QTextCursor::EndOfLine, mode);
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        if (ctrl) {
            moved = false;
            break;
        }
        QRect r = cursorRect(c);
        if (flow()->isPieced(c.block()))
            if (const auto at = engineAt(c.position()))
                r = rectFor(*at).value_or(r);
        const int step = viewport()->height() * (key == Qt::Key_PageUp ? -1 : 1);
        // Looked up before scrolling, as the point is in the viewport's present coordinates.
        // Scrolling by the same step then leaves the caret at about the same height.
        const QTextCursor target = cursorForPosition(QPoint(r.x(), r.center().y() + step));
        c.setPosition(target.position(), mode);
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
        break;
    }
    default:
        moved = false;
        break;
    }
    if (moved) {
        select(c.anchor(), c.position(),
               shift ? kit::SelectionChangeType::ExpandSelection : kit::SelectionChangeType::PlaceCaret);
        return;
    }
    if (!ctrl && isTypable(e->text())) {
        typeText(e->text());
        return;
    }
    // Not used here, so it may go on to the parent, for a shortcut for instance.
    e->ignore();
}

// Gives the document position a line move leads to, or null when no block in pieces is concerned
// and Qt can do it: for Home and End the caret's own block counts, for Up and Down its neighbour
// too. With no line further on, the position itself comes back and the caret stays.
std::optional<int> EditorView::moveByLine(int position, int key)
{
    FlowLayout *layout = flow();
    const QTextBlock b = document()->findBlock(position);
    const bool pieced = layout->isPieced(b);
    const int rel = position - b.position();
    if (key == Qt::Key_Home || key == Qt::Key_End) {
        if (!pieced)
            return std::nullopt;
        const QList<FlowLayout::Part> parts = layout->parts(b);
        const FlowLayout::Part part = layout->partAt(b, rel);
        const QTextLine line = part.layout->lineForTextPosition(rel - part.offset);
        if (!line.isValid())
            return std::nullopt;
        const int start = b.position() + part.offset + line.textStart();
        if (key == Qt::Key_Home)
            return start;
        if (line.textLength() == 0)
            return b.position() + b.length() - 1;
        // As Qt's cursor: before the space a wrapped line breaks at.
        const bool lastLine = part.layout == parts.last().layout && line.lineNumber() == part.pastLine - 1;
        // "hello " at 0 with 6 characters gives 6, which is also the start of the next line;
        // stepping back over the space gives 5 and keeps the caret on this line.
        int end = std::min(start + line.textLength(), document()->characterCount() - 1);
        if (!lastLine && b.text().at(end - b.position() - 1).isSpace())
            --end;
        return end;
    }
    const bool down = key == Qt::Key_Down;
    const QTextBlock neighbour = down ? b.next() : b.previous();
    if (!pieced && !(neighbour.isValid() && layout->isPieced(neighbour)))
        return std::nullopt;
    const QList<FlowLayout::Part> parts = layout->parts(b);
    const FlowLayout::Part here = layout->partAt(b, rel);
    qsizetype k = 0;
    while (k + 1 < parts.size() && parts[k].layout != here.layout)
        ++k;
    const QTextLine line = here.layout->lineForTextPosition(rel - here.offset);
    if (!line.isValid())
        return std::nullopt;
    // The column is kept over shorter lines: from x 300 through a line ending at 80, the next long
    // line is entered at 300 again. This holds while the caret is where the last line move left
    // it; otherwise its own x counts.
    const double x =
        m_goalPosition == position ? m_goalX : here.layout->position().x() + line.cursorToX(rel - here.offset);
    QTextBlock target = b;
    QList<FlowLayout::Part> targetParts = parts;
    qsizetype tk = k;
    // One line on within the piece; past its edge the next piece, past the last piece the next
    // block. Going down enters at the first line, going up at the last.
    int tl = line.lineNumber() + (down ? 1 : -1);
    if (down && tl >= parts[k].pastLine) {
        if (k + 1 < parts.size()) {
            tk = k + 1;
        } else {
            if (!neighbour.isValid())
                return position;
            target = neighbour;
            targetParts = layout->parts(target);
            tk = 0;
        }
        tl = targetParts[tk].firstLine;
    } else if (!down && tl < parts[k].firstLine) {
        if (k > 0) {
            tk = k - 1;
        } else {
            if (!neighbour.isValid())
                return position;
            target = neighbour;
            targetParts = layout->parts(target);
            tk = targetParts.size() - 1;
        }
        tl = targetParts[tk].pastLine - 1;
    }
    const FlowLayout::Part &to = targetParts[tk];
    if (tl < to.firstLine || tl >= to.pastLine)
        return target.position();
    const int moved = target.position() + to.offset + to.layout->lineAt(tl).xToCursor(x - to.layout->position().x());
    m_goalX = x;
    m_goalPosition = moved;
    return moved;
}

void EditorView::keyReleaseEvent(QKeyEvent *e)
{
    e->accept();
}

// Takes the old composed text away, types what was committed, then shows the new composed text.
// That order matters, because the commit edits the engine and with it the block the old text was
// laid into. Composed text lives in the layout alone, so the engine and its history do not see it
// until it is committed.
void EditorView::inputMethodEvent(QInputMethodEvent *e)
{
    e->accept();
    if (!editable())
        return;
    if (m_preeditBlock >= 0) {
        const QTextBlock old = document()->findBlockByNumber(m_preeditBlock);
        if (old.isValid() && flow()->isPieced(old)) {
            flow()->setPreedit(old, m_preeditOffset, QString(), {});
        } else if (old.isValid() && old.layout()) {
            old.layout()->setPreeditArea(-1, QString());
            old.layout()->clearFormats();
            // Changing a layout's preedit text does not tell the document, so the block is marked
            // for laying out by hand.
            document()->markContentsDirty(old.position(), old.length());
        }
        m_preeditBlock = -1;
    }
    m_preedit.clear();
    // Cleaned as for a script, so U+2028 too becomes a line feed, at which typeText splits.
    if (!e->commitString().isEmpty())
        typeText(cleanPasted(e->commitString(), true));
    m_preedit = e->preeditString();
    m_preeditCursor = int(m_preedit.size());
    for (const QInputMethodEvent::Attribute &a : e->attributes()) {
        if (a.type == QInputMethodEvent::Cursor)
            m_preeditCursor = a.start;
    }
    if (m_preedit.isEmpty()) {
        viewport()->update();
        return;
    }
    const QTextCursor c = textCursor();
    const QTextBlock b = c.block();
    QTextLayout *layout = b.layout();
    if (!layout)
        return;
    const int rel = c.position() - b.position();
    QTextLayout::FormatRange underline;
    underline.start = rel;
    underline.length = int(m_preedit.size());
    underline.format.setFontUnderline(true);
    m_preeditBlock = b.blockNumber();
    m_preeditOffset = rel;
    if (flow()->isPieced(b)) {
        // Laid out in its piece alone, not the whole block again.
        flow()->setPreedit(b, rel, m_preedit, {underline});
    } else {
        layout->setPreeditArea(rel, m_preedit);
        layout->setFormats({underline});
        document()->markContentsDirty(b.position(), b.length());
    }
    restartBlink();
    viewport()->update();
}

// Answers mostly from the engine and for the caret's paragraph: cursor and anchor are offsets into
// the surrounding text given below, which fits because mirrorText keeps lengths.
QVariant EditorView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (!m_ops)
        return QTextEdit::inputMethodQuery(query);
    const kit::DocumentPosition caret = m_ops->caret();
    const kit::Node *node = m_ops->document().nodeById(caret.nodeId);
    const int offset = node ? kit::edits::textOffset(*node, caret.position) : 0;
    switch (query) {
    case Qt::ImEnabled:
        return editable();
    case Qt::ImCursorRectangle: {
        QRect r = rectFor(caret).value_or(QRect());
        return r;
    }
    case Qt::ImCursorPosition:
        return offset;
    case Qt::ImAnchorPosition: {
        const auto sel = m_ops->editor().composer().selection();
        // An anchor in another paragraph has no offset in this text, so the caret's stands in for
        // it.
        if (sel && sel->base.nodeId == caret.nodeId && node)
            return kit::edits::textOffset(*node, sel->base.position);
        return offset;
    }
    case Qt::ImSurroundingText:
        return node ? mirrorText(node->text.text()) : QString();
    case Qt::ImCurrentSelection:
        return selectedFlatText();
    default:
        return QTextEdit::inputMethodQuery(query);
    }
}

void EditorView::mousePressEvent(QMouseEvent *e)
{
    e->accept();
    // The right button alone. The selection stays as it is, and the handler gets the text position
    // under the mouse, or none.
    if (e->buttons() == Qt::RightButton) {
        if (m_rightClick)
            m_rightClick(e->globalPosition().toPoint(), positionAt(e->position().toPoint()));
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    if (!editable())
        return;
    const int pos = cursorForPosition(e->position().toPoint()).position();
    if (e->modifiers() & Qt::ShiftModifier) {
        // Shift keeps the anchor of the selection there is, and a drag that follows goes on from
        // it.
        m_pressAnchor = textCursor().anchor();
        select(m_pressAnchor, pos, kit::SelectionChangeType::ExpandSelection);
    } else {
        m_pressAnchor = pos;
        select(pos, pos, kit::SelectionChangeType::PlaceCaret);
    }
    restartBlink();
}

void EditorView::mouseMoveEvent(QMouseEvent *e)
{
    e->accept();
    // A negative anchor means that no press in the text started a drag, as after a release or a
    // double click.
    if (!(e->buttons() & Qt::LeftButton) || m_pressAnchor < 0 || !editable())
        return;
    select(m_pressAnchor, cursorForPosition(e->position().toPoint()).position(),
           kit::SelectionChangeType::ExpandSelection);
}

void EditorView::mouseReleaseEvent(QMouseEvent *e)
{
    e->accept();
    m_pressAnchor = -1;
}

void EditorView::mouseDoubleClickEvent(QMouseEvent *e)
{
    e->accept();
    if (e->button() != Qt::LeftButton || !editable())
        return;
    QTextCursor c = cursorForPosition(e->position().toPoint());
    c.select(QTextCursor::WordUnderCursor);
    if (c.hasSelection())
        select(c.selectionStart(), c.selectionEnd(), kit::SelectionChangeType::ExpandSelection);
    // Else the smallest move before the button is let go would replace the word's selection.
    m_pressAnchor = -1;
}

void EditorView::contextMenuEvent(QContextMenuEvent *e)
{
    // Right clicks are dealt with in mousePressEvent; taking the event keeps Qt's own menu from
    // opening.
    e->accept();
}

void EditorView::dragEnterEvent(QDragEnterEvent *e)
{
    // Files come with URLs, for which Qt reports text as well; they are ignored here so that a
    // parent may take them.
    if (editable() && e->mimeData()->hasText() && !e->mimeData()->hasUrls())
        e->acceptProposedAction();
    else
        e->ignore();
}

void EditorView::dragMoveEvent(QDragMoveEvent *e)
{
    if (editable() && e->mimeData()->hasText() && !e->mimeData()->hasUrls())
        e->acceptProposedAction();
    else
        e->ignore();
}

void EditorView::dropEvent(QDropEvent *e)
{
    if (!editable() || !e->mimeData()->hasText() || e->mimeData()->hasUrls()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    const int pos = cursorForPosition(e->position().toPoint()).position();
    // The caret goes to the drop first, because paste names no place of its own and goes by the
    // engine's selection.
    select(pos, pos, kit::SelectionChangeType::PlaceCaret);
    paste(e->mimeData()->text());
}

void EditorView::focusInEvent(QFocusEvent *e)
{
    QTextEdit::focusInEvent(e);
    restartBlink();
}

void EditorView::focusOutEvent(QFocusEvent *e)
{
    QTextEdit::focusOutEvent(e);
    m_blink.stop();
    viewport()->update();
}

void EditorView::restartBlink()
{
    // Shown at once, so the caret does not vanish while it is being moved. With interval 0 the
    // timer would fire without pause, so it is left off and the caret stays on.
    m_caretOn = true;
    if (m_blink.interval() > 0 && hasFocus())
        m_blink.start();
}

// ---- painting --------------------------------------------------------------

void EditorView::resizeEvent(QResizeEvent *e)
{
    QTextEdit::resizeEvent(e);
    updateColumn();
    emit relaid();
}

void EditorView::scrollContentsBy(int dx, int dy)
{
    QTextEdit::scrollContentsBy(dx, dy);
    // rectFor answers in viewport coordinates, so after a scroll the rectangles it gave before are
    // out of date.
    emit relaid();
}

// Paints in layers from below: background, rendered tints, the layout's selection and text,
// decorations, the composed text's underline, caret. The painter works in document coordinates up
// to the caret, whose rectangle is in the viewport's.
void EditorView::paintEvent(QPaintEvent *e)
{
    QPainter p(viewport());
    p.fillRect(e->rect(), m_background.isValid() ? m_background : palette().color(QPalette::Base));
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    p.translate(-scroll);
    const QRectF clip = QRectF(e->rect()).translated(scroll);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = clip;
    ctx.palette = palette();
    ctx.cursorPosition = -1;
    const QTextCursor c = textCursor();
    if (c.hasSelection()) {
        QAbstractTextDocumentLayout::Selection s;
        s.cursor = c;
        s.format.setBackground(m_selectionColor);
        ctx.selections.append(s);
    }
    paintRendered(p, clip);
    document()->documentLayout()->draw(&p, ctx);
    paintDecorations(p, clip);
    paintPreedit(p);
    p.translate(scroll);
    paintCaret(p);
}

void EditorView::paintRendered(QPainter &p, const QRectF &clip)
{
    if (!m_ops || !m_sheet.inlineStyler)
        return;
    const kit::Attribution reading = kit::Attribution::named(QStringLiteral("reading"));
    QAbstractTextDocumentLayout *docLayout = document()->documentLayout();
    // The first block on show, so that painting starts there and not at the top of a long scene.
    // hitTest may give -1, which is taken as the start.
    const int first = std::max(0, docLayout->hitTest(QPointF(clip.left(), clip.top()), Qt::FuzzyHit));
    for (QTextBlock b = document()->findBlock(first); b.isValid(); b = b.next()) {
        const QRectF box = docLayout->blockBoundingRect(b);
        if (box.top() > clip.bottom())
            break;
        if (box.bottom() < clip.top() || b.blockNumber() >= m_ids.size())
            continue;
        const kit::Node *node = m_ops->document().nodeById(m_ids[b.blockNumber()]);
        if (!node)
            continue;
        const bool isLast = b.blockNumber() == m_ops->document().nodeCount() - 1;
        const TextStyle base = m_sheet.blockStyle(blockTypeName(*node), isLast).text;
        std::optional<QList<kit::AttributionStretch>> stretches;
        for (const FlowLayout::Part &part : flow()->parts(b)) {
            const QTextLayout *layout = part.layout;
            const QPointF origin = layout->position();
            const ShownLines shown = linesWithin(*layout, clip.top() - origin.y(), clip.bottom() - origin.y());
            if (shown.first >= shown.past)
                continue;
            if (!stretches)
                stretches = node->text.stretches();
            for (const kit::AttributionStretch &st : *stretches) {
                // The reading mark's own background stands in for the tint.
                const auto r = std::find_if(st.attributions.begin(), st.attributions.end(), isRendered);
                if (r == st.attributions.end() || st.has(reading) || st.end <= st.start)
                    continue;
                // Styled only once a line shows it: a long paragraph has many
                // marked stretches off screen.
                std::optional<std::optional<quint32>> colour;
                eachLineSpan(*layout, shown, st.start - part.offset, st.end - part.offset,
                             [&](const QTextLine &line, double x1, double x2) {
                                 // Two levels: the outer one says whether the styler has been
                                 // asked, the inner one whether it gave a background.
                                 if (!colour)
                                     colour = m_sheet.inlineStyler({*r}, base).background;
                                 if (*colour)
                                     p.fillRect(QRectF(x1, origin.y() + line.y(), x2 - x1, line.height()),
                                                QColor::fromRgba(**colour));
                             });
            }
        }
    }
}

void EditorView::paintDecorations(QPainter &p, const QRectF &clip)
{
    QAbstractTextDocumentLayout *docLayout = document()->documentLayout();
    const int first = std::max(0, docLayout->hitTest(QPointF(clip.left(), clip.top()), Qt::FuzzyHit));
    for (QTextBlock b = document()->findBlock(first); b.isValid(); b = b.next()) {
        const QRectF box = docLayout->blockBoundingRect(b);
        if (box.top() > clip.bottom())
            break;
        if (box.bottom() < clip.top())
            continue;
        for (const FlowLayout::Part &part : flow()->parts(b)) {
            const QTextLayout *layout = part.layout;
            const QPointF origin = layout->position();
            const ShownLines shown = linesWithin(*layout, clip.top() - origin.y(), clip.bottom() - origin.y());
            if (shown.first >= shown.past)
                continue;
            for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment frag = it.fragment();
                const QTextCharFormat f = frag.charFormat();
                if (!f.hasProperty(UnderlineOn) && !f.hasProperty(OverlineOn))
                    continue;
                // Relative to the piece, so it may be negative or beyond it; eachLineSpan cuts it
                // to the lines on show.
                const int start = frag.position() - b.position() - part.offset;
                const auto paint = [&](const QTextLine &line, double x1, double x2) {
                    const QFontMetricsF fm(f.font());
                    const double baseline = origin.y() + line.y() + line.ascent();
                    if (f.hasProperty(UnderlineOn)) {
                        drawLine(p, x1, x2, baseline + std::max(1.0, fm.underlinePos()),
                                 f.doubleProperty(UnderlineThickness), f.colorProperty(UnderlineColor),
                                 f.boolProperty(UnderlineDotted));
                    }
                    if (f.hasProperty(OverlineOn)) {
                        const double t = std::round(f.doubleProperty(OverlineThickness));
                        // Just over the ascenders: the font's ascent holds its
                        // line gap and would float the line far above the text.
                        const double top = fm.tightBoundingRect(QStringLiteral("bdfhklM")).top();
                        // top is negative. With the baseline at 100, top -12 and t 2 the line
                        // starts at 84 and ends at 86, two pixels over letters that reach up to
                        // 88.
                        drawLine(p, x1, x2, baseline + top - 2 - t, f.doubleProperty(OverlineThickness),
                                 f.colorProperty(OverlineColor), f.boolProperty(OverlineDotted));
                    }
                };
                eachLineSpan(*layout, shown, start, start + frag.length(), paint);
            }
        }
    }
}

// The part of the input method's block that shows its text.
std::optional<FlowLayout::Part> EditorView::preeditPart() const
{
    if (m_preedit.isEmpty() || m_preeditBlock < 0)
        return std::nullopt;
    const QTextBlock b = document()->findBlockByNumber(m_preeditBlock);
    if (!b.isValid())
        return std::nullopt;
    const FlowLayout::Part part = flow()->partAt(b, m_preeditOffset);
    // The layout must really hold composed text: the two painters below take its preedit position
    // as given.
    if (!part.layout || part.layout->preeditAreaText().isEmpty())
        return std::nullopt;
    return part;
}

void EditorView::paintPreedit(QPainter &p)
{
    const auto part = preeditPart();
    if (!part)
        return;
    const QTextLayout *layout = part->layout;
    const QPointF origin = layout->position();
    // Offsets with the composed text counted, as the lines count them, so nothing is shifted here.
    const int start = layout->preeditAreaPosition();
    const int end = start + int(m_preedit.size());
    const QTextCharFormat f = document()->findBlockByNumber(m_preeditBlock).charFormat();
    const QFontMetricsF fm(f.font());
    for (int i = part->firstLine; i < part->pastLine; ++i) {
        const QTextLine line = layout->lineAt(i);
        const int a = std::max(start, line.textStart());
        const int z = std::min(end, line.textStart() + line.textLength());
        if (a >= z)
            continue;
        const double baseline = origin.y() + line.y() + line.ascent();
        drawLine(p, origin.x() + line.cursorToX(a), origin.x() + line.cursorToX(z),
                 baseline + std::max(1.0, fm.underlinePos()), 1.0, f.foreground().color(), false);
    }
}

void EditorView::paintCaret(QPainter &p)
{
    if (!m_ops || !hasFocus() || !m_caretOn)
        return;
    const auto sel = m_ops->editor().composer().selection();
    if (!sel)
        return;
    auto r = rectFor(sel->extent);
    if (!r)
        return;
    // rectFor puts a caret at the preedit position after the composed text. The input method may
    // want it inside: with 4 letters and a cursor of 1, x moves back to just after the first.
    if (const auto part = preeditPart()) {
        const QTextLayout *layout = part->layout;
        const QTextLine line = layout->lineForTextPosition(layout->preeditAreaPosition() + m_preeditCursor);
        if (line.isValid()) {
            const double x = layout->position().x() + line.cursorToX(layout->preeditAreaPosition() + m_preeditCursor)
                             - horizontalScrollBar()->value();
            r->moveLeft(int(std::floor(x)));
        }
    }
    p.fillRect(QRect(r->topLeft(), QSize(2, r->height())), m_caretColor);
}

} // namespace tolvi::editor
