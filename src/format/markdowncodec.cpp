#include "markdowncodec.h"

#include "codectext_p.h"
#include "ids.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace tolvi::format {

namespace {

using detail::isPatternSpace;
using detail::isTrimSpace;

constexpr char16_t asterism = u'\u2042';

QString escape(QStringView text)
{
    // Plain stretches are copied whole between the characters that need a
    // change; a character at a time was a visible part of every save.
    QString out;
    out.reserve(text.size() + 8);
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (text[i].unicode()) {
        case u'\\': case u'*': case u'_': case u'#': case u'<': case u'[': case u']': case u'`':
            out += text.sliced(plainFrom, i - plainFrom);
            out += u'\\';
            out += text[i];
            plainFrom = i + 1;
            break;
        case 0x2028: case 0x0A:
            out += text.sliced(plainFrom, i - plainFrom);
            out += u"<br>"_s;
            plainFrom = i + 1;
            break;
        default:
            break;
        }
    }
    out += text.sliced(plainFrom);
    return out;
}

QString inlineText(const QList<Run> &runs)
{
    QString out;
    for (const Run &run : runs) {
        const QString e = escape(run.text);
        const QStringView marker = run.bold && run.italic ? u"***" : run.bold ? u"**" : run.italic ? u"*" : u"";
        if (marker.isEmpty()) {
            out += e;
            continue;
        }
        qsizetype b = 0;
        qsizetype end = e.size();
        while (b < end && isPatternSpace(e[b].unicode()))
            ++b;
        while (end > b && isPatternSpace(e[end - 1].unicode()))
            --end;
        if (b == end) {
            out += e;
            continue;
        }
        out += QStringView(e).left(b);
        out += marker;
        out += QStringView(e).mid(b, end - b);
        out += marker;
        out += QStringView(e).mid(end);
    }
    return out;
}

QString paragraphLine(const Paragraph &p)
{
    QString line;
    switch (p.kind()) {
    case ParagraphKind::SceneBreak:
        line = QString(QChar(asterism));
        break;
    case ParagraphKind::Heading1:
        line = u"# "_s + inlineText(p.runs());
        break;
    case ParagraphKind::Heading2:
        line = u"## "_s + inlineText(p.runs());
        break;
    case ParagraphKind::Heading3:
        line = u"### "_s + inlineText(p.runs());
        break;
    default: {
        line = inlineText(p.runs());
        // The reader trims each block and takes these lines for scene breaks;
        // a backslash before the first character keeps the text as it is.
        const QStringView t = detail::trimmed(line);
        if (!line.isEmpty()
            && (isTrimSpace(line[0].unicode()) || t == QStringView(&asterism, 1) || t == u"---"))
            line.prepend(u'\\');
    }
    }
    return line + u" <!-- p:"_s + p.id() + u" -->"_s;
}

// "(?:^| )<!-- p:([0-9a-z]{4,12}) -->$": where the match starts (at its
// space, or at 0 for a line that is only the marker), or -1; the id in `id`.
qsizetype markerStart(QStringView line, QString *id)
{
    constexpr QStringView opening = u"<!-- p:";
    if (!line.endsWith(u" -->"))
        return -1;
    const qsizetype open = detail::idBefore(line, line.size() - 4, opening);
    if (open < 0 || (open > 0 && line[open - 1] != u' '))
        return -1;
    *id = line.mid(open + opening.size(), line.size() - 4 - open - opening.size()).toString();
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
    QString out;
    bool first = true;
    for (const Paragraph &p : document.paragraphs()) {
        if (!first)
            out += u"\n\n";
        first = false;
        out += paragraphLine(p);
    }
    return out + u'\n';
}

DocumentText MarkdownCodec::decode(QStringView text)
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

    QList<Paragraph> paragraphs;
    QSet<QString> given;
    QString joined;
    QList<bool> mayHoldLineFeeds;
    const QList<QStringView> blocks = detail::splitBlocks(source, &mayHoldLineFeeds);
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

        QString id;
        const qsizetype at = markerStart(line, &id);
        if (at >= 0)
            line.truncate(at);
        if (id.isEmpty() || given.contains(id))
            id = newParagraphId(given);
        given.insert(id);

        // Headings first: an empty first-level heading is written "# " and
        // must not read as the scene break "#".
        QStringView rest;
        if (const int level = detail::headingLevel(line, &rest)) {
            const ParagraphKind kind = ParagraphKind(int(ParagraphKind::Heading1) + level - 1);
            paragraphs.append(Paragraph(id, parseInline(rest), kind));
        } else if (isSceneBreakLine(detail::trimmed(line))) {
            paragraphs.append(Paragraph(id, {}, ParagraphKind::SceneBreak));
        } else {
            paragraphs.append(Paragraph(id, parseInline(line), ParagraphKind::Body));
        }
    }
    return DocumentText(std::move(paragraphs));
}

QList<Run> MarkdownCodec::parseInline(QStringView s)
{
    QList<Run> runs;
    QString buffer;
    bool italic = false;
    bool bold = false;
    const auto flush = [&] {
        if (!buffer.isEmpty())
            runs.append(Run(buffer, italic, bold));
        buffer.clear();
    };

    // One shift and mask per character in the plain stretches, where most
    // of the text is: '*' and '<' in the first 64 code points, '\\' and '_'
    // in the next.
    constexpr quint64 markupBelow64 = (quint64(1) << u'*') | (quint64(1) << u'<');
    constexpr quint64 markupBelow128 = (quint64(1) << (u'\\' - 64)) | (quint64(1) << (u'_' - 64));
    const auto isMarkup = [](QChar c) -> bool {
        const char16_t u = c.unicode();
        return u < 64 ? (markupBelow64 >> u) & 1 : u < 128 && (markupBelow128 >> (u - 64)) & 1;
    };
    qsizetype i = 0;
    while (i < s.size()) {
        const QChar c = s[i];
        // Plain stretches go into the run in one piece: a character at a
        // time was most of the cost of reading a project's text.
        if (!isMarkup(c)) {
            qsizetype end = i + 1;
            while (end < s.size() && !isMarkup(s[end]))
                ++end;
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
