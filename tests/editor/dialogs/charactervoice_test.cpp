// The character voice section and row over the real plan notes holder and
// codex files, the session's project, and doubles of the voices holder, the
// voice studio (with a real audio output) and the voice screen holders.

#include "spokenfixture.h"

#include "fakevoicescreen.h"

#include "editor/ui/charactervoice.h"
#include "plan/plannotescubit.h"
#include "shell/ui/router.h"
#include "voicelib/stores/builtinvoices.h"

#include <QToolButton>

using namespace dialogstest;
using voicelib::HearPhase;

namespace {

// Shows the voice section for codex entries and follows it from the entry, through the voice
// screen holder made for that character, to the sound output. The fixture creates two characters
// and a place, loads them into the notes holder and swaps in a new section with `show`. Gates in
// the screens double hold a sample at "being made" or "playing" until a test opens them, so the
// states between can be checked. The double's log counts loads, hears, stops and closes, and the
// output's generation number tells whether sound was cut off.
class CharacterVoiceTest : public SpokenDialogsTest
{
protected:
    void SetUp() override
    {
        SpokenDialogsTest::SetUp();
        // Provided before any section is built. The voices and the factory are doubles, while the
        // notes holder is the real one over the project's plan.
        providers.provide(notes);
        providers.provide<voicelib::SpeakerVoicesPort>(speakerVoices);
        providers.provide(factory);
        amy = await(plan.createCodexEntry(u"character"_s, u"Amy"_s));
        ben = await(plan.createCodexEntry(u"character"_s, u"Ben"_s));
        town = await(plan.createCodexEntry(u"place"_s, u"Town"_s));
        // Loaded after the three entries are created, so that the holder knows them when a section
        // asks.
        await(notes.load());
        // The callback reads the member on each call, so a test can flip `builtinHere` between two
        // sections without setting it again.
        voicelib::BuiltinVoices::setHere([this] { return builtinHere; });
    }
    void TearDown() override
    {
        // The section must go while the holders it uses still exist. Members of this class are
        // destroyed before the base's window, which would otherwise still own the section. If a
        // test has deleted it already, the guarded pointer is null and this does nothing.
        delete section;
        // The callback captures the fixture and would outlive it.
        voicelib::BuiltinVoices::setHere(nullptr);
        SpokenDialogsTest::TearDown();
    }
    // The section under the screen's header, as the Write screen lays it out.
    void show(const QString &entryId)
    {
        delete section;
        // The header is made once per test and kept; just the section in it is replaced. It needs
        // its own `show` because it is added to a window that is already visible.
        if (!header) {
            header = new QWidget(&window);
            header->setGeometry(0, 0, 600, 80);
            new QVBoxLayout(header);
            header->show();
        }
        section = new CharacterVoiceSection(u"codex:"_s + entryId, header);
        // A layout shows a new child of a visible parent through a queued call, so the event loop
        // has to run before visibility is checked.
        header->layout()->addWidget(section);
        settle(10);
    }
    QString label(const QString &key) const
    {
        // Hidden and missing labels both read as empty, so an expected empty string means "not on
        // screen".
        auto *l = find<QLabel>(key);
        return l && l->isVisible() ? l->text() : QString();
    }
    QToolButton *hear() const { return find<QToolButton>(u"character.voice.hear"_s); }
    void narrator(std::optional<QString> id)
    {
        // Goes through the session's project data, not through the section, so a row on screen
        // learns of it as it would of a change made elsewhere.
        await(session.updateMeta([id](const format::ProjectMeta &m) { return m.withNarratedBy(id); }, u"Narrator"_s));
        settle(10);
    }

    plan::PlanNotesCubit notes{plan, session};
    doubles::FakeSpeakerVoices speakerVoices;
    doubles::FakeVoiceScreens screens;
    // Has to be declared after `screens`, since members are initialised in the order of
    // declaration.
    voicelib::VoiceScreenCubitFactory factory = screens.factory();
    QString amy, ben, town;
    bool builtinHere = true;
    QPointer<QWidget> header;
    QPointer<CharacterVoiceSection> section;
};

TEST_F(CharacterVoiceTest, ShowsOnlyForACharacterWithAStudioAndAStore)
{
    show(amy);
    ASSERT_TRUE(section->row());
    EXPECT_TRUE(section->isVisible());
    EXPECT_EQ(section->row()->objectName(), u"character.voice."_s + amy);
    // Compares the whole list, so showing one character makes exactly one voice screen holder, for
    // that character.
    EXPECT_EQ(screens.log->made, QList<voicelib::VoiceSubject>{voicelib::CharacterVoice{amy}});

    show(town);
    EXPECT_FALSE(section->row());
    EXPECT_FALSE(section->isVisible());
    // An ordinary document and no document at all are tried on the living section, which has to
    // stay without a row in both cases.
    section->setDocId(docId);
    EXPECT_FALSE(section->row());
    section->setDocId(std::nullopt);
    EXPECT_FALSE(section->row());

    // Amy had a row at the start, so here the missing studio alone accounts for its absence.
    voicesHolder.studioPort = nullptr;
    show(amy);
    EXPECT_FALSE(section->row());
    // The studio arriving shows the row.
    voicesHolder.studioPort = &studio;
    // The section is not made again. It has to listen to the voices holder and build its row when
    // told of the change.
    voicesHolder.changed();
    EXPECT_TRUE(section->row());
}

TEST_F(CharacterVoiceTest, NamesTheVoiceAndTheNarrator)
{
    const struct
    {
        const char *name;
        bool isNarrator;
        bool here;
        std::optional<QString> voice;
        QString title;
        QString narratorLine;
    } cases[] = {
        {"narrator, built-in voice here", true, true, std::nullopt, u"Voice: Ultralight male"_s,
         u"Narrator of this book"_s},
        {"narrator, no built-in voice", true, false, std::nullopt, u"Voice: No voice yet"_s,
         u"Narrator of this book"_s},
        {"another character", false, true, std::nullopt, u"Voice: Same as the narrator"_s, QString()},
        {"a chosen voice", true, true, u"builtin:f2"_s, u"Voice: Ultralight female"_s, u"Narrator of this book"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        builtinHere = c.here;
        // Each row sets the voice, also to none, and then loads the notes again, because the entry
        // is changed in the plan behind the notes holder's back.
        await(plan.updateCodexEntry(amy, [&](const format::CodexEntry &e) { return e.withVoice(c.voice); }));
        await(notes.load());
        narrator(c.isNarrator ? std::optional(amy) : std::optional(ben));
        show(amy);
        EXPECT_EQ(label(u"character.voice.name"_s), c.title);
        EXPECT_EQ(label(u"character.voice.narrator"_s), c.narratorLine);
        EXPECT_EQ(hear()->toolTip(), u"Hear Amy"_s);
    }
    // The narrator changing elsewhere reaches a row on screen.
    narrator(ben);
    // The last row left Amy as the narrator with her section open, and `show` is not called again,
    // so the line has to vanish from the living row.
    EXPECT_EQ(label(u"character.voice.narrator"_s), QString());
}

TEST_F(CharacterVoiceTest, TheHearButtonFollowsTheSample)
{
    show(amy);
    // The pointer is kept through the whole first half, so the row must update this button and not
    // replace it when the state changes.
    QToolButton *button = hear();
    ASSERT_TRUE(button && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    settle(10);
    EXPECT_EQ(screens.log->loads, 1);
    EXPECT_EQ(screens.log->hears, 1);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), u"Hear Amy"_s);
    // Background rendering is held while the sample is made.
    EXPECT_EQ(prerenderer.holds, 1);
    EXPECT_EQ(prerenderer.releases, 0);

    // Opening the gate ends the making of the sample. Rendering is released at this point, not
    // when the sound ends, and the same button now stops the sound.
    screens.made->open();
    settle(10);
    EXPECT_EQ(prerenderer.releases, 1);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), u"Stop"_s);
    const int generation = studio.out().generation();
    QTest::mouseClick(button, Qt::LeftButton);
    settle(10);
    EXPECT_EQ(screens.log->stops, 1);
    // Compared as greater, not as one more, so it does not matter how often the output moves its
    // number on while stopping.
    EXPECT_GT(studio.out().generation(), generation);
    EXPECT_EQ(button->toolTip(), u"Hear Amy"_s);

    // Loaded once; a failure shows in the row's line and the button is idle.
    screens.failure = u"The voice engine stopped."_s;
    show(ben);
    QTest::mouseClick(hear(), Qt::LeftButton);
    screens.made->open();
    settle(10);
    EXPECT_EQ(label(u"character.voice.error"_s), u"The voice engine stopped."_s);
    EXPECT_TRUE(hear()->isEnabled());
    EXPECT_EQ(hear()->toolTip(), u"Hear Ben"_s);
}

TEST_F(CharacterVoiceTest, LeavingTheEntryWhileItPlaysStopsTheSound)
{
    show(amy);
    QTest::mouseClick(hear(), Qt::LeftButton);
    screens.made->open();
    settle(10);
    ASSERT_EQ(hear()->toolTip(), u"Stop"_s);
    const int generation = studio.out().generation();
    // Moves the same section to another entry during playback. Amy's holder is closed and her
    // sound cut, and the one holder left alive is Ben's.
    section->setDocId(u"codex:"_s + ben);
    settle(10);
    EXPECT_GT(studio.out().generation(), generation);
    EXPECT_EQ(screens.log->closes, 1);
    EXPECT_EQ(screens.log->live, 1);
    EXPECT_EQ(section->row()->objectName(), u"character.voice."_s + ben);

    // Leaving while idle closes the holder and leaves the output alone.
    const int after = studio.out().generation();
    // Ben's sample was never started, so there is no sound of this row to stop, and raising the
    // generation could cut off something else that is playing. The guarded pointer becomes null,
    // which keeps TearDown from deleting twice.
    delete section;
    settle(10);
    EXPECT_EQ(studio.out().generation(), after);
    EXPECT_EQ(screens.log->closes, 2);
    EXPECT_EQ(screens.log->live, 0);
}

TEST_F(CharacterVoiceTest, ANewVoiceOnTheEntryLoadsAgainAndThePressOpensTheVoiceScreen)
{
    show(amy);
    QTest::mouseClick(hear(), Qt::LeftButton);
    screens.made->open();
    // Lets the sample play to its end, so the row is idle again before the entry changes.
    screens.played->open();
    settle(10);
    EXPECT_EQ(screens.log->loads, 1);
    // A change that keeps the voice does not load again; a new voice does.
    await(plan.updateCodexEntry(amy, [](const format::CodexEntry &e) { return e.withColor(0xFF2E86C1u); }));
    await(notes.load());
    EXPECT_EQ(screens.log->loads, 1);
    await(plan.updateCodexEntry(amy, [](const format::CodexEntry &e) { return e.withVoice(u"builtin:m2"_s); }));
    await(notes.load());
    EXPECT_EQ(screens.log->loads, 2);
    // The new voice is loaded into the holder that is already there; a second holder would make
    // this 2.
    EXPECT_EQ(screens.log->made.size(), 1);
    EXPECT_EQ(label(u"character.voice.name"_s), u"Voice: Ultralight male"_s);

    std::any extra;
    std::vector<shell::Route> branches{{u"/write"_s, [](const shell::RouteState &) { return new QWidget; }}};
    std::vector<shell::Route> pushed{{u"/voice"_s,
                                      [&extra](const shell::RouteState &s) {
                                          extra = s.extra;
                                          return new QWidget;
                                      },
                                      true}};
    shell::Router router(branches, [](shell::NavigationShell &nav) { return nav.view(); }, pushed, u"/write"_s);
    // The router is provided after the row was built, so the row has to look it up at the time of
    // the press.
    providers.provide(router);
    QTest::mouseClick(find(u"character.voice"_s), Qt::LeftButton);
    settle(10);
    EXPECT_EQ(router.path(), u"/voice"_s);
    // `any_cast` matches the exact type, so a bare `CharacterVoice` passed as the extra would fail
    // here. The pointer form gives null instead of throwing and ends the test before the value
    // form below.
    ASSERT_TRUE(std::any_cast<voicelib::VoiceSubject>(&extra));
    EXPECT_EQ(std::any_cast<voicelib::VoiceSubject>(extra), voicelib::VoiceSubject(voicelib::CharacterVoice{amy}));
}

} // namespace
