#pragma once

#include "pronunciation/records.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

// The pronunciation lexicon: one entry a line, the word, a tab, the word's
// written IPA phones. It is kept as the one text it was read from plus two
// arrays of offsets, so a lexicon of a hundred thousand words costs little
// more than its text, and phones are parsed only for the words asked for.
namespace tolvi::pronunciation {

class Lexicon
{
public:
    // Throws normaliser::FormatError "lexicon line without a tab at N" for a
    // non-empty line without a tab, N the line's start in UTF-16 code units.
    explicit Lexicon(QString text);

    bool contains(QStringView word) const;
    // The phones text, without a trailing CR; none for an absent word.
    std::optional<QString> text(QStringView word) const;
    // Parsed on first use and cached; a bad entry throws fromText's
    // PhonemizeError at every lookup, since only good entries are cached.
    std::optional<Phones> phones(const QString &word);

    // True when the entries were strictly ascending and lookups search the
    // offsets; false when a duplicate or misordered word made it keep a map.
    bool searchesOffsets() const { return !m_byWord.has_value(); }
    qsizetype cachedWords() const { return m_phoneCache.size(); }
    // The length of the longest word, in UTF-16 code units: no longer word
    // can be found, so callers may skip making one.
    qsizetype longestWord() const { return m_longestWord; }

    static constexpr qsizetype cacheLimit = 20000;

private:
    QStringView wordAt(qsizetype entry) const;
    QString phonesTextAt(qsizetype entry) const;
    qsizetype find(QStringView word) const;

    QString m_text;
    std::vector<qint32> m_lineStarts;
    std::vector<qint32> m_tabs;
    std::optional<QHash<QString, QString>> m_byWord;
    QHash<QString, Phones> m_phoneCache;
    qsizetype m_longestWord = 0;
};

// Code-unit order: the first differing unit decides (a's minus b's), else the
// length difference. Exposed so the order check can be pinned.
int compareUnits(QStringView a, QStringView b);

} // namespace tolvi::pronunciation
