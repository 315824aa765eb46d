/*
 * Turns a failure into one finished sentence for the writer, and keeps the file, line and reason
 * of a parse failure beside it.
 */
#include "errors.h"

#include <utility>

namespace tolvi {

UserError::UserError(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{
}

namespace {

QString parseMessage(const QString &file, int line, const QString &reason)
{
    QString where = file.isEmpty() ? QStringLiteral("the text") : u'\u201C' + file + u'\u201D';
    QString text = line > 0 ? QStringLiteral("Could not read %1 at line %2: %3").arg(where).arg(line).arg(reason)
                            : QStringLiteral("Could not read %1: %2").arg(where, reason);
    if (!text.endsWith(u'.'))
        text += u'.';
    return text;
}

} // namespace

// The base is built first, from references, so file and reason are read before the members move
// them away.
ParseError::ParseError(QString file, int line, QString reason)
    : UserError(parseMessage(file, line, reason))
    , m_file(std::move(file))
    , m_line(line)
    , m_reason(std::move(reason))
{
}

} // namespace tolvi
