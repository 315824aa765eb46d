// The Write header and its overflow menu, offscreen, over a real project, the
// real editor, settings and plan notes holders, a router and the neighbours'
// doubles.

#include "writefixture.h"

#include "shell/ui/headerentries.h"
#include "editor/ui/previousdocchip.h"
#include "editor/ui/writeheader.h"
#include "editor/ui/writeoverflowmenu.h"

#include "shell/ui/planentries.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/router.h"
#include "voicelib/voicesubjects.h"

#include <QLabel>
#include <QToolButton>

#include <climits>

using namespace writetest;

namespace {

// The fixture for the header tests. A test opens a document through the holder, calls build() to
// make a header from the holder's state at that moment, then reads the bar through shown() and
// inHeader() and the menu through offered() and openedRows(). After the document changes, build()
// has to run again, since a header is made from the state it was given.
class WriteHeaderTest : public WriteTest
{
protected:
    void SetUp() override
    {
        WriteTest::SetUp();
        providers.provide(router);
        providers.provide(fleshOut);
        settings.setVoice(true);
        settings.setAiMode(ai::AiMode::Full);
        // 900 lies on the wide side of the 840 line, so by default read-aloud and the assistant
        // sit in the bar, not in the menu.
        window.resize(900, 600);
    }
    void TearDown() override
    {
        // The header goes before the base fixture takes down what it works with. The pointer is
        // null when no header was built or the window has already deleted it, and deleting null
        // does nothing.
        delete header.data();
        WriteTest::TearDown();
    }

    // A header for the holder's current state at the top of the window.
    WriteHeader *build(int width = 900)
    {
        // The old header goes before the resize, so it doesn't react to the new width, and the
        // window never holds two sets of widgets with the same keys.
        delete header.data();
        // The window gets its width before the header is made, because the bar or menu choice
        // follows the window's width and not the geometry set below.
        window.resize(width, 600);
        header = new WriteHeader(bloc->state(), &window);
        header->setGeometry(0, 0, width, header->sizeHint().height());
        header->show();
        settle(10);
        return header;
    }
    template<typename T = QWidget>
    T *inHeader(const QString &key) const
    {
        // Null when there is no header, when no child has that key, or when the child is not a T.
        // Tests use the null to tell a control that was never made from one that is only hidden or
        // disabled.
        return header ? header->findChild<T *>(key) : nullptr;
    }
    bool shown(const QString &key) const
    {
        const auto *w = inHeader(key);
        // isVisibleTo asks whether the control would show if the header did, so the answer doesn't
        // depend on the window being on screen.
        return w && w->isVisibleTo(header);
    }
    // These are the menu's short ids, such as "split". The actions of the opened QMenu carry
    // longer keys, such as "write.menu.split", so the menu's own choose() takes the first form and
    // the fixture's choose() the second.
    QStringList offered() const { return header->overflowMenu()->offered(); }
    // The open menu's rows, as the writer sees them.
    QStringList openedRows()
    {
        // The menu is left open on return, so a test can click a row in it next. Call closeMenu()
        // when the test goes on without it.
        header->overflowMenu()->open();
        QMenu *menu = header->overflowMenu()->openMenu();
        EXPECT_TRUE(menu);
        return menu ? rows(menu) : QStringList();
    }
    void closeMenu()
    {
        if (QMenu *menu = header->overflowMenu()->openMenu())
            menu->close();
        settle(10);
    }
    // Opens a document that is not the one open now.
    void openOther(const QString &id)
    {
        open(id);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(bloc->state().docId, id);
    }
    int textNodes() const
    {
        // Counts the text nodes of the whole binder, at any depth. A split adds one text node, so
        // comparing the count before and after shows whether a split took place.
        int n = 0;
        std::function<void(const format::BinderNode &)> walk = [&](const format::BinderNode &node) {
            // The comparison adds 1 for a text node and 0 for other kinds; children are walked in
            // either case.
            n += node.kind == format::NodeKind::Text;
            for (const auto &c : node.children)
                walk(c);
        };
        for (const auto &root : session.current()->structure.roots())
            walk(root);
        return n;
    }
    // Reads the project itself, not the holder's state, which can lag behind it.
    std::optional<qint64> storedTarget() const { return session.current()->meta.sessionTarget; }

    // Runs the target dialog from the menu, types `text` and saves; with no
    // text it cancels.
    void answerTarget(const std::optional<QString> &text)
    {
        header->overflowMenu()->choose(u"target"_s);
        // A loaded machine can take seconds to show the dialog; typing into the
        // last one, hidden but not yet deleted, would change nothing.
        waitFor([&] { return field(u"prompt.field"_s) && field(u"prompt.field"_s)->isVisible(); }, 1500);
        QLineEdit *line = field(u"prompt.field"_s);
        ASSERT_TRUE(line && line->isVisible());
        if (text) {
            // With the old target selected, the first key replaces it: over "750", typing "0"
            // gives "0" and not "7500". An empty string would type nothing and leave the old
            // target in the field.
            line->selectAll();
            QTest::keyClicks(line, *text);
            press(u"prompt.ok"_s);
        } else {
            press(u"prompt.cancel"_s);
        }
        // Waits until the dialog is gone or hidden, so the next call doesn't find this one still
        // showing.
        waitFor([&] { return !find(u"prompt"_s) || !find(u"prompt"_s)->isVisible(); }, 1500);
        settle();
    }

    // The target is written to the project first and shown after: both, on a
    // loaded machine, some time after the dialog has gone.
    bool targetBecomes(std::optional<qint64> target)
    {
        // Both places must agree. If only the project or only the holder has the new target, the
        // wait goes on, for up to 1500 rounds.
        const auto there = [&] { return bloc->state().sessionTarget == target && storedTarget() == target; };
        waitFor(there, 1500);
        // waitFor returns nothing, so the condition is asked once more to tell success from
        // running out of rounds.
        return there();
    }

    struct FleshOutRecorder
    {
        QStringList calls;
    } fleshed;
    // Stands in for the real flesh-out action and records each call as "id=name", so one string
    // comparison checks both arguments.
    plan::FleshOutCodexEntry fleshOut{[this](QWidget *, const QString &id, const QString &name) {
        fleshed.calls << id + u'=' + name;
    }};
    std::any pushedExtra;
    // A real router over blank pages, starting at /write. Tests check where it went by path(), by
    // location(), which includes the query, and by the extra that the /voice route keeps.
    shell::Router router{{shell::Route{u"/write"_s, [](const shell::RouteState &) { return new QWidget; }}},
                         [](shell::NavigationShell &nav) { return nav.view(); },
                         {shell::Route{u"/history"_s, [](const shell::RouteState &) { return new QWidget; }},
                          shell::Route{u"/settings/speech"_s, [](const shell::RouteState &) { return new QWidget; }},
                          shell::Route{u"/voice"_s,
                                       [this](const shell::RouteState &s) {
                                           // Kept when the page is built, so a test must let the
                                           // router settle before reading it.
                                           pushedExtra = s.extra;
                                           return new QWidget;
                                       },
                                       true}},
                         u"/write"_s};
    // The window is the header's parent and may delete it; a QPointer then turns null instead of
    // dangling.
    QPointer<WriteHeader> header;
};

TEST_F(WriteHeaderTest, TheWindowWidthMovesReadAloudAndTheAssistantBetweenBarAndMenu)
{
    open(docId);
    struct Case
    {
        const char *name;
        int width;
        bool voice;
        ai::AiMode ai;
    };
    // 839 is the last narrow width and 840 the first wide one, so a line that is off by one pixel
    // fails here.
    const Case cases[] = {
        {"narrow, voice and AI on", 839, true, ai::AiMode::Full},
        {"wide, voice and AI on", 840, true, ai::AiMode::Full},
        {"narrow, voice off, AI editing", 839, false, ai::AiMode::Editing},
        {"wide, voice off, AI off", 840, false, ai::AiMode::Off},
        {"narrow, voice on, AI off", 839, true, ai::AiMode::Off},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings.setVoice(c.voice);
        settings.setAiMode(c.ai);
        build(c.width);
        const bool wide = c.width >= 840;
        const bool ai = c.ai != ai::AiMode::Off;
        // Each control has one place: the bar when wide, the menu when narrow, neither when its
        // setting is off. For 839 with voice off and AI editing, the assistant is in the menu and
        // read-aloud is nowhere.
        EXPECT_EQ(shown(u"write.readAloud"_s), wide && c.voice);
        EXPECT_EQ(shown(u"write.suggest"_s), wide && ai);
        const QStringList ids = offered();
        EXPECT_EQ(ids.contains(u"readAloud"_s), !wide && c.voice);
        EXPECT_EQ(ids.contains(u"suggest"_s), !wide && ai);
        EXPECT_TRUE(ids.contains(u"speakers"_s));
        const QStringList labels = openedRows();
        closeMenu();
        // Sparkle rows must exist exactly when AI is on, whatever the width. At 840 the assistant
        // has moved to the bar, so another row has to carry the sparkle.
        EXPECT_EQ(!labels.filter(u"\u2728"_s).isEmpty(), ai) << labels.join(u", "_s).toStdString();
    }

    // One header follows the window across the line both ways, and the
    // settings it watches, without being made again.
    settings.setVoice(true);
    settings.setAiMode(ai::AiMode::Full);
    build(839);
    // Only the window is resized; the header's own geometry is left alone, so it has to notice the
    // window's change itself.
    window.resize(840, 600);
    settle(10);
    EXPECT_TRUE(shown(u"write.readAloud"_s));
    EXPECT_TRUE(shown(u"write.suggest"_s));
    EXPECT_FALSE(offered().contains(u"suggest"_s));
    settings.setAiMode(ai::AiMode::Off);
    // There is no settle after the setting changes, so the header has to react at once, within the
    // setter's call.
    EXPECT_FALSE(shown(u"write.suggest"_s));
    window.resize(839, 600);
    settle(10);
    EXPECT_FALSE(shown(u"write.readAloud"_s));
    EXPECT_TRUE(offered().contains(u"readAloud"_s));

    // Every control is found by its key and read out by its label.
    settings.setAiMode(ai::AiMode::Full);
    build(900);
    for (const QString &key : {u"write.title"_s, u"write.readAloud"_s, u"write.suggest"_s, u"write.history"_s,
                               u"write.overflow"_s, u"write.prevScene"_s, u"write.nextScene"_s}) {
        const QWidget *w = inHeader(key);
        ASSERT_TRUE(w) << key.toStdString();
        EXPECT_FALSE(w->accessibleName().isEmpty()) << key.toStdString();
    }
    EXPECT_EQ(inHeader(u"write.overflow"_s)->accessibleName(), u"More"_s);
    EXPECT_EQ(inHeader(u"write.suggest"_s)->accessibleName(), u"Ask the assistant"_s);
}

TEST_F(WriteHeaderTest, EntriesFollowTheKindOfDocument)
{
    // The fuzz entry needs a model as well as full AI, which SetUp turned on. Without this line
    // the scene case below would lack fuzzScene.
    settings.setAiFuzzerModel(u"fuzzer-1"_s);
    const QString note = u"note:"_s + await(plan.createNote(u"Ideas"_s));
    const QString place = await(plan.createCodexEntry(u"place"_s, u"Harbour"_s));
    const QString mara = await(plan.createCodexEntry(u"character"_s, u"Mara"_s));
    // The notes holder is loaded again after the entries are created, so it knows them before
    // their headers are built.
    await(notes.load());
    struct Case
    {
        const char *name;
        QString id;
        QStringList has;
        QStringList lacks;
    };
    const QStringList all{u"speakers"_s, u"speakersAi"_s, u"fuzzScene"_s, u"voice"_s, u"fleshCodex"_s};
    const Case cases[] = {
        {"scene", docId, {u"speakers"_s, u"speakersAi"_s, u"fuzzScene"_s}, {u"voice"_s, u"fleshCodex"_s}},
        {"plan note", note, {}, all},
        {"codex place", u"codex:"_s + place, {u"fleshCodex"_s}, {u"speakers"_s, u"speakersAi"_s, u"fuzzScene"_s, u"voice"_s}},
        {"codex character", u"codex:"_s + mara, {u"voice"_s, u"fleshCodex"_s}, {u"speakers"_s, u"fuzzScene"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(c.id);
        // The narrow width keeps "suggest" in the menu for the order check below. In a wide window
        // its index would be -1 and the check would fail.
        build(839);
        const QStringList ids = offered();
        for (const QString &id : c.has)
            EXPECT_TRUE(ids.contains(id)) << id.toStdString();
        for (const QString &id : c.lacks)
            EXPECT_FALSE(ids.contains(id)) << id.toStdString();
        // Always there, in the menu's order.
        EXPECT_LT(ids.indexOf(u"split"_s), ids.indexOf(u"target"_s));
        EXPECT_LT(ids.indexOf(u"target"_s), ids.indexOf(u"suggest"_s));
        // The arrows are for binder documents only.
        EXPECT_EQ(bool(inHeader(u"write.nextScene"_s)), c.id == docId);
    }

    // The codex entries' actions: flesh out with the entry's own id and name,
    // the voice screen for the character.
    header->overflowMenu()->choose(u"fleshCodex"_s);
    // The header is still the one from the loop's last case, the character Mara, so her id and
    // name are expected.
    EXPECT_EQ(fleshed.calls, QStringList{mara + u"=Mara"_s});
    header->overflowMenu()->choose(u"voice"_s);
    settle(10);
    EXPECT_EQ(router.path(), u"/voice"_s);
    // Casting the pointer gives null on a wrong type, where the cast by value on the next line
    // would throw. This check therefore has to come first.
    ASSERT_TRUE(std::any_cast<voicelib::VoiceSubject>(&pushedExtra));
    EXPECT_EQ(std::any_cast<voicelib::VoiceSubject>(pushedExtra), voicelib::VoiceSubject(voicelib::CharacterVoice{mara}));

    // The fuzz entry wants full AI and a fuzzer model; speaker colours off
    // take both speaker entries away.
    open(docId);
    settings.setAiMode(ai::AiMode::Editing);
    build(839);
    EXPECT_FALSE(offered().contains(u"fuzzScene"_s));
    settings.setAiMode(ai::AiMode::Full);
    // The same header stays from here on, so offered() has to follow changed settings without a
    // rebuild.
    settings.setAiFuzzerModel(std::nullopt);
    EXPECT_FALSE(offered().contains(u"fuzzScene"_s));
    settings.setSpeakerColours(false);
    EXPECT_FALSE(offered().contains(u"speakers"_s));
    EXPECT_FALSE(offered().contains(u"speakersAi"_s));
}

TEST_F(WriteHeaderTest, SpeakersAreTaggedWithAiOnlyWhereThereAreQuotationMarks)
{
    struct Case
    {
        const char *name;
        QString text;
        bool sent;
    };
    // A straight double quote or an opening curly one counts as dialogue. Closing curly quotes
    // alone do not, nor do single quotes of either shape.
    const Case cases[] = {
        {"only closing curly quotes", u"He stopped. \u201dNo,\u201d and left."_s, false},
        {"only single quotes", u"She said 'no' and \u2018maybe\u2019."_s, false},
        {"no quotes at all", u"Rain."_s, false},
        {"straight double quotes", u"\"Wait,\" he said."_s, true},
        {"an opening curly quote", u"\u201cWait,\u201d he said."_s, true},
    };
    const QString refused = u"No dialogue to tag: speakers are tagged on words in quotation marks."_s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write({para(u"aaaa01"_s, c.text)});
        open(docId);
        build(839);
        // Requests and snack bars from the case before are cleared, or a sent case could see an
        // old refusal and a refused one an old request.
        request.starts.clear();
        shell::SnackBarArea::of(&window).hideAll();
        header->overflowMenu()->choose(u"speakersAi"_s);
        settle(10);
        EXPECT_EQ(snack().first, c.sent ? QString() : refused);
        // An ASSERT, because front() below needs the list to hold a request.
        ASSERT_EQ(request.starts.size(), c.sent ? 1 : 0);
        if (c.sent) {
            const ai::AiStart &s = request.starts.front();
            EXPECT_EQ(s.text, u"tag every passage of dialogue in this scene with its speaker, every one"_s);
            ASSERT_TRUE(s.command);
            EXPECT_EQ(s.command->id, u"tagSpeakers"_s);
            EXPECT_EQ(s.docId, docId);
            EXPECT_EQ(s.scope, ai::ScopeKind::Scene);
            EXPECT_TRUE(s.send);
        }
    }
}

TEST_F(WriteHeaderTest, TheTargetDialogSetsClearsOrKeepsTheTarget)
{
    open(docId);
    build(900);
    // The spaces around the number are dropped: " 750 " becomes 750.
    answerTarget(u" 750 "_s);
    EXPECT_TRUE(targetBecomes(750));

    // The dialog as the writer sees it: the current target to edit.
    header->overflowMenu()->choose(u"target"_s);
    waitFor([&] { return field(u"prompt.field"_s) && field(u"prompt.field"_s)->isVisible(); });
    ASSERT_TRUE(field(u"prompt.field"_s));
    EXPECT_EQ(field(u"prompt.field"_s)->text(), u"750"_s);
    EXPECT_EQ(field(u"prompt.field"_s)->placeholderText(), u"e.g. 1000 (0 for none)"_s);
    auto *dialog = find<shell::PromptDialog>(u"prompt"_s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleLabel()->text(), u"Words per day"_s);
    field(u"prompt.field"_s)->setText(u"   "_s);
    // A blank field can't be saved, so a writer clears the target with 0, as the placeholder says,
    // not by emptying the field.
    EXPECT_FALSE(find<QPushButton>(u"prompt.ok"_s)->isEnabled());
    EXPECT_EQ(find<QPushButton>(u"prompt.ok"_s)->text(), u"Save"_s);
    press(u"prompt.cancel"_s);
    settle();
    // The field was changed to blanks before Cancel, so this shows that edited text is thrown
    // away, not just that an untouched dialog changes nothing.
    EXPECT_EQ(bloc->state().sessionTarget, 750);

    answerTarget(std::nullopt);
    EXPECT_EQ(bloc->state().sessionTarget, 750);

    for (const QString &cleared : {u"0"_s, u"-5"_s, u"many"_s, u"1e3"_s}) {
        SCOPED_TRACE(cleared.toStdString());
        // Each pass sets 750 first. Otherwise the target would already be empty after the first
        // pass and the later values would prove nothing.
        answerTarget(u"750"_s);
        ASSERT_TRUE(targetBecomes(750));
        answerTarget(cleared);
        EXPECT_TRUE(targetBecomes(std::nullopt)) << bloc->state().sessionTarget.value_or(-1);
    }
}

TEST_F(WriteHeaderTest, ATargetIsAWholeDecimalNumberOfAtLeastOne)
{
    const struct
    {
        const char *text;
        std::optional<int> target;
    } cases[] = {
        {" 750 ", 750},         {"1", 1},          {"+12", 12},      {"0", std::nullopt},
        {"-5", std::nullopt},   {"word", std::nullopt}, {"1e3", std::nullopt}, {"0x10", std::nullopt},
        {"7.5", std::nullopt},  {"1 000", std::nullopt}, {"", std::nullopt},   {"-", std::nullopt},
        {"\xd9\xa3", std::nullopt}, // an Arabic-Indic three is no ASCII digit
        {"99999999999999999999", std::nullopt}, // beyond 64 bits
        {"5000000000", INT_MAX},
    };
    // Outer spaces and a plus sign are accepted, a space inside is not. 5000000000 fits in 64 bits
    // but not in an int, so it is capped at INT_MAX; the twenty-digit number fits in neither and
    // gives no target.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseSessionTarget(QString::fromUtf8(c.text)), c.target);
    }
}

TEST_F(WriteHeaderTest, ThePreviousDocumentChipTellsTwoScenesOfOneNameApart)
{
    const QString draft = session.current()->structure.draft().id;
    // The call gives back the folder's id and the id of the scene made in it. The two scenes are
    // then given the same title, so only their folders tell them apart.
    const auto [actOne, first] = await(binder.createFolderWithScene(draft, u"Act One"_s));
    const auto [actTwo, second] = await(binder.createFolderWithScene(draft, u"Act Two"_s));
    await(binder.rename(first, u"Arrival"_s));
    await(binder.rename(second, u"Arrival"_s));
    // The order matters: opening the second scene is what makes the first one the previous
    // document.
    open(first);
    open(second);
    ASSERT_EQ(bloc->state().previousDocId, first);
    build(900);
    auto *chip = inHeader<PreviousDocChip>(u"write.prevDoc"_s);
    ASSERT_TRUE(chip);
    // The open scene is called "Arrival" too, so the folder's name is put in front. With a
    // different title open, the label would be "Arrival" alone, as the first case of the table
    // below shows.
    EXPECT_EQ(chip->label(), u"Act One \u203a Arrival"_s);
    EXPECT_EQ(chip->toolTip(), u"Back to \"Act One \u203a Arrival\""_s);
    EXPECT_EQ(chip->accessibleName(), chip->label());
    // The text may take up to labelWidth; the 60 leaves room for the rest of the chip.
    EXPECT_LE(chip->sizeHint().width(), PreviousDocChip::labelWidth + 60);
    QTest::mouseClick(chip, Qt::LeftButton);
    waitFor([&] { return bloc->state().docId == first && bloc->state().status == EditorStatus::Ready; });
    EXPECT_EQ(bloc->state().docId, first);

    const format::Structure &structure = session.current()->structure;
    const struct
    {
        const char *name;
        const format::Structure *structure;
        QString id;
        QString current;
        QString label;
    } cases[] = {
        {"another title", &structure, second, u"Elsewhere"_s, u"Arrival"_s},
        {"same title", &structure, second, u"Arrival"_s, u"Act Two \u203a Arrival"_s},
        {"a plan note", &structure, u"note:abcd"_s, u"Arrival"_s, u"Note"_s},
        {"a codex entry", &structure, u"codex:abcd"_s, u"Arrival"_s, u"Previous"_s},
        {"a node gone", &structure, u"gone0001"_s, u"Arrival"_s, u"Previous"_s},
        {"no project", nullptr, second, u"Arrival"_s, u"Previous"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The label is asked for directly, which reaches cases the chip above doesn't: a note
        // gives "Note", while a codex entry, an id that isn't in the structure and a null
        // structure each give "Previous".
        EXPECT_EQ(previousDocLabel(c.structure, c.id, c.current), c.label);
    }
}

TEST_F(WriteHeaderTest, NothingThatNeedsADocumentWorksWithoutOne)
{
    open(docId);
    // A copy of the state is changed to look like loading. The holder keeps its open document, so
    // build() further down gets a ready header again.
    EditorState loading = bloc->state();
    loading.status = EditorStatus::Loading;
    loading.docId = std::nullopt;
    loading.ops = nullptr;
    delete header.data();
    // Made by hand, because build() would pass the holder's own state and not the altered copy.
    header = new WriteHeader(loading, &window);
    header->show();
    settle(10);
    EXPECT_FALSE(inHeader(u"write.overflow"_s)->isEnabled());
    EXPECT_FALSE(inHeader(u"write.history"_s)->isEnabled());
    EXPECT_FALSE(inHeader(u"write.readAloud"_s)->isEnabled());
    EXPECT_FALSE(inHeader(u"write.prevScene"_s));
    header->overflowMenu()->open();
    // With no document, open() must do nothing, even when called directly and not through the
    // disabled button.
    EXPECT_FALSE(header->overflowMenu()->openMenu());

    // Ready again: the menu opens, History goes to this document's history.
    build(900);
    EXPECT_TRUE(inHeader(u"write.overflow"_s)->isEnabled());
    QTest::mouseClick(inHeader(u"write.history"_s), Qt::LeftButton);
    settle(10);
    EXPECT_EQ(router.location(), u"/history?doc="_s + docId);
}

TEST_F(WriteHeaderTest, ReadAloudReadsTheOpenDocumentAndALongPressOpensItsSettings)
{
    write({para(u"aaaa01"_s, u"One."_s)});
    open(docId);
    build(900);
    auto *button = inHeader<QToolButton>(u"write.readAloud"_s);
    ASSERT_TRUE(button && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(reader.documents.size(), 1);
    EXPECT_EQ(reader.documents[0].docId, docId);
    EXPECT_EQ(reader.documents[0].title, bloc->state().title);
    // Compares the pointers, so the reader must be handed the open document's own ops, not another
    // set.
    EXPECT_EQ(reader.documents[0].ops, bloc->state().ops);

    QTest::mousePress(button, Qt::LeftButton);
    // Held 150 ms past the long-press limit, so a late timer still fires before the release.
    QTest::qWait(WriteHeader::longPressMs + 150);
    QTest::mouseRelease(button, Qt::LeftButton);
    settle(10);
    EXPECT_EQ(router.location(), u"/settings/speech?at=readAloud"_s);
    // The release that ends a long press must not count as a click too, so the reader still has
    // one document.
    EXPECT_EQ(reader.documents.size(), 1);

    // From the menu of a narrow window: the editor as it is at the choice.
    build(839);
    // At 839 the entry is in the menu; at 900 it would be in the bar instead.
    header->overflowMenu()->choose(u"readAloud"_s);
    ASSERT_EQ(reader.documents.size(), 2);
    EXPECT_EQ(reader.documents[1].ops, bloc->state().ops);

    // The assistant with no arguments, from the bar and from the menu.
    request.starts.clear();
    header->overflowMenu()->choose(u"suggest"_s);
    build(900);
    QTest::mouseClick(inHeader(u"write.suggest"_s), Qt::LeftButton);
    ASSERT_EQ(request.starts.size(), 2);
    for (const ai::AiStart &s : request.starts) {
        EXPECT_TRUE(s.text.isEmpty());
        EXPECT_FALSE(s.docId);
        EXPECT_FALSE(s.send);
    }
}

TEST_F(WriteHeaderTest, AiMarkEntriesFollowADividerAndAreHandledFirst)
{
    write({para(u"aaaa01"_s, u"One."_s), para(u"bbbb02"_s, u"Two."_s)});
    // The mark sits on the second paragraph and the caret is put in the first, so the next marked
    // paragraph lies ahead and the jump can be seen in the caret.
    aiMarks.marks[docId] = {u"bbbb02"_s};
    open(docId);
    caret(u"aaaa01"_s, 0);
    build(900);
    const QStringList shownRows = openedRows();
    ASSERT_GE(shownRows.size(), 2);
    EXPECT_EQ(shownRows[shownRows.size() - 2], u"\u2014"_s);
    EXPECT_EQ(shownRows.last(), u"Next AI paragraph (1 left) [aiMark.next]"_s);
    // startsWith allows for the " (disabled)" that rows() puts after an entry that can't be
    // chosen.
    EXPECT_TRUE(shownRows.first().startsWith(u"Tag obvious speakers [write.menu.speakers]"_s));
    // openedRows() left the menu open, so the row can be clicked in it. This key has no
    // "write.menu." prefix, unlike the header's own entries.
    choose(header->overflowMenu()->openMenu(), u"aiMark.next"_s);
    EXPECT_EQ(caretNode(), u"bbbb02"_s);
}

TEST_F(WriteHeaderTest, NeighbourEntriesShowOnlyOnceRegistered)
{
    write({para(u"aaaa01"_s, u"Some words."_s)});
    open(docId);
    build(900);
    EXPECT_FALSE(offered().contains(u"inspector"_s));
    EXPECT_FALSE(offered().contains(u"writeScene"_s));

    QStringList inspected;
    QList<std::optional<bool>> hadText;
    // The entry's label function returns this variable by reference capture, so the test can
    // change the answer later without registering again.
    std::optional<QString> synopsis = u"\u2728 Continue this scene from its synopsis"_s;
    QStringList written;
    providers.provide(std::make_shared<InspectorSheetEntry>(
        InspectorSheetEntry{[&](QWidget *, const QString &id) { inspected << id; }}));
    providers.provide(std::make_shared<WriteFromSynopsisEntry>(WriteFromSynopsisEntry{
        [&](QWidget *, const QString &id) { written << id; },
        [&](QWidget *, const QString &, std::optional<bool> text) {
            hadText << text;
            return synopsis;
        }}));
    // Built again after the entries are registered, so the new header can find them.
    build(900);
    const QStringList ids = offered();
    ASSERT_FALSE(ids.isEmpty());
    EXPECT_EQ(ids.first(), u"inspector"_s);
    EXPECT_TRUE(ids.contains(u"writeScene"_s));
    EXPECT_TRUE(openedRows().contains(u"\u2728 Continue this scene from its synopsis [write.menu.writeScene]"_s));
    closeMenu();
    // The label function is told whether the scene has text. This one holds "Some words.", so true
    // is expected.
    EXPECT_EQ(hadText.last(), std::optional<bool>(true));
    header->overflowMenu()->choose(u"inspector"_s);
    header->overflowMenu()->choose(u"writeScene"_s);
    EXPECT_EQ(inspected, QStringList{docId});
    EXPECT_EQ(written, QStringList{docId});
    // No label means no entry, and the open header has to drop it without a rebuild.
    synopsis = std::nullopt;
    EXPECT_FALSE(offered().contains(u"writeScene"_s));
}

TEST_F(WriteHeaderTest, ALongTitleIsCutAndTheButtonsStay)
{
    // The phrase is 18 characters long, so 28 of them make 504, cut to 500. The title then ends in
    // "ti" and not in a space.
    const QString title = QString(u"A very long title "_s).repeated(28).left(500);
    await(binder.rename(docId, title));
    open(docId);
    ASSERT_EQ(bloc->state().title, title);
    const QString other = await(binder.createDocument(docId, std::nullopt, u"Other"_s));
    // Going to another document and back gives the header a previous-document chip, which takes
    // room in the bar as well and is checked below.
    open(other);
    open(docId);
    for (const int width : {839, 400}) {
        SCOPED_TRACE(width);
        build(width);
        auto *label = inHeader<QLabel>(u"write.title"_s);
        ASSERT_TRUE(label);
        EXPECT_TRUE(label->text().endsWith(u'\u2026')) << label->text().toStdString();
        EXPECT_LT(label->text().size(), title.size());
        // The cut is for the eye only; a screen reader still gets the full title.
        EXPECT_EQ(label->accessibleName(), title);
        for (const QString &key :
             {u"write.prevDoc"_s, u"write.history"_s, u"write.overflow"_s, u"write.nextScene"_s}) {
            const QWidget *w = inHeader(key);
            ASSERT_TRUE(w && w->isVisible()) << key.toStdString();
            // A widget can count as visible while it lies partly outside its parent, so its
            // rectangle is moved into the header's coordinates and must fit there whole.
            EXPECT_TRUE(header->rect().contains(QRect(w->mapTo(header.data(), QPoint()), w->size())))
                << key.toStdString();
        }
    }
}

TEST_F(WriteHeaderTest, AChoiceMadeAfterTheDocumentChangedDoesNothing)
{
    write({para(u"aaaa01"_s, u"One two."_s)});
    const QString other = await(binder.createDocument(docId, std::nullopt, u"Other"_s));
    open(docId);
    // Offset 3 is just after "One", a place where a split that went through would add a text node.
    caret(u"aaaa01"_s, 3);
    build(900);
    const int before = textNodes();

    // The menu open while another document opens.
    header->overflowMenu()->open();
    // Opening another document may delete the menu. Both outcomes are accepted: a menu that is
    // gone can't be used, and one still open must ignore the click.
    QPointer<QMenu> menu = header->overflowMenu()->openMenu();
    ASSERT_TRUE(menu);
    openOther(other);
    if (menu)
        choose(menu, u"write.menu.split"_s);
    // Gives a split that was wrongly started time to show up in the binder before the count is
    // compared.
    settle();
    EXPECT_EQ(textNodes(), before);

    // The menu open while the document goes missing.
    open(docId);
    caret(u"aaaa01"_s, 3);
    build(900);
    header->overflowMenu()->open();
    menu = header->overflowMenu()->openMenu();
    ASSERT_TRUE(menu);
    bloc->add(editortest::request(u"missing1"_s));
    waitFor([&] { return bloc->state().status == EditorStatus::Missing; });
    // The wait can also end by running out of rounds, so the state is checked before the click
    // that depends on it.
    ASSERT_EQ(bloc->state().status, EditorStatus::Missing);
    if (menu)
        choose(menu, u"write.menu.split"_s);
    settle();
    EXPECT_EQ(textNodes(), before);

    // The target dialog open while another document opens.
    open(docId);
    build(900);
    header->overflowMenu()->choose(u"target"_s);
    waitFor([&] { return field(u"prompt.field"_s) && field(u"prompt.field"_s)->isVisible(); });
    ASSERT_TRUE(field(u"prompt.field"_s));
    openOther(other);
    // The dialog was opened for the first document, so what is typed and saved now must not become
    // a target, neither in the holder nor in the project.
    QTest::keyClicks(field(u"prompt.field"_s), u"900"_s);
    press(u"prompt.ok"_s);
    settle();
    EXPECT_EQ(bloc->state().sessionTarget, std::nullopt);
    EXPECT_EQ(storedTarget(), std::nullopt);

    // A header rebuilt under an open menu (a finished save does that) still
    // lets the choice through for the same document.
    open(docId);
    caret(u"aaaa01"_s, 3);
    build(900);
    header->overflowMenu()->open();
    menu = header->overflowMenu()->openMenu();
    ASSERT_TRUE(menu);
    // This deletes the header whose menu is open. The menu has to outlive it: if it were gone, the
    // click would be skipped and the count would never reach before + 1.
    build(900);
    if (menu)
        choose(menu, u"write.menu.split"_s);
    waitFor([&] { return textNodes() == before + 1; });
    EXPECT_EQ(textNodes(), before + 1);
}

} // namespace
