#pragma once

#include "common/json/json.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

// Picks the pronunciation of a word spelled alike for several senses (record
// the noun, record the verb) from its sentence: hand-written rules on the
// neighbouring words first, then a small linear model over features of the
// surrounding words and their coarse tags.
namespace tolvi::pronunciation {

struct Sense
{
    QString id;
    QString role;   // "v" for a verb sense; "n" is what the plural rule looks at
    QString phones; // written IPA, as fromText reads it
    friend bool operator==(const Sense &, const Sense &) = default;
};

struct HomographModel
{
    QString kind;            // "noun-verb", or one class per sense
    QList<double> biases;    // one for "noun-verb"
    QList<QHash<QString, double>> weights;
};

struct Homograph
{
    QList<Sense> senses;
    HomographModel model;
};

struct RuleCondition
{
    QString kind; // aux, before, next, near, first, joined
    QSet<QString> values;
};

struct HomographRule
{
    QString sense;
    QList<RuleCondition> conditions;
};

using HomographRules = QHash<QString, QList<HomographRule>>;

// The rows of homograph_rules.txt: word, sense id, conditions separated by
// ";". Throws normaliser::FormatError for a row without three columns or a bad
// condition.
HomographRules readRules(const QString &text);

class Homographs
{
public:
    // `json` is the decoded homographs.json. Throws ParseError naming the
    // member of the wrong form, and normaliser::FormatError for a rule naming
    // an unknown sense or a word whose data pronounce() could not use.
    Homographs(const json::Value &json, HomographRules rules);

    const QHash<QString, Homograph> &words() const { return m_words; }
    const QSet<QString> &pluralBases() const { return m_pluralBases; }
    const HomographRules &rules() const { return m_rules; }

    // The chosen phones, and true when `word` was read as the plural of a
    // plural base. `word` is lower case and must be a homograph word or a
    // plural base followed by "s" (PhonemizeError otherwise).
    std::pair<QString, bool> pronounce(const QString &word, const QStringList &tokens, qsizetype index,
                                       bool joined) const;
    const Sense &choose(const QString &word, const QStringList &tokens, qsizetype index, bool joined) const;
    QList<double> scores(const QString &word, const QStringList &tokens, qsizetype index) const;

    static std::pair<QStringList, qsizetype> sentenceOf(const QStringList &tokens, qsizetype index);
    static QStringList features(const QStringList &sentence, qsizetype position);
    static QStringList shared(const QStringList &features);
    static QString tag(const QString &token);
    // The first token left of `position` (at most five back) whose tag is not
    // in `skip`, lower-cased, "'ll" read as will and "'ve" as have; "<s>" when
    // there is none.
    static QString left(const QStringList &sentence, qsizetype position, const QSet<QString> &skip);
    // Code-point order, not QString's UTF-16 order.
    static int pyCompare(const QString &a, const QString &b);

private:
    bool holds(const RuleCondition &condition, const QStringList &sentence, qsizetype position, bool joined) const;

    QHash<QString, Homograph> m_words;
    QSet<QString> m_pluralBases;
    HomographRules m_rules;
    double m_pooledBias = 0;
    QHash<QString, double> m_pooledWeights;
};

} // namespace tolvi::pronunciation
