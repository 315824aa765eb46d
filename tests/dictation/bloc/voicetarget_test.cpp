// The application voice target over a real project: new scenes, titles,
// notes and synopsis, names and speakers.

#include "blocfixture.h"

#include "format/ids.h"
#include "format/projectfolder.h"

#include <QFile>

using namespace blocfixture;

namespace {

// Both helpers read the structure anew on each call, so a check made after an await sees the tree
// as it stands then, not a copy taken before the change.
class VoiceTargetTest : public DictationFixture
{
protected:
    // Needs an open project, as it goes through session.current(); once a test has closed the
    // session it must not call this or the two helpers built on it.
    const format::Structure &structure() const { return session.current()->structure; }
    // Returns a copy, which stays valid when the structure changes later. The result of find is
    // dereferenced unchecked, so the id must exist.
    format::BinderNode node(const QString &id) const { return *structure().find(id); }
    // The node the new scene must land under when no manuscript scene is open.
    QString lastFolder() const
    {
        // Looks only at the draft's direct children, from the back. With the children folder A, a
        // scene, folder B and a scene it gives B; a draft without folders gives its own id.
        const format::BinderNode &draft = structure().draft();
        for (auto it = draft.children.crbegin(); it != draft.children.crend(); ++it)
            if (it->kind == format::NodeKind::Folder)
                return it->id;
        return draft.id;
    }
};

// The cases share one project and run in table order, so codex entries, notes and titles made by
// one are still there for the next.
TEST_F(VoiceTargetTest, EveryOperationOnItsEdgeCases)
{
    struct Case
    {
        const char *name;
        // A failed ASSERT inside a case returns from that lambda only, so the loop still goes on
        // to the cases after it.
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a new scene goes right after the open scene and opens",
         [&] {
             await(target.newScene());
             const QString opened = *editor.state().docId;
             ASSERT_NE(opened, sceneId);
             EXPECT_EQ(editor.state().status, editor::EditorStatus::Ready);
             EXPECT_EQ(structure().parentOf(opened), structure().parentOf(sceneId));
             // Same parent and the next index: with the open scene at index 2, the new one must be
             // at 3 and push later siblings down.
             EXPECT_EQ(structure().indexOf(opened), structure().indexOf(sceneId) + 1);
         }},
        {"with a codex entry, a plan note or a trashed scene open, it ends the draft's last folder",
         [&] {
             const QString trashed = await(binder.createDocument());
             await(binder.trash({trashed}));
             // Codex entries and plan notes are opened by a prefixed id, the trashed scene by its
             // bare one.
             const QStringList opens{u"codex:"_s + await(plan.createCodexEntry(u"character"_s, u"Mara Quill"_s)),
                                     u"note:"_s + await(plan.createNote(u"Ideas"_s)), trashed};
             for (const QString &open : opens) {
                 SCOPED_TRACE(open.toStdString());
                 // The loop variable hides the fixture's open(), hence the explicit this.
                 this->open(open);
                 await(target.newScene());
                 const QString opened = *editor.state().docId;
                 EXPECT_NE(opened, open);
                 EXPECT_TRUE(structure().isInDraft(opened));
                 EXPECT_EQ(structure().parentOf(opened), lastFolder());
                 // Each turn adds another scene to the same folder, so being last also means
                 // coming after the scenes of the turns before.
                 EXPECT_EQ(node(lastFolder()).children.last().id, opened);
             }
         }},
        {"a pending title comes from the first five words, once",
         [&] {
             target.setPendingTitleDocId(sceneId);
             target.onTextInserted(u"The rain had not stopped for three days."_s);
             // The pending id is cleared as soon as the text comes in, before the title is
             // written, so the second insertion finds nothing to name.
             EXPECT_FALSE(target.pendingTitleDocId());
             target.onTextInserted(u"Nobody came."_s);
             ASSERT_TRUE(waitFor([&] { return node(sceneId).title == u"The rain had not stopped"; }));
             // Gives a wrong second rename time to land; without it the next check could pass
             // before "Nobody came" replaced the title.
             settle();
             EXPECT_EQ(node(sceneId).title, u"The rain had not stopped"_s);
             target.setPendingTitleDocId(sceneId);
             // Surrounding blanks and the closing mark are dropped, and fewer than five words are
             // enough: "  Yes!  " becomes "Yes".
             target.onTextInserted(u"  Yes!  "_s);
             EXPECT_TRUE(waitFor([&] { return node(sceneId).title == u"Yes"; }));
             // Not the open document: nothing happens and it stays pending.
             target.setPendingTitleDocId(u"someOtherDoc"_s);
             target.onTextInserted(u"Later words"_s);
             EXPECT_EQ(target.pendingTitleDocId(), u"someOtherDoc"_s);
         }},
        {"notes of a scene gain a last capitalised paragraph; a note or codex entry changes nothing",
         [&] {
             // The notes start with one paragraph, so the check can tell appending from replacing.
             await(binder.writeNotes(sceneId, format::DocumentText({format::Paragraph(
                                                  format::newParagraphId(), {format::Run(u"Rain all week."_s)})})));
             await(target.appendToNotes(u"she hides the letter"_s));
             EXPECT_EQ(notesOf(sceneId), (QStringList{u"Rain all week."_s, u"She hides the letter"_s}));
             const QString noteId = await(plan.createNote(u"Ideas"_s));
             const QString codexId = await(plan.createCodexEntry(u"place"_s, u"Rookery"_s));
             // Documents are opened by prefixed id, but the notes paths below are built from the
             // bare ids.
             for (const QString &open : {u"note:"_s + noteId, u"codex:"_s + codexId}) {
                 this->open(open);
                 await(target.appendToNotes(u"nothing"_s));
                 await(target.appendToSynopsis(u"nothing"_s));
             }
             // Still two paragraphs: the words must not fall back to the scene that was open
             // before.
             EXPECT_EQ(notesOf(sceneId).size(), 2);
             EXPECT_FALSE(QFile::exists(project.path + u'/' + data::BinderRepository::notesPath(noteId)));
             EXPECT_FALSE(QFile::exists(project.path + u'/' + data::BinderRepository::notesPath(codexId)));
         }},
        {"the synopsis is capitalised once and added to; titles of blanks do nothing",
         [&] {
             await(target.appendToSynopsis(u"she leaves"_s));
             EXPECT_EQ(node(sceneId).synopsis, u"She leaves"_s);
             await(target.appendToSynopsis(u"then he follows"_s));
             // The second piece is joined with one space and keeps its small letter, as it
             // continues a synopsis that is no longer empty.
             EXPECT_EQ(node(sceneId).synopsis, u"She leaves then he follows"_s);
             // The title is read here rather than written out, so the check does not depend on
             // what the earlier title case left.
             const QString title = node(sceneId).title;
             await(target.setTitle(u" \t "_s));
             EXPECT_EQ(node(sceneId).title, title);
             await(target.setTitle(u"  The Letter "_s));
             EXPECT_EQ(node(sceneId).title, u"The Letter"_s);
         }},
        {"a speaker is found by an alias in any case, then by one word of a name (Ivy for Ivy Marsh)",
         [&] {
             const QString ivy = await(plan.createCodexEntry(u"character"_s, u"Ivy Marsh"_s));
             // "Ned" is no word of "Edmund Vale", so only the alias added below can lead to this
             // entry.
             const QString ned = await(plan.createCodexEntry(u"character"_s, u"Edmund Vale"_s));
             await(plan.updateCodexEntry(ned, [](format::CodexEntry e) {
                 e.aliases = {u"Ned"_s};
                 return e;
             }));
             type(u"\u201cHello,\u201d"_s);
             EXPECT_EQ(await(target.tagSpeaker(u"NED"_s)), ned);
             EXPECT_EQ(await(target.tagSpeaker(u"ivy"_s)), ivy);
             // A name that matches no alias and no word of a name gives no id.
             EXPECT_EQ(await(target.tagSpeaker(u"Zed"_s)), std::nullopt);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases leave other documents open, such as a codex entry or a new scene, so each
        // one starts from sceneId again.
        open(sceneId);
        c.run();
    }
}

TEST_F(VoiceTargetTest, NamesCharactersReadingAloudAndWithoutAProject)
{
    await(target.addToNames(u"  Rookery "_s));
    // A blank name is ignored, so the list below holds just the trimmed "Rookery".
    await(target.addToNames(u"   "_s));
    EXPECT_EQ(await(names.manual()), QStringList{u"Rookery"_s});
    await(target.addCharacter(u"Quill"_s));
    ASSERT_EQ(await(plan.codex()).size(), 1);
    EXPECT_EQ(await(plan.codex()).first().name, u"Quill"_s);
    EXPECT_EQ(await(plan.codex()).first().kind, u"character"_s);

    await(target.readAloud(u"   "_s));
    await(target.readAloud(u"The rain."_s));
    // One entry for two calls: the blank text never reached the voice.
    EXPECT_EQ(tts.said, QStringList{u"The rain. @1.25"_s});
    EXPECT_FALSE(target.isScript());
    // A new character recolours the open scene, which reopens.
    EXPECT_TRUE(waitFor([&] { return target.ops() != nullptr; }));

    await(editor.closeEditor());
    session.close();
    EXPECT_FALSE(target.isScript());
    // With no project these calls must still finish; an await that returns is the check itself.
    await(target.newScene());
    await(target.appendToNotes(u"words"_s));
    await(target.addToNames(u"Mara"_s));
    EXPECT_EQ(await(target.tagSpeaker(u"Quill"_s)), std::nullopt);
}

// A target destroyed at each point a new scene waits on, in turn: before the
// flush, once the scene exists, once the editor loads it and once it is open.
// Each run ends by itself and leaves no coroutine waiting; gone before the
// scene exists, it has the editor open nothing.
TEST_F(VoiceTargetTest, ATargetDestroyedMidNewSceneEndsQuietlyAtEveryPoint)
{
    const auto scenes = [&] { return structure().flatten().size(); };
    // docId is tested first because it may be empty, and dereferencing it then would be undefined.
    const auto other = [&] { return editor.state().docId && *editor.state().docId != sceneId; };
    struct Stage
    {
        const char *name;
        std::function<bool(qsizetype before)> reached;
    };
    const Stage stages[] = {
        {"at once", [](qsizetype) { return true; }},
        {"once the scene exists", [&](qsizetype before) { return scenes() > before; }},
        {"once the editor loads it", [&](qsizetype) { return other(); }},
        {"once it is open",
         [&](qsizetype) { return other() && editor.state().status == editor::EditorStatus::Ready; }},
    };
    // The first six parts are pointers to the fixture's objects, so a target can be destroyed
    // while the editor and binder live on for the next stage.
    const AppVoiceTarget::Parts parts{&editor, &session, &binder, &plan, &names, &tts, {}, {}};
    for (const Stage &stage : stages) {
        SCOPED_TRACE(stage.name);
        open(sceneId);
        const qsizetype before = scenes();
        auto doomed = std::make_unique<AppVoiceTarget>(parts);
        QCoro::Task<void> running = doomed->newScene();
        // A run that finishes between two polls would never show its stage, so a finished run ends
        // the wait too.
        ASSERT_TRUE(waitFor([&] { return stage.reached(before) || running.isReady(); }));
        // Compares addresses, which works because the loop variable is a reference into the array.
        const bool first = &stage == &stages[0];
        doomed.reset();
        EXPECT_TRUE(waitFor([&] { return running.isReady(); }));
        settle();
        // Gone before the scene was made, the target asks the editor for nothing.
        if (first) {
            EXPECT_EQ(editor.state().docId, sceneId);
        }
        // The editor may still be loading the new scene by itself; it must be done before the next
        // stage opens sceneId.
        EXPECT_TRUE(waitFor([&] { return editor.state().status == editor::EditorStatus::Ready; }));
    }

    // Left alone, the same run ends with the new scene open.
    open(sceneId);
    // The counterpart to the stages: the same parts with a living target do open the scene, so the
    // early endings come from the destruction.
    AppVoiceTarget kept(parts);
    await(kept.newScene());
    EXPECT_TRUE(other());
    EXPECT_EQ(editor.state().status, editor::EditorStatus::Ready);
}

} // namespace
