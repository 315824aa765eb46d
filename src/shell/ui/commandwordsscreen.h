#pragma once

#include "dictation/grammarconfig.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace tolvi::shell {

class ListRow;
class SettingsCubit;

// The words of the voice commands ("commandWords.screen"): the prefix
// ("commandWords.prefix"), one row per command kind ("commandWords.kind.<name>",
// the AI ones only while AI is on) and per shortcut
// ("commandWords.shortcut.<name>"), each edited in a prompt whose answer is
// split at commas; "Reset" ("commandWords.reset") removes the stored words.
// It takes the configuration once when it opens and then shows its own
// edits. A save that fails keeps the edit shown and says so. UI thread.
class CommandWordsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit CommandWordsScreen(SettingsCubit &settings, QWidget *parent = nullptr);

    const dictation::GrammarConfig &config() const { return m_config; }

private:
    void rebuild();
    void editPrefix();
    void editCommand(dictation::CommandKind kind);
    void editShortcut(dictation::ShortcutKind kind);
    void save(const dictation::GrammarConfig &next);
    void reset();
    void failed(const QString &sentence);

    SettingsCubit &m_settings;
    dictation::GrammarConfig m_config;
    QVBoxLayout *m_rows = nullptr;
    ListRow *m_prefix = nullptr;
    QList<ListRow *> m_commandRows;
    QList<ListRow *> m_shortcutRows;
};

} // namespace tolvi::shell
