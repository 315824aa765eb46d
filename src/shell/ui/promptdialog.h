#pragma once

#include "shell/ui/modalhost.h"
#include "shell/ui/safetextfield.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;

namespace tolvi::shell {

struct PromptOptions
{
    bool allowEmpty = false;
    std::optional<QString> hint;
    QString initial;
    std::optional<TextInputType> keyboardType;
    bool multiline = false;
    bool selectAll = false;
};

// The dialog that asks for one text: a title, one field ("prompt.field",
// focused when it opens, sentences capitalised), "Cancel" and a filled
// confirm button ("prompt.ok") that is enabled while `allowEmpty` is set or
// the trimmed text is not empty. Tab goes field, Cancel, confirm. Enter in a
// single-line field confirms a text that is not empty after trimming (also
// with `allowEmpty`); in a multi-line field (5 to 12 lines) it breaks the line.
class PromptDialog : public TolviDialog
{
    Q_OBJECT
public:
    PromptDialog(QWidget *context, const QString &title, const QString &label, const QString &confirmText,
                 const PromptOptions &options = {});

    // The trimmed text, once confirmed; nothing when cancelled or dismissed.
    const std::optional<QString> &answer() const { return m_answer; }

    SafeTextField *field() const { return m_field; }
    QPushButton *confirmButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *titleLabel() const { return m_title; }

private:
    void refresh();
    void confirm();

    PromptOptions m_options;
    QLabel *m_title;
    SafeTextField *m_field;
    QPushButton *m_cancel;
    QPushButton *m_ok;
    std::optional<QString> m_answer;
};

// Shows the prompt over `context`'s window and gives the entered text
// trimmed (the original's white-space set), or nothing when cancelled.
QCoro::Task<std::optional<QString>> promptText(QWidget *context, QString title, QString label, QString confirmText,
                                              PromptOptions options = {});

} // namespace tolvi::shell
