#pragma once

#include "pronunciation/npz.h"

#include "common/json/json.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

// The letter-to-phone network that guesses a word no table or rule can
// pronounce: each letter becomes a few positions, convolution blocks and
// bidirectional GRU layers run over them, and a greedy CTC decoding of the
// output gives ARPAbet symbols. Immutable once loaded.
namespace tolvi::pronunciation {

class G2pModel
{
public:
    // `config` is the text of g2p.json, `weights` the bytes of g2p.npz. Throws
    // ParseError for a configuration that is not a JSON object or whose
    // "letters" or "symbols" has the wrong form, and readNpz's errors.
    static G2pModel load(const QString &config, const QByteArray &weights);

    // The word lower-cased, decomposed and reduced to letters of the
    // alphabet, without apostrophes at either end.
    QString spellable(const QString &word) const;
    // The word's symbols in spoken order; nothing runs for a word without a
    // letter of the alphabet. Throws normaliser::FormatError naming the array
    // or setting when the weights do not fit the configuration.
    QStringList predict(const QString &word) const;
    // One row of log-probabilities per position (letters × slots), class 0
    // the blank. Every character must be a letter of the alphabet.
    std::vector<std::vector<float>> logProbabilities(const QString &text) const;

    const QStringList &symbols() const { return m_symbols; }

private:
    G2pModel() = default;

    json::Object m_config;
    QHash<QString, NpArray> m_weights;
    QHash<char32_t, int> m_alphabet;
    int m_maxId = 0;
    QStringList m_symbols;
};

// The decoding on its own: the best class of each row (the lowest on ties,
// NaN never best), repeats merged and blanks dropped, as class numbers.
QList<int> decodeGreedy(const std::vector<std::vector<float>> &rows);

} // namespace tolvi::pronunciation
