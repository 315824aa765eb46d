#pragma once

// Entry points of other subsystems that the Write header and its overflow
// menu reach, as the window's Providers hold them once the subsystem that
// owns each registers it. Only the shapes are here, so the editor's views
// need no link to those subsystems' views. An entry nobody registered (or
// whose function is empty) shows nothing and offers nothing.

#include "shell/ui/stepsentries.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tolvi::editor {

// The inspector sheet of one binder document, over `context`'s window.
struct InspectorSheetEntry
{
    std::function<void(QWidget *context, const QString &docId)> show;
};

// Writing a scene from its synopsis is the plan's entry; the shape is
// header-only, so naming it here links nothing of the plan's views.
using plan::WriteFromSynopsisEntry;

} // namespace tolvi::editor
