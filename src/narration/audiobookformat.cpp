/*
 * Looks up the constant rows of the audiobook format and layout tables and gives their UTF-16
 * texts as QStrings.
 */
#include "audiobookformat.h"

namespace tolvi::narration {

const AudiobookFormatInfo &info(AudiobookFormat format)
{
    // The enum value is the index, so the rows must stay in enum order.
    return audiobookFormats[std::size_t(format)];
}

QString nameOf(AudiobookFormat format)
{
    return QString::fromUtf16(info(format).name);
}

QString labelOf(AudiobookFormat format)
{
    return QString::fromUtf16(info(format).label);
}

QString extensionOf(AudiobookFormat format)
{
    return QString::fromUtf16(info(format).extension);
}

std::optional<AudiobookFormat> audiobookFormatByName(const QString &name)
{
    // Matching is exact: "mp3" is found, "MP3" gives none.
    for (const AudiobookFormatInfo &row : audiobookFormats)
        if (name == QString::fromUtf16(row.name))
            return row.format;
    return std::nullopt;
}

QString labelOf(AudiobookLayout layout)
{
    return QString::fromUtf16(audiobookLayouts[std::size_t(layout)].label);
}

} // namespace tolvi::narration
