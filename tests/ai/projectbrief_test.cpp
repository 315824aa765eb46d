// The brief of the book: what it holds from the novel fixture, and how it is
// cut to fit.

#include "novelfixture.h"

#include "ai/aiservice.h"
#include "ai/projectbrief.h"
#include "ai/stylenotes.h"
#include "offlinerelay.h"

using namespace tolvi;
using namespace tolvi::ai;
using namespace tolvi::test;
using namespace tolvi::testsupport;
using namespace Qt::StringLiterals;

namespace {

class ProjectBriefTest : public NovelProject
{
protected:
    NoRelay relay;
    NoReporter reporter;
    RoutingLlmClient routing{relay, {}, [](const QString &) { return std::shared_ptr<LlmClient>(); }};
    AiService service{routing, session, plan, [] { return data::AppSettings(); },
                      [] { return QList<ModelInfo>{ModelInfo()}; }, DocumentReader(), reporter, clock};
};

BriefParts notes(int count, int length)
{
    BriefParts parts;
    for (int i = 0; i < count; ++i)
        parts.notes.append({u"N"_s + QString::number(i), QString(length, u'x')});
    return parts;
}

} // namespace

TEST_F(ProjectBriefTest, TheFixturesBriefWithAndWithoutThePlan)
{
    const std::optional<QString> brief = await(service.projectBrief(Scope{ScopeKind::Book, true}));
    ASSERT_TRUE(brief);
    EXPECT_TRUE(brief->contains(u"## Plan note: "_s));
    EXPECT_TRUE(brief->contains(u"## Characters\n"_s));
    EXPECT_TRUE(brief->contains(u"## Places\n### The Mill (also Mill) [3b7b1c93]\nA stone mill on the river.\n"_s))
        << brief->toStdString();
    EXPECT_TRUE(brief->contains(u"### Beatrice Vale [d613e8b2]\n(no description yet)\n"_s));
    EXPECT_FALSE(brief->contains(u"Silas Crane ["_s));       // kept out of AI
    EXPECT_FALSE(brief->contains(u"The Ledger"_s));           // its chapter is kept out
    EXPECT_FALSE(brief->contains(u"## Items"_s));             // no entry of that kind
    EXPECT_TRUE(brief->contains(u"- Homecoming [d656cf22]"_s));
    // Characters sorted by name: Ann before Beatrice before Jo.
    EXPECT_LT(brief->indexOf(u"### Ann ["_s), brief->indexOf(u"### Beatrice"_s));
    EXPECT_LT(brief->indexOf(u"### Beatrice"_s), brief->indexOf(u"### Jo Marsh"_s));
    // Style notes are never plan notes.
    for (const format::PlanNoteRef &style : styleNotes(folder()))
        EXPECT_FALSE(brief->contains(u"## Plan note: "_s + style.title + u"\n"_s)) << style.title.toStdString();

    const std::optional<QString> manuscript = await(service.projectBrief(Scope{ScopeKind::Book, false}));
    ASSERT_TRUE(manuscript);
    EXPECT_TRUE(manuscript->startsWith(u"## The book: chapters and scenes, with their synopses\n"_s));
    EXPECT_EQ(manuscript->count(u"## "_s), 1);

    session.close();
    EXPECT_EQ(await(service.projectBrief(Scope{})), std::nullopt);
}

TEST(ProjectBrief, CutsAtTheLengthAndNoFurther)
{
    BriefParts parts;
    parts.outline = {{0, u"Exact [a]"_s, QString(10, u's')}, {1, u"Over [b]"_s, u"12345678  9"_s},
                     {1, u"None [c]"_s, QString()}};
    parts.entries = {{u"custom"_s, u"Hidden [h]"_s, u"x"_s}, {u"thread"_s, u"Flood [f]"_s, QString(11, u't')}};
    EXPECT_EQ(writeBrief(parts, 10), u"## Story threads\n### Flood [f]\ntttttttttt…\n\n"
                                     "## The book: chapters and scenes, with their synopses\n"
                                     "- Exact [a]: ssssssssss\n  - Over [b]: 12345678…\n  - None [c] (no synopsis)"_s);
    EXPECT_EQ(sizedBrief(BriefParts()), std::nullopt);
}

TEST(ProjectBrief, SizingStepsDownToThreeHundredThenKeeps)
{
    struct Case
    {
        int count;
        int length;
        qsizetype expectedCut; // 0: uncut
    };
    const Case cases[] = {
        {100, 2000, 0},     // 200,000 characters and some: fits
        {125, 2000, 1200},  // 250,000: cut to 1200 fits
        {250, 2000, 600},   // 1200 gives 300,000: 600 fits
        {500, 2000, 300},   // 600 gives 300,000: 300 fits
        {900, 2000, 300},   // 300 still too long: kept anyway
    };
    for (const Case &c : cases) {
        const BriefParts parts = notes(c.count, c.length);
        const QString brief = *sizedBrief(parts);
        EXPECT_EQ(brief, writeBrief(parts, c.expectedCut ? c.expectedCut : 1073741824)) << c.count;
        if (c.expectedCut) {
            EXPECT_TRUE(brief.contains(QString(c.expectedCut, u'x') + u"…\n"_s)) << c.count;
        }
    }
    EXPECT_GT(sizedBrief(notes(900, 2000))->size(), briefLimit);
}

TEST(ProjectBrief, ManyEntriesAndADeepOutlineAreWrittenQuickly)
{
    BriefParts parts;
    for (int i = 0; i < 5000; ++i)
        parts.entries.append({u"character"_s, u"E"_s + QString::number(i), u"Body"_s});
    for (int depth = 0; depth < 200; ++depth)
        parts.outline.append({depth, u"C"_s + QString::number(depth), QString()});
    const QString brief = *sizedBrief(parts);
    EXPECT_TRUE(brief.endsWith(QString(398, u' ') + u"- C199 (no synopsis)"_s));
    EXPECT_EQ(brief.count(u"### "_s), 5000);
}

// Large sizes through a project on disk: the codex read from 5,000 files
// and an outline walked 120 chapters deep (structure.json holds no deeper:
// its reader stops at 256 levels of JSON), where a chapter kept out halfway
// down takes everything under it along.
TEST_F(ProjectBriefTest, AProjectOnDiskWithManyEntriesAndADeepOutline)
{
    format::BinderNode nested;
    for (int depth = 119; depth >= 0; --depth) {
        format::BinderNode chapter;
        chapter.id = QString::number(0xd0000000u + unsigned(depth), 16);
        chapter.kind = format::NodeKind::Folder;
        chapter.title = u"Depth %1"_s.arg(depth);
        chapter.keepOutOfAi = depth == 80;
        if (depth < 119)
            chapter.children = {nested};
        nested = std::move(chapter);
    }
    await(session.mutateStructure(
        [nested](const format::Structure &s) { return s.insert(nested, s.draft().id); },
        format::SnapshotReason::Structure, u"Deep"_s));
    // Written after the structure, so that its snapshot has few files to keep.
    for (int i = 0; i < 5000; ++i) {
        const QString id = QString::number(0xe0000000u + unsigned(i), 16);
        QFile file(path + u"/codex/"_s + id + u".md"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((u"---\nid: "_s + id + u"\nkind: place\nname: \"Place "_s + u"%1"_s.arg(i, 4, 10, QChar(u'0'))
                    + u"\"\nkeepOutOfAi: false\n---\n\nA field. <!-- p:cx0000 -->\n"_s)
                       .toUtf8());
    }

    const std::optional<QString> brief = await(service.projectBrief(Scope{ScopeKind::Book, true}));
    ASSERT_TRUE(brief);
    EXPECT_TRUE(brief->contains(u"### Place 0000 [e0000000]\nA field.\n"_s));
    EXPECT_TRUE(brief->contains(u"### Place 4999 [e0001387]\nA field.\n"_s));
    EXPECT_TRUE(brief->endsWith(u"\n"_s + QString(2 * 79, u' ') + u"- Depth 79 [d000004f] (no synopsis)"_s));
    EXPECT_FALSE(brief->contains(u"Depth 80"_s));
    EXPECT_FALSE(brief->contains(u"Depth 119"_s));
    EXPECT_TRUE(brief->contains(u"- Homecoming [d656cf22]"_s)); // the fixture's own chapters stay
}
