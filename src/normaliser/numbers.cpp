/*
 * Reads numbers as English words: cardinals, ordinals, years, fractions, durations and digit
 * strings. cardinalOf() takes a quick 64-bit path for up to 18 ASCII digits and otherwise goes
 * through BigInt, which holds a sign and a string of decimal digits. cardinalOfMagnitude() builds
 * the words, and the ordinal readers change only the last word of such a result. Text that is no
 * number makes pyBigInt() throw, whereas digits() skips characters that are not digits.
 */
#include "numbers.h"

#include "pyerrors.h"
#include "pystring.h"
#include "unicodetables.h"

#include <QStringList>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser {

namespace {

constexpr std::array<const char16_t *, 20> ones = {
    u"zero", u"one", u"two", u"three", u"four", u"five", u"six", u"seven", u"eight", u"nine", u"ten",
    u"eleven", u"twelve", u"thirteen", u"fourteen", u"fifteen", u"sixteen", u"seventeen", u"eighteen", u"nineteen"};
constexpr std::array<const char16_t *, 8> tens = {u"twenty", u"thirty", u"forty", u"fifty",
                                                  u"sixty",  u"seventy", u"eighty", u"ninety"};
constexpr std::array<const char16_t *, 6> scales = {u"thousand", u"million", u"billion",
                                                    u"trillion", u"quadrillion", u"quintillion"};

// Ordinals that the endings "th" and "ieth" would get wrong; _ordinalOf() searches these before it
// applies those endings.
struct OrdinalWord
{
    QStringView cardinal;
    QStringView ordinal;
};
constexpr OrdinalWord ordinalWords[] = {{u"one", u"first"},  {u"two", u"second"}, {u"three", u"third"},
                                        {u"five", u"fifth"}, {u"eight", u"eighth"}, {u"nine", u"ninth"},
                                        {u"twelve", u"twelfth"}};

// n has to be below 20, as the index is not checked.
QString one(quint64 n)
{
    return QString::fromUtf16(ones[size_t(n)]);
}

// i may be at most 6: 1000^6 is 10^18 and fits 64 bits, 1000^7 does not.
quint64 pow1000(int i)
{
    quint64 v = 1;
    for (int k = 0; k < i; ++k)
        v *= 1000;
    return v;
}

bool isAsciiDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// On the magnitude, so that the most negative 64-bit value has words too.
QString cardinalOfMagnitude(quint64 n)
{
    if (n < 20)
        return one(n);
    if (n < 100)
        return QString::fromUtf16(tens[size_t(n / 10 - 2)]) + (n % 10 ? u' ' + one(n % 10) : QString());
    if (n < 1000)
        return one(n / 100) + u" hundred"_s + (n % 100 ? u' ' + cardinalOfMagnitude(n % 100) : QString());
    QStringList pieces;
    // Works down from quintillions to thousands and skips empty groups: 1002003 gives "one
    // million", "two thousand" and then "three". Each count is below 1000, so the recursion ends
    // in the branches above.
    for (int i = 6; i >= 1; --i) {
        const quint64 b = pow1000(i);
        const quint64 c = n / b;
        n %= b;
        if (c != 0)
            pieces.append(cardinalOfMagnitude(c) + u' ' + QString::fromUtf16(scales[size_t(i - 1)]));
    }
    if (n != 0)
        pieces.append(cardinalOfMagnitude(n));
    return pieces.join(u' ');
}

// There is no overflow check. Callers admit at most 18 ASCII digits, and 10^18 - 1 fits a qint64.
qint64 parseAsciiDigits(const QString &text)
{
    qint64 v = 0;
    for (QChar c : text)
        v = v * 10 + (c.unicode() - '0');
    return v;
}

// 19 and 84 give "nineteen eighty four", 19 and 5 give "nineteen oh five". r must not be 0; year()
// and pairs() settle that case beforehand.
QString hundredsReading(qint64 h, qint64 r)
{
    return cardinal(h) + (r >= 10 ? u' ' + cardinal(r) : u" oh "_s + one(quint64(r)));
}

} // namespace

// --- BigInt ----------------------------------------------------------------

BigInt::BigInt(qint64 value) : m_negative(value < 0)
{
    // Unsigned subtraction also yields the magnitude of the lowest qint64, where a plain minus
    // would overflow.
    const quint64 magnitude = value < 0 ? quint64(0) - quint64(value) : quint64(value);
    m_digits = QByteArray::number(magnitude);
}

// Sets up the form that comparison relies on: no leading zeros, and zero as a single "0" without a
// sign. "-007" becomes a negative 7, "-00" a plain 0. The caller must pass at least one digit and
// nothing but digits after the sign, as the characters are not checked.
BigInt BigInt::fromDecimal(QByteArrayView text)
{
    BigInt b;
    if (text.startsWith('-')) {
        b.m_negative = true;
        text = text.sliced(1);
    }
    Q_ASSERT(!text.isEmpty());
    qsizetype first = 0;
    while (first + 1 < text.size() && text[first] == '0')
        ++first;
    b.m_digits = text.sliced(first).toByteArray();
    if (b.m_digits == "0")
        b.m_negative = false;
    return b;
}

BigInt BigInt::negated() const
{
    BigInt b = *this;
    b.m_negative = m_digits != "0" && !m_negative;
    return b;
}

// The magnitude alone; cardinalBig() deals with the sign before it asks for this.
QByteArray BigInt::decimal() const
{
    return m_digits;
}

// Meant for values that fit: toULongLong() gives 0 for a number beyond 64 bits, so cardinalBig()
// compares or cuts the number first.
qint64 BigInt::toInt64() const
{
    const quint64 magnitude = m_digits.toULongLong();
    return m_negative ? qint64(quint64(0) - magnitude) : qint64(magnitude);
}

// Dropping the last k digits divides by 10^k: with k = 18, 5000000000000000007 leaves 5.
BigInt BigInt::dividedByPow10(int k) const
{
    Q_ASSERT(!m_negative);
    if (m_digits.size() <= k)
        return BigInt();
    return fromDecimal(m_digits.left(m_digits.size() - k));
}

// The cut can begin with zeros, which fromDecimal() strips: the last 18 digits of
// 5000000000000000007 become 7.
BigInt BigInt::remainderPow10(int k) const
{
    Q_ASSERT(!m_negative);
    return fromDecimal(m_digits.size() <= k ? m_digits : m_digits.right(k));
}

std::strong_ordering operator<=>(const BigInt &a, const BigInt &b)
{
    if (a.m_negative != b.m_negative)
        return a.m_negative ? std::strong_ordering::less : std::strong_ordering::greater;
    // Without leading zeros the longer string is the larger number, and strings of equal length
    // compare like text. Between two negatives the result is turned round below.
    std::strong_ordering magnitude = a.m_digits.size() <=> b.m_digits.size();
    if (magnitude == std::strong_ordering::equal) {
        const int c = a.m_digits.compare(b.m_digits);
        magnitude = c <=> 0;
    }
    if (!a.m_negative)
        return magnitude;
    return magnitude == std::strong_ordering::less      ? std::strong_ordering::greater
        : magnitude == std::strong_ordering::greater ? std::strong_ordering::less
                                                     : std::strong_ordering::equal;
}

// --- the readers -------------------------------------------------------------

QString cardinal(qint64 n)
{
    if (n < 0)
        return u"minus "_s + cardinalOfMagnitude(quint64(0) - quint64(n));
    return cardinalOfMagnitude(quint64(n));
}

QString cardinalOf(const QString &text)
{
    // Longer text, digits of other scripts and surrounding white space take the slower path, and
    // so does the empty string, for which pyBigInt() throws.
    if (text.size() <= 18 && isAsciiDigits(text))
        return cardinal(parseAsciiDigits(text));
    return cardinalBig(pyBigInt(text));
}

BigInt pyBigInt(const QString &text)
{
    const QString stripped = pyStrip(text);
    if (stripped.isEmpty())
        throw FormatError(u"invalid literal for int()"_s, text);
    QByteArray ascii;
    for (char32_t c : detail::codePoints(stripped)) {
        const int d = decimalValue(c);
        if (d < 0)
            throw FormatError(u"invalid literal for int()"_s, text);
        ascii.append(char('0' + d));
    }
    return BigInt::fromDecimal(ascii);
}

QString cardinalBig(const BigInt &n)
{
    static const BigInt safe = BigInt::fromDecimal("4611686018427387904"); // 2^62
    static const BigInt limit = BigInt::fromDecimal("1000000000000000000000"); // 1000^7
    if (n.isNegative())
        return u"minus "_s + cardinalBig(n.negated());
    if (n < safe)
        return cardinal(n.toInt64());
    // Quintillion is the largest scale word, so from 10^21 on the number is read digit by digit.
    // Between 2^62 and that limit it is cut at 10^18, which leaves two parts small enough for
    // cardinal().
    if (n >= limit)
        return digits(QString::fromLatin1(n.decimal()));
    const qint64 q = n.dividedByPow10(18).toInt64();
    const qint64 r = n.remainderPow10(18).toInt64();
    return cardinal(q) + u" quintillion"_s + (r != 0 ? u' ' + cardinal(r) : QString());
}

// "1,234.56" reads "one thousand two hundred thirty four point five six", and a point with nothing
// behind it is ignored. A whole number with a leading zero, such as "007", or with more than 18
// digits is read digit by digit.
QString numberWords(const QString &text)
{
    QString plain = text;
    plain.remove(u',');
    const qsizetype dot = plain.indexOf(u'.');
    const QString whole = dot < 0 ? plain : plain.left(dot);
    const QString fraction = dot < 0 ? QString() : plain.mid(dot + 1);
    if (!fraction.isEmpty())
        return (whole.isEmpty() ? QString() : cardinalOf(whole)) + u" point "_s + digits(fraction);
    const qsizetype k = cpLen(whole);
    if (k > 1 && whole.startsWith(u'0'))
        return digits(whole);
    if (k < 19)
        return cardinalOf(whole);
    return digits(whole);
}

QString digits(const QString &text, const QString &zero)
{
    QStringList words;
    for (char32_t c : detail::codePoints(text)) {
        if (!cpIsDigit(c))
            continue;
        // Just the ASCII zero takes the caller's word, which lets minor() say "oh".
        if (c == '0') {
            words.append(zero);
            continue;
        }
        // Through int() like every other digit, so a digit without a decimal
        // value (a superscript) fails here as it would there.
        const qint64 v = pyInt(detail::fromCodePoints({c}));
        words.append(one(quint64(v)));
    }
    return words.join(u' ');
}

// 1984 gives "nineteen eighty four", 1905 "nineteen oh five", 1900 "nineteen hundred", 2005 "two
// thousand five" and 2015 "twenty fifteen". 2000 reaches the last line and reads as a plain
// cardinal, like years outside 1000 to 2999.
QString year(qint64 n)
{
    if (n < 1000 || n > 2999)
        return cardinal(n);
    const qint64 h = n / 100, r = n % 100;
    if (r != 0 && h == 20 && r < 10)
        return u"two thousand "_s + one(quint64(r));
    if (r != 0)
        return hundredsReading(h, r);
    if (h % 10 != 0)
        return cardinal(h) + u" hundred"_s;
    return cardinal(n);
}

// Unlike year(), this reads 2005 as "twenty oh five" and also splits three figures, so 305 is
// "three oh five". 1500 gives "fifteen hundred", while 500 and 2000 stay plain cardinals.
QString pairs(qint64 n)
{
    const qint64 h = n / 100, r = n % 100;
    if (n < 100 || n > 9999 || (r == 0 && (h < 10 || h % 10 == 0)))
        return cardinal(n);
    if (r == 0)
        return cardinal(h) + u" hundred"_s;
    return hundredsReading(h, r);
}

// Only the last word changes: "twenty one" gives "twenty first", "twenty" gives "twentieth" and
// "one hundred" gives "one hundredth".
QString _ordinalOf(const QString &words)
{
    const qsizetype space = words.lastIndexOf(u' ');
    const QString head = space < 0 ? QString() : words.left(space + 1);
    const QString last = space < 0 ? words : words.mid(space + 1);
    for (const OrdinalWord &w : ordinalWords)
        if (last == w.cardinal)
            return head + w.ordinal.toString();
    if (last.endsWith(u'y'))
        return head + last.chopped(1) + u"ieth"_s;
    return head + last + u"th"_s;
}

QString ordinal(qint64 n)
{
    return _ordinalOf(cardinal(n));
}

QString ordinalOf(const QString &text)
{
    return _ordinalOf(cardinalOf(text));
}

QString fractionWords(qint64 numerator, qint64 denominator, bool article)
{
    QString singular, plural;
    if (denominator == 2) {
        singular = u"half"_s;
        plural = u"halves"_s;
    } else if (denominator == 4) {
        singular = u"quarter"_s;
        plural = u"quarters"_s;
    } else {
        singular = ordinal(denominator);
        plural = singular + u's';
    }
    // Any numerator but 1 takes the plural, so 3 and 4 give "three quarters". For 1 and 8 the
    // result is "an eighth" with the article and "one eighth" without.
    if (numerator != 1)
        return cardinal(numerator) + u' ' + plural;
    if (!article)
        return u"one "_s + singular;
    const bool vowel = QStringView(u"aeiou").contains(singular.front());
    return (vowel ? u"an "_s : u"a "_s) + singular;
}

// Parts that are zero are left out: 1, 0 and 5 give "one hour and five seconds". With all three
// present, a comma parts the first two and "and" precedes the last.
QString duration(qint64 hours, qint64 minutes, qint64 seconds)
{
    QStringList pieces;
    const std::pair<qint64, QStringView> parts[] = {{hours, u"hour"}, {minutes, u"minute"}, {seconds, u"second"}};
    for (const auto &[count, unit] : parts)
        if (count != 0)
            pieces.append(cardinal(count) + u' ' + unit.toString() + (count == 1 ? QString() : u"s"_s));
    if (pieces.isEmpty())
        return u"zero seconds"_s;
    if (pieces.size() == 1)
        return pieces.front();
    const QString last = pieces.takeLast();
    return pieces.join(u", "_s) + u" and "_s + last;
}

// "12" is read as "twelve", "123" as "one two three".
QString versionPart(const QString &text)
{
    return cpLen(text) < 3 ? numberWords(text) : digits(text);
}

// "05" gives "oh five", "14" gives "fourteen".
QString minor(const QString &text)
{
    return text.startsWith(u'0') ? digits(text, u"oh"_s) : cardinalOf(text);
}

QString pluralOf(const QString &words)
{
    const qsizetype space = words.lastIndexOf(u' ');
    const QString head = space < 0 ? QString() : words.left(space + 1);
    const QString last = space < 0 ? words : words.mid(space + 1);
    // The y turns into "ies", so "nineteen eighty" becomes "nineteen eighties".
    if (last.endsWith(u'y'))
        return head + last.chopped(1) + u"ies"_s;
    return head + last + u's';
}

qint64 smallInt(const QString &text)
{
    if (text.size() <= 18 && isAsciiDigits(text))
        return parseAsciiDigits(text);
    return pyInt(text);
}

// True for up to two characters, or for one digit followed by zeros: 45, 500 and 2000 pass, 120
// does not. A leading zero fails, even "0" alone, while empty text passes.
bool shortNumber(const QString &text)
{
    if (text.startsWith(u'0'))
        return false;
    const detail::CodePoints cps = detail::codePoints(text);
    if (cps.size() <= 2)
        return true;
    return std::all_of(cps.begin() + 1, cps.end(), [](char32_t c) { return c == '0'; });
}

// Counts UTF-16 units but skips low surrogates, so a surrogate pair counts as one character.
qsizetype cpLen(const QString &text)
{
    qsizetype n = 0;
    for (QChar c : text)
        if (!c.isLowSurrogate())
            ++n;
    return n;
}

} // namespace tolvi::normaliser
