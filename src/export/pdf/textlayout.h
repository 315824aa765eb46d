#pragma once

#include "pdfdocument.h"

#include <QList>
#include <QString>

#include <functional>

namespace tolvi::exporting::pdf {

enum class Align { Left, Centre, Right };

struct Span
{
    FontId font = 0;
    QString text; // a line feed breaks the line
};

// One block of text: its spans, size, alignment and the space around it, in
// points. Every line takes `size` plus `lineSpacing` in height (the spacing
// follows the last line too, so that paragraphs keep the pitch of their
// lines): 12 pt text with no spacing sets six lines to the inch, with 12 pt
// of spacing it is double-spaced.
struct TextElement
{
    QList<Span> spans;
    double size = 12;
    double lineSpacing = 0;
    double indentLeft = 0;
    double indentRight = 0;
    double firstLineIndent = 0;
    double spaceAbove = 0;
    double spaceBelow = 0;
    Align align = Align::Left;
    bool underline = false;
};

struct LinePiece
{
    FontId font = 0;
    QString text;
    double x = 0; // from the line's start
    double width = 0;
};

struct TextLine
{
    QList<LinePiece> pieces;
    double width = 0;
};

// Lines broken at spaces within `width` less the element's indents (the first
// line also less its first-line indent), ragged; a word longer than a whole
// line breaks between characters; a line feed breaks the line. Spaces at a
// wrapped line's end are dropped. Always at least one line.
QList<TextLine> breakLines(const PdfDocument &document, const TextElement &element, double width);

// The height of `count` lines of an element.
inline double linesHeight(const TextElement &element, int count)
{
    return count <= 0 ? 0 : count * (element.size + element.lineSpacing);
}

// Draws lines [from, to) with the top of line `from` at `top`, points from
// the page's top edge, in a column starting at `left` of `width`.
void drawLines(PdfDocument &document, const TextElement &element, const QList<TextLine> &lines, int from, int to,
               double left, double width, double top);

// Elements stacked top to bottom on pages of their own. An element that does
// not fit on the rest of a page is split between two of its lines, its first
// lines filling the page, so no element is ever too tall. The space above an
// element is dropped at the top of a page; space below that runs past the
// page's end is dropped with it.
struct PageFrame
{
    double left = 72;
    double top = 72;
    double width = 468;
    double height = 648;
};

class Flow
{
public:
    // `header` gives the element drawn at the top of each page, given the
    // page's number in the whole file (the first page is 1); the body starts
    // `headerGap` below it.
    Flow(PdfDocument &document, PageFrame frame, std::function<TextElement(int page)> header, double headerGap);

    void add(const TextElement &element);

private:
    void newPage();

    PdfDocument &m_document;
    PageFrame m_frame;
    std::function<TextElement(int)> m_header;
    double m_headerGap;
    double m_y = 0;          // from the page's top edge
    bool m_atTop = true;
    bool m_started = false;
};

} // namespace tolvi::exporting::pdf
