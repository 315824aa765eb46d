// The proposal panel: when it shows, what it shows, and which buttons it
// offers, driven by the AI request double over the real editor holder.

#include "dialogsfixture.h"

#include "editor/ui/aiproposalpanel.h"

#include <QScrollArea>
#include <QScrollBar>

using namespace dialogstest;
using ai::AcceptOutcome;
using ai::AiPhase;
using ai::AiRequestState;
using ai::LintKind;

namespace {

// Puts made-up request states into the AI request double and checks what the panel makes of them:
// whether it shows, which buttons it has, what its texts say and which call a click sends back.
// The tests take the ready proposal built by the fixture, change a few fields, hand it over and
// then look widgets up by object name. The state has to carry the id of the open document, or the
// panel stays hidden. Clicks travel the other way and end in the double's list of calls or its
// count of retries.
ai::LintIssue finding(LintKind kind, qsizetype start, QString text)
{
    return {kind, start, start + text.size(), text};
}

class AiProposalPanelTest : public DialogsTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because it provides the holders and attaches the providers
        // to the window, under which the panel is then created. The window owns the panel as its
        // parent, so the raw pointer is not deleted here.
        DialogsTest::SetUp();
        write({para(u"aaaa01"_s, u"She walked in slowly."_s)});
        open(docId);
        panel = new AiProposalPanel(&window);
        panel->setGeometry(8, 300, 784, 200);
    }
    // Called without an argument it gives a suggestion that differs from the paragraph written in
    // SetUp and has no findings, which is the plain accept, reject and try-again case.
    // `paragraphText` must match that paragraph, because the panel decides "same" by comparing the
    // two texts.
    AiRequestState proposal(QString text = u"She strode in."_s) const
    {
        AiRequestState s;
        s.phase = AiPhase::Proposal;
        s.docId = docId;
        s.text = u"Make it punchier"_s;
        s.paragraphText = u"She walked in slowly."_s;
        s.attempts = {{std::move(text), {}}};
        return s;
    }
    void put(const AiRequestState &state)
    {
        // The pause after the change lets the panel react before a test looks up its widgets;
        // pointers to buttons are best looked up again after it.
        request.put(state);
        settle(10);
    }
    // The keys of the buttons shown, each with "+" when enabled, "-" when not.
    QStringList buttons() const
    {
        QStringList out;
        // Walks the widget tree without asking for visibility, and keeps the order of the tree. A
        // button that does not apply must therefore be absent, not just hidden, and the expected
        // lists also fix the order of the buttons.
        for (auto *b : panel->findChildren<QPushButton *>())
            if (b->objectName().startsWith(u"ai."_s) && !b->objectName().startsWith(u"ai.attempt."_s))
                out << b->objectName() + (b->isEnabled() ? u"+"_s : u"-"_s);
        return out;
    }
    QString shownText(const QString &key) const
    {
        // A missing widget reads as an empty string, so a check against real text fails instead of
        // crashing.
        auto *w = panel->findChild<QWidget *>(key);
        return w ? w->accessibleName() : QString();
    }

    AiProposalPanel *panel = nullptr;
};

TEST_F(AiProposalPanelTest, ShowsOnlyForAParagraphProposalOfTheOpenDocument)
{
    const auto base = proposal();
    struct Case
    {
        const char *name;
        std::function<void(AiRequestState &)> change;
        bool shows;
    };
    // Every row changes one field of a state that would show, so a wrong result points at that
    // field. Running and failed requests still show as long as they have an attempt.
    const Case cases[] = {
        {"proposal", [](AiRequestState &) {}, true},
        {"running", [](AiRequestState &s) { s.phase = AiPhase::Running; }, true},
        {"failed", [](AiRequestState &s) { s.phase = AiPhase::Failed; }, true},
        {"idle", [](AiRequestState &s) { s.phase = AiPhase::Idle; }, false},
        {"composing", [](AiRequestState &s) { s.phase = AiPhase::Composing; }, false},
        {"answer", [](AiRequestState &s) { s.phase = AiPhase::Answer; }, false},
        {"changeset", [](AiRequestState &s) { s.phase = AiPhase::Changeset; }, false},
        {"project-wide", [](AiRequestState &s) { s.kind = ai::RequestKind::ProjectWide; }, false},
        {"no attempts", [](AiRequestState &s) { s.attempts.clear(); }, false},
        {"another document", [](AiRequestState &s) { s.docId = u"other"_s; }, false},
        {"no document", [](AiRequestState &s) { s.docId.reset(); }, false},
    };
    for (const auto &c : cases) {
        auto state = base;
        c.change(state);
        // The static rule and the live panel are checked against the same answer, so the two
        // cannot drift apart. The try-again button stands for the contents, which have to be gone
        // from the tree when the panel is hidden.
        EXPECT_EQ(AiProposalPanel::showsFor(state, docId), c.shows) << c.name;
        put(state);
        EXPECT_EQ(panel->isVisible(), c.shows) << c.name;
        EXPECT_EQ(panel->findChild<QPushButton *>(u"ai.tryAgain"_s) != nullptr, c.shows) << c.name;
    }
    // The same proposal hides when another document opens.
    put(base);
    // Without this the check after the switch could pass on a panel that was hidden anyway. The
    // request state is not put again, so the panel has to notice the change of document by itself.
    ASSERT_TRUE(panel->isVisible());
    const QString other = await(binder.createDocument());
    open(other);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(AiProposalPanelTest, ButtonsFollowRunningSameAndTheBlockedAccept)
{
    struct Case
    {
        const char *name;
        bool running;
        bool same;
        std::optional<AcceptOutcome> blocked;
        bool emDash;
        QStringList keys;
    };
    // A "+" means enabled and a "-" disabled. For example, "gone" with an em dash offers the dash
    // fix, reject, try again and insert at cursor, while "running" drops the dash fix even though
    // the finding is there, and greys out try again and accept but leaves reject usable.
    const Case cases[] = {
        {"proposal", false, false, {}, false, {u"ai.reject+"_s, u"ai.tryAgain+"_s, u"ai.accept+"_s}},
        {"same", false, true, {}, false, {u"ai.dismiss+"_s, u"ai.tryAgain+"_s}},
        {"same, em dash", false, true, {}, true, {u"ai.fixDashes+"_s, u"ai.dismiss+"_s, u"ai.tryAgain+"_s}},
        {"changed", false, false, AcceptOutcome::Changed, false,
         {u"ai.reject+"_s, u"ai.tryAgain+"_s, u"ai.acceptAnyway+"_s}},
        {"gone", false, false, AcceptOutcome::Gone, true,
         {u"ai.fixDashes+"_s, u"ai.reject+"_s, u"ai.tryAgain+"_s, u"ai.insertAtCursor+"_s}},
        {"running", true, false, {}, true, {u"ai.reject+"_s, u"ai.tryAgain-"_s, u"ai.accept-"_s}},
        {"running, changed", true, false, AcceptOutcome::Changed, false,
         {u"ai.reject+"_s, u"ai.tryAgain-"_s, u"ai.acceptAnyway-"_s}},
        {"running, same", true, true, {}, false, {u"ai.reject+"_s, u"ai.tryAgain-"_s}},
    };
    for (const auto &c : cases) {
        // The "same" text has spaces in front and a line break behind, so it counts as unchanged
        // only if the outer white space is ignored in the comparison.
        auto state = proposal(c.same ? u"  She walked in slowly.\n"_s : u"She strode in \u2014 fast."_s);
        // Running wins over a blocked accept, yet the blocked outcome stays in the state. That is
        // how "running, changed" comes to show a disabled accept-anyway button.
        state.phase = c.running ? AiPhase::Running : (c.blocked ? AiPhase::Failed : AiPhase::Proposal);
        state.acceptBlocked = c.blocked;
        if (c.emDash)
            state.attempts[0].issues = {finding(LintKind::EmDash, 14, u"\u2014"_s)};
        put(state);
        EXPECT_EQ(buttons(), c.keys) << c.name;
        const auto *reject = panel->findChild<QPushButton *>(u"ai.reject"_s);
        // The finished "same" rows have a dismiss button instead, so there is nothing to read
        // there; the list of keys above has already checked that.
        if (reject) {
            EXPECT_EQ(reject->text(), c.running ? u"Cancel"_s : u"Reject"_s) << c.name;
        }
        // The notice about an unchanged paragraph and the original text exclude each other:
        // exactly one of them exists in each row.
        EXPECT_EQ(panel->findChild<QWidget *>(u"ai.proposal.same"_s) != nullptr, c.same) << c.name;
        EXPECT_EQ(panel->findChild<QWidget *>(u"ai.proposal.original"_s) == nullptr, c.same) << c.name;
        EXPECT_EQ(panel->findChild<QWidget *>(u"ai.proposal.progress"_s) != nullptr, c.running) << c.name;
    }
}

TEST_F(AiProposalPanelTest, EachButtonCallsItsOperation)
{
    // One button can stand for two operations: `ai.reject` rejects a finished proposal but cancels
    // a running one. The blocked outcome picks which form of accept exists to be clicked.
    const struct
    {
        QString key;
        AiPhase phase;
        std::optional<AcceptOutcome> blocked;
        QString call;
    } cases[] = {
        {u"ai.accept"_s, AiPhase::Proposal, {}, u"acceptProposal"_s},
        {u"ai.reject"_s, AiPhase::Proposal, {}, u"rejectProposal"_s},
        {u"ai.reject"_s, AiPhase::Running, {}, u"cancel"_s},
        {u"ai.acceptAnyway"_s, AiPhase::Failed, AcceptOutcome::Changed, u"acceptAnyway"_s},
        {u"ai.insertAtCursor"_s, AiPhase::Failed, AcceptOutcome::Gone, u"insertAtCursor"_s},
        {u"ai.fixDashes"_s, AiPhase::Proposal, {}, u"fixDashes"_s},
    };
    for (const auto &c : cases) {
        auto state = proposal();
        state.phase = c.phase;
        state.acceptBlocked = c.blocked;
        state.attempts[0].issues = {finding(LintKind::EmDash, 3, u"--"_s)};
        put(state);
        // Drops the call left by the row before, so the comparison below demands exactly one call
        // from this click.
        request.calls.clear();
        auto *button = panel->findChild<QPushButton *>(c.key);
        ASSERT_TRUE(button) << c.key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(request.calls, QStringList{c.call}) << c.key.toStdString();
    }
    // Trying again is counted by the double in `retries`, not compared by name, so it stands
    // outside the table. A total of 1 also shows that none of the clicks above asked for a retry.
    put(proposal());
    QTest::mouseClick(panel->findChild<QPushButton *>(u"ai.tryAgain"_s), Qt::LeftButton);
    EXPECT_EQ(request.retries, 1);
}

TEST_F(AiProposalPanelTest, TextsFindingsErrorsAndProgress)
{
    auto state = proposal(u"She strode in -- and delve, then -- again."_s);
    // The starts are real positions in the text: "--" at 14, "delve" at 21 and the second "--" at
    // 33. Two findings share the same words, and the line below names them once, in order of first
    // appearance.
    state.attempts[0].issues = {finding(LintKind::EmDash, 14, u"--"_s), finding(LintKind::BannedPhrase, 21, u"delve"_s),
                                finding(LintKind::EmDash, 33, u"--"_s)};
    put(state);
    EXPECT_EQ(find<QLabel>(u"ai.lint"_s)->text(), u"Breaks your writing rules: \u201C--\u201D, \u201Cdelve\u201D"_s);
    EXPECT_EQ(shownText(u"ai.proposal.original"_s), u"She walked in slowly."_s);
    EXPECT_EQ(shownText(u"ai.proposal.text"_s), u"She strode in -- and delve, then -- again."_s);
    EXPECT_EQ(shownText(u"ai.proposal.request"_s), u"Suggestion \u00B7 Make it punchier"_s);
    // The lookup also returns hidden widgets, so this asks that no error label exists at all.
    EXPECT_FALSE(find(u"ai.proposal.error"_s));

    state.phase = AiPhase::Failed;
    state.acceptBlocked = AcceptOutcome::Changed;
    state.error = u"That paragraph has changed since you asked. Replace it anyway, or ask again?"_s;
    put(state);
    EXPECT_EQ(find<QLabel>(u"ai.proposal.error"_s)->text(), *state.error);

    // The error is still set in the state, so its absence below comes from the phase alone. With
    // no progress text the panel falls back to its own "Working…".
    state.phase = AiPhase::Running;
    put(state);
    EXPECT_FALSE(find(u"ai.proposal.error"_s));
    EXPECT_EQ(find<QLabel>(u"ai.proposal.progress"_s)->text(), u"Working\u2026"_s);
    state.progress = u"Trying a second wording\u2026"_s;
    put(state);
    EXPECT_EQ(find<QLabel>(u"ai.proposal.progress"_s)->text(), *state.progress);

    put(proposal(u"She walked in slowly."_s));
    EXPECT_EQ(shownText(u"ai.proposal.same"_s), u"No change suggested: this paragraph already reads that way."_s);
}

TEST_F(AiProposalPanelTest, AttemptChipsSelectAndRestWhileRunning)
{
    auto state = proposal();
    state.attempts = {{u"First."_s, {}}, {u"Second."_s, {}}, {u"Third."_s, {}}};
    // Indexes count from zero in the state, the object names and the call, but the labels count
    // from one: index 1 shows "Second." and its chip reads 2.
    state.selected = 1;
    put(state);
    EXPECT_EQ(shownText(u"ai.proposal.text"_s), u"Second."_s);
    for (int i = 0; i < 3; ++i) {
        auto *chip = find<QPushButton>(u"ai.attempt."_s + QString::number(i));
        ASSERT_TRUE(chip);
        EXPECT_EQ(chip->text(), QString::number(i + 1));
        EXPECT_EQ(chip->isChecked(), i == 1);
        EXPECT_TRUE(chip->isEnabled());
    }
    // The chip only reports the choice; the shown attempt follows from the state, which is why the
    // next steps set `selected` by hand.
    QTest::mouseClick(find<QPushButton>(u"ai.attempt.2"_s), Qt::LeftButton);
    EXPECT_EQ(request.calls, QStringList{u"selectAttempt:2"_s});

    // A selection beyond the list shows the last attempt.
    state.selected = 7;
    // Index 7 with three attempts ends at index 2. Running is set in the same step, so the chips
    // checked after it have to be present but disabled.
    state.phase = AiPhase::Running;
    put(state);
    EXPECT_EQ(shownText(u"ai.proposal.text"_s), u"Third."_s);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(find<QPushButton>(u"ai.attempt."_s + QString::number(i))->isEnabled());
    // One attempt has no chips.
    put(proposal());
    EXPECT_FALSE(find(u"ai.attempt.0"_s));
}

TEST_F(AiProposalPanelTest, ALongProposalScrollsInsideAtMostFortyFivePercent)
{
    QStringList words;
    for (int i = 0; i < 400; ++i)
        words << u"word"_s;
    put(proposal(words.join(u' ')));
    settle(20);
    // The fixture sizes the window to 600 high, which puts the limit at about 270. The text is 400
    // words, or 1999 characters with the spaces.
    EXPECT_LE(panel->height(), int(window.height() * 0.45));
    // A lower bound, so that a panel that collapsed to almost nothing does not pass the limit
    // above.
    EXPECT_GT(panel->height(), 100);
    auto *scroll = panel->findChild<QScrollArea *>();
    ASSERT_TRUE(scroll);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);

    // A short proposal in the same panel has to bring the height down again and leave nothing to
    // scroll. The scroll area found earlier is used again, so it must outlive a change of
    // contents.
    put(proposal());
    settle(20);
    EXPECT_LT(panel->height(), int(window.height() * 0.45));
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
}

} // namespace
