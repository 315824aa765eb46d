/*
 * Turns a phone and its stress into text and hash, and checks symbols against the fixed
 * punctuation and ARPAbet inventories. The inventories are function-local statics, built on first
 * use and then only read.
 */
#include "normaliser/phones.h"

#include <QHash>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser {

QString Ph::text() const
{
    if (stress == 1)
        return QChar(0x02C8) + phone;
    if (stress == 2)
        return QChar(0x02CC) + phone;
    return phone;
}

// Hashes the same two fields that the defaulted equality compares, so equal phones get equal
// hashes, as QHash and QSet require.
size_t qHash(const Ph &ph, size_t seed) noexcept
{
    return qHashMulti(seed, ph.phone, ph.stress);
}

// The UTF-8 copy is made from m_message, which is declared and so initialised first; what() points
// into that copy.
PhonemizeError::PhonemizeError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

const QStringList &punctuationSet()
{
    static const QStringList marks = {u","_s, u"."_s, u"?"_s, u"!"_s, u";"_s, u":"_s,
                                      u"\""_s, u"'"_s, u"("_s, u")"_s, u"\u2014"_s, u"\u2026"_s};
    return marks;
}

bool isPunctuationMark(QStringView mark)
{
    if (mark.size() != 1)
        return false;
    for (const QString &m : punctuationSet())
        if (m == mark)
            return true;
    return false;
}

bool isArpabet(const QStringList &symbols)
{
    static const QSet<QString> consonants = {u"B"_s, u"CH"_s, u"D"_s, u"DH"_s, u"F"_s, u"G"_s,
                                             u"HH"_s, u"JH"_s, u"K"_s, u"L"_s, u"M"_s, u"N"_s,
                                             u"NG"_s, u"P"_s, u"R"_s, u"S"_s, u"SH"_s, u"T"_s,
                                             u"TH"_s, u"V"_s, u"W"_s, u"Y"_s, u"Z"_s, u"ZH"_s};
    static const QSet<QString> vowels = {u"AA"_s, u"AE"_s, u"AH"_s, u"AO"_s, u"AW"_s,
                                         u"AY"_s, u"EH"_s, u"ER"_s, u"EY"_s, u"IH"_s,
                                         u"IY"_s, u"OW"_s, u"OY"_s, u"UH"_s, u"UW"_s};
    if (symbols.isEmpty())
        return false;
    for (const QString &s : symbols) {
        if (consonants.contains(s))
            continue;
        // "AH0" passes, while "AH" without a digit, "AH3" and "K1" are refused. One bad symbol
        // refuses the whole list.
        if (s.size() == 3 && s.at(2) >= u'0' && s.at(2) <= u'2' && vowels.contains(s.left(2)))
            continue;
        return false;
    }
    return true;
}

} // namespace tolvi::normaliser
