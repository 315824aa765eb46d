#pragma once

#include "paragraphkind.h"
#include "run.h"

#include <QList>
#include <QString>

#include <iosfwd>

class QDebug;

namespace tolvi::format {

// One stored paragraph. Its runs are always normalised, so paragraphs with the
// same characters and styles are equal however their runs were cut. The id is
// stable across edits; ids made here are 6 lower-case hexadecimal digits, and
// only ids of 4 to 12 characters from 0-9 and a-z survive the file codecs.
class Paragraph
{
public:
    Paragraph() = default;
    Paragraph(QString id, const QList<Run> &runs, ParagraphKind kind = ParagraphKind::Body);

    const QString &id() const { return m_id; }
    const QList<Run> &runs() const { return m_runs; }
    ParagraphKind kind() const { return m_kind; }

    QString plainText() const;
    // 0 for a scene break, whatever its runs hold.
    int wordCount() const;

    Paragraph withRuns(const QList<Run> &runs) const;

    // The runs covering [start, end) of plainText(), in UTF-16 code units, each
    // cut to the range and keeping its styles; not normalised. A range outside
    // the text or an empty one gives no runs. A cut may fall between the two
    // halves of a surrogate pair; callers that place cuts keep them on
    // character boundaries.
    QList<Run> slice(qsizetype start) const;
    QList<Run> slice(qsizetype start, qsizetype end) const;

    bool operator==(const Paragraph &other) const = default;

private:
    QString m_id;
    QList<Run> m_runs;
    ParagraphKind m_kind = ParagraphKind::Body;
};

size_t qHash(const Paragraph &paragraph, size_t seed = 0) noexcept;

// "Paragraph(id, ParagraphKind.body, [Run(a)])"
QString debugText(const Paragraph &paragraph);
QDebug operator<<(QDebug debug, const Paragraph &paragraph);
std::ostream &operator<<(std::ostream &out, const Paragraph &paragraph);

} // namespace tolvi::format
