/*
 * Builds the records by taking their parts by value and moving them in. The factories of Entry and
 * Piece each fill one of two optionals and leave the other empty, which is how readers tell the
 * kinds apart.
 */
#include "pronunciation/records.h"

#include <QHash>

using namespace Qt::Literals::StringLiterals;

namespace tolvi::pronunciation {

NothingToPronounce::NothingToPronounce()
    : PhonemizeError(u"the text has nothing to pronounce"_s)
{
}

Entry Entry::fromArpabet(QStringList symbols)
{
    Entry e;
    e.m_arpabet = std::move(symbols);
    return e;
}

Entry Entry::fromPhones(Phones phones)
{
    Entry e;
    e.m_phones = std::move(phones);
    return e;
}

// The hash is taken from m_words, since the parameter has been moved from by then. This needs
// m_words to be declared before m_hash.
WordsKey::WordsKey(QStringList words)
    : m_words(std::move(words))
    , m_hash(qHashRange(m_words.cbegin(), m_words.cend()))
{
}

size_t qHash(const WordsKey &key, size_t seed) noexcept
{
    return seed ^ key.hash();
}

Piece Piece::mark(QString punctuation)
{
    Piece p;
    p.m_punctuation = std::move(punctuation);
    return p;
}

Piece Piece::phoneGroups(PhoneGroups words)
{
    Piece p;
    p.m_words = std::move(words);
    return p;
}

Unit::Unit(QString text, Phones phones, QString wordClass, std::optional<Phones> finalForm, bool joined)
    : m_text(std::move(text))
    , m_phones(std::move(phones))
    , m_wordClass(std::move(wordClass))
    , m_finalForm(std::move(finalForm))
    , m_joined(joined)
{
}

Phonemized::Phonemized(QStringList symbols, QList<int> ids, QList<int> stress)
    : m_symbols(std::move(symbols))
    , m_ids(std::move(ids))
    , m_stress(std::move(stress))
{
    // Checked in debug builds only; the caller must pass lists of equal length.
    Q_ASSERT(m_symbols.size() == m_ids.size() && m_ids.size() == m_stress.size());
}

QString Phonemized::text() const
{
    QStringList out;
    out.reserve(m_symbols.size());
    // Each position is written through Ph, which puts the stress mark before the symbol.
    for (qsizetype i = 0; i < m_symbols.size(); ++i)
        out.append(Ph{m_symbols.at(i), m_stress.value(i)}.text());
    return out.join(u' ');
}

} // namespace tolvi::pronunciation
