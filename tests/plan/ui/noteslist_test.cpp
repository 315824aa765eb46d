/*
 * Drives the list of notes and codex entries through the real notes cubit: its sections, item
 * menus, prompts, colour sheet and error text. A subscription passes each new cubit state to the
 * list, so a test changes data through the cubit or a menu and then reads the rows. Menus take two
 * steps: menu() opens one and leaves it open, and choose() or closeMenu() must follow before the
 * next. Results are checked both in the cubit and in the files on disk. Short waits after a change
 * give the rows time to be laid out, as their order is read from their positions.
 */
#include "mindmapuifixture.h"

#include "fakedictation.h"
#include "fakevoices.h"

#include "plan/ui/narratorpicker.h"
#include "plan/ui/mindmapui_p.h"
#include "plan/ui/noteslist.h"
#include "shell/ui/promptdialog.h"
#include "voicelib/voicesubjects.h"

#include <QLineEdit>
#include <QMenu>

using namespace tolvi;
using namespace tolvi::test;
using namespace Qt::StringLiterals;
using plan::NotesList;

namespace {

class NotesTest : public MindMapUiTest
{
protected:
    void SetUp() override
    {
        MindMapUiTest::SetUp();
        voices.studioPort = &studio;
        providers.provide<voicelib::VoicesCubitPort>(voices);
        providers.provide<dictation::DictationPort>(dictation);
        // Comes last, so that the voice and dictation ports are already provided when the list is
        // built.
        showList();
    }
    void TearDown() override
    {
        // The callback holds a bare pointer to the list, so it is cut off before the teardown can
        // cause further state changes.
        sub = {};
        MindMapUiTest::TearDown();
    }
    void showList()
    {
        list = new NotesList;
        show(list);
        // Fills the list from the current state by hand, so it does not depend on a later change
        // to show anything.
        list->setState(notes.state());
        sub = notes.listen([this](const plan::PlanNotesState &s) { list->setState(s); });
    }
    // Opens another project of `type` and lists it.
    void reopenAs(format::ProjectType type)
    {
        openNew(u"Other"_s, type);
        // The list is not built again: the existing subscription hands it the state of the new
        // project.
        await(notes.load());
    }
    QString character(const QString &name, const QString &kind = u"character"_s)
    {
        return await(notes.createCodexEntry(kind, name));
    }
    // The keys of the visible rows and headers of the list, top to bottom.
    QStringList order() const
    {
        QList<QPair<int, QString>> at;
        QWidget *rows = list->widget();
        for (QWidget *w : rows->findChildren<QWidget *>()) {
            // Hidden widgets are skipped, since their positions say nothing about what is on
            // screen.
            if (!w->isVisible())
                continue;
            // Section headers carry no key of their own here, so they are recognised by their
            // style role and listed by their text, such as "NOTES".
            if (auto *label = qobject_cast<QLabel *>(w); label && label->property("tolviRole") == u"sectionHeader"_s)
                at.append({w->mapTo(rows, QPoint()).y(), label->text()});
            const QString n = w->objectName();
            // A row's parts share its prefix: "note.menu.X" is its button and "note.X.title" one
            // of its labels. They are filtered out so that each row appears once, as "note.X".
            if ((n.startsWith(u"note."_s) || n.startsWith(u"codex."_s) || n == u"plan.narratedBy"_s)
                && !n.contains(u".menu."_s) && !n.endsWith(u".title"_s) && !n.endsWith(u".subtitle"_s))
                at.append({w->mapTo(rows, QPoint()).y(), n});
        }
        // Sorts by height and, at equal height, by key, which makes the result independent of the
        // order in which Qt lists the children.
        std::sort(at.begin(), at.end());
        QStringList keys;
        for (const auto &p : at)
            keys << p.second;
        return keys;
    }
    // Opens an item's menu; gives its entries' keys.
    QStringList menu(const QString &menuKey)
    {
        QWidget *button = find(menuKey);
        EXPECT_TRUE(button) << menuKey.toStdString();
        // EXPECT_TRUE only records the failure and goes on, so the null button needs its own way
        // out.
        if (!button)
            return {};
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(waitUntil([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; }));
        QStringList keys;
        if (auto *m = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
            for (QAction *a : m->actions())
                keys << a->objectName();
        // The menu is still open here, because choose() acts on the active popup.
        return keys;
    }
    void choose(const QString &key)
    {
        auto *m = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_TRUE(m);
        QAction *action = m->findChild<QAction *>(key);
        // An action can be shown in a menu without being its child, so the menu's own action list
        // is searched as well.
        if (!action)
            for (QAction *a : m->actions())
                if (a->objectName() == key)
                    action = a;
        ASSERT_TRUE(action) << key.toStdString();
        // Clicks the middle of the entry instead of triggering the action, so the menu closes and
        // reacts as it does for a user.
        QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(action).center());
    }
    void closeMenu()
    {
        // Does nothing when no popup is open, so it can be called after any menu step.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        settleEvents();
    }
    QString subtitleOfNote(const QString &id) const
    {
        auto *label = find<plan::ui::ElidedLabel>(u"note."_s + id + u".subtitle"_s);
        // A missing label and an empty subtitle both give an empty string; a test that must tell
        // them apart has to look up the label itself.
        return label ? label->text() : QString();
    }
    // Answers the open prompt: checks its title and first text, types, confirms.
    void answerPrompt(const QString &title, const QString &initial, const QString &text)
    {
        // These assertions leave only this helper. The calling test goes on, and its own wait then
        // fails.
        ASSERT_TRUE(waitUntil([&] { return find(u"prompt.field"_s) != nullptr; }));
        auto *dialog = find<shell::PromptDialog>(u"prompt"_s);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->titleLabel()->text(), title);
        EXPECT_EQ(dialog->field()->text(), initial);
        // With the old text selected, the typing replaces it; otherwise renaming "Ideas" would mix
        // the two names.
        dialog->field()->lineEdit()->selectAll();
        typeText(dialog->field()->editor(), text);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    }
    QString subtitle(const QString &id) const
    {
        auto *label = find<plan::ui::ElidedLabel>(u"codex."_s + id + u".subtitle"_s);
        return label ? label->text() : QString();
    }

    doubles::FakeVoiceStudio studio{store};
    doubles::FakeVoices voices;
    doubles::FakeDictation dictation;
    // Owned by the page it is placed on; this pointer only observes it.
    NotesList *list = nullptr;
    Subscription sub;
};

} // namespace

TEST_F(NotesTest, SectionsFollowTheProjectTypeWithTheNarratorRowInItsPlace)
{
    const QString note = await(notes.createNote(u"Ideas"_s));
    const QString mara = character(u"Mara"_s);
    const QString harbour = character(u"Harbour"_s, u"place"_s);
    const QString source = character(u"Archive"_s, u"source"_s);
    // Lets the new rows take their places before their heights are compared.
    QTest::qWait(20);
    EXPECT_EQ(order(), (QStringList{u"NOTES"_s, u"note."_s + note, u"CHARACTERS"_s, u"plan.narratedBy"_s,
                                    u"codex."_s + mara, u"PLACES"_s, u"codex."_s + harbour}))
        << "a source in a novel is not listed";
    // The id is not needed: the point is that its row is absent from the list above.
    Q_UNUSED(source);

    // This is a new, empty project, so the earlier note and entries must not show. Places are now
    // headed "LOCATIONS", and the narrator row stays under "CHARACTERS" although there are none.
    reopenAs(format::ProjectType::Screenplay);
    const QString office = character(u"Office"_s, u"place"_s);
    QTest::qWait(20);
    EXPECT_EQ(order(), (QStringList{u"NOTES"_s, u"CHARACTERS"_s, u"plan.narratedBy"_s, u"LOCATIONS"_s,
                                    u"codex."_s + office}));
    EXPECT_TRUE(find(u"plan.notes.none"_s)) << "No notes yet.";

    // Without a character section the narrator row gets a header of its own. "TOPICS" is listed
    // although it has no entries.
    reopenAs(format::ProjectType::Nonfiction);
    const QString archive = character(u"Archive"_s, u"source"_s);
    QTest::qWait(20);
    EXPECT_EQ(order(), (QStringList{u"NOTES"_s, u"NARRATOR"_s, u"plan.narratedBy"_s, u"SOURCES"_s,
                                    u"codex."_s + archive, u"TOPICS"_s}));
    EXPECT_TRUE(find(u"plan.add.source"_s));
    EXPECT_TRUE(find(u"plan.add.topic"_s));
    EXPECT_FALSE(find(u"plan.add.character"_s));
}

TEST_F(NotesTest, TheNoteMenuOffersMovesOnlyWhereTheyGoAndDictationOnlyWithVoice)
{
    const QString first = await(notes.createNote(u"First"_s));
    // With voice off the dictation entry has to be missing, and a lone note has nowhere to move,
    // which leaves three entries.
    settings.setVoice(false);
    EXPECT_EQ(menu(u"note.menu."_s + first),
              (QStringList{u"note.rename."_s + first, u"note.style."_s + first, u"note.delete."_s + first}))
        << "a single note has neither move";
    closeMenu();

    const QString second = await(notes.createNote(u"Second"_s));
    settings.setVoice(true);
    // The first of two notes can only go down, so there is a "down" entry and no "up".
    EXPECT_EQ(menu(u"note.menu."_s + first),
              (QStringList{u"note.rename."_s + first, u"note.down."_s + first, u"note.style."_s + first,
                           u"note.dictate."_s + first, u"note.delete."_s + first}));
    choose(u"note.dictate."_s + first);
    ASSERT_TRUE(waitUntil([&] { return dictation.into.size() == 1; }));
    // The dictation target is a document id: the kind, a colon and the note's id.
    EXPECT_EQ(dictation.into[0], u"note:"_s + first);

    EXPECT_TRUE(menu(u"note.menu."_s + second).contains(u"note.up."_s + second));
    choose(u"note.up."_s + second);
    ASSERT_TRUE(waitUntil([&] { return notes.state().notes.first().id == second; }));
    // Reads the file, which shows that the new order was saved and not just displayed.
    EXPECT_EQ(jq(u"[.notes[].title]"_s, u"plan/notes.json"_s), uR"(["Second","First"])"_s);

    menu(u"note.menu."_s + first);
    choose(u"note.style."_s + first);
    ASSERT_TRUE(waitUntil([&] { return subtitleOfNote(first) == u"Style reference"_s; }));
    // The notes were swapped above, so the first one is now at index 1. The untouched note has no
    // value for this field, which jq prints as null.
    EXPECT_EQ(jq(u"[.notes[].styleReference]"_s, u"plan/notes.json"_s), u"[null,true]"_s);
    // Now last, the note offers rename, up, style, dictate and delete: still five, with "up" in
    // place of "down".
    EXPECT_EQ(menu(u"note.menu."_s + first).size(), 5);
    QAction *style = nullptr;
    // The entry keeps its key while its text changes, so it is found by key before the wording is
    // checked.
    for (QAction *a : qobject_cast<QMenu *>(QApplication::activePopupWidget())->actions())
        if (a->objectName() == u"note.style."_s + first)
            style = a;
    ASSERT_TRUE(style);
    EXPECT_EQ(style->text(), u"Not a style reference"_s);
    closeMenu();
}

TEST_F(NotesTest, RenamingAndDeletingNotesAndEntries)
{
    const QString note = await(notes.createNote(u"Ideas"_s));
    const QString mara = character(u"Mara"_s);
    QTest::qWait(20);
    menu(u"note.menu."_s + note);
    choose(u"note.rename."_s + note);
    // The second argument is the text the field must start with, so this also checks that the
    // prompt opens with the old title.
    answerPrompt(u"Rename note"_s, u"Ideas"_s, u"Loose ends"_s);
    ASSERT_TRUE(waitUntil([&] { return notes.state().notes.first().title == u"Loose ends"_s; }));
    menu(u"codex.menu."_s + mara);
    choose(u"codex.rename."_s + mara);
    answerPrompt(u"Rename"_s, u"Mara"_s, u"Mara Lind"_s);
    ASSERT_TRUE(waitUntil([&] { return notes.state().codex.first().name == u"Mara Lind"_s; }));

    // A deleted entry goes without a word; a deleted note says where its copy is, for 4 s.
    menu(u"codex.menu."_s + mara);
    choose(u"codex.delete."_s + mara);
    ASSERT_TRUE(waitUntil([&] { return notes.state().codex.isEmpty(); }));
    // Runs what is still pending, so that a snack bar on its way would be caught by the next
    // check.
    settleEvents();
    EXPECT_TRUE(snack().key.isEmpty()) << snack().text.toStdString();
    menu(u"note.menu."_s + note);
    choose(u"note.delete."_s + note);
    ASSERT_TRUE(waitUntil([&] { return snack().key == u"note.deleted"_s; }));
    EXPECT_EQ(snack().text, u"Note deleted. A snapshot keeps a copy (Manage \u25B8 Snapshots)."_s);
    EXPECT_TRUE(notes.state().notes.isEmpty());
    // Brackets the 4 seconds: the bar must still be there after 3.5 and be gone within the next
    // 1.5. Checking for exactly 4 would fail on a slow machine.
    QTest::qWait(3500);
    EXPECT_EQ(snack().key, u"note.deleted"_s);
    ASSERT_TRUE(waitUntil([&] { return snack().key.isEmpty(); }, 1500));
}

TEST_F(NotesTest, TheCodexMenuFollowsTheKindTheStudioAndTheAiMode)
{
    const QString mara = character(u"Mara"_s);
    const QString harbour = character(u"Harbour"_s, u"place"_s);
    QTest::qWait(20);
    // With a studio and AI on, a character has five entries. The place below lacks colour and
    // voice, which leaves three.
    EXPECT_EQ(menu(u"codex.menu."_s + mara),
              (QStringList{u"codex.rename."_s + mara, u"codex.colour."_s + mara, u"codex.voice."_s + mara,
                           u"codex.fleshOut."_s + mara, u"codex.delete."_s + mara}));
    choose(u"codex.voice."_s + mara);
    ASSERT_TRUE(waitUntil([&] { return voicePushes.size() == 1; }));
    // std::get throws if the variant holds another subject, so this checks the kind of voice page
    // as well as the entry.
    EXPECT_EQ(std::get<voicelib::CharacterVoice>(std::any_cast<voicelib::VoiceSubject>(voicePushes[0])).entryId, mara);
    // The voice page covers the list, and a hidden menu button cannot be found, so the test goes
    // back and waits for the list.
    router->pop();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));

    EXPECT_EQ(menu(u"codex.menu."_s + harbour),
              (QStringList{u"codex.rename."_s + harbour, u"codex.fleshOut."_s + harbour, u"codex.delete."_s + harbour}));
    closeMenu();
    // Two conditions are removed together: AI off takes away "fleshOut", and no studio takes away
    // "voice". Of the five entries, rename, colour and delete remain.
    settings.setAiMode(ai::AiMode::Off);
    voices.studioPort = nullptr;
    voices.changed();
    EXPECT_EQ(menu(u"codex.menu."_s + mara),
              (QStringList{u"codex.rename."_s + mara, u"codex.colour."_s + mara, u"codex.delete."_s + mara}));
    closeMenu();
}

TEST_F(NotesTest, FleshingOutSendsTheEntrysRequestForTheWholeBookAtOnce)
{
    const QString mara = character(u"Mara"_s);
    QTest::qWait(20);
    menu(u"codex.menu."_s + mara);
    choose(u"codex.fleshOut."_s + mara);
    ASSERT_TRUE(waitUntil([&] { return request.starts.size() == 1; }));
    const ai::AiStart &start = request.starts[0];
    // The request names the entry by its name and, in square brackets, by its id, which still
    // identifies it when two entries share a name.
    EXPECT_EQ(start.text, u"flesh out the description of \u201CMara\u201D ["_s + mara + u"] from what the whole book says"_s);
    EXPECT_EQ(start.scope, ai::ScopeKind::Book);
    // Stops the test here if no command was given, since the next line dereferences it.
    ASSERT_TRUE(start.command);
    EXPECT_EQ(start.command->id, u"fleshOutEntry"_s);
    // The request is marked to be sent at once, without waiting for the user to confirm the text.
    EXPECT_TRUE(start.send);
    EXPECT_FALSE(start.inlineTag);
}

TEST_F(NotesTest, SubtitlesDiscsAndTheColourSheet)
{
    const QString mara = character(u"Mara"_s);
    const QString ivo = character(u"Ivo"_s);
    const QString zed = character(u"Zed"_s);
    // These changes go to the plan and the session directly, past the notes cubit, so it has to
    // load again below before the list can show them.
    await(plan.updateCodexEntry(mara, [](const format::CodexEntry &e) {
        auto next = e.withVoice(u"builtin:f2"_s);
        next.aliases = {u"Mo"_s, u"M."_s};
        return next;
    }));
    await(plan.updateCodexEntry(zed, [](const format::CodexEntry &e) { return e.withColor(std::nullopt); }));
    await(session.updateMeta([mara](const format::ProjectMeta &m) { return m.withNarratedBy(mara); }, u"test"_s));
    await(notes.load());
    QTest::qWait(20);
    // The parts come in a fixed order, aliases, voice, narrator, joined by a middle dot. Ivo has
    // none of them, so his subtitle is empty and shows no stray separators.
    EXPECT_EQ(subtitle(mara), u"Mo, M. \u00B7 Voice: Ultralight female \u00B7 Narrator of this book"_s);
    EXPECT_EQ(subtitle(ivo), QString());
    // Tells two cases apart: an empty string is a disc without a colour, while "(none)" means that
    // the row has no disc at all.
    const auto discOf = [&](const QString &id) {
        for (QWidget *w : find(u"codex."_s + id)->findChildren<QWidget *>())
            if (w->property("disc").isValid())
                return w->property("disc").toString();
        return u"(none)"_s;
    };
    EXPECT_EQ(discOf(zed), QString()) << "the neutral disc";
    EXPECT_EQ(discOf(ivo), u"ff2b4c7e"_s);

    // No swatch is marked for a character without a colour; a tap sets one.
    menu(u"codex.menu."_s + zed);
    choose(u"codex.colour."_s + zed);
    ASSERT_TRUE(waitUntil([&] { return find(u"colour.sheet"_s) != nullptr; }));
    EXPECT_EQ(find<plan::ui::ElidedLabel>(u"colour.heading"_s)->text(), u"Zed\u2019s colour"_s);
    int swatches = 0, marked = 0;
    // The prefix includes the "ff" of the colour value, which keeps other buttons of the sheet,
    // such as "colour.spread", out of the count.
    for (auto *b : find(u"colour.sheet"_s)->findChildren<QPushButton *>())
        if (b->objectName().startsWith(u"colour.ff"_s)) {
            ++swatches;
            // A bool adds 0 or 1, so this counts the marked swatches.
            marked += b->isChecked();
        }
    EXPECT_EQ(swatches, 12);
    EXPECT_EQ(marked, 0);
    QTest::mouseClick(find(u"colour.ff6b3f8e"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return discOf(zed) == u"ff6b3f8e"_s; }, 4000));
    // The key holds alpha and colour, "ff6b3f8e"; the file holds only the colour, as "#6b3f8e" in
    // quotes.
    EXPECT_EQ(run(u"grep"_s, {u"-h"_s, u"^color:"_s, file(u"codex/"_s + zed + u".md"_s)}), uR"(color: "#6b3f8e")"_s);

    // One tap gives every character the palette's colours in codex order, in one snapshot.
    menu(u"codex.menu."_s + ivo);
    choose(u"codex.colour."_s + ivo);
    ASSERT_TRUE(waitUntil([&] { return find(u"colour.sheet"_s) != nullptr; }));
    EXPECT_TRUE(find<QPushButton>(u"colour.ff2b4c7e"_s)->isChecked());
    // Taken just before the tap, so that the colour set for Zed above is not counted.
    const int snapshots = snapshotCount();
    QTest::mouseClick(find(u"colour.spread"_s), Qt::LeftButton);
    // Ivo had this colour until now. He comes first in codex order and takes the palette's first
    // colour, so the second one passes to Mara; seeing it on her disc shows that the new colours
    // have arrived.
    ASSERT_TRUE(waitUntil([&] { return discOf(mara) == u"ff2b4c7e"_s; }, 4000));
    // Three characters are covered by one tap, yet the count may rise by one only, so a single
    // restore undoes the whole change.
    EXPECT_EQ(snapshotCount(), snapshots + 1);
    EXPECT_EQ(newestSnapshotNote(), u"Character colours"_s);
    QProcess grep;
    grep.setWorkingDirectory(path());
    // Prints one colour line per file in the order of the ids given, Ivo, Mara, Zed, so the output
    // can be compared as one text. The paths are relative to the project folder set above.
    grep.start(u"sh"_s, {u"-c"_s, u"for n in "_s + ivo + u" "_s + mara + u" "_s + zed
                                       + u"; do grep -h '^color:' codex/$n.md; done"_s});
    ASSERT_TRUE(grep.waitForFinished());
    EXPECT_EQ(QString::fromUtf8(grep.readAllStandardOutput()),
              u"color: \"#a33b2b\"\ncolor: \"#2b4c7e\"\ncolor: \"#2f6b4f\"\n"_s)
        << "Ivo, Mara, Zed in name order";
}

TEST_F(NotesTest, AddingACharacterOpensItInTheEditorWithItsSheetHeadings)
{
    QTest::mouseClick(find(u"plan.add.character"_s), Qt::LeftButton);
    // The spaces around the name are deliberate: the stored name must come out as "Mara". The
    // prompt itself starts empty.
    answerPrompt(u"New character"_s, QString(), u"  Mara  "_s);
    ASSERT_TRUE(waitUntil([&] { return find(u"/write"_s) != nullptr; }, 4000));
    // Has to stop the test on failure, because first() on an empty list is not allowed.
    ASSERT_EQ(notes.state().codex.size(), 1);
    const format::CodexEntry mara = notes.state().codex.first();
    EXPECT_EQ(mara.name, u"Mara"_s);
    // The page changes before the document is necessarily open, so the editor's state is waited
    // for separately.
    ASSERT_TRUE(waitUntil([&] { return editorBloc->state().docId == u"codex:"_s + mara.id; }, 4000));
    const QByteArray text = readRaw(u"codex/"_s + mara.id + u".md"_s);
    EXPECT_TRUE(text.contains("Role:")) << text.constData();
    EXPECT_TRUE(text.contains("Goal:"));

    // A row opens its document.
    router->go(u"/plan"_s);
    QTest::qWait(20);
    const QString note = await(notes.createNote(u"Ideas"_s));
    QTest::qWait(20);
    // The click lands 20 pixels in from the row's top left corner instead of at its middle, which
    // is where mouseClick aims by default.
    QTest::mouseClick(find(u"note."_s + note), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(waitUntil([&] { return editorBloc->state().docId == u"note:"_s + note; }, 4000));
}

TEST_F(NotesTest, ALoadErrorShowsOnlyItsText)
{
    await(notes.createNote(u"Ideas"_s));
    // Overwrites the file behind the cubit's back, so the damage is noticed only at the load that
    // follows. The note made before it shows that rows once present are cleared too.
    writeRaw(u"plan/notes.json"_s, "{broken");
    await(notes.load());
    QTest::qWait(20);
    ASSERT_TRUE(find(u"plan.notes.error"_s));
    // Only the start of the text is compared, as the rest gives details of the particular failure.
    EXPECT_TRUE(find<QLabel>(u"plan.notes.error"_s)->text().startsWith(u"A plan file is unreadable: "_s));
    // An empty order means that the headers and the narrator row are gone as well, not just the
    // notes.
    EXPECT_EQ(order(), QStringList{});
    EXPECT_FALSE(find(u"plan.add.character"_s));
}
