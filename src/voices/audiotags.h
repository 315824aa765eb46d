#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tolvi::voices {

struct AudioChapter
{
    QString title;
    // Index of the chapter's first sample, at the tags' sample rate.
    qint64 start = 0;

    bool operator==(const AudioChapter &) const = default;
};

// What the audiobook encoders write about one file.
struct AudioTags
{
    std::optional<QString> title;
    std::optional<QString> album;
    // Written both as the artist and as the album artist.
    std::optional<QString> artist;
    std::optional<int> trackNumber;
    std::optional<int> trackTotal;
    // Every caller sets "Audiobook", and that is what is written.
    QString genre = QStringLiteral("Audiobook");
    QList<AudioChapter> chapters;
    // The rate at which chapter starts are counted; positive.
    int sampleRate = 24000;

    using Field = std::pair<QString, QString>;
    // The Vorbis-comment fields in their fixed order: TITLE, ALBUM, ARTIST,
    // ALBUMARTIST, TRACKNUMBER, TRACKTOTAL (each when set, even when empty),
    // GENRE, then CHAPTER001, CHAPTER001NAME, ...
    QList<Field> fields() const;

    // seconds as HH:MM:SS.mmm, milliseconds rounded half away from zero; hours
    // take more digits when needed. A value that is not finite reads as 0.
    static QString clock(double seconds);

    bool operator==(const AudioTags &) const = default;
};

// The Vorbis comment block (vendor "Tolvi", no framing bit) as OpusTags and
// FLAC's VORBIS_COMMENT embed it; values are written unescaped in UTF-8.
QByteArray vorbisComment(const AudioTags &tags);

} // namespace tolvi::voices
