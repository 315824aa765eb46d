#pragma once

#include "lexer.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <iterator>
#include <optional>

namespace tolvi::dictation {

enum class Mark {
    Comma, Period, Question, Exclamation, Colon, Semicolon, Dash, Hyphen, Ellipsis,
    QuoteToggle, OpenQuote, CloseQuote, Apostrophe, OpenBracket, CloseBracket,
};

struct MarkInfo
{
    Mark mark;
    char16_t glyph;
    bool isQuoteOrBracket;
    bool isStrippable;
};

inline constexpr MarkInfo marks[] = {
    {Mark::Comma, u',', false, true},
    {Mark::Period, u'.', false, true},
    {Mark::Question, u'?', false, true},
    {Mark::Exclamation, u'!', false, true},
    {Mark::Colon, u':', false, true},
    {Mark::Semicolon, u';', false, true},
    {Mark::Dash, u'\u2014', false, false},
    {Mark::Hyphen, u'-', false, false},
    {Mark::Ellipsis, u'\u2026', false, true},
    {Mark::QuoteToggle, u'"', true, false},
    {Mark::OpenQuote, u'\u201C', true, false},
    {Mark::CloseQuote, u'\u201D', true, false},
    {Mark::Apostrophe, u'\u2019', false, false},
    {Mark::OpenBracket, u'(', true, false},
    {Mark::CloseBracket, u')', true, false},
};
static_assert(std::size(marks) == 1 + int(Mark::CloseBracket));

inline QChar glyph(Mark m) { return QChar(marks[int(m)].glyph); }
inline bool isQuoteOrBracket(Mark m) { return marks[int(m)].isQuoteOrBracket; }
inline bool isStrippable(Mark m) { return marks[int(m)].isStrippable; }

// The mark of the first spoken-punctuation entry whose words equal `norms`
// exactly (normalised words, as in Tok::norm).
std::optional<Mark> markForPhrase(const QList<QString> &norms);

// The mark of a punctuation character the lexer cuts out, if it has one.
std::optional<Mark> markOfChar(QChar c);

struct Formatted
{
    QString text;
    int replaceBack = 0; // characters right before the caret that `text` replaces
    bool quoteOpen = false;
    bool operator==(const Formatted &) const = default;
};

// The text to insert for one dictated utterance. `names` holds normalised
// words that keep a capital; `textBefore` is the document's flat text before
// the caret; `verbatimWords` the normalised words of the verbatim word. Pure.
Formatted formatTokens(const QList<Tok> &tokens, bool automaticPunctuation, const QSet<QString> &names,
                       QStringView textBefore, bool quoteOpen, const QList<QString> &verbatimWords);

} // namespace tolvi::dictation
