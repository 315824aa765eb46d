#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace tolvi::shell {

// What a field says around its text.
struct InputDecoration
{
    QString label;
    QString hint;
};

// The kind of text a field takes; on the desktop an input-method hint.
enum class TextInputType { Text, Multiline, Number, Phone, Email, Url, Name };
enum class TextCapitalization { None, Sentences, Words, Characters };
// The action a touch keyboard would show; on the desktop Enter submits a
// single-line field whatever this says.
enum class TextInputAction { Done, Next, Go, Search, Send, Newline };

struct TextFieldOptions
{
    bool autocorrect = true;
    bool autofocus = false;
    bool enableSuggestions = true;
    std::optional<TextInputType> keyboardType;
    int maxLines = 1;
    std::optional<int> minLines;
    bool obscureText = false;
    std::function<void(const QString &)> onChanged;
    std::function<void()> onEditingComplete;
    std::function<void(const QString &)> onSubmitted;
    std::optional<QFont> style;
    std::optional<TextCapitalization> textCapitalization;
    std::optional<TextInputAction> textInputAction;
};

// The one text field of the application: a label above a line edit (one
// line) or a text edit that grows from minLines to maxLines lines. It carries
// its key as object name and passes focus to its editor. Smart dashes and
// smart quotes are on, both off for obscured text, whose characters show as
// "•". A physical keyboard types what it types: the smart flags, keyboard
// type, capitalisation and stylus options are properties and input-method
// hints, never rewrites of the text. UI thread.
class SafeTextField : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool smartDashes READ smartDashes)
    Q_PROPERTY(bool smartQuotes READ smartQuotes)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    SafeTextField(const InputDecoration &decoration, const QString &key, const TextFieldOptions &options,
                  QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    void selectAll();
    // Caret after the last character.
    void moveCaretToEnd();
    bool hasSelectedAll() const;

    bool smartDashes() const { return !m_options.obscureText; }
    bool smartQuotes() const { return !m_options.obscureText; }
    bool isMultiline() const { return m_multi != nullptr; }
    Qt::InputMethodHints inputHints() const;
    // The text shown (bullets for obscured text).
    QString displayText() const;
    // The line edit or the text edit, which takes the keys.
    QWidget *editor() const;
    QLineEdit *lineEdit() const { return m_line; }
    QPlainTextEdit *textEdit() const { return m_multi; }
    QLabel *label() const { return m_label; }

Q_SIGNALS:
    void textChanged(const QString &text);
    // Enter in a single-line field.
    void submitted(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitLines();

    TextFieldOptions m_options;
    QLabel *m_label = nullptr;
    QLineEdit *m_line = nullptr;
    QPlainTextEdit *m_multi = nullptr;
    bool m_focusedOnce = false;
};

SafeTextField *safeTextField(const InputDecoration &decoration, const QString &key,
                             const TextFieldOptions &options = {}, QWidget *parent = nullptr);

struct TextFormFieldOptions
{
    int maxLines = 1;
    std::optional<int> minLines;
    std::optional<QFont> style;
};

// A field of a form: starts with `initialValue` and reports every change.
SafeTextField *safeTextFormField(const InputDecoration &decoration, const QString &initialValue, const QString &key,
                                 std::function<void(const QString &)> onChanged,
                                 const TextFormFieldOptions &options = {}, QWidget *parent = nullptr);

} // namespace tolvi::shell
