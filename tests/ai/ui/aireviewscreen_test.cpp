// The assistant's section inside the real review screen of an AI changeset,
// over a real project, the real editor and binder holders, with the section
// registered in the providers as the root registers it: choosing an attempt
// replaces the review the chip lies in, and the chosen attempt is applied.

#include "contentsworld.h"

#include "ai/ui/aireviewsection.h"
#include "format/projectfolder.h"
#include "shell/ui/motion.h"
#include "shell/ui/snackbar.h"
#include "../offlinerelay.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using tolvi::test::await;
using tolvi::test::settle;
using tolvi::test::waitFor;

namespace {

// Opens a review of the third of three AI attempts, switches to the first, applies it and reads
// the scene's file back. The section's factory closes over the world's request double: a chip's
// choice is put there as a new state, and the review screen is expected to follow it. The scene on
// disk, its paragraph id and its expected text must agree with what attempt() builds. SetUp writes
// the file and registers the factory before the window is shown.
class AiReviewScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The motion source is set through a static call and outlives the test, so TearDown clears
        // it for whatever runs next.
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        w = std::make_unique<test::ContentsWorld>();
        w->open(u"Flood"_s);
        const auto [folder, first] = await(w->binderRepo.createFolderWithScene(w->draftId(), u"Chapter 1"_s));
        scene = first;
        // The id a1a1a1 and this sentence come back in attempt() as the paragraph to replace and
        // the text expected there. Change them in both places together.
        const QList<format::Paragraph> paragraphs = {format::Paragraph(u"a1a1a1"_s, {format::Run(u"The river was low."_s)})};
        format::ProjectFolder(std::make_shared<format::LocalFsBackend>(w->path()))
            .writeText(file(), format::DocumentText(paragraphs));
        // The file is written past the world's own repositories, so the test lets outstanding work
        // finish before it goes on.
        w->idle();
        w->providers.provide(std::make_shared<contents::ui::AiReviewSectionFactory>(contents::ui::AiReviewSectionFactory{
            [this](contents::ChangesetReviewCubit &review, QWidget *parent) -> QWidget * {
                // The request holder's own choice: the selected attempt, a new seq.
                auto select = [this](int n) {
                    ai::AiRequestState next = w->ai.state();
                    next.selectedChangeset = n;
                    ++next.seq;
                    w->ai.put(next);
                };
                return new ai::AiReviewSection({w->ai, select, reporter}, review, parent);
            }}));
        w->show({720, 900});
    }
    void TearDown() override
    {
        // The snack bars belong to the world's window, so they are hidden before the reset
        // destroys it.
        shell::SnackBarArea::of(&w->window).hideAll();
        w.reset();
        shell::Motion::setSource(nullptr);
    }

    QString file() const { return *w->structure().find(scene)->file; }
    // Attempt n puts its own sentence in place of the scene's one paragraph.
    data::Changeset attempt(int n) const
    {
        data::Changeset c;
        c.id = u"ai-%1"_s.arg(n);
        c.source = data::ChangesetSource::Ai;
        c.request = u"Open with the flood"_s;
        c.scope = u"this scene"_s;
        auto item = std::make_shared<data::TextEditItem>();
        item->id = c.id + u"-1"_s;
        item->title = u"Chapter 1"_s;
        item->docId = scene;
        item->path = file();
        item->para = u"a1a1a1"_s;
        item->expected = u"The river was low."_s;
        // Attempts count from 0 in the code and from 1 in the text: attempt(0) writes "The river
        // rose, attempt 1."
        item->newRuns = {format::Run(u"The river rose, attempt %1."_s.arg(n + 1))};
        c.items.append(item);
        return c;
    }
    template<typename T = QWidget>
    T *shown(const QString &key) const
    {
        // Takes the first visible widget of that name, passing over hidden ones, which may share
        // the name while one review gives way to another.
        for (T *widget : w->window.findChildren<T *>(key))
            if (widget->isVisible())
                return widget;
        return nullptr;
    }
    QList<QPushButton *> chips() const
    {
        QList<QPushButton *> out;
        // The length of the list so far is the next number to look for, so the search ends at the
        // first missing chip.
        while (QPushButton *chip = shown<QPushButton>(u"changeset.attempt.%1"_s.arg(out.size())))
            out.append(chip);
        return out;
    }

    std::unique_ptr<test::ContentsWorld> w;
    testsupport::NoReporter reporter;
    QString scene;
};

TEST_F(AiReviewScreenTest, AChosenAttemptReplacesTheReviewAndIsTheOneApplied)
{
    ai::AiRequestState state;
    state.phase = ai::AiPhase::Changeset;
    state.text = u"Open with the flood"_s;
    state.changesets = {attempt(0), attempt(1), attempt(2)};
    state.selectedChangeset = 2;
    state.skipped = {u"the bell at the mill"_s};
    w->ai.put(state);
    // The push is kept as a task because it finishes when the review is popped and then carries
    // the screen's result.
    auto reviewing = w->router->push(u"/changeset"_s, state.changesets.at(2));
    ASSERT_TRUE(waitFor([&] { return chips().size() == 3; }));
    EXPECT_TRUE(chips().at(2)->isChecked());
    ASSERT_NE(shown(u"changeset.skipped"_s), nullptr);

    // The chip lies in the review it replaces.
    QTest::mouseClick(chips().at(0), Qt::LeftButton);
    // The chips are looked up afresh on each try. The ones from before the click lie in the review
    // that is being replaced, so a kept pointer could dangle.
    ASSERT_TRUE(waitFor([&] { return chips().size() == 3 && chips().at(0)->isChecked(); }));
    EXPECT_FALSE(chips().at(2)->isChecked());
    EXPECT_NE(shown(u"changeset.skipped"_s), nullptr) << "the new review is of the request's choice";

    auto *apply = shown<QPushButton>(u"changeset.apply"_s);
    ASSERT_NE(apply, nullptr);
    QTest::mouseClick(apply, Qt::LeftButton);
    // The file is read anew from disk on each try, which shows that the chosen attempt was written
    // there and not just drawn.
    ASSERT_TRUE(waitFor([&] {
        return format::ProjectFolder(std::make_shared<format::LocalFsBackend>(w->path())).readText(file()).plainText()
               == u"The river rose, attempt 1."_s;
    }, 10000));
    ASSERT_TRUE(waitFor([&] { return reviewing.isReady(); }));
    const std::any result = QCoro::waitFor(std::move(reviewing));
    // The pointer form of any_cast gives null for a result of another type, so this check fails
    // cleanly where the next line would throw.
    ASSERT_NE(std::any_cast<bool>(&result), nullptr);
    EXPECT_TRUE(std::any_cast<bool>(result)) << "it pops with true once applied";
}

} // namespace
