/*
 * Converts paragraph kinds to their stored names and back through the one table in the header, and
 * prints them for debugging.
 */
#include "paragraphkind.h"

#include <QDebug>
#include <QString>

#include <ostream>

namespace tolvi::format {

QStringView wireName(ParagraphKind kind)
{
    // The kind's value is the table position, which the static_assert in the header guarantees:
    // Heading2 is 2 and gives "heading2".
    return paragraphKinds[int(kind)].wire;
}

std::optional<ParagraphKind> paragraphKindFromWire(QStringView wire)
{
    for (const ParagraphKindInfo &info : paragraphKinds) {
        if (info.wire == wire)
            return info.kind;
    }
    return std::nullopt;
}

QString debugText(ParagraphKind kind)
{
    return QStringLiteral("ParagraphKind.") + wireName(kind).toString();
}

QDebug operator<<(QDebug debug, ParagraphKind kind)
{
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << debugText(kind);
    return debug;
}

std::ostream &operator<<(std::ostream &out, ParagraphKind kind)
{
    return out << debugText(kind).toStdString();
}

} // namespace tolvi::format
