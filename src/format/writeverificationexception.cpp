/*
 * Builds a failed write's message and keeps its parts.
 */
#include "writeverificationexception.h"

#include <utility>

namespace tolvi::format {

// The base initialises first, reading both strings before they are moved.
WriteVerificationException::WriteVerificationException(QString path, QString reason)
    : UserError(QStringLiteral("Write verification failed for %1: %2").arg(path, reason))
    , m_path(std::move(path))
    , m_reason(std::move(reason))
{
}

} // namespace tolvi::format
