#include "speechmarkup.h"

#include <QHashFunctions>

namespace tolvi::voices {

namespace {

constexpr QChar markOpen = u'\uE000';
constexpr QChar markClose = u'\uE001';

// The markup's patterns are ECMAScript without the Unicode flag. They are
// matched by hand here: PCRE2's caseless mode would let U+017F (long s) match
// "s", which ECMAScript does not, and lone surrogates in a writer's text must
// not make a match fail.

// ECMAScript's \s.
bool isRegexSpace(char16_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// The original's trim: Unicode White_Space plus U+FEFF, i.e. \s plus U+0085.
bool isTrimSpace(char16_t c)
{
    return c == 0x85 || isRegexSpace(c);
}

QString trimmed(const QString &s)
{
    qsizetype from = 0;
    qsizetype to = s.size();
    while (from < to && isTrimSpace(s.at(from).unicode()))
        ++from;
    while (to > from && isTrimSpace(s.at(to - 1).unicode()))
        --to;
    return s.mid(from, to - from);
}

struct SoundWord
{
    QStringView word;
    SpeechSound sound;
};

constexpr SoundWord soundWords[] = {
    {u"laugh", SpeechSound::Laugh}, {u"laughs", SpeechSound::Laugh}, {u"laughter", SpeechSound::Laugh},
    {u"sigh", SpeechSound::Sigh},   {u"sighs", SpeechSound::Sigh},   {u"breath", SpeechSound::Breath},
    {u"breathes", SpeechSound::Breath}, {u"cough", SpeechSound::Cough}, {u"coughs", SpeechSound::Cough},
};

// ECMAScript's case-insensitive comparison outside Unicode mode folds ASCII only.
char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// The sound of a tag "[word]" starting at text[at] and where the tag ends, or none.
// Only the few characters a tag can span are looked at, so a text full of
// brackets stays linear.
std::optional<std::pair<SpeechSound, qsizetype>> tagAt(const QString &text, qsizetype at)
{
    for (const SoundWord &w : soundWords) {
        const qsizetype close = at + 1 + w.word.size();
        if (close >= text.size() || text.at(close) != u']')
            continue;
        bool same = true;
        for (qsizetype i = 0; i < w.word.size() && same; ++i)
            same = asciiLower(text.at(at + 1 + i).unicode()) == w.word.at(i).unicode();
        if (same)
            return std::pair{w.sound, close + 1};
    }
    return std::nullopt;
}

struct SoundMatch
{
    qsizetype start;
    qsizetype end;
    SpeechSound sound;
};

// The leftmost match of \s*\[(word)\]\s* at or after from.
std::optional<SoundMatch> nextSound(const QString &text, qsizetype from)
{
    qsizetype spaceStart = from;
    for (qsizetype i = from; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (isRegexSpace(c))
            continue;
        if (c == u'[') {
            if (auto tag = tagAt(text, i)) {
                qsizetype end = tag->second;
                while (end < text.size() && isRegexSpace(text.at(end).unicode()))
                    ++end;
                return SoundMatch{spaceStart, end, tag->first};
            }
        }
        spaceStart = i + 1;
    }
    return std::nullopt;
}

// Every U+E000 ... U+E001 removed, wherever it stands; a U+E000 without a
// closing mark after it stays.
QString withoutPrefixes(const QString &text)
{
    QString out;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(markOpen, at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(markClose, open + 1);
        if (close < 0)
            break;
        out += QStringView(text).mid(at, open - at);
        at = close + 1;
    }
    out += QStringView(text).mid(at);
    return out;
}

} // namespace

const SpeechEmotionInfo &info(SpeechEmotion emotion)
{
    return speechEmotions[int(emotion)];
}

const SpeechSoundInfo &info(SpeechSound sound)
{
    return speechSounds[int(sound)];
}

std::optional<SpeechEmotion> speechEmotionByName(std::optional<QStringView> name)
{
    if (!name)
        return std::nullopt;
    for (const SpeechEmotionInfo &e : speechEmotions) {
        if (e.name == *name)
            return e.emotion;
    }
    return std::nullopt;
}

QString toString(SpeechEmotion emotion)
{
    return QStringLiteral("SpeechEmotion.") + info(emotion).name.toString();
}

QString toString(SpeechSound sound)
{
    return QStringLiteral("SpeechSound.") + info(sound).name.toString();
}

QString SpeechStyle::toString() const
{
    return QStringLiteral("SpeechStyle(") + (emotion ? info(*emotion).name.toString() : QStringLiteral("null"))
        + QStringLiteral(", ") + g.value_or(QStringLiteral("null")) + u')';
}

size_t qHash(const SpeechStyle &style, size_t seed)
{
    return qHashMulti(seed, style.emotion ? int(*style.emotion) + 1 : 0, style.g.has_value(),
                      style.g.value_or(QString()));
}

namespace SpeechMarkup {

QString styled(const QString &text, const SpeechStyle &style)
{
    if (style.isEmpty())
        return text;
    QStringList items;
    if (style.emotion)
        items << QStringLiteral("e=") + info(*style.emotion).name.toString();
    if (style.g)
        items << QStringLiteral("g=") + *style.g;
    return markOpen + items.join(u';') + markClose + text;
}

std::pair<SpeechStyle, QString> parse(const QString &text)
{
    if (!text.startsWith(markOpen))
        return {SpeechStyle{}, text};
    const qsizetype close = text.indexOf(markClose, 1);
    if (close < 0)
        return {SpeechStyle{}, text};
    std::optional<QString> emotionName;
    std::optional<QString> tag;
    for (const QString &item : text.mid(1, close - 1).split(u';')) {
        if (item.startsWith(u"e="))
            emotionName = item.mid(2);
        else if (item.startsWith(u"g="))
            tag = item.mid(2);
    }
    std::optional<QStringView> name;
    if (emotionName)
        name = QStringView(*emotionName);
    return {SpeechStyle{speechEmotionByName(name), tag}, text.mid(close + 1)};
}

SpeechStyle styleOf(const QString &text)
{
    return parse(text).first;
}

QString plain(const QString &text)
{
    const QString bare = withoutPrefixes(text);
    QString out;
    qsizetype at = 0;
    while (auto m = nextSound(bare, at)) {
        out += QStringView(bare).mid(at, m->start - at);
        if (m->start != 0)
            out += u' ';
        at = m->end;
        // An empty match cannot happen: a tag is at least "[sigh]".
    }
    out += QStringView(bare).mid(at);
    return trimmed(out);
}

QList<SpeechSound> soundsIn(const QString &text)
{
    QList<SpeechSound> sounds;
    qsizetype at = 0;
    while (auto m = nextSound(text, at)) {
        sounds << m->sound;
        at = m->end;
    }
    return sounds;
}

} // namespace SpeechMarkup

} // namespace tolvi::voices
