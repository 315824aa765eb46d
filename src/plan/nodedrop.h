#pragma once

#include "format/mindmapnode.h"

#include <QString>

#include <optional>

namespace tolvi::plan {

// Where a dragged idea lands on another: before it or after it as a sibling,
// or inside it as its last child.
enum class Drop { Before, Inside, After };

// The zone at a drag position. Outside list mode (the bubbles), on the root's
// own row, or before the row has a height, every position is inside;
// otherwise the top quarter (y / height below 0.25) is before, the bottom
// quarter (above 0.75) after, and 0.25 to 0.75 inclusive inside.
Drop dropZone(bool listMode, bool isRoot, double y, double rowHeight);

// Whether idea `dragged` may drop on idea `target` in `zone` of `root`:
// never onto itself or anything inside its own subtree, and never inside its
// current parent (where it already is); next to any other idea always. An
// idea no longer in the tree drops nowhere.
bool dropAllowed(const format::MindMapNode &root, const QString &dragged, const QString &target, Drop zone);

} // namespace tolvi::plan
