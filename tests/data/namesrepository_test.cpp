/*
 * Checks how NamesRepository builds a project's list of names, and how SpeakerSpan goes to and
 * from JSON. The names come from three sources: codex entries with their aliases, capitalised
 * words in draft titles, and terms added by hand, which are rows in the name_terms table. The
 * fixture creates and opens a real project in a temporary folder, and the tests then fill the
 * sources and read the merged list back. The word splitting and the JSON form are tested without
 * the fixture.
 */
#include "data/namesrepository.h"
#include "data/speakerspan.h"

#include "awaiting.h"
#include "printers.h"

#include "common/fakeclock.h"
#include "common/json/json.h"
#include "format/codexentry.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::data;
using tolvi::test::await;

namespace {

format::BinderNode node(const QString &id, format::NodeKind kind, const QString &title)
{
    format::BinderNode n;
    n.id = id;
    n.kind = kind;
    n.title = title;
    return n;
}

// Members are built in the order they are declared and several take earlier ones as arguments, so
// the order must stay. `dir` comes first and is therefore destroyed last, once the database and
// the session that work inside it are gone.
class NamesRepositoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = await(projects.create(QStringLiteral("Novel"), format::ProjectType::Novel));
        await(session.open(project));
    }

    // Retitles the first document and adds `extra` nodes under the given
    // roots, in one structure edit.
    void setTitles(const QString &firstTitle, const QList<std::pair<format::NodeKind, format::BinderNode>> &extra = {})
    {
        // The project's last open document stands in as the first one, so a newly created project
        // must already have it set.
        const QString first = *project.lastDocId;
        await(session.mutateStructure(
            [&](const format::Structure &s) {
                // updateNode and insert return a new structure and leave `s` as it was, so each
                // result is carried on in `next`.
                format::Structure next =
                    s.updateNode(first, [&](const format::BinderNode &n) { return n.withTitle(firstTitle); });
                for (const auto &[root, n] : extra) {
                    // Roots are looked up by kind because their ids are not known to the test. The
                    // kind must be one that the project has, as the id is taken straight from the
                    // match.
                    const auto it = std::find_if(next.roots().begin(), next.roots().end(),
                                                 [&](const format::BinderNode &r) { return r.kind == root; });
                    next = next.insert(n, it->id);
                }
                return next;
            },
            format::SnapshotReason::Structure));
    }

    // Writes the entry through the project folder and not through `plan`, so the tests show that
    // the names are read from what the folder holds.
    void addCodex(const QString &id, const QString &name, const QStringList &aliases = {})
    {
        format::CodexEntry e;
        e.id = id;
        e.name = name;
        e.aliases = aliases;
        session.folder().writeCodexEntry(e);
    }

    // Turns each row into one string with its cells joined by "|", such as "Quill|manual|1", so
    // that whole tables compare as lists.
    QStringList rowsOf(const QString &sql)
    {
        QStringList out;
        for (const QVariantList &row : await(db.customStatement(sql)).rows) {
            QStringList cells;
            for (const QVariant &v : row)
                cells << v.toString();
            out << cells.join(u'|');
        }
        return out;
    }

    QTemporaryDir dir;
    FakeClock clock;
    AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    ProjectSession session{projects, {}, clock};
    PlanRepository plan{session, projects};
    NamesRepository names{db, session, plan};
    ProjectSummary project;
};

} // namespace

TEST(NamesTitleWords, CapitalisedWordsOutsideTheStopList)
{
    struct Case
    {
        const char *name;
        QString title;
        QStringList words;
    };
    // In the first title "Chapter" is a stop word and "Ana's" stays one word. In "macDonald 3Rd"
    // the capitals follow a letter and a digit, so neither starts a word. "THE" and "Chapters" are
    // kept because the stop list holds other spellings.
    const Case cases[] = {
        {"stop words and possessive", u"Chapter One: Ana's Return"_qs, {u"One"_qs, u"Ana's"_qs, u"Return"_qs}},
        {"accented letters stay whole", u"José meets Émile"_qs, {u"José"_qs, u"Émile"_qs}},
        {"trailing apostrophe left off", u"Jones' House"_qs, {u"Jones"_qs, u"House"_qs}},
        {"curly apostrophe and hyphen", u"O\u2019Brien-Smith returns"_qs, {u"O\u2019Brien-Smith"_qs}},
        {"single letters and articles", u"A Scene in The Act of I"_qs, {}},
        {"inside a word or after digits", u"macDonald 3Rd"_qs, {}},
        {"stop list is case-sensitive", u"THE Chapters"_qs, {u"THE"_qs, u"Chapters"_qs}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NamesRepository::titleWords(c.title), c.words);
    }
}

TEST_F(NamesRepositoryTest, AllGathersCodexDraftTitlesAndManualTerms)
{
    addCodex(QStringLiteral("ana"), QStringLiteral("Ana"), {QStringLiteral("Annie")});
    // Titles outside the draft give no words; a blank folder title gives none.
    setTitles(QStringLiteral("Chapter One: Ana's Return"),
              {{format::NodeKind::ResearchRoot, node(u"r1"_qs, format::NodeKind::Folder, u"Zara Notes"_qs)},
               {format::NodeKind::FrontMatterRoot, node(u"f1"_qs, format::NodeKind::Text, u"Preface Bob"_qs)},
               {format::NodeKind::TrashRoot, node(u"t1"_qs, format::NodeKind::Text, u"Old Yusuf"_qs)},
               {format::NodeKind::DraftRoot, node(u"d1"_qs, format::NodeKind::Folder, u"  "_qs)}});
    await(names.addManual(QStringLiteral("Quill")));
    // The three sources come out as one sorted list. "Chapter" is missing as a stop word, and
    // nothing from the research, front matter or trash titles gets in.
    EXPECT_EQ(await(names.all()), (QStringList{u"Ana"_qs, u"Ana's"_qs, u"Annie"_qs, u"One"_qs, u"Quill"_qs,
                                               u"Return"_qs}));
}

TEST_F(NamesRepositoryTest, ACodexFileWithoutFrontMatterIsPassedOverAndKept)
{
    addCodex(QStringLiteral("ana"), QStringLiteral("Ana"));
    const QString bare = project.path + QStringLiteral("/codex/bare.md");
    {
        // The inner block closes the file, which puts its bytes on disk before the names are read.
        QFile f(bare);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Loose thoughts about Bob.\n");
    }
    // Gives the document a known title, so that the whole list can be compared.
    setTitles(QStringLiteral("Untitled"));
    EXPECT_EQ(await(names.all()), (QStringList{u"Ana"_qs, u"Untitled"_qs}));
    QFile f(bare);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("Loose thoughts about Bob.\n"));
}

TEST_F(NamesRepositoryTest, ManualTermsAreTrimmedUpsertedAndRemovedExactly)
{
    // Trimming turns the first two calls into the same term and so into one row. The blank term
    // leaves no row at all.
    await(names.addManual(QStringLiteral("  Quill \n")));
    await(names.addManual(QStringLiteral("Quill")));
    await(names.addManual(QStringLiteral("   ")));
    await(names.addManual(QStringLiteral("bram")));
    EXPECT_EQ(await(names.manual()), (QStringList{u"Quill"_qs, u"bram"_qs}));   // upper case first
    EXPECT_EQ(rowsOf(u"SELECT term, source, enabled FROM name_terms ORDER BY term"_qs),
              (QStringList{u"Quill|manual|1"_qs, u"bram|manual|1"_qs}));

    // Rows of other sources or switched off are not listed, until added here.
    await(db.customStatement(u"INSERT INTO name_terms VALUES (?, 'Vex', 'codex', 1), (?, 'Wren', 'manual', 0)"_qs,
                             {project.id, project.id}));
    // "Vex" is enabled but comes from the codex, and "Wren" is manual but switched off. A listed
    // term needs both the manual source and the enabled flag.
    EXPECT_EQ(await(names.manual()), (QStringList{u"Quill"_qs, u"bram"_qs}));
    // Adding a term that already has a row changes that row: "Wren" is switched on and "Vex"
    // becomes manual.
    await(names.addManual(QStringLiteral("Wren")));
    await(names.addManual(QStringLiteral("Vex")));
    EXPECT_EQ(await(names.manual()), (QStringList{u"Quill"_qs, u"Vex"_qs, u"Wren"_qs, u"bram"_qs}));

    await(names.removeManual(QStringLiteral(" Quill")));   // not trimmed: no match
    await(names.removeManual(QStringLiteral("bram")));
    EXPECT_EQ(await(names.manual()), (QStringList{u"Quill"_qs, u"Vex"_qs, u"Wren"_qs}));

    // Terms belong to their project.
    const ProjectSummary other = await(projects.create(QStringLiteral("Other"), format::ProjectType::Novel));
    // The same repository object now answers for the other project, as it asks the session which
    // one is open.
    await(session.open(other));
    EXPECT_TRUE(await(names.manual()).isEmpty());
}

TEST_F(NamesRepositoryTest, WithoutAProjectListsAreEmptyAndNothingIsWritten)
{
    session.close();
    EXPECT_TRUE(await(names.all()).isEmpty());
    EXPECT_TRUE(await(names.manual()).isEmpty());
    await(names.addManual(QStringLiteral("Quill")));
    await(names.removeManual(QStringLiteral("Quill")));
    // The query has no project filter, so a row written under any id would show.
    EXPECT_TRUE(rowsOf(u"SELECT * FROM name_terms"_qs).isEmpty());
}

TEST(SpeakerSpan, JsonKeepsKeyOrderAndTruncatesNumbers)
{
    const SpeakerSpan span{u"ab12"_qs, 3, 9, u"ana"_qs};
    EXPECT_EQ(span.toJson().keys(), (QList<QString>{u"para"_qs, u"start"_qs, u"end"_qs, u"speaker"_qs}));
    EXPECT_EQ(SpeakerSpan::fromJson(span.toJson()), span);

    // Numbers stored as reals are accepted and cut towards zero: 3.0 gives 3 and 9.7 gives 9, not
    // 10.
    json::Object doubles{{u"para"_qs, u"ab12"_qs}, {u"start"_qs, 3.0}, {u"end"_qs, 9.7}, {u"speaker"_qs, u"ana"_qs}};
    EXPECT_EQ(SpeakerSpan::fromJson(doubles), span);
}

TEST(SpeakerSpan, RejectsFieldsOfTheWrongType)
{
    struct Case
    {
        const char *name;
        QString key;
        json::Value value;
    };
    // Each case spoils one field of a valid span. The value 1e12 is a number, but it lies beyond
    // the largest 32-bit int, 2147483647.
    const Case cases[] = {
        {"para a number", u"para"_qs, qint64(1)},
        {"speaker missing", u"speaker"_qs, json::Value()},
        {"start a string", u"start"_qs, u"3"_qs},
        {"end beyond int", u"end"_qs, 1e12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json::Object o = SpeakerSpan{u"ab12"_qs, 3, 9, u"ana"_qs}.toJson();
        // A null value in the table means that the key is taken out, not that null is stored under
        // it.
        if (c.value.isNull())
            o.remove(c.key);
        else
            o.insert(c.key, c.value);
        EXPECT_THROW(SpeakerSpan::fromJson(o), UserError);
    }
}
