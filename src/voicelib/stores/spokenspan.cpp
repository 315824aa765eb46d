/*
 * Turns one spoken mark into a JSON object and back. Writing leaves out an emotion or engine that
 * is not set, and reading takes a null one as not set, so the two directions agree. A value of the
 * wrong type ends in damaged(), whose UserError asks the user to set the mark again.
 */
#include "spokenspan.h"

#include "common/errors.h"

#include <cmath>
#include <limits>

namespace tolvi::voicelib {

namespace {

// `what` is a phrase that runs on into the key: "the text" with the key para gives: needs the text
// “para”.
[[noreturn]] void damaged(QStringView key, const QString &what)
{
    throw UserError(QStringLiteral("A spoken mark needs %1 \u201C%2\u201D; the stored mark is damaged, so set "
                                   "\u201CSay it as\u201D again.")
                        .arg(what, key));
}

QString requireString(const json::Object &object, QStringView key)
{
    const json::Value &v = object.value(key);
    if (!v.isString())
        damaged(key, QStringLiteral("the text"));
    return v.toString();
}

std::optional<QString> optionalString(const json::Object &object, QStringView key)
{
    const json::Value &v = object.value(key);
    if (v.isNull())
        return std::nullopt;
    if (!v.isString())
        damaged(key, QStringLiteral("text or nothing as"));
    return v.toString();
}

// Read the way the speaker tags read theirs: a real is truncated, and a
// number that an int cannot hold is damage rather than a silent wrap.
int requireOffset(const json::Object &object, QStringView key)
{
    if (const std::optional<int> n = json::truncatedInt(object.value(key)))
        return *n;
    // damaged() is [[noreturn]], so this path needs no return value.
    damaged(key, QStringLiteral("an offset in its paragraph as the number"));
}

} // namespace

json::Object SpokenSpan::toJson() const
{
    json::Object o;
    o.insert(QStringLiteral("para"), para);
    o.insert(QStringLiteral("start"), qint64(start));
    o.insert(QStringLiteral("end"), qint64(end));
    o.insert(QStringLiteral("say"), say);
    if (emotion)
        o.insert(QStringLiteral("emotion"), voices::info(*emotion).name.toString());
    if (engine)
        o.insert(QStringLiteral("engine"), *engine);
    return o;
}

SpokenSpan SpokenSpan::fromJson(const json::Object &object)
{
    SpokenSpan span;
    span.para = requireString(object, u"para");
    span.start = requireOffset(object, u"start");
    span.end = requireOffset(object, u"end");
    span.say = requireString(object, u"say");
    const std::optional<QString> emotion = optionalString(object, u"emotion");
    // An unknown name is dropped here without an error, so writing the span again leaves "emotion"
    // out.
    span.emotion = emotion ? voices::speechEmotionByName(QStringView(*emotion)) : std::nullopt;
    span.engine = optionalString(object, u"engine");
    return span;
}

} // namespace tolvi::voicelib
