// Random words and symbol lists through the phone layer: ARPAbet conversion
// with and without aligned letters, the IPA parser, canonical forms,
// tokenizing and morphology over a small table of known stems. Nothing
// crashes; every result keeps its promises (inventory phones only, at most one
// primary stress, equal list lengths framed by <bos> and <eos>).
//
// Input: UTF-16LE code units, at most 2,048. The first line is the word, the
// rest the symbols or phones separated by white space.
#include "pronunciation/aligner.h"
#include "pronunciation/arpabet.h"
#include "pronunciation/morphology.h"
#include "pronunciation/symbols.h"

#include "normaliser/pystring.h"

#include <QHash>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi::pronunciation;
using namespace Qt::Literals::StringLiterals;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "pronunciation_phones: %s\n", what);
        std::abort();
    }
}

void checkPhones(const Phones &phones)
{
    int primaries = 0;
    for (const Ph &p : phones) {
        check(isPhone(p.phone), "a phone outside the inventory");
        primaries += p.stress == 1;
    }
    check(primaries <= 1, "more than one primary stress");
}

const Aligner &aligner()
{
    static const Aligner a(Aligner::Table{
        {u"K"_s, {{u"c"_s, -1}, {u"k"_s, -1}, {u"ck"_s, -2}}},
        {u"AE"_s, {{u"a"_s, -1}}},
        {u"T"_s, {{u"t"_s, -1}, {u"tt"_s, -2}}},
        {u"AH"_s, {{u""_s, -5}, {u"e"_s, -2}, {u"o"_s, -2}}},
        {u"R"_s, {{u"r"_s, -1}, {u"rr"_s, -2}}},
        {u"ER"_s, {{u"er"_s, -1}, {u"or"_s, -2}}},
    });
    return a;
}

const QHash<QString, QString> &stems()
{
    static const QHash<QString, QString> known = {
        {u"cat"_s, u"k ˈæ t"_s},   {u"box"_s, u"b ˈɑː k s"_s}, {u"wolf"_s, u"w ˈʊ l f"_s},
        {u"hope"_s, u"h ˈoʊ p"_s}, {u"get"_s, u"ɡ ˈɛ t"_s},   {u"happy"_s, u"h ˈæ p i"_s},
        {u"color"_s, u"k ˈʌ l ɚ"_s}, {u"school"_s, u"s k ˈuː l"_s}, {u"house"_s, u"h ˈaʊ s"_s},
        {u"fair"_s, u"f ˈɛɹ"_s},   {u"in"_s, u"ˈɪ n"_s},
    };
    return known;
}

std::optional<Phones> known(const QString &word)
{
    const auto found = stems().constFind(word);
    if (found == stems().constEnd())
        return std::nullopt;
    return fromText(*found);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2));
    const qsizetype cut = text.indexOf(u'\n');
    const QString word = tolvi::normaliser::pyLower(cut < 0 ? text : text.left(cut));
    const QString rest = cut < 0 ? QString() : text.mid(cut + 1);
    const QStringList items = tolvi::normaliser::pySplit(rest);

    try {
        checkPhones(convert(word, items));
    } catch (const PhonemizeError &) {
    }
    const std::optional<QStringList> letters = aligner().align(word, items);
    if (letters) {
        check(letters->size() == items.size(), "one piece per symbol");
        check(letters->join(QString()) == word, "pieces that do not join up to the word");
        try {
            checkPhones(convert(word, items, letters));
        } catch (const PhonemizeError &) {
        }
    }

    try {
        const Phones phones = fromText(rest);
        check(phones.size() == items.size(), "one phone per item");
        check(settleStress(settleStress(phones)) == settleStress(phones), "stress settling twice differs");
    } catch (const PhonemizeError &) {
    }

    // Each item is a phone of its own word group; a mark is a punctuation piece.
    QList<Piece> pieces;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString &item = items.at(i);
        if (isPunctuationMark(item))
            pieces.append(Piece::mark(item));
        else
            pieces.append(Piece::phoneGroups({{Ph{item, int(i % 3)}}}));
        if (const auto c = canonical(item))
            for (const QString &p : *c)
                check(isPhone(p), "a canonical form outside the inventory");
    }
    try {
        const Phonemized p = tokenize(pieces);
        check(p.symbols().size() == p.ids().size() && p.ids().size() == p.stress().size(), "unequal lists");
        check(p.symbols().constFirst() == u"<bos>"_s && p.symbols().constLast() == u"<eos>"_s, "unframed result");
    } catch (const NothingToPronounce &) {
    }

    const auto result = derive(word, known, known);
    if (result)
        check(!result->isEmpty(), "an empty derivation");
    return 0;
}
