#pragma once

// Entry points of other subsystems that the Write header and its overflow
// menu reach, as the window's Providers hold them once the subsystem that
// owns each registers it. Only the shapes are here, so the editor's views
// need no link to those subsystems' views. An entry nobody registered (or
// whose function is empty) shows nothing and offers nothing.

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

// Writing a scene from its synopsis: `label` answers the menu text for a
// document (whether it has text decides between "Write" and "Continue"), or
// none when the entry is not offered; `write` starts and sends the request.
struct WriteFromSynopsisEntry
{
    std::function<std::optional<QString>(QWidget *context, const QString &docId, bool hasText)> label;
    std::function<void(QWidget *context, const QString &docId)> write;
};

} // namespace tolvi::editor
