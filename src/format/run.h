#pragma once

#include <QList>
#include <QString>

#include <iosfwd>
#include <utility>

class QDebug;

namespace tolvi::format {

// A stretch of paragraph text in one style. A line break inside a paragraph is
// U+2028; a run never holds U+000A (whoever builds runs from outside text turns
// a line feed into U+2028).
struct Run
{
    QString text;
    bool italic = false;
    bool bold = false;

    Run() = default;
    explicit Run(QString text, bool italic = false, bool bold = false)
        : text(std::move(text)), italic(italic), bold(bold)
    {
    }

    Run withText(QString newText) const { return Run(std::move(newText), italic, bold); }
    bool hasSameStyle(const Run &other) const { return italic == other.italic && bold == other.bold; }

    bool operator==(const Run &other) const = default;
};

size_t qHash(const Run &run, size_t seed = 0) noexcept;

// Drops empty runs and merges each run into the one before it when both have the
// same styles, so no two neighbours share a style.
QList<Run> normaliseRuns(const QList<Run> &runs);

// "Run(text,i,b)", the flags only when set.
QString debugText(const Run &run);
// "[Run(a), Run(b,i)]"
QString debugText(const QList<Run> &runs);
QDebug operator<<(QDebug debug, const Run &run);
// The debug text in UTF-8 (test frameworks print values through it).
std::ostream &operator<<(std::ostream &out, const Run &run);

} // namespace tolvi::format
