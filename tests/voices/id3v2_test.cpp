/*
 * Checks the ID3 version 2.3 tags that id3v2() builds for audiobooks: text frames, sizes, chapters
 * and tables of contents. The small parsers at the top undo the format step by step: tagFrames()
 * checks the tag header and hands the rest to framesOf(), and textOf() and chapOf() decode single
 * frames. They also hold expectations of their own, so a malformed tag fails in the test that
 * parsed it. The tests then compare the decoded frames, or the raw bytes where the exact layout
 * matters.
 */
#include "voices/id3v2.h"

#include <gtest/gtest.h>

#include <QHash>

#include <functional>

using namespace tolvi::voices;
using namespace Qt::StringLiterals;

namespace {

struct Frame
{
    QByteArray id;
    QByteArray data;
};

std::uint32_t synchsafeAt(const QByteArray &b, qsizetype at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(uchar(b[at + i]) & 0x80, 0) << "synchsafe byte with its top bit set";
        // Each byte carries seven bits: 00 00 01 48 is 1 * 128 + 72 = 200.
        v = (v << 7) | uchar(b[at + i]);
    }
    return v;
}

std::uint32_t be32At(const QByteArray &b, qsizetype at)
{
    // uchar comes first because a plain char of 0x80 or more may be negative and would fill the
    // upper bits.
    return std::uint32_t(uchar(b[at])) << 24 | std::uint32_t(uchar(b[at + 1])) << 16
        | std::uint32_t(uchar(b[at + 2])) << 8 | uchar(b[at + 3]);
}

QList<Frame> framesOf(const QByteArray &bytes)
{
    QList<Frame> frames;
    qsizetype at = 0;
    while (at < bytes.size()) {
        Frame f{bytes.mid(at, 4), {}};
        const std::uint32_t size = be32At(bytes, at + 4);
        EXPECT_EQ(bytes.mid(at + 8, 2), QByteArray(2, '\0'));
        f.data = bytes.mid(at + 10, size);
        // mid() shortens silently at the end of the data, so a frame size that runs past the tag
        // shows up here.
        EXPECT_EQ(f.data.size(), qsizetype(size));
        frames.append(f);
        at += 10 + size;
    }
    return frames;
}

// The frames of a whole tag, after checking its header.
QList<Frame> tagFrames(const QByteArray &tag)
{
    EXPECT_EQ(tag.left(6), QByteArray("ID3\x03\x00\x00", 6));
    // The stored size leaves out the ten bytes of the tag header itself.
    EXPECT_EQ(qsizetype(synchsafeAt(tag, 6)), tag.size() - 10);
    return framesOf(tag.mid(10));
}

// Latin-1 (0) or UTF-16 with a byte-order mark (1), the encodings of version 2.3.
QString textOf(const Frame &f)
{
    if (f.data.startsWith('\0'))
        return QString::fromLatin1(f.data.mid(1));
    EXPECT_TRUE(f.data.startsWith("\x01\xFF\xFE")) << f.data.left(3).toHex().toStdString();
    // One encoding byte, two for the mark and two for each code unit always add up to an odd
    // length.
    EXPECT_EQ(f.data.size() % 2, 1);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(f.data.constData() + 3), (f.data.size() - 3) / 2);
}

struct Chap
{
    QByteArray id;
    std::uint32_t start, end;
    QString title;
};

Chap chapOf(const Frame &f)
{
    const qsizetype zero = f.data.indexOf('\0');
    Chap c{f.data.left(zero), be32At(f.data, zero + 1), be32At(f.data, zero + 5), {}};
    EXPECT_EQ(be32At(f.data, zero + 9), 0xFFFFFFFFu);
    EXPECT_EQ(be32At(f.data, zero + 13), 0xFFFFFFFFu);
    // Past the id's terminator lie four 32-bit fields, 1 + 4 * 4 = 17 bytes, and then the embedded
    // frames. A title frame is expected even for a chapter with an empty title.
    const QList<Frame> sub = framesOf(f.data.mid(zero + 17));
    EXPECT_EQ(sub.size(), 1);
    if (!sub.isEmpty()) {
        EXPECT_EQ(sub[0].id, "TIT2");
        c.title = textOf(sub[0]);
    }
    return c;
}

AudioTags chaptered(int count, int step = 24000)
{
    AudioTags tags;
    for (int i = 0; i < count; ++i)
        tags.chapters.append({u"Chapter %1"_s.arg(i + 1), qint64(i) * step});
    return tags;
}

} // namespace

TEST(Id3v2, WritesTheTextFramesInOrderWhenSet)
{
    // The tag size 0x14 covers the 20 bytes of the one frame: a ten-byte header, the encoding byte
    // and nine letters. The literal is split before "Audiobook" because A is a hex digit and would
    // join the escape.
    EXPECT_EQ(id3v2(AudioTags{}, 0), QByteArray("ID3\x03\x00\x00\x00\x00\x00\x14"
                                                "TCON\x00\x00\x00\x0A\x00\x00\x00"
                                                "Audiobook",
                                                30));
    // Outside Latin-1: UTF-16, little-endian after its mark; a lone surrogate
    // is U+FFFD.
    AudioTags hebrew;
    hebrew.title = u"\u05E9\xD800\U0001F600"_s;
    // One encoding byte, the mark FF FE, then 05E9, FFFD and the surrogate pair D83D DE00, each
    // low byte first: 11 bytes.
    EXPECT_EQ(tagFrames(id3v2(hebrew, 0)).first().data, QByteArray("\x01\xFF\xFE\xE9\x05\xFD\xFF\x3D\xD8\x00\xDE", 11));

    struct Case
    {
        const char *name;
        AudioTags tags;
        QStringList frames;
    };
    AudioTags full;
    full.title = u"Tïtle"_s;
    full.album = u"Альбом"_s;
    full.artist = u"Ärtist"_s;
    full.trackNumber = 7;
    full.trackTotal = 12;
    AudioTags empty;
    empty.title = QString();
    empty.album = QString();
    empty.artist = QString();
    empty.trackNumber = 7;
    AudioTags totalOnly;
    totalOnly.trackTotal = 12;
    // An artist fills both TPE1 and TPE2, an empty text writes no frame, and a track total counts
    // only next to a track number. TCON is there in each case.
    const Case cases[] = {
        {"every field",
         full,
         {u"TIT2=Tïtle"_s, u"TALB=Альбом"_s, u"TPE1=Ärtist"_s, u"TPE2=Ärtist"_s, u"TRCK=7/12"_s,
          u"TCON=Audiobook"_s}},
        {"empty texts and a track without total", empty, {u"TRCK=7"_s, u"TCON=Audiobook"_s}},
        {"a total without a track", totalOnly, {u"TCON=Audiobook"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList got;
        for (const Frame &f : tagFrames(id3v2(c.tags, 0)))
            got << QString::fromLatin1(f.id) + u'=' + textOf(f);
        EXPECT_EQ(got, c.frames);
    }
}

TEST(Id3v2, TheTagSizeIsSynchsafeAndFrameSizesArePlain)
{
    struct Case
    {
        std::uint32_t value;
        QByteArray bytes;
    };
    const Case cases[] = {
        {0, QByteArray(4, '\0')},
        {127, QByteArray("\x00\x00\x00\x7F", 4)},
        {128, QByteArray("\x00\x00\x01\x00", 4)},
        {200, QByteArray("\x00\x00\x01\x48", 4)},
        {(1u << 28) - 1, QByteArray("\x7F\x7F\x7F\x7F", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(id3::_synchsafe(c.value), c.bytes);
    }
    // The same 200 that is 01 48 in the tag header is the plain byte C8 in a frame header.
    EXPECT_EQ(id3::_frame("TXXX", QByteArray(200, 'x')).mid(4, 4), QByteArray("\x00\x00\x00\xC8", 4));
}

TEST(Id3v2, ChaptersEndWhereTheNextStartsAndTheLastAtTheDuration)
{
    AudioTags tags;
    // 12 samples are 0.5 ms and 36 are 1.5 ms: halves round up.
    tags.chapters = {{u"Opening"_s, 0}, {u"Ünd"_s, 24000}, {QString(), 24000 + 36}, {u"Late"_s, 24000 * 9}};
    const QList<Frame> frames = tagFrames(id3v2(tags, 2500));
    ASSERT_EQ(frames.size(), 6);
    EXPECT_EQ(frames[0].id, "TCON");
    EXPECT_EQ(frames[1].id, "CTOC");
    // Flags 3 mark the table as top-level and ordered, 4 is the number of children, and each child
    // id ends in a null: 4 + 1 + 1 + 4 * 4 = 22 bytes.
    EXPECT_EQ(frames[1].data, QByteArray("toc\0\x03\x04"
                                         "ch0\0ch1\0ch2\0ch3\0",
                                         22));
    struct Want
    {
        const char *id;
        std::uint32_t start, end;
        QString title;
    };
    const Want want[] = {
        {"ch0", 0, 1000, u"Opening"_s},
        {"ch1", 1000, 1002, u"Ünd"_s},
        {"ch2", 1002, 9000, QString()},
        // Starts after the given duration: ends where it starts.
        {"ch3", 9000, 9000, u"Late"_s},
    };
    // "ch2" starts at 24036 / 24 = 1001.5 ms, rounded to 1002, and "ch1" ends on that same rounded
    // value, so no gap opens between them. It runs to 9000 although the duration is 2500, because
    // the next start decides.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[2 + i].id, "CHAP");
        const Chap c = chapOf(frames[2 + i]);
        EXPECT_EQ(c.id, want[i].id);
        EXPECT_EQ(c.start, want[i].start);
        EXPECT_EQ(c.end, want[i].end);
        EXPECT_EQ(c.title, want[i].title);
    }
    // Here the last chapter starts at 1000 ms, before the duration, so the duration becomes its
    // end.
    EXPECT_EQ(chapOf(tagFrames(id3v2(chaptered(2), 2500))[3]).end, 2500u);
    EXPECT_EQ(chapterMilliseconds(12, 24000), 1u);
    EXPECT_EQ(chapterMilliseconds(11, 24000), 0u);
    EXPECT_EQ(chapterMilliseconds(-5, 24000), 0u);
    // A negative position becomes 0, and one too large for 32 bits stops at the highest value
    // instead of wrapping round.
    EXPECT_EQ(chapterMilliseconds(qint64(1) << 50, 24000), 0xFFFFFFFFu);
}

TEST(Id3v2, LongChapterListsNestTablesOfAtMost255)
{
    struct Case
    {
        int chapters;
        int tables;
    };
    // 255 is the last flat list; 65,026 needs a third level.
    const Case cases[] = {{1, 1}, {255, 1}, {256, 3}, {255 * 255 + 1, 1 + 256 + 2}};
    // 256 chapters need two tables and a top one over them. 65,026 need 256 tables, which again
    // exceed 255 and get two tables in between, below the top: 259.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chapters);
        const QList<Frame> frames = tagFrames(id3v2(chaptered(c.chapters, 10), 0));
        QHash<QByteArray, QList<QByteArray>> tables;
        QByteArray top;
        QList<QByteArray> chaps;
        for (const Frame &f : frames) {
            if (f.id == "CTOC") {
                const qsizetype zero = f.data.indexOf('\0');
                const QByteArray id = f.data.left(zero);
                const int flags = uchar(f.data[zero + 1]);
                const int count = uchar(f.data[zero + 2]);
                QList<QByteArray> children = f.data.mid(zero + 3).split('\0');
                // The last id ends in a null as well, so split() leaves one empty piece, which
                // must go before the children are counted.
                EXPECT_TRUE(children.takeLast().isEmpty());
                EXPECT_EQ(children.size(), count);
                EXPECT_LE(count, 255);
                if (flags == 3) {
                    EXPECT_TRUE(top.isEmpty()) << "two top-level tables";
                    top = id;
                } else {
                    EXPECT_EQ(flags, 1);
                }
                // A repeated id would overwrite its table here and make the table count below come
                // out too low.
                tables.insert(id, children);
            } else if (f.id == "CHAP") {
                chaps.append(chapOf(f).id);
            }
        }
        EXPECT_EQ(top, "toc");
        EXPECT_EQ(tables.size(), c.tables);
        ASSERT_EQ(chaps.size(), c.chapters);
        // Walking the tables from the top reaches every chapter once, in order.
        QList<QByteArray> reached;
        // A child that is itself a table is followed, and any other is taken as a chapter. The
        // lambda calls itself, so it needs a named std::function.
        std::function<void(const QByteArray &)> walk = [&](const QByteArray &id) {
            for (const QByteArray &child : tables.value(id)) {
                if (tables.contains(child))
                    walk(child);
                else
                    reached.append(child);
            }
        };
        walk(top);
        // Comparing with the order of the CHAP frames catches chapters that are missing, repeated
        // or out of place.
        EXPECT_EQ(reached, chaps);
    }
}
