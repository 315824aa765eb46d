/*
 * Converts between formatted runs and text marked up with Markdown emphasis. renderEmphasis writes
 * asterisks wherever italic or bold changes from one run to the next. parseEmphasis goes the other
 * way in three steps: tokenize splits the text into plain pieces and marker groups, a first loop
 * decides which markers take effect and which stay literal, and a second builds the runs. tokenize
 * calls parseEmphasis again for the text of a link.
 */
#include "emphasis.h"

#include "common/text/ecmaregex.h"
#include "common/text/whitespace.h"
#include "exporttext.h"

#include <QRegularExpression>

#include <variant>

namespace tolvi::exporting {

namespace {

struct TextTok
{
    QString text;
};

struct DelimTok
{
    QChar marker;
    int count = 0;
    bool canOpen = false;
    bool canClose = false;
    // Separate flags, because a group of three stands for an italic and a bold marker that can
    // fare differently. In "***a**" the bold half finds its partner and the italic half does not,
    // which gives a literal "*" followed by a bold "a".
    bool italicLiteral = false;
    bool boldLiteral = false;
};

using Tok = std::variant<TextTok, DelimTok>;

const QRegularExpression &linkPattern()
{
    static const QRegularExpression re = text::ecmaRegex(u"!?\\[([^\\]\\n]*)\\]\\(([^)\\n]*)\\)");
    return re;
}

bool isAsciiPunct(char16_t c)
{
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60)
        || (c >= 0x7B && c <= 0x7E);
}

// Letters and digits (Unicode L and N), looking at a whole code point.
bool isAlnumAt(QStringView s, qsizetype i, bool before)
{
    // With before set, s[i] is the last unit of the character, so a surrogate pair is completed
    // backwards, otherwise forwards.
    char32_t cp = s[i].unicode();
    if (before && s[i].isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate())
        cp = QChar::surrogateToUcs4(s[i - 1], s[i]);
    else if (!before && s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
        cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
    return QChar::isLetter(cp) || QChar::isNumber(cp);
}

// The link text of a link is parsed again; nesting is bounded by the pattern
// (a link text cannot hold "]"), so the recursion is at most one level deep.
void tokenize(QStringView s, QList<Tok> &toks)
{
    QString buf;
    auto emitBuffer = [&] {
        if (!buf.isEmpty()) {
            toks.append(TextTok{buf});
            buf.clear();
        }
    };
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const QChar c = s[i];
        // Goes into the buffer as text, so an escaped marker never becomes a delimiter. A
        // backslash before anything but ASCII punctuation stays as it is.
        if (c == u'\\' && i + 1 < n && isAsciiPunct(s[i + 1].unicode())) {
            buf += s[i + 1];
            i += 2;
            continue;
        }
        if (c == u'`') {
            qsizetype j = i;
            while (j < n && s[j] == u'`')
                ++j;
            const QStringView ticks = s.mid(i, j - i);
            const qsizetype close = s.indexOf(ticks, j);
            if (close >= 0) {
                // Code is copied without looking for markers, so `*x*` keeps its asterisks. Ticks
                // that find no partner are kept as text.
                buf += text::trim(s.mid(j, close - j));
                i = close + ticks.size();
            } else {
                buf += ticks;
                i = j;
            }
            continue;
        }
        if (c == u'[' || (c == u'!' && i + 1 < n && s[i + 1] == u'[')) {
            // Anchored at i, so that a link further on cannot match here and swallow the text
            // before it.
            const QRegularExpressionMatch m = linkPattern().match(s, i, QRegularExpression::NormalMatch,
                                                                  QRegularExpression::AnchorAtOffsetMatchOption);
            if (m.hasMatch()) {
                emitBuffer();
                // Keeps only the text of the runs: formatting inside the link and its target are
                // dropped, while emphasis around the link still applies.
                for (const ExportRun &run : parseEmphasis(m.capturedView(1)))
                    toks.append(TextTok{run.text});
                i = m.capturedEnd(0);
                continue;
            }
            buf += c;
            ++i;
            continue;
        }
        if (c == u'*' || c == u'_') {
            qsizetype j = i;
            while (j < n && s[j] == c)
                ++j;
            const int count = int(j - i);
            const bool hasBefore = i > 0;
            const bool hasAfter = j < n;
            // A marker can open only before a non-blank and close only after one, so the asterisk
            // in "a * b" stays text.
            bool canOpen = hasAfter && !text::isRegexSpace(s[j].unicode());
            bool canClose = hasBefore && !text::isRegexSpace(s[i - 1].unicode());
            // Underscores inside a word are text, as in snake_case; asterisks there still count,
            // so "a*b*c" sets b in italics.
            if (c == u'_' && hasBefore && hasAfter && isAlnumAt(s, i - 1, true) && isAlnumAt(s, j, false))
                canOpen = canClose = false;
            if (count > 3 || (!canOpen && !canClose)) {
                buf += s.mid(i, count);
            } else {
                emitBuffer();
                toks.append(DelimTok{c, count, canOpen, canClose});
            }
            i = j;
            continue;
        }
        buf += c;
        ++i;
    }
    emitBuffer();
}

} // namespace

QString renderEmphasis(const QList<ExportRun> &runs, const std::function<QString(QStringView)> &escape)
{
    QString out;
    bool italic = false;
    bool bold = false;
    for (const ExportRun &run : tightenRuns(runs)) {
        // One asterisk switches italic and two switch bold, so an italic "a" followed by a bold
        // "b" gives "*a***b**".
        const int n = (run.italic != italic ? 1 : 0) + (run.bold != bold ? 2 : 0);
        out += QString(n, u'*');
        out += escape(run.text);
        italic = run.italic;
        bold = run.bold;
    }
    out += QString((italic ? 1 : 0) + (bold ? 2 : 0), u'*');
    return out;
}

QList<ExportRun> parseEmphasis(QStringView s)
{
    QList<Tok> toks;
    tokenize(s, toks);

    // These point into toks, so the list must not grow or shrink while they are in use.
    DelimTok *openItalic = nullptr;
    DelimTok *openBold = nullptr;
    for (Tok &tok : toks) {
        auto *d = std::get_if<DelimTok>(&tok);
        if (!d)
            continue;
        if (d->count == 1 || d->count == 3) {
            // Closing is tried before opening. A marker that cannot close while italic is open
            // stays literal: "*a *b*" is one italic run, "a *b".
            if (openItalic && d->canClose)
                openItalic = nullptr;
            else if (openItalic || !d->canOpen)
                d->italicLiteral = true;
            else
                openItalic = d;
        }
        if (d->count == 2 || d->count == 3) {
            if (openBold && d->canClose)
                openBold = nullptr;
            else if (openBold || !d->canOpen)
                d->boldLiteral = true;
            else
                openBold = d;
        }
    }
    // An opener still waiting at the end becomes literal; otherwise it would format all the text
    // after it.
    if (openItalic)
        openItalic->italicLiteral = true;
    if (openBold)
        openBold->boldLiteral = true;

    QList<ExportRun> runs;
    bool italic = false;
    bool bold = false;
    for (const Tok &tok : toks) {
        if (const auto *t = std::get_if<TextTok>(&tok)) {
            runs.append({t->text, italic, bold});
            continue;
        }
        const DelimTok &d = std::get<DelimTok>(tok);
        if (d.count == 1 || d.count == 3) {
            // A literal marker takes the formatting in force at its place, like the text around
            // it.
            if (d.italicLiteral)
                runs.append({QString(d.marker), italic, bold});
            else
                italic = !italic;
        }
        if (d.count == 2 || d.count == 3) {
            if (d.boldLiteral)
                runs.append({QString(2, d.marker), italic, bold});
            else
                bold = !bold;
        }
    }
    return normalizeRuns(runs);
}

} // namespace tolvi::exporting
