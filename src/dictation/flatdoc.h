#pragma once

#include "editor/flatview.h"

#include <QString>

#include <optional>

namespace tolvi::dictation {

// A plain copy of the open document for the text commands: the editor's flat
// view without its paragraph layout, which no longer holds once a command has
// changed the text. Offsets are UTF-16 code units; the caret is clamped to the
// text by every command; a selection exists when both ends are set and differ.
struct FlatDoc
{
    QString text;
    int caret = 0;
    std::optional<int> selStart;
    std::optional<int> selEnd;
    bool operator==(const FlatDoc &) const = default;

    static FlatDoc fromView(const editor::FlatView &view) { return {view.text, view.caret, view.selStart, view.selEnd}; }
};

enum class EditStatus { Applied, NotFound, NotTextLocal };

struct EditResult
{
    FlatDoc doc; // the input unchanged unless Applied
    EditStatus status = EditStatus::Applied;
    std::optional<QString> label; // the chip text: the command's label, or why nothing happened
    bool destructive = false;     // text was removed or overwritten, so the chip offers undo
    bool operator==(const EditResult &) const = default;
};

} // namespace tolvi::dictation
