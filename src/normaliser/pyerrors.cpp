/*
 * Builds both exceptions with their UTF-8 text ready, so that what() only has to return a pointer.
 */
#include "pyerrors.h"

namespace tolvi::normaliser {

FormatError::FormatError(QString message, QString source)
    : m_message(std::move(message)), m_source(std::move(source)),
      m_utf8((m_message + QStringLiteral(": ") + m_source).toUtf8())
{
}

RangeError::RangeError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

} // namespace tolvi::normaliser
