/*
 * Checks the Vorbis comment block made from AudioTags, down to its size, field order and chapter
 * clock texts. readComment parses a block back into "KEY=value" texts, so most checks compare
 * readable lists instead of raw bytes.
 */
#include "voices/audiotags.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace tolvi::voices;
using namespace Qt::StringLiterals;

namespace {

// The fields of a Vorbis comment block read back as "KEY=value" texts.
QStringList readComment(const QByteArray &block)
{
    const auto *p = reinterpret_cast<const uchar *>(block.constData());
    qsizetype at = 0;
    // Each length and the field count are 32-bit little-endian numbers, and reading one moves the
    // position past it.
    auto take32 = [&] {
        const quint32 v = qFromLittleEndian<quint32>(p + at);
        at += 4;
        return v;
    };
    const quint32 vendor = take32();
    EXPECT_EQ(block.mid(at, vendor), "Tolvi");
    at += vendor;
    QStringList out;
    for (quint32 n = take32(); n > 0; --n) {
        const quint32 length = take32();
        out << QString::fromUtf8(block.mid(at, length));
        at += length;
    }
    // Catches bytes left over after the last field, such as a framing bit.
    EXPECT_EQ(at, block.size());
    return out;
}

} // namespace

TEST(AudioTags, GenreOnlyIsThirtyTwoBytes)
{
    const QByteArray block = vorbisComment(AudioTags{});
    // 4 for the vendor length, 5 for "Tolvi", 4 for the count, 4 for the field length and 15 for
    // "GENRE=Audiobook".
    EXPECT_EQ(block.size(), 32);
    EXPECT_EQ(readComment(block), QStringList{u"GENRE=Audiobook"_s});
}

TEST(AudioTags, FieldsComeInTheirFixedOrder)
{
    AudioTags tags;
    // Set but empty, so the field is still written as "TITLE=". An unset title writes nothing.
    tags.title = u""_s;
    tags.album = u"A = B"_s;
    tags.artist = u"Zoë"_s;
    tags.trackNumber = 3;
    tags.trackTotal = 12;
    tags.chapters = {{u"One"_s, 0}, {u"Two"_s, 36012}};
    tags.sampleRate = 24000;
    EXPECT_EQ(readComment(vorbisComment(tags)),
              (QStringList{u"TITLE="_s, u"ALBUM=A = B"_s, u"ARTIST=Zoë"_s, u"ALBUMARTIST=Zoë"_s, u"TRACKNUMBER=3"_s,
                           u"TRACKTOTAL=12"_s, u"GENRE=Audiobook"_s, u"CHAPTER001=00:00:00.000"_s,
                           u"CHAPTER001NAME=One"_s, u"CHAPTER002=00:00:01.501"_s, u"CHAPTER002NAME=Two"_s}));
    // Lengths count UTF-8 bytes, not characters.
    EXPECT_TRUE(vorbisComment(tags).contains(QByteArray("\x0b\0\0\0ARTIST=Zo\xc3\xab", 15)));
}

TEST(AudioTags, ChapterNumbersGrowPastThreeDigits)
{
    AudioTags tags;
    for (int i = 0; i < 1000; ++i)
        tags.chapters.append({QString::number(i), i});
    const QList<AudioTags::Field> fields = tags.fields();
    // Each chapter adds two fields, so the last four belong to chapters 999 and 1000.
    EXPECT_EQ(fields[fields.size() - 4].first, u"CHAPTER999"_s);
    EXPECT_EQ(fields[fields.size() - 2].first, u"CHAPTER1000"_s);
    EXPECT_EQ(fields.last().first, u"CHAPTER1000NAME"_s);
}

TEST(AudioTags, ClockRoundsToMilliseconds)
{
    struct Case { double seconds; QString text; };
    // Rounding comes before the split into units, so 59.9996 carries into the minutes. Hours may
    // exceed two digits, and a value that is not a number reads as zero.
    const Case cases[] = {
        {0, u"00:00:00.000"_s},
        {36012.0 / 24000.0, u"00:00:01.501"_s},
        {3725.5, u"01:02:05.500"_s},
        {0.0004999, u"00:00:00.000"_s},
        {59.9996, u"00:01:00.000"_s},
        {100 * 3600.0, u"100:00:00.000"_s},
        {std::numeric_limits<double>::quiet_NaN(), u"00:00:00.000"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(AudioTags::clock(c.seconds), c.text);
    }
}
