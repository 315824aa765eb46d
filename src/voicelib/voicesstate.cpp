/*
 * Builds changed copies of the voices state, resolves voice ids to names against the state's own
 * list, and assembles random voice descriptions. A holder fills a Change and publishes the copy
 * that copyWith() returns; the state it was called on stays as it was.
 */
#include "voicesstate.h"

#include "voicescubitport.h"

#include <QStringList>

#include <array>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib {

namespace {

// For a Clearable field T is itself an optional, so a set change with an empty inner value assigns
// that emptiness and clears the field, while an unset change leaves it alone.
template<typename T>
void take(T &field, const std::optional<T> &change)
{
    if (change)
        field = *change;
}

} // namespace

VoicesState VoicesState::copyWith(const Change &c) const
{
    // A member added to Change needs its own line below, or setting it has no effect.
    VoicesState s = *this;
    take(s.available, c.available);
    take(s.installed, c.installed);
    take(s.designReady, c.designReady);
    take(s.speakReady, c.speakReady);
    take(s.downloading, c.downloading);
    take(s.progress, c.progress);
    take(s.voices, c.voices);
    take(s.shelf, c.shelf);
    take(s.busyVoice, c.busyVoice);
    take(s.error, c.error);
    take(s.elevenLabs, c.elevenLabs);
    take(s.fit, c.fit);
    take(s.systemVoice, c.systemVoice);
    take(s.speedFactor, c.speedFactor);
    take(s.zonosOffered, c.zonosOffered);
    take(s.zonosReads, c.zonosReads);
    take(s.zonosSpeedFactor, c.zonosSpeedFactor);
    return s;
}

std::optional<QString> VoicesState::nameOf(const std::optional<QString> &id) const
{
    return voiceNameOf(id, voices);
}

QString randomVoiceDescription(const RandomDraw &draw)
{
    static const std::array<QStringList, 6> parts{{
        {u"male"_s, u"female"_s},
        {u"young adult"_s, u"in their thirties"_s, u"middle-aged"_s, u"elderly"_s},
        {u"low pitch"_s, u"moderate pitch"_s, u"high pitch"_s},
        {u"slow"_s, u"measured"_s, u"brisk"_s},
        {u"neutral American accent"_s, u"southern American accent"_s, u"British accent"_s, u"Irish accent"_s,
         u"Scottish accent"_s, u"Australian accent"_s, u"Indian English accent"_s},
        {u"warm"_s, u"dry"_s, u"gravelly"_s, u"bright"_s, u"breathy"_s, u"gentle"_s, u"crisp"_s},
    }};
    QStringList chosen;
    for (const QStringList &list : parts) {
        // A draw out of range (a faulty source) is held to the list.
        const quint32 at = draw(quint32(list.size()));
        // A draw of 9 for the two-item first list becomes index 1, "female".
        chosen.append(list[qMin<qsizetype>(at, list.size() - 1)]);
    }
    return chosen.join(u", "_s);
}

} // namespace tolvi::voicelib
