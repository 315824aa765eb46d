/*
 * Builds paragraphs from styled runs and derives text, word counts and partial runs from them. The
 * constructor normalises the runs and withRuns() goes through it, so the other methods can count
 * on that form.
 */
#include "paragraph.h"

#include "countwords.h"

#include <QDebug>
#include <QHashFunctions>

#include <algorithm>
#include <ostream>
#include <utility>

namespace tolvi::format {

Paragraph::Paragraph(QString id, const QList<Run> &runs, ParagraphKind kind)
    : m_id(std::move(id))
    , m_runs(normaliseRuns(runs))
    , m_kind(kind)
{
}

QString Paragraph::plainText() const
{
    // One run already is the whole text, so its string is returned without joining a new one.
    if (m_runs.size() == 1)
        return m_runs.first().text;
    QString text;
    for (const Run &run : m_runs)
        text += run.text;
    return text;
}

int Paragraph::wordCount() const
{
    if (m_kind == ParagraphKind::SceneBreak)
        return 0;
    // A word may run across a style change, so count the joined text.
    return countWords(plainText());
}

Paragraph Paragraph::withRuns(const QList<Run> &runs) const
{
    return Paragraph(m_id, runs, m_kind);
}

QList<Run> Paragraph::slice(qsizetype start) const
{
    qsizetype length = 0;
    for (const Run &run : m_runs)
        length += run.text.size();
    return slice(start, length);
}

// `c` is where the current run starts in the joined text, and [a, b) is its overlap with the
// range. For runs "abc" and "def", slice(2, 5) takes [2, 3) and then [3, 5), giving "c" and "de".
QList<Run> Paragraph::slice(qsizetype start, qsizetype end) const
{
    QList<Run> out;
    qsizetype c = 0;
    for (const Run &run : m_runs) {
        const qsizetype n = run.text.size();
        const qsizetype a = std::max(c, start);
        const qsizetype b = std::min(end, c + n);
        if (a < b)
            out.append(run.withText(run.text.mid(a - c, b - a)));
        c += n;
    }
    return out;
}

// Hashes the same three fields that == compares, so equal paragraphs get equal hashes.
size_t qHash(const Paragraph &paragraph, size_t seed) noexcept
{
    seed = qHashMulti(seed, paragraph.id(), paragraph.kind());
    return qHashRange(paragraph.runs().begin(), paragraph.runs().end(), seed);
}

QString debugText(const Paragraph &paragraph)
{
    return QStringLiteral("Paragraph(") + paragraph.id() + QStringLiteral(", ")
        + debugText(paragraph.kind()) + QStringLiteral(", ") + debugText(paragraph.runs()) + u')';
}

QDebug operator<<(QDebug debug, const Paragraph &paragraph)
{
    // Puts the caller's quoting and spacing back afterwards.
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << debugText(paragraph);
    return debug;
}

std::ostream &operator<<(std::ostream &out, const Paragraph &paragraph)
{
    return out << debugText(paragraph).toStdString();
}

} // namespace tolvi::format
