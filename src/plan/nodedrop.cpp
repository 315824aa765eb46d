#include "nodedrop.h"

namespace tolvi::plan {

Drop dropZone(bool listMode, bool isRoot, double y, double rowHeight)
{
    if (!listMode || isRoot || rowHeight <= 0)
        return Drop::Inside;
    const double at = y / rowHeight;
    if (at < 0.25)
        return Drop::Before;
    if (at > 0.75)
        return Drop::After;
    return Drop::Inside;
}

bool dropAllowed(const format::MindMapNode &root, const QString &dragged, const QString &target, Drop zone)
{
    if (dragged == target || root.isWithin(target, dragged))
        return false;
    // An idea deleted while it was dragged: nothing to move, so no highlight.
    if (!root.find(dragged))
        return false;
    if (zone == Drop::Inside)
        return root.parentOf(dragged) != target;
    return true;
}

} // namespace tolvi::plan
