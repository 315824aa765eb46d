#pragma once

#include "common/json/json.h"
#include "voices/speechmarkup.h"

#include <QString>

#include <optional>

namespace tolvi::voicelib {

// One stored spoken mark: the UTF-16 code units [start, end) of paragraph
// `para` are read as `say`, with an optional emotion and engine tag.
struct SpokenSpan
{
    QString para;
    int start = 0;
    int end = 0;
    QString say;
    std::optional<voices::SpeechEmotion> emotion;
    std::optional<QString> engine;

    // "para", "start", "end", "say", then "emotion" (its name) and "engine"
    // only when present.
    json::Object toJson() const;
    // "para" and "say" must be strings and "start" and "end" numbers (a real
    // is truncated towards zero); "emotion" and "engine" may be absent or
    // null. An emotion name that is not one of the ten reads as none. Throws
    // UserError for a missing or mistyped key and a number outside the int
    // range.
    static SpokenSpan fromJson(const json::Object &object);

    bool operator==(const SpokenSpan &) const = default;
};

} // namespace tolvi::voicelib
