/*
 * Supplies the instructions for the AI from a fixed catalogue of built-in texts and one
 * process-wide list of replacement texts. A caller looks a command up by its id and fills it;
 * filling asks for the command's text, which is the replacement kept under that id or, failing
 * that, the built-in one. Tool descriptions go through the same lookup under a prefixed key.
 * Replacements are swapped in as a whole list and a text is resolved at each request, so a new
 * list takes effect at the next call without rebuilding the catalogue.
 */
#include "aicommand.h"

#include <stdexcept>

namespace tolvi::ai {

namespace {

// Returns a reference to the shared pointer itself, not a copy, so that replaceOverrides can
// assign through it while overrides() copies from it.
std::shared_ptr<const PromptOverrides> &currentOverrides()
{
    // Starts as an empty list rather than a null pointer, because overrideFor dereferences it
    // unchecked. Being local, it is built at the first call, whichever function makes that call.
    static std::shared_ptr<const PromptOverrides> map = std::make_shared<const PromptOverrides>();
    return map;
}

// Each entry gives the id, the group, a title, the default text, where the command is found, its
// slots and two flags. The id is also the key a rewording is kept under, so changing one here
// leaves saved rewordings unmatched. Ids must be unique, since aiCommand stops at the first match,
// and must stay clear of "fuzz" and of names beginning with "tool.", which are keys in the same
// list.
QList<AiCommand> makeCatalogue()
{
    // A placeholder such as {title} must be spelled as in the slot list beside it and in the
    // values passed to fill, which matches by name. The step instructions also depend on each
    // other through note names: stepOutline writes "Plot outline", which stepCast, stepChapters
    // and stepChaptersRedo then read, so a note renamed in one text must be renamed in the others.
    return {
        {QStringLiteral("tagSpeakers"), AiCommandGroup::Write, QStringLiteral("Tag speakers with AI"),
         QStringLiteral("tag every passage of dialogue in this scene with its speaker, every one"),
         QStringLiteral("Write ▸ ⋮. Sent with the scene and your characters."),
         {}, false, false},
        {QStringLiteral("writeScene"), AiCommandGroup::Write, QStringLiteral("Write or continue a scene from its synopsis"),
         QStringLiteral("Write this scene from its synopsis."),
         QStringLiteral("Write ▸ ⋮, Contents and Steps (Write the scenes, Draft all scenes). Sent to the scene writer with the scene, its synopsis, the scenes around it and the Plan."),
         {}, true, true},
        {QStringLiteral("summariseScene"), AiCommandGroup::Contents, QStringLiteral("Summarise into synopsis (a scene)"),
         QStringLiteral("write a synopsis for {title} from its own text"),
         QStringLiteral("Contents ▸ ⋮ on a scene, and the inspector’s Suggest."),
         {{QStringLiteral("title"), QStringLiteral("its title, in quotes")}}, false, false},
        {QStringLiteral("summariseChapter"), AiCommandGroup::Contents, QStringLiteral("Summarise into synopsis (a chapter)"),
         QStringLiteral("write a synopsis for {title}, and synopses for its scenes that have none"),
         QStringLiteral("Contents ▸ ⋮ on a chapter, and the inspector’s Suggest."),
         {{QStringLiteral("title"), QStringLiteral("its title, in quotes")}}, false, false},
        {QStringLiteral("continuity"), AiCommandGroup::Contents, QStringLiteral("Check continuity"),
         QStringLiteral("check that names and details are consistent in {title}"),
         QStringLiteral("Contents ▸ ⋮. Answers with what it finds; changes nothing."),
         {{QStringLiteral("title"), QStringLiteral("its title, in quotes")}}, false, false},
        {QStringLiteral("continuityFix"), AiCommandGroup::Contents, QStringLiteral("Check continuity: Propose a fix"),
         QStringLiteral("fix the continuity slips in {title} so names are consistent. The check found: {report}"),
         QStringLiteral("The button on a continuity check’s answer."),
         {{QStringLiteral("title"), QStringLiteral("its title, in quotes")}, {QStringLiteral("report"), QStringLiteral("what the check found")}}, false, false},
        {QStringLiteral("fleshOutBranch"), AiCommandGroup::Plan, QStringLiteral("Flesh out this branch"),
         QStringLiteral("flesh out the mind-map branch {branch} with a few child ideas"),
         QStringLiteral("Plan ▸ mind map ▸ an idea’s menu."),
         {{QStringLiteral("branch"), QStringLiteral("the idea, in quotes, and its id")}}, true, false},
        {QStringLiteral("fleshOutEntry"), AiCommandGroup::Plan, QStringLiteral("Flesh out a character or place"),
         QStringLiteral("flesh out the description of {name} from what the whole book says"),
         QStringLiteral("Plan ▸ a character or place ▸ menu."),
         {{QStringLiteral("name"), QStringLiteral("the name, in quotes, and its id")}}, true, false},
        {QStringLiteral("stepSynopsis"), AiCommandGroup::Steps, QStringLiteral("Synopsis"),
         QStringLiteral("Expand the Plan note \"Synopsis\" into a fuller synopsis: the beginning, middle and end, the main characters and what they want, and how it ends. Keep everything the author wrote. Replace that note's text; change nothing else."),
         QString(),
         {}, true, false},
        {QStringLiteral("autoSynopsis"), AiCommandGroup::Steps, QStringLiteral("Synopsis (Auto-book)"),
         QStringLiteral("Write the synopsis for a new {kind}: the beginning, middle and end, the main characters and what they want, and how it ends, in a few paragraphs. {thoughts} Put it in the Plan note \"Synopsis\": replace that note if it exists (it may be empty), otherwise create it. This is a change to propose, not a question: write the synopsis into the note, do not give it as an answer, and do not ask anything. Change nothing else."),
         QStringLiteral("Plan ▸ AI workflows ▸ Auto-book, when the book has no Synopsis yet."),
         {{QStringLiteral("kind"), QStringLiteral("what the project is (novel, short story…)")}, {QStringLiteral("thoughts"), QStringLiteral("the author’s thoughts on the story, or that there are none and it is to be invented")}}, true, false},
        {QStringLiteral("stepOutline"), AiCommandGroup::Steps, QStringLiteral("Plot outline"),
         QStringLiteral("From the Plan note \"Synopsis\" and the Style note, if there is one, write a detailed plot outline: the turns of the story in order, act by act, with the ending (and any twist) made explicit and set up earlier. Put it in the Plan note \"Plot outline\": replace that note if it exists, otherwise create it. Do not create scenes, characters or places yet."),
         QString(),
         {}, true, false},
        {QStringLiteral("stepCast"), AiCommandGroup::Steps, QStringLiteral("Characters and places"),
         QStringLiteral("From the Plan notes \"Plot outline\" and \"Synopsis\", create the characters, places, important items and story threads the story needs, as real people and real places, not roles. Give every character a proper name that fits the setting (never \"the detective\" or \"the victim\") and write their description as labelled lines, using exactly these labels, in this order, every one, each followed by a sentence or two: Role:, Age and look:, Dress:, Personality:, Voice: (how they talk, favourite words), Tics and habits:, Back story:, Wants:, Fears:, Hides:, Arc: (how they change). Give every place a name and these lines: Look, sound and smell:, History:, What happens here:. Give items and threads what they are and why they matter. Make the cast distinct from one another in voice and manner. Update ones that already exist instead of duplicating them, filling in what they lack. Then, as a second change, rewrite the \"Plot outline\" note so it calls everyone by their new name instead of a role, changing nothing else in it. Change nothing else in the project."),
         QString(),
         {}, true, false},
        {QStringLiteral("stepChapters"), AiCommandGroup::Steps, QStringLiteral("Chapters and scenes"),
         QStringLiteral("From the Plan note \"Plot outline\", create the chapters and their scenes, at the chapter length the Style note asks for, if it gives one. Give every scene a detailed synopsis of what happens in it: who is there (by name), what they want, what happens, and how it ends, so the scene can be written from it alone. Chapters need no synopsis of their own. If chapters already exist, give every scene without a synopsis one, add the scenes and chapters that are missing, and update synopses only where they contradict the outline. Write no prose."),
         QString(),
         {}, true, false},
        {QStringLiteral("stepChaptersRedo"), AiCommandGroup::Steps, QStringLiteral("Chapters and scenes: Rewrite all synopses"),
         QStringLiteral("From the Plan note \"Plot outline\" and the characters and places, rewrite the synopsis of every scene, in book order, so that each fits the outline and the scenes around it: who is there (by name), what they want, what happens, and how it ends, so the scene can be written from it alone. Replace every synopsis, including ones that already look right. Add any scenes or chapters the outline needs that are missing. Do not delete, move or rename scenes, and write no prose."),
         QString(),
         {}, true, false},
        {QStringLiteral("checkContinuity"), AiCommandGroup::Steps, QStringLiteral("Checks: Continuity"),
         QStringLiteral("Check the written scenes for consistency: names and descriptions against the characters and places, the timeline, who knows what and when, and objects or injuries that appear or vanish. Answer with what you find, each with a reference. Change nothing."),
         QString(),
         {}, false, false},
        {QStringLiteral("checkStyle"), AiCommandGroup::Steps, QStringLiteral("Checks: Style"),
         QStringLiteral("Check the written scenes against the Style note: point of view, tense, how dialogue is attributed, voice. Where dialogue is untagged, list lines whose speaker is unclear. Answer with each problem and a reference. Change nothing."),
         QString(),
         {}, false, false},
        {QStringLiteral("checkPlan"), AiCommandGroup::Steps, QStringLiteral("Checks: Against the plan"),
         QStringLiteral("Compare each written scene with its synopsis. List scenes that dropped a planned event, added an unplanned one, or ended differently, and say whether the synopsis or the scene should change. Answer only. Change nothing."),
         QString(),
         {}, false, false},
        {QStringLiteral("checkThreads"), AiCommandGroup::Steps, QStringLiteral("Checks: Loose threads"),
         QStringLiteral("List set-ups, promises and questions that are never paid off, and pay-offs that are never set up, each with a reference. Change nothing."),
         QString(),
         {}, false, false},
    };
}

} // namespace

// The result is a snapshot: a later replaceOverrides puts another list in place instead of
// altering this one, so a holder keeps reading the texts it started with.
std::shared_ptr<const PromptOverrides> Prompts::overrides()
{
    return currentOverrides();
}

void Prompts::replaceOverrides(PromptOverrides overrides)
{
    // Only the pointer changes here; the old list is freed when its last holder lets go of it.
    currentOverrides() = std::make_shared<const PromptOverrides>(std::move(overrides));
}

// Walks the list in order, and the first entry with exactly this key decides. Blank text counts as
// no override, so callers fall back to the built-in text: an entry "continuity" holding two spaces
// gives nullopt, just as a missing entry does.
std::optional<QString> Prompts::overrideFor(QStringView key)
{
    // Holding the pointer keeps the list alive for the whole loop, which binds references into it.
    const auto map = overrides();
    for (const auto &[k, text] : *map) {
        // Trimming serves the blank test alone; the text goes back as it was stored, outer spaces
        // included.
        if (k == key)
            return text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    return std::nullopt;
}

// The prefix keeps tool names apart from command ids in the shared list: a tool named "continuity"
// is looked up as "tool.continuity", so it cannot pick up the rewording of the command with that
// id.
QString Prompts::toolDescription(QStringView name, const QString &builtIn)
{
    return overrideFor(QStringLiteral("tool.") + name.toString()).value_or(builtIn);
}

// Resolved anew at each call, so a command held by reference follows a change of overrides. The
// default itself stays untouched, which AiCommandsRepository::save needs when it compares a new
// text with it.
QString AiCommand::text() const
{
    return Prompts::overrideFor(id).value_or(defaultText);
}

// Replaces every occurrence of each slot in a copy of the text. For summariseScene, the slot title
// with the value 'Dawn' turns "write a synopsis for {title} from its own text" into "write a
// synopsis for 'Dawn' from its own text". A value whose placeholder a rewording has dropped has no
// effect, and a placeholder given no value stays in the text as it stands.
QString AiCommand::fill(const SlotList &values) const
{
    QString out = text();
    for (const auto &[slot, value] : values)
        out.replace(u'{' + slot + u'}', value);
    return out;
}

const QList<AiCommand> &aiCommandCatalogue()
{
    // Built once, at first use, and kept until the program ends, so the references that aiCommand
    // hands out stay valid between calls.
    static const QList<AiCommand> catalogue = makeCatalogue();
    return catalogue;
}

// Compares ids exactly, case included, and returns the catalogue's own entry. An unknown id throws
// instead of giving an empty command, so callers must pass an id that makeCatalogue spells out.
const AiCommand &aiCommand(QStringView id)
{
    for (const AiCommand &command : aiCommandCatalogue()) {
        if (command.id == id)
            return command;
    }
    throw std::out_of_range("no such AI command: " + id.toString().toStdString());
}

} // namespace tolvi::ai
