/*
 * Lists the spoken prefix, commands and shortcuts as rows and lets each be edited in a prompt. A
 * tap starts promptFlow(), whose answer becomes a changed copy of m_config; save() shows that copy
 * and then stores it as JSON through the settings. The rows are built once, in the constructor,
 * and rebuild() only refreshes their subtitles from m_config. Prompts are answered later, so the
 * callbacks hold the screen through a QPointer.
 */
#include "commandwordsscreen.h"

#include "common/errors.h"
#include "promptdialog.h"
#include "settingsrows.h"
#include "shell/settingscubit.h"
#include "shell/settingstexts.h"
#include "snackbar.h"
#include "tolvitheme.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvi::shell {

namespace {

using dictation::CommandKind;
using dictation::GrammarConfig;
using dictation::ShortcutKind;

// Needs the Material Icons font, which the constructor sets on the label that shows it.
constexpr QChar editGlyph(0xE3C9);

// Gives text that commandPhrases() can split again, so a prompt can start with the current words:
// "new line" and "next line" become "new line, next line".
QString joined(const QStringList &phrases)
{
    return phrases.join(QStringLiteral(", "));
}

QString saveText()
{
    return QStringLiteral("Save");
}

// The arguments are taken by value because the coroutine outlives the caller's temporaries once it
// waits. A cancelled prompt gives no answer and changes nothing, and an answer for a screen that
// has gone meanwhile is dropped.
QCoro::Task<void> promptFlow(QPointer<CommandWordsScreen> screen, QString title, QString label, QString initial,
                             std::function<void(const QString &)> answered)
{
    PromptOptions options;
    options.initial = initial;
    // Typing then replaces the old words at once.
    options.selectAll = true;
    auto asking = promptText(screen, title, label, saveText(), options);
    const std::optional<QString> answer = co_await asking;
    if (answer && screen)
        answered(*answer);
}

} // namespace

CommandWordsScreen::CommandWordsScreen(SettingsCubit &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_config(dictation::grammarConfigFrom(settings.state()))
{
    setObjectName(QStringLiteral("commandWords.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    auto *resetButton = new QPushButton(QStringLiteral("Reset"));
    resetButton->setObjectName(QStringLiteral("commandWords.reset"));
    resetButton->setProperty("tolviRole", QStringLiteral("text"));
    connect(resetButton, &QPushButton::clicked, this, &CommandWordsScreen::reset);
    page->addWidget(pageBar(this, QStringLiteral("Command words"), QStringLiteral("commandWords"), resetButton));
    m_rows = scrollingColumn(this);
    QWidget *body = m_rows->parentWidget();

    m_prefix = new ListRow(QStringLiteral("commandWords.prefix"), QStringLiteral("Prefix"), QString(), body);
    m_prefix->setTap([this] { editPrefix(); }, false);
    auto *edit = new QLabel(QString(editGlyph), m_prefix);
    QFont iconFont(QStringLiteral("Material Icons"));
    iconFont.setPixelSize(20);
    edit->setFont(iconFont);
    edit->setProperty("tolviRole", QStringLiteral("muted"));
    m_prefix->setTrailing(edit);
    m_rows->addWidget(m_prefix);
    auto *note = new QLabel(QStringLiteral("Separate synonyms with commas. {words} in braces are what you say there."),
                            body);
    note->setObjectName(QStringLiteral("commandWords.note"));
    note->setProperty("tolviRole", QStringLiteral("muted"));
    note->setWordWrap(true);
    note->setContentsMargins(16, 8, 16, 8);
    m_rows->addWidget(note);

    // rebuild() turns a row's index back into its kind, so this table must list the kinds in the
    // order of their enum values, from 0 without gaps.
    for (const dictation::CommandKindInfo &info : dictation::commandKinds) {
        const CommandKind kind = info.kind;
        auto *row = new ListRow(QStringLiteral("commandWords.kind.") + info.name.toString(), commandLabel(info.name),
                                QString(), body);
        row->setTap([this, kind] { editCommand(kind); }, false);
        // The AI commands only while AI is on.
        row->setVisible(!dictation::isAi(kind) || m_config.aiEnabled());
        // Hidden AI rows are appended too, since leaving them out would shift the index of each
        // row after them. Whether they show is settled here once.
        m_commandRows.append(row);
        m_rows->addWidget(row);
    }
    auto *divider = new QFrame(body);
    divider->setProperty("tolviRole", QStringLiteral("divider"));
    m_rows->addWidget(divider);
    // The same rule of order holds for the shortcuts, which count from 0 in a list of their own.
    for (const dictation::ShortcutKindInfo &info : dictation::shortcutKinds) {
        const ShortcutKind kind = info.kind;
        auto *row = new ListRow(QStringLiteral("commandWords.shortcut.") + info.name.toString(),
                                QStringLiteral("Shortcut: ") + commandLabel(info.name), QString(), body);
        row->setTap([this, kind] { editShortcut(kind); }, false);
        m_shortcutRows.append(row);
        m_rows->addWidget(row);
    }
    m_rows->addStretch(1);
    // The rows were made with empty subtitles; this fills them in.
    rebuild();
}

void CommandWordsScreen::rebuild()
{
    m_prefix->setSubtitle(m_config.prefix());
    for (int i = 0; i < m_commandRows.size(); ++i)
        m_commandRows[i]->setSubtitle(joined(m_config.commandWords(CommandKind(i))));
    for (int i = 0; i < m_shortcutRows.size(); ++i)
        m_shortcutRows[i]->setSubtitle(joined(m_config.shortcutWords(ShortcutKind(i))));
}

void CommandWordsScreen::editPrefix()
{
    QPointer<CommandWordsScreen> self(this);
    // The prefix is one phrase: the answer is lower-cased but not split at commas.
    promptFlow(self, QStringLiteral("Prefix"), QStringLiteral("Say this before a command"), m_config.prefix(),
               [self](const QString &answer) {
                   if (self)
                       self->save(self->m_config.copyWith(answer.toLower()));
               });
}

void CommandWordsScreen::editCommand(CommandKind kind)
{
    QPointer<CommandWordsScreen> self(this);
    // The prompt starts with the words of this moment, but the answer is applied to m_config as it
    // is when the answer comes. An answer with no phrase in it, such as ",", leaves the old words
    // in place.
    promptFlow(self, commandLabel(dictation::name(kind)), QStringLiteral("Words"), joined(m_config.commandWords(kind)),
               [self, kind](const QString &answer) {
                   const std::optional<QStringList> phrases = commandPhrases(answer);
                   if (self && phrases)
                       self->save(self->m_config.copyWith(std::nullopt, {{kind, *phrases}}));
               });
}

void CommandWordsScreen::editShortcut(ShortcutKind kind)
{
    QPointer<CommandWordsScreen> self(this);
    // Works as editCommand() does, but the phrases go into the third argument of copyWith(), the
    // one for shortcuts.
    promptFlow(self, commandLabel(dictation::name(kind)), QStringLiteral("Words (whole utterance)"),
               joined(m_config.shortcutWords(kind)), [self, kind](const QString &answer) {
                   const std::optional<QStringList> phrases = commandPhrases(answer);
                   if (self && phrases)
                       self->save(self->m_config.copyWith(std::nullopt, {}, {{kind, *phrases}}));
               });
}

// The new words are shown before they are stored, so a failing write leaves the edit on screen and
// adds a message.
void CommandWordsScreen::save(const GrammarConfig &next)
{
    m_config = next;
    rebuild();
    try {
        m_settings.setGrammarConfigJson(m_config.toJsonText());
    } catch (const UserError &error) {
        failed(error.message());
    }
}

// Goes back to the default commands by storing no configuration at all, instead of a copy of the
// defaults.
void CommandWordsScreen::reset()
{
    try {
        m_settings.setGrammarConfigJson(std::nullopt);
    } catch (const UserError &error) {
        failed(error.message());
    }
    // Must follow the setter, which publishes the cleared value before it writes. The defaults are
    // therefore read back here even when the write failed.
    m_config = dictation::grammarConfigFrom(m_settings.state());
    rebuild();
}

// Shows the store's own sentence. Failures from save() and reset() use the same key.
void CommandWordsScreen::failed(const QString &sentence)
{
    SnackBarContent content;
    content.text = sentence;
    content.key = QStringLiteral("commandWords.saveFailed");
    SnackBarArea::of(this).show(std::move(content));
}

} // namespace tolvi::shell
