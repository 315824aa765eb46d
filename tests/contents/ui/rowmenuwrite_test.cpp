// The row menu's "Write from its synopsis" goes to the entry the window
// provides, and says so plainly while there is none.

#include "contentsworld.h"
#include "gallery.h"

#include "shell/ui/stepsentries.h"
#include "shell/ui/motion.h"
#include "shell/ui/snackbar.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using tolvi::test::await;
using tolvi::test::settle;
using tolvi::test::waitFor;

namespace {

// Drives a scene row's menu in a full test window and checks where choosing the write action ends
// up. SetUp builds a project with one chapter folder and one scene that has a synopsis,
// chooseWrite clicks the row's button and triggers the action, and snack reads the message on
// show. With an entry provided, the scene's id must reach it and no message may appear; with none,
// the message must appear and no AI run may start.
class RowMenuWriteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::registerShippedFonts());
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        w = std::make_unique<test::ContentsWorld>();
        w->open(u"Winter Road"_s);
        const auto [folder, first] = await(w->binderRepo.createFolderWithScene(w->draftId(), u"Chapter 1"_s));
        scene = first;
        await(w->binderRepo.update(scene, [](const format::BinderNode &n) { return n.withSynopsis(u"She leaves."_s); },
                                   {}));
        w->settings.setAiMode(ai::AiMode::Full);
        w->idle();
        // The scene sits inside this folder, and chooseWrite needs the scene's row to find its
        // menu button.
        w->binder.add(contents::BinderToggleExpanded{folder});
        w->show();
        w->idle();
    }
    void TearDown() override
    {
        // A failed assertion in chooseWrite can leave the menu open, so it is closed before the
        // window goes.
        if (auto *m = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
            m->close();
        shell::SnackBarArea::of(&w->window).hideAll();
        w.reset();
        shell::Motion::setSource(nullptr);
    }
    // Opens the scene's menu and chooses "Write from its synopsis".
    void chooseWrite()
    {
        QWidget *button = w->find(u"row.menu."_s + scene);
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QAction *write = menu->findChild<QAction *>(u"row.menu.writeScene."_s + scene);
        ASSERT_TRUE(write);
        // The action was looked up before the close and is triggered before events run again in
        // settle().
        menu->close();
        write->trigger();
        settle();
    }
    QString snack() const
    {
        // No bar reads as an empty string, which is what the first test compares with.
        shell::SnackBar *bar = shell::SnackBarArea::of(&w->window).current();
        return bar ? bar->text() : QString();
    }

    std::unique_ptr<test::ContentsWorld> w;
    QString scene;
};

TEST_F(RowMenuWriteTest, TheChoiceGoesToTheProvidedEntry)
{
    QStringList written;
    w->providers.provide(std::make_shared<plan::WriteFromSynopsisEntry>(plan::WriteFromSynopsisEntry{
        [&written](QWidget *context, const QString &id) {
            EXPECT_TRUE(context);
            written << id;
        },
        {}}));
    chooseWrite();
    EXPECT_EQ(written, QStringList{scene});
    EXPECT_EQ(snack(), QString());
}

TEST_F(RowMenuWriteTest, WithoutTheEntryItIsNotAvailable)
{
    chooseWrite();
    EXPECT_EQ(snack(), u"Writing from the synopsis is not available in this build yet."_s);
    EXPECT_TRUE(w->ai.starts.isEmpty());
}

} // namespace
