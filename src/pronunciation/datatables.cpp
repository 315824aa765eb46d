/*
 * Turns the text of the pronunciation tables into hashes for lookup by word or by word sequence.
 * Each reader checks the shape of a row first, then has its pronunciation parsed, so a malformed
 * row stops loading with its line number. When a key occurs twice, the later row replaces the
 * earlier one. The two readers of exceptions.txt go over the same text and share out its rows by
 * the number of words in the first column.
 */
#include "pronunciation/datatables.h"

#include "pronunciation/arpabet.h"

#include "normaliser/pyerrors.h"
#include "normaliser/pystring.h"

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation {

using normaliser::FormatError;
using normaliser::pyLower;
using normaliser::pySplit;
using normaliser::pyStrip;

const QSet<QString> &stressClasses()
{
    static const QSet<QString> classes{u"u"_s, u"uf"_s, u"ur"_s, u"s"_s, u"ss"_s, u"si"_s, u"pf"_s, u"p"_s};
    return classes;
}

Entry entryOf(const QString &column)
{
    const QStringList symbols = pySplit(column);
    // A blank column has no symbols and goes on to fromText, which gives an entry without phones.
    if (!symbols.isEmpty() && isArpabet(symbols))
        return Entry::fromArpabet(symbols);
    return Entry::fromPhones(fromText(column));
}

QHash<QString, Entry> pronunciations(const QString &text)
{
    QHash<QString, Entry> out;
    for (const normaliser::TableRow &row : rows(text)) {
        if (row.columns.size() != 2)
            throw FormatError(QString::number(row.line)
                                  + u": expected a word and its pronunciation, separated by a tab or two spaces"_s,
                              u"exceptions.txt"_s);
        // Rows of several words belong to names, which skips the single-word rows in turn.
        if (pySplit(row.columns[0]).size() != 1)
            continue;
        out.insert(pyLower(row.columns[0]), entryOf(row.columns[1]));
    }
    return out;
}

QHash<WordsKey, QList<Entry>> names(const QString &text)
{
    QHash<WordsKey, QList<Entry>> out;
    for (const normaliser::TableRow &row : rows(text)) {
        // Skipped without an error here, because pronunciations throws for such a row when it
        // reads the same text.
        if (row.columns.size() != 2)
            continue;
        const QStringList words = pySplit(pyLower(row.columns[0]));
        if (words.size() < 2)
            continue;
        const QStringList parts = row.columns[1].split(u'|');
        // split keeps empty parts, so "A||B" counts as three and does not fit a name of two words.
        if (parts.size() != words.size())
            throw FormatError(QString::number(row.line) + u": "_s + row.columns[0] + u" has "_s
                                  + QString::number(words.size()) + u" words and "_s
                                  + QString::number(parts.size()) + u" pronunciations"_s,
                              u"exceptions.txt"_s);
        QList<Entry> entries;
        entries.reserve(parts.size());
        for (const QString &part : parts)
            entries.append(entryOf(pyStrip(part)));
        out.insert(WordsKey(words), entries);
    }
    return out;
}

QHash<QString, FunctionWord> functionWords(const QString &text)
{
    QHash<QString, FunctionWord> out;
    for (const normaliser::TableRow &row : rows(text)) {
        const qsizetype n = row.columns.size();
        // The class is checked here because stressClause treats a class it does not know as one
        // that keeps its phones.
        if (n < 3 || n > 4 || !stressClasses().contains(row.columns[1]))
            throw FormatError(u"function_words.txt line "_s + QString::number(row.line)
                                  + u": expected word, class, form[, final form]"_s,
                              u"function_words.txt"_s);
        FunctionWord word{row.columns[1], fromText(row.columns[2]), std::nullopt};
        if (n == 4)
            word.finalForm = fromText(row.columns[3]);
        // The key is stored as written, without lower-casing, so the table itself has to use the
        // form that is looked up.
        out.insert(row.columns[0], word);
    }
    return out;
}

QHash<WordsKey, Phrase> phrases(const QString &text)
{
    QHash<WordsKey, Phrase> out;
    for (const normaliser::TableRow &row : rows(text)) {
        const qsizetype n = row.columns.size();
        if (n < 3 || n > 4 || !stressClasses().contains(row.columns[1]))
            throw FormatError(u"phrases.txt line "_s + QString::number(row.line)
                                  + u": expected words, class, form[, final form]"_s,
                              u"phrases.txt"_s);
        const QStringList words = pySplit(row.columns[0]);
        const QStringList written = row.columns[2].split(u'|');
        PhoneGroups parts;
        parts.reserve(written.size());
        for (const QString &part : written)
            parts.append(fromText(part));
        // A single part covers the whole phrase and may have any class. Several parts become one
        // unit per word in Dizione::_units, so two words need exactly two parts.
        if (parts.size() > 1 && (row.columns[1] != u"p"_s || parts.size() != words.size()))
            throw FormatError(u"phrases.txt line "_s + QString::number(row.line)
                                  + u": a form with boundaries needs class p and one part per word"_s,
                              u"phrases.txt"_s);
        Phrase phrase{row.columns[1], parts, std::nullopt};
        if (n == 4)
            phrase.finalForm = fromText(row.columns[3]);
        out.insert(WordsKey(words), phrase);
    }
    return out;
}

} // namespace tolvi::pronunciation
