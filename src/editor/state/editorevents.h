#pragma once

#include "data/projectsummary.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace tolvi::editor {

// Opens any document: screens send restore off, no cursor and scroll 0; the
// application root, once a project has opened, restore on with the
// project's saved cursor and scroll.
struct EditorOpenRequested
{
    QString docId;
    bool restore = false;
    std::optional<data::CursorPosition> cursor;
    double scroll = 0.0;
    bool operator==(const EditorOpenRequested &) const = default;
};

// undoOrRedo: the change an undo or redo made, which the script passes
// leave alone so that the writer can step back past their own edits.
struct EditorContentChanged
{
    bool undoOrRedo = false;
    bool operator==(const EditorContentChanged &) const = default;
};

// The holder's own timers.
struct JournalDue
{
    bool operator==(const JournalDue &) const = default;
};
struct AutosaveDue
{
    bool operator==(const AutosaveDue &) const = default;
};
struct ResumeDue
{
    bool operator==(const ResumeDue &) const = default;
};

// endSessions on: the next save of every document takes a new session
// snapshot (the application was paused or detached).
struct EditorFlushRequested
{
    bool endSessions = false;
    bool operator==(const EditorFlushRequested &) const = default;
};

struct EditorRecoveryResolved
{
    bool recover = false;
    bool operator==(const EditorRecoveryResolved &) const = default;
};

struct EditorScrolled
{
    double offset = 0.0;
    bool operator==(const EditorScrolled &) const = default;
};

struct EditorSelectionChanged
{
    bool operator==(const EditorSelectionChanged &) const = default;
};

struct EditorProjectChanged
{
    bool operator==(const EditorProjectChanged &) const = default;
};

struct EditorUndoRequested
{
    bool operator==(const EditorUndoRequested &) const = default;
};
struct EditorRedoRequested
{
    bool operator==(const EditorRedoRequested &) const = default;
};

struct EditorPreviousDocRequested
{
    bool operator==(const EditorPreviousDocRequested &) const = default;
};

struct EditorSessionTargetSet
{
    std::optional<int> target;
    bool operator==(const EditorSessionTargetSet &) const = default;
};

struct EditorSplitRequested
{
    bool operator==(const EditorSplitRequested &) const = default;
};

// None clears the speaker at the caret.
struct EditorSpeakerTagged
{
    std::optional<QString> characterId;
    bool operator==(const EditorSpeakerTagged &) const = default;
};

struct EditorSpeakersGuessed
{
    bool operator==(const EditorSpeakersGuessed &) const = default;
};

// Sent by the holder itself once AI text went into the document.
struct AiTextAccepted
{
    QStringList paragraphIds;
    std::optional<QString> replacedText;
    QStringList lines;
    bool operator==(const AiTextAccepted &) const = default;
};

struct EditorAiMarksCleared
{
    bool allDocuments = false;
    bool operator==(const EditorAiMarksCleared &) const = default;
};

struct EditorAiMarkRemoved
{
    QString paragraphId;
    bool operator==(const EditorAiMarkRemoved &) const = default;
};

struct EditorAiMarksReloaded
{
    bool operator==(const EditorAiMarksReloaded &) const = default;
};

using EditorEvent = std::variant<EditorOpenRequested, EditorContentChanged, JournalDue, AutosaveDue, ResumeDue,
                                 EditorFlushRequested, EditorRecoveryResolved, EditorScrolled,
                                 EditorSelectionChanged, EditorProjectChanged, EditorUndoRequested,
                                 EditorRedoRequested, EditorPreviousDocRequested, EditorSessionTargetSet,
                                 EditorSplitRequested, EditorSpeakerTagged, EditorSpeakersGuessed, AiTextAccepted,
                                 EditorAiMarksCleared, EditorAiMarkRemoved, EditorAiMarksReloaded>;

} // namespace tolvi::editor
