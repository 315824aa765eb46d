/*
 * Builds a yes-or-no dialog in code and suspends the caller until it closes. Both buttons only end
 * the dialog, through reject() or accept(), and the result code becomes the returned bool.
 */
#include "shell/ui/questiondialog.h"

#include "shell/ui/modalhost.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvi::shell {

QCoro::Task<bool> askQuestion(QWidget *context, QString key, QString title, QString text, QString stay,
                              QString proceed, QString proceedKey, ProceedLook look)
{
    auto *dialog = new TolviDialog(context);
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
    // With key "quit" and no `proceedKey` the name is "quit.ok"; a given `proceedKey` is used
    // whole, without the prefix.
    ok->setObjectName(proceedKey.isEmpty() ? key + QStringLiteral(".ok") : proceedKey);
    ok->setProperty("tolviRole", look == ProceedLook::Filled ? QStringLiteral("filled") : QStringLiteral("text"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    // Focus starts on the button that stays, so a Space pressed at once doesn't go ahead.
    cancel->setFocus();
    auto asking = showModal(dialog);
    const int result = co_await asking;
    // Only the result code is used after the wait, never the dialog pointer. Any code other than
    // Accepted counts as staying.
    co_return result == QDialog::Accepted;
}

} // namespace tolvi::shell
