/*
 * Turns a workflow value into the three texts that stand for it: a fixed key, a short title and a
 * longer explanation for the writer. The functions share no state and depend on nothing but their
 * argument. A workflow added to the enum needs a case in each switch here, or its texts come back
 * empty.
 */
#include "aiworkflow.h"

namespace tolvi::plan {

// The result is an identifier, not wording: the screen's keys are built from it, so it must stay
// distinct for each workflow and apart from the title.
QString nameOf(AiWorkflow workflow)
{
    switch (workflow) {
    case AiWorkflow::Voices: return QStringLiteral("voices");
    case AiWorkflow::DraftScenes: return QStringLiteral("draftScenes");
    case AiWorkflow::TagSpeakers: return QStringLiteral("tagSpeakers");
    case AiWorkflow::AutoBook: return QStringLiteral("autoBook");
    }
    // Reached only for a value with no case above; the switch has no default, so a compiler that
    // checks enum switches can report a forgotten workflow.
    return {};
}

QString labelOf(AiWorkflow workflow)
{
    switch (workflow) {
    case AiWorkflow::Voices: return QStringLiteral("Placeholder voices");
    case AiWorkflow::DraftScenes: return QStringLiteral("Draft all scenes");
    case AiWorkflow::TagSpeakers: return QStringLiteral("Tag speakers in all scenes");
    case AiWorkflow::AutoBook: return QStringLiteral("Auto-book");
    }
    // A null string, not an error, for a value without a case.
    return {};
}

QString descriptionOf(AiWorkflow workflow)
{
    switch (workflow) {
    case AiWorkflow::Voices:
        return QStringLiteral("Every character still read in the narrator’s voice gets a voice of their own: "
                              "described by AI from their entry, made, and kept for them. Change any of them later "
                              "from the character’s menu ▸ Voice….");
    case AiWorkflow::DraftScenes:
        return QStringLiteral("Writes every scene that has a synopsis and no text yet, in reading order, one at a "
                              "time, as Write the scenes does.");
    case AiWorkflow::TagSpeakers:
        return QStringLiteral("Goes through the scenes in reading order and tags who says each line, in every scene "
                              "that has dialogue and no speakers tagged yet. Scenes already tagged, and scenes with "
                              "no quotation marks, are left alone.");
    case AiWorkflow::AutoBook:
        // Adjacent literals join into one string, so each piece but the last ends with its own
        // space.
        return QStringLiteral(
            "The Steps on autopilot. Where you have no Style, the usual choices for this kind of project; where you "
            "have no Synopsis, one written from your thoughts, or invented if you give none. Then the plot outline, "
            "characters and places, chapters and scenes, and every scene written, then the checks, saved to a Plan "
            "note. With voices on, for read aloud and audiobooks, every character also gets a placeholder voice and "
            "each scene has its speakers tagged. Steps already done are kept as they are.");
    }
    return {};
}

} // namespace tolvi::plan
