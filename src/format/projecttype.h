#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <iterator>

namespace tolvi::format {

enum class ProjectType { Novel, ShortStory, Nonfiction, Screenplay, StagePlay };

struct ProjectTypeInfo
{
    ProjectType type;
    QStringView wire;           // stored in project.json and the library database
    const char *label;          // shown to the writer
    QStringView targetUnit;
    QStringView textExtension;  // of the type's documents
};

inline constexpr ProjectTypeInfo projectTypes[] = {
    {ProjectType::Novel, u"novel", QT_TRANSLATE_NOOP("ProjectType", "Novel"), u"words", u"md"},
    {ProjectType::ShortStory, u"short_story", QT_TRANSLATE_NOOP("ProjectType", "Short story"), u"words", u"md"},
    {ProjectType::Nonfiction, u"nonfiction", QT_TRANSLATE_NOOP("ProjectType", "Non-fiction"), u"words", u"md"},
    {ProjectType::Screenplay, u"screenplay", QT_TRANSLATE_NOOP("ProjectType", "Screenplay"), u"pages", u"fountain"},
    {ProjectType::StagePlay, u"stage_play", QT_TRANSLATE_NOOP("ProjectType", "Stage play"), u"pages", u"fountain"},
};
static_assert(std::size(projectTypes) == 1 + int(ProjectType::StagePlay));

inline const ProjectTypeInfo &projectTypeInfo(ProjectType type) { return projectTypes[int(type)]; }
inline QString wireName(ProjectType type) { return projectTypeInfo(type).wire.toString(); }
// Translated through the "ProjectType" context.
QString label(ProjectType type);
// "pages" for scripts, "words" otherwise.
inline QString targetUnit(ProjectType type) { return projectTypeInfo(type).targetUnit.toString(); }
// "fountain" for scripts, "md" otherwise.
inline QString textExtension(ProjectType type) { return projectTypeInfo(type).textExtension.toString(); }
// Unknown names read as Novel.
ProjectType projectTypeFromWire(QStringView wire);

} // namespace tolvi::format
