#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>

// The phone value and the small phone helpers that the normaliser shares with
// the pronunciation engine, which builds on this library.
namespace tolvi::normaliser {

// One phone of the engine's inventory with its stress: 0 none, 1 primary,
// 2 secondary.
struct Ph
{
    QString phone;
    int stress = 0;

    // "ˈ" before a primary and "ˌ" before a secondary stress, then the phone.
    QString text() const;
    friend bool operator==(const Ph &, const Ph &) = default;
};
size_t qHash(const Ph &ph, size_t seed = 0) noexcept;

// The pronunciation engine's error; the inline-pronunciation step of the
// normaliser catches it and nothing else. The text form is "PhonemizeError: "
// followed by the message.
class PhonemizeError : public std::exception
{
public:
    explicit PhonemizeError(QString message);
    QString message() const { return m_message; }
    QString text() const { return QStringLiteral("PhonemizeError: ") + m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The twelve marks that become punctuation tokens, in inventory order:
// , . ? ! ; : " ' ( ) — …
const QStringList &punctuationSet();
bool isPunctuationMark(QStringView mark);

// True when the list is not empty and every symbol is an ARPAbet consonant or
// an ARPAbet vowel followed by a stress digit 0, 1 or 2.
bool isArpabet(const QStringList &symbols);

} // namespace tolvi::normaliser
