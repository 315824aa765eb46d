/*
 * Turns editing commands into changes of a plain text with a caret and an optional selection.
 * applyCommand clamps the caret once and visits the command with Applier, whose overloads find a
 * range at or before the caret, rewrite a copy of the document and return it with a chip label.
 * Ranges are half-open UTF-16 offsets, and the input is never changed, so a command that finds
 * nothing returns it as it came. Text changes go through splice, keepSelection or deleteRange,
 * which differ in what they do to caret, selection and leftover spaces.
 */
#include "flatcommands.h"

#include "common/text/whitespace.h"
#include "grammar_p.h"

#include <algorithm>

namespace tolvi::dictation {

namespace {

constexpr QChar lineSeparator(0x2028);
constexpr QStringView sentenceEnd = u".?!\u2026";
constexpr QStringView closers = u"\u201D\u2019\")]";
constexpr QStringView noSpaceBefore = u",.?!;:\u2026)\u201D\u2019";
// Leaves out U+2019, which noSpaceBefore has: it can also begin a word as an apostrophe, so a cut
// that ends right before it keeps the space in front.
constexpr QStringView tidyBefore = u",.?!;:\u2026)\u201D";

bool isSpace(QChar ch)
{
    return ch == u' ' || ch == u'\t' || ch == QChar(0x00A0);
}

int clampCaret(const FlatDoc &doc)
{
    return std::clamp(doc.caret, 0, int(doc.text.size()));
}

bool hasSelection(const FlatDoc &doc)
{
    return doc.selStart && doc.selEnd && *doc.selStart != *doc.selEnd;
}

// The selection, ordered and clamped to the text.
std::pair<int, int> selection(const FlatDoc &doc)
{
    const int n = int(doc.text.size());
    const int a = std::clamp(*doc.selStart, 0, n);
    const int b = std::clamp(*doc.selEnd, 0, n);
    return {std::min(a, b), std::max(a, b)};
}

// Start of the paragraph that holds offset i. The search begins at i - 1, so a break at i itself
// does not count; the early return also keeps -1 away from lastIndexOf, where it would mean the
// last character. U+2028 does not start a paragraph.
int paraStart(const QString &text, int i)
{
    if (i <= 0)
        return 0;
    const qsizetype nl = text.lastIndexOf(u'\n', i - 1);
    return nl < 0 ? 0 : int(nl) + 1;
}

// Steps back over spaces and line separators, not below floor. With a paragraph start as floor, a
// result equal to it means that only blanks precede i.
int skipSpaceBack(const QString &text, int i, int floor)
{
    while (i > floor && (isSpace(text[i - 1]) || text[i - 1] == lineSeparator))
        --i;
    return i;
}

bool isWordCharBefore(const QString &text, int i)
{
    return i > 0 && detail::isLetterOrNumber(detail::codePointBefore(text, i));
}

bool isWordCharAt(const QString &text, int i)
{
    return i < text.size() && detail::isLetterOrNumber(detail::codePointAt(text, i));
}

// Copies runs of whitespace as they are and passes each run between them to capFirst, so the
// spacing survives: "the  old man" becomes "The  Old Man".
QString titleCase(QStringView s)
{
    QString out;
    int i = 0;
    const int n = int(s.size());
    while (i < n) {
        const int start = i;
        const bool space = text::isRegexSpace(s[i].unicode());
        while (i < n && text::isRegexSpace(s[i].unicode()) == space)
            ++i;
        const QStringView run = s.mid(start, i - start);
        out += space ? run.toString() : detail::capFirst(run);
    }
    return out;
}

// Replaces [a, b) with s and drops the selection. A caret at or after b moves by the change in
// length, one inside the range goes to the end of s, any other stays: with the caret at 9 and [2,
// 5) replaced by two characters it ends at 8. An insertion at the caret falls under the first
// case, so the caret ends after the new text.
FlatDoc splice(const FlatDoc &doc, int a, int b, const QString &s)
{
    int c = clampCaret(doc);
    if (c >= b)
        c += int(s.size()) - (b - a);
    else if (c > a)
        c = a + int(s.size());
    QString text = doc.text;
    text.replace(a, b - a, s);
    return FlatDoc{text, c, std::nullopt, std::nullopt};
}

// Used for changes of case: caret and selection offsets are carried over, so a selection is still
// there for the next command.
FlatDoc keepSelection(const FlatDoc &doc, int a, int b, const QString &s)
{
    FlatDoc out = doc;
    out.text.replace(a, b - a, s);
    return out;
}

FlatDoc deleteRange(const FlatDoc &doc, int a, int b)
{
    const int lo = std::min(a, b);
    FlatDoc out = splice(doc, lo, std::max(a, b), QString());
    const QString &t = out.text;
    const int n = int(t.size());
    // A space before the cut goes when a blank, a break, closing punctuation or the end of the
    // text now follows it: cutting [2, 5) from "a big dog" leaves two spaces, and dropping the one
    // at index 1 gives "a dog".
    if (lo > 0 && isSpace(t[lo - 1]) && (lo == n || t[lo] == u'\n' || isSpace(t[lo]) || tidyBefore.contains(t[lo])))
        return splice(out, lo - 1, lo, QString());
    // At the start of a paragraph the leftover space lies behind the cut instead, as after
    // deleting "Big" from "Big dog".
    if ((lo == 0 || t[lo - 1] == u'\n') && lo != n && isSpace(t[lo]))
        return splice(out, lo, lo + 1, QString());
    return out;
}

// The range runs up to the caret, so splice leaves the caret right after s.
FlatDoc insertBreak(const FlatDoc &doc, int from, const QString &s)
{
    return splice(doc, from, clampCaret(doc), s);
}

// Where a break inserted at the caret starts: spaces trailing before the caret
// are dropped (not line breaks of either kind).
int breakStart(const FlatDoc &doc)
{
    int a = clampCaret(doc);
    while (a > 0 && isSpace(doc.text[a - 1]))
        --a;
    return a;
}

// The last whole-word occurrence of `phrase` that ends at or before c, found
// case-insensitively in the text itself, so the range found is exactly the
// characters that matched (a lower-cased copy can change length, as with
// U+0130). Returns the start and sets `length`, or -1.
int find(const QString &text, const QString &phrase, int c, int *length)
{
    const QString p = text::trim(phrase);
    *length = int(p.size());
    if (p.isEmpty())
        return -1;
    int from = c - int(p.size());
    // A word boundary is asked for only on a side where the phrase itself has a letter or number:
    // "art" is not found in "start", while a phrase ending in a full stop may be followed directly
    // by a letter.
    const bool firstIsWord = isWordCharAt(p, 0);
    const bool lastIsWord = isWordCharBefore(p, int(p.size()));
    // A negative from must not reach lastIndexOf, which would count it from the end of the text
    // and could find matches beyond c.
    while (from >= 0) {
        const qsizetype at = QStringView(text).lastIndexOf(p, from, Qt::CaseInsensitive);
        if (at < 0)
            return -1;
        const int s = int(at);
        const int e = s + int(p.size());
        const bool startOk = s == 0 || !isWordCharBefore(text, s) || !firstIsWord;
        const bool endOk = e == text.size() || !isWordCharAt(text, e) || !lastIsWord;
        if (startOk && endOk)
            return s;
        from = s - 1;
    }
    return -1;
}

// The range "that" stands for: the selection, or else the last word before c in its paragraph,
// without the blanks after it. With the caret behind "old man " it is [4, 7). Equal ends mean
// there is no word, which callers must check.
std::pair<int, int> thatRange(const FlatDoc &doc, int c)
{
    if (hasSelection(doc))
        return selection(doc);
    const int p = paraStart(doc.text, c);
    const int e = skipSpaceBack(doc.text, c, p);
    int s = e;
    while (s > p && !isSpace(doc.text[s - 1]))
        --s;
    return {s, e};
}

// Start of the last sentence in [floor, end), or floor when no earlier sentence ends there. For
// "One. Two." with end 9 the final full stop is skipped, the walk stops at the space at index 4
// because a full stop precedes it, and the result is 5.
int sentenceStart(const QString &t, int floor, int end)
{
    int r = end;
    while (r > floor && (sentenceEnd.contains(t[r - 1]) || closers.contains(t[r - 1])))
        --r;
    while (r - 1 > floor) {
        if (isSpace(t[r - 1])) {
            int q = r - 1;
            while (q > floor && closers.contains(t[q - 1]))
                --q;
            if (q > floor && sentenceEnd.contains(t[q - 1])) {
                // The walk stops at the space nearest the end mark, so any further spaces are
                // still ahead and are skipped to reach the first character of the sentence.
                while (r < end && isSpace(t[r]))
                    ++r;
                return r;
            }
        }
        --r;
    }
    return floor;
}

// True when only blanks, and before them closing quotes or brackets, separate i from the paragraph
// start or from an end mark. Testing j == p first keeps the read of t[j - 1] inside the paragraph.
bool isSentenceStart(const QString &t, int i)
{
    const int p = paraStart(t, i);
    int j = i;
    while (j > p && (isSpace(t[j - 1]) || t[j - 1] == lineSeparator))
        --j;
    while (j > p && closers.contains(t[j - 1]))
        --j;
    return j == p || sentenceEnd.contains(t[j - 1]);
}

QString quoted(QStringView s)
{
    return u'\'' + s.toString() + u'\'';
}

QString unitName(TextUnit unit)
{
    switch (unit) {
    case TextUnit::Word: return QStringLiteral("word");
    case TextUnit::Sentence: return QStringLiteral("sentence");
    case TextUnit::Paragraph: return QStringLiteral("paragraph");
    }
    return {};
}

EditResult applied(FlatDoc doc, QString label, bool destructive = false)
{
    return EditResult{std::move(doc), EditStatus::Applied, std::move(label), destructive};
}

EditResult notFound(const FlatDoc &doc, QString reason)
{
    return EditResult{doc, EditStatus::NotFound, std::move(reason), false};
}

EditResult couldNotFind(const FlatDoc &doc, const QString &phrase)
{
    return notFound(doc, QStringLiteral("Couldn't find ") + quoted(phrase));
}

// A selection wins over the unit that was named. Otherwise a word or sentence is cut up to c, so
// the blanks before the caret go too: in "one two " with the caret at the end, Word cuts [4, 8),
// and deleteRange then drops the trailing space, leaving "one".
EditResult deleteUnit(const FlatDoc &doc, TextUnit unit, int c)
{
    const QString &t = doc.text;
    const QString label = QStringLiteral("Deleted ") + unitName(unit);
    if (hasSelection(doc)) {
        const auto [a, b] = selection(doc);
        return applied(deleteRange(doc, a, b), QStringLiteral("Deleted selection"), true);
    }
    const int p = paraStart(t, c);
    const int e = skipSpaceBack(t, c, p);
    const QString nothing = QStringLiteral("Nothing to delete");
    switch (unit) {
    case TextUnit::Word: {
        if (e == p)
            return notFound(doc, nothing);
        int w = e;
        while (w > p && !isSpace(t[w - 1]))
            --w;
        return applied(deleteRange(doc, w, c), label, true);
    }
    case TextUnit::Sentence:
        if (e == p)
            return notFound(doc, nothing);
        return applied(deleteRange(doc, sentenceStart(t, p, e), c), label, true);
    case TextUnit::Paragraph:
        if (e > p) {
            qsizetype q = t.indexOf(u'\n', c);
            if (q < 0)
                q = t.size();
            // With only blanks after the caret the whole paragraph goes, together with the break
            // before it: in "A\nB" with the caret at 3 the cut is [1, 3), and no empty paragraph
            // stays behind. In the first paragraph, or with text after the caret, only the part
            // before the caret is cut.
            if (text::trim(QStringView(t).mid(c, q - c)).isEmpty() && p > 0)
                return applied(deleteRange(doc, p - 1, int(q)), label, true);
            return applied(deleteRange(doc, p, c), label, true);
        }
        // Only blanks precede the caret here, so the previous paragraph is deleted with its break;
        // the first paragraph has none before it.
        if (p == 0)
            return notFound(doc, nothing);
        return applied(deleteRange(doc, paraStart(t, p - 1), p), label, true);
    }
    return notFound(doc, nothing);
}

// Holds references to applyCommand's arguments, so it must not outlive that call. c is the clamped
// caret; overloads that need the caret read c or clamp it again, since doc.caret may lie outside
// the text.
struct Applier
{
    const FlatDoc &doc;
    const std::optional<QString> &lastInserted;
    QStringView sceneSeparator;
    int c;

    EditResult operator()(const DeleteThat &) const { return scratch(); }
    EditResult operator()(const ScratchThat &) const { return scratch(); }

    EditResult scratch() const
    {
        if (hasSelection(doc)) {
            const auto [a, b] = selection(doc);
            return applied(deleteRange(doc, a, b), QStringLiteral("Deleted selection"), true);
        }
        // The inserted text is taken back only while it stands right before the caret. The empty
        // case is ruled out first, because every text ends with an empty string.
        if (lastInserted && !lastInserted->isEmpty() && QStringView(doc.text).left(c).endsWith(*lastInserted))
            return applied(deleteRange(doc, c - int(lastInserted->size()), c), QStringLiteral("Scratched"), true);
        return notFound(doc, QStringLiteral("Nothing to scratch"));
    }

    EditResult operator()(const GoToStart &cmd) const
    {
        return applied(FlatDoc{doc.text, 0, std::nullopt, std::nullopt}, commandLabel(cmd));
    }

    EditResult operator()(const GoToEnd &cmd) const
    {
        return applied(FlatDoc{doc.text, int(doc.text.size()), std::nullopt, std::nullopt}, commandLabel(cmd));
    }

    EditResult operator()(const CapThat &cmd) const
    {
        const auto [a, b] = thatRange(doc, c);
        if (a == b)
            return notFound(doc, QStringLiteral("Nothing to change"));
        return applied(keepSelection(doc, a, b, titleCase(QStringView(doc.text).mid(a, b - a))), commandLabel(cmd));
    }

    EditResult operator()(const AllCapsThat &cmd) const
    {
        const auto [a, b] = thatRange(doc, c);
        if (a == b)
            return notFound(doc, QStringLiteral("Nothing to change"));
        return applied(keepSelection(doc, a, b, doc.text.mid(a, b - a).toUpper()), commandLabel(cmd));
    }

    EditResult operator()(const CapitalisePhrase &cmd) const
    {
        int len = 0;
        const int s = find(doc.text, cmd.phrase, c, &len);
        if (s < 0)
            return couldNotFind(doc, cmd.phrase);
        return applied(keepSelection(doc, s, s + len, titleCase(QStringView(doc.text).mid(s, len))), commandLabel(cmd));
    }

    EditResult operator()(const SelectLastSentence &cmd) const
    {
        const int p = paraStart(doc.text, c);
        const int e = skipSpaceBack(doc.text, c, p);
        if (e == p)
            return notFound(doc, QStringLiteral("Nothing to select"));
        return applied(FlatDoc{doc.text, e, sentenceStart(doc.text, p, e), e}, commandLabel(cmd));
    }

    EditResult operator()(const Select &cmd) const
    {
        int len = 0;
        const int s = find(doc.text, cmd.phrase, c, &len);
        if (s < 0)
            return couldNotFind(doc, cmd.phrase);
        return applied(FlatDoc{doc.text, s + len, s, s + len}, commandLabel(cmd));
    }

    EditResult operator()(const InsertRelative &cmd) const
    {
        int len = 0;
        const int s = find(doc.text, cmd.anchor, c, &len);
        if (s < 0)
            return couldNotFind(doc, cmd.anchor);
        if (cmd.position == RelativePosition::Before) {
            // The new words get a capital when the anchor began a sentence; the anchor's own
            // letters stay as they are.
            const QString inserted = isSentenceStart(doc.text, s) ? detail::capFirst(cmd.text) : cmd.text;
            return applied(splice(doc, s, s, inserted + u' '), commandLabel(cmd));
        }
        // Text that starts with punctuation attaches to the anchor, so ", too" after "tea" gives
        // "tea, too"; other text gets a space in front.
        const bool joins = !cmd.text.isEmpty() && noSpaceBefore.contains(cmd.text[0]);
        return applied(splice(doc, s + len, s + len, joins ? cmd.text : u' ' + cmd.text), commandLabel(cmd));
    }

    EditResult operator()(const Replace &cmd) const
    {
        int len = 0;
        const int s = find(doc.text, cmd.phrase, c, &len);
        if (s < 0)
            return couldNotFind(doc, cmd.phrase);
        QString replacement = cmd.replacement;
        // The search ignores case, so the replacement takes over a capital found in the text:
        // replacing "tea" with "coffee" in "Tea is hot" gives "Coffee is hot".
        if (detail::isUpperAt(doc.text, s) && !replacement.isEmpty() && !detail::isUpperAt(replacement, 0))
            replacement = detail::capFirst(replacement);
        return applied(splice(doc, s, s + len, replacement), commandLabel(cmd), true);
    }

    EditResult operator()(const DeletePhrase &cmd) const
    {
        int len = 0;
        const int s = find(doc.text, cmd.phrase, c, &len);
        if (s < 0)
            return couldNotFind(doc, cmd.phrase);
        return applied(deleteRange(doc, s, s + len), commandLabel(cmd), true);
    }

    EditResult operator()(const DeleteUnit &cmd) const { return deleteUnit(doc, cmd.unit, c); }

    EditResult operator()(const SceneBreak &cmd) const
    {
        // Judged where the break goes in, after trailing spaces are dropped,
        // so a break after "\n" plus blanks adds no empty paragraph either.
        const int from = breakStart(doc);
        QString s;
        // The separator needs a paragraph of its own, so a break goes in first unless the
        // insertion is at the start of the text or right after a break.
        if (from > 0 && doc.text[from - 1] != u'\n')
            s += u'\n';
        s += sceneSeparator;
        s += u'\n';
        return applied(insertBreak(doc, from, s), commandLabel(cmd));
    }

    EditResult operator()(const NewLine &cmd) const
    {
        // U+2028 breaks the line inside the paragraph, so paraStart still finds the same start
        // after it, unlike after the break of NewParagraph.
        return applied(insertBreak(doc, breakStart(doc), QString(lineSeparator)), commandLabel(cmd));
    }

    EditResult operator()(const NewParagraph &cmd) const
    {
        return applied(insertBreak(doc, breakStart(doc), QStringLiteral("\n")), commandLabel(cmd));
    }

    // Takes every alternative without an overload above, such as Undo or Send, because a
    // non-template overload wins on an equal match. A new text command also lands here until it
    // gets an overload.
    template<typename Other>
    EditResult operator()(const Other &cmd) const
    {
        return EditResult{doc, EditStatus::NotTextLocal, commandLabel(cmd), false};
    }
};

// There is no catch-all here, so a new alternative in Command does not compile until it has a
// label. Applier uses its own text where the outcome differs, such as "Deleted selection".
struct Labeller
{
    QString operator()(const SpeakerTag &c) const { return QStringLiteral("\u2713 speaker ") + c.name; }
    QString operator()(const Transition &) const { return QStringLiteral("\u2713 transition"); }
    QString operator()(const Parenthetical &) const { return QStringLiteral("\u2713 parenthetical"); }
    QString operator()(const Dialogue &) const { return QStringLiteral("\u2713 dialogue"); }
    QString operator()(const ActionElement &) const { return QStringLiteral("\u2713 action"); }
    QString operator()(const Character &) const { return QStringLiteral("\u2713 character"); }
    QString operator()(const SceneHeading &) const { return QStringLiteral("\u2713 scene heading"); }
    QString operator()(const Cancel &) const { return QStringLiteral("\u2713 cancel"); }
    QString operator()(const Send &) const { return QStringLiteral("\u2713 send"); }
    QString operator()(const Reject &) const { return QStringLiteral("\u2713 reject"); }
    QString operator()(const TryAgain &) const { return QStringLiteral("\u2713 try again"); }
    QString operator()(const Accept &) const { return QStringLiteral("\u2713 accept"); }
    QString operator()(const DeleteThat &) const { return QStringLiteral("Scratched"); }
    QString operator()(const ScratchThat &) const { return QStringLiteral("Scratched"); }
    QString operator()(const WhatCanISay &) const { return QStringLiteral("\u2713 what can I say"); }
    QString operator()(const Pause &) const { return QStringLiteral("\u2713 pause"); }
    QString operator()(const AddThatToNames &) const { return QStringLiteral("\u2713 added to names"); }
    QString operator()(const AddToNames &c) const { return QStringLiteral("\u2713 added ") + quoted(c.name) + QStringLiteral(" to names"); }
    QString operator()(const ReadThatBack &) const { return QStringLiteral("\u2713 read that back"); }
    QString operator()(const SetTitle &) const { return QStringLiteral("\u2713 title"); }
    QString operator()(const GoBack &) const { return QStringLiteral("\u2713 go back"); }
    QString operator()(const GoToNotes &) const { return QStringLiteral("\u2713 go to notes"); }
    QString operator()(const GoToSynopsis &) const { return QStringLiteral("\u2713 go to synopsis"); }
    QString operator()(const GoToStart &) const { return QStringLiteral("\u2713 go to start"); }
    QString operator()(const GoToEnd &) const { return QStringLiteral("\u2713 go to end"); }
    QString operator()(const Redo &) const { return QStringLiteral("\u2713 redo"); }
    QString operator()(const Undo &) const { return QStringLiteral("\u2713 undo"); }
    QString operator()(const AllCapsThat &) const { return QStringLiteral("\u2713 all caps that"); }
    QString operator()(const CapitalisePhrase &c) const { return QStringLiteral("Capitalised ") + quoted(c.phrase); }
    QString operator()(const CapThat &) const { return QStringLiteral("\u2713 cap that"); }
    QString operator()(const SelectLastSentence &) const { return QStringLiteral("Selected sentence"); }
    QString operator()(const Select &c) const { return QStringLiteral("Selected ") + quoted(c.phrase); }
    QString operator()(const InsertRelative &c) const { return QStringLiteral("Inserted ") + quoted(c.text); }
    QString operator()(const Replace &c) const
    {
        return QStringLiteral("Replaced ") + quoted(c.phrase) + QStringLiteral(" with ") + quoted(c.replacement);
    }
    QString operator()(const DeletePhrase &c) const { return QStringLiteral("Deleted ") + quoted(c.phrase); }
    QString operator()(const DeleteUnit &c) const { return QStringLiteral("Deleted ") + unitName(c.unit); }
    QString operator()(const NewScene &) const { return QStringLiteral("\u2713 new scene"); }
    QString operator()(const SceneBreak &) const { return QStringLiteral("\u2713 scene break"); }
    QString operator()(const NewLine &) const { return QStringLiteral("\u2713 new line"); }
    QString operator()(const NewParagraph &) const { return QStringLiteral("\u2713 new paragraph"); }
};

} // namespace

EditResult applyCommand(const FlatDoc &doc, const Command &command, const std::optional<QString> &lastInserted,
                        QStringView sceneSeparator)
{
    return std::visit(Applier{doc, lastInserted, sceneSeparator, clampCaret(doc)}, command);
}

QString commandLabel(const Command &command)
{
    return std::visit(Labeller{}, command);
}

} // namespace tolvi::dictation
