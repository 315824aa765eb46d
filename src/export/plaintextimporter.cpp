/*
 * Splits plain text into documents made of paragraphs and scene breaks. Newlines are made uniform
 * first, because the later steps look for line feeds alone. The text is then cut into parts, and
 * each is read as a scene break, a heading that starts a new document, or a paragraph, and handed
 * to the builder in order.
 */
#include "textimporters.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"
#include "export_p.h"

#include <QRegularExpression>
#include <QStringList>

namespace tolvi::exporting {

QString normalizeNewlines(QStringView value)
{
    QString out = value.toString();
    // The pair goes first: otherwise it would become two line feeds and look like a blank line.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

namespace {

// After the number the line must end or go on with a separator: "Chapter 3: The Road" matches,
// "Chapter three was long" does not. The first group stays empty for a prologue and its like.
const QRegularExpression &chapterHeading()
{
    static const QRegularExpression re = text::ecmaRegex(
        u"^(?:(chapter|part|book)\\s+(?:\\d+|[ivxlcdm]+|(?:one|two|three|four|five|six|seven|eight|nine|ten|"
        u"eleven|twelve|thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|nineteen|twenty|thirty|forty|"
        u"fifty|sixty|seventy|eighty|ninety|hundred)(?:[- ](?:one|two|three|four|five|six|seven|eight|nine))?)"
        u"\\b(?:\\s*[:.\\-\u2013\u2014]\\s*.*)?|(?:prologue|epilogue|preface|foreword|afterword|introduction)"
        u"(?:\\s*[:.\\-\u2013\u2014]\\s*.*)?)$",
        u"i");
    return re;
}

} // namespace

QList<ImportedDocument> importPlainText(QStringView input, const QString &fallbackTitle)
{
    const QString all = text::trim(normalizeNewlines(input));
    if (all.isEmpty())
        return {};
    static const QRegularExpression hasBlank = text::ecmaRegex(u"\\n[ \\t]*\\n");
    static const QRegularExpression blankRun = text::ecmaRegex(u"\\n[ \\t]*\\n+");
    // A single blank line anywhere means that blank lines part the paragraphs and other breaks are
    // mere wrapping; without one, each line is a paragraph.
    const QStringList parts = all.contains(hasBlank) ? all.split(blankRun) : all.split(u'\n');

    ImportBuilder builder(fallbackTitle);
    bool seenPart = false;
    for (const QString &part : parts) {
        QStringList lines;
        for (const QString &line : part.split(u'\n')) {
            const QString t = text::trim(line);
            if (!t.isEmpty())
                lines << t;
        }
        if (lines.isEmpty())
            continue;
        if (lines.size() == 1 && detail::matches(detail::sceneBreakLine(), lines.first())) {
            if (!builder.blocks.isEmpty())
                builder.blocks.append(SceneBreakBlock{});
            continue;
        }
        const QRegularExpressionMatch m = chapterHeading().match(lines.first());
        if (m.hasMatch() && lines.first().size() <= 80) {
            const QString word = m.captured(1).toLower();
            const bool partHeading = word == u"part" || word == u"book";
            // Chapters rank below a part once one was seen: Chapter 1, Part One, Chapter 2 get
            // levels 1, 1 and 2.
            builder.startDocument(lines.first(), partHeading || !seenPart ? 1 : 2);
            seenPart = seenPart || partHeading;
            lines.removeFirst();
            if (lines.isEmpty())
                continue;
        }
        builder.blocks.append(ParagraphBlock{{ExportRun{lines.join(u' '), false, false}}});
    }
    return builder.build();
}

} // namespace tolvi::exporting
