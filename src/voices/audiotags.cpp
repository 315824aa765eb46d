/*
 * Turns an audiobook's tags into an ordered list of name and text pairs, and packs that list into
 * the binary comment block. vorbisComment() takes its pairs from fields(), which writes chapter
 * starts through clock(), so the order of the entries is settled in one place. Nothing is cached:
 * each call builds its result anew from the struct.
 */
#include "audiotags.h"

#include "common/text/utf8.h"
#include "voices_p.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvi::voices {

QList<AudioTags::Field> AudioTags::fields() const
{
    QList<Field> out;
    if (title)
        out.append({QStringLiteral("TITLE"), *title});
    if (album)
        out.append({QStringLiteral("ALBUM"), *album});
    if (artist) {
        out.append({QStringLiteral("ARTIST"), *artist});
        out.append({QStringLiteral("ALBUMARTIST"), *artist});
    }
    if (trackNumber)
        out.append({QStringLiteral("TRACKNUMBER"), QString::number(*trackNumber)});
    if (trackTotal)
        out.append({QStringLiteral("TRACKTOTAL"), QString::number(*trackTotal)});
    out.append({QStringLiteral("GENRE"), QStringLiteral("Audiobook")});
    Q_ASSERT(sampleRate > 0);
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        // Numbers start at one, so index 0 gives CHAPTER001; the thousandth chapter simply takes a
        // fourth digit.
        const QString key = QStringLiteral("CHAPTER") + QStringLiteral("%1").arg(i + 1, 3, 10, QLatin1Char('0'));
        out.append({key, clock(double(chapters[i].start) / double(sampleRate))});
        out.append({key + QStringLiteral("NAME"), chapters[i].title});
    }
    return out;
}

QString AudioTags::clock(double seconds)
{
    // Rounding comes before the split so that a carry reaches the larger units: 59.9996 becomes
    // 60000 ms and reads 00:01:00.000.
    double rounded = std::round(seconds * 1000.0);
    // Out of range only through a broken sample rate; a defined text beats
    // undefined behaviour in the conversion below.
    if (!std::isfinite(rounded) || std::fabs(rounded) > 9.0e15)
        rounded = 0;
    const std::int64_t ms = std::int64_t(rounded);
    // Integer division truncates; the remainders are taken non-negative.
    const auto mod = [](std::int64_t a, std::int64_t b) { return ((a % b) + b) % b; };
    const std::int64_t hours = ms / 3600000;
    const std::int64_t minutes = mod(ms / 60000, 60);
    const std::int64_t secs = mod(ms / 1000, 60);
    const std::int64_t millis = mod(ms, 1000);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'))
        .arg(millis, 3, 10, QLatin1Char('0'));
}

QByteArray vorbisComment(const AudioTags &tags)
{
    const QList<AudioTags::Field> fields = tags.fields();
    QByteArray out;
    // The length in bytes of the vendor name below; the two must change together.
    detail::appendLe32(out, 5);
    out += "Tolvi";
    detail::appendLe32(out, std::uint32_t(fields.size()));
    for (const AudioTags::Field &f : fields) {
        const QByteArray entry = text::encodeUtf8(f.first) + '=' + text::encodeUtf8(f.second);
        // The prefix counts encoded bytes, not characters, so it is taken after the conversion:
        // TITLE=é has 7 characters but 8 bytes.
        detail::appendLe32(out, std::uint32_t(entry.size()));
        out += entry;
    }
    return out;
}

} // namespace tolvi::voices
