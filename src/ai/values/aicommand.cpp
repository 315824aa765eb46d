/*
 * Holds the built-in wording of the AI commands and prompt texts, and the replacements that can
 * stand in for it. The built-in lists are made on first use and stay unchanged for the life of the
 * program, so references into them remain valid. Replacements live apart from them in one
 * immutable map that is swapped as a whole. Reading a text asks that map by id first and falls
 * back to the default. A command's text may hold slots in braces, which are filled with values at
 * the time of a request. Asking for a command or prompt text by an unknown id throws.
 */
#include "ai/values/aicommand.h"

#include <stdexcept>

namespace tolvi::ai {

namespace {

// The one place the current map is held. It is returned by non-const reference so that
// replaceOverrides() can put another map in. Being a local static, it is built at the first call
// and is ready however early in start-up that comes. It starts as an empty map and is not null
// afterwards either, since replaceOverrides() stores a freshly made one, so readers dereference it
// without a check.
std::shared_ptr<const PromptOverrides> &currentOverrides()
{
    static std::shared_ptr<const PromptOverrides> map = std::make_shared<const PromptOverrides>();
    return map;
}

// Each entry gives its values by position, beginning with the id. That id is what aiCommand()
// searches for and also the key of the command's override, so after a change of id an override
// stored under the old one is no longer found and the default wording returns.
QList<AiCommand> makeCatalogue()
{
    // Some texts depend on one another through the names of Plan notes. stepSynopsis and
    // autoSynopsis put their result in the note "Synopsis", stepOutline reads it and writes "Plot
    // outline", and stepCast and the chapter steps work from that. A note renamed in one text has
    // to be renamed in the others, or a later step asks for a note the earlier one did not write.
    // Likewise a slot in braces must be spelt exactly as in the entry's slot list: {title} is
    // filled by the slot named title and by no other.
    return {
        {QStringLiteral("tagSpeakers"), AiCommandGroup::Write, QStringLiteral("Tag speakers with AI"),
         QStringLiteral("tag every passage of dialogue in this scene with its speaker, every one"),
         QStringLiteral("Write ▸ ⋮. Sent with the scene and your characters."),
         {}, false, false},
        {QStringLiteral("writeScene"), AiCommandGroup::Write, QStringLiteral("Write or continue a scene from its synopsis"),
         QStringLiteral("Write this scene from its synopsis."),
         QStringLiteral("Write ▸ ⋮, Contents and Steps (Write the scenes, Draft all scenes). Sent to the scene writer with the scene, its synopsis, the scenes around it and the Plan."),
         {}, true, true},
        {QStringLiteral("fuzz"), AiCommandGroup::Write, QStringLiteral("Fuzzing instructions"),
         QStringLiteral("Capitalize the text"),
         QStringLiteral("Instructions for your Fuzzer model, sent with the text to fuzz: Write ▸ Fuzz this scene, or “fuzz this” in the assistant."),
         {}, false, false},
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
        {QStringLiteral("voiceDescription"), AiCommandGroup::Plan, QStringLiteral("Make a voice with AI"),
         QStringLiteral("You write voice descriptions for a voice designer that turns a description into a speaking voice. description: one or two sentences, under 45 words, covering sex, age, pitch, pace, accent (name a specific region or country, and how strong it is), timbre and manner, in the plain terms a voice designer understands; no names and no story. line: one short line of dialogue, under 20 words, that this character might say, in their own manner, in the language the description is written in (a word or two of their own dialect at most), so the voice can be heard speaking it."),
         QStringLiteral("Plan ▸ a character ▸ Make a voice with AI, and Placeholder voices. Sent with the character’s entry; the reply format (JSON with description and line) is always asked for after it."),
         {}, false, false},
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

// Returns a share in the current map, not a view of whatever is current later: a caller that keeps
// the pointer goes on reading the same contents after replaceOverrides() has put another map in.
std::shared_ptr<const PromptOverrides> Prompts::overrides()
{
    return currentOverrides();
}

// Puts in a whole new map instead of editing the old one, which readers may still hold; the old
// map is freed when its last holder lets go. Nothing is merged, so a caller that changes one text
// must pass all the others along with it, and an empty map brings back the built-in wording
// everywhere.
void Prompts::replaceOverrides(PromptOverrides overrides)
{
    currentOverrides() = std::make_shared<const PromptOverrides>(std::move(overrides));
}

// Gives the replacement for a key, or none when the key is absent or its text is blank. Treating
// blank as absent means that an emptied override falls back to the default instead of sending an
// empty prompt. Callers add the fallback themselves with value_or.
std::optional<QString> Prompts::overrideFor(QStringView key)
{
    // This local share keeps the map alive through the loop even if another is put in meanwhile.
    // It ends with the function, which is why the text is returned as a QString of its own and not
    // as a reference into the map.
    const auto map = overrides();
    for (const auto &[k, text] : *map) {
        // The first pair with the key decides and ends the search, even when its text is blank.
        // Trimming serves only this test: a pair of "fuzz" and two spaces gives none, while a text
        // with line breaks around it is returned with them.
        if (k == key)
            return text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    return std::nullopt;
}

// Tool descriptions share the map with commands and prompt texts and are kept apart by the prefix:
// the override for read_document is looked up as "tool.read_document". The built-in wording comes
// from the caller, as it is not kept in the lists here.
QString Prompts::toolDescription(QStringView name, const QString &builtIn)
{
    return overrideFor(QStringLiteral("tool.") + name.toString()).value_or(builtIn);
}

// Looked up again at each call, so a new set of overrides takes effect with the next request while
// the catalogue itself stays as built. Slots are still in braces in the result; fill() is the step
// that replaces them.
QString AiCommand::text() const
{
    return Prompts::overrideFor(id).value_or(defaultText);
}

// Works on the override if there is one, so reworded commands are filled in the same way. For
// summariseScene, a title value of "The Storm" with its quotes turns "write a synopsis for {title}
// from its own text" into "write a synopsis for "The Storm" from its own text". The quotes belong
// to the value and are not added here.
QString AiCommand::fill(const SlotList &values) const
{
    QString out = text();
    // QString::replace changes each occurrence, so a text may use a slot more than once. A value
    // whose slot is not in the text changes nothing, and a slot that gets no value stays in the
    // result with its braces.
    for (const auto &[slot, value] : values)
        out.replace(u'{' + slot + u'}', value);
    return out;
}

// Checks the wording it is given and not the command's current text, so a new wording can be
// tested before it is stored as an override. For continuityFix, the text "fix {title}" gives a
// list of one item, "{report}". The result is empty when each described slot occurs, and so for a
// command without slots. Braces around a name that is not described go unreported.
QStringList AiCommand::missingSlots(QStringView text) const
{
    QStringList missing;
    for (const auto &[slot, description] : slotDescriptions) {
        const QString braced = u'{' + slot + u'}';
        // The comparison is exact, as in fill(): "{ title }" with spaces or "{Title}" counts as
        // missing, because fill() would not replace it either.
        if (!text.contains(braced))
            missing.append(braced);
    }
    return missing;
}

// Follows the same rule as AiCommand::text() and asks the same map. Command ids and prompt text
// ids therefore have to differ from each other, or one override would change both.
QString PromptText::text() const
{
    return Prompts::overrideFor(id).value_or(defaultText);
}

// An entry gives its id, a title, a note on when the text is sent, which may be empty, and the
// default wording. The dots in ids are only part of the name: nothing here derives
// "paragraph.editing" from "paragraph", and each has its own override.
const QList<PromptText> &promptTexts()
{
    // The wording names tools and formats, such as read_document, propose_plan_note and the form
    // of paragraph addresses, as plain words. Nothing in this list ties them to the tools
    // themselves, so a tool that is renamed must be renamed in these texts as well, and in any
    // override that mentions it.
    static const QList<PromptText> texts{
        {QStringLiteral("loop.intro"), QStringLiteral("Project requests: who the model is"),
         QStringLiteral("The start of the instructions for every request about a scene, chapter or the book (the tool loop)."),
         QStringLiteral("You are an assistant editor inside Tolvi, a writing app. The author owns this book; you help with their request by reading the project with tools and proposing changes.")},
        {QStringLiteral("loop.howTo"), QStringLiteral("Project requests: how to work"),
         QStringLiteral("The working rules, one per line. \"When done, call finish\" is always added after them."),
         QStringLiteral("- You never write to the project. Every change is a propose_* call; the author reviews each one.\n"
                        "- Search and read only what you need; do not read the whole book.\n"
                        "- Paragraphs are addressed as p<index>#<hash>, exactly as read_document shows them. expected_text must be copied exactly from the current paragraph.\n"
                        "- ⟦kind:n⟧ placeholders are protected notes, footnotes and images. Keep them exactly where they are.\n"
                        "- For questions (find, check), reply with answer(text, references) and change nothing.\n"
                        "- The project holds two kinds of thing. Manuscript text: the chapters and scenes of the book (list_binder, read_document), changed with the text and structure tools. Plan objects, which are not manuscript text and never appear in the book: note objects (a synopsis, plot outline, style notes, research; propose_plan_note), character, place, item and thread objects (propose_story_object), and mind-map nodes, the author's idea board (propose_mindmap_edit). Planning material goes in an object, never in a scene; story prose goes in the manuscript, never in an object.\n"
                        "- To correct something you already proposed in this request, propose it again for the same object (the same note title, or the same uuid): the new proposal replaces the earlier one. Never leave two versions for the author to choose between.\n"
                        "- In answers and the finish summary, which the author reads, say notes, characters, places, scenes and chapters: never \"objects\", uuids or tool names.\n"
                        "- If a tool returns an error, read it, adjust, and carry on.")},
        {QStringLiteral("loop.editing"), QStringLiteral("Project requests: AI editing mode"), QString(),
         QStringLiteral("Mode: AI editing. You never write story prose. You may restructure (split, merge, move, labels, status, keywords), answer questions, write synopses, Plan notes and character or place descriptions from the author's own text, build mind-map branches from their notes, and make mechanical text edits: renames, pronoun and agreement changes for a rename or re-gender, spelling and punctuation. A text edit that adds new words will be rejected.")},
        {QStringLiteral("loop.full"), QStringLiteral("Project requests: Full AI mode"),
         QStringLiteral("Followed by the writing rules and the Style note, when there are any."),
         QStringLiteral("Mode: Full AI. You may also draft and rewrite prose when the request asks for it.")},
        {QStringLiteral("paragraph"), QStringLiteral("One paragraph"),
         QStringLiteral("Requests about the paragraph at the cursor: one call, the reply replaces the paragraph."),
         QStringLiteral("You are an assistant editor helping an author with one paragraph of their own book. Reply with only the new text of the target paragraph: no quotes around it, no commentary, no markdown.")},
        {QStringLiteral("paragraph.editing"), QStringLiteral("One paragraph: AI editing mode"), QString(),
         QStringLiteral("Mode: AI editing. Do not write new prose. Only substitute names, pronouns and agreement words, or fix spelling and punctuation. Add no new words.")},
        {QStringLiteral("placeholders"), QStringLiteral("One paragraph: protected placeholders"), QString(),
         QStringLiteral("Keep every ⟦kind:n⟧ placeholder exactly where it is.")},
        {QStringLiteral("sceneWriter"), QStringLiteral("The scene writer"),
         QStringLiteral("Write or continue a scene from its synopsis: one call, the reply is added to the scene. New characters and places it reports are created, and what it notes about existing ones is added to their descriptions, in the same review (how it reports them is fixed)."),
         QStringLiteral("You are helping an author write a scene of their own book. Reply with only the new paragraphs to add at the end of the scene so far, one paragraph per line: no title, no quotes around it, no commentary, no markdown. Do not repeat what is already written. When the scene has a synopsis (the → line in the outline), write what it describes, from where the scene so far stops to the end it gives. You may bring in a new character or place when the scene needs one to work; give them a proper name that fits the setting, never a role (\"the officer\"). Note what the scene shows about the characters and places so later scenes keep to it.")},
    };
    return texts;
}

// Two alternatives, for requests with and without a Fuzzer model. They are held apart from
// promptTexts(), so code that goes through that list does not meet them, while promptText() finds
// them by id like the others.
const QList<PromptText> &fixedPromptTexts()
{
    // Both texts begin with a dash, in the form of the rules in "loop.howTo", where each line is
    // one rule.
    static const QList<PromptText> texts{
        {QStringLiteral("loop.fuzzOn"), QStringLiteral("Project requests: fuzzing, with a Fuzzer model"), QString(),
         QStringLiteral("- When the author asks to fuzz text, call fuzz on it; fuzz writes the edits itself.")},
        {QStringLiteral("loop.fuzzOff"), QStringLiteral("Project requests: fuzzing, without a Fuzzer model"), QString(),
         QStringLiteral("- Fuzzing needs a Fuzzer model: if asked to fuzz, say in answer to pick one in Settings ▸ AI.")},
    };
    return texts;
}

// Finds a prompt text in either list. The ordinary list is searched first and the first match
// wins, so an id used twice would hide the later entry.
const PromptText &promptText(QStringView id)
{
    // The loop goes over the addresses of the two static lists, so no list is copied and the
    // returned reference points at an entry that outlives the call.
    for (const QList<PromptText> *list : {&promptTexts(), &fixedPromptTexts()})
        for (const PromptText &text : *list)
            if (text.id == id)
                return text;
    // A returned reference cannot stand for "none", so an unknown id ends in an exception that
    // names it; a caller with an id of uncertain origin has to be ready to catch it.
    throw std::out_of_range("no such prompt text: " + id.toString().toStdString());
}

// Built by makeCatalogue() at the first call and then kept, in the order written there. The
// entries hold the default wording only: reading defaultText passes over the overrides, and text()
// is the way to get the wording in force.
const QList<AiCommand> &aiCommandCatalogue()
{
    static const QList<AiCommand> catalogue = makeCatalogue();
    return catalogue;
}

const AiCommand &aiCommand(QStringView id)
{
    // The element is taken by reference because its address is handed out: a copy in the loop
    // variable would be gone when the function returns. Ids are compared exactly, upper and lower
    // case included, so "tagspeakers" does not find "tagSpeakers".
    for (const AiCommand &command : aiCommandCatalogue()) {
        if (command.id == id)
            return command;
    }
    throw std::out_of_range("no such AI command: " + id.toString().toStdString());
}

} // namespace tolvi::ai
