// Shared helpers, context tests and the comparison passes of the rule chains.
#include "normaliser/normaliser_p.h"

#include "normaliser/numbers.h"
#include "normaliser/pystring.h"

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser::detail {

// Splits at single blanks and keeps empty pieces, so a doubled blank in a list would add the empty
// string to the set.
QSet<QString> _words(const QString &s)
{
    QSet<QString> out;
    for (const QString &w : s.split(u' '))
        out.insert(w);
    return out;
}

// The marks make the text one unit for later passes; the comparison patterns below, for instance,
// accept a closing mark as the end of a value.
QString _spelled(const QString &s)
{
    return QChar(spellOpen) + s + QChar(spellClose);
}

// Joins a surrogate pair into its one code point. 0 stands for "no character here", so callers can
// test the result without a bounds check of their own.
char32_t codePointAt(const QString &s, qsizetype i)
{
    const QString c = charAt(s, i);
    if (c.isEmpty())
        return 0;
    if (c.size() == 2)
        return QChar::surrogateToUcs4(c.at(0), c.at(1));
    return c.at(0).unicode();
}

qsizetype cpCount(const QString &s)
{
    return cpLen(s);
}

bool _startsUpper(const QString &s)
{
    return !s.isEmpty() && cpIsUpper(codePointAt(s, 0));
}

// Returns the text's size when nothing but blanks remain, so callers must compare the result with
// the size before reading a character.
qsizetype _skipSpace(const QString &s, qsizetype start)
{
    qsizetype i = start;
    while (i < s.size() && cpIsSpace(s.at(i).unicode()))
        ++i;
    return i;
}

// Orders by code point, not by UTF-16 unit: U+1F600 is stored as units starting with D83D and
// would otherwise sort below U+FF5E. When one text begins the other, the shorter comes first, so
// "ab" against "abc" gives -1.
int _pyCompare(const QString &a, const QString &b)
{
    const auto x = a.toUcs4();
    const auto y = b.toUcs4();
    for (qsizetype i = 0; i < x.size() && i < y.size(); ++i)
        if (x[i] != y[i])
            return int(x[i]) - int(y[i]);
    return int(x.size() - y.size());
}

const QSet<QString> &sentenceStarters()
{
    static const QSet<QString> set = _words(
        u"the he she it i we they this that there but and in on at a an if when what why how who my our you then so now after before however"_s);
    return set;
}

const PyRe &lettersApostrophe()
{
    static const PyRe re(u"[A-Za-z']+"_s);
    return re;
}

// Decides whether a stop just before `from` also closes the sentence. The end of the text counts
// as a yes, and a following word that is not capitalised as a no. A capital alone is not enough,
// since names have one too: "p.m. The" ends a sentence, "p.m. London" does not.
bool endsSentence(const QString &text, qsizetype from)
{
    const qsizetype p = _skipSpace(text, from);
    if (p >= text.size())
        return true;
    if (!cpIsUpper(codePointAt(text, p)))
        return false;
    const auto m = lettersApostrophe().match(text, p);
    return m && sentenceStarters().contains(pyLower((*m)[0]));
}

const PyRe &digitRe()
{
    static const PyRe re(u"\\d"_s);
    return re;
}
const PyRe &lettersRe()
{
    static const PyRe re(u"[A-Za-z]+"_s);
    return re;
}
const PyRe &alnumRunsRe()
{
    // Cuts a mixed token into runs of one kind: "AB12c" gives "AB", "12" and "c".
    static const PyRe re(u"[A-Za-z]+|\\d+"_s);
    return re;
}
const PyRe &wordAheadRe()
{
    static const PyRe re(u"\\s*([A-Za-z]+)"_s);
    return re;
}

const QStringList &monthNames()
{
    static const QStringList names = {u"January"_s, u"February"_s, u"March"_s,     u"April"_s,
                                      u"May"_s,     u"June"_s,     u"July"_s,      u"August"_s,
                                      u"September"_s, u"October"_s, u"November"_s, u"December"_s};
    return names;
}

// Keyed by the first three letters in lower case, so one entry serves both the full name and its
// short forms.
const QHash<QString, int> &monthNumber()
{
    static const QHash<QString, int> map = [] {
        QHash<QString, int> m;
        for (int i = 0; i < 12; ++i)
            m.insert(pyLower(monthNames().at(i).left(3)), i + 1);
        return m;
    }();
    return map;
}

// "Sept" and "September" both shorten to "sep" and give 9. An unknown word gives 0, which
// dateWords rejects but which must not be used as an index after subtracting one.
int monthOf(const QString &word)
{
    return monthNumber().value(pyLower(word.left(3)), 0);
}

const QString &monthPattern()
{
    // Full names stand before the short forms and "Sept" before "Sep", because alternation takes
    // the first branch that fits. The pattern has no group of its own, so users must wrap it in
    // parentheses.
    static const QString p = monthNames().join(u'|') + u"|Jan|Feb|Mar|Apr|Jun|Jul|Aug|Sept|Sep|Oct|Nov|Dec"_s;
    return p;
}

const QString &weekdayPattern()
{
    // Longer forms come first here too, so "Thurs" is not cut to "Thu".
    static const QString p =
        u"Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday|Thurs|Thur|Tues|Mon|Tue|Wed|Thu|Fri|Sat|Sun"_s;
    return p;
}

// Capitals that are more likely a shouted word than the letters of a code. The lookup is
// case-sensitive, so the entries must stay in upper case.
const QSet<QString> &capitalWords()
{
    static const QSet<QString> set = _words(
        u"IN ON AT TO OF BY OR IS AS IF NO SO WE HE MY ME DO GO UP AN AM PM BE IT US THE AND FOR BUT NOT ALL"_s);
    return set;
}

// Steps back by whole characters and never splits a surrogate pair; near the start it stops at 0
// with fewer than `count` steps.
qsizetype _back(const QString &text, qsizetype position, int count)
{
    qsizetype p = position;
    for (int i = 0; i < count && p > 0; ++i)
        p -= charBefore(text, p).size();
    return p;
}

// Collects the lower-case words of the clause that leads up to `position`, the nearest last:
// "Done. Call me at " gives call, me, at. A stop cuts the clause only when a blank follows, so
// "3.5" does not, while brackets and quotes cut it anywhere. Figures are left out of the list.
QStringList _before(const QString &text, qsizetype position, int count)
{
    static const PyRe clauseSplit(u"[.!?;…]\\s|[()\"]"_s);
    // Reading at most 80 characters keeps the cost per match fixed in a long text; the window may
    // start inside a word.
    const qsizetype start = _back(text, position, 80);
    const QStringList pieces = clauseSplit.split(text.mid(start, position - start));
    const QString last = pieces.isEmpty() ? QString() : pieces.last();
    QStringList words;
    for (const QString &w : lettersRe().findall(last))
        words.append(pyLower(w));
    if (words.size() > count)
        words = words.mid(words.size() - count);
    return words;
}

// Names the kind of number that the words before `position` announce, or nothing when they
// announce none. The order of the tests matters, as phone words win over the other kinds.
std::optional<QString> _identifier(const QString &text, qsizetype position)
{
    static const QSet<QString> phoneWords =
        _words(u"call dial ring phone telephone tel mobile cell fax hotline text sms whatsapp"_s);
    static const QSet<QString> phoneLinks = _words(u"to on at or us me him her them back"_s);
    static const QSet<QString> linkWords =
        _words(u"is was are were ends ending in with starts starting begins beginning"_s);
    static const QSet<QString> pinWords =
        _words(u"code pin extension ext passcode password zip postcode cvv cvc otp"_s);
    static const QSet<QString> strongWords =
        _words(u"number id reference ref serial account tracking booking confirmation"_s);
    static const QSet<QString> weakWords = _words(
        u"order ticket invoice case claim policy receipt transaction parcel shipment container payment reservation membership customer batch lot item job issue bug request"_s);
    const QStringList words = _before(text, position);
    if (words.isEmpty())
        return std::nullopt;
    const QString &last = words.last();
    if (phoneWords.contains(last))
        return u"phone"_s;
    if (phoneLinks.contains(last)) {
        // Looks at the two words before the link word: in "call me at", "at" is the link and
        // "call" is found two places back.
        for (qsizetype i = std::max<qsizetype>(0, words.size() - 3); i < words.size() - 1; ++i)
            if (phoneWords.contains(words.at(i)))
                return u"phone"_s;
    }
    // Walks back over linking words to the noun they belong to: "order number is" passes "is",
    // stops at "number" and gives "strong". The walk ends at the first word, so the index stays
    // valid.
    qsizetype i = words.size() - 1;
    while (i > 0 && linkWords.contains(words.at(i)))
        --i;
    const QString &reached = words.at(i);
    if (phoneWords.contains(reached))
        return u"phone"_s;
    if (pinWords.contains(reached))
        return u"pin"_s;
    if (strongWords.contains(reached))
        return u"strong"_s;
    if (weakWords.contains(reached))
        return u"weak"_s;
    if (last == u"enter"_s)
        return u"enter"_s;
    return std::nullopt;
}

// Gives nothing when a figure or a sign comes next, since only blanks may lie between the position
// and the word.
std::optional<QString> wordAhead(const QString &text, qsizetype position)
{
    const auto m = wordAheadRe().match(text, position);
    if (!m)
        return std::nullopt;
    return (*m)[1];
}

QString groupOr(const PyMatch &m, int n)
{
    return m.group(n).value_or(QString());
}

QString namedOr(const PyMatch &m, QStringView name)
{
    return m.named(name).value_or(QString());
}

// A group that took part but matched an empty text counts as absent here, unlike a plain test of
// m.group(n).
bool hasGroup(const PyMatch &m, int n)
{
    const auto g = m.group(n);
    return g && !g->isEmpty();
}

// Comparisons ---------------------------------------------------------------

QString _rstripChars(const QString &text, const QString &chars)
{
    return pyStripChars(text, chars, false);
}

namespace {
const QString marks(std::initializer_list<char16_t> cs)
{
    QString s;
    for (char16_t c : cs)
        s.append(QChar(c));
    return s;
}
} // namespace

QString _withoutAngles(const QString &text)
{
    // The three branches cover a bracket that does not follow a value, one that does but has no
    // word character or "$" after it, and a plain tag such as "<br/>".
    static const PyRe angles(u"(?<![\\w)"_s + marks({spellClose, comparisonMark})
                             + u"])<[A-Za-z0-9/!?][^<>(){}+*;|\\n]*>|(?<=[\\w"_s
                             + marks({spellClose, comparisonMark})
                             + u"])<[^<>(){}+*;|\\n]{1,80}>(?![\\w$])|</?[A-Za-z][\\w-]+/?>"_s);
    QString current = text;
    // The inside of a match may hold no angle sign, so an outer pair can match only after its
    // inner pair has been replaced. Each replacement keeps the length, and callers depend on that
    // to use one offset in both texts.
    while (current.contains(u'<') && current.contains(u'>')) {
        const QString next = angles.sub(current, [](const PyMatch &m) {
            const QString whole = m[0];
            return QChar(angleMark) + whole.mid(1, whole.size() - 2) + QChar(angleMark);
        });
        if (next == current)
            break;
        current = next;
    }
    return current;
}

namespace {

// Where a search for a value that must end at `end` can begin: the patterns
// that look for the value before a sign are anchored at the end, and a value
// is a run of digits, stops, commas and "%" or one character, so the text
// before that run and one more character (plus one for the look-behind) is
// never part of it. Searching only this tail keeps a text full of signs
// linear instead of quadratic.
qsizetype valueTailStart(const QString &s, qsizetype end)
{
    // For "cost 12.5" with `end` at 9 the run starts at 5, and two more characters move the start
    // to 3.
    qsizetype k = end;
    while (k > 0) {
        const QString c = charBefore(s, k);
        const char32_t cp = codePointAt(c, 0);
        if (!(cpIsDecimal(cp) || cp == U'.' || cp == U',' || cp == U'%'))
            break;
        k -= c.size();
    }
    for (int i = 0; i < 2 && k > 0; ++i)
        k -= charBefore(s, k).size();
    return k;
}

// The search of an end-anchored pattern in s[0, end), as a start offset in s.
std::optional<qsizetype> searchBefore(const PyRe &re, const QString &s, qsizetype end)
{
    // The slice ends exactly at `end`, so the pattern's "$" falls there; `from` turns the hit back
    // into an offset of the whole text.
    const qsizetype from = valueTailStart(s, end);
    const auto m = re.search(s.mid(from, end - from));
    if (!m)
        return std::nullopt;
    return from + m->start();
}

} // namespace

// Puts a mark before a comparison that is the verb of its clause, so that it can later be read
// with "is". In "if x > 5" the word before the value opens a clause and the sign is marked; in
// "value x > 5" it does not, and the text stays as it was.
QString _markComparisons(const QString &text)
{
    static const PyRe compared(u"(?P<gap>[ \\t]?)(?P<sign>>=|<=|!=|[<>≥≤≠])(?P=gap)"_s);
    static const PyRe valueBefore(u"(?:(?<![\\w.,])\\d[\\d.,]*%?|(?<![\\w'’.-])[A-Za-z]|[)\\]])$"_s);
    static const PyRe valueAfter(u"(?:[-+]?[$£€¥₹]?\\d[\\d.,]*%?(?!\\w)|\\.\\d|[A-Za-z](?![\\w'’])|[(\\[])"_s);
    static const QSet<QString> clauseOpeners = _words(
        u"if elif while when whenever where whether that because since as and or but so then think thinks thought know knows say says said suppose assume means implies hence thus therefore although though unless until once else also clearly obviously indeed here now again first next finally similarly otherwise however moreover"_s);
    const QString blanked = _withoutAngles(text);
    return compared.sub(text, [&](const PyMatch &m) -> QString {
        const qsizetype start = m.start();
        const qsizetype end = m.end();
        const QString gap = namedOr(m, u"gap");
        const QString sign = namedOr(m, u"sign");
        // A sign that differs in the blanked text belongs to a pair of angle brackets, not to a
        // comparison.
        if (blanked.at(start + gap.size()) != sign.at(0))
            return m[0];
        const auto found = searchBefore(valueBefore, blanked, start);
        if (!found || !valueAfter.match(blanked, end))
            return m[0];
        qsizetype pos = *found;
        const QChar first = blanked.at(pos);
        // A closing bracket ends a whole expression, so the walk goes back to its partner; the
        // loop after it then takes in a name before the bracket, as in "f(x) > 5".
        if (first == u')' || first == u']') {
            int depth = 0;
            qsizetype p = pos;
            for (; p >= 0; --p) {
                const QChar c = blanked.at(p);
                if (c == u')' || c == u']')
                    ++depth;
                else if (c == u'(' || c == u'[')
                    --depth;
                if (depth == 0)
                    break;
            }
            pos = p; // -1 when the walk ran past the start
        }
        while (pos > 0) {
            const QString c = charBefore(blanked, pos);
            const char32_t cp = codePointAt(c, 0);
            if (cpIsAlnum(cp) || cp == U'_' || cp == U'.')
                pos -= c.size();
            else
                break;
        }
        // The word at the end of the head, blanks stripped: "[A-Za-z']+$".
        qsizetype headEnd = std::max<qsizetype>(pos, 0);
        while (headEnd > 0) {
            const QString c = charBefore(blanked, headEnd);
            if (!cpIsSpace(codePointAt(c, 0)))
                break;
            headEnd -= c.size();
        }
        qsizetype wordStart = headEnd;
        while (wordStart > 0) {
            const QChar c = blanked.at(wordStart - 1);
            if (!(c == u'\'' || (c.unicode() < 128 && c.isLetter())))
                break;
            --wordStart;
        }
        // With no word before the value, as at the start of the text or after a comma, the sign is
        // marked too.
        if (wordStart < headEnd && !clauseOpeners.contains(pyLower(blanked.mid(wordStart, headEnd - wordStart))))
            return m[0];
        return QChar(comparisonMark) + m[0];
    });
}

QString _comparedWords(const PyMatch &m, const QString &words)
{
    const QString &subject = m.subject();
    // The mark may open the match itself or stand before it with blanks between, so both places
    // are checked. It decides between " is less than " and " less than ".
    qsizetype k = m.start();
    while (k > 0 && subject.at(k - 1) == u' ')
        --k;
    const bool marked = m[0].startsWith(QChar(comparisonMark)) || (k > 0 && subject.at(k - 1) == QChar(comparisonMark));
    return u" "_s + (marked ? u"is "_s : QString()) + words + u" "_s;
}

QString _joinedComparisons(const QString &text)
{
    // " minus \d" is the form the figures chain gives to a negative number, so "x<-5" is still
    // recognised after that chain has run.
    static const PyRe joined(u"(?<=[\\w)"_s + marks({spellClose, comparisonMark}) + u"])[<>](?=[\\w("_s
                             + marks({spellOpen}) + u"]|\\.\\d| minus \\d)"_s);
    static const PyRe figureBefore(u"(?<![\\w.,])\\d[\\d.,]*%?$"_s);
    static const PyRe figureAfter(u"(?:\\d[\\d.,]*%?(?!\\w)|\\.\\d| minus \\d)"_s);
    static const PyRe letterBefore(u"(?:(?<![\\w'’.])[A-Za-z]|[)"_s + marks({spellClose}) + u"])$"_s);
    static const PyRe letterAfter(u"(?:[A-Za-z](?![\\w'’])|[("_s + marks({spellOpen}) + u"])"_s);
    const QString blanked = _withoutAngles(text);
    return joined.sub(text, [&](const PyMatch &m) -> QString {
        const QString sign = m[0];
        if (blanked.at(m.start()) != sign.at(0))
            return sign;
        // The text before the sign without its trailing comparison marks.
        qsizetype beforeEnd = m.start();
        while (beforeEnd > 0 && text.at(beforeEnd - 1) == QChar(comparisonMark))
            --beforeEnd;
        // A figure on one side is enough, but letters must stand alone on both sides: "a<b" is
        // read, "ab<cd" stays.
        const bool read = searchBefore(figureBefore, text, beforeEnd) || figureAfter.match(text, m.end())
                          || (searchBefore(letterBefore, text, beforeEnd) && letterAfter.match(text, m.end()));
        if (!read)
            return sign;
        return _comparedWords(m, sign == u"<"_s ? u"less than"_s : u"greater than"_s);
    });
}

} // namespace tolvi::normaliser::detail
