/*
 * Walks a zip archive from its first byte and turns each stored entry into a float array. readNpz
 * steps from one local header to the next, reads the entry's name and size, and hands exactly that
 * entry's bytes to readNpy, which checks the type and shape in the text header and copies the
 * values. The next header is found from the size in the current one, so an entry must state its
 * size up front. Content of the wrong kind ends in FormatError, lengths that do not fit in
 * RangeError.
 */
#include "pronunciation/npz.h"

#include "common/text/utf8.h"
#include "normaliser/pyerrors.h"

#include <bit>
#include <cstring>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation {

using normaliser::FormatError;
using normaliser::RangeError;

namespace {

const QString npzFile = u"g2p.npz"_s;

// Every read goes through this: offsets and lengths are checked against the
// bytes before anything is touched, without overflowing.
void need(qsizetype size, quint64 offset, quint64 length, const QString &what)
{
    // The offset is tested first, so the subtraction cannot wrap, as the sum of offset and length
    // could. With size 100, offset 90 and length 20, 20 > 10 throws.
    if (offset > quint64(size) || length > quint64(size) - offset)
        throw RangeError(what + u" runs past the end of the .npz"_s);
}

// Builds the number from the highest byte down: the bytes 50 4B 03 04 give 0x04034B50. Up to eight
// bytes fit the result.
quint64 le(QByteArrayView b, qsizetype at, int width, const QString &what)
{
    need(b.size(), quint64(at), quint64(width), what);
    quint64 v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

} // namespace

NpArray readNpy(QByteArrayView bytes, const QString &name)
{
    if (bytes.size() < 10 || quint8(bytes[0]) != 0x93 || bytes.sliced(1, 5) != QByteArrayView("NUMPY"))
        throw FormatError(name + u" is not a .npy array"_s, npzFile);
    const int major = quint8(bytes[6]);
    // Version 1 has a two-byte length at 8, so its text starts at 10; later versions have four
    // bytes there and start at 12.
    const quint64 headerLength = major == 1 ? le(bytes, 8, 2, name) : le(bytes, 8, 4, name);
    const quint64 headerStart = major == 1 ? 10 : 12;
    need(bytes.size(), headerStart, headerLength, name + u"'s header"_s);
    const QString header = QString::fromLatin1(bytes.sliced(qsizetype(headerStart), qsizetype(headerLength)));
    // The header text is matched by exact spelling, spaces included, as NumPy writes it.
    if (!header.contains(u"'descr': '<f4'"_s) || !header.contains(u"'fortran_order': False"_s))
        throw FormatError(name + u": only little-endian float32 arrays in C order are read ("_s + header + u')',
                          npzFile);
    const qsizetype key = header.indexOf(u"'shape': "_s);
    const qsizetype open = key < 0 ? -1 : header.indexOf(u'(', key);
    const qsizetype close = open < 0 ? -1 : header.indexOf(u')', open);
    if (close < 0)
        throw FormatError(name + u": the .npy header has no shape ("_s + header + u')', npzFile);

    NpArray array;
    // Starting at 1 gives the shape "()" one value. "(256,)" splits into "256" and an empty part,
    // which is skipped.
    quint64 count = 1;
    for (const QString &raw : header.sliced(open + 1, close - open - 1).split(u',')) {
        const QString part = raw.trimmed();
        if (part.isEmpty())
            continue;
        bool ok = false;
        const qint64 dim = part.toLongLong(&ok, 10);
        if (!ok || dim < 0)
            throw FormatError(name + u": the shape part \u201C"_s + part + u"\u201D is not a size"_s, npzFile);
        // A product that wraps would pass the length check with a tiny count.
        if (dim != 0 && count > std::numeric_limits<quint64>::max() / 4 / quint64(dim))
            throw RangeError(name + u"'s shape holds more values than can be counted"_s);
        count *= quint64(dim);
        array.shape.append(dim);
    }
    const quint64 start = headerStart + headerLength;
    // Checked before the resize, so a shape that claims more than the bytes hold throws before
    // memory is taken for it.
    need(bytes.size(), start, count * 4, name + u"'s values"_s);
    array.values.resize(size_t(count));
    if (count > 0)
        std::memcpy(array.values.data(), bytes.data() + start, size_t(count) * 4);
    static_assert(std::endian::native == std::endian::little, "the weights are read as little-endian floats");
    return array;
}

QHash<QString, NpArray> readNpz(const QByteArray &file)
{
    const QByteArrayView bytes(file);
    QHash<QString, NpArray> out;
    quint64 at = 0;
    // 30 is the fixed part of a local header. The size is tested first because the unsigned
    // subtraction would wrap for a shorter file.
    while (quint64(bytes.size()) >= 30 && at <= quint64(bytes.size()) - 30) {
        const qsizetype h = qsizetype(at);
        // Any other signature ends the walk without an error, so bytes that do not begin with a
        // local header give an empty result.
        if (le(bytes, h, 4, u"a local header"_s) != 0x04034B50)
            break;
        const quint64 flags = le(bytes, h + 6, 2, u"a local header"_s);
        const quint64 method = le(bytes, h + 8, 2, u"a local header"_s);
        quint64 size = le(bytes, h + 18, 4, u"a local header"_s);
        const quint64 nameLength = le(bytes, h + 26, 2, u"a local header"_s);
        const quint64 extraLength = le(bytes, h + 28, 2, u"a local header"_s);
        need(bytes.size(), at + 30, nameLength, u"an entry name"_s);
        qsizetype bad = -1;
        const std::optional<QString> decoded =
            text::decodeUtf8Strict(bytes.sliced(h + 30, qsizetype(nameLength)), &bad);
        if (!decoded)
            throw FormatError(u"an entry name in the .npz is not UTF-8 (byte "_s + QString::number(bad) + u')',
                              npzFile);
        const QString name = *decoded;
        const quint64 extraStart = at + 30 + nameLength;
        need(bytes.size(), extraStart, extraLength, name + u"'s extra field"_s);
        // This value marks a size too large for four bytes; the real one is in the zip64 extra
        // record, id 1.
        if (size == 0xFFFFFFFFu) {
            quint64 e = 0;
            while (extraLength - e >= 4) {
                const quint64 id = le(bytes, qsizetype(extraStart + e), 2, name + u"'s extra field"_s);
                const quint64 length = le(bytes, qsizetype(extraStart + e + 2), 2, name + u"'s extra field"_s);
                if (id == 1) {
                    // The zip64 record must itself hold the value, not only the
                    // file: one cut short would read the next entry's bytes.
                    if (length < 16 || e + 4 + length > extraLength)
                        throw RangeError(name + u"'s zip64 record is too short"_s);
                    // After the record's four bytes of id and length comes the uncompressed size,
                    // then the stored one, hence e + 12.
                    size = le(bytes, qsizetype(extraStart + e + 12), 8, name + u"'s zip64 record"_s);
                    break;
                }
                // Leaving once e passes extraLength keeps the loop's unsigned subtraction from
                // wrapping: with 10 extra bytes, a record of length 20 moves e to 24.
                e += 4 + length;
                if (e > extraLength)
                    break;
            }
        }
        if (method != 0)
            throw FormatError(name + u" in the .npz is compressed (method "_s + QString::number(method) + u')',
                              npzFile);
        // Bit 3 says that the sizes follow the data, so the header's own size could not lead to
        // the next entry.
        if (flags & 8)
            throw FormatError(name + u" in the .npz has a data descriptor"_s, npzFile);
        const QString key = name.endsWith(u".npy"_s) ? name.chopped(4) : name;
        const quint64 dataStart = extraStart + extraLength;
        need(bytes.size(), dataStart, size, name + u"'s data"_s);
        // Of two entries with the same key, the later one replaces the earlier.
        out.insert(key, readNpy(bytes.sliced(qsizetype(dataStart), qsizetype(size)), name));
        at = dataStart + size;
    }
    return out;
}

} // namespace tolvi::pronunciation
