/*
 * Reads Fountain screenplay text, either into documents of script blocks or into a summary of its
 * title page and omitted parts. Both entry points first run scriptLinesOf, which removes boneyards
 * and notes, and then skipTitlePage, which finds where the script begins. importFountain tries its
 * line rules in a fixed order, the first match deciding, and hands the blocks to an ImportBuilder.
 * fountainExtras reads the title page lines that importFountain skips and counts what was removed.
 */
#include "textimporters.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"
#include "emphasis.h"
#include "export_p.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace tolvi::exporting {

using detail::isAllCaps;
using detail::matches;

namespace {

const QRegularExpression &titleKey()
{
    // The key must begin in the first column. Title page lines are matched untrimmed, so an
    // indented "Note: x" stays part of the value above it.
    static const QRegularExpression key = text::ecmaRegex(u"^([A-Za-z][A-Za-z ]*):");
    return key;
}

const QRegularExpression &boneyard()
{
    static const QRegularExpression comment = text::ecmaRegex(u"/\\*[\\s\\S]*?\\*/");
    return comment;
}

const QRegularExpression &fountainNote()
{
    static const QRegularExpression note = text::ecmaRegex(u"\\[\\[[\\s\\S]*?\\]\\]");
    return note;
}

// The lines of a Fountain text without its boneyard and notes, counting them.
QStringList scriptLinesOf(QStringView input, int *boneyardCount = nullptr, int *noteCount = nullptr)
{
    QString all = normalizeNewlines(input);
    if (boneyardCount)
        *boneyardCount = int(all.count(boneyard()));
    // Boneyards go before notes are counted, so a note inside a boneyard counts only as part of
    // that boneyard. A comment that spans lines takes its line breaks along, which joins the text
    // before and after it into one line.
    all.replace(boneyard(), QString());
    if (noteCount)
        *noteCount = int(all.count(fountainNote()));
    all.replace(fountainNote(), QString());
    return all.split(u'\n');
}

// Returns the index where the script begins: the blank line that ends the title page, the end of
// the text, or the first non-blank line when there is no title page.
qsizetype skipTitlePage(const QStringList &lines)
{
    const QRegularExpression &key = titleKey();
    static const QSet<QString> keys = {u"title"_qs, u"credit"_qs, u"author"_qs, u"authors"_qs, u"source"_qs,
                                       u"draft date"_qs, u"date"_qs, u"contact"_qs, u"copyright"_qs,
                                       u"notes"_qs, u"revision"_qs};
    qsizetype first = 0;
    while (first < lines.size() && text::trim(lines[first]).isEmpty())
        ++first;
    if (first == lines.size())
        return first;
    const QRegularExpressionMatch m = key.match(lines[first]);
    // Only a known key opens a title page. A script that starts with "FADE IN:" matches the
    // pattern, but its key is not in the set, so the line stays in the script.
    if (!m.hasMatch() || !keys.contains(text::trim(m.captured(1).toLower())))
        return first;
    qsizetype i = first;
    while (i < lines.size() && !text::trim(lines[i]).isEmpty())
        ++i;
    return i;
}

} // namespace

QList<ImportedDocument> importFountain(QStringView input, const QString &fallbackTitle)
{
    static const QRegularExpression pageBreak = text::ecmaRegex(u"^={3,}$");
    // Takes a scene number off the end: "INT. HOUSE - DAY #12#" becomes "INT. HOUSE - DAY".
    static const QRegularExpression sceneNumber = text::ecmaRegex(u"\\s*#[^#\\s]*#\\s*$");
    static const QRegularExpression caret = text::ecmaRegex(u"\\s*\\^$");

    QStringList raw = scriptLinesOf(input);
    // Must come before the trimming below, since the title page is recognised by its unindented
    // key.
    raw = raw.mid(skipTitlePage(raw));
    QStringList lines;
    lines.reserve(raw.size());
    for (const QString &line : raw)
        lines << text::trim(line);

    ImportBuilder builder(fallbackTitle);
    int depth = 0;
    const qsizetype n = lines.size();
    // Positions outside the text count as blank, so the first and last lines can meet the rules
    // that ask for blank surroundings.
    auto blank = [&](qsizetype i) { return i < 0 || i >= n || lines[i].isEmpty(); };

    auto sceneHeading = [&](const QString &value) {
        QString t = value;
        t.replace(sceneNumber, QString());
        t = text::trim(t);
        // A scene starts its own document, one level below the last section, unless the builder
        // has a title and nothing in the current document yet. After "## Two", depth is 2 and new
        // scenes get 3; before any section they get 1.
        if (!(builder.hasTitle() && builder.currentIsEmpty()))
            builder.startDocument(t, depth + 1);
        builder.blocks.append(ScriptBlock{ScriptElementKind::SceneHeading, t});
    };

    for (qsizetype i = 0; i < n; ++i) {
        const QString &line = lines[i];
        if (line.isEmpty())
            continue;
        // Both are taken before the loops below move i forward, and describe the line the rules
        // are judging.
        const bool before = blank(i - 1);
        const bool after = blank(i + 1);
        const bool caps = isAllCaps(line);
        if (matches(pageBreak, line))
            continue;
        if (line.startsWith(u'=') && !line.startsWith(u"==="))
            continue;
        if (line.startsWith(u'#')) {
            qsizetype hashes = 0;
            while (hashes < line.size() && line[hashes] == u'#')
                ++hashes;
            // The cap of 1048576 keeps the cast to int in range, and also the depth + 1 used for
            // scenes.
            depth = int(qMin<qsizetype>(hashes, 1 << 20));
            builder.startDocument(line.mid(hashes), depth);
            continue;
        }
        // Must precede the plain ">" rule, which would take "> ACT ONE <" as a transition. Here it
        // gives the act heading "ACT ONE".
        if (line.startsWith(u'>') && line.endsWith(u'<') && line.size() > 2) {
            builder.blocks.append(
                ScriptBlock{ScriptElementKind::ActHeading, text::trim(QStringView(line).mid(1, line.size() - 2))});
            continue;
        }
        if (line.startsWith(u'>')) {
            builder.blocks.append(ScriptBlock{ScriptElementKind::Transition, text::trim(QStringView(line).mid(1))});
            continue;
        }
        // A line that opens with two or more dots, such as an ellipsis, is not a forced scene
        // heading.
        if (line.startsWith(u'.') && !line.startsWith(u"..")) {
            sceneHeading(line.mid(1));
            continue;
        }
        if (before && matches(detail::sceneHeadingPrefix(), line)) {
            sceneHeading(line.toUpper());
            continue;
        }
        // "!" forces action, here as in the rules below.
        if (before && after && caps && line.endsWith(u"TO:") && !line.startsWith(u'!')) {
            // Tested before the shot rule, which a line like "CUT TO:" between blank lines would
            // also meet.
            builder.blocks.append(ScriptBlock{ScriptElementKind::Transition, line});
            continue;
        }
        // Without "@", a cue needs capitals, a blank line before it and text right after it. The
        // same line with a blank after it falls through to the shot rule.
        if (line.startsWith(u'@') || (before && !after && !line.startsWith(u'!') && caps)) {
            QString cue = line.startsWith(u'@') ? line.mid(1) : line;
            cue.replace(caret, QString());
            builder.blocks.append(ScriptBlock{ScriptElementKind::Character, text::trim(cue)});
            QStringList dialogue;
            auto closeDialogue = [&] {
                if (!dialogue.isEmpty())
                    builder.blocks.append(ScriptBlock{ScriptElementKind::Dialogue, dialogue.join(u'\n')});
                dialogue.clear();
            };
            // Looks one line ahead, so i ends on the last line used and the outer loop goes on
            // from the blank. No other rule is tried in here. "BOB", "(low)", "Hi.", "Bye." give a
            // cue, a parenthetical "low" and one dialogue block with two lines.
            for (; i + 1 < n && !lines[i + 1].isEmpty(); ++i) {
                const QString &l = lines[i + 1];
                if (l.startsWith(u'(') && l.endsWith(u')')) {
                    // Flushes the speech so far, so that dialogue and parentheticals keep their
                    // order.
                    closeDialogue();
                    const QStringView inside = l.size() >= 2 ? QStringView(l).mid(1, l.size() - 2) : QStringView();
                    builder.blocks.append(ScriptBlock{ScriptElementKind::Parenthetical, text::trim(inside)});
                } else {
                    dialogue << l;
                }
            }
            closeDialogue();
            continue;
        }
        if (before && after && caps && !line.startsWith(u'!')) {
            builder.blocks.append(ScriptBlock{ScriptElementKind::Shot, line});
            continue;
        }
        QStringList action;
        // The first line is taken whatever it holds, as no other rule wanted it, and the following
        // lines up to the next blank join it untested. One leading "!" or "~" is removed from each
        // line, so "!BANG" gives "BANG".
        for (;; ++i) {
            QString l = lines[i];
            if (l.startsWith(u'!') || l.startsWith(u'~'))
                l.remove(0, 1);
            action << l;
            if (i + 1 >= n || lines[i + 1].isEmpty())
                break;
        }
        builder.blocks.append(ScriptBlock{ScriptElementKind::Action, action.join(u'\n')});
    }
    return builder.build();
}

FountainExtras fountainExtras(QStringView input)
{
    FountainExtras out;
    // The counters are filled while the text is being stripped, because the returned lines no
    // longer show what was removed.
    const QStringList lines = scriptLinesOf(input, &out.boneyard, &out.notes);
    const qsizetype body = skipTitlePage(lines);

    // The title page's entries, each with its value: the rest of its line and
    // the indented lines under it, joined with spaces, emphasis markers gone.
    QList<std::pair<QString, QStringList>> entries;
    for (qsizetype i = 0; i < body; ++i) {
        const QString &line = lines[i];
        if (text::trim(line).isEmpty())
            continue;
        const QRegularExpressionMatch m = titleKey().match(line);
        // "Title: The Road" is stored as the key "Title" with the first part "The Road". A line
        // without a key adds a part to the latest entry.
        if (m.hasMatch())
            entries.append({text::trim(m.captured(1)), {text::trim(QStringView(line).mid(m.capturedEnd()))}});
        else if (!entries.isEmpty())
            entries.last().second.append(text::trim(line));
    }
    // Parses emphasis part by part, so markers do not pair across lines, and skips empty parts.
    // "Title:" followed by "The Long" and "Road" gives "The Long Road" with no leading space.
    const auto valueOf = [](const QStringList &parts) {
        QString joined;
        for (const QString &part : parts) {
            QString plain;
            for (const ExportRun &run : parseEmphasis(part))
                plain += run.text;
            plain = text::trim(plain);
            if (!plain.isEmpty())
                joined += (joined.isEmpty() ? QString() : QStringLiteral(" ")) + plain;
        }
        return joined;
    };
    bool titleSeen = false, authorSeen = false;
    for (const auto &[key, parts] : entries) {
        const QString lower = key.toLower();
        // The first entry wins. A second title, or an "Authors" after an "Author", is listed among
        // the other keys instead of replacing the value.
        if (lower == u"title" && !titleSeen) {
            out.title = valueOf(parts);
            titleSeen = true;
        } else if ((lower == u"author" || lower == u"authors") && !authorSeen) {
            out.author = valueOf(parts);
            authorSeen = true;
        } else {
            out.otherTitleKeys.append(key);
        }
    }
    for (qsizetype i = body; i < lines.size(); ++i) {
        const QString line = text::trim(lines[i]);
        // "= He leaves" counts as a synopsis; a page break of three or more "=" does not.
        if (line.startsWith(u'=') && !line.startsWith(u"==="))
            ++out.synopses;
    }
    return out;
}

} // namespace tolvi::exporting
