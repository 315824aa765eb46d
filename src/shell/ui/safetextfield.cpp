/*
 * Wraps a single-line or a multi-line editor in one labelled field with a common interface. The
 * constructor makes exactly one of m_line and m_multi, and the methods branch on which one is set.
 * Changes in the editor reach the option callback first and then the signal; the multi-line editor
 * also refits its height. Two factory functions build the field, the form one attaching its
 * callback only after the initial text.
 */
#include "shell/ui/safetextfield.h"

#include "shell/ui/tolvitheme.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

namespace tolvi::shell {

namespace {

Qt::InputMethodHints hintsFor(const TextFieldOptions &o, bool multiline)
{
    Qt::InputMethodHints hints;
    // An explicit keyboard type wins over the multiline default, so a multi-line field set to
    // Email gets the email hint and not the multiline one.
    const TextInputType type = o.keyboardType.value_or(multiline ? TextInputType::Multiline : TextInputType::Text);
    switch (type) {
    case TextInputType::Number:
        hints |= Qt::ImhFormattedNumbersOnly;
        break;
    case TextInputType::Phone:
        hints |= Qt::ImhDialableCharactersOnly;
        break;
    case TextInputType::Email:
        hints |= Qt::ImhEmailCharactersOnly;
        break;
    case TextInputType::Url:
        hints |= Qt::ImhUrlCharactersOnly;
        break;
    case TextInputType::Multiline:
        hints |= Qt::ImhMultiLine;
        break;
    case TextInputType::Text:
    case TextInputType::Name:
        break;
    }
    switch (o.textCapitalization.value_or(TextCapitalization::None)) {
    case TextCapitalization::None:
        // This is also the case for an unset capitalisation, so fields ask for no automatic
        // capitals unless told otherwise.
        hints |= Qt::ImhNoAutoUppercase;
        break;
    case TextCapitalization::Characters:
        hints |= Qt::ImhPreferUppercase;
        break;
    case TextCapitalization::Sentences:
    case TextCapitalization::Words:
        break;
    }
    if (!o.autocorrect || !o.enableSuggestions)
        hints |= Qt::ImhNoPredictiveText;
    // Added on top of the hints chosen above, whatever the other options say.
    if (o.obscureText)
        hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    return hints;
}

} // namespace

SafeTextField::SafeTextField(const InputDecoration &decoration, const QString &key, const TextFieldOptions &options,
                             QWidget *parent)
    : QWidget(parent), m_options(options)
{
    setObjectName(key);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (!decoration.label.isEmpty()) {
        m_label = new QLabel(decoration.label, this);
        m_label->setProperty("tolviRole", QStringLiteral("fieldLabel"));
        column->addWidget(m_label);
    }
    // Zero or a negative maxLines counts as multi-line without a set limit. Obscured text is
    // forced onto the line edit, because a plain text edit has no password echo mode.
    const bool multiline = options.maxLines != 1 && !options.obscureText;
    QWidget *editor = nullptr;
    if (multiline) {
        m_multi = new QPlainTextEdit(this);
        m_multi->setPlaceholderText(decoration.hint);
        m_multi->setFont(interFont(16));
        // Tab leaves the field and is not typed into the text.
        m_multi->setTabChangesFocus(true);
        m_multi->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m_multi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        connect(m_multi, &QPlainTextEdit::textChanged, this, [this] {
            fitLines();
            const QString t = m_multi->toPlainText();
            if (m_options.onChanged)
                m_options.onChanged(t);
            Q_EMIT textChanged(t);
        });
        editor = m_multi;
    } else {
        m_line = new QLineEdit(this);
        m_line->setPlaceholderText(decoration.hint);
        // The stock limit of 32,767 characters would cut a long text short.
        m_line->setMaxLength(std::numeric_limits<int>::max());
        m_line->setTextMargins(8, 6, 8, 6);
        m_line->setFont(interFont(16));
        if (options.obscureText)
            m_line->setEchoMode(QLineEdit::Password);
        connect(m_line, &QLineEdit::textChanged, this, [this](const QString &t) {
            if (m_options.onChanged)
                m_options.onChanged(t);
            Q_EMIT textChanged(t);
        });
        connect(m_line, &QLineEdit::returnPressed, this, [this] {
            // Copied before the callbacks run, so submitted still carries the text as it was at
            // Enter even if a callback clears the field.
            const QString t = m_line->text();
            if (m_options.onSubmitted)
                m_options.onSubmitted(t);
            if (m_options.onEditingComplete)
                m_options.onEditingComplete();
            Q_EMIT submitted(t);
        });
        editor = m_line;
    }
    editor->setObjectName(key + QStringLiteral(".editor"));
    editor->setInputMethodHints(hintsFor(options, multiline));
    // Replaces the default font set above, and comes before fitLines, which measures lines with
    // the editor's font.
    if (options.style)
        editor->setFont(*options.style);
    editor->installEventFilter(this);
    // Giving focus to the field hands it to the editor.
    setFocusProxy(editor);
    setFocusPolicy(Qt::StrongFocus);
    column->addWidget(editor);
    if (m_multi)
        fitLines();
}

QWidget *SafeTextField::editor() const
{
    return m_line ? static_cast<QWidget *>(m_line) : m_multi;
}

QString SafeTextField::text() const
{
    return m_line ? m_line->text() : m_multi->toPlainText();
}

// The editor's own change signal does the reporting, so text set here reaches onChanged and
// textChanged just as typing does.
void SafeTextField::setText(const QString &text)
{
    if (m_line)
        m_line->setText(text);
    else
        m_multi->setPlainText(text);
}

void SafeTextField::selectAll()
{
    if (m_line)
        m_line->selectAll();
    else
        m_multi->selectAll();
}

void SafeTextField::moveCaretToEnd()
{
    if (m_line) {
        m_line->deselect();
        m_line->end(false);
    } else {
        m_multi->moveCursor(QTextCursor::End);
    }
}

bool SafeTextField::hasSelectedAll() const
{
    if (m_line)
        return m_line->selectedText() == m_line->text() && !m_line->text().isEmpty();
    const QTextCursor c = m_multi->textCursor();
    // A document's character count includes the final paragraph mark: "abc" counts 4, and a full
    // selection ends at 3. Empty text gives false in both editors.
    return c.selectionStart() == 0 && c.selectionEnd() == m_multi->document()->characterCount() - 1
           && c.hasSelection();
}

Qt::InputMethodHints SafeTextField::inputHints() const
{
    return editor()->inputMethodHints();
}

QString SafeTextField::displayText() const
{
    return m_line ? m_line->displayText() : m_multi->toPlainText();
}

void SafeTextField::fitLines()
{
    if (!m_multi)
        return;
    // Grows with its text from minLines to maxLines lines, then scrolls.
    const int minLines = std::max(1, m_options.minLines.value_or(1));
    // The upper bound is never below the lower one, as clamp requires: minLines 4 with maxLines 3
    // gives 4 for both. With no limit the cap is 1000 lines.
    const int maxLines = m_options.maxLines <= 0 ? 1000 : std::max(minLines, m_options.maxLines);
    const QFontMetrics fm(m_multi->font());
    int lines = 0;
    // Counts laid-out lines, so a wrapped paragraph adds each of its rows. A block not laid out
    // yet reports none and counts as one. Seven rows with a range of 2 to 5 end up as 5, and the
    // rest scrolls.
    for (QTextBlock b = m_multi->document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    lines = std::clamp(lines, minLines, maxLines);
    const QMargins m = m_multi->contentsMargins();
    const int frame = 2 * m_multi->frameWidth() + m.top() + m.bottom()
                      + int(2 * m_multi->document()->documentMargin());
    m_multi->setFixedHeight(lines * fm.lineSpacing() + frame + 12);
}

void SafeTextField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Wrapping depends on the editor's width, so the lines are counted again on the next turn of
    // the event loop. With this as context, the call is dropped if the field is deleted first.
    if (m_multi)
        QTimer::singleShot(0, this, [this] { fitLines(); });
    // Only the first show takes the focus; hiding and showing the field again leaves it where it
    // is.
    if (m_options.autofocus && !m_focusedOnce) {
        m_focusedOnce = true;
        editor()->setFocus(Qt::OtherFocusReason);
    }
}

bool SafeTextField::eventFilter(QObject *watched, QEvent *event)
{
    // Enter adds a line in the multi-line editor, so losing focus is what ends editing there; the
    // line edit reports it on Enter instead. The event is only observed and goes on to the editor.
    if (watched == m_multi && event->type() == QEvent::FocusOut && m_options.onEditingComplete)
        m_options.onEditingComplete();
    return QWidget::eventFilter(watched, event);
}

SafeTextField *safeTextField(const InputDecoration &decoration, const QString &key, const TextFieldOptions &options,
                             QWidget *parent)
{
    return new SafeTextField(decoration, key, options, parent);
}

SafeTextField *safeTextFormField(const InputDecoration &decoration, const QString &initialValue, const QString &key,
                                 std::function<void(const QString &)> onChanged, const TextFormFieldOptions &options,
                                 QWidget *parent)
{
    // onChanged is left out of these options on purpose: set here, it would already fire for the
    // initial value below.
    TextFieldOptions o;
    o.maxLines = options.maxLines;
    o.minLines = options.minLines;
    o.style = options.style;
    auto *field = new SafeTextField(decoration, key, o, parent);
    field->setText(initialValue);
    // Connected after the initial value, so only the writer's changes report.
    QObject::connect(field, &SafeTextField::textChanged, field, [cb = std::move(onChanged)](const QString &t) {
        if (cb)
            cb(t);
    });
    return field;
}

} // namespace tolvi::shell
