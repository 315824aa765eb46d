/*
 * Drives the changeset review screen with mouse clicks, from opening it as a route to applying and
 * undoing, and checks the outcome in its widgets, the files on disk, the changesets table and the
 * AI marks. Each test starts from a project with four scenes whose wording the checks rely on.
 * push() opens the screen and keeps the value it closes with; a successful apply closes it and
 * leaves a notice with an Undo, while a failed one keeps it open. One test hosts the view outside
 * the router, where it stays and shows the outcome itself.
 */
#include "contentsworld.h"
#include "gallery.h"

#include "contents/ui/difftext.h"
#include "data/projectsearch.h"
#include "format/localfsbackend.h"
#include "format/projectfolder.h"
#include "shell/ui/motion.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolviswitch.h"
#include "testsupport.h"

#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::contents;
using namespace tolvi::contents::ui;
using namespace tolvi::data;
using tolvi::test::await;
using tolvi::test::settle;
using tolvi::test::waitFor;

namespace {

// Runs a task on the event loop and keeps what it gave.
QCoro::Task<void> keep(QCoro::Task<std::any> task, std::optional<std::any> *out)
{
    *out = co_await std::move(task);
}

// Holds the world with its project, window and services, and the ids of the four scenes in the
// order they were made. The tests address scenes by index, so scenes[2] is the one without the
// word "cat".
class ChangesetScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        // Fixes the motion setting for the test. The source is not tied to the world, so TearDown
        // has to clear it.
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        w = std::make_unique<test::ContentsWorld>();
        w->open(u"Review"_s);
        const auto [folder, first] = await(w->binderRepo.createFolderWithScene(w->draftId(), u"Chapter 1"_s));
        scenes << first;
        // Scenes 2 to 4 go into the folder made with the first one, so the whole chapter is in the
        // draft that the search test covers.
        for (int i = 2; i <= 4; ++i)
            scenes << await(w->binderRepo.createDocument(std::nullopt, folder, u"Scene %1"_s.arg(i)));
        // The texts fix what a search for "cat" can find: once in the first scene, three times in
        // differing case in one paragraph of the second, not at all in the third, once in the
        // fourth.
        write(scenes[0], {u"The cat sat on the mat."_s, u"No animals here."_s});
        write(scenes[1], {u"A cat, a Cat and a CAT."_s});
        write(scenes[2], {u"Only dogs."_s});
        write(scenes[3], {u"The cat came back."_s});
        w->idle();
        w->show({720, 900});
    }
    void TearDown() override
    {
        // The notices belong to the world's window, so they are hidden before the world is
        // destroyed.
        shell::SnackBarArea::of(&w->window).hideAll();
        w.reset();
        shell::Motion::setSource(nullptr);
    }

    // Dereferences the node and its file unchecked, so it may only be called for an item that
    // exists and has text; edit() looks first.
    QString file(const QString &id) const { return *w->structure().find(id)->file; }
    // Written from outside the session, as another program would.
    void write(const QString &id, const QStringList &paragraphs)
    {
        QList<format::Paragraph> list;
        // Ids are six hex digits counted up from a1a1a1, so the second paragraph is a1a1a2. Fixed
        // ids let an edit name its paragraph without reading the file first.
        for (int i = 0; i < paragraphs.size(); ++i)
            list << format::Paragraph(u"%1"_s.arg(0xa1a1a1 + i, 6, 16, QChar(u'0')), {format::Run(paragraphs[i])});
        format::ProjectFolder(std::make_shared<format::LocalFsBackend>(w->path())).writeText(file(id), format::DocumentText(list));
    }
    // sha256sum prints the hash, blanks and the file name; the first section is the hash alone.
    QString sha(const QString &id) const { return test::runIn(w->path(), u"sha256sum"_s, {file(id)}).section(u' ', 0, 0); }
    QMap<QString, QString> shas() const
    {
        // Keyed by scene, so comparing two of these maps compares every scene's file at once.
        QMap<QString, QString> out;
        for (const QString &id : scenes)
            out.insert(id, sha(id));
        return out;
    }
    // grep's count of matching lines (it exits 1 when there is none).
    int grepCount(const QString &word, const QString &relative) const
    {
        QProcess p;
        p.setWorkingDirectory(w->path());
        // The count is of lines, not of occurrences, so several hits on one line count once; -i
        // ignores case. Output that is not a number also reads as 0.
        p.start(u"grep"_s, {u"-ci"_s, word, relative});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt();
    }
    QString row(const QString &id) const
    {
        // Reads the status through the sqlite3 command and not through the app's own classes, so
        // it shows what was really stored.
        return test::runIn(w->path(), u"sqlite3"_s,
                           {w->dir.filePath(u"tolvi.sqlite"_s), u"SELECT status FROM changesets WHERE id = '"_s + id + u"'"_s});
    }

    // Builds an edit of a document's first paragraph, with the text the test gives as expected. A
    // document that is not in the structure gets the title "Gone" and a made-up path, which lets a
    // test propose an edit that cannot be applied.
    std::shared_ptr<TextEditItem> edit(const QString &itemId, const QString &doc, const QString &expected,
                                       const QString &text, bool ai = false) const
    {
        auto i = std::make_shared<TextEditItem>();
        i->id = itemId;
        i->title = w->structure().find(doc) ? w->structure().find(doc)->title : u"Gone"_s;
        i->docId = doc;
        i->path = w->structure().find(doc) ? file(doc) : u"text/"_s + doc + u".md"_s;
        i->para = u"a1a1a1"_s;
        i->expected = expected;
        i->newRuns = {format::Run(text)};
        i->ai = ai;
        return i;
    }
    // The id is fixed, so tests can ask row() for "cs1" afterwards. The request is the
    // find-and-replace sentence whatever the source, so a test that shows another request sets it
    // itself.
    static Changeset changeset(QList<ChangesetItemPtr> items, ChangesetSource source = ChangesetSource::FindReplace)
    {
        Changeset c;
        c.id = u"cs1"_s;
        c.source = source;
        c.request = u"Replace “cat” with “dog”"_s;
        c.scope = u"draft"_s;
        c.items = std::move(items);
        return c;
    }

    // Pushes the review and keeps the value it is closed with.
    void push(const Changeset &c)
    {
        // Cleared first, or a wait for the result could be met by the value of an earlier screen.
        result.reset();
        // The task ends only when the route closes, so it is kept in a member while the test works
        // on the open screen.
        pushed = keep(w->router->push(u"/changeset"_s, c), &result);
        ASSERT_TRUE(waitFor([&] { return w->find(u"changeset.screen"_s); }));
        settle();
    }
    template<typename T = QWidget>
    T *find(const QString &key) const
    {
        return w->find<T>(key);
    }
    void click(const QString &key)
    {
        QWidget *b = find(key);
        // A failed assertion here leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(b) << key.toStdString();
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        settle();
    }
    shell::SnackBar *snack() const { return shell::SnackBarArea::of(&w->window).current(); }

    std::unique_ptr<test::ContentsWorld> w;
    QStringList scenes;
    // The two layers tell different things: the optional is filled once the screen has closed, and
    // the any inside it is the value it closed with, which may itself be empty.
    std::optional<std::any> result;
    // Starts as a task that finishes at once; push() replaces it with the one that waits for the
    // route.
    QCoro::Task<void> pushed = [] () -> QCoro::Task<void> { co_return; }();
};

TEST_F(ChangesetScreenTest, EmptyFindAndReplace)
{
    push(changeset({}));
    auto *empty = find<QLabel>(u"changeset.empty"_s);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), u"No changes proposed"_s);
    // With no items the list is not even built, so looking it up gives null and not a hidden
    // widget.
    EXPECT_FALSE(find(u"changeset.list"_s)) << "the whole body is the sentence";
    auto *apply = find<QPushButton>(u"changeset.apply"_s);
    // Zero takes the plural, and with nothing accepted there is nothing to apply, so the button is
    // off.
    EXPECT_EQ(apply->text(), u"Apply 0 changes"_s);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(find<QLabel>(u"changeset.titleBar"_s)->text(), u"Review changes"_s);
}

TEST_F(ChangesetScreenTest, AiChangesetWithoutItemsAndBanners)
{
    Changeset c = changeset({}, ChangesetSource::Ai);
    c.request = u"Tighten the opening"_s;
    // Both flags are set, and the cut-off sentence is the one shown.
    c.cutOff = true;
    c.incomplete = true;
    push(c);
    EXPECT_EQ(find<QLabel>(u"changeset.request"_s)->text(), u"Tighten the opening"_s);
    EXPECT_TRUE(find(u"changeset.empty"_s)->isVisible());
    EXPECT_EQ(find<QLabel>(u"changeset.incomplete"_s)->text(), QString(cutOffSentence.toString()));
    // The error and undone banners are built with the screen and only hidden, so they can be
    // looked up before they are needed.
    EXPECT_FALSE(find(u"changeset.error"_s)->isVisible());
    EXPECT_FALSE(find(u"changeset.undone"_s)->isVisible());
    // Leaves the first screen before the next one is pushed, as both use the same widget names.
    w->router->pop();
    settle();

    // Incomplete alone: the request's message for an AI changeset, else the cost cap.
    ai::AiRequestState s;
    s.incompleteMessage = u"Stopped after 12 scenes."_s;
    w->ai.put(s);
    c.cutOff = false;
    c.id = u"cs2"_s;
    push(c);
    EXPECT_EQ(find<QLabel>(u"changeset.incomplete"_s)->text(), u"Stopped after 12 scenes."_s);
    w->router->pop();
    settle();
    // The AI state still holds its "Stopped after 12 scenes." message here, but this changeset
    // comes from find and replace, so the cost cap sentence is shown instead.
    Changeset f = changeset({edit(u"i1"_s, scenes[2], u"Only dogs."_s, u"Only cats."_s)});
    f.incomplete = true;
    push(f);
    EXPECT_EQ(find<QLabel>(u"changeset.incomplete"_s)->text(), u"Incomplete: stopped at your cost cap"_s);
}

TEST_F(ChangesetScreenTest, AcceptRowAndCards)
{
    auto insert = std::make_shared<InsertParagraphsItem>();
    insert->id = u"ins"_s;
    insert->title = u"Scene 3"_s;
    insert->reason = u"a bridge"_s;
    insert->docId = scenes[2];
    insert->path = file(scenes[2]);
    insert->after = u"a1a1a1"_s;
    insert->paragraphs = {u"First new."_s, u"Second new."_s};
    // A copy of the first insertion that differs only in its id and its paragraphs, so any
    // difference on its card comes from the blank text.
    auto blank = std::make_shared<InsertParagraphsItem>(*insert);
    blank->id = u"blank"_s;
    blank->paragraphs = {u"  "_s};
    // The replacement equals the present text, so the card must show one unchanged segment.
    auto same = edit(u"same"_s, scenes[2], u"Only dogs."_s, u"Only dogs."_s);
    push(changeset({edit(u"i1"_s, scenes[0], u"The cat sat on the mat."_s, u"The dog sat on the mat."_s), insert, blank, same}));

    auto *acceptAll = find<QPushButton>(u"changeset.acceptAll"_s);
    auto *rejectAll = find<QPushButton>(u"changeset.rejectAll"_s);
    auto *apply = find<QPushButton>(u"changeset.apply"_s);
    EXPECT_FALSE(acceptAll->isEnabled()) << "every item accepted";
    EXPECT_TRUE(rejectAll->isEnabled());
    EXPECT_EQ(find<QLabel>(u"changeset.count"_s)->text(), u"4 of 4 accepted"_s);
    EXPECT_EQ(apply->text(), u"Apply 4 changes"_s);
    click(u"changeset.rejectAll"_s);
    EXPECT_FALSE(rejectAll->isEnabled());
    EXPECT_TRUE(acceptAll->isEnabled());
    EXPECT_FALSE(apply->isEnabled());
    // After rejecting all, one item is switched back on, which leaves 1 of 4 accepted and turns
    // the button's words to the singular.
    click(u"changeset.toggle.i1"_s);
    EXPECT_EQ(apply->text(), u"Apply 1 change"_s);
    EXPECT_TRUE(find<shell::TolviSwitch>(u"changeset.toggle.i1"_s)->isChecked());
    EXPECT_EQ(find<QLabel>(u"changeset.count"_s)->text(), u"1 of 4 accepted"_s);

    // The group heading and the bodies.
    EXPECT_EQ(find<QLabel>(u"changeset.group.manuscript"_s)->text(), u"CONTENTS"_s);
    EXPECT_TRUE(find<QLabel>(u"changeset.title.ins"_s)->text().contains(u" · a bridge"_s));
    auto *diff = find<DiffText>(u"changeset.text.i1"_s);
    ASSERT_TRUE(diff);
    // The spoken form names each change before its word: "cat" is removed and "dog" added, with
    // the unchanged words around them.
    EXPECT_EQ(diff->accessibleDescription(), u"The removed: cat added: dog sat on the mat."_s);
    EXPECT_FALSE(find(u"changeset.summary.i1"_s)) << "a text edit shows only its difference";
    EXPECT_EQ(find<DiffText>(u"changeset.text.same"_s)->segments(),
              (QList<DiffSegment>{{DiffOp::Same, u"Only dogs."_s}}));
    EXPECT_TRUE(find(u"changeset.summary.ins"_s));
    // The paragraphs are joined by a line break into one segment, all of it added because an
    // insertion replaces nothing.
    EXPECT_EQ(find<DiffText>(u"changeset.text.ins"_s)->segments(),
              (QList<DiffSegment>{{DiffOp::Added, u"First new.\nSecond new."_s}}));
    EXPECT_TRUE(find(u"changeset.summary.blank"_s));
    EXPECT_FALSE(find(u"changeset.text.blank"_s)) << "blank paragraphs: the description alone";
}

TEST_F(ChangesetScreenTest, FindAndReplaceAppliesClosesAndUndoesAfterClosing)
{
    const QMap<QString, QString> before = shas();
    ProjectSearch search(w->session);
    const QList<SearchHit> hits = search.find(u"cat"_s, SearchScope::Draft, std::nullopt, {});
    // The changeset is built from the hits of a real search, so search, review and apply are
    // tested as one chain.
    const Changeset c = ProjectSearch::changeset(hits, u"fr1"_s, {}, u"cat"_s, u"dog"_s, SearchScope::Draft);
    // The files grep finds the word in are the files it changes.
    QStringList predicted;
    for (const QString &id : scenes)
        if (grepCount(u"cat"_s, file(id)) > 0)
            predicted << id;
    ASSERT_EQ(predicted, (QStringList{scenes[0], scenes[1], scenes[3]}));
    // Three items for three files: the several hits in the second scene's single paragraph share
    // one item.
    ASSERT_EQ(c.items.size(), 3);

    push(c);
    // The third item belongs to scenes[3]. Switching it off leaves two to apply, and that file
    // must come out unchanged.
    click(u"changeset.toggle."_s + c.items[2]->id);
    click(u"changeset.apply"_s);
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    // First that the screen closed, then that it closed with a value; any_cast would throw on an
    // empty one.
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE(std::any_cast<bool>(*result)) << "closed with true";
    EXPECT_FALSE(find(u"changeset.screen"_s));
    ASSERT_TRUE(snack());
    EXPECT_EQ(snack()->objectName(), u"changeset.appliedSnack"_s);
    EXPECT_EQ(snack()->text(), u"Applied 2 changes"_s);
    EXPECT_EQ(row(u"fr1"_s), u"applied"_s);
    const QMap<QString, QString> after = shas();
    EXPECT_NE(after[scenes[0]], before[scenes[0]]);
    EXPECT_NE(after[scenes[1]], before[scenes[1]]);
    EXPECT_EQ(after[scenes[2]], before[scenes[2]]);
    EXPECT_EQ(after[scenes[3]], before[scenes[3]]) << "switched off";
    EXPECT_EQ(w->aiMarks.saves, 0) << "find and replace touches no AI marks";

    // The persistent notice outlives the screen; its Undo restores every file.
    QTest::qWait(300);
    ASSERT_TRUE(snack());
    auto *undo = w->find<QPushButton>(u"changeset.appliedSnack.undo"_s);
    ASSERT_TRUE(undo);
    QTest::mouseClick(undo, Qt::LeftButton);
    // The first notice is still up when Undo is clicked, so the wait goes by the name of the
    // notice and not by one being there.
    ASSERT_TRUE(waitFor([&] { return snack() && snack()->objectName() == u"changeset.undoneSnack"_s; }));
    EXPECT_EQ(snack()->text(), u"Undone. Everything is as it was."_s);
    // Equal hashes mean the files are the same byte for byte, not only in their words.
    EXPECT_EQ(shas(), before);
    EXPECT_EQ(row(u"fr1"_s), u"undone"_s);
}

TEST_F(ChangesetScreenTest, UndoAfterAnOutsideEditChangesNothing)
{
    push(changeset({edit(u"i1"_s, scenes[0], u"The cat sat on the mat."_s, u"The dog sat on the mat."_s)}));
    click(u"changeset.apply"_s);
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(snack()->text(), u"Applied 1 change"_s);
    write(scenes[0], {u"Rewritten by hand."_s});
    // Taken after the outside edit, so equal sums at the end show that the undo left the new text
    // alone.
    const QMap<QString, QString> edited = shas();
    QTest::mouseClick(w->find<QPushButton>(u"changeset.appliedSnack.undo"_s), Qt::LeftButton);
    // The refusal comes under the same name as a successful undo, so only the text and the stored
    // status tell them apart.
    ASSERT_TRUE(waitFor([&] { return snack() && snack()->objectName() == u"changeset.undoneSnack"_s; }));
    EXPECT_EQ(snack()->text(), u"A document changed since, so the changeset can only be undone from History."_s);
    EXPECT_EQ(shas(), edited);
    // The row stays applied because nothing was taken back.
    EXPECT_EQ(row(u"cs1"_s), u"applied"_s);
}

TEST_F(ChangesetScreenTest, OutcomeWordsWhereTheViewStays)
{
    // Without a screen to go back to the view stays, with its outcome words.
    const test::ContentsWorld &world = *w;
    // Two accepted items; the second is switched off before applying, so each outcome word has an
    // item to show it.
    auto review = makeReview(changeset({edit(u"on"_s, scenes[0], u"The cat sat on the mat."_s, u"The dog sat."_s),
                                        edit(u"off"_s, scenes[1], u"A cat, a Cat and a CAT."_s, u"Dogs."_s)}),
                             ReviewDeps::from(world.providers));
    QWidget host;
    // The host is a window of its own, outside the world's, so it is given the providers before
    // the view is created inside it.
    w->providers.attachTo(&host);
    auto *view = new ChangesetView(review, false, ReviewDeps::from(world.providers), &host);
    host.resize(600, 700);
    host.show();
    settle();
    QTest::mouseClick(host.findChild<QWidget *>(u"changeset.toggle.off"_s), Qt::LeftButton);
    QTest::mouseClick(host.findChild<QWidget *>(u"changeset.apply"_s), Qt::LeftButton);
    // No route was pushed, so there is no closing value to wait for; the cubit's status tells when
    // applying is done.
    ASSERT_TRUE(waitFor([&] { return view->cubit().state().status == ReviewStatus::Applied; }));
    settle();
    EXPECT_EQ(host.findChild<QLabel *>(u"changeset.outcome.on"_s)->text(), u"✓ Applied"_s);
    EXPECT_EQ(host.findChild<QLabel *>(u"changeset.outcome.off"_s)->text(), u"Skipped"_s);
    // Once applied, the switches and Apply give way to the outcome words, Undo and Done.
    EXPECT_FALSE(host.findChild<QWidget *>(u"changeset.toggle.on"_s)->isVisible());
    EXPECT_TRUE(host.findChild<QWidget *>(u"changeset.undo"_s)->isVisible());
    EXPECT_TRUE(host.findChild<QWidget *>(u"changeset.done"_s)->isVisible());
    EXPECT_FALSE(host.findChild<QWidget *>(u"changeset.apply"_s)->isVisible());
    QTest::mouseClick(host.findChild<QWidget *>(u"changeset.undo"_s), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view->cubit().state().status == ReviewStatus::Undone; }));
    settle();
    EXPECT_TRUE(host.findChild<QWidget *>(u"changeset.undone"_s)->isVisible());
    EXPECT_EQ(host.findChild<QLabel *>(u"changeset.outcome.on"_s)->text(), u"Undone"_s);
    // TearDown clears only the notices of the world's window, so those of this host go before it
    // is destroyed at the end of the test.
    shell::SnackBarArea::of(&host).hideAll();
}

TEST_F(ChangesetScreenTest, AiChangesetMovesItsMarks)
{
    // A mark in a scene the changeset does not touch, to show that applying and undoing leave
    // other documents' marks as they were.
    w->aiMarks.marks = {{scenes[3], {u"b2b2b2"_s}}};
    push(changeset({edit(u"i1"_s, scenes[0], u"The cat sat on the mat."_s, u"The dog sat on the mat."_s, true)},
                   ChangesetSource::Ai));
    click(u"changeset.apply"_s);
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    // The edit is flagged as AI text, so its paragraph gains a mark when it is applied, and the
    // undo below takes the mark away again.
    EXPECT_EQ(w->aiMarks.marks.value(scenes[0]), (QSet<QString>{u"a1a1a1"_s}));
    EXPECT_EQ(w->aiMarks.marks.value(scenes[3]), (QSet<QString>{u"b2b2b2"_s})) << "others untouched";
    QTest::mouseClick(w->find<QPushButton>(u"changeset.appliedSnack.undo"_s), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return snack() && snack()->objectName() == u"changeset.undoneSnack"_s; }));
    EXPECT_FALSE(w->aiMarks.marks.value(scenes[0]).contains(u"a1a1a1"_s));
    EXPECT_EQ(w->aiMarks.marks.value(scenes[3]), (QSet<QString>{u"b2b2b2"_s}));
}

TEST_F(ChangesetScreenTest, AppliedOnlyOnceTheEditorShowsTheNewText)
{
    editor::EditorOpenRequested open;
    open.docId = scenes[0];
    w->editor.add(open);
    // The document has to be fully open first; otherwise applying would have no shown text to
    // bring up to date.
    ASSERT_TRUE(waitFor([&] { return w->editor.state().status == editor::EditorStatus::Ready; }));
    push(changeset({edit(u"i1"_s, scenes[0], u"The cat sat on the mat."_s, u"The dog sat on the mat."_s)}));
    std::optional<QString> shownAtApplied;
    auto *view = w->window.findChild<ChangesetView *>();
    ASSERT_TRUE(view);
    // Records what the editor shows at the first Applied state, so later states cannot overwrite
    // it. The subscription is kept in a variable so that it lasts through the apply.
    Subscription sub = view->cubit().listen([&](const ChangesetReviewState &s) {
        if (s.status == ReviewStatus::Applied && !shownAtApplied)
            shownAtApplied = w->editor.current() ? w->editor.current()->plainText() : u"<none>"_s;
    });
    click(u"changeset.apply"_s);
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(shownAtApplied);
    // Only the start is compared, because the scene has a second paragraph after the edited one.
    EXPECT_TRUE(shownAtApplied->startsWith(u"The dog sat on the mat."_s)) << shownAtApplied->toStdString();
}

TEST_F(ChangesetScreenTest, AGoneDocumentFailsWithTheAppliersSentence)
{
    const QMap<QString, QString> before = shas();
    // The first edit could be applied on its own, the second names a document that does not exist.
    // The equal sums at the end show that the good edit is not kept when the other fails.
    push(changeset({edit(u"i1"_s, scenes[0], u"The cat sat on the mat."_s, u"The dog sat on the mat."_s),
                    edit(u"i2"_s, u"ffff9999"_s, u"Gone."_s, u"Still gone."_s)}));
    click(u"changeset.apply"_s);
    // The label exists from the start and is hidden, so the pointer can be taken now and the wait
    // is for it to become visible.
    auto *error = find<QLabel>(u"changeset.error"_s);
    ASSERT_TRUE(waitFor([&] { return error->isVisible(); }));
    EXPECT_TRUE(error->text().startsWith(u"Could not apply "_s)) << error->text().toStdString();
    EXPECT_TRUE(error->text().endsWith(u" Nothing was changed."_s));
    EXPECT_FALSE(result.has_value()) << "the screen stays";
    EXPECT_TRUE(find<QPushButton>(u"changeset.apply"_s)->isEnabled()) << "the writer can try again";
    EXPECT_EQ(shas(), before);
}

} // namespace
