#pragma once

#include <QByteArray>
#include <QString>

#include <compare>

// Numbers as the English words the built-in voice speaks: lower-case words
// joined by single spaces, compound tens as two words ("twenty one"), never an
// "and". Texts are UTF-16; "characters" are code points. The functions that
// parse throw FormatError "invalid literal for int()" (see pyInt).
namespace tolvi::normaliser {

// A non-negative or negative integer of any size, kept as decimal digits: all
// the number readers need is comparison, negation, a split at 10^18 and text.
class BigInt
{
public:
    BigInt() = default;
    explicit BigInt(qint64 value);
    // ASCII digits, optionally after one '-'; Q_ASSERTs the form.
    static BigInt fromDecimal(QByteArrayView text);

    bool isNegative() const { return m_negative; }
    BigInt negated() const;
    QByteArray decimal() const; // without sign
    // Only when the value fits in 64 bits.
    qint64 toInt64() const;
    // Truncating quotient and remainder by 10^k, for a non-negative value.
    BigInt dividedByPow10(int k) const;
    BigInt remainderPow10(int k) const;

    friend std::strong_ordering operator<=>(const BigInt &a, const BigInt &b);
    friend bool operator==(const BigInt &a, const BigInt &b) = default;

private:
    bool m_negative = false;
    QByteArray m_digits = "0"; // no leading zeros
};

QString numberWords(const QString &text);
QString cardinal(qint64 n);
QString cardinalOf(const QString &text);
QString cardinalBig(const BigInt &n);
BigInt pyBigInt(const QString &text);
QString year(qint64 n);
QString pairs(qint64 n);
QString digits(const QString &text, const QString &zero = QStringLiteral("zero"));
QString ordinal(qint64 n);
QString ordinalOf(const QString &text);
// The cardinal words with the last one made ordinal.
QString _ordinalOf(const QString &words);
QString fractionWords(qint64 numerator, qint64 denominator, bool article = false);
QString duration(qint64 hours, qint64 minutes, qint64 seconds);
QString versionPart(const QString &text);
QString minor(const QString &text);
QString pluralOf(const QString &words);
qint64 smallInt(const QString &text);
bool shortNumber(const QString &text);
qsizetype cpLen(const QString &text);

} // namespace tolvi::normaliser
