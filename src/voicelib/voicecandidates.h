#pragma once

#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/voicelibraryport.h"
#include "voicelib/voicesources.h"

#include "voices/voiceaudio.h"
#include "voices/voicereference.h"

#include <QCoroTask>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <variant>

namespace tolvi::voicelib {

// The voices the voice screen can put on stage. A candidate's key decides
// what is staged, playing and highlighted; two candidates are equal when
// their keys and names are. The hashes in keys and fresh reference ids are
// qHash with seed 0: they live only while the screen is open.

namespace detail {

// ECMAScript's white space and line terminators, as "\s" matches them.
inline bool isScriptSpace(QChar c)
{
    switch (c.unicode()) {
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case u' ':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c.unicode() >= 0x2000 && c.unicode() <= 0x200A;
    }
}

// The separators of "[\s,;.]+".
inline bool isNameSeparator(QChar c)
{
    return c == u',' || c == u';' || c == u'.' || isScriptSpace(c);
}

inline QString hashText(const QString &text)
{
    return QString::number(qHash(text, 0));
}

} // namespace detail

// A short voice name from a description: its first four words (split at
// white space, commas, semicolons and full stops) joined by blanks, the first
// letter upper-cased; "Voice" when there is no word.
inline QString voiceNameFrom(const QString &description)
{
    QStringList words;
    QString word;
    for (QChar c : description) {
        if (detail::isNameSeparator(c)) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else {
            word.append(c);
        }
    }
    if (!word.isEmpty())
        words.append(word);
    if (words.isEmpty())
        return QStringLiteral("Voice");
    QString name = words.mid(0, 4).join(u' ');
    // The first character, which may be a surrogate pair.
    const qsizetype first = name.size() > 1 && name[0].isHighSurrogate() && name[1].isLowSurrogate() ? 2 : 1;
    return name.left(first).toUpper() + name.mid(first);
}

// A built-in voice, "builtin:m2" or "builtin:f2".
struct BuiltinCandidate
{
    QString id;

    QString key() const { return id; }
    QString name() const { return BuiltinVoices::nameOf(id); }
    QString description() const { return QStringLiteral("zezu-zezo \u00B7 built in \u00B7 the same on every device"); }
    bool operator==(const BuiltinCandidate &o) const { return key() == o.key() && name() == o.name(); }
};

// A voice saved in a library; one id in two libraries gives two candidates.
struct SavedCandidate
{
    SavedVoice voice;
    std::shared_ptr<VoiceLibraryPort> library;

    QString key() const { return library->folder() + u'/' + voice.id; }
    QString name() const { return voice.name; }
    QString description() const { return voice.description; }
    bool operator==(const SavedCandidate &o) const { return key() == o.key() && name() == o.name(); }
};

// A voice that exists only on the screen: a take or a recording.
struct FreshCandidate
{
    QString key;
    QString name;
    NewSource source;

    QString description() const { return source.description; }
    bool operator==(const FreshCandidate &o) const { return key == o.key && name == o.name; }

    // A take of the voice takes holder: anything with its `number`,
    // `description`, `seed`, `line` and `audio`.
    template <typename Take>
    static FreshCandidate take(const Take &take)
    {
        const QString n = QString::number(take.number);
        const QString seed = QString::number(take.seed);
        return FreshCandidate{QStringLiteral("take:") + n + u':' + seed,
                              QStringLiteral("Take ") + n + QStringLiteral(": ") + take.description,
                              NewSource{voiceNameFrom(take.description), take.description, take.line, take.audio,
                                        qint64(take.seed)}};
    }

    // A recording clip named `clip` (the picked file's name, or "Recording"
    // for one recorded on the screen) whose words the writer confirmed.
    static FreshCandidate recording(const QString &clip, const voices::VoiceAudio &audio, const QString &words)
    {
        static const QRegularExpression extension(QStringLiteral("\\.[A-Za-z0-9]+$"));
        QString name = clip;
        name.replace(extension, QString());
        if (name.isEmpty())
            name = QStringLiteral("Recording");
        // The samples' hash tells apart two clips of one name and length,
        // such as two recordings cut at the length limit.
        const QList<float> &samples = audio.samples();
        const QString sound =
            QString::number(qHashBits(samples.constData(), size_t(samples.size()) * sizeof(float), 0));
        return FreshCandidate{QStringLiteral("recording:") + clip + u':' + QString::number(samples.size()) + u':'
                                  + sound + u':' + detail::hashText(words),
                              name, NewSource{name, QStringLiteral("From a recording: ") + clip, words, audio, 0}};
    }

    // The reference the candidate is heard with, made on the spot.
    voices::VoiceReference reference() const
    {
        voices::VoiceReference r;
        r.id = QStringLiteral("stage:") + key + u':' + detail::hashText(source.transcript);
        r.clip = source.audio.samples();
        r.transcript = source.transcript;
        return r;
    }
};

using VoiceCandidate = std::variant<BuiltinCandidate, SavedCandidate, FreshCandidate>;

inline QString candidateKey(const VoiceCandidate &candidate)
{
    if (const auto *b = std::get_if<BuiltinCandidate>(&candidate))
        return b->key();
    if (const auto *s = std::get_if<SavedCandidate>(&candidate))
        return s->key();
    return std::get<FreshCandidate>(candidate).key;
}

inline QString candidateName(const VoiceCandidate &candidate)
{
    if (const auto *b = std::get_if<BuiltinCandidate>(&candidate))
        return b->name();
    if (const auto *s = std::get_if<SavedCandidate>(&candidate))
        return s->name();
    return std::get<FreshCandidate>(candidate).name;
}

inline QString candidateDescription(const VoiceCandidate &candidate)
{
    return std::visit([](const auto &c) { return c.description(); }, candidate);
}

// What keeping the candidate writes: a fresh one its new voice, a saved one
// its voice and library, a built-in one its id.
inline VoiceSource candidateSource(const VoiceCandidate &candidate)
{
    if (const auto *b = std::get_if<BuiltinCandidate>(&candidate))
        return BuiltinSource{b->id};
    if (const auto *s = std::get_if<SavedCandidate>(&candidate))
        return SavedSource{s->voice, s->library};
    return std::get<FreshCandidate>(candidate).source;
}

// The reference a candidate is heard with: the built-in reference, the
// library's reference of a saved voice (which changes with its clip), or a
// fresh candidate's own.
inline QCoro::Task<voices::VoiceReference> candidateReference(VoiceCandidate candidate)
{
    if (const auto *b = std::get_if<BuiltinCandidate>(&candidate))
        co_return BuiltinVoices::reference(b->id).value_or(voices::VoiceReference());
    if (const auto *s = std::get_if<SavedCandidate>(&candidate)) {
        auto referencing = s->library->reference(s->voice);
        voices::VoiceReference r = co_await referencing;
        co_return r;
    }
    co_return std::get<FreshCandidate>(candidate).reference();
}

} // namespace tolvi::voicelib
