#pragma once

#include "ai/values/llmexception.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <iterator>
#include <optional>

namespace tolvi::ai {

// One reply of the JSON transport: the status and the whole body as text.
struct HttpResponse
{
    int statusCode = 0;
    QString body;

    bool operator==(const HttpResponse &) const = default;
};

// A model provider the writer can pay with a key of their own. The member
// name is the stored name: the key's name in the secure store, the key of
// "ai.providers" and the prefix of provider model ids.
enum class ApiProvider { Anthropic, OpenAi, Gemini, DeepSeek, OpenRouter, Custom };

struct ApiProviderInfo
{
    ApiProvider provider;
    QStringView name;
    const char *label;
    QStringView chatPath;
    QStringView modelsPath;
};

inline constexpr ApiProviderInfo apiProviders[] = {
    {ApiProvider::Anthropic, u"anthropic", "Anthropic", u"/v1/messages", u"/v1/models?limit=1000"},
    {ApiProvider::OpenAi, u"openai", "OpenAI", u"/v1/chat/completions", u"/v1/models"},
    {ApiProvider::Gemini, u"gemini", "Google Gemini", u"/chat/completions", u"/models"},
    {ApiProvider::DeepSeek, u"deepseek", "DeepSeek", u"/chat/completions", u"/models"},
    {ApiProvider::OpenRouter, u"openrouter", "OpenRouter", u"/chat/completions", u"/models"},
    {ApiProvider::Custom, u"custom", "Other (OpenAI-compatible)", u"/v1/chat/completions", u"/v1/models"},
};
static_assert(std::size(apiProviders) == 1 + int(ApiProvider::Custom));

inline QStringView name(ApiProvider provider) { return apiProviders[int(provider)].name; }
inline QString label(ApiProvider provider) { return QString::fromUtf8(apiProviders[int(provider)].label); }
inline QStringView chatPath(ApiProvider provider) { return apiProviders[int(provider)].chatPath; }
inline QStringView modelsPath(ApiProvider provider) { return apiProviders[int(provider)].modelsPath; }

// The provider's public API root; empty for a custom server, whose address
// the writer gives. The root wiring may point a provider elsewhere.
QUrl defaultBase(ApiProvider provider);
void setDefaultBase(ApiProvider provider, const QUrl &base);
// Where the writer makes a key; empty for a custom server.
QUrl keyPage(ApiProvider provider);

// Exact, case-sensitive member name, or none.
std::optional<ApiProvider> apiProviderByName(QStringView name);

// "anthropic:" + the provider's own id.
QString providerModelId(ApiProvider provider, QStringView modelId);
// The provider and its own id (everything after the first colon), or none
// for a relay id: no colon, a colon first, or a prefix that names no provider.
std::optional<QPair<ApiProvider, QString>> splitProviderModelId(QStringView modelId);

// The request headers each provider wants, in the order they are sent. The
// key only ever goes in a header.
QList<QPair<QString, QString>> providerHeaders(ApiProvider provider, const std::optional<QString> &key);

// The provider's own error sentence from a reply body, trimmed and cut to
// 240 characters plus "…", or none.
std::optional<QString> providerErrorMessage(QStringView body);

// The exception for a provider's error reply, for the caller to throw;
// `label` names the provider (or a custom server's host) in the sentence.
LlmException providerHttpError(const HttpResponse &response, const QString &label);

// The relay's wording of an error reply; the writer's own server uses it too.
LlmException relayHttpError(const HttpResponse &response);

// The base's text without its trailing "/"s, then the path (which may carry a
// query).
QUrl joinUrl(const QUrl &base, QStringView pathAndQuery);

} // namespace tolvi::ai
