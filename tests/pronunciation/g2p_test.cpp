// The weights reader and the letter-to-phone network: fixtures written by
// NumPy (fixtures/g2p/make_fixtures.py), a float64 reference forward pass, and
// tables pinning each rounding point and summation order.
#include "pronunciation/g2pmodel.h"
#include "pronunciation/g2pnetwork.h"
#include "pronunciation/npz.h"

#include "common/errors.h"
#include "common/json/json.h"
#include "normaliser/pyerrors.h"

#include <QFile>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tolvi::pronunciation;
namespace json = tolvi::json;
using tolvi::normaliser::FormatError;
using tolvi::normaliser::RangeError;

namespace {

// Follows weights from raw archive bytes through to predicted symbols, with a group of tests for
// each stage. The archive tests give readNpz and readNpy either stored fixtures or entries put
// together in memory by header and npyBytes. The network tests build a fresh G2pModel from
// network.json and network.npz and compare its output, or its refusal, with known values. The
// remaining tests call the g2p arithmetic functions and decodeGreedy directly on inputs chosen so
// that a different grouping or rounding changes the result. Fixtures are found through
// TOLVI_SOURCE_DIR, which must be set.
QByteArray fixture(const QString &name)
{
    QFile file(qEnvironmentVariable("TOLVI_SOURCE_DIR") + u"/tests/pronunciation/fixtures/g2p/"_s + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString() << " (is TOLVI_SOURCE_DIR set?)";
    return file.readAll();
}

// Turns a thrown error into text that a test can compare. A RangeError gets the prefix "range: ",
// so a table can tell a read past the bytes from a malformed header, while the other two kinds
// give their bare message. An exception of another type passes through and fails the test.
template <typename F>
QString failure(F &&f)
{
    try {
        f();
    } catch (const FormatError &e) {
        return e.message();
    } catch (const RangeError &e) {
        return u"range: "_s + e.message();
    } catch (const tolvi::ParseError &e) {
        return e.message();
    }
    return u"no error"_s;
}

// Returns void because ASSERT_EQ may only be used in such a function; when it fails it leaves this
// helper, not the calling test. The values of b are in row order, so its second row starts at
// 0.75. The scalar s has an empty shape but still holds one value.
void expectSmallArrays(const QHash<QString, NpArray> &arrays, const char *name)
{
    ASSERT_EQ(arrays.size(), 3) << name;
    EXPECT_EQ(arrays[u"a"_s].shape, QList<qint64>{3}) << name;
    EXPECT_EQ(arrays[u"a"_s].values, (std::vector<float>{1.5f, -2.25f, 3.0f})) << name;
    EXPECT_EQ(arrays[u"b"_s].shape, (QList<qint64>{2, 3})) << name;
    EXPECT_EQ(arrays[u"b"_s].values, (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 1, 1.25f})) << name;
    EXPECT_TRUE(arrays[u"s"_s].shape.isEmpty()) << name;
    EXPECT_EQ(arrays[u"s"_s].values, std::vector<float>{7.5f}) << name;
}

TEST(Npz, ArchivesReadAlike)
{
    // The same three arrays are expected from all five archives, so a difference in packaging must
    // not reach the caller.
    for (const char *name : {"savez.npz", "plain.npz", "zip64.npz", "version2.npz", "garbage.npz"})
        expectSmallArrays(readNpz(fixture(QString::fromUtf8(name))), name);
    const auto named = readNpz(fixture(u"noextension.npz"_s));
    ASSERT_TRUE(named.contains(u"embed__weight"_s));
    EXPECT_EQ(named[u"embed__weight"_s].values.size(), 3u);
}

TEST(Npz, RefusedEntriesGiveTheirMessages)
{
    // Only the start of each message is compared, because the two array-format messages go on
    // after the opening parenthesis.
    const std::pair<const char *, QString> cases[] = {
        {"deflated.npz", u"a.npy in the .npz is compressed (method 8)"_s},
        {"descriptor.npz", u"a.npy in the .npz has a data descriptor"_s},
        {"bigendian.npz", u"a.npy: only little-endian float32 arrays in C order are read ("_s},
        {"fortran.npz", u"b.npy: only little-endian float32 arrays in C order are read ("_s},
    };
    for (const auto &[name, message] : cases) {
        const QString got = failure([&] { readNpz(fixture(QString::fromUtf8(name))); });
        EXPECT_TRUE(got.startsWith(message)) << name << ": " << got.toStdString();
    }
}

TEST(Npz, EveryCutFailsWithARangeError)
{
    for (const char *name : {"savez.npz", "zip64.npz", "version2.npz"}) {
        const QByteArray whole = fixture(QString::fromUtf8(name));
        // PK 01 02 opens the central directory, which follows the entries. Cuts are tried only
        // before it, where each missing byte belongs to some entry.
        const qsizetype central = whole.indexOf("PK\x01\x02");
        const qsizetype end = central < 0 ? whole.size() : central;
        QList<qsizetype> starts;
        for (qsizetype at = whole.indexOf("PK\x03\x04"); at >= 0 && at < end; at = whole.indexOf("PK\x03\x04", at + 1))
            starts.append(at);
        // The end of the last entry serves as a sentinel. Because cut stays below it, the search
        // for complete entries below stops before running off the list.
        starts.append(end);
        // Three entries and the sentinel. The count would also be wrong if the signature turned up
        // by chance inside an entry's values.
        ASSERT_EQ(starts.size(), 4) << name;
        for (qsizetype cut = 0; cut < end; ++cut) {
            // A cut copy, so a read past the end would touch memory the
            // sanitizers know is not the archive's.
            const QByteArray part(whole.constData(), cut);
            // Counts the entries that lie wholly before the cut. With starts 0, 200, 400 and 600,
            // a cut at 450 gives 2 complete entries and falls inside the third.
            qsizetype complete = 0;
            while (starts[complete + 1] <= cut)
                ++complete;
            // A local header has 30 fixed bytes. With an entry starting at 400, a cut at 429
            // leaves too few to read as a header and the two earlier entries are returned, while a
            // cut at 430 leaves a full header whose name is gone and must throw.
            const bool inside = cut >= starts[complete] + 30;
            QString got;
            // No entry count is -1, so a RangeError where the walk should simply end shows up as a
            // mismatch.
            qsizetype read = -1;
            try {
                read = readNpz(part).size();
            } catch (const RangeError &) {
                got = u"range"_s;
            }
            if (inside)
                EXPECT_EQ(got, u"range"_s) << name << " cut at " << cut;
            else
                EXPECT_EQ(read, complete) << name << " cut at " << cut; // fewer than 30 bytes left: the walk ends
        }
    }
}

// Builds a ZIP local file header. The fields left at zero include the flags and the method, which
// means stored data and no data descriptor, so a test reaches the check it is aimed at. The size
// goes into the compressed size at offset 18; the uncompressed size at 22 stays zero.
QByteArray header(quint16 nameLength, quint16 extraLength, quint32 size = 0)
{
    QByteArray h(30, '\0');
    // Writes the lowest byte first, as ZIP requires: 0x04034B50 becomes 50 4B 03 04, the bytes
    // "PK" 03 04.
    const auto put = [&](int at, quint64 v, int width) {
        for (int i = 0; i < width; ++i)
            h[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put(0, 0x04034B50, 4);
    put(18, size, 4);
    put(26, nameLength, 2);
    put(28, extraLength, 2);
    return h;
}

// Builds a version 1.0 .npy array. Magic, version and the two length bytes take 10 bytes, and the
// header is padded with spaces so that the values start at a multiple of 64. A dictionary of 57
// characters gets 60 spaces and a newline, which gives a header length of 118 and values from byte
// 128.
QByteArray npyBytes(const QByteArray &dict, const QByteArray &values = {})
{
    QByteArray head = dict;
    while ((10 + head.size() + 1) % 64 != 0)
        head += ' ';
    head += '\n';
    // The length 8 is passed explicitly because the literal ends in a zero byte, which a search
    // for the terminator would drop.
    QByteArray out("\x93NUMPY\x01\x00", 8);
    out += char(head.size() & 0xFF);
    out += char(head.size() >> 8);
    return out + head + values;
}

TEST(Npz, HostileHeadersReadNothingOutsideTheBytes)
{
    const QByteArray ok = npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (1,), }", QByteArray(4, '\0'));
    // The size 0xFFFFFFFF sends the reader to the zip64 record. Its 4 bytes of id and length and 8
    // bytes of body match the declared extra length of 12, so the extra field itself fits and it
    // is the record that is found too short.
    QByteArray zip64Short = header(1, 12, 0xFFFFFFFF) + "a";
    zip64Short += QByteArray("\x01\x00\x08\x00", 4) + QByteArray(8, '\0');
    // Each entry is well formed up to the one field under test. C3 opens a two-byte UTF-8 sequence
    // that 28 cannot continue, hence byte 0. In the last row the ten bytes taken from ok declare a
    // header of 118 bytes, but only one byte follows.
    const std::pair<QByteArray, QString> cases[] = {
        {header(2, 0, quint32(ok.size())) + "\xC3\x28" + ok, u"an entry name in the .npz is not UTF-8 (byte 0)"_s},
        {header(40, 0) + "short", u"range: an entry name runs past the end of the .npz"_s},
        {header(1, 40) + "a", u"range: a's extra field runs past the end of the .npz"_s},
        {zip64Short + ok, u"range: a's zip64 record is too short"_s},
        {header(1, 0, 1000) + "a" + ok, u"range: a's data runs past the end of the .npz"_s},
        {header(1, 0, 4) + "a" + "\x93NUM", u"a is not a .npy array"_s},
        {header(1, 0, 11) + "a" + ok.left(10) + QByteArray(1, '\x7F'), u"range: a's header runs past the end of the .npz"_s},
    };
    for (const auto &[bytes, message] : cases)
        EXPECT_EQ(failure([&] { readNpz(bytes); }), message);
}

TEST(Npz, Shapes)
{
    // Takes the shape text and the number of stored floats separately, so the two can be made to
    // disagree.
    const auto read = [](const QByteArray &shape, qsizetype values) {
        return readNpy(npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': " + shape + ", }",
                                QByteArray(values * 4, '\0')),
                       u"x.npy"_s);
    };
    EXPECT_EQ(read("(3,)", 3).shape, QList<qint64>{3});
    EXPECT_EQ(read("( 2 , 3 )", 6).shape, (QList<qint64>{2, 3}));
    // The product over no dimensions is 1, so a scalar needs one value; a zero dimension, as in
    // the next line, needs none.
    EXPECT_EQ(read("()", 1).values.size(), 1u);
    EXPECT_EQ(read("(0, 5)", 0).values.size(), 0u);
    EXPECT_EQ(read("(4,)", 5).values.size(), 4u); // bytes beyond the values are ignored
    EXPECT_EQ(failure([&] { read("(4,)", 3); }), u"range: x.npy's values runs past the end of the .npz"_s);
    EXPECT_EQ(failure([&] { read("(-1,)", 3); }), u"x.npy: the shape part \u201C-1\u201D is not a size"_s);
    EXPECT_EQ(failure([&] { read("(3, x)", 3); }), u"x.npy: the shape part \u201Cx\u201D is not a size"_s);
    // Dimensions whose product wraps to a small count must not pass.
    EXPECT_EQ(failure([&] { read("(4611686018427387904, 4)", 1); }),
              u"range: x.npy's shape holds more values than can be counted"_s);
    // 2^61 * 2 is 2^62 and still fits a qint64; the next factor gives 2^63, one more than its
    // largest value. The overflow check therefore has to cover each multiplication.
    EXPECT_EQ(failure([&] { read("(2305843009213693952, 2, 2)", 1); }),
              u"range: x.npy's shape holds more values than can be counted"_s);
    EXPECT_TRUE(failure([&] { readNpy(npyBytes("{'descr': '<f4', 'fortran_order': False}"), u"x.npy"_s); })
                    .startsWith(u"x.npy: the .npy header has no shape ({'descr'"_s));
}

G2pModel network()
{
    return G2pModel::load(QString::fromUtf8(fixture(u"network.json"_s)), fixture(u"network.npz"_s));
}

TEST(G2p, AgreesWithTheFloat64Reference)
{
    const G2pModel model = network();
    const json::Value cases = json::parse(QString::fromUtf8(fixture(u"network_reference.json"_s)));
    ASSERT_EQ(cases.toArray().size(), 50);
    // One maximum is kept over all words, positions and outputs, so a single bound covers the
    // whole reference.
    double worst = 0;
    for (const json::Value &c : cases.toArray()) {
        const QString word = c.toObject().value(u"word").toString();
        const auto rows = model.logProbabilities(word);
        const json::Array &expected = c.toObject().value(u"logprobs").toArray();
        ASSERT_EQ(rows.size(), size_t(expected.size())) << word.toStdString();
        for (size_t p = 0; p < rows.size(); ++p) {
            const json::Array &row = expected[qsizetype(p)].toArray();
            ASSERT_EQ(rows[p].size(), size_t(row.size()));
            for (size_t k = 0; k < rows[p].size(); ++k)
                worst = std::max(worst, std::fabs(double(rows[p][k]) - row[qsizetype(k)].toDouble()));
        }
        QStringList symbols;
        for (const json::Value &s : c.toObject().value(u"symbols").toArray())
            symbols.append(s.toString());
        // Symbols are compared exactly: the small differences allowed in the probabilities must
        // not change which output wins.
        EXPECT_EQ(model.predict(word), symbols) << word.toStdString();
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(G2p, Spelling)
{
    const G2pModel model = network();
    // Accents are folded and capitals lowered. Apostrophes are removed at the ends but kept inside
    // a word, and characters outside the network's letters disappear, which can leave nothing.
    const std::pair<QString, QString> cases[] = {
        {u"Café"_s, u"cafe"_s},      {u"'tis'"_s, u"tis"_s},     {u"''"_s, u""_s},
        {u"rock'n'roll"_s, u"rock'n'roll"_s}, {u"42-π!"_s, u""_s}, {u"ÉCOLE"_s, u"ecole"_s},
    };
    for (const auto &[word, spelled] : cases)
        EXPECT_EQ(model.spellable(word), spelled) << word.toStdString();
    EXPECT_TRUE(model.predict(u"''"_s).isEmpty());
    EXPECT_TRUE(model.predict(u"42"_s).isEmpty());
}

TEST(G2p, AnEmptySpellingRunsNothing)
{
    // Without any weights a run would fail; an empty spelling never starts one.
    const G2pModel empty = G2pModel::load(u"{\"letters\": \"ab\", \"symbols\": [\"B\"]}"_s, {});
    EXPECT_TRUE(empty.predict(u"''"_s).isEmpty());
    EXPECT_EQ(failure([&] { empty.predict(u"ab"_s); }),
              u"the setting \u201Cslots\u201D must be an integer of at least 1"_s);
}

TEST(G2p, LoadAndPredictionFailures)
{
    const QByteArray weights = fixture(u"network.npz"_s);
    const QString config = QString::fromUtf8(fixture(u"network.json"_s));
    // Loads and predicts in one go, since some faults, such as a missing "slots", are reported
    // only when the network first runs.
    const auto predictWith = [&](const QString &cfg, const QByteArray &npz) {
        return failure([&] { G2pModel::load(cfg, npz).predict(u"ab"_s); });
    };
    EXPECT_TRUE(predictWith(u"{"_s, weights).contains(u"g2p.json"_s));
    EXPECT_TRUE(predictWith(u"[]"_s, weights).contains(u"must be a JSON object"_s));
    EXPECT_TRUE(predictWith(u"{\"letters\": 1, \"symbols\": []}"_s, weights).contains(u"\u201Cletters\u201D"_s));
    EXPECT_TRUE(predictWith(u"{\"letters\": \"ab\", \"symbols\": [1]}"_s, weights).contains(u"\u201Csymbols\u201D"_s));
    // The replacements work on a copy of the text and depend on the exact spacing in network.json.
    // If the pattern were not found, the configuration would stay valid and the comparison would
    // fail with "no error".
    EXPECT_EQ(predictWith(QString(config).replace(u"\"convs\": 2"_s, u"\"convs\": 2.5"_s), weights),
              u"the setting \u201Cconvs\u201D must be an integer of at least 0"_s);
    // Layers are numbered from 0, so a third convolution asks for index 2; the GRU case below
    // fails on l2 for the same reason.
    EXPECT_EQ(predictWith(QString(config).replace(u"\"convs\": 2"_s, u"\"convs\": 3"_s), weights),
              u"the network's array \u201Cnorms__2__weight\u201D is missing"_s);
    EXPECT_EQ(predictWith(QString(config).replace(u"\"layers\": 2"_s, u"\"layers\": 3"_s), weights),
              u"the network's array \u201Cgru__weight_hh_l2\u201D is missing"_s);
    // Without GRU layers the output weights would have to be D wide.
    EXPECT_EQ(predictWith(QString(config).replace(u"\"layers\": 2"_s, u"\"layers\": 0"_s), weights),
              u"the network's array \u201Cout__weight\u201D has the shape [11, 12], which does not fit [11, 8]"_s);
    // The output weights have one row per output, so one symbol fewer asks for 10 rows where the
    // file has 11.
    EXPECT_EQ(predictWith(QString(config).replace(u"\"AA1\","_s, u""_s), weights),
              u"the network's array \u201Cout__weight\u201D has the shape [11, 12], which does not fit [10, 12]"_s);
    EXPECT_EQ(predictWith(QString(config).replace(u"\"slots\": 2"_s, u"\"slots\": 3"_s), weights),
              u"the network's array \u201Cslot\u201D has the shape [2, 8], which does not fit [3, 8]"_s);
}

struct SumCase
{
    const char *name;
    std::vector<float> values;
};

// The reference orders, written out separately from the network's code.
float plainSum(const float *v, qsizetype n)
{
    // The sum is rounded to float after each addition, as in a running float sum.
    float s = 0;
    for (qsizetype i = 0; i < n; ++i)
        s = float(double(s) + double(v[i]));
    return s;
}

TEST(G2pArithmetic, PairwiseSumSplits)
{
    // 1 followed by many tiny values: a plain running sum loses them all, a
    // split sum keeps those summed apart from the 1.
    std::vector<float> seven = {1e8f, 1, -1e8f, 3, 0.5f, 0.25f, 7};
    // Below eight values the order is plain. Next to 1e8 a float moves in steps of 8, so the 1 is
    // lost and the result is 10.75, not 11.75.
    EXPECT_EQ(g2p::pairwiseSum(seven.data(), 7), plainSum(seven.data(), 7));
    EXPECT_EQ(g2p::pairwiseSum(seven.data(), 0), 0.0f);

    // Each 1e-8 is less than half a float step above 1 and vanishes when added to it alone, so the
    // plain sum stays 1. The 65 values of the second half add up to about 6.5e-7, enough to
    // survive.
    std::vector<float> v129(129, 1e-8f);
    v129[0] = 1;
    // 64 + 65: the second half's tiny values add up before meeting the 1.
    const float halves = float(double(g2p::pairwiseSum(v129.data(), 64)) + double(g2p::pairwiseSum(v129.data() + 64, 65)));
    EXPECT_EQ(g2p::pairwiseSum(v129.data(), 129), halves);
    EXPECT_NE(halves, plainSum(v129.data(), 129));

    // Half of 200 is 100, which is rounded down to 96, a multiple of 8. The second 1 sits at index
    // 96, so it belongs to the right part at the correct split but to the left part at 100, and
    // the two sums differ.
    std::vector<float> v200(200, 3e-8f);
    v200[0] = 1;
    v200[96] = 1;
    const float split = float(double(g2p::pairwiseSum(v200.data(), 96)) + double(g2p::pairwiseSum(v200.data() + 96, 104)));
    EXPECT_EQ(g2p::pairwiseSum(v200.data(), 200), split);
    const float at100 = float(double(g2p::pairwiseSum(v200.data(), 100)) + double(g2p::pairwiseSum(v200.data() + 100, 100)));
    EXPECT_NE(split, at100);

    // Eight accumulators, then the tail of n mod 8 values in order.
    std::vector<float> twelve = {1, 1e-8f, 1e-8f, 1e-8f, 1e-8f, 1e-8f, 1e-8f, 1e-8f, 1e-8f, 1e-8f, 1e-8f, 1e-8f};
    // With 12 values each accumulator holds just one, and they are joined as
    // ((0+1)+(2+3))+((4+5)+(6+7)). Values 8 to 11 are then added to that total one at a time.
    const float expected = float(float(float(float(1.0 + 1e-8f) + float(1e-8f + 1e-8f)) + float(float(1e-8f + 1e-8f) + float(1e-8f + 1e-8f))));
    float tail = expected;
    for (int i = 8; i < 12; ++i)
        tail = float(double(tail) + double(twelve[size_t(i)]));
    EXPECT_EQ(g2p::pairwiseSum(twelve.data(), 12), tail);
}

TEST(G2pArithmetic, DotUsesFourPartialSums)
{
    // 2^53: adding 1 to it is lost, so the grouping shows in the result.
    const float big = 9007199254740992.0f;
    // The other vector is all ones, so the products are these values themselves. A double holds
    // 2^53 - 1 and 2^53 + 2 exactly, but 2^53 + 1 rounds back to 2^53.
    const float a[] = {1, big, 1, -big, 1};
    const float one[] = {1, 1, 1, 1, 1};
    EXPECT_EQ(g2p::dot(a, one, 0), 0.0);
    EXPECT_EQ(g2p::dot(a, one, 3), double(big)); // all in s0: 1 + 2^53 loses the second 1
    EXPECT_EQ(g2p::dot(a, one, 4), 1.0);         // (1 + 2^53) + (1 - 2^53); in order it would be 0
    EXPECT_EQ(g2p::dot(a, one, 5), 3.0);         // the tail joins s0 first: (2 + 2^53) + (1 - 2^53)
}

TEST(G2pArithmetic, LayerNormRowAndTanh)
{
    const float v[] = {1, 2, 3, 4};
    const float g[] = {1, 2, 1, 1};
    const float b[] = {0, 0, 0, 1};
    float out[4];
    g2p::normRow(v, 4, g, b, out);
    // The mean is 2.5 and the variance, divided by 4 and not 3, is 1.25. The 1e-5 is added before
    // the root, and both the sum and the root are rounded to float.
    const float sd = float(std::sqrt(double(float(1.25 + 1e-5))));
    EXPECT_EQ(out[0], float(-1.5 / sd));
    // The quotient is rounded to float before the gain is applied, and in the next line before the
    // bias is added.
    EXPECT_EQ(out[1], float(double(float(-0.5 / sd)) * 2));
    EXPECT_EQ(out[3], float(double(float(1.5 / sd)) + 1));

    struct TanhCase
    {
        double m;
        double expected;
    };
    // Beyond 20 the result is fixed at 1 or -1; for 1e300 the exponential would overflow and the
    // quotient would be NaN. From 0.001 up the exponential form applies, with the bound itself
    // included. Below that comes m * (1 - m * m / 3), since subtracting 1 from an exponential
    // close to 1 loses digits.
    const TanhCase cases[] = {
        {20, (std::exp(40.0) - 1) / (std::exp(40.0) + 1)},
        {-20, (std::exp(-40.0) - 1) / (std::exp(-40.0) + 1)},
        {std::nextafter(20.0, 21.0), 1},
        {std::nextafter(-20.0, -21.0), -1},
        {1e300, 1},
        {0.001, (std::exp(0.002) - 1) / (std::exp(0.002) + 1)},
        {-0.001, (std::exp(-0.002) - 1) / (std::exp(-0.002) + 1)},
        {0.0009, 0.0009 * (1 - 0.0009 * 0.0009 / 3)},
        {0, 0},
    };
    for (const TanhCase &c : cases)
        EXPECT_EQ(g2p::candidateTanh(c.m), c.expected) << c.m;
    // NaN is not equal to itself, so it cannot be a row of the table.
    EXPECT_TRUE(std::isnan(g2p::candidateTanh(std::numeric_limits<double>::quiet_NaN())));
}

TEST(G2pArithmetic, EvenKernelReachesFurtherLeft)
{
    // One channel, K = 4: taps 0..3 read positions p - 2 .. p + 1.
    const g2p::Rows y = {{1}, {10}, {100}, {1000}};
    const float w[] = {1, 1, 1, 1};
    const float bias[] = {0};
    const g2p::Rows z = g2p::conv(y, w, 1, 1, 4, bias);
    EXPECT_EQ(z[0][0], 11.0f);    // -2, -1 outside; 0, 1
    EXPECT_EQ(z[2][0], 1111.0f);  // 0 .. 3
    EXPECT_EQ(z[3][0], 1110.0f);  // 1 .. 3, 4 outside
}

TEST(G2pDecoding, GreedyMergesRepeatsAndDropsBlanks)
{
    const auto onehot = [](int k) {
        std::vector<float> row(8, -5.0f);
        row[size_t(k)] = -0.1f;
        return row;
    };
    std::vector<std::vector<float>> rows;
    // Class 0 is the blank. The first two 5s merge into one, the blank keeps the next 5 separate,
    // and the two 7s merge.
    for (int k : {5, 5, 0, 5, 7, 7, 0})
        rows.push_back(onehot(k));
    EXPECT_EQ(decodeGreedy(rows), (QList<int>{5, 5, 7}));
    // On a tie the lower index wins.
    EXPECT_EQ(decodeGreedy({{-1, -0.5f, -0.5f}}), QList<int>{1});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN neither wins nor blocks later values: -0.5 at index 2 still beats -1.
    EXPECT_EQ(decodeGreedy({{-1, nan, -0.5f}}), QList<int>{2});
    EXPECT_TRUE(decodeGreedy({}).isEmpty());
}

} // namespace
