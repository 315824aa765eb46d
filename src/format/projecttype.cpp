/*
 * Looks project types up in the `projectTypes` table, by exact stored name or, for the translated
 * label, by enum value.
 */
#include "projecttype.h"

#include <QCoreApplication>

namespace tolvi::format {

ProjectType projectTypeFromWire(QStringView wire)
{
    for (const ProjectTypeInfo &t : projectTypes) {
        if (t.wire == wire)
            return t.type;
    }
    return ProjectType::Novel;
}

QString label(ProjectType type)
{
    return QCoreApplication::translate("ProjectType", projectTypeInfo(type).label);
}

} // namespace tolvi::format
