/*
 * Shows every AI instruction with its current wording and lets the writer reword one. The list
 * keeps a catalogue made once in its constructor and builds all its rows anew on each change the
 * repository announces. Tapping a row pushes the edit route with a copy of the command as its
 * argument. In the editor, typing and "Use default" decide whether there is something unsaved, a
 * successful save or a confirmed leave clears that, and refresh() turns the flag and the missing
 * slots into button and error states.
 */
#include "aicommandsscreen.h"

#include "ai/aicommandsrepository.h"
#include "ai/tooldefinitions.h"
#include "common/clock.h"
#include "common/text/whitespace.h"
#include "settingsquestion.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/tolvitheme.h"

#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

namespace tolvi::ai {

namespace {

// An override counts by its mere presence in the store, even if its text should equal the default.
bool isEdited(const QString &id)
{
    const auto overrides = Prompts::overrides();
    return std::any_of(overrides->begin(), overrides->end(), [&](const auto &entry) { return entry.first == id; });
}

// Keeps a label's text cut to two lines of its width as it resizes.
class TwoLineLabel : public QObject
{
public:
    // The label is both the watched object and the parent, so the helper lives exactly as long as
    // the label and nobody has to keep a pointer to it.
    TwoLineLabel(QLabel *label, QString text) : QObject(label), m_label(label), m_text(std::move(text))
    {
        label->setWordWrap(true);
        label->installEventFilter(this);
        // text() holds only the cut wording from here on, so the whole one stays readable through
        // this property.
        label->setProperty("fullText", m_text);
        apply();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
            apply();
        // False lets the label handle the event itself as usual.
        return false;
    }

private:
    void apply()
    {
        // A label that has not been laid out yet has no useful width, so 40 pixels or less counts
        // as 480: a width of 30 cuts for 480, a width of 300 for 300. The resize that follows the
        // layout cuts again.
        const int width = m_label->width() > 40 ? m_label->width() : 480;
        const QString cut = twoLines(m_text, m_label->font(), width);
        // A new text can make the layout resize the label and so lead back here; skipping an equal
        // text ends that round.
        if (cut != m_label->text())
            m_label->setText(cut);
    }

    QLabel *m_label;
    QString m_text;
};

} // namespace

// Only the first line is really laid out, to learn where it breaks; the rest is then elided as if
// it were one line of the same width. The result has no line break in it and relies on the label
// wrapping at the same place.
QString twoLines(const QString &text, const QFont &font, int width)
{
    const QFontMetrics metrics(font);
    QString flat = text;
    flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font);
    QTextOption option;
    // A single word wider than the line is broken inside the word instead of running past the
    // edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return flat;
    }
    first.setLineWidth(width);
    // With 60 characters of which 35 fit, this is 35: the first 35 are kept whole and the other 25
    // are elided to the width.
    const int second = first.textStart() + first.textLength();
    layout.endLayout();
    if (second >= flat.size())
        return flat;
    const QString rest = flat.mid(second);
    // The second line goes to its end or to an ellipsis.
    return flat.left(second) + metrics.elidedText(rest, Qt::ElideRight, width);
}

// Entries made here for prompts and tools set no slots and no need for Full AI; those fields stay
// as AiCommand initialises them.
QList<AiCommand> allAiInstructions()
{
    QList<AiCommand> list = aiCommandCatalogue();
    for (const PromptText &prompt : promptTexts()) {
        AiCommand entry;
        entry.id = prompt.id;
        entry.group = AiCommandGroup::Model;
        entry.title = prompt.title;
        entry.defaultText = prompt.defaultText;
        entry.help = prompt.help;
        list.append(entry);
    }
    for (const ToolEntry &tool : allTools()) {
        AiCommand entry;
        // The prefix keeps tool ids apart from the other ids: a tool named "x" gets "tool.x" and
        // thus the row key "commands.tool.x".
        entry.id = QStringLiteral("tool.") + tool.definition.name;
        entry.group = AiCommandGroup::Tools;
        entry.title = tool.definition.name;
        entry.defaultText = tool.definition.description;
        entry.help = QStringLiteral("What the model is told this tool does, and how to use it.");
        list.append(entry);
    }
    return list;
}

AiCommandsScreen::AiCommandsScreen(AiCommandsRepository &commands, QWidget *parent)
    : QWidget(parent)
    , m_commands(commands)
    , m_instructions(allAiInstructions())
{
    setObjectName(QStringLiteral("commands.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(shell::pageBar(this, QStringLiteral("AI commands"), QStringLiteral("commands")));
    QVBoxLayout *column = shell::scrollingColumn(this);
    auto *intro = new QLabel(
        QStringLiteral("What Tolvi tells the AI for each of its commands, and the standing instructions every "
                       "request carries. Reword any of them; a smaller model often does better with more detail. "
                       "Kept on this device. How each command runs stays the same, whatever its wording."),
        column->parentWidget());
    intro->setObjectName(QStringLiteral("commands.intro"));
    intro->setProperty("tolviRole", QStringLiteral("muted"));
    intro->setWordWrap(true);
    intro->setContentsMargins(16, 8, 16, 8);
    column->addWidget(intro);
    // The rows have a layout of their own between the intro and the stretch, so rebuild() can
    // append to it without knowing what surrounds it.
    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    column->addStretch(1);
    rebuild();
    // The counter's value is not needed, as every change leads to a full rebuild. m_instructions
    // stays as it is; the wording and the edited state are asked for again per row.
    m_subscription = commands.listenChanges([this](const int &) { rebuild(); });
}

void AiCommandsScreen::rebuild()
{
    QString focused;
    // The focus is remembered by name because the row holding it is about to go. It has to be read
    // before hide(), which moves the focus away, and before the name is cleared.
    for (QWidget *w : std::as_const(m_built)) {
        if (w->hasFocus())
            focused = w->objectName();
        w->hide();
        // deleteLater() leaves the old widgets alive until control is back in the event loop.
        // Without its name, an old row cannot be found in place of the new one with the same key.
        w->setObjectName(QString());
        w->deleteLater();
    }
    m_built.clear();
    QWidget *body = m_rows->parentWidget();
    for (const AiCommandGroupInfo &group : aiCommandGroups) {
        auto *heading = shell::sectionHeader(group.label.toString().toUpper(), body);
        heading->setObjectName(QStringLiteral("commands.group.") + group.name.toString());
        m_rows->addWidget(heading);
        m_built.append(heading);
        for (const AiCommand &command : std::as_const(m_instructions)) {
            // Going through the whole list once per group keeps the catalogue's order within each
            // group. A command whose group is not in aiCommandGroups gets no row.
            if (command.group != group.group)
                continue;
            const QString key = QStringLiteral("commands.") + command.id;
            QString wording = command.text();
            wording.replace(u'\n', u' ');
            auto *row = new shell::ListRow(key, command.title, wording, body);
            const bool edited = isEdited(command.id);
            row->setTap(
                [this, command] {
                    if (auto *router = shell::Router::of(this))
                        router->push(QStringLiteral("/settings/ai-commands/edit"), std::any(command));
                },
                !edited);
            if (edited) {
                auto *mark = new QLabel(QStringLiteral("Edited"), row);
                mark->setObjectName(key + QStringLiteral(".edited"));
                // Inside a button a label paints in its button-text role.
                mark->setForegroundRole(QPalette::WindowText);
                shell::themeLabelText(mark, &shell::TolviColors::primary);
                row->setTrailing(mark);
            }
            // The row was given the whole flattened wording; this cuts it to the width the
            // subtitle really gets.
            if (auto *subtitle = row->findChild<QLabel *>(key + QStringLiteral(".subtitle")))
                new TwoLineLabel(subtitle, wording);
            m_rows->addWidget(row);
            m_built.append(row);
            // With no earlier focus the remembered name is empty and matches no key, so the focus
            // is left alone.
            if (key == focused)
                row->setFocus();
        }
    }
}

AiCommandEditScreen::AiCommandEditScreen(AiCommandsRepository &commands, AiCommand command, Clock &clock,
                                         QWidget *parent)
    : QWidget(parent)
    , m_commands(commands)
    , m_command(std::move(command))
    , m_clock(clock)
{
    setObjectName(QStringLiteral("commands.edit"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    auto *actions = new QWidget;
    auto *actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(4);
    m_default = new QPushButton(QStringLiteral("Use default"), actions);
    m_default->setObjectName(QStringLiteral("commands.edit.default"));
    m_default->setProperty("tolviRole", QStringLiteral("text"));
    m_save = new QPushButton(QStringLiteral("Save"), actions);
    m_save->setObjectName(QStringLiteral("commands.edit.save"));
    m_save->setProperty("tolviRole", QStringLiteral("text"));
    actionRow->addWidget(m_default);
    actionRow->addWidget(m_save);
    connect(m_default, &QPushButton::clicked, this, &AiCommandEditScreen::useDefault);
    connect(m_save, &QPushButton::clicked, this, &AiCommandEditScreen::save);
    page->addWidget(shell::pageBar(this, m_command.title, QStringLiteral("commands.edit"), actions, [this] { leave(); }));

    QVBoxLayout *column = shell::scrollingColumn(this);
    QWidget *body = column->parentWidget();
    column->setSpacing(8);
    const auto line = [&](const QString &text, const QString &key) {
        auto *label = new QLabel(text, body);
        label->setObjectName(key);
        label->setWordWrap(true);
        label->setProperty("tolviRole", QStringLiteral("muted"));
        column->addWidget(label);
        return label;
    };
    if (!m_command.help.isEmpty())
        line(m_command.help, QStringLiteral("commands.edit.help"));
    // A slot named "x" gives a line starting with "{x}: ", the form in which the wording has to
    // contain it.
    for (qsizetype i = 0; i < m_command.slotDescriptions.size(); ++i) {
        const auto &[slot, description] = m_command.slotDescriptions[i];
        line(u'{' + slot + QStringLiteral("}: ") + description, QStringLiteral("commands.edit.slot.") + slot);
    }
    if (m_command.needsFullAi)
        line(QStringLiteral("Needs Full AI."), QStringLiteral("commands.edit.needsFullAi"));

    shell::TextFieldOptions options;
    options.minLines = 6;
    options.maxLines = 24;
    options.keyboardType = shell::TextInputType::Multiline;
    options.textCapitalization = shell::TextCapitalization::Sentences;
    m_field = shell::safeTextField({}, QStringLiteral("commands.edit.text"), options, body);
    // The text is set before textChanged is connected, so filling the field does not run edited()
    // and the screen starts without unsaved changes. That is also why refresh() is called by hand
    // at the end.
    m_field->setText(m_command.text());
    column->addWidget(m_field);
    m_slotError = new QLabel(body);
    m_slotError->setObjectName(QStringLiteral("commands.edit.error"));
    m_slotError->setWordWrap(true);
    shell::themeLabelText(m_slotError, &shell::TolviColors::accent);
    column->addWidget(m_slotError);
    column->addStretch(1);
    connect(m_field, &shell::SafeTextField::textChanged, this, &AiCommandEditScreen::edited);
    refresh();
}

void AiCommandEditScreen::edited()
{
    // Blanks added at either end do not count as a change: "abc " against a stored "abc" leaves
    // Save disabled.
    m_unsaved = text::trim(m_field->text()) != text::trim(m_command.text());
    refresh();
}

void AiCommandEditScreen::useDefault()
{
    // Setting the text runs edited(), whose trimmed comparison this one replaces.
    m_field->setText(m_command.defaultText);
    // This comparison is exact, so a stored wording that differs from the default only in outer
    // blanks can still be set back to it.
    m_unsaved = m_command.defaultText != m_command.text();
    refresh();
}

void AiCommandEditScreen::save()
{
    // The same two conditions that enable the button in refresh() are checked again, so the rule
    // holds however save() is reached.
    if (!m_unsaved || !m_command.missingSlots(m_field->text()).isEmpty())
        return;
    try {
        m_commands.save(m_command, m_field->text());
    } catch (const std::exception &error) {
        // The flag stays set after a failure, so the text is kept, Save remains enabled and
        // leaving still asks.
        shell::showNotice(this, shell::failureSentence(error), QStringLiteral("commands.edit.saveFailed"));
        return;
    }
    m_unsaved = false;
    refresh();
    showSavedMessage(this, QStringLiteral("Saved. The next request uses it."), QStringLiteral("commands.edit.saved"), m_clock);
}

// Brings the buttons and the error line in step with the field and m_unsaved; whoever changes
// either has to call it afterwards.
void AiCommandEditScreen::refresh()
{
    const QString text = m_field->text();
    const QStringList missing = m_command.missingSlots(text);
    m_default->setEnabled(text != m_command.defaultText);
    m_save->setEnabled(m_unsaved && missing.isEmpty());
    if (missing.isEmpty()) {
        m_slotError->clear();
        m_slotError->hide();
    } else {
        m_slotError->setText(QStringLiteral("Keep ") + missing.join(QStringLiteral(" and "))
                             + QStringLiteral(": it says what the command is about."));
        m_slotError->show();
    }
}

QCoro::Task<void> AiCommandEditScreen::leave()
{
    // The screen may be destroyed while the question is open. The token is taken before the wait
    // so that no member is touched afterwards if that happened.
    const Lifetime::Alive alive = m_lifetime.alive();
    // A second press on back while the question is open must not put up another one.
    if (m_asking)
        co_return;
    if (m_unsaved) {
        m_asking = true;
        auto asking = askLeaveWithoutSaving(this);
        const bool discard = co_await asking;
        if (!alive)
            co_return;
        m_asking = false;
        if (!discard)
            co_return;
        // Cleared before the pop, so hasUnsavedChanges() no longer reports the text the writer has
        // just given up.
        m_unsaved = false;
    }
    if (auto *router = shell::Router::of(this))
        router->pop();
}

} // namespace tolvi::ai
