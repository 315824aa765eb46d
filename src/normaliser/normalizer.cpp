/*
 * Turns one text into word and punctuation tokens that can be pronounced. The constructor reads
 * four tables into lookups and builds the unit patterns from the unit names found there. tokens()
 * first sends the text through rewrite(), then scans the result with one pattern, carrying the
 * previous word, the sentence start and a pending hyphen from match to match. Written words go
 * through _wordTokens(), which tries chat words, Roman numerals, letters, hisses, initialisms and
 * compounds in that order and stops at the first that fits. Two passes over the finished list then
 * settle words whose reading depends on their neighbours.
 */
#include "normaliser/normalizer.h"

#include "normaliser/normaliser_p.h"
#include "normaliser/numbers.h"
#include "normaliser/pyerrors.h"
#include "normaliser/pystring.h"
#include "normaliser/tables.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser {

using namespace detail;

namespace {

// The reference points into the caller's map, so it lasts only as long as that map; the
// constructor copies what it needs into members. A name that is not in the map throws, so a
// missing table stops construction instead of leaving an empty lookup.
const QString &table(const QHash<QString, QString> &files, const QString &name)
{
    const auto found = files.constFind(name);
    if (found == files.constEnd())
        throw FormatError(u"a text table of the built-in voice is missing"_s, name);
    return *found;
}

QString missingColumns()
{
    return u"a table row needs three columns"_s;
}

// Two-letter hisses, too short for the hiss step of _wordTokens(). SS and ZZ in full capitals are
// left out and keep whatever reading _wordTokens() gives them.
bool isHissWord(const QString &w)
{
    return w == u"Ss"_s || w == u"ss"_s || w == u"Zz"_s || w == u"zz"_s;
}

// Marks that _reply() and the hiss pass step over: a quote or bracket does not cut a word off from
// its neighbours the way a comma or full stop does.
bool isClauseQuote(const Token &t)
{
    const auto *p = std::get_if<Punct>(&t);
    return p && (p->mark == u"\""_s || p->mark == u"'"_s || p->mark == u"("_s || p->mark == u")"_s);
}

// Case counts here, so callers pass lower-case text to let "Ssss" through. An empty string is
// false, a single character true.
bool oneRepeated(const QString &s)
{
    const auto cps = s.toUcs4();
    if (cps.isEmpty())
        return false;
    return std::all_of(cps.begin(), cps.end(), [&](char32_t c) { return c == cps.front(); });
}

bool isAlnumCp(const QString &c)
{
    return !c.isEmpty() && cpIsAlnum(codePointAt(c, 0));
}

} // namespace

Normalizer::Normalizer(IsWord isWord, const QHash<QString, QString> &files, PhoneReader phones)
    : _isWord(std::move(isWord))
    , m_phones(std::move(phones))
{
    const QString &endings = table(files, u"endings.txt"_s);
    const QString &abbreviations = table(files, u"abbreviations.txt"_s);
    const QString &units = table(files, u"units.txt"_s);
    const QString &chat = table(files, u"chat.txt"_s);

    for (const auto &[key, value] : mapping(endings))
        _endings.insert(key, value);

    // The key goes in as the table writes it, with no lower-casing here, and a later row with the
    // same key replaces the earlier one.
    for (const TableRow &row : rows(abbreviations)) {
        if (row.columns.size() < 3)
            throw FormatError(missingColumns(), row.columns.join(u'\t'));
        _abbreviations.insert(row.columns.at(0), {row.columns.at(1), row.columns.at(2)});
    }

    QStringList unitKeys;
    QStringList exactKeys;
    // Units marked exact keep their case in a map of their own; the rest are keyed in lower case.
    // The key lists take a name at its first row only, while a repeated row still replaces the
    // words in the map.
    for (const TableRow &row : rows(units)) {
        if (row.columns.size() < 3)
            throw FormatError(missingColumns(), row.columns.join(u'\t'));
        const Pair words{row.columns.at(1), row.columns.at(2)};
        if (row.columns.size() > 3 && row.columns.at(3) == u"exact"_s) {
            if (!_exactUnits.contains(row.columns.at(0)))
                exactKeys.append(row.columns.at(0));
            _exactUnits.insert(row.columns.at(0), words);
        } else {
            const QString key = pyLower(row.columns.at(0));
            if (!_units.contains(key))
                unitKeys.append(key);
            _units.insert(key, words);
        }
    }

    for (const TableRow &row : rows(chat)) {
        if (row.columns.size() > 2 && (row.columns.size() != 3 || row.columns.at(2) != u"alone"_s))
            throw FormatError(u"chat.txt line "_s + QString::number(row.line)
                                  + u": after the words to say there can only be \"alone\""_s,
                              row.columns.join(u'\t'));
        // A row with nothing to say is stored as "-", which _chatWords() turns into no words at
        // all. The token scan looks entries up in lower case, so a key with a capital in the table
        // is not found there.
        _chat.insert(row.columns.at(0), row.columns.size() > 1 ? row.columns.at(1) : u"-"_s);
        // These words skip the chat step in _wordTokens(); tokens() replaces them later, once
        // _reply() has looked at both neighbours.
        if (row.columns.size() == 3)
            _chatAlone.insert(row.columns.at(0));
    }

    QStringList names;
    QSet<QString> seen;
    // A name may stand in both key lists, so the escaped forms are made unique before they enter
    // the alternation.
    for (const QString &key : unitKeys + exactKeys) {
        const QString escaped = pyEscape(key);
        if (!seen.contains(escaped)) {
            seen.insert(escaped);
            names.append(escaped);
        }
    }
    // Alternation takes the first name that fits, so longer names have to come first: with "km"
    // ahead of "km/h", the text "5 km/h" would match "km" and leave "/h" behind. Names of equal
    // length are ordered by their text, so the order of rows in the table does not matter.
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const qsizetype la = cpLen(a);
        const qsizetype lb = cpLen(b);
        if (la != lb)
            return la > lb;
        return _pyCompare(a, b) < 0;
    });
    m_unitNames = names.join(u'|');
    const QString &n = m_unitNames;
    const PyReOptions ignoreCase{.ascii = false, .ignoreCase = true};
    // Groups are the number, the end of a range, the unit and a full stop: "5-10 km" gives 5, 10
    // and km. The lookbehind keeps a match from starting inside a word or after a decimal point.
    // The stop is taken only when a lower-case letter follows the space, so one that ends a
    // sentence stays in the text; (?-i:) is needed there because the rest of the pattern ignores
    // case.
    _unit.emplace(u"(?<![\\w.])(\\d[\\d,]*(?:\\.\\d+)?)(?:[-–](\\d[\\d,]*(?:\\.\\d+)?))?\\s?("_s + n
                      + u")(?![A-Za-z])(\\.(?=\\s+(?-i:[a-z])))?"_s,
                  ignoreCase);
    // Groups are whole number, numerator, denominator, unit and stop, so "2 1/2 km" gives 2, 1, 2
    // and km. The wider lookbehind also refuses a start after a slash, comma or hyphen, which
    // keeps 4/5 from being picked out of "3/4/5 km".
    _fractionUnit.emplace(u"(?<![\\w./,-])(?:(\\d+) )?(\\d+)/(\\d+)\\s?("_s + n
                              + u")(?![A-Za-z])(\\.(?=\\s+(?-i:[a-z])))?"_s,
                          ignoreCase);
    _area.emplace(u"(?<![\\w.])(\\d[\\d,]*(?:\\.\\d+)?)\\s?(km|cm|mm|m|ft|mi|yd|in)([²³])"_s);
    // A plain 2 or 3 could be the start of a longer figure, so no word character may follow: "20
    // m2" matches, "20 m25" does not. The raised figures above need no such test.
    _areaPlain.emplace(u"(?<![\\w.])(\\d[\\d,]*(?:\\.\\d+)?)\\s?(km|cm|mm|m|ft)([23])(?![\\w])"_s);
    _dotTimesFollowing.emplace(u"\\s?(?:%|percent|million|billion|"_s + n + u")(?![A-Za-z])"_s, ignoreCase);
    _unitAhead.emplace(u"\\s?(?:"_s + n + u")(?![A-Za-z])"_s, ignoreCase);
}

// Word tokens ---------------------------------------------------------------

QList<Word> Normalizer::_wordTokens(const QString &w, bool shouting, const QString &previous, bool letterAhead,
                                    bool sentenceStart) const
{
    // A lone I, V or X is not listed, so it falls to the single-letter step.
    static const QHash<QString, int> numerals = {
        {u"II"_s, 2},   {u"III"_s, 3},  {u"IV"_s, 4},   {u"VI"_s, 6},   {u"VII"_s, 7},
        {u"VIII"_s, 8}, {u"IX"_s, 9},   {u"XI"_s, 11},  {u"XII"_s, 12}, {u"XIII"_s, 13},
        {u"XIV"_s, 14}, {u"XV"_s, 15},  {u"XVI"_s, 16}, {u"XVIII"_s, 18}, {u"XX"_s, 20}};
    // After these words the numeral counts, after other capitalised words it ranks: "Chapter IV"
    // gives "four", "Dynasty XII" gives "the twelfth".
    static const QSet<QString> cardinalAfter = _words(
        u"war chapter part book volume act scene section phase type class level stage title article appendix world"_s);
    static const QSet<QString> labelled = _words(
        u"plan vitamin grade type option class section part team group exhibit appendix point model series hepatitis level"_s);
    static const QSet<QString> initialisms =
        _words(u"US IT AI ID UN EU UK LA AD BC AM PM OS PE PA MA LED SAT RIP ER"_s);
    // Fits a lower-case start with two or more capitals at the end, such as "mRNA".
    static const PyRe capitalsRe(u"[a-z]+(?:[A-Z][a-z]+)*[A-Z]{2,}(?:'s)?"_s);
    static const PyRe wordParts(u"[A-Z]?[a-z']+|[A-Z]+(?![a-z])"_s);

    const QString lw = pyLower(w);
    // The written form keeps the original spelling even where the text is lower-cased or
    // shortened. The reply pass in tokens() depends on it to look the chat word up again.
    const auto one = [&](const QString &text) {
        Word word;
        word.text = text;
        word.written = w;
        return QList<Word>{word};
    };

    // 1. chat word
    if (_chat.contains(lw) && (cpLen(w) > 1 || isLower(w)) && !_chatAlone.contains(lw))
        return _chatWords(_chat.value(lw), w);

    // 2. Roman numeral after a capitalised word
    if (const auto found = numerals.constFind(w);
        found != numerals.constEnd() && !previous.isEmpty() && _startsUpper(previous)) {
        const QString text = cardinalAfter.contains(pyLower(previous)) ? cardinal(*found)
                                                                        : u"the "_s + ordinal(*found);
        QList<Word> out;
        for (const QString &piece : pySplit(text)) {
            Word word;
            word.text = piece;
            word.written = w;
            out.append(word);
        }
        return out;
    }

    // 3.
    const bool possessive = lw.endsWith(u"'s"_s);
    // The stem decides how the word is classed, while the full lower-case form, with its "'s", is
    // what the spelled results carry.
    const QString stem = possessive ? w.left(w.size() - 2) : w;
    QString bare = w;
    bare.remove(u'\'');

    // 4. single letter
    if (cpLen(stem) == 1 && isAlpha(stem)) {
        // A capital A is the article unless its surroundings speak for the letter: no letter
        // follows, as in "grade A.", or a labelling word stands before it, as in "plan A is". At a
        // sentence start the previous word belongs to the sentence before, so its label does not
        // count.
        const bool capitalLetter = stem == u"A"_s && !previous.isEmpty()
                                   && (!letterAhead || (!sentenceStart && labelled.contains(pyLower(previous))));
        const bool wordLetter = stem == u"a"_s || stem == u"A"_s || stem == u"I"_s || stem == u"i"_s;
        if (!wordLetter || possessive || capitalLetter) {
            QList<Word> out = one(lw);
            out.first().spelled = true;
            return out;
        }
        return one(pyLower(stem));
    }

    // 5. hiss
    if (cpLen(stem) > 2) {
        const QChar first = stem.at(0);
        // "SSS" in capitals is a hiss only in shouted text; elsewhere it goes on to the initialism
        // step. The result is one sound, however many letters were written.
        if ((first == u'S' || first == u's' || first == u'Z' || first == u'z') && oneRepeated(lw)
            && (shouting || !isUpper(stem))) {
            QList<Word> out = one(lw);
            out.first().phones = QList<Ph>{Ph{lw.left(1), 0}};
            return out;
        }
    }

    // 6. initialism
    const qsizetype stemLength = cpLen(stem);
    if (isUpper(stem) && isAlpha(stem) && stemLength >= 2 && stemLength <= 5) {
        const bool known = _isWord(pyLower(stem));
        // Outside shouted text, a known word in capitals still reads as a word unless it is on the
        // initialism list: "STOP" falls through, "US" is spelled. In shouted text capitals prove
        // nothing, so a known word falls through and an unknown one is spelled.
        if (!shouting || !known) {
            if (initialisms.contains(stem) || !known) {
                QList<Word> out = one(lw);
                out.first().spelled = true;
                return out;
            }
        }
    }

    // 7.
    if (!isAlpha(bare))
        return {};

    // 8. known word, stretched letters, compounds
    const bool capitals = capitalsRe.fullmatch(w).has_value();
    // A word ending in a run of capitals is split even if its lower-case form is known, and is not
    // tried for stretched letters.
    if (capitals || !_isWord(lw)) {
        if (!capitals) {
            for (const QString &candidate : _unstretched(lw))
                if (_isWord(candidate))
                    return one(candidate);
        }
        // Cuts at changes of case. The split counts only if the parts together give back the whole
        // word, so no letter is lost.
        const QStringList parts = wordParts.findall(w);
        if (parts.size() >= 2 && parts.join(QString()) == w) {
            QList<Word> result;
            for (const QString &part : parts) {
                const bool partSpelled = cpLen(part) == 1 || (capitals && isUpper(part) && initialisms.contains(part))
                                         || (isUpper(part) && !_isWord(pyLower(part)));
                // Spelled neighbours merge into one word and a trailing "'s" goes with them:
                // "mRNA's" splits into m, RNA and 's, and ends as the single spelled word
                // "mrna's", provided "rna" is not a known word.
                if (capitals && !result.isEmpty() && result.last().spelled && (partSpelled || part == u"'s"_s)) {
                    result.last().text += pyLower(part);
                    result.last().written += part;
                } else {
                    Word word;
                    word.text = pyLower(part);
                    word.joined = !result.isEmpty();
                    word.written = part;
                    word.spelled = partSpelled;
                    result.append(word);
                }
            }
            return result;
        }
    }

    // 9.
    return one(lw);
}

// Offers shorter forms of a word with drawn-out letters, likeliest first; _wordTokens() takes the
// first that is a known word. Runs of three or more shrink to two or one, doubles stay as they
// are, and a word without such a run gives an empty list.
QStringList Normalizer::_unstretched(const QString &lw)
{
    static const PyRe tripled(u"(.)\\1\\1"_s);
    static const PyRe likedRe(u"([lfsz])\\1\\1+$"_s);
    static const PyRe stretch(u"(.)\\1{2,}"_s);
    static const PyRe stretchEnd(u"(.)\\1{2,}$"_s);
    if (!tripled.search(lw))
        return {};
    const bool allM = !lw.isEmpty() && allCodePoints(lw, [](char32_t c) { return c == U'm'; });
    // Whether a run at the end is tried as two letters first: so for l, f, s and z, for a word
    // made of m alone, and for "tooo", which would otherwise shrink to the different word "to".
    const bool endTwo = likedRe.search(lw) || allM || stretchEnd.subTemplate(lw, u"\\1"_s) == u"to"_s;
    QStringList out;
    // Each pair says whether runs in the middle and at the end become doubles. "helllooo" gives
    // "hello", "helloo", "helo" and "heloo"; "soooo" gives just "so" and "soo", since repeats are
    // dropped.
    const std::pair<bool, bool> variants[] = {{true, endTwo}, {true, !endTwo}, {false, endTwo}, {false, !endTwo}};
    for (const auto &variant : variants) {
        const bool middle = variant.first;
        const bool end = variant.second;
        const QString v = stretch.sub(lw, [&](const PyMatch &m) {
            const QString c = m[1];
            const bool twice = m.end() == lw.size() ? end : middle;
            return twice ? c + c : c;
        });
        if (!out.contains(v))
            out.append(v);
    }
    return out;
}

// A piece with a leading * is spelled out and keeps the chat word as its written form, while a
// plain piece stands for itself. A lone "-" yields an empty list, which removes the chat word from
// the speech.
QList<Word> Normalizer::_chatWords(const QString &say, const QString &w)
{
    if (say == u"-"_s)
        return {};
    QList<Word> out;
    for (const QString &piece : pySplit(say)) {
        Word word;
        if (piece.startsWith(u'*')) {
            word.text = pyLower(piece.mid(1));
            word.written = w;
            word.spelled = true;
        } else {
            word.text = pyLower(piece);
            word.written = piece;
        }
        out.append(word);
    }
    return out;
}

// Decides whether a chat word stands alone as a reply. It does not if the nearest token on either
// side, past quotes and brackets, is a word, or if it sits between two commas. The edge of the
// text counts as free and leaves that side's mark empty.
bool Normalizer::_reply(const QList<Token> &tokens, qsizetype i)
{
    QString marks[2];
    for (int side = 0; side < 2; ++side) {
        const qsizetype step = side == 0 ? -1 : 1;
        qsizetype j = i + step;
        while (j >= 0 && j < tokens.size() && isClauseQuote(tokens.at(j)))
            j += step;
        if (j < 0 || j >= tokens.size())
            continue;
        if (std::holds_alternative<Word>(tokens.at(j)))
            return false;
        marks[side] = std::get<Punct>(tokens.at(j)).mark;
        if (marks[side] == u","_s) {
            const qsizetype k = j + step;
            if (k >= 0 && k < tokens.size()) {
                if (const auto *word = std::get_if<Word>(&tokens.at(k));
                    word && cpLen(word->text) == 1 && word->text != u"i"_s)
                    return false;
            }
        }
    }
    return !(marks[0] == u","_s && marks[1] == u","_s);
}

// Token scan ----------------------------------------------------------------

QList<Token> Normalizer::tokens(const QString &text)
{
    static const PyRe runsRe(u"[A-Za-z]{2,}"_s);
    // The marked forms come first because the last alternative takes any character but white space
    // and would swallow their marks. The groups are 1 spelled run, 2 inline index, 3 word, 4
    // figures, 5 hyphen and 6 anything else.
    static const PyRe tokenRe(QChar(spellOpen) + u"([A-Za-z ]+)"_s + QChar(spellClose) + u"|"_s
                              + QChar(inlineMark) + u"(.)"_s + QChar(inlineMark)
                              + u"|('?[A-Za-z]+(?:'[A-Za-z]+)*)|(\\d+)|(-)|(\\S)"_s);
    static const PyRe letterAheadRe(u"\\s*[A-Za-z]"_s);
    static const PyRe hissAfter(u"[.!?…,;:—\"')]*(?:\\s|$)"_s);
    // Exclamation marks after a reply are accepted only at the end of the text; the softer marks
    // need just white space or the end behind them.
    static const PyRe replyAfter(u"(?:[.?…,;—]*[\"']?(?:\\s|$)|!+[\"']?\\s*$)"_s);
    static const QSet<QString> clipped =
        _words(u"'em 'tis 'twas 'til 'cause 'bout 'round 'n"_s);
    static const QSet<QString> sounds = _words(u"sh shh ss zz hm hmm mm tsk psst pfft hmph psh pssh"_s);

    const QString s = rewrite(text);

    const QStringList runs = runsRe.findall(s);
    qsizetype upper = 0;
    for (const QString &r : runs)
        if (isUpper(r))
            ++upper;
    // Short texts never count as shouted. With three runs the bar is 1.8, so two of them must be
    // in capitals.
    const bool shouting = runs.size() >= 3 && double(upper) >= 0.6 * double(runs.size());

    QList<Token> out;
    QList<qsizetype> hissCandidates;
    QList<qsizetype> replyCandidates;
    bool joined = false;
    QString previous;
    bool sentenceStart = true;

    for (const PyMatch &m : tokenRe.finditer(s)) {
        const QString before = m.start() == 0 ? u" "_s : charBefore(s, m.start());
        const bool beforeSpace = cpIsSpace(codePointAt(before, 0));
        const qsizetype end = m.end();
        QList<Word> words;

        // A hyphen gives no token. It ties the next word to the last one only when it touches
        // both, as in "well-known"; with a space on either side it joins nothing.
        if (m.group(5)) {
            if (!out.isEmpty() && std::holds_alternative<Word>(out.last()) && !beforeSpace && end < s.size())
                joined = isAlnumCp(charAt(s, end));
            else
                joined = false;
            continue;
        }
        if (const auto run = m.group(1)) {
            Word word;
            word.text = pyLower(QString(*run).remove(u' '));
            word.written = *run;
            word.spelled = true;
            words.append(word);
        } else if (const auto index = m.group(2)) {
            // The character itself carries the index: inlineBase stands for entry 0, the code
            // point after it for entry 1.
            const qsizetype n = qsizetype(codePointAt(*index, 0)) - inlineBase;
            // A forged index with no pronunciation behind it is dropped.
            if (n >= 0 && n < _inlines.size()) {
                const auto &[w, p] = _inlines.at(n);
                Word word;
                word.text = pyLower(w);
                word.written = w;
                word.phones = p;
                words.append(word);
            }
        } else if (const auto matched = m.group(3)) {
            QString w = *matched;
            if (w.startsWith(u'\'')) {
                // An apostrophe that is not part of a clipped form is a quote and becomes a token
                // of its own. For a clipped form the word list decides: if "'tis" is unknown, the
                // scan goes on with "tis".
                if (!clipped.contains(pyLower(w))) {
                    out.append(Punct{u"'"_s});
                    w = w.mid(1);
                } else if (!_isWord(pyLower(w))) {
                    w = w.mid(1);
                }
            }
            const bool letterAhead = letterAheadRe.match(s, end).has_value();
            words = _wordTokens(w, shouting, previous, letterAhead, sentenceStart);
            // The place the word will take, as its tokens are appended further down; a quote split
            // off above is already counted. Both later passes replace one entry at this place,
            // hence the demand for a single token.
            const qsizetype index = out.size();
            const QChar b = before.at(0);
            if (isHissWord(w) && words.size() == 1
                && (beforeSpace || b == u'"' || b == u'\'' || b == u'(') && hissAfter.match(s, end))
                hissCandidates.append(index);
            if (_chatAlone.contains(pyLower(w)) && (cpLen(w) > 1 || isLower(w)) && words.size() == 1
                && (beforeSpace || b == u'"' || b == u'\'') && replyAfter.match(s, end))
                replyCandidates.append(index);
            previous = w;
        } else if (const auto digitRun = m.group(4)) {
            for (const QString &piece : pySplit(numberWords(*digitRun))) {
                Word word;
                word.text = piece;
                word.written = *digitRun;
                words.append(word);
            }
        } else {
            const QString c = m[6];
            if (isPunctuationMark(c)) {
                // After a letter or digit the apostrophe stays only if neither follows it, as at
                // the end of "dogs'"; in between, as in "a'5", it is dropped.
                if (c == u"'"_s && isAlnumCp(before)) {
                    if (end >= s.size() || !isAlnumCp(charAt(s, end)))
                        out.append(Punct{c});
                } else {
                    out.append(Punct{c});
                }
                if (c == u"."_s || c == u"!"_s || c == u"?"_s || c == u";"_s || c == u"…"_s)
                    sentenceStart = true;
                joined = false;
                continue;
            }
        }

        if (!words.isEmpty() && joined)
            words.first().joined = true;
        for (const Word &w : words)
            out.append(w);
        // The flag outlasts quotes and dropped characters and falls with the first token that
        // yields words.
        sentenceStart = sentenceStart && words.isEmpty();
        joined = false;
    }

    // Widens to the stretch of words, quotes and brackets around the candidate and accepts the
    // hiss only if the words in it are sounds too. "Ss, stop" passes because the comma cuts off
    // "stop"; "Ss stop" does not.
    for (qsizetype b : hissCandidates) {
        qsizetype first = b;
        while (first > 0 && (std::holds_alternative<Word>(out.at(first - 1)) || isClauseQuote(out.at(first - 1))))
            --first;
        qsizetype last = b;
        while (last + 1 < out.size() && (std::holds_alternative<Word>(out.at(last + 1)) || isClauseQuote(out.at(last + 1))))
            ++last;
        bool ok = true;
        for (qsizetype i = first; i <= last && ok; ++i) {
            const auto *word = std::get_if<Word>(&out.at(i));
            if (!word || sounds.contains(word->text))
                continue;
            if (!word->phones || !oneRepeated(word->text))
                ok = false;
        }
        if (ok) {
            Word word = std::get<Word>(out.at(b));
            word.phones = QList<Ph>{Ph{word.text.left(1), 0}};
            out[b] = word;
        }
    }

    // Goes from the back, because a replacement can be longer or shorter than the word it replaces
    // and would shift the places after it. The hiss pass changes entries without moving them, so
    // the stored places still hold here.
    for (auto it = replyCandidates.crbegin(); it != replyCandidates.crend(); ++it) {
        const qsizetype c = *it;
        if (!_reply(out, c))
            continue;
        const QString written = std::get<Word>(out.at(c)).written;
        const QList<Word> words = _chatWords(_chat.value(pyLower(written)), written);
        out.removeAt(c);
        for (qsizetype k = 0; k < words.size(); ++k)
            out.insert(c + k, words.at(k));
    }
    return out;
}

} // namespace tolvi::normaliser
