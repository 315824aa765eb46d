/*
 * Turns token counts into one line of text, converting the numbers first because the
 * three-argument arg() takes strings.
 */
#include "ai/values/llmclient.h"

namespace tolvi::ai {

QString Usage::toString() const
{
    return QStringLiteral("Usage(in %1, out %2, cached %3)")
        .arg(QString::number(inputTokens), QString::number(outputTokens), QString::number(cacheReadInputTokens));
}

} // namespace tolvi::ai
