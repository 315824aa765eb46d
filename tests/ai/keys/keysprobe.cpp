// A run of the API keys in a process of its own, so that a test can give it
// another session bus (or none) and read everything it printed. Each step
// prints one line: "<step>: ok" or "<step>: <the sentence>".
//
//   ai_keys_probe <preferences file> <step>...
//
// Steps: load, save:<provider>:<key>, remove:<provider>, ask:<model id>,
// lock (locks the keyring's default collection), accounts, file (the SHA-256
// of the preferences file).

#include "ai/apikeyscubit.h"
#include "ai/values/llmexception.h"
#include "ai/secureapikeystore.h"
#include "common/preferences/preferencesstore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QCoroTask>
#include <QProcess>
#include <QStringList>

#include <cstdio>

using namespace tolvi;
using namespace tolvi::ai;

namespace {

// Flushed after each line, because output to a pipe is otherwise held back in a buffer and would
// be lost if the test had to kill the probe.
void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// A save or a remove reports success as nullopt, so "ok" stands for the absence of a sentence.
void sayOutcome(const QString &step, const std::optional<QString> &failure)
{
    say(step + QStringLiteral(": ") + (failure ? *failure : QStringLiteral("ok")));
}

ChatRequest hello(const QString &model)
{
    ChatRequest request;
    request.model = model;
    request.maxTokens = 50;
    ChatMessage message;
    message.content = QStringLiteral("Hello");
    request.messages.append(message);
    return request;
}

// An account whose key is missing is marked, as in "accounts: anthropic(no key)". With no accounts
// the line still appears, with nothing after the colon.
void sayAccounts(const ApiKeysState &state)
{
    QStringList names;
    for (const ProviderAccount &a : state.accounts)
        names.append(name(a.provider).toString() + (a.hasKey ? QString() : QStringLiteral("(no key)")));
    say(QStringLiteral("accounts: ") + names.join(QLatin1Char(',')));
}

// A file that cannot be opened is hashed as empty, so the step still prints its one line and the
// positions of the later lines hold.
void sayFile(const QString &path)
{
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    say(QStringLiteral("file: ") + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

std::unique_ptr<ApiKeysCubit> makeKeys(SecureApiKeyStore &store, data::PreferencesStore &preferences)
{
    return std::make_unique<ApiKeysCubit>(
        store, preferences, [] { return ReasoningEffort::Medium; },
        [] { return std::make_shared<HttpPackageTransport>(std::chrono::seconds(10)); });
}

// Goes to the session bus given by the environment, so inside the wrapper it locks the wrapper's
// keyring and not the user's. With --print-reply dbus-send waits for the answer, and a refusal
// shows in its exit code.
bool lockDefaultCollection()
{
    QProcess p;
    p.start(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
             QStringLiteral("org.freedesktop.Secret.Service.Lock"),
             QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")});
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// Both parameters are copies, since the coroutine still uses them after it has been suspended.
QCoro::Task<int> run(QString preferencesPath, QStringList steps)
{
    data::PreferencesStore preferences(preferencesPath);
    SecureApiKeyStore store;
    // Declared after the preferences and the store it works on, so it is destroyed before them.
    const std::unique_ptr<ApiKeysCubit> keys = makeKeys(store, preferences);
    for (const QString &step : steps) {
        const QStringList parts = step.split(QLatin1Char(':'));
        const QString verb = parts.front();
        // The try sits inside the loop, so a step that fails prints its sentence and the following
        // steps still run.
        try {
            if (verb == u"load") {
                QCoro::Task<void> loading = keys->load();
                co_await loading;
                sayOutcome(verb, std::nullopt);
            } else if (verb == u"save") {
                const ApiProvider provider = *apiProviderByName(parts.value(1));
                // No address is given, so the provider's default is used, which the tests redirect
                // in the preferences file. The key is the third part of the step and therefore
                // must not contain a colon.
                QCoro::Task<std::optional<QString>> saving = keys->save(provider, std::nullopt, parts.value(2));
                const std::optional<QString> failure = co_await saving;
                sayOutcome(verb, failure);
            } else if (verb == u"remove") {
                QCoro::Task<std::optional<QString>> removing = keys->remove(*apiProviderByName(parts.value(1)));
                const std::optional<QString> failure = co_await removing;
                sayOutcome(verb, failure);
            } else if (verb == u"ask") {
                // A model id has a colon of its own, so the split parts will not do:
                // "ask:anthropic:claude-haiku-5-5" less its first four characters is the whole id.
                const QString model = step.mid(4);
                LlmClient *client = keys->clientFor(model);
                // There is no client when the model's provider has no account. The step prints its
                // line and the run goes on with the next one.
                if (!client) {
                    sayOutcome(verb, QString::fromUtf8("no client"));
                    continue;
                }
                QCoro::Task<ChatResponse> asking = client->send(hello(model));
                // The answer is not printed; getting past this line without an exception is what
                // counts as success.
                const ChatResponse response = co_await asking;
                sayOutcome(verb, std::nullopt);
            } else if (verb == u"lock") {
                sayOutcome(verb, lockDefaultCollection() ? std::nullopt : std::optional<QString>(verb));
            } else if (verb == u"file") {
                sayFile(preferencesPath);
            } else if (verb == u"accounts") {
                // Prints what is in memory at this point, so the result depends on the load, save
                // and remove steps before it.
                sayAccounts(keys->state());
            }
        } catch (const UserError &e) {
            sayOutcome(verb, e.message());
        }
    }
    co_return 0;
}

} // namespace

// The exit code does not tell how the steps went: a run that reaches its end returns 0, and the
// test reads the printed lines. Without a preferences file there is nothing to run, and the code
// is 2.
int main(int argc, char **argv)
{
    // Has to exist before the steps run, as the network replies and the waiting in waitFor need
    // its event loop.
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    const QString preferences = arguments.takeFirst();
    return QCoro::waitFor(run(preferences, arguments));
}
