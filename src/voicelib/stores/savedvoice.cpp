/*
 * Converts a saved voice to and from its JSON record. Reading is strict about the id, name,
 * transcript and creation time, which throw when missing or malformed, and lenient about the seed
 * and readBy, which fall back to zero and to unset.
 */
#include "voicelibraryport.h"

#include "common/errors.h"
#include "common/text/isotime.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib {

namespace {

QString requiredText(const json::Object &record, QStringView key, const QString &file)
{
    const json::Value &value = record.value(key);
    if (!value.isString())
        throw ParseError(file, 0,
                         u"a voice has no text under \u201C"_s + key.toString()
                             + u"\u201D; fix the file or remove it and save the voices again"_s);
    return value.toString();
}

// Any number, truncated toward zero and held to the range of a 64-bit
// integer; anything else is no seed.
qint64 seedOf(const json::Value &value)
{
    if (value.isInt())
        return value.toInt();
    if (!value.isDouble())
        return 0;
    // Truncation drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    const double d = std::trunc(value.toDouble());
    if (std::isnan(d))
        return 0;
    // The cast below is undefined for values outside the range, so the limits are handled first.
    // The literal has no exact double and rounds up to 2^63, one past the largest qint64, which is
    // why the test is >= and not >.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

} // namespace

SavedVoice SavedVoice::fromJson(const json::Object &record, const QString &file)
{
    SavedVoice voice;
    voice.id = requiredText(record, u"id", file);
    voice.name = requiredText(record, u"name", file);
    voice.transcript = requiredText(record, u"transcript", file);
    const QString created = requiredText(record, u"createdAt", file);
    const std::optional<qint64> time = text::parseIsoTime(created);
    // Text that is present but is no ISO time raises BadDate with that text, apart from the
    // ParseError for a missing field.
    if (!time)
        throw BadDate{created};
    voice.createdAt = *time;
    voice.description = record.value(u"description").toString();
    voice.seed = seedOf(record.value(u"seed"));
    const json::Value &readBy = record.value(u"readBy");
    // Anything but a text leaves readBy unset, and toJson then writes no such key, so the absence
    // survives a round trip.
    if (readBy.isString())
        voice.readBy = readBy.toString();
    return voice;
}

json::Object SavedVoice::toJson() const
{
    json::Object record;
    record.insert(u"createdAt"_s, text::formatIsoUtc(createdAt));
    record.insert(u"description"_s, description);
    // A fixed text written with each record; fromJson does not read it.
    record.insert(u"engine"_s, u"qwen3-tts-12hz"_s);
    record.insert(u"id"_s, id);
    record.insert(u"name"_s, name);
    if (readBy)
        record.insert(u"readBy"_s, *readBy);
    record.insert(u"seed"_s, seed);
    record.insert(u"transcript"_s, transcript);
    return record;
}

} // namespace tolvi::voicelib
