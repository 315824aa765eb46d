#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::voices {

// The voice a speak call uses. Engines cache what they derive from the clip
// (features, speaker embeddings) under id, so one id must always stand for one
// clip. The sample lists are implicitly shared, never copied on the way.
struct VoiceReference
{
    QString id;
    // Mono at 24000 Hz; empty for the built-in voices.
    QList<float> clip;
    // What the clip says; may be empty.
    QString transcript;
    std::optional<QList<float>> embedding;
    // Where the embedding is cached.
    std::optional<QString> embeddingFile;

    bool operator==(const VoiceReference &) const = default;
};

} // namespace tolvi::voices
