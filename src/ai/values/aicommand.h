#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <iterator>
#include <memory>
#include <optional>
#include <utility>

namespace tolvi::ai {

// The headings the instructions are listed under, in this order.
enum class AiCommandGroup { Write, Contents, Plan, Steps, Model, Tools };

struct AiCommandGroupInfo
{
    AiCommandGroup group;
    QStringView name;
    QStringView label;
};

inline constexpr AiCommandGroupInfo aiCommandGroups[] = {
    {AiCommandGroup::Write, u"write", u"Write"},
    {AiCommandGroup::Contents, u"contents", u"Contents"},
    {AiCommandGroup::Plan, u"plan", u"Plan"},
    {AiCommandGroup::Steps, u"steps", u"Steps"},
    {AiCommandGroup::Model, u"model", u"Instructions to the model"},
    {AiCommandGroup::Tools, u"tools", u"Tool descriptions"},
};
static_assert(std::size(aiCommandGroups) == 1 + int(AiCommandGroup::Tools));

inline QString label(AiCommandGroup group) { return aiCommandGroups[int(group)].label.toString(); }
// "AiCommandGroup.write".
inline QString toString(AiCommandGroup group)
{
    return QStringLiteral("AiCommandGroup.") + aiCommandGroups[int(group)].name.toString();
}

// Slot name and value (or description), in order: filling goes in this order.
using SlotList = QList<std::pair<QString, QString>>;

// The writer's rewordings, override key to text, in stored order.
using PromptOverrides = QList<std::pair<QString, QString>>;

// The one application-wide map of rewordings. It starts empty and is only
// ever replaced whole, so a request that took it sees one consistent map.
class Prompts
{
public:
    static std::shared_ptr<const PromptOverrides> overrides();
    static void replaceOverrides(PromptOverrides overrides);
    // The override under `key`, as stored, when its trimmed text is not empty.
    static std::optional<QString> overrideFor(QStringView key);
    // The override "tool." + `name` when not blank, else `builtIn`.
    static QString toolDescription(QStringView name, const QString &builtIn);
};

// One editable instruction of the catalogue.
struct AiCommand
{
    QString id;
    AiCommandGroup group = AiCommandGroup::Write;
    QString title;
    QString defaultText; // may hold slots: a name in braces, such as {title}
    QString help;        // may be empty
    SlotList slotDescriptions; // slot name to its description, in order
    bool needsFullAi = false;
    bool writesProse = false;

    // The writer's override when it is not blank, as stored; else the default.
    QString text() const;
    // `text` with each slot of `values`, in their order, replaced wherever it
    // stands in braces; the values are plain text, never patterns.
    QString fill(const SlotList &values) const;
    // Each slot, in braces and in slot order, that `text` lacks.
    QStringList missingSlots(QStringView text) const;

    // Commands are one catalogue entry each.
    bool operator==(const AiCommand &other) const { return id == other.id; }
};

// One editable standing prompt (no slots).
struct PromptText
{
    QString id;
    QString title;
    QString help; // may be empty
    QString defaultText;

    // The writer's override when it is not blank, as stored; else the default.
    QString text() const;
};

// The eight editable prompt texts, in the order they are listed.
const QList<PromptText> &promptTexts();
// The two prompt texts of project requests that no override changes: read
// their defaultText.
const QList<PromptText> &fixedPromptTexts();
// Either kind by id; std::out_of_range for an id that is neither.
const PromptText &promptText(QStringView id);

// The 20 instructions, in catalogue order.
const QList<AiCommand> &aiCommandCatalogue();
// The catalogue entry of `id`; std::out_of_range for an id it lacks (a
// programming error: callers name the commands they send).
const AiCommand &aiCommand(QStringView id);

} // namespace tolvi::ai
