// Any JSON reply through both chat formats' decoders, and any value as tool
// arguments. Decoding never throws; every tool call has an id; decoding the
// same reply twice gives the same response (made ids included); arguments
// are either decoded into an object or say why not; counts are never
// negative. Then the response is checked for a safety stop and, as an
// assistant message, encoded back into both request formats.
#include "ai/anthropicclient.h"
#include "ai/values/chatmessage.h"
#include "ai/values/llmexception.h"
#include "ai/openaiclient.h"
#include "common/errors.h"
#include "common/json/json.h"
#include "common/text/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tolvi;
using namespace tolvi::ai;

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "ai_reply_decoders: %s\n", what);
        std::abort();
    }
}

void checkResponse(const ChatResponse &response)
{
    check(response.usage.inputTokens >= 0 && response.usage.outputTokens >= 0
              && response.usage.cacheReadInputTokens >= 0,
          "a negative count");
    for (const ToolCall &call : response.toolCalls) {
        check(!call.id.isEmpty(), "a tool call without an id");
        check(call.input.isEmpty() || !call.argumentsError, "arguments both decoded and unusable");
    }
    try {
        (void)LlmRefusedException::check(response);
    } catch (const LlmRefusedException &) {
        check(response.stopReason == StopReason::ContentFilter, "a refusal without a safety stop");
    }
    ChatRequest again;
    again.model = QStringLiteral("m");
    again.messages = {response.asMessage()};
    (void)AnthropicMessagesFormat::encodeRequest(again);
    (void)OpenAiChatFormat::encodeRequest(again, {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text =
        text::decodeUtf8Lenient(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    json::Value value;
    try {
        value = json::parse(text);
    } catch (const ParseError &) {
        value = json::Value(text); // arguments as the text they came as
    }

    const ToolCall call = decodeArguments(QStringLiteral("id"), QStringLiteral("name"), value);
    check(call.input.isEmpty() || !call.argumentsError, "arguments both decoded and unusable");
    check(madeToolCallId(0, u"n", value) == madeToolCallId(0, u"n", value), "made ids differ");

    if (!value.isObject())
        return 0;
    const json::Object reply = value.toObject();
    const ChatResponse anthropic = AnthropicMessagesFormat::decodeResponse(reply);
    check(anthropic == AnthropicMessagesFormat::decodeResponse(reply), "Anthropic decoding is not stable");
    checkResponse(anthropic);
    const ChatResponse openai = OpenAiChatFormat::decodeResponse(reply);
    check(openai == OpenAiChatFormat::decodeResponse(reply), "chat-completions decoding is not stable");
    checkResponse(openai);
    return 0;
}
