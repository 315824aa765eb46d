#pragma once

#include "common/json/json.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <iterator>
#include <optional>

namespace tolvi::ai {

enum class ChatRole { System, User, Assistant, Tool };

struct ChatRoleInfo
{
    ChatRole role;
    QStringView name;
};

inline constexpr ChatRoleInfo chatRoles[] = {
    {ChatRole::System, u"system"},
    {ChatRole::User, u"user"},
    {ChatRole::Assistant, u"assistant"},
    {ChatRole::Tool, u"tool"},
};
static_assert(std::size(chatRoles) == 1 + int(ChatRole::Tool));

inline QStringView name(ChatRole role) { return chatRoles[int(role)].name; }

// One tool call of a reply.
struct ToolCall
{
    // Never empty: the reply decoders make one when the model sent none.
    QString id;
    // Empty when the model sent none.
    QString name;
    // The decoded arguments; empty when they are unusable.
    json::Object input;
    // The arguments exactly as the model sent them, when it sent text.
    std::optional<QString> rawArguments;
    // Why the arguments are unusable, for the tool loop to tell the model.
    std::optional<QString> argumentsError;

    bool operator==(const ToolCall &) const = default;

    // "ToolCall(id, name, {…})", the input as compact JSON.
    QString toString() const;
};

// One message of a conversation.
struct ChatMessage
{
    ChatRole role = ChatRole::User;
    QString content;
    // Only on an assistant message whose reply called tools.
    QList<ToolCall> toolCalls;
    // Only on a tool message: the id of the call it answers.
    QString toolCallId;
    // The provider's own content blocks of an assistant reply, kept so the
    // message goes back to that provider exactly as it came.
    std::optional<json::Array> rawContent;

    bool operator==(const ChatMessage &) const = default;

    // "user: Hello", and " [ToolCall(…), …]" when it called tools.
    QString toString() const;
};

// The tool call for arguments as a reply gave them: an object (Anthropic's
// input), JSON text (OpenAI's arguments) or null. Unusable arguments leave the
// input empty and say why in argumentsError, so the tool loop can tell the
// model instead of failing the whole reply.
ToolCall decodeArguments(QString id, QString name, const json::Value &arguments);

// The id for a call the model sent without one: "call_" + index + "_" + the
// FNV-1a digest of the name, U+0000 and the arguments' text (the text itself,
// or its JSON), so decoding the same reply twice gives the same ids.
QString madeToolCallId(qsizetype index, QStringView name, const json::Value &arguments);

} // namespace tolvi::ai
