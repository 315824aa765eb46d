#pragma once

// Helpers shared by the rule chains inside the normaliser, nowhere else.

#include "normaliser/pyre.h"
#include "normaliser/pystring.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::normaliser::detail {

// The private-use marks the chain writes for the token scan.
inline constexpr char16_t spellOpen = 0xE000;
inline constexpr char16_t spellClose = 0xE001;
inline constexpr char16_t inlineMark = 0xE003;
inline constexpr char16_t formulaMark = 0xE004;
inline constexpr char16_t angleMark = 0xE005;
inline constexpr char16_t comparisonMark = 0xE006;
inline constexpr char16_t inlineBase = 0xE100;

QSet<QString> _words(const QString &s);
QString _spelled(const QString &s);
bool _startsUpper(const QString &s);
qsizetype _skipSpace(const QString &s, qsizetype start);
int _pyCompare(const QString &a, const QString &b);
const QSet<QString> &sentenceStarters();
const PyRe &lettersApostrophe();
// Whether a full stop before position `p` ends a sentence: nothing but
// whitespace follows, or a capitalised sentence starter does.
bool endsSentence(const QString &text, qsizetype from);

char32_t codePointAt(const QString &s, qsizetype i);
qsizetype cpCount(const QString &s);
template<typename Pred>
bool allCodePoints(const QString &s, Pred pred)
{
    if (s.isEmpty())
        return false;
    for (char32_t c : s.toUcs4())
        if (!pred(c))
            return false;
    return true;
}

// Context tests.
const PyRe &digitRe();
const PyRe &lettersRe();
const PyRe &alnumRunsRe();
const PyRe &wordAheadRe();
const QStringList &monthNames();
const QHash<QString, int> &monthNumber();
int monthOf(const QString &word); // 0 when not a month word
const QString &monthPattern();
// Day names and their short forms, longest first where one is a prefix.
const QString &weekdayPattern();
const QSet<QString> &capitalWords();
qsizetype _back(const QString &text, qsizetype position, int count);
QStringList _before(const QString &text, qsizetype position, int count = 4);
std::optional<QString> _identifier(const QString &text, qsizetype position);
// Group 1 of the word right after the position, or none.
std::optional<QString> wordAhead(const QString &text, qsizetype position);

// Comparisons.
QString _rstripChars(const QString &text, const QString &chars);
QString _withoutAngles(const QString &text);
QString _markComparisons(const QString &text);
QString _joinedComparisons(const QString &text);
QString _comparedWords(const PyMatch &m, const QString &words);

QString groupOr(const PyMatch &m, int n);
QString namedOr(const PyMatch &m, QStringView name);
bool hasGroup(const PyMatch &m, int n); // took part and is not empty

} // namespace tolvi::normaliser::detail
