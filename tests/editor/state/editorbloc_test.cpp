/*
 * Drives the holder of the open document through typing, autosave, opening, reloading, recovery
 * and closing, then compares the state it publishes with the files on disk and the rows in the
 * database. Text goes in through the editing operations held in the state, and moving the fake
 * clock fires the timers. The writes themselves run in real time, so a test moves the clock first,
 * then waits on the event loop, then checks. Failures are brought in from outside the holder: a
 * database trigger, a locked database, a path that refuses writes, damaged store files, a gate
 * that stalls one read.
 */
#include "editorblocfixture.h"

#include "editor/speakermarks.h"

// The two timers are told apart by when their effects show. After the loop the last key is 250 ms
// old, too recent for the journal. At 600 ms the journal has its row but the file is untouched,
// and by 1.5 s the file has the text too.
TEST_F(EditorBlocTest, TimersWriteJournalThenFileOnlyAfterPauses)
{
    open(docId);
    const QByteArray before = sha256(docPath);
    for (int i = 0; i < 5; ++i) { // 1.25 s of keystrokes 250 ms apart
        type(u"a"_s);
        advance(250ms);
    }
    EXPECT_EQ(journalRows(), 0);
    EXPECT_EQ(sha256(docPath), before);
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Dirty);

    advance(350ms); // 600 ms after the last keystroke
    EXPECT_TRUE(eventually([&] { return journalRows(u"flushed = 0"_s) == 1; }));
    EXPECT_EQ(sha256(docPath), before);

    advance(900ms); // 1.5 s
    // Row and status are polled together because the save finishes on a worker some real time
    // after the clock has fired. The row now counts as flushed, since the file holds its text.
    EXPECT_TRUE(eventually([&] {
        return journalRows(u"flushed = 1"_s) == 1 && bloc->state().saveStatus == SaveStatus::Saved;
    }));
    EXPECT_TRUE(fileText(docPath).contains(u"aaaaa"_s));
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
}

// A writer who never pauses for 300 ms: the journal still takes the text
// every 1.5 s (so that it has landed by 2 s) and the file every 10 s,
// counted from the first change each lacks.
TEST_F(EditorBlocTest, SteadyTypingIsJournalledWithinTwoSecondsAndSavedWithinTen)
{
    open(docId);
    const QByteArray before = sha256(docPath);
    // Counts the letter over the unflushed rows together. An exact 24 later on therefore also
    // shows that a new journal replaces the one before: rows kept from 1.5, 3, 4.5 and 6 s would
    // add up to 6 + 12 + 18 + 24 = 60.
    const auto journalled = [&] {
        return sqlite3(dbFile, u"SELECT content FROM journal_entries WHERE flushed = 0;"_s).count(u'\u0416');
    };
    int keys = 0;
    const auto typeFor = [&](std::chrono::milliseconds span) {
        // The key comes before the clock step, so the newest key is never more than 250 ms old
        // when timers fire and the 300 ms pause is never reached. The short settle lets queued
        // work run between keys without the 120 ms that advance() would spend on each.
        for (auto t = 0ms; t < span; t += 250ms) {
            type(u"\u0416"_s); // a letter no paragraph id or markup holds
            ++keys;
            clock.advance(250ms);
            settle(5);
        }
    };
    typeFor(1250ms); // keys at 0 to 1 s, the clock at 1.25 s
    // Gives a journal written too early real time to reach the database; without the wait the zero
    // below could pass just because the worker was slow.
    settle(100);
    EXPECT_EQ(journalRows(), 0);
    typeFor(250ms); // the key at 1.25 s, then the clock at 1.5 s
    EXPECT_TRUE(eventually([&] { return journalled() == 6; })) << journalled();

    typeFor(4500ms); // to 6 s: journals at 3, 4.5 and 6 s, the last with all 24 keys
    EXPECT_TRUE(eventually([&] { return journalled() == 24; })) << journalled();
    EXPECT_EQ(sha256(docPath), before);
    // Text that has reached the journal alone does not count as saved; the status follows the
    // file.
    EXPECT_NE(bloc->state().saveStatus, SaveStatus::Saved);

    // 15 more keys make 39. One last step brings 40 keys at 250 ms each, which is the 10 s limit
    // counted from the first key.
    typeFor(3750ms); // to 9.75 s: still no file write
    settle(100);
    EXPECT_EQ(sha256(docPath), before);
    typeFor(250ms); // 10 s after the first key
    EXPECT_TRUE(eventually([&] { return fileText(docPath).count(u'\u0416') == 40; })) << fileText(docPath).toStdString();
    EXPECT_EQ(keys, 40);
}

// Dirtiness is judged against the saved text, not by whether edits took place: once undo has
// brought that text back, the status returns to Saved and the journal row, now pointless, is
// removed.
TEST_F(EditorBlocTest, UndoBackToSavedTextDeletesJournalAndWritesNoFile)
{
    open(docId);
    EXPECT_FALSE(bloc->state().canUndo);
    const QByteArray before = sha256(docPath);
    type(u"Hello"_s);
    advance(400ms);
    ASSERT_TRUE(eventually([&] { return journalRows() == 1; }));
    while (bloc->state().ops->editor().canUndo() && bloc->state().canUndo)
        bloc->state().ops->editor().undo();
    settle();
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    EXPECT_FALSE(bloc->state().canUndo);
    // Long enough for both the journal and the autosave pause, so a timer left running from the
    // typing would show itself here.
    advance(2000ms);
    EXPECT_TRUE(eventually([&] { return journalRows() == 0; }));
    EXPECT_EQ(sha256(docPath), before);
}

// The hook types in the middle of a save, after that save has taken its text. The save must not
// report the newer text as saved, and the next one must pick it up without another key.
TEST_F(EditorBlocTest, ChangeTypedDuringSaveEndsItDirtyAndNextAutosaveSavesIt)
{
    open(docId);
    type(u"First"_s);
    int runs = 0;
    bloc->afterJournalHook = [this, &runs] {
        // Types on the first run only. Typing on each run would leave the document dirty after
        // each save, and the test could never reach Saved.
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
    // One call for each of the two saves: the first added the text, the second found the counter
    // at 1 and left it alone.
    EXPECT_EQ(runs, 2);
}

// The clock is never moved here, so the words can reach the file only through the open itself,
// which saves the document it leaves. Revision 2 is the second open; the first made it 1.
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

// Reload differs from opening another document in that it does not write the file first. The typed
// text survives only in the journal, from where it comes back as an offer while the editor shows
// the file's text.
TEST_F(EditorBlocTest, ReloadReplacesUnsavedTextAndOffersTheJournal)
{
    open(docId);
    type(u"Typed"_s);
    advanceToJournal();
    const QByteArray before = sha256(docPath);

    // Reloading a document that is not the open one has nothing to do and must end at once. The
    // flag is read with no event loop turn in between, so it is true only if the coroutine ran to
    // its end without suspending.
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

// A flush with nothing to write leaves editRevision alone, so callers may flush freely without
// causing a change. With text waiting it writes at once, with no need for the clock to move.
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

// Accepting a recovery swaps two texts: the journalled one goes into the file, and the one typed
// since the open becomes the new offer. Neither is lost, even though the second had already been
// autosaved.
TEST_F(EditorBlocTest, RecoverKeepsTextTypedSinceOpen)
{
    open(docId);
    type(u"Journalled"_s);
    advanceToJournal();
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
    // The notice is gone again from the state by the time the open has settled, as checked below,
    // so a listener has to collect it as it passes. States without a notice are collected as empty
    // entries.
    std::vector<std::optional<QString>> notices;
    auto sub = bloc->listen([&](const EditorState &s) { notices.push_back(s.notice); });
    bloc->add(request(docId));
    settle();
    // A failed open does not fall back to Ready, so nobody can type into a document whose stores
    // could not be read.
    EXPECT_EQ(bloc->state().status, EditorStatus::Loading);
    EXPECT_FALSE(bloc->state().notice);
    bool named = false;
    for (const auto &n : notices)
        named = named || (n && n->contains(u"speakers.json"_s));
    EXPECT_TRUE(named);
}

// An unknown id ends in Missing but is still recorded as the document id. For a document that is
// open, changes made in the binder are followed without a reopen: a rename moves the title, and
// trashing it turns the status.
TEST_F(EditorBlocTest, MissingDocumentAndTrashTurnStatusMissing)
{
    // Sent directly, since the fixture's open() asserts that the document ends up Ready.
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

// Speaker marks live in their own store, outside the document file. Setting one leaves the save
// status at Saved, yet a flush must still write it; a flush that looked at the status alone would
// skip the mark.
TEST_F(EditorBlocTest, FlushSavesSpokenMarkSetJustBefore)
{
    open(docId);
    type(u"Hello there."_s);
    await(bloc->flushNow());
    const QByteArray file = sha256(docPath);
    const QString amy = await(plan.createCodexEntry(u"character"_s, u"Amy"_s));
    // A codex change can reopen the document, which replaces the editing operations, so they are
    // fetched only after the holder has had time to react.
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

// With its document gone for good, the typed text has nowhere to go and stays Dirty. The flush
// must still complete, or anything waiting on it, such as closing the editor in TearDown, could
// wait for ever.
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

namespace {

// Builds a paragraph of a single run under an id the test picks, so that caret positions and
// expected file text can name it.
format::Paragraph para(const QString &id, const QString &text,
                       format::ParagraphKind kind = format::ParagraphKind::Body)
{
    return format::Paragraph(id, {format::Run(text)}, kind);
}

// Sets the flag only once the close has finished, so a caller that does not wait can watch for
// that moment. The coroutine may outlive the call, so the holder and the flag must both live until
// it ends.
QCoro::Task<void> closeAndNote(EditorBloc *bloc, bool *closed)
{
    auto closing = bloc->closeEditor();
    co_await closing;
    *closed = true;
}

} // namespace

// The journal is a safety net, not a condition for saving: when its insert is refused the file is
// written all the same, and the state then shows Saved with no failure left over.
TEST_F(EditorBlocTest, JournalFailureStillWritesFile)
{
    open(docId);
    journalFails();
    type(u"Written anyway"_s);
    advance(1300ms);
    EXPECT_TRUE(eventually([&] { return bloc->state().saveStatus == SaveStatus::Saved; }));
    EXPECT_EQ(journalRows(), 0);
    EXPECT_TRUE(fileText(docPath).contains(u"Written anyway"_s));
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    EXPECT_FALSE(bloc->state().saveFailure);
}

// Another program holds the database: the journal and the save's record
// cannot be written. The writer is told so (never that the journal holds
// the text), and the holder tries again by itself until the lock goes.
TEST_F(EditorBlocTest, AJournalThatCannotBeWrittenIsReportedAndRetriedUntilItIs)
{
    open(docId);
    type(u"Before the lock."_s);
    await(bloc->flushNow());
    ASSERT_EQ(bloc->state().saveStatus, SaveStatus::Saved);

    QProcess holder; // an exclusive lock, held until the process ends
    holder.start(u"sqlite3"_s, {dbFile});
    ASSERT_TRUE(holder.waitForStarted(10000));
    holder.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    QByteArray said;
    // The word is printed only after the statement that takes the lock has been run, so typing
    // starts with the lock in place. Output may arrive in pieces and is gathered until the word is
    // whole.
    ASSERT_TRUE(eventually([&] {
        holder.waitForReadyRead(10);
        said += holder.readAllStandardOutput();
        return said.contains("locked");
    }));

    type(u" Typed while locked."_s);
    advance(400ms); // the journal's pause
    ASSERT_TRUE(eventually([&] { return bloc->state().saveStatus == SaveStatus::Failed; }));
    ASSERT_TRUE(bloc->state().saveFailure);
    EXPECT_FALSE(bloc->state().saveFailure->journalHolds);
    EXPECT_FALSE(bloc->state().saveFailure->diskFull);
    EXPECT_TRUE(bloc->state().saveFailure->cause.contains(u"is locked by another program"_s))
        << bloc->state().saveFailure->cause.toStdString();

    // The retries keep failing while the lock is held.
    advance(EditorBloc::retryEvery + 100ms);
    // The clock has passed one retry interval with no key pressed, and a retry that fails again
    // must leave the failure showing.
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Failed);
    EXPECT_FALSE(fileText(docPath).contains(u"Typed while locked."_s) && journalRows(u"flushed = 1"_s) > 0);

    // Closing its input makes the sqlite3 shell reach the end of its commands and exit, which ends
    // the open transaction.
    holder.closeWriteChannel(); // the lock goes with the process
    ASSERT_TRUE(holder.waitForFinished(10000));
    // No key is pressed: the next retry writes the text.
    advance(EditorBloc::retryEvery + 100ms);
    EXPECT_TRUE(eventually([&] { return bloc->state().saveStatus == SaveStatus::Saved; }));
    EXPECT_FALSE(bloc->state().saveFailure);
    EXPECT_TRUE(fileText(docPath).contains(u"Before the lock. Typed while locked."_s));
    EXPECT_EQ(journalRows(u"flushed = 0"_s), 0);
}

// With both the file and the journal refusing writes, the editor holds the one copy of the text.
// An open must then give up and leave the document, its text and the Failed status as they were,
// with a single notice that says so.
TEST_F(EditorBlocTest, OpenKeepsDocumentThatCouldNotBeSaved)
{
    const QString other = await(binder.createDocument());
    open(docId);
    const QString title = bloc->state().title;
    // The trigger alone would not be enough, since a save still writes the file when the journal
    // fails. Both ways out have to be blocked.
    failPaths->append(u"text/"_s + docId + u".md"_s);
    journalFails();
    type(u"Precious words"_s);
    await(bloc->flushNow());
    ASSERT_EQ(bloc->state().saveStatus, SaveStatus::Failed);

    std::vector<QString> notices;
    auto sub = bloc->listen([&](const EditorState &s) {
        if (s.notice)
            notices.push_back(*s.notice);
    });
    // Asking for the same document again would also replace the editor's text, so it is held back
    // in the same way as a move to another one.
    for (const QString &target : {other, docId}) { // another document, and a reload
        SCOPED_TRACE(target.toStdString());
        notices.clear();
        bloc->add(request(target));
        waitFor([&] { return !notices.empty(); });
        idle();
        EXPECT_EQ(bloc->state().docId, docId);
        EXPECT_EQ(bloc->state().status, EditorStatus::Ready);
        EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Failed);
        EXPECT_TRUE(plain(*bloc->current()).contains(u"Precious words"_s));
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices.front(),
                  u"Couldn't save \u201c"_s + title + u"\u201d, so it stays open. Press Retry, then try again."_s);
        EXPECT_FALSE(bloc->state().notice);
    }

    // Whoever awaits a reload must get an answer even when the open behind it was given up.
    await(bloc->reload(docId)); // ends although the reopen did not happen
    EXPECT_EQ(bloc->state().status, EditorStatus::Ready);
    EXPECT_TRUE(plain(*bloc->current()).contains(u"Precious words"_s));

    // Once the journal can be written the open goes on, and the text comes
    // back as the recovery offer of the document it left.
    journalWorks();
    // The file still refuses writes at this point, so it is the journal row, counted below, that
    // lets the holder leave the document. The path is freed only afterwards, before the document
    // is opened again.
    open(other);
    EXPECT_EQ(journalRows(u"flushed = 0"_s), 1);
    failPaths->clear();
    open(docId);
    ASSERT_TRUE(bloc->state().recovery);
    EXPECT_TRUE(plain(*bloc->state().recovery).contains(u"Precious words"_s));
}

// Capitals for a character cue belong to the file's form and are applied on writing, not in the
// editor. The typed letters therefore outlast undo, redo, a save and a colour reopen, and give way
// only when the file is read again.
TEST_F(EditorBlocTest, ACueKeepsItsTypedLettersWhileItsFileHoldsCapitals)
{
    const data::ProjectSummary script = await(projects.create(u"Play"_s, format::ProjectType::Screenplay));
    await(session.open(script));
    const QString id = *script.lastDocId;
    const QString path = script.path + u"/text/"_s + id + u".fountain"_s;
    const QString amy = await(plan.createCodexEntry(u"character"_s, u"Amy"_s));
    await(documents.save(id, format::DocumentText({para(u"cue001"_s, u"AMY"_s, format::ParagraphKind::Character),
                                                   para(u"dlg001"_s, u"Hello."_s, format::ParagraphKind::Dialogue)})));
    open(id);
    ASSERT_TRUE(bloc->state().isScript);
    const auto cue = [&] { return bloc->current()->paragraphs().first().plainText(); };
    bloc->state().ops->restoreCaret(u"cue001"_s, 3);
    type(u"x"_s);
    settle();
    bloc->state().ops->restoreCaret(u"dlg001"_s, 6);
    type(u" There."_s); // the caret has left the cue: still as typed
    settle();
    ASSERT_EQ(cue(), u"AMYx"_s);

    // Undo walks back the writer's steps only, to the opened text, and redo
    // brings them back.
    bloc->add(EditorUndoRequested{});
    settle();
    EXPECT_EQ(plain(*bloc->current()), u"AMYx\nHello."_s);
    // The limit of 10 turns an undo that never runs out into a failed check below instead of an
    // endless loop.
    for (int i = 0; i < 10 && bloc->state().canUndo; ++i) {
        bloc->add(EditorUndoRequested{});
        settle();
    }
    EXPECT_EQ(cue(), u"AMY"_s);
    EXPECT_FALSE(bloc->state().canUndo);
    for (int i = 0; i < 10 && bloc->state().canRedo; ++i) {
        bloc->add(EditorRedoRequested{});
        settle();
    }
    ASSERT_EQ(plain(*bloc->current()), u"AMYx\nHello. There."_s);

    // Saved: the file has capitals, the editor what was typed.
    advance(1300ms);
    ASSERT_TRUE(eventually([&] { return bloc->state().saveStatus == SaveStatus::Saved; }));
    EXPECT_TRUE(fileText(path).startsWith(u"AMYX [[p:cue001]]\nHello. There. [[p:dlg001]]"_s))
        << fileText(path).toStdString();
    EXPECT_EQ(cue(), u"AMYx"_s);
    EXPECT_EQ(bloc->state().docRevision, 1); // not reopened from the file

    // A reopen for new codex colours keeps them too, with nothing to save.
    await(plan.updateCodexEntry(amy, [](const format::CodexEntry &e) { return e.withColor(0xFF112233u); }));
    eventually([&] { return bloc->state().docRevision > 1 && bloc->state().status == EditorStatus::Ready; });
    ASSERT_EQ(bloc->state().docRevision, 2);
    EXPECT_EQ(cue(), u"AMYx"_s);
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    // The caret stands at the end of the dialogue: "Hello." has 6 characters and " There." adds 7,
    // which makes 13.
    EXPECT_EQ(bloc->state().ops->caretForResume(), std::make_pair(u"dlg001"_s, 13));

    // The next open reads the file's form.
    await(bloc->reload(id));
    EXPECT_EQ(bloc->state().docRevision, 3);
    EXPECT_EQ(plain(*bloc->current()), u"AMYX\nHello. There."_s);
}

// Two opens start from the same document and finish in the opposite order. The one that finishes
// last wins, and text typed before and after the race must land in the document it was typed into
// and in no other.
TEST_F(EditorBlocTest, RacingOpensEndWithTheOneFinishingLast)
{
    const QString slow = await(binder.createDocument());
    const QString fast = await(binder.createDocument());
    open(docId);
    type(u"Alpha words"_s);
    // The read of this document's AI marks waits at the gate, so the open requested first is
    // overtaken by the second.
    aiMarks.slowDoc = slow;
    bloc->add(request(slow));
    bloc->add(request(fast));
    waitFor([&] { return bloc->state().docId == fast && bloc->state().status == EditorStatus::Ready; });
    ASSERT_EQ(bloc->state().docId, fast);
    EXPECT_EQ(bloc->state().previousDocId, docId);
    aiMarks.gate.open();
    waitFor([&] { return bloc->state().docId == slow; });
    settle();
    EXPECT_EQ(bloc->state().docId, slow);
    EXPECT_EQ(bloc->state().status, EditorStatus::Ready);
    EXPECT_TRUE(fileText(docPath).contains(u"Alpha words"_s));
    // The words typed before the race belong to the first document. Neither newcomer may have
    // taken them over while the holder was changing documents.
    for (const QString &id : {slow, fast})
        EXPECT_FALSE(plain(await(documents.load(id)).text).contains(u"Alpha"_s)) << id.toStdString();
    type(u"Slow words"_s);
    await(bloc->flushNow());
    EXPECT_TRUE(plain(await(documents.load(slow)).text).contains(u"Slow words"_s));
    EXPECT_FALSE(plain(await(documents.load(fast)).text).contains(u"Slow"_s));
    EXPECT_FALSE(fileText(docPath).contains(u"Slow"_s));
}

// A close asked for in the middle of a save must let that save finish, and after it no timer may
// write again.
TEST_F(EditorBlocTest, CloseDuringSaveWaitsForItAndStartsNoOther)
{
    open(docId);
    type(u"In flight"_s);
    bool closed = false;
    // Starts as true so that the check below also fails if the hook never ran. The hook then
    // stores whether the close had already ended while the save was still going on.
    bool closedInside = true;
    bloc->afterJournalHook = [&] {
        closeAndNote(bloc.get(), &closed);
        closedInside = closed;
    };
    advance(1300ms);
    waitFor([&] { return closed; });
    EXPECT_FALSE(closedInside);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(fileText(docPath).contains(u"In flight"_s));
    const QByteArray file = sha256(docPath);
    bloc->state().ops->insertText(u" later"_s);
    advance(2000ms);
    EXPECT_EQ(sha256(docPath), file);
    // TearDown closes the editor once more after this, so both a flush and a second close have to
    // complete on a closed holder.
    await(bloc->flushNow()); // completes after close
}

// Only a change of codex colours causes a reopen; a new note changes the plan but not the colours,
// and the revision stays. The reopen is a plain one: the caret set at the start and the scroll of
// 240 are dropped for the end of the text, offset 5 in "Last.", and scroll 0.
TEST_F(EditorBlocTest, CodexColourChangeReopensAtTheEnd)
{
    const QString amy = await(plan.createCodexEntry(u"character"_s, u"Amy"_s));
    await(documents.save(docId, format::DocumentText({para(u"kkkk01"_s, u"First."_s), para(u"kkkk02"_s, u"Last."_s)})));
    open(docId);
    bloc->state().ops->restoreCaret(u"kkkk01"_s, 0);
    bloc->add(EditorScrolled{240.0});
    settle();
    const int revision = bloc->state().docRevision;

    await(plan.createNote(u"A note"_s)); // a plan change with the same colours
    settle(200);
    EXPECT_EQ(bloc->state().docRevision, revision);

    await(plan.updateCodexEntry(amy, [](const format::CodexEntry &e) { return e.withColor(0xFF112233u); }));
    waitFor([&] { return bloc->state().docRevision > revision; });
    settle();
    EXPECT_EQ(bloc->state().docRevision, revision + 1);
    EXPECT_EQ(bloc->state().initialScroll, 0.0);
    EXPECT_EQ(bloc->state().ops->caretForResume(), std::make_pair(u"kkkk02"_s, 5));
}

// The reopen a codex colour change causes replaces the editor; what the
// writer types into it while the reopen reads the stores is carried over
// with the new colours, not dropped.
TEST_F(EditorBlocTest, AnEditDuringACodexColourReopenIsKept)
{
    const QString amy = await(plan.createCodexEntry(u"character"_s, u"Amy"_s));
    await(documents.save(docId, format::DocumentText({para(u"kkkk01"_s, u"First."_s), para(u"kkkk02"_s, u"Last."_s)})));
    open(docId);
    bloc->state().ops->restoreCaret(u"kkkk01"_s, 5);
    ASSERT_TRUE(SpeakerOps(*bloc->state().ops).tagSpeakerAtCaret(amy, defaultSpeakerColour));
    await(bloc->flushNow());
    // Holding the old operations keeps them alive after the reopen has replaced them in the state,
    // and lets the test type into them while the reopen is still loading.
    const std::shared_ptr<EditorOps> before = bloc->state().ops;
    const int revision = bloc->state().docRevision;

    aiMarks.slowDoc = docId; // the reopen waits here until the gate opens
    await(plan.updateCodexEntry(amy, [](const format::CodexEntry &e) { return e.withColor(0xFF112233u); }));
    waitFor([&] { return bloc->state().status == EditorStatus::Loading; });
    ASSERT_EQ(bloc->state().status, EditorStatus::Loading);
    before->restoreCaret(u"kkkk02"_s, 4);
    before->insertText(u" word"_s);
    waitFor([&] {
        aiMarks.gate.open(); // again until the reopen has reached it
        return bloc->state().docRevision > revision && bloc->state().status == EditorStatus::Ready;
    });

    const std::shared_ptr<EditorOps> after = bloc->state().ops;
    ASSERT_NE(after, before);
    EXPECT_EQ(plain(*bloc->current()), u"First.\nLast word."_s);
    // The caret was at 4, before the full stop of "Last.", and " word" added 5, giving 9. An edit
    // made during the reopen brings its caret along instead of leaving it at the end.
    EXPECT_EQ(after->caretForResume(), std::make_pair(u"kkkk02"_s, 9));
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Dirty);
    // The speaker mark came along, in the new colour.
    const QList<data::SpeakerSpan> speakers = SpeakerOps(*after).collectSpeakers(*bloc->state().mapping);
    ASSERT_EQ(speakers.size(), 1);
    EXPECT_EQ(speakers.first().speaker, amy);
    // Left empty until a speaker mark is found, so a lost mark fails the comparison just as an old
    // colour would.
    std::optional<quint32> colour;
    for (const kit::AttributionStretch &st : after->document().nodeAt(0).text.stretches())
        for (const kit::Attribution &a : st.attributions)
            if (const auto *speaker = a.as<SpeakerAttribution>())
                colour = speaker->color();
    EXPECT_EQ(colour, 0xFF112233u);
    await(bloc->flushNow());
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    EXPECT_EQ(plain(await(documents.load(docId)).text), u"First.\nLast word."_s);
}

// Each kind of damage must stop the open before the editor is Ready and give one notice naming the
// file at fault.
TEST_F(EditorBlocTest, DamagedMarkStoresStopTheOpenAndSayWhich)
{
    struct Case
    {
        const char *name;
        QString file;
        QByteArray content;
    };
    // Well-formed JSON with a start of 99999999999, far beyond the largest 32-bit int, 2147483647.
    // It must be refused as damage rather than cut down to some other position.
    const QByteArray beyond = "{\"documents\": {\"" + docId.toUtf8()
                              + "\": [{\"para\": \"aaaa01\", \"start\": 99999999999, \"end\": 3, \"speaker\": \"x\"}]}}";
    const QList<Case> cases{
        {"damaged speakers", u"speakers.json"_s, "{ not json"},
        {"damaged spoken", u"spoken.json"_s, "[1, 2"},
        {"span beyond the int range", u"speakers.json"_s, beyond},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(project.path).mkpath(u"meta"_s);
        // Removes the damage of the case before, which would otherwise stop the open below. Each
        // case then starts from a Ready document and spoils one store after it.
        QDir(project.path).remove(u"meta/speakers.json"_s);
        QDir(project.path).remove(u"meta/spoken.json"_s);
        open(docId);
        QFile f(project.path + u"/meta/"_s + c.file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        std::vector<QString> notices;
        auto sub = bloc->listen([&](const EditorState &s) {
            if (s.notice)
                notices.push_back(*s.notice);
        });
        bloc->add(request(docId));
        waitFor([&] { return !notices.empty(); });
        EXPECT_EQ(bloc->state().status, EditorStatus::Loading);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_TRUE(notices.front().contains(c.file)) << notices.front().toStdString();
    }
}

// A saved position may no longer fit the text. If its paragraph is gone the caret goes to the end
// of the document, offset 4 in "End."; if only the offset is too large it stops at the end of that
// paragraph, so 999 becomes 10 in "Ten chars.".
TEST_F(EditorBlocTest, ResumeCursorOutOfRangeGoesToTheEnd)
{
    await(documents.save(docId, format::DocumentText({para(u"llll01"_s, u"Ten chars."_s), para(u"llll02"_s, u"End."_s)})));
    struct Case
    {
        const char *name;
        QString paragraph;
        int offset;
        std::pair<QString, int> expected;
    };
    const QList<Case> cases{
        {"paragraph gone", u"gone01"_s, 3, {u"llll02"_s, 4}},
        {"offset past the paragraph", u"llll01"_s, 999, {u"llll01"_s, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int revision = bloc->state().docRevision;
        bloc->add(EditorOpenRequested{docId, true, data::CursorPosition{c.paragraph, c.offset}, 0.0});
        waitFor([&] { return bloc->state().docRevision > revision; });
        EXPECT_EQ(bloc->state().ops->caretForResume(), c.expected);
    }
}

// The resume position rides in the save's own commit; it must still be the
// caret of the text saved, save after save.
TEST_F(EditorBlocTest, ASaveStoresTheCaretItSavedAt)
{
    await(documents.save(docId, format::DocumentText({para(u"rrrr01"_s, u"One."_s), para(u"rrrr02"_s, u"Two."_s)})));
    open(docId);
    // Reads the three columns as one string. In SQL a null in any of them makes the whole result
    // null, which comes back as empty text and fails the comparison.
    const auto stored = [&] {
        return sqlite3(dbFile, u"SELECT last_doc_id || ' ' || last_cursor_para || ' ' || last_cursor_offset FROM "
                               "projects WHERE id = '"_s
                                   + project.id + u"';"_s)
            .trimmed();
    };
    type(u" More"_s);
    await(bloc->flushNow());
    ASSERT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    // The open put the caret at the end of "Two.", offset 4, and " More" moved it by 5 to 9. The
    // next save must store 10, not repeat the 9 of the save before.
    EXPECT_EQ(stored(), docId + u" rrrr02 9"_s);

    type(u"!"_s);
    await(bloc->flushNow());
    EXPECT_EQ(stored(), docId + u" rrrr02 10"_s);
}

// The previous document is remembered within one project only. Text still unsaved when the project
// changes is not written to the old file by the next open; the clock stands still, so autosave
// plays no part.
TEST_F(EditorBlocTest, OpeningInAnotherProjectClearsPreviousAndSavesNothing)
{
    const QString other = await(binder.createDocument());
    open(other);
    open(docId);
    ASSERT_EQ(bloc->state().previousDocId, other);
    const QByteArray file = sha256(docPath);
    type(u"Left behind"_s);
    const data::ProjectSummary second = await(projects.create(u"Second"_s, format::ProjectType::Novel));
    await(session.open(second));
    settle();
    EXPECT_FALSE(bloc->state().previousDocId); // the project change already forgets it
    open(*second.lastDocId);
    EXPECT_FALSE(bloc->state().previousDocId);
    EXPECT_EQ(sha256(docPath), file);
}

TEST_F(EditorBlocTest, DiscardKeepsTheEditorTextAndAJournalEqualToTheFileIsNotOffered)
{
    open(docId);
    type(u"Saved words"_s);
    await(bloc->flushNow());
    // Writes to the journal past the holder, to leave an unflushed row that says nothing the file
    // does not.
    await(documents.journal(docId, *bloc->current())); // the same text as the file
    const int revision = bloc->state().docRevision;
    bloc->add(request(docId));
    ASSERT_TRUE(eventually([&] {
        return bloc->state().docRevision > revision && bloc->state().status == EditorStatus::Ready;
    }));
    EXPECT_FALSE(bloc->state().recovery);

    type(u" and more"_s);
    advanceToJournal();
    await(bloc->reload(docId));
    ASSERT_TRUE(bloc->state().recovery);
    // Typed after the offer was made, so it belongs to neither the file nor the journal.
    // Discarding the offer deletes the journalled text and must leave this alone.
    type(u"Kept"_s);
    bloc->add(EditorRecoveryResolved{false});
    EXPECT_TRUE(eventually([&] { return !bloc->state().recovery && journalRows(u"flushed = 0"_s) == 0; }));
    EXPECT_TRUE(plain(*bloc->current()).contains(u"Kept"_s));
    EXPECT_FALSE(plain(*bloc->current()).contains(u"and more"_s));
}

// Marks whose paragraph has gone are still shown after the open, two of them here; the save drops
// them from the state and from the store together.
TEST_F(EditorBlocTest, SavePrunesAiMarksOfParagraphsGone)
{
    await(documents.save(docId, format::DocumentText({para(u"mmmm01"_s, u"Kept."_s)})));
    aiMarks.marks[docId] = {u"mmmm01"_s, u"gone01"_s};
    open(docId);
    EXPECT_EQ(bloc->state().aiMarks.size(), 2);
    type(u" More."_s);
    await(bloc->flushNow());
    EXPECT_EQ(bloc->state().aiMarks, QSet<QString>{u"mmmm01"_s});
    EXPECT_EQ(aiMarks.marks.value(docId), QSet<QString>{u"mmmm01"_s});
}

// AI marks are an extra on top of the text, so a store that fails must not block the open or the
// insert. The mark for the inserted text still appears in the state.
TEST_F(EditorBlocTest, AiMarksStoreFailuresAreNotReported)
{
    aiMarks.marks[docId] = {u"nnnn01"_s};
    aiMarks.failure = u"The marks store is damaged."_s;
    await(documents.save(docId, format::DocumentText({para(u"nnnn01"_s, u"Line."_s)})));
    open(docId); // a failed read counts as no marks
    EXPECT_TRUE(bloc->state().aiMarks.isEmpty());
    bloc->state().ops->restoreCaret(u"nnnn01"_s, 5);
    ASSERT_TRUE(bloc->insertAiTextAtCaret(true, u"Added."_s));
    settle();
    EXPECT_EQ(bloc->state().aiMarks.size(), 1); // emitted all the same
    EXPECT_EQ(bloc->state().status, EditorStatus::Ready);
}

// A caller waiting on a flush when the holder is destroyed goes on (nothing
// is left suspended), and the next holder opens the document as saved or
// journalled.
TEST_F(EditorBlocTest, AFlushStillWaitingWhenTheHolderGoesEnds)
{
    open(docId);
    type(u"Before the end."_s);
    // The flush has started but is suspended, as the next check confirms, so the holder is
    // destroyed with a caller still waiting on it.
    QCoro::Task<void> flushing = bloc->flushNow();
    ASSERT_FALSE(flushing.isReady());
    bloc.reset();
    EXPECT_TRUE(eventually([&] { return flushing.isReady(); }));
    // TearDown closes whatever holder is in place, so a new one is needed. It is built over the
    // same repositories, and its open shows that the project was left in a state that can be read.
    bloc = std::make_unique<EditorBloc>(aiMarks, binder, documents, plan, session, projects, clock);
    open(docId);
}
