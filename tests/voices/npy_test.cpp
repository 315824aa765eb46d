/*
 * Checks encodeNpyF32 and decodeNpyF32, which write and read a flat list of little-endian floats
 * as a NumPy array file. The encoder's output is compared byte by byte and then read back. The
 * decoder also gets files put together by npy(), with versions, shapes and damage that the encoder
 * does not produce. Whatever it cannot take must come back as nullopt, not as a shorter list.
 */
#include "voices/npy.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace tolvi::voices;

namespace {

// Builds a file from its parts: magic, version, header length, header, data. The length takes two
// bytes in version 1 and four in later ones. No padding or newline is added, so the decoder must
// manage with an unaligned header.
QByteArray npy(int major, const QByteArray &header, const QByteArray &data)
{
    QByteArray out = QByteArray("\x93NUMPY", 6) + char(major) + char(0);
    QByteArray length(major == 1 ? 2 : 4, '\0');
    if (major == 1)
        qToLittleEndian<quint16>(quint16(header.size()), length.data());
    else
        qToLittleEndian<quint32>(quint32(header.size()), length.data());
    return out + length + header + data;
}

} // namespace

TEST(Npy, TwoHundredFiftySixFloatsRoundTripInOneThousandOneHundredFiftyTwoBytes)
{
    QList<float> values(256);
    for (int i = 0; i < 256; ++i)
        values[i] = std::sin(float(i)) * 3.5f;
    // Negative zero equals zero when compared as a float, so the lists are compared as raw bytes
    // below.
    values[7] = -0.0f;
    values[9] = INFINITY;
    const QByteArray bytes = encodeNpyF32(values);
    // 10 bytes up to the header, 118 of header and 256 * 4 = 1,024 of data.
    EXPECT_EQ(bytes.size(), 1152);
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 8), 118);
    EXPECT_EQ(bytes.mid(10, 118),
              "{'descr': '<f4', 'fortran_order': False, 'shape': (256,), }" + QByteArray(58, ' ') + '\n');
    const std::optional<QList<float>> back = decodeNpyF32(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(back->constData()), 1024),
              QByteArray(reinterpret_cast<const char *>(values.constData()), 1024));
}

TEST(Npy, EveryHeaderBlockEndsOnASixtyFourByteBoundary)
{
    // From 9 to 10 and from 99,999 to 100,000 the shape grows by a digit, which the padding has to
    // absorb. Zero leaves the header alone in the file.
    for (int n : {0, 1, 9, 10, 99999, 100000}) {
        SCOPED_TRACE(n);
        const QByteArray bytes = encodeNpyF32(QList<float>(n, 1.0f));
        EXPECT_EQ((bytes.size() - 4 * n) % 64, 0);
        EXPECT_EQ(bytes.at(bytes.size() - 4 * n - 1), '\n');
        EXPECT_EQ(decodeNpyF32(bytes)->size(), n);
    }
}

TEST(Npy, ReadsLaterVersionsAndLooseShapes)
{
    const QByteArray data(8, '\0');
    EXPECT_EQ(decodeNpyF32(npy(2, "{'descr': '<f4', 'shape': (2,)}", data))->size(), 2);
    // Blanks inside the brackets are refused, while the tab in front of them and the missing comma
    // are fine, as the next line shows.
    EXPECT_EQ(decodeNpyF32(npy(3, "{'shape':\t( 2 ), 'descr': '<f4'}", data)), std::nullopt);
    EXPECT_EQ(decodeNpyF32(npy(3, "{'shape':\t(2), 'descr': '<f4'}", data))->size(), 2);
    EXPECT_EQ(decodeNpyF32(npy(1, "{'descr': '<f4', 'shape': (00002,)}", data))->size(), 2);
}

TEST(Npy, YieldsNothingForAnyOtherKind)
{
    // 1,024 zero bytes, which fit 256 floats, a shape of 1 x 256 and 128 doubles alike, so those
    // cases cannot be turned down for their size.
    const QByteArray data(4 * 256, '\0');
    struct Case { const char *name; QByteArray bytes; };
    // The two huge counts are 2^62 and 2^62 + 256. Times 4 in 64 bits they wrap to 0 and 1,024,
    // exactly the size of the data given, so a decoder that multiplies before checking the range
    // would accept them.
    const Case cases[] = {
        {"two dimensions", npy(1, "{'descr': '<f4', 'fortran_order': False, 'shape': (1, 256), }", data)},
        {"big-endian floats", npy(1, "{'descr': '>f4', 'fortran_order': False, 'shape': (256,), }", data)},
        {"doubles", npy(1, "{'descr': '<f8', 'fortran_order': False, 'shape': (128,), }", data)},
        {"Fortran order", npy(1, "{'descr': '<f4', 'fortran_order': True, 'shape': (256,), }", data)},
        {"one byte too many", npy(1, "{'descr': '<f4', 'shape': (256,), }", data + 'x')},
        {"one byte short", npy(1, "{'descr': '<f4', 'shape': (256,), }", data.chopped(1))},
        {"header past the end", npy(1, "{'descr': '<f4', 'shape': (0,), }", {}).chopped(1)},
        {"version 4", npy(4, "{'descr': '<f4', 'shape': (0,), }", {})},
        {"version 2 too short", QByteArray("\x93NUMPY\x02\x00\x00\x00", 10)},
        {"bad magic", QByteArray("\x92NUMPY\x01\x00\x00\x00", 10)},
        {"count that overflows", npy(1, "{'descr': '<f4', 'shape': (4611686018427387904,), }", {})},
        {"count x 4 that wraps to the data size", npy(1, "{'descr': '<f4', 'shape': (4611686018427388160,), }", data)},
        {"nine bytes", QByteArray("\x93NUMPY\x01\x00\x00", 9)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeNpyF32(c.bytes), std::nullopt);
    }
}
