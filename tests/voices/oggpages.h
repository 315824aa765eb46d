#pragma once

#include "voices/oggwriter.h"

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <cstdint>

namespace tolvi::voices::test {

// One Ogg page taken apart, to check what our writer laid out.
struct OggPage
{
    int headerType = 0;
    std::int64_t granule = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::uint32_t crc = 0;
    QByteArray lacing;
    QByteArray body;
    // The page's CRC recomputed with the field zeroed.
    std::uint32_t computedCrc = 0;
};

// Splits bytes into pages; stops at the first place that is not a whole page.
inline QList<OggPage> splitPages(const QByteArray &bytes, qsizetype *rest = nullptr)
{
    QList<OggPage> pages;
    qsizetype at = 0;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    while (bytes.size() - at >= 27 && bytes.mid(at, 4) == "OggS") {
        const int n = p[at + 26];
        if (bytes.size() - at - 27 < n)
            break;
        OggPage page;
        page.headerType = p[at + 5];
        page.granule = qFromLittleEndian<qint64>(p + at + 6);
        page.serial = qFromLittleEndian<quint32>(p + at + 14);
        page.sequence = qFromLittleEndian<quint32>(p + at + 18);
        page.crc = qFromLittleEndian<quint32>(p + at + 22);
        page.lacing = bytes.mid(at + 27, n);
        qsizetype length = 0;
        for (char v : page.lacing)
            length += uchar(v);
        if (bytes.size() - at - 27 - n < length)
            break;
        page.body = bytes.mid(at + 27 + n, length);
        QByteArray whole = bytes.mid(at, 27 + n + length);
        whole.replace(22, 4, QByteArray(4, '\0'));
        page.computedCrc = OggWriter::_crc(whole);
        pages.append(page);
        at += 27 + n + length;
    }
    if (rest)
        *rest = bytes.size() - at;
    return pages;
}

// The packets of the pages in order; a packet that does not end is dropped.
inline QList<QByteArray> packetsOf(const QList<OggPage> &pages)
{
    QList<QByteArray> packets;
    QByteArray current;
    for (const OggPage &page : pages) {
        qsizetype at = 0;
        for (char v : page.lacing) {
            current += page.body.mid(at, uchar(v));
            at += uchar(v);
            if (uchar(v) < 255) {
                packets.append(current);
                current.clear();
            }
        }
    }
    return packets;
}

// One page as a test lays it out, lacing given by hand; the CRC is filled in.
inline QByteArray makePage(int headerType, std::int64_t granule, std::uint32_t sequence, const QByteArray &lacing,
                           const QByteArray &body, std::uint32_t serial = 1)
{
    QByteArray page("OggS");
    page += char(0);
    page += char(headerType);
    page += OggWriter::_le(std::uint64_t(granule), 8);
    page += OggWriter::_le(serial, 4);
    page += OggWriter::_le(sequence, 4);
    page += QByteArray(4, '\0');
    page += char(lacing.size());
    page += lacing;
    page += body;
    page.replace(22, 4, OggWriter::_le(OggWriter::_crc(page), 4));
    return page;
}

// The lacing values of one whole packet of length bytes.
inline QByteArray lacingFor(qsizetype length)
{
    return QByteArray(length / 255, char(255)) + char(length % 255);
}

} // namespace tolvi::voices::test
