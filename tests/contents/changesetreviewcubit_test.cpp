/*
 * Takes a ChangesetReviewCubit through accepting, applying and undoing, with a real
 * ChangesetApplier and project files but a fake editor. The fixture builds small changesets, hands
 * them to make, and records the states the cubit publishes. Apply and undo first wait for the
 * editor's flush, then let the applier change the files and the database. The tests compare three
 * views of the result: the published states, the hash of the text file, and the status row read by
 * sqlite3. Failures are placed before, inside and after the applier, because the review must end
 * in a different state for each.
 */
#include "contents/changesetreviewcubit.h"

#include "data/changesetfixture.h"
#include "fakeeditordocument.h"

#include "format/markdowncodec.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::contents;
using namespace tolvi::data;
using R = format::Run;
using tolvi::test::await;

namespace {

class ChangesetReviewTest : public tolvi::test::ChangesetProject
{
protected:
    void SetUp() override
    {
        ChangesetProject::SetUp();
        // The fake editor reads from the project folder, so after a reload its live text shows
        // what the applier wrote.
        editor.readFromFolder = [this](const QString &id) {
            return folder().readText(*session.current()->structure.find(id)->file);
        };
    }

    template<typename T>
    static std::shared_ptr<T> item(const QString &id, ChangeLocation location = ChangeLocation::Manuscript)
    {
        auto i = std::make_shared<T>();
        i->id = id;
        i->title = u"Scene 1"_s;
        i->location = location;
        return i;
    }
    // Replaces one paragraph of aaaa0001. The applier refuses the edit unless expected matches the
    // paragraph's present text, which for b2b2b2 is "No match here."
    static std::shared_ptr<TextEditItem> edit(const QString &id, const QString &para, const QString &expected,
                                              const QString &text)
    {
        auto i = item<TextEditItem>(id);
        i->docId = u"aaaa0001"_s;
        i->path = u"text/aaaa0001.md"_s;
        i->para = para;
        i->expected = expected;
        i->newRuns = {R(text)};
        return i;
    }
    static Changeset changesetOf(QList<ChangesetItemPtr> items, bool incomplete = false)
    {
        return Changeset{u"cs1"_s, ChangesetSource::Ai, u"Tighten"_s, u"draft"_s, std::move(items), incomplete, false};
    }
    Changeset good() const { return changesetOf({edit(u"i1"_s, u"b2b2b2"_s, u"No match here."_s, u"A match."_s)}); }

    std::unique_ptr<ChangesetReviewCubit> make(Changeset changeset, ChangesetReviewCubit::AppliedCallback onApplied = {})
    {
        auto cubit = std::make_unique<ChangesetReviewCubit>(
            applier, std::move(changeset), [this] { ++reloads; }, editor, std::move(onApplied));
        // Cleared before listening, so the list holds this cubit's states alone. Listening does
        // not replay the current state, which is why a plain apply records just two.
        states.clear();
        subscription = cubit->listen([this](const ChangesetReviewState &s) { states << s; });
        return cubit;
    }
    QString row() const
    {
        // Asks the database from outside the program. An empty answer means that no row was
        // written for cs1.
        return run(u"sqlite3"_s, {dir.filePath(u"tolvi.sqlite"_s), u"SELECT status FROM changesets WHERE id = 'cs1'"_s});
    }
    QString sha() const { return run(u"sha256sum"_s, {u"text/aaaa0001.md"_s}).section(u' ', 0, 0); }
    static QStringList statusNames(const QList<ChangesetReviewState> &list)
    {
        QStringList out;
        for (const ChangesetReviewState &s : list)
            out << QString::number(int(s.status));
        return out;
    }

    ChangesetApplier applier{db, session, projects, clock};
    doubles::FakeEditorDocument editor;
    int reloads = 0;
    QList<ChangesetReviewState> states;
    Subscription subscription;
};

TEST_F(ChangesetReviewTest, AcceptedSetAndGroups)
{
    auto codex = item<CodexUpdateItem>(u"c"_s, ChangeLocation::Codex);
    auto second = edit(u"m2"_s, u"a1a1a1"_s, u"x"_s, u"y"_s);
    // Marked incomplete, a changeset opens with nothing accepted. The complete ones in other tests
    // open with their items accepted, so those tests can call apply at once.
    auto cubit = make(changesetOf({codex, edit(u"m1"_s, u"b2b2b2"_s, u"x"_s, u"y"_s), second}, true));
    EXPECT_TRUE(cubit->state().accepted.isEmpty());
    cubit->acceptAll();
    EXPECT_EQ(cubit->state().accepted, (QStringList{u"c"_s, u"m1"_s, u"m2"_s}));
    cubit->toggle(u"c"_s);
    cubit->toggle(u"c"_s);
    // Toggling c off and on puts it last: c, m1, m2 becomes m1, m2 and then m1, m2, c.
    EXPECT_EQ(cubit->state().accepted, (QStringList{u"m1"_s, u"m2"_s, u"c"_s}));
    cubit->rejectAll();
    EXPECT_TRUE(cubit->state().accepted.isEmpty());

    const auto groups = cubit->state().groups();
    ASSERT_EQ(groups.size(), 2);
    // The codex item came first in the list, yet the manuscript group leads. Inside a group the
    // items keep their list order.
    EXPECT_EQ(groups[0].first, ChangeLocation::Manuscript);
    EXPECT_EQ(groups[0].second.size(), 2);
    EXPECT_EQ(groups[0].second[1]->id, u"m2"_s);
    EXPECT_EQ(groups[1].first, ChangeLocation::Codex);

    // Nothing accepted: apply publishes and calls nothing.
    states.clear();
    await(cubit->apply());
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(editor.flushes, 0);
    EXPECT_EQ(reloads, 0);
    EXPECT_FALSE(await(cubit->undo()));
    EXPECT_TRUE(states.isEmpty());
}

TEST_F(ChangesetReviewTest, ApplyInItsOrderThenUndo)
{
    editor.openId = u"aaaa0001"_s;
    const QString before = sha();
    auto cubit = make(good());
    // What the session's listeners and the editor show by the applied state.
    bool sawChange = false;
    // Filled inside the listener, because checks made after the await could not tell whether the
    // signal, the reload and the new text came before the applied state or after it.
    QList<bool> byApplied;
    Subscription onSession = session.changesetsApplied().listen([&](const QString &) { sawChange = true; });
    Subscription onState = cubit->listen([&](const ChangesetReviewState &s) {
        if (s.status == ReviewStatus::Applied)
            byApplied = {sawChange, reloads == 1,
                         format::MarkdownCodec::encode(editor.live.value(u"aaaa0001"_s)).contains(u"A match."_s)};
    });
    await(cubit->apply());
    EXPECT_EQ(statusNames(states), (QStringList{u"1"_s, u"2"_s}));
    EXPECT_EQ(byApplied, (QList<bool>{true, true, true}));
    EXPECT_TRUE(cubit->state().canUndo);
    EXPECT_EQ(editor.flushes, 1);
    EXPECT_EQ(row(), u"applied"_s);

    EXPECT_TRUE(await(cubit->undo()));
    EXPECT_EQ(cubit->state().status, ReviewStatus::Undone);
    EXPECT_FALSE(cubit->state().canUndo);
    EXPECT_EQ(row(), u"undone"_s);
    EXPECT_EQ(sha(), before);
}

TEST_F(ChangesetReviewTest, FailingItemAndRetry)
{
    auto cubit = make(changesetOf({edit(u"i1"_s, u"b2b2b2"_s, u"Not the text."_s, u"x"_s)}));
    await(cubit->apply());
    ASSERT_TRUE(cubit->state().error);
    EXPECT_EQ(cubit->state().status, ReviewStatus::Failed);
    EXPECT_TRUE(cubit->state().error->startsWith(u"Could not apply "_s));
    EXPECT_TRUE(cubit->state().error->endsWith(u" Nothing was changed."_s));
    // The choice survives a failure, so apply can be called again without accepting anew.
    EXPECT_EQ(cubit->state().accepted, QStringList{u"i1"_s});
    states.clear();
    await(cubit->apply());
    ASSERT_GE(states.size(), 1);
    EXPECT_EQ(states[0].status, ReviewStatus::Applying);
    EXPECT_FALSE(states[0].error);
}

TEST_F(ChangesetReviewTest, UndoRefusedAfterAnEdit)
{
    auto cubit = make(good());
    await(cubit->apply());
    QFile file(path + u"/text/aaaa0001.md"_s);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("\nAn edit since.\n");
    // Closed first, so that the added text is on disk when undo compares the file. The refusal
    // turns canUndo off but leaves both the status and the row at applied.
    file.close();
    EXPECT_FALSE(await(cubit->undo()));
    EXPECT_EQ(cubit->state().status, ReviewStatus::Applied);
    EXPECT_FALSE(cubit->state().canUndo);
    EXPECT_EQ(cubit->state().error, ChangesetReviewCubit::changedSince.toString());
    EXPECT_EQ(row(), u"applied"_s);
}

TEST_F(ChangesetReviewTest, UndoAfterCloseRestoresAndPublishesNothing)
{
    const QString before = sha();
    auto cubit = make(good());
    await(cubit->apply());
    ASSERT_NE(sha(), before);
    cubit->close();
    states.clear();
    // Closing stops the publishing, not the work: the file gets its old bytes back while the state
    // stays at Applied.
    EXPECT_TRUE(await(cubit->undo()));
    EXPECT_EQ(sha(), before);
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(cubit->state().status, ReviewStatus::Applied);
}

TEST_F(ChangesetReviewTest, OtherFailuresBeforeAndAfterTheApplier)
{
    {
        // Copied before the close, because the session has no current project afterwards and open
        // needs the summary.
        const ProjectSummary summary = session.current()->summary;
        session.close();
        auto cubit = make(good());
        EXPECT_THROW(await(cubit->apply()), std::exception);
        EXPECT_EQ(cubit->state().status, ReviewStatus::Failed);
        EXPECT_EQ(cubit->state().error, u"No project open"_s);
        await(session.open(summary));
    }
    {
        const QString before = sha();
        auto cubit = make(good(), [](const AppliedChangeset &) -> QCoro::Task<void> {
            throw UserError(u"The story steps could not record the run."_s);
            // Never reached, but it makes the lambda a coroutine, so the exception travels in the
            // task to whoever awaits it.
            co_return;
        });
        EXPECT_THROW(await(cubit->apply()), UserError);
        // The file was already changed when the callback failed, so the review counts as applied
        // and can be undone. A failure before the applier gives Failed instead.
        EXPECT_EQ(cubit->state().status, ReviewStatus::Applied);
        EXPECT_TRUE(cubit->state().canUndo);
        EXPECT_EQ(cubit->state().error, u"The story steps could not record the run."_s);
        EXPECT_TRUE(await(cubit->undo()));
        EXPECT_EQ(sha(), before);
    }
}

TEST_F(ChangesetReviewTest, GoneDocumentFailsWithTheAppliersSentence)
{
    const QString other = run(u"sha256sum"_s, {u"text/aaaa0002.md"_s});
    auto gone = edit(u"g"_s, u"a1a1a1"_s, u"x"_s, u"y"_s);
    gone->docId = u"zzzz0009"_s;
    gone->path = u"text/zzzz0009.md"_s;
    // The first item would succeed alone and the second names a document that does not exist. The
    // set goes in whole or not at all, so the first file must keep its hash.
    auto cubit = make(changesetOf({edit(u"i1"_s, u"b2b2b2"_s, u"No match here."_s, u"A match."_s), gone}));
    const QString before = sha();
    await(cubit->apply());
    EXPECT_EQ(cubit->state().status, ReviewStatus::Failed);
    EXPECT_TRUE(cubit->state().error->startsWith(u"Could not apply "_s));
    EXPECT_EQ(sha(), before);
    EXPECT_EQ(run(u"sha256sum"_s, {u"text/aaaa0002.md"_s}), other);
}

} // namespace

// The editor's flush is the first wait of both apply and undo: a review
// destroyed there neither applies nor undoes anything.
TEST_F(ChangesetReviewTest, AReviewDestroyedWhileTheEditorFlushesChangesNothing)
{
    const QString before = sha();
    editor.holdFlush = true;
    auto cubit = make(good());
    auto applying = cubit->apply();
    // Not ready means that apply is stopped at the held flush. The task outlives the cubit and
    // still has to end once the flush is released.
    ASSERT_FALSE(applying.isReady());
    cubit.reset();
    editor.releaseFlush();
    QTRY_VERIFY_WITH_TIMEOUT(applying.isReady(), 20000);
    EXPECT_EQ(sha(), before);
    EXPECT_EQ(row(), QString());

    // This apply must get through, or there would be nothing to undo. Afterwards the file still
    // differs from before, which shows that the undo did nothing.
    editor.holdFlush = false;
    cubit = make(good());
    await(cubit->apply());
    ASSERT_NE(sha(), before);
    editor.holdFlush = true;
    auto undoing = cubit->undo();
    ASSERT_FALSE(undoing.isReady());
    cubit.reset();
    editor.releaseFlush();
    QTRY_VERIFY_WITH_TIMEOUT(undoing.isReady(), 20000);
    EXPECT_NE(sha(), before);
    EXPECT_EQ(row(), u"applied"_s);
}
