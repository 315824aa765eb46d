/*
 * Holds what differs between the own-key providers: base address, key page, request headers and
 * the wording of failures. Tables are indexed by the provider's enum value, and model ids carry
 * the provider's name as a prefix that is joined and split here. A failed HTTP response becomes an
 * LlmException whose sentence is chosen by status code, with separate wording for a provider and
 * for the relay. The base addresses are the only state that changes, and a lock guards them.
 */
#include "ai/values/apiprovider.h"

#include "common/errors.h"
#include "common/json/json.h"
#include "common/text/whitespace.h"

#include <QReadWriteLock>

namespace tolvi::ai {

namespace {

struct ProviderAddresses
{
    // Indexed by int(provider), so the order must follow the enumerators. An entry left out at the
    // end would become an empty QUrl without a compile error. The last provider has no built-in
    // address.
    QUrl bases[std::size(apiProviders)] = {
        QUrl(QStringLiteral("https://api.anthropic.com")),
        QUrl(QStringLiteral("https://api.openai.com")),
        QUrl(QStringLiteral("https://generativelanguage.googleapis.com/v1beta/openai")),
        QUrl(QStringLiteral("https://api.deepseek.com")),
        QUrl(QStringLiteral("https://openrouter.ai/api/v1")),
        QUrl(),
    };
    QReadWriteLock lock;
};

ProviderAddresses &addresses()
{
    // Built on the first call, and C++ makes that initialisation safe when several threads arrive
    // at once.
    static ProviderAddresses table;
    return table;
}

const char *const keyPages[] = {
    "https://console.anthropic.com/settings/keys",
    "https://platform.openai.com/api-keys",
    "https://aistudio.google.com/apikey",
    "https://platform.deepseek.com/api_keys",
    "https://openrouter.ai/keys",
    "",
};
static_assert(std::size(keyPages) == std::size(apiProviders));

constexpr qsizetype maxProviderMessage = 240;

} // namespace

QUrl defaultBase(ApiProvider provider)
{
    ProviderAddresses &table = addresses();
    QReadLocker locker(&table.lock);
    // The returned copy is made before the locker is destroyed, so a concurrent setDefaultBase
    // cannot change it halfway.
    return table.bases[int(provider)];
}

// Replaces the address for the whole process; URLs a caller already took from defaultBase keep the
// old one.
void setDefaultBase(ApiProvider provider, const QUrl &base)
{
    ProviderAddresses &table = addresses();
    QWriteLocker locker(&table.lock);
    table.bases[int(provider)] = base;
}

QUrl keyPage(ApiProvider provider)
{
    // A provider with an empty entry in the table gives an empty QUrl.
    return QUrl(QString::fromLatin1(keyPages[int(provider)]));
}

std::optional<ApiProvider> apiProviderByName(QStringView name)
{
    for (const ApiProviderInfo &info : apiProviders)
        if (info.name == name)
            return info.provider;
    return std::nullopt;
}

QString providerModelId(ApiProvider provider, QStringView modelId)
{
    return name(provider).toString() + QLatin1Char(':') + modelId.toString();
}

std::optional<QPair<ApiProvider, QString>> splitProviderModelId(QStringView modelId)
{
    const qsizetype colon = modelId.indexOf(u':');
    // Covers both a missing colon (-1) and an empty provider name (0).
    if (colon <= 0)
        return std::nullopt;
    const std::optional<ApiProvider> provider = apiProviderByName(modelId.first(colon));
    if (!provider)
        return std::nullopt;
    // Only the first colon separates, so for a provider named p the id "p:a:b" gives the model
    // "a:b", and "p:" gives an empty model.
    return QPair<ApiProvider, QString>(*provider, modelId.sliced(colon + 1).toString());
}

QList<QPair<QString, QString>> providerHeaders(ApiProvider provider, const std::optional<QString> &key)
{
    QList<QPair<QString, QString>> headers;
    // Dereferences the key, so it may be called only after the key is known to be present.
    const auto bearer = [&] { return QStringLiteral("Bearer ") + *key; };
    switch (provider) {
    case ApiProvider::Anthropic:
        if (key)
            headers.append({QStringLiteral("x-api-key"), *key});
        headers.append({QStringLiteral("anthropic-version"), QStringLiteral("2026-10-21")});
        break;
    case ApiProvider::OpenRouter:
        if (key)
            headers.append({QStringLiteral("Authorization"), bearer()});
        headers.append({QStringLiteral("X-Title"), QStringLiteral("Tolvi")});
        break;
    default:
        // An empty key counts as no key here, so no Authorization header with a bare "Bearer "
        // goes out.
        if (key && !key->isEmpty())
            headers.append({QStringLiteral("Authorization"), bearer()});
        break;
    }
    return headers;
}

std::optional<QString> providerErrorMessage(QStringView body)
{
    json::Value root;
    try {
        root = json::parse(body);
    } catch (const ParseError &) {
        // A body that is not JSON, such as a proxy's HTML page, simply has no message to show.
        return std::nullopt;
    }
    if (!root.isObject())
        return std::nullopt;
    const json::Object &object = root.toObject();
    // Three shapes are understood: {"error":{"message":"Bad"}}, {"error":"Bad"} and
    // {"message":"Bad"} all give "Bad". Once "error" is an object, the top-level "message" is no
    // longer tried.
    const json::Value &error = object.value(u"error");
    json::Value found;
    if (error.isObject())
        found = error.toObject().value(u"message");
    else if (error.isString())
        found = error;
    else
        found = object.value(u"message");
    if (!found.isString())
        return std::nullopt;
    QString message = text::trim(found.toString());
    if (message.isEmpty())
        return std::nullopt;
    // The limit counts UTF-16 units before the ellipsis, so a message of 300 comes out as 241.
    if (message.size() > maxProviderMessage)
        message = message.first(maxProviderMessage) + QChar(u'\u2026');
    return message;
}

LlmException providerHttpError(const HttpResponse &response, const QString &label)
{
    const int status = response.statusCode;
    const std::optional<QString> own = providerErrorMessage(response.body);
    // Searched in the raw body, so it works even when no message can be parsed out. It separates a
    // 429 for spent credit, where waiting does not help, from a 429 for rate limiting.
    const bool quota = response.body.contains(u"insufficient_quota") || response.body.contains(u"credit balance");
    QString sentence;
    bool appendOwn = false;
    // The order matters: the quota case must come before the plain 429, and 529 before the final
    // branch, which takes every other status from 500 up. A status such as 400 falls to the
    // "turned the request down" branch.
    if (status == 401 || status == 403) {
        sentence = QStringLiteral("The %1 key was not accepted. Check it in Settings \u25b8 AI \u25b8 Your own API keys.")
                       .arg(label);
    } else if (status == 402) {
        sentence = QStringLiteral("Your %1 account is out of credit or has no billing set up.").arg(label);
        appendOwn = true;
    } else if (status == 429 && quota) {
        sentence = QStringLiteral("Your %1 account is out of credit or over its spending limit.").arg(label);
        appendOwn = true;
    } else if (status == 404) {
        sentence = QStringLiteral("%1 does not offer that model to your key. Pick another in Settings \u25b8 AI \u25b8 Model.")
                       .arg(label);
        appendOwn = true;
    } else if (status == 413) {
        sentence = QStringLiteral("That request is too large for the model. Try a smaller scope.");
    } else if (status == 429) {
        sentence = QStringLiteral("Your %1 key is being rate-limited. Try again in a minute.").arg(label);
    } else if (status == 529) {
        sentence = QStringLiteral("%1 is overloaded right now. Try again in a minute.").arg(label);
    } else if (status < 500) {
        sentence = QStringLiteral("%1 turned the request down (error %2).").arg(label).arg(status);
        appendOwn = true;
    } else {
        sentence = QStringLiteral("%1 is having trouble. Try again later.").arg(label);
    }
    // The provider's own words are added only where they can explain the refusal, as in "...
    // (error 400). (Bad field)". The other sentences stand alone.
    if (appendOwn && own)
        sentence += QStringLiteral(" (") + *own + QLatin1Char(')');
    return LlmException(sentence, status, response.body);
}

// Nothing from the response body enters the sentence; the exception still carries the status and
// the raw body.
LlmException relayHttpError(const HttpResponse &response)
{
    const int status = response.statusCode;
    QString sentence;
    if (status == 401 || status == 403)
        sentence = QStringLiteral("The AI service did not accept this app's key. Try again in a moment.");
    else if (status == 413)
        sentence = QStringLiteral("That request is too large for the model. Try a smaller scope.");
    else if (status == 429)
        sentence = QStringLiteral("The AI service is busy. Try again in a minute.");
    else if (status < 500)
        sentence = QStringLiteral("The AI service turned the request down (error %1).").arg(status);
    else
        sentence = QStringLiteral("The AI service is having trouble. Try again later.");
    return LlmException(sentence, status, response.body);
}

QUrl joinUrl(const QUrl &base, QStringView pathAndQuery)
{
    QString text = base.toString();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text + pathAndQuery.toString());
}

} // namespace tolvi::ai
