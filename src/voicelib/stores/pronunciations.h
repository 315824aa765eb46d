#pragma once

#include <QList>
#include <QString>

namespace tolvi::voicelib {

struct Pronunciation
{
    QString word; // as written
    QString say;  // how to say it

    bool operator==(const Pronunciation &) const = default;
};

// The project's pronunciations of single words, in their stored order.
class Pronunciations
{
public:
    Pronunciations() = default;
    explicit Pronunciations(QList<Pronunciation> entries) : m_entries(std::move(entries)) {}

    const QList<Pronunciation> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }

    // The text with every listed word that stands on its own (no letter or
    // digit on either side) replaced by its spoken form, ignoring case; the
    // longer of two words starting at one place wins. Blank words are
    // skipped, and a word's pattern characters match only themselves.
    QString apply(const QString &text) const;

    bool operator==(const Pronunciations &) const = default;

private:
    QList<Pronunciation> m_entries;
};

} // namespace tolvi::voicelib
