/*
 * Reads the network's settings and weights, checks that they fit together and runs them over one
 * word. load fills the alphabet, the symbol list and the array map; after that predict passes the
 * word through spellable, logProbabilities and decodeGreedy, and these leave the tables unchanged.
 * Array shapes and numeric settings are checked during a prediction, not in load, so weights that
 * do not fit the configuration load without error and raise FormatError once a word reaches the
 * network.
 */
#include "pronunciation/g2pmodel.h"

#include "pronunciation/g2pnetwork.h"

#include "common/errors.h"
#include "normaliser/pyerrors.h"
#include "normaliser/pystring.h"
#include "normaliser/unicodetables.h"

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation {

using normaliser::FormatError;

namespace {

const QString configFile = u"g2p.json"_s;
const QString weightsFile = u"g2p.npz"_s;

QString shapeText(const QList<qint64> &shape)
{
    QStringList parts;
    for (qint64 d : shape)
        parts.append(QString::number(d));
    return u'[' + parts.join(u", "_s) + u']';
}

// The lower bound keeps the loop counts and row sizes in logProbabilities from going negative.
// There slots must be at least 1, while convs and layers may be 0, which skips those stages.
qint64 setting(const json::Object &config, const QString &key, qint64 least)
{
    const json::Value &v = config.value(key);
    if (!v.isInt() || v.toInt() < least)
        throw FormatError(u"the setting \u201C"_s + key + u"\u201D must be an integer of at least "_s
                              + QString::number(least),
                          configFile);
    return v.toInt();
}

// Checks an array's shape before the arithmetic reads it through raw pointers. It holds a
// reference to the map, so the map must outlive it.
class Weights
{
public:
    explicit Weights(const QHash<QString, NpArray> &map) : m_map(map) {}

    // The array with this shape; -1 in `shape` takes any size there.
    const NpArray &get(const QString &name, const QList<qint64> &shape) const
    {
        const auto it = m_map.constFind(name);
        if (it == m_map.cend())
            throw FormatError(u"the network's array \u201C"_s + name + u"\u201D is missing"_s, weightsFile);
        // Comparing the ranks first lets one counter index both shapes. A wanted {-1, 8} accepts
        // {30, 8} but refuses {30, 9} and {8}.
        bool fits = it->shape.size() == shape.size();
        for (qsizetype i = 0; fits && i < shape.size(); ++i)
            fits = shape[i] < 0 || shape[i] == it->shape[i];
        if (!fits)
            throw FormatError(u"the network's array \u201C"_s + name + u"\u201D has the shape "_s
                                  + shapeText(it->shape) + u", which does not fit "_s + shapeText(shape),
                              weightsFile);
        return *it;
    }

private:
    const QHash<QString, NpArray> &m_map;
};

} // namespace

G2pModel G2pModel::load(const QString &config, const QByteArray &weights)
{
    const json::Value value = json::parse(config, configFile);
    if (!value.isObject())
        throw ParseError(configFile, 0, u"the configuration must be a JSON object"_s);
    G2pModel model;
    model.m_config = value.toObject();
    const json::Value &letters = model.m_config.value(u"letters");
    if (!letters.isString())
        throw ParseError(configFile, 0, u"the member \u201Cletters\u201D must be a text"_s);
    // Code points are numbered rather than UTF-16 units, so a letter outside the basic plane still
    // gets one id. Ids start at 1: the letters "abc" get 1, 2 and 3, and a letter listed twice
    // keeps the later id.
    const QList<uint> points = letters.toString().toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i)
        model.m_alphabet.insert(char32_t(points[i]), int(i + 1));
    model.m_maxId = int(points.size());
    const json::Value &symbols = model.m_config.value(u"symbols");
    if (!symbols.isArray())
        throw ParseError(configFile, 0, u"the member \u201Csymbols\u201D must be an array of texts"_s);
    // The order of this list matters: the symbol at index i is output class i + 1, because class 0
    // is the blank.
    for (const json::Value &s : symbols.toArray()) {
        if (!s.isString())
            throw ParseError(configFile, 0, u"the member \u201Csymbols\u201D must be an array of texts"_s);
        model.m_symbols.append(s.toString());
    }
    model.m_weights = readNpz(weights);
    return model;
}

QString G2pModel::spellable(const QString &word) const
{
    // NFKD splits an accented letter into its base and its marks, and the filter below then drops
    // marks that are not in the alphabet. With an alphabet of plain a to z, "É" ends as "e"
    // instead of being lost.
    const QList<uint> points = normaliser::nfkd(normaliser::pyLower(word)).toUcs4();
    QList<uint> kept;
    for (uint p : points) {
        if (m_alphabet.contains(char32_t(p)))
            kept.append(p);
    }
    return normaliser::pyStripChars(QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size()),
                                    u"'"_s);
}

// The number of rows stays letters times slots from start to end, so 3 letters with 4 slots give
// 12 rows; only the row width changes, from d to twice the hidden size to the number of classes.
std::vector<std::vector<float>> G2pModel::logProbabilities(const QString &text) const
{
    using g2p::Rows;
    const Weights w(m_weights);
    const qint64 slotCount = setting(m_config, u"slots"_s, 1);
    const qint64 convs = setting(m_config, u"convs"_s, 0);
    const qint64 layers = setting(m_config, u"layers"_s, 0);

    std::vector<int> ids;
    for (uint p : text.toUcs4()) {
        const auto id = m_alphabet.constFind(char32_t(p));
        if (id == m_alphabet.cend())
            throw FormatError(u"the character \u201C"_s + QString::fromUcs4(reinterpret_cast<const char32_t *>(&p), 1)
                                  + u"\u201D is not a letter of the network"_s,
                              configFile);
        ids.push_back(*id);
    }

    const NpArray &embed = w.get(u"embed__weight"_s, {-1, -1});
    const qint64 d = embed.shape[1];
    // An id is used directly as a row index and can reach m_maxId, so the table needs one row more
    // than that: 26 letters need 27 rows, and row 0 belongs to no letter.
    if (d < 1 || embed.shape[0] < m_maxId + 1)
        throw FormatError(u"the network's array \u201Cembed__weight\u201D has fewer rows than letters"_s, weightsFile);
    const NpArray &slot = w.get(u"slot"_s, {slotCount, d});

    Rows x;
    x.reserve(ids.size() * size_t(slotCount));
    for (int id : ids) {
        // The rows of one letter stand next to each other and differ by the slot vector added,
        // which leaves the decoder room for several symbols from a single letter.
        for (qint64 s = 0; s < slotCount; ++s) {
            std::vector<float> row(static_cast<size_t>(d));
            for (qint64 i = 0; i < d; ++i)
                row[size_t(i)] = g2p::f(double(embed.values[size_t(id * d + i)]) + double(slot.values[size_t(s * d + i)]));
            x.push_back(std::move(row));
        }
    }

    for (qint64 c = 0; c < convs; ++c) {
        const QString n = QString::number(c);
        const NpArray &gain = w.get(u"norms__"_s + n + u"__weight"_s, {d});
        const NpArray &bias = w.get(u"norms__"_s + n + u"__bias"_s, {d});
        const NpArray &filter = w.get(u"convs__"_s + n + u"__weight"_s, {d, d, -1});
        const NpArray &filterBias = w.get(u"convs__"_s + n + u"__bias"_s, {d});
        // The filter reads the normalised copy, while x keeps the plain values for the sum below.
        Rows y(x.size(), std::vector<float>(size_t(d)));
        for (size_t p = 0; p < x.size(); ++p)
            g2p::normRow(x[p].data(), d, gain.values.data(), bias.values.data(), y[p].data());
        const Rows z = g2p::conv(y, filter.values.data(), d, d, filter.shape[2], filterBias.values.data());
        for (size_t p = 0; p < x.size(); ++p) {
            for (size_t i = 0; i < size_t(d); ++i) {
                // Negative values and NaN both become 0 here, so the filter can add to a
                // position's value but not lower it.
                const float v = z[p][i] > 0 ? z[p][i] : 0.0f;
                x[p][i] = g2p::f(double(x[p][i]) + double(v));
            }
        }
    }

    qint64 width = d;
    for (qint64 l = 0; l < layers; ++l) {
        Rows both[2];
        qint64 hidden = -1;
        for (int dir = 0; dir < 2; ++dir) {
            const QString suffix = QString::number(l) + (dir ? u"_reverse"_s : QString());
            const NpArray &hh = w.get(u"gru__weight_hh_l"_s + suffix, {-1, -1});
            const qint64 h = hh.shape[1];
            // Bounds h before 3 * h is formed, so that the product cannot overflow.
            if (h > (qint64(1) << 40))
                throw FormatError(u"the network's array \u201Cgru__weight_hh_l"_s + suffix + u"\u201D is too wide"_s,
                                  weightsFile);
            // This branch is entered only when the array cannot have the shape asked for, so get
            // throws and its message names both shapes. The two directions must agree on one
            // hidden size because width is derived from it once for both.
            if (hh.shape[0] != 3 * h || (hidden >= 0 && h != hidden))
                w.get(u"gru__weight_hh_l"_s + suffix, {3 * (hidden >= 0 ? hidden : h), hidden >= 0 ? hidden : h});
            hidden = h;
            const NpArray &ih = w.get(u"gru__weight_ih_l"_s + suffix, {3 * h, width});
            const NpArray &bih = w.get(u"gru__bias_ih_l"_s + suffix, {3 * h});
            const NpArray &bhh = w.get(u"gru__bias_hh_l"_s + suffix, {3 * h});
            both[dir] = g2p::gru(x, ih.values.data(), hh.values.data(), bih.values.data(), bhh.values.data(), h,
                                 dir == 1);
        }
        // Both directions return their rows by position, so row p of each describes the same place
        // and they can be joined end to end. A hidden size of 64 gives rows of 128, which the next
        // layer's input weights must match.
        for (size_t p = 0; p < x.size(); ++p) {
            x[p] = both[0][p];
            x[p].insert(x[p].end(), both[1][p].cbegin(), both[1][p].cend());
        }
        width = 2 * hidden;
    }

    const qint64 classes = m_symbols.size() + 1;
    const NpArray &out = w.get(u"out__weight"_s, {classes, width});
    const NpArray &outBias = w.get(u"out__bias"_s, {classes});
    Rows logits = g2p::affine(x, out.values.data(), classes, width, outBias.values.data());
    for (std::vector<float> &row : logits)
        g2p::logSoftmax(row);
    return logits;
}

QList<int> decodeGreedy(const std::vector<std::vector<float>> &rows)
{
    QList<int> out;
    int previous = 0;
    for (const std::vector<float> &row : rows) {
        // Starting from class 0 makes an empty row, or one whose first value is NaN, count as
        // blank, since no comparison with NaN succeeds.
        int best = 0;
        for (size_t i = 1; i < row.size(); ++i) {
            if (row[i] > row[size_t(best)])
                best = int(i);
        }
        // Blanks update previous as well, so a blank separates two equal symbols: classes 5 5 0 5
        // decode to 5 5, while 5 5 5 decodes to a single 5.
        if (best != previous && best != 0)
            out.append(best);
        previous = best;
    }
    return out;
}

QStringList G2pModel::predict(const QString &word) const
{
    const QString text = spellable(word);
    if (text.isEmpty())
        return {};
    QStringList out;
    // Blanks are already gone, so k is at least 1, and the checked row count of out__weight keeps
    // k - 1 inside the symbol list.
    for (int k : decodeGreedy(logProbabilities(text)))
        out.append(m_symbols[k - 1]);
    return out;
}

} // namespace tolvi::pronunciation
