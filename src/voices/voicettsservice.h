#pragma once

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tolvi::voices {

// Reads a text aloud sentence by sentence with a voice engine, falling back to
// another service when the engine is missing, fails or is too slow.
class VoiceTtsService
{
public:
    // How long to wait for the first sentence's audio: 1.5 s for every 2.5
    // words, and never less than 5 s, since a neural voice needs that long to
    // warm up even for a short sentence. Words are the runs between white
    // space of the trimmed text.
    static std::chrono::milliseconds defaultFirstWait(const QString &text)
    {
        static const QRegularExpression space(QStringLiteral("\\s+"));
        const auto words = text.trimmed().split(space).size();
        // Half away from zero, as std::lround rounds.
        const long scaled = std::lround(double(words) / 2.5 * 1500.0);
        return std::chrono::milliseconds(std::max(5000L, scaled));
    }
};

} // namespace tolvi::voices
