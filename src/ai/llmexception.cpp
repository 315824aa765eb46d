/*
 * Builds the AI request errors. A cancellation is itself an `LlmException`, so a handler for the
 * base type catches it too.
 */
#include "llmexception.h"

namespace tolvi::ai {

LlmException::LlmException(QString message, std::optional<int> statusCode, std::optional<QString> body)
    : UserError(std::move(message))
    , m_statusCode(statusCode)
    , m_body(std::move(body))
{
}

// Gives "LlmException(404): message", or "-" in place of the number when there was no status.
QString LlmException::toString() const
{
    const QString status = m_statusCode ? QString::number(*m_statusCode) : QStringLiteral("-");
    return QStringLiteral("LlmException(%1): %2").arg(status, message());
}

LlmCancelledException::LlmCancelledException()
    : LlmException(QStringLiteral("Cancelled."))
{
}

NeedsFullAiException::NeedsFullAiException(QString message)
    : LlmException(std::move(message))
{
}

} // namespace tolvi::ai
