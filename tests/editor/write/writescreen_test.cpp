// The Write screen, offscreen (and its voice-mode keys also on xcb under
// Xvfb), over a real project, the real editor, settings and plan notes
// holders, a router, a dictation double and the neighbours' doubles; every
// control found by its key.

#include "writefixture.h"

#include "scriptedreading.h"

#include "common/state/cubit.h"
#include "editor/scriptops.h"
#include "editor/ui/keyboardrow.h"
#include "editor/ui/readaloudtoggle.h"
#include "editor/ui/scenenav.h"
#include "editor/ui/scriptbar.h"
#include "editor/ui/writeheader.h"
#include "editor/ui/writeoverflowmenu.h"
#include "editor/ui/writescreen.h"
#include "narration/readaloudcubit.h"
#include "shell/ui/router.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

using namespace writetest;

namespace {

using dictation::DictationState;
using dictation::DictationStatus;

// Dictation that records the events it is sent and follows them as the
// holder would: a stop pauses and clears the partial text, a mode change
// sets the mode, a start listens.
class FakeDictationBloc : public dictation::DictationBlocPort, public Cubit<DictationState>
{
public:
    FakeDictationBloc() : Cubit(DictationState{}) {}
    const DictationState &dictationState() const override { return state(); }
    Subscription listenDictation(std::function<void(const DictationState &)> l) override
    {
        return listen(std::move(l));
    }
    // Works on a copy of the state and emits it once at the end, so a listener sees the changes of
    // one event together, for example Paused and the cleared partial text after a stop. The
    // event's name is logged before that emit.
    void addDictation(dictation::DictationEvent e) override
    {
        DictationState next = state();
        if (std::holds_alternative<dictation::DictationStopRequested>(e)) {
            events << u"stop"_s;
            next.status = DictationStatus::Paused;
            next.partial.clear();
        } else if (const auto *mode = std::get_if<dictation::DictationModeSet>(&e)) {
            events << (mode->voiceMode ? u"voice on"_s : u"voice off"_s);
            next.voiceMode = mode->voiceMode;
        } else {
            // Anything that is neither a stop nor a mode change lands here and is logged as
            // "start". A further event type would need its own branch above to be told apart.
            events << u"start"_s;
            next.status = DictationStatus::Listening;
        }
        emitState(next);
    }
    // Stages a state without logging an event, so that events still holds only what the screen
    // itself sent.
    void set(const std::function<void(DictationState &)> &change)
    {
        DictationState next = state();
        change(next);
        emitState(next);
    }
    // Filled by addDictation alone, in order of arrival. Tests compare the whole list, so an extra
    // or swapped event fails them too.
    QStringList events;
};

class WriteScreenTest : public WriteTest
{
protected:
    void SetUp() override
    {
        WriteTest::SetUp();
        providers.provide(router);
        providers.provide(projects);
        providers.provide<dictation::DictationBlocPort>(dictation);
        // Voice starts off, so a test that needs the mic slot, the help key or voice mode turns it
        // on itself.
        settings.setVoice(false);
        // At this width the header shows its Read aloud button. The narrow window test shrinks the
        // window to 700 before mounting and goes through the overflow menu instead.
        window.resize(900, 640);
    }
    void TearDown() override
    {
        // The screen goes first, while the window and the holders it was built over are still up.
        // A test that never mounted one has a null pointer here, and deleting null does nothing.
        delete screen.data();
        WriteTest::TearDown();
    }

    // The screen filling the window, after the open document's first frame.
    WriteScreen *mountScreen()
    {
        // Removes the screen of an earlier mount, so a test can mount again in each round of a
        // loop. Widgets kept from the old screen dangle after this and have to be looked up again.
        delete screen.data();
        screen = new WriteScreen(&window);
        screen->setGeometry(0, 0, window.width(), window.height());
        screen->show();
        // Only a Ready document has an editor view to wait for. In another status, such as before
        // the first open, the condition holds at once and the call doesn't run into the wait's
        // limit.
        waitFor([&] {
            return bloc->state().status != EditorStatus::Ready
                   || (screen->editorView() && screen->editorView()->isReady());
        });
        settle(20);
        return screen;
    }
    template<typename T = QWidget>
    T *key(const QString &name) const
    {
        // Looks a control up by object name and type. Null means no screen is mounted, or no such
        // control exists, or it has another type. Tests use a null key to say that a control was
        // not built at all, which is stricter than shown() being false.
        return screen ? screen->findChild<T *>(name) : nullptr;
    }
    bool shown(const QString &name) const
    {
        const QWidget *w = key(name);
        // Visibility is asked relative to the screen, so the answer doesn't depend on whether the
        // window around it is showing.
        return w && w->isVisibleTo(screen);
    }
    QString label(const QString &name) const
    {
        const auto *l = key<QLabel>(name);
        // A label that doesn't exist reads as an empty string, so comparing with the expected
        // words also fails when the label is missing.
        return l ? l->text() : QString();
    }
    void click(const QString &name)
    {
        auto *b = key<QAbstractButton>(name);
        // A failed assertion here leaves only this helper, not the calling test. The test runs on
        // with the failure recorded under the control's name.
        ASSERT_TRUE(b && b->isVisibleTo(screen)) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    QString text() const { return plain(*bloc->current()); }
    // The stored resume of the project: input mode, caret paragraph and offset.
    QString storedResume() const
    {
        // Reads the database file itself, so a value appears only once it has really been written;
        // callers wait for it. An example is "typed eeee01 5". The paragraph needs the coalesce,
        // because in SQL joining a null would turn the whole line into null.
        return sqlite3(dbFile, u"SELECT last_input_mode || ' ' || coalesce(last_cursor_para, '-') || ' ' || "
                               "last_cursor_offset FROM projects WHERE id = '"_s
                                   + project.id + u"';"_s);
    }
    // A key as the window system delivers it, shortcuts first.
    void systemKey(int k, Qt::KeyboardModifiers mods, const QString &text = {}, bool repeat = false)
    {
        // The window needs its native handle by now, as windowHandle() is null before that.
        QWindow *w = window.windowHandle();
        qt_handleKeyEvent(w, QEvent::KeyPress, k, mods, text, repeat);
        // The press is worked through before the release is sent. If the press moved the focus or
        // opened another document, the release goes to whatever has the keyboard by then.
        qApp->processEvents();
        qt_handleKeyEvent(w, QEvent::KeyRelease, k, mods, text, repeat);
        qApp->processEvents();
    }
    void voiceMode()
    {
        // Voice mode needs both halves: the setting, which alone only brings the mic controls, and
        // the dictation state. The state is staged with set(), so this leaves no event in the log.
        settings.setVoice(true);
        dictation.set([](DictationState &s) {
            s.voiceMode = true;
            s.status = DictationStatus::Listening;
        });
        settle();
    }
    // Gives the keyboard to a button of the header; false without one.
    bool focusHeader()
    {
        auto *header = screen->findChild<WriteHeader *>();
        if (!header)
            return false;
        // Only the first visible button that accepts focus is tried. The result says whether the
        // focus really arrived there once events had run.
        for (auto *b : header->findChildren<QAbstractButton *>())
            if (b->isVisibleTo(screen) && b->focusPolicy() != Qt::NoFocus) {
                b->setFocus(Qt::TabFocusReason);
                settle(10);
                return b->hasFocus();
            }
        return false;
    }
    // Three more scenes after the first, in the draft.
    QStringList scenes()
    {
        // Each document is created after the last one in the list, so the list is in scene order:
        // stepping forward from ids.at(0) leads to ids.at(1), and so on up to ids.at(3).
        QStringList ids{docId};
        for (int i = 0; i < 3; ++i)
            ids << await(binder.createDocument(ids.last()));
        return ids;
    }

    FakeDictationBloc dictation;
    // A QPointer, so it turns null when the screen is deleted, and key() and shown() then answer
    // null and false instead of touching a dead widget.
    QPointer<WriteScreen> screen;
    // The pages are bare widgets, because the tests look only at the path the router ends on. It
    // starts at /write, and the missing document's button has to bring it to /contents.
    shell::Router router{{shell::Route{u"/write"_s, [](const shell::RouteState &) { return new QWidget; }},
                          shell::Route{u"/contents"_s, [](const shell::RouteState &) { return new QWidget; }}},
                         [](shell::NavigationShell &nav) { return nav.view(); },
                         {shell::Route{u"/history"_s, [](const shell::RouteState &) { return new QWidget; }}},
                         u"/write"_s};
};

TEST(WriteScreenTexts, CountsRecoveryAndEngineLabel)
{
    struct Case
    {
        int words;
        std::optional<int> target;
        int today;
        bool script;
        int pages;
        QString shows;
    };
    // A session target replaces the total: 20000 words with 500 wanted and 1234 written today
    // gives "1,234 of 500 words today", not capped at the target. A script ignores both words and
    // target and shows pages. Zero and one page read alike, and the page count has no thousands
    // separator.
    const QList<Case> cases{
        {0, {}, 0, false, 0, u"0 words"_s},
        {1, {}, 0, false, 0, u"1 word"_s},
        {2, {}, 0, false, 0, u"2 words"_s},
        {1234, {}, 0, false, 0, u"1,234 words"_s},
        {1234567, {}, 0, false, 0, u"1,234,567 words"_s},
        {20000, 500, 1234, false, 0, u"1,234 of 500 words today"_s},
        {7, 1000000, 0, false, 0, u"0 of 1,000,000 words today"_s},
        {5000, {}, 0, true, 0, u"About a page"_s},
        {5000, {}, 0, true, 1, u"About a page"_s},
        {5000, 500, 70, true, 2, u"About 2 pages"_s},
        {5000, {}, 0, true, 1234, u"About 1234 pages"_s},
    };
    for (const Case &c : cases) {
        EditorState s;
        s.wordCount = c.words;
        s.sessionTarget = c.target;
        s.wordsToday = c.today;
        s.isScript = c.script;
        s.scriptPages = c.pages;
        EXPECT_EQ(countText(s), c.shows) << c.words;
    }
    EXPECT_EQ(groupedDigits(7), u"7"_s);
    EXPECT_EQ(groupedDigits(100000), u"100,000"_s);
    EXPECT_EQ(groupedDigits(-1234), u"-1,234"_s);
    // The lowest qint64 has no positive counterpart, since its magnitude is one more than the
    // highest value. Grouping that simply negated the number first would overflow here.
    EXPECT_EQ(groupedDigits(std::numeric_limits<qint64>::min()), u"-9,223,372,036,854,775,808"_s);

    EXPECT_EQ(recoveryText(1), u"Recover 1 unsaved word from the last session?"_s);
    // Unlike the status line, the banner's count is not grouped: 1234 stays without a comma.
    EXPECT_EQ(recoveryText(1234), u"Recover 1234 unsaved words from the last session?"_s);

    // One state gathers fields step by step, and each step must win over those before it: the
    // engine's label over the plain word, a refused microphone over the label, and a notice over
    // the refusal.
    DictationState d;
    EXPECT_EQ(engineText(d), u"Dictation"_s);
    d.engineLabel = u"Cloud"_s;
    EXPECT_EQ(engineText(d), u"Cloud"_s);
    d.status = DictationStatus::PermissionDenied;
    EXPECT_EQ(engineText(d), u"Microphone blocked"_s);
    d.notice = u"Download a dictation engine"_s;
    EXPECT_EQ(engineText(d), u"Download a dictation engine"_s);
}

TEST(WriteScreenTexts, OnlyKeysWithAPrintableFirstCharacterCarryOne)
{
    struct Case
    {
        QString text;
        bool repeat;
        bool carries;
    };
    // The control characters lie below U+0020 and from U+007F to U+009F, so the list tests both
    // ends of the upper range and U+00A0, the no-break space, as the first character that counts
    // again. A repeated "a" carries nothing although its text is printable.
    const QList<Case> cases{
        {u"a"_s, false, true},
        {u"\u00e9"_s, false, true},
        {u" "_s, false, true},
        {u"\u00a0"_s, false, true},
        {u"a"_s, true, false},
        {u""_s, false, false},
        {u"\r"_s, false, false},
        {u"\u001b"_s, false, false},
        {u"\u007f"_s, false, false},
        {u"\u0080"_s, false, false},
        {u"\u009f"_s, false, false},
    };
    for (const Case &c : cases) {
        // The key code is the same for every case, so only the text and the repeat flag can decide
        // the outcome.
        const QKeyEvent e(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, c.text, c.repeat);
        EXPECT_EQ(carriesCharacter(e), c.carries) << c.text.toStdString() << (c.repeat ? " repeated" : "");
    }
}

TEST_F(WriteScreenTest, StatusLineFollowsTypingWithoutRebuildingTheFrame)
{
    write({para(u"aaaa01"_s, u"One two three"_s)});
    open(docId);
    mountScreen();
    EXPECT_EQ(screen->objectName(), u"write.screen"_s);
    EXPECT_EQ(label(u"write.wordCount"_s), u"3 words"_s);
    EXPECT_TRUE(shown(u"doc-"_s + QString::number(bloc->state().docRevision)));
    // Both counters are read after the first build, so the checks below see only what the typing
    // added.
    const int frames = screen->frameBuilds();
    const int lines = screen->statusBuilds();
    // "One two three" has 13 characters, so this is its end. The three words typed add 5, 5 and 4
    // more, which makes 27, the end of the selection that empties the document below.
    caret(u"aaaa01"_s, 13);
    for (const QString &word : {u" four"_s, u" five"_s, u" six"_s})
        type(word);
    settle();
    EXPECT_EQ(label(u"write.wordCount"_s), u"6 words"_s);
    EXPECT_EQ(screen->frameBuilds(), frames);
    // How often the line was rebuilt is left open; it only has to have happened, while the frame's
    // count must not move at all.
    EXPECT_GT(screen->statusBuilds(), lines);

    // Emptied, the frame is built again once, for the hint.
    select(u"aaaa01"_s, 0, 27);
    QTest::keyClick(screen->editorFocus(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(screen->frameBuilds(), frames + 1);
    EXPECT_EQ(label(u"write.wordCount"_s), u"0 words"_s);
    EXPECT_TRUE(shown(u"write.emptyHint"_s));
}

TEST_F(WriteScreenTest, RecoveryBannerReachesTheHolder)
{
    struct Case
    {
        QString typed;
        bool recover;
        QString banner;
    };
    const QList<Case> cases{
        {u"Word"_s, true, u"Recover 1 unsaved word from the last session?"_s},
        {u"Two words"_s, false, u"Recover 2 unsaved words from the last session?"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // A document of its own, so the first case's journal is not the second's.
        const QString id = await(binder.createDocument());
        const QString path = project.path + u"/text/"_s + id + u".md"_s;
        await(documents.save(id, format::DocumentText({para(u"bbbb01"_s, u"Draft"_s)})));
        open(id);
        mountScreen();
        // With nothing in the journal yet there must be no banner, so the one awaited below can
        // only come from the text typed next.
        EXPECT_FALSE(shown(u"write.recovery"_s));
        // Covers the whole of "Draft", so the typed text is all the document holds and the
        // banner's count is exact: one word for "Word", two for "Two words".
        select(u"bbbb01"_s, 0, 5);
        type(c.typed); // in place of the draft
        advance(400ms); // journalled, not saved
        open(id);       // the file lacks it: offered back
        waitFor([&] { return shown(u"write.recovery"_s); });
        ASSERT_TRUE(shown(u"write.recovery"_s));
        EXPECT_EQ(label(u"write.recovery.text"_s), c.banner);
        click(c.recover ? u"write.recovery.recover"_s : u"write.recovery.discard"_s);
        // The answer goes through the holder, so the test waits until the offer is gone and the
        // document is ready again before it looks at the screen or the file.
        waitFor([&] { return !bloc->state().recovery && bloc->state().status == EditorStatus::Ready; });
        settle();
        EXPECT_FALSE(shown(u"write.recovery"_s));
        // One comparison covers both answers: recovered text has to be in the file, discarded text
        // must not be.
        EXPECT_EQ(fileText(path).contains(c.typed), c.recover);
    }
}

// The banner says what is true of the failure: the journal's promise only
// while the journal holds the text, the cause's own sentence after it; it
// stays while the writes fail and goes once one went through, by "Retry" or
// by the holder's own retry without a key.
TEST_F(WriteScreenTest, SaveFailedBannerTellsTheTruthUntilASaveGoesThrough)
{
    struct Case
    {
        const char *name;
        bool journalToo;
        bool byRetryButton;
        QString banner;
    };
    const Case cases[] = {
        {"the file only, retried by the button", false, true,
         u"Couldn't save. Your text is safe in the recovery journal. The disk is full."_s},
        {"the file and the journal, retried by itself", true, false,
         u"Couldn't save: the disk is full. Tolvi keeps your text open here; free some space and it saves by "
         "itself. The disk is full."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write({para(u"cccc01"_s, u"Start"_s)});
        open(docId);
        mountScreen();
        // Makes writes of this one document's file fail. The journal goes on working unless the
        // case breaks it as well, and that decides which promise the banner may make.
        failPaths->append(u"text/"_s + docId + u".md"_s);
        if (c.journalToo)
            journalFails();
        caret(u"cccc01"_s, 5);
        type(u" kept"_s);
        advance(1300ms);
        // Waits for the label as well as the status, because the banner's words also depend on how
        // the journal fared.
        waitFor([&] { return bloc->state().saveStatus == SaveStatus::Failed && label(u"write.saveFailed.text"_s) == c.banner; });
        ASSERT_TRUE(shown(u"write.saveFailed"_s));
        EXPECT_EQ(label(u"write.saveFailed.text"_s), c.banner);

        // Still failing: the banner stays.
        click(u"write.saveFailed.retry"_s);
        idle();
        EXPECT_TRUE(shown(u"write.saveFailed"_s));

        // The cause is lifted before the retry. Until then every attempt fails, as the press of
        // the button just above has shown.
        failPaths->clear();
        if (c.journalToo)
            journalWorks();
        // The button asks for a save at once. Without it nothing is pressed, and the clock is
        // moved on by retryEvery so that the holder's own retry comes due.
        if (c.byRetryButton)
            click(u"write.saveFailed.retry"_s);
        else
            advance(EditorBloc::retryEvery);
        idle();
        waitFor([&] { return bloc->state().saveStatus == SaveStatus::Saved; });
        EXPECT_FALSE(shown(u"write.saveFailed"_s));
        EXPECT_TRUE(fileText(docPath).contains(u"Start kept"_s));
    }
}

TEST_F(WriteScreenTest, LoadingAndMissingShowNoStatusLineOrRows)
{
    mountScreen();
    // Loading this document is held at the gate, so the Loading state lasts until the test opens
    // it and can be examined at leisure.
    aiMarks.slowDoc = docId;
    // The request is sent straight to the holder, and the test itself waits for each status, since
    // here the states on the way to Ready matter.
    bloc->add(editortest::request(docId));
    waitFor([&] { return bloc->state().status == EditorStatus::Loading; });
    settle();
    EXPECT_TRUE(shown(u"write.loading"_s));
    for (const QString &k : {u"write.statusLine"_s, u"write.keyboardRow"_s, u"write.missing"_s})
        EXPECT_FALSE(shown(k)) << k.toStdString();
    EXPECT_FALSE(screen->findChild<ScriptBar *>());
    aiMarks.gate.open();
    waitFor([&] { return bloc->state().status == EditorStatus::Ready; });
    settle();
    EXPECT_FALSE(shown(u"write.loading"_s));
    EXPECT_TRUE(shown(u"write.statusLine"_s));
    EXPECT_TRUE(shown(u"write.keyboardRow"_s));

    // An id the project doesn't have ends in Missing. The editor view is then gone altogether, not
    // just hidden, so code that uses editorView() has to allow for null.
    bloc->add(editortest::request(u"nosuchid"_s));
    waitFor([&] { return bloc->state().status == EditorStatus::Missing; });
    settle();
    EXPECT_EQ(label(u"write.missing"_s), u"This document isn't here any more."_s);
    EXPECT_EQ(label(u"write.missing.trash"_s), u"It may be in the Trash."_s);
    EXPECT_FALSE(shown(u"write.statusLine"_s));
    EXPECT_FALSE(shown(u"write.keyboardRow"_s));
    EXPECT_FALSE(screen->editorView());
    EXPECT_EQ(key<QAbstractButton>(u"write.missing.openContents"_s)->text(), u"Open Contents"_s);
    click(u"write.missing.openContents"_s);
    EXPECT_EQ(router.path(), u"/contents"_s);
}

TEST_F(WriteScreenTest, EmptyHintAndTheKeyboardRowPerVoiceSetting)
{
    write({});
    open(docId);
    mountScreen();
    ASSERT_EQ(bloc->state().wordCount, 0);
    ASSERT_TRUE(shown(u"write.emptyHint"_s));
    EXPECT_EQ(key<EmptyHint>(u"write.emptyHint"_s)->text(), u"Start typing."_s);
    // The hint must let mouse events through, or a click on its words would not reach the text
    // area beneath it.
    EXPECT_TRUE(key<EmptyHint>(u"write.emptyHint"_s)->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(shown(u"kb.more"_s));
    // With voice off these two are not built at all, which is why the test looks for the controls
    // themselves and not for their visibility.
    EXPECT_FALSE(key(u"kb.help"_s));
    EXPECT_FALSE(key(u"kb.micSlot"_s));

    settings.setVoice(true);
    settle();
    EXPECT_EQ(key<EmptyHint>(u"write.emptyHint"_s)->text(), u"Start typing, or tap the mic and talk."_s);
    EXPECT_TRUE(shown(u"kb.help"_s));
    EXPECT_EQ(key(u"kb.help"_s)->accessibleName(), u"What can I say?"_s);
    EXPECT_TRUE(key(u"kb.micSlot"_s));

    // The words being recognised take the hint's place.
    dictation.set([](DictationState &s) { s.partial = u"once upon"_s; });
    settle();
    EXPECT_FALSE(shown(u"write.emptyHint"_s));
    dictation.set([](DictationState &s) { s.partial.clear(); });
    settle();
    EXPECT_TRUE(shown(u"write.emptyHint"_s));

    // A refused microphone: the row offers to ask again.
    dictation.set([](DictationState &s) { s.status = DictationStatus::PermissionDenied; });
    settle();
    ASSERT_TRUE(shown(u"kb.micAllow"_s));
    EXPECT_EQ(key<QAbstractButton>(u"kb.micAllow"_s)->text(), u"Microphone off \u00b7 Allow"_s);
    click(u"kb.micAllow"_s);
    // The list is compared whole: one press sends one start and nothing else. The double answers
    // by going to Listening, and with the refusal gone the row drops the button again.
    EXPECT_EQ(dictation.events, QStringList{u"start"_s});
    EXPECT_FALSE(key(u"kb.micAllow"_s));

    // The test didn't choose the id of the empty document's paragraph, so it takes it from the
    // editor's own caret.
    caret(bloc->state().ops->caret().nodeId, 0);
    type(u"Now"_s);
    settle();
    EXPECT_FALSE(shown(u"write.emptyHint"_s));
}

TEST_F(WriteScreenTest, AScriptShowsItsBarAboveTheKeyboardRowAndItsPages)
{
    // The script lives in a project of its own, so the session has to switch to that project
    // before its document can be opened.
    const auto script = await(projects.create(u"Play"_s, format::ProjectType::Screenplay));
    await(session.open(script));
    open(*script.lastDocId);
    mountScreen();
    ASSERT_TRUE(bloc->state().isScript);
    auto *bar = screen->findChild<ScriptBar *>();
    auto *row = screen->findChild<KeyboardRow *>();
    ASSERT_TRUE(bar && row);
    EXPECT_TRUE(bar->isVisibleTo(screen));
    // The bar and the row may have different parents, so both positions are mapped to the screen
    // before they are compared. A smaller y is higher up.
    EXPECT_LT(bar->mapTo(screen, QPoint()).y(), row->mapTo(screen, QPoint()).y());
    EXPECT_EQ(label(u"write.wordCount"_s), u"About a page"_s);

    // In voice mode neither row shows.
    voiceMode();
    // Looked up afresh and not through bar and row, because those widgets may have been deleted
    // when voice mode began.
    EXPECT_FALSE(screen->findChild<ScriptBar *>());
    EXPECT_FALSE(screen->findChild<KeyboardRow *>());
    EXPECT_TRUE(shown(u"write.engine"_s));
}

TEST_F(WriteScreenTest, NoticeShowsOnceAndItsActionAddsTheStrangers)
{
    struct Case
    {
        QStringList text;
        QString action;
        QStringList created;
    };
    // A single stranger is named on the action, several become "Add them". The expected names are
    // in the order the codex returns them, so Amy comes before Zed although Zed speaks first.
    const QList<Case> cases{
        {{u"\"Hi,\" said Marcus."_s}, u"Add Marcus"_s, {u"Marcus"_s}},
        {{u"\"Yo,\" said Zed."_s, u"\"Hey,\" said Amy."_s}, u"Add them"_s, {u"Amy"_s, u"Zed"_s}},
    };
    // Bob is in the codex throughout. He is kept when the characters of the previous case are
    // deleted, and left out when the new ones are compared.
    character(u"Bob"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        shell::SnackBarArea::of(&window).hideAll();
        // Clears what the previous case added and reloads the notes, so each round starts with Bob
        // as the only known character.
        for (const auto &e : await(plan.codex()))
            if (e.name != u"Bob")
                await(plan.deleteCodexEntry(e.id));
        await(notes.load());
        settle(200);
        QList<format::Paragraph> paragraphs;
        for (int i = 0; i < c.text.size(); ++i)
            paragraphs << para(u"dddd0"_s + QString::number(i), c.text.at(i));
        write(paragraphs);
        open(docId);
        mountScreen();
        bloc->add(EditorSpeakersGuessed{});
        waitFor([&] { return !snack().first.isEmpty(); });
        const auto [notice, action] = snack();
        EXPECT_TRUE(notice.contains(u"in Characters yet"_s)) << notice.toStdString();
        EXPECT_EQ(action, c.action);
        // The same notice again while it shows: not a second bar.
        bloc->add(EditorSpeakersGuessed{});
        settle(150);
        // The repeated notice must not be queued behind the one showing, or the writer would see
        // it a second time after the first closes.
        EXPECT_EQ(shell::SnackBarArea::of(&window).queued(), 0);

        // The bar's button is recognised by its role property. Hidden ones are skipped, so that a
        // button left from an earlier bar is not pressed.
        auto *button = [&]() -> QPushButton * {
            for (auto *b : window.findChildren<QPushButton *>())
                if (b->property("tolviRole").toString() == u"snackAction"_s && b->isVisible())
                    return b;
            return nullptr;
        }();
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        // This waits only until enough entries with the expected names exist. The comparison below
        // then checks the exact list, so a duplicate or an entry of another kind shows up there.
        waitFor([&] {
            int found = 0;
            for (const auto &e : await(plan.codex()))
                found += c.created.contains(e.name);
            return found == c.created.size();
        });
        QStringList made;
        for (const auto &e : await(plan.codex()))
            if (e.kind == u"character" && e.name != u"Bob")
                made << e.name;
        EXPECT_EQ(made, c.created);
        // The guess ran again with them: every line is tagged now.
        waitFor([&] { return snack().first.startsWith(u"Tagged"_s); });
        EXPECT_TRUE(snack().first.startsWith(u"Tagged"_s)) << snack().first.toStdString();
    }
}

TEST_F(WriteScreenTest, ATypedCharacterLeavesVoiceModeAndGoesInAtTheCaret)
{
    // Offset 5 lies between "Hello" and the space, so a character that goes in at the caret gives
    // "Hellox world" and one appended at the end would be noticed.
    write({para(u"eeee01"_s, u"Hello world"_s)});
    open(docId);
    caret(u"eeee01"_s, 5);
    advance(900ms); // the resume caret is stored
    mountScreen();
    // Written by the database's worker, which a loaded machine may keep waiting.
    waitFor([&] { return storedResume() == u"typed eeee01 5"_s; }, 3000);
    ASSERT_EQ(storedResume(), u"typed eeee01 5"_s);
    voiceMode();
    // Entering voice mode changes only the stored input mode; paragraph and offset keep the values
    // stored before.
    waitFor([&] { return storedResume().startsWith(u"dictated"_s); });
    EXPECT_EQ(storedResume(), u"dictated eeee01 5"_s);
    // In voice mode the screen itself has the keyboard and the editor has none. That is how the
    // screen can see a key first and decide whether it ends voice mode.
    EXPECT_TRUE(screen->hasFocus());
    EXPECT_FALSE(screen->editorFocus()->hasFocus());
    // Starts the log afresh, so the lists compared below hold only what the keys cause.
    dictation.events.clear();

    // On xcb the keys come from xdotool through the X server, which supplies their text. On other
    // platforms the test passes the text itself.
    const bool xcb = QGuiApplication::platformName() == u"xcb";
    // Keys that carry no character, or a control character, change nothing.
    const QList<std::pair<const char *, int>> quiet{
        {"Left", Qt::Key_Left}, {"Return", Qt::Key_Return}, {"Delete", Qt::Key_Delete}, {"Escape", Qt::Key_Escape}};
    for (const auto &[xname, k] : quiet) {
        if (xcb) {
            QProcess::execute(u"xdotool"_s, {u"key"_s, u"--window"_s, QString::number(window.winId()),
                                             QString::fromLatin1(xname)});
            settle(100);
        } else {
            // The texts a keyboard gives these keys: Delete, Return and Escape carry a control
            // character, Left carries none. Both kinds have to be ignored.
            const QString t = k == Qt::Key_Delete ? u"\u007f"_s : k == Qt::Key_Return ? u"\r"_s
                              : k == Qt::Key_Escape                 ? u"\u001b"_s
                                                                    : QString();
            systemKey(k, Qt::NoModifier, t);
            settle(20);
        }
        EXPECT_TRUE(dictation.events.isEmpty()) << xname;
        EXPECT_TRUE(dictation.state().voiceMode) << xname;
        EXPECT_EQ(text(), u"Hello world"_s) << xname;
    }

    if (xcb)
        QProcess::execute(u"xdotool"_s, {u"key"_s, u"--window"_s, QString::number(window.winId()), u"x"_s});
    else
        systemKey(Qt::Key_X, Qt::NoModifier, u"x"_s);
    settle();
    // The order matters: dictation is stopped first, which also clears the partial text, and only
    // then is the mode switched off.
    EXPECT_EQ(dictation.events, (QStringList{u"stop"_s, u"voice off"_s}));
    EXPECT_FALSE(dictation.state().voiceMode);
    EXPECT_TRUE(screen->editorFocus()->hasFocus());
    EXPECT_EQ(text(), u"Hellox world"_s);
    waitFor([&] { return storedResume().startsWith(u"typed"_s); });
    // The mode is back to "typed", but the offset still reads 5 although the caret now stands
    // after the new letter. The clock has not been moved on since, as it was above for the caret
    // to be stored.
    EXPECT_EQ(storedResume(), u"typed eeee01 5"_s);
}

TEST_F(WriteScreenTest, SceneKeysRepeatFromTheHeaderAndANewRevisionTakesTheFocus)
{
    const QStringList ids = scenes();
    open(ids.front());
    mountScreen();
    EXPECT_TRUE(screen->editorFocus()->hasFocus());
    // The header takes the focus on purpose, so that the key is pressed outside the editor and the
    // return of the focus to the text can be seen.
    ASSERT_TRUE(focusHeader());
    systemKey(Qt::Key_PageDown, Qt::ControlModifier);
    waitFor([&] { return bloc->state().docId == ids.at(1) && bloc->state().status == EditorStatus::Ready; });
    EXPECT_EQ(bloc->state().docId, ids.at(1));
    // A new revision: the editor has the keyboard again.
    waitFor([&] { return screen->editorFocus() && screen->editorFocus()->hasFocus(); });
    EXPECT_TRUE(screen->editorFocus()->hasFocus());

    // Held down on the header, the keys go on stepping.
    ASSERT_TRUE(focusHeader());
    ASSERT_FALSE(screen->editorFocus()->hasFocus());
    // The last argument marks this press as a repeat. Outside the editor a repeat steps on like a
    // first press.
    systemKey(Qt::Key_PageDown, Qt::ControlModifier, {}, true);
    waitFor([&] { return bloc->state().docId == ids.at(2) && bloc->state().status == EditorStatus::Ready; });
    EXPECT_EQ(bloc->state().docId, ids.at(2));

    // In the editor, held down steps once: the repeat is the editor's.
    screen->editorFocus()->setFocus();
    // Sent from inside the text, the same kind of repeat must not step, so the document is still
    // ids.at(2) after a generous wait.
    systemKey(Qt::Key_PageUp, Qt::ControlModifier, {}, true);
    settle(200);
    EXPECT_EQ(bloc->state().docId, ids.at(2));

    // In voice mode a new revision leaves the keyboard with the screen.
    voiceMode();
    const int revision = bloc->state().docRevision;
    // Steps directly and not by a key, so the test sees only what a new revision does to the focus
    // in voice mode.
    stepScene(screen, 1);
    waitFor([&] { return bloc->state().docRevision != revision && bloc->state().status == EditorStatus::Ready; });
    settle();
    EXPECT_EQ(bloc->state().docId, ids.at(3));
    EXPECT_FALSE(screen->editorFocus()->hasFocus());
    EXPECT_TRUE(screen->hasFocus());
}

TEST_F(WriteScreenTest, MoreMenuEntriesAndAChoiceAfterTheDocumentChanged)
{
    write({para(u"ffff01"_s, u"Text"_s)});
    open(docId);
    mountScreen();
    // Opens the menu anew on each call and returns it with the object names of its entries,
    // separators left out. The menu is null and the list empty when the button had nothing to
    // offer.
    const auto entries = [&] {
        click(u"kb.more"_s);
        QMenu *menu = screen->moreMenu();
        QStringList keys;
        if (menu)
            for (QAction *a : menu->actions())
                if (!a->isSeparator())
                    keys << a->objectName();
        return std::pair{menu, keys};
    };
    auto [menu, keys] = entries();
    ASSERT_TRUE(menu);
    EXPECT_EQ(keys, (QStringList{u"kb.suggest"_s, u"kb.speaker"_s}));
    EXPECT_EQ(key(u"kb.more"_s)->toolTip(), u"More"_s);
    menu->close();
    settle(10);

    // Each entry hangs on its own setting: the suggestion on the AI mode, the speaker on the
    // speaker colours. With both off nothing is left for a menu.
    settings.setAiMode(ai::AiMode::Off);
    settings.setSpeakerColours(false);
    settle();
    click(u"kb.more"_s);
    EXPECT_FALSE(screen->moreMenu()); // nothing to offer, no menu
    settings.setAiMode(ai::AiMode::Full);
    settle();

    std::tie(menu, keys) = entries();
    ASSERT_TRUE(menu);
    QAction *suggest = menu->findChild<QAction *>(u"kb.suggest"_s);
    ASSERT_TRUE(suggest);
    suggest->trigger();
    settle();
    // One choice starts one request. The count is checked again at the end, where it must not have
    // grown.
    EXPECT_EQ(request.starts.size(), 1);

    // The document replaced under an open menu: its choice does nothing.
    std::tie(menu, keys) = entries();
    ASSERT_TRUE(menu);
    suggest = menu->findChild<QAction *>(u"kb.suggest"_s);
    // The action is fetched before the document is replaced and triggered after it, so the choice
    // belongs to a document that is no longer open. Starting a request then would put a suggestion
    // meant for one text into another.
    open(await(binder.createDocument()));
    suggest->trigger();
    settle();
    EXPECT_EQ(request.starts.size(), 1);
}

// Keys as the writer presses them on the real Write screen: a screenplay or
// the novel, typed through the window's key events.
class WriteInputTest : public WriteScreenTest
{
protected:
    // Each character as its own key press (a Latin letter's key code is its
    // capital, as on a keyboard).
    void keys(const QString &text)
    {
        // In Qt the key code of an ASCII character equals its capital's code, so "a" is sent as
        // Key_A with the text "a". Shift is added for capital letters only; signs such as the
        // bracket go without it, as the text already says which character is meant.
        for (const QChar c : text)
            systemKey(c.toUpper().unicode(), c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
        settle(20);
    }
    // A new screenplay whose one document holds an action line "Fog."
    // (node "fog001"), open on the screen with the caret at its end.
    QString screenplay()
    {
        const data::ProjectSummary script = await(projects.create(u"Play"_s, format::ProjectType::Screenplay));
        await(session.open(script));
        const QString id = *script.lastDocId;
        // The path of the raw file, kept so that tests can look at the stored text itself and not
        // only at what loading makes of it.
        scriptFile = script.path + u"/text/"_s + id + u".fountain"_s;
        await(documents.save(id, format::DocumentText({format::Paragraph(
                                     u"fog001"_s, {format::Run(u"Fog."_s)}, format::ParagraphKind::Action)})));
        open(id);
        mountScreen();
        EXPECT_TRUE(bloc->state().isScript);
        caret(u"fog001"_s, 4);
        settle();
        return id;
    }
    // The operations are wrapped anew from the current state on each call, so the answer belongs
    // to the document open now.
    QString element() const { return ScriptOps(*bloc->state().ops).caretElement(); }
    // Each paragraph as "text (kind)".
    QStringList lines(const format::DocumentText &text) const
    {
        QStringList out;
        for (const format::Paragraph &p : text.paragraphs())
            out << p.plainText() + u" ("_s + format::wireName(p.kind()).toString() + u")"_s;
        return out;
    }
    QStringList editorLines() const { return lines(*bloc->current()); }
    // There may be no editor to ask, for instance without an open document; that counts as not
    // having the focus.
    bool editorHasFocus() const { return screen->editorFocus() && screen->editorFocus()->hasFocus(); }

    QString scriptFile;
};

TEST_F(WriteInputTest, ScriptLinesKeepTheLettersTypedWhileTheFileKeepsCapitals)
{
    struct Case
    {
        const char *name;
        QString element;
        QString typed;
        QString turnedInto; // empty: left as it is
        QString reopened;   // the line as the next open reads it
    };
    // A line turned into another element must reach the file with the letters as typed. Cues and
    // scene headings left as they are get stored in capitals: "Mara" stays so in the editor and
    // comes back as "MARA" on the next open.
    const QList<Case> cases{
        {"cue turned into dialogue", u"character"_s, u"Two coffees, please."_s, u"dialogue"_s,
         u"Two coffees, please. (dialogue)"_s},
        {"shot turned into action", u"shot"_s, u"He shrugs and sits."_s, u"action"_s,
         u"He shrugs and sits. (action)"_s},
        {"scene heading turned into action", u"sceneHeading"_s, u"Int. cafe"_s, u"action"_s, u"Int. cafe (action)"_s},
        {"transition turned into action", u"transition"_s, u"Then black."_s, u"action"_s, u"Then black. (action)"_s},
        {"cue left a cue", u"character"_s, u"Mara"_s, QString(), u"MARA (character)"_s},
        {"scene heading left one", u"sceneHeading"_s, u"ext. pier"_s, QString(), u"EXT. PIER (sceneHeading)"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = screenplay();
        // Return at the end of "Fog." opens a second line, index 1 in every check below. Its
        // element is set before typing, so the letters go into a line that is already a cue, shot,
        // heading or transition.
        systemKey(Qt::Key_Return, Qt::NoModifier, u"\r"_s);
        ScriptOps(*bloc->state().ops).setCaretElement(c.element);
        // Kept because the caret moves on to a third line, and the test has to come back to this
        // one to change its element.
        const QString line = bloc->state().ops->caret().nodeId;
        keys(c.typed);
        systemKey(Qt::Key_Return, Qt::NoModifier, u"\r"_s);
        keys(u"Later."_s); // the caret has left the line
        ASSERT_EQ(editorLines().at(1), c.typed + u" ("_s + c.element + u")"_s);
        // Shown in capitals all the same.
        const auto shownCase = [&] {
            // The capitals are a matter of the font's capitalization only; the block's text keeps
            // the letters typed. That is what lets them reappear when the element changes.
            return screen->editorView()->view()->document()->findBlockByNumber(1).charFormat().font().capitalization();
        };
        EXPECT_EQ(shownCase(), QFont::AllUppercase);

        if (!c.turnedInto.isEmpty()) {
            caret(line, 0);
            ScriptOps(*bloc->state().ops).setCaretElement(c.turnedInto);
            settle();
            EXPECT_EQ(editorLines().at(1), c.typed + u" ("_s + c.turnedInto + u")"_s);
            EXPECT_EQ(shownCase(), QFont::MixedCase);
        }
        await(bloc->flushNow());
        // Saving leaves the editor's letters alone.
        EXPECT_EQ(editorLines().at(1).section(u" ("_s, 0, 0), c.typed);
        EXPECT_EQ(lines(await(documents.load(id)).text).at(1), c.reopened);
        if (!c.turnedInto.isEmpty()) {
            // Looks for the capitals in the raw file: after "Two coffees, please." became
            // dialogue, "TWO COFFEES, PLEASE." must not be found there.
            EXPECT_FALSE(fileText(scriptFile).contains(c.typed.toUpper())) << fileText(scriptFile).toStdString();
        }
        // A reload replaces the editor's text with the file's, and only now do the capitals of an
        // unchanged cue or heading become its real letters.
        await(bloc->reload(id));
        EXPECT_EQ(editorLines().at(1), c.reopened);
    }
}

// A script file keeps no italic or bold, so a script offers neither; prose
// keeps both as before.
TEST_F(WriteInputTest, ItalicAndBoldAreOfferedOnlyWhereTheFileKeepsThem)
{
    // Collects the text of each run that is italic or bold, so an empty list means that no style
    // is left anywhere in the document.
    const auto styled = [&] {
        QStringList out;
        const format::DocumentText now = *bloc->current();
        for (const format::Paragraph &p : now.paragraphs())
            for (const format::Run &r : p.runs())
                if (r.italic || r.bold)
                    out << r.text;
        return out;
    };
    const auto pasteStyled = [&] {
        // The clipboard takes ownership of the data, so it isn't deleted here. It offers the words
        // both as HTML and as plain text, and only the HTML has the styles.
        auto *data = new QMimeData;
        data->setHtml(u"<i>Rain</i> <b>falls</b>"_s);
        data->setText(u"Rain falls"_s);
        QGuiApplication::clipboard()->setMimeData(data);
        systemKey(Qt::Key_V, Qt::ControlModifier);
    };

    // Prose: the keys work, and so do the shortcuts.
    write({para(u"pro001"_s, u"Fog."_s)});
    open(docId);
    mountScreen();
    ASSERT_FALSE(bloc->state().isScript);
    EXPECT_TRUE(key<QToolButton>(u"kb.italic"_s)->isEnabled());
    EXPECT_TRUE(key<QToolButton>(u"kb.bold"_s)->isEnabled());
    systemKey(Qt::Key_A, Qt::ControlModifier);
    systemKey(Qt::Key_I, Qt::ControlModifier);
    settle();
    EXPECT_EQ(styled(), QStringList{u"Fog."_s});
    click(u"kb.bold"_s);
    // Bold is added to the italic already there, so the one run carries both. value(0) gives a
    // default object for an empty list, so a lost paragraph fails the check below instead of
    // crashing.
    const format::Run run = bloc->current()->paragraphs().value(0).runs().value(0);
    EXPECT_TRUE(run.italic && run.bold);

    // A script: the keys show, disabled, and their shortcuts do nothing.
    screenplay();
    for (const QString &name : {u"kb.italic"_s, u"kb.bold"_s}) {
        auto *k = key<QToolButton>(name);
        ASSERT_TRUE(k) << name.toStdString();
        EXPECT_TRUE(k->isVisibleTo(screen));
        EXPECT_FALSE(k->isEnabled()) << name.toStdString();
    }
    systemKey(Qt::Key_A, Qt::ControlModifier);
    systemKey(Qt::Key_I, Qt::ControlModifier);
    systemKey(Qt::Key_B, Qt::ControlModifier);
    // Goes around the disabled keys and the shortcuts and calls the toggle directly: it too must
    // refuse when the state is a script's.
    EditorStyleToggles::toggleItalic(bloc->state());
    settle();
    EXPECT_EQ(styled(), QStringList());
    // With the caret at the end, a press that would style what comes next
    // does nothing either, and the paste keeps its words without their styles.
    caret(u"fog001"_s, 4);
    systemKey(Qt::Key_I, Qt::ControlModifier);
    pasteStyled();
    settle();
    EXPECT_TRUE(text().contains(u"Rain falls"_s)) << text().toStdString();
    EXPECT_EQ(styled(), QStringList());
    await(bloc->flushNow());
    // Fountain marks emphasis with asterisks, so a single one in the file would mean that a style
    // got through.
    EXPECT_FALSE(fileText(scriptFile).contains(u'*')) << fileText(scriptFile).toStdString();
}

TEST_F(WriteInputTest, TabNeverTakesTheKeyboardOutOfTheText)
{
    // Prose: Tab and Shift+Tab do nothing, and the next words land.
    write({para(u"tab001"_s, u"Start"_s)});
    open(docId);
    mountScreen();
    caret(u"tab001"_s, 5);
    ASSERT_TRUE(editorHasFocus());
    // The press carries a tab character as its text, so the check also shows that no tab is
    // inserted: the result is exactly "Start one two".
    systemKey(Qt::Key_Tab, Qt::NoModifier, u"\t"_s);
    keys(u" one"_s);
    systemKey(Qt::Key_Backtab, Qt::ShiftModifier, u"\t"_s);
    keys(u" two"_s);
    EXPECT_TRUE(editorHasFocus());
    EXPECT_EQ(text(), u"Start one two"_s);

    // A script: Tab steps the line's element as the chip does, Shift+Tab
    // back, and the words typed after it go into that line.
    screenplay();
    systemKey(Qt::Key_Return, Qt::NoModifier, u"\r"_s);
    ASSERT_EQ(element(), u"action"_s);
    // Starting from an action line, one Tab gives a cue, a second gives dialogue, and Shift+Tab
    // goes back to the cue. Each step starts from where the one before ended.
    const struct
    {
        int key;
        Qt::KeyboardModifiers mods;
        QString element;
    } steps[] = {
        {Qt::Key_Tab, Qt::NoModifier, u"character"_s},
        {Qt::Key_Tab, Qt::NoModifier, u"dialogue"_s},
        {Qt::Key_Backtab, Qt::ShiftModifier, u"character"_s},
    };
    for (const auto &step : steps) {
        systemKey(step.key, step.mods, u"\t"_s);
        EXPECT_EQ(element(), step.element);
        // The element changes at once, but the chip's label may follow later, so it is waited for.
        waitFor([&] { return label(u"script.element.label"_s) == scriptElementLabel(step.element); });
        EXPECT_EQ(label(u"script.element.label"_s), scriptElementLabel(step.element));
        EXPECT_TRUE(editorHasFocus()) << step.element.toStdString();
    }
    keys(u"Amy"_s);
    EXPECT_EQ(editorLines(), (QStringList{u"Fog. (action)"_s, u"Amy (character)"_s}));

    // Ctrl+Tab and Ctrl+Shift+Tab move the keyboard on, and nothing is typed.
    systemKey(Qt::Key_Tab, Qt::ControlModifier, u"\t"_s);
    EXPECT_FALSE(editorHasFocus());
    // The focus has to go to another control of this screen; losing it altogether would fail here.
    EXPECT_TRUE(screen->isAncestorOf(QApplication::focusWidget()));
    screen->editorFocus()->setFocus();
    systemKey(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, u"\t"_s);
    EXPECT_FALSE(editorHasFocus());
    EXPECT_EQ(editorLines(), (QStringList{u"Fog. (action)"_s, u"Amy (character)"_s}));
}

TEST_F(WriteInputTest, AnOpeningBracketOnAnEmptyDialogueLineMakesAParenthetical)
{
    screenplay();
    systemKey(Qt::Key_Return, Qt::NoModifier, u"\r"_s);
    ScriptOps(*bloc->state().ops).setCaretElement(u"character"_s);
    keys(u"Amy"_s);
    // Return after a cue opens a dialogue line, which the next check makes sure of, because the
    // bracket's effect depends on an empty dialogue line.
    systemKey(Qt::Key_Return, Qt::NoModifier, u"\r"_s);
    ASSERT_EQ(element(), u"dialogue"_s);
    // The first bracket changes the element and still goes into the line, so the whole "(beat)" is
    // found there. Return after it leads back to dialogue.
    keys(u"(beat)"_s);
    EXPECT_EQ(element(), u"parenthetical"_s);
    systemKey(Qt::Key_Return, Qt::NoModifier, u"\r"_s);
    keys(u"Well (then) no."_s); // not at the start: dialogue still
    EXPECT_EQ(editorLines(), (QStringList{u"Fog. (action)"_s, u"Amy (character)"_s, u"(beat) (parenthetical)"_s,
                                          u"Well (then) no. (dialogue)"_s}));
}

TEST_F(WriteInputTest, APasteOfBlankLineSeparatedParagraphsGivesOneParagraphEach)
{
    write({para(u"pst001"_s, u"Before."_s)});
    open(docId);
    mountScreen();
    caret(u"pst001"_s, 7);
    // Mixes the shapes a blank line can take: leading ones, a line holding only a space between
    // CRLF endings, and several in a row. None may leave an empty paragraph. The leading ones also
    // keep "One." from joining "Before.", where the caret stands at the end.
    QGuiApplication::clipboard()->setText(u"\n\nOne.\n\nTwo,\r\n \r\nthree.\n\n\n\nFour."_s);
    systemKey(Qt::Key_V, Qt::ControlModifier);
    const QStringList expected{u"Before."_s, u"One."_s, u"Two,"_s, u"three."_s, u"Four."_s};
    EXPECT_EQ(text().split(u'\n'), expected);
    // The stored file is compared as well, since the split has to survive saving and loading and
    // not just look right in the editor.
    await(bloc->flushNow());
    QStringList stored;
    const data::LoadedDocument file = await(documents.load(docId));
    for (const format::Paragraph &p : file.text.paragraphs())
        stored << p.plainText();
    EXPECT_EQ(stored, expected);
}

TEST_F(WriteInputTest, AFiveMegabytePasteKeepsEveryWord)
{
    write({para(u"big001"_s, u"XY"_s)});
    open(docId);
    mountScreen();
    // The caret stands between X and Y, so the paste splits the line: X has to end up before the
    // first pasted word and Y after the last one.
    caret(u"big001"_s, 1);
    // Paragraphs of numbered words, a blank line after each, as plain text
    // copied from elsewhere has them.
    QStringList paragraphs;
    qsizetype size = 0;
    // Each word has its own number: the second paragraph starts at word40, the third at word80. A
    // word lost, doubled or moved therefore shows in the comparison. The 2 added to the size
    // stands for the blank line's two line breaks.
    for (int i = 0; size < 5'000'000; ++i) {
        QString p;
        for (int w = 0; w < 40; ++w)
            p += u"word"_s + QString::number(i * 40 + w) + u' ';
        p += u"end."_s;
        size += p.size() + 2;
        paragraphs << p;
    }
    QGuiApplication::clipboard()->setText(paragraphs.join(u"\n\n"_s));
    QElapsedTimer took;
    took.start();
    systemKey(Qt::Key_V, Qt::ControlModifier);
    const qint64 pasted = took.elapsed();
    QStringList expected = paragraphs;
    expected.first().prepend(u'X');
    expected.last().append(u'Y');
    EXPECT_EQ(text().split(u'\n'), expected);
    // One block for each paragraph also rules out stray empty blocks in the widget that the
    // document itself wouldn't show.
    EXPECT_EQ(screen->editorView()->view()->document()->blockCount(), expected.size());

    took.restart();
    await(bloc->flushNow());
    const qint64 saved = took.elapsed();
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    QStringList stored;
    const data::LoadedDocument file = await(documents.load(docId));
    for (const format::Paragraph &p : file.text.paragraphs())
        stored << p.plainText();
    EXPECT_EQ(stored, expected);
    // The times are recorded but not checked against a limit, so a slow machine doesn't fail the
    // test.
    RecordProperty("paste_ms", int(pasted));
    RecordProperty("save_ms", int(saved));
    std::cout << "5 MB paste of " << paragraphs.size() << " paragraphs: " << pasted << " ms, saved in " << saved
              << " ms\n";
}

// The Write screen reading with the real reading holder over a scripted
// voice: each sentence is heard until the test ends its speech.
class ReadingScreenTest : public WriteScreenTest
{
protected:
    void SetUp() override
    {
        // The port is set before the base set-up runs, so whatever that sets up finds this reader
        // already in place.
        readerPort = &reading;
        WriteScreenTest::SetUp();
        // Has to come after the base set-up, which switches voice off.
        settings.setVoice(true);
    }
    void TearDown() override
    {
        // No speech may wait past the test for a voice that is gone.
        await(reading.stop());
        WriteScreenTest::TearDown();
    }

    QToolButton *readButton() const { return key<QToolButton>(u"write.readAloud"_s); }
    // The text under the reading mark, trimmed, or "none".
    QString marked() const
    {
        for (const kit::Node &n : bloc->state().ops->document().nodes()) {
            if (n.text.isEmpty())
                continue;
            // Span ends are inclusive, hence the minus one here and the plus one below: a span
            // from 0 to 3 is four characters, "One.". Empty nodes are skipped above because they
            // have no last index. Only the first span of the first marked node is returned.
            const auto spans = n.text.spansOf(readingAttribution(), 0, n.text.length() - 1);
            if (!spans.isEmpty())
                return n.text.text().mid(spans.first().start, spans.first().end + 1 - spans.first().start).trimmed();
        }
        return u"none"_s;
    }
    // The text the editor on screen shows with a background (only the
    // reading mark has one here), trimmed, or "none".
    QString shownMarked() const
    {
        // Reads the widget's own formats and not the document model, so it shows whether the mark
        // has really been drawn. Every fragment with a background is added up, so a mark left
        // behind on an earlier sentence would appear in the text too.
        QString out;
        const QTextDocument *doc = screen->editorView()->view()->document();
        for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().background().style() != Qt::NoBrush)
                    out += it.fragment().text();
        return out.trimmed().isEmpty() ? u"none"_s : out.trimmed();
    }
    // Ends the sentence being heard and waits for the next one, or for the
    // end of the reading.
    void nextSentence()
    {
        // Counted before the speech is ended, because the next sentence may begin during
        // finishSpeech() itself and would otherwise be missed.
        const qsizetype heard = voice.spoken.size();
        voice.finishSpeech();
        waitFor([&] { return voice.spoken.size() > heard || !reading.isReading(); });
    }
    void startReading()
    {
        QTest::mouseClick(readButton(), Qt::LeftButton);
        waitFor([&] { return voice.isSpeaking(); });
        ASSERT_TRUE(voice.isSpeaking());
    }
    void focusText()
    {
        screen->editorFocus()->setFocus(Qt::OtherFocusReason);
        settle(10);
    }

    // The voice and the stored audio are declared before the reader built on them. Members are
    // destroyed in reverse order, so the reader goes first.
    doubles::ScriptedTts voice;
    doubles::NoStoredAudio stored;
    narration::ReadAloudCubit reading{voice, {}, {}, stored, {}, 1.0};
};

TEST_F(ReadingScreenTest, TheReadButtonIsAToggleAndEveryStopEndsTheReadingForGood)
{
    struct Stop
    {
        const char *name;
        std::function<void()> stop;
    };
    // Each entry finds the button or the editor when it is called, since every round mounts a new
    // screen. Typing comes last because the check after the loop looks for its letters in the
    // text.
    const Stop stops[] = {
        {"the button again", [this] { QTest::mouseClick(readButton(), Qt::LeftButton); }},
        {"Escape in the text",
         [this] {
             focusText();
             systemKey(Qt::Key_Escape, Qt::NoModifier);
         }},
        // What the shell's tab stack does to the page it leaves.
        {"another tab", [this] { screen->hide(); }},
        {"typing into the text",
         [this] {
             focusText();
             QTest::keyClicks(screen->editorFocus(), u"So"_s);
         }},
    };
    write({para(u"aaaa01"_s, u"One. Two."_s), para(u"aaaa02"_s, u"Three."_s)});
    for (const Stop &s : stops) {
        SCOPED_TRACE(s.name);
        open(docId);
        mountScreen();
        // "Three." has six characters, so the caret is at the very end with nothing after it to
        // read. The reading then has to begin at the top with "One.".
        caret(u"aaaa02"_s, 6); // at the end: read from the top
        // The voice is shared by all rounds, so its list is emptied for the check further down to
        // see only this reading.
        voice.spoken.clear();
        startReading();
        EXPECT_EQ(readButton()->toolTip(), u"Stop reading"_s);
        EXPECT_EQ(marked(), u"One."_s);

        s.stop();
        waitFor([&] { return !reading.isReading() && marked() == u"none"; });
        EXPECT_FALSE(reading.isReading());
        EXPECT_EQ(marked(), u"none"_s);
        EXPECT_FALSE(voice.isSpeaking());
        // Nothing reads on: the voice hears no further sentence.
        voice.finishSpeech();
        settle(50);
        EXPECT_EQ(voice.spoken, QStringList{u"One."_s});
        // After the screen was hidden there is no button on view to look at, so the tooltip is
        // checked only in the other rounds.
        if (screen->isVisible()) {
            EXPECT_EQ(readButton()->toolTip(), u"Read aloud"_s);
        }
    }
    // The typing that stopped the last reading went into the text.
    EXPECT_TRUE(text().contains(u"So"_s)) << text().toStdString();
}

TEST_F(ReadingScreenTest, OnANarrowWindowTheMenuEntryStartsAndStopsTheReading)
{
    write({para(u"aaaa01"_s, u"One. Two."_s)});
    open(docId);
    // The size has to change before mounting, because mountScreen() takes the window's width once
    // and gives it to the screen.
    window.resize(700, 640);
    mountScreen();
    auto *header = screen->findChild<WriteHeader *>();
    ASSERT_TRUE(header);
    // Opens the menu afresh each time, since its words change with the reading, and closes it
    // again. A missing menu or entry gives an empty string, which matches neither expected label.
    const auto label = [&] {
        header->overflowMenu()->open();
        QMenu *menu = header->overflowMenu()->openMenu();
        auto *entry = menu ? menu->findChild<QAction *>(u"write.menu.readAloud"_s) : nullptr;
        const QString text = entry ? entry->text() : QString();
        if (menu)
            menu->close();
        settle(10);
        return text;
    };
    EXPECT_EQ(label(), u"Read aloud"_s);
    header->overflowMenu()->choose(u"readAloud"_s);
    waitFor([&] { return voice.isSpeaking(); });
    EXPECT_EQ(marked(), u"One."_s);
    EXPECT_EQ(label(), u"Stop reading"_s);
    header->overflowMenu()->choose(u"readAloud"_s);
    waitFor([&] { return !reading.isReading(); });
    EXPECT_EQ(marked(), u"none"_s);
    EXPECT_EQ(label(), u"Read aloud"_s);
}

// The mark is the system's, never the writer's: it moves with each sentence
// heard, and Ctrl+Z afterwards takes back the writer's last edit instead of
// walking the mark back.
TEST_F(ReadingScreenTest, TheMarkFollowsTheSentenceHeardAndCtrlZThenUndoesTheWritersEdit)
{
    write({para(u"aaaa01"_s, u"One. Two."_s), para(u"aaaa02"_s, u"Three."_s)});
    open(docId);
    mountScreen();
    const QString before = text();
    caret(u"aaaa02"_s, 6);
    focusText();
    // The single space is the writer's one edit in this test, so one undo has to bring the text
    // back to what it was before.
    QTest::keyClicks(screen->editorFocus(), u" "_s);
    waitFor([&] { return text() != before; });
    ASSERT_EQ(text(), before + u" "_s);

    startReading();
    QStringList marks{marked()};
    QStringList shown{shownMarked()};
    // The limit of ten keeps a reading that never ends from hanging the test. A correct one stops
    // at four marks: the three sentences and then "none".
    while (reading.isReading() && marks.size() < 10) {
        nextSentence();
        settle(10);
        marks << marked();
        shown << shownMarked();
    }
    EXPECT_EQ(marks, (QStringList{u"One."_s, u"Two."_s, u"Three."_s, u"none"_s}));
    // The mark in the document and the one drawn on screen must agree at every step, including its
    // removal at the end.
    EXPECT_EQ(shown, marks);
    EXPECT_EQ(voice.spoken, (QStringList{u"One."_s, u"Two."_s, u"Three."_s}));
    EXPECT_EQ(readButton()->toolTip(), u"Read aloud"_s);

    focusText();
    systemKey(Qt::Key_Z, Qt::ControlModifier);
    waitFor([&] { return text() == before; });
    EXPECT_EQ(text(), before);
    EXPECT_EQ(marked(), u"none"_s);
    // With the space taken back nothing may be left to undo. A step left by the moving mark would
    // still be on the stack and show here.
    EXPECT_FALSE(bloc->state().canUndo);
}

TEST_F(ReadingScreenTest, AReadingOfNothingOrWithAFailingVoiceEndsWithASentenceAndNoMark)
{
    struct Case
    {
        const char *name;
        QList<format::Paragraph> text;
        std::optional<QString> voiceFails;
        QString said;
    };
    // Spaces alone count as nothing to read, just like an empty paragraph. When the voice fails,
    // its own reason follows the general sentence, so the writer learns what to do about it.
    const QList<Case> cases{
        {"an empty document", {para(u"bbbb01"_s, QString())}, std::nullopt,
         u"There is nothing to read aloud here yet. Write something first."_s},
        {"only blank lines", {para(u"bbbb01"_s, u"   "_s), para(u"bbbb02"_s, QString())}, std::nullopt,
         u"There is nothing to read aloud here yet. Write something first."_s},
        {"a voice that cannot speak", {para(u"bbbb01"_s, u"One. Two."_s)},
         u"The system voice needs espeak-ng, which is not installed."_s,
         u"Reading aloud stopped. The system voice needs espeak-ng, which is not installed."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first two cases expect the same sentence. Without clearing the bar, the second could
        // pass on the message left by the first.
        shell::SnackBarArea::of(&window).hideAll();
        // Set in every round, also to nullopt, so that the voice fails only in the case that asks
        // for it.
        voice.failWith = c.voiceFails;
        write(c.text);
        open(docId);
        mountScreen();
        QTest::mouseClick(readButton(), Qt::LeftButton);
        waitFor([&] { return snack().first == c.said; });
        EXPECT_EQ(snack().first, c.said);
        EXPECT_FALSE(reading.isReading());
        EXPECT_EQ(marked(), u"none"_s);
        EXPECT_EQ(readButton()->toolTip(), u"Read aloud"_s);
    }
}

} // namespace
