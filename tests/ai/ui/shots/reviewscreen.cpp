// Screenshots of the review screen of an AI request with three attempts and
// a skipped line, and of its report dialog, in the paper and dark themes,
// over a real project and the real review screen with the assistant's
// section registered as the root registers it.

#include "contentsworld.h"
#include "gallery.h"

#include "ai/ui/aireviewsection.h"
#include "format/projectfolder.h"
#include "shell/ui/motion.h"
#include "shell/ui/safetextfield.h"
#include "../../offlinerelay.h"

#include <QAbstractButton>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using tolvi::test::await;
using tolvi::test::waitFor;

namespace {

// Makes an edit of one paragraph. `before` must be the paragraph's text as it is in the project,
// and the paragraph id is the one the test writes into the scene's file; `after` becomes a single
// run that replaces the text.
std::shared_ptr<data::TextEditItem> edit(const QString &id, const QString &doc, const QString &path,
                                         const QString &before, const QString &after, const QString &reason)
{
    auto item = std::make_shared<data::TextEditItem>();
    item->id = id;
    item->title = u"Arrival"_s;
    item->reason = reason;
    item->docId = doc;
    item->path = path;
    item->para = u"a1a1a1"_s;
    item->expected = before;
    item->newRuns = {format::Run(after)};
    return item;
}

// Writes a known paragraph into a new scene, puts a request state with three edits of it into the
// world's request double, then opens the second edit on the review route and saves the screen with
// and without the report dialog.
TEST(AiReviewScreenShots, ThreeAttemptsASkippedLineAndTheReportDialog)
{
    // Asked first, so that an ordinary run without the folder stops before it makes a project.
    const QString out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
    if (out.isEmpty())
        GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
    ASSERT_TRUE(test::registerShippedFonts());
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    test::ContentsWorld w;
    w.open(u"The Salt Road"_s);
    const auto [folder, scene] = await(w.binderRepo.createFolderWithScene(w.draftId(), u"Arrival"_s));
    const QString path = *w.structure().find(scene)->file;
    const QString before = u"The bus climbed slowly up the long white road towards the pass."_s;
    // Written straight to the project folder so that the scene holds exactly the paragraph the
    // edits expect: same id, same words.
    format::ProjectFolder(std::make_shared<format::LocalFsBackend>(w.path()))
        .writeText(path, format::DocumentText({format::Paragraph(u"a1a1a1"_s, {format::Run(before)})}));
    w.idle();
    testsupport::NoReporter reporter;
    // Provided before the route is pushed, because the screen looks for the factory when it is
    // built. The lambda keeps references to `w` and `reporter`, so both must live as long as a
    // review is showing.
    w.providers.provide(std::make_shared<contents::ui::AiReviewSectionFactory>(contents::ui::AiReviewSectionFactory{
        [&](contents::ChangesetReviewCubit &review, QWidget *parent) -> QWidget * {
            return new ai::AiReviewSection({w.ai, [](int) {}, reporter}, review, parent);
        }}));
    ai::AiRequestState state;
    state.phase = ai::AiPhase::Changeset;
    state.text = u"Tighten the opening and keep Marta's voice"_s;
    const QString afters[] = {u"The bus climbed the white road to the pass."_s,
                              u"Up the white road the bus went, slowly, to the pass."_s,
                              u"The bus ground up the white road to the pass."_s};
    // The attempts are rivals: each one rewrites the same paragraph from the same starting text.
    // Ids stay distinct, for instance changeset shot-1 with item shot-1-1.
    for (int i = 0; i < 3; ++i) {
        data::Changeset c;
        c.id = u"shot-%1"_s.arg(i);
        c.source = data::ChangesetSource::Ai;
        c.request = state.text;
        c.scope = u"this scene"_s;
        c.items = {edit(c.id + u"-1"_s, scene, path, before, afters[i], u"shorter and plainer"_s)};
        state.changesets.append(c);
    }
    // Counted from 0, this is the second attempt, the same one pushed with the route below; the
    // chosen attempt and the reviewed changeset must match.
    state.selectedChangeset = 1;
    state.skipped = {u"the bell at the mill"_s, u"Silas at the door"_s};
    // Put in place before the push, so the section finds its attempts as soon as it is built.
    w.ai.put(state);
    w.show({720, 900});
    auto reviewing = w.router->push(u"/changeset"_s, state.changesets.at(1));
    // The skipped line comes from the assistant's section, so its presence shows that the screen
    // and the section are both up. It needs `skipped` to be non-empty.
    ASSERT_TRUE(waitFor([&] { return w.find(u"changeset.skipped"_s) != nullptr; }));
    const std::pair<shell::TolviThemeKind, QString> themes[] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                                {shell::TolviThemeKind::Dark, u"dark"_s}};
    // The fixed 150 ms give the new theme or the dialog time to be painted before the grab.
    const auto save = [&](const QString &name) {
        test::settle(10);
        QTest::qWait(150);
        ASSERT_TRUE(w.window.grab().save(QDir(out).filePath(name + u".png"_s))) << name.toStdString();
    };
    for (const auto &[kind, name] : themes) {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        save(u"review-screen-"_s + name);
        QTest::mouseClick(w.find<QAbstractButton>(u"changeset.report"_s), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return w.find(u"ai.report"_s) != nullptr; }));
        w.find<shell::SafeTextField>(u"ai.report.text"_s)->setText(u"It dropped the bell at the mill."_s);
        save(u"review-report-"_s + name);
        // Cancelling sends no report and brings the bare review screen back; the wait keeps the
        // dialog out of the next theme's first picture.
        QTest::mouseClick(w.find<QAbstractButton>(u"ai.report.cancel"_s), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return w.find(u"ai.report"_s) == nullptr; }));
    }
    // The section refers to `reporter`, which is declared after `w` and so dies before it; the
    // route is popped while both are alive.
    w.router->pop();
    // The source is shared by the process, so it is cleared for the tests that follow.
    shell::Motion::setSource(nullptr);
}

} // namespace
