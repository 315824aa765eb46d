/*
 * Derives the phones of a word from those of a shorter or respelled word. Possessives,
 * inflections, endings, prefixes, spelling variants and finally a split into two words are tried
 * in that order, and the first that yields phones wins. Each stem is looked up and, if unknown,
 * derived in turn to a limited depth. The parts meet in join(), which adjusts the sounds at the
 * seam, while plural(), past() and adverb() first choose their ending by the last phone. An empty
 * phone list counts as not found throughout the search.
 */
#include "pronunciation/morphology.h"

#include "normaliser/pyre.h"
#include "pronunciation/symbols.h"

#include <QHash>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation {

namespace {

struct Ending
{
    QString ending;
    Phones phones;
};

// `stressed` is an index into `symbols` and has to lie within it; a negative one leaves every
// phone unstressed. The mark set is secondary stress, so the stem keeps the primary one.
Phones withStress(const QStringList &symbols, qsizetype stressed)
{
    Phones phones = _p(symbols);
    if (stressed >= 0)
        phones[stressed].stress = 2;
    return phones;
}

// derive() takes the first ending whose stem is found, so the order matters: "fully" and "lessly"
// come before the bare "y" that also fits them. The first phone of an ending decides how its stem
// may be respelled.
const QList<Ending> &endings()
{
    static const QList<Ending> table = {
        {u"fully"_s, _p({u"f"_s, u"\u0259l"_s, u"i"_s})},
        {u"lessly"_s, _p({u"l"_s, u"\u0259"_s, u"s"_s, u"l"_s, u"i"_s})},
        {u"ness"_s, _p({u"n"_s, u"\u0259"_s, u"s"_s})},
        {u"less"_s, _p({u"l"_s, u"\u0259"_s, u"s"_s})},
        {u"ments"_s, _p({u"m"_s, u"\u0259"_s, u"n"_s, u"t"_s, u"s"_s})},
        {u"ment"_s, _p({u"m"_s, u"\u0259"_s, u"n"_s, u"t"_s})},
        {u"ful"_s, _p({u"f"_s, u"\u0259l"_s})},
        {u"ship"_s, withStress({u"\u0283"_s, u"\u026A"_s, u"p"_s}, 1)},
        {u"hood"_s, withStress({u"h"_s, u"\u028A"_s, u"d"_s}, 1)},
        {u"like"_s, withStress({u"l"_s, u"a\u026A"_s, u"k"_s}, 1)},
        {u"dom"_s, _p({u"d"_s, u"\u0259"_s, u"m"_s})},
        {u"ish"_s, _p({u"\u026A"_s, u"\u0283"_s})},
        {u"able"_s, _p({u"\u0259"_s, u"b"_s, u"\u0259l"_s})},
        {u"ism"_s, _p({u"\u026A"_s, u"z"_s, u"\u0259"_s, u"m"_s})},
        {u"ist"_s, _p({u"\u026A"_s, u"s"_s, u"t"_s})},
        {u"wards"_s, _p({u"w"_s, u"\u025A"_s, u"d"_s, u"z"_s})},
        {u"ward"_s, _p({u"w"_s, u"\u025A"_s, u"d"_s})},
        {u"age"_s, _p({u"\u026A"_s, u"d\u0292"_s})},
        {u"ers"_s, _p({u"\u025A"_s, u"z"_s})},
        {u"er"_s, _p({u"\u025A"_s})},
        {u"est"_s, _p({u"\u026A"_s, u"s"_s, u"t"_s})},
        {u"y"_s, _p({u"i"_s})},
    };
    return table;
}

// Holds two forms of a prefix, chosen by the stress of the stem's first vowel.
struct Prefix
{
    QString prefix;
    Phones beforePrimary; // the stem's first vowel has primary stress
    Phones otherwise;
};

const QList<Prefix> &prefixes()
{
    // `same` uses one form everywhere; `two` drops the secondary stress when the stem begins with
    // primary stress. "re" is written out because its vowel changes along with the stress. "under"
    // stands before "un", which would fit the same words.
    static const QList<Prefix> table = [] {
        const auto same = [](const QString &prefix, const QStringList &symbols, qsizetype stressed) {
            const Phones p = withStress(symbols, stressed);
            return Prefix{prefix, p, p};
        };
        const auto two = [](const QString &prefix, const QStringList &symbols, qsizetype stressed) {
            return Prefix{prefix, _p(symbols), withStress(symbols, stressed)};
        };
        return QList<Prefix>{
            same(u"under"_s, {u"\u028C"_s, u"n"_s, u"d"_s, u"\u025A"_s}, 0),
            same(u"over"_s, {u"o\u028A"_s, u"v"_s, u"\u025A"_s}, 0),
            same(u"anti"_s, {u"\u00E6"_s, u"n"_s, u"t"_s, u"i"_s}, 0),
            same(u"semi"_s, {u"s"_s, u"\u025B"_s, u"m"_s, u"i"_s}, 1),
            same(u"non"_s, {u"n"_s, u"\u0251\u02D0"_s, u"n"_s}, 1),
            same(u"out"_s, {u"a\u028A"_s, u"t"_s}, 0),
            two(u"dis"_s, {u"d"_s, u"\u026A"_s, u"s"_s}, 1),
            two(u"mis"_s, {u"m"_s, u"\u026A"_s, u"s"_s}, 1),
            two(u"un"_s, {u"\u028C"_s, u"n"_s}, 0),
            two(u"in"_s, {u"\u026A"_s, u"n"_s}, 0),
            Prefix{u"re"_s, _p({u"\u0279"_s, u"\u1D7B"_s}), withStress({u"\u0279"_s, u"i\u02D0"_s}, 1)},
            same(u"pre"_s, {u"p"_s, u"\u0279"_s, u"i\u02D0"_s}, 2),
        };
    }();
    return table;
}

// Each row is tried on its own and the first respelling with phones wins, as in "colour" looked up
// as "color". A respelling that makes no word, such as "hour" to "hor", is harmless as long as no
// phones are found for it.
const QList<std::pair<QString, QString>> &spellingVariants()
{
    static const QList<std::pair<QString, QString>> table = {
        {u"isation"_s, u"ization"_s}, {u"ising"_s, u"izing"_s}, {u"ised"_s, u"ized"_s},
        {u"ises"_s, u"izes"_s},       {u"ise"_s, u"ize"_s},     {u"yse"_s, u"yze"_s},
        {u"our"_s, u"or"_s},          {u"ourable"_s, u"orable"_s}, {u"ours"_s, u"ors"_s},
        {u"oured"_s, u"ored"_s},      {u"ouring"_s, u"oring"_s}, {u"tre"_s, u"ter"_s},
        {u"tres"_s, u"ters"_s},       {u"bre"_s, u"ber"_s},     {u"ence"_s, u"ense"_s},
        {u"ogue"_s, u"og"_s},         {u"mme"_s, u"m"_s},       {u"lled"_s, u"led"_s},
        {u"lling"_s, u"ling"_s},      {u"ller"_s, u"ler"_s},    {u"oul"_s, u"ol"_s},
        {u"ae"_s, u"e"_s},            {u"enqui"_s, u"inqui"_s},
    };
    return table;
}

// Lower case only, and "y" is not among them.
bool isConsonantLetter(QChar c)
{
    return u"bcdfghjklmnpqrstvwxz"_s.contains(c);
}

// An index outside the list gives an empty text, which equals no phone, so join() can look at
// neighbours without checking bounds.
QString phoneOf(const Phones &phones, qsizetype i)
{
    return i >= 0 && i < phones.size() ? phones.at(i).phone : QString();
}

bool oneOf(const QString &s, std::initializer_list<QStringView> options)
{
    for (QStringView o : options)
        if (s == o)
            return true;
    return false;
}

// The derivation of one word at one depth, with its stem lookup.
class Deriver
{
public:
    Deriver(const Lookup &known, const Lookup &ordinary, int depth)
        : m_known(known)
        , m_ordinary(ordinary)
        , m_depth(depth)
    {
    }

    std::optional<Phones> derive(const QString &word) const;

private:
    std::optional<Phones> stem(const QString &candidate) const
    {
        if (candidate.size() < 2)
            return std::nullopt;
        if (auto phones = m_known(candidate); truthy(phones))
            return phones;
        // The word asked for has depth 0 and stems may be derived down to depth 2, where only a
        // lookup is left. "hopefulness" loses "ness" at depth 0, and "hopeful" loses "ful" at
        // depth 1 to reach "hope". The limit also ends the recursion for respellings, which need
        // not get shorter.
        if (m_depth < 2)
            return pronunciation::derive(candidate, m_known, m_ordinary, m_depth + 1);
        return std::nullopt;
    }

    // The phones of the first candidate that has some, or none.
    std::optional<Phones> firstStem(const QStringList &candidates) const
    {
        for (const QString &c : candidates)
            if (auto phones = stem(c); truthy(phones))
                return phones;
        return std::nullopt;
    }

    std::optional<Phones> inflection(const QString &word) const;

    // Held by reference, so a Deriver must not outlive the two lookups; derive() uses one only for
    // the length of a call.
    const Lookup &m_known;
    const Lookup &m_ordinary;
    int m_depth;
};

// A pattern whose stem is not found falls through to the next, so the special spellings come
// before the general ones. "houses" first tries "hous", then drops only the "s" and finds "house".
std::optional<Phones> Deriver::inflection(const QString &word) const
{
    const qsizetype n = word.size();
    const auto base = [&](qsizetype cut) { return word.left(n - cut); };

    if (word.endsWith(u"ies") && n >= 5)
        if (auto s = firstStem({base(3) + u"y"_s}))
            return plural(*s);
    if (word.endsWith(u"ves") && n >= 5) {
        // Covers "wolves" from "wolf" and "knives" from "knife", turning the final f into v before
        // the z. "gloves" finds no such stem and goes on to the plain "s" case.
        if (auto s = firstStem({base(3) + u"f"_s, base(3) + u"fe"_s}); s && s->constLast().phone == u"f") {
            Phones v = *s;
            v.last().phone = u"v"_s;
            return join(v, _p({u"z"_s}));
        }
    }
    if (word.endsWith(u"es") && n >= 4 && u"sxzh"_s.contains(word.at(n - 3)))
        if (auto s = firstStem({base(2)}))
            return plural(*s);
    // Words like "glass", "bus" and "basis" are not read as plurals.
    if (word.endsWith(u's') && !word.endsWith(u"ss") && !word.endsWith(u"us") && !word.endsWith(u"is") && n >= 4)
        if (auto s = firstStem({base(1)}))
            return plural(*s);
    if (word.endsWith(u"ied") && n >= 5)
        if (auto s = firstStem({base(3) + u"y"_s}))
            return past(*s);
    if (word.endsWith(u"ed") && n >= 4)
        if (auto s = firstStem(_stems(base(2))))
            return past(*s);
    if (word.endsWith(u"ing") && n >= 5)
        if (auto s = firstStem(_stems(base(3))))
            return join(*s, _p({u"\u026A"_s, u"\u014B"_s}));
    if (word.endsWith(u"ily") && n >= 5)
        if (auto s = firstStem({base(3) + u"y"_s}))
            return adverb(*s);
    if (word.endsWith(u"ly") && n >= 4) {
        // After "bly" and "ply" the lost "le" is tried as well: "simply" gives "simp" and then
        // "simple".
        const QStringList candidates = word.endsWith(u"bly") || word.endsWith(u"ply")
                                           ? QStringList{base(2), base(2) + u"le"_s}
                                           : QStringList{base(2)};
        if (auto s = firstStem(candidates))
            return adverb(*s);
    }
    return std::nullopt;
}

std::optional<Phones> Deriver::derive(const QString &word) const
{
    const qsizetype n = word.size();
    // A possessive ends the derivation whether or not its stem is known.
    if (word.endsWith(u"'s")) {
        if (auto s = stem(word.left(n - 2)); truthy(s))
            return plural(*s);
        return std::nullopt;
    }
    // The plural already carries its sound, so "dogs'" has just the phones of "dogs".
    if (word.endsWith(u"s'"))
        return stem(word.left(n - 1));

    if (auto phones = inflection(word))
        return phones;

    for (const Ending &e : endings()) {
        if (!word.endsWith(e.ending))
            continue;
        const QString part = word.left(n - e.ending.size());
        if (part.size() < 3)
            continue;
        // A final "y" counts as an ending only after a consonant letter: "rainy" goes on to
        // "rain", but "they" is left alone.
        if (e.ending == u"y" && !isConsonantLetter(part.back()))
            continue;
        QStringList candidates;
        // An ending that starts with a vowel sound may have cost the stem its "e" or doubled its
        // consonant, so "lovable" tries "love" before "lov". Before a consonant sound only y to i
        // is undone: "happiness" tries "happy", then "happi".
        if (isVowel(e.phones.constFirst().phone))
            candidates = _stems(part);
        else if (part.endsWith(u'i'))
            candidates = {part.left(part.size() - 1) + u"y"_s, part};
        else
            candidates = {part};
        if (auto s = firstStem(candidates))
            return join(*s, e.phones);
    }

    for (const Prefix &p : prefixes()) {
        if (!word.startsWith(p.prefix) || n - p.prefix.size() < 3)
            continue;
        if (auto s = stem(word.mid(p.prefix.size())); truthy(s)) {
            bool primary = false;
            // Only the first vowel counts; primary stress further on in the stem selects the other
            // form.
            for (const Ph &ph : std::as_const(*s)) {
                if (isVowel(ph.phone)) {
                    primary = ph.stress == 1;
                    break;
                }
            }
            return join(primary ? p.beforePrimary : p.otherwise, *s);
        }
    }

    for (const auto &[spelling, lookedUp] : spellingVariants()) {
        // The spelling may stand anywhere in the word, but only its first occurrence is replaced.
        const qsizetype at = word.indexOf(spelling);
        if (at < 0)
            continue;
        QString variant = word;
        variant.replace(at, spelling.size(), lookedUp);
        if (auto s = stem(variant); truthy(s))
            return s;
    }

    // Splitting is kept to the word asked for; a stem reached through an ending or prefix is never
    // split.
    if (m_depth == 0) {
        std::optional<std::pair<Phones, Phones>> kept;
        qsizetype keptEvenness = 0;
        // Both parts have at least four letters, so words under eight letters are not split. They
        // come from `ordinary` alone, not from `known` or a further derivation.
        for (qsizetype j = 4; j < n - 3; ++j) {
            const auto left = m_ordinary(word.left(j));
            if (!truthy(left))
                continue;
            const auto right = m_ordinary(word.mid(j));
            if (!truthy(right))
                continue;
            const qsizetype evenness = std::min(j, n - j);
            // The most even split wins, and the earlier one on a tie. In a word of ten letters a
            // split at 5 has evenness 5 and beats those at 4 and 6, which have 4.
            if (!kept || evenness > keptEvenness) {
                kept = std::pair{*left, *right};
                keptEvenness = evenness;
            }
        }
        if (kept)
            return compound(kept->first, kept->second);
    }
    return std::nullopt;
}

} // namespace

std::optional<Phones> derive(const QString &word, const Lookup &known, const Lookup &ordinary, int depth)
{
    return Deriver(known, ordinary, depth).derive(word);
}

// Only the end of `left` is altered, and `right` is appended as it is. If either side is empty
// there is no seam and the other is returned unchanged.
Phones join(const Phones &left, const Phones &right)
{
    if (left.isEmpty() || right.isEmpty())
        return left + right;
    Phones a = left;
    const Ph b = right.constFirst();
    Ph &end = a.last();
    // A copy, since the phone behind `end` is changed below while `last` is still compared.
    const QString last = end.phone;
    if (isVowel(b.phone)) {
        static const QHash<QString, QString> plain = {
            {u"\u0251\u02D0\u0279"_s, u"\u0251\u02D0"_s}, {u"\u0254\u02D0\u0279"_s, u"\u0254\u02D0"_s},
            {u"o\u02D0\u0279"_s, u"o\u02D0"_s},           {u"\u026A\u0279"_s, u"\u026A"_s},
            {u"\u025B\u0279"_s, u"\u025B"_s},
        };
        // A vowel that carries its r in one symbol is split before another vowel, so the r becomes
        // a phone of its own. `end` refers into `a` and must be written before append(), which may
        // move the storage.
        if (const auto p = plain.constFind(last); p != plain.constEnd()) {
            end.phone = *p;
            a.append(Ph{u"\u0279"_s, 0});
        } else if (oneOf(last, {u"\u025A", u"\u025C\u02D0", u"a\u026A\u025A", u"\u028A\u0279"})) {
            // A t after a vowel or r and before an unstressed vowel becomes a flap, as in "writer"
            // from "write". It stays a t before a schwa followed by n.
            a.append(Ph{u"\u0279"_s, 0});
        } else if (last == u"t" && a.size() >= 2
                   && (isVowel(phoneOf(a, a.size() - 2)) || phoneOf(a, a.size() - 2) == u"\u0279") && b.stress == 0
                   && !(phoneOf(right, 0) == u"\u0259" && phoneOf(right, 1) == u"n")) {
            end = Ph{u"\u027E"_s, 0};
        } else if (last == u"i") {
            if (b.phone != u"\u026A")
                end.phone = u"\u026A"_s;
        }
    } else {
        // The i also weakens before these consonants, as in "happily" and "happiness".
        if (last == u"i" && oneOf(b.phone, {u"n", u"l", u"f", u"m"}))
            end.phone = u"\u026A"_s;
        else if (last == u"n" && (b.phone == u"k" || b.phone == u"\u0261"))
            end = Ph{u"\u014B"_s, 0};
    }
    return a + right;
}

// Hissing sounds need a vowel before the z and are tested first, because s would otherwise fall
// into the plain cases. After the listed voiceless sounds comes s, after all others z. An empty
// list asserts in debug builds and is returned as it is in release builds.
Phones plural(const Phones &phones)
{
    Q_ASSERT(!phones.isEmpty());
    if (phones.isEmpty())
        return phones;
    const QString &last = phones.constLast().phone;
    if (oneOf(last, {u"s", u"z", u"\u0283", u"\u0292", u"t\u0283", u"d\u0292"}))
        return join(phones, _p({u"\u1D7B"_s, u"z"_s}));
    if (oneOf(last, {u"p", u"t", u"k", u"f", u"\u03B8", u"\u0294"}))
        return join(phones, _p({u"s"_s}));
    return join(phones, _p({u"z"_s}));
}

// The same scheme as plural(): an extra vowel after t, d and the flap, t after voiceless sounds,
// and d otherwise.
Phones past(const Phones &phones)
{
    Q_ASSERT(!phones.isEmpty());
    if (phones.isEmpty())
        return phones;
    const QString &last = phones.constLast().phone;
    if (oneOf(last, {u"t", u"d", u"\u027E"}))
        return join(phones, _p({u"\u1D7B"_s, u"d"_s}));
    if (oneOf(last, {u"p", u"k", u"f", u"\u03B8", u"\u0294", u"s", u"\u0283", u"t\u0283"}))
        return join(phones, _p({u"t"_s}));
    return join(phones, _p({u"d"_s}));
}

Phones adverb(const Phones &phones)
{
    Q_ASSERT(!phones.isEmpty());
    if (phones.isEmpty())
        return phones;
    const QString &last = phones.constLast().phone;
    // A stem that already ends in an l sound gets only the vowel, so "simple" becomes "simply"
    // without a second l.
    if (last == u"\u0259l" || last == u"l")
        return join(phones, _p({u"i"_s}));
    return join(phones, _p({u"l"_s, u"i"_s}));
}

// The first part keeps the primary stress; in the second it is lowered to secondary, so the
// compound does not have two main stresses.
Phones compound(const Phones &first, const Phones &second)
{
    return join(first, _secondary(second));
}

bool truthy(const std::optional<Phones> &phones)
{
    return phones && !phones->isEmpty();
}

Phones _secondary(const Phones &phones)
{
    Phones out = phones;
    for (Ph &p : out)
        if (p.stress == 1)
            p.stress = 2;
    return out;
}

Phones _p(const QStringList &symbols)
{
    Phones phones;
    phones.reserve(symbols.size());
    for (const QString &s : symbols)
        phones.append(Ph{s, 0});
    return phones;
}

// The order is the order of trial, and the first candidate with phones wins. "hopp" gives hopp,
// hop, hoppe, while "hop" gives hope, hop, so that "hopped" leads to "hop" and "hoping" to "hope".
QStringList _stems(const QString &s)
{
    const qsizetype n = s.size();
    QStringList out = {s};
    if (n >= 3 && s.at(n - 1) == s.at(n - 2) && isConsonantLetter(s.at(n - 1)))
        out.append(s.left(n - 1));
    // The "u" is for stems such as "argu" from "arguing", which lost the "e" of "argue".
    if (n > 0 && (isConsonantLetter(s.back()) || s.back() == u'u')) {
        if (_shortStem(s))
            out.prepend(s + u'e');
        else
            out.append(s + u'e');
    }
    // "tidi", left over from "tidier", also tries "tidy".
    if (n >= 3 && s.endsWith(u'i'))
        out.append(s.left(n - 1) + u'y');
    return out;
}

// True for a single vowel letter followed by one consonant or "th" at the end, as in "hop" and
// "bath". Such a stem would normally have doubled its consonant, so a single one points to a
// dropped "e". "rain" fails because two vowels stand together, and "fix" because x is not in the
// class.
bool _shortStem(const QString &s)
{
    static const normaliser::PyRe pattern(u"(?:^|[^aeiou])[aeiou](?:[bcdfgklmnprstvz]|th)$"_s);
    return pattern.search(s).has_value();
}

} // namespace tolvi::pronunciation
