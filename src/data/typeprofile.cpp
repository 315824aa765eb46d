/*
 * Keeps the wording of each project type in one table, built on the first call of of() and indexed
 * by the enumeration's value.
 */
#include "typeprofile.h"

#include <array>

namespace tolvi::data {

namespace {

using format::ProjectType;

QString s(const char16_t *text) { return QString::fromUtf16(text); }

// Each profile goes into the slot of its enumerator, so the order of these assignments does not
// matter; a slot left out would stay an empty profile.
std::array<TypeProfile, 5> makeProfiles()
{
    const QPair<QString, QString> characters{s(u"character"), s(u"Characters")};
    std::array<TypeProfile, 5> profiles;
    profiles[int(ProjectType::Novel)] = {{s(u"Part"), s(u"Chapter")}, s(u"Scene"),
                                         {characters, {s(u"place"), s(u"Places")}}};
    profiles[int(ProjectType::ShortStory)] = {{s(u"Section")}, s(u"Scene"), {characters, {s(u"place"), s(u"Places")}}};
    profiles[int(ProjectType::Nonfiction)] = {{s(u"Part"), s(u"Chapter")}, s(u"Section"),
                                              {{s(u"source"), s(u"Sources")}, {s(u"topic"), s(u"Topics")}}};
    profiles[int(ProjectType::Screenplay)] = {{s(u"Act"), s(u"Sequence")}, s(u"Scene"),
                                              {characters, {s(u"place"), s(u"Locations")}}};
    profiles[int(ProjectType::StagePlay)] = {{s(u"Act")}, s(u"Scene"), {characters, {s(u"place"), s(u"Settings")}}};
    return profiles;
}

} // namespace

// The arrays have slots 0 to 4. A type inserted before StagePlay shifts its value and stops the
// build until the table is extended.
static_assert(int(format::ProjectType::StagePlay) == 4, "one profile per project type");

const TypeProfile &TypeProfile::of(format::ProjectType type)
{
    // Built once, even with several threads calling, and kept until exit, so callers may hold on
    // to the reference.
    static const std::array<TypeProfile, 5> profiles = makeProfiles();
    return profiles[int(type)];
}

} // namespace tolvi::data
