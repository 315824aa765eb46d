// The request sheet over the real request holder: the field and the state in
// step, what shows in each phase and kind, the scope, the chips, the
// microphone, the history picker, the full request and the keyboard.

#include "aiuifixture.h"

#include "shell/ui/compactchip.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/segmentedbutton.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolButton>

using namespace aiuitest;

namespace {

// Drives the request sheet with mouse and keyboard and checks the widgets it shows against the
// cubit's state. Each test prepares settings, caret, history or dictation first where it needs
// them, then opens the sheet with compose(), acts on widgets found by object name, and settles
// before looking again. The cubit's state is the reference: a click has to reach it, and a change
// made in it has to come back to the widgets. The scripted project call, the dictation double and
// the loopback server stand behind the sheet, so a test chooses how long a run lasts and what is
// heard.
class AiRequestSheetTest : public AiUiTest
{
protected:
    QString fieldText() const { return sheet()->field()->text(); }
    bool shown(const QString &key) const { return find(key) != nullptr; }
    // Asks for ai.example.0, ai.example.1 and so on until a number has no button, so the examples
    // must be numbered from 0 without gaps. With none shown the list is empty.
    QStringList exampleTexts() const
    {
        QStringList texts;
        for (int i = 0;; ++i) {
            auto *b = find<QPushButton>(u"ai.example."_s + QString::number(i));
            if (!b)
                return texts;
            texts << b->text();
        }
    }
};

TEST_F(AiRequestSheetTest, TheFieldKeepsWhatWasTypedWhenTheStateAgreesAfterCleaning)
{
    compose(paragraph(QString()));
    // The state drops the leading "edit" and holds "shorten this", yet the field has to keep what
    // was typed. Writing the cleaned text back would change the words under the user's cursor.
    QTest::keyClicks(sheet()->field()->editor(), u"edit shorten this"_s);
    settle();
    EXPECT_EQ(cubit->state().text, u"shorten this"_s);
    EXPECT_EQ(fieldText(), u"edit shorten this"_s);

    // This text is not what the field's own text cleans to, so here the field has to follow the
    // state.
    cubit->setText(u"something else"_s); // set elsewhere, as dictation does
    settle();
    EXPECT_EQ(fieldText(), u"something else"_s);
}

TEST_F(AiRequestSheetTest, AnEmptyRequestShowsTheExamplesOfItsModeAndCannotBeSent)
{
    struct Case
    {
        AiMode mode;
        QStringList extra;
    };
    const Case cases[] = {
        {AiMode::Full, {u"flesh that out"_s, u"revise this paragraph to active voice"_s}},
        {AiMode::Editing, {u"fix the spelling in this paragraph"_s}},
    };
    for (const Case &c : cases) {
        // The mode is set before compose(), so the sheet opens with it already in force.
        settings.aiMode = c.mode;
        settingsHolder->set(settings);
        compose(paragraph(QString()));
        const QStringList texts = exampleTexts();
        // Seven examples are common to both modes and the mode's own follow them: nine for Full,
        // eight for Editing. That is why the extras are compared from index 7 on.
        ASSERT_EQ(texts.size(), 7 + c.extra.size());
        EXPECT_EQ(texts.first(), u"\u201csplit this chapter into two at the fountain scene\u201d"_s);
        EXPECT_EQ(texts.mid(7), [&] {
            QStringList quoted;
            for (const QString &t : c.extra)
                quoted << u"\u201c"_s + t + u"\u201d"_s;
            return quoted;
        }());
        EXPECT_TRUE(shown(u"ai.estimate.hint"_s));
        EXPECT_FALSE(find<QPushButton>(u"ai.send"_s)->isEnabled());
        QTest::keyClicks(sheet()->field()->editor(), u"   "_s);
        settle();
        EXPECT_FALSE(find<QPushButton>(u"ai.send"_s)->isEnabled()) << "blanks are not a request";
        QTest::keyClick(sheet()->field()->editor(), Qt::Key_Return);
        settle();
        EXPECT_EQ(cubit->state().phase, AiPhase::Composing) << "Enter does what Send does, under its conditions";

        // The button's label carries curly quotation marks, but the text that reaches the state
        // has none. Once there is a text the examples give way to the estimate and Send is
        // enabled.
        QTest::mouseClick(find<QPushButton>(u"ai.example.3"_s), Qt::LeftButton);
        settle();
        EXPECT_EQ(cubit->state().text, u"find every scene where Mara is on the ferry"_s);
        EXPECT_FALSE(shown(u"ai.example.0"_s));
        EXPECT_TRUE(find<QPushButton>(u"ai.send"_s)->isEnabled());
        EXPECT_TRUE(shown(u"ai.estimate"_s));
        // Closing also clears the way for the next mode, whose compose() then starts from an idle
        // request.
        closeSheetByEscape();
        EXPECT_EQ(cubit->state().phase, AiPhase::Idle) << "closing while composing drops it";
    }
}

TEST_F(AiRequestSheetTest, WhileRunningNothingButCancelReactsAndCancelEndsIdle)
{
    // The scripted answer sleeps on the fixture's clock before it returns, which holds the request
    // in Running while the test tries the controls.
    service->project = [this]() -> QCoro::Task<ProjectOutcome> {
        auto sleeping = clock.sleep(20s);
        co_await sleeping;
        co_return ProjectOutcome();
    };
    compose(projectWide(u"summarise every chapter"_s));
    EXPECT_TRUE(shown(u"ai.includePlan"_s));
    QTest::mouseClick(find<QPushButton>(u"ai.send"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return cubit->state().phase == AiPhase::Running; }));
    settle();
    auto *send = find<QPushButton>(u"ai.send"_s);
    EXPECT_EQ(send->text(), u"Working\u2026"_s);
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(shown(u"ai.mic"_s));
    EXPECT_TRUE(shown(u"ai.progress"_s));
    // Scope and plan are each read before the click that tries to change them, so the comparison
    // holds whatever values the sheet started with.
    const ScopeKind before = cubit->state().scopeKind;
    QTest::mouseClick(find<QAbstractButton>(u"ai.scope.book"_s), Qt::LeftButton);
    const bool plan = cubit->state().includePlan;
    QTest::mouseClick(find<QAbstractButton>(u"ai.includePlan"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(cubit->state().scopeKind, before);
    EXPECT_EQ(cubit->state().includePlan, plan);

    QTest::mouseClick(find<QPushButton>(u"ai.cancel"_s), Qt::LeftButton);
    // Cancel closes the sheet as well as ending the run, so the test waits for the sheet to go
    // before it reads the phase.
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
    EXPECT_EQ(cubit->state().phase, AiPhase::Idle);
}

TEST_F(AiRequestSheetTest, ChipsLeaveBlocksOutAndTakeThemBackButNeverTheTarget)
{
    compose(paragraph(u"tighten this"_s));
    const QList<ContextBlock> blocks = cubit->state().blocks;
    ASSERT_GE(blocks.size(), 2);
    int target = -1;
    int other = -1;
    // Keeps the last index of each sort. With the target at 0 and two other blocks at 1 and 2,
    // target becomes 0 and other becomes 2. The -1 start values let the check below catch a list
    // without a target.
    for (int i = 0; i < blocks.size(); ++i)
        (blocks.at(i).kind == ContextKind::Target ? target : other) = i;
    ASSERT_GE(target, 0);
    auto *targetChip = find<shell::CompactChip>(u"ai.chip."_s + QString::number(target));
    ASSERT_NE(targetChip, nullptr);
    EXPECT_EQ(targetChip->form(), shell::CompactChip::Form::Plain);
    EXPECT_EQ(targetChip->toolTip(), u"Always included"_s);
    // The target's chip is plain and a click on it must leave the removed set empty, since a
    // request about a paragraph needs that paragraph.
    QTest::mouseClick(targetChip, Qt::LeftButton);
    settle();
    EXPECT_TRUE(cubit->state().removed.isEmpty());

    const QString key = u"ai.chip."_s + QString::number(other);
    QTest::mouseClick(find<QToolButton>(key + u".remove"_s), Qt::LeftButton);
    settle();
    // The removed set holds positions in the list of blocks, the same numbers the chips carry in
    // their object names. A change in the order of the blocks would therefore change what is left
    // out.
    EXPECT_EQ(cubit->state().removed, QSet<int>{other});
    // The chip is looked up again after the change instead of reusing a pointer from before the
    // click, because the sheet may have rebuilt its row.
    auto *chip = find<shell::CompactChip>(key);
    EXPECT_EQ(chip->form(), shell::CompactChip::Form::LeftOut);
    EXPECT_EQ(chip->toolTip(), u"Left out: tap to include it"_s);
    ASSERT_NE(find<QToolButton>(key + u".add"_s), nullptr);
    QTest::mouseClick(find<QToolButton>(key + u".add"_s), Qt::LeftButton);
    settle();
    EXPECT_TRUE(cubit->state().removed.isEmpty());
}

TEST_F(AiRequestSheetTest, ParagraphCannotBeChosenWithoutATargetParagraph)
{
    // Without a caret there is no target paragraph. It has to be cleared before compose(), which
    // opens the sheet on the editor's current state.
    editor.caret.reset();
    compose(projectWide(u"summarise every chapter"_s));
    EXPECT_FALSE(find<QAbstractButton>(u"ai.scope.paragraph"_s)->isEnabled());
    QTest::mouseClick(find<QAbstractButton>(u"ai.scope.scene"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(cubit->state().scopeKind, ScopeKind::Scene);
    // Choosing a scope changes the scope kind alone; the request stays project-wide.
    EXPECT_EQ(cubit->state().kind, RequestKind::ProjectWide);
}

TEST_F(AiRequestSheetTest, TheSheetStopsOnlyTheDictationItStarted)
{
    compose(paragraph(u"tighten this"_s));
    // Here the sheet's own microphone button starts the dictation, so closing the sheet must stop
    // it, and must do so once.
    QTest::mouseClick(find<QToolButton>(u"ai.mic"_s), Qt::LeftButton);
    settle();
    EXPECT_TRUE(cubit->state().voice);
    EXPECT_EQ(find<QToolButton>(u"ai.mic"_s)->toolTip(), u"Stop listening"_s);
    EXPECT_TRUE(shown(u"ai.voiceHint"_s));
    closeSheetByEscape();
    EXPECT_EQ(dictationBloc.count(0), 1) << "one stop";
    EXPECT_EQ(dictationBloc.dictationState().status, dictation::DictationStatus::Idle);

    // This time dictation is already listening when the sheet opens, so the sheet did not start it
    // and has to leave it running when it closes.
    dictationBloc.setStatus(dictation::DictationStatus::Listening);
    compose(paragraph(u"tighten that"_s));
    closeSheetByEscape();
    EXPECT_EQ(dictationBloc.dictationState().status, dictation::DictationStatus::Listening)
        << "dictation that ran before the sheet goes on";
}

TEST_F(AiRequestSheetTest, TheHeardLineSaysWhatTheMicrophoneCannotDo)
{
    struct Case
    {
        dictation::DictationStatus status;
        QString partial;
        QString line;
    };
    using S = dictation::DictationStatus;
    const Case cases[] = {
        {S::PermissionDenied, {}, u"Tolvi isn\u2019t allowed to use the microphone."_s},
        {S::Unavailable, {}, u"No speech recogniser is available."_s},
        {S::Error, {}, u"The microphone stopped. Tap it to try again."_s},
        {S::Listening, u"the mill"_s, u"the mill"_s},
    };
    AiStart spoken = paragraph(u"tighten this"_s);
    // Opens the sheet as a spoken request, the condition under which the following statuses are
    // tried.
    spoken.voice = true;
    compose(spoken);
    for (const Case &c : cases) {
        // The first three statuses each have a fixed sentence, while Listening shows the partial
        // text itself. One sheet stays open throughout, so each line must replace the one before
        // it.
        dictationBloc.setStatus(c.status, c.partial);
        settle();
        auto *heard = find<QLabel>(u"ai.heard"_s);
        ASSERT_NE(heard, nullptr);
        EXPECT_EQ(heard->text(), c.line);
    }
    dictationBloc.setStatus(S::Listening, {});
    settle();
    EXPECT_FALSE(shown(u"ai.heard"_s)) << "nothing heard yet: no line";
}

TEST_F(AiRequestSheetTest, TheHistoryPickerFillsTheFieldAndGoesWithItsLastEntry)
{
    // The history needs an entry before the sheet opens, since the picker's button is hidden when
    // the history is empty, as the end of this test shows.
    history->add(u"split chapter two"_s);
    compose(paragraph(QString()));
    ASSERT_TRUE(shown(u"ai.history"_s));
    QTest::mouseClick(find<QToolButton>(u"ai.history"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(u"ai.history.list"_s) != nullptr; }));
    QTest::mouseClick(find<QPushButton>(u"ai.history.0"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(u"ai.history.list"_s) == nullptr; }));
    settle();
    EXPECT_EQ(fieldText(), u"split chapter two"_s);
    EXPECT_EQ(cubit->state().text, u"split chapter two"_s);

    // The picker is opened a second time to remove its single entry. That empties the history,
    // closes the list and hides the button, but the sheet beneath has to stay open.
    QTest::mouseClick(find<QToolButton>(u"ai.history"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(u"ai.history.list"_s) != nullptr; }));
    QTest::mouseClick(find<QToolButton>(u"ai.history.0.remove"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(u"ai.history.list"_s) == nullptr; })) << "emptied: the picker closes";
    settle();
    EXPECT_TRUE(history->all().isEmpty());
    EXPECT_FALSE(shown(u"ai.history"_s));
    EXPECT_NE(sheet(), nullptr);
}

TEST_F(AiRequestSheetTest, TheFullRequestDialogShowsExactlyWhatWouldBeSent)
{
    compose(paragraph(u"tighten this"_s));
    QTest::mouseClick(find<QPushButton>(u"ai.fullRequest"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(u"ai.fullRequest.dialog"_s) != nullptr; }));
    auto *text = find<QPlainTextEdit>(u"ai.fullRequest.text"_s);
    // The dialog is compared with the cubit's own rendering of the request, so a difference
    // between the preview and that text fails here.
    EXPECT_EQ(text->toPlainText(), cubit->fullRequest());
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_GE(find(u"ai.fullRequest.dialog"_s)->width(), 520);
    QTest::mouseClick(find<QPushButton>(u"ai.fullRequest.close"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find(u"ai.fullRequest.dialog"_s) == nullptr; }));
    EXPECT_NE(sheet(), nullptr);
}

TEST_F(AiRequestSheetTest, TheWarningNamesTheLevelInDollars)
{
    // A level this low is passed by even a tiny estimate. Shown with two decimals, 0.000001
    // becomes US$0.00, which is the amount the sentence below expects.
    settings.aiWarnUsd = 0.000001;
    settingsHolder->set(settings);
    compose(paragraph(u"tighten this"_s));
    ASSERT_TRUE(waitUntil([&] { return cubit->state().warn; }));
    settle();
    ASSERT_TRUE(shown(u"ai.warn"_s));
    EXPECT_EQ(find<QLabel>(u"ai.warn"_s)->text(),
              u"That could cost more than your warning level (US$0.00). A smaller scope costs less."_s);
    EXPECT_TRUE(find<QLabel>(u"ai.estimate"_s)->text().startsWith(u"Estimate: "_s));
}

TEST_F(AiRequestSheetTest, TabWalksTheControlsInOrderAndEnterSends)
{
    history->add(u"split chapter two"_s);
    compose(paragraph(u"tighten this"_s));
    QStringList order;
    sheet()->field()->editor()->setFocus();
    settle();
    // The walk ends when focus comes back to the first stop or is lost. The limits end it too if
    // Tab gets caught among controls without returning to the start.
    for (int i = 0; i < 40 && order.size() < 30; ++i) {
        QWidget *focused = QApplication::focusWidget();
        if (!focused)
            break;
        QString key = focused->objectName();
        // Focus lies on the editor inside the field, so that stop gets the fixed key ai.request in
        // place of the widget's own object name.
        if (focused == sheet()->field()->editor())
            key = u"ai.request"_s;
        if (!order.isEmpty() && key == order.first())
            break;
        order << key;
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    QStringList expected{u"ai.request"_s, u"ai.mic"_s, u"ai.history"_s, u"ai.scope.paragraph"_s, u"ai.scope.scene"_s,
                         u"ai.scope.chapter"_s, u"ai.scope.book"_s};
    // Each block adds one stop between the scopes and the full request button. Two blocks would
    // give 7 + 2 + 3 = 12 stops.
    for (int i = 0; i < cubit->state().blocks.size(); ++i)
        expected << u"ai.chip."_s + QString::number(i);
    expected << u"ai.fullRequest"_s << u"ai.cancel"_s << u"ai.send"_s;
    EXPECT_EQ(order, expected);

    // The reply is in place before Enter is pressed, so the request that follows finds an answer.
    // One request at the server shows that Enter sent it.
    server.replace("POST", "/chat/completions", openAiReply(u"Tom said the Mill would not last."_s, 200));
    QTest::keyClick(sheet()->field()->editor(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
}

TEST_F(AiRequestSheetTest, HugeOddTextsAndManyBlocksLayOutOnANarrowWindow)
{
    // The window is narrowed before the sheet opens, so the sheet is laid out for 320 pixels from
    // the start.
    window->resize(320, 640);
    settle();
    compose(paragraph(u"tighten this"_s));
    // The text is 100000 characters long with two surrogates far apart, at 500 and 90000, so
    // neither has a partner. The field has to take the text without dropping or adding a
    // character.
    QString huge(100000, u'a');
    huge[500] = QChar(0xD800); // a lone high surrogate
    huge[90000] = QChar(0xDC00);
    cubit->setText(huge);
    settle();
    EXPECT_EQ(sheet()->field()->text().size(), huge.size());
    auto *edit = sheet()->field()->textEdit();
    ASSERT_NE(edit, nullptr);
    // Scrolling to the end makes the editor lay out and paint the last part of the long text,
    // including the second odd character.
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    settle();
    EXPECT_LE(sheetDialog()->width(), 320);
    auto *scope = find<QScrollArea>(u"ai.scope.scroll"_s);
    ASSERT_NE(scope, nullptr);
    EXPECT_GT(scope->horizontalScrollBar()->maximum(), 0) << "the scope scrolls sideways";
    // The sheet may take eight tenths of the window's height, plus one pixel for rounding: 640 * 8
    // / 10 + 1 = 513.
    EXPECT_LE(sheetDialog()->height(), window->height() * 8 / 10 + 1);
}

} // namespace
