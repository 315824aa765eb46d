#include "speechholders.h"

#include "common/providers.h"
#include "dictation/voicemodelscubit.h"
#include "dictation/voicemodelsrepository.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/minginstallcubit.h"
#include "voicelib/speechwatch.h"
#include "voicelib/voicescubit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvi::voicelib {

SpeechHolders SpeechHolders::from(const Providers &providers)
{
    SpeechHolders holders;
    const Providers *p = &providers;
    holders.voices = p->find<VoicesCubit>();
    holders.models = p->find<dictation::VoiceModelsCubit>();
    holders.modelsRepository = p->find<dictation::VoiceModelsRepository>();
    // The watch needs both or neither.
    if (!holders.models || !holders.modelsRepository) {
        holders.models = nullptr;
        holders.modelsRepository = nullptr;
    }
    holders.ming = p->find<MingInstallCubit>();
    return holders;
}

SpeechWatch *SpeechHolders::watch(QObject *parent) const
{
    return new SpeechWatch(*voices, DictationModels{models, modelsRepository}, ming, parent);
}

namespace ui {

QLabel *errorLine(const QString &key, QWidget *parent)
{
    auto *line = new QLabel(parent);
    line->setObjectName(key);
    line->setWordWrap(true);
    line->setContentsMargins(16, 4, 16, 4);
    shell::themeLabelText(line, &shell::TolviColors::accent);
    return line;
}

QCoro::Task<bool> askToConfirm(QWidget *context, QString dialogKey, QString title, QString text, QString no,
                               QString yes, QString confirmKey)
{
    auto *dialog = new shell::TolviDialog(context);
    dialog->setObjectName(dialogKey);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(dialogKey + QStringLiteral(".title"));
    heading->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto *body = new QLabel(text, dialog);
    body->setObjectName(dialogKey + QStringLiteral(".text"));
    body->setWordWrap(true);
    layout->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(no, dialog);
    cancel->setObjectName(dialogKey + QStringLiteral(".cancel"));
    cancel->setProperty("tolviRole", QStringLiteral("text"));
    auto *ok = new QPushButton(yes, dialog);
    ok->setObjectName(confirmKey);
    ok->setProperty("tolviRole", QStringLiteral("filled"));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    auto showing = shell::showModal(dialog);
    const int result = co_await showing;
    co_return result == QDialog::Accepted;
}

QCoro::Task<bool> guardedAction(QWidget *context, std::function<QCoro::Task<void>()> work)
{
    QPointer<QWidget> where(context);
    std::optional<QString> failure;
    try {
        auto running = work();
        co_await running;
    } catch (const std::exception &e) {
        failure = shell::failureSentence(e);
    }
    if (failure && where)
        shell::showNotice(where->window(), *failure, QStringLiteral("action.failed"));
    co_return !failure;
}

} // namespace ui
} // namespace tolvi::voicelib
