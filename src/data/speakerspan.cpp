/*
 * Turns a speaker tag into a JSON object and back. On reading, each field passes through a helper
 * that throws a UserError naming the key, so a damaged tag never yields a half-filled span. Only
 * types and the int range are checked, not whether start lies before end.
 */
#include "speakerspan.h"

#include "common/errors.h"

#include <cmath>
#include <limits>

namespace tolvi::data {

namespace {

// Only the type is checked, so an empty string passes.
QString requireString(const json::Object &object, QStringView key)
{
    const json::Value &v = object.value(key);
    if (!v.isString())
        throw UserError(QStringLiteral("A speaker tag needs the text \u201C%1\u201D; the stored tag is damaged, so "
                                       "tag the speaker again.")
                            .arg(key));
    return v.toString();
}

int requireOffset(const json::Object &object, QStringView key)
{
    // An empty result covers both a value that is not a number and one outside the int range; 3.9
    // gives 3.
    if (const std::optional<int> n = json::truncatedInt(object.value(key)))
        return *n;
    throw UserError(QStringLiteral("A speaker tag needs the number \u201C%1\u201D as an offset in its paragraph; the "
                                   "stored tag is damaged, so tag the speaker again.")
                        .arg(key));
}

} // namespace

json::Object SpeakerSpan::toJson() const
{
    json::Object o;
    o.insert(QStringLiteral("para"), para);
    o.insert(QStringLiteral("start"), qint64(start));
    o.insert(QStringLiteral("end"), qint64(end));
    o.insert(QStringLiteral("speaker"), speaker);
    return o;
}

SpeakerSpan SpeakerSpan::fromJson(const json::Object &object)
{
    // Braced values are evaluated left to right, so with several damaged fields the error names
    // the first in this order, which must match the member order.
    return {requireString(object, u"para"), requireOffset(object, u"start"), requireOffset(object, u"end"),
            requireString(object, u"speaker")};
}

} // namespace tolvi::data
