#pragma once

#include <QString>

#include <optional>

namespace tolvi::voices {

// The owner of the neural voice engines.
class VoiceStudio
{
public:
    // The folder of the running program when the Qwen3-TTS speech library
    // (nativeLibPath of that folder and "qwen") lies in it, else none.
    static std::optional<QString> bundledLibDir();
    // The same rule for a given folder.
    static std::optional<QString> bundledLibDirIn(const QString &folder);
};

} // namespace tolvi::voices
