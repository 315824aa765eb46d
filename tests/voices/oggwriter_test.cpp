/*
 * Feeds OggWriter packets of known length and granule, takes the output with bytes() and splits it
 * with splitPages to compare lacing, flags, granules and numbering. splitPages recomputes the
 * checksum with the writer's own OggWriter::_crc, so a separate test pins that function to a known
 * value. The remaining tests cover where pages are cut and which packets are refused.
 */
#include "voices/oggwriter.h"

#include "oggpages.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tolvi::voices;
using namespace tolvi::voices::test;

TEST(OggWriter, LacesPacketsAndStampsEveryPageField)
{
    struct Case
    {
        const char *name;
        qsizetype length;
        QByteArray lacing;
    };
    // Lacing is a run of 255s closed by a value below 255, so a multiple of 255 needs a closing 0:
    // 510 gives FF FF 00. The explicit sizes keep those zero bytes, at which a C string would end.
    const Case cases[] = {
        {"empty", 0, QByteArray(1, '\0')},
        {"254", 254, QByteArray("\xFE", 1)},
        {"255", 255, QByteArray("\xFF\x00", 2)},
        {"510", 510, QByteArray("\xFF\xFF\x00", 3)},
        {"largest", OggWriter::maxPacket, QByteArray(254, char(255)) + char(254)},
    };
    // Starting at 7 shows that the number given to the constructor reaches the page.
    std::uint32_t sequence = 7;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OggWriter writer(0xA1B2C3D4, true, sequence);
        const QByteArray data(c.length, 'x');
        writer.packet(data, 0x0102030405060708, false, true);
        const QList<OggPage> pages = splitPages(writer.bytes());
        ASSERT_EQ(pages.size(), 1);
        const OggPage &page = pages[0];
        EXPECT_EQ(page.lacing, c.lacing);
        EXPECT_EQ(page.body, data);
        EXPECT_EQ(page.headerType, 0x06); // first and last at once
        EXPECT_EQ(page.granule, 0x0102030405060708);
        EXPECT_EQ(page.serial, 0xA1B2C3D4u);
        EXPECT_EQ(page.sequence, sequence);
        EXPECT_EQ(page.crc, page.computedCrc);
        EXPECT_EQ(writer.sequence(), sequence + 1);
        EXPECT_TRUE(writer.bytes().isEmpty()) << "bytes() empties the output";
        ++sequence;
    }
}

TEST(OggWriter, ChecksumIsOggsUnreflectedCrc32)
{
    // The CRC-32 of "123456789" with polynomial 0x04C11DB7, initial value 0 and
    // no reflection or final XOR (cksum's check value without its final XOR).
    EXPECT_EQ(OggWriter::_crc(QByteArray("123456789")), 0x89A1897Fu);
    EXPECT_EQ(OggWriter::_crc(QByteArray()), 0u);
}

TEST(OggWriter, CutsPagesAtTheSegmentTableAndAtFourThousandBytes)
{
    {
        SCOPED_TRACE("segment table");
        OggWriter writer(1, false, 0);
        for (int i = 0; i < 254; ++i)
            writer.packet(QByteArray(), i);
        // Two lacing values would make 256: the page is closed first.
        writer.packet(QByteArray(255, 'y'), 1000, false, true);
        const QList<OggPage> pages = splitPages(writer.bytes());
        ASSERT_EQ(pages.size(), 2);
        // The 254 empty packets take one table entry each; the page carries the granule of its
        // last packet, i = 253.
        EXPECT_EQ(pages[0].lacing.size(), 254);
        EXPECT_EQ(pages[0].granule, 253);
        EXPECT_EQ(pages[0].headerType, 0);
        EXPECT_EQ(pages[1].lacing, QByteArray("\xFF\x00", 2));
        EXPECT_EQ(pages[1].granule, 1000);
        EXPECT_EQ(pages[1].headerType, 0x04);
    }
    {
        SCOPED_TRACE("body size");
        OggWriter writer(1, true, 0);
        for (int i = 1; i <= 30; ++i)
            writer.packet(QByteArray(300, char(i)), i * 10);
        writer.packet(QByteArray(10, 'z'), 999, false, true);
        const QList<OggPage> pages = splitPages(writer.bytes());
        // 14 packets of 300 bytes pass 4000 (13 make 3900), so each full page
        // holds 14 and the rest go on the last page.
        ASSERT_EQ(pages.size(), 3);
        EXPECT_EQ(pages[0].body.size(), 4200);
        // Packet 14 has granule 14 * 10; the last page is left with 2 * 300 + 10 = 610 bytes.
        EXPECT_EQ(pages[0].granule, 140);
        EXPECT_EQ(pages[0].headerType, 0x02);
        EXPECT_EQ(pages[1].body.size(), 4200);
        EXPECT_EQ(pages[1].granule, 280);
        EXPECT_EQ(pages[1].headerType, 0);
        EXPECT_EQ(pages[2].body.size(), 610);
        EXPECT_EQ(pages[2].headerType, 0x04);
        EXPECT_EQ(packetsOf(pages).size(), 31);
        for (const OggPage &page : pages)
            EXPECT_EQ(page.crc, page.computedCrc);
    }
    {
        SCOPED_TRACE("end page");
        OggWriter writer(1, true, 0);
        // The third argument closes the page after the packet, so these 19 bytes do not share a
        // page with the next 30.
        writer.packet(QByteArray(19, 'h'), 0, true);
        writer.packet(QByteArray(30, 't'), 0, true);
        const QList<OggPage> pages = splitPages(writer.bytes());
        ASSERT_EQ(pages.size(), 2);
        EXPECT_EQ(pages[0].headerType, 0x02);
        EXPECT_EQ(pages[1].headerType, 0);
        EXPECT_EQ(pages[1].sequence, 1u);
    }
}

TEST(OggWriter, RefusesAPacketLongerThanOnePage)
{
    OggWriter writer(1);
    // 65,025 bytes is 255 * 255: 255 full values and a closing 0 make 256, one more than a page's
    // table holds.
    EXPECT_THROW(writer.packet(QByteArray(OggWriter::maxPacket + 1, 'x'), 0), std::length_error);
    EXPECT_TRUE(writer.bytes().isEmpty());
}
