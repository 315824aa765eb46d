/*
 * Describes each voice command and each prefix-free shortcut in constant tables indexed by their
 * enums. The accessors cast a kind to its number and read that row, while commandKindFromName
 * searches the other way, from a stored name to a kind. A shortcut row points to a CommandKind, so
 * a shortcut leads on to the command's own row. This works only while the rows stand in the same
 * order as the enumerators.
 */
#pragma once

#include <QStringView>

#include <array>
#include <iterator>
#include <optional>

namespace tolvi::dictation {

// The voice commands, in the fixed order of the defaults, the parser's
// tables, the JSON object and the settings list.
enum class CommandKind {
    // The numbers are table positions, from NewParagraph at 0 to Cancel at 42. Fixed phrases come
    // ahead of the slot phrases that would also fit them, such as "delete that" before "delete
    // {phrase}", so a walk in this order meets the exact one first.
    NewParagraph, NewLine, SceneBreak, NewScene, DeleteWord, DeleteSentence, DeleteParagraph, DeleteThat,
    ScratchThat, DeletePhrase, Replace, InsertBefore, InsertAfter, SelectLastSentence, Select, CapThat,
    Capitalise, AllCapsThat, Undo, Redo, GoToEnd, GoToStart, GoToSynopsis, GoToNotes, GoBack, Title,
    ReadThatBack, AddThatToNames, AddToNames, Pause, WhatCanISay, Speaker, SceneHeading, Character, Action,
    Dialogue, Parenthetical, Transition, Accept, TryAgain, Reject, Send, Cancel,
};

struct CommandKindInfo
{
    CommandKind kind;
    // The lookup key for commandKindFromName; changing it makes names saved under the old spelling
    // unknown.
    QStringView name;
    // Up to two default phrases; a word in braces is a slot.
    std::array<QStringView, 2> defaults;
    // Equals the number of slots in each default phrase: 2 for "replace {x} with {y}", 1 for both
    // spellings of capitalise.
    int args;
    bool isAi;
};

// A row with a single default phrase leaves the second element an empty view, which code that goes
// through the defaults must expect. A new command needs its row at the same position as its
// enumerator.
inline constexpr CommandKindInfo commandKinds[] = {
    {CommandKind::NewParagraph, u"newParagraph", {u"new paragraph", u"new para"}, 0, false},
    {CommandKind::NewLine, u"newLine", {u"new line"}, 0, false},
    {CommandKind::SceneBreak, u"sceneBreak", {u"scene break"}, 0, false},
    {CommandKind::NewScene, u"newScene", {u"new scene"}, 0, false},
    {CommandKind::DeleteWord, u"deleteWord", {u"delete word"}, 0, false},
    {CommandKind::DeleteSentence, u"deleteSentence", {u"delete sentence"}, 0, false},
    {CommandKind::DeleteParagraph, u"deleteParagraph", {u"delete paragraph"}, 0, false},
    {CommandKind::DeleteThat, u"deleteThat", {u"delete that"}, 0, false},
    {CommandKind::ScratchThat, u"scratchThat", {u"scratch that"}, 0, false},
    {CommandKind::DeletePhrase, u"deletePhrase", {u"delete {phrase}"}, 1, false},
    {CommandKind::Replace, u"replace", {u"replace {x} with {y}"}, 2, false},
    {CommandKind::InsertBefore, u"insertBefore", {u"insert {x} before {y}"}, 2, false},
    {CommandKind::InsertAfter, u"insertAfter", {u"insert {x} after {y}"}, 2, false},
    {CommandKind::SelectLastSentence, u"selectLastSentence", {u"select last sentence"}, 0, false},
    {CommandKind::Select, u"select", {u"select {phrase}"}, 1, false},
    {CommandKind::CapThat, u"capThat", {u"cap that"}, 0, false},
    {CommandKind::Capitalise, u"capitalise", {u"capitalise {phrase}", u"capitalize {phrase}"}, 1, false},
    {CommandKind::AllCapsThat, u"allCapsThat", {u"all caps that"}, 0, false},
    {CommandKind::Undo, u"undo", {u"undo"}, 0, false},
    {CommandKind::Redo, u"redo", {u"redo"}, 0, false},
    {CommandKind::GoToEnd, u"goToEnd", {u"go to end"}, 0, false},
    {CommandKind::GoToStart, u"goToStart", {u"go to start"}, 0, false},
    {CommandKind::GoToSynopsis, u"goToSynopsis", {u"go to synopsis"}, 0, false},
    {CommandKind::GoToNotes, u"goToNotes", {u"go to notes"}, 0, false},
    {CommandKind::GoBack, u"goBack", {u"go back"}, 0, false},
    {CommandKind::Title, u"title", {u"title {words}"}, 1, false},
    {CommandKind::ReadThatBack, u"readThatBack", {u"read that back"}, 0, false},
    {CommandKind::AddThatToNames, u"addThatToNames", {u"add that to names"}, 0, false},
    {CommandKind::AddToNames, u"addToNames", {u"add {word} to names"}, 1, false},
    {CommandKind::Pause, u"pause", {u"pause"}, 0, false},
    {CommandKind::WhatCanISay, u"whatCanISay", {u"what can i say"}, 0, false},
    {CommandKind::Speaker, u"speaker", {u"speaker {name}"}, 1, false},
    {CommandKind::SceneHeading, u"sceneHeading", {u"scene heading {text}"}, 1, false},
    {CommandKind::Character, u"character", {u"character {name}"}, 1, false},
    {CommandKind::Action, u"action", {u"action"}, 0, false},
    {CommandKind::Dialogue, u"dialogue", {u"dialogue"}, 0, false},
    {CommandKind::Parenthetical, u"parenthetical", {u"parenthetical"}, 0, false},
    {CommandKind::Transition, u"transition", {u"transition"}, 0, false},
    {CommandKind::Accept, u"accept", {u"accept"}, 0, true},
    {CommandKind::TryAgain, u"tryAgain", {u"try again"}, 0, true},
    {CommandKind::Reject, u"reject", {u"reject"}, 0, true},
    {CommandKind::Send, u"send", {u"send"}, 0, true},
    {CommandKind::Cancel, u"cancel", {u"cancel"}, 0, true},
};
inline constexpr int commandKindCount = int(std::size(commandKinds));
// Catches a missing or surplus row, but not two rows in the wrong order: those compile and give
// each kind the other's name, phrases and flags.
static_assert(commandKindCount == 1 + int(CommandKind::Cancel));
static_assert(commandKindCount == 43);

// The index is not checked, so the kind must be a real enumerator. For DeleteWord, number 4, this
// reads the fifth row and gives "deleteWord".
inline QStringView name(CommandKind kind) { return commandKinds[int(kind)].name; }
inline bool isAi(CommandKind kind) { return commandKinds[int(kind)].isAi; }
inline int argumentCount(CommandKind kind) { return commandKinds[int(kind)].args; }

// Matches the whole name case-sensitively: "newLine" gives NewLine, while "newline" and an empty
// name give nullopt.
inline std::optional<CommandKind> commandKindFromName(QStringView name)
{
    for (const CommandKindInfo &info : commandKinds)
        if (info.name == name)
            return info.kind;
    return std::nullopt;
}

// The utterances that work without the prefix; each gives the command of the
// same name.
enum class ShortcutKind { ScratchThat, DeleteThat, NewParagraph, NewLine };

// Shortcuts have no argument count because the commands they lead to take no arguments.
struct ShortcutKindInfo
{
    ShortcutKind kind;
    QStringView name;
    QStringView defaultPhrase;
    // Must be stored, as the two enums number their members differently: ScratchThat is 0 as a
    // shortcut but 8 as a command.
    CommandKind command;
};

// Each phrase equals the first default of its command; the second default "new para" has no
// shortcut. Rows follow the ShortcutKind order, since the accessors below index by it.
inline constexpr ShortcutKindInfo shortcutKinds[] = {
    {ShortcutKind::ScratchThat, u"scratchThat", u"scratch that", CommandKind::ScratchThat},
    {ShortcutKind::DeleteThat, u"deleteThat", u"delete that", CommandKind::DeleteThat},
    {ShortcutKind::NewParagraph, u"newParagraph", u"new paragraph", CommandKind::NewParagraph},
    {ShortcutKind::NewLine, u"newLine", u"new line", CommandKind::NewLine},
};
inline constexpr int shortcutKindCount = int(std::size(shortcutKinds));
static_assert(shortcutKindCount == 1 + int(ShortcutKind::NewLine));

inline QStringView name(ShortcutKind kind) { return shortcutKinds[int(kind)].name; }
// Go through this table rather than casting between the enums: a cast would turn the ScratchThat
// shortcut into NewParagraph.
inline CommandKind command(ShortcutKind kind) { return shortcutKinds[int(kind)].command; }

} // namespace tolvi::dictation
