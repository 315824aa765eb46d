/*
 * Checks how numbers become English words, and which texts are refused as numbers. The main test
 * walks a table of deferred calls and compares each result with the exact wording, blanks and
 * commas included. The other two tests cover the parsing helpers beneath: which digits, blanks and
 * underscores they take, and which error they throw. The rows sit mostly on either side of a limit
 * where the reading changes, so a changed limit shows up as one named row.
 */
#include "normaliser/numbers.h"

#include "normaliser/pyerrors.h"

#include <QStringList>
#include "printers.h"
#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::normaliser;

namespace {
// Expected text for numbers read digit by digit: zeros(3) is "zero zero zero", without a blank at
// either end.
QString zeros(int n)
{
    QStringList w;
    for (int i = 0; i < n; ++i)
        w.append(u"zero"_s);
    return w.join(u' ');
}
} // namespace

// Every row runs even if an earlier one fails, because EXPECT_EQ does not end the test.
TEST(Numbers, ReadsNumbersInWords)
{
    struct Case
    {
        const char *name;
        // Holds the call and not its result, so the reading happens in the loop below, where the
        // row's name is already in the trace.
        std::function<QString()> read;
        QString words;
    };
    // The rows fix several limits. numberWords groups up to 18 digits and reads 19 digits one by
    // one, while cardinalBig groups until 10^21. A whole number with leading zeros is read by
    // digits ("007"), but before a fraction they are dropped ("007.5" is "seven point five").
    // Years split into pairs from 1066 to 2999, except 2000 and 2005, which read as "two thousand"
    // and "two thousand five"; 999 and 3000 read as plain cardinals. The lowest 64-bit value has
    // no positive counterpart in 64 bits, so its sign cannot simply be flipped.
    const Case cases[] = {
        {"cardinal 0", [] { return cardinal(0); }, u"zero"_s},
        {"cardinal 47", [] { return cardinal(47); }, u"forty seven"_s},
        {"cardinal 90", [] { return cardinal(90); }, u"ninety"_s},
        {"cardinal 105", [] { return cardinal(105); }, u"one hundred five"_s},
        {"cardinal 1001", [] { return cardinal(1001); }, u"one thousand one"_s},
        {"cardinal 1000000", [] { return cardinal(1000000); }, u"one million"_s},
        {"cardinal 1234567", [] { return cardinal(1234567); },
         u"one million two hundred thirty four thousand five hundred sixty seven"_s},
        {"cardinal -5", [] { return cardinal(-5); }, u"minus five"_s},
        {"cardinal of the lowest 64-bit value", [] { return cardinal(std::numeric_limits<qint64>::min()); },
         u"minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion "
         u"thirty six billion eight hundred fifty four million seven hundred seventy five thousand eight "
         u"hundred eight"_s},
        {"cardinalOf Arabic-Indic", [] { return cardinalOf(u"\u0661\u0662"_s); }, u"twelve"_s},
        {"cardinalBig 2^62", [] { return cardinalBig(BigInt::fromDecimal("4611686018427387904")); },
         u"four quintillion six hundred eleven quadrillion six hundred eighty six trillion eighteen billion "
         u"four hundred twenty seven million three hundred eighty seven thousand nine hundred four"_s},
        {"cardinalBig just below 10^21", [] { return cardinalBig(BigInt::fromDecimal("999000000000000000001")); },
         u"nine hundred ninety nine quintillion one"_s},
        {"cardinalBig 10^21", [] { return cardinalBig(BigInt::fromDecimal("1000000000000000000000")); },
         u"one "_s + zeros(21)},
        {"cardinalBig negative", [] { return cardinalBig(BigInt::fromDecimal("-4611686018427387904000")); },
         u"minus four six one one six eight six zero one eight four two seven three eight seven nine zero four "
         u"zero zero zero"_s},
        {"numberWords grouped", [] { return numberWords(u"1,234.50"_s); },
         u"one thousand two hundred thirty four point five zero"_s},
        {"numberWords leading zeros", [] { return numberWords(u"007.5"_s); }, u"seven point five"_s},
        {"numberWords bare fraction", [] { return numberWords(u".5"_s); }, u" point five"_s},
        {"numberWords 0", [] { return numberWords(u"0"_s); }, u"zero"_s},
        {"numberWords 00", [] { return numberWords(u"00"_s); }, u"zero zero"_s},
        {"numberWords 007", [] { return numberWords(u"007"_s); }, u"zero zero seven"_s},
        {"numberWords 0.5", [] { return numberWords(u"0.5"_s); }, u"zero point five"_s},
        {"numberWords two points", [] { return numberWords(u"1.2.3"_s); }, u"one point two three"_s},
        {"numberWords 18 digits", [] { return numberWords(u"100000000000000000"_s); },
         u"one hundred quadrillion"_s},
        {"numberWords 19 digits", [] { return numberWords(u"1000000000000000000"_s); }, u"one "_s + zeros(18)},
        {"year 1905", [] { return year(1905); }, u"nineteen oh five"_s},
        {"year 2105", [] { return year(2105); }, u"twenty one oh five"_s},
        {"year 2005", [] { return year(2005); }, u"two thousand five"_s},
        {"year 2010", [] { return year(2010); }, u"twenty ten"_s},
        {"year 1066", [] { return year(1066); }, u"ten sixty six"_s},
        {"year 1900", [] { return year(1900); }, u"nineteen hundred"_s},
        {"year 2100", [] { return year(2100); }, u"twenty one hundred"_s},
        {"year 2000", [] { return year(2000); }, u"two thousand"_s},
        {"year 2999", [] { return year(2999); }, u"twenty nine ninety nine"_s},
        {"year 999", [] { return year(999); }, u"nine hundred ninety nine"_s},
        {"year 3000", [] { return year(3000); }, u"three thousand"_s},
        {"pairs 747", [] { return pairs(747); }, u"seven forty seven"_s},
        {"pairs 101", [] { return pairs(101); }, u"one oh one"_s},
        {"pairs 2020", [] { return pairs(2020); }, u"twenty twenty"_s},
        {"pairs 1200", [] { return pairs(1200); }, u"twelve hundred"_s},
        {"pairs 500", [] { return pairs(500); }, u"five hundred"_s},
        {"pairs 3000", [] { return pairs(3000); }, u"three thousand"_s},
        {"pairs 99", [] { return pairs(99); }, u"ninety nine"_s},
        {"pairs 10000", [] { return pairs(10000); }, u"ten thousand"_s},
        {"ordinal 12", [] { return ordinal(12); }, u"twelfth"_s},
        {"ordinal 21", [] { return ordinal(21); }, u"twenty first"_s},
        {"ordinal 20", [] { return ordinal(20); }, u"twentieth"_s},
        {"ordinal 1000000", [] { return ordinal(1000000); }, u"one millionth"_s},
        {"ordinal 0", [] { return ordinal(0); }, u"zeroth"_s},
        {"ordinalOf 11", [] { return ordinalOf(u"11"_s); }, u"eleventh"_s},
        {"fraction one half", [] { return fractionWords(1, 2); }, u"one half"_s},
        {"fraction a half", [] { return fractionWords(1, 2, true); }, u"a half"_s},
        {"fraction a third", [] { return fractionWords(1, 3, true); }, u"a third"_s},
        {"fraction an eighth", [] { return fractionWords(1, 8, true); }, u"an eighth"_s},
        {"fraction three quarters", [] { return fractionWords(3, 4); }, u"three quarters"_s},
        {"fraction two thirds", [] { return fractionWords(2, 3); }, u"two thirds"_s},
        {"fraction zero halves", [] { return fractionWords(0, 2); }, u"zero halves"_s},
        {"duration none", [] { return duration(0, 0, 0); }, u"zero seconds"_s},
        {"duration one minute", [] { return duration(0, 1, 0); }, u"one minute"_s},
        {"duration two hours", [] { return duration(2, 0, 0); }, u"two hours"_s},
        {"duration two pieces", [] { return duration(1, 0, 5); }, u"one hour and five seconds"_s},
        {"duration three pieces", [] { return duration(1, 2, 3); }, u"one hour, two minutes and three seconds"_s},
        {"plural twenty", [] { return pluralOf(u"twenty"_s); }, u"twenties"_s},
        {"plural eighties", [] { return pluralOf(u"nineteen eighty"_s); }, u"nineteen eighties"_s},
        {"plural thousand", [] { return pluralOf(u"two thousand"_s); }, u"two thousands"_s},
        {"plural six", [] { return pluralOf(u"six"_s); }, u"sixs"_s},
        {"digits skip letters", [] { return digits(u"4a2"_s, u"oh"_s); }, u"four two"_s},
        {"digits zero as oh", [] { return digits(u"105"_s, u"oh"_s); }, u"one oh five"_s},
        {"digits other zero", [] { return digits(u"\u0660"_s, u"oh"_s); }, u"zero"_s},
        {"digits none", [] { return digits(u"ab"_s); }, QString()},
        {"minor 05", [] { return minor(u"05"_s); }, u"oh five"_s},
        {"minor 00", [] { return minor(u"00"_s); }, u"oh oh"_s},
        {"minor 15", [] { return minor(u"15"_s); }, u"fifteen"_s},
        {"versionPart 12", [] { return versionPart(u"12"_s); }, u"twelve"_s},
        {"versionPart 05", [] { return versionPart(u"05"_s); }, u"zero five"_s},
        {"versionPart 123", [] { return versionPart(u"123"_s); }, u"one two three"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // PrintTo from printers.h shows both texts in quotes on failure, which makes a stray blank
        // visible, such as the leading one in " point five".
        EXPECT_EQ(c.read(), c.words);
    }
}

TEST(Numbers, SmallHelpers)
{
    EXPECT_EQ(smallInt(u"123"_s), 123);
    // Blanks around the text are dropped, the Arabic-Indic one counts as 1, and an underscore
    // between digits is skipped, as in Python's int(): the result is 10.
    EXPECT_EQ(smallInt(u" \u0661_0 "_s), 10);
    EXPECT_THROW(smallInt(u"1.5"_s), FormatError);
    // These have one or two digits, or a single digit followed by zeros.
    for (const char16_t *s : {u"7", u"42", u"10", u"100", u"5000"})
        EXPECT_TRUE(shortNumber(QString::fromUtf16(s))) << QString::fromUtf16(s).toStdString();
    // Refused are 123 and 101, with further non-zero digits in a longer number, and 0 and 05,
    // which start with zero.
    for (const char16_t *s : {u"123", u"0", u"101", u"05"})
        EXPECT_FALSE(shortNumber(QString::fromUtf16(s))) << QString::fromUtf16(s).toStdString();
    // Counts code points and not UTF-16 units: the emoji takes two units, so the string's size is
    // 4 but its length here is 3.
    EXPECT_EQ(cpLen(u"a\U0001F600b"_s), 3);
    // A surrogate without its partner still counts as one.
    EXPECT_EQ(cpLen(QString(QChar(0xD800))), 1);
}

TEST(Numbers, RejectsWhatIsNotANumber)
{
    // numberWords takes no sign, exponent or blank, and needs at least one digit: a lone point is
    // refused although ".5" is read.
    for (const QString &bad : {QString(), u"."_s, u"-5"_s, u"1e3"_s, u" "_s}) {
        SCOPED_TRACE(bad.toStdString());
        try {
            numberWords(bad);
            // Reached only when no exception came. One of another type is not caught here and
            // fails the test as well.
            ADD_FAILURE() << "read";
        } catch (const FormatError &e) {
            // The message is the start of Python's own wording and does not quote the bad text.
            EXPECT_EQ(e.message(), u"invalid literal for int()"_s);
        }
    }
    // Unlike smallInt above, pyBigInt takes no underscores.
    EXPECT_THROW(pyBigInt(u"1_000"_s), FormatError);
    // Letters are skipped by digits, as the table shows with "4a2", but this character is an error
    // and not a skip.
    EXPECT_THROW(digits(u"\u00B2"_s), FormatError); // a digit without a decimal value
    // Outer blanks and leading zeros do not matter to the value.
    EXPECT_EQ(pyBigInt(u" 00012 "_s), BigInt(12));
}
