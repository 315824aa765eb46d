#pragma once

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <iterator>

namespace tolvi::voices {

// A model file of a voice pack; installed only at exactly its size. A
// download is also checked against sha256 (lower-case hex) when it is given;
// files already on disk are judged by their size alone.
struct VoicePackFile
{
    QStringView name;
    qint64 bytes;
    QLatin1StringView sha256 = {};

    bool operator==(const VoicePackFile &) const = default;
};

// The model packs of the neural voices, in this order.
enum class VoicePack { Design, Natural, Light, Design4, Natural4, Light4, Zonos };

struct VoicePackInfo
{
    VoicePack pack;
    QStringView label;
    QStringView blurb;
    VoicePackFile file; // the pack's main file
};

inline constexpr VoicePackInfo voicePacks[] = {
    {VoicePack::Design, u"Voice design", u"Make new voices from a description",
     {u"qwen-talker-1.7b-voicedesign-Q8_0.gguf", 2042833824}},
    {VoicePack::Natural, u"Natural voices",
     u"Speaks saved voices with the most natural flow. Best with a graphics card.",
     {u"qwen-talker-1.7b-base-Q8_0.gguf", 2079448256}},
    {VoicePack::Light, u"Light voices", u"Speaks saved voices with a smaller model, for laptops and phones",
     {u"qwen-talker-0.6b-base-Q8_0.gguf", 992615488}},
    {VoicePack::Design4, u"Voice design, 4-bit", u"Make new voices from a description, in less memory",
     {u"qwen-talker-1.7b-voicedesign-Q4_K_M.gguf", 1182630816}},
    {VoicePack::Natural4, u"Natural voices, 4-bit", u"Speaks saved voices with the most natural flow, in less memory",
     {u"qwen-talker-1.7b-base-Q4_K_M.gguf", 1219245248}},
    {VoicePack::Light4, u"Light voices, 4-bit", u"Speaks saved voices with a smaller model, in less memory",
     {u"qwen-talker-0.6b-base-Q4_K_M.gguf", 628905056}},
    {VoicePack::Zonos, u"Voices for this device",
     u"Reads your saved voices on devices too slow for natural voices (ZONOS3-Mini). New voices are still made "
     u"with Voice design.",
     {u"backbone-ptq.gguf", 663150624}},
};
static_assert(std::size(voicePacks) == 1 + int(VoicePack::Zonos));

const VoicePackInfo &info(VoicePack pack);
// The six Qwen3-TTS packs; every one also needs the shared codec.
bool isQwenPack(VoicePack pack);

// The codec every Qwen3-TTS pack reads with.
inline constexpr VoicePackFile qwenCodecFile{u"qwen-tokenizer-12hz-Q8_0.gguf", 291150624};
// The Zonos pack as downloaded, and as installed once its decoder has been
// prepared on this computer (the third file replaces the downloaded one).
inline constexpr VoicePackFile zonosDownloadFiles[] = {
    {u"backbone-ptq.gguf", 663150624}, {u"spk-encoder.gguf", 45385728}, {u"zac-keep2.gguf", 452325440}};
inline constexpr VoicePackFile zonosInstalledFiles[] = {
    {u"backbone-ptq.gguf", 663150624}, {u"spk-encoder.gguf", 45385728}, {u"zac-keep2-q8_0.gguf", 236625184}};

// The bytes a download fetches: a Qwen pack's own file (the codec is not
// counted), the three downloaded Zonos files for the Zonos pack.
qint64 downloadBytes(VoicePack pack);

// The files a packs repository fetches and tests: the table above in the
// product; the tests give one of small files with the same names.
struct VoicePackCatalogue
{
    std::array<VoicePackFile, std::size(voicePacks)> packFiles; // each pack's main file, in pack order
    VoicePackFile codec;
    std::array<VoicePackFile, 3> zonosDownload;
    std::array<VoicePackFile, 3> zonosInstalled;

    // The table above.
    static VoicePackCatalogue standard();

    const VoicePackFile &fileOf(VoicePack pack) const { return packFiles[std::size_t(pack)]; }
    // As downloadBytes above, over this catalogue.
    qint64 downloadBytes(VoicePack pack) const;
};

} // namespace tolvi::voices
