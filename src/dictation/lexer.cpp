/*
 * Turns an utterance into tokens and brings configured phrases into the same normalised form, so
 * that the two can be compared word by word. The text is cut first at white space and at
 * characters that split anywhere, then each remaining piece loses the sentence punctuation at its
 * edges. Tokens keep their offsets into the untouched utterance, even where their text or
 * normalised form differs from it.
 */
#include "lexer.h"

#include "common/text/whitespace.h"
#include "grammar_p.h"

#include <algorithm>

namespace tolvi::dictation {

namespace {

// These cut even inside a word: "yes—no" gives three tokens. The hyphen is not among them, so
// "well-known" stays whole.
bool isSplitter(QChar c)
{
    switch (c.unicode()) {
    case u'\u2014': case u'\u2013': case u'\u201C': case u'\u201D': case u'"': case u'(': case u')':
        return true;
    default:
        return false;
    }
}

// Looked for only at the edges of a piece that has letters or numbers, so "3.5," gives "3.5" and a
// comma.
bool isSentencePunct(QChar c)
{
    switch (c.unicode()) {
    case u'.': case u',': case u'?': case u'!': case u';': case u':': case u'\u2026':
        return true;
    default:
        return false;
    }
}

// A null text means the slice of the utterance itself; a caller passes its own where the token
// should read differently.
void addPunct(QList<Tok> &out, QStringView utterance, int start, int end, QString text = {})
{
    if (text.isNull())
        text = utterance.mid(start, end - start).toString();
    out.append(Tok{false, text, QString(), start, end});
}

void addWord(QList<Tok> &out, QStringView utterance, int start, int end)
{
    const QString text = utterance.mid(start, end - start).toString();
    out.append(Tok{true, text, normalizeWord(text), start, end});
}

// Expects a piece that is not empty and holds no white space or splitter.
void lexPiece(QList<Tok> &out, QStringView utterance, int start, int end)
{
    const QStringView s = utterance.mid(start, end - start);
    if (detail::hasLetterOrNumber(s)) {
        // The letter or number found above stops both scans, so the word between a and b is never
        // empty.
        int a = start;
        while (a < end && isSentencePunct(utterance[a]))
            ++a;
        int b = end;
        while (b > a && isSentencePunct(utterance[b - 1]))
            --b;
        for (int i = start; i < a; ++i)
            addPunct(out, utterance, i, i + 1);
        addWord(out, utterance, a, b);
        for (int i = b; i < end; ++i)
            addPunct(out, utterance, i, i + 1);
        return;
    }
    // A single hyphen stays one, while a longer run such as "--" becomes one dash token whose
    // offsets span the whole run.
    if (std::all_of(s.begin(), s.end(), [](QChar c) { return c == u'-'; })) {
        addPunct(out, utterance, start, end, s.size() == 1 ? QStringLiteral("-") : QStringLiteral("\u2014"));
        return;
    }
    if (std::all_of(s.begin(), s.end(), isSentencePunct)) {
        for (int i = start; i < end; ++i)
            addPunct(out, utterance, i, i + 1);
        return;
    }
    // What is left, such as "&", counts as a word.
    addWord(out, utterance, start, end);
}

} // namespace

QList<Tok> lex(QStringView utterance)
{
    QList<Tok> out;
    const int n = int(utterance.size());
    int i = 0;
    while (i < n) {
        if (text::isRegexSpace(utterance[i].unicode())) {
            ++i;
            continue;
        }
        // Marks the start of the text not yet emitted. In "a(b" the bracket first sends out "a",
        // then itself, and moves the mark to "b", which is emitted after the loop.
        int stretch = i;
        for (; i < n && !text::isRegexSpace(utterance[i].unicode()); ++i) {
            if (isSplitter(utterance[i])) {
                if (stretch < i)
                    lexPiece(out, utterance, stretch, i);
                addPunct(out, utterance, i, i + 1);
                stretch = i + 1;
            }
        }
        if (stretch < i)
            lexPiece(out, utterance, stretch, i);
    }
    return out;
}

QString normalizeWord(QStringView word)
{
    QString s = word.toString().toLower();
    s.replace(QChar(0x2019), QLatin1Char('\''));
    return s;
}

// Cuts at white space only and deletes other characters instead of splitting there: "Undo, that!"
// gives "undo" and "that", but "yes/no" gives "yesno".
QList<QString> phraseWords(QStringView phrase)
{
    QList<QString> words;
    const QString trimmed = text::trim(phrase);
    const int n = int(trimmed.size());
    int i = 0;
    while (i < n) {
        if (text::isRegexSpace(trimmed[i].unicode())) {
            ++i;
            continue;
        }
        const int start = i;
        while (i < n && !text::isRegexSpace(trimmed[i].unicode()))
            ++i;
        const QStringView part = QStringView(trimmed).mid(start, i - start);
        // Tested before normalising, which would lower the case and strip the braces. A slot name
        // with a space is cut in two, and neither half is a slot.
        if (isSlot(part)) {
            words.append(part.toString());
            continue;
        }
        const QString norm = normalizeWord(part);
        QString kept;
        for (qsizetype j = 0; j < norm.size();) {
            qsizetype units = 1;
            const char32_t cp = detail::codePointAt(norm, j, &units);
            if (detail::isLetterOrNumber(cp) || cp == U'\'' || cp == U'-')
                kept += QStringView(norm).mid(j, units);
            j += units;
        }
        if (!kept.isEmpty())
            words.append(kept);
    }
    return words;
}

bool isSlot(QStringView word)
{
    return word.startsWith(u'{') && word.endsWith(u'}');
}

} // namespace tolvi::dictation
