/*
 * Checks how ProjectMeta is read from the bytes of project.json and written back. Reading first
 * parses the bytes into a JSON object and then maps its fields; writing goes from the fields to an
 * object and then to deterministic text. The tests pin the exact output, the defaults for absent
 * keys, the values that are normalised on the way, and the errors for content that cannot be
 * accepted. Some output, such as the target unit, follows from the project type and not from what
 * the file said.
 */
#include "format/jsonfile.h"
#include "format/projectmeta.h"

#include "common/errors.h"
#include "printers.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi::format;
namespace json = tolvi::json;

namespace {

// 2024-05-01T09:30:00Z in microseconds.
constexpr qint64 mayFirst = 1714555800000000;

// The file name goes to both steps because either can fail: the first on encoding or syntax, the
// second on a missing or wrong field. Both errors have to name the file.
ProjectMeta read(const QByteArray &bytes)
{
    return ProjectMeta::fromJson(parseJsonObjectFile(bytes, u"project.json"_s), u"project.json"_s);
}

QString write(const ProjectMeta &m)
{
    return json::writeDeterministic(m.toJson());
}

} // namespace

TEST(ProjectMeta, WritesTheProjectFileByteForByte)
{
    ProjectMeta m = ProjectMeta::create(u"The Long Rain"_s, ProjectType::Novel, mayFirst);
    EXPECT_EQ(m.id.size(), 12);
    // create() makes up an id of 12 characters, so a fixed one of the same length replaces it to
    // match the stored fixture.
    m.id = u"0123456789ab"_s;
    m.projectTarget = 90000;
    // The with methods return a changed copy, so the result has to be assigned back.
    m = m.withAuthor(u"Ann Vale"_s).withSessionTarget(1000).withNarratedBy(u"mara"_s)
            .withNarratorEngine(u"qwen"_s).withNarratorVoice(u"v1"_s);
    const QByteArray expected = tolvi::test::readFixture(u"format/project.json"_s);
    EXPECT_EQ(write(m).toUtf8(), expected);
    EXPECT_EQ(read(expected), m);
}

TEST(ProjectMeta, ReadsMissingKeysAsDefaults)
{
    // Has only id, title and createdAt; everything checked below is a default.
    const ProjectMeta m = read(R"({"id": "p1", "title": "T", "createdAt": "2024-05-01T09:30:00Z"})");
    EXPECT_EQ(m.type, ProjectType::Novel);
    EXPECT_TRUE(m.labels.isEmpty());
    EXPECT_TRUE(m.statuses.isEmpty());
    EXPECT_EQ(m.projectTarget, std::nullopt);
    EXPECT_EQ(m.sceneSeparator, u"\u2042"_s);
    EXPECT_TRUE(m.sheets.isEmpty());
    EXPECT_EQ(m.formatVersion, 1);
    EXPECT_EQ(m.createdAt, mayFirst);
    const json::Object back = m.toJson();
    // Defaults are not all treated alike when written: empty labels and the separator appear in
    // the file, while sheets and an unset author are left out.
    EXPECT_EQ(back.value(u"labels"), json::Value(json::Array{}));
    EXPECT_EQ(back.value(u"targets"), json::Value(json::Object{{u"unit"_s, u"words"_s}}));
    EXPECT_TRUE(back.contains(u"sceneSeparator"));
    EXPECT_FALSE(back.contains(u"sheets"));
    EXPECT_FALSE(back.contains(u"author"));
}

TEST(ProjectMeta, KeepsWhatItReadsAndNormalisesForms)
{
    // Nearly every value here is accepted in a form that is not written back: an unknown type,
    // fractional numbers, a time with an offset, a colour with alpha and an unknown key.
    const ProjectMeta m = read(R"({"id": "p", "title": "T", "type": "poem", "formatVersion": 2.9,
        "createdAt": "2024-05-01T11:30:00.123456+02:00",
        "labels": [{"id": "x", "name": "X", "color": "#80A33B2B"}],
        "targets": {"unit": "pages", "project": 12.7, "session": -3}, "extra": true})");
    EXPECT_EQ(m.type, ProjectType::Novel);
    // Fractions are cut off, not rounded: 2.9 becomes 2, and 12.7 below becomes 12.
    EXPECT_EQ(m.formatVersion, 2);
    // 11:30 at +02:00 is 09:30 UTC, the same instant as mayFirst, plus 123,456 microseconds.
    EXPECT_EQ(m.createdAt, mayFirst + 123456);
    // The alpha byte 0x80 is replaced by 0xff, and writing drops it altogether.
    EXPECT_EQ(m.labels.first().color, 0xffa33b2bu);
    EXPECT_EQ(m.projectTarget, 12);
    EXPECT_EQ(m.sessionTarget, -3);
    const json::Object o = m.toJson();
    EXPECT_EQ(o.value(u"createdAt").toString(), u"2024-05-01T09:30:00.123456Z"_s);
    EXPECT_EQ(o.value(u"formatVersion"), json::Value(2));
    EXPECT_EQ(o.value(u"labels").toArray().first().toObject().value(u"color").toString(), u"#a33b2b"_s);
    // The file said pages, but the unknown type was read as a novel, and novels count words.
    EXPECT_EQ(o.value(u"targets").toObject().value(u"unit").toString(), u"words"_s);
    EXPECT_FALSE(o.contains(u"extra"));

    // The alpha byte and the written form of the same instant do not count.
    ProjectMeta other = m;
    other.labels[0].color = 0x12a33b2b;
    EXPECT_EQ(other, m);
    const ProjectMeta cleared = m.withSessionTarget(std::nullopt);
    // A cleared target loses its key instead of being written as null, while the project target
    // stays.
    EXPECT_EQ(cleared.toJson().value(u"targets"),
              json::Value(json::Object{{u"unit"_s, u"words"_s}, {u"project"_s, 12}}));
    EXPECT_NE(cleared, m);
}

TEST(ProjectMeta, TypesDecideUnitsExtensionsAndSheets)
{
    struct Case { ProjectType type; const char *wire; const char *unit; const char *ext; bool sheets; };
    const Case cases[] = {
        {ProjectType::Novel, "novel", "words", "md", true},
        {ProjectType::ShortStory, "short_story", "words", "md", true},
        {ProjectType::Nonfiction, "nonfiction", "words", "md", false},
        {ProjectType::Screenplay, "screenplay", "pages", "fountain", true},
        {ProjectType::StagePlay, "stage_play", "pages", "fountain", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(projectTypeFromWire(QString::fromLatin1(c.wire)), c.type);
        EXPECT_EQ(targetUnit(c.type), QString::fromLatin1(c.unit));
        EXPECT_EQ(textExtension(c.type), QString::fromLatin1(c.ext));
        const ProjectMeta m = ProjectMeta::create(u"T"_s, c.type, 0);
        // A new project writes its sheets unless it is non-fiction, so the type alone decides
        // whether the key appears.
        EXPECT_EQ(m.toJson().contains(u"sheets"), c.sheets);
        EXPECT_EQ(m.toJson().value(u"targets").toObject().value(u"unit").toString(), QString::fromLatin1(c.unit));
    }
    EXPECT_EQ(label(ProjectType::Nonfiction), u"Non-fiction"_s);
}

TEST(ProjectMeta, RefusesBadFilesNamingTheFile)
{
    struct Case { const char *name; QByteArray json; const char *mentions; };
    const Case cases[] = {
        {"not UTF-8", "{\"id\": \"\xc3\x28\"}", "project.json"},
        {"not an object", "\n\n[1, 2]", "line 3"},
        {"missing title", R"({"id": "p", "createdAt": "2024-05-01T09:30:00Z"})", "title"},
        {"title a number", R"({"id": "p", "title": 1, "createdAt": "2024-05-01T09:30:00Z"})", "title"},
        {"bad time", R"({"id": "p", "title": "T", "createdAt": "yesterday"})", "createdAt"},
        {"month 13", R"({"id": "p", "title": "T", "createdAt": "2024-13-01T00:00:00Z"})", "createdAt"},
        {"bad colour", R"({"id": "p", "title": "T", "createdAt": "2024-05-01",
                           "labels": [{"id": "r", "name": "R", "color": "#zz0000"}]})", "labels[0].color"},
        {"status without name", R"({"id": "p", "title": "T", "createdAt": "2024-05-01",
                                    "statuses": [{"id": "s"}]})", "statuses[0].name"},
        {"sheet not a list", R"({"id": "p", "title": "T", "createdAt": "2024-05-01",
                                 "sheets": {"character": "Role"}})", "sheets.character"},
        {"target text", R"({"id": "p", "title": "T", "createdAt": "2024-05-01",
                            "targets": {"project": "many"}})", "targets.project"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            read(c.json);
            ADD_FAILURE() << "read succeeded";
        } catch (const tolvi::ParseError &e) {
            EXPECT_EQ(e.file(), u"project.json"_s);
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.mentions))) << e.what();
        }
    }
}
