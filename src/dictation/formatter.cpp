/*
 * Turns the tokens of an utterance into text that fits what stands before the caret. Tokens become
 * a list of words and marks; quote toggles are resolved first, because dropping competing marks
 * depends on knowing which quotes open, and then commas and full stops move inside quotes.
 * formatTokens next decides how many characters before the caret the result replaces, and render
 * writes the list with spaces and capitals. Marks spoken as words take precedence over marks that
 * came as characters, and a null literal tells the two apart.
 */
#include "formatter.h"

#include "common/text/whitespace.h"
#include "grammar_p.h"

#include <array>

namespace tolvi::dictation {

namespace {

struct SpokenMark
{
    std::array<QStringView, 3> words; // unused places are empty
    Mark mark;
};

// Tried in this order, so "exclamation mark" wins over a lone "exclamation"
// (which is no entry) and "semi colon" over "colon".
const SpokenMark spokenMarks[] = {
    {{u"exclamation", u"mark"}, Mark::Exclamation},
    {{u"exclamation", u"point"}, Mark::Exclamation},
    {{u"question", u"mark"}, Mark::Question},
    {{u"full", u"stop"}, Mark::Period},
    {{u"dot", u"dot", u"dot"}, Mark::Ellipsis},
    {{u"open", u"quote"}, Mark::OpenQuote},
    {{u"close", u"quote"}, Mark::CloseQuote},
    {{u"end", u"quote"}, Mark::CloseQuote},
    {{u"open", u"bracket"}, Mark::OpenBracket},
    {{u"close", u"bracket"}, Mark::CloseBracket},
    {{u"semi", u"colon"}, Mark::Semicolon},
    {{u"comma"}, Mark::Comma},
    {{u"period"}, Mark::Period},
    {{u"colon"}, Mark::Colon},
    {{u"semicolon"}, Mark::Semicolon},
    {{u"dash"}, Mark::Dash},
    {{u"hyphen"}, Mark::Hyphen},
    {{u"ellipsis"}, Mark::Ellipsis},
    {{u"quote"}, Mark::QuoteToggle},
    {{u"unquote"}, Mark::CloseQuote},
    {{u"apostrophe"}, Mark::Apostrophe},
};

int wordCount(const SpokenMark &m)
{
    int n = 0;
    while (n < int(m.words.size()) && !m.words[n].isEmpty())
        ++n;
    return n;
}

// Either a word or a mark. A mark that came as a character must have a non-null literal, since a
// null one means it was spoken. mayLower only permits render to take a capital away; noCapAfter
// stops a closing quote from passing a pending capital on to the next word.
struct Item
{
    bool isWord = false;
    // a word
    QString text;
    QString norm;
    bool mayLower = false;
    // a mark
    Mark mark = Mark::Comma;
    QString literal; // null for spoken punctuation
    bool noCapAfter = false;

    bool isRecognised() const { return !isWord && !literal.isNull(); }
    bool isSpoken() const { return !isWord && literal.isNull(); }
    bool is(Mark m) const { return !isWord && mark == m; }
};

Item wordItem(const QString &text, const QString &norm)
{
    Item it;
    it.isWord = true;
    it.text = text;
    it.norm = norm;
    return it;
}

Item markItem(Mark m, const QString &literal = QString())
{
    Item it;
    it.mark = m;
    it.literal = literal;
    return it;
}

constexpr QStringView trailingPunct = u".,?!;:\u2026";
constexpr QStringView movesIntoQuote = u".,;:";
constexpr QStringView continuingPunct = u",;:\u2014\u2013";
constexpr QStringView openers = u"\u201C([\u2018\u2014\u2013-/";
constexpr QStringView closers = u"\u201D\u2019)]\"";
constexpr QStringView sentenceEnds = u".?!";

bool isContractionEnding(const QString &norm)
{
    static const QStringView endings[] = {u"s", u"t", u"d", u"m", u"ll", u"re", u"ve"};
    for (QStringView e : endings)
        if (norm == e)
            return true;
    return false;
}

// At i, do word tokens spell out `words` one after another?
bool wordsAt(const QList<Tok> &tokens, int i, const QStringView *words, int count)
{
    if (count == 0 || i + count > tokens.size())
        return false;
    for (int k = 0; k < count; ++k) {
        const Tok &t = tokens[i + k];
        if (!t.isWord || t.norm != words[k])
            return false;
    }
    return true;
}

QList<Item> toItems(const QList<Tok> &tokens, const QList<QString> &verbatimWords)
{
    QList<QStringView> verbatim;
    for (const QString &w : verbatimWords)
        verbatim.append(w);
    QList<Item> items;
    int i = 0;
    const int n = int(tokens.size());
    while (i < n) {
        const Tok &t = tokens[i];
        if (!t.isWord) {
            const std::optional<Mark> m = markOfChar(t.text.isEmpty() ? QChar() : t.text[0]);
            // Every punctuation token of the lexer has a mark; anything else
            // (a caller-made token) is written as it stands.
            if (m)
                items.append(markItem(*m, t.text));
            else
                items.append(wordItem(t.text, normalizeWord(t.text)));
            ++i;
            continue;
        }
        if (!verbatim.isEmpty() && wordsAt(tokens, i, verbatim.constData(), int(verbatim.size()))) {
            // The verbatim phrase itself is dropped and the next word is kept as a plain word,
            // past any punctuation between them, so "comma" after it is written out. This covers
            // one word only; a phrase at the end of the tokens just disappears.
            i += int(verbatim.size());
            while (i < n && !tokens[i].isWord)
                ++i;
            if (i < n) {
                items.append(wordItem(tokens[i].text, tokens[i].norm));
                ++i;
            }
            continue;
        }
        bool matched = false;
        for (const SpokenMark &sm : spokenMarks) {
            const int count = wordCount(sm);
            if (wordsAt(tokens, i, sm.words.data(), count)) {
                items.append(markItem(sm.mark));
                i += count;
                matched = true;
                break;
            }
        }
        if (!matched) {
            items.append(wordItem(t.text, t.norm));
            ++i;
        }
    }
    return items;
}

// Turns each toggle into an opening or closing quote by the state so far: two toggles that start
// outside a quote become open, then close. Explicit quotes set the state too, so a toggle after
// "open quote" closes it.
bool resolveQuoteToggles(QList<Item> &items, bool open)
{
    for (Item &it : items) {
        if (it.isWord)
            continue;
        if (it.mark == Mark::QuoteToggle)
            it.mark = open ? Mark::CloseQuote : Mark::OpenQuote;
        if (it.mark == Mark::OpenQuote)
            open = true;
        else if (it.mark == Mark::CloseQuote)
            open = false;
    }
    return open;
}

// Marks are first only flagged, so neighbours are still judged by their original places, and the
// kept ones are copied at the end. In "Hello. comma World" the spoken comma removes the full stop
// and World may lose its capital, giving "Hello, world".
void dedupe(QList<Item> &items, bool automaticPunctuation)
{
    const int n = int(items.size());
    QList<bool> dropped(n, false);
    for (int i = 0; i < n; ++i) {
        if (!items[i].isSpoken())
            continue;
        const Mark m = items[i].mark;
        // A spoken mark replaces the recognised ones directly before and after it. An opening
        // quote or bracket clears only those after it, so a comma that ends the words ahead
        // survives; a closing one clears none.
        if (!isQuoteOrBracket(m))
            for (int j = i - 1; j >= 0 && items[j].isRecognised(); --j)
                dropped[j] = true;
        if (!isQuoteOrBracket(m) || m == Mark::OpenQuote || m == Mark::OpenBracket)
            for (int j = i + 1; j < n && items[j].isRecognised(); ++j)
                dropped[j] = true;
    }
    if (!automaticPunctuation)
        for (int i = 0; i < n; ++i)
            if (items[i].isRecognised() && isStrippable(items[i].mark))
                dropped[i] = true;
    for (int i = 0; i < n; ++i) {
        if (!dropped[i] || !(items[i].is(Mark::Period) || items[i].is(Mark::Question) || items[i].is(Mark::Exclamation)))
            continue;
        // The dropped mark may have been the reason for the next word's capital, so that word may
        // be lowered again.
        for (int j = i + 1; j < n; ++j) {
            if (!dropped[j] && items[j].isWord) {
                items[j].mayLower = true;
                break;
            }
        }
    }
    QList<Item> kept;
    kept.reserve(n);
    for (int i = 0; i < n; ++i)
        if (!dropped[i])
            kept.append(items[i]);
    items = std::move(kept);
}

// Built into a new list rather than moved in place: long utterances of quotes
// and commas would otherwise shift the list once per pair.
void moveCommaInsideQuote(QList<Item> &items)
{
    QList<Item> out;
    out.reserve(items.size());
    const int n = int(items.size());
    for (int i = 0; i < n; ++i) {
        Item it = items[i];
        // A comma or full stop after a closing quote goes in front of it. If the quoted text
        // already ends in a mark such as the one in "Stop!", the outer one is dropped; a dropped
        // comma means the sentence runs on, so the next word gets no capital.
        if (it.is(Mark::CloseQuote) && i + 1 < n && (items[i + 1].is(Mark::Comma) || items[i + 1].is(Mark::Period))) {
            const Item &taken = items[i + 1];
            const bool endsInPunct = !out.isEmpty() && !out.back().isWord
                && (out.back().mark == Mark::Period || out.back().mark == Mark::Question
                    || out.back().mark == Mark::Exclamation || out.back().mark == Mark::Comma
                    || out.back().mark == Mark::Ellipsis);
            if (!endsInPunct)
                out.append(taken);
            else if (taken.mark == Mark::Comma)
                it.noCapAfter = true;
            out.append(it);
            ++i;
            continue;
        }
        out.append(it);
    }
    items = std::move(out);
}

QStringView stripTrailing(QStringView s, bool (*pred)(QChar))
{
    while (!s.isEmpty() && pred(s.back()))
        s.chop(1);
    return s;
}

// Says whether the next word opens a sentence. Opening quotes are tested before closers are
// stripped, because a straight quote is among the closers and only quoteOpen tells that it opens.
// An ellipsis does not count as a sentence end.
bool startsSentence(QStringView ctx, bool quoteOpen)
{
    ctx = stripTrailing(ctx, [](QChar c) { return c == u' ' || c == u'\t'; });
    if (ctx.isEmpty() || ctx.back() == u'\n' || ctx.back() == u'\u201C' || (quoteOpen && ctx.back() == u'"'))
        return true;
    ctx = stripTrailing(ctx, [](QChar c) { return closers.contains(c); });
    return !ctx.isEmpty() && sentenceEnds.contains(ctx.back());
}

// Spares words that carry a capital for their own sake: those with further capitals such as USB,
// "I" and its contractions, and known names. The set has to hold normalised words, as the lookup
// normalises.
bool shouldDecap(const QString &word, const QSet<QString> &names)
{
    if (word.isEmpty())
        return false;
    if (word.left(1) == word.left(1).toLower())
        return false;
    const QString rest = word.mid(1);
    if (rest != rest.toLower())
        return false;
    if (word == u"I" || word.startsWith(u"I'") || word.startsWith(u"I\u2019"))
        return false;
    return !names.contains(normalizeWord(word));
}

enum class Prev { Start, Word, Opener, Closer, Joiner, Apostrophe };

// Writes the items as a continuation of ctx and leaves the final quote state in quoteOpen. A
// pending capital, from ctx, an end mark or an opening quote, wins over mayLower. Closing
// brackets, and closing quotes without noCapAfter, keep it pending for the word after them.
QString render(const QList<Item> &items, QStringView ctx, bool &quoteOpen, const QSet<QString> &names,
               bool suppressed)
{
    bool capNext = suppressed ? false : startsSentence(ctx, quoteOpen);
    bool needSpace = !ctx.isEmpty() && !text::isRegexSpace(ctx.back().unicode()) && !openers.contains(ctx.back());
    // The straight quote is not among the openers, so an open one is handled here to keep the
    // first word tight against it.
    if (quoteOpen && !ctx.isEmpty() && ctx.back() == u'"')
        needSpace = false;
    Prev prev = Prev::Start;
    QString out;
    auto separator = [&](const QString *norm) -> QStringView {
        switch (prev) {
        case Prev::Start:
            return needSpace ? u" " : u"";
        case Prev::Word:
        case Prev::Closer:
            return u" ";
        case Prev::Opener:
        case Prev::Joiner:
            return u"";
        // A contraction ending joins the apostrophe, so "don", apostrophe, "t" become one word,
        // while in "dogs", apostrophe, "bark" a space follows the mark.
        case Prev::Apostrophe:
            return norm && isContractionEnding(*norm) ? u"" : u" ";
        }
        return u"";
    };
    for (const Item &it : items) {
        if (it.isWord) {
            out += separator(&it.norm);
            if (capNext)
                out += detail::capFirst(it.text);
            else if (it.mayLower && shouldDecap(it.text, names))
                out += it.text.left(1).toLower() + it.text.mid(1);
            else
                out += it.text;
            prev = Prev::Word;
            capNext = false;
            continue;
        }
        // The literal keeps the character that came in, such as an en dash, which markOfChar maps
        // to the same mark as the em dash.
        const QString written = it.literal.isNull() ? QString(glyph(it.mark)) : it.literal;
        switch (it.mark) {
        case Mark::OpenQuote:
            out += separator(nullptr);
            out += u'\u201C';
            prev = Prev::Opener;
            capNext = true;
            quoteOpen = true;
            break;
        case Mark::OpenBracket:
            out += separator(nullptr);
            out += u'(';
            prev = Prev::Opener;
            break;
        case Mark::CloseQuote:
            out += u'\u201D';
            if (it.noCapAfter)
                capNext = false;
            prev = Prev::Closer;
            quoteOpen = false;
            break;
        case Mark::CloseBracket:
            out += u')';
            prev = Prev::Closer;
            break;
        case Mark::Apostrophe:
            out += u'\u2019';
            prev = Prev::Apostrophe;
            break;
        case Mark::Dash:
        case Mark::Hyphen:
            out += written;
            prev = Prev::Joiner;
            capNext = false;
            break;
        case Mark::QuoteToggle: // resolved before rendering
        default:
            out += written;
            capNext = it.mark == Mark::Period || it.mark == Mark::Question || it.mark == Mark::Exclamation;
            prev = Prev::Closer;
            break;
        }
    }
    return out;
}

int countTrailing(QStringView s, QStringView set)
{
    int n = 0;
    while (n < s.size() && set.contains(s[s.size() - 1 - n]))
        ++n;
    return n;
}

} // namespace

// Unlike wordsAt this wants the whole list to be the phrase; an empty list gives no mark, as no
// entry has zero words.
std::optional<Mark> markForPhrase(const QList<QString> &norms)
{
    for (const SpokenMark &sm : spokenMarks) {
        const int count = wordCount(sm);
        if (count != norms.size())
            continue;
        bool equal = true;
        for (int k = 0; k < count && equal; ++k)
            equal = norms[k] == sm.words[k];
        if (equal)
            return sm.mark;
    }
    return std::nullopt;
}

std::optional<Mark> markOfChar(QChar c)
{
    switch (c.unicode()) {
    case u'.': return Mark::Period;
    case u',': return Mark::Comma;
    case u'?': return Mark::Question;
    case u'!': return Mark::Exclamation;
    case u':': return Mark::Colon;
    case u';': return Mark::Semicolon;
    case u'\u2026': return Mark::Ellipsis;
    case u'\u2014': return Mark::Dash;
    case u'\u2013': return Mark::Dash;
    case u'-': return Mark::Hyphen;
    case u'"': return Mark::QuoteToggle;
    case u'\u201C': return Mark::OpenQuote;
    case u'\u201D': return Mark::CloseQuote;
    case u'(': return Mark::OpenBracket;
    case u')': return Mark::CloseBracket;
    default: return std::nullopt;
    }
}

Formatted formatTokens(const QList<Tok> &tokens, bool automaticPunctuation, const QSet<QString> &names,
                       QStringView textBefore, bool quoteOpen, const QList<QString> &verbatimWords)
{
    QList<Item> items = toItems(tokens, verbatimWords);
    resolveQuoteToggles(items, quoteOpen);
    dedupe(items, automaticPunctuation);
    moveCommaInsideQuote(items);

    int replace = 0;
    bool suppressed = false;
    // Only a spoken mark at the front may rewrite text before the caret: after "Hello." a spoken
    // question mark replaces the full stop and gives "Hello?".
    if (!items.isEmpty() && items.front().isSpoken() && !isQuoteOrBracket(items.front().mark)) {
        const Mark first = items.front().mark;
        if ((first == Mark::Comma || first == Mark::Period) && textBefore.endsWith(u'\u201D')) {
            const QStringView inner = textBefore.chopped(1);
            // The quoted text already ends in its own mark, so the spoken one is dropped; after a
            // comma the sentence goes on, and the earlier mark must not capitalise the next word.
            if (!inner.isEmpty() && QStringView(u"?!\u2026").contains(inner.back())) {
                items.removeFirst();
                suppressed = first == Mark::Comma;
            } else {
                // The closing quote is taken off and written again after the mark: if a full stop
                // stands inside it, a spoken comma replaces two characters with a comma and a new
                // quote.
                replace = 1 + countTrailing(inner, movesIntoQuote);
                items.insert(1, markItem(Mark::CloseQuote));
            }
        } else {
            replace = countTrailing(textBefore, trailingPunct);
        }
    }
    // Spacing and capitals must be judged by the text as it stands once the replaced characters
    // are gone.
    const QStringView ctx = textBefore.chopped(replace);
    if (!items.isEmpty() && items.front().isWord) {
        const QString trimmed = text::trimRight(ctx);
        // Without automatic punctuation, or after a comma, dash or the like, the first word's
        // capital is not taken as a new sentence; render still capitalises it where ctx calls for
        // that.
        if (!automaticPunctuation || (!trimmed.isEmpty() && continuingPunct.contains(trimmed.back())))
            items.front().mayLower = true;
    }
    bool open = quoteOpen;
    const QString text = render(items, ctx, open, names, suppressed);
    return Formatted{text, replace, open};
}

} // namespace tolvi::dictation
