/*
 * Breaks styled text into measured lines, draws them and stacks blocks of text down successive
 * pages. breakLines gathers words and the spaces before them, and hands them to a LineBuilder,
 * which merges them into lines whose pieces carry offsets from the line's start. drawLines turns
 * those offsets into page positions, applying indents and alignment at that point, so it must be
 * given the width the lines were broken for. Flow ties the two together: it breaks each element
 * once, draws as many lines as fit, and carries the rest to a new page.
 */
#include "textlayout.h"

namespace tolvi::exporting::pdf {

namespace {

// A run of text in one font, with its width already scaled to points.
struct Piece
{
    FontId font;
    QString text;
    double width;
};

// Collects pieces into an open line and keeps the finished ones. It holds the element by
// reference, so the element must outlive it.
class LineBuilder
{
public:
    LineBuilder(const TextElement &element, double width) : m_element(element), m_width(width) {}

    // The first-line indent counts only until a line is finished. With a width of 468 and both
    // left and first-line indents of 36, the first line has 396 points and each later one 432.
    double available() const
    {
        const double w = m_width - m_element.indentLeft - m_element.indentRight
            - (m_lines.isEmpty() ? m_element.firstLineIndent : 0);
        return std::max(w, m_element.size); // room for one character at least
    }

    // A new piece starts at the line's width so far, while text in the same font as the last piece
    // extends that piece. Spaces count here too: after any non-empty piece hasWord() is true.
    void append(const Piece &p)
    {
        if (p.text.isEmpty())
            return;
        if (!m_line.pieces.isEmpty() && m_line.pieces.back().font == p.font) {
            m_line.pieces.back().text += p.text;
            m_line.pieces.back().width += p.width;
        } else {
            m_line.pieces.append({p.font, p.text, m_line.width, p.width});
        }
        m_line.width += p.width;
        m_hasWord = true;
    }

    // Closes the line even when it is empty, which is how blank lines arise. The reassignment is
    // needed because moving a line out leaves its width behind.
    void finish()
    {
        m_lines.append(std::move(m_line));
        m_line = {};
        m_hasWord = false;
    }

    bool hasWord() const { return m_hasWord; }
    double width() const { return m_line.width; }
    // Closes the open line first, so even empty text yields one line.
    QList<TextLine> take()
    {
        finish();
        return std::move(m_lines);
    }

private:
    const TextElement &m_element;
    double m_width;
    QList<TextLine> m_lines;
    TextLine m_line;
    bool m_hasWord = false;
};

double sum(const QList<Piece> &pieces)
{
    double w = 0;
    for (const Piece &p : pieces)
        w += p.width;
    return w;
}

} // namespace

QList<TextLine> breakLines(const PdfDocument &document, const TextElement &element, double width)
{
    // Advances come in thousandths of the font size: 500 at 12 points is 6 points.
    const double scale = element.size / 1000;
    LineBuilder lines(element, width);
    QList<Piece> spaces;     // between the last word placed and the next
    QList<Piece> word;       // the word being read, a piece per span it crosses
    bool lineStartsHard = true; // spaces at the start of a paragraph or after a line feed stay

    // Places the pending word with the spaces before it if both fit. Otherwise it moves to a new
    // line, drops those spaces and adds the word character by character. An empty word returns
    // early, so runs of spaces keep gathering.
    const auto placeWord = [&] {
        if (word.isEmpty())
            return;
        const double w = sum(word);
        const double gap = sum(spaces);
        if (lines.hasWord() || lineStartsHard) {
            // The small tolerance keeps rounding in the summed widths from wrapping a word that
            // fits exactly.
            if (lines.width() + gap + w <= lines.available() + 1e-9) {
                for (const Piece &p : spaces)
                    lines.append(p);
                for (const Piece &p : word)
                    lines.append(p);
                spaces.clear();
                word.clear();
                lineStartsHard = false;
                return;
            }
            if (lines.hasWord())
                lines.finish();
            else if (lineStartsHard && gap > 0 && w <= lines.available())
                lines.finish(); // leading spaces take the line, the word the next
        }
        spaces.clear();
        lineStartsHard = false;
        // On a fresh line: a word wider than the line breaks between characters.
        for (const Piece &p : word) {
            qsizetype i = 0;
            while (i < p.text.size()) {
                // A surrogate pair is taken as one character, so a break never falls inside it.
                const qsizetype n = (p.text[i].isHighSurrogate() && i + 1 < p.text.size()
                                     && p.text[i + 1].isLowSurrogate()) ? 2 : 1;
                const char32_t cp = n == 2 ? QChar::surrogateToUcs4(p.text[i], p.text[i + 1]) : p.text[i].unicode();
                const double cw = document.advance(p.font, cp) * scale;
                // Breaking only when the line already holds something puts at least one character
                // on each line, however narrow the column.
                if (lines.hasWord() && lines.width() + cw > lines.available() + 1e-9)
                    lines.finish();
                lines.append({p.font, p.text.mid(i, n), cw});
                i += n;
            }
        }
        word.clear();
    };

    for (const Span &span : element.spans) {
        const QString &t = span.text;
        qsizetype i = 0;
        while (i < t.size()) {
            const QChar c = t[i];
            if (c == u'\n') {
                // Spaces before a line feed are dropped, and each feed closes a line: "a\n\nb"
                // gives three lines, the middle one empty.
                placeWord();
                spaces.clear();
                lines.finish();
                lineStartsHard = true;
                ++i;
                continue;
            }
            if (c == u' ' || c == u'\t') {
                // The word must be placed before this space is stored, or the space would count as
                // standing in front of it. A span's end does not place the word, so a word that
                // changes font midway stays together.
                placeWord();
                spaces.append({span.font, QString(c), document.advance(span.font, c.unicode()) * scale});
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < t.size() && t[end] != u'\n' && t[end] != u' ' && t[end] != u'\t')
                ++end;
            const QString text = t.mid(i, end - i);
            double w = 0;
            if (document.isPlain(span.font, text)) {
                for (qsizetype j = i; j < end; ++j) {
                    char32_t cp = t[j].unicode();
                    if (t[j].isHighSurrogate() && j + 1 < end && t[j + 1].isLowSurrogate()) {
                        cp = QChar::surrogateToUcs4(t[j], t[j + 1]);
                        ++j;
                    }
                    w += document.advance(span.font, cp) * scale;
                }
            } else {
                // Joined, stacked or reordered letters take the width they are drawn with.
                w = document.textWidth(span.font, text) * scale;
            }
            word.append({span.font, text, w});
            i = end;
        }
    }
    placeWord();
    // Only when no word followed the last hard start, as in text made of spaces alone, are the
    // remaining spaces kept; after a word they are dropped.
    if (lineStartsHard)
        for (const Piece &p : spaces)
            lines.append(p);
    return lines.take();
}

void drawLines(PdfDocument &document, const TextElement &element, const QList<TextLine> &lines, int from, int to,
               double left, double width, double top)
{
    for (int i = from; i < to; ++i) {
        const TextLine &line = lines[i];
        // The test is on the index in the whole list, not on `from`, so lines continued on another
        // page do not get the first-line indent again.
        const double indent = element.indentLeft + (i == 0 ? element.firstLineIndent : 0);
        const double room = width - indent - element.indentRight;
        double x = left + indent;
        if (element.align == Align::Centre)
            x += (room - line.width) / 2;
        else if (element.align == Align::Right)
            x += room - line.width;
        const double lineTop = top + (i - from) * (element.size + element.lineSpacing);
        // The baseline sits a fifth of the size above the line's foot, which
        // leaves room for descenders in both Times and Literata.
        const double baseline = PdfDocument::pageHeight - (lineTop + element.size * 0.8);
        for (const LinePiece &p : line.pieces)
            document.drawText(p.font, element.size, x + p.x, baseline, p.text);
        // At 12 points the bar is 0.6 high, placed 1.2 below the baseline.
        if (element.underline && line.width > 0)
            document.fillRect(x, baseline - element.size * 0.1, line.width, element.size * 0.05);
    }
}

Flow::Flow(PdfDocument &document, PageFrame frame, std::function<TextElement(int)> header, double headerGap)
    : m_document(document), m_frame(frame), m_header(std::move(header)), m_headerGap(headerGap)
{
}

// The page is begun before the header is requested, so that pageCount() already includes it. The
// body counts as at the top even below a header, which drops the first element's space above.
void Flow::newPage()
{
    m_document.beginPage();
    m_y = m_frame.top;
    if (m_header) {
        const TextElement header = m_header(m_document.pageCount());
        const QList<TextLine> lines = breakLines(m_document, header, m_frame.width);
        drawLines(m_document, header, lines, 0, int(lines.size()), m_frame.left, m_frame.width, m_y);
        m_y += linesHeight(header, int(lines.size())) + m_headerGap;
    }
    m_atTop = true;
    m_started = true;
}

// Starts the first page on demand, so a Flow that is given nothing adds no page.
void Flow::add(const TextElement &element)
{
    if (!m_started)
        newPage();
    const QList<TextLine> lines = breakLines(m_document, element, m_frame.width);
    const double bottom = m_frame.top + m_frame.height;
    int from = 0;
    const int count = int(lines.size());
    while (from < count) {
        if (!m_atTop)
            m_y += element.spaceAbove;
        // Lines that fit: the last one needs only its own size, not the spacing after it.
        int fit = 0;
        // With a size and spacing of 12 and 648 points left, this gives 1 + int(636 / 24) = 27
        // lines.
        if (m_y + element.size <= bottom + 1e-6)
            fit = 1 + int((bottom + 1e-6 - m_y - element.size) / (element.size + element.lineSpacing));
        fit = std::min(fit, count - from);
        if (fit == 0) {
            if (m_atTop)
                fit = 1; // a line taller than a whole page still prints
            else {
                // newPage() resets m_y, discarding the space above just added, and sets m_atTop,
                // so the next pass places at least one line.
                newPage();
                continue;
            }
        }
        drawLines(m_document, element, lines, from, from + fit, m_frame.left, m_frame.width, m_y);
        m_y += linesHeight(element, fit);
        m_atTop = false;
        from += fit;
        // A page is begun only while lines remain, so an element that ends exactly at the bottom
        // leaves no blank page behind it.
        if (from < count)
            newPage();
    }
    m_y += element.spaceBelow;
}

} // namespace tolvi::exporting::pdf
