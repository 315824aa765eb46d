/*
 * Checks UTF-8 encoding, which replaces lone surrogates, and two ways of decoding. Strict decoding
 * gives no string for malformed bytes and reports the offset where it stopped, while lenient
 * decoding puts U+FFFD in their place. The tables run both decoders on the same bytes, so their
 * results can be compared case by case. A sweep over the scalar values compares the encoder with
 * Qt, and the last test moves sequences through ASCII runs of many lengths.
 */
#include "common/text/utf8.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::text;

namespace {

// Shows bytes as spaced hexadecimal, so a failed comparison names the differing bytes instead of
// printing broken text.
QString hexOf(QByteArrayView b)
{
    return QString::fromLatin1(b.toByteArray().toHex(' '));
}

} // namespace

TEST(Utf8, EncodesLoneSurrogatesAsReplacementCharacter)
{
    struct Case { const char *name; QString in; QByteArray out; bool lossless; };
    // Only a high surrogate directly followed by a low one is a pair. In "high before high" the
    // first D83D is therefore replaced, and the second still joins DE00 into one character. Some
    // literals are split before "b" because a hex escape takes in every hex digit that follows.
    const Case cases[] = {
        {"ascii", u"a/b"_s, "a/b", true},
        {"two bytes", u"\u00E9"_s, "\xC3\xA9", true},
        {"three bytes", u"\u20AC\uFEFF"_s, "\xE2\x82\xAC\xEF\xBB\xBF", true},
        {"astral pair", u"\U0001F600"_s, "\xF0\x9F\x98\x80", true},
        {"lone high at end", u"a"_s + QChar(0xD83D), "a\xEF\xBF\xBD", false},
        {"lone low", QString(QChar(0xDE00)) + u"b"_s, "\xEF\xBF\xBD" "b", false},
        {"pair reversed", QString(QChar(0xDE00)) + QChar(0xD83D), "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"high before high", QString(QChar(0xD83D)) + u"\U0001F600"_s, "\xEF\xBF\xBD\xF0\x9F\x98\x80", false},
        {"lone low after eight ascii", u"abcdefgh"_s + QChar(0xDC00), "abcdefgh\xEF\xBF\xBD", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected answer, so a call that never set the flag would
        // fail in either direction.
        bool lossless = !c.lossless;
        EXPECT_EQ(hexOf(encodeUtf8(c.in, &lossless)), hexOf(c.out));
        EXPECT_EQ(lossless, c.lossless);
    }
}

TEST(Utf8, EveryScalarValueRoundTripsAndMatchesQt)
{
    QString all;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values and have no UTF-8 form. Leaving out these 2048 lets
        // 1,112,064 code points through.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        all += QString::fromUcs4(&c, 1);
    }
    // Everything is encoded as one string, so sequences of different lengths also stand next to
    // each other.
    const QByteArray bytes = encodeUtf8(all);
    EXPECT_EQ(bytes, all.toUtf8()); // Qt agrees wherever no surrogate is lone
    const std::optional<QString> back = decodeUtf8Strict(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
    EXPECT_EQ(decodeUtf8Lenient(bytes), all);
}

// Strict and lenient decoding side by side: the offset where strict decoding
// stops, and the maximal-subpart replacement of the lenient decoder.
TEST(Utf8, DecodesMalformedSequencesStrictlyOrByMaximalSubpart)
{
    struct Case { const char *name; QByteArray in; qsizetype badAt; QString lenient; };
    // A badAt of -1 means well formed, and any other value is the offset where the broken sequence
    // starts, not the byte that broke it: "a" followed by F0 9F 98 gives 1. A cut-off but valid
    // beginning becomes one U+FFFD, as with E2 82. After ED only 80 to 9F may follow, so in ED A0
    // 80 no two bytes belong together and three replacements result.
    const Case cases[] = {
        {"valid", "a\xC3\xA9\xF0\x9F\x98\x80", -1, u"a\u00E9\U0001F600"_s},
        {"bom kept", "\xEF\xBB\xBFx", -1, u"\uFEFFx"_s},
        {"stray continuation", "a\x80" "b", 1, u"a\uFFFDb"_s},
        {"two stray continuations", "\x80\xBF", 0, u"\uFFFD\uFFFD"_s},
        {"overlong slash C0", "\xC0\xAF", 0, u"\uFFFD\uFFFD"_s},
        {"overlong E0", "\xE0\x80\xAF", 0, u"\uFFFD\uFFFD\uFFFD"_s},
        {"overlong F0", "\xF0\x8F\xBF\xBF", 0, u"\uFFFD\uFFFD\uFFFD\uFFFD"_s},
        {"encoded surrogate", "\xED\xA0\x80", 0, u"\uFFFD\uFFFD\uFFFD"_s},
        {"above 10FFFF", "\xF4\x90\x80\x80", 0, u"\uFFFD\uFFFD\uFFFD\uFFFD"_s},
        {"F5 lead", "\xF5\x80", 0, u"\uFFFD\uFFFD"_s},
        {"FF byte", "x\xFF", 1, u"x\uFFFD"_s},
        {"truncated four at end", "a\xF0\x9F\x98", 1, u"a\uFFFD"_s},
        {"truncated then ascii", "\xE2\x82" "b", 0, u"\uFFFD" "b"_s},
        {"truncated then lead", "\xE2\xC3\xA9", 0, u"\uFFFD\u00E9"_s},
        // The mixed example from the Unicode Standard's chapter on conformance.
        {"unicode table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", 1,
         u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"_s},
        {"nul is a character", QByteArray("a\0b", 3), -1, QString::fromUtf16(u"a\0b", 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A value that no case expects, so success must write -1 itself and cannot just leave the
        // variable alone.
        qsizetype badAt = 42;
        const std::optional<QString> strict = decodeUtf8Strict(c.in, &badAt);
        EXPECT_EQ(badAt, c.badAt);
        EXPECT_EQ(strict.has_value(), c.badAt < 0);
        if (strict) {
            EXPECT_EQ(*strict, c.lenient);
        }
        EXPECT_EQ(decodeUtf8Lenient(c.in), c.lenient);
    }
}

// Runs of ASCII are taken several bytes at a time: a sequence of any kind
// after, before or between runs of every length around that width reads and
// writes as it does alone.
TEST(Utf8, AsciiRunsOfAnyLengthAroundASequenceChangeNothingElse)
{
    struct Case { const char *name; QByteArray in; qsizetype badAt; QString lenient; };
    const Case decodes[] = {
        {"two bytes", "\xC3\xA9", -1, u"\u00E9"_s},
        {"astral", "\xF0\x9F\x98\x80", -1, u"\U0001F600"_s},
        {"stray continuation", "\x80", 0, u"\uFFFD"_s},
        {"truncated three", "\xE2\x82", 0, u"\uFFFD"_s},
        {"encoded surrogate", "\xED\xA0\x80", 0, u"\uFFFD\uFFFD\uFFFD"_s},
    };
    // Plain ASCII of 25 characters, longer than the longest run of 17, so left() and right()
    // always give the full length asked for.
    const QString padding = u"The harbour wall ran out."_s;
    for (const Case &c : decodes) {
        for (qsizetype before = 0; before <= 17; ++before) {
            // The lengths sit just below, at and just above 8 and 16, where a step of several
            // bytes would begin or end.
            for (qsizetype after : {0, 1, 7, 8, 9, 16, 17}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << before << " before, " << after << " after");
                const QString head = padding.left(before);
                const QString tail = padding.right(after);
                const QByteArray in = head.toLatin1() + c.in + tail.toLatin1();
                const QString lenient = head + c.lenient + tail;
                qsizetype badAt = 42;
                const std::optional<QString> strict = decodeUtf8Strict(in, &badAt);
                // Leading ASCII shifts the reported offset by its own length: a stray byte after 9
                // characters is reported at 9.
                EXPECT_EQ(badAt, c.badAt < 0 ? -1 : before + c.badAt);
                EXPECT_EQ(strict.has_value(), c.badAt < 0);
                if (strict) {
                    EXPECT_EQ(*strict, lenient);
                }
                EXPECT_EQ(decodeUtf8Lenient(in), lenient);
                // Only well-formed input can be encoded back to the same bytes; after a
                // replacement the result would hold EF BF BD instead.
                if (strict) {
                    EXPECT_EQ(hexOf(encodeUtf8(lenient)), hexOf(in));
                }
            }
        }
    }
    // A lone surrogate written after and before ASCII of each length.
    for (qsizetype before = 0; before <= 17; ++before) {
        // The same run stands on both sides, so the surrogate is met at every offset from 0 to 17
        // and followed by a run of equal length.
        const QString text = padding.left(before) + QChar(0xD83D) + padding.left(before);
        EXPECT_EQ(hexOf(encodeUtf8(text)),
                  hexOf(padding.left(before).toLatin1() + "\xEF\xBF\xBD" + padding.left(before).toLatin1()));
    }
}
