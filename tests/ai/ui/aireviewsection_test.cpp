// The assistant's section of an AI review over scripted request states and a
// real review of the novel fixture (applied through the real applier), the
// report dialog sending to a loopback relay through the real reporter, and
// the answer sheet.

#include "../novelfixture.h"

#include "ai/parloweclient.h"
#include "ai/ui/aianswersheet.h"
#include "ai/ui/aireviewsection.h"
#include "common/json/json.h"
#include "data/changesetapplier.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/motion.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"
#include "../../doubles/fakeairequest.h"
#include "../../doubles/fakeeditordocument.h"
#include "../../support/fakeprovider.h"

#include <QApplication>
#include <QLabel>
#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QVBoxLayout>

using namespace tolvi;
using namespace tolvi::ai;
using namespace tolvi::test;
using namespace tolvi::testsupport;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Puts the assistant's review section into a bare window and feeds it request states, checking
// what it draws and what it passes back. The fixture's show() builds the states, a review of one
// attempt and the section over both; change() then edits the current state and puts it back, and
// the section has to redraw. Clicks come back through the recorded picks, the request double's
// counters and the loopback relay's request list. The last test opens the answer sheet over the
// same request double, without a section. The section refers to the review, so it has to be
// deleted before the review is replaced.
FakeReply reply(int status, const QByteArray &body, int delayMs = 0)
{
    FakeReply r;
    r.status = status;
    r.body = body;
    r.delayMs = delayMs;
    return r;
}

// A changeset of the novel fixture: one paragraph put at the start of the
// first scene.
data::Changeset attempt(const QString &id, const QString &path)
{
    data::Changeset c;
    c.id = id;
    c.source = data::ChangesetSource::Ai;
    c.request = u"Open with the flood"_s;
    c.scope = u"this scene"_s;
    auto item = std::make_shared<data::InsertParagraphsItem>();
    // The item's id is built from the changeset's, so attempts ai-0 and ai-1 hold items ai-0-1 and
    // ai-1-1 and do not share an id.
    item->id = id + u"-1"_s;
    item->docId = ::tolvi::test::id(NovelIds::scene);
    item->path = path;
    item->paragraphs = {u"The river rose in the night."_s};
    c.items.append(item);
    return c;
}

class AiReviewSectionTest : public NovelProject
{
protected:
    void SetUp() override
    {
        NovelProject::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the lines below would go on to use a project that may not have opened.
        if (HasFatalFailure())
            return;
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        shell::applyTheme(*qApp, shell::buildTheme(shell::TolviThemeKind::Paper));
        scenePath = *session.current()->structure.find(::tolvi::test::id(NovelIds::scene))->file;
        // The editor double reads a document from the project folder each time it is asked, so a
        // review finds the text that is on disk at that moment, also after an apply.
        editorDoc.readFromFolder = [this](const QString &docId) {
            return session.folder().readText(*session.current()->structure.find(docId)->file);
        };
        window.setObjectName(u"window"_s);
        // The layout belongs to the window it is given, and show() adds the section to it.
        new QVBoxLayout(&window);
        window.resize(720, 640);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        shell::SnackBarArea::of(&window).hideAll();
        // The section goes first because it holds a reference to the review. Deleting it is
        // harmless when no test called show(), since the pointer starts as null.
        delete section;
        review.reset();
        shell::Motion::setSource(nullptr);
        NovelProject::TearDown();
    }

    // The request with `count` attempts, `selected` the request's choice,
    // and the review of attempt `shown` in the window.
    void show(int count, int shown, int selected, AiPhase phase = AiPhase::Changeset)
    {
        AiRequestState state;
        state.phase = phase;
        state.text = u"Open with the flood"_s;
        // Attempts are named from ai-0 upwards and each is aimed at the same scene, so `shown` and
        // `selected` must both be below `count`.
        for (int i = 0; i < count; ++i)
            state.changesets.append(attempt(u"ai-%1"_s.arg(i), scenePath));
        state.selectedChangeset = selected;
        requests.put(state);
        // The old section is removed while its review still exists; the next line destroys that
        // review by assigning a new one.
        delete section;
        review = std::make_unique<contents::ChangesetReviewCubit>(applier, state.changesets.at(shown), [] {}, editorDoc);
        // A chosen attempt is written down in `picked` and goes no further, so the review in the
        // window stays the same after a click on a chip.
        section = new AiReviewSection({requests, [this](int n) { picked.append(n); }, reporter}, *review);
        window.layout()->addWidget(section);
        settle();
    }
    void change(const std::function<void(AiRequestState &)> &edit)
    {
        // Edits a copy and puts it whole, the way a state change reaches the section, and then
        // lets the redraw happen before the caller looks.
        AiRequestState next = requests.state();
        edit(next);
        requests.put(next);
        settle();
    }
    static void settle()
    {
        QCoreApplication::processEvents();
        // The short wait between the two rounds lets zero timers and deferred deletions run, so
        // widgets replaced by a redraw are gone before a test searches for them.
        QTest::qWait(10);
        QCoreApplication::processEvents();
    }

    template<typename T = QWidget>
    T *find(const QString &key) const
    {
        // Searches by object name and takes the first visible match; a hidden widget counts as
        // missing, which is what the checks for absent rows rely on.
        for (T *w : window.findChildren<T *>(key))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    QList<QPushButton *> chips() const
    {
        QList<QPushButton *> out;
        for (int i = 0;; ++i) {
            auto *chip = find<QPushButton>(u"changeset.attempt.%1"_s.arg(i));
            if (!chip)
                return out;
            out.append(chip);
        }
    }
    QString snackText()
    {
        // A bar with another object name gives an empty string just like no bar at all, so a test
        // waiting for the report's outcome is not taken in by some other message.
        shell::SnackBar *bar = shell::SnackBarArea::of(&window).current();
        return bar && bar->objectName() == u"ai.reported" ? bar->text() : QString();
    }
    AiReportDialog *openReport()
    {
        auto *report = find<QAbstractButton>(u"changeset.report"_s);
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. The null
        // test after it does the early return.
        EXPECT_TRUE(report && report->isEnabled());
        if (!report)
            return nullptr;
        QTest::mouseClick(report, Qt::LeftButton);
        // The wait's own result is dropped: if the dialog did not come, the lookup that follows
        // gives null and the caller's check fails.
        waitUntil([&] { return find<AiReportDialog>(u"ai.report"_s) != nullptr; });
        return find<AiReportDialog>(u"ai.report"_s);
    }

    doubles::FakeAiRequest requests;
    doubles::FakeEditorDocument editorDoc;
    data::ChangesetApplier applier{db, session, projects, clock};
    // Must stay above the reporter, which takes the relay's address while it is being constructed;
    // members are initialised in the order they are declared.
    FakeProvider relay;
    ParloweAiReporter reporter{std::make_shared<HttpPackageTransport>(10s), relay.base(), noRelayAuthHeaders()};
    QString scenePath;
    QWidget window;
    std::unique_ptr<contents::ChangesetReviewCubit> review;
    // Adding the section to the window's layout makes the window its parent, but show() and
    // TearDown delete it by hand to keep it from outliving the review.
    AiReviewSection *section = nullptr;
    QList<int> picked;
};

TEST_F(AiReviewSectionTest, AttemptsSkippedLineAndButtonsFollowTheRequestAndTheReview)
{
    // With one attempt there are no chips. The skipped line goes with the request's chosen
    // attempt, so in the third row, with attempt 0 on screen and 2 chosen, chip 0 is checked and
    // the line is absent. A running or applied review keeps its chips but disables them along with
    // Try again.
    struct Case
    {
        const char *name;
        int count, shown, selected;
        AiPhase phase;
        bool applied;
        int chips;
        int checked; // -1: none
        bool active; // chips and Try again
        bool skippedLine;
        bool runningRow;
    } cases[] = {
        {"one attempt", 1, 0, 0, AiPhase::Changeset, false, 0, -1, true, true, false},
        {"three, the second shown", 3, 1, 1, AiPhase::Changeset, false, 3, 1, true, true, false},
        {"the shown one is not the request's choice", 3, 0, 2, AiPhase::Changeset, false, 3, 0, true, false, false},
        {"a rerun runs", 2, 1, 1, AiPhase::Running, false, 2, 1, false, true, true},
        {"applied", 3, 2, 2, AiPhase::Changeset, true, 3, 2, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show(c.count, c.shown, c.selected, c.phase);
        // The skipped names arrive after the section is built, so the line has to come from a
        // redraw and not just from the first drawing.
        change([](AiRequestState &s) { s.skipped = {u"the mill's bell"_s, u"Silas at the door"_s}; });
        if (c.applied) {
            // The changes are accepted before apply() so that there is something to write. This
            // row comes last in the table, because it changes the scene's file that the other rows
            // also review.
            review->acceptAll();
            QCoro::waitFor(review->apply());
            ASSERT_EQ(review->state().status, contents::ReviewStatus::Applied) << review->state().error.value_or(u""_s).toStdString();
            settle();
            EXPECT_TRUE(session.folder().readText(scenePath).plainText().startsWith(u"The river rose in the night."_s));
        }
        auto *heading = find<QLabel>(u"changeset.aiScope"_s);
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->text(), u"\u2728 this scene"_s);
        const QList<QPushButton *> shown = chips();
        ASSERT_EQ(shown.size(), c.chips);
        for (int i = 0; i < shown.size(); ++i) {
            // The object names count from 0 and the labels from 1: changeset.attempt.0 reads
            // "Attempt 1".
            EXPECT_EQ(shown[i]->text(), u"Attempt %1"_s.arg(i + 1));
            EXPECT_EQ(shown[i]->isChecked(), i == c.checked) << i;
            EXPECT_EQ(shown[i]->isEnabled(), c.active) << i;
        }
        auto *skipped = find<QLabel>(u"changeset.skipped"_s);
        EXPECT_EQ(skipped != nullptr, c.skippedLine);
        if (skipped) {
            EXPECT_EQ(skipped->text(), u"Couldn\u2019t place: the mill's bell; Silas at the door."_s);
        }
        auto *progress = find<QLabel>(u"changeset.progress"_s);
        EXPECT_EQ(progress != nullptr, c.runningRow);
        if (progress) {
            EXPECT_EQ(progress->text(), u"Working\u2026"_s);
        }
        // The cancel button shares the progress row's condition, so both are there during a run
        // and both are gone otherwise.
        EXPECT_EQ(find<QPushButton>(u"changeset.cancelRun"_s) != nullptr, c.runningRow);
        ASSERT_NE(find<QAbstractButton>(u"changeset.tryAgain"_s), nullptr);
        EXPECT_EQ(find<QAbstractButton>(u"changeset.tryAgain"_s)->isEnabled(), c.active);
        EXPECT_TRUE(find<QAbstractButton>(u"changeset.report"_s)->isEnabled()) << "Report is always there";
        EXPECT_EQ(find(u"changeset.aiError"_s), nullptr);
    }
}

TEST_F(AiReviewSectionTest, ItsControlsReachTheRequestAndItRedrawsOnEveryChange)
{
    show(3, 0, 0);
    QTest::mouseClick(chips().at(2), Qt::LeftButton);
    // Choosing an attempt can replace the review that holds the chip. Reporting it inside the
    // click would let the button be destroyed while it is still handling the mouse.
    EXPECT_TRUE(picked.isEmpty()) << "the choice waits for the click to end";
    settle();
    EXPECT_EQ(picked, QList<int>({2}));
    // No new review was shown after the pick, so chip 0 stays checked although chip 2 was clicked.
    EXPECT_TRUE(chips().at(0)->isChecked()) << "only the screen's review decides the checked chip";
    EXPECT_FALSE(chips().at(2)->isChecked());

    QTest::mouseClick(find<QAbstractButton>(u"changeset.tryAgain"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(requests.retries, 1);

    // Progress text in the state takes the place of the plain "Working…" seen in the test above.
    change([](AiRequestState &s) {
        s.phase = AiPhase::Running;
        s.progress = u"Reading Chapter One"_s;
    });
    EXPECT_EQ(find<QLabel>(u"changeset.progress"_s)->text(), u"Reading Chapter One"_s);
    QTest::mouseClick(find<QPushButton>(u"changeset.cancelRun"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(requests.calls, QStringList({u"cancel"_s}));

    // The failure clears the progress too. The cancel button has to go, the error has to appear as
    // text, and Try again has to work once more.
    change([](AiRequestState &s) {
        s.phase = AiPhase::Failed;
        s.progress.reset();
        s.error = u"The AI service is busy. Try again in a minute."_s;
    });
    EXPECT_EQ(find<QPushButton>(u"changeset.cancelRun"_s), nullptr);
    auto *error = find<QLabel>(u"changeset.aiError.text"_s);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), u"The AI service is busy. Try again in a minute."_s);
    EXPECT_TRUE(find<QAbstractButton>(u"changeset.tryAgain"_s)->isEnabled());
}

TEST_F(AiReviewSectionTest, AReportSendsTheKindTheNoteAndTheRequestAndSaysHowItWent)
{
    // A missing choice keeps the type the dialog starts with, sent as 0; the other two are sent as
    // 1 and 2. The third row shows that a 200 is not enough: a body of false counts as a report
    // that was not taken.
    struct Case
    {
        const char *name;
        const char *choice;
        FakeReply reply;
        int number;
        QString snack;
    } cases[] = {
        {"wrong or broken, taken", "ai.report.bug", reply(200, "true"), 1, u"Thanks, reported."_s},
        {"offensive, the relay fails", nullptr, reply(500, "{\"error\":\"down\"}"), 0,
         u"Couldn't send the report. Try again later."_s},
        {"something else, not taken", "ai.report.other", reply(200, "false"), 2,
         u"Couldn't send the report. Try again later."_s},
    };
    show(1, 0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts with an empty request list and no snack bar. Otherwise the count of
        // one would fail in the second round, and the wait could end on the message of the round
        // before.
        relay.clearRequests();
        relay.replace("POST", "/submitUserReport", c.reply);
        shell::SnackBarArea::of(&window).hideAll();
        AiReportDialog *dialog = openReport();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->type(), ReportType::OffensiveContent) << "offensive is chosen at first";
        // The click lands near the left edge, on the radio button's mark. The middle of a wide
        // button can lie outside the area that reacts.
        if (c.choice)
            QTest::mouseClick(dialog->findChild<QRadioButton *>(QString::fromUtf8(c.choice)), Qt::LeftButton,
                              {}, QPoint(8, 8));
        auto *note = dialog->findChild<shell::SafeTextField *>(u"ai.report.text"_s);
        ASSERT_NE(note, nullptr);
        // The blanks at both ends have to be gone from the body, where the note is followed by an
        // empty line and the text of the request.
        note->setText(u"  The names are swapped.  "_s);
        QTest::mouseClick(dialog->findChild<QPushButton *>(u"ai.report.send"_s), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !snackText().isEmpty(); }));
        EXPECT_EQ(snackText(), c.snack);
        EXPECT_EQ(find<AiReportDialog>(u"ai.report"_s), nullptr);
        ASSERT_EQ(relay.requests().size(), 1);
        const json::Object body = json::parse(QString::fromUtf8(relay.requests().front().body)).toObject();
        // The whole object is compared, so an extra or a missing key fails the test as well as a
        // wrong value.
        EXPECT_EQ(body, (json::Object{{u"contact_email"_s, json::Value(QString())},
                                      {u"report_type"_s, json::Value(c.number)},
                                      {u"report_content"_s,
                                       json::Value(u"The names are swapped.\n\nRequest: Open with the flood"_s)}}));
    }
}

TEST_F(AiReviewSectionTest, ACancelledReportSendsAndShowsNothingAndASecondSendWaitsForTheFirst)
{
    show(1, 0, 0);
    AiReportDialog *dialog = openReport();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton *>(u"ai.report.cancel"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return find<AiReportDialog>(u"ai.report"_s) == nullptr; }));
    // The wait gives a report sent by mistake time to reach the relay; checking at once could miss
    // it.
    QTest::qWait(50);
    EXPECT_TRUE(relay.requests().isEmpty());
    EXPECT_EQ(shell::SnackBarArea::of(&window).current(), nullptr);

    // A slow relay, a long note and two clicks: one report, the note whole.
    relay.replace("POST", "/submitUserReport", reply(200, "true", 300));
    dialog = openReport();
    ASSERT_NE(dialog, nullptr);
    QString note;
    // Numbered lines are added until the note reaches 100000 characters and the surplus is cut
    // off, so a lost or repeated piece would show in the comparison at the end.
    for (int i = 0; note.size() < 100000; ++i)
        note += u"line %1 of what went wrong\n"_s.arg(i);
    note = note.left(100000);
    dialog->findChild<shell::SafeTextField *>(u"ai.report.text"_s)->setText(note);
    auto *send = dialog->findChild<QPushButton *>(u"ai.report.send"_s);
    QTest::mouseClick(send, Qt::LeftButton);
    // The button has to be disabled within the click itself, before the event loop runs again, or
    // a quick second click would get through.
    EXPECT_FALSE(send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
    // Tries the other way in as well: click() goes past the mouse handling, but it does nothing on
    // a disabled button.
    send->click();
    ASSERT_TRUE(waitUntil([&] { return snackText() == u"Thanks, reported."_s; }));
    // Time for a second report to arrive if one was sent after all.
    QTest::qWait(50);
    ASSERT_EQ(relay.requests().size(), 1);
    const json::Object body = json::parse(QString::fromUtf8(relay.requests().front().body)).toObject();
    // The note's text ends up trimmed, so the expected text is trimmed as well; the cut at 100000
    // characters may fall on a line's end.
    EXPECT_EQ(body.value(u"report_content"_s).toString(), note.trimmed() + u"\n\nRequest: Open with the flood"_s);
}

TEST_F(AiReviewSectionTest, TheAnswerSheetShowsTheAnswerAndDismissesOnlyAnAnswerStillShown)
{
    const QString homecoming = ::tolvi::test::id(NovelIds::scene);
    // What counts is the phase at the moment of closing. While it is still Answer, closing
    // dismisses the request once, even with no answer yet; once it is Running, closing must leave
    // the new run alone.
    struct Case
    {
        const char *name;
        std::optional<QString> answer;
        AiPhase phaseAtClose;
        int dismissals;
    } cases[] = {
        {"no answer yet", std::nullopt, AiPhase::Answer, 1},
        {"an answer, closed while shown", u"Tom is Jo's brother."_s, AiPhase::Answer, 1},
        {"the request moved on", u"Tom is Jo's brother."_s, AiPhase::Running, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AiRequestState state;
        state.phase = AiPhase::Answer;
        state.answer = c.answer;
        // The first reference names a document the title lookup knows and shows as "Homecoming ·
        // hm0003". The second has an unknown document and no paragraph, so the id "gone" is shown
        // alone.
        if (c.answer)
            state.references = {{u"r1"_s, Reference{homecoming, u"hm0003"_s}}, {u"r2"_s, Reference{u"gone"_s, {}}}};
        requests.put(state);
        requests.dismissals = 0;
        bool done = false;
        // The lambda captures nothing and takes what it needs as parameters. Parameters are kept
        // in the coroutine's frame, while captures would die with the temporary lambda at the end
        // of this statement, with the sheet still open.
        [](QWidget *context, AiRequestCubitPort &r, DocumentTitle titles, bool *out) -> QCoro::Task<void> {
            co_await showAiAnswerSheet(context, r, std::move(titles));
            *out = true;
        }(&window, requests,
          [homecoming](const QString &id) { return id == homecoming ? u"Homecoming"_s : QString(); }, &done);
        ASSERT_TRUE(waitUntil([&] { return find(u"ai.answer"_s) != nullptr; }));
        settle();
        // The widget named ai.answer is the dialog's content, so its parent is the dialog that
        // receives the key and owns the scrim.
        auto *dialog = qobject_cast<shell::TolviDialog *>(find(u"ai.answer"_s)->parentWidget());
        ASSERT_NE(dialog, nullptr);
        QTest::keyClick(dialog, Qt::Key_Escape);
        // The point lies in the scrim's corner, away from the dialog in the middle.
        QTest::mouseClick(dialog->scrim(), Qt::LeftButton, {}, QPoint(4, 4));
        settle();
        EXPECT_FALSE(done) << "neither Escape nor a click outside closes it";
        if (c.answer) {
            auto *text = find<QLabel>(u"ai.answer.text"_s);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text(), *c.answer);
            EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
            EXPECT_EQ(find<QLabel>(u"ai.answer.reference.0"_s)->text(), u"Homecoming \u00b7 hm0003"_s);
            EXPECT_EQ(find<QLabel>(u"ai.answer.reference.1"_s)->text(), u"gone"_s);
        } else {
            ASSERT_NE(find(u"ai.answer.empty"_s), nullptr);
            EXPECT_EQ(find(u"ai.answer.empty"_s)->height(), AiAnswerSheet::emptyHeight);
        }
        // The phase changes while the sheet is open, just before Close is clicked, so the sheet
        // has to read the request's current state and not the one it opened with.
        AiRequestState moved = requests.state();
        moved.phase = c.phaseAtClose;
        requests.put(moved);
        QTest::mouseClick(find<QPushButton>(u"ai.answer.close"_s), Qt::LeftButton);
        // The sheet's coroutine ends after the click has been handled, so the dismissals are
        // counted once `done` says it is over.
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_EQ(requests.dismissals, c.dismissals);
    }

    // A request dropped elsewhere closes the sheet and is not dismissed again.
    AiRequestState state;
    state.phase = AiPhase::Answer;
    requests.put(state);
    requests.dismissals = 0;
    bool done = false;
    [](QWidget *context, AiRequestCubitPort &r, bool *out) -> QCoro::Task<void> {
        co_await showAiAnswerSheet(context, r);
        *out = true;
    }(&window, requests, &done);
    ASSERT_TRUE(waitUntil([&] { return find(u"ai.answer"_s) != nullptr; }));
    // A default state takes the request out of its answer. Nothing is clicked here: the sheet has
    // to notice the change and close by itself.
    requests.put(AiRequestState{});
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(requests.dismissals, 0);
}

} // namespace
