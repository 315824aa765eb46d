#pragma once

#include "voices/voicereference.h"

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace tolvi::voicelib {

// The two voices of the built-in engine as voice ids ("builtin:m2" and
// "builtin:f2") and whether they are present in this installation. UI thread
// only.
class BuiltinVoices
{
public:
    static constexpr QStringView m2 = u"builtin:m2";
    static constexpr QStringView f2 = u"builtin:f2";

    static bool isBuiltin(QStringView id);
    // "Ultralight female" for "builtin:f2", "Ultralight male" for any other id
    // (asked only of built-in ids).
    static QString nameOf(QStringView id);
    // The built-in engine's reference of M2 or F2; none for other ids.
    static std::optional<voices::VoiceReference> reference(QStringView id);
    // "builtin:m2" when the built-in voices are present, else none.
    static std::optional<QString> fallback();

    // Whether the built-in voices are present: false until the root, having
    // found the built-in voice's assets, replaces the check.
    static bool here();
    static void setHere(std::function<bool()> check);
};

} // namespace tolvi::voicelib
