#pragma once

#include "voicelib/stores/builtinvoices.h"

#include <QString>

#include <optional>
#include <variant>

namespace tolvi::voicelib {

// Whose voice the "/voice" screen edits. Each subject's texts below follow
// from the subject, its name (SpeakerVoicesPort::nameOf) and whether the
// built-in voices are present; they hold no state of their own.

// A voice of My voices; no id for a voice that is not saved yet.
struct ShelfVoice
{
    std::optional<QString> id;

    bool operator==(const ShelfVoice &) const = default;
};

// The application's own voice.
struct TolviVoice
{
    bool operator==(const TolviVoice &) const = default;
};

// The project's narrator.
struct NarratorVoice
{
    bool operator==(const NarratorVoice &) const = default;
};

// A codex character of the open project, by its entry id.
struct CharacterVoice
{
    QString entryId;

    bool operator==(const CharacterVoice &) const = default;
};

using VoiceSubject = std::variant<ShelfVoice, TolviVoice, NarratorVoice, CharacterVoice>;

// What reads when a subject has no voice of its own: the option's title and
// what reads instead.
struct NoVoiceOption
{
    QString title;
    QString readsInstead;

    bool operator==(const NoVoiceOption &) const = default;
};

// "shelf:" + id ("shelf:new" without one), "tolvi", "narrator" or
// "character:" + entry id.
inline QString subjectKey(const VoiceSubject &subject)
{
    if (const auto *shelf = std::get_if<ShelfVoice>(&subject))
        return QStringLiteral("shelf:") + shelf->id.value_or(QStringLiteral("new"));
    if (std::holds_alternative<TolviVoice>(subject))
        return QStringLiteral("tolvi");
    if (std::holds_alternative<NarratorVoice>(subject))
        return QStringLiteral("narrator");
    return QStringLiteral("character:") + std::get<CharacterVoice>(subject).entryId;
}

// The voice screen's title.
inline QString subjectTitle(const VoiceSubject &subject, const std::optional<QString> &name)
{
    if (std::holds_alternative<ShelfVoice>(subject))
        return name.value_or(QStringLiteral("New voice"));
    if (std::holds_alternative<TolviVoice>(subject))
        return QStringLiteral("Tolvi\u2019s voice");
    if (std::holds_alternative<NarratorVoice>(subject))
        return QStringLiteral("Narrator\u2019s voice");
    return name ? *name + QStringLiteral("\u2019s voice") : QStringLiteral("Voice");
}

// The label of the button that keeps a candidate for the subject.
inline QString useLabel(const VoiceSubject &subject, const std::optional<QString> &name)
{
    if (std::holds_alternative<ShelfVoice>(subject))
        return QStringLiteral("Save");
    if (std::holds_alternative<TolviVoice>(subject))
        return QStringLiteral("Use for Tolvi");
    if (std::holds_alternative<NarratorVoice>(subject))
        return QStringLiteral("Use for the narrator");
    return QStringLiteral("Use for ") + name.value_or(QStringLiteral("them"));
}

// The label of the button that plays the subject's voice.
inline QString hearLabel(const VoiceSubject &subject, const std::optional<QString> &name)
{
    if (std::holds_alternative<ShelfVoice>(subject))
        return QStringLiteral("Hear");
    if (std::holds_alternative<TolviVoice>(subject))
        return QStringLiteral("Hear Tolvi");
    if (std::holds_alternative<NarratorVoice>(subject))
        return QStringLiteral("Hear the narrator");
    return QStringLiteral("Hear ") + name.value_or(QStringLiteral("them"));
}

// The text on stage while nothing is staged.
inline QString noVoiceText(const VoiceSubject &subject)
{
    if (std::holds_alternative<ShelfVoice>(subject))
        return QStringLiteral("No voice yet: choose one below");
    if (std::holds_alternative<CharacterVoice>(subject))
        return QStringLiteral("No voice yet: read in the narrator\u2019s");
    return BuiltinVoices::here() ? QStringLiteral("No voice yet: read in Ultralight male")
                                 : QStringLiteral("No voice yet: read in the system voice");
}

// The option of keeping no voice of one's own; none for a shelf voice, which
// is always a saved voice.
inline std::optional<NoVoiceOption> noVoiceOption(const VoiceSubject &subject)
{
    if (std::holds_alternative<ShelfVoice>(subject))
        return std::nullopt;
    if (std::holds_alternative<CharacterVoice>(subject))
        return NoVoiceOption{QStringLiteral("No voice of their own"), QStringLiteral("Read as the narrator")};
    return NoVoiceOption{QStringLiteral("No voice of their own"),
                         BuiltinVoices::here() ? QStringLiteral("Read in Ultralight male")
                                               : QStringLiteral("Read in the system voice")};
}

} // namespace tolvi::voicelib
