/*
 * Renders tool calls and messages as text; a message lists its calls through ToolCall::toString.
 */
#include "chatmessage.h"

#include <QStringList>

namespace tolvi::ai {

QString ToolCall::toString() const
{
    // One arg() call with all three texts fills the places in a single pass, so a "%1" inside the
    // JSON stays as written.
    return QStringLiteral("ToolCall(%1, %2, %3)").arg(id, name, json::writeCompact(json::Value(input)));
}

QString ChatMessage::toString() const
{
    QString text = ai::name(role).toString() + QStringLiteral(": ") + content;
    if (!toolCalls.isEmpty()) {
        QStringList calls;
        for (const ToolCall &call : toolCalls)
            calls.append(call.toString());
        text += QStringLiteral(" [") + calls.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return text;
}

} // namespace tolvi::ai
