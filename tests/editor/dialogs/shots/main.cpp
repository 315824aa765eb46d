// Screenshots of the Write screen's dialogs in their main states, in the
// paper and dark themes, written as PNG files to the folder named by
// TOLVI_SHOTS_DIR (scripts/screenshots/write-dialogs.sh runs this under a
// virtual X display). Built on the dialogs' test fixture, so every picture
// shows the real widgets over a real project.

#include "fakevoicescreen.h"
#include "spokenfixture.h"

#include "editor/ui/aiproposalpanel.h"
#include "editor/ui/charactervoice.h"
#include "editor/ui/pronounceas.h"
#include "editor/ui/sayitas.h"
#include "editor/ui/speakersheet.h"
#include "plan/plannotescubit.h"
#include "voicelib/stores/builtinvoices.h"

#include <QLineEdit>

#include <QDir>

using namespace dialogstest;

namespace {

// Puts each dialog into a chosen state and grabs the whole window, once per theme. SetUp writes a
// document of one paragraph and opens it; a test that needs other text writes paragraph aaaa01
// again and reopens the document. Each round sets the theme first, then builds the dialog or
// panel, then lets shoot save a file named after the state and the theme, such as
// proposal-paper.png. Both rounds share one window, so a round has to close or delete what it
// opened before the next begins. The pictures are compared with nothing; they are there to be
// looked at.
class DialogShots : public SpokenDialogsTest
{
protected:
    void SetUp() override
    {
        // Read before the base SetUp, so that a run without the variable skips the test before any
        // project or window is set up.
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        // Saving a picture does not create folders, so the output folder has to exist before the
        // first shot.
        QDir().mkpath(out);
        SpokenDialogsTest::SetUp();
        write({para(u"aaaa01"_s, u"She walked into the kitchen slowly, as if the floor might give way."_s)});
        open(docId);
    }
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        settle(30);
    }
    // The .png suffix of the name selects the image format. A failed save ends only this function,
    // so the test is marked as failed but still goes on to its next picture.
    void shoot(const QString &name)
    {
        settle(60);
        ASSERT_TRUE(window.grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }

    QString out;
    const std::pair<shell::TolviThemeKind, QString> themes[2] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                                 {shell::TolviThemeKind::Dark, u"dark"_s}};
};

TEST_F(DialogShots, ProposalPanel)
{
    // Hides the fixture's member of the same name, so a theme added there does not reach this
    // test.
    const std::pair<shell::TolviThemeKind, QString> themes[] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                                {shell::TolviThemeKind::Dark, u"dark"_s}};
    for (const auto &[kind, themeName] : themes) {
        theme(kind);
        auto *panel = new AiProposalPanel(&window);
        panel->setGeometry(8, 0, window.width() - 16, 200);
        // Puts the panel's lower edge 8 pixels above the window's. The height is read after
        // settling because it can change with the state shown: in a window 600 high, a panel of
        // 200 goes to y = 392.
        const auto place = [&] {
            settle(20);
            panel->move(8, window.height() - 8 - panel->height());
        };
        ai::AiRequestState s;
        s.phase = ai::AiPhase::Proposal;
        s.docId = docId;
        s.text = u"Make it punchier and cut the simile"_s;
        s.paragraphText = u"She walked into the kitchen slowly, as if the floor might give way."_s;
        // The lint range counts characters with its end excluded: "She edged into the kitchen " is
        // 27 long, so the two hyphens are [27, 29). The second attempt has no findings. Rewording
        // the first sentence means counting again.
        s.attempts = {{u"She edged into the kitchen -- testing every board."_s,
                       {{ai::LintKind::EmDash, 27, 29, u"--"_s}}},
                      {u"She crept into the kitchen."_s, {}}};
        request.put(s);
        place();
        shoot(u"proposal-"_s + themeName);

        // Each later state is a fresh copy of s, so nothing set for one picture leaks into the
        // next. Here the single attempt equals the paragraph itself.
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
        // The panel is a child of the window and would still be there, in the old state, when the
        // next round makes its own.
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
    // Offset 3 counts the opening quotation mark, so the caret lands inside the quoted words,
    // between the "o" and the "u" of "You".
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
        // No widget may hold the focus at this point, in which case focusWidget() is null and the
        // window takes the key instead.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Escape);
        settle(300);
    }
}

TEST_F(DialogShots, SayItAs)
{
    voicesHolder.engines = {readingEngine(u"Qwen3-TTS"_s, voices::VoiceEngineKind::Qwen),
                            readingEngine(u"ZONOS3-Mini"_s, voices::VoiceEngineKind::Zonos)};
    const QString text = u"We meet on Fri 3rd at noon, she said."_s;
    write({para(u"aaaa01"_s, text)});
    open(docId);
    // "We meet on " is 11 characters long, so the mark covers [11, 18), the seven characters of
    // "Fri 3rd".
    const int at = int(text.indexOf(u"Fri 3rd"));
    mark(u"aaaa01"_s, at, at + 7, u"Friday the third"_s, {voices::SpeechEmotion::Tender, std::nullopt});
    // mark() leaves its range selected; this replaces the selection with a caret one character
    // into the mark.
    caret(u"aaaa01"_s, at + 1);
    for (const auto &[kind, themeName] : themes) {
        theme(kind);
        start(showSayItAs, u"sayAs.dialog"_s);
        settle(300);
        shoot(u"say-it-as-"_s + themeName);
        // Cancel rather than save, so that the dark round opens on the same mark as the paper one.
        press(u"sayAs.cancel"_s);
        finish();
    }
}

TEST_F(DialogShots, PronounceAs)
{
    write({para(u"aaaa01"_s, u"Julio waved from the far side of the square."_s)});
    open(docId);
    // Covers "Julio". The selection is made once for both themes, so neither round may change the
    // text or the selection.
    select(u"aaaa01"_s, 0, 5);
    for (const auto &[kind, themeName] : themes) {
        theme(kind);
        start(showPronounceAs, u"pronounceAs.dialog"_s);
        field(u"pronounceAs.field"_s)->setText(u"Hoolio"_s);
        settle(300);
        shoot(u"pronounce-as-"_s + themeName);
        press(u"pronounceAs.cancel"_s);
        finish();
    }
}

TEST_F(DialogShots, CharacterVoiceAndNewAudio)
{
    plan::PlanNotesCubit notes{plan, session};
    doubles::FakeSpeakerVoices speakerVoices;
    doubles::FakeVoiceScreens screens;
    providers.provide(notes);
    providers.provide<voicelib::SpeakerVoicesPort>(speakerVoices);
    voicelib::VoiceScreenCubitFactory factory = screens.factory();
    providers.provide(factory);
    const QString amy = await(plan.createCodexEntry(u"character"_s, u"Amy Hart"_s));
    await(session.updateMeta([amy](const format::ProjectMeta &m) { return m.withNarratedBy(amy); }, u"Narrator"_s));
    await(notes.load());
    // Set on the class and not on an object, so it outlives this test unless it is reset at the
    // end.
    voicelib::BuiltinVoices::setHere([] { return true; });
    for (const auto &[kind, themeName] : themes) {
        theme(kind);
        auto *section = new CharacterVoiceSection(u"codex:"_s + amy, &window);
        section->setGeometry(0, 0, window.width(), 60);
        section->show();
        prerenderer.made = narration::SegmentAt{u"n"_s, 0, 5, 1};
        // Selects "She" in the paragraph that SetUp wrote; this test writes no text of its own.
        select(u"aaaa01"_s, 0, 3);
        start(showSayItAs, u"sayAs.dialog"_s);
        field(u"sayAs.field"_s)->setText(u"Sheee"_s);
        press(u"sayAs.save"_s);
        finish();
        shoot(u"character-voice-making-"_s + themeName);
        // The gate splits the two pictures: the first is taken while the pre-renderer double is
        // still held back, the second once it has been let through.
        prerenderer.madeGate.open();
        settle(100);
        shoot(u"character-voice-ready-"_s + themeName);
        // The snack bar belongs to the window, not to the section, so deleting the section would
        // not clear it from the next round's pictures.
        shell::SnackBarArea::of(&window).hideAll();
        delete section;
    }
    voicelib::BuiltinVoices::setHere(nullptr);
}

} // namespace
