/*
 * Brings lists of styled runs into a normal form, and gives single runs a hash and a readable text
 * that both stream operators print.
 */
#include "run.h"

#include <QDebug>
#include <QHashFunctions>

#include <ostream>

namespace tolvi::format {

size_t qHash(const Run &run, size_t seed) noexcept
{
    return qHashMulti(seed, run.text, run.italic, run.bold);
}

QList<Run> normaliseRuns(const QList<Run> &runs)
{
    // Runs that are already normal (what every codec gives) are shared as
    // they are instead of copied one by one.
    bool normal = true;
    // Stops at the first empty run or pair of neighbours in one style. An empty list passes as
    // normal.
    for (qsizetype i = 0; normal && i < runs.size(); ++i)
        normal = !runs[i].text.isEmpty() && (i == 0 || !runs[i - 1].hasSameStyle(runs[i]));
    if (normal)
        return runs;
    QList<Run> out;
    out.reserve(runs.size());
    for (const Run &run : runs) {
        // Empty runs go before styles are compared, so the runs around one can still merge: plain
        // "a", an empty italic run and plain "b" become a single "ab".
        if (run.text.isEmpty())
            continue;
        if (!out.isEmpty() && out.last().hasSameStyle(run))
            out.last().text += run.text;
        else
            out.append(run);
    }
    return out;
}

QString debugText(const Run &run)
{
    QString text = QStringLiteral("Run(") + run.text;
    if (run.italic)
        text += QStringLiteral(",i");
    if (run.bold)
        text += QStringLiteral(",b");
    return text + u')';
}

QString debugText(const QList<Run> &runs)
{
    QStringList parts;
    parts.reserve(runs.size());
    for (const Run &run : runs)
        parts.append(debugText(run));
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

QDebug operator<<(QDebug debug, const Run &run)
{
    // Puts the caller's quoting and spacing settings back on return, since the next line changes
    // them.
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << debugText(run);
    return debug;
}

std::ostream &operator<<(std::ostream &out, const Run &run)
{
    return out << debugText(run).toStdString();
}

} // namespace tolvi::format
