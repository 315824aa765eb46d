// Screenshots of the Steps screen (a next card and an out-of-date card), the
// style sheet, the rewrite confirmation and the Plan tab's summary card, in
// the paper and dark themes, written as PNG files to the folder named by
// TOLVI_SHOTS_DIR (scripts/screenshots/steps.sh runs this under a virtual X
// display). Built on the screen's test fixture, so every picture shows the
// real widgets over a real project and the real steps holder.

#include "stepsfixture.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>

using namespace tolvi;
using namespace tolvi::test;
using plan::StepNote;
using plan::StoryStep;

namespace {

class StepsShots : public StepsUiTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        StepsUiTest::SetUp();
    }
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        settle(30);
    }
    void shoot(const QString &name)
    {
        settle(120);
        ASSERT_TRUE(window.grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }

    QString out;
};

TEST_F(StepsShots, MainStates)
{
    const std::pair<shell::TolviThemeKind, QString> themes[] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                                {shell::TolviThemeKind::Dark, u"dark"_s}};
    for (const auto &[kind, name] : themes) {
        openNew(u"Shots "_s + name);
        theme(kind);
        settings.setAiMode(ai::AiMode::Full);
        // Style and synopsis done, the outline run and then out of date, the
        // cast next, and a chapter with its second scene still to write.
        await(steps.saveStyle(plan::StyleChoices{}.pick(u"tense"_s, 0).pick(u"pov"_s, 1)));
        writeNote(StepNote::Synopsis, u"A lighthouse keeper finds a ship that is not on any chart."_s);
        await(steps.load());
        await(steps.request(StoryStep::Outline));
        writeNote(StepNote::Outline, u"1. The ship.\n2. The storm."_s);
        writeNote(StepNote::Synopsis, u"A lighthouse keeper finds two ships that are not on any chart."_s);
        setDraft({{u"The lamp room"_s, u"Ada lights the lamp."_s, "Dusk came early.\n"},
                  {u"Storm at sea"_s, u"A ship founders."_s, {}}});

        auto *card = new plan::ui::StepsSummaryCard(steps, planPage);
        planPage->layout()->addWidget(card);
        planPage->layout()->setContentsMargins(24, 24, 24, 24);
        static_cast<QVBoxLayout *>(planPage->layout())->addStretch(1);
        card->show();
        QTRY_VERIFY(steps.state().loaded);
        shoot(u"summary-"_s + name);

        openSteps();
        shoot(u"steps-"_s + name);

        click(u"steps.style.choose"_s);
        QTRY_VERIFY(find(u"steps.style.sheet"_s));
        shoot(u"style-"_s + name);
        QTest::keyClick(find(u"steps.style.sheet"_s), Qt::Key_Escape);
        QTRY_VERIFY(!find(u"steps.style.sheet"_s));

        click(u"steps.chapters.redo"_s);
        QTRY_VERIFY(find(u"steps.chapters.redo.confirm"_s));
        shoot(u"redo-"_s + name);
        QTest::keyClick(find(u"steps.chapters.redo.confirm"_s), Qt::Key_Escape);
        QTRY_VERIFY(!find(u"steps.chapters.redo.confirm"_s));

        settings.setAiMode(ai::AiMode::Off);
        settle();
        // The lower cards: the scenes card's reason and the check chips.
        auto *list = find<QScrollArea>(u"steps.list"_s);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        shoot(u"steps-ai-off-"_s + name);
        router->pop();
        settle();
        delete card;
    }
}

} // namespace
