// The figures chain: money, times, dates, phones, versions, codes, grouped
// digits, measures and fractions.
#include "normaliser/normalizer.h"

#include "normaliser/normaliser_p.h"
#include "normaliser/numbers.h"
#include "normaliser/pystring.h"

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser {

using namespace detail;

namespace {

// Empty cent names mean that the currency has no smaller unit to speak of, and amountWords then
// reads a fraction as a decimal.
struct Currency
{
    QString one, several, oneCent, severalCents;
};

// A sign and its code share one entry. The pointer leads into a table that never changes once
// built, so it stays valid; an unknown symbol gives null.
const Currency *currencyOf(const QString &symbol)
{
    static const QHash<QString, Currency> table = [] {
        QHash<QString, Currency> t;
        const Currency dollar{u"dollar"_s, u"dollars"_s, u"cent"_s, u"cents"_s};
        const Currency pound{u"pound"_s, u"pounds"_s, u"penny"_s, u"pence"_s};
        const Currency euro{u"euro"_s, u"euros"_s, u"cent"_s, u"cents"_s};
        const Currency yen{u"yen"_s, u"yen"_s, {}, {}};
        const Currency rupee{u"rupee"_s, u"rupees"_s, u"paisa"_s, u"paise"_s};
        t.insert(u"$"_s, dollar);
        t.insert(u"USD"_s, dollar);
        t.insert(u"£"_s, pound);
        t.insert(u"GBP"_s, pound);
        t.insert(u"€"_s, euro);
        t.insert(u"EUR"_s, euro);
        t.insert(u"¥"_s, yen);
        t.insert(u"JPY"_s, yen);
        t.insert(u"₹"_s, rupee);
        t.insert(u"INR"_s, rupee);
        t.insert(u"CHF"_s, {u"Swiss franc"_s, u"Swiss francs"_s, u"centime"_s, u"centimes"_s});
        t.insert(u"CAD"_s, {u"Canadian dollar"_s, u"Canadian dollars"_s, u"cent"_s, u"cents"_s});
        t.insert(u"AUD"_s, {u"Australian dollar"_s, u"Australian dollars"_s, u"cent"_s, u"cents"_s});
        t.insert(u"CNY"_s, {u"yuan"_s, u"yuan"_s, {}, {}});
        return t;
    }();
    const auto found = table.constFind(symbol);
    return found == table.constEnd() ? nullptr : &*found;
}

// Chooses among three readings: a scaled amount, a plain decimal, or units and cents. An unknown
// symbol would leave the currency name empty, but every sign and code in the money patterns has an
// entry in the table.
QString amountWords(const QString &symbol, const QString &whole, const std::optional<QString> &fraction,
                    const std::optional<QString> &scale)
{
    static const Currency none{};
    const Currency *found = currencyOf(symbol);
    const Currency &c = found ? *found : none;
    // With a scale the name is always plural, even for 1: "$1 million" ends in "million dollars".
    // The fraction belongs to the scaled number, so "$2.5m" hands "2.5" to numberWords.
    if (scale) {
        QString word = pyLower(*scale);
        if (word == u"k"_s)
            word = u"thousand"_s;
        else if (word == u"m"_s)
            word = u"million"_s;
        else if (word == u"b"_s || word == u"bn"_s)
            word = u"billion"_s;
        return numberWords(fraction ? whole + u"."_s + *fraction : whole) + u" "_s + word + u" "_s + c.several;
    }
    // Three or more decimals cannot be cents, so "$1.234" is read as a decimal number of dollars.
    if (fraction && (fraction->size() > 2 || c.oneCent.isEmpty()))
        return numberWords(whole + u"."_s + *fraction) + u" "_s + c.several;
    const BigInt units = pyBigInt(whole);
    QString centText = fraction ? *fraction : u"0"_s;
    // Pads on the right, because "$3.5" means 50 cents and not 5.
    while (centText.size() < 2)
        centText += u'0';
    const qint64 cents = pyInt(centText);
    QStringList parts;
    // Zero units are dropped only when cents follow: "$0.35" names the cents alone, but "$0" still
    // names the dollars.
    if (units != BigInt(0) || cents == 0)
        parts.append(cardinalBig(units) + u" "_s + (units == BigInt(1) ? c.one : c.several));
    if (cents != 0 && !c.oneCent.isEmpty())
        parts.append(cardinal(cents) + u" "_s + (cents == 1 ? c.oneCent : c.severalCents));
    return parts.join(u" and "_s);
}

// Serves the pattern with the sign in front and the one with the sign behind. The second has no
// "inner" or "scale" group, so both lookups must cope with a name the pattern lacks.
QString moneyWords(const PyMatch &m)
{
    QString whole = namedOr(m, u"whole");
    whole.remove(u',').remove(u' ');
    if (whole.isEmpty()) // "$.35": cents alone
        whole = u"0"_s;
    const std::optional<QString> fraction = m.named(u"fraction");
    const std::optional<QString> scale = m.named(u"scale");
    const QString words = amountWords(namedOr(m, u"symbol"), whole, fraction, scale);
    // The minus may stand before the sign or after it: "-$5" and "$-5" read alike.
    const bool minus = !namedOr(m, u"minus").isEmpty() || !namedOr(m, u"inner").isEmpty();
    return (minus ? u" minus "_s : u" "_s) + words + u" "_s;
}

// Takes a comma for a decimal point only when one or two digits follow and nothing else is in the
// text: "2,5" becomes "2.5", while "1,000" stays a grouped thousand.
QString decimalComma(const QString &text)
{
    static const PyRe decimalCommaRe(u"\\d+,\\d{1,2}"_s);
    if (decimalCommaRe.fullmatch(text))
        return QString(text).replace(u',', u'.');
    return text;
}

// Gives nothing for a month or day out of range, so callers can fall back to the text as written.
// The length of the month is not checked: day 31 passes for all twelve.
std::optional<QString> dateWords(qint64 month, qint64 day, const std::optional<QString> &yearText = std::nullopt,
                                 bool ofForm = false)
{
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    const QString name = monthNames().at(int(month - 1));
    QString words = ofForm ? u"the "_s + ordinal(day) + u" of "_s + name : name + u" "_s + ordinal(day);
    // Four digits go through the year reading; a shorter year is a plain number with "oh" before a
    // single figure, so "05" becomes "oh five".
    if (yearText && !yearText->isEmpty()) {
        const qint64 value = pyInt(*yearText);
        if (yearText->size() == 4)
            words += u" "_s + year(value);
        else
            words += u" "_s + (value < 10 ? u"oh "_s : QString()) + cardinal(value);
    }
    return u" "_s + words + u" "_s;
}

QString halfDayWords(const PyMatch &m, const QString &dotted, const QString &plain)
{
    const QString letter = !dotted.isEmpty() ? dotted : plain;
    if (letter.isEmpty())
        return QString();
    // The last stop of "p.m." may close the sentence as well. The match has swallowed it, so it is
    // given back as " ." before "The", but not before "today".
    const bool ended = !dotted.isEmpty() && m[0].endsWith(u'.') && endsSentence(m.subject(), m.end());
    return _spelled(pyUpper(letter) + u"M"_s) + (ended ? u" ."_s : QString()) + u" "_s;
}

// Whether a date or a day name stands right beside the time from `start` to
// `end` (blanks, a comma or an ISO "T" between): a log line or a mail header,
// where hours, minutes and seconds are a time of day.
bool besideDate(const QString &text, qsizetype start, qsizetype end)
{
    static const QString month = monthPattern();
    static const QString day = weekdayPattern();
    // Anchored at the end, so the date must touch the time with just a comma, blanks or "T"
    // between, as in "2024-05-06T10:11:12".
    static const PyRe dateBefore(u"(?:\\b(?:"_s + month
                                 + uR"RE()\.?\s+\d{1,2}(?:st|nd|rd|th)?(?:,?\s+\d{4})?|\b\d{1,2}(?:st|nd|rd|th)?\s+(?:)RE"_s
                                 + month
                                 + uR"RE()\b\.?(?:,?\s+\d{4})?|(?<![\d-])\d{4}-\d{1,2}-\d{1,2}|(?<![\d/])\d{1,2}/\d{1,2}/(?:\d{4}|\d{2})|(?<![\d/])\d{4}/\d{1,2}/\d{1,2}|(?<![\d.])\d{1,2}\.\d{1,2}\.\d{4}|\b(?:)RE"_s
                                 + day + uR"RE()\b\.?)(?:,\s*|\s+|T)$)RE"_s);
    static const PyRe dateAfter(uR"RE((?:,?\s+)(?:(?:)RE"_s + month
                                + uR"RE()\b\.?\s+\d{1,2}\b|\d{1,2}(?:st|nd|rd|th)?\s+(?:)RE"_s + month
                                + uR"RE()\b|\d{4}-\d{1,2}-\d{1,2}(?![\d-])|\d{1,2}/\d{1,2}/(?:\d{4}|\d{2})(?![\d/])|(?:)RE"_s
                                + day + uR"RE()\b))RE"_s);
    // The longest date before a time ("Wednesday" or "September 30th, 2009"
    // and its blanks) fits in this many code units, so the end-anchored search
    // reads a short tail of the text however long it is.
    constexpr qsizetype reach = 48;
    const qsizetype from = std::max<qsizetype>(0, start - reach);
    return dateBefore.search(text.mid(from, start - from)).has_value() || dateAfter.match(text, end).has_value();
}

// Reads "h:mm" or "h:mm:ss" as a time of day or as a length of time. Group 4 holds the half-day
// letter of the dotted form "p.m." and group 5 that of "pm".
QString timeWords(const PyMatch &m)
{
    static const QSet<QString> durationWords =
        _words(u"lasted took duration runtime recording video clip track lap pace length long"_s);
    const qint64 h = smallInt(m[1]);
    const qint64 mm = smallInt(m[2]);
    const std::optional<QString> s = m.group(3);
    const QString half = hasGroup(m, 4) ? m[4] : groupOr(m, 5);
    const QStringList before = _before(m.subject(), m.start(), 3);
    // Looks at the three words before and the one after, as in "lasted 1:02:03" or "1:02:03 long".
    // It is a lambda so that the search runs only where its answer is needed.
    const auto durationNear = [&] {
        for (const QString &w : before)
            if (durationWords.contains(w))
                return true;
        const auto next = wordAhead(m.subject(), m.end());
        return next && durationWords.contains(pyLower(*next));
    };
    // A time without seconds, with a half-day letter or right after "at" is a clock time at once.
    // With seconds alone it needs a date beside it, an hour up to 24 and no duration word;
    // otherwise "1:02:03" is read as a duration.
    const bool clock = !s || !half.isEmpty() || (!before.isEmpty() && before.last() == u"at"_s)
                       || (h <= 24 && besideDate(m.subject(), m.start(), m.end()) && !durationNear());
    if (!clock)
        return u" "_s + duration(h, mm, smallInt(*s)) + u" "_s;
    if (h <= 24 || s || !half.isEmpty()) {
        // Such an hour gets here only with seconds or a half-day letter, and no clock reading fits
        // it, so the text stays.
        if (h > 24)
            return m[0];
        // Full hours without a half-day letter get their own wording: 0:00 is "midnight", 5:00
        // "five o'clock" and 15:00 "fifteen hundred". "5:00 pm" keeps the bare hour, as the
        // letters follow, and 15:05 takes "oh" before the five.
        QString words = cardinal(h);
        if (mm != 0)
            words += (mm >= 10 ? u" "_s : u" oh "_s) + cardinal(mm);
        else if (half.isEmpty()) {
            if (h == 0)
                words = u"midnight"_s;
            else if (h <= 12)
                words = cardinal(h) + u" o'clock"_s;
            else
                words = cardinal(h) + u" hundred"_s;
        }
        if (s) {
            const qint64 seconds = smallInt(*s);
            words += u" and "_s + cardinal(seconds) + (seconds == 1 ? u" second"_s : u" seconds"_s);
        }
        return u" "_s + words + u" "_s + halfDayWords(m, groupOr(m, 4), groupOr(m, 5));
    }
    // Hours above 24 without seconds are left here. After a word like "lasted", 45:30 is 45
    // minutes and 30 seconds, so the arguments shift one place to the right; elsewhere the two
    // numbers are just read one after the other.
    if (durationNear())
        return u" "_s + duration(0, h, mm) + u" "_s;
    return u" "_s + cardinal(h) + u" "_s + (mm < 10 ? u"oh "_s : QString()) + cardinal(mm) + u" "_s;
}

QString daysOfMonth(const PyMatch &m)
{
    // Two patterns share this method, "May 3-5" and "3-5 May", with their groups in different
    // order; the first character tells which one matched. The year is group 4 in both.
    const bool monthFirst = m[1].at(0).isLetter();
    const QString first = monthFirst ? m[2] : m[1];
    const QString last = monthFirst ? m[3] : m[2];
    const QString monthWord = monthFirst ? m[1] : m[3];
    const qint64 a = smallInt(first);
    const qint64 b = smallInt(last);
    if (a < 1 || a > 31 || b < 1 || b > 31)
        return m[0];
    // The index needs no check because the patterns admit only names that monthOf knows.
    const QString name = monthNames().at(monthOf(monthWord) - 1);
    QString words = monthFirst ? name + u" "_s + ordinal(a) + u" to "_s + ordinal(b)
                               : u"the "_s + ordinal(a) + u" to the "_s + ordinal(b) + u" of "_s + name;
    if (hasGroup(m, 4))
        words += u" "_s + year(pyInt(m[4]));
    return u" "_s + words + u" "_s;
}

// Works for the long and the short phone pattern by walking whatever groups there are; an absent
// country code is skipped. The comma between the groups separates them in the reading.
QString phoneWords(const PyMatch &m)
{
    QStringList parts;
    for (int g = 1; g <= m.groupCount(); ++g) {
        if (!hasGroup(m, g))
            continue;
        parts.append(m[g] == u"800"_s ? u"eight hundred"_s : digits(m[g], u"oh"_s));
    }
    return u" "_s + parts.join(u", "_s) + u" "_s;
}

QString digitGroups(const QStringList &groups, const QString &zero = u"zero"_s)
{
    // One long group makes all of them be read digit by digit: "12 34" gives two numbers, but "12
    // 345" gives five digits.
    const bool small = std::all_of(groups.begin(), groups.end(),
                                   [](const QString &g) { return shortNumber(g) && g.size() <= 2; });
    QStringList out;
    for (const QString &g : groups)
        out.append(small ? cardinal(pyInt(g)) : digits(g, zero));
    return out.join(u" , "_s);
}

// Letters are spelled and figures read one at a time, run by run: "A12B" gives a spelled A, the
// digits of 12 and a spelled B.
QString alnumWords(const QString &text, const QString &zero = u"zero"_s)
{
    QStringList out;
    for (const QString &run : alnumRunsRe().findall(text))
        out.append(run.at(0).isDigit() ? digits(run, zero) : _spelled(run));
    return out.join(u' ');
}

bool allDigits(const QString &s)
{
    return isDigit(s);
}

// The fraction step's words for a / b, a date aside.
QString fractionReading(const BigInt &a, const BigInt &b)
{
    // "24/7" and equal pairs such as "50/50" are set phrases and take no fraction word.
    if ((a == BigInt(24) && b == BigInt(7)) || a == b)
        return cardinalBig(a) + u" "_s + cardinalBig(b);
    // The range is tested on the big numbers first, so the conversion to 64 bits cannot overflow.
    // "3/4" gets fraction words, while "3/1" and "150/7" fall through to "over".
    if (a > BigInt(0) && a < BigInt(100) && b > BigInt(1) && b <= BigInt(100))
        return fractionWords(a.toInt64(), b.toInt64());
    return cardinalBig(a) + u" over "_s + cardinalBig(b);
}

// "1000s", "10,000s": a round number with "s" is a plural of its scale
// ("thousands", "tens of thousands"); other round numbers take the plural of
// their words ("five hundreds") as decades do.
QString roundPlural(const PyMatch &m)
{
    const QString plain = QString(m[1]).remove(u',');
    if (plain.size() > 21) // past the scale words: digit by digit, as the glued reading gives
        return m[0];
    QStringList words = cardinalBig(pyBigInt(plain)).split(u' ');
    // True for a 1 followed by zeros alone: 1000 and 10000 pass, 500 does not and takes the plural
    // of its words.
    const bool power = plain.startsWith(u'1') && plain.count(u'0') == plain.size() - 1;
    if (!power)
        return u" "_s + pluralOf(words.join(u' ')) + u" "_s;
    if (words.first() == u"one"_s) // "one thousand", but "ten thousand"
        words.removeFirst();
    if (words.size() == 1)
        return u" "_s + pluralOf(words.first()) + u" "_s;
    // 10000 is "ten thousand" and becomes "tens of thousands"; 100000 has lost its "one" above and
    // becomes "hundreds of thousands".
    const QString first = words.takeFirst();
    return u" "_s + pluralOf(first) + u" of "_s + pluralOf(words.join(u' ')) + u" "_s;
}

} // namespace

QString Normalizer::_square(const PyMatch &m) const
{
    const QString unit = m[2];
    Pair entry;
    // Tested before the tables, so "in" beside a power is the inch whatever they hold.
    if (unit == u"in"_s)
        entry = {u"inch"_s, u"inches"_s};
    else if (_exactUnits.contains(unit))
        entry = _exactUnits.value(unit);
    else if (_units.contains(unit))
        entry = _units.value(unit);
    else
        return m[0]; // a unit the table lacks stays as written
    // The decimal comma is resolved before the test for one, so "1,0" counts as "1.0" and takes
    // the singular.
    const QString value = decimalComma(m[1]);
    const QString power = m[3];
    const bool square = power == u"²"_s || power == u"2"_s;
    const bool one = value == u"1"_s || value == u"1.0"_s;
    return u" "_s + numberWords(value) + u" "_s + (square ? u"square"_s : u"cubic"_s) + u" "_s
           + (one ? entry.first : entry.second) + u" "_s;
}

QString Normalizer::_measure(const PyMatch &m) const
{
    const QString unit = m[3];
    // The spelling as written is tried first, because case can tell two units apart; the
    // lower-case lookup catches the rest.
    Pair entry;
    if (_exactUnits.contains(unit))
        entry = _exactUnits.value(unit);
    else if (_units.contains(pyLower(unit)))
        entry = _units.value(pyLower(unit));
    else
        return m[0];
    // A single letter followed by a hyphen, an apostrophe or a slash is probably part of something
    // longer, so the text stays. At the end of the text the null character stands in and passes
    // the test.
    if (cpLen(unit) == 1) {
        const QChar after = m.end(3) < m.subject().size() ? m.subject().at(m.end(3)) : QChar();
        if (after == u'-' || after == u'\'' || after == u'/')
            return m[0];
    }
    const QString value = decimalComma(m[1]);
    // A range takes the plural whatever its numbers are.
    if (hasGroup(m, 2))
        return u" "_s + numberWords(value) + u" to "_s + numberWords(decimalComma(m[2])) + u" "_s + entry.second
               + u" "_s;
    const bool one = value == u"1"_s || value == u"1.0"_s;
    return u" "_s + numberWords(value) + u" "_s + (one ? entry.first : entry.second) + u" "_s;
}

// Decides whether "a/b" without a year is a date, and gives nothing when it should be read as a
// fraction. It uses _dayFirst and _fullSlash, so the date scan in _figures has to run before it.
std::optional<QString> Normalizer::_shortDate(const PyMatch &m) const
{
    static const QSet<QString> dateBefore = _words(
        u"on dated due until till by since from before after for shipped delivered arriving arrives arrive arrived expires expired ends ending starts starting begins beginning monday tuesday wednesday thursday friday saturday sunday mon tue tues wed thu thur thurs fri sat sun"_s);
    const QString g1 = m[1];
    const QString g2 = m[2];
    // More than two digits cannot be a day or a month; the test also keeps the conversions below
    // small.
    if (g1.size() > 2 || g2.size() > 2)
        return std::nullopt;
    const qint64 d = pyInt(g1);
    const qint64 e = pyInt(g2);
    const QStringList words = _before(m.subject(), m.start());
    const QString last = words.isEmpty() ? QString() : words.last();
    // After "card" the pair is an expiry month and year: "card expires 09/27" gives September and
    // 2027.
    if (d >= 1 && d <= 12 && e >= 20 && e <= 49 && words.contains(u"card"_s))
        return u" "_s + monthNames().at(int(d - 1)) + u" "_s + year(e + 2000) + u" "_s;
    const auto leadingZero = [](const QString &g) { return g.size() == 2 && g.at(0) == u'0'; };
    // These shapes settle it without any context: a leading zero as in "05/6", or a first number
    // that can only be a day, as in "25/12". "24/7" is kept out.
    bool date = leadingZero(g1) || leadingZero(g2) || (d >= 13 && d <= 31 && e <= 12 && !(d == 24 && e == 7));
    if (!date) {
        static const qint64 common[] = {2, 3, 4, 5, 6, 8, 10, 16, 32, 64, 100};
        const bool commonDenominator = d < e && std::find(std::begin(common), std::end(common), e) != std::end(common);
        // Otherwise a date needs a cue word right before it, or a full slash date somewhere in the
        // text. Likely fractions hold out against both, except after "on": "by 5/9" is a date, "by
        // 3/4" a fraction, "on 3/4" a date again.
        date = (dateBefore.contains(last) && (!commonDenominator || last == u"on"_s))
               || (_fullSlash && !commonDenominator && d != e);
    }
    if (!date)
        return std::nullopt;
    // A first number above 12 must be the day. Else the habit of the text decides, as long as the
    // second number can be a month, and month first is the default.
    const bool dayFirst = d > 12 || (_dayFirst && e <= 12);
    return dayFirst ? dateWords(e, d) : dateWords(d, e);
}

QString Normalizer::_fraction(const PyMatch &m) const
{
    // A pair taken for a date can still be out of range, and then the fraction reading is used.
    if (const auto date = _shortDate(m); date && !date->isEmpty())
        return *date;
    return u" "_s + fractionReading(pyBigInt(m[1]), pyBigInt(m[2])) + u" "_s;
}

QString Normalizer::_fractionMeasure(const PyMatch &m) const
{
    static const QStringList mixedDenominators = {u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"8"_s, u"10"_s, u"16"_s};
    const QString unit = m[4];
    Pair entry;
    if (_exactUnits.contains(unit))
        entry = _exactUnits.value(unit);
    else if (_units.contains(pyLower(unit)))
        entry = _units.value(pyLower(unit));
    else
        return m[0];
    if (cpLen(unit) == 1) {
        const QChar after = m.end(4) < m.subject().size() ? m.subject().at(m.end(4)) : QChar();
        if (after == u'-' || after == u'\'' || after == u'/')
            return m[0];
    }
    const QString numerator = m[2];
    const QString denominator = m[3];
    if (hasGroup(m, 1)) {
        // The mixed-fraction step's own shape and wording: "two and a half".
        const qint64 n = smallInt(numerator);
        const qint64 d = smallInt(denominator);
        // "2 1/2" before a unit becomes "two and a half" with the plural name. It needs a proper
        // fraction with a one-digit numerator and a listed denominator; other mixed numbers go on
        // to the general reading below.
        if (numerator.size() == 1 && mixedDenominators.contains(denominator) && n >= 1 && n < d)
            return u" "_s + numberWords(m[1]) + u" and "_s + fractionWords(n, d, true) + u" "_s + entry.second
                   + u" "_s;
    }
    // A fraction before a unit is never a date; below one it takes the unit in
    // the singular ("one half ounce"), as "one half cup" does.
    const BigInt a = pyBigInt(numerator);
    const BigInt b = pyBigInt(denominator);
    const bool belowOne = a > BigInt(0) && a < b;
    // Here the whole number goes back in figures, not in words.
    const QString whole = hasGroup(m, 1) ? m[1] + u" "_s : QString();
    return whole + u" "_s + fractionReading(a, b) + u" "_s + (belowOne ? entry.first : entry.second) + u" "_s;
}

QString Normalizer::_slashDate(const PyMatch &m) const
{
    const qint64 a = smallInt(m[1]);
    const qint64 b = smallInt(m[2]);
    // "25/12/2024" is day first on its own evidence, while "5/6/2024" follows the habit found in
    // the text. A pair that fits neither order, such as 13/14, fails in dateWords and stays as
    // written.
    const bool dayFirst = (a > 12 && b <= 12) || (_dayFirst && b <= 12);
    const auto words = dayFirst ? dateWords(b, a, m[3]) : dateWords(a, b, m[3]);
    return words.value_or(m[0]);
}

// Turns "9.00 to 17.30" into "9:00 to 17:30" for the time steps that follow. Figures like these
// may also be prices or decimals, so a word about opening or booking must come before them.
QString Normalizer::_dotTimes(const PyMatch &m) const
{
    static const QSet<QString> clockWords = _words(
        u"window slot open opens opening hours shift session served service available booked appointment delivery arrive arrives arriving"_s);
    if (smallInt(m[1]) > 23 || smallInt(m[4]) > 23)
        return m[0];
    bool clock = false;
    for (const QString &w : _before(m.subject(), m.start()))
        clock = clock || clockWords.contains(w);
    if (!clock || _dotTimesFollowing->match(m.subject(), m.end()))
        return m[0];
    return m[1] + u":"_s + m[2] + m[3] + m[4] + u":"_s + m[5];
}

// Gives the reading of a hyphenated code, or nothing when the text is more likely a range, a
// compound word or a measure. In that case the hyphens remain for the later range passes.
std::optional<QString> Normalizer::_codeWords(const QStringList &parts, const PyMatch &m) const
{
    static const PyRe ordinalGroup(u"\\d+(?:s|st|nd|rd|th)"_s);
    static const PyRe digitsLetters(u"\\d+[A-Za-z]+"_s);
    const QString joinedParts = parts.join(QString());
    if (!digitRe().search(joinedParts))
        return std::nullopt;
    // One letter per part: d for figures alone, m for a part with figures among other characters,
    // u for capitals, l for any other letters, mixed case included.
    QStringList kinds;
    for (const QString &p : parts) {
        if (allDigits(p))
            kinds.append(u"d"_s);
        else if (digitRe().search(p))
            kinds.append(u"m"_s);
        else if (isUpper(p))
            kinds.append(u"u"_s);
        else
            kinds.append(u"l"_s);
    }
    const bool allD = std::all_of(kinds.begin(), kinds.end(), [](const QString &k) { return k == u"d"_s; });
    if (allD) {
        // Two bare numbers are usually a range, so without "#" they need a reason to be a code: a
        // leading zero, four or more digits on both sides, or words that announce an identifier.
        // "10-20" is declined, and "1990-2000" too, as both look like years; "4521-8830" is read
        // as a code.
        if (parts.size() == 2 && !m.group(1)) {
            const bool zeroLead = std::any_of(parts.begin(), parts.end(),
                                              [](const QString &p) { return p.size() >= 2 && p.at(0) == u'0'; });
            if (!zeroLead) {
                const auto isYear = [](const QString &p) {
                    if (p.size() != 4)
                        return false;
                    const qint64 v = pyInt(p);
                    return v >= 1000 && v <= 2100;
                };
                const qsizetype shorter = std::min(parts.at(0).size(), parts.at(1).size());
                const auto kind = _identifier(m.subject(), m.start());
                const bool read = (shorter > 3 && !(isYear(parts.at(0)) && isYear(parts.at(1))))
                                  || (kind && (*kind == u"strong"_s || *kind == u"pin"_s));
                if (!read)
                    return std::nullopt;
            }
        }
        return digitGroups(parts);
    }
    // Letters then figures, as in "B-52": a spelled letter and a number. A longer part that is not
    // in capitals, or one that reads as a word, makes it a compound and not a code.
    if (parts.size() == 2 && (kinds.at(0) == u"u"_s || kinds.at(0) == u"l"_s) && kinds.at(1) == u"d"_s) {
        if ((kinds.at(0) == u"l"_s && cpLen(parts.at(0)) > 1) || _readsAsWord(parts.at(0)))
            return std::nullopt;
        if (shortNumber(parts.at(1)))
            return _spelled(parts.at(0)) + u" "_s + cardinalOf(parts.at(1)); // no 64-bit wrap
        return _spelled(parts.at(0)) + u" , "_s + digits(parts.at(1));
    }
    // Figures first is often a compound or a measure range: "5-day", "3-D" and "10-20mm" are all
    // declined.
    if (parts.size() == 2 && kinds.at(0) == u"d"_s) {
        if (kinds.at(1) == u"l"_s || cpLen(parts.at(1)) == 1 || digitsLetters.fullmatch(parts.at(1)))
            return std::nullopt;
    }
    // A lower-case or mixed part of three letters or more, or an ordinal such as "21st", marks
    // ordinary text.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (kinds.at(i) == u"l"_s && cpLen(parts.at(i)) > 2)
            return std::nullopt;
        if (kinds.at(i) == u"m"_s && ordinalGroup.fullmatch(parts.at(i)))
            return std::nullopt;
    }
    const bool anyUpper =
        std::any_of(joinedParts.begin(), joinedParts.end(), [](QChar c) { return cpIsUpper(c.unicode()); });
    // Without one capital anywhere, parts that contain letters are not trusted to be a code.
    if (!anyUpper && (kinds.contains(u"l"_s) || kinds.contains(u"m"_s)))
        return std::nullopt;
    QStringList out;
    // Capitals up to three characters are spelled, and up to five if they are not a known word;
    // longer parts and known words of four or five letters stay to be read as words.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &p = parts.at(i);
        const QString &k = kinds.at(i);
        if (k == u"d"_s)
            out.append(digits(p));
        else if (k == u"m"_s)
            out.append(alnumWords(p));
        else if ((cpLen(p) <= 3 || !_isWord(pyLower(p))) && cpLen(p) <= 5)
            out.append(_spelled(p));
        else
            out.append(p);
    }
    return out.join(u" , "_s);
}

// "#" before the code is spoken as "number"; a declined code returns exactly as it stood.
QString Normalizer::_code(const PyMatch &m) const
{
    const auto words = _codeWords(m[2].split(u'-'), m);
    if (!words)
        return m[0];
    return (m.group(1) ? u" number "_s : u" "_s) + *words + u" "_s;
}

// Reads groups parted by blanks as a phone number, a code or one large number, and leaves them
// alone when nothing speaks for any of these. The pattern puts the groups in "core" when two
// capitals lead them and in "core2" otherwise.
QString Normalizer::_grouped(const PyMatch &m) const
{
    QString core = namedOr(m, u"core");
    if (core.isEmpty())
        core = namedOr(m, u"core2");
    const QStringList parts = core.split(u' ');
    QString lead = namedOr(m, u"lead");
    QString trail = namedOr(m, u"trail");
    QString prefix;
    QString suffix;
    // "IN 20 30" starts with a word, not with code letters. It is put back unspelled around the
    // result, and clearing both letter groups makes the figures face the same tests as if they
    // stood alone.
    if (!lead.isEmpty() && capitalWords().contains(lead)) {
        prefix = lead + u" "_s;
        suffix = trail.isEmpty() ? QString() : u" "_s + trail;
        lead.clear();
        trail.clear();
    }
    const bool plus = !namedOr(m, u"plus").isEmpty();
    const auto kind = _identifier(m.subject(), m.start());
    const bool digitsOnly = std::all_of(parts.begin(), parts.end(), allDigits);
    if (digitsOnly && !plus && lead.isEmpty()) {
        const bool followed = _counted(m.subject(), m.end()) || _unitAhead->match(m.subject(), m.end());
        const bool thousands = parts.at(0).at(0) != u'0' && parts.at(0).size() <= 3
                               && std::all_of(parts.begin() + 1, parts.end(),
                                              [](const QString &p) { return p.size() == 3; });
        // "12 000" is one number written with blanks, so it gets commas and is left in figures for
        // later passes. When the last group is not "000" it takes three groups and a unit or
        // counted thing behind them to be sure.
        if (!kind && thousands && (parts.last() == u"000"_s || (followed && parts.size() >= 3)))
            return prefix + parts.join(u',') + suffix;
        // With no announcing word, two groups, or short ones such as "1 2 3", stay as written. A
        // first group like "07", with a leading zero, skips this test.
        if (!kind && (parts.at(0).size() == 1 || parts.at(0).at(0) != u'0')) {
            const bool anyLong = std::any_of(parts.begin(), parts.end(), [](const QString &p) { return p.size() > 2; });
            if (parts.size() < 3 || !anyLong)
                return m[0];
        }
    }
    if (!digitsOnly && !plus && lead.isEmpty() && !kind)
        return m[0];
    qsizetype total = 0;
    for (const QString &p : parts)
        total += p.size();
    // Phone numbers say "oh" for zero. Besides a plus or a phone word, ten digits or more with a
    // zero in front count as one: "0123 456 789" has exactly ten.
    const bool oh = plus || (kind && *kind == u"phone"_s)
                    || (digitsOnly && parts.at(0).startsWith(u'0') && total >= 10);
    const QString zero = oh ? u"oh"_s : u"zero"_s;
    QString body;
    if (digitsOnly) {
        body = digitGroups(parts, zero);
    } else {
        QStringList read;
        for (const QString &p : parts)
            read.append(allDigits(p) ? digits(p, zero) : alnumWords(p, zero));
        body = read.join(u" , "_s);
    }
    if (!lead.isEmpty())
        body = _spelled(lead) + u" , "_s + body;
    if (!trail.isEmpty())
        body += u" , "_s + _spelled(trail);
    return prefix + (plus ? u" plus "_s : u" "_s) + body + u" "_s + suffix;
}

// In a table entry "-" means that the form is dropped and leaves a blank, and a piece that starts
// with "*" is spelled without the star.
QString Normalizer::_chatForm(const PyMatch &m) const
{
    const auto found = _chat.constFind(pyLower(m[0]));
    if (found == _chat.constEnd())
        return m[0];
    if (*found == u"-"_s)
        return u" "_s;
    QStringList out;
    for (const QString &piece : pySplit(*found))
        out.append(piece.startsWith(u'*') ? _spelled(piece.mid(1)) : piece);
    return u" "_s + out.join(u' ') + u" "_s;
}

// Runs the passes one after another over a single text, so each sees the output of those before
// it. Their order is part of the logic: early passes normalise the notation, longer shapes are
// read before the shorter ones they contain, and what has become words no longer matches a figure
// pattern.
QString Normalizer::_figures(const QString &input)
{
    static const PyRe formulaEnd(
                  uR"RE((?<![\w$])(?<!\d\s)\$(?:(?=[^\s\d$.,;:!?)])[^$\n]{0,80}|(?=\d)[^$\n]{0,80}[=^_\\{}+*/<>][^$\n]{0,80}|(?=\s)[^$\n]{0,80}[=^_\\{}+*<>][^$\n]{0,80})\d\s?\$(?![\w$]))RE"_s);
    static const PyRe continental(uR"RE((?<![\w.,])([1-9]\d{0,2}(?:\.\d{3})+),(\d{1,2})(?!\d|[.,]\d))RE"_s);
    static const PyRe commaAfterSign(
                  uR"RE(((?:[$£€¥₹]|(?<![A-Za-z])(?:USD|EUR|GBP|JPY|INR|CHF|CAD|AUD|CNY))\s?-?\d+),(\d{1,2})(?!\d|[.,]\d))RE"_s);
    static const PyRe commaBeforeSign(
                  uR"RE((?<![\w.,])(\d+),(\d{1,2})(?=\s?(?:%|[$£€¥₹](?![\w$£€¥₹])|(?:USD|EUR|GBP|JPY|INR|CHF|CAD|AUD|CNY)(?![A-Za-z]))))RE"_s);
    static const PyRe moneyRe(
                  uR"RE((?:(?<![\w.])(?P<minus>-)\s?)?(?P<symbol>[$£€¥₹]|(?<![A-Za-z])(?:USD|EUR|GBP|JPY|INR|CHF|CAD|AUD|CNY)(?![A-Za-z]))\s?(?P<inner>-)?(?P<whole>\d{1,3}(?:,\d{3})+|\d+|(?=\.\d))(?:\.(?P<fraction>\d+))?(?:\s?(?P<scale>thousand|million|billion|trillion|bn|[kKmMbB])(?![A-Za-z]))?)RE"_s);
    static const PyRe rangeBeforeSign(
                  uR"RE((?<![\w.,-])(\d[\d,]*(?:\.\d+)?)-(?=\d[\d,]*(?:\.\d+)?\s?(?:[$£€¥₹](?![\w$£€¥₹])|(?:USD|EUR|GBP|JPY|INR|CHF|CAD|AUD|CNY)(?![A-Za-z]))))RE"_s);
    // The last lookahead keeps a sign that introduces the next amount from being taken as the end
    // of this one.
    static const PyRe moneyAfter(
                  uR"RE((?:(?<![\w.])(?P<minus>-)\s?)?(?<![\w.,^])(?P<whole>\d{1,3}(?:,\d{3})+|[1-9]\d{0,2}(?: \d{3})+|\d+)(?:\.(?P<fraction>\d+))?\s?(?P<symbol>[$£€¥₹](?![\w$£€¥₹])|(?:USD|EUR|GBP|JPY|INR|CHF|CAD|AUD|CNY)(?![A-Za-z])))RE"_s);
    static const PyRe cents(uR"RE((?<![\w.])(\d[\d,]*(?:\.\d+)?)\s?¢)RE"_s);
    static const PyRe zone(
                  uR"RE((\d{1,2}:[0-5]\d(?:\s?[AaPp]\.?[Mm]\.?)?|\b\d{1,2}\s?[AaPp]\.?[Mm]\.?)\s(ET|CT|MT|PT|EST|EDT|CST|CDT|MST|MDT|PST|PDT|GMT|UTC|BST|CET|CEST|IST|AEST|AEDT|JST)\b)RE"_s);
    static const PyRe dotHalfDay(uR"RE((?<![\d.,:])(\d{1,2})\.([0-5]\d)(?=\s?[AaPp]\.?[Mm]\b))RE"_s);
    static const PyRe dotTimesRe(
                  uR"RE((?<![\d.,:])(\d{1,2})\.(00|15|30|45)(\s?(?:to|until|till|and|[-—])\s?)(\d{1,2})\.(00|15|30|45)(?!\d|\.\d))RE"_s);
    static const PyRe clockRange(
                  uR"RE((\d{1,2}:[0-5]\d(?:\s?[AaPp]\.?[Mm]\.?)?|\b\d{1,2}\s?[AaPp]\.?[Mm]\.?)\s?[-—]\s?(?=\d{1,2}(?::[0-5]\d|\s?[AaPp]\.?[Mm]\b)))RE"_s);
    static const PyRe ratioRe(uR"RE((?<![\d:.,])(\d{1,3}):(\d{1,3}(?:,\d{3})+|\d+)(?![\d:]|[.,]\d))RE"_s);
    // The minutes must be 00 to 59, and no colon or digit may touch either end, so part of a
    // longer chain is not read as a time.
    static const PyRe timeRe(
                  uR"RE((?<![\d:])(\d{1,2}):([0-5]\d)(?::([0-5]\d))?(?:\s?([AaPp])\.[Mm]\.?|\s?([AaPp])[Mm]\b)?(?![\d:]))RE"_s);
    static const PyRe hourRe(uR"RE((?<![\d.:,])(\d{1,2})(?:\s?([AaPp])\.[Mm]\.?|\s?([AaPp])[Mm]\b)(?![A-Za-z]))RE"_s);
    static const PyRe seenDates(uR"RE((?<![\d/.])(\d{1,2})/(\d{1,2})(?:/(?:\d{4}|\d{2}))?(?![\d/]))RE"_s);
    static const PyRe fullSlashDate(uR"RE((?<![\d/])\d{1,2}/\d{1,2}/(?:\d{4}|\d{2})(?![\d/]))RE"_s);
    static const PyRe isoDate(uR"RE((?<![\d-])(\d{4})-(\d{1,2})-(\d{1,2})(?![\d-]))RE"_s);
    static const PyRe isoSlashDate(uR"RE((?<![\d/])(\d{4})/(\d{1,2})/(\d{1,2})(?![\d/]))RE"_s);
    static const PyRe dotDateRe(uR"RE((?<![\d.])(\d{1,2})\.(\d{1,2})\.(\d{4})(?!\d|\.\d))RE"_s);
    static const PyRe slashDateRe(uR"RE((?<![\d/])(\d{1,2})/(\d{1,2})/(\d{4}|\d{2})(?![\d/]))RE"_s);
    static const PyRe monthDays(u"\\b("_s + monthPattern()
                                 + uR"RE()\.?\s+(\d{1,2})(?:st|nd|rd|th)?\s?[-—]\s?(\d{1,2})(?:st|nd|rd|th)?(?:,?\s+(\d{4}))?(?![\d:]))RE"_s);
    static const PyRe daysMonth(uR"RE((?<![\d.,/:-])(\d{1,2})(?:st|nd|rd|th)?\s?[-—]\s?(\d{1,2})(?:st|nd|rd|th)?\s+()RE"_s
                                 + monthPattern() + uR"RE()\b(?:,?\s+(\d{4}))?)RE"_s);
    static const PyRe monthDay(u"\\b("_s + monthPattern()
                                + uR"RE()\.?\s+(\d{1,2})(?:st|nd|rd|th)?(?:,?\s+(\d{4}))?(?![\d:]))RE"_s);
    static const PyRe dayMonthRe(uR"RE((?<![\d.,/:-])(\d{1,2})(?:st|nd|rd|th)?\s+()RE"_s + monthPattern()
                                  + uR"RE()\b(\.(?=\s+[a-z\d]))?(?:,?\s+(\d{4}))?)RE"_s);
    static const PyRe phoneRe(uR"RE((?<![\d-])(?:\+?(1)[-.\s])?\(?(\d{3})\)?[-.\s](\d{3})[-.\s](\d{4})(?![\d-]))RE"_s);
    static const PyRe shortPhone(uR"RE((?<![\w.,-])(\d{3})-(\d{4})(?![\w-]))RE"_s);
    static const PyRe versionRe(
        uR"RE((?<![\w.])([vV])?(\d+(?:\.\d+){2,})(?:-(\d+)(?![\w-]|\.\d)|([A-Za-z]+\d*)(?!\w|\.\d))?(?![\w]))RE"_s);
    static const PyRe vVersion(uR"RE((?<![\w.])([vV])(\d+)\.(\d{2,3})(?!\d|\.\d|\w))RE"_s);
    static const PyRe namedVersion(
        uR"RE(\b(version|ver|release|firmware|patch|kernel|build|python|node|nodejs|ios|ipados|macos|watchos|tvos|android|chrome|firefox|safari|java|php|ruby|rust|swift|kotlin|golang|django|rails|react|angular|vue|docker|kubernetes|ubuntu|debian|fedora|windows|linux|postgres|postgresql|mysql|redis|numpy|pytorch|tensorflow|cuda|xcode|gcc|clang|unity|minecraft|typescript|bluetooth|usb|hdmi|opengl|vulkan|directx|upgrade[ds]?|update[ds]?|downgrade[ds]?)(\.?\s(?:(?:from|to)\s)?)(\d+)\.(\d{2,3})(?:(\s(?:to|or|and)\s)(\d+)\.(\d{2,3}))?(?!\d|\.\d|\s?%|\s(?:percent|million|billion)\b))RE"_s,
        PyReOptions{.ascii = false, .ignoreCase = true});
    static const PyRe codeRe(uR"RE((?<![\w.,/-])(#)?([A-Za-z0-9]+(?:-[A-Za-z0-9]+)+)(?![\w-]|[.,]\d))RE"_s);
    static const PyRe slashed(uR"RE((?<![\w.,/-])(\d+(?:/\d+){2,})(?![\w/]|[.,]\d))RE"_s);
    // At least two groups are needed, and each must contain a digit; a percent or degree sign
    // behind them rules the match out.
    static const PyRe groupedRe(
                  uR"RE((?<![\w.,:/#+-])(?P<plus>\+)?(?:(?P<lead>[A-Z]{2}) (?P<core>[A-Z0-9]*\d[A-Z0-9]*(?: [A-Z0-9]*\d[A-Z0-9]*)+)(?: (?P<trail>[A-Z]{2})(?![\w]))?|(?P<core2>[A-Z0-9]*\d[A-Z0-9]*(?: [A-Z0-9]*\d[A-Z0-9]*)+))(?![\w]|[.,:/-]\d|\s?[%°]))RE"_s);
    static const PyRe minusRe(uR"RE((?<![\w.])-(?=\d))RE"_s);
    static const PyRe byRe(
                  uR"RE((?:(?<=\d)\s?[xX×]|×)\s?(?=\d[\d.,]*\s?(?:mm|cm|km|m|ft|in|inch|inches|feet|foot|metres?|meters?|yards?|yd|px|pixels?)\b))RE"_s);
    static const PyRe timesRe(uR"RE((?<=\d)\s[xX×]\s(?=\d))RE"_s);
    static const PyRe chatFormRe(uR"RE((?<![\w/'])[A-Za-z0-9/]*[0-9/][A-Za-z0-9/]*(?![\w/']))RE"_s);
    static const PyRe roundPlurals(uR"RE((?<![\w.,'])([1-9]0{2,}|[1-9]\d{0,2}(?:,000)+)'?s\b)RE"_s);
    static const PyRe decades(uR"RE((?<![\w.])'?(\d{2}|\d{4})'?s\b)RE"_s);
    static const PyRe ordinalRe(uR"RE((?<![\w.])(\d+)(?:st|nd|rd|th)\b)RE"_s);
    static const PyRe resolution(uR"RE((?<![\w.])(144|240|360|480|540|576|720|900|1080|1440|2160|4320)([pi])\b)RE"_s);
    static const PyRe percent(uR"RE((\d[\d,]*(?:\.\d+)?)\s?%)RE"_s);
    static const PyRe mixedFractionRe(uR"RE((?<![\d/.,-])(\d+) (\d)/(2|3|4|5|6|8|10|16)(?![\d/]|\.\d))RE"_s);
    static const PyRe fractionRe(uR"RE((?<![\d/.])(\d+)/(\d+)(?![\d/]|\.\d))RE"_s);
    static const PyRe yearRange(uR"RE((?<![\w.,-])(\d{4})[-–](\d{4})(?![\w.,-]))RE"_s);
    static const PyRe rangeRe(uR"RE((?<![\w.,-])(\d+)[-–](\d+)(?![\w-]|[.,]\d))RE"_s);
    static const PyRe timesSuffix(uR"RE((?<![\w.])(\d+)x\b)RE"_s);
    static const PyRe power(uR"RE((?<=\d)\^(?=\d))RE"_s);

    // The words are captured by value because the returned function outlives the argument.
    const auto constant = [](const QString &words) { return [words](const PyMatch &) { return words; }; };
    QString t = input;
    // The closing "$" of a formula that ends in a figure looks like a price with the sign behind.
    // Replacing it by a mark hides it from the money passes.
    t = formulaEnd.sub(t, [](const PyMatch &m) { return m[0].chopped(1) + QChar(formulaMark); });
    t = continental.sub(t, [](const PyMatch &m) -> QString {
        const QStringList parts = m[1].split(u'.');
        // Four groups that are all below 256 may be a network address, so they keep their stops;
        // otherwise "1.234,56" becomes "1,234.56".
        if (parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](const QString &p) { return pyInt(p) < 256; }))
            return m[0];
        return parts.join(u',') + u"."_s + m[2];
    });
    // Decimal commas beside a sign must turn into points before the money passes, or "€12,50"
    // would be cut at the comma.
    t = commaAfterSign.subTemplate(t, u"\\1.\\2"_s);
    t = commaBeforeSign.subTemplate(t, u"\\1.\\2"_s);
    t = moneyRe.sub(t, moneyWords);
    // Has to come before the sign-behind pass: in "10-20 $" the hyphen is only known to be a range
    // while the sign still follows the second number.
    t = rangeBeforeSign.subTemplate(t, u"\\1 to "_s);
    t = moneyAfter.sub(t, moneyWords);
    t = cents.sub(t, [](const PyMatch &m) {
        return u" "_s + numberWords(m[1]) + u" "_s + (m[1] == u"1"_s ? u"cent"_s : u"cents"_s) + u" "_s;
    });
    // The zone is spelled while the time is still in figures, since the pattern needs them to
    // recognise it. The time itself is left for its own pass.
    t = zone.sub(t, [](const PyMatch &m) { return m[1] + u" "_s + _spelled(m[2]); });
    t = dotHalfDay.subTemplate(t, u"\\1:\\2"_s);
    t = dotTimesRe.sub(t, [this](const PyMatch &m) { return _dotTimes(m); });
    // Also needs both times in figures, so it runs before they become words.
    t = clockRange.subTemplate(t, u"\\1 to "_s);
    t = ratioRe.sub(t, [](const PyMatch &m) -> QString {
        static const QSet<QString> ratioWords = _words(u"ratio ratios scale odds aspect mix split proportion"_s);
        const QString a = m[1];
        const QString b = m[2];
        // "4:30" could be a time and stays for the time pass unless a word such as "odds" or
        // "ratio" is near. "16:9" has one digit after the colon, cannot be a time and is read as a
        // ratio at once.
        if (a.size() <= 2 && b.size() == 2 && b.at(0) >= u'0' && b.at(0) <= u'5') {
            bool ratio = false;
            for (const QString &w : _before(m.subject(), m.start(), 3))
                ratio = ratio || ratioWords.contains(w);
            if (const auto next = wordAhead(m.subject(), m.end()))
                ratio = ratio || ratioWords.contains(pyLower(*next));
            if (!ratio)
                return m[0];
        }
        return u" "_s + numberWords(a) + u" to "_s + numberWords(b) + u" "_s;
    });
    t = timeRe.sub(t, timeWords);
    t = hourRe.sub(t, [](const PyMatch &m) {
        return u" "_s + cardinal(smallInt(m[1])) + u" "_s + halfDayWords(m, groupOr(m, 2), groupOr(m, 3));
    });

    // Date pre-scan: which way round this text writes its slash dates.
    bool dayFirstSeen = false;
    bool monthFirstSeen = false;
    // "25/12" is evidence for day first and "12/25" for month first; "5/6" says nothing, and
    // "24/7" is no date at all.
    for (const PyMatch &m : seenDates.finditer(t)) {
        const qint64 first = smallInt(m[1]);
        const qint64 second = smallInt(m[2]);
        if (first == 24 && second == 7)
            continue;
        dayFirstSeen = dayFirstSeen || (first > 12 && second <= 12);
        monthFirstSeen = monthFirstSeen || (second > 12 && first <= 12);
    }
    // Mixed evidence falls back to month first. Both flags are set anew for each text and must be
    // ready before the slash dates are read, because that pass removes the full dates looked for
    // here.
    _dayFirst = dayFirstSeen && !monthFirstSeen;
    _fullSlash = fullSlashDate.search(t).has_value();

    const auto iso = [](const PyMatch &m) {
        return dateWords(smallInt(m[2]), smallInt(m[3]), m[1]).value_or(m[0]);
    };
    t = isoDate.sub(t, iso);
    t = isoSlashDate.sub(t, iso);
    t = dotDateRe.sub(t, [](const PyMatch &m) {
        qint64 day = smallInt(m[1]);
        qint64 month = smallInt(m[2]);
        // Day first is the rule for dates with stops, but "12.25.2024" has no month 25, so the two
        // are swapped.
        if (month > 12 && day <= 12)
            std::swap(day, month);
        return dateWords(month, day, m[3]).value_or(m[0]);
    });
    t = slashDateRe.sub(t, [this](const PyMatch &m) { return _slashDate(m); });
    // Day ranges come before single days, or "May 3-5" would lose "May 3" to the single-day pass.
    t = monthDays.sub(t, daysOfMonth);
    t = daysMonth.sub(t, daysOfMonth);
    t = monthDay.sub(t, [](const PyMatch &m) {
        return dateWords(monthOf(m[1]), smallInt(m[2]), m.group(3)).value_or(m[0]);
    });
    t = dayMonthRe.sub(t, [](const PyMatch &m) -> QString {
        const auto words = dateWords(monthOf(m[2]), smallInt(m[1]), m.group(4), true);
        if (!words)
            return m[0];
        // A stop after a full month name belongs to the sentence and is put back; after "Jan." it
        // belongs to the abbreviation and is dropped.
        const bool stop = m.group(3).has_value() && monthNames().contains(m[2]);
        return *words + (stop ? u". "_s : QString());
    });
    // The long form goes first, as the short one could otherwise take the last seven digits of a
    // longer number.
    t = phoneRe.sub(t, phoneWords);
    t = shortPhone.sub(t, phoneWords);
    // Runs after the dates, so "5.6.2024" is no longer here to be read as a version. Groups 3 and
    // 4 hold what follows the numbers, either a build number or a release letter.
    t = versionRe.sub(t, [this](const PyMatch &m) {
        QStringList parts;
        for (const QString &p : m[2].split(u'.'))
            parts.append(versionPart(p));
        QString out = u" "_s;
        if (m.group(1))
            out += _spelled(m[1]) + u" "_s;
        out += parts.join(u" point "_s);
        if (hasGroup(m, 3))
            out += u" dash "_s + numberWords(m[3]);
        if (hasGroup(m, 4)) // a release letter: "1.1.1i", "3.11.0b1"
            out += u" "_s + _gluedWords(m[4]);
        return out + u" "_s;
    });
    t = vVersion.sub(t, [](const PyMatch &m) {
        return u" "_s + _spelled(m[1]) + u" "_s + cardinalOf(m[2]) + u" point "_s + minor(m[3]) + u" "_s;
    });
    // The product name and the gap are kept as written. Groups 5 to 7 exist only when a second
    // version follows, as in "3.9 to 3.10".
    t = namedVersion.sub(t, [](const PyMatch &m) {
        QString out = m[1] + m[2] + cardinalOf(m[3]) + u" point "_s + minor(m[4]);
        if (hasGroup(m, 5))
            out += m[5] + cardinalOf(m[6]) + u" point "_s + minor(m[7]);
        return out + u" "_s;
    });
    // Codes come before the minus and range passes, because they need their hyphens; what _code
    // declines is still whole for those passes.
    t = codeRe.sub(t, [this](const PyMatch &m) { return _code(m); });
    t = slashed.sub(t, [](const PyMatch &m) { return u" "_s + digitGroups(m[1].split(u'/')) + u" "_s; });
    t = groupedRe.sub(t, [this](const PyMatch &m) { return _grouped(m); });
    // A hyphen right after a word character or a stop is left alone, so "3-5" survives for the
    // range pass.
    t = minusRe.sub(t, constant(u" minus "_s));
    // "by" is tried before "times", since "3 x 4 m" is a size while "3 x 4" is a product.
    t = byRe.sub(t, constant(u" by "_s));
    t = timesRe.sub(t, constant(u" times "_s));
    t = chatFormRe.sub(t, [this](const PyMatch &m) { return _chatForm(m); });
    // Must precede the decades, whose four digits would also fit "1000s" and read it as a year.
    t = roundPlurals.sub(t, roundPlural);
    t = decades.sub(t, [](const PyMatch &m) {
        const qint64 v = pyInt(m[1]);
        // "1990s" takes the plural of the year reading, "'90s" that of the plain number.
        return u" "_s + pluralOf(m[1].size() == 4 ? year(v) : cardinal(v)) + u" "_s;
    });
    t = ordinalRe.sub(t, [](const PyMatch &m) { return u" "_s + ordinalOf(m[1]) + u" "_s; });
    t = resolution.sub(t, [](const PyMatch &m) {
        return u" "_s + pairs(pyInt(m[1])) + u" "_s + _spelled(m[2]) + u" "_s;
    });
    t = percent.sub(t, [](const PyMatch &m) { return u" "_s + numberWords(m[1]) + u" percent "_s; });
    t = _areaPlain->sub(t, [this](const PyMatch &m) { return _square(m); });
    // A fraction with a unit is read before the bare fractions, which could take it for a date.
    t = _fractionUnit->sub(t, [this](const PyMatch &m) { return _fractionMeasure(m); });
    t = _unit->sub(t, [this](const PyMatch &m) { return _measure(m); });
    t = mixedFractionRe.sub(t, [](const PyMatch &m) -> QString {
        const qint64 n = smallInt(m[2]);
        const qint64 d = smallInt(m[3]);
        // An improper fraction stays here, and the next pass then reads its "a/b" part without the
        // whole number.
        if (n < 1 || n >= d)
            return m[0];
        return u" "_s + numberWords(m[1]) + u" and "_s + fractionWords(n, d, true) + u" "_s;
    });
    t = fractionRe.sub(t, [this](const PyMatch &m) { return _fraction(m); });
    // Two four-digit numbers are read as years first; the general range pass after it would read
    // them as plain numbers.
    t = yearRange.sub(t, [](const PyMatch &m) {
        return u" "_s + year(pyInt(m[1])) + u" to "_s + year(pyInt(m[2])) + u" "_s;
    });
    t = rangeRe.sub(t, [](const PyMatch &m) {
        return u" "_s + numberWords(m[1]) + u" to "_s + numberWords(m[2]) + u" "_s;
    });
    t = timesSuffix.sub(t, [](const PyMatch &m) { return u" "_s + numberWords(m[1]) + u" times "_s; });
    // Needs figures on both sides, as in "2^8", so a caret elsewhere stays.
    t = power.sub(t, constant(u" to the power of "_s));
    return t;
}

} // namespace tolvi::normaliser
