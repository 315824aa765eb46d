/*
 * Turns tokens, documents, commands and parse results into short texts, so that table rows stay
 * readable and failures show what differed. doc() and show() work as a pair: a row's marked text
 * becomes a FlatDoc, the command runs on it, and the result is written back in the same notation.
 * The show overloads build on each other, with the one for a result calling the one for a command.
 */
#pragma once

#include "dictation/command.h"
#include "dictation/flatcommands.h"
#include "dictation/flatdoc.h"
#include "dictation/lexer.h"
#include "dictation/parser.h"

#include <QString>


// Readable forms of the grammar's values for table rows and failure output.
namespace tolvi::dictation::testing {

// Words as they stand, punctuation in brackets: "[“] Hello [,] [”] she".
inline QString showTokens(const QList<Tok> &tokens)
{
    QStringList parts;
    for (const Tok &t : tokens)
        parts.append(t.isWord ? t.text : u'[' + t.text + u']');
    return parts.join(u' ');
}

// A document with its caret as "|" and its selection in "[" and "]" (no
// example text holds these characters).
inline FlatDoc doc(const QString &marked)
{
    // The marks are not copied into the text, so offsets count plain characters: "a [b]|" gives
    // the text "a b" with a selection from 2 to 3 and the caret at 3.
    FlatDoc d;
    for (const QChar ch : marked) {
        if (ch == u'|')
            d.caret = int(d.text.size());
        else if (ch == u'[')
            d.selStart = int(d.text.size());
        else if (ch == u']')
            d.selEnd = int(d.text.size());
        else
            d.text += ch;
    }
    // Without a caret mark the caret goes to the end of the selection, or to the end of the text
    // if there is none.
    if (!marked.contains(u'|'))
        d.caret = d.selEnd.value_or(int(d.text.size()));
    return d;
}

inline QString show(const FlatDoc &d)
{
    QString out;
    // Runs one step past the last character so that marks at the very end are printed. At a shared
    // position the order is "[", "|", "]", so expected texts must say "[cat|]" and not "[cat]|".
    for (int i = 0; i <= d.text.size(); ++i) {
        if (d.selStart == i)
            out += u'[';
        if (d.caret == i)
            out += u'|';
        if (d.selEnd == i)
            out += u']';
        if (i < d.text.size())
            out += d.text[i];
    }
    return out;
}

inline QString show(const Command &c)
{
    QString fields;
    std::visit([&](const auto &cmd) {
        using T = std::decay_t<decltype(cmd)>;
        if constexpr (std::is_same_v<T, Character> || std::is_same_v<T, SpeakerTag> || std::is_same_v<T, AddToNames>)
            fields = cmd.name;
        else if constexpr (std::is_same_v<T, SceneHeading>)
            fields = cmd.text;
        else if constexpr (std::is_same_v<T, SetTitle>)
            fields = cmd.title;
        else if constexpr (std::is_same_v<T, InsertRelative>)
            fields = cmd.text + (cmd.position == RelativePosition::Before ? QStringLiteral(" before ") : QStringLiteral(" after ")) + cmd.anchor;
    }, c);
    // The variant index tells command types apart even when their labels read the same.
    return QStringLiteral("#%1 %2 {%3}").arg(c.index()).arg(commandLabel(c), fields);
}

inline QString show(const GrammarResult &r)
{
    QString out = r.state.quoteOpen ? QStringLiteral("(quote open) ") : QString();
    // Returns before front() is reached, which must not be called on an empty list.
    if (r.actions.isEmpty())
        return out + QStringLiteral("nothing");
    // Prints the first action; any further ones do not appear in the text.
    return out + std::visit([](const auto &a) -> QString {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, InsertText>)
            return QStringLiteral("insert «%1» over %2").arg(a.text).arg(a.replaceBack);
        else if constexpr (std::is_same_v<T, RunCommand>)
            return QStringLiteral("run ") + show(a.command);
        else if constexpr (std::is_same_v<T, UnmatchedEdit>)
            return QStringLiteral("unmatched «%1»").arg(a.text);
        else
            return QStringLiteral("near miss «%1» offering «%2» = ").arg(a.text, a.phrase) + show(a.command);
    }, r.actions.front());
}

} // namespace tolvi::dictation::testing
