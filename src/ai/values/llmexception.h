#pragma once

#include "ai/values/llmclient.h"
#include "common/errors.h"

#include <QString>

#include <optional>

namespace tolvi::ai {

// Every failure the AI layer reports. `message()` is one complete sentence
// (or two) that screens show unchanged.
class LlmException : public UserError
{
public:
    explicit LlmException(QString message, std::optional<int> statusCode = std::nullopt,
                          std::optional<QString> body = std::nullopt);

    // The HTTP status, when a reply came.
    std::optional<int> statusCode() const { return m_statusCode; }
    // The raw reply text, or the text of the failure behind it, for the run log.
    std::optional<QString> body() const { return m_body; }

    // "LlmException(429): The AI service is busy…", "-" without a status.
    QString toString() const;

private:
    std::optional<int> m_statusCode;
    std::optional<QString> m_body;
};

// The writer cancelled: holders tell it apart by type and end the job as
// stopped rather than failed.
class LlmCancelledException : public LlmException
{
public:
    LlmCancelledException();
};

// A request that needs the Full AI mode was made in the AI editing mode.
class NeedsFullAiException : public LlmException
{
public:
    explicit NeedsFullAiException(QString message = QStringLiteral("That needs Full AI. Switch in Manage?"));
};

// The provider declined to answer (a safety refusal); the message says so.
class LlmRefusedException : public LlmException
{
public:
    using LlmException::LlmException;

    // The reply unchanged, unless the safety filter stopped it: then the
    // partial text goes only to `body`, never to the caller as an answer.
    static const ChatResponse &check(const ChatResponse &response);
};

// The current model's client cannot offer tools, so no project-wide request
// can run; paragraph requests still can.
class ToolsUnsupportedException : public LlmException
{
public:
    using LlmException::LlmException;
};

} // namespace tolvi::ai
