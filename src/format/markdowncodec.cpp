#include "markdowncodec.h"

#include "codectext_p.h"
#include "ids.h"

#include <QSet>

#include <bit>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace Qt::StringLiterals;

namespace tolvi::format {

namespace {

using detail::isPatternSpace;
using detail::isTrimSpace;

constexpr char16_t asterism = u'\u2042';

constexpr quint64 bit(char16_t c)
{
    return quint64(1) << (c % 64);
}

// The first unit at or after `from` that is one of `units`, or the size of
// `s`. The plain stretches are most of a project's text; eight code units are
// looked at together where the processor can.
template <char16_t... units>
qsizetype firstOf(QStringView s, qsizetype from)
{
    const char16_t *text = s.utf16();
    const qsizetype size = s.size();
    qsizetype i = from;
#if defined(__SSE2__)
    for (; i + 8 <= size; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        __m128i found = _mm_setzero_si128();
        ((found = _mm_or_si128(found, _mm_cmpeq_epi16(v, _mm_set1_epi16(short(units))))), ...);
        if (const int mask = _mm_movemask_epi8(found))
            return i + std::countr_zero(unsigned(mask)) / 2;
    }
#endif
    for (; i < size; ++i) {
        if (((text[i] == units) || ...))
            return i;
    }
    return size;
}

// The first character at or after `from` that the writer changes.
qsizetype nextEscaped(QStringView s, qsizetype from)
{
    return firstOf<u'*', u'#', u'<', u'\n', u'\\', u'_', u'[', u']', u'`', u'\u2028'>(s, from);
}

// `text` escaped, appended to `out`. Plain stretches are copied whole between
// the characters that need a change; a character at a time was a visible part
// of every save.
void appendEscaped(QString &out, QStringView text)
{
    qsizetype plainFrom = 0;
    for (qsizetype i = nextEscaped(text, 0); i < text.size(); i = nextEscaped(text, i + 1)) {
        const char16_t c = text[i].unicode();
        out += text.sliced(plainFrom, i - plainFrom);
        if (c == 0x2028 || c == 0x0A) {
            out += u"<br>";
        } else {
            out += u'\\';
            out += QChar(c);
        }
        plainFrom = i + 1;
    }
    out += text.sliced(plainFrom);
}

// The runs with their markers, appended to `out`.
void appendInline(QString &out, const QList<Run> &runs)
{
    for (const Run &run : runs) {
        const qsizetype start = out.size();
        appendEscaped(out, run.text);
        const QStringView marker = run.bold && run.italic ? u"***" : run.bold ? u"**" : run.italic ? u"*" : u"";
        if (marker.isEmpty())
            continue;
        qsizetype b = start;
        qsizetype end = out.size();
        while (b < end && isPatternSpace(out[b].unicode()))
            ++b;
        while (end > b && isPatternSpace(out[end - 1].unicode()))
            --end;
        if (b == end)
            continue;
        // The closing marker first, so `b` still points where it did.
        out.insert(end, marker);
        out.insert(b, marker);
    }
}

// The paragraph's line, appended to `out`.
void appendParagraphLine(QString &out, const Paragraph &p)
{
    switch (p.kind()) {
    case ParagraphKind::SceneBreak:
        out += QChar(asterism);
        break;
    case ParagraphKind::Heading1:
        out += u"# ";
        appendInline(out, p.runs());
        break;
    case ParagraphKind::Heading2:
        out += u"## ";
        appendInline(out, p.runs());
        break;
    case ParagraphKind::Heading3:
        out += u"### ";
        appendInline(out, p.runs());
        break;
    default: {
        const qsizetype start = out.size();
        appendInline(out, p.runs());
        // The reader trims each block and takes these lines for scene breaks;
        // a backslash before the first character keeps the text as it is.
        const QStringView line = QStringView(out).sliced(start);
        const QStringView t = detail::trimmed(line);
        if (!line.isEmpty()
            && (isTrimSpace(line[0].unicode()) || t == QStringView(&asterism, 1) || t == u"---"))
            out.insert(start, u'\\');
    }
    }
    out += u" <!-- p:";
    out += p.id();
    out += u" -->";
}

} // namespace

namespace {

// '*', '<', '\\' and '_', the characters where inline markup may start: one
// shift and mask per character, '*' and '<' in the first 64 code points,
// '\\' and '_' in the next.
constexpr quint64 markupBelow64 = bit(u'*') | bit(u'<');
constexpr quint64 markupBelow128 = bit(u'\\') | bit(u'_');

bool isMarkup(char16_t u)
{
    return u < 64 ? (markupBelow64 >> u) & 1 : u < 128 && (markupBelow128 >> (u - 64)) & 1;
}

// The first markup character at or after `from`, or the size of `s`.
qsizetype nextMarkup(QStringView s, qsizetype from)
{
    return firstOf<u'*', u'<', u'\\', u'_'>(s, from);
}

// "(?:^| )<!-- p:([0-9a-z]{4,12}) -->$": where the match starts (at its
// space, or at 0 for a line that is only the marker), or -1; the id in `id`.
qsizetype markerStart(QStringView line, QStringView *id)
{
    constexpr QStringView opening = u"<!-- p:";
    if (!line.endsWith(u" -->"))
        return -1;
    const qsizetype open = detail::idBefore(line, line.size() - 4, opening);
    if (open < 0 || (open > 0 && line[open - 1] != u' '))
        return -1;
    *id = line.mid(open + opening.size(), line.size() - 4 - open - opening.size());
    return open > 0 ? open - 1 : 0;
}

bool isSceneBreakLine(QStringView trimmedLine)
{
    return trimmedLine == QStringView(&asterism, 1) || trimmedLine == u"***" || trimmedLine == u"* * *"
        || trimmedLine == u"---" || trimmedLine == u"#";
}

} // namespace

QString MarkdownCodec::encode(const DocumentText &document)
{
    if (document.paragraphs().isEmpty())
        return {};
    // Written into one string with room for the text and its markers, not
    // built from a string per run and per paragraph.
    qsizetype room = 0;
    for (const Paragraph &p : document.paragraphs()) {
        for (const Run &run : p.runs())
            room += run.text.size();
        room += p.id().size() + 24;
    }
    QString out;
    out.reserve(room + room / 16);
    bool first = true;
    for (const Paragraph &p : document.paragraphs()) {
        if (!first)
            out += u"\n\n";
        first = false;
        appendParagraphLine(out, p);
    }
    out += u'\n';
    return out;
}

namespace {

// The paragraph blocks of `text` as decode() reads them: `begin` with the
// number of blocks (an upper bound on the paragraphs), then `each` with every
// paragraph's Block. The views last until `each` returns.
template <typename Begin, typename Each>
void eachBlock(QStringView text, Begin &&begin, Each &&each)
{
    // Most files hold no carriage return and most blocks no line feed: those
    // are read in place, without a copy to change.
    QString normal;
    QStringView source = text;
    if (text.contains(u'\r')) {
        normal = text.toString();
        normal.replace(u"\r\n"_s, u"\n"_s);
        source = normal;
    }

    QString joined;
    QList<bool> mayHoldLineFeeds;
    const QList<QStringView> blocks = detail::splitBlocks(source, &mayHoldLineFeeds);
    begin(blocks.size());
    for (qsizetype b = 0; b < blocks.size(); ++b) {
        const QStringView block = detail::trimmed(blocks[b]);
        if (block.isEmpty())
            continue;
        QStringView line = block;
        if (mayHoldLineFeeds[b] && block.contains(u'\n')) {
            joined = block.toString();
            joined.replace(u'\n', u' ');
            line = joined;
        }

        MarkdownCodec::Block out;
        const qsizetype at = markerStart(line, &out.id);
        if (at >= 0)
            line.truncate(at);

        // Headings first: an empty first-level heading is written "# " and
        // must not read as the scene break "#".
        QStringView rest;
        if (const int level = detail::headingLevel(line, &rest)) {
            out.kind = ParagraphKind(int(ParagraphKind::Heading1) + level - 1);
            out.inlineText = rest;
        } else if (isSceneBreakLine(detail::trimmed(line))) {
            out.kind = ParagraphKind::SceneBreak;
        } else {
            out.inlineText = line;
        }
        each(std::as_const(out));
    }
}

} // namespace

DocumentText MarkdownCodec::decode(QStringView text)
{
    QList<Paragraph> paragraphs;
    QSet<QString> given;
    eachBlock(
        text,
        [&](qsizetype blocks) {
            paragraphs.reserve(blocks);
            given.reserve(blocks);
        },
        [&](const Block &block) {
            QString id = block.id.toString();
            if (id.isEmpty() || given.contains(id))
                id = newParagraphId(given);
            given.insert(id);
            paragraphs.append(Paragraph(id, block.kind == ParagraphKind::SceneBreak ? QList<Run>()
                                                                                     : parseInline(block.inlineText),
                                        block.kind));
        });
    return DocumentText(std::move(paragraphs));
}

void MarkdownCodec::readBlocks(QStringView text, const std::function<void(const Block &)> &each)
{
    eachBlock(text, [](qsizetype) {}, each);
}

bool MarkdownCodec::isPlainInline(QStringView inline_)
{
    return nextMarkup(inline_, 0) == inline_.size();
}

QList<Run> MarkdownCodec::parseInline(QStringView s)
{
    // Most paragraphs hold no markup at all: one run, without a buffer.
    qsizetype i = nextMarkup(s, 0);
    if (i == s.size())
        return s.isEmpty() ? QList<Run>() : QList<Run>{Run(s.toString())};

    QList<Run> runs;
    QString buffer;
    bool italic = false;
    bool bold = false;
    const auto flush = [&] {
        if (!buffer.isEmpty())
            runs.append(Run(buffer, italic, bold));
        buffer.clear();
    };

    buffer = s.first(i).toString();
    while (i < s.size()) {
        const QChar c = s[i];
        // Plain stretches go into the run in one piece: a character at a
        // time was most of the cost of reading a project's text.
        if (!isMarkup(c.unicode())) {
            const qsizetype end = nextMarkup(s, i + 1);
            buffer += s.sliced(i, end - i);
            i = end;
            continue;
        }
        if (c == u'\\' && i + 1 < s.size()) {
            buffer += s[i + 1];
            i += 2;
            continue;
        }
        if (c == u'<' && s.mid(i, 4) == u"<br>") {
            buffer += QChar(0x2028);
            i += 4;
            continue;
        }
        if (c != u'*' && c != u'_') {
            buffer += c;
            ++i;
            continue;
        }
        qsizetype n = 1;
        while (n < 3 && i + n < s.size() && s[i + n] == c)
            ++n;
        if (c == u'_' && detail::isLetterOrNumberAt(s, i - 1) && detail::isLetterOrNumberAt(s, i + n)) {
            buffer += s.mid(i, n);
            i += n;
            continue;
        }
        flush();
        if (n == 3) {
            italic = !italic;
            bold = !bold;
        } else if (n == 2) {
            bold = !bold;
        } else {
            italic = !italic;
        }
        i += n;
    }
    flush();
    return normaliseRuns(runs);
}

} // namespace tolvi::format
