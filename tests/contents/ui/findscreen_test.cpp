/*
 * Drives the real find screen with key and mouse events and reads the outcome from its labels, its
 * list model and its cubit. Each fixture test starts from a project with two written scenes,
 * pushes "/find" with open(), types a query and presses Return. The helpers reach widgets by
 * object name and wait for the search to end, so open() has to come before them. The tests at the
 * end call the snippet and count functions directly, without a window.
 */
#include "contentsworld.h"
#include "gallery.h"

#include "format/ids.h"
#include "shell/ui/motion.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/snackbar.h"
#include "testsupport.h"

#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::contents;
using namespace tolvi::contents::ui;
using tolvi::data::SearchScope;
using tolvi::test::await;
using tolvi::test::settle;
using tolvi::test::waitFor;

namespace {

// The first scene contains "salt" once, the second twice, one of them with a capital S. The counts
// expected by the tests follow from these texts, so editing a scene changes them.
class FindScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        // Set through a static call, this outlasts the fixture, so TearDown() puts null back.
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        w = std::make_unique<test::ContentsWorld>();
        w->realFind = true;
        // The project must be open before draftId() is read, and the documents must exist before
        // write(), because file() looks their paths up in the structure.
        w->open(u"Salt"_s);
        const auto [folder, first] = await(w->binderRepo.createFolderWithScene(w->draftId(), u"Chapter 1"_s));
        scenes << first << await(w->binderRepo.createDocument(std::nullopt, folder, u"Second"_s));
        write(scenes[0], {u"The salt road ran west, long and white under the moon, and nobody walked it after dark "
                          u"for fear of what waited at its far end."_s});
        write(scenes[1], {u"Salt and more salt."_s});
        w->idle();
        w->show({720, 900});
    }
    void TearDown() override
    {
        shell::SnackBarArea::of(&w->window).hideAll();
        w.reset();
        shell::Motion::setSource(nullptr);
    }
    QString file(const QString &id) const { return *w->structure().find(id)->file; }
    void write(const QString &id, const QStringList &paragraphs)
    {
        QList<format::Paragraph> list;
        for (const QString &p : paragraphs)
            list << format::Paragraph(format::newParagraphId(), {format::Run(p)});
        w->session.folder().writeText(file(id), format::DocumentText(list));
    }
    FindScreen *open()
    {
        w->router->push(u"/find"_s);
        FindScreen *screen = nullptr;
        // `screen` stays null if nothing appears within three seconds, and the caller gets that
        // null.
        waitFor([&] { return (screen = w->find<FindScreen>(u"find.screen"_s)) != nullptr; });
        settle();
        return screen;
    }
    QLineEdit *field(const QString &key) const { return w->find<shell::SafeTextField>(key)->lineEdit(); }
    void type(const QString &key, const QString &text) { QTest::keyClicks(field(key), text); }
    void enter(const QString &key)
    {
        QTest::keyClick(field(key), Qt::Key_Return);
        // Passes at once when no search began, as with an empty query, so enter() alone does not
        // prove that one ran.
        waitFor([&] { return !w->find<FindScreen>(u"find.screen"_s)->cubit().state().searching; });
        settle();
    }
    bool shown(const QString &key) const
    {
        QWidget *widget = w->find(key);
        // False for a missing widget as well as for one hidden directly or by a parent.
        return widget && widget->isVisible();
    }
    QString text(const QString &key) const
    {
        auto *l = w->find<QLabel>(key);
        return l ? l->text() : QString();
    }
    // Clicks the row of the list.
    void clickRow(FindScreen *screen, int row)
    {
        QListView *list = screen->results();
        // visualRect() answers in viewport coordinates, so the click goes to the viewport and not
        // to the list.
        const QRect r = list->visualRect(screen->model()->index(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }

    std::unique_ptr<test::ContentsWorld> w;
    QStringList scenes;
};

TEST_F(FindScreenTest, OpensOnTheFindFieldAndSearchesOnEnterInEitherField)
{
    FindScreen *screen = open();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(waitFor([&] { return field(u"find.query"_s)->hasFocus(); }));
    EXPECT_FALSE(w->find<QPushButton>(u"find.search"_s)->isEnabled());
    QTest::keyClick(field(u"find.query"_s), Qt::Key_Tab);
    EXPECT_TRUE(field(u"find.replacement"_s)->hasFocus());
    field(u"find.query"_s)->setFocus();
    enter(u"find.query"_s); // empty: nothing
    EXPECT_FALSE(screen->cubit().state().searched);
    EXPECT_FALSE(shown(u"find.results"_s));

    type(u"find.query"_s, u"salt"_s);
    EXPECT_TRUE(w->find<QPushButton>(u"find.search"_s)->isEnabled());
    enter(u"find.query"_s);
    EXPECT_TRUE(shown(u"find.results"_s));
    EXPECT_EQ(text(u"find.count"_s), u"3 matches in 2 documents"_s);
    EXPECT_TRUE(shown(u"find.review"_s));
    // Two documents, each a heading and its hit.
    EXPECT_EQ(screen->model()->rowCount(), 4);

    // Typing hides the results and the review until the next search.
    type(u"find.query"_s, u" road"_s);
    EXPECT_FALSE(shown(u"find.results"_s));
    EXPECT_FALSE(shown(u"find.review"_s));
    type(u"find.replacement"_s, u"sugar lane"_s);
    enter(u"find.replacement"_s);
    // type() added to the text already there, so the query is "salt road", which only the first
    // scene contains.
    EXPECT_EQ(text(u"find.count"_s), u"1 match in 1 document"_s);
    EXPECT_EQ(w->find<QPushButton>(u"find.review"_s)->text(),
              u"Review replacing 'salt road' with 'sugar lane'"_s);
}

TEST_F(FindScreenTest, ScopeChipsSelectBeforeASearchAndSearchAfterIt)
{
    await(w->binderRepo.rename(w->draftId(), u"Manuscript"_s));
    FindScreen *screen = open();
    auto *draft = w->find<shell::ChoiceChip>(u"find.scope.draft"_s);
    EXPECT_EQ(draft->text(), u"Manuscript"_s);
    EXPECT_TRUE(draft->isChecked());
    type(u"find.query"_s, u"pepper"_s);
    QTest::mouseClick(w->find<QAbstractButton>(u"find.scope.scene"_s), Qt::LeftButton);
    EXPECT_TRUE(w->find<shell::ChoiceChip>(u"find.scope.scene"_s)->isChecked());
    EXPECT_FALSE(draft->isChecked());
    EXPECT_FALSE(screen->cubit().state().searched);
    // "This scene" without a document open finds nothing.
    type(u"find.query"_s, u""_s);
    // setText() replaces "pepper", where type() would add to it.
    field(u"find.query"_s)->setText(u"salt"_s);
    enter(u"find.query"_s);
    EXPECT_TRUE(shown(u"find.none"_s));
    EXPECT_EQ(text(u"find.none"_s), u"No matches in this scene."_s);
    // After a search a chip searches at once.
    QTest::mouseClick(draft, Qt::LeftButton);
    waitFor([&] { return !screen->cubit().state().searching; });
    settle();
    EXPECT_EQ(text(u"find.count"_s), u"3 matches in 2 documents"_s);
    field(u"find.query"_s)->setText(u"pepper"_s);
    enter(u"find.query"_s);
    // The message names the scope, not the draft's new title.
    EXPECT_EQ(text(u"find.none"_s), u"No matches in draft."_s);
    // The options toggle their flag and search again.
    field(u"find.query"_s)->setText(u"Salt"_s);
    enter(u"find.query"_s);
    QTest::mouseClick(w->find<QAbstractButton>(u"find.matchCase"_s), Qt::LeftButton);
    waitFor([&] { return !screen->cubit().state().searching; });
    settle();
    EXPECT_TRUE(screen->cubit().state().options.matchCase);
    // Ignoring case, "Salt" matches three times; with case it leaves only the word that opens the
    // second scene.
    EXPECT_EQ(text(u"find.count"_s), u"1 match in 1 document"_s);
}

TEST_F(FindScreenTest, CodexAndPlanNoteHitsAreLabelledAndOpenInTheEditor)
{
    data::PlanRepository &plan = w->plan;
    const QString ada = await(plan.createCodexEntry(u"character"_s, u"Ada"_s));
    await(plan.updateCodexEntry(ada, [](const format::CodexEntry &e) {
        auto next = e;
        next.body = format::DocumentText({format::Paragraph(format::newParagraphId(), {format::Run(u"Ada hoards salt."_s)})});
        return next;
    }));
    await(plan.createNote(u"Ideas"_s,
                          format::DocumentText({format::Paragraph(format::newParagraphId(), {format::Run(u"salt trade"_s)})})));
    FindScreen *screen = open();
    QTest::mouseClick(w->find<QAbstractButton>(u"find.scope.everything"_s), Qt::LeftButton);
    type(u"find.query"_s, u"salt"_s);
    enter(u"find.query"_s);
    FindResultsModel *model = screen->model();
    int codexRow = -1;
    QStringList kinds;
    // Heading rows answer hitAt() too, with a hit of their document, so the kinds can be read from
    // them. A document's first hit is the row below its heading, hence r + 1.
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->isHit(r))
            continue;
        kinds << documentKind(model->hitAt(r));
        if (model->hitAt(r).docId == u"codex:"_s + ada)
            codexRow = r + 1;
    }
    EXPECT_TRUE(kinds.contains(u"Plan note"_s));
    EXPECT_TRUE(kinds.contains(u"Character or place"_s));
    // A row below a heading is at least 1, so this stops the test before it clicks row -1.
    ASSERT_GT(codexRow, 0);
    clickRow(screen, codexRow);
    EXPECT_TRUE(waitFor([&] { return w->editor.state().docId == u"codex:"_s + ada; }));
    EXPECT_TRUE(waitFor([&] { return w->router->path() == u"/write"_s; }));
}

TEST_F(FindScreenTest, TheReviewGetsOneItemPerHit)
{
    FindScreen *screen = open();
    type(u"find.query"_s, u"salt"_s);
    enter(u"find.query"_s);
    QTest::mouseClick(w->find<QPushButton>(u"find.review"_s), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w->find(u"changeset.screen"_s) != nullptr; }));
    auto *review = w->find<ChangesetScreen>(u"changeset.screen"_s);
    const data::Changeset &cs = review->view()->cubit().state().changeset;
    // Two items for three matches: the review follows hits, and the second scene's hit holds two
    // matches.
    EXPECT_EQ(cs.items.size(), screen->cubit().state().hits.size());
    EXPECT_EQ(cs.id.size(), 10);
    EXPECT_EQ(cs.request, u"Replace 'salt' with ''"_s);
}

TEST_F(FindScreenTest, AFailingSearchSaysWhyAndFindCanBePressedAgain)
{
    FindScreen *screen = open();
    type(u"find.query"_s, u"salt"_s);
    // Closed after typing but before Return, so the search itself meets the missing project. The
    // failure must also end the searching state, or enter() would wait out its timeout.
    w->session.close();
    enter(u"find.query"_s);
    EXPECT_TRUE(shown(u"find.error"_s));
    EXPECT_EQ(text(u"find.error"_s), u"No project open"_s);
    EXPECT_TRUE(w->find<QPushButton>(u"find.search"_s)->isEnabled());
    EXPECT_FALSE(screen->cubit().state().searching);
}

TEST(FindSnippet, TheWindowAroundTheFirstMatch)
{
    const QString longText = u"Salt at the start, then a long run of words that goes on and on and on well past "
                             u"sixty characters of text."_s;
    const SnippetParts start = snippetParts(longText, u"salt"_s, {});
    EXPECT_FALSE(start.leading);
    EXPECT_TRUE(start.trailing);
    EXPECT_EQ(start.match, u"Salt"_s);
    // The rest of the text is longer than 60 characters, so it is cut there and `trailing` is set.
    // The match keeps the capital of the text, not the query's lower case.
    EXPECT_EQ(start.after.size(), 60);

    const QString middle = QString(50, u'a') + u" salt "_s + QString(80, u'b');
    const SnippetParts m = snippetParts(middle, u"salt"_s, {});
    EXPECT_TRUE(m.leading);
    EXPECT_TRUE(m.trailing);
    // 50 letters and a space precede the match; only the last 40 characters stay, so `leading` is
    // set.
    EXPECT_EQ(m.before.size(), 40);

    // An emoji astride either edge is kept whole.
    const QString emoji = u"\U0001F600"_s;
    // Offsets count UTF-16 units, and the emoji takes two. The match starts at 1 + 2 + 39 = 42,
    // and 42 - 40 = 2 is the emoji's second half, so the window has to start one unit earlier.
    // After the match, 59 letters leave room for one half, so that edge moves one unit out.
    const QString pairs = u"x"_s + emoji + QString(39, u'a') + u"salt"_s + QString(59, u'b') + emoji + u"tail"_s;
    const SnippetParts p = snippetParts(pairs, u"salt"_s, {});
    EXPECT_TRUE(p.before.startsWith(emoji));
    EXPECT_TRUE(p.after.endsWith(emoji));

    EXPECT_FALSE(snippetParts(u"nothing"_s, u"salt"_s, {}).matched);
    // Half a surrogate pair as the query must simply find nothing.
    EXPECT_FALSE(snippetParts(u"x"_s, QString(QChar(0xD800)), {}).matched);
    const QString html = snippetHtml(snippetParts(u"a <b> salt"_s, u"salt"_s, {}), u"a <b> salt"_s,
                                     shell::buildTheme(shell::TolviThemeKind::Paper).colors);
    // Text before the match is escaped, so "<b>" typed in a scene shows as text while the match
    // gets real markup.
    EXPECT_TRUE(html.startsWith(u"a &lt;b&gt; <span style=\"font-weight:700"_s)) << html.toStdString();
}

TEST(FindWords, CountsAndEmptyResults)
{
    data::SearchHit one;
    one.docId = u"a"_s;
    one.count = 1;
    data::SearchHit two = one;
    two.count = 2;
    data::SearchHit other = one;
    other.docId = u"b"_s;
    EXPECT_EQ(countLine({one}), u"1 match in 1 document"_s);
    // Matches are summed, 1 + 2 + 1 = 4, while documents count once per docId, so "a" and "b" make
    // 2.
    EXPECT_EQ(countLine({one, two, other}), u"4 matches in 2 documents"_s);
    EXPECT_EQ(noMatchesLine(SearchScope::Draft), u"No matches in draft."_s);
    EXPECT_EQ(noMatchesLine(SearchScope::Everything), u"No matches in everything."_s);
}

} // namespace
