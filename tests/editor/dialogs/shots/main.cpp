// Screenshots of the Write screen's dialogs in their main states, in the
// paper and dark themes, written as PNG files to the folder named by
// TOLVI_SHOTS_DIR (scripts/screenshots/write-dialogs.sh runs this under a
// virtual X display). Built on the dialogs' test fixture, so every picture
// shows the real widgets over a real project.

#include "dialogsfixture.h"

#include "editor/ui/aiproposalpanel.h"
#include "editor/ui/speakersheet.h"
#include "plan/plannotescubit.h"

#include <QDir>

using namespace dialogstest;

namespace {

class DialogShots : public DialogsTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        DialogsTest::SetUp();
        write({para(u"aaaa01"_s, u"She walked into the kitchen slowly, as if the floor might give way."_s)});
        open(docId);
    }
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        settle(30);
    }
    void shoot(const QString &name)
    {
        settle(60);
        ASSERT_TRUE(window.grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }

    QString out;
};

TEST_F(DialogShots, ProposalPanel)
{
    const std::pair<shell::TolviThemeKind, QString> themes[] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                                {shell::TolviThemeKind::Dark, u"dark"_s}};
    for (const auto &[kind, themeName] : themes) {
        theme(kind);
        auto *panel = new AiProposalPanel(&window);
        panel->setGeometry(8, 0, window.width() - 16, 200);
        const auto place = [&] {
            settle(20);
            panel->move(8, window.height() - 8 - panel->height());
        };
        ai::AiRequestState s;
        s.phase = ai::AiPhase::Proposal;
        s.docId = docId;
        s.text = u"Make it punchier and cut the simile"_s;
        s.paragraphText = u"She walked into the kitchen slowly, as if the floor might give way."_s;
        s.attempts = {{u"She edged into the kitchen -- testing every board."_s,
                       {{ai::LintKind::EmDash, 27, 29, u"--"_s}}},
                      {u"She crept into the kitchen."_s, {}}};
        request.put(s);
        place();
        shoot(u"proposal-"_s + themeName);

        auto same = s;
        same.attempts = {{s.paragraphText, {}}};
        request.put(same);
        place();
        shoot(u"same-"_s + themeName);

        auto changed = s;
        changed.phase = ai::AiPhase::Failed;
        changed.acceptBlocked = ai::AcceptOutcome::Changed;
        changed.error = u"That paragraph has changed since you asked. Replace it anyway, or ask again?"_s;
        request.put(changed);
        place();
        shoot(u"changed-"_s + themeName);

        auto running = s;
        running.phase = ai::AiPhase::Running;
        request.put(running);
        place();
        shoot(u"running-"_s + themeName);
        delete panel;
    }
}

TEST_F(DialogShots, SpeakerSheet)
{
    plan::PlanNotesCubit notes{plan, session};
    providers.provide(notes);
    const std::pair<QString, quint32> people[] = {
        {u"Amy Hart"_s, 0xFFC0392Bu}, {u"Ben Okafor"_s, 0xFF2E86C1u}, {u"Cal Reyes"_s, 0xFF27AE60u}};
    QString ben;
    for (const auto &[name, colour] : people) {
        const QString id = await(plan.createCodexEntry(u"character"_s, name));
        await(plan.updateCodexEntry(id, [&](const format::CodexEntry &e) { return e.withColor(colour); }));
        if (name.startsWith(u"Ben"))
            ben = id;
    }
    write({para(u"aaaa01"_s, u"\u201CYou came back,\u201D she said, not looking up from the stove."_s)});
    open(docId);
    settle(300);
    open(docId);
    bloc->state().ops->restoreCaret(u"aaaa01"_s, 3);
    bloc->add(editor::EditorSpeakerTagged{ben});
    settle(100);
    bloc->state().ops->restoreCaret(u"aaaa01"_s, 3);

    const std::pair<shell::TolviThemeKind, QString> themes[] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                                {shell::TolviThemeKind::Dark, u"dark"_s}};
    for (const auto &[kind, themeName] : themes) {
        theme(kind);
        auto task = editor::showSpeakerSheet(&window);
        waitFor([&] { return find(u"speakerSheet"_s) && find(u"speakerSheet"_s)->isVisible(); });
        settle(400);
        shoot(u"speaker-sheet-"_s + themeName);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Escape);
        settle(300);
    }
}

} // namespace
