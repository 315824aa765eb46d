#pragma once

#include <QString>
#include <QStringView>

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::voices {

// Where the voice models and the ElevenLabs service are reached. Each is a
// preference of its own, read when the packs repository or the ElevenLabs
// engine is made; an absent, empty or non-text value gives the default here.
// The addresses are kept without a trailing "/".
struct VoiceHosts
{
    static constexpr QStringView modelHostKey = u"voiceModelHost";
    static constexpr QStringView qwenOwnerKey = u"voiceQwenModelOwner";
    static constexpr QStringView zonosOwnerKey = u"voiceZonosModelOwner";
    static constexpr QStringView elevenLabsBaseKey = u"elevenLabsBase";

    static constexpr QStringView defaultModelHost = u"https://huggingface.co";
    static constexpr QStringView defaultQwenOwner = u"tolvi";
    static constexpr QStringView defaultZonosOwner = u"tolvi";
    static constexpr QStringView defaultElevenLabsBase = u"https://api.elevenlabs.io";

    QString modelHost;
    QString qwenOwner;
    QString zonosOwner;
    QString elevenLabsBase;

    static VoiceHosts read(const data::PreferencesStore &preferences);
};

} // namespace tolvi::voices
