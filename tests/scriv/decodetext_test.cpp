/*
 * Checks how raw bytes become text: which encoding is chosen from a byte order mark, an XML
 * declaration or the bytes themselves, and when the result reports a fallback. A table pins the
 * rules case by case, and two further tests compare the decoder with the external iconv program,
 * run as a child process. Texts are mostly compared as hexadecimal code units, so that a failure
 * shows characters that would not print.
 */
#include "scriv/decodetext.h"

#include <QProcess>
#include <QRandomGenerator>

#include "scrivtest.h"

#include <gtest/gtest.h>

using namespace tolvi::scriv;
using namespace Qt::StringLiterals;

namespace {

// Takes integers so that zero bytes and values above 127 can be listed; a plain string literal
// would end at its first zero byte when converted.
QByteArray bytesOf(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

// Gives each UTF-16 unit as four hex digits and a space, so é prints as "00e9 " and a lone
// surrogate stays visible instead of being replaced on conversion to UTF-8.
std::string units(const QString &s)
{
    std::string out;
    for (QChar c : s)
        out += QString::number(c.unicode(), 16).rightJustified(4, u'0').toStdString() + " ";
    return out;
}

TEST(DecodeText, Rules)
{
    // The lone E9 byte is é in Latin-1 but invalid in UTF-8, where it would have to be followed by
    // continuation bytes.
    const QByteArray bad = "caf\xE9";
    const QByteArray decl = "<?xml version=\"1.0\" encoding=\"";
    struct Case { const char *name; QByteArray in; QString text; bool fellBack; };
    // The last field is true where undeclared or declared UTF-8 turns out invalid and the bytes
    // are read one by one instead; a declared Latin-1 or windows-1252 is no fallback. Some
    // literals are split because a hex escape would swallow a following letter such as the c of
    // "caf". For the surrogate pair, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    const Case cases[] = {
        {"UTF-8 mark, valid", "\xEF\xBB\xBF" "caf\xC3\xA9", u"caf\u00E9"_s, false},
        {"UTF-8 mark, invalid after it", "\xEF\xBB\xBF" + bad, u"caf\u00E9"_s, true},
        {"UTF-8 mark alone", "\xEF\xBB\xBF", u""_s, false},
        {"FF FE alone", bytesOf({0xFF, 0xFE}), u""_s, false},
        {"UTF-16 LE with mark", bytesOf({0xFF, 0xFE, 'h', 0, 'i', 0}), u"hi"_s, false},
        {"UTF-16 BE with mark", bytesOf({0xFE, 0xFF, 0, 'h', 0, 'i'}), u"hi"_s, false},
        {"UTF-16 LE declaration", bytesOf({'<', 0, '?', 0, 'x', 0}), u"<?x"_s, false},
        {"UTF-16 BE declaration", bytesOf({0, '<', 0, '?', 0, 'x'}), u"<?x"_s, false},
        {"odd byte dropped", bytesOf({0xFF, 0xFE, 'h', 0, 'i'}), u"h"_s, false},
        {"lone surrogate kept", bytesOf({0xFF, 0xFE, 0x00, 0xD8, 'a', 0}), QString(QChar(0xD800)) + u'a', false},
        {"surrogate pair", bytesOf({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), u"\U0001F600"_s, false},
        {"ISO-8859-1", decl + "ISO-8859-1\"?>" + bad, QString::fromLatin1(decl + "ISO-8859-1\"?>" + bad), false},
        {"latin1 in single quotes", "<?xml version='1.0' encoding='latin1'?>\xE9", u"<?xml version='1.0' encoding='latin1'?>\u00E9"_s, false},
        {"LATIN1 in capitals", "<?xml encoding=\"LATIN1\"?>\xE9\xC3\xA9", u"<?xml encoding=\"LATIN1\"?>\u00E9\u00C3\u00A9"_s, false},
        {"windows-1252", decl + "windows-1252\"?>\x93\x80\x81\x9D", QString::fromLatin1(decl + "windows-1252\"?>") + u"\u201C\u20AC\u0081\u009D"_s, false},
        {"cp1252 by number", "<?xml encoding=\"CP1252\"?>\x85", u"<?xml encoding=\"CP1252\"?>\u2026"_s, false},
        {"declared UTF-8 over bad bytes", decl + "UTF-8\"?>" + bad, QString::fromLatin1(decl + "UTF-8\"?>" + bad), true},
        {"declared UTF-8, valid", decl + "UTF-8\"?>\xC3\xA9", QString::fromLatin1(decl + "UTF-8\"?>") + u"\u00E9"_s, false},
        {"no declaration, bad bytes", bad, u"caf\u00E9"_s, true},
        {"white space before the declaration", "\n \t<?xml encoding=\"latin1\"?>\xE9", u"\n \t<?xml encoding=\"latin1\"?>\u00E9"_s, false},
        {"declaration after text is not seen", "x<?xml encoding=\"latin1\"?>\xE9", u"x<?xml encoding=\"latin1\"?>\u00E9"_s, true},
        {"declaration past 200 bytes is not seen", QByteArray(200, ' ') + "<?xml encoding=\"latin1\"?>\xE9",
         QString(200, u' ') + u"<?xml encoding=\"latin1\"?>\u00E9"_s, true},
        {"empty", "", u""_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedText d = decodeText(c.in);
        EXPECT_EQ(units(d.text), units(c.text));
        EXPECT_EQ(d.fellBack, c.fellBack);
    }
}

// The outside reading, or nothing when iconv refuses the bytes.
std::optional<QString> iconv(const char *from, const QByteArray &bytes)
{
    QProcess p;
    p.start(u"iconv"_s, {u"-f"_s, QString::fromLatin1(from), u"-t"_s, u"UTF-8"_s});
    p.write(bytes);
    // iconv reads standard input to its end, so without closing the channel it would wait for more
    // and run into the time-out.
    p.closeWriteChannel();
    if (!p.waitForFinished(10000))
        return std::nullopt;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(DecodeText, AgreesWithIconvOnEverySingleByte)
{
    QByteArray all;
    // Zero is left out, which gives 255 bytes, from 01 to FF.
    for (int b = 1; b < 256; ++b)
        all.append(char(b));
    const QByteArray latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    // Latin-1 gives every byte a character, so all of them can go through iconv in one run.
    EXPECT_EQ(units(decodeText(latin + all).text), units(*iconv("ISO-8859-1", latin + all)));

    const QByteArray windows = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>";
    const QList<int> unassigned = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
    // One run per byte, because a single unassigned byte makes iconv refuse its whole input and
    // would hide the result for the others.
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        const QByteArray in = windows + char(b);
        const std::optional<QString> outside = iconv("WINDOWS-1252", in);
        const QString ours = decodeText(in).text;
        if (unassigned.contains(b)) {
            // iconv refuses the five bytes the table leaves unassigned; we keep
            // them as their own code point.
            EXPECT_FALSE(outside);
            // The tested byte follows the declaration, so its character is the last one: 0x81 must
            // come back as U+0081.
            EXPECT_EQ(ours.back().unicode(), b);
        } else {
            ASSERT_TRUE(outside);
            EXPECT_EQ(units(ours), units(*outside));
        }
    }
}

TEST(DecodeText, AgreesWithIconvOnUtf16)
{
    // The fixed seed produces the same texts on every run, so a failure can be repeated.
    QRandomGenerator random(26);
    for (int round = 0; round < 20; ++round) {
        // No byte order mark is written, so the decoder has to tell the byte order from the zero
        // bytes around this ASCII opening.
        QString text = u"<?xml version=\"1.0\"?><a>"_s;
        for (int i = 0; i < 200; ++i) {
            // About one character in four lies in 0x10000 to 0x1FFFE and needs a surrogate pair.
            // The others end at 0x20 + 0xCFFF = 0xD01F, below the surrogates at 0xD800, so no lone
            // surrogate arises that iconv would refuse.
            const char32_t c = random.bounded(4) == 0 ? char32_t(0x10000 + random.bounded(0xFFFF))
                                                      : char32_t(0x20 + random.bounded(0xD000));
            text += QString::fromUcs4(&c, 1);
        }
        text += u"</a>";
        for (const bool little : {true, false}) {
            SCOPED_TRACE(little ? "LE" : "BE");
            QByteArray bytes;
            for (QChar c : text) {
                // The unit is split by hand, independent of the machine's byte order: U+201C
                // becomes 1C 20 in little endian and 20 1C in big endian.
                const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
                bytes.append(little ? lo : hi).append(little ? hi : lo);
            }
            const std::optional<QString> outside = iconv(little ? "UTF-16LE" : "UTF-16BE", bytes);
            ASSERT_TRUE(outside);
            EXPECT_EQ(decodeText(bytes).text, *outside);
            EXPECT_EQ(decodeText(bytes).text, text);
        }
    }
}

} // namespace
