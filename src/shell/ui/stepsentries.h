#pragma once

// Writing one scene from its synopsis, as the binder's row menu and the Write
// screen's overflow menu reach it through the window's Providers once the
// root registers it. Only the shape is here, so a screen that looks it up
// needs no link to the plan's views.

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tolvi::plan {

struct WriteFromSynopsisEntry
{
    // Starts and sends the request that writes the binder node's scene.
    std::function<void(QWidget *context, const QString &nodeId)> write;
    // The menu label for writing that document from its synopsis, or none
    // when the entry does not apply; `hasText` none when not known.
    std::function<std::optional<QString>(QWidget *context, const QString &documentId, std::optional<bool> hasText)>
        label;
};

} // namespace tolvi::plan
