// Screenshots of the Plan tab's pieces in their main states: the Notes
// segment of a novel (notes with a style reference, coloured characters with
// aliases and voices, the narrator row, places, a right-to-left name), the
// mind map outline with a row being typed and ideas offered by the AI, and
// the narrator picker, in the paper and dark themes, written as PNG files to
// the folder named by TOLVI_SHOTS_DIR (scripts/screenshots/plantab.sh runs
// this under a virtual X display). Built on the views' test fixture, so every
// picture shows the real widgets over a real project.

#include "mindmapuifixture.h"

#include "fakevoices.h"

#include "plan/ui/mindmaplist.h"
#include "plan/ui/narratorpicker.h"
#include "plan/ui/noteslist.h"
#include "voicelib/stores/builtinvoices.h"

#include <QDir>

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;

namespace {

class PlanTabShots : public MindMapUiTest
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        MindMapUiTest::SetUp();
        voices.studioPort = &studio;
        voicelib::SavedVoice warm;
        warm.id = u"v1"_s;
        warm.name = u"Warm alto"_s;
        voices.saved.append(warm);
        providers.provide<voicelib::VoicesCubitPort>(voices);
        voicelib::BuiltinVoices::setHere([] { return true; });
        window.resize(760, 900);
    }
    void TearDown() override
    {
        if (out.isEmpty())
            return;
        follow = {};
        voicelib::BuiltinVoices::setHere(nullptr);
        MindMapUiTest::TearDown();
    }
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        QTest::qWait(40);
    }
    void shoot(const QString &name)
    {
        QTest::qWait(120);
        ASSERT_TRUE(window.grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }
    QString entry(const QString &kind, const QString &name, QStringList aliases = {},
                  std::optional<QString> voice = std::nullopt)
    {
        const QString id = await(notes.createCodexEntry(kind, name));
        if (!aliases.isEmpty() || voice)
            await(plan.updateCodexEntry(id, [aliases, voice](const format::CodexEntry &e) {
                auto next = e.withVoice(voice);
                next.aliases = aliases;
                return next;
            }));
        return id;
    }
    void novel()
    {
        await(notes.createNote(u"Research: lighthouses of the north coast"_s));
        const QString style = await(notes.createNote(u"How Mara talks"_s));
        await(notes.setStyleReference(style, true));
        await(notes.createNote(u"Loose ends"_s));
        const QString mara = entry(u"character"_s, u"Mara Lind"_s, {u"Mo"_s, u"the keeper"_s}, u"v1"_s);
        entry(u"character"_s, u"Tom Lind"_s, {u"her brother"_s}, u"builtin:m2"_s);
        entry(u"character"_s, u"\u05DE\u05E8\u05D9\u05DD \U0001F30A"_s);
        entry(u"character"_s, u"The inspector"_s);
        entry(u"place"_s, u"The lighthouse"_s);
        entry(u"place"_s, u"Harbour town"_s, {u"the town"_s});
        await(session.updateMeta([mara](const format::ProjectMeta &m) { return m.withNarratedBy(mara); }, u"test"_s));
        await(notes.load());
    }

    QString out;
    doubles::FakeVoiceStudio studio{store};
    doubles::FakeVoices voices;
    Subscription follow;
};

} // namespace

TEST_F(PlanTabShots, NotesSegmentAndNarratorPicker)
{
    novel();
    auto *list = new plan::NotesList;
    show(list);
    list->setState(notes.state());
    follow = notes.listen([list](const plan::PlanNotesState &s) { list->setState(s); });
    for (const auto kind : {shell::TolviThemeKind::Paper, shell::TolviThemeKind::Dark}) {
        theme(kind);
        const QString suffix = kind == shell::TolviThemeKind::Paper ? u"paper"_s : u"dark"_s;
        shoot(u"notes-"_s + suffix);
        QTest::mouseClick(find(u"plan.narratedBy"_s), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return find(u"narrator.sheet"_s) != nullptr; }));
        QTest::qWait(300);
        shoot(u"narrator-picker-"_s + suffix);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return find(u"narrator.sheet"_s) == nullptr; }));
    }
}

TEST_F(PlanTabShots, OutlineWithAPendingRowAndGhostIdeas)
{
    await(mindMap.start(u"The Lighthouse Keeper"_s));
    root = mindMap.state().root->id;
    const QString storm = await(mindMap.addChild(root, u"Storm at sea"_s));
    await(mindMap.addChild(storm, u"The old mast splits"_s));
    await(mindMap.addChild(storm, u"Radio goes dead"_s));
    const QString cast = await(mindMap.addChild(root, u"Characters"_s));
    await(mindMap.addChild(cast, u"Mara, the keeper, who has not left the island in eleven years and counts the ships"_s));
    await(mindMap.addChild(cast, u"Tom, her brother"_s));
    const QString themes = await(mindMap.addChild(root, u"Themes"_s));
    await(mindMap.addChild(themes, u"Isolation"_s));
    await(mindMap.addChild(themes, u"Duty against love"_s));
    const QString ending = await(mindMap.addChild(root, u"Ending"_s));
    await(mindMap.addChild(ending, u"The lamp goes out"_s));
    const QString note = await(notes.createNote(u"Storm research"_s));
    await(mindMap.link(storm, {u"note"_s, note}));
    mindMap.toggleCollapsed(themes);

    auto item = [](const QString &id, const QString &parent, const QString &text) {
        auto add = std::make_shared<data::MindMapEditItem>();
        add->id = id;
        add->title = u"Mind map"_s;
        add->parentId = parent;
        add->text = text;
        return add;
    };
    ai::AiRequestState offered;
    offered.phase = ai::AiPhase::Changeset;
    offered.inlineTag = u"mindmap:"_s + cast;
    data::Changeset changes;
    changes.id = u"ai-1"_s;
    changes.source = data::ChangesetSource::Ai;
    changes.items = {item(u"g1"_s, cast, u"The inspector, who wants the light automated"_s),
                     item(u"g2"_s, cast, u"Old Agnes, who remembers the last wreck"_s)};
    offered.changeset = changes;
    request.put(offered);

    auto *panel = new plan::MindMapPanel;
    show(panel);
    panel->setState(mindMap.state(), false);
    follow = mindMap.listen([panel](const plan::MindMapState &s) { panel->setState(s, false); });
    // A row being typed as the cast's next idea.
    panel->outline()->beginPending({cast, std::nullopt, true});
    QTest::keyClicks(panel->outline()->field(), u"The harbour m"_s);
    for (const auto kind : {shell::TolviThemeKind::Paper, shell::TolviThemeKind::Dark}) {
        theme(kind);
        shoot(u"outline-"_s + (kind == shell::TolviThemeKind::Paper ? u"paper"_s : u"dark"_s));
    }
}
