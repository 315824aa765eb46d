/*
 * Reads Markdown line by line and cuts it into documents. Ordinary lines wait in pending until a
 * blank line, heading, fence or scene break ends the paragraph; flush then joins them with spaces
 * and parses emphasis over the whole, so emphasis may span lines. Headings of level 1 and 2 start
 * a document in the ImportBuilder, deeper ones become blocks inside it. The order of the tests in
 * the loop decides what an ambiguous line means.
 */
#include "textimporters.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"
#include "emphasis.h"
#include "export_p.h"

#include <QRegularExpression>
#include <QStringList>

namespace tolvi::exporting {

namespace {

QString stripFrontMatter(const QString &all)
{
    if (!all.startsWith(u"---\n"))
        return all;
    static const QRegularExpression closing = text::ecmaRegex(u"^(---|\\.\\.\\.)[ \\t]*$", u"m");
    const QRegularExpressionMatch m = closing.match(all, 4);
    // The search starts after the four characters of "---\n"; from 0 the opening line would match
    // as its own end. Without a closing line the text is kept whole.
    if (!m.hasMatch())
        return all;
    qsizetype end = m.capturedEnd(0);
    if (end < all.size() && all[end] == u'\n')
        ++end;
    return all.mid(end);
}

QString joinedText(const QList<ExportRun> &runs)
{
    QString out;
    for (const ExportRun &run : runs)
        out += run.text;
    return out;
}

} // namespace

QList<ImportedDocument> importMarkdown(QStringView input, const QString &fallbackTitle)
{
    static const QRegularExpression quote = text::ecmaRegex(u"^>+\\s?");
    static const QRegularExpression atx = text::ecmaRegex(u"^ {0,3}(#{1,6})(?:[ \\t]+(.*?))?(?:[ \\t]+#+)?[ \\t]*$");
    static const QRegularExpression setextH1 = text::ecmaRegex(u"^ {0,3}=+[ \\t]*$");
    static const QRegularExpression setextH2 = text::ecmaRegex(u"^ {0,3}-+[ \\t]*$");
    static const QRegularExpression fence = text::ecmaRegex(u"^ {0,3}(`{3,}|~{3,})");

    const QString all = stripFrontMatter(normalizeNewlines(input));
    const QStringList lines = all.split(u'\n');
    ImportBuilder builder(fallbackTitle);
    QStringList pending;

    auto flush = [&] {
        if (pending.isEmpty())
            return;
        builder.blocks.append(ParagraphBlock{parseEmphasis(pending.join(u' '))});
        pending.clear();
    };
    auto heading = [&](int level, const QString &value) {
        // Titles are plain text, so emphasis is parsed only to drop its marks.
        const QString t = joinedText(parseEmphasis(text::trim(value)));
        if (level <= 2)
            builder.startDocument(t, level);
        else
            builder.blocks.append(HeadingBlock{qBound(1, level - 2, 3), t});
    };
    auto sceneBreak = [&] {
        if (!builder.blocks.isEmpty())
            builder.blocks.append(SceneBreakBlock{});
    };

    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        const QString leftTrimmed = text::trimLeft(line);
        // With the quote mark gone, a quoted heading or list is read like any other line, and a
        // bare ">" ends the paragraph.
        if (leftTrimmed.startsWith(u'>'))
            line = leftTrimmed.mid(quote.match(leftTrimmed).capturedLength(0));
        const QString content = text::trim(line);
        if (content.isEmpty()) {
            flush();
            continue;
        }
        if (const QRegularExpressionMatch f = fence.match(line); f.hasMatch()) {
            flush();
            const QString marker = f.captured(1);
            // A fence of four marks is not closed by three, and an unclosed one runs to the end of
            // the input. Code lines keep their indentation and skip emphasis parsing, one
            // paragraph per line.
            for (++i; i < lines.size(); ++i) {
                if (text::trim(lines[i]).startsWith(marker))
                    break;
                QString code = lines[i];
                qsizetype end = code.size();
                while (end > 0 && text::isTrimSpace(code[end - 1].unicode()))
                    --end;
                code.truncate(end);
                if (!code.isEmpty())
                    builder.blocks.append(ParagraphBlock{{ExportRun{code, false, false}}});
            }
            continue;
        }
        if (!pending.isEmpty() && setextH1.match(line).hasMatch()) {
            const QString t = pending.join(u' ');
            pending.clear();
            heading(1, t);
            continue;
        }
        // This must come before the scene break test: "---" right under text makes that text a
        // level 2 heading, and only with nothing pending can it be a break.
        if (!pending.isEmpty() && setextH2.match(line).hasMatch()) {
            const QString t = pending.join(u' ');
            pending.clear();
            heading(2, t);
            continue;
        }
        if (detail::matches(detail::sceneBreakLine(), content)) {
            flush();
            sceneBreak();
            continue;
        }
        if (const QRegularExpressionMatch h = atx.match(line); h.hasMatch()) {
            flush();
            const QString t = h.captured(2);
            if (!text::trim(t).isEmpty())
                heading(int(h.capturedLength(1)), t);
            else
                sceneBreak();
            continue;
        }
        QString p = content;
        // A single backslash at the end is a hard line break and is dropped, as lines are joined
        // by spaces; a double one is an escaped backslash and stays.
        if (p.endsWith(u'\\') && !p.endsWith(u"\\\\"))
            p = text::trimRight(QStringView(p).chopped(1));
        pending << p;
    }
    flush();
    return builder.build();
}

} // namespace tolvi::exporting
