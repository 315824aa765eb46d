#pragma once

#include "editor/kit/attribution.h"
#include "voices/speechmarkup.h"

#include <QString>

namespace tolvi::editor {

// The system's named attributions on the editor's text.
namespace names {
inline const QString italics = QStringLiteral("italics");
inline const QString bold = QStringLiteral("bold");
inline const QString partial = QStringLiteral("partial");
inline const QString reading = QStringLiteral("reading");
inline const QString rendered0 = QStringLiteral("rendered0");
inline const QString rendered1 = QStringLiteral("rendered1");
} // namespace names

kit::Attribution partialAttribution();
kit::Attribution readingAttribution();
kit::Attribution renderedAttribution(int parity);

// Which codex character speaks a stretch. The colour is shown only: equality
// and merging look at the character alone, so one character's spans join
// whatever colour each was tagged with.
class SpeakerAttribution : public kit::AttributionValue
{
public:
    SpeakerAttribution(QString characterId, quint32 color) : m_characterId(std::move(characterId)), m_color(color) {}
    const QString &characterId() const { return m_characterId; }
    // 32-bit ARGB.
    quint32 color() const { return m_color; }

    QString id() const override { return QStringLiteral("speaker-") + m_characterId; }
    bool equals(const kit::AttributionValue &other) const override;
    bool canMergeWith(const kit::AttributionValue &other) const override { return equals(other); }
    QString debugText() const override;

    static kit::Attribution make(const QString &characterId, quint32 color);

private:
    QString m_characterId;
    quint32 m_color;
};

// A spoken replacement ("Say it as") with the style to speak it in. Equal and
// mergeable only with the same replacement and the same style.
class SpokenAttribution : public kit::AttributionValue
{
public:
    SpokenAttribution(QString replacement, voices::SpeechStyle style)
        : m_replacement(std::move(replacement)), m_style(std::move(style))
    {
    }
    const QString &replacement() const { return m_replacement; }
    const voices::SpeechStyle &style() const { return m_style; }

    QString id() const override { return QStringLiteral("spoken"); }
    bool equals(const kit::AttributionValue &other) const override;
    bool canMergeWith(const kit::AttributionValue &other) const override { return equals(other); }
    QString debugText() const override;

    static kit::Attribution make(const QString &replacement, const voices::SpeechStyle &style);

private:
    QString m_replacement;
    voices::SpeechStyle m_style;
};

} // namespace tolvi::editor
