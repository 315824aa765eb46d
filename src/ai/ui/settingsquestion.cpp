#include "settingsquestion.h"

#include "common/clock.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/snackbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvi::ai {

void showSavedMessage(QWidget *context, const QString &text, const QString &key, Clock &clock)
{
    using namespace std::chrono_literals;
    shell::SnackBarContent content;
    content.text = text;
    content.key = key;
    content.persistent = true;
    shell::SnackBarArea &area = shell::SnackBarArea::of(context);
    area.show(std::move(content));
    // The window's area keeps the time, so the message goes after its
    // screen has gone too.
    QPointer<shell::SnackBar> shown = area.current();
    clock.singleShot(4s, &area, [area = &area, shown] {
        if (shown && area->current() == shown)
            area->hideCurrent();
    });
}

QCoro::Task<bool> askSettingsQuestion(QWidget *context, QString key, QString title, QString text, QString stay,
                                      QString proceed, QString confirmKey)
{
    auto *dialog = new shell::TolviDialog(context);
    dialog->setObjectName(key);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(key + QStringLiteral(".title"));
    heading->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    heading->setWordWrap(true);
    column->addWidget(heading);
    if (!text.isEmpty()) {
        auto *body = new QLabel(text, dialog);
        body->setObjectName(key + QStringLiteral(".text"));
        body->setWordWrap(true);
        column->addWidget(body);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(stay, dialog);
    cancel->setObjectName(key + QStringLiteral(".cancel"));
    cancel->setProperty("tolviRole", QStringLiteral("text"));
    auto *ok = new QPushButton(proceed, dialog);
    ok->setObjectName(confirmKey.isEmpty() ? key + QStringLiteral(".ok") : confirmKey);
    ok->setProperty("tolviRole", QStringLiteral("text"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    cancel->setFocus();
    auto asking = shell::showModal(dialog);
    const int result = co_await asking;
    co_return result == QDialog::Accepted;
}

QCoro::Task<bool> askLeaveWithoutSaving(QWidget *context)
{
    auto asking = askSettingsQuestion(context, QStringLiteral("leave.question"), QStringLiteral("Leave without saving?"),
                                      QString(), QStringLiteral("Keep editing"), QStringLiteral("Discard changes"));
    const bool leave = co_await asking;
    co_return leave;
}

} // namespace tolvi::ai
