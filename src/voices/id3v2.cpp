/*
 * Builds an ID3v2.3 tag in memory and returns it as one byte array. The frames are gathered first,
 * because the tag header carries their total size and can only be written once they are complete.
 * Every frame passes through _frame, text by way of _textFrame, which picks the encoding. Chapter
 * times all come from chapterMilliseconds, so a chapter's end and the next one's start are the
 * same number.
 */
#include "id3v2.h"

#include <QList>

#include <algorithm>
#include <cmath>

namespace tolvi::voices {

namespace {

constexpr qsizetype maxEntries = 255;

void appendBe32(QByteArray &out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xFF);
}

QByteArray ctoc(const QByteArray &id, int flags, const QList<QByteArray> &children)
{
    // The count is written as a single byte, so a longer list would wrap around; id3v2 splits the
    // chapters before it calls this.
    Q_ASSERT(children.size() <= maxEntries);
    QByteArray data = id + '\0';
    data += char(flags);
    data += char(children.size());
    for (const QByteArray &child : children)
        data += child + '\0';
    return id3::_frame("CTOC", data);
}

} // namespace

std::uint32_t chapterMilliseconds(qint64 samples, int rate)
{
    Q_ASSERT(rate > 0);
    // Clamped first so that samples * 1000 stays exact; 2^40 samples is past
    // the 32-bit millisecond range at any rate up to 256 kHz.
    const qint64 s = std::clamp<qint64>(samples, 0, qint64(1) << 40);
    // At 44100 Hz, 22050 samples give 22050000 / 44100 = 500 ms. The clamped product stays below
    // 2^53, so the double holds it exactly.
    const double ms = std::round(double(s * 1000) / double(rate));
    // Limited before the cast, since converting a double beyond the 32-bit range is undefined.
    return std::uint32_t(std::min(ms, 4294967295.0));
}

QByteArray id3v2(const AudioTags &tags, std::uint32_t durationMs)
{
    QByteArray frames;
    const auto text = [&frames](QByteArrayView id, const std::optional<QString> &value) {
        if (value && !value->isEmpty())
            frames += id3::_textFrame(id, *value);
    };
    text("TIT2", tags.title);
    text("TALB", tags.album);
    text("TPE1", tags.artist);
    text("TPE2", tags.artist);
    if (tags.trackNumber) {
        QString track = QString::number(*tags.trackNumber);
        if (tags.trackTotal)
            track += QLatin1Char('/') + QString::number(*tags.trackTotal);
        frames += id3::_textFrame("TRCK", track);
    }
    frames += id3::_textFrame("TCON", QStringLiteral("Audiobook"));

    const qsizetype count = tags.chapters.size();
    if (count > 0) {
        QList<QByteArray> level;
        level.reserve(count);
        for (qsizetype i = 0; i < count; ++i)
            level.append("ch" + QByteArray::number(i));
        QByteArray children;
        int nextToc = 0;
        // Each round replaces the level by the ids of the tables that list it. 600 chapters give
        // toc0 and toc1 with 255 each and toc2 with 90; those three ids fit, so "toc" lists them
        // and the loop ends.
        while (level.size() > maxEntries) {
            QList<QByteArray> up;
            for (qsizetype i = 0; i < level.size(); i += maxEntries) {
                const QByteArray id = "toc" + QByteArray::number(nextToc++);
                children += ctoc(id, 1, level.mid(i, maxEntries));
                up.append(id);
            }
            level = up;
        }
        frames += ctoc("toc", 3, level);
        frames += children;

        for (qsizetype i = 0; i < count; ++i) {
            const std::uint32_t start = chapterMilliseconds(tags.chapters[i].start, tags.sampleRate);
            const std::uint32_t end = i + 1 < count ? chapterMilliseconds(tags.chapters[i + 1].start, tags.sampleRate)
                                                    : std::max(start, durationMs);
            // Must be the same id as the one put in the tables above, or the table entry points to
            // no chapter.
            QByteArray data = id3::_z(QStringLiteral("ch%1").arg(i));
            appendBe32(data, start);
            appendBe32(data, end);
            // All ones in both byte offsets tells a reader to go by the times instead.
            appendBe32(data, 0xFFFFFFFFu);
            appendBe32(data, 0xFFFFFFFFu);
            data += id3::_textFrame("TIT2", tags.chapters[i].title);
            frames += id3::_frame("CHAP", data);
        }
    }

    QByteArray out("ID3");
    out += char(3);
    out += char(0);
    out += char(0);
    out += id3::_synchsafe(std::uint32_t(frames.size()));
    return out + frames;
}

namespace id3 {

QByteArray _frame(QByteArrayView id, const QByteArray &data)
{
    Q_ASSERT(id.size() == 4);
    QByteArray out = id.toByteArray();
    // The size counts the data only, not the ten bytes of id, size and flags.
    appendBe32(out, std::uint32_t(data.size()));
    out += char(0);
    out += char(0);
    return out + data;
}

QByteArray _textFrame(QByteArrayView id, const QString &text)
{
    // An empty text passes as Latin-1 too and gives a frame holding only the encoding byte.
    const bool latin1 = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
    if (latin1)
        return _frame(id, char(0) + text.toLatin1());
    // UTF-16 with a byte-order mark; an unpaired surrogate becomes U+FFFD so
    // that every reader decodes the same characters.
    QByteArray data("\x01\xFF\xFE", 3);
    data.reserve(3 + text.size() * 2);
    // Low byte first, as the mark FF FE announces: U+20AC is written as AC 20.
    const auto unit = [&data](char16_t u) {
        data += char(u & 0xFF);
        data += char(u >> 8);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            unit(u);
            unit(text[++i].unicode());
        } else {
            unit(QChar::isSurrogate(u) ? char16_t(0xFFFD) : u);
        }
    }
    return _frame(id, data);
}

// The top bit of each byte stays clear, so a size can't look like the start of an MPEG frame. 300
// becomes 0, 0, 2, 44, since 2 * 128 + 44 = 300.
QByteArray _synchsafe(std::uint32_t value)
{
    Q_ASSERT(value < (1u << 28));
    QByteArray out(4, Qt::Uninitialized);
    out[0] = char((value >> 21) & 0x7F);
    out[1] = char((value >> 14) & 0x7F);
    out[2] = char((value >> 7) & 0x7F);
    out[3] = char(value & 0x7F);
    return out;
}

QByteArray _z(const QString &text)
{
    return text.toLatin1() + '\0';
}

} // namespace id3

} // namespace tolvi::voices
