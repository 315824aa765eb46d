/*
 * Converts one entry of the notes index to JSON and back, with id, title and file required on
 * reading.
 */
#include "plannoteref.h"

#include "jsonread_p.h"

namespace tolvi::format {

json::Object PlanNoteRef::toJson() const
{
    json::Object o{{QStringLiteral("id"), id}, {QStringLiteral("title"), title}, {QStringLiteral("file"), file}};
    if (styleReference)
        o.insert(QStringLiteral("styleReference"), true);
    return o;
}

PlanNoteRef PlanNoteRef::fromJson(const json::Value &value, const QString &fileName, const QString &path)
{
    const detail::JsonReader r(fileName);
    const json::Object &o = r.object(value, path);
    PlanNoteRef n;
    n.id = r.requiredString(o, u"id", path);
    n.title = r.requiredString(o, u"title", path);
    n.file = r.requiredString(o, u"file", path);
    // toJson() leaves the key out for false, so a missing key must read as false for an entry to
    // come back equal.
    n.styleReference = r.optionalBool(o, u"styleReference", path).value_or(false);
    return n;
}

} // namespace tolvi::format
