// The editor's own document layout against Qt's: the same document laid out
// by both gives the same block rectangles, lines, size, hits and pixels,
// before and after edits, whatever formats the blocks carry.

#include "editor/kit/ui/flowlayout.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tolvi::editor {
namespace {

// Fills two text documents with the same paragraphs, one laid out by FlowLayout and one by Qt's
// own layout, and takes Qt's result as the right answer. Lists of paragraph descriptions become
// block and character formats, a pair holds both documents and applies the same edit to each, and
// one comparison walks blocks, lines, height and hits while another renders images for a pixel
// count. With a piece threshold of zero paragraphs stay whole; the later tests use a small one so
// that a long paragraph is cut. FlowLayout works lazily, so the order in which blocks are asked
// for matters to some tests.
struct Para
{
    QString text;
    // The scenes fill these fields by position, so their order must stay: {words(60), 12, 12, 0,
    // 0, 24} is top 12, bottom 12, no side margins and an indent of 24. Fractions and a negative
    // indent are used too.
    double top = 0, bottom = 0, left = 0, right = 0, indent = 0;
    // AlignAbsolute keeps left as left in right-to-left text. The right-to-left paragraph in the
    // scene leaves it out, so there Qt mirrors the side.
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignAbsolute;
    // A percentage of the line's natural height: 150 is one and a half lines.
    double lineHeight = 100;
    int pixelSize = 16;
    bool bold = false;
};

// Steps by 7 through nine words, which visits all nine before one repeats. The count also shifts
// the start, so paragraphs of different length begin differently: words(5) starts with "pass,",
// words(6) with "and".
QString words(int n)
{
    static const QStringList pool{QStringLiteral("road"), QStringLiteral("ran"), QStringLiteral("white"),
                                  QStringLiteral("to"), QStringLiteral("the"), QStringLiteral("pass,"),
                                  QStringLiteral("and"), QStringLiteral("snow"), QStringLiteral("unfathomably")};
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(pool[(i * 7 + n) % pool.size()]);
    return out.join(u' ');
}

QTextBlockFormat blockFormat(const Para &p)
{
    QTextBlockFormat f;
    f.setTopMargin(p.top);
    f.setBottomMargin(p.bottom);
    f.setLeftMargin(p.left);
    f.setRightMargin(p.right);
    f.setTextIndent(p.indent);
    f.setAlignment(p.align);
    f.setLineHeight(p.lineHeight, QTextBlockFormat::ProportionalHeight);
    return f;
}

QTextCharFormat charFormat(const Para &p)
{
    QFont font(QStringLiteral("DejaVu Serif"));
    // A size in pixels does not depend on the screen's resolution, as one in points would.
    font.setPixelSize(p.pixelSize);
    font.setBold(p.bold);
    QTextCharFormat f;
    f.setFont(font, QTextCharFormat::FontPropertiesAll);
    return f;
}

// Headings, prose with a first-line indent, centred and right-aligned
// lines, a scene break, empty paragraphs, line separators, a word wider than
// the column, right-to-left text, big and small line heights and margins that
// collapse against each other.
QList<Para> scene()
{
    // The edits further down address these paragraphs by number, counted from 0, so a new one
    // belongs at the end. Adjoining margins collapse to the larger: the empty paragraph's bottom
    // 12 and the scene break's top 30 leave a gap of 30, not 42.
    return {
        {QStringLiteral("Winter Road"), 0, 24, 0, 0, 0, Qt::AlignLeft | Qt::AlignAbsolute, 120, 30, true},
        {words(60), 12, 12, 0, 0, 24, Qt::AlignLeft | Qt::AlignAbsolute, 150, 17},
        {QString(), 12, 12},
        {QStringLiteral("#"), 30, 30, 0, 0, 0, Qt::AlignHCenter, 100, 16},
        {words(23) + QChar(0x2028) + words(9), 8, 4, 40, 40, 0, Qt::AlignRight | Qt::AlignAbsolute, 200, 14},
        {QStringLiteral("unfathomablyunfathomablyunfathomablyunfathomablyunfathomably"), 3, 3, 10, 10, 0,
         Qt::AlignLeft | Qt::AlignAbsolute, 100, 20},
        {QStringLiteral("\u05D4\u05D3\u05E8\u05DA \u05D4\u05DC\u05D1\u05E0\u05D4 \u05E2\u05D3 \u05DC\u05DE\u05E2\u05D1\u05E8 ")
             .repeated(4),
         6, 6, 0, 0, 12, Qt::AlignLeft, 140, 16},
        {words(14), 0.5, 7.25, 2.5, 0, -3, Qt::AlignJustify, 90, 13},
        {QString(), 0, 0},
        {words(40), 5, 0, 0, 60, 0, Qt::AlignLeft | Qt::AlignAbsolute, 175, 18},
    };
}

void fill(QTextDocument &doc, const QList<Para> &paras)
{
    QTextCursor c(&doc);
    // One edit block makes the whole fill a single change for the layout and a single undo step.
    c.beginEditBlock();
    for (int i = 0; i < paras.size(); ++i) {
        // A new document already has one empty block. The first paragraph takes it over; inserting
        // a block for it would leave an empty one on top.
        if (i == 0) {
            c.setBlockFormat(blockFormat(paras[i]));
            // An empty paragraph has no characters to carry a font, so its height comes from the
            // block's character format.
            c.setBlockCharFormat(charFormat(paras[i]));
        } else {
            c.insertBlock(blockFormat(paras[i]), charFormat(paras[i]));
        }
        c.insertText(paras[i].text, charFormat(paras[i]));
    }
    c.endEditBlock();
}

// Two documents with the same content and page, one laid out by each layout.
struct Pair
{
    QTextDocument ours;
    QTextDocument qts;
    FlowLayout *flow = nullptr;

    explicit Pair(const QList<Para> &paras, double width = 520, int pieceThreshold = 0)
    {
        flow = new FlowLayout(&ours);
        // Set before the layout is installed and the text put in, so a long paragraph is cut from
        // the start.
        flow->setPieceThreshold(pieceThreshold);
        ours.setDocumentLayout(flow);
        for (QTextDocument *d : {&ours, &qts}) {
            // This call writes the root frame's margins, so it has to come before the frame format
            // is read and given its own.
            d->setDocumentMargin(0);
            QTextFrameFormat ff = d->rootFrame()->frameFormat();
            // The two sides differ so that a layout mixing them up is noticed. Together they take
            // 78 off the page: 520 leaves a column of 442.
            ff.setLeftMargin(37);
            ff.setRightMargin(41);
            d->rootFrame()->setFrameFormat(ff);
            QTextOption option = d->defaultTextOption();
            // A word wider than the column is broken inside instead of running over the edge.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            d->setDefaultTextOption(option);
            fill(*d, paras);
            // A height of -1 means no pages, just one column as long as the text needs.
            d->setPageSize(QSizeF(width, -1));
        }
    }

    // The first document is already changed when the second gets the edit. An edit must therefore
    // find its place in the document it is handed, or use offsets worked out beforehand.
    void both(const std::function<void(QTextDocument &)> &edit)
    {
        edit(ours);
        edit(qts);
    }
};

// Hits are tried over the first hitRows pixels (every one when negative).
::testing::AssertionResult sameLayout(Pair &p, double hitRows = -1)
{
    // Ours as far as each block is asked for, the way the view asks; Qt's
    // whole.
    p.qts.documentLayout()->documentSize();
    // With equal counts the two block iterators end together, so only one needs checking in the
    // loop.
    if (p.ours.blockCount() != p.qts.blockCount())
        return ::testing::AssertionFailure() << "block counts";
    QTextBlock a = p.ours.firstBlock();
    QTextBlock b = p.qts.firstBlock();
    for (int i = 0; a.isValid(); ++i, a = a.next(), b = b.next()) {
        const QRectF ra = p.ours.documentLayout()->blockBoundingRect(a);
        const QRectF rb = p.qts.documentLayout()->blockBoundingRect(b);
        if (ra != rb)
            return ::testing::AssertionFailure() << "block " << i << " at " << ra.x() << "," << ra.y() << " "
                                                 << ra.width() << "x" << ra.height() << ", Qt's at " << rb.x() << ","
                                                 << rb.y() << " " << rb.width() << "x" << rb.height();
        // Ours from each part of the block (its pieces when it is long),
        // placed in the block as Qt places its lines.
        struct Line
        {
            int start, length;
            QRectF natural;
            double width;
        };
        QList<Line> ourLines;
        for (const FlowLayout::Part &part : p.flow->parts(a)) {
            // A piece's lines are placed relative to its own layout, Qt's relative to the block.
            // With the piece at y 700 and the block at 500, a line at 10 in the piece is at 210 in
            // the block.
            const QPointF shift = part.layout->position() - a.layout()->position();
            // A part covers its lines from firstLine up to, but not including, pastLine; lines of
            // its layout outside that range are not counted.
            for (int k = part.firstLine; k < part.pastLine; ++k) {
                const QTextLine x = part.layout->lineAt(k);
                ourLines.append({part.offset + x.textStart(), x.textLength(), x.naturalTextRect().translated(shift),
                                 x.width()});
            }
        }
        const QTextLayout *lb = b.layout();
        // Goes only as far as both have lines, so the first line that differs is reported with its
        // numbers before the bare difference in count below.
        for (int k = 0; k < std::min(int(ourLines.size()), lb->lineCount()); ++k) {
            const Line &x = ourLines[k];
            const QTextLine y = lb->lineAt(k);
            if (x.start != y.textStart() || x.length != y.textLength() || x.width != y.width()
                || x.natural != y.naturalTextRect())
                return ::testing::AssertionFailure()
                       << "block " << i << " line " << k << " at " << x.start << "+" << x.length << " x "
                       << x.natural.x() << " y " << x.natural.y() << " " << x.natural.width() << " of " << x.width
                       << ", Qt's at " << y.textStart() << "+" << y.textLength() << " x " << y.naturalTextRect().x()
                       << " y " << y.naturalTextRect().y() << " " << y.naturalTextRect().width() << " of "
                       << y.width();
        }
        if (ourLines.size() != lb->lineCount())
            return ::testing::AssertionFailure() << "block " << i << " lines " << ourLines.size() << " Qt's "
                                                 << lb->lineCount();
    }
    const QSizeF sa = p.flow->documentSize();
    const QSizeF sb = p.qts.documentLayout()->documentSize();
    if (sa.height() != sb.height())
        return ::testing::AssertionFailure() << "height " << sa.height() << " Qt's " << sb.height();
    // The grid starts above and left of the document and goes 20 past its end, so points outside
    // the text are tried as well. It costs 86 hits on each side for every 3.5 pixels of height,
    // which is why long documents pass a limit.
    const double rows = hitRows < 0 ? sb.height() + 20 : hitRows;
    for (double y = -12; y < rows; y += 3.5) {
        for (double x = -8; x < 540; x += 13) {
            // The two kinds differ away from the text: a fuzzy hit finds the nearest position, an
            // exact one gives -1.
            for (const Qt::HitTestAccuracy acc : {Qt::FuzzyHit, Qt::ExactHit}) {
                const int ha = p.flow->hitTest(QPointF(x, y), acc);
                const int hb = p.qts.documentLayout()->hitTest(QPointF(x, y), acc);
                if (ha != hb)
                    return ::testing::AssertionFailure() << "hit at " << x << "," << y << (acc == Qt::ExactHit ? " exact " : " ")
                                                         << ha << " Qt's " << hb;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

QImage painted(QTextDocument &doc, int selStart, int selEnd, const QRectF &clip)
{
    // Wider than the 520 page and a little taller than the text, so paint that runs over the edge
    // is caught. Asking for the size also makes the layout work out its height.
    QImage image(560, int(doc.documentLayout()->documentSize().height()) + 10, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, which would make two equal paintings differ.
    image.fill(Qt::white);
    QPainter painter(&image);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = clip;
    // The caret's place is handed over as well, at the end of the selection.
    ctx.cursorPosition = selEnd;
    QAbstractTextDocumentLayout::Selection s;
    s.cursor = QTextCursor(&doc);
    s.cursor.setPosition(selStart);
    s.cursor.setPosition(selEnd, QTextCursor::KeepAnchor);
    s.format.setBackground(QColor(200, 220, 255));
    ctx.selections.append(s);
    doc.documentLayout()->draw(&painter, ctx);
    return image;
}

TEST(FlowLayoutTest, LaysOutEveryFormatAsQtDoesAtEveryWidth)
{
    // Less the margins, these leave columns of 442, 222 and 19 pixels. The last is narrower than
    // most words, so lines break inside them.
    for (const double width : {520.0, 300.0, 97.0}) {
        Pair p(scene(), width);
        EXPECT_TRUE(sameLayout(p)) << "width " << width;
    }
}

TEST(FlowLayoutTest, AfterEachEditTheLayoutIsQtsAgain)
{
    Pair p(scene());
    ASSERT_TRUE(sameLayout(p));
    const auto at = [](QTextDocument &d, int block, int offset) {
        QTextCursor c(d.findBlockByNumber(block));
        c.setPosition(c.block().position() + offset);
        return c;
    };
    struct Edit
    {
        const char *what;
        std::function<void(QTextDocument &)> apply;
    };
    // These edits are not undone: each works on what the one before left, and the block numbers
    // hold only in this order. The split makes eleven blocks of ten, the join restores ten, and
    // the removal across blocks 2 to 5 leaves seven.
    const Edit edits[] = {
        {"a letter typed", [&](QTextDocument &d) { at(d, 1, 10).insertText(QStringLiteral("x")); }},
        {"a word that wraps the paragraph onto one more line",
         [&](QTextDocument &d) { at(d, 3, 1).insertText(QStringLiteral(" and a line long enough to wrap once more")); }},
        {"a paragraph split", [&](QTextDocument &d) { at(d, 1, 40).insertBlock(); }},
        {"two joined again",
         [&](QTextDocument &d) {
             // At offset 0 the character before is the paragraph separator, so deleting it joins
             // the two blocks.
             QTextCursor c = at(d, 2, 0);
             c.deletePreviousChar();
         }},
        {"a block's margins and line height",
         [&](QTextDocument &d) {
             // Starting from the block's present format keeps its alignment and side margins. The
             // new margins change which neighbour decides each gap: above, 50 now beats the scene
             // break's 30; below, 1 gives way to the next block's 3.
             QTextBlockFormat f = d.findBlockByNumber(4).blockFormat();
             f.setTopMargin(50);
             f.setBottomMargin(1);
             f.setLineHeight(130, QTextBlockFormat::ProportionalHeight);
             at(d, 4, 0).setBlockFormat(f);
         }},
        {"a bigger font on a stretch",
         [&](QTextDocument &d) {
             QTextCursor c = at(d, 9, 5);
             // Only 30 characters grow, so the lines that hold them become taller than the others
             // in the same paragraph.
             c.setPosition(c.position() + 30, QTextCursor::KeepAnchor);
             QTextCharFormat f;
             f.setFontPointSize(28);
             c.mergeCharFormat(f);
         }},
        {"blocks removed across three paragraphs",
         [&](QTextDocument &d) {
             QTextCursor c = at(d, 2, 0);
             c.setPosition(d.findBlockByNumber(5).position() + 3, QTextCursor::KeepAnchor);
             c.removeSelectedText();
         }},
        {"many paragraphs pasted in one edit",
         [&](QTextDocument &d) {
             QTextCursor c = at(d, 1, 7);
             // Grouped, the forty new paragraphs reach the layout as one change and not as eighty.
             c.beginEditBlock();
             for (int i = 0; i < 40; ++i) {
                 c.insertBlock();
                 c.insertText(words(i % 13 + 1));
             }
             c.endEditBlock();
         }},
        {"the first block emptied", [&](QTextDocument &d) {
             QTextCursor c(d.firstBlock());
             // The selection stops before the separator, so the block stays, empty, and still
             // takes up a line.
             c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
             c.removeSelectedText();
         }},
        {"the last block removed",
         [&](QTextDocument &d) {
             QTextCursor c(d.lastBlock());
             c.movePosition(QTextCursor::PreviousBlock);
             // Selecting from the end of the block before takes the separator in as well. From the
             // last block's own start, an empty paragraph would be left.
             c.movePosition(QTextCursor::EndOfBlock);
             c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
             c.removeSelectedText();
         }},
    };
    for (const Edit &e : edits) {
        // Comparing after each edit also brings the lazy layout up to date, so the next edit meets
        // a layout that is complete.
        p.both(e.apply);
        EXPECT_TRUE(sameLayout(p)) << e.what;
    }
    // A page width change lays everything out again.
    p.both([](QTextDocument &d) { d.setPageSize(QSizeF(333, -1)); });
    EXPECT_TRUE(sameLayout(p)) << "narrower";
}

TEST(FlowLayoutTest, PaintsWhatQtPaintsWithASelectionAndAClip)
{
    Pair p(scene());
    p.qts.documentLayout()->documentSize();
    p.flow->layOutWhole();
    // The selection starts and ends inside a line and covers the empty paragraph and the scene
    // break between.
    const int start = p.ours.findBlockByNumber(1).position() + 20;
    const int end = p.ours.findBlockByNumber(4).position() + 7;
    const QRectF clip(30, 40, 400, 300);
    // An empty rectangle stands for no clip. The clip is only passed to the layouts and not set on
    // the painter, yet the whole image is compared, so both must pick the same lines to draw.
    for (const QRectF &c : {QRectF(), clip}) {
        const QImage a = painted(p.ours, start, end, c);
        const QImage b = painted(p.qts, start, end, c);
        ASSERT_EQ(a.size(), b.size());
        int differ = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                differ += a.pixel(x, y) != b.pixel(x, y);
        EXPECT_EQ(differ, 0) << (c.isValid() ? "clipped" : "whole");
    }
}

// A scene of thousands of paragraphs: a change near the start moves the
// blocks after it (their tops, asked for later) as Qt's layout does, and
// laying out stays lazy: the blocks far below are not laid out by a key.
TEST(FlowLayoutTest, ALongSceneStaysLazyAndItsTopsFollowAChange)
{
    QList<Para> paras;
    for (int i = 0; i < 3000; ++i)
        paras.append({words(i % 30 + 5), 4, 8, 0, 0, 10, Qt::AlignLeft | Qt::AlignAbsolute, 150, 16});
    Pair p(paras);
    const QTextBlock near = p.ours.findBlockByNumber(20);
    // Lays out down to block 20, so the change at block 5 falls among blocks already placed and
    // those after it have to move.
    p.flow->blockBoundingRect(near);
    QTextCursor c(p.ours.findBlockByNumber(5));
    c.insertText(words(25));
    // No lines means not laid out yet. This must be asked before sameLayout, which goes through
    // all the blocks and so lays them out.
    EXPECT_EQ(p.ours.findBlockByNumber(2999).layout()->lineCount(), 0) << "laid out far below the change";
    QTextCursor q(p.qts.findBlockByNumber(5));
    q.insertText(words(25));
    // Hits over the top 700 pixels are enough here; trying them down all 3,000 paragraphs would be
    // very slow.
    EXPECT_TRUE(sameLayout(p, 700));
}

// A paragraph far longer than the piece threshold, with runs of bold,
// italic and a tinted background, words wider than the column and a line
// separator: laid out in pieces it has Qt's lines, height and hits.
QList<Para> longParagraphScene()
{
    QString text;
    // Gives 553 words in all, from 20 in the first round to 59 in the last. The wide word comes in
    // rounds 2, 7 and 12 and the line separator after round 9, so these cases are spread along the
    // paragraph.
    for (int i = 0; i < 14; ++i) {
        text += words(20 + i * 3) + u' ';
        if (i % 5 == 2)
            text += QStringLiteral("unfathomablyunfathomablyunfathomablyunfathomablyunfathomably ");
        if (i == 9)
            text += QChar(0x2028);
    }
    return {
        {QStringLiteral("Winter Road"), 0, 24, 0, 0, 0, Qt::AlignLeft | Qt::AlignAbsolute, 120, 30, true},
        {text, 12, 12, 0, 0, 24, Qt::AlignLeft | Qt::AlignAbsolute, 150, 17},
        {words(30), 12, 12},
    };
}

void markRuns(QTextDocument &d)
{
    const QTextBlock b = d.findBlockByNumber(1);
    QTextCursor c(&d);
    int at = b.position();
    // i is raised before the step is worked out, so the runs start at 0, 108, 227, 357 and ever
    // further apart. They are 40, 53 or 66 long, so they never overlap, and the bound of 90 keeps
    // the last inside the block.
    for (int i = 0; at + 90 < b.position() + b.length(); ++i, at += 97 + i * 11) {
        c.setPosition(at);
        c.setPosition(at + 40 + i % 3 * 13, QTextCursor::KeepAnchor);
        QTextCharFormat f;
        if (i % 3 == 0)
            f.setFontWeight(QFont::Bold);
        else if (i % 3 == 1)
            f.setFontItalic(true);
        else
            f.setBackground(QColor(250, 230, 160));
        // Merging leaves the family and size alone. Bold and italic can change widths and so the
        // line breaks; the background changes only what is painted.
        c.mergeCharFormat(f);
    }
}

// Low enough that a paragraph of some 3,200 characters is cut several times.
constexpr int smallThreshold = 500;

TEST(FlowLayoutTest, ALongParagraphLaidOutInPiecesHasQtsLines)
{
    for (const double width : {520.0, 300.0, 97.0}) {
        Pair p(longParagraphScene(), width, smallThreshold);
        p.both(markRuns);
        const QTextBlock para = p.ours.findBlockByNumber(1);
        // Makes sure there are pieces to compare; a paragraph left whole would pass the check
        // below just as well.
        EXPECT_GT(p.flow->parts(para).size(), 4) << "width " << width;
        EXPECT_TRUE(sameLayout(p)) << "width " << width;
    }
}

// Each edit, and its undo, inside a piece, at a piece's start, across two
// pieces and at the paragraph's end, leaves the lines Qt's whole layout gives.
TEST(FlowLayoutTest, EditsInALongParagraphKeepQtsLines)
{
    Pair p(longParagraphScene(), 300, smallThreshold);
    p.both(markRuns);
    ASSERT_TRUE(sameLayout(p));
    // Hits are tried over the pieces the edits reach.
    constexpr double hitRows = 1800;
    // Gives the paragraph offset where piece k begins to show its own lines, counting pieces from
    // 0.
    const auto pieceStart = [&](int k) {
        const FlowLayout::Part part = p.flow->parts(p.ours.findBlockByNumber(1)).at(k);
        return part.offset + part.layout->lineAt(part.firstLine).textStart();
    };
    const auto in = [](QTextDocument &d, int offset) {
        QTextCursor c(&d);
        c.setPosition(d.findBlockByNumber(1).position() + offset);
        return c;
    };
    struct Edit
    {
        const char *what;
        std::function<void(QTextDocument &)> apply;
    };
    // This and the two places below are worked out once, from the unedited paragraph. They stay
    // right only because each edit is undone before the next.
    const int middle = pieceStart(2) + 37;
    // A piece whose line before leaves room for a short word.
    const auto roomyBoundary = [&] {
        const QList<FlowLayout::Part> parts = p.flow->parts(p.ours.findBlockByNumber(1));
        // Starts at piece 3, clear of the one that holds the middle place. If no line before a
        // piece has more than 30 pixels free, the start of piece 3 is used all the same.
        for (qsizetype k = 3; k < parts.size(); ++k) {
            const QTextLine before = parts[k - 1].layout->lineAt(parts[k - 1].pastLine - 1);
            if (before.width() - before.naturalTextWidth() > 30)
                return pieceStart(int(k));
        }
        return pieceStart(3);
    };
    const int boundary = roomyBoundary();
    // Removing 80 characters from here takes the last 30 before the start of piece 4 and the 50
    // after it.
    const int across = pieceStart(4) - 30;
    const Edit edits[] = {
        {"a letter in a piece's middle", [&](QTextDocument &d) { in(d, middle).insertText(QStringLiteral("x")); }},
        {"a long word in a piece's middle",
         [&](QTextDocument &d) { in(d, middle).insertText(QStringLiteral("unfathomablyunfathomablyunfathomably ")); }},
        {"a letter at a piece's start", [&](QTextDocument &d) { in(d, boundary).insertText(QStringLiteral("y")); }},
        {"a letter removed at a piece's start",
         [&](QTextDocument &d) {
             QTextCursor c = in(d, boundary);
             c.deleteChar();
         }},
        {"the first word of a piece made short enough for the line before",
         [&](QTextDocument &d) {
             QTextCursor c = in(d, boundary);
             const QString text = d.findBlockByNumber(1).text();
             // The next space marks the end of the piece's first word: with the piece at 1200 and
             // the space at 1205, five letters are replaced by "a". The line before may now have
             // room for it, so the break has to move back across the boundary.
             c.setPosition(c.position() + int(text.indexOf(u' ', boundary) - boundary), QTextCursor::KeepAnchor);
             c.insertText(QStringLiteral("a"));
         }},
        {"a space removed before a piece's start",
         [&](QTextDocument &d) {
             // Without the space, the last word of the line before and the piece's first word
             // become one, and the old break between them no longer holds.
             QTextCursor c = in(d, boundary);
             c.deletePreviousChar();
         }},
        {"text removed across two pieces",
         [&](QTextDocument &d) {
             QTextCursor c = in(d, across);
             c.setPosition(c.position() + 80, QTextCursor::KeepAnchor);
             c.removeSelectedText();
         }},
        {"most of the paragraph pasted again in its middle",
         [&](QTextDocument &d) { in(d, middle).insertText(words(300)); }},
        {"words typed at the end",
         [&](QTextDocument &d) {
             QTextCursor c(d.findBlockByNumber(1));
             c.movePosition(QTextCursor::EndOfBlock);
             c.insertText(QStringLiteral(" and the snow"));
         }},
        {"a run made bold",
         [&](QTextDocument &d) {
             QTextCursor c = in(d, middle - 20);
             c.setPosition(c.position() + 200, QTextCursor::KeepAnchor);
             QTextCharFormat f;
             f.setFontWeight(QFont::Bold);
             c.mergeCharFormat(f);
         }},
    };
    // A letter lays out again only the pieces about it.
    const auto layouts = [&] {
        QSet<const QTextLayout *> out;
        for (const FlowLayout::Part &part : p.flow->parts(p.ours.findBlockByNumber(1)))
            out.insert(part.layout);
        return out;
    };
    const QSet<const QTextLayout *> before = layouts();
    p.both(edits[0].apply);
    // One letter may replace two layouts at most: of seven pieces, five or more must be the same
    // as before.
    EXPECT_GE((before & layouts()).size(), before.size() - 2);
    p.both([](QTextDocument &d) { d.undo(); });
    // Each edit has to be a single undo step. One that took two would leave a remainder after the
    // undo, and the places found above would no longer fit the text.
    for (const Edit &e : edits) {
        p.both(e.apply);
        EXPECT_TRUE(sameLayout(p, hitRows)) << e.what;
        p.both([](QTextDocument &d) { d.undo(); });
        EXPECT_TRUE(sameLayout(p, hitRows)) << e.what << ", undone";
        p.both([](QTextDocument &d) { d.redo(); });
        EXPECT_TRUE(sameLayout(p, hitRows)) << e.what << ", done again";
        // Back to the paragraph the places above were found in.
        p.both([](QTextDocument &d) { d.undo(); });
    }
}

TEST(FlowLayoutTest, ALongParagraphInPiecesPaintsWhatQtPaints)
{
    Pair p(longParagraphScene(), 300, smallThreshold);
    p.both(markRuns);
    p.qts.documentLayout()->documentSize();
    p.flow->layOutWhole();
    // Both ends lie inside the long paragraph, 1,280 characters apart against a threshold of 500.
    const int start = p.ours.findBlockByNumber(1).position() + 420;
    const int end = p.ours.findBlockByNumber(1).position() + 1700;
    for (const QRectF &c : {QRectF(), QRectF(30, 400, 400, 333)}) {
        const QImage a = painted(p.ours, start, end, c);
        const QImage b = painted(p.qts, start, end, c);
        ASSERT_EQ(a.size(), b.size());
        // A clipped paint is compared inside its clip, where the view's
        // painter draws.
        const QRect inside = c.isValid() ? c.toAlignedRect() & a.rect() : a.rect();
        int differ = 0;
        // QRect's bottom and right are the last row and column inside it, so both loops include
        // them.
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                differ += a.pixel(x, y) != b.pixel(x, y);
        EXPECT_EQ(differ, 0) << (c.isValid() ? "clipped" : "whole");
    }
}

} // namespace
} // namespace tolvi::editor
