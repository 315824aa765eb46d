#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <iterator>
#include <optional>
#include <utility>

namespace tolvi::voices {

enum class SpeechEmotion { Happy, Excited, Tender, Sad, Afraid, Angry, Disgusted, Surprised, Whispering, Shouting };

struct SpeechEmotionInfo
{
    SpeechEmotion emotion;
    // The name written into markup and stored by the speech-mark stores.
    QStringView name;
    QStringView label;
};

inline constexpr SpeechEmotionInfo speechEmotions[] = {
    {SpeechEmotion::Happy, u"happy", u"Happy"},
    {SpeechEmotion::Excited, u"excited", u"Excited"},
    {SpeechEmotion::Tender, u"tender", u"Tender"},
    {SpeechEmotion::Sad, u"sad", u"Sad"},
    {SpeechEmotion::Afraid, u"afraid", u"Afraid"},
    {SpeechEmotion::Angry, u"angry", u"Angry"},
    {SpeechEmotion::Disgusted, u"disgusted", u"Disgusted"},
    {SpeechEmotion::Surprised, u"surprised", u"Surprised"},
    {SpeechEmotion::Whispering, u"whispering", u"Whispering"},
    {SpeechEmotion::Shouting, u"shouting", u"Shouting"},
};
static_assert(std::size(speechEmotions) == 1 + int(SpeechEmotion::Shouting));

enum class SpeechSound { Laugh, Sigh, Breath, Cough };

struct SpeechSoundInfo
{
    SpeechSound sound;
    QStringView name;
    // What the voice screens insert into a text.
    QStringView tag;
    QStringView label;
};

inline constexpr SpeechSoundInfo speechSounds[] = {
    {SpeechSound::Laugh, u"laugh", u"[laugh]", u"Laugh"},
    {SpeechSound::Sigh, u"sigh", u"[sigh]", u"Sigh"},
    {SpeechSound::Breath, u"breath", u"[breath]", u"Breath"},
    {SpeechSound::Cough, u"cough", u"[cough]", u"Cough"},
};
static_assert(std::size(speechSounds) == 1 + int(SpeechSound::Cough));

const SpeechEmotionInfo &info(SpeechEmotion emotion);
const SpeechSoundInfo &info(SpeechSound sound);
// Exact, case-sensitive; none for an unknown name or none.
std::optional<SpeechEmotion> speechEmotionByName(std::optional<QStringView> name);
// "SpeechEmotion.happy", "SpeechSound.laugh".
QString toString(SpeechEmotion emotion);
QString toString(SpeechSound sound);

// The style of one spoken text: an emotion and an engine tag, each optional.
// An empty tag is present: it routes to no engine.
struct SpeechStyle
{
    std::optional<SpeechEmotion> emotion;
    std::optional<QString> g;

    bool isEmpty() const { return !emotion && !g; }
    // "SpeechStyle(happy, zonos)", with "null" for an absent field.
    QString toString() const;

    bool operator==(const SpeechStyle &) const = default;
};

size_t qHash(const SpeechStyle &style, size_t seed = 0);

// The in-memory speech markup: a style prefix U+E000 "e=..;g=.." U+E001 at the
// very start of a text, and sound tags such as "[laugh]" anywhere in it.
// Positions are UTF-16 code units; nothing here fails.
namespace SpeechMarkup {

// text with style's prefix in front; unchanged for the empty style. A prefix
// already in text stays, behind the new one.
QString styled(const QString &text, const SpeechStyle &style);
// The style of the prefix at position 0 and the text after it; the empty style
// and the whole text when there is none there.
std::pair<SpeechStyle, QString> parse(const QString &text);
SpeechStyle styleOf(const QString &text);
// Without any prefix (wherever it stands) or sound tag, words around a tag one
// blank apart, trimmed.
QString plain(const QString &text);
// The sounds of the tags in text order.
QList<SpeechSound> soundsIn(const QString &text);

} // namespace SpeechMarkup

} // namespace tolvi::voices
