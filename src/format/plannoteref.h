#pragma once

#include "common/json/json.h"

#include <QString>

namespace tolvi::format {

// One entry of the plan-notes index.
struct PlanNoteRef
{
    QString id;
    QString title;
    QString file;                  // project-relative path of the note's text
    bool styleReference = false;   // the note the assistant takes as the style reference

    PlanNoteRef withTitle(const QString &v) const { auto n = *this; n.title = v; return n; }
    PlanNoteRef withStyleReference(bool v) const { auto n = *this; n.styleReference = v; return n; }

    // "styleReference" only when true.
    json::Object toJson() const;
    // Throws ParseError naming `fileName` and the JSON path of a bad value.
    static PlanNoteRef fromJson(const json::Value &value, const QString &fileName = {},
                                const QString &path = QStringLiteral("note"));

    bool operator==(const PlanNoteRef &) const = default;
};

} // namespace tolvi::format
