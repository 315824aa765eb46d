/*
 * Converts the writing rules between JSON text and a `Humaniser` value. `fromJson` starts from a
 * default value and overwrites it field by field, throwing where the top level, "version" or
 * "families" has the wrong shape and tolerating other mismatches. `toJson` writes the five known
 * keys back, so any other key in the loaded text is gone after a load and a save.
 */
#include "ai/humaniser.h"

#include "common/json/json.h"

#include <cmath>
#include <limits>

namespace tolvi::ai {

namespace {

// Items keep their order: `["a", 3, "b"]` becomes "a", "b".
QStringList textItems(const json::Value &value)
{
    QStringList out;
    for (const json::Value &item : value.toArray())
        if (item.isString())
            out.append(item.toString());
    return out;
}

json::Array toArray(const QStringList &texts)
{
    json::Array out;
    out.reserve(texts.size());
    for (const QString &text : texts)
        out.append(json::Value(text));
    return out;
}

// 2.9 becomes 2 and -2.9 becomes -2. Integers return early because a double cannot hold every
// whole number above 2^53. The limits are 2^63 and -2^63; converting a double outside the range of
// `qint64` is undefined, so those cases must be caught before the cast.
qint64 wholeNumber(const json::Value &value)
{
    if (value.isInt())
        return value.toInt();
    const double d = std::trunc(value.toDouble());
    // A JSON real is finite; beyond the whole-number range it saturates.
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

} // namespace

// The name is compared exactly, case included, and the first entry with it wins.
QStringList Humaniser::family(QStringView name) const
{
    for (const auto &[familyName, rules] : families)
        if (familyName == name)
            return rules;
    return {};
}

Humaniser Humaniser::fromJson(QStringView text, const QString &fileName)
{
    const json::Value root = json::parse(text, fileName);
    if (!root.isObject()) {
        throw WritingRulesShapeError(QStringLiteral("The writing rules in %1 are not a JSON object; reset them to the "
                                                    "defaults or save them again.")
                                         .arg(u'\u201C' + fileName + u'\u201D'));
    }
    const json::Object &object = root.toObject();
    Humaniser rules;
    // Asking `contains` first separates a missing key, which keeps the default 1, from a present
    // value of the wrong type, even null, which throws.
    if (object.contains(u"version")) {
        const json::Value &version = object.value(u"version");
        if (!version.isNumber()) {
            throw WritingRulesShapeError(QStringLiteral("The writing rules in %1 have a “version” that is not a number; "
                                                        "reset them to the defaults or save them again.")
                                             .arg(u'\u201C' + fileName + u'\u201D'));
        }
        rules.version = wholeNumber(version);
    }
    rules.common = textItems(object.value(u"common"));
    rules.banned = textItems(object.value(u"banned"));
    if (object.contains(u"families")) {
        const json::Value &families = object.value(u"families");
        if (!families.isObject()) {
            throw WritingRulesShapeError(QStringLiteral("The writing rules in %1 have “families” that are not a JSON "
                                                        "object; reset them to the defaults or save them again.")
                                             .arg(u'\u201C' + fileName + u'\u201D'));
        }
        // Appended to a list, not a map, so the order of iteration survives for `toJson`.
        for (const auto &[name, list] : families.toObject())
            rules.families.append({name, textItems(list)});
    }
    // An empty string is still text, so it replaces the default.
    const json::Value &fuzzing = object.value(u"fuzzing");
    if (fuzzing.isString())
        rules.fuzzing = fuzzing.toString();
    return rules;
}

QString Humaniser::toJson() const
{
    json::Object familyObject;
    for (const auto &[name, rules] : families)
        familyObject.insert(name, toArray(rules));
    const json::Object object{
        {QStringLiteral("version"), version},
        {QStringLiteral("common"), toArray(common)},
        {QStringLiteral("banned"), toArray(banned)},
        {QStringLiteral("families"), familyObject},
        {QStringLiteral("fuzzing"), fuzzing},
    };
    return json::writeIndented(object);
}

} // namespace tolvi::ai
