#pragma once

#include "ai/values/aicommand.h"
#include "common/state/cubit.h"
#include "common/state/lifetime.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvi {
class Clock;
}

namespace tolvi::shell {
class SafeTextField;
}

namespace tolvi::ai {

class AiCommandsRepository;

// Every instruction the writer may reword, in the order they are listed: the
// 20 commands, the 8 prompt texts (group Model) and one "tool." + name entry
// per tool (group Tools), whose text is the tool's built-in description.
QList<AiCommand> allAiInstructions();

// "AI commands" ("commands.screen"): a heading per group and a row per
// instruction ("commands." + id) with its current wording, marked "Edited"
// while the writer's override is stored. It follows the store's change
// counter. UI thread.
class AiCommandsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit AiCommandsScreen(AiCommandsRepository &commands, QWidget *parent = nullptr);

private:
    void rebuild();

    AiCommandsRepository &m_commands;
    QList<AiCommand> m_instructions;
    QVBoxLayout *m_rows = nullptr;
    QList<QWidget *> m_built;
    Subscription m_subscription;
};

// One instruction's editor ("commands.edit"): its help, slots and needs, the
// wording ("commands.edit.text"), "Use default" and "Save". Leaving with
// unsaved changes asks first. UI thread.
class AiCommandEditScreen : public QWidget
{
    Q_OBJECT
public:
    // `clock` times the saved message.
    AiCommandEditScreen(AiCommandsRepository &commands, AiCommand command, Clock &clock, QWidget *parent = nullptr);

    bool hasUnsavedChanges() const { return m_unsaved; }

private:
    void edited();
    void useDefault();
    void save();
    void refresh();
    QCoro::Task<void> leave();

    AiCommandsRepository &m_commands;
    AiCommand m_command;
    Clock &m_clock;
    shell::SafeTextField *m_field = nullptr;
    QLabel *m_slotError = nullptr;
    QPushButton *m_default = nullptr;
    QPushButton *m_save = nullptr;
    bool m_unsaved = false;
    bool m_asking = false;
    Lifetime m_lifetime;
};

// The writer's wording as one row shows it: line feeds as blanks, cut with an
// ellipsis to two lines of `width` pixels in `font`.
QString twoLines(const QString &text, const QFont &font, int width);

} // namespace tolvi::ai
