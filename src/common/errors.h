#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace tolvi {

// A failure the writer sees: message() is one complete sentence that says what
// failed and what to do. Logic throws it; state holders catch it and show it.
class UserError : public std::exception
{
public:
    explicit UserError(QString message);

    QString message() const { return m_message; }
    // The message in UTF-8, owned by this object.
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A file (or text) that could not be read: names the file and the 1-based line.
// line 0 means the failure has no single line (for example bad UTF-8 bytes).
class ParseError : public UserError
{
public:
    ParseError(QString file, int line, QString reason);

    QString file() const { return m_file; }
    int line() const { return m_line; }
    QString reason() const { return m_reason; }

private:
    QString m_file;
    int m_line;
    QString m_reason;
};

// An operation that needs a state the system is not in, such as an open project.
class StateError : public UserError
{
public:
    using UserError::UserError;
};

} // namespace tolvi
