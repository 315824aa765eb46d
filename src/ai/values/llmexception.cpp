/*
 * Carries a failure's message with an optional HTTP status and raw text, and turns a filtered
 * reply into such an exception. The derived types add no data of their own. Handlers tell them
 * apart by type.
 */
#include "ai/values/llmexception.h"

namespace tolvi::ai {

LlmException::LlmException(QString message, std::optional<int> statusCode, std::optional<QString> body)
    : UserError(std::move(message))
    , m_statusCode(statusCode)
    , m_body(std::move(body))
{
}

QString LlmException::toString() const
{
    const QString status = m_statusCode ? QString::number(*m_statusCode) : QStringLiteral("-");
    return QStringLiteral("LlmException(%1): %2").arg(status, message());
}

// Sets neither status nor body, so toString gives "LlmException(-): Cancelled."
LlmCancelledException::LlmCancelledException()
    : LlmException(QStringLiteral("Cancelled."))
{
}

NeedsFullAiException::NeedsFullAiException(QString message)
    : LlmException(std::move(message))
{
}

// Returns a reference to the argument itself, so the result lasts no longer than the reply passed
// in.
const ChatResponse &LlmRefusedException::check(const ChatResponse &response)
{
    if (response.stopReason != StopReason::ContentFilter)
        return response;
    throw LlmRefusedException(
        QStringLiteral("The model’s safety filter stopped the reply partway, so nothing from it was "
                       "kept. With fiction this is often a false alarm (weapons, drugs, disease, "
                       "violence). Try again, reword what it was asked (a synopsis, say), or pick "
                       "another model for this in Settings ▸ AI."),
        std::nullopt, response.content);
}

} // namespace tolvi::ai
