/*
 * Turns the ARPAbet symbols of one word into IPA phones with a stress number, using the letters
 * behind each symbol where the caller has them. convert() builds a WordView, lets pass() apply the
 * context rules from left to right, and then corrects the resulting list in place for flaps, velar
 * nasals and stress. Without letters the view answers spelling questions with empty strings, so
 * the rules fall back on the symbols alone. fromText() is a separate way in, which reads phones
 * already written in IPA, and phoneReader() packs both ways for the normaliser.
 */
#include "pronunciation/arpabet.h"

#include "normaliser/pystring.h"
#include "pronunciation/symbols.h"

#include <QHash>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation {

namespace {

// The keys also decide what makeView() accepts and what arpabet() lists, so a symbol added here
// becomes valid in both places.
const QHash<QString, QString> &consonantTable()
{
    static const QHash<QString, QString> table = {
        {u"B"_s, u"b"_s},  {u"CH"_s, u"t\u0283"_s}, {u"D"_s, u"d"_s},       {u"DH"_s, u"\u00F0"_s},
        {u"F"_s, u"f"_s},  {u"G"_s, u"\u0261"_s},   {u"HH"_s, u"h"_s},      {u"JH"_s, u"d\u0292"_s},
        {u"K"_s, u"k"_s},  {u"L"_s, u"l"_s},        {u"M"_s, u"m"_s},       {u"N"_s, u"n"_s},
        {u"NG"_s, u"\u014B"_s}, {u"P"_s, u"p"_s},   {u"R"_s, u"\u0279"_s},  {u"S"_s, u"s"_s},
        {u"SH"_s, u"\u0283"_s}, {u"T"_s, u"t"_s},   {u"TH"_s, u"\u03B8"_s}, {u"V"_s, u"v"_s},
        {u"W"_s, u"w"_s},  {u"Y"_s, u"j"_s},        {u"Z"_s, u"z"_s},       {u"ZH"_s, u"\u0292"_s},
    };
    return table;
}

// A list and not a hash, because arpaVowels() hands the symbols out in this order; vowelIpa() is
// the same data for lookup by symbol.
const QList<std::pair<QString, QString>> &vowelTable()
{
    static const QList<std::pair<QString, QString>> table = {
        {u"AA"_s, u"\u0251\u02D0"_s}, {u"AE"_s, u"\u00E6"_s},       {u"AH"_s, u"\u028C"_s},
        {u"AO"_s, u"\u0254\u02D0"_s}, {u"AW"_s, u"a\u028A"_s},      {u"AY"_s, u"a\u026A"_s},
        {u"EH"_s, u"\u025B"_s},       {u"ER"_s, u"\u025C\u02D0"_s}, {u"EY"_s, u"e\u026A"_s},
        {u"IH"_s, u"\u026A"_s},       {u"IY"_s, u"i\u02D0"_s},      {u"OW"_s, u"o\u028A"_s},
        {u"OY"_s, u"\u0254\u026A"_s}, {u"UH"_s, u"\u028A"_s},       {u"UW"_s, u"u\u02D0"_s},
    };
    return table;
}

const QHash<QString, QString> &vowelIpa()
{
    static const QHash<QString, QString> map(vowelTable().cbegin(), vowelTable().cend());
    return map;
}

bool isArpaVowel(const QString &base)
{
    return vowelIpa().contains(base);
}

bool startsWithAny(const QString &s, std::initializer_list<QStringView> prefixes)
{
    for (QStringView p : prefixes)
        if (s.startsWith(p))
            return true;
    return false;
}

bool isOneOf(const QString &s, std::initializer_list<QStringView> options)
{
    for (QStringView o : options)
        if (s == o)
            return true;
    return false;
}

// Expects at most one letter, since contains() looks for a substring. The empty string needs its
// own test because contains() would find it everywhere.
bool isVowelLetter(const QString &s)
{
    return !s.isEmpty() && u"aeiouy"_s.contains(s);
}

// The letters from a up to but not including b, cut at the end of the string: slice("es", 1, 2) is
// "s" and slice("es", 2, 3) is empty. Neither bound may be negative.
QString slice(const QString &s, qsizetype a, qsizetype b)
{
    if (a >= s.size())
        return QString();
    return s.mid(a, std::min(b, s.size()) - a);
}

// One output phone; later passes change it in place.
struct Out
{
    // May hold more than one sound, as in "iə" or "əl"; the later passes compare the whole string.
    QString phone;
    // 0 for none, 1 for primary, 2 for secondary.
    int stress = 0;
};

// A read-only view of one word while it is converted. Positions outside the
// symbols have no base: every comparison with a symbol is false there.
struct WordView
{
    QString text;
    QStringList bases;
    // None where the symbol carries no digit; stress() then reads it as 0, while nextVowelStress()
    // passes the none on.
    QList<std::optional<int>> stresses;
    bool aligned = false;
    QStringList pieces;
    // Where each piece starts in the text, as the summed length of the pieces before it. This
    // holds only if the pieces join up to the word.
    QList<qsizetype> offsets;
    qsizetype count = 0;

    bool inRange(qsizetype i) const { return i >= 0 && i < count; }
    QString base(qsizetype i) const { return inRange(i) ? bases.at(i) : QString(); }
    std::optional<int> stressOf(qsizetype i) const { return inRange(i) ? stresses.at(i) : std::nullopt; }
    int stress(qsizetype i) const { return stressOf(i).value_or(0); }
    bool unstressed(qsizetype i) const { return stress(i) == 0; }
    QString piece(qsizetype i) const { return inRange(i) ? pieces.at(i) : QString(); }

    bool vowel(qsizetype i) const { return inRange(i) && isArpaVowel(bases.at(i)); }
    // The vowel letters of the piece, so a silent consonant in it does not matter: the piece "igh"
    // gives "i".
    QString letters(qsizetype i) const { return vowelLetters(piece(i)); }
    QString before(qsizetype i) const { return aligned && inRange(i) ? text.left(offsets.at(i)) : QString(); }
    QString after(qsizetype i) const
    {
        if (!aligned || !inRange(i))
            return QString();
        const qsizetype from = offsets.at(i) + pieces.at(i).size();
        return from >= text.size() ? QString() : text.mid(from);
    }
    // None has two meanings here: no vowel follows, or the next one has no stress digit.
    std::optional<int> nextVowelStress(qsizetype i) const
    {
        for (qsizetype j = i + 1; j < count; ++j)
            if (vowel(j))
                return stresses.at(j);
        return std::nullopt;
    }
    // True when exactly these bases follow position i and the word then ends. The length test
    // comes first and keeps the unchecked at() calls in range.
    bool endsWith(qsizetype i, std::initializer_list<QStringView> rest) const
    {
        if (count - (i + 1) != qsizetype(rest.size()))
            return false;
        qsizetype j = i + 1;
        for (QStringView b : rest)
            if (bases.at(j++) != b)
                return false;
        return true;
    }
    bool firstVowel(qsizetype i) const
    {
        for (qsizetype j = 0; j < i && j < count; ++j)
            if (vowel(j))
                return false;
        return true;
    }
    // The vowel "e" of an opening be-, de-, re- or pre-, as in "return", where the letters before
    // the vowel are "r". Without letters this is false.
    bool weakPrefix(qsizetype i) const
    {
        return aligned && firstVowel(i) && letters(i) == u"e"
               && startsWithAny(text, {u"be", u"de", u"re", u"pre"})
               && isOneOf(before(i), {u"b", u"d", u"r", u"pr"});
    }
};

QString stripStressDigits(const QString &symbol)
{
    qsizetype end = symbol.size();
    while (end > 0 && symbol.at(end - 1) >= u'0' && symbol.at(end - 1) <= u'2')
        --end;
    return symbol.left(end);
}

// Collects everything the rules look up, then rejects unknown symbols, so pass() can read the
// phone tables without handling a miss. "AH0" becomes base "AH" with stress 0; a bare "AH" is
// accepted with no stress.
WordView makeView(const QString &word, const QStringList &symbols, const std::optional<QStringList> &letters)
{
    WordView w;
    w.text = word;
    w.count = symbols.size();
    for (const QString &s : symbols) {
        w.bases.append(stripStressDigits(s));
        const QChar last = s.isEmpty() ? QChar() : s.back();
        w.stresses.append(last >= u'0' && last <= u'2' ? std::optional<int>(last.unicode() - u'0') : std::nullopt);
    }
    // A letters list of the wrong length is a caller error; in a release
    // build it counts as no letters, so no rule reads past a list.
    Q_ASSERT(!letters || letters->size() == symbols.size());
    w.aligned = letters && letters->size() == symbols.size();
    w.pieces = w.aligned ? *letters : QStringList(w.count, QString());
    for (qsizetype i = 0; i < w.count; ++i) {
        const QString &b = w.bases.at(i);
        if (!consonantTable().contains(b) && !isArpaVowel(b))
            throw PhonemizeError(u"'"_s + symbols.at(i) + u"' is not an ARPABET symbol"_s);
    }
    qsizetype offset = 0;
    for (const QString &p : std::as_const(w.pieces)) {
        w.offsets.append(offset);
        offset += p.size();
    }
    return w;
}

// The vowel choosers. Each looks at the view around the vowel at position i.

std::pair<QString, int> _unstressedIy(const WordView &w, qsizetype i)
{
    // A final IY, or one before a last Z or D, stays "i", as in "city" and "cities".
    if (i + 1 >= w.count)
        return {u"i"_s, 0};
    if (w.endsWith(i, {u"Z"}) || w.endsWith(i, {u"D"}))
        return {u"i"_s, 0};
    // Before another vowel it weakens to "ɪ", except before IH NG, where "i" is kept, as in
    // "carrying".
    if (w.vowel(i + 1))
        return {w.base(i + 1) == u"IH" && w.base(i + 2) == u"NG" ? u"i"_s : u"\u026A"_s, 0};
    // Directly before the primary stress the prefix vowel is reduced. Otherwise it stays long with
    // a secondary stress, which _settleStress() drops if a neighbouring vowel is primary.
    if (w.weakPrefix(i)) {
        if (w.nextVowelStress(i) == 1)
            return {u"\u1D7B"_s, 0};
        return {u"i\u02D0"_s, 2};
    }
    return {u"\u026A"_s, 0};
}

bool _inflection(const WordView &w, qsizetype i)
{
    if (i + 1 >= w.count)
        return false;
    // Known letters must show an "e" in the vowel or in the symbol after it. That keeps "candid"
    // out, which has the D IH D of a real -ed ending but is spelled with "i".
    if (w.aligned && !(w.piece(i) + w.piece(i + 1)).contains(u'e'))
        return false;
    const QString n1 = w.base(i + 1);
    const QString p1 = w.base(i - 1);
    // The -ed after T or D, also inside -edly; the test below it is the -es after a hissing sound,
    // as in "wishes".
    if (n1 == u"D" && (p1 == u"T" || p1 == u"D") && (w.endsWith(i, {u"D"}) || w.endsWith(i, {u"D", u"L", u"IY"})))
        return true;
    if (n1 == u"Z" && isOneOf(p1, {u"S", u"Z", u"SH", u"ZH", u"CH", u"JH"}))
        return w.endsWith(i, {u"Z"});
    return false;
}

QString _weakE(const WordView &w, qsizetype i)
{
    // Each test starts from a different following symbol, so at most one can apply and their order
    // is free. A schwa is the answer when none does.
    const QString n1 = w.base(i + 1);
    const QString n2 = w.base(i + 2);
    const QString p1 = w.base(i - 1);
    if (n1 == u"T" && (w.endsWith(i, {u"T"}) || w.endsWith(i, {u"T", u"S"}))) {
        if (p1 == u"L")
            return u"\u0259"_s;
        if (p1 == u"R")
            return u"\u1D7B"_s;
        return u"\u026A"_s;
    }
    if (n1 == u"S" && (w.endsWith(i, {u"S", u"T"}) || w.endsWith(i, {u"S", u"T", u"L", u"IY"})))
        return u"\u026A"_s;
    if (n1 == u"JH")
        return u"\u026A"_s;
    if (n1 == u"K" && n2 == u"T")
        return u"\u025B"_s;
    if (n1 == u"D" && w.endsWith(i, {u"D"}))
        return u"\u026A"_s;
    return u"\u0259"_s;
}

QString _weakI(const WordView &w, qsizetype i)
{
    // The endings are recognised by the symbols that follow: T IY for -ity, B AH or B L for -ible,
    // F AY for -ify. In "ability" the AH before T IY therefore becomes "ᵻ". Missing neighbours are
    // empty and match nothing.
    const QString n1 = w.base(i + 1);
    const QString n2 = w.base(i + 2);
    const QString n3 = w.base(i + 3);
    const QString p1 = w.base(i - 1);
    if (n1 == u"F" && n2 == u"AH" && n3 == u"L")
        return u"i"_s;
    if (n1 == u"T" && n2 == u"IY")
        return u"\u1D7B"_s;
    if (n1 == u"B" && (n2 == u"AH" || n2 == u"L"))
        return u"\u1D7B"_s;
    if (n1 == u"F" && n2 == u"AY")
        return u"\u1D7B"_s;
    if (n1 == u"T" && w.endsWith(i, {u"T"}) && (p1 == u"R" || p1 == u"ER") && w.text.endsWith(u"ite"))
        return u"\u1D7B"_s;
    return u"\u026A"_s;
}

std::optional<QString> _firstSyllable(const WordView &w, qsizetype i)
{
    const std::optional<int> next = w.nextVowelStress(i);
    // Applies to the first vowel when the next one is stressed, and needs the letters; none tells
    // _reduced() to go on with its other rules.
    if (!w.aligned || !w.firstVowel(i) || !next || *next == 0)
        return std::nullopt;
    const QString &word = w.text;
    if (i == 0 && word.startsWith(u'e')) {
        if (word.startsWith(u"ex"))
            return u"\u025B"_s;
        // An opening "e" is "ɛ" before n, m or s plus a different consonant, as in "employ".
        // "emotion" (a vowel follows) and "essential" (the same letter follows) get "ɪ".
        const QString c1 = slice(word, 1, 2);
        const QString c2 = slice(word, 2, 3);
        if (!isOneOf(c1, {u"n", u"m", u"s"}) || c2.isEmpty())
            return u"\u026A"_s;
        if (!isVowelLetter(c2) && c2 != c1)
            return u"\u025B"_s;
        return u"\u026A"_s;
    }
    if (w.weakPrefix(i)) {
        // "pre" has to be answered before the test for "be", which would otherwise send it to "ᵻ".
        if (word.startsWith(u"pre"))
            return u"\u026A"_s;
        if (!word.startsWith(u"be"))
            return u"\u1D7B"_s;
        return isOneOf(slice(word, 2, 3), {u"c", u"g"}) ? u"\u026A"_s : u"\u1D7B"_s;
    }
    if (w.letters(i) == u"i" && word.startsWith(u"di") && word.size() > 3) {
        const QString third = word.mid(2, 1);
        // "di" counts when one consonant other than s and then a vowel follow: "divide" matches,
        // "dismiss" does not.
        if (!isVowelLetter(third) && third != u"s" && isVowelLetter(word.mid(3, 1)))
            return u"\u1D7B"_s;
    }
    return std::nullopt;
}

QString _reduced(const WordView &w, qsizetype i)
{
    const QString p = w.base(i);
    const QString n1 = w.base(i + 1);
    const QString n2 = w.base(i + 2);
    const QString p1 = w.base(i - 1);
    const QString v = w.letters(i);
    const QString &word = w.text;
    if (p == u"IH" && n1 == u"NG")
        return u"\u026A"_s;
    // Has to come before the spelling rules: in "wanted", _weakE() would answer "ɪ" for the same
    // vowel.
    if (_inflection(w, i))
        return u"\u1D7B"_s;
    if (p == u"AH") {
        // The "u" may have been given to the Y or to the vowel, so both pieces are searched, as in
        // "document".
        if (p1 == u"Y" && (w.piece(i - 1) + w.piece(i)).contains(u'u'))
            return u"\u028A"_s;
        if (i == 0 && word.startsWith(u'a'))
            return u"\u0250"_s;
        if (i == 0 && n1 == u"N" && word.startsWith(u"un"))
            return u"\u028C"_s;
        // An "a" right after a prefix is treated like one that opens the word: "disagree" has
        // "dis" before it and gets the same "ɐ" as "about".
        if (v == u"a" && isOneOf(w.before(i), {u"dis", u"mis", u"un", u"in", u"re", u"non", u"over", u"pre"})
            && w.piece(i).startsWith(u'a'))
            return u"\u0250"_s;
    }
    if (const auto first = _firstSyllable(w, i); first && !first->isEmpty())
        return *first;
    if (v == u"e" && (n1 == u"K" || n1 == u"G") && w.piece(i + 1).startsWith(u'x')) {
        const std::optional<int> next = w.nextVowelStress(i);
        if (next && *next != 0)
            return u"\u025B"_s;
    }
    if (isOneOf(v, {u"i", u"ai", u"ui", u"y"}))
        return _weakI(w, i);
    if (v == u"e")
        return _weakE(w, i);
    // An "a" keeps "ɪ" in endings like those of "village", "orange" and "surface". Elsewhere AH
    // gives a schwa, and IH does so before a final T.
    if (v == u"a") {
        if (n1 == u"JH")
            return u"\u026A"_s;
        if (n1 == u"N" && n2 == u"JH")
            return u"\u026A"_s;
        if (n1 == u"S" && w.endsWith(i, {u"S"}) && word.endsWith(u"ace"))
            return u"\u026A"_s;
        if (p != u"IH")
            return u"\u0259"_s;
        if (n1 == u"T" && w.endsWith(i, {u"T"}))
            return u"\u0259"_s;
        return u"\u026A"_s;
    }
    if (p == u"AH" && n1 == u"M" && w.endsWith(i, {u"M"}) && word.endsWith(u"ome"))
        return u"\u028C"_s;
    // Without letters v is empty, so what arrives here splits by symbol: AH becomes "ə" and IH
    // stays "ɪ".
    if (p != u"IH")
        return u"\u0259"_s;
    if (isOneOf(v, {u"o", u"u", u"ou"}))
        return u"\u0259"_s;
    return u"\u026A"_s;
}

// The NORTH vowel "ɔː" or the FORCE vowel "oː" for AO before R.
QString _northOrForce(const WordView &w, qsizetype i, bool vowelFollows)
{
    if (!w.aligned)
        return u"\u0254\u02D0"_s;
    const QString v = w.letters(i);
    if (isOneOf(v, {u"oa", u"oo", u"ou"}))
        return u"o\u02D0"_s;
    if (v != u"o")
        return u"\u0254\u02D0"_s;
    const QString piece = w.piece(i);
    // rest starts after the "o" and should open with the "r", so tail is what follows that "r":
    // "story" gives "ry" and then "y", which selects "oː".
    const QString rest = piece.mid(piece.indexOf(u'o') + 1) + w.after(i);
    const QString tail = rest.isEmpty() ? QString() : rest.mid(1);
    if (vowelFollows) {
        if (tail.startsWith(u'r'))
            return u"\u0254\u02D0"_s;
        if (isOneOf(tail, {u"y", u"ies", u"ied", u"a", u"as", u"ah", u"er", u"ers"})
            || startsWithAny(tail, {u"ia", u"io", u"iu", u"ing", u"age"}))
            return u"o\u02D0"_s;
        return u"\u0254\u02D0"_s;
    }
    // Here no vowel sound follows the R. A tail starting with "e" is the case of "more", "p"
    // before and "t" after that of "port"; "north" matches neither and no stem, and keeps "ɔː".
    if (tail.startsWith(u'e'))
        return u"o\u02D0"_s;
    if (w.before(i).endsWith(u'p') && tail.startsWith(u't'))
        return u"o\u02D0"_s;
    for (QStringView stem : {u"forc", u"ford", u"sword", u"worn", u"torn", u"sworn", u"borne", u"shorn", u"pork",
                             u"divorc"})
        if (w.text.contains(stem))
            return u"o\u02D0"_s;
    return u"\u0254\u02D0"_s;
}

// The conversion pass: the first rule that applies at each position.
QList<Out> pass(const WordView &w)
{
    QList<Out> out;
    const auto put = [&out](const QString &phone, int stress) { out.append(Out{phone, stress}); };
    const QString r = u"\u0279"_s;
    qsizetype i = 0;
    // Each rule appends its phones, moves i past the symbols it used up and continues. A rule that
    // takes one symbol of a pair leaves the other to the next round. The order is part of the
    // rules: the special pairs must be tried before the general vowel at the end.
    while (i < w.count) {
        const QString p = w.base(i);
        const int s = w.stress(i);
        const QString n1 = w.base(i + 1);
        const QString n2 = w.base(i + 2);
        const QString n3 = w.base(i + 3);
        const QString p1 = w.base(i - 1);

        if (!isArpaVowel(p)) {
            // Y AH after N or L becomes the single phone "iə" if an "i" is in the spelling, as in
            // "million"; without letters the symbols suffice.
            if (p == u"Y" && n1 == u"AH" && w.unstressed(i + 1) && (p1 == u"N" || p1 == u"L") && n2 != u"L"
                && (!w.aligned || (w.piece(i) + w.piece(i + 1)).contains(u'i'))) {
                put(u"i\u0259"_s, 0);
                i += 2;
                continue;
            }
            put(consonantTable().value(p), 0);
            i += 1;
            continue;
        }

        // Whether a vowel stands two symbols ahead. After a pair of vowel and R this decides if
        // the R becomes a phone of its own.
        const bool va = w.vowel(i + 2);
        if (p == u"ER") {
            put(s != 0 ? u"\u025C\u02D0"_s : u"\u025A"_s, s);
            // An R after ER is swallowed, and one "ɹ" is written if a vowel comes next, so ER R
            // and ER lead to the same phones.
            qsizetype next = i + 1;
            if (n1 == u"R")
                ++next;
            if (w.vowel(next))
                put(r, 0);
            i = next;
            continue;
        }
        if (p == u"AW" && n1 == u"R") {
            put(u"a\u028A"_s, s);
            put(u"\u025A"_s, 0);
            if (va)
                put(r, 0);
            i += 2;
            continue;
        }
        if (n1 == u"R" && isOneOf(p, {u"AA", u"AO", u"IH", u"IY", u"EH", u"UH", u"UW", u"AY"})) {
            // alone is used when a vowel follows and a separate "ɹ" is added; joined is one phone
            // that includes it. "star" ends in the single "ɑːɹ", while "starry" has "ɑː", "ɹ" and
            // then its last vowel.
            QString alone;
            QString joined;
            const QString v = w.letters(i);
            if (p == u"AA") {
                alone = u"\u0251\u02D0"_s;
                joined = u"\u0251\u02D0\u0279"_s;
            } else if (p == u"AO") {
                alone = _northOrForce(w, i, va);
                joined = alone + r;
            } else if (p == u"IH" || p == u"IY") {
                alone = s != 0 && (v == u"e" || v == u"eo") ? u"i\u0259"_s : u"\u026A"_s;
                joined = u"\u026A\u0279"_s;
            } else if (p == u"EH") {
                // A double r may lie wholly from the R's piece onwards or be divided between the
                // vowel's piece and the R's, so both are checked. With an "a" it gives "carry" its
                // "æ", while "care" has "ɛɹ".
                const bool doubled = (w.piece(i + 1) + w.after(i + 1)).startsWith(u"rr")
                                     || (w.piece(i).endsWith(u'r') && w.piece(i + 1).startsWith(u'r'));
                alone = v == u"a" && doubled ? u"\u00E6"_s : u"\u025B"_s;
                joined = u"\u025B\u0279"_s;
            } else if (p == u"UH" || p == u"UW") {
                alone = u"\u028A\u0279"_s;
                joined = alone;
            } else { // AY
                // Known letters separate an added ending from a stem: "firing" has "ing" after the
                // R and takes "aɪɚ", "virus" has "us" and takes "aɪ".
                if (w.aligned)
                    alone = isOneOf(w.after(i + 1), {u"ing", u"ings", u"ingly", u"able", u"y", u"er", u"ers", u"est"})
                                ? u"a\u026A\u025A"_s
                                : u"a\u026A"_s;
                else
                    alone = u"a\u026A\u025A"_s;
                joined = u"a\u026A\u025A"_s;
            }
            if (va) {
                put(alone, s);
                put(r, 0);
            } else {
                put(joined, s);
            }
            i += 2;
            continue;
        }
        // In "buyer" the "er" is its own syllable, so just the AY is used up and the ER rule
        // handles the rest. This must precede the next rule, which merges both symbols into one
        // phone, as in "fire".
        if (p == u"AY" && n1 == u"ER" && w.unstressed(i + 1) && w.piece(i + 1) == u"er" && w.piece(i) != u"i") {
            put(u"a\u026A"_s, s);
            i += 1;
            continue;
        }
        if (p == u"AY" && n1 == u"ER" && w.unstressed(i + 1)) {
            put(u"a\u026A\u025A"_s, s);
            if (va)
                put(r, 0);
            i += 2;
            continue;
        }
        if (p == u"AY" && n1 == u"AH" && w.unstressed(i + 1)) {
            put(u"a\u026A\u0259"_s, s);
            i += 2;
            continue;
        }
        if (p == u"IY" && n1 == u"AH" && w.unstressed(i + 1) && !w.weakPrefix(i)) {
            // Before these endings the two vowels stay apart: "period" gets "ɪ" here and its AH is
            // converted in the next round. Otherwise, as in "media", both merge into "iə".
            if (s != 1 && (isOneOf(n2, {u"L", u"D", u"T"}) || (n2 == u"N" && n3 == u"S"))) {
                put(u"\u026A"_s, 0);
                i += 1;
            } else {
                put(u"i\u0259"_s, s);
                i += 2;
            }
            continue;
        }
        // The T was already written, so it is changed in place: after a stressed vowel, T AH N
        // becomes a glottal stop and a syllabic n, as in "button". The size test protects the look
        // two phones back.
        if (s == 0 && p == u"AH" && n1 == u"N" && p1 == u"T" && n2 != u"T" && out.size() >= 2
            && out.constLast().phone == u"t" && isVowel(out.at(out.size() - 2).phone)
            && out.at(out.size() - 2).stress != 0) {
            out.last().phone = u"\u0294"_s;
            put(u"n\u0329"_s, 0);
            i += 2;
            continue;
        }
        // The W is dropped along with the first AH: "actual" gives "uː" here, and its remaining AH
        // L becomes "əl" in the next round.
        if (s == 0 && p == u"AH" && n1 == u"W" && n2 == u"AH" && w.unstressed(i + 2)
            && (w.piece(i) + w.piece(i + 1)).contains(u'u')) {
            put(u"u\u02D0"_s, 0);
            i += 2;
            continue;
        }
        // An opening AH L, as in "alone", is left to _reduced(), and so is one before a stressed
        // vowel.
        if (s == 0 && p == u"AH" && n1 == u"L" && i > 0) {
            const std::optional<int> n2Stress = w.stressOf(i + 2);
            const bool stressedVowelNext = w.vowel(i + 2) && n2Stress && *n2Stress != 0;
            if (!stressedVowelNext) {
                // "family" keeps a vowel and a separate L because another vowel follows an "i".
                // The second case does the same for a "u" after Y, as in "popular". In the last
                // case vowel and L become one phone.
                if (w.letters(i) == u"i" && w.vowel(i + 2)) {
                    put(u"\u026A"_s, 0);
                    i += 1;
                } else if (p1 == u"Y" && (w.piece(i - 1) + w.piece(i)).contains(u'u')) {
                    put(u"\u028A"_s, 0);
                    i += 1;
                } else {
                    put(u"\u0259l"_s, 0);
                    i += 2;
                }
                continue;
            }
        }

        // The general vowel.
        const QString v = w.letters(i);
        // What no pair rule has taken. _unstressedIy() returns its own stress, since it can turn
        // an unstressed vowel into a secondary one.
        if (s == 0 && (p == u"AH" || p == u"IH")) {
            put(_reduced(w, i), 0);
        } else if (p == u"IY" && (s == 0 || (s == 2 && i == w.count - 1))) {
            const auto [phone, stress] = _unstressedIy(w, i);
            put(phone, stress);
        } else if (s == 0 && p == u"AE" && i == 0 && startsWithAny(w.text, {u"ad", u"acc"})
                   && (n1 == u"D" || n1 == u"K")) {
            put(u"\u0250"_s, 0);
        } else if ((p == u"AA" || p == u"AO") && v == u"a"
                   && (w.before(i).endsWith(u'w') || w.before(i).endsWith(u"qu")) && n1 == u"N") {
            // Shortens the vowel of "want" and "quantity", where "w" or "qu" stands before an "a"
            // and N follows.
            put(u"\u0254"_s, s);
        } else if (p == u"AO" && v == u"o") {
            put(u"\u0254"_s, s);
        } else {
            put(vowelIpa().value(p), s);
        }
        i += 1;
    }
    return out;
}

// Turns "t" into the flap "ɾ" between a vowel or "ɹ" and an unstressed vowel, as in "better". It
// relies on pass() having already replaced the T of words like "button", which is then no longer a
// "t".
void _flap(QList<Out> &out)
{
    const QString t = u"t"_s;
    // The first and the last phone are left out because a flap needs a neighbour on both sides.
    for (qsizetype i = 1; i + 1 < out.size(); ++i) {
        if (out.at(i).phone != t)
            continue;
        const QString &before = out.at(i - 1).phone;
        if (!(isVowel(before) || before == u"\u0279") || before == u"n\u0329" || before == u"\u0259l")
            continue;
        const Out &next = out.at(i + 1);
        if (!isVowel(next.phone) || next.phone == u"n\u0329")
            continue;
        if (next.stress != 0) {
            const bool last = i + 1 == out.size() - 1;
            const bool beforeFinalZ = i + 2 == out.size() - 1 && out.at(i + 2).phone == u"z";
            // A stressed vowel normally blocks the flap; "oʊ" at the end of the word or before a
            // final "z" is let through.
            if (!(next.phone == u"o\u028A" && (last || beforeFinalZ)))
                continue;
        } else if ((next.phone == u"\u0259" || next.phone == u"\u025A") && i + 2 < out.size()
                   && out.at(i + 2).phone == u"n") {
            continue;
        }
        out[i].phone = u"\u027E"_s;
        out[i].stress = 0;
    }
}

// Runs after _flap(), which looks for a plain "n" after the next vowel and would miss one already
// changed to "ŋ".
void velarNasal(QList<Out> &out)
{
    for (qsizetype j = 0; j + 1 < out.size(); ++j)
        if (out.at(j).phone == u"n" && (out.at(j + 1).phone == u"k" || out.at(j + 1).phone == u"\u0261"))
            out[j].phone = u"\u014B"_s;
}

// Keeps the last primary stress, turns earlier ones into secondary, then clears a secondary whose
// neighbouring vowel is primary. Stresses 1, 0, 1 become 2, 0, 1, whereas 1, 1 becomes 2, 1 and
// then 0, 1.
void _settleStress(QList<Out> &out)
{
    // Neighbours are counted among the vowels alone, so consonants between them make no
    // difference.
    QList<qsizetype> vowels;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (isVowel(out.at(i).phone))
            vowels.append(i);
    qsizetype lastPrimary = -1;
    for (qsizetype k = 0; k < vowels.size(); ++k)
        if (out.at(vowels.at(k)).stress == 1)
            lastPrimary = k;
    for (qsizetype k = 0; k < lastPrimary; ++k)
        if (out.at(vowels.at(k)).stress == 1)
            out[vowels.at(k)].stress = 2;
    for (qsizetype k = 0; k < vowels.size(); ++k) {
        if (out.at(vowels.at(k)).stress != 2)
            continue;
        const bool primaryBefore = k > 0 && out.at(vowels.at(k - 1)).stress == 1;
        const bool primaryAfter = k + 1 < vowels.size() && out.at(vowels.at(k + 1)).stress == 1;
        if (primaryBefore || primaryAfter)
            out[vowels.at(k)].stress = 0;
    }
}

Phones toPhones(const QList<Out> &out)
{
    Phones phones;
    phones.reserve(out.size());
    for (const Out &o : out)
        phones.append(Ph{o.phone, o.stress});
    return phones;
}

} // namespace

const QStringList &arpaVowels()
{
    static const QStringList list = [] {
        QStringList l;
        for (const auto &[symbol, ipa] : vowelTable())
            l.append(symbol);
        return l;
    }();
    return list;
}

// 24 plain consonants and 15 vowels with three digits each, 69 symbols in all. A vowel without its
// digit is not in the set, although convert() accepts it.
const QSet<QString> &arpabet()
{
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (auto it = consonantTable().cbegin(); it != consonantTable().cend(); ++it)
            s.insert(it.key());
        for (const QString &v : arpaVowels())
            for (QChar digit : {u'0', u'1', u'2'})
                s.insert(v + digit);
        return s;
    }();
    return set;
}

// Stress is settled last because _flap() must see the stresses as the rules set them: a secondary
// stress that is cleared at the end still blocks a flap. An unknown symbol throws PhonemizeError
// from makeView().
Phones convert(const QString &word, const QStringList &symbols, const std::optional<QStringList> &letters)
{
    const WordView w = makeView(word, symbols, letters);
    QList<Out> out = pass(w);
    _flap(out);
    velarNasal(out);
    _settleStress(out);
    return toPhones(out);
}

Phones fromText(const QString &text)
{
    Phones phones;
    for (const QString &item : normaliser::pySplit(text)) {
        int stress = 0;
        QString phone = item;
        // One leading mark is read and removed, so "ˈæ" becomes "æ" with stress 1. The phone is
        // checked without its mark, and a mark on a consonant is an error of its own.
        if (item.startsWith(QChar(0x02C8)))
            stress = 1;
        else if (item.startsWith(QChar(0x02CC)))
            stress = 2;
        if (stress != 0)
            phone = item.mid(1);
        if (!isPhone(phone))
            throw PhonemizeError(u"'"_s + phone + u"' is not a phone of the inventory"_s);
        if (stress != 0 && !isVowel(phone))
            throw PhonemizeError(u"stress mark on the consonant '"_s + phone + u"'"_s);
        phones.append(Ph{phone, stress});
    }
    return phones;
}

// The stress step of convert() for phones that are already made; the phones themselves stay as
// they are.
Phones settleStress(const Phones &phones)
{
    QList<Out> out;
    out.reserve(phones.size());
    for (const Ph &ph : phones)
        out.append(Out{ph.phone, ph.stress});
    _settleStress(out);
    return toPhones(out);
}

// Keeps order and repeats, counts "y" as a vowel and ignores capitals: "ough" gives "ou".
QString vowelLetters(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (u"aeiouy"_s.contains(c))
            out.append(c);
    return out;
}

normaliser::PhoneReader phoneReader()
{
    normaliser::PhoneReader reader;
    // No letters are passed on this way, so words converted through the reader follow the rules
    // for an unaligned view.
    reader.convert = [](const QString &word, const QStringList &symbols) { return convert(word, symbols); };
    reader.fromText = [](const QString &text) { return fromText(text); };
    return reader;
}

} // namespace tolvi::pronunciation
