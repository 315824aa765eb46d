/*
 * Turns the voice choices of characters and narrators into plain strings, so a change shows up by
 * comparing two of them. A marker stands in for unset values, which keeps them distinct from empty
 * ones.
 */
#include "prerendersignatures.h"

#include "data/openproject.h"
#include "format/codexentry.h"

namespace tolvi::app {

namespace {

// Stands for a value that is not set; no id, voice or engine is written so.
const QString absent = QStringLiteral("\u2205");

QString orAbsent(const std::optional<QString> &value)
{
    return value.value_or(absent);
}

} // namespace

QString characterVoiceSignature(const QList<format::CodexEntry> &codex)
{
    QStringList parts;
    for (const format::CodexEntry &entry : codex) {
        if (entry.kind != u"character")
            continue;
        // An entry "c1" with voice "v" and no engine gives "c1=v/∅".
        parts.append(entry.id + u'=' + orAbsent(entry.voice) + u'/' + orAbsent(entry.voiceEngine));
    }
    return parts.join(u',');
}

QString narratorSignature(const std::optional<data::OpenProject> &project)
{
    if (!project)
        return QStringList{absent, absent, absent, absent}.join(u'|');
    QStringList parts{project->id(), orAbsent(project->meta.narratedBy), orAbsent(project->meta.narratorEngine),
                      orAbsent(project->meta.narratorVoice)};
    for (const format::FlatNode &flat : project->structure.flatten()) {
        // Nodes without their own narrator are left out, so adding or moving one leaves the text
        // unchanged.
        if (flat.node.narratedBy)
            parts.append(flat.node.id + u'=' + *flat.node.narratedBy);
    }
    return parts.join(u'|');
}

} // namespace tolvi::app
