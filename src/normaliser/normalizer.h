#pragma once

#include "normaliser/phones.h"
#include "normaliser/pyre.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

// The first stage of the built-in voice's English front end: rewrites one
// sentence into speakable words and cuts it into word and punctuation tokens.
namespace tolvi::normaliser {

struct Word
{
    QString text;    // lower case, what to pronounce
    bool joined = false; // glued to the word before by a hyphen or a split
    QString written; // the written form the word stands for; may be empty
    bool spelled = false;
    std::optional<QList<Ph>> phones; // a fixed pronunciation past the lexicon
    friend bool operator==(const Word &, const Word &) = default;
};

struct Punct
{
    QString mark; // one of punctuationSet()
    friend bool operator==(const Punct &, const Punct &) = default;
};

using Token = std::variant<Word, Punct>;

// What the normaliser borrows from the pronunciation engine for inline
// pronunciations written as word{phones}. Both throw PhonemizeError for phones
// they cannot read; an empty function counts as that error.
struct PhoneReader
{
    // (word, ARPAbet symbols) -> phones; the normaliser passes "" as the word.
    std::function<QList<Ph>(const QString &, const QStringList &)> convert;
    // IPA phones separated by whitespace, "ˈ"/"ˌ" before stressed vowels.
    std::function<QList<Ph>(const QString &)> fromText;
};

// Not reentrant: one text at a time (the inline list and the two date flags
// carry one text's state from rewrite to the token scan). Patterns shared by
// all normalisers are built on first use.
class Normalizer
{
public:
    using IsWord = std::function<bool(const QString &)>;

    // `files` maps file names to table texts and must hold "endings.txt",
    // "abbreviations.txt", "units.txt" and "chat.txt". Throws FormatError for a
    // missing table, a short row of abbreviations or units, or a bad chat row
    // ("chat.txt line N: after the words to say there can only be "alone"").
    Normalizer(IsWord isWord, const QHash<QString, QString> &files, PhoneReader phones = {});

    QList<Token> tokens(const QString &text);
    QString rewrite(const QString &text);

    const QString &unitNames() const { return m_unitNames; }

private:
    using Pair = std::pair<QString, QString>;

    // Word tokens and the two passes after the scan.
    QList<Word> _wordTokens(const QString &w, bool shouting, const QString &previous, bool letterAhead,
                            bool sentenceStart) const;
    static QStringList _unstretched(const QString &lw);
    static QList<Word> _chatWords(const QString &say, const QString &w);
    static bool _reply(const QList<Token> &tokens, qsizetype i);

    // Rewrite chain.
    QString _inline(const PyMatch &m);
    QString _dayRangeWords(const PyMatch &m) const;
    QString _addressWords(const PyMatch &m) const;
    QString _spokenAddress(const QString &a) const;
    QString _addressPart(const QString &p) const;

    // Figures chain.
    QString _figures(const QString &text);
    QString _square(const PyMatch &m) const;
    QString _measure(const PyMatch &m) const;
    QString _fractionMeasure(const PyMatch &m) const;
    QString _fraction(const PyMatch &m) const;
    std::optional<QString> _shortDate(const PyMatch &m) const;
    QString _slashDate(const PyMatch &m) const;
    QString _dotTimes(const PyMatch &m) const;
    QString _code(const PyMatch &m) const;
    std::optional<QString> _codeWords(const QStringList &parts, const PyMatch &m) const;
    QString _grouped(const PyMatch &m) const;
    QString _chatForm(const PyMatch &m) const;

    // Signs stage.
    QString _signs(const QString &text) const;
    QString _glued(const PyMatch &m) const;
    QString _gluedWords(const QString &token) const;
    QString _number(const PyMatch &m) const;
    QString _dotted(const PyMatch &m) const;
    QString _abbreviation(const PyMatch &m) const;

    // Context tests that read the word test.
    bool _counted(const QString &text, qsizetype position) const;
    bool _readsAsWord(const QString &letters) const;

    IsWord _isWord;
    PhoneReader m_phones;
    QHash<QString, Pair> _abbreviations; // lower-case key -> (kind, expansion)
    QHash<QString, Pair> _units;         // lower-cased name -> (singular, plural)
    QHash<QString, Pair> _exactUnits;    // name as written -> (singular, plural)
    QHash<QString, QString> _chat;
    QSet<QString> _chatAlone;
    QHash<QString, QString> _endings;
    QString m_unitNames;
    std::optional<PyRe> _unit, _fractionUnit, _area, _areaPlain, _dotTimesFollowing, _unitAhead;
    QList<std::pair<QString, QList<Ph>>> _inlines;
    bool _dayFirst = false;
    bool _fullSlash = false;
};

} // namespace tolvi::normaliser
