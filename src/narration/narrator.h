#pragma once

#include "format/codexentry.h"
#include "format/projectmeta.h"
#include "format/structure.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

namespace tolvi::narration {

// The effective narrator of a document: a character's codex entry id, or none
// for an outside narrator. For a binder node, the nearest of the node and its
// ancestors whose narrator is "outside" or an existing character decides;
// otherwise (plan notes, codex entries, no id, nothing decides) the project's
// narrator when it is an existing character.
inline std::optional<QString> narratorOf(const format::ProjectMeta &meta, const format::Structure &structure,
                                         const QList<format::CodexEntry> &codex,
                                         const std::optional<QString> &docId)
{
    const auto isCharacter = [&codex](const QString &id) {
        return std::any_of(codex.begin(), codex.end(), [&id](const format::CodexEntry &e) {
            return e.id == id && e.kind == u"character";
        });
    };
    if (docId && !docId->contains(u':')) {
        const auto decided = structure.narratedBy(*docId, [&isCharacter](const QString &value) {
            return value == u"outside" || isCharacter(value);
        });
        if (decided)
            return *decided == u"outside" ? std::nullopt : decided;
    }
    if (meta.narratedBy && isCharacter(*meta.narratedBy))
        return meta.narratedBy;
    return std::nullopt;
}

} // namespace tolvi::narration
