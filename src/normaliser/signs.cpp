// The signs stage: letters in formulas, comparison and symbol names,
// abbreviations, glued tokens and every plain number left.
#include "normaliser/normalizer.h"

#include "normaliser/normaliser_p.h"
#include "normaliser/numbers.h"
#include "normaliser/pystring.h"

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser {

using namespace detail;

namespace {

QString mark(char16_t c)
{
    return QString(QChar(c));
}

struct SymbolName
{
    char16_t symbol;
    const char16_t *words;
};
// _signs() builds the class of symbolRe from this table and looks the words up here again, so a
// new row is matched without touching the pattern; the count asserted below must follow.
const SymbolName symbolNames[] = {
    {u'&', u"and"},      {u'@', u"at"},          {u'+', u"plus"},          {u'=', u"equals"},
    {u'%', u"percent"},  {u'×', u"times"},       {u'÷', u"divided by"},    {u'±', u"plus or minus"},
    {u'©', u"copyright"}, {u'§', u"section"},    {u'°', u"degrees"},       {u'≥', u"greater than or equal to"},
    {u'≤', u"less than or equal to"}, {u'≠', u"not equal to"}, {u'≈', u"approximately"}, {u'∞', u"infinity"},
    {u'√', u"square root of"}, {u'π', u"pi"},
};
static_assert(std::size(symbolNames) == 18);

// Puts spell marks around a lone A, a, k, u or r used as an operand or in brackets, so "x = a"
// gets a marked capital A. Positions are found in the copy from _withoutAngles() but applied to
// the original, so that copy must keep every offset.
QString _namedLetters(const QString &text)
{
    static const QString formulaCharacters = u"=<>+*/^()≤≥≠≈×÷±"_s;
    // A following word blocks the match unless it is one of those listed: "x = a and" marks the
    // letter, "x = a house" does not, as there it is an article.
    static const QString join = u"(?![\\w'’-]|\\s+(?!(?:and|or|then|if|when|where|while|for|is|are|was|but|so|in|to)\\b)[A-Za-z])"_s;
    static const QString ops = u"[<>+*/^≤≥≠≈×÷±]"_s;
    static const QString spacedOps = u" [<>+*≤≥≠≈×÷±] "_s;
    // In each pattern the letter is the last character consumed, with only look-aheads after it;
    // the loop below relies on this when it takes m.end() - 1.
    static const QList<PyRe> letterPlaces = {
        PyRe(u"(?<![\\w'’.-])(?P<letter>[Aakur])(?="_s + mark(comparisonMark) + u"?\\s?[<>!=]?=)"_s),
        PyRe(u"[<>!=]?=\\s?(?P<letter>[Aakur])"_s + join),
        PyRe(u"(?<![\\w'’.-])(?P<letter>[Aakur])(?="_s + mark(comparisonMark) + u"?"_s + ops + u"(?:[\\w($]|\\.\\d))"_s),
        PyRe(u"(?<=[\\w)"_s + mark(comparisonMark) + u"]"_s + ops + u")(?<![Ww]/)(?P<letter>[Aakur])(?![\\w'’-])"_s),
        PyRe(u"(?<![\\w'’.-])(?P<letter>[Aakur])(?="_s + mark(comparisonMark) + u"?"_s + spacedOps
             + u"(?:[A-Za-z]|\\d[\\d.,]*)(?![\\w'’]))"_s),
        PyRe(u"(?<![\\w'’.])(?:[A-Za-z]|\\d[\\d.,]*)"_s + mark(comparisonMark) + u"?"_s + spacedOps
             + u"(?P<letter>[Aakur])"_s + join),
        PyRe(u"(?<=\\()(?P<letter>[Aakur])(?=\\)|, )"_s),
        PyRe(u"(?<=, )(?P<letter>[Aakur])(?=\\))"_s),
        PyRe(u"(?:(?<=\\s)|^)(?P<letter>[akur])(?=\\)\\s)"_s),
    };
    if (std::none_of(formulaCharacters.begin(), formulaCharacters.end(), [&](QChar c) { return text.contains(c); }))
        return text;
    const QString blanked = _withoutAngles(text);
    // A set, because one letter can fit two patterns and must be wrapped once: in "b + a*c" the a
    // is both a right and a left operand.
    QSet<qsizetype> positions;
    for (const PyRe &re : letterPlaces)
        for (const PyMatch &m : re.finditer(blanked))
            positions.insert(m.end() - 1);
    if (positions.isEmpty())
        return text;
    QString out;
    out.reserve(text.size() + 2 * positions.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (positions.contains(i))
            out += QChar(spellOpen) + pyUpper(QString(text.at(i))) + QChar(spellClose);
        else
            out += text.at(i);
    }
    return out;
}

// The end-anchored look-backs of the abbreviation and number rules, worked out
// from the end of the text before the match instead of searching all of it
// (a search per word made long texts quadratic). Each gives what the search
// of its pattern over text[0, end) would.

// "[A-Z][a-z]+\s+$"
bool capitalWordBefore(const QString &text, qsizetype end)
{
    qsizetype k = end;
    while (k > 0 && cpIsSpace(text.at(k - 1).unicode()))
        --k;
    if (k == end)
        return false;
    const qsizetype lowerEnd = k;
    while (k > 0 && text.at(k - 1) >= u'a' && text.at(k - 1) <= u'z')
        --k;
    // All three parts are needed: "Baker " passes, "NW " has no lower-case letters and "baker "
    // has no capital in front of them.
    return k < lowerEnd && k > 0 && text.at(k - 1) >= u'A' && text.at(k - 1) <= u'Z';
}

// Group 1 of "([A-Za-z]+)\.?\s+$", or none.
std::optional<QString> previousWordBefore(const QString &text, qsizetype end)
{
    const auto isLetter = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    qsizetype k = end;
    while (k > 0 && cpIsSpace(text.at(k - 1).unicode()))
        --k;
    if (k == end)
        return std::nullopt;
    if (k > 0 && text.at(k - 1) == u'.')
        --k;
    const qsizetype wordEnd = k;
    while (k > 0 && isLetter(text.at(k - 1)))
        --k;
    if (k == wordEnd)
        return std::nullopt;
    return text.mid(k, wordEnd - k);
}

} // namespace

// Tells whether the word after a number looks like something counted: a plural whose form without
// the final s passes _isWord(). _number() uses it to keep long amounts from being read digit by
// digit.
bool Normalizer::_counted(const QString &text, qsizetype position) const
{
    static const QSet<QString> notCounted = _words(
        u"is was has does goes ships arrives departs leaves shows needs blocks remains includes contains says reads starts ends closes opens runs takes comes this his its us as yes plus minus less"_s);
    const auto ahead = wordAhead(text, position);
    if (!ahead)
        return false;
    const QString word = pyLower(*ahead);
    // Tested before the ending rule, because words such as "people" and "feet" have no plural s
    // and would fail it.
    static const QSet<QString> always = _words(u"people men women children feet miles"_s);
    if (always.contains(word))
        return true;
    if (word.size() <= 3)
        return false;
    if (!word.endsWith(u's') || word.endsWith(u"ss"_s))
        return false;
    if (notCounted.contains(word))
        return false;
    return _isWord(word.chopped(1));
}

// Four or more letters need only pass _isWord(). Three letters are often an abbreviation too, so
// an inflected form, such as the run plus "ed", must also be a word. Shorter runs are refused.
bool Normalizer::_readsAsWord(const QString &letters) const
{
    const QString w = pyLower(letters);
    const qsizetype n = cpLen(w);
    if (n < 3 || !_isWord(w))
        return false;
    if (n >= 4)
        return true;
    for (const QString &ending : {u"s"_s, u"es"_s, u"ed"_s, u"ing"_s})
        if (_isWord(w + ending))
            return true;
    return false;
}

QString Normalizer::_glued(const PyMatch &m) const
{
    return u" "_s + _gluedWords(m[0]) + u" "_s;
}

QString Normalizer::_gluedWords(const QString &token) const
{
    QStringList out;
    for (const QString &run : alnumRunsRe().findall(token)) {
        if (run.at(0).isDigit()) {
            // cardinalOf, not cardinal(pyInt()): a run such as 1 and nineteen zeros
            // would wrap past 64 bits and read as a negative number.
            out.append(shortNumber(run) ? cardinalOf(run) : digits(run));
        } else if (cpLen(run) == 1) {
            out.append(_spelled(run));
        } else if (!isUpper(run) && cpLen(run) > 3) {
            out.append(run);
        } else {
            // What is left is all capitals or at most three letters long, where a word and an
            // abbreviation look alike, so _readsAsWord() decides.
            out.append(_readsAsWord(run) ? run : _spelled(run));
        }
    }
    return out.join(u' ');
}

// Tries digit by digit first, then pairs or a year for four digits, and numberWords() for the
// rest. A number with a comma, a point, a leading zero or fewer than three digits goes straight to
// numberWords().
QString Normalizer::_number(const PyMatch &m) const
{
    static const QSet<QString> yearContext = _words(
        u"in since by from until till before after during around circa of year early late mid summer winter spring fall autumn class"_s);
    static const PyRe modelBefore(u"(?<![A-Za-z])([A-Z]{2,5}) $"_s);
    static const PyRe countedEnding(u"(?:[^s]s|people|men|women|children|feet|miles)$"_s);
    const QString &text = m.subject();
    const QString whole = m[0];
    const QString plain = QString(whole).remove(u',');
    const qsizetype k = cpLen(plain);
    const bool integral = !plain.contains(u'.') && !whole.contains(u',') && !plain.startsWith(u'0');
    if (integral && k > 2) {
        const auto kind = _identifier(text, m.start());
        const QString kindName = kind.value_or(QString());
        // The shortest length read digit by digit, by the kind _identifier() found. With no kind
        // it is seven, so a bare 123456 goes on to numberWords().
        const int minimum = kindName == u"phone"_s || kindName == u"pin"_s ? 3
                            : kindName == u"strong"_s || kindName == u"enter"_s ? 4
                            : kindName == u"weak"_s ? 5
                                                    : 7;
        bool readDigits = k >= minimum;
        // With no kind, three final zeros suggest a round amount: 5000000 has the seven digits but
        // still goes to numberWords().
        if (readDigits && !kind && plain.endsWith(u"000"_s))
            readDigits = false;
        // Four digits from 1900 to 2099 may be a year after this kind, so they are left to the
        // rules below.
        if (readDigits && kindName == u"enter"_s && k == 4) {
            const qint64 v = pyInt(plain);
            if (v >= 1900 && v <= 2099)
                readDigits = false;
        }
        // A counted noun overrules digit reading for "phone", "weak" and no kind; the other kinds
        // keep it.
        if (readDigits && (kindName == u"phone"_s || kindName == u"weak"_s || !kind) && _counted(text, m.end()))
            readDigits = false;
        if (readDigits)
            return u" "_s + digits(plain, kindName == u"phone"_s ? u"oh"_s : u"zero"_s) + u" "_s;
    }
    if (integral && k == 4) {
        const qint64 value = pyInt(plain);
        const qsizetype from = _back(text, m.start(), 24);
        const QStringList words = lettersRe().findall(text.mid(from, m.start() - from));
        const auto next = wordAhead(text, m.end());
        const bool counted = next && countedEnding.search(pyLower(*next));
        bool context = false;
        if (!words.isEmpty()) {
            const QString last = pyLower(words.last());
            context = yearContext.contains(last) || monthNumber().contains(last.left(3));
        }
        // Seven code units hold the longest match (five capitals and a blank)
        // and the character its look-behind reads.
        const qsizetype modelFrom = std::max<qsizetype>(0, m.start() - 7);
        const auto model = modelBefore.search(text.mid(modelFrom, m.start() - modelFrom));
        // Two to five capitals and one blank before the number suggest a model name. This has to
        // precede the year rule, which would accept a value such as 2040 as well.
        if (model && !capitalWords().contains((*model)[1]) && !counted)
            return u" "_s + pairs(value) + u" "_s;
        // From 1100 to 1999 a year needs no support. From 2000 on a counted noun blocks it unless
        // the word before gives context: "2000 people" goes to numberWords(), "since 2000 people"
        // to year().
        if ((value >= 1100 && value <= 1999) || (value >= 2000 && value <= 2099 && (context || !counted)))
            return u" "_s + year(value) + u" "_s;
    }
    return u" "_s + numberWords(whole) + u" "_s;
}

// "e.g." and "i.e." get their meaning, other dotted letters are spelled. The match has consumed
// the last dot, so where it also ends the sentence it is written back as " .".
QString Normalizer::_dotted(const PyMatch &m) const
{
    const QString letters = QString(m[0]).remove(u'.');
    const QString key = pyLower(letters);
    const QString words = key == u"eg"_s ? u"for example"_s : key == u"ie"_s ? u"that is"_s : _spelled(pyUpper(letters));
    const bool ends = endsSentence(m.subject(), m.end()) && m[0].endsWith(u'.');
    return u" "_s + words + (ends ? u" ."_s : QString()) + u" "_s;
}

// Expands one abbreviation, or returns m[0] unchanged when the dot, the case or the neighbours do
// not support it. Capitalised "St" and "Dr" are settled by their neighbours, the rest by the kind
// held in _abbreviations.
QString Normalizer::_abbreviation(const PyMatch &m) const
{
    static const PyRe nextWordRe(u"\\s*([A-Za-z]+|\\d)"_s);
    static const QSet<QString> numbered = _words(
        u"ref reference serial account order invoice tracking part model phone tel fax id room flight case ticket policy licence license booking customer vat tax reg registration"_s);
    static const QSet<QString> ambiguous = _words(u"mar sun sat jan dec max min est no"_s);
    const QString &text = m.subject();
    const QString word = m[1];
    const bool dotted = !m[2].isEmpty();
    const QString key = pyLower(word);
    const bool saintOrDoctor = key == u"st"_s || key == u"dr"_s;
    if (!saintOrDoctor && !_abbreviations.contains(key))
        return m[0];
    const auto next = nextWordRe.match(text, m.end());
    const QString nextWord = next ? (*next)[1] : QString();
    const bool nextCapital = next && _startsUpper(nextWord);
    const bool atEnd = _skipSpace(text, m.end()) >= text.size();
    // The reading before a name is tried first: "St. Mary" gives saint, while "Baker St." at the
    // end gives street with its dot put back. Without a dot, only "Dr" before a capital is
    // expanded.
    if (saintOrDoctor && _startsUpper(word)) {
        if (nextCapital && (dotted || key == u"dr"_s))
            return key == u"st"_s ? u" saint "_s : u" doctor "_s;
        if (capitalWordBefore(text, m.start()) && dotted)
            return (key == u"st"_s ? u" street"_s : u" drive"_s) + (atEnd ? u" ."_s : u" "_s);
        return m[0];
    }
    const auto entry = _abbreviations.constFind(key);
    if (entry == _abbreviations.constEnd())
        return m[0];
    const QString &kind = entry->first;
    const bool digitNext = next && nextWord.size() == 1 && nextWord.at(0).isDigit();
    if (kind == u"title"_s) {
        if (!(_startsUpper(word) && (nextCapital || dotted)))
            return m[0];
    } else if (kind == u"number"_s) {
        bool expand = false;
        if (dotted) {
            if (digitNext)
                expand = true;
            else if (key == u"no"_s) {
                // "no." with no digit after it may be a plain word ending a sentence, so the word
                // before must name something numbered, as in "order no. AB".
                const auto previous = previousWordBefore(text, m.start());
                expand = previous && numbered.contains(pyLower(*previous));
            }
        }
        if (!expand)
            return m[0];
    } else {
        if (!dotted || (kind == u"small"_s && isUpper(word)))
            return m[0];
        // These are ordinary words or names too, so a dot is not enough: lower-case "sat." stays
        // unless a digit follows, while "max. load" passes on its lower-case next word.
        if (ambiguous.contains(key)) {
            const bool lowerNext = (key == u"max"_s || key == u"min"_s || key == u"est"_s) && next
                                   && cpIsLower(codePointAt(nextWord, 0));
            if (!(_startsUpper(word) || digitNext || lowerNext))
                return m[0];
        }
    }
    const QString words = key == u"est"_s && !digitNext ? u"estimated"_s : entry->second;
    // The dot went with the match, so it is written back when it also ended the sentence. A
    // title's dot is never taken as an ending, since a name usually follows.
    const bool ends = kind != u"title"_s
                      && (atEnd || (nextCapital && sentenceStarters().contains(pyLower(nextWord))));
    return u" "_s + words + (ends ? u" ."_s : QString()) + u" "_s;
}

// Runs the replacements in a fixed order over one string, because steps rely on characters that
// later ones turn into words. _namedLetters() comes first, as it finds its letters by the
// operators beside them.
QString Normalizer::_signs(const QString &input) const
{
    static const QString sizes = u"XXXL|XXL|XXS|XL|XS|S|M|L"_s;
    static const PyRe sizeRange(u"(?<![\\w-])("_s + sizes + u")-("_s + sizes + u")(?![\\w-])"_s);
    static const PyRe hashNumber(u"#(?=\\d)"_s);
    static const PyRe hashCode(u"#(?=[A-Z]{1,4}-?\\d)"_s);
    static const PyRe hashtag(u"#(?=[A-Za-z])"_s);
    static const PyRe about(u"~(?=\\s?\\d)"_s);
    static const PyRe comparisonWords(u"(?<=[\\w\\s"_s + mark(spellClose) + mark(comparisonMark) + u"])(>=|<=|!=)(?=[\\w\\s"_s
                                      + mark(spellOpen) + u"])"_s);
    static const PyRe ti(u"(?<=\\d) Ti\\b"_s);
    static const PyRe refNo(u"\\b([Rr])ef\\.\\s?[Nn]o\\.(?=\\s)"_s);
    static const PyRe dottedRe(u"\\b((?:[A-Za-z]\\.){2,})"_s);
    // If a letter follows the dot, the optional dot backs off: "max.speed" yields "max" with group
    // 2 empty, and _abbreviation() treats it as undotted.
    static const PyRe abbreviationRe(u"\\b([A-Za-z]{1,6})\\b(\\.?)(?![A-Za-z'’])"_s);
    static const PyRe gluedRe(u"(?<![\\w'.])(?=[A-Za-z0-9]*[A-Za-z])(?=[A-Za-z0-9]*\\d)[A-Za-z0-9]+(?![\\w']|\\.\\d)"_s);
    // The grouped form comes first, so "1,250.50" is one match and not 1 followed by 250.50. A dot
    // with no digit after it stays outside as punctuation.
    static const PyRe numberRe(u"(?<![\\w.])\\d{1,3}(?:,\\d{3})+(?:\\.\\d+)?|\\d+(?:\\.\\d+)?|(?<![\\w.])\\.\\d+"_s);
    static const PyRe slashWords(u"(?<=[A-Za-z])/(?=[A-Za-z])"_s);
    static const PyRe spacedComparison(u"(?<=\\d)"_s + mark(comparisonMark) + u"?\\s?[<>]\\s?(?=\\d)|(?<=\\s)[<>](?=\\s)"_s);
    static const PyRe symbolRe = [] {
        QString chars;
        for (const SymbolName &s : symbolNames)
            chars += QChar(s.symbol);
        return PyRe(u"["_s + pyEscape(chars) + u"]"_s);
    }();
    static const QHash<QString, QString> comparisonNames = {{u">="_s, u"greater than or equal to"_s},
                                                            {u"<="_s, u"less than or equal to"_s},
                                                            {u"!="_s, u"not equal to"_s}};

    QString t = _namedLetters(input);
    if (t.contains(u'<') || t.contains(u'>'))
        t = _joinedComparisons(t);
    t = sizeRange.sub(t, [](const PyMatch &m) { return u" "_s + _spelled(m[1]) + u" to "_s + _spelled(m[2]) + u" "_s; });
    t = hashNumber.sub(t, [](const PyMatch &) { return u" number "_s; });
    // Has to run before the hashtag step, which accepts any letter after the sign and would take
    // "#AB12" as a tag.
    t = hashCode.sub(t, [](const PyMatch &) { return u" number "_s; });
    t = hashtag.sub(t, [](const PyMatch &) { return u" hashtag "_s; });
    t = about.sub(t, [](const PyMatch &) { return u" about "_s; });
    // Has to run before symbolRe, which would read the "=" of ">=" as "equals" by itself.
    t = comparisonWords.sub(t, [](const PyMatch &m) { return _comparedWords(m, comparisonNames.value(m[1])); });
    t = ti.sub(t, [](const PyMatch &) { return u" "_s + _spelled(u"TI"_s); });
    t = refNo.sub(t, [](const PyMatch &m) { return m[1] + u"eference number"_s; });
    if (t.contains(u'.'))
        t = dottedRe.sub(t, [this](const PyMatch &m) { return _dotted(m); });
    t = abbreviationRe.sub(t, [this](const PyMatch &m) { return _abbreviation(m); });
    if (digitRe().search(t)) {
        // Has to run before numberRe, whose middle alternative has no look-behind and would pick
        // the 4 out of "A4".
        t = gluedRe.sub(t, [this](const PyMatch &m) { return _glued(m); });
        t = numberRe.sub(t, [this](const PyMatch &m) { return _number(m); });
    }
    t = slashWords.sub(t, [](const PyMatch &) { return u" "_s; });
    t = spacedComparison.sub(t, [](const PyMatch &m) {
        return _comparedWords(m, m[0].contains(u'<') ? u"less than"_s : u"greater than"_s);
    });
    t = symbolRe.sub(t, [](const PyMatch &m) {
        const QChar c = m[0].at(0);
        for (const SymbolName &s : symbolNames) {
            if (QChar(s.symbol) != c)
                continue;
            const QString words = QString::fromUtf16(s.words);
            if (c == u'≥' || c == u'≤' || c == u'≠')
                return _comparedWords(m, words);
            return u" "_s + words + u" "_s;
        }
        return m[0];
    });
    // Patterns up to this point still allow for the mark beside an operand, so it goes last.
    t.remove(QChar(comparisonMark));
    return t;
}

} // namespace tolvi::normaliser
