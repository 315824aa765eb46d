/*
 * Holds the phone inventory and its numbering, and turns pieces into the model's input. tokenize
 * sends each phone through canonical, which answers with inventory phones or none, adds the
 * boundary symbols, and finally looks up every symbol in symbolToId. Those ids are positions in
 * one list of special symbols, punctuation, consonants and vowels, so the order of the tables is
 * part of the model's input format. The tables are built on first use and only read afterwards.
 */
#include "pronunciation/symbols.h"

#include "normaliser/unicodetables.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation {

namespace {

// The order fixes the ids: a phone inserted here shifts the id of every phone after it, all vowels
// included.
const QStringList &consonants()
{
    static const QStringList list = {
        u"p"_s, u"b"_s, u"t"_s, u"d"_s, u"k"_s, u"\u0261"_s, u"f"_s, u"v"_s, u"\u03B8"_s,
        u"\u00F0"_s, u"s"_s, u"z"_s, u"\u0283"_s, u"\u0292"_s, u"h"_s, u"m"_s, u"n"_s, u"\u014B"_s,
        u"l"_s, u"\u0279"_s, u"j"_s, u"w"_s, u"t\u0283"_s, u"d\u0292"_s, u"\u027E"_s, u"\u0294"_s,
    };
    return list;
}

// Vowels with a following "ɹ" and the syllabic "əl" and "n̩" count as single vowels, so tokenize
// can place stress on them.
const QStringList &vowels()
{
    static const QStringList list = {
        u"\u0259"_s,       u"\u0250"_s,       u"\u025A"_s,       u"\u1D7B"_s,       u"\u026A"_s,
        u"i"_s,            u"i\u02D0"_s,      u"\u025B"_s,       u"\u00E6"_s,       u"\u028C"_s,
        u"\u0251\u02D0"_s, u"\u0254"_s,       u"\u0254\u02D0"_s, u"\u028A"_s,       u"u\u02D0"_s,
        u"\u025C\u02D0"_s, u"e\u026A"_s,      u"a\u026A"_s,      u"\u0254\u026A"_s, u"o\u028A"_s,
        u"a\u028A"_s,      u"i\u0259"_s,      u"o\u02D0"_s,      u"\u0251\u02D0\u0279"_s,
        u"\u0254\u02D0\u0279"_s, u"o\u02D0\u0279"_s, u"\u026A\u0279"_s, u"\u025B\u0279"_s,
        u"\u028A\u0279"_s, u"a\u026A\u025A"_s, u"a\u026A\u0259"_s, u"\u0259l"_s, u"n\u0329"_s,
    };
    return list;
}

// A set for quick membership tests, filled from the ordered list so that the two cannot differ.
const QSet<QString> &phoneLookup()
{
    static const QSet<QString> set(phoneSet().cbegin(), phoneSet().cend());
    return set;
}

const QSet<QString> &vowelLookup()
{
    static const QSet<QString> set(vowelSet().cbegin(), vowelSet().cend());
    return set;
}

// Symbols outside the inventory that other phonemizers and hand-written
// pronunciations use, with the inventory phones nearest to them.
const QHash<QString, QStringList> &replacements()
{
    // canonical returns these values unchecked, so each must consist of inventory phones; any
    // other symbol would make tokenize throw when it looks up the id.
    static const QHash<QString, QStringList> table = {
        {u"r"_s, {u"\u0279"_s}},
        {u"\u027B"_s, {u"\u0279"_s}},
        {u"\u0281"_s, {u"\u0279"_s}},
        {u"x"_s, {u"k"_s}},
        {u"\u00E7"_s, {u"h"_s}},
        {u"\u026C"_s, {u"l"_s}},
        {u"\u026B"_s, {u"l"_s}},
        {u"\u0272"_s, {u"n"_s, u"j"_s}},
        {u"ts"_s, {u"t"_s, u"s"_s}},
        {u"dz"_s, {u"d"_s, u"z"_s}},
        {u"\u03B2"_s, {u"v"_s}},
        {u"\u0263"_s, {u"\u0261"_s}},
        {u"\u028E"_s, {u"l"_s, u"j"_s}},
        {u"a"_s, {u"\u00E6"_s}},
        {u"a\u02D0"_s, {u"\u0251\u02D0"_s}},
        {u"\u0251"_s, {u"\u0251\u02D0"_s}},
        {u"\u0252"_s, {u"\u0251\u02D0"_s}},
        {u"\u0251\u0303"_s, {u"\u0251\u02D0"_s}},
        {u"\u0254\u0303"_s, {u"\u0254\u02D0"_s}},
        {u"\u025B\u0303"_s, {u"\u00E6"_s}},
        {u"e"_s, {u"e\u026A"_s}},
        {u"e\u02D0"_s, {u"e\u026A"_s}},
        {u"o"_s, {u"o\u028A"_s}},
        {u"u"_s, {u"u\u02D0"_s}},
        {u"y"_s, {u"u\u02D0"_s}},
        {u"y\u02D0"_s, {u"u\u02D0"_s}},
        {u"\u00F8"_s, {u"\u025C\u02D0"_s}},
        {u"\u00F8\u02D0"_s, {u"\u025C\u02D0"_s}},
        {u"\u0153"_s, {u"\u025C\u02D0"_s}},
        {u"\u025C"_s, {u"\u025C\u02D0"_s}},
        {u"\u025B\u02D0"_s, {u"\u025B"_s}},
        {u"\u026A\u02D0"_s, {u"\u026A"_s}},
        {u"\u0259\u028A"_s, {u"o\u028A"_s}},
        {u"e\u0259"_s, {u"\u025B\u0279"_s}},
        {u"\u026A\u0259"_s, {u"i\u0259"_s}},
        {u"\u028A\u0259"_s, {u"\u028A\u0279"_s}},
        {u"a\u028A\u025A"_s, {u"a\u028A"_s, u"\u025A"_s}},
        {u"l\u0329"_s, {u"\u0259l"_s}},
        {u"m\u0329"_s, {u"\u0259"_s, u"m"_s}},
    };
    return table;
}

// The canonical decomposition without its combining marks. Works by code
// points; a lone surrogate is a base character of its own.
QString withoutMarks(const QString &symbol)
{
    // Decomposing first splits a precomposed letter from its mark. The tie bar in "t͡ʃ" is
    // dropped, leaving "tʃ", while the length mark "ː" has combining class 0 and stays.
    const QString d = normaliser::nfd(symbol);
    QString out;
    out.reserve(d.size());
    for (qsizetype i = 0; i < d.size(); ++i) {
        const QChar c = d.at(i);
        if (c.isHighSurrogate() && i + 1 < d.size() && d.at(i + 1).isLowSurrogate()) {
            const char32_t cp = QChar::surrogateToUcs4(c, d.at(i + 1));
            if (normaliser::combiningClass(cp) == 0)
                out.append(d.mid(i, 2));
            ++i;
            continue;
        }
        if (normaliser::combiningClass(c.unicode()) == 0)
            out.append(c);
    }
    return out;
}

} // namespace

const QStringList &phoneSet()
{
    static const QStringList list = consonants() + vowels();
    return list;
}

const QStringList &vowelSet()
{
    return vowels();
}

bool isPhone(const QString &symbol)
{
    return phoneLookup().contains(symbol);
}

bool isVowel(const QString &symbol)
{
    return vowelLookup().contains(symbol);
}

const QHash<QString, int> &symbolToId()
{
    static const QHash<QString, int> ids = [] {
        QStringList order = {u"<pad>"_s, u"<bos>"_s, u"<eos>"_s, u"<sp>"_s, u"<unk>"_s};
        order += punctuationSet();
        order += phoneSet();
        // The 5 special symbols and 59 phones leave 12 places for punctuation, so "p" has id 17
        // and the first vowel, "ə", id 43.
        Q_ASSERT(order.size() == 76);
        QHash<QString, int> map;
        for (int i = 0; i < order.size(); ++i)
            map.insert(order.at(i), i);
        return map;
    }();
    return ids;
}

std::optional<QStringList> canonical(const QString &symbol)
{
    // The whole symbol is tried in the inventory and the table before any mark is removed, because
    // marks can matter: "l̩" must become "əl", but without its mark it would be a plain "l".
    if (isPhone(symbol))
        return QStringList{symbol};
    const auto &table = replacements();
    if (const auto found = table.constFind(symbol); found != table.constEnd())
        return *found;
    const QString d = withoutMarks(symbol);
    QString shortened = d;
    shortened.remove(QChar(0x02D0));
    // Tried in this order: without marks, also without length, then with a length mark added. "pː"
    // has no marks to lose and is found as "p"; "ũ" becomes "u", which the table turns into "uː".
    for (const QString &candidate : {d, shortened, d + QChar(0x02D0)}) {
        if (candidate == symbol)
            continue;
        if (isPhone(candidate))
            return QStringList{candidate};
        if (const auto found = table.constFind(candidate); found != table.constEnd())
            return *found;
    }
    return std::nullopt;
}

// Symbols and stress values are appended in pairs, which keeps the lists equally long. Two words
// and a full stop give <bos>, the first word, <sp>, the second word, the full stop and <eos>.
Phonemized tokenize(const QList<Piece> &pieces)
{
    static const QString unknown = u"<unk>"_s;
    QStringList symbols = {u"<bos>"_s};
    QList<int> stress = {0};
    bool spoken = false;
    // A space goes only after a phone or <unk>, so none follows <bos>, a mark or another space.
    const auto afterPhone = [&] { return isPhone(symbols.constLast()) || symbols.constLast() == unknown; };

    for (const Piece &piece : pieces) {
        if (piece.isPunctuation()) {
            // The same mark twice in a row is written once, while a comma followed by a full stop
            // keeps both. <bos> ensures that there is a last symbol to compare with.
            if (symbols.constLast() != *piece.punctuation()) {
                symbols.append(*piece.punctuation());
                stress.append(0);
            }
            continue;
        }
        for (const Phones &group : piece.words().value_or(PhoneGroups())) {
            if (afterPhone()) {
                symbols.append(u"<sp>"_s);
                stress.append(0);
            }
            for (const Ph &ph : group) {
                const QStringList expansion = canonical(ph.phone).value_or(QStringList{unknown});
                // A phone that expands to several symbols has one stress to give: the first vowel
                // takes it, or the first symbol if there is no vowel. "m̩" with stress 1 becomes
                // "ə" with 1 and "m" with 0; "ɲ" puts it on "n".
                qsizetype stressed = 0;
                for (qsizetype k = 0; k < expansion.size(); ++k) {
                    if (isVowel(expansion.at(k))) {
                        stressed = k;
                        break;
                    }
                }
                for (qsizetype k = 0; k < expansion.size(); ++k) {
                    symbols.append(expansion.at(k));
                    stress.append(k == stressed ? ph.stress : 0);
                }
                // A phone that became <unk> counts too, so only input without a single phone, such
                // as punctuation alone, is refused below.
                spoken = true;
            }
        }
    }
    symbols.append(u"<eos>"_s);
    stress.append(0);
    if (!spoken)
        throw NothingToPronounce();

    const auto &idOf = symbolToId();
    QList<int> ids;
    ids.reserve(symbols.size());
    for (const QString &s : std::as_const(symbols)) {
        // Marks come from the normaliser's set, so every symbol has an id; a
        // stray one is refused rather than fed to the model as padding.
        const auto found = idOf.constFind(s);
        if (found == idOf.constEnd())
            throw PhonemizeError(u"'"_s + s + u"' is not a symbol of the voice model"_s);
        ids.append(*found);
    }
    return Phonemized(std::move(symbols), std::move(ids), std::move(stress));
}

} // namespace tolvi::pronunciation
