/*
 * Turns text into phones, from the loaded tables down to a model's guess for unknown words. The
 * normaliser's tokens are cut into clauses at punctuation; the words of a clause become units,
 * which are stressed, linked and grouped together. A unit takes its phones from the most specific
 * source that has them: phones fixed in the text, spelling, names, phrases, homographs, function
 * words, then the single-word lookup. That lookup tries the dictionaries, endings and word parts
 * before the model, and keeps its results in a cache. Looking up a part may start the same lookup
 * again with a shorter word.
 */
#include "pronunciation/dizione.h"

#include "normaliser/pyerrors.h"
#include "normaliser/pystring.h"
#include "pronunciation/arpabet.h"
#include "pronunciation/clausestress.h"
#include "pronunciation/morphology.h"
#include "pronunciation/symbols.h"
#include "pronunciation/writtentokens.h"

#include "common/json/json.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation {

using normaliser::FormatError;
using normaliser::PyRe;
using normaliser::pyLower;
using normaliser::pyStrip;

namespace {

// The result refers into `tables`, so it is valid only as long as the caller keeps that hash.
const QString &table(const QHash<QString, QString> &tables, const QString &name)
{
    const auto found = tables.constFind(name);
    if (found == tables.constEnd())
        throw FormatError(u"a text table of the built-in voice is missing"_s, name);
    return *found;
}

// In ARPAbet only vowel symbols end in a stress digit, so this tells "ER0" from "R".
bool endsWithDigit(const QString &symbol)
{
    return !symbol.isEmpty() && symbol.back() >= u'0' && symbol.back() <= u'2';
}

// At least two characters must stand before the "'s": "it's" passes, "a's" does not.
bool isPossessive(const QString &word)
{
    return word.size() >= 4 && word.endsWith(u"'s"_s);
}

// Matches "leigh" after at least two letters a to z, at the end of the word or before a final "s":
// "hadleigh" and "hadleighs" match, "leigh" alone does not.
const PyRe &leighPattern()
{
    static const PyRe re(u"(?<=[a-z]{2})leigh(?=s?(?=\\n?$))"_s);
    return re;
}

const QStringList &virusEndings()
{
    static const QStringList endings{u"viruses"_s, u"virus"_s};
    return endings;
}

// Beyond this many nested part lookups the prefixes are looked up from the
// innermost out first, so the stack never grows with the word.
constexpr int shallowChain = 16;

} // namespace

Dizione::Dizione(Lexicon lexicon, Aligner aligner, G2pModel g2p, Homographs homographs)
    : m_lexicon(std::move(lexicon))
    , m_aligner(std::move(aligner))
    , m_g2p(std::move(g2p))
    , m_homographs(std::move(homographs))
{
}

std::unique_ptr<Dizione> Dizione::load(const DizioneData &data)
{
    Lexicon lexicon(data.lexiconText);
    Aligner aligner = Aligner::fromJson(json::parse(data.alignJson, u"align.json"_s));
    G2pModel g2p = G2pModel::load(data.g2pJson, data.g2pNpz);
    Homographs homographs(json::parse(data.homographsJson, u"homographs.json"_s),
                          readRules(table(data.tables, u"homograph_rules.txt"_s)));
    std::unique_ptr<Dizione> engine(
        new Dizione(std::move(lexicon), std::move(aligner), std::move(g2p), std::move(homographs)));

    engine->m_functionWords = functionWords(table(data.tables, u"function_words.txt"_s));
    engine->m_phrases = phrases(table(data.tables, u"phrases.txt"_s));
    const QString &exceptions = table(data.tables, u"exceptions.txt"_s);
    // Runs before names, which skips a row without two columns and relies on this call to report
    // it.
    engine->m_pronunciations = pronunciations(exceptions);
    engine->m_names = names(exceptions);
    for (const auto &[letter, phones] : mapping(table(data.tables, u"letters.txt"_s)))
        engine->m_letters.insert(letter, fromText(phones));

    for (auto it = engine->m_phrases.cbegin(); it != engine->m_phrases.cend(); ++it)
        engine->m_phraseLength = std::max(engine->m_phraseLength, int(it.key().words().size()));
    engine->_updateNames();
    // The normaliser keeps asking this object through the raw pointer, so the engine has to stay
    // at its heap address. It is built last, when the tables isWord looks into are filled.
    Dizione *self = engine.get();
    engine->m_normalizer = std::make_unique<normaliser::Normalizer>(
        [self](const QString &w) { return self->isWord(w); }, data.tables, phoneReader());
    return engine;
}

void Dizione::_updateNames()
{
    m_nameStarts.clear();
    // With no names the length stays 1, and longestKey, which starts at two words, then has
    // nothing to try.
    m_nameLength = 1;
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it) {
        const QStringList &words = it.key().words();
        if (!words.isEmpty())
            m_nameStarts.insert(words.first());
        m_nameLength = std::max(m_nameLength, int(words.size()));
    }
}

Phonemized Dizione::phonemize(const QString &text)
{
    if (pyStrip(text).isEmpty())
        throw PhonemizeError(u"text must not be empty"_s);
    return tokenize(pieces(text));
}

QList<Piece> Dizione::pieces(const QString &text)
{
    const QList<normaliser::Token> tokens = m_normalizer->tokens(text);
    const QStringList written = writtenTexts(tokens);
    QList<Piece> out;
    QList<normaliser::Word> words;
    // The position of each word among all tokens, punctuation included. In "a, b" the second word
    // is word 0 of its clause but token 2, and the homograph rules need the latter to find it in
    // `written`.
    QList<qsizetype> indexes;
    const auto flush = [&] {
        // Two marks in a row, or a mark at the start, give no empty piece between them.
        if (words.isEmpty())
            return;
        QList<Unit> units = _units(words, indexes, written);
        stressClause(units);
        joinClause(units);
        out.append(Piece::phoneGroups(groups(units)));
        words.clear();
        indexes.clear();
    };
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (const auto *mark = std::get_if<normaliser::Punct>(&tokens[i])) {
            flush();
            out.append(Piece::mark(mark->mark));
        } else {
            words.append(std::get<normaliser::Word>(tokens[i]));
            indexes.append(i);
        }
    }
    // The last clause may have no mark after it.
    flush();
    return out;
}

QList<Unit> Dizione::_units(const QList<normaliser::Word> &words, const QList<qsizetype> &indexes,
                            const QStringList &written)
{
    QList<Unit> units;
    qsizetype i = 0;
    while (i < words.size()) {
        const normaliser::Word &w = words[i];
        // Phones fixed in the text come before every table, and class "p" keeps stressClause from
        // changing them.
        if (w.phones) {
            units.append(Unit(w.text, *w.phones, u"p"_s, std::nullopt, w.joined));
            ++i;
            continue;
        }
        if (w.spelled) {
            units.append(Unit(w.text, spell(w.text), u"p"_s, std::nullopt, w.joined));
            ++i;
            continue;
        }
        // A cheap test on the first word, so that word sequences are built only where some name
        // could begin.
        if (m_nameStarts.contains(w.text)) {
            if (const int n = _name(words, i); n >= 2) {
                QStringList key;
                for (qsizetype k = i; k < i + n; ++k)
                    key.append(words[k].text);
                const QList<Entry> &entries = m_names.value(WordsKey(key));
                // Each word of a name stays a unit of its own. Only the first can be joined to the
                // word before, as longestKey accepts no joined word after it.
                for (qsizetype k = 0; k < n; ++k)
                    units.append(Unit(words[i + k].text, _entry(words[i + k].text, entries.value(k, Entry::fromPhones({}))),
                                      u"p"_s, std::nullopt, k == 0 ? w.joined : false));
                i += n;
                continue;
            }
        }
        if (const int n = _phrase(words, i); n >= 2) {
            QStringList key;
            for (qsizetype k = i; k < i + n; ++k)
                key.append(words[k].text);
            const Phrase phrase = m_phrases.value(WordsKey(key));
            // One part makes the phrase a single unit, whose text with spaces joinClause takes
            // apart again. Several parts give one unit per word, without a final form.
            if (phrase.parts.size() == 1) {
                units.append(Unit(key.join(u' '), phrase.parts.first(), phrase.wordClass, phrase.finalForm, w.joined));
            } else {
                for (qsizetype k = 0; k < n; ++k)
                    units.append(Unit(key[k], phrase.parts.value(k), phrase.wordClass, std::nullopt,
                                      k == 0 ? w.joined : false));
            }
            i += n;
            continue;
        }
        const bool pluralOfBase = w.text.endsWith(u's') && m_homographs.pluralBases().contains(w.text.chopped(1));
        // A word in exceptions.txt is not treated as a homograph, so its row there decides, unless
        // the function words have it too.
        if ((m_homographs.words().contains(w.text) || pluralOfBase) && !m_pronunciations.contains(w.text)) {
            const auto [written_, plural_] = m_homographs.pronounce(w.text, written, indexes[i], w.joined);
            Phones phones = fromText(written_);
            if (plural_)
                phones = plural(phones);
            units.append(Unit(w.text, phones, u"c"_s, std::nullopt, w.joined));
        } else if (const auto f = m_functionWords.constFind(w.text); f != m_functionWords.cend()) {
            units.append(Unit(w.text, f->form, f->wordClass, f->finalForm, w.joined));
        } else {
            units.append(Unit(w.text, word(w.text).phones, u"c"_s, std::nullopt, w.joined));
        }
        ++i;
    }
    return units;
}

namespace {

// The longest run of words from i, two at least, whose lower-case texts are a
// key of `table`, with no fixed or spelled word and no hyphen inside; 0 when
// none is.
template <typename Table>
int longestKey(const Table &table, int maxLength, const QList<normaliser::Word> &words, qsizetype i)
{
    const qsizetype left = words.size() - i;
    // Longest first, so a key of three words wins over one of two that starts at the same word.
    // With a maximum of 4 and three words left, it tries 3, then 2.
    for (qsizetype n = std::min<qsizetype>(maxLength, left); n >= 2; --n) {
        bool fits = true;
        QStringList key;
        for (qsizetype k = i; k < i + n && fits; ++k) {
            const normaliser::Word &w = words[k];
            // The first word may be joined to the one before the run; a later joined word would
            // put a hyphen inside it.
            fits = !w.phones && !w.spelled && (k == i || !w.joined);
            key.append(w.text);
        }
        if (fits && table.contains(WordsKey(key)))
            return int(n);
    }
    return 0;
}

} // namespace

int Dizione::_name(const QList<normaliser::Word> &words, qsizetype i) const
{
    return longestKey(m_names, m_nameLength, words, i);
}

int Dizione::_phrase(const QList<normaliser::Word> &words, qsizetype i) const
{
    return longestKey(m_phrases, m_phraseLength, words, i);
}

Phones Dizione::_entry(const QString &word, const Entry &entry) const
{
    if (entry.phones())
        return *entry.phones();
    const QStringList &symbols = *entry.arpabet();
    // The symbols are aligned with the letters of the word so that convert can let the spelling
    // pick vowel qualities.
    return convert(word, symbols, m_aligner.align(word, symbols));
}

// Answers from the tables alone and never guesses. Names and phrases are not consulted, as their
// keys are sequences of words.
bool Dizione::isWord(const QString &word) const
{
    return m_lexicon.contains(word) || m_functionWords.contains(word) || m_pronunciations.contains(word);
}

std::optional<Phones> Dizione::known(const QString &word)
{
    // exceptions.txt comes first and so overrides the lexicon.
    if (const auto found = m_pronunciations.constFind(word); found != m_pronunciations.cend())
        return _entry(word, *found);
    return m_lexicon.phones(word);
}

// Accepts a stem only when the lexicon also has it with a common ending, as "walks" would vouch
// for "walk". A stem so long that even "s" would exceed the longest lexicon word is turned down
// without a lookup.
std::optional<Phones> Dizione::ordinary(const QString &stem)
{
    if (stem.size() < 3 || stem.size() + 1 > m_lexicon.longestWord())
        return std::nullopt;
    for (const QString &ending : {u"s"_s, u"es"_s, u"ed"_s, u"ing"_s}) {
        if (m_lexicon.contains(stem + ending))
            return known(stem);
    }
    return std::nullopt;
}

// The order of the branches is the order of preference, and `source` records which kind gave the
// phones. viaParts reads it to tell whether the front of a compound was guessed, so the "model"
// label has to stay in step with it.
WordResult Dizione::word(const QString &w)
{
    if (const auto hit = m_wordCache.constFind(w); hit != m_wordCache.cend())
        return *hit;
    WordResult result;
    if (auto phones = known(w); truthy(phones)) {
        result = {*phones, u"dictionary"_s};
    } else if (auto derived = derive(
                   w, [this](const QString &s) { return known(s); }, [this](const QString &s) { return ordinary(s); });
               truthy(derived)) {
        result = {settleStress(*derived), u"ending"_s};
    } else if (auto parts = fromParts(w)) {
        result = std::move(*parts);
    } else if (isPossessive(w)) {
        // The model sees the stem without "'s", and the ending is added by rule. Empty phones stay
        // empty rather than becoming a bare ending.
        const Phones stem = guess(w.chopped(2));
        result = {stem.isEmpty() ? stem : plural(stem), u"model"_s};
    } else {
        result = {guess(w), u"model"_s};
    }
    // The whole cache is dropped once it has passed the limit. `result` is a copy of its own, so
    // this cannot disturb a lookup that is still running further out.
    if (m_wordCache.size() > cacheLimit)
        m_wordCache.clear();
    m_wordCache.insert(w, result);
    return result;
}

std::optional<WordResult> Dizione::fromParts(const QString &w)
{
    // Each "'s" of a possessive is taken off in turn and its plural ending put
    // back on the way out: a loop, so a string of them costs no stack.
    QString stem = w;
    int possessives = 0;
    while (isPossessive(stem)) {
        stem.chop(2);
        ++possessives;
    }
    std::optional<WordResult> result = viaParts(stem);
    if (result && !result->phones.isEmpty()) {
        // One ending for each "'s" removed; without a result from viaParts nothing is added and
        // the caller goes on to the model.
        for (int k = 0; k < possessives; ++k)
            result->phones = plural(result->phones);
    }
    return result;
}

std::optional<WordResult> Dizione::viaParts(const QString &w)
{
    // "hadleigh" is looked up again as "hadley". The new spelling is shorter and no longer
    // matches, so the recursion ends.
    if (leighPattern().search(w))
        return word(leighPattern().sub(w, [](const normaliser::PyMatch &) { return u"ley"_s; }));
    for (const QString &ending : virusEndings()) {
        // At least three characters must remain in front: "adenovirus" leaves "adeno", while
        // "xyvirus" leaves two and is not split.
        if (!w.endsWith(ending) || w.size() - ending.size() < 3)
            continue;
        const auto tail = known(ending);
        if (!truthy(tail))
            continue;
        const QString prefix = w.chopped(ending.size());
        // Has to come before the lookup of the prefix, which would otherwise recurse once for each
        // nested part.
        warmPrefixes(prefix);
        const WordResult head = word(prefix);
        // settleStress leaves one primary stress at most, and promote then supplies one if there
        // is none. A guessed front makes the whole word "model", although its tail was known.
        return WordResult{promote(settleStress(compound(head.phones, *tail))),
                          head.source == u"model"_s ? u"model"_s : u"ending"_s};
    }
    return std::nullopt;
}

// The words a lookup of `prefix` would go on to look up through its parts,
// innermost first, are looked up before it when there are many of them, so
// that each finds the next one in the cache. The results are the same, as
// `word` depends on nothing but the word.
void Dizione::warmPrefixes(const QString &prefix)
{
    QStringList chain;
    QString next = prefix;
    // Follows the same steps as fromParts and viaParts: possessives off, then "leigh", then the
    // virus endings. A change to the splitting there has to be made here too, or the words cached
    // are not the ones asked for.
    while (!m_wordCache.contains(next)) {
        QString stem = next;
        while (isPossessive(stem))
            stem.chop(2);
        QString inner;
        if (leighPattern().search(stem)) {
            inner = leighPattern().sub(stem, [](const normaliser::PyMatch &) { return u"ley"_s; });
        } else {
            for (const QString &ending : virusEndings()) {
                if (stem.endsWith(ending) && stem.size() - ending.size() >= 3) {
                    inner = stem.chopped(ending.size());
                    break;
                }
            }
        }
        if (inner.isEmpty())
            break;
        chain.append(inner);
        next = inner;
    }
    if (chain.size() <= shallowChain)
        return;
    // The innermost word is last in the chain, so going backwards means each lookup finds its own
    // part in the cache and goes no deeper.
    for (qsizetype k = chain.size() - 1; k >= 0; --k)
        word(chain[k]);
}

// Gives the model's symbols as phones with a primary stress, or spells the word out when they hold
// no vowel.
Phones Dizione::guess(const QString &w)
{
    const QString spellable = m_g2p.spellable(w);
    QStringList symbols = m_g2p.predict(spellable);
    for (qsizetype k = 0; k < symbols.size(); ++k) {
        // An "R" without a vowel on either side becomes the syllable "ER0". The change is made in
        // place and counts for the next symbol: in K R R T the first R becomes ER0, and the second
        // then follows a vowel and stays.
        if (symbols[k] != u"R"_s)
            continue;
        const bool afterVowel = k > 0 && !symbols[k - 1].isEmpty() && endsWithDigit(symbols[k - 1]);
        const bool beforeVowel = k + 1 < symbols.size() && !symbols[k + 1].isEmpty() && endsWithDigit(symbols[k + 1]);
        if (!afterVowel && !beforeVowel)
            symbols[k] = u"ER0"_s;
    }
    // Alignment and conversion use `spellable`, the text the symbols were predicted from, while
    // spelling out goes back to the word itself.
    if (std::any_of(symbols.cbegin(), symbols.cend(), endsWithDigit))
        return promote(convert(spellable, symbols, m_aligner.align(spellable, symbols)));
    return spell(w);
}

Phones Dizione::spell(const QString &w)
{
    QString lower = pyLower(w);
    // Unlike isPossessive this has no minimum length, so a single letter with "'s" is spelled and
    // given its ending too.
    const bool possessive = lower.endsWith(u"'s"_s);
    if (possessive)
        lower.chop(2);
    QList<const Phones *> parts;
    for (qsizetype k = 0; k < lower.size();) {
        // A character outside the basic plane takes two QChars and is looked up as a pair; cutting
        // it in half would miss its entry.
        const qsizetype width = lower[k].isHighSurrogate() && k + 1 < lower.size() && lower[k + 1].isLowSurrogate() ? 2 : 1;
        // A character without an entry is left out. The pointers into m_letters stay valid because
        // the table is not changed here.
        if (const auto found = m_letters.constFind(lower.mid(k, width)); found != m_letters.cend())
            parts.append(&*found);
        k += width;
    }
    Phones out;
    for (qsizetype k = 0; k < parts.size(); ++k) {
        for (Ph p : *parts[k]) {
            // Every letter but the last has its stress lowered to secondary: three letters with
            // stress 1 each come out as 2, 2, 1. The last is counted among the letters found, so a
            // skipped character at the end does not matter.
            if (k + 1 < parts.size() && p.stress != 0)
                p.stress = 2;
            out.append(p);
        }
    }
    if (possessive && !out.isEmpty())
        out = plural(out);
    return out;
}

} // namespace tolvi::pronunciation
