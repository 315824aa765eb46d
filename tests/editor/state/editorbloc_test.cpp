#include "editorblocfixture.h"

#include "editor/speakermarks.h"

TEST_F(EditorBlocTest, TimersWriteJournalThenFileOnlyAfterPauses)
{
    open(docId);
    const QByteArray before = sha256(docPath);
    for (int i = 0; i < 20; ++i) { // 5 s of keystrokes 250 ms apart
        type(u"a"_s);
        advance(250ms);
    }
    EXPECT_EQ(journalRows(), 0);
    EXPECT_EQ(sha256(docPath), before);
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Dirty);

    advance(350ms); // 600 ms after the last keystroke
    EXPECT_EQ(journalRows(u"flushed = 0"_s), 1);
    EXPECT_EQ(sha256(docPath), before);

    advance(900ms); // 1.5 s
    EXPECT_EQ(journalRows(u"flushed = 1"_s), 1);
    EXPECT_TRUE(fileText(docPath).contains(u"aaaaaaaaaaaaaaaaaaaa"_s));
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
}

TEST_F(EditorBlocTest, UndoBackToSavedTextDeletesJournalAndWritesNoFile)
{
    open(docId);
    EXPECT_FALSE(bloc->state().canUndo);
    const QByteArray before = sha256(docPath);
    type(u"Hello"_s);
    advance(400ms);
    ASSERT_EQ(journalRows(), 1);
    while (bloc->state().ops->editor().canUndo() && bloc->state().canUndo)
        bloc->state().ops->editor().undo();
    settle();
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    EXPECT_FALSE(bloc->state().canUndo);
    advance(2000ms);
    EXPECT_EQ(journalRows(), 0);
    EXPECT_EQ(sha256(docPath), before);
}

TEST_F(EditorBlocTest, ChangeTypedDuringSaveEndsItDirtyAndNextAutosaveSavesIt)
{
    open(docId);
    type(u"First"_s);
    int runs = 0;
    bloc->afterJournalHook = [this, &runs] {
        if (runs++ == 0)
            type(u" second"_s);
    };
    advance(1300ms);
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Dirty);
    EXPECT_FALSE(fileText(docPath).contains(u"second"_s));
    clock.advance(1300ms);
    waitFor([&] { return fileText(docPath).contains(u"First second"_s); });
    idle();
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    EXPECT_TRUE(fileText(docPath).contains(u"First second"_s));
    EXPECT_EQ(runs, 2);
}

TEST_F(EditorBlocTest, OpeningAnotherDocumentSavesFirstAndRemembersIt)
{
    open(docId);
    const QString other = await(binder.createDocument());
    type(u"Unsaved words"_s);
    open(other);
    EXPECT_EQ(bloc->state().previousDocId, docId);
    EXPECT_EQ(bloc->state().docRevision, 2);
    EXPECT_TRUE(fileText(docPath).contains(u"Unsaved words"_s));
}

TEST_F(EditorBlocTest, ReloadReplacesUnsavedTextAndOffersTheJournal)
{
    open(docId);
    type(u"Typed"_s);
    advance(400ms); // journal only
    const QByteArray before = sha256(docPath);

    bool otherDone = false;
    auto other = [&]() -> QCoro::Task<void> {
        auto r = bloc->reload(u"elsewhere"_s);
        co_await r;
        otherDone = true;
    }();
    EXPECT_TRUE(otherDone);

    await(bloc->reload(docId));
    EXPECT_EQ(bloc->state().docRevision, 2);
    EXPECT_EQ(sha256(docPath), before);
    ASSERT_TRUE(bloc->state().recovery);
    EXPECT_TRUE(plain(*bloc->state().recovery).contains(u"Typed"_s));
    EXPECT_FALSE(plain(*bloc->current()).contains(u"Typed"_s));
}

TEST_F(EditorBlocTest, FlushNowWithNothingToWriteSendsNoEvent)
{
    open(docId);
    const int revision = bloc->state().editRevision;
    await(bloc->flushNow());
    EXPECT_EQ(bloc->state().editRevision, revision);
    type(u"More"_s);
    await(bloc->flushNow());
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    EXPECT_TRUE(fileText(docPath).contains(u"More"_s));
}

TEST_F(EditorBlocTest, RecoverKeepsTextTypedSinceOpen)
{
    open(docId);
    type(u"Journalled"_s);
    advance(400ms);
    bloc->add(request(docId)); // the file lacks it: offered back
    settle();
    ASSERT_TRUE(bloc->state().recovery);
    type(u"Fresh"_s);
    advance(1500ms); // autosaved into the file
    bloc->add(EditorRecoveryResolved{true});
    settle(150);
    ASSERT_EQ(bloc->state().status, EditorStatus::Ready);
    EXPECT_TRUE(fileText(docPath).contains(u"Journalled"_s));
    ASSERT_TRUE(bloc->state().recovery);
    EXPECT_TRUE(plain(*bloc->state().recovery).contains(u"Fresh"_s));
}

TEST_F(EditorBlocTest, FailedOpenSaysWhy)
{
    open(docId);
    QDir(project.path).mkpath(u"meta"_s);
    QFile f(project.path + u"/meta/speakers.json"_s);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
    f.close();
    std::vector<std::optional<QString>> notices;
    auto sub = bloc->listen([&](const EditorState &s) { notices.push_back(s.notice); });
    bloc->add(request(docId));
    settle();
    EXPECT_EQ(bloc->state().status, EditorStatus::Loading);
    EXPECT_FALSE(bloc->state().notice);
    bool named = false;
    for (const auto &n : notices)
        named = named || (n && n->contains(u"speakers.json"_s));
    EXPECT_TRUE(named);
}

TEST_F(EditorBlocTest, MissingDocumentAndTrashTurnStatusMissing)
{
    bloc->add(request(u"nosuchid"_s));
    settle();
    EXPECT_EQ(bloc->state().status, EditorStatus::Missing);
    EXPECT_EQ(bloc->state().docId, u"nosuchid"_s);

    open(docId);
    await(binder.rename(docId, u"Renamed"_s));
    settle();
    EXPECT_EQ(bloc->state().title, u"Renamed"_s);
    await(binder.trash({docId}));
    settle();
    EXPECT_EQ(bloc->state().status, EditorStatus::Missing);
}

TEST_F(EditorBlocTest, FlushSavesSpokenMarkSetJustBefore)
{
    open(docId);
    type(u"Hello there."_s);
    await(bloc->flushNow());
    const QByteArray file = sha256(docPath);
    const QString amy = await(plan.createCodexEntry(u"character"_s, u"Amy"_s));
    settle();
    ASSERT_EQ(bloc->state().status, EditorStatus::Ready);
    ASSERT_TRUE(SpeakerOps(*bloc->state().ops).tagSpeakerAtCaret(amy, defaultSpeakerColour));
    settle();
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved); // marks alone leave it
    await(bloc->flushNow()); // well before the autosave
    EXPECT_TRUE(fileText(project.path + u"/meta/speakers.json"_s).contains(amy));
    EXPECT_EQ(sha256(docPath), file);
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
}

TEST_F(EditorBlocTest, FlushCompletesAfterReloadOfMissingDocument)
{
    open(docId);
    type(u"Unsaved"_s);
    await(binder.trash({docId}));
    await(binder.emptyTrash());
    settle();
    await(bloc->reload(docId));
    EXPECT_EQ(bloc->state().status, EditorStatus::Missing);
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Dirty);
    await(bloc->flushNow()); // nothing can be written, and it still ends
    EXPECT_EQ(bloc->state().status, EditorStatus::Missing);
}
