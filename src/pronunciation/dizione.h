#pragma once

#include "normaliser/normalizer.h"
#include "pronunciation/aligner.h"
#include "pronunciation/datatables.h"
#include "pronunciation/g2pmodel.h"
#include "pronunciation/homographs.h"
#include "pronunciation/lexicon.h"
#include "pronunciation/records.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The built-in voice's English pronunciation engine: one sentence through the
// normaliser, the lookup chain, clause stress and the model's symbol ids.
namespace tolvi::pronunciation {

// Everything the engine is built from, already read from the asset files.
struct DizioneData
{
    QString lexiconText; // gunzipped lexicon.tsv.gz
    QString alignJson;
    QString homographsJson;
    QString g2pJson;
    QByteArray g2pNpz;
    QHash<QString, QString> tables; // the nine text tables by file name
};

// A word's phones and where they came from: "dictionary", "ending" or
// "model".
struct WordResult
{
    Phones phones;
    QString source;
    friend bool operator==(const WordResult &, const WordResult &) = default;
};

// One engine per worker thread; never shared. Not movable, because the
// normaliser it owns asks it back whether a word is known.
class Dizione
{
public:
    // Fails with the first reader's error (FormatError, ParseError, RangeError
    // or PhonemizeError); no engine exists after a failed load.
    static std::unique_ptr<Dizione> load(const DizioneData &data);

    Dizione(const Dizione &) = delete;
    Dizione &operator=(const Dizione &) = delete;

    // PhonemizeError "text must not be empty" for blank text, NothingToPronounce
    // when nothing in it can be said.
    Phonemized phonemize(const QString &text);

    // A key of the lexicon, of the function words or of the single-word
    // exceptions; the normaliser's word test.
    bool isWord(const QString &word) const;
    std::optional<Phones> known(const QString &word);
    std::optional<Phones> ordinary(const QString &stem);
    WordResult word(const QString &word);
    std::optional<WordResult> fromParts(const QString &word);
    Phones guess(const QString &word);
    Phones spell(const QString &word);

    // Inner steps, open to tests.
    QList<Piece> pieces(const QString &text);
    QList<Unit> _units(const QList<normaliser::Word> &words, const QList<qsizetype> &indexes,
                       const QStringList &written);
    int _name(const QList<normaliser::Word> &words, qsizetype i) const;
    int _phrase(const QList<normaliser::Word> &words, qsizetype i) const;
    Phones _entry(const QString &word, const Entry &entry) const;

    qsizetype cachedWords() const { return m_wordCache.size(); }
    static constexpr qsizetype cacheLimit = 50000;
    int phraseLength() const { return m_phraseLength; }
    int nameLength() const { return m_nameLength; }
    const QSet<QString> &nameStarts() const { return m_nameStarts; }

private:
    Dizione(Lexicon lexicon, Aligner aligner, G2pModel g2p, Homographs homographs);
    void _updateNames();
    std::optional<WordResult> viaParts(const QString &word);
    void warmPrefixes(const QString &prefix);

    Lexicon m_lexicon;
    Aligner m_aligner;
    G2pModel m_g2p;
    Homographs m_homographs;
    QHash<QString, FunctionWord> m_functionWords;
    QHash<WordsKey, Phrase> m_phrases;
    int m_phraseLength = 1;
    QHash<QString, Entry> m_pronunciations;
    QHash<WordsKey, QList<Entry>> m_names;
    QSet<QString> m_nameStarts;
    int m_nameLength = 1;
    std::unique_ptr<normaliser::Normalizer> m_normalizer;
    QHash<QString, Phones> m_letters;
    QHash<QString, WordResult> m_wordCache;
};

} // namespace tolvi::pronunciation
