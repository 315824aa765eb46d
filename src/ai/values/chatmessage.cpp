/*
 * Renders messages and tool calls as text, and builds tool calls from what a reply gave.
 * decodeArguments catches a JSON parse error and stores the reason in the call. madeToolCallId
 * derives a repeatable id from the index, name and arguments.
 */
#include "ai/values/chatmessage.h"

#include "ai/values/hash.h"
#include "common/errors.h"
#include "common/text/whitespace.h"

#include <QStringList>

namespace tolvi::ai {

QString ToolCall::toString() const
{
    // The three-argument arg() substitutes in one pass, so a "%2" inside an id stays as it is.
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

ToolCall decodeArguments(QString id, QString name, const json::Value &arguments)
{
    ToolCall call{std::move(id), std::move(name), {}, std::nullopt, std::nullopt};
    const auto notAnObject = QStringLiteral("arguments must be a JSON object");
    if (arguments.isNull())
        return call;
    if (arguments.isObject()) {
        call.input = arguments.toObject();
        return call;
    }
    if (!arguments.isString()) {
        call.argumentsError = notAnObject;
        return call;
    }
    const QString raw = arguments.toString();
    // Blank text counts as a call without arguments: no error is set, and rawArguments stays unset
    // because it is filled only after this test.
    if (text::trim(raw).isEmpty())
        return call;
    call.rawArguments = raw;
    try {
        const json::Value parsed = json::parse(raw);
        if (parsed.isObject())
            call.input = parsed.toObject();
        else
            call.argumentsError = notAnObject;
    } catch (const ParseError &error) {
        call.argumentsError = QStringLiteral("arguments are not valid JSON (%1)").arg(error.reason());
    }
    return call;
}

QString madeToolCallId(qsizetype index, QStringView name, const json::Value &arguments)
{
    const QString argumentsText = arguments.isString() ? arguments.toString() : json::writeCompact(arguments);
    // The NUL keeps the parts apart: without it, name "ab" with "c" and name "a" with "bc" would
    // give the same digest.
    const QString digestInput = name.toString() + QChar(u'\0') + argumentsText;
    return QStringLiteral("call_") + QString::number(index) + QLatin1Char('_') + fnv1a32Hex(digestInput);
}

} // namespace tolvi::ai
