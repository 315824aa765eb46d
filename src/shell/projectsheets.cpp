/*
 * Turns a kind's sheet headings into a one-line summary, and edited text back into headings.
 */
#include "projectsheets.h"

#include "common/text/whitespace.h"

namespace tolvi::shell {

QString sheetSummary(const std::optional<data::OpenProject> &project, const QString &kind)
{
    // A kind without a sheet reads as an empty list, like a sheet without headings.
    const QStringList headings = project ? project->meta.sheets.value(kind) : QStringList();
    if (headings.isEmpty())
        return QStringLiteral("New ") + kind + QStringLiteral("s start empty");
    return QStringLiteral("New ") + kind + QStringLiteral("s start with: ") + headings.join(QStringLiteral(", "));
}

QStringList sheetHeadings(const QString &text)
{
    QStringList headings;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        QString heading = text::trim(line);
        if (heading.endsWith(QLatin1Char(':')))
            heading.chop(1);
        // "Age :" is "Age " once its colon is gone, hence the second trim.
        heading = text::trim(heading);
        if (!heading.isEmpty())
            headings.append(heading);
    }
    return headings;
}

QString sheetTitle(const QString &kind)
{
    return kind == QLatin1String("character") ? QStringLiteral("Character sheet") : QStringLiteral("Place sheet");
}

} // namespace tolvi::shell
