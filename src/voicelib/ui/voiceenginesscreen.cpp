#include "voiceenginesscreen.h"

#include "enginetile.h"

#include "dictation/voicemodelscubit.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/questiondialog.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/minginstallcubit.h"
#include "voicelib/speechwatch.h"
#include "voicelib/voicescubit.h"
#include "voices/devicereadengine.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib::ui {

using voices::EngineInfo;
using voices::EngineState;

namespace {

bool isMing(const EngineInfo &row)
{
    return row.id == u"ming";
}

bool inUseOf(const EngineInfo &row, const std::optional<QString> &chosen, const std::optional<QString> &automatic)
{
    return row.id == (chosen ? chosen : automatic);
}

QString rowKey(const EngineInfo &row, const char *part)
{
    return u"speech.engine."_s + row.id + u'.' + QString::fromUtf8(part);
}

QPushButton *button(const QString &text, const QString &key, const QString &role, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(key);
    b->setAccessibleName(text);
    b->setProperty("tolviRole", role);
    return b;
}

int wholePercent(double progress)
{
    return int(std::floor(progress * 100.0));
}

// The key field: hidden, no suggestions; Enter submits.
class KeyDialog : public shell::TolviDialog
{
public:
    explicit KeyDialog(QWidget *context) : shell::TolviDialog(context)
    {
        setObjectName(u"speech.key.dialog"_s);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 16);
        layout->setSpacing(12);
        auto *title = new QLabel(u"Your ElevenLabs key"_s, this);
        title->setProperty("tolviRole", u"dialogTitle"_s);
        layout->addWidget(title);
        auto *text = new QLabel(u"Paste the API key from your ElevenLabs account. It is kept in this device’s keychain "
                                u"and sent only to ElevenLabs. Making voices there needs a paid ElevenLabs plan."_s,
                                this);
        text->setWordWrap(true);
        layout->addWidget(text);
        auto *label = new QLabel(u"API key"_s, this);
        label->setProperty("tolviRole", u"fieldLabel"_s);
        layout->addWidget(label);
        m_field = new QLineEdit(this);
        m_field->setObjectName(u"speech.key.field"_s);
        m_field->setAccessibleName(u"API key"_s);
        m_field->setEchoMode(QLineEdit::Password);
        m_field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                     Qt::ImhNoAutoUppercase);
        label->setBuddy(m_field);
        layout->addWidget(m_field);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto *cancel = button(u"Cancel"_s, u"speech.key.cancel"_s, u"text"_s, this);
        auto *save = button(u"Add key"_s, u"speech.key.save"_s, u"filled"_s, this);
        buttons->addWidget(cancel);
        buttons->addWidget(save);
        layout->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(save, &QPushButton::clicked, this, &QDialog::accept);
        connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    }

    QString key() const { return m_field->text(); }

protected:
    void showEvent(QShowEvent *event) override
    {
        shell::TolviDialog::showEvent(event);
        m_field->setFocus(Qt::PopupFocusReason);
    }

private:
    QLineEdit *m_field;
};

} // namespace

QCoro::Task<std::optional<QString>> askElevenLabsKey(QWidget *context)
{
    QPointer<KeyDialog> dialog = new KeyDialog(context);
    auto showing = shell::showAndWait(dialog);
    const int result = co_await showing;
    // The dialog goes with the window when the window goes first.
    if (!dialog)
        co_return std::nullopt;
    std::optional<QString> answer;
    if (result == QDialog::Accepted)
        answer = dialog->key();
    dialog->release();
    co_return answer;
}

VoiceEnginesScreen::VoiceEnginesScreen(SpeechHolders holders, QWidget *parent)
    : QWidget(parent), m_holders(holders), m_watch(holders.watch(this))
{
    setObjectName(u"speech.engines.screen"_s);
    setProperty("tolviRole", u"page"_s);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(shell::pageBar(this, u"Voice engines"_s, u"speech.engines"_s));
    m_column = shell::scrollingColumn(this);
    QWidget *body = m_column->parentWidget();
    m_space = new QLabel(body);
    m_space->setObjectName(u"speech.engines.space"_s);
    m_space->setProperty("tolviRole", u"muted"_s);
    m_space->setWordWrap(true);
    m_space->setContentsMargins(16, 8, 16, 8);
    m_column->addWidget(m_space);
    m_error = errorLine(u"speech.engines.error"_s, body);
    m_column->addWidget(m_error);
    m_column->addStretch(1);
    connect(m_watch, &SpeechWatch::changed, this, &VoiceEnginesScreen::rebuild);
    rebuild();
}

VoiceEnginesScreen::~VoiceEnginesScreen() = default;

std::optional<EngineDownload> VoiceEnginesScreen::downloadOf(const EngineInfo &row) const
{
    const VoicesState &voices = m_holders.voices->state();
    if (row.pack) {
        EngineDownload d;
        d.active = voices.downloading == row.pack;
        d.progress = voices.progress;
        return d;
    }
    if (row.model) {
        if (!m_holders.models)
            return std::nullopt;
        for (const dictation::ModelEntry &entry : m_holders.models->modelsState().entries) {
            if (entry.model.id != row.model->id)
                continue;
            EngineDownload d;
            d.active = entry.status == dictation::ModelStatus::Downloading;
            d.progress = entry.progress();
            if (entry.status == dictation::ModelStatus::Failed)
                d.error = entry.error.value_or(u"The download didn’t finish."_s);
            return d;
        }
        return std::nullopt;
    }
    if (isMing(row) && m_holders.ming) {
        const MingInstallState &ming = m_holders.ming->state();
        EngineDownload d;
        d.active = ming.progress.has_value();
        d.progress = ming.progress.value_or(0.0);
        d.error = ming.error;
        d.partial = ming.partial;
        return d;
    }
    return std::nullopt;
}

void VoiceEnginesScreen::rebuild()
{
    ++m_builds;
    const SpeechHere &here = m_watch->here();
    const VoicesState &voices = m_holders.voices->state();
    const qint64 bytes = downloadedBytes(here.engines);
    m_space->setText(bytes != 0 ? u"Downloads take "_s + voices::engineSize(bytes) + u" on this computer."_s
                                : u"Nothing is downloaded on this computer."_s);
    m_error->setText(voices.error.value_or(QString()));
    m_error->setVisible(voices.error.has_value());

    QWidget *body = m_column->parentWidget();
    auto *rows = new QWidget(body);
    rows->setObjectName(u"speech.engines.rows"_s);
    auto *layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(shell::sectionHeader(u"Read aloud and making voices"_s, rows));
    bool anyDictation = false;
    for (const EngineInfo &row : here.engines) {
        if (row.roles.testFlag(voices::EngineRole::Dictation)) {
            anyDictation = true;
            continue;
        }
        layout->addWidget(engineRow(row, inUseOf(row, here.readChosen, here.readAutomatic), rows));
    }
    if (anyDictation) {
        layout->addWidget(shell::sectionHeader(u"Dictation"_s, rows));
        for (const EngineInfo &row : here.engines) {
            if (row.roles.testFlag(voices::EngineRole::Dictation))
                layout->addWidget(engineRow(row, inUseOf(row, here.dictationChosen, here.dictationAutomatic), rows));
        }
    }
    // The old rows may hold the button whose click led here.
    if (m_rows) {
        delete m_column->replaceWidget(m_rows, rows); // the layout gives its old item back
        m_rows->hide();
        m_rows->deleteLater();
    } else {
        m_column->insertWidget(m_column->count() - 1, rows);
    }
    m_rows = rows;
}

QWidget *VoiceEnginesScreen::engineRow(const EngineInfo &row, bool inUse, QWidget *parent)
{
    const std::optional<EngineDownload> download = downloadOf(row);
    const bool active = download && download->active;
    auto *frame = new QWidget(parent);
    frame->setObjectName(u"speech.engine."_s + row.id);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    EngineTile::Options options;
    options.inUse = inUse;
    if (active)
        options.extra = u"downloading "_s + QString::number(wholePercent(download->progress)) + u'%';
    options.action = actionFor(row, download, frame);
    column->addWidget(new EngineTile(row, std::move(options), frame));
    if (active) {
        auto *bar = new QProgressBar(frame);
        bar->setObjectName(rowKey(row, "progress"));
        bar->setRange(0, 1000);
        bar->setValue(int(std::lround(std::clamp(download->progress, 0.0, 1.0) * 1000)));
        bar->setTextVisible(false);
        bar->setMaximumHeight(4);
        bar->setAccessibleName(u"Download progress"_s);
        column->addWidget(bar);
    } else if (download && download->error) {
        QLabel *error = errorLine(rowKey(row, "error"), frame);
        error->setText(*download->error);
        column->addWidget(error);
    } else if (row.model && row.state == EngineState::CanDownload && m_holders.models) {
        const dictation::VoiceModelsState &models = m_holders.models->modelsState();
        if (models.freeBytes && models.storageLow(*row.model)) {
            auto *warning = new QLabel(u"Only "_s + voices::engineSize(*models.freeBytes) + u" free on this computer"_s,
                                       frame);
            warning->setObjectName(rowKey(row, "storageLow"));
            warning->setWordWrap(true);
            warning->setContentsMargins(16, 0, 16, 4);
            shell::themeLabelText(warning, &shell::TolviColors::accent);
            column->addWidget(warning);
        }
    }
    return frame;
}

QWidget *VoiceEnginesScreen::actionFor(const EngineInfo &row, const std::optional<EngineDownload> &download,
                                       QWidget *parent)
{
    switch (row.state) {
    case EngineState::BuiltIn:
    case EngineState::CantRun:
        return nullptr;
    case EngineState::CanDownload: {
        if (download && download->active) {
            auto *cancel = button(u"Cancel"_s, rowKey(row, "cancel"), u"text"_s, parent);
            connect(cancel, &QPushButton::clicked, this, [this, row] { cancelDownload(row); });
            return cancel;
        }
        const QString text = download && download->error ? u"Try again"_s
                             : download && download->partial ? u"Continue"_s
                                                            : u"Download"_s;
        auto *start = button(text, rowKey(row, "download"), u"filled"_s, parent);
        start->setEnabled(!row.pack || !m_holders.voices->state().downloading);
        connect(start, &QPushButton::clicked, this, [this, row] { startDownload(row); });
        return start;
    }
    case EngineState::Installed: {
        if (!row.onDisk)
            return nullptr;
        auto *remove = button(u"Remove"_s, rowKey(row, "remove"), u"text"_s, parent);
        connect(remove, &QPushButton::clicked, this, [this, row] { this->remove(row); });
        return remove;
    }
    case EngineState::NeedsKey: {
        auto *add = button(u"Add key"_s, rowKey(row, "addKey"), u"filled"_s, parent);
        connect(add, &QPushButton::clicked, this, [this] { addKey(); });
        return add;
    }
    case EngineState::KeyAdded: {
        auto *remove = button(u"Remove key"_s, rowKey(row, "removeKey"), u"text"_s, parent);
        connect(remove, &QPushButton::clicked, this, [this] { removeKey(); });
        return remove;
    }
    }
    return nullptr;
}

void VoiceEnginesScreen::startDownload(const EngineInfo &row)
{
    // Not awaited: a download goes on when the writer leaves the screen.
    if (row.pack)
        m_holders.voices->download(*row.pack);
    else if (row.model && m_holders.models)
        m_holders.models->download(row.model->id);
    else if (isMing(row) && m_holders.ming)
        m_holders.ming->download();
}

void VoiceEnginesScreen::cancelDownload(const EngineInfo &row)
{
    if (row.pack)
        m_holders.voices->cancelDownload();
    else if (row.model && m_holders.models)
        m_holders.models->cancel(row.model->id);
    else if (isMing(row) && m_holders.ming)
        m_holders.ming->cancel();
}

QCoro::Task<void> VoiceEnginesScreen::remove(EngineInfo row)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    QString text = row.label + u" goes from this computer"_s;
    if (row.onDisk)
        text += u", freeing "_s + voices::engineSize(*row.onDisk);
    text += u". You can download it again at any time."_s;
    auto asking = shell::askQuestion(this, u"speech.engine.removeDialog"_s, u"Remove "_s + row.name + u'?', text,
                                     u"Keep"_s, u"Remove"_s, u"speech.engine.removeConfirm"_s,
                                     shell::ProceedLook::Filled);
    const bool yes = co_await asking;
    if (!alive || !yes)
        co_return;
    const SpeechHolders holders = m_holders;
    auto removing = shell::runGuarded(this, [holders, row]() -> QCoro::Task<void> {
        // Reading falls back to the automatic engine before the files go.
        // Each task is named before it is awaited, so no temporary of the
        // awaited expression is destroyed twice when it throws.
        if (voices::DeviceReadEngine *reader = voices::DeviceReadEngine::instance();
            reader && reader->stored() == row.id) {
            auto clearing = reader->choose(std::nullopt);
            co_await clearing;
        }
        if (row.pack) {
            auto deleting = holders.voices->deletePack(*row.pack);
            co_await deleting;
        } else if (row.model && holders.models) {
            auto deleting = holders.models->remove(row.model->id);
            co_await deleting;
        } else if (isMing(row) && holders.ming) {
            auto deleting = holders.ming->remove();
            co_await deleting;
        }
    });
    co_await removing;
}

QCoro::Task<void> VoiceEnginesScreen::addKey()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto asking = askElevenLabsKey(this);
    const std::optional<QString> key = co_await asking;
    if (!alive || !key || key->trimmed().isEmpty())
        co_return;
    QPointer<QWidget> window = this->window();
    VoicesCubit *voices = m_holders.voices;
    auto storing = voices->setElevenLabsKey(key->trimmed());
    const std::optional<QString> failure = co_await storing;
    if (failure && window)
        shell::showNotice(window, *failure, u"speech.key.failed"_s);
}

QCoro::Task<void> VoiceEnginesScreen::removeKey()
{
    QPointer<QWidget> window = this->window();
    VoicesCubit *voices = m_holders.voices;
    auto clearing = voices->setElevenLabsKey(std::nullopt);
    const std::optional<QString> failure = co_await clearing;
    if (failure && window)
        shell::showNotice(window, *failure, u"speech.key.failed"_s);
}

} // namespace tolvi::voicelib::ui
