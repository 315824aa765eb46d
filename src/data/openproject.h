#pragma once

#include "projectsummary.h"

#include "format/projectmeta.h"
#include "format/structure.h"

#include <optional>

namespace tolvi::data {

// The open project as last published: its library row, project.json and
// structure.json. `revision` is 0 when opened and grows by one with every
// copyWith, changed or not, so every published value differs from the one
// before it.
struct OpenProject
{
    ProjectSummary summary;
    format::ProjectMeta meta;
    format::Structure structure;
    int revision = 0;

    const QString &id() const { return summary.id; }

    OpenProject copyWith(std::optional<ProjectSummary> newSummary = std::nullopt,
                         std::optional<format::ProjectMeta> newMeta = std::nullopt,
                         std::optional<format::Structure> newStructure = std::nullopt) const
    {
        OpenProject next = *this;
        if (newSummary)
            next.summary = std::move(*newSummary);
        if (newMeta)
            next.meta = std::move(*newMeta);
        if (newStructure)
            next.structure = std::move(*newStructure);
        next.revision = revision + 1;
        return next;
    }

    bool operator==(const OpenProject &) const = default;
};

} // namespace tolvi::data
