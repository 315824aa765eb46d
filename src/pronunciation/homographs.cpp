/*
 * Loads the homograph data and the hand-written rules, checks them against each other, and then
 * picks one sense for a word from the tokens around it. The rules are parsed first and passed to
 * the constructor with the decoded JSON, so that bad data stops the load. A lookup goes from
 * pronounce(), which reduces a plural to its base, to choose(), which cuts the tokens down to one
 * sentence. The first rule whose conditions all hold decides; if none does, the highest model
 * score wins. Lookups read the loaded tables and change none of them.
 */
#include "pronunciation/homographs.h"

#include "pronunciation/records.h"

#include "common/errors.h"
#include "normaliser/pyerrors.h"
#include "normaliser/pystring.h"
#include "normaliser/tables.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation {

using normaliser::FormatError;
using normaliser::pyLower;
using normaliser::pySplit;
using normaliser::pyStrip;

namespace {

const QString fileName = u"homographs.json"_s;

[[noreturn]] void wrongForm(const QString &member, const QString &form)
{
    throw ParseError(fileName, 0, u"the member \u201C"_s + member + u"\u201D must be "_s + form);
}

[[noreturn]] void badData(const QString &word, const QString &rule)
{
    throw FormatError(u"homographs.json: the word \u201C"_s + word + u"\u201D "_s + rule, fileName);
}

// Callers check that `object` really is an object before they come here; this tells only a missing
// key from a present one. `path` is the full dotted name used in the message, while `key` is the
// name looked up.
const json::Value &member(const json::Value &object, const QString &key, const QString &path, const QString &form)
{
    if (!object.toObject().contains(key))
        wrongForm(path, form);
    return object.toObject().value(key);
}

QString stringOf(const json::Value &v, const QString &path)
{
    if (!v.isString())
        wrongForm(path, u"a text"_s);
    return v.toString();
}

double numberOf(const json::Value &v, const QString &path)
{
    if (!v.isNumber())
        wrongForm(path, u"a number"_s);
    return v.toDouble();
}

// A weight of the wrong type is reported under its own feature: a text stored for "first" in the
// pooled weights gives the path pooled.weights.first.
QHash<QString, double> weightsOf(const json::Value &v, const QString &path)
{
    if (!v.isObject())
        wrongForm(path, u"an object of feature weights"_s);
    QHash<QString, double> out;
    for (const auto &[feature, weight] : v.toObject())
        out.insert(feature, numberOf(weight, path + u'.' + feature));
    return out;
}

// Gives 0 for an empty text, so callers for whom that matters test isEmpty() as well. A surrogate
// without its partner comes back as its own unit value.
char32_t firstCodePoint(const QString &s)
{
    if (s.isEmpty())
        return 0;
    if (s[0].isHighSurrogate() && s.size() > 1 && s[1].isLowSurrogate())
        return QChar::surrogateToUcs4(s[0], s[1]);
    return s[0].unicode();
}

// Counts a surrogate pair as one and a lone surrogate as one, so the length limits in tag() mean
// characters even outside the basic plane.
qsizetype codePoints(const QString &s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

// Written as one row per tag and turned round once, on first use, into word to tag. A word listed
// in two rows would keep the later tag, because insert() replaces.
const QHash<QString, QString> &tagTable()
{
    static const QHash<QString, QString> table = [] {
        const std::pair<const char16_t *, const char16_t *> rows[] = {
            {u"TO", u"to"},
            {u"DET", u"the a an this that these those every each no some any another such what which whose"},
            {u"POSS", u"my your his her its our their"},
            {u"SUBJ", u"i you he she it we they who"},
            {u"OBJ", u"me him us them"},
            {u"MODAL", u"will would shall should can could may might must 'll 'd won't can't cannot couldn't "
                       u"shouldn't wouldn't let's please"},
            {u"DO", u"do does did don't doesn't didn't"},
            {u"BE", u"am is are was were be been being isn't aren't wasn't weren't i'm you're we're they're "
                    u"he's she's it's that's there's"},
            {u"HAVE", u"have has had having haven't hasn't hadn't i've you've we've they've"},
            {u"NEG", u"not never"},
            {u"PREP", u"of in on at by for from with into onto over under about after before between through "
                      u"during without within against among around across behind beside near upon toward "
                      u"towards as than like"},
            {u"CONJ", u"and or but nor so yet if because although though while when where unless until since "
                      u"whether"},
            {u"ADV", u"very too quite rather more most less least also just only even still always often "
                     u"sometimes usually again now then here there soon already almost"},
        };
        QHash<QString, QString> out;
        for (const auto &[tag, words] : rows) {
            // The split is on single spaces and adjacent literals are glued together, so a row
            // continued on the next line needs a space at the break; without it two words fuse
            // into one key.
            for (const QString &w : QString::fromUtf16(words).split(u' '))
                out.insert(w, QString::fromUtf16(tag));
        }
        return out;
    }();
    return table;
}

// These must match the branches of holds(). A kind added here alone would load without complaint,
// but its rules would never apply, because holds() answers false for a kind it has no branch for.
const QSet<QString> &conditionKinds()
{
    static const QSet<QString> kinds{u"aux"_s, u"before"_s, u"next"_s, u"near"_s, u"first"_s, u"joined"_s};
    return kinds;
}

} // namespace

// A third column of "aux:to will; first" gives two conditions: aux with the values {to, will}, and
// first with none. Values are later compared with lower-cased tokens, so they have to be written
// in lower case to match.
HomographRules readRules(const QString &text)
{
    HomographRules out;
    for (const normaliser::TableRow &row : normaliser::rows(text)) {
        const QString line = u"homograph_rules.txt line "_s + QString::number(row.line);
        if (row.columns.size() != 3)
            throw FormatError(line + u": expected word, sense, conditions"_s, u"homograph_rules.txt"_s);
        HomographRule rule{row.columns[1], {}};
        for (const QString &raw : row.columns[2].split(u';')) {
            const QString piece = pyStrip(raw);
            const qsizetype colon = piece.indexOf(u':');
            // Only the whole piece is stripped, not the part before the colon, so "aux :to" yields
            // the kind "aux " and is refused below.
            const QString kind = colon < 0 ? piece : piece.first(colon);
            const QString values = colon < 0 ? QString() : piece.sliced(colon + 1);
            const bool empty = pyStrip(values).isEmpty();
            // "first" must come without values and every other kind needs at least one. An empty
            // piece, as a trailing ";" leaves, has the empty kind and is refused too, so a parsed
            // rule has at least one condition.
            if (!conditionKinds().contains(kind) || (kind == u"first"_s) != empty)
                throw FormatError(line + u": bad condition "_s + piece, u"homograph_rules.txt"_s);
            const QStringList words = pySplit(values);
            rule.conditions.append({kind, QSet<QString>(words.cbegin(), words.cend())});
        }
        // Rules for one word stay in the order they are read, and that order is their priority in
        // choose().
        out[row.columns[0]].append(rule);
    }
    return out;
}

// The words are read before the rules and plural bases are checked, since both checks look senses
// up in m_words. An exception from any step means that no half-loaded object exists.
Homographs::Homographs(const json::Value &json, HomographRules rules) : m_rules(std::move(rules))
{
    if (!json.isObject())
        wrongForm(u"(top level)"_s, u"an object"_s);
    const json::Object &top = json.toObject();

    // This member may be absent, which leaves no plural bases; "words" and "pooled" are required.
    if (top.contains(u"plural_bases")) {
        const json::Value &bases = top.value(u"plural_bases");
        if (!bases.isArray())
            wrongForm(u"plural_bases"_s, u"an array of texts"_s);
        for (const json::Value &base : bases.toArray())
            m_pluralBases.insert(stringOf(base, u"plural_bases"_s));
    }

    const json::Value &words = member(json, u"words"_s, u"words"_s, u"an object of homograph words"_s);
    if (!words.isObject())
        wrongForm(u"words"_s, u"an object of homograph words"_s);
    for (const auto &[word, value] : words.toObject()) {
        const QString path = u"words."_s + word;
        if (!value.isObject())
            wrongForm(path, u"an object with senses and a model"_s);
        Homograph h;
        const json::Value &senses = member(value, u"senses"_s, path + u".senses"_s, u"an array of senses"_s);
        // At least one sense is required because choose() falls back to a sense by index and has
        // no answer for a word without any.
        if (!senses.isArray() || senses.toArray().isEmpty())
            wrongForm(path + u".senses"_s, u"a non-empty array of senses"_s);
        for (const json::Value &sense : senses.toArray()) {
            const QString at = path + u".senses"_s;
            if (!sense.isObject())
                wrongForm(at, u"an array of objects"_s);
            // Senses keep their file order. It carries meaning: score number c belongs to sense
            // number c, and the first sense wins a tie.
            h.senses.append({stringOf(member(sense, u"id"_s, at + u".id"_s, u"a text"_s), at + u".id"_s),
                             stringOf(member(sense, u"role"_s, at + u".role"_s, u"a text"_s), at + u".role"_s),
                             stringOf(member(sense, u"phones"_s, at + u".phones"_s, u"a text"_s),
                                      at + u".phones"_s)});
        }
        const QString mpath = path + u".model"_s;
        const json::Value &model = member(value, u"model"_s, mpath, u"an object"_s);
        if (!model.isObject())
            wrongForm(mpath, u"an object"_s);
        h.model.kind = stringOf(member(model, u"kind"_s, mpath + u".kind"_s, u"a text"_s), mpath + u".kind"_s);
        const json::Value &bias = member(model, u"bias"_s, mpath + u".bias"_s, u"present"_s);
        const json::Value &weights = member(model, u"weights"_s, mpath + u".weights"_s, u"present"_s);
        // A "noun-verb" model has one bias and one weights object, wrapped here into lists of one;
        // other kinds carry an array of each. scores() branches on the same text, so the two tests
        // must stay alike.
        if (h.model.kind == u"noun-verb"_s) {
            h.model.biases.append(numberOf(bias, mpath + u".bias"_s));
            h.model.weights.append(weightsOf(weights, mpath + u".weights"_s));
        } else {
            if (!bias.isArray())
                wrongForm(mpath + u".bias"_s, u"an array of numbers"_s);
            for (const json::Value &b : bias.toArray())
                h.model.biases.append(numberOf(b, mpath + u".bias"_s));
            if (!weights.isArray())
                wrongForm(mpath + u".weights"_s, u"an array of objects of feature weights"_s);
            for (const json::Value &w : weights.toArray())
                h.model.weights.append(weightsOf(w, mpath + u".weights"_s));
        }
        m_words.insert(word, h);
    }

    const json::Value &pooled = member(json, u"pooled"_s, u"pooled"_s, u"an object with a bias and weights"_s);
    if (!pooled.isObject())
        wrongForm(u"pooled"_s, u"an object with a bias and weights"_s);
    m_pooledBias = numberOf(member(pooled, u"bias"_s, u"pooled.bias"_s, u"a number"_s), u"pooled.bias"_s);
    m_pooledWeights = weightsOf(member(pooled, u"weights"_s, u"pooled.weights"_s, u"an object of feature weights"_s),
                                u"pooled.weights"_s);

    // A word absent from m_words leaves `ids` empty, so its rules are refused as well. Without
    // this check, a rule with an unknown sense would match in choose(), find nothing to return and
    // silently give way to the next one.
    for (auto it = m_rules.cbegin(); it != m_rules.cend(); ++it) {
        QSet<QString> ids;
        if (const auto h = m_words.constFind(it.key()); h != m_words.cend()) {
            for (const Sense &s : h->senses)
                ids.insert(s.id);
        }
        for (const HomographRule &rule : it.value()) {
            if (!ids.contains(rule.sense))
                throw FormatError(u"homograph rule for "_s + it.key() + u" names the unknown sense "_s + rule.sense,
                                  u"homograph_rules.txt"_s);
        }
    }

    // What pronounce() relies on, checked once here so that a bad word fails
    // the load rather than indexing past its senses mid-sentence.
    for (const QString &base : std::as_const(m_pluralBases)) {
        const auto h = m_words.constFind(base);
        if (h == m_words.cend())
            badData(base, u"is a plural base but not a homograph word"_s);
        // This is the same search as in pronounce(): the first sense of role "n" is the one whose
        // id counts. If that id is "adj", the plural takes its phones from the verb sense, so one
        // has to exist.
        const auto noun = std::find_if(h->senses.cbegin(), h->senses.cend(),
                                       [](const Sense &s) { return s.role == u"n"_s; });
        if (noun != h->senses.cend() && noun->id == u"adj"_s
            && std::none_of(h->senses.cbegin(), h->senses.cend(), [](const Sense &s) { return s.role == u"v"_s; }))
            badData(base, u"is a plural base led by an \u201Cadj\u201D sense but has no sense of role \u201Cv\u201D"_s);
    }
    for (auto it = m_words.cbegin(); it != m_words.cend(); ++it) {
        const HomographModel &m = it->model;
        // Only biases that have a matching weights object count as classes: three biases, two
        // weights objects and two senses make two classes and pass. "noun-verb" is exempt because
        // its scores are made one per sense.
        if (m.kind != u"noun-verb"_s && std::min(m.biases.size(), m.weights.size()) > it->senses.size())
            badData(it.key(), u"has a model with more classes than senses"_s);
    }
}

// The word itself is looked up before any plural reading, so a homograph that ends in "s" is never
// shortened. For a plural the phones are those of the base with no ending added; the true in the
// result tells the caller so.
std::pair<QString, bool> Homographs::pronounce(const QString &word, const QStringList &tokens, qsizetype index,
                                               bool joined) const
{
    if (m_words.contains(word))
        return {choose(word, tokens, index, joined).phones, false};
    // chopped() must not be asked for more characters than there are, hence the 0 for an empty
    // word, which then reaches the error below.
    const QString base = word.chopped(word.isEmpty() ? 0 : 1);
    const auto h = m_words.constFind(base);
    if (word.isEmpty() || h == m_words.cend())
        throw PhonemizeError(u"'"_s + word + u"' is neither a homograph word nor a plural of one"_s);
    const auto noun = std::find_if(h->senses.cbegin(), h->senses.cend(), [](const Sense &s) { return s.role == u"n"_s; });
    // For such a word the plural is settled without looking at the sentence: the verb sense's
    // phones are used and choose() is not called.
    if (noun != h->senses.cend() && noun->id == u"adj"_s) {
        const auto verb = std::find_if(h->senses.cbegin(), h->senses.cend(),
                                       [](const Sense &s) { return s.role == u"v"_s; });
        if (verb != h->senses.cend())
            return {verb->phones, true};
    }
    return {choose(base, tokens, index, joined).phones, true};
}

// `word` must be a key of m_words, as the iterator is dereferenced without a test; pronounce()
// makes sure of it. The result refers into m_words and so lives no longer than this object.
const Sense &Homographs::choose(const QString &word, const QStringList &tokens, qsizetype index, bool joined) const
{
    const Homograph &h = *m_words.constFind(word);
    // Plain names, not a structured binding: the lambda below captures them.
    const std::pair<QStringList, qsizetype> at = sentenceOf(tokens, index);
    const QStringList &sentence = at.first;
    const qsizetype position = at.second;
    if (const auto rules = m_rules.constFind(word); rules != m_rules.cend()) {
        for (const HomographRule &rule : *rules) {
            // all_of() is true for an empty list, so a rule built by hand without conditions would
            // apply everywhere.
            const bool all = std::all_of(rule.conditions.cbegin(), rule.conditions.cend(), [&](const RuleCondition &c) {
                return holds(c, sentence, position, joined);
            });
            if (all) {
                for (const Sense &s : h.senses) {
                    if (s.id == rule.sense)
                        return s;
                }
            }
        }
    }
    const QList<double> s = scores(word, tokens, index);
    qsizetype best = 0;
    for (qsizetype i = 1; i < s.size(); ++i) {
        // The strict comparison lets the earlier sense win a tie. A "noun-verb" word with a sum of
        // exactly 0 therefore gets its first sense.
        if (s[i] > s[best])
            best = i;
    }
    // A model without classes gives no scores; `best` is then still 0 and the first sense is
    // returned.
    return h.senses.at(std::min(best, h.senses.size() - 1));
}

// The scores run parallel to the word's senses. As in choose(), `word` must be a key of m_words.
QList<double> Homographs::scores(const QString &word, const QStringList &tokens, qsizetype index) const
{
    const Homograph &h = *m_words.constFind(word);
    const auto [sentence, position] = sentenceOf(tokens, index);
    const QStringList f = features(sentence, position);
    const auto sum = [](const QHash<QString, double> &weights, const QStringList &keys) {
        double s = 0;
        for (const QString &k : keys)
            s += weights.value(k, 0.0);
        return s;
    };
    QList<double> out;
    if (h.model.kind == u"noun-verb"_s) {
        // The pooled part is common to every "noun-verb" word and sees just the features that
        // shared() lets through; the word's own weights see them all.
        const double pooled = m_pooledBias + sum(m_pooledWeights, shared(f));
        const double own = h.model.biases.value(0) + sum(h.model.weights.value(0), f);
        const double z = pooled + own;
        // One sum serves both sides. With a pooled part of 0.5 and an own part of -0.8, z is -0.3:
        // verb senses score -0.3 and the others 0.3. Several senses on one side always tie, and
        // the first of them wins.
        for (const Sense &s : h.senses)
            out.append(s.role == u"v"_s ? z : -z);
        return out;
    }
    const qsizetype classes = std::min(h.model.biases.size(), h.model.weights.size());
    for (qsizetype c = 0; c < classes; ++c)
        out.append(h.model.biases[c] + sum(h.model.weights[c], f));
    return out;
}

// For the tokens They left . We record it . and index 4, the full stop at 2 makes the start 3 and
// the one at 6 makes the end 7. The result is We record it . with position 1.
std::pair<QStringList, qsizetype> Homographs::sentenceOf(const QStringList &tokens, qsizetype index)
{
    const auto ends = [](const QString &t) { return t == u"."_s || t == u"?"_s || t == u"!"_s; };
    qsizetype start = 0;
    // The search starts left of `index`, so an end mark at `index` itself belongs to the sentence
    // it closes. The min() keeps an index past the last token from reading beyond the list.
    for (qsizetype i = std::min(index, tokens.size()) - 1; i >= 0; --i) {
        if (ends(tokens[i])) {
            start = i + 1;
            break;
        }
    }
    qsizetype end = tokens.size();
    for (qsizetype i = std::max<qsizetype>(index, 0); i < tokens.size(); ++i) {
        if (ends(tokens[i])) {
            // The closing mark stays in the sentence, so it can serve as a next token for the
            // rules and features.
            end = i + 1;
            break;
        }
    }
    return {tokens.mid(start, end - start), index - start};
}

// The order of the tests decides. Listed words come before suffixes, so "during" is PREP and not
// ING, and suffixes come before capitals, so "Sally" is LY and not CAP.
QString Homographs::tag(const QString &token)
{
    // The sentence edges supplied by features() keep their own tags; the test below would turn
    // them into PUNCT.
    if (token == u"<s>"_s || token == u"</s>"_s)
        return token;
    const char32_t c = firstCodePoint(token);
    if (token.isEmpty() || !normaliser::cpIsAlpha(c))
        return normaliser::cpIsDigit(c) && !token.isEmpty() ? u"NUM"_s : u"PUNCT"_s;
    const QString w = pyLower(token);
    if (const auto t = tagTable().constFind(w); t != tagTable().cend())
        return *t;
    const qsizetype n = codePoints(w);
    const std::pair<QString, QString> suffixes[] = {
        {u"'s"_s, u"POS"_s}, {u"ly"_s, u"LY"_s}, {u"ing"_s, u"ING"_s}, {u"ed"_s, u"ED"_s}};
    for (const auto &[suffix, t] : suffixes) {
        // At least two characters must stand before the suffix, which keeps "red" from being ED
        // and "king" from being ING. Suffixes are plain ASCII, so their size() compares directly
        // with a count of code points.
        if (w.endsWith(suffix) && n >= suffix.size() + 2)
            return t;
    }
    // "cats" becomes S, while "bus" is too short and "pass" ends in "ss".
    if (w.endsWith(u's') && !w.endsWith(u"ss"_s) && n > 3)
        return u"S"_s;
    return normaliser::cpIsUpper(c) ? u"CAP"_s : u"W"_s;
}

QString Homographs::left(const QStringList &sentence, qsizetype position, const QSet<QString> &skip)
{
    // Skipped tokens use up the five places too. In "will not really record", "really" (LY) and
    // "not" (NEG) are passed over and "will" is returned; the first token not skipped ends the
    // search whatever it is.
    for (qsizetype i = position - 1; i >= 0 && i >= position - 5; --i) {
        if (skip.contains(tag(sentence[i])))
            continue;
        const QString w = pyLower(sentence[i]);
        // "they'll" is not in the tag table, so it is not skipped as a subject and answers "will"
        // here. Other contractions come back whole, such as "i'm".
        if (w.endsWith(u"'ll"_s))
            return u"will"_s;
        if (w.endsWith(u"'ve"_s))
            return u"have"_s;
        return w;
    }
    return u"<s>"_s;
}

// "aux" also steps over subjects, objects, determiners and possessives, which "before" does not:
// for "did they record", aux sees "did" and before sees "they".
bool Homographs::holds(const RuleCondition &c, const QStringList &sentence, qsizetype a, bool joined) const
{
    static const QSet<QString> auxSkip{u"ADV"_s, u"NEG"_s, u"LY"_s, u"SUBJ"_s, u"OBJ"_s, u"DET"_s, u"POSS"_s};
    static const QSet<QString> beforeSkip{u"ADV"_s, u"NEG"_s, u"LY"_s};
    if (c.kind == u"first"_s)
        return a == 0;
    if (c.kind == u"joined"_s)
        return joined && a > 0 && c.values.contains(pyLower(sentence[a - 1]));
    if (c.kind == u"aux"_s)
        return c.values.contains(left(sentence, a, auxSkip));
    if (c.kind == u"before"_s)
        return c.values.contains(left(sentence, a, beforeSkip));
    // A rule may list the edge mark itself. It is seen when the tokens stop right after the word;
    // if an end mark follows, that mark is the next token.
    if (c.kind == u"next"_s)
        return c.values.contains(a + 1 < sentence.size() ? pyLower(sentence[a + 1]) : u"</s>"_s);
    if (c.kind == u"near"_s) {
        // Six tokens on each side, within the sentence, and the word itself is among those
        // compared.
        for (qsizetype i = std::max<qsizetype>(0, a - 6); i <= a + 6 && i < sentence.size(); ++i) {
            if (c.values.contains(pyLower(sentence[i])))
                return true;
        }
    }
    return false;
}

// The strings built here are the keys of the weight tables in the JSON, so a changed prefix or
// separator silently turns the stored weights off.
QStringList Homographs::features(const QStringList &sentence, qsizetype a)
{
    const auto at = [&](qsizetype i) {
        if (i < 0)
            return u"<s>"_s;
        if (i >= sentence.size())
            return u"</s>"_s;
        return sentence[i];
    };
    const QString p1 = at(a - 1), p2 = at(a - 2), n1 = at(a + 1), n2 = at(a + 2);
    const QString tp1 = tag(p1), tp2 = tag(p2), tn1 = tag(n1), tn2 = tag(n2);
    // For They record it . at position 1 this gives tp1=SUBJ, tp2=<s>, tn1=SUBJ, tn2=PUNCT,
    // tp2p1=<s>+SUBJ, tp1n1=SUBJ+SUBJ and tn1n2=SUBJ+PUNCT.
    QStringList f{u"tp1="_s + tp1,
                  u"tp2="_s + tp2,
                  u"tn1="_s + tn1,
                  u"tn2="_s + tn2,
                  u"tp2p1="_s + tp2 + u'+' + tp1,
                  u"tp1n1="_s + tp1 + u'+' + tn1,
                  u"tn1n2="_s + tn1 + u'+' + tn2};
    const QString word = at(a);
    // The first word of a sentence is usually capitalised anyway, so there its capital is not
    // reported as a feature.
    if (a == 0)
        f.append(u"first"_s);
    else if (!word.isEmpty() && normaliser::cpIsUpper(firstCodePoint(word)))
        f.append(u"cap"_s);
    f.append(u"p1="_s + pyLower(p1));
    f.append(u"p2="_s + pyLower(p2));
    f.append(u"n1="_s + pyLower(n1));
    f.append(u"n2="_s + pyLower(n2));
    const QString self = pyLower(word);
    QStringList window;
    for (qsizetype i = std::max<qsizetype>(0, a - 6); i <= a + 6 && i < sentence.size(); ++i) {
        const QString w = pyLower(sentence[i]);
        // Each neighbour counts once however often it occurs. Numbers and punctuation are left
        // out, and so is the word itself, even where it is repeated elsewhere in the window.
        if (w.isEmpty() || w == self || !normaliser::cpIsAlpha(firstCodePoint(w)) || window.contains(w))
            continue;
        window.append(w);
    }
    // scores() adds weights in the order of this list, and floating-point sums can depend on that
    // order, so a fixed one keeps the results repeatable.
    std::sort(window.begin(), window.end(), [](const QString &x, const QString &y) { return pyCompare(x, y) < 0; });
    for (const QString &w : window)
        f.append(u"w="_s + w);
    return f;
}

QStringList Homographs::shared(const QStringList &features)
{
    QStringList out;
    for (const QString &f : features) {
        // The tag features all start with "t", while those that hold an actual word start with p,
        // n or w. A new feature name starting with "t" would therefore join the pooled model as
        // well.
        if (f.startsWith(u't') || f == u"first"_s || f == u"cap"_s)
            out.append(f);
    }
    return out;
}

// The two orders differ above U+FFFF: U+1F600 is stored as D83D DE00 and would sort before U+FF01
// by units, but comes after it here. Code points stay far below the range of int, so the
// subtraction cannot overflow.
int Homographs::pyCompare(const QString &a, const QString &b)
{
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (x[i] != y[i])
            return int(x[i]) - int(y[i]);
    }
    return int(x.size() - y.size());
}

} // namespace tolvi::pronunciation
