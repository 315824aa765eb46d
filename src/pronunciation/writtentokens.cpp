/*
 * Turns a sentence's tokens into plain strings, one per token and in order, so that an index from
 * wordIndex also fits the list writtenTexts makes.
 */
#include "pronunciation/writtentokens.h"

namespace tolvi::pronunciation {

QStringList writtenTexts(const QList<normaliser::Token> &tokens)
{
    QStringList out;
    out.reserve(tokens.size());
    for (const normaliser::Token &t : tokens) {
        if (const auto *p = std::get_if<normaliser::Punct>(&t)) {
            out.append(p->mark);
            continue;
        }
        const auto &w = std::get<normaliser::Word>(t);
        if (!w.written.isEmpty())
            out.append(w.written);
        else if (!w.text.isEmpty())
            out.append(w.text);
        else
            out.append(QStringLiteral("x"));
    }
    return out;
}

qsizetype wordIndex(const QList<normaliser::Token> &tokens, const QString &word)
{
    for (qsizetype i = 0; i < tokens.size(); ++i)
        if (const auto *w = std::get_if<normaliser::Word>(&tokens.at(i)); w && w->text == word)
            return i;
    return -1;
}

} // namespace tolvi::pronunciation
