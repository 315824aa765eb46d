/*
 * Runs FindReplaceCubit over real project files and checks its hits, its flags and the changeset
 * built from them. SetUp writes known paragraphs to disk, finder joins a cubit to the project
 * search and the fake editor's flush, and find sets a query and waits for the result. A search
 * flushes the editor before it reads, so the flush count tells whether one really ran. Searches
 * started by a setter give the test no task to await, so those are followed through the searching
 * flag.
 */
#include "contents/findreplacecubit.h"

#include "contentsfixture.h"
#include "gate.h"
#include "testsupport.h"

#include "data/planrepository.h"
#include "format/ids.h"
#include "format/projectfolder.h"

#include <QFile>

using namespace Qt::StringLiterals;
using tolvi::contents::FindReplaceCubit;
using tolvi::data::SearchScope;

namespace {

tolvi::format::DocumentText textOf(const QStringList &paragraphs)
{
    QList<tolvi::format::Paragraph> out;
    for (const QString &p : paragraphs)
        out.append(tolvi::format::Paragraph(tolvi::format::newParagraphId(), {tolvi::format::Run(p)}));
    return tolvi::format::DocumentText(out);
}

class Find : public tolvi::test::NovelProject
{
protected:
    void SetUp() override
    {
        NovelProject::SetUp();
        // Ignoring case, salt occurs once in Scene 1.1, three times in Scene 1.2 and once in Scene
        // 2.2. That makes 5 matches in 3 paragraphs, 4 of them in Chapter 1; the totals below rest
        // on this.
        write(scenes[0], {u"The salt road ran west."_s, u"No match here."_s});
        write(scenes[1], {u"Salt and more salt, SALT!"_s});
        write(scenes[5], {u"She tasted salt."_s});
    }
    QString fileOf(const QString &id) const { return *session.current()->structure.find(id)->file; }
    void write(const QString &id, const QStringList &paragraphs) { folder().writeText(fileOf(id), textOf(paragraphs)); }
    std::unique_ptr<FindReplaceCubit> finder(std::optional<QString> open = std::nullopt)
    {
        return std::make_unique<FindReplaceCubit>(search, [this] { return editor.flush(); }, open);
    }
    void find(FindReplaceCubit &f, const QString &query)
    {
        f.setQuery(query);
        tolvi::test::await(f.search());
    }

    tolvi::data::ProjectSearch search{session};
    tolvi::data::PlanRepository plan{session, projects};
};

TEST_F(Find, SearchesFlushedFilesAndCountsAsRipgrepDoes)
{
    auto f = finder();
    // An empty query ends before the flush, hence the flush count of 0 below.
    tolvi::test::await(f->search()); // empty query: nothing
    EXPECT_FALSE(f->state().searching);
    EXPECT_FALSE(f->state().searched);
    EXPECT_EQ(editor.flushes, 0);

    find(*f, u"salt"_s);
    EXPECT_EQ(editor.flushes, 1);
    EXPECT_TRUE(f->state().searched);
    EXPECT_FALSE(f->state().searching);
    EXPECT_EQ(f->state().hits.size(), 3);
    QStringList files;
    const auto &structure = session.current()->structure;
    for (const auto &node : structure.documentsUnder(structure.draft().id))
        files << path() + u'/' + *node.file;
    // With -o, rg prints each match on its own line for wc to count. The extra sh fills $0, so
    // that $@ holds the files alone.
    const QString counted = run(u"sh"_s, QStringList{u"-c"_s, u"rg -o -i -F --no-filename salt \"$@\" | wc -l"_s, u"sh"_s} + files);
    EXPECT_EQ(f->state().total(), counted.toInt());
    EXPECT_EQ(f->state().total(), 5);

    // Typing makes the hits stale; scope changes before a search only select.
    f->setQuery(u"salty"_s);
    EXPECT_FALSE(f->state().searched);
    EXPECT_EQ(f->state().hits.size(), 3);
    auto g = finder(scenes[0]);
    g->setQuery(u"salt"_s);
    g->setScope(SearchScope::Scene);
    EXPECT_FALSE(g->state().searched);
    EXPECT_EQ(editor.flushes, 1);
    tolvi::test::await(g->search());
    EXPECT_EQ(g->state().total(), 1);
    // After a search, a scope or option change searches again at once.
    g->setScope(SearchScope::Chapter);
    tolvi::test::waitUntil([&] { return !g->state().searching; });
    EXPECT_EQ(g->state().total(), 4);
    g->setOptions({true, false});
    tolvi::test::waitUntil([&] { return !g->state().searching; });
    EXPECT_EQ(g->state().total(), 2); // "salt" twice in lower case in chapter one
}

TEST_F(Find, ThisSceneFindsNothingWithoutABinderDocumentOpen)
{
    // Notes and codex entries carry a prefix in their ids and are not scenes. With one of them
    // open, or nothing open, the search still completes.
    for (const std::optional<QString> &open : {std::optional<QString>(), std::optional(u"note:abc"_s),
                                               std::optional(u"codex:abc"_s)}) {
        auto f = finder(open);
        f->setScope(SearchScope::Scene);
        find(*f, u"salt"_s);
        EXPECT_TRUE(f->state().searched);
        EXPECT_TRUE(f->state().hits.isEmpty());
    }
}

TEST_F(Find, EverythingPassesOverACodexFileWithoutItsHeader)
{
    const QString ada = tolvi::test::await(plan.createCodexEntry(u"character"_s, u"Ada"_s));
    tolvi::test::await(plan.updateCodexEntry(ada, [](const tolvi::format::CodexEntry &e) {
        auto next = e;
        next.body = textOf({u"Ada loves salt."_s});
        return next;
    }));
    const QString note = tolvi::test::await(plan.createNote(u"Ideas"_s, textOf({u"More salt in chapter two."_s})));
    {
        QFile bad(path() + u"/codex/broken.md"_s);
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        // This file contains the searched word and would raise the total to 8 if it counted.
        // Passing over it leaves 5 in the draft, 1 for Ada and 1 in the note.
        bad.write("salt without any header\n");
    }
    auto f = finder();
    f->setScope(SearchScope::Everything);
    find(*f, u"salt"_s);
    ASSERT_EQ(f->state().error, std::nullopt);
    QStringList docs;
    for (const auto &hit : f->state().hits)
        docs << hit.docId;
    EXPECT_TRUE(docs.contains(u"codex:"_s + ada));
    EXPECT_TRUE(docs.contains(u"note:"_s + note));
    EXPECT_EQ(f->state().total(), 7);
}

TEST_F(Find, AFailingSearchSaysWhyAndStopsSearching)
{
    auto f = finder();
    session.close();
    // The await returns normally: the failure ends up in the state and is not thrown.
    find(*f, u"salt"_s);
    EXPECT_FALSE(f->state().searching);
    EXPECT_FALSE(f->state().searched);
    EXPECT_EQ(f->state().error, u"No project open"_s);
}

TEST_F(Find, ASearchOvertakenByALaterOneCannotReplaceItsHits)
{
    // The first search waits at one gate and the second at the other, so the test picks the order
    // in which they go on. Declared before the cubit, the gates outlive it.
    tolvi::doubles::Gate first, second;
    int calls = 0;
    FindReplaceCubit f(search, [&]() -> QCoro::Task<void> { return (++calls == 1 ? first : second).wait(); },
                       std::nullopt);
    f.setQuery(u"salt"_s);
    f.search();
    f.setQuery(u"road"_s);
    f.search();
    EXPECT_TRUE(f.state().searching);
    second.open();
    tolvi::test::waitUntil([&] { return f.state().searched; });
    EXPECT_TRUE(f.state().searching); // the first is still running
    EXPECT_EQ(f.state().total(), 1);
    first.open();
    tolvi::test::waitUntil([&] { return !f.state().searching; });
    EXPECT_EQ(f.state().total(), 1); // not the first search's five
}

TEST_F(Find, BuildsOneItemPerHitWithTheReplacementAsTyped)
{
    auto f = finder();
    find(*f, u"salt"_s);
    const struct
    {
        QString replacement;
        QString first;
    } cases[] = {{u"$1"_s, u"The $1 road ran west."_s},
                 {u"\\1"_s, u"The \\1 road ran west."_s},
                 {u"\\\\"_s, u"The \\\\ road ran west."_s},
                 {u""_s, u"The  road ran west."_s}};
    for (const auto &c : cases) {
        // In a regular expression replacement, $1 and \1 would refer to groups; here they must go
        // in as plain characters. An empty replacement removes the word and leaves the spaces on
        // both sides.
        f->setReplacement(c.replacement);
        const tolvi::data::Changeset cs = f->buildChangeset();
        EXPECT_EQ(cs.id.size(), 10);
        EXPECT_EQ(cs.items.size(), f->state().hits.size());
        EXPECT_EQ(cs.request, u"Replace 'salt' with '"_s + c.replacement + u"'"_s);
        const auto *edit = dynamic_cast<const tolvi::data::TextEditItem *>(cs.items[0].get());
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->newText(), c.first);
    }
    // Each build makes a new id, so two changesets from the same hits can be told apart.
    EXPECT_NE(f->buildChangeset().id, f->buildChangeset().id);
}

TEST_F(Find, PatternCharactersAndOddQueriesMatchLiterallyOrNotAtAll)
{
    write(scenes[2], {u"Odd .*[( and \\ and cafe\u0301 here."_s});
    auto f = finder();
    // U+0301 is a combining accent and matches even without its letter. A single 0xD800 is half of
    // a surrogate pair and is not valid text by itself, so it finds nothing and raises no error.
    const struct
    {
        QString query;
        int total;
    } cases[] = {{u".*[("_s, 1},
                 {u"\\"_s, 1},
                 {u"cafe\u0301"_s, 1},
                 {u"\u0301"_s, 1},
                 {QString(QChar(0xD800)), 0},
                 {QString(10000, u'x'), 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query.left(10).toStdString());
        find(*f, c.query);
        EXPECT_EQ(f->state().error, std::nullopt);
        EXPECT_EQ(f->state().total(), c.total);
    }
}

} // namespace
