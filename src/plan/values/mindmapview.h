#pragma once

#include <QStringView>

#include <iterator>
#include <optional>

namespace tolvi::plan {

// How the Plan tab shows the mind map. The settings hold one or none; none
// lets the Plan tab choose.
enum class MindMapView { List, Bubbles };

struct MindMapViewInfo
{
    MindMapView view;
    QStringView name;
};

inline constexpr MindMapViewInfo mindMapViews[] = {
    {MindMapView::List, u"list"},
    {MindMapView::Bubbles, u"bubbles"},
};
static_assert(std::size(mindMapViews) == 1 + int(MindMapView::Bubbles));

inline QStringView name(MindMapView view) { return mindMapViews[int(view)].name; }

// Exact, case-sensitive name; anything else is none.
inline std::optional<MindMapView> mindMapViewFromName(QStringView name)
{
    for (const MindMapViewInfo &info : mindMapViews)
        if (info.name == name)
            return info.view;
    return std::nullopt;
}

} // namespace tolvi::plan
