#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tolvi::narration {

// The kinds of audiobook file, in the order the screen offers them.
enum class AudiobookFormat { mp3, opus, flac };

struct AudiobookFormatInfo
{
    AudiobookFormat format;
    const char16_t *name; // what crosses to the encoder worker
    const char16_t *label;
    const char16_t *extension;
    bool needsNativeCodecs; // the MP3 and Opus libraries of the native folder
};

inline constexpr std::array<AudiobookFormatInfo, 3> audiobookFormats{{
    {AudiobookFormat::mp3, u"mp3", u"MP3", u"mp3", true},
    {AudiobookFormat::opus, u"opus", u"Ogg Opus", u"opus", true},
    {AudiobookFormat::flac, u"flac", u"FLAC (lossless, large)", u"flac", false},
}};

const AudiobookFormatInfo &info(AudiobookFormat format);
QString nameOf(AudiobookFormat format);
QString labelOf(AudiobookFormat format);
QString extensionOf(AudiobookFormat format);
std::optional<AudiobookFormat> audiobookFormatByName(const QString &name);

enum class AudiobookLayout { perChapter, single };

struct AudiobookLayoutInfo
{
    AudiobookLayout layout;
    const char16_t *name;
    const char16_t *label;
};

inline constexpr std::array<AudiobookLayoutInfo, 2> audiobookLayouts{{
    {AudiobookLayout::perChapter, u"perChapter", u"One file per chapter"},
    {AudiobookLayout::single, u"single", u"One file with chapter marks"},
}};

QString labelOf(AudiobookLayout layout);

} // namespace tolvi::narration
