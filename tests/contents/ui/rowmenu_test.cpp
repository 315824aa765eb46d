/*
 * Drives the menu of a row in the contents tree: which entries it offers for each kind of row and
 * setting, and what choosing one does. A test builds its project, shows the window, opens a menu
 * by the row's button and picks an entry by its text. Results are read from the binder's
 * structure, from structure.json on disk, from snack bars, and from doubles that record AI
 * requests, audio renders and reading aloud. The fixture at the end adds a recording reader to
 * check the pages handed over for a chapter.
 */
#include "contentsworld.h"
#include "gallery.h"

#include "contents/ui/contentstree.h"
#include "contents/ui/rowmenu.h"
#include "editor/speakermarks.h"
#include "editor/spokenmarks.h"
#include "voicelib/stores/speakerrepository.h"
#include "voicelib/stores/spokenrepository.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/motion.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/snackbar.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::contents;
using namespace tolvi::contents::ui;
using tolvi::test::await;
using tolvi::test::settle;
using tolvi::test::waitFor;

namespace {

// SetUp opens no project. A test calls project() first, then sets what it needs and shows the
// window.
class RowMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        w = std::make_unique<test::ContentsWorld>();
    }
    // A menu left open by a test is closed while its window still exists, and closeMenu() does
    // nothing to a menu when none is up.
    void TearDown() override
    {
        closeMenu();
        shell::SnackBarArea::of(&w->window).hideAll();
        w.reset();
        shell::Motion::setSource(nullptr);
    }

    // A novel whose draft holds one chapter of two scenes, expanded, and a
    // research document.
    void project()
    {
        w->open(u"Winter Road"_s);
        // Whatever a new novel starts with in its draft and Research is thrown away, so the tests
        // can rely on exact children and counts. The ids are collected first because trashing
        // changes the lists being walked.
        QStringList ids;
        for (const format::BinderNode &n : w->structure().draft().children)
            ids << n.id;
        for (const format::BinderNode &n : w->structure().research().children)
            ids << n.id;
        if (!ids.isEmpty()) {
            await(w->binderRepo.trash(ids));
            await(w->binderRepo.emptyTrash());
        }
        const auto [folder, first] = await(w->binderRepo.createFolderWithScene(w->draftId(), u"Chapter 1"_s));
        chapter = folder;
        // `scenes` is filled in binder order, the first scene and then "Scene 2", and later
        // comparisons depend on that order.
        scenes << first << await(w->binderRepo.createDocument(std::nullopt, folder, u"Scene 2"_s));
        w->idle();
        // The rows of the two scenes are reachable only while their chapter is expanded.
        w->binder.add(BinderToggleExpanded{chapter});
        w->idle();
    }
    QWidget *row(const QString &id) const { return w->find(u"row."_s + id); }
    QMenu *popup() const { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }
    void closeMenu()
    {
        if (QMenu *m = popup())
            m->close();
        settle();
    }
    // Opens the row's menu by its button; gives the entries' texts ("—" for a divider).
    QStringList open(const QString &id)
    {
        // A menu that is still up would satisfy the wait below at once, and the old row's entries
        // would be returned as the new one's.
        closeMenu();
        QWidget *button = w->find(u"row.menu."_s + id);
        EXPECT_TRUE(button) << id.toStdString();
        if (!button)
            return {};
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        EXPECT_TRUE(waitFor([this] { return popup() != nullptr; }));
        QStringList texts;
        if (QMenu *m = popup())
            for (QAction *a : m->actions())
                texts << (a->isSeparator() ? u"—"_s : a->text());
        return texts;
    }
    // Object names in menu order without the dividers. An entry that has no name gives an empty
    // string, so the positions still match the visible entries.
    QStringList keys() const
    {
        QStringList out;
        if (QMenu *m = popup())
            for (QAction *a : m->actions())
                if (!a->isSeparator())
                    out << a->objectName();
        return out;
    }
    // Matches the whole text, so a label that changes with the state must be given as it reads
    // now. The action is found before the menu closes, because popup() gives null afterwards.
    // Closing first keeps a dialog opened by the action from appearing under the menu.
    void choose(const QString &text)
    {
        QMenu *m = popup();
        ASSERT_TRUE(m);
        QAction *action = nullptr;
        for (QAction *a : m->actions())
            if (a->text() == text)
                action = a;
        ASSERT_TRUE(action) << text.toStdString();
        m->close();
        action->trigger();
        settle();
    }
    // Reads the saved structure.json, not the structure in memory. Strings keep their JSON quotes,
    // so a title compares as "\"The Pass\"".
    QString jq(const QString &filter) const
    {
        QProcess p;
        p.start(u"jq"_s, {u"-c"_s, filter, w->path() + u"/structure.json"_s});
        EXPECT_TRUE(p.waitForFinished(10000));
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Finds a dialog that is a top-level window of its own as well as one embedded in another
    // window, and waits until it is visible. Null means it didn't appear, or that a window of that
    // name is of another type.
    template<typename T = QWidget>
    T *modal(const QString &key) const
    {
        T *found = nullptr;
        waitFor([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *f = top->objectName() == key ? qobject_cast<T *>(top) : top->findChild<T *>(key))
                    if (f->isVisible())
                        found = f;
            return found != nullptr;
        });
        return found;
    }
    QString snackText() const
    {
        shell::SnackBar *bar = shell::SnackBarArea::of(&w->window).current();
        return bar ? bar->text() : QString();
    }

    std::unique_ptr<test::ContentsWorld> w;
    QString chapter;
    QStringList scenes;
};

TEST_F(RowMenuTest, EntriesPerRowKindAndSettings)
{
    project();
    w->settings.setAiMode(ai::AiMode::Off);
    w->settings.setVoice(true);
    w->settings.setPrerenderAudio(true);
    w->show();
    const format::Structure &s = w->structure();

    // The roots are fixed parts of the project: they can be renamed, but have no entries for info,
    // moving or the trash.
    EXPECT_EQ(open(s.draft().id), (QStringList{u"Rename"_s, u"Template for new pages…"_s}));
    EXPECT_EQ(open(s.frontMatter().id), (QStringList{u"Rename"_s, u"New page in here"_s}));
    EXPECT_EQ(keys(), (QStringList{u"row.menu.rename."_s + s.frontMatter().id, u"row.menu.newHere."_s + s.frontMatter().id}));

    // AI off: no divider and no AI entries, even inside the draft.
    const QStringList plain{u"Rename"_s, u"Info"_s, u"New scene after this"_s, u"Read aloud"_s,
                            u"Render audio now"_s, u"Move…"_s, u"Move to Trash"_s};
    EXPECT_EQ(open(scenes[0]), plain);
    const QString sc = scenes[0];
    // The empty string in sixth place belongs to "Move…", the one entry here without an object
    // name.
    EXPECT_EQ(keys(), (QStringList{u"row.menu.rename."_s + sc, u"row.menu.info."_s + sc, u"row.menu.newHere."_s + sc,
                                   u"row.menu.readAloud."_s + sc, u"row.menu.renderAudio."_s + sc, QString(),
                                   u"row.menu.trash."_s + sc}));
    closeMenu();

    w->settings.setAiMode(ai::AiMode::Editing);
    settle();
    // A folder says "in here" where a scene says "after this", and it alone has the template
    // entry. Editing mode brings the divider with the summary and the continuity check, but not
    // yet writing from a synopsis.
    EXPECT_EQ(open(chapter), (QStringList{u"Rename"_s, u"Info"_s, u"New scene in here"_s, u"Read aloud"_s,
                                          u"Render audio now"_s, u"Template for new pages…"_s, u"Move…"_s,
                                          u"Move to Trash"_s, u"—"_s, u"✨ Summarise into synopsis"_s,
                                          u"✨ Check continuity"_s}));
    // Full AI with a synopsis offers writing from it.
    await(w->binderRepo.update(scenes[1], [](const format::BinderNode &n) { return n.withSynopsis(u"She leaves."_s); },
                               u"Info"_s, false));
    w->settings.setAiMode(ai::AiMode::Full);
    w->idle();
    // Skips the seven plain entries of a scene, Rename to Move to Trash, so the comparison starts
    // at the divider.
    EXPECT_EQ(open(scenes[1]).mid(7), (QStringList{u"—"_s, u"✨ Write from its synopsis"_s,
                                                   u"✨ Summarise into synopsis"_s, u"✨ Check continuity"_s}));
    EXPECT_FALSE(open(scenes[0]).contains(u"✨ Write from its synopsis"_s)) << "no synopsis, no entry";
    closeMenu();

    // Outside the draft: no AI entries. Trashed: only "Put back".
    const QString note = await(w->binderRepo.createDocument(std::nullopt, s.research().id, u"Notes"_s));
    w->binder.add(BinderToggleExpanded{w->structure().research().id});
    w->idle();
    // The divider comes only with the AI entries, so its absence shows that the whole group is
    // left out.
    EXPECT_FALSE(open(note).contains(u"—"_s));
    closeMenu();
    await(w->binderRepo.trash({scenes[1]}));
    // A trashed scene's row sits under the trash root, which has to be expanded before the menu
    // can be opened there.
    w->binder.add(BinderToggleExpanded{w->structure().trash().id});
    w->idle();
    EXPECT_EQ(open(scenes[1]), QStringList{u"Put back"_s});
    choose(u"Put back"_s);
    w->idle();
    EXPECT_FALSE(w->structure().isInTrash(scenes[1]));

    // With voice and pre-rendering off those two entries go.
    w->settings.setVoice(false);
    w->settings.setPrerenderAudio(false);
    settle();
    // With voice off "Read aloud" goes, and with pre-rendering off "Render audio now" goes. The AI
    // entries stay, as the mode is still Full.
    EXPECT_EQ(open(scenes[0]), (QStringList{u"Rename"_s, u"Info"_s, u"New scene after this"_s, u"Move…"_s,
                                            u"Move to Trash"_s, u"—"_s, u"✨ Summarise into synopsis"_s,
                                            u"✨ Check continuity"_s}));
}

TEST_F(RowMenuTest, NewHereRenameMoveAndTrash)
{
    project();
    w->show();
    const QString front = w->structure().frontMatter().id;
    open(front);
    choose(u"New page in here"_s);
    w->idle();
    // The binder opens a page made here on "/write"; come back.
    w->router->go(u"/contents"_s);
    w->idle();
    // Index -1 takes the last child: a page made "in here" is appended at the end of its root.
    EXPECT_EQ(jq(u".roots[] | select(.id == \"%1\") | .children[-1].title"_s.arg(front)), u"\"New page\""_s);

    const QString research = w->structure().research().id;
    const QString a = await(w->binderRepo.createDocument(std::nullopt, research, u"Places"_s));
    await(w->binderRepo.createDocument(std::nullopt, research, u"People"_s));
    w->binder.add(BinderToggleExpanded{research});
    w->idle();
    open(a);
    choose(u"New scene after this"_s);
    w->idle();
    const QString titles = jq(u"[.roots[] | select(.id == \"%1\") | .children[].title]"_s.arg(research));
    // The new page must land between the two existing ones. Its own title isn't the point, so the
    // list is checked at both ends and then for its length of 3.
    EXPECT_TRUE(titles.startsWith(u"[\"Places\",\""_s)) << titles.toStdString();
    EXPECT_TRUE(titles.endsWith(u"\"People\"]"_s)) << titles.toStdString();
    EXPECT_EQ(jq(u"[.roots[] | select(.id == \"%1\") | .children[]] | length"_s.arg(research)), u"3"_s);
    w->router->go(u"/contents"_s);
    w->idle();

    // Rename: blanks cannot be confirmed; a title can.
    open(scenes[0]);
    choose(u"Rename"_s);
    auto *dialog = modal<shell::PromptDialog>(u"prompt"_s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleLabel()->text(), u"Rename"_s);
    EXPECT_EQ(dialog->confirmButton()->text(), u"Rename"_s);
    EXPECT_EQ(dialog->field()->text(), w->structure().find(scenes[0])->title);
    dialog->field()->selectAll();
    // Three blanks replace the selected title, and the dialog refuses them by disabling its
    // button. The next text is accepted and saved without its outer spaces.
    QTest::keyClicks(dialog->field()->lineEdit(), u"   "_s);
    EXPECT_FALSE(dialog->confirmButton()->isEnabled());
    dialog->field()->selectAll();
    QTest::keyClicks(dialog->field()->lineEdit(), u"  The Pass "_s);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    w->idle();
    waitFor([this] { return w->structure().find(scenes[0])->title == u"The Pass"_s; });
    EXPECT_EQ(jq(u"[.. | objects | select(.id? == \"%1\") | .title][0]"_s.arg(scenes[0])), u"\"The Pass\""_s);

    open(scenes[1]);
    choose(u"Move…"_s);
    w->idle();
    // Choosing "Move…" moves nothing yet; it puts the binder into move mode. That mode is left
    // again below, so the next menu is opened from the normal state.
    EXPECT_TRUE(w->binder.state().moveMode);
    w->binder.add(BinderMoveModeExited{});
    w->idle();
    open(scenes[1]);
    choose(u"Move to Trash"_s);
    w->idle();
    EXPECT_TRUE(w->structure().isInTrash(scenes[1]));
}

TEST_F(RowMenuTest, RenderAudioCountsTheScenesUnderTheRow)
{
    project();
    w->show();
    open(chapter);
    choose(u"Render audio now"_s);
    ASSERT_EQ(w->prerenderer.renders.size(), 1);
    // The whole chapter is handed over in a single request, with its scenes in binder order.
    EXPECT_EQ(w->prerenderer.renders[0], scenes);
    EXPECT_EQ(snackText(), u"Rendering the audio for 2 scenes in “Chapter 1” next."_s);

    open(scenes[0]);
    choose(u"Render audio now"_s);
    EXPECT_EQ(w->prerenderer.renders.last(), QStringList{scenes[0]});
    EXPECT_EQ(snackText(), u"Rendering the audio for “%1” next."_s.arg(w->structure().find(scenes[0])->title));

    // A folder can't be made empty directly here, so it is created with a scene which is then
    // trashed. The request is still sent, with an empty list, and the message counts 0 scenes.
    const auto [empty, first] = await(w->binderRepo.createFolderWithScene(w->draftId(), u"Empty"_s));
    await(w->binderRepo.trash({first}));
    w->idle();
    open(empty);
    choose(u"Render audio now"_s);
    EXPECT_TRUE(w->prerenderer.renders.last().isEmpty());
    EXPECT_EQ(snackText(), u"Rendering the audio for 0 scenes in “Empty” next."_s);

    // Nothing can render here: the row says why and queues nothing, so no
    // hourglass waits for a pass that never comes.
    const qsizetype asked = w->prerenderer.renders.size();
    w->prerenderer.reason = u"Download a voice engine first, in Settings \u25B8 Speech \u25B8 Voice engines."_s;
    open(chapter);
    choose(u"Render audio now"_s);
    // The count is unchanged, so no request reached the prerenderer, and the snack bar shows the
    // reason word for word.
    EXPECT_EQ(w->prerenderer.renders.size(), asked);
    EXPECT_EQ(snackText(), *w->prerenderer.reason);

    // A request that the pass then fails: once the scene stops waiting
    // without its audio, the row says why.
    w->prerenderer.reason.reset();
    open(scenes[0]);
    choose(u"Render audio now"_s);
    // Two states are needed. The first has the scene in the queue, the second takes it out and
    // brings a problem, which is how a failed pass looks from outside. With the second state alone
    // the scene would never have been seen waiting.
    narration::AudioPrerendererState state = w->prerenderer.state();
    state.queued = {scenes[0]};
    w->prerenderer.put(state);
    state.queued.clear();
    state.problem = u"The audio take 0a1b could not be written: No space left on device."_s;
    w->prerenderer.put(state);
    w->idle();
    EXPECT_EQ(snackText(), *state.problem);
}

TEST_F(RowMenuTest, SummariseAndContinuityRequests)
{
    project();
    w->settings.setAiMode(ai::AiMode::Editing);
    w->show();

    // A blank synopsis: sent at once, no question.
    open(scenes[0]);
    choose(u"✨ Summarise into synopsis"_s);
    // Checked before the entries below are read by index. The count also shows that a single click
    // sent a single request.
    ASSERT_EQ(w->ai.starts.size(), 1);
    const QString title = w->structure().find(scenes[0])->title;
    EXPECT_EQ(w->ai.starts[0].text, ai::AiRequests::summarise(title, false));
    EXPECT_EQ(w->ai.starts[0].command->id, u"summariseScene"_s);
    EXPECT_EQ(w->ai.starts[0].scope, ai::ScopeKind::Scene);
    EXPECT_EQ(w->ai.starts[0].docId, scenes[0]);
    EXPECT_TRUE(w->ai.starts[0].send);

    // A filled synopsis asks first; "Keep it" ends there.
    await(w->binderRepo.update(chapter, [](const format::BinderNode &n) { return n.withSynopsis(u"Winter."_s); },
                               u"Info"_s, false));
    w->idle();
    open(chapter);
    choose(u"✨ Summarise into synopsis"_s);
    QWidget *ask = modal(u"summarise.confirm"_s);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->findChild<QLabel *>(u"summarise.text"_s)->text(),
              u"“Chapter 1” already has a synopsis, which may be its plan. A summary of what is written would replace "
              "it (you still review it first)."_s);
    QTest::mouseClick(ask->findChild<QPushButton *>(u"summarise.keep"_s), Qt::LeftButton);
    // Leaves time for a request that shouldn't come; the count must still be 1 after "Keep it".
    settle(10);
    EXPECT_EQ(w->ai.starts.size(), 1);
    open(chapter);
    choose(u"✨ Summarise into synopsis"_s);
    ask = modal(u"summarise.confirm"_s);
    ASSERT_TRUE(ask);
    QTest::mouseClick(ask->findChild<QPushButton *>(u"summarise.replace"_s), Qt::LeftButton);
    // The request goes out once the dialog has been answered, so the test waits for it before
    // reading starts[1].
    ASSERT_TRUE(waitFor([this] { return w->ai.starts.size() == 2; }));
    EXPECT_EQ(w->ai.starts[1].text, ai::AiRequests::summarise(u"Chapter 1"_s, true));
    EXPECT_EQ(w->ai.starts[1].command->id, u"summariseChapter"_s);
    EXPECT_EQ(w->ai.starts[1].scope, ai::ScopeKind::Chapter);

    open(chapter);
    choose(u"✨ Check continuity"_s);
    // The chapter still has its synopsis, yet no question is asked: a continuity check doesn't
    // replace it.
    ASSERT_EQ(w->ai.starts.size(), 3);
    const ai::AiStart &check = w->ai.starts[2];
    EXPECT_EQ(check.text, ai::AiRequests::continuity(u"Chapter 1"_s));
    EXPECT_EQ(check.command->id, u"continuity"_s);
    EXPECT_EQ(check.scope, ai::ScopeKind::Chapter);
    // The follow-up is optional, so it is asserted before the lines below look inside.
    ASSERT_TRUE(check.followUp);
    EXPECT_EQ(check.followUp->label, u"Propose a fix"_s);
    EXPECT_EQ(check.followUp->text, ai::AiRequests::continuityFix(u"Chapter 1"_s));
    EXPECT_EQ(check.followUp->command.id, u"continuityFix"_s);
    EXPECT_TRUE(check.send);
}

TEST_F(RowMenuTest, TemplateDialog)
{
    project();
    w->show();
    open(chapter);
    choose(u"Template for new pages…"_s);
    QWidget *dialog = modal(u"template.dialog"_s);
    ASSERT_TRUE(dialog);
    // The tick marks the present choice. No template is set yet, so it stands on the empty page,
    // and the note below appears because project() left Research without pages.
    EXPECT_EQ(dialog->findChild<QPushButton *>(u"template.none"_s)->text(), u"✓ An empty page"_s);
    ASSERT_TRUE(dialog->findChild<QLabel *>(u"template.note"_s));
    EXPECT_EQ(dialog->findChild<QLabel *>(u"template.note"_s)->text(),
              u"A template is a page in Research: write one there first."_s);
    QTest::keyClick(dialog, Qt::Key_Escape);
    settle(10);
    // Leaving with Escape stores nothing: the chapter still has no template on disk.
    EXPECT_EQ(jq(u"[.. | objects | select(.id? == \"%1\") | .template][0]"_s.arg(chapter)), u"null"_s);

    // Two candidates of one title are told apart by position; choosing sets it.
    const QString research = w->structure().research().id;
    const QString t1 = await(w->binderRepo.createDocument(std::nullopt, research, u"Scene form"_s));
    const QString t2 = await(w->binderRepo.createDocument(std::nullopt, research, u"Scene form"_s));
    w->idle();
    open(chapter);
    choose(u"Template for new pages…"_s);
    dialog = modal(u"template.dialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->findChild<QLabel *>(u"template.note"_s));
    // Both pages are called "Scene form", so a number is added by their order in Research: the
    // first made is (1), the second (2).
    EXPECT_EQ(dialog->findChild<QPushButton *>(u"template."_s + t1)->text(), u"Scene form (1)"_s);
    EXPECT_EQ(dialog->findChild<QPushButton *>(u"template."_s + t2)->text(), u"Scene form (2)"_s);
    QTest::mouseClick(dialog->findChild<QPushButton *>(u"template."_s + t2), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w->structure().find(chapter)->templateId == t2; }));
    EXPECT_EQ(jq(u"[.. | objects | select(.id? == \"%1\") | .template][0]"_s.arg(chapter)), u"\"%1\""_s.arg(t2));
    w->idle();
    // Once a template is set the entry itself says so, and choose() has to be given the longer
    // text.
    EXPECT_TRUE(open(chapter).contains(u"Template for new pages (set)…"_s));
    choose(u"Template for new pages (set)…"_s);
    dialog = modal(u"template.dialog"_s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QPushButton *>(u"template.none"_s)->text(), u"An empty page"_s);
    EXPECT_EQ(dialog->findChild<QPushButton *>(u"template."_s + t2)->text(), u"✓ Scene form (2)"_s);
    QTest::mouseClick(dialog->findChild<QPushButton *>(u"template.none"_s), Qt::LeftButton);
    // Picking the empty page clears the template id instead of storing a value for "none".
    ASSERT_TRUE(waitFor([&] { return !w->structure().find(chapter)->templateId; }));
}

TEST_F(RowMenuTest, SecondaryClickOpensAtThePointerAndAGoneRowDropsTheChoice)
{
    project();
    w->show();
    QWidget *r = row(scenes[1]);
    ASSERT_TRUE(r);
    // A point a third of the way across, away from the centre and the corners, so a menu placed by
    // the row's shape instead of the pointer would fail the check.
    const QPoint at(r->width() / 3, r->height() / 2);
    QTest::mouseClick(r, Qt::RightButton, {}, at);
    ASSERT_TRUE(waitFor([this] { return popup() != nullptr; }));
    const QPoint global = r->mapToGlobal(at);
    // The distances in x and y are added: one pixel off in both directions gives 2 and still
    // passes.
    EXPECT_LE((popup()->geometry().topLeft() - global).manhattanLength(), 2)
        << "the menu opens where the click happened";

    // The node goes while its menu is open: the choice is dropped.
    await(w->binderRepo.trash({scenes[1]}));
    // Emptying the trash matters: after trashing alone the node would still exist. The menu stays
    // open meanwhile, and its entry is chosen only afterwards.
    await(w->binderRepo.emptyTrash());
    w->idle();
    // The chapter is the draft's sole child, so front() is that chapter. One scene is left in it,
    // and the count must stay at 1.
    const int before = int(w->structure().draft().children.front().children.size());
    choose(u"New scene after this"_s);
    w->idle();
    EXPECT_EQ(int(w->structure().draft().children.front().children.size()), before);
    EXPECT_FALSE(w->binder.state().message) << "nothing was sent to the binder";

    // A rename confirmed after its node went is still sent; the binder says why it failed.
    EXPECT_EQ(w->find(u"row.menu."_s + scenes[0])->toolTip(),
              u"More for "_s + w->structure().find(scenes[0])->title);
    open(scenes[0]);
    choose(u"Rename"_s);
    auto *dialog = modal<shell::PromptDialog>(u"prompt"_s);
    ASSERT_TRUE(dialog);
    // Here the node goes after the dialog has opened. Unlike the menu choice above, the confirmed
    // title does reach the binder, and its message about the unknown node is what the user sees.
    await(w->binderRepo.trash({scenes[0]}));
    await(w->binderRepo.emptyTrash());
    w->idle();
    dialog->field()->selectAll();
    QTest::keyClicks(dialog->field()->lineEdit(), u"Late"_s);
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return w->binder.state().message.has_value(); }));
    EXPECT_TRUE(w->binder.state().message->text.contains(u"No node "_s)) << w->binder.state().message->text.toStdString();
}

} // namespace

namespace {

// The reader is a member of this fixture, so it outlives the world that refers to it: TearDown
// destroys the world before the members go.
class ReadAloudTest : public RowMenuTest
{
protected:
    // Makes a document of one paragraph with a chosen id, because speaker and spoken marks are
    // tied to a paragraph by its id.
    static format::DocumentText text(const QString &id, const QString &line)
    {
        return format::DocumentText({format::Paragraph(id, {format::Run(line)})});
    }
    doubles::FakeReadAloud reader;
};

TEST_F(ReadAloudTest, AFolderReadsItsPagesInBinderOrderSkippingBlankOnesWithTheirMarks)
{
    project();
    scenes << await(w->binderRepo.createDocument(std::nullopt, chapter, u"Scene 3"_s));
    await(w->documents.save(scenes[0], text(u"p1aaaa"_s, u"“Go,” said Dr. Lind."_s)));
    // A page of plain spaces and a no-break space counts as blank. As the middle one of three it
    // must be skipped without ending the reading.
    await(w->documents.save(scenes[1], text(u"p2bbbb"_s, u"  \u00a0 "_s)));
    await(w->documents.save(scenes[2], text(u"p3cccc"_s, u"The ferry left."_s)));
    voicelib::SpeakerRepository speakers(w->session);
    // Positions count characters from 0 and the end is exclusive. In “Go,” said Dr. Lind. the
    // quotation with both its marks covers 0 to 5.
    await(speakers.save(scenes[0], {{u"p1aaaa"_s, 0, 5, u"mara"_s}}));
    voicelib::SpokenSpan doctor;
    doctor.para = u"p1aaaa"_s;
    // Characters 11, 12 and 13 are "Dr.", which is to be spoken as "Doctor".
    doctor.start = 11;
    doctor.end = 14;
    doctor.say = u"Doctor"_s;
    voicelib::SpokenRepository spoken(w->session);
    await(spoken.save(scenes[0], {doctor}));
    w->idle();
    // Provided here and not in a shared set-up, because the next test needs the same project
    // without a reader.
    w->providers.provide<narration::ReadAloudCubitPort>(reader);
    w->settings.setVoice(true);
    w->show();

    // The open document's unsaved text is flushed before its page is read.
    w->editor.add(editor::EditorOpenRequested{scenes[2], false, std::nullopt, 0.0});
    // The open request is handled later, and the document's operations exist only once it has
    // loaded. Typing before that would have nothing to act on.
    ASSERT_TRUE(waitFor([&] { return w->editor.state().docId == scenes[2] && w->editor.state().ops; }));
    // Changes the open document and saves nothing, so these words can reach the reader only if the
    // menu entry has the editor's text written out first.
    w->editor.state().ops->insertText(u" Then the rain."_s);

    open(chapter);
    choose(u"Read aloud"_s);
    ASSERT_TRUE(waitFor([&] { return reader.read.size() == 2; }));
    // A folder is read as one piece under its own title, not once per page.
    EXPECT_EQ(reader.titles, QStringList{u"Chapter 1"_s});
    EXPECT_EQ(reader.read, (QStringList{scenes[0], scenes[2]}));
    // One reading was started and one page was blank, hence a single entry with the value 1.
    EXPECT_EQ(reader.skipped, QList<int>{1});

    editor::EditorOps &first = *reader.pages[0].ops;
    EXPECT_EQ(editor::SpeakerOps(first).speakerRuns(u"p1aaaa"_s, 0, 5), (QList<editor::SpeakerRun>{{0, 5, u"mara"_s}}));
    // The paragraph has 20 characters, so the range 0 to 20 covers all of it and the one mark
    // found is the only one.
    const QList<editor::SpokenMark> said = editor::SpokenOps(first).spokenMarksIn(u"p1aaaa"_s, 0, 20);
    ASSERT_EQ(said.size(), 1);
    EXPECT_EQ(said[0].replacement, u"Doctor"_s);
    EXPECT_TRUE(reader.pages[1].ops->flatten().text.contains(u"Then the rain."_s));

    // A single scene reads just itself.
    open(scenes[0]);
    choose(u"Read aloud"_s);
    // The double keeps the pages of both readings: two from the chapter and now one more.
    ASSERT_TRUE(waitFor([&] { return reader.read.size() == 3; }));
    EXPECT_EQ(reader.read.last(), scenes[0]);
    EXPECT_EQ(reader.titles.last(), w->structure().find(scenes[0])->title);
}

// Voice is on, so the menu still offers the entry. With no reader provided, choosing it ends in a
// message and nothing is read.
TEST_F(ReadAloudTest, WithoutReadingAloudInTheBuildItSaysSo)
{
    project();
    w->settings.setVoice(true);
    w->show();
    open(chapter);
    choose(u"Read aloud"_s);
    EXPECT_EQ(snackText(), u"Reading aloud from the binder is not available in this build yet."_s);
}

} // namespace
