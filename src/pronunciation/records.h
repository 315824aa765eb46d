#pragma once

#include "normaliser/phones.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The small immutable records the pronunciation pipeline passes between its
// steps. The phone value and the error type are the normaliser's own, so that
// inline pronunciations and the engine speak one language.
namespace tolvi::pronunciation {

using normaliser::Ph;
using normaliser::PhonemizeError;
using normaliser::qHash;
using Phones = QList<Ph>;
using PhoneGroups = QList<Phones>;

// The one error for a text that yields no phone at all.
class NothingToPronounce : public PhonemizeError
{
public:
    NothingToPronounce();
};

// One written pronunciation of the exceptions table: either ARPAbet symbols or
// IPA phones, never both and never neither.
class Entry
{
public:
    static Entry fromArpabet(QStringList symbols);
    static Entry fromPhones(Phones phones);

    const std::optional<QStringList> &arpabet() const { return m_arpabet; }
    const std::optional<Phones> &phones() const { return m_phones; }
    friend bool operator==(const Entry &, const Entry &) = default;

private:
    Entry() = default;
    std::optional<QStringList> m_arpabet;
    std::optional<Phones> m_phones;
};

// Key of a multi-word table entry. The hash is computed once, over the words
// in order, because the phrase matcher hashes the same keys many times.
class WordsKey
{
public:
    explicit WordsKey(QStringList words);

    const QStringList &words() const { return m_words; }
    size_t hash() const { return m_hash; }
    friend bool operator==(const WordsKey &a, const WordsKey &b) { return a.m_words == b.m_words; }

private:
    QStringList m_words;
    size_t m_hash;
};
size_t qHash(const WordsKey &key, size_t seed = 0) noexcept;

// A punctuation mark, or the phone groups (one per spoken word) of a run of
// words.
class Piece
{
public:
    static Piece mark(QString punctuation);
    static Piece phoneGroups(PhoneGroups words);

    bool isPunctuation() const { return m_punctuation.has_value(); }
    const std::optional<QString> &punctuation() const { return m_punctuation; }
    const std::optional<PhoneGroups> &words() const { return m_words; }
    friend bool operator==(const Piece &, const Piece &) = default;

private:
    Piece() = default;
    std::optional<QString> m_punctuation;
    std::optional<PhoneGroups> m_words;
};

// One word, or one matched phrase (its words joined by single spaces), of a
// clause. Only the phones change, while the clause is stressed and linked.
class Unit
{
public:
    Unit(QString text, Phones phones, QString wordClass, std::optional<Phones> finalForm = std::nullopt,
         bool joined = false);

    const QString &text() const { return m_text; }
    const Phones &phones() const { return m_phones; }
    void setPhones(Phones phones) { m_phones = std::move(phones); }
    // "u", "uf", "ur", "s", "ss", "si", "pf", "p", or "c" for a content word.
    const QString &wordClass() const { return m_wordClass; }
    // The phones a function word or phrase takes when it carries the stress of
    // its clause.
    const std::optional<Phones> &finalForm() const { return m_finalForm; }
    // Followed the word before after a hyphen with no space between them.
    bool joined() const { return m_joined; }
    friend bool operator==(const Unit &, const Unit &) = default;

private:
    QString m_text;
    Phones m_phones;
    QString m_wordClass;
    std::optional<Phones> m_finalForm;
    bool m_joined;
};

// What the speech model is fed: one symbol, id and stress id per position.
// The lists are only ever handed out as const references.
class Phonemized
{
public:
    // The three lists must have the same length.
    Phonemized(QStringList symbols, QList<int> ids, QList<int> stress);

    const QStringList &symbols() const { return m_symbols; }
    const QList<int> &ids() const { return m_ids; }
    const QList<int> &stress() const { return m_stress; }
    // Every symbol, "ˈ" before it for stress 1 and "ˌ" for 2, joined by single
    // spaces; "" for an empty result.
    QString text() const;
    friend bool operator==(const Phonemized &, const Phonemized &) = default;

private:
    QStringList m_symbols;
    QList<int> m_ids;
    QList<int> m_stress;
};

} // namespace tolvi::pronunciation
