/*
 * Shows one row for each API provider and, on a tap, a sheet in which that provider's key is
 * added, replaced or removed. The page is drawn from the state of the keys holder and rebuilt on
 * each notice from it. The sheet reads that state once when it is built and then calls the
 * holder's save or remove. Each call answers with an optional sentence: none means success and
 * closes the sheet, while a sentence is shown in it. The sheet never touches the page, whose rows
 * change only through the holder's notices.
 */
#include "apikeysscreen.h"

#include "ai/apikeyscubit.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/spinner.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvi::ai {

namespace {

constexpr QChar keyGlyph(0xE73C);   // vpn_key
constexpr QChar checkGlyph(0xE86C); // check_circle
constexpr QChar errorGlyph(0xE000); // error
constexpr QChar copyGlyph(0xE14D);  // content_copy

// The subtitle of a provider that has no account yet. The switch has no default branch, so a
// compiler can warn when a new provider is not handled; such a value would get an empty subtitle.
QString description(ApiProvider provider)
{
    switch (provider) {
    case ApiProvider::Anthropic:
        return QStringLiteral("Claude: Opus, Sonnet, Haiku");
    case ApiProvider::OpenAi:
        return QStringLiteral("GPT models");
    case ApiProvider::Gemini:
        return QStringLiteral("Gemini models, from Google AI Studio");
    case ApiProvider::DeepSeek:
        return QStringLiteral("DeepSeek models");
    case ApiProvider::OpenRouter:
        return QStringLiteral("One key for hundreds of models");
    case ApiProvider::Custom:
        return QStringLiteral("LM Studio, Ollama, llama.cpp or a company gateway");
    }
    return {};
}

// Only a count of exactly 1 takes the singular: 0 gives "0 models" and 1 gives "1 model".
QString modelCount(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" model") : QStringLiteral(" models"));
}

QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setProperty("tolviRole", QStringLiteral("muted"));
    return label;
}

} // namespace

std::optional<QUrl> lenientServerAddress(const QString &typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // An address without a scheme is a server on the writer's own network.
    const QUrl url(text.contains(u"://") ? text : QStringLiteral("http://") + text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

ApiKeysScreen::ApiKeysScreen(ApiKeysCubit &keys, QWidget *parent)
    : QWidget(parent)
    , m_keys(keys)
{
    setObjectName(QStringLiteral("apiKeys.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(shell::pageBar(this, QStringLiteral("Your own API keys"), QStringLiteral("apiKeys")));
    QVBoxLayout *column = shell::scrollingColumn(this);
    QWidget *body = column->parentWidget();
    auto *intro = note(QStringLiteral("With a key of your own you pay the provider directly: its models join your "
                                      "model list, and the provider bills you for what they use. Keys stay in this "
                                      "device’s keychain and go only to the provider they belong to."),
                       body);
    intro->setObjectName(QStringLiteral("apiKeys.intro"));
    intro->setContentsMargins(16, 8, 16, 8);
    column->addWidget(intro);
    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // The rows have a layout of their own between the intro and the stretch, so a rebuild can
    // append to it without disturbing either. It must be in the column before rebuild() runs,
    // which asks it for its parent widget.
    column->addLayout(m_rows);
    column->addStretch(1);
    rebuild(keys.state());
    m_subscription = keys.listen([this](const ApiKeysState &state) { rebuild(state); });
}

// Replaces all rows with new ones made from `state`. The accounts it looks up are pointers into
// that state, so nothing that outlives the call keeps one.
void ApiKeysScreen::rebuild(const ApiKeysState &state)
{
    // The focus stays on the row it was on, which is made anew.
    QString focused;
    for (QWidget *row : std::as_const(m_built)) {
        if (row->hasFocus())
            focused = row->objectName();
        // The old rows live on until the event loop deletes them. Hiding takes them out of the
        // layout, and clearing their names keeps a search by name from finding an old row instead
        // of its successor. The focus and the name are read first, since both are lost here.
        row->deleteLater();
        row->hide();
        row->setObjectName(QString());
    }
    m_built.clear();
    QWidget *body = m_rows->parentWidget();
    for (const ApiProviderInfo &info : apiProviders) {
        const ApiProvider provider = info.provider;
        // No account means that no key was added. An account whose key is not there is a separate
        // case: its row stays, marked as an error, and asks for the key again.
        const ProviderAccount *account = state.account(provider);
        const QString key = QStringLiteral("apiKeys.") + info.name.toString();
        auto *row = new shell::ListRow(key, account ? account->label() : label(provider), QString(), body);
        if (!account) {
            row->setIcon(keyGlyph);
            row->setSubtitle(description(provider));
        } else if (account->hasKey) {
            row->setIcon(checkGlyph);
            row->setSubtitle(modelCount(account->models.size()));
        } else {
            row->setIcon(errorGlyph);
            row->setSubtitle(QStringLiteral("The key is missing from this device’s keychain. Add it again."));
        }
        if (auto *icon = row->findChild<QLabel *>(key + QStringLiteral(".icon"))) {
            if (!account) {
                icon->setProperty("tolviRole", QStringLiteral("muted"));
            } else {
                // Inside a button a label paints in its button-text role.
                icon->setForegroundRole(QPalette::WindowText);
                shell::themeLabelText(icon, account->hasKey ? &shell::TolviColors::success : &shell::TolviColors::accent);
            }
        }
        // The tap keeps the provider and not the account, so the sheet looks up the account as it
        // is when opened. The coroutine starts at once and runs on although its task is dropped.
        row->setTap([this, provider] { showProviderSheet(this, m_keys, provider); });
        m_rows->addWidget(row);
        m_built.append(row);
        // When no row had the focus `focused` is empty and matches no key, as each begins with
        // "apiKeys.".
        if (key == focused)
            row->setFocus();
    }
}

// Builds the form for one provider. The address and model fields are made only for the custom
// provider and Remove only where an account exists, so the other methods test these pointers
// before using them.
ProviderSheet::ProviderSheet(ApiKeysCubit &keys, ApiProvider provider, QWidget *parent)
    : QWidget(parent)
    , m_keys(keys)
    , m_provider(provider)
{
    setObjectName(QStringLiteral("apiKeys.sheet"));
    const ProviderAccount *account = keys.state().account(provider);
    const bool hasKey = account && account->hasKey;
    const bool custom = provider == ApiProvider::Custom;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(12);

    auto *heading = new QLabel(label(provider), this);
    heading->setObjectName(QStringLiteral("apiKeys.heading"));
    heading->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    column->addWidget(heading);

    const QUrl page = keyPage(provider);
    if (!custom && !page.isEmpty()) {
        auto *line = new QHBoxLayout;
        line->setSpacing(4);
        auto *where = new QLabel(QStringLiteral("Make a key at ") + page.toString(), this);
        where->setObjectName(QStringLiteral("apiKeys.keyPage"));
        where->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        where->setWordWrap(true);
        line->addWidget(where, 1);
        auto *copy = new QPushButton(QString(copyGlyph), this);
        copy->setObjectName(QStringLiteral("apiKeys.copyLink"));
        copy->setToolTip(QStringLiteral("Copy the link"));
        // The button's text is a glyph of the icon font, so a screen reader needs words of its
        // own.
        copy->setAccessibleName(QStringLiteral("Copy the link"));
        copy->setProperty("tolviRole", QStringLiteral("text"));
        QFont iconFont(QStringLiteral("Material Icons"));
        iconFont.setPixelSize(20);
        copy->setFont(iconFont);
        connect(copy, &QPushButton::clicked, this,
                [address = page.toString()] { QGuiApplication::clipboard()->setText(address); });
        line->addWidget(copy);
        column->addLayout(line);
    }

    // Keys, addresses and model names must arrive exactly as typed, so correction and suggestions
    // are off for all three fields. The field options below start as copies of this one.
    shell::TextFieldOptions plain;
    plain.autocorrect = false;
    plain.enableSuggestions = false;
    if (custom) {
        shell::TextFieldOptions address = plain;
        address.keyboardType = shell::TextInputType::Url;
        m_base = shell::safeTextField({QStringLiteral("Server address"), ApiKeysCubit::exampleServer.toString()},
                                      QStringLiteral("apiKeys.base"), address, this);
        // A stored address is filled in, so saving without editing it sends it again.
        if (account && account->base)
            m_base->setText(account->base->toString());
        column->addWidget(m_base);
        column->addWidget(note(QStringLiteral("Where /v1/chat/completions is. The key below is optional."), this));
    }

    shell::TextFieldOptions secret = plain;
    secret.obscureText = true;
    // Enter in the key field saves as well, and does not pass through the Save button. It
    // therefore needs its own test for a save in progress, as disabling the button would not stop
    // it.
    secret.onSubmitted = [this](const QString &) {
        if (!m_busy)
            save();
    };
    // A stored key is not put into the field; only the hint tells that there is one. Leaving the
    // field empty makes save() pass no key.
    m_key = shell::safeTextField(
        {custom ? QStringLiteral("API key (optional)") : QStringLiteral("API key"),
         hasKey ? QStringLiteral("Saved. Paste a new one to replace it.") : QStringLiteral("Paste your key")},
        QStringLiteral("apiKeys.key"), secret, this);
    column->addWidget(m_key);

    if (custom) {
        m_model = shell::safeTextField({QStringLiteral("Model name (optional)"), QString()},
                                       QStringLiteral("apiKeys.model"), plain, this);
        column->addWidget(m_model);
        column->addWidget(note(QStringLiteral("Only needed if the server can’t list its models."), this));
    }

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("apiKeys.error"));
    m_error->setWordWrap(true);
    shell::themeLabelText(m_error, &shell::TolviColors::accent);
    m_error->hide();
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    if (account) {
        m_remove = new QPushButton(QStringLiteral("Remove"), this);
        m_remove->setObjectName(QStringLiteral("apiKeys.remove"));
        m_remove->setProperty("tolviRole", QStringLiteral("text"));
        shell::themeButtonText(m_remove, &shell::TolviColors::accent);
        connect(m_remove, &QPushButton::clicked, this, [this] { remove(); });
        buttons->addWidget(m_remove);
    }
    buttons->addStretch(1);
    m_spinner = new shell::Spinner(16, this);
    m_spinner->setObjectName(QStringLiteral("apiKeys.progress"));
    m_spinner->hide();
    buttons->addWidget(m_spinner);
    m_save = new QPushButton(hasKey ? QStringLiteral("Check and save") : QStringLiteral("Add key"), this);
    m_save->setObjectName(QStringLiteral("apiKeys.save"));
    m_save->setProperty("tolviRole", QStringLiteral("filled"));
    // Enter is already handled by the key field. As an automatic default button of the surrounding
    // dialog, this one could be pressed by the same key.
    m_save->setDefault(false);
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    // Focusing the sheet leads to its first field: the address for the custom provider, the key
    // for the others.
    setFocusProxy(m_base ? m_base : m_key);
}

// Has the holder check and store what was typed. The texts are read before the wait, so edits made
// during it do not affect this save. A refusal and an exception both end up as a sentence to show.
QCoro::Task<void> ProviderSheet::save()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    if (m_busy)
        co_return;
    setBusy(true);
    showError(QString());
    const QString typedKey = m_key->text().trimmed();
    // An empty or blank field becomes nullopt, which tells the holder that no key was typed, as
    // distinct from an empty one.
    const std::optional<QString> key = typedKey.isEmpty() ? std::nullopt : std::optional<QString>(typedKey);
    const std::optional<QUrl> base = m_base ? lenientServerAddress(m_base->text()) : std::nullopt;
    const QString modelName = m_model ? m_model->text() : QString();
    std::optional<QString> sentence;
    try {
        auto saving = m_keys.save(m_provider, base, key, modelName);
        sentence = co_await saving;
    } catch (const std::exception &error) {
        sentence = shell::failureSentence(error);
    }
    // The sheet may have been closed and destroyed during the wait, so this test comes before any
    // use of its members.
    if (!alive)
        co_return;
    // On success the form stays busy while it closes, so nothing can be sent again. On failure the
    // controls are released first, for another try.
    if (!sentence) {
        close();
        co_return;
    }
    setBusy(false);
    showError(*sentence);
}

// Follows the same course as save(): an exception becomes a sentence, and the liveness token is
// tested before the sheet is used again.
QCoro::Task<void> ProviderSheet::remove()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    std::optional<QString> sentence;
    try {
        auto removing = m_keys.remove(m_provider);
        sentence = co_await removing;
    } catch (const std::exception &error) {
        sentence = shell::failureSentence(error);
    }
    if (!alive)
        co_return;
    // A refused removal keeps the account, so the sheet stays to say why.
    if (sentence)
        showError(*sentence);
    else
        close();
}

void ProviderSheet::setBusy(bool busy)
{
    m_busy = busy;
    m_save->setEnabled(!busy);
    if (m_remove)
        m_remove->setEnabled(!busy);
    m_spinner->setVisible(busy);
}

// An empty sentence hides the label, which is how save() clears the previous error. Either change
// alters the height of the form, so a sheet already on screen is fitted again.
void ProviderSheet::showError(const QString &sentence)
{
    m_error->setText(sentence);
    m_error->setVisible(!sentence.isEmpty());
    if (auto *sheet = qobject_cast<shell::BottomSheet *>(parentWidget()); sheet && sheet->isVisible())
        sheet->fitContent();
}

// Hides QWidget::close(), which is not virtual: a call through a QWidget pointer would not get
// here. The form is only the content, so it is the bottom sheet around it that has to be accepted;
// without one as direct parent nothing happens.
void ProviderSheet::close()
{
    if (auto *sheet = qobject_cast<shell::BottomSheet *>(parentWidget()))
        sheet->accept();
}

// Opens the form in a bottom sheet and returns once that has closed. The form keeps `keys` by
// reference, so the holder must outlive it.
QCoro::Task<void> showProviderSheet(QWidget *context, ApiKeysCubit &keys, ApiProvider provider)
{
    shell::SheetOptions options;
    options.startFraction = 1.0;
    options.dragHandle = true;
    auto *sheet = new ProviderSheet(keys, provider);
    auto showing = shell::showSheet(context, sheet, options);
    co_await showing;
}

} // namespace tolvi::ai
