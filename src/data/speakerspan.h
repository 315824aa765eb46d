#pragma once

#include "common/json/json.h"

#include <QString>

namespace tolvi::data {

// One speaker tag: the codex entry `speaker` speaks the UTF-16 code units
// [start, end) of the plain text of paragraph `para`.
struct SpeakerSpan
{
    QString para;
    int start = 0;
    int end = 0;
    QString speaker;

    // Keys in the order "para", "start", "end", "speaker".
    json::Object toJson() const;
    // "para" and "speaker" must be strings, "start" and "end" numbers (a
    // double is truncated towards zero); throws UserError otherwise, and for
    // a number outside the int range.
    static SpeakerSpan fromJson(const json::Object &object);

    bool operator==(const SpeakerSpan &) const = default;
};

} // namespace tolvi::data
