#include "fileservice.h"

#include "data/formaterror.h"

namespace tolvi::shell {

void FileService::checkExtension(const QString &name, const QStringList &allowed)
{
    if (allowed.isEmpty())
        return;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (allowed.contains(ext))
        return;
    QStringList dotted;
    for (const QString &a : allowed)
        dotted.append(QLatin1Char('.') + a);
    throw data::FormatError(QStringLiteral("Choose a ") + dotted.join(QStringLiteral(", ")) + QStringLiteral(" file"), name);
}

} // namespace tolvi::shell
