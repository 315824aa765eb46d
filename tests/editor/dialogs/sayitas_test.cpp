// The say-it-as dialog over the real editor holder and spoken-mark store:
// what it starts with, the mark each answer leaves, and the new audio asked
// for after it.

#include "spokenfixture.h"

#include "editor/ui/hearnewaudio.h"
#include "editor/ui/sayitas.h"

#include <QComboBox>
#include <QLineEdit>

using namespace dialogstest;
using voices::EngineState;
using voices::SpeechEmotion;
using voices::SpeechStyle;
using voices::VoiceEngineKind;

namespace {

// Opens the dialog on part of this sentence, gives an answer and checks the mark in the editor,
// the mark in the store and the request for new audio, which have to come in that order. "Fri 3rd"
// is the phrase used most; it starts at 11 and is 7 characters long, so its mark covers 11 to 18.
// Tests with a table reuse one document and clear the marks and recorded renders between rows. The
// audio doubles wait behind a gate, so the messages before and after the audio is ready can be
// told apart.
const QString text = u"We meet on Fri 3rd at noon."_s;

class SayItAsTest : public SpokenDialogsTest
{
protected:
    void openText()
    {
        // The second paragraph is there so that the document does not end with the marked one.
        write({para(u"aaaa01"_s, text), para(u"bbbb02"_s, u"Second."_s)});
        open(docId);
    }
    void startSayItAs() { start(showSayItAs, u"sayAs.dialog"_s); }
    // Types `answer` over the field's text and saves.
    void saveAs(const QString &answer)
    {
        QLineEdit *line = field(u"sayAs.field"_s);
        ASSERT_TRUE(line);
        line->setText(answer);
        press(u"sayAs.save"_s);
        finish();
    }
    void chooseEmotion(int index)
    {
        auto *box = find<QComboBox>(u"sayAs.emotion"_s);
        ASSERT_TRUE(box);
        box->setCurrentIndex(index);
    }
    // Worked out from the sentence, so the offsets in the tests follow if its beginning is
    // changed.
    int fri() const { return int(text.indexOf(u"Fri 3rd")); }
    // The marks a case before left on the paragraph go.
    void clearMarks()
    {
        select(u"aaaa01"_s, 0, int(text.size()));
        SpokenOps(*bloc->state().ops).setSpoken(*SpokenOps(*bloc->state().ops).spokenTarget(), std::nullopt);
    }
};

TEST_F(SayItAsTest, AtAMarkTheDialogEditsTheWholeMarkAndRemoveTakesItAway)
{
    openText();
    mark(u"aaaa01"_s, fri(), fri() + 7, u"Friday the third"_s);
    // The caret stands at 13, inside the mark, and nothing is selected; the dialog still has to
    // take in the full range from 11 to 18.
    caret(u"aaaa01"_s, fri() + 2);

    startSayItAs();
    QLineEdit *line = field(u"sayAs.field"_s);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), u"Friday the third"_s);
    EXPECT_TRUE(line->hasFocus());
    EXPECT_EQ(find<QLabel>(u"spoken.written"_s)->text(), u"Written: \u201CFri 3rd\u201D"_s);
    ASSERT_TRUE(find(u"sayAs.remove"_s) && find(u"sayAs.remove"_s)->isVisible());
    // The loudspeaker says the field's text as it stands.
    line->setText(u"Friday the 3rd"_s);
    // The text was changed but not saved, so this tells the field's contents from the stored
    // "Friday the third".
    press(u"sayAs.hear"_s);
    EXPECT_EQ(reader.said, QStringList{u"Friday the 3rd"_s});

    press(u"sayAs.remove"_s);
    finish();
    EXPECT_TRUE(marks(u"aaaa01"_s).isEmpty());
    EXPECT_TRUE(storedSpoken().isEmpty());
    // Removing a mark changes what is read, so it asks for new audio just as saving one does,
    // starting from the node the caret is in.
    ASSERT_EQ(prerenderer.renders, QList<QStringList>{QStringList{docId}});
    EXPECT_EQ(prerenderer.renderFroms, QList<std::optional<QString>>{caretNode()});
}

TEST_F(SayItAsTest, EachAnswerLeavesItsMark)
{
    const struct
    {
        const char *name;
        std::optional<QString> existing; // a mark over "Fri 3rd" first
        QString answer;
        int emotion; // index in the emotion list, 0: none
        std::optional<SpokenMark> expected;
        bool remade;
    } cases[] = {
        {"new words", std::nullopt, u"Friday the third"_s, 0, SpokenMark{0, 7, u"Friday the third"_s, {}}, true},
        {"trimmed", std::nullopt, u"  Friday  "_s, 0, SpokenMark{0, 7, u"Friday"_s, {}}, true},
        {"written text, no mark", std::nullopt, u"Fri 3rd"_s, 0, std::nullopt, false},
        {"written text removes the mark", u"Friday"_s, u" Fri 3rd "_s, 0, std::nullopt, true},
        {"written text with an emotion", std::nullopt, u"Fri 3rd"_s, 1,
         SpokenMark{0, 7, u"Fri 3rd"_s, SpeechStyle{SpeechEmotion::Happy, std::nullopt}}, true},
        {"blank", u"Friday"_s, u"   "_s, 0, SpokenMark{0, 7, u"Friday"_s, {}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        openText();
        clearMarks();
        prerenderer.renders.clear();
        if (c.existing)
            mark(u"aaaa01"_s, fri(), fri() + 7, *c.existing);
        select(u"aaaa01"_s, fri(), fri() + 7);
        // Taken after the old mark is set up and the phrase selected, so a later difference can
        // come only from the dialog.
        const int revision = bloc->state().editRevision;
        startSayItAs();
        // Index 0 is chosen too, which checks that picking "none" does not by itself make a mark.
        chooseEmotion(c.emotion);
        saveAs(c.answer);
        QList<SpokenMark> expected;
        // The table counts from the start of the phrase. Adding 11 turns 0 and 7 into 11 and 18 in
        // the paragraph.
        if (c.expected) {
            SpokenMark m = *c.expected;
            m.start += fri();
            m.end += fri();
            expected << m;
        }
        // Compares whole marks, with range, words and style. Saving the written text with no
        // emotion leaves no mark, but with one it leaves a mark whose replacement equals the
        // written words, since that carries the emotion.
        EXPECT_EQ(marks(u"aaaa01"_s), expected);
        EXPECT_EQ(prerenderer.renders.size(), c.remade ? 1 : 0);
        if (c.remade) {
            // Saved before the new audio was asked for.
            EXPECT_EQ(storedSpoken().size(), expected.size());
        } else if (!c.existing) {
            // Reached by the row that saves the written text where no mark was: the document must
            // not count as edited at all. The blank row had a mark set up first and is covered by
            // the comparison of marks.
            EXPECT_EQ(bloc->state().editRevision, revision);
        }
        shell::SnackBarArea::of(&window).hideAll();
    }
}

TEST_F(SayItAsTest, CancelAndTheHintChangeNothing)
{
    openText();
    select(u"aaaa01"_s, fri(), fri() + 7);
    startSayItAs();
    // Typed so that there is something to lose; cancelling must throw it away.
    field(u"sayAs.field"_s)->setText(u"Friday"_s);
    press(u"sayAs.cancel"_s);
    finish();
    EXPECT_TRUE(marks(u"aaaa01"_s).isEmpty());

    // No target: the hint, and no dialog.
    caret(u"aaaa01"_s, 2);
    startSayItAs();
    finish();
    EXPECT_EQ(snack().first, u"Select the words read aloud wrongly, then Say it as\u2026."_s);
    EXPECT_TRUE(prerenderer.renders.isEmpty());
}

TEST_F(SayItAsTest, ADocumentOpenedUnderTheDialogIsLeftAlone)
{
    openText();
    // Created before the dialog opens, so that the only thing happening underneath it is the
    // change of editor.
    const QString other = await(binder.createDocument());
    select(u"aaaa01"_s, fri(), fri() + 7);
    startSayItAs();
    open(other);
    open(docId);
    // The same document, but another editor: the target belonged to the old one.
    saveAs(u"Friday"_s);
    // Comparing document ids would not be enough here, because the id is the same again when the
    // answer arrives. The answer must be dropped without a mark, a stored entry or a render.
    EXPECT_TRUE(marks(u"aaaa01"_s).isEmpty());
    EXPECT_TRUE(storedSpoken().isEmpty());
    EXPECT_TRUE(prerenderer.renders.isEmpty());
}

TEST_F(SayItAsTest, SoundChipsGoIntoTheField)
{
    openText();
    select(u"aaaa01"_s, fri(), fri() + 3);
    startSayItAs();
    QLineEdit *line = field(u"sayAs.field"_s);
    EXPECT_EQ(line->text(), u"Fri"_s);
    QStringList chips;
    for (const auto &s : voices::speechSounds)
        chips << find<QPushButton>(u"sayAs.sound."_s + s.name.toString())->accessibleName();
    EXPECT_EQ(chips, (QStringList{u"Laugh"_s, u"Sigh"_s, u"Breath"_s, u"Cough"_s}));
    // The sound goes in at the cursor, with a space put between it and the word, and the text
    // already there is kept.
    press(u"sayAs.sound.laugh"_s);
    EXPECT_EQ(line->text(), u"Fri [laugh]"_s);
    line->setCursorPosition(0);
    press(u"sayAs.sound.sigh"_s);
    EXPECT_EQ(line->text(), u"[sigh] Fri [laugh]"_s);
    // "[sigh]" is 6 characters and the added space makes 7, so the cursor is right before "Fri"
    // and typing can go on from there. The focus has to return from the chip to the field for the
    // same reason.
    EXPECT_EQ(line->cursorPosition(), 7);
    EXPECT_TRUE(line->hasFocus());
    saveAs(line->text());
    ASSERT_EQ(marks(u"aaaa01"_s).size(), 1);
    // The sounds are stored as plain text within the replacement.
    EXPECT_EQ(marks(u"aaaa01"_s).first().replacement, u"[sigh] Fri [laugh]"_s);
}

TEST_F(SayItAsTest, TheEnginePickerShowsForTwoKindsAndSetsTheTag)
{
    openText();
    const struct
    {
        const char *name;
        QList<voices::EngineInfo> catalogue;
        QStringList offered; // empty: no picker
    } cases[] = {
        {"one engine", {readingEngine(u"qwen"_s, VoiceEngineKind::Qwen)}, {}},
        {"one kind twice",
         {readingEngine(u"qwen"_s, VoiceEngineKind::Qwen), readingEngine(u"qwen-q4"_s, VoiceEngineKind::Qwen)},
         {}},
        {"not ready or not reading",
         {readingEngine(u"qwen"_s, VoiceEngineKind::Qwen), readingEngine(u"ming"_s, VoiceEngineKind::Ming,
                                                                          EngineState::CanDownload)},
         {}},
        {"two kinds",
         {readingEngine(u"qwen"_s, VoiceEngineKind::Qwen),
          readingEngine(u"zonos"_s, VoiceEngineKind::Zonos, EngineState::BuiltIn),
          readingEngine(u"qwen-q4"_s, VoiceEngineKind::Qwen)},
         {u"qwen"_s, u"zonos"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the dialog starts, as the picker is built from the catalogue it finds on
        // opening.
        voicesHolder.engines = c.catalogue;
        select(u"aaaa01"_s, fri(), fri() + 7);
        startSayItAs();
        QWidget *engine = find(u"sayAs.engine"_s);
        if (c.offered.isEmpty()) {
            EXPECT_FALSE(engine);
            press(u"sayAs.cancel"_s);
            finish();
            // The rows without a picker cancel and save nothing, so the last row starts on an
            // unmarked phrase and ends with a single mark.
            continue;
        }
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->findChild<QLabel *>(u"picker.title"_s)->text(), u"Read by"_s);
        QStringList ids;
        for (const auto &e : pickerInputs->entries)
            ids << e.id;
        EXPECT_EQ(ids, c.offered);
        EXPECT_EQ(pickerInputs->noChoiceLabel, u"As the words around it"_s);
        EXPECT_EQ(pickerInputs->currentId, std::nullopt);
        // Index 0 is the entry for no choice, 1 is qwen and 2 is zonos.
        engine->findChild<QComboBox *>()->setCurrentIndex(2);
        // The words are the written ones, so the mark exists for the engine alone; without a style
        // this answer would leave none.
        saveAs(u"Fri 3rd"_s);
        ASSERT_EQ(marks(u"aaaa01"_s).size(), 1);
        EXPECT_EQ(marks(u"aaaa01"_s).first().style, (SpeechStyle{std::nullopt, u"zonos"_s}));
        EXPECT_EQ(storedSpoken().value(0).engine, u"zonos"_s);

        // Opened again on that mark, the picker starts on its engine.
        caret(u"aaaa01"_s, fri() + 1);
        startSayItAs();
        EXPECT_EQ(pickerInputs->currentId, u"zonos"_s);
        press(u"sayAs.cancel"_s);
        finish();
    }
    // Without a voice studio there is no catalogue and no picker.
    voicesHolder.studioPort = nullptr;
    select(u"aaaa01"_s, 0, 2);
    startSayItAs();
    EXPECT_FALSE(find(u"sayAs.engine"_s));
    press(u"sayAs.cancel"_s);
    finish();
}

TEST_F(SayItAsTest, TheNewAudioIsMadeFromTheSavedMarkAndOfferedWhenReady)
{
    openText();
    // What is on disk at the moment the render is asked for.
    QString spokenOnDisk;
    // Reads the store at the moment of the request. Looking after the dialog has closed could not
    // tell whether the mark was saved before or after the render was asked for.
    prerenderer.onRenderNow = [&] { spokenOnDisk = fileText(metaFile(u"spoken"_s)); };
    // The range 0 to 27 is the whole sentence. The double hands this segment out when its gate
    // opens, and Play must pass on the same one.
    const narration::SegmentAt segment{u"n"_s, 0, 27, 1};
    prerenderer.made = segment;
    select(u"aaaa01"_s, fri(), fri() + 7);
    startSayItAs();
    saveAs(u"Friday the third"_s);
    EXPECT_TRUE(spokenOnDisk.contains(u"Friday the third"_s)) << spokenOnDisk.toStdString();

    auto *making = find(u"sayAs.making"_s);
    // The gate is still closed, so the first message has to stay up while the audio is being made.
    ASSERT_TRUE(making && making->isVisible());
    EXPECT_EQ(snack().first, u"Making the new audio\u2026"_s);
    ASSERT_EQ(prerenderer.asked.size(), 1);
    EXPECT_EQ(prerenderer.asked[0].nodeId, caretNode());
    // The audio is asked for at the place of the marked words, offset 11, and not at the start of
    // the paragraph.
    EXPECT_EQ(prerenderer.asked[0].offset, fri());
    EXPECT_EQ(prerenderer.asked[0].docId, docId);

    prerenderer.madeGate.open();
    waitFor([&] { return find(u"sayAs.ready"_s) && find(u"sayAs.ready"_s)->isVisible(); });
    EXPECT_EQ(snack(), (std::pair{u"The new audio is ready."_s, u"Play"_s}));
    press(u"sayAs.play"_s);
    EXPECT_EQ(prerenderer.played, QList<narration::SegmentAt>{segment});

    // No take to come: the message goes and nothing else shows.
    prerenderer.made.reset();
    select(u"aaaa01"_s, 0, 2);
    startSayItAs();
    saveAs(u"Wee"_s);
    ASSERT_TRUE(find(u"sayAs.making"_s) && find(u"sayAs.making"_s)->isVisible());
    prerenderer.madeGate.open();
    // Waits a set time because nothing is expected to appear, so there is no event to wait for.
    settle(100);
    EXPECT_EQ(snack(), (std::pair{QString(), QString()}));
}

} // namespace
