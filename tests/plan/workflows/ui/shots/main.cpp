// Screenshots of the Workflows screen in its main states (idle, running with
// its progress card, ended with an error) and of the Auto-book confirm
// dialog, in the paper and dark themes, written as PNG files to the folder
// named by TOLVI_SHOTS_DIR (scripts/screenshots/workflows.sh runs this under
// a virtual X display). Built on the screen's test fixture, so every picture
// shows the real widgets over a real project and the real runner.

#include "../screenfixture.h"

#include <QDir>

using namespace tolvi;
using namespace tolvi::test;
using plan::AiWorkflow;

namespace {

class WorkflowShots : public WorkflowScreenTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        WorkflowScreenTest::SetUp();
    }
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        settle(30);
    }
    void shoot(const QString &name)
    {
        settle(80);
        ASSERT_TRUE(window.grab().save(out + u'/' + name + u".png"_qs)) << name.toStdString();
    }

    QString out;
};

TEST_F(WorkflowShots, MainStates)
{
    const std::pair<shell::TolviThemeKind, QString> themes[] = {{shell::TolviThemeKind::Paper, u"paper"_qs},
                                                                {shell::TolviThemeKind::Dark, u"dark"_qs}};
    for (const auto &[kind, name] : themes) {
        openNew(u"Shots "_qs + name);
        ai.sceneWrites.clear();
        ai.sceneSteps.clear();
        theme(kind);
        character(u"Ada"_qs, u"builtin:f2"_qs);
        const QStringList ids = setDraft({{u"The lamp room"_qs, u"Ada lights the lamp."_qs, {}},
                                          {u"Storm at sea"_qs, u"A ship founders."_qs, {}},
                                          {u"The wreck"_qs, u"Morning on the rocks."_qs, {}}});
        openScreen();
        QTRY_VERIFY(screen->hasReasons());
        shoot(u"idle-"_qs + name);

        // Running: one scene written, the next in flight.
        ai.sceneSteps.push_back(value(draftOf(ids[0], {u"She climbed the stair at dusk."_qs})));
        ai.sceneSteps.push_back(doubles::Step<ai::ProjectOutcome>::hold());
        bool ended = false;
        startRun(cubit, AiWorkflow::DraftScenes, &ended);
        QTRY_VERIFY(ai.sceneWrites.size() == 2);
        shoot(u"running-"_qs + name);

        // Ended with an error: the request fails.
        ai.sceneSteps.push_back(value(failedWith(u"The model sent back no text. Try again, or lower Thinking."_qs)));
        ai.release();
        QTRY_VERIFY(ended);
        shoot(u"ended-"_qs + name);

        // The Auto-book dialog with the thoughts field.
        cubit.dismiss();
        QTRY_VERIFY(screen->findChild<QPushButton *>(u"workflows.autoBook.run"_qs)->isEnabled());
        QTest::mouseClick(runOf(AiWorkflow::AutoBook), Qt::LeftButton);
        QTRY_VERIFY(dialog() && dialog()->isVisible());
        shoot(u"confirm-"_qs + name);
        dialog()->reject();
        QTRY_VERIFY(!dialog() || !dialog()->isVisible());
        delete screen;
        settle();
    }
}

} // namespace
