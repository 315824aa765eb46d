/*
 * Decodes the bytes of a small file by a chain of tests: byte-order marks, then the zero pattern
 * of unmarked UTF-16, then an XML declaration, then strict UTF-8. A test that matches returns at
 * once, so a mark wins over whatever the declaration says. Latin-1 closes the chain because it
 * gives every byte a character and so cannot fail.
 */
#include "decodetext.h"

#include "codepage.h"

#include "common/text/ecmaregex.h"
#include "common/text/utf8.h"

namespace tolvi::scriv {

namespace {

bool beginsWith(QByteArrayView bytes, std::initializer_list<unsigned char> head)
{
    if (bytes.size() < qsizetype(head.size()))
        return false;
    qsizetype i = 0;
    for (const unsigned char b : head) {
        if (static_cast<unsigned char>(bytes[i++]) != b)
            return false;
    }
    return true;
}

QString singleByte(QByteArrayView bytes, const CodePage *page)
{
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        to[i] = page ? (*page)[b] : char16_t(b);
    }
    return out;
}

} // namespace

QString decodeUtf16(QByteArrayView bytes, qsizetype start, bool littleEndian)
{
    // Seven bytes from start 2 leave five, so two units are read and the last byte is dropped. A
    // start well past the end gives a negative count, which the next line turns into an empty
    // string.
    const qsizetype units = (bytes.size() - start) / 2;
    QString out(units > 0 ? units : 0, Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype u = 0; u < units; ++u) {
        // Without the unsigned cast a byte of 0x80 or more could be negative, and its sign bits
        // would spoil the other half of the unit.
        const auto a = static_cast<unsigned char>(bytes[start + 2 * u]);
        const auto b = static_cast<unsigned char>(bytes[start + 2 * u + 1]);
        to[u] = littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
    }
    return out;
}

DecodedText decodeUtf8OrLatin1(QByteArrayView bytes)
{
    if (std::optional<QString> text = text::decodeUtf8Strict(bytes))
        return {std::move(*text), false};
    return {singleByte(bytes, nullptr), true};
}

DecodedText decodeText(QByteArrayView bytes)
{
    if (beginsWith(bytes, {0xEF, 0xBB, 0xBF}))
        return decodeUtf8OrLatin1(bytes.sliced(3));
    if (beginsWith(bytes, {0xFF, 0xFE}))
        return {decodeUtf16(bytes, 2, true), false};
    if (beginsWith(bytes, {0xFE, 0xFF}))
        return {decodeUtf16(bytes, 2, false), false};
    if (beginsWith(bytes, {0x3C, 0x00, 0x3F, 0x00}))
        return {decodeUtf16(bytes, 0, true), false};
    if (beginsWith(bytes, {0x00, 0x3C, 0x00, 0x3F}))
        return {decodeUtf16(bytes, 0, false), false};

    static const QRegularExpression declared =
        text::ecmaRegex(u"^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([A-Za-z0-9._-]+)[\"']");
    // Reading the head as Latin-1 gives one character per byte, so the pattern can run before the
    // encoding is known; qMin keeps first() within a shorter file.
    const QString head = singleByte(bytes.first(qMin<qsizetype>(bytes.size(), 200)), nullptr);
    const QRegularExpressionMatch m = declared.match(head);
    if (!m.hasMatch())
        return decodeUtf8OrLatin1(bytes);
    const QString encoding = m.captured(1).toLower();
    if (encoding.contains(u"8859-1") || encoding == u"latin1")
        return {singleByte(bytes, nullptr), false};
    // The five bytes windows-1252 leaves unassigned keep their own value there.
    if (encoding.contains(u"1252"))
        return {singleByte(bytes, &CodePage::cp1252), false};
    return decodeUtf8OrLatin1(bytes);
}

} // namespace tolvi::scriv
