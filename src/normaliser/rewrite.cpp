// The ordered rewrite chain and the spoken addresses.
#include "normaliser/normalizer.h"

#include "normaliser/normaliser_p.h"
#include "normaliser/numbers.h"
#include "normaliser/pystring.h"
#include "normaliser/unicodetables.h"

#include <QMutex>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::normaliser {

using namespace detail;

namespace {

// The words are joined unquoted into the accented pattern and compared with pyLower of the match,
// so an entry must be lower case, hold no pattern-special character and use the composed letters
// that NFKC yields.
struct LoanWord
{
    const char16_t *word;
    const char16_t *arpabet;
};
const LoanWord loanWords[] = {
    {u"résumé", u"R EH1 Z AH0 M EY2"}, {u"resumé", u"R EH1 Z AH0 M EY2"}, {u"exposé", u"EH2 K S P OW0 Z EY1"},
    {u"rosé", u"R OW0 Z EY1"},         {u"pâté", u"P AA0 T EY1"},         {u"maté", u"M AA1 T EY2"},
    {u"saké", u"S AA1 K EY2"},         {u"lamé", u"L AA0 M EY1"},
};

// Reduces a letter to ASCII by dropping the combining marks of its NFKD form: é becomes e plus
// U+0301 and ends as "e". If anything but ASCII letters is left, as with a Greek or Cyrillic
// letter, the original comes back unchanged. The exceptions are letters that Unicode does not
// decompose.
QString plainLetter(char32_t c)
{
    static const QHash<char32_t, QString> exceptions = {
        {U'ß', u"ss"_s}, {U'æ', u"ae"_s}, {U'Æ', u"Ae"_s}, {U'œ', u"oe"_s}, {U'Œ', u"Oe"_s},
        {U'ø', u"o"_s},  {U'Ø', u"O"_s},  {U'đ', u"d"_s},  {U'ł', u"l"_s},  {U'Ł', u"L"_s}};
    const QString self = QString::fromUcs4(&c, 1);
    // Punctuation and symbols must pass untouched, since later steps of rewrite still look for
    // dashes, quotes and arrows.
    if (!cpIsAlpha(c))
        return self;
    if (const auto found = exceptions.constFind(c); found != exceptions.constEnd())
        return *found;
    QString kept;
    for (char32_t d : nfkd(self).toUcs4())
        if (combiningClass(d) == 0)
            kept += QString::fromUcs4(&d, 1);
    bool ascii = !kept.isEmpty();
    for (QChar q : kept)
        ascii = ascii && q.unicode() < 128;
    if (ascii && isAlpha(kept))
        return kept;
    return self;
}

// Shared by every normaliser of the process and never emptied: one entry per
// distinct non-ASCII code point ever seen.
QString cachedPlainLetter(char32_t c)
{
    static QMutex lock;
    static QHash<char32_t, QString> cache;
    QMutexLocker guard(&lock);
    auto found = cache.find(c);
    if (found == cache.end())
        found = cache.insert(c, plainLetter(c));
    return *found;
}

bool hasNonAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() > 127)
            return true;
    return false;
}

} // namespace

// Each step works on the text the previous ones left, so the order is part of the result. _inlines
// is emptied and refilled by every call: marks in the returned text refer to entries of this call
// only, and two texts must not go through the same object at once.
QString Normalizer::rewrite(const QString &input)
{
    static const PyRe vulgarRe(u"(?<![\\d.,/])(?:(\\d+)\\s?)?([½⅓⅔¼¾⅕⅖⅗⅘⅙⅚⅐⅛⅜⅝⅞⅑⅒])"_s);
    static const PyRe accented = [] {
        QStringList words;
        for (const LoanWord &w : loanWords)
            words.append(QString::fromUtf16(w.word));
        return PyRe(u"\\b("_s + words.join(u'|') + u")(s?)\\b"_s, PyReOptions{.ascii = false, .ignoreCase = true});
    }();
    // Must run before the swaps of step 9, which turn every en dash still there into an em dash.
    static const PyRe enDash(u"(?<=\\d)–(?=\\d)"_s);
    // The names must bring no capturing group of their own, because _dayRangeWords reads groups 1,
    // 3 and 4 by number.
    static const PyRe dayRange = [] {
        const QString names = weekdayPattern() + u"|"_s + monthPattern();
        return PyRe(u"\\b("_s + names + u")\\b(\\.?)\\s?[-–]\\s?("_s + names + u")\\b(\\.?)"_s);
    }();
    static const PyRe inlineRe(u"([A-Za-z']+)?\\{([^{}]*)\\}"_s);
    static const PyRe address(
        uR"RE((?P<url>(?:https?://|www\.)[^\s<>"']+)|(?P<mail>[\w.+-]+@[\w-]+(?:\.[\w-]+)+)|(?P<file>(?<![\w@./-])(?P<folder>/?(?:[\w~-]+/)+)?(?P<stem>[\w-]+(?:\.[\w-]+)*)\.(?P<ending>[A-Za-z][A-Za-z0-9]{0,9})(?![\w-])(?P<path>/[^\s<>"']*)?))RE"_s);
    // An address, a message id or a word in angle brackets: the brackets only
    // enclose it. Once the address is read out in words with blanks around
    // them, the brackets would look like spaced comparison signs.
    static const PyRe enclosed(
        uR"RE((?<!<)<((?:https?://|www\.)[^\s<>"']+|[\w.+-]+@[\w-]+(?:\.[\w-]+)+)>(?!>)|(?<![<>\w])<([A-Za-z][A-Za-z'-]*)>(?![<>\w$]))RE"_s);
    static const PyRe emoji(u"[🀀-🫿☀-➿🇦-🇿←-⇿⬀-⯿\uFE0F\u200D\u20E3]+"_s);
    static const PyRe emoticon(
        uR"RE((?<![A-Za-z0-9])(?:[:;=]['^-]?[DPpOo3|/\\*\]\[}{><]+|[)(\]\[][-^']?[:;=]|<3+|</3|\^_?\^|-_-|[oO]_[oO]|>_<|T_T|\\o/|:'[()])(?![A-Za-z0-9])|[:;]['^-]?[)(]+|(?<![A-Za-z0-9)])=['^-]?[)(]+|=['^-]?[)(]+(?![A-Za-z0-9(.$-])|(?<=[A-Za-z]{2})<3+(?![.,]?\d))RE"_s);
    static const PyRe ellipsis(u"\\.{3,}"_s);
    // A spaced hyphen between figures is a minus only when an equals sign follows the second one:
    // "7 - 2 = 5" becomes "7 minus 2 = 5", while a bare "7 - 2" is left to the dash pattern, which
    // therefore has to run later.
    static const PyRe spacedMinus(u"(?<=\\d)\\s-\\s(?=\\d[\\d.,]*\\s?=)"_s);
    // The look-behind keeps out chains such as "1-7-2=5". The second figure is only looked at, so
    // it stays in the text: "7-2=5" gives "7 minus 2=5".
    static const PyRe joinedMinus(u"(?<![\\d.,/-])(\\d[\\d.,]*)-(?=\\d[\\d.,]*=)"_s);
    static const PyRe dash(u"-{2,}|\\s-\\s"_s);
    static const PyReOptions ignoreCase{.ascii = false, .ignoreCase = true};
    static const PyRe without(u"\\bw/o\\b"_s, ignoreCase);
    static const PyRe with(u"\\bw/(?=\\s|$)"_s, ignoreCase);
    static const PyRe notApplicable(u"\\bn/a\\b"_s, ignoreCase);
    static const PyRe comparisonSigns(u"[<>≥≤≠]|!="_s);

    // The chain's own marks are never taken from the writer's text: a forged
    // inline index would point past the pronunciations of this text.
    QString text = input;
    text.removeIf([](QChar c) { return c.unicode() >= 0xE000 && c.unicode() <= 0xE006; });

    // 1. vulgar fractions
    text = vulgarRe.sub(text, [](const PyMatch &m) {
        // NFKC spells the sign out around U+2044: for ½ slash is 1, a is 1 and b is 2. Without a
        // whole number before it the fraction stays in figures, as " 1/2 ".
        const QString parts = nfkc(m[2]);
        const qsizetype slash = parts.indexOf(QChar(0x2044));
        const qint64 a = pyInt(parts.left(slash));
        const qint64 b = pyInt(parts.mid(slash + 1));
        if (!m.group(1))
            return u" "_s + QString::number(a) + u"/"_s + QString::number(b) + u" "_s;
        return u" "_s + cardinalOf(m[1]) + u" and "_s + fractionWords(a, b, true) + u" "_s;
    });
    // 2, 3. area units, then lone superscripts
    text = _area->sub(text, [this](const PyMatch &m) { return _square(m); });
    // Has to come before NFKC, which would turn a raised 2 into a plain digit and "5²" into "52",
    // and after the area units, so that only lone signs are left here.
    text.replace(u"²"_s, u" squared "_s).replace(u"³"_s, u" cubed "_s);
    // 4, 5.
    text = nfkc(text);
    text.replace(QChar(0x2044), u"/"_s).replace(QChar(0x2212), u" minus "_s);
    // 6. foreign letters
    if (hasNonAscii(text)) {
        // Runs before the loop below strips the accents it depends on. The phones go out in braces
        // and are picked up by step 10 like a written pronunciation: "Résumés" becomes "{R EH1 Z
        // AH0 M EY2 Z}".
        text = accented.sub(text, [](const PyMatch &m) {
            const QString key = pyLower(m[1]);
            QString phones;
            for (const LoanWord &w : loanWords)
                if (QString::fromUtf16(w.word) == key)
                    phones = QString::fromUtf16(w.arpabet);
            return u"{"_s + phones + (m[2] == u"s"_s ? u" Z"_s : QString()) + u"}"_s;
        });
        // By code points, surrogate pairs joined; a lone surrogate is a code
        // point of its own and stays (toUcs4 would turn it into U+FFFD).
        QString plain;
        plain.reserve(text.size());
        for (qsizetype i = 0; i < text.size();) {
            const QString c = charAt(text, i);
            i += c.size();
            const char32_t cp = c.size() == 2 ? QChar::surrogateToUcs4(c.at(0), c.at(1)) : c.at(0).unicode();
            if (cp <= 127)
                plain += c;
            else if (c.size() == 1 && c.at(0).isSurrogate())
                plain += c;
            else
                plain += cachedPlainLetter(cp);
        }
        text = plain;
    }
    // 7, 8.
    text = enDash.sub(text, [](const PyMatch &) { return u"-"_s; });
    text = dayRange.sub(text, [this](const PyMatch &m) { return _dayRangeWords(m); });
    // 9. the fifteen swaps
    static const std::pair<char16_t, char16_t> swaps[] = {
        {0x2018, u'\''}, {0x2019, u'\''}, {0x201A, u'\''}, {0x201B, u'\''}, {0x0060, u'\''},
        {0x201C, u'"'},  {0x201D, u'"'},  {0x201E, u'"'},  {0x201F, u'"'},  {0x00AB, u'"'},
        {0x00BB, u'"'},  {0x2013, 0x2014}, {0x2015, 0x2014}, {u'[', u'('},   {u']', u')'}};
    for (const auto &[from, to] : swaps)
        text.replace(QChar(from), QChar(to));
    // 10. inline pronunciations
    _inlines.clear();
    text = inlineRe.sub(text, [this](const PyMatch &m) { return _inline(m); });
    // Braces that _inline declined are still in the text and become ordinary brackets, so "{a b}"
    // goes on as "(a b)".
    text.replace(u'{', u'(').replace(u'}', u')');
    // 11. addresses, without the angle brackets around them
    if (text.contains(u'<'))
        text = enclosed.sub(text, [](const PyMatch &m) {
            // A blank only against a letter or digit, so that the address
            // stays apart from a glued word, and a sign beside the brackets
            // does not become a spaced comparison.
            const QString &s = m.subject();
            const auto wordAt = [&](qsizetype i) {
                return i >= 0 && i < s.size() && (s.at(i).isLetterOrNumber() || s.at(i) == u'_');
            };
            // Just one of the two groups takes part, and m[] throws for the other, so group(1) is
            // tested first.
            return (wordAt(m.start() - 1) ? u" "_s : QString()) + (m.group(1) ? m[1] : m[2])
                   + (wordAt(m.end()) ? u" "_s : QString());
        });
    text = address.sub(text, [this](const PyMatch &m) { return _addressWords(m); });
    // U+2192 lies in a range of the emoji pattern and would be blanked by the next step.
    text.replace(QChar(0x2192), u" to "_s);
    // 12, 13. emoji and emoticons
    text = emoji.sub(text, [](const PyMatch &) { return u" "_s; });
    text = emoticon.sub(text, [](const PyMatch &) { return u" "_s; });
    // 14-17.
    text = ellipsis.sub(text, [](const PyMatch &) { return u"…"_s; });
    text = spacedMinus.sub(text, [](const PyMatch &) { return u" minus "_s; });
    text = joinedMinus.subTemplate(text, u"\\1 minus "_s);
    text = dash.sub(text, [](const PyMatch &) { return u"—"_s; });
    // 18-20.
    text = without.sub(text, [](const PyMatch &) { return u" without "_s; });
    text = with.sub(text, [](const PyMatch &) { return u" with "_s; });
    text = notApplicable.sub(text, [](const PyMatch &) { return u" not applicable "_s; });
    text.replace(u"'n'"_s, u" 'n "_s);
    // 21-23.
    if (comparisonSigns.search(text))
        text = _markComparisons(text);
    if (digitRe().search(text))
        text = _figures(text);
    return _signs(text);
}

QString Normalizer::_dayRangeWords(const PyMatch &m) const
{
    static const QHash<QString, QString> days = {
        {u"mon"_s, u"Monday"_s},   {u"tue"_s, u"Tuesday"_s}, {u"wed"_s, u"Wednesday"_s}, {u"thu"_s, u"Thursday"_s},
        {u"fri"_s, u"Friday"_s},   {u"sat"_s, u"Saturday"_s}, {u"sun"_s, u"Sunday"_s}};
    const auto name = [&](const QString &n) {
        const QString key = pyLower(n);
        if (const auto found = _abbreviations.constFind(key); found != _abbreviations.constEnd())
            return found->second;
        return days.value(key, n);
    };
    const QString &text = m.subject();
    // The last dot may belong to the abbreviation or end the sentence. Only in the second case is
    // it put back, as " ."; the dot after the first name is dropped each time.
    const bool stop = m[4] == u"."_s && endsSentence(text, m.end());
    return name(m[1]) + u" to "_s + name(m[3]) + (stop ? u" ."_s : QString());
}

// Swaps a word with its braces for a three-character token: mark, index character, mark. The word
// and its phones go into _inlines. Every return of m[0] comes before the append, so tokens and
// entries stay one to one, and a declined remark keeps its braces until rewrite turns them into
// brackets.
QString Normalizer::_inline(const PyMatch &m)
{
    const QStringList pieces = pySplit(m[2]);
    const bool allSingle = std::all_of(pieces.begin(), pieces.end(), [](const QString &p) {
        return p.size() == 1 && p.at(0).unicode() < 128;
    });
    if (pieces.isEmpty() || allSingle)
        return m[0];
    QList<Ph> phones;
    try {
        if (isArpabet(pieces)) {
            if (!m_phones.convert)
                return m[0];
            phones = m_phones.convert(QString(), pieces);
        } else {
            if (!m_phones.fromText)
                return m[0];
            phones = m_phones.fromText(pieces.join(u' '));
        }
    } catch (const PhonemizeError &) {
        // A reading that cannot be converted is treated as a remark too, while exceptions of other
        // types leave rewrite.
        return m[0];
    }
    // Past the 6,400 index characters of the private-use area the marks would
    // leave it; such a text keeps its remark as written.
    if (_inlines.size() >= 0xF8FF - inlineBase)
        return m[0];
    _inlines.append({groupOr(m, 1), phones});
    return u" "_s + QChar(inlineMark) + QChar(char16_t(inlineBase + _inlines.size() - 1)) + QChar(inlineMark)
           + u" "_s;
}

// Spoken addresses ----------------------------------------------------------

QString Normalizer::_addressWords(const PyMatch &m) const
{
    static const PyRe addressStart(u"^(?:https?://)?(?:www\\.)?"_s);
    const QString whole = m[0];
    // A web address matches up to the next blank, so closing punctuation may be part of it. It is
    // cut off here and put back after the spoken words.
    const QString body = pyStripChars(whole, u".,;:!?)"_s, false);
    const QString tail = whole.mid(body.size());
    if (!namedOr(m, u"file").isEmpty()) {
        const QString ending = namedOr(m, u"ending");
        if (!_endings.contains(pyLower(ending))) {
            const bool pathLike = !namedOr(m, u"folder").isEmpty() || !namedOr(m, u"path").isEmpty()
                                  || namedOr(m, u"stem").contains(u'_');
            // An ending missing from the table is accepted only in something that looks like a
            // path, when it is short, in one case and no known word. Having no folder or
            // underscore, "end.Then" comes back whole unless the table lists "then".
            const bool fileName = pathLike && cpLen(ending) <= 5 && (isLower(ending) || isUpper(ending))
                                  && !_isWord(pyLower(ending));
            if (!fileName)
                return whole;
        }
    }
    QString a = addressStart.sub(body, [](const PyMatch &) { return QString(); });
    a = pyStripChars(a, u"/"_s, false);
    return u" "_s + _spokenAddress(a) + u" "_s + tail;
}

// Cuts the address into runs of ASCII letters, runs of digits and single other characters, and
// words each piece by itself. For "notes.txt" the pieces are "notes", "." and "txt": a word,
// "dot", and an ending, which is spoken or spelled as _endings says.
QString Normalizer::_spokenAddress(const QString &a) const
{
    static const PyRe addressPieces(u"[A-Za-z]+|\\d+|."_s);
    static const PyRe camelParts(u"[A-Z]?[a-z]+|[A-Z]+(?![a-z])"_s);
    static const QHash<QString, QString> symbols = {
        {u"."_s, u"dot"_s},   {u"/"_s, u"slash"_s},  {u"@"_s, u"at"_s},     {u"-"_s, u"dash"_s},  {u"_"_s, u"underscore"_s},
        {u":"_s, u"colon"_s}, {u"="_s, u"equals"_s}, {u"&"_s, u"and"_s},    {u"+"_s, u"plus"_s}};
    static const QSet<QString> followers = {QString(), u"/"_s, u":"_s, u"?"_s, u"#"_s};

    const QStringList pieces = addressPieces.findall(a);
    // In a mail address the dots before the @ separate parts of the name, so endings are looked
    // for only once it has been passed.
    const bool hasAt = a.contains(u'@');
    bool atSeen = false;
    QStringList out;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString &piece = pieces.at(i);
        const QString next = i + 1 < pieces.size() ? pieces.at(i + 1) : QString();
        if (piece == u"@"_s)
            atSeen = true;
        // Decimal digits only: a lone digit of another kind is not a number pyInt
        // can read, and it has no spoken name either.
        if (allCodePoints(piece, cpIsDecimal)) {
            const qsizetype n = piece.size();
            // One digit, or two without a leading zero, are read as a number, 1900 to 2099 as a
            // year, the rest digit by digit: "42" is a number, "07" and "443" are not. For a long
            // run v may have wrapped, but it is used only for short ones.
            const qint64 v = pyInt(piece);
            if (n == 1 || (n == 2 && piece.at(0) != u'0'))
                out.append(cardinal(v));
            else if (n == 4 && v >= 1900 && v <= 2099)
                out.append(year(v));
            else
                out.append(digits(piece));
            continue;
        }
        const bool letters = !piece.isEmpty() && piece.at(0).unicode() < 128 && piece.at(0).isLetter();
        if (!letters) {
            out.append(symbols.value(piece));
            continue;
        }
        if (i > 0 && pieces.at(i - 1) == u"."_s && (!hasAt || atSeen)) {
            const QString key = pyLower(piece);
            // A short label is an ending unless it is a known word that the
            // endings table does not list.
            const bool isEnding = followers.contains(next)
                                  || (cpLen(piece) <= 3 && !(_isWord(key) && !_endings.contains(key)));
            if (isEnding) {
                out.append(_endings.value(key) == u"word"_s ? key : _spelled(piece));
                continue;
            }
        }
        // Collects neighbouring parts that would be spelled, so "abXY" is spelled as one unit and
        // not as "ab" and "XY". It has to be written out before a readable part, or the order
        // would change.
        QString gathered;
        for (const QString &part : camelParts.findall(piece)) {
            const QString read = _addressPart(part);
            if (read.startsWith(QChar(spellOpen))) {
                gathered += part;
            } else {
                if (!gathered.isEmpty())
                    out.append(_spelled(gathered));
                gathered.clear();
                out.append(read);
            }
        }
        if (!gathered.isEmpty())
            out.append(_spelled(gathered));
    }
    // Characters without an entry in symbols, such as "?" and "#", came out as empty strings and
    // would leave double blanks.
    out.removeAll(QString());
    return out.join(u' ');
}

// Decides between reading and spelling. Parts over three letters are read even if unknown, three
// letters only if a known word, two only if also in shortWords, and a single letter is spelled.
QString Normalizer::_addressPart(const QString &p) const
{
    static const QSet<QString> shortWords =
        _words(u"my to in on of go up no do me we us it is at by be so or an as if he hi ok"_s);
    const qsizetype n = cpLen(p);
    if (n > 1 && _isWord(pyLower(p)) && (n > 2 || shortWords.contains(pyLower(p))))
        return p;
    if (n > 3)
        return p;
    return _spelled(p);
}

} // namespace tolvi::normaliser
