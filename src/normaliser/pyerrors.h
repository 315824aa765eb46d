#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tolvi::normaliser {

// A text that does not have the form asked for: a pattern the translator or the
// engine refuses, or a text that is not an integer. message() is the short
// reason ("invalid literal for int()"), source() the whole text that was given.
// These are defects of the caller's constants or checks, not sentences for a
// writer, so they are not UserErrors.
class FormatError : public std::exception
{
public:
    FormatError(QString message, QString source);

    QString message() const { return m_message; }
    QString source() const { return m_source; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QString m_source;
    QByteArray m_utf8;
};

// An index outside what the text or match has: a group number above the
// pattern's group count, a start offset outside the text, a pattern cut short
// inside an escape, or reading a group that did not take part.
class RangeError : public std::exception
{
public:
    explicit RangeError(QString message);

    QString message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace tolvi::normaliser
