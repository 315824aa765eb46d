#pragma once

#include "ai/values/apiprovider.h"
#include "common/state/cubit.h"
#include "common/state/lifetime.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvi::shell {
class SafeTextField;
class Spinner;
} // namespace tolvi::shell

namespace tolvi::ai {

class ApiKeysCubit;
struct ApiKeysState;

// "Your own API keys" ("apiKeys.screen"): one row per provider in the
// providers' order ("apiKeys." + name), each telling whether the writer has
// an account there and whether its key is still in the keychain; a row opens
// the provider's sheet. It keeps nothing of its own and rebuilds on every
// state of the holder. UI thread.
class ApiKeysScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ApiKeysScreen(ApiKeysCubit &keys, QWidget *parent = nullptr);

private:
    void rebuild(const ApiKeysState &state);

    ApiKeysCubit &m_keys;
    QVBoxLayout *m_rows = nullptr;
    QList<QWidget *> m_built;
    Subscription m_subscription;
};

// One provider's sheet: its key page, for a custom server the address and an
// optional model name, the key (never the stored one), and the buttons that
// check and save or remove it. A save runs to its end even when the sheet
// closes first; only an open sheet takes its answer.
class ProviderSheet : public QWidget
{
    Q_OBJECT
public:
    ProviderSheet(ApiKeysCubit &keys, ApiProvider provider, QWidget *parent = nullptr);

    bool busy() const { return m_busy; }

private:
    QCoro::Task<void> save();
    QCoro::Task<void> remove();
    void setBusy(bool busy);
    void showError(const QString &sentence);
    void close();

    ApiKeysCubit &m_keys;
    ApiProvider m_provider;
    shell::SafeTextField *m_base = nullptr;
    shell::SafeTextField *m_key = nullptr;
    shell::SafeTextField *m_model = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_save = nullptr;
    shell::Spinner *m_spinner = nullptr;
    bool m_busy = false;
    Lifetime m_lifetime;
};

// Opens the provider's sheet at the bottom of `context`'s window, as tall as
// its content, with a drag handle; completes when it closes.
QCoro::Task<void> showProviderSheet(QWidget *context, ApiKeysCubit &keys, ApiProvider provider);

// The address the writer typed for a custom server, read leniently (a bare
// "localhost:11434" is an http address); none when blank or unreadable.
std::optional<QUrl> lenientServerAddress(const QString &typed);

} // namespace tolvi::ai
