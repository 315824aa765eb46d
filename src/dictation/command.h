/*
 * Models a spoken command as a value: one small struct per action, carrying just the words or the
 * choice it needs, gathered in the Command variant. Code that receives a Command can branch on the
 * type it holds and read the arguments from that struct's fields. Comparing two commands compares
 * the held type first, then the fields. A default-constructed Command holds NewParagraph, so the
 * absence of a command has to be expressed outside the variant, as CommandChip does with
 * std::optional.
 */
#pragma once

#include <QString>

#include <variant>

namespace tolvi::dictation {

enum class TextUnit { Word, Sentence, Paragraph };
enum class RelativePosition { Before, After };

// The commands the voice grammar recognises. Each is a small value; those
// without fields compare equal to every other instance of their type.
struct NewParagraph { bool operator==(const NewParagraph &) const = default; };
struct NewLine { bool operator==(const NewLine &) const = default; };
struct SceneBreak { bool operator==(const SceneBreak &) const = default; };
struct NewScene { bool operator==(const NewScene &) const = default; };
// The unit is data here, so deleting a word, a sentence or a paragraph shares one type; without an
// argument it means a word.
struct DeleteUnit { TextUnit unit = TextUnit::Word; bool operator==(const DeleteUnit &) const = default; };
struct DeleteThat { bool operator==(const DeleteThat &) const = default; };
struct ScratchThat { bool operator==(const ScratchThat &) const = default; };
struct DeletePhrase { QString phrase; bool operator==(const DeletePhrase &) const = default; };
struct Replace
{
    // Keep this field order: both are QString, so an initialiser with the two swapped would still
    // compile.
    QString phrase;
    QString replacement;
    bool operator==(const Replace &) const = default;
};
struct InsertRelative
{
    QString text;
    // Set this explicitly for an insertion after the anchor, because an omitted position means
    // Before.
    RelativePosition position = RelativePosition::Before;
    QString anchor;
    bool operator==(const InsertRelative &) const = default;
};
struct SelectLastSentence { bool operator==(const SelectLastSentence &) const = default; };
struct Select { QString phrase; bool operator==(const Select &) const = default; };
struct CapThat { bool operator==(const CapThat &) const = default; };
// Phrases compare case-sensitively, so "anna" and "Anna" make unequal commands.
struct CapitalisePhrase { QString phrase; bool operator==(const CapitalisePhrase &) const = default; };
struct AllCapsThat { bool operator==(const AllCapsThat &) const = default; };
struct Undo { bool operator==(const Undo &) const = default; };
struct Redo { bool operator==(const Redo &) const = default; };
struct GoToEnd { bool operator==(const GoToEnd &) const = default; };
struct GoToStart { bool operator==(const GoToStart &) const = default; };
struct GoToSynopsis { bool operator==(const GoToSynopsis &) const = default; };
struct GoToNotes { bool operator==(const GoToNotes &) const = default; };
struct GoBack { bool operator==(const GoBack &) const = default; };
struct SetTitle { QString title; bool operator==(const SetTitle &) const = default; };
struct ReadThatBack { bool operator==(const ReadThatBack &) const = default; };
struct AddThatToNames { bool operator==(const AddThatToNames &) const = default; };
struct AddToNames { QString name; bool operator==(const AddToNames &) const = default; };
struct Pause { bool operator==(const Pause &) const = default; };
struct WhatCanISay { bool operator==(const WhatCanISay &) const = default; };
struct SpeakerTag { QString name; bool operator==(const SpeakerTag &) const = default; };
struct SceneHeading { QString text; bool operator==(const SceneHeading &) const = default; };
// Has the same field as SpeakerTag but stays distinct from it, since the variant tells its
// alternatives apart by type.
struct Character { QString name; bool operator==(const Character &) const = default; };
struct ActionElement { bool operator==(const ActionElement &) const = default; };
struct Dialogue { bool operator==(const Dialogue &) const = default; };
struct Parenthetical { bool operator==(const Parenthetical &) const = default; };
struct Transition { bool operator==(const Transition &) const = default; };
struct Accept { bool operator==(const Accept &) const = default; };
struct TryAgain { bool operator==(const TryAgain &) const = default; };
struct Reject { bool operator==(const Reject &) const = default; };
struct Send { bool operator==(const Send &) const = default; };
struct Cancel { bool operator==(const Cancel &) const = default; };

using Command = std::variant<NewParagraph, NewLine, SceneBreak, NewScene, DeleteUnit, DeleteThat, ScratchThat,
                             DeletePhrase, Replace, InsertRelative, SelectLastSentence, Select, CapThat,
                             CapitalisePhrase, AllCapsThat, Undo, Redo, GoToEnd, GoToStart, GoToSynopsis,
                             GoToNotes, GoBack, SetTitle, ReadThatBack, AddThatToNames, AddToNames, Pause,
                             WhatCanISay, SpeakerTag, SceneHeading, Character, ActionElement, Dialogue,
                             Parenthetical, Transition, Accept, TryAgain, Reject, Send, Cancel>;
// The 43 command kinds map to 40 types: the three delete-unit kinds share DeleteUnit and the two
// insert kinds share InsertRelative, so 43 - 2 - 1 = 40. Adding or removing an alternative stops
// the build here until the number is changed too.
static_assert(std::variant_size_v<Command> == 40);

} // namespace tolvi::dictation
