#include "textimporters.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"
#include "export_p.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace tolvi::exporting {

using detail::isAllCaps;
using detail::matches;

namespace {

qsizetype skipTitlePage(const QStringList &lines)
{
    static const QRegularExpression key = text::ecmaRegex(u"^([A-Za-z][A-Za-z ]*):");
    static const QSet<QString> keys = {u"title"_qs, u"credit"_qs, u"author"_qs, u"authors"_qs, u"source"_qs,
                                       u"draft date"_qs, u"date"_qs, u"contact"_qs, u"copyright"_qs,
                                       u"notes"_qs, u"revision"_qs};
    qsizetype first = 0;
    while (first < lines.size() && text::trim(lines[first]).isEmpty())
        ++first;
    if (first == lines.size())
        return first;
    const QRegularExpressionMatch m = key.match(lines[first]);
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
    static const QRegularExpression comment = text::ecmaRegex(u"/\\*[\\s\\S]*?\\*/");
    static const QRegularExpression note = text::ecmaRegex(u"\\[\\[[\\s\\S]*?\\]\\]");
    static const QRegularExpression pageBreak = text::ecmaRegex(u"^={3,}$");
    static const QRegularExpression sceneNumber = text::ecmaRegex(u"\\s*#[^#\\s]*#\\s*$");
    static const QRegularExpression caret = text::ecmaRegex(u"\\s*\\^$");

    QString all = normalizeNewlines(input);
    all.replace(comment, QString());
    all.replace(note, QString());
    QStringList raw = all.split(u'\n');
    raw = raw.mid(skipTitlePage(raw));
    QStringList lines;
    lines.reserve(raw.size());
    for (const QString &line : raw)
        lines << text::trim(line);

    ImportBuilder builder(fallbackTitle);
    int depth = 0;
    const qsizetype n = lines.size();
    auto blank = [&](qsizetype i) { return i < 0 || i >= n || lines[i].isEmpty(); };

    auto sceneHeading = [&](const QString &value) {
        QString t = value;
        t.replace(sceneNumber, QString());
        t = text::trim(t);
        if (!(builder.hasTitle() && builder.currentIsEmpty()))
            builder.startDocument(t, depth + 1);
        builder.blocks.append(ScriptBlock{ScriptElementKind::SceneHeading, t});
    };

    for (qsizetype i = 0; i < n; ++i) {
        const QString &line = lines[i];
        if (line.isEmpty())
            continue;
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
            depth = int(qMin<qsizetype>(hashes, 1 << 20));
            builder.startDocument(line.mid(hashes), depth);
            continue;
        }
        if (line.startsWith(u'>') && line.endsWith(u'<') && line.size() > 2) {
            builder.blocks.append(
                ScriptBlock{ScriptElementKind::ActHeading, text::trim(QStringView(line).mid(1, line.size() - 2))});
            continue;
        }
        if (line.startsWith(u'>')) {
            builder.blocks.append(ScriptBlock{ScriptElementKind::Transition, text::trim(QStringView(line).mid(1))});
            continue;
        }
        if (line.startsWith(u'.') && !line.startsWith(u"..")) {
            sceneHeading(line.mid(1));
            continue;
        }
        if (before && matches(detail::sceneHeadingPrefix(), line)) {
            sceneHeading(line.toUpper());
            continue;
        }
        if (before && after && caps && line.endsWith(u"TO:")) {
            builder.blocks.append(ScriptBlock{ScriptElementKind::Transition, line});
            continue;
        }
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
            for (; i + 1 < n && !lines[i + 1].isEmpty(); ++i) {
                const QString &l = lines[i + 1];
                if (l.startsWith(u'(') && l.endsWith(u')')) {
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

} // namespace tolvi::exporting
