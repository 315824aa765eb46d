/*
 * Prepares export text for the writers: it tidies styled runs, shapes script elements, escapes
 * XML, formats times and counts words. tightenRuns builds on normalizeRuns, xmlEscape on
 * stripInvalidXml, and approximateWordCount on manuscriptWordCount. The functions share no state
 * and return new values, leaving their input unchanged.
 */
#include "exporttext.h"

#include "common/text/whitespace.h"

#include <QDateTime>
#include <QTimeZone>

namespace tolvi::exporting {

QList<ExportRun> normalizeRuns(const QList<ExportRun> &runs)
{
    QList<ExportRun> out;
    for (const ExportRun &run : runs) {
        if (run.text.isEmpty())
            continue;
        // Compares with the last run kept, not the last one read, so "a", an empty italic run and
        // "b" still merge into "ab".
        if (!out.isEmpty() && out.last().italic == run.italic && out.last().bold == run.bold)
            out.last().text += run.text;
        else
            out.append(run);
    }
    return out;
}

QList<ExportRun> tightenRuns(const QList<ExportRun> &runs)
{
    // After this, no run is empty and neighbours differ in style, so prev and next below are real
    // neighbours. The unstyled none stands in at both ends of the paragraph.
    const QList<ExportRun> normal = normalizeRuns(runs);
    const ExportRun none;
    QList<ExportRun> out;
    for (qsizetype i = 0; i < normal.size(); ++i) {
        const ExportRun &run = normal[i];
        if (!run.italic && !run.bold) {
            out.append(run);
            continue;
        }
        const ExportRun &prev = i > 0 ? normal[i - 1] : none;
        const ExportRun &next = i + 1 < normal.size() ? normal[i + 1] : none;
        const QString &t = run.text;
        qsizetype start = 0;
        while (start < t.size() && text::isRegexSpace(t[start].unicode()))
            ++start;
        // A run of nothing but white space loses its emphasis, even where both neighbours share
        // it.
        if (start == t.size()) {
            out.append({t, false, false});
            continue;
        }
        qsizetype end = t.size();
        while (end > start && text::isRegexSpace(t[end - 1].unicode()))
            --end;
        // The space keeps only the styles that both sides have. Plain "a", italic " b " and plain
        // "c" become plain "a ", italic "b" and plain " c"; between two bold runs, the spaces of a
        // bold italic run stay bold.
        if (start > 0)
            out.append({t.left(start), run.italic && prev.italic, run.bold && prev.bold});
        out.append({t.mid(start, end - start), run.italic, run.bold});
        if (end < t.size())
            out.append({t.mid(end), run.italic && next.italic, run.bold && next.bold});
    }
    // Joins the spaces split off above to neighbours of the same style.
    return normalizeRuns(out);
}

QString wrapParens(QStringView value)
{
    const QString t = text::trim(value);
    if (t.startsWith(u'(') && t.endsWith(u')'))
        return t;
    return u'(' + t + u')';
}

QString displayScriptText(const ScriptBlock &block)
{
    switch (block.kind) {
    case ScriptElementKind::SceneHeading:
    case ScriptElementKind::Character:
    case ScriptElementKind::Transition:
    case ScriptElementKind::Shot:
    case ScriptElementKind::ActHeading:
        return block.text.toUpper();
    case ScriptElementKind::Parenthetical:
        return wrapParens(block.text);
    case ScriptElementKind::Action:
    case ScriptElementKind::Dialogue:
        break;
    }
    return block.text;
}

QString stripInvalidXml(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        const char16_t u = c.unicode();
        // Tab, line feed and carriage return pass. The test sees single UTF-16 units, and
        // surrogate pairs come through whole.
        if ((u <= 0x08) || u == 0x0B || u == 0x0C || (u >= 0x0E && u <= 0x1F) || u == 0xFFFE || u == 0xFFFF)
            continue;
        out.append(c);
    }
    return out;
}

QString xmlEscape(QStringView value)
{
    QString t = stripInvalidXml(value);
    // The ampersand must go first; otherwise the "&lt;" made from "<" would turn into "&amp;lt;".
    t.replace(QChar(u'&'), QStringLiteral("&amp;"));
    t.replace(QChar(u'<'), QStringLiteral("&lt;"));
    t.replace(QChar(u'>'), QStringLiteral("&gt;"));
    t.replace(QChar(u'"'), QStringLiteral("&quot;"));
    return t;
}

QString isoSeconds(qint64 micros)
{
    // Rounds down before the epoch as well: -1 microsecond becomes -1 ms and prints as
    // 1969-12-31T23:59:59Z, where plain division would give 0 and the next day.
    const qint64 ms = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    const QDate d = t.date();
    const QTime tm = t.time();
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(tm.hour(), 2, 10, QLatin1Char('0'))
        .arg(tm.minute(), 2, 10, QLatin1Char('0'))
        .arg(tm.second(), 2, 10, QLatin1Char('0'));
}

qint64 manuscriptWordCount(const ExportManuscript &manuscript)
{
    qint64 n = 0;
    for (const ExportDocument &doc : manuscript.documents) {
        for (const ExportBlock &block : doc.blocks) {
            // Reset for each block, so words never join across blocks, while a word split over two
            // runs of a paragraph counts once.
            bool inWord = false;
            for (QChar c : plainText(block)) {
                const bool space = text::isRegexSpace(c.unicode());
                if (!space && !inWord)
                    ++n;
                inWord = !space;
            }
        }
    }
    return n;
}

QString approximateWordCount(const ExportManuscript &manuscript)
{
    qint64 n = manuscriptWordCount(manuscript);
    if (n >= 100)
        n = (n + 50) / 100 * 100;
    QString digits = QString::number(n);
    // Works from the right so that the positions still to come stay valid: 1234567 becomes
    // 1234,567 and then 1,234,567. The test i > 0 prevents a leading comma.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u',');
    return QStringLiteral("about ") + digits + QStringLiteral(" words");
}

} // namespace tolvi::exporting
