/*
 * Makes the editor's attributions, plain named ones and ones that carry values. The named ones are
 * built once, at first use, and handed out as copies; the speaker and spoken ones are built at
 * each make() and compared by content through equals().
 */
#include "attributions.h"

namespace tolvi::editor {

kit::Attribution partialAttribution()
{
    static const kit::Attribution a = kit::Attribution::named(names::partial);
    return a;
}

kit::Attribution readingAttribution()
{
    static const kit::Attribution a = kit::Attribution::named(names::reading);
    return a;
}

kit::Attribution renderedAttribution(int parity)
{
    static const kit::Attribution even = kit::Attribution::named(names::rendered0);
    static const kit::Attribution odd = kit::Attribution::named(names::rendered1);
    // In C++ the remainder of a negative number is not positive, so 2 is added: -3 gives -1, then
    // 1, and is odd.
    return ((parity % 2) + 2) % 2 == 0 ? even : odd;
}

bool SpeakerAttribution::equals(const kit::AttributionValue &other) const
{
    const auto *s = dynamic_cast<const SpeakerAttribution *>(&other);
    // The colour is left out, so one character in two colours counts as equal. Another kind of
    // value makes the cast null and gives false.
    return s && s->m_characterId == m_characterId;
}

QString SpeakerAttribution::debugText() const
{
    return QStringLiteral("speaker(%1, #%2)").arg(m_characterId).arg(m_color, 8, 16, QChar(u'0'));
}

kit::Attribution SpeakerAttribution::make(const QString &characterId, quint32 color)
{
    return kit::Attribution::make<SpeakerAttribution>(characterId, color);
}

bool SpokenAttribution::equals(const kit::AttributionValue &other) const
{
    const auto *s = dynamic_cast<const SpokenAttribution *>(&other);
    return s && s->m_replacement == m_replacement && s->m_style == m_style;
}

QString SpokenAttribution::debugText() const
{
    // Both texts go in with one arg() call, so a "%2" inside the replacement stays as it is.
    return QStringLiteral("spoken(%1, %2)").arg(m_replacement, m_style.toString());
}

kit::Attribution SpokenAttribution::make(const QString &replacement, const voices::SpeechStyle &style)
{
    return kit::Attribution::make<SpokenAttribution>(replacement, style);
}

} // namespace tolvi::editor
