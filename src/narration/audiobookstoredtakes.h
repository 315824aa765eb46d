#pragma once

#include "prerenderedforaudiobook.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tolvi::narration {

class AudioPrerenderer;

// The audiobook's view on the application's pre-renderer: a line's store key
// is the key under which a background pass stores that text in that voice
// (the voice through the pre-renderer, none standing for the narrator), so
// takes made in the background are found here. Made anew for each render;
// voice keys are resolved once per voice for its lifetime. UI thread; the
// pre-renderer must outlive it.
class AudiobookStoredTakes : public PrerenderedForAudiobook
{
public:
    explicit AudiobookStoredTakes(AudioPrerenderer &prerenderer) : m_prerenderer(prerenderer) {}

    QCoro::Task<std::optional<voices::VoiceAudio>> find(QString text, std::optional<QString> voice) override;
    QCoro::Task<void> keep(QString text, std::optional<QString> voice, voices::VoiceAudio audio,
                           qint64 seed) override;
    QCoro::Task<int> missing(QList<VoicedLine> lines) override;
    void wantAll(bool on) override;
    bool passRunning() const override;
    bool hasProblem() const override;

    // The store key of a line; none when its voice has no reference.
    QCoro::Task<std::optional<QString>> keyOf(QString text, std::optional<QString> voice);

private:
    AudioPrerenderer &m_prerenderer;
    QList<std::pair<std::optional<QString>, std::optional<QString>>> m_voiceKeys;
};

} // namespace tolvi::narration
