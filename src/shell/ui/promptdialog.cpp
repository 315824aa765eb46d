/*
 * Builds a dialog around one text field and offers it as an awaitable call. Typing runs refresh(),
 * which sets whether the confirm button is enabled; the button and Enter both end in confirm(),
 * which stores the trimmed answer before it closes the dialog. promptText() waits for the close
 * and reads that answer, so a cancelled prompt yields nothing, while a confirmed empty one yields
 * an empty string.
 */
#include "shell/ui/promptdialog.h"

#include "common/text/whitespace.h"
#include "shell/ui/tolvitheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvi::shell {

PromptDialog::PromptDialog(QWidget *context, const QString &title, const QString &label, const QString &confirmText,
                           const PromptOptions &options)
    : TolviDialog(context), m_options(options)
{
    setObjectName(QStringLiteral("prompt"));
    // Room for a title of a few words; narrow windows still get less.
    setPreferredWidth(400);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    m_title = new QLabel(title, this);
    m_title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    m_title->setWordWrap(true);
    column->addWidget(m_title);

    TextFieldOptions field;
    field.textCapitalization = TextCapitalization::Sentences;
    field.autofocus = true;
    if (options.multiline) {
        field.keyboardType = TextInputType::Multiline;
        field.minLines = 5;
        field.maxLines = 12;
    } else {
        field.keyboardType = options.keyboardType;
        field.maxLines = 1;
    }
    m_field = safeTextField(InputDecoration{label, options.hint.value_or(QString())}, QStringLiteral("prompt.field"),
                            field, this);
    // The text goes in first, since the selection or caret position set next applies to what the
    // field then holds.
    m_field->setText(options.initial);
    if (options.selectAll)
        m_field->selectAll();
    else
        m_field->moveCaretToEnd();
    column->addWidget(m_field);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("prompt.cancel"));
    m_cancel->setProperty("tolviRole", QStringLiteral("text"));
    m_ok = new QPushButton(confirmText, this);
    m_ok->setObjectName(QStringLiteral("prompt.ok"));
    m_ok->setProperty("tolviRole", QStringLiteral("filled"));
    // Enter belongs to the field: neither button is the dialog's default.
    for (QPushButton *b : {m_cancel, m_ok}) {
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setFocusPolicy(Qt::StrongFocus);
        buttons->addWidget(b);
    }
    column->addLayout(buttons);
    setTabOrder(m_field->editor(), m_cancel);
    setTabOrder(m_cancel, m_ok);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, &PromptDialog::confirm);
    connect(m_field, &SafeTextField::textChanged, this, &PromptDialog::refresh);
    // Enter is stricter than the button: with `allowEmpty` set, a field holding only spaces can be
    // confirmed by a click but not from here.
    connect(m_field, &SafeTextField::submitted, this, [this] {
        if (!text::trim(m_field->text()).isEmpty())
            confirm();
    });
    // The initial text was set before textChanged was connected, so the button's first state has
    // to be worked out here.
    refresh();
}

void PromptDialog::refresh()
{
    // "  a " enables the button; "   " does so only with `allowEmpty`.
    m_ok->setEnabled(m_options.allowEmpty || !text::trim(m_field->text()).isEmpty());
}

void PromptDialog::confirm()
{
    if (!m_ok->isEnabled())
        return;
    // Must precede accept(), which ends the wait in promptText(); the answer is read after that.
    m_answer = text::trim(m_field->text());
    accept();
}

QCoro::Task<std::optional<QString>> promptText(QWidget *context, QString title, QString label, QString confirmText,
                                              PromptOptions options)
{
    // A guarded pointer, because the dialog can be destroyed while the coroutine is suspended; it
    // then reads as null and the result stays empty.
    QPointer<PromptDialog> dialog = new PromptDialog(context, title, label, confirmText, options);
    auto showing = showAndWait(dialog);
    co_await showing;
    // Still here unless its window went first.
    std::optional<QString> answer;
    if (dialog) {
        answer = dialog->answer();
        // The answer is copied out first, so the result doesn't depend on the dialog after its
        // release.
        dialog->release();
    }
    co_return answer;
}

} // namespace tolvi::shell
