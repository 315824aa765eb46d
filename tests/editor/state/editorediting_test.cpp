/*
 * Drives the editor's state holder through real project storage and checks the visible text, the
 * published state and the files left on disk. Most tests save paragraphs with known ids, open the
 * document, place the caret by id, add an event and then wait or settle before asserting, because
 * events finish asynchronously. Text is compared on two sides: what the open editor holds and what
 * the document store returns. The ops and mapping in the state belong to the open document, so a
 * caret can be placed only after opening. Undo, splitting, speaker tags, spoken marks, AI text
 * with its marks, and closing are exercised this way.
 */
#include "editorblocfixture.h"

#include "editor/documentmapping.h"
#include "editor/speakermarks.h"
#include "editor/spokenmarks.h"

namespace {

// Wraps the text in a single run under an id the test chooses, so that later steps can name the
// paragraph when placing the caret or checking marks.
format::Paragraph para(const QString &id, const QString &text,
                       format::ParagraphKind kind = format::ParagraphKind::Body)
{
    return format::Paragraph(id, {format::Run(text)}, kind);
}

QStringList plains(const format::DocumentText &text)
{
    QStringList lines;
    for (const auto &p : text.paragraphs())
        lines << p.plainText();
    return lines;
}

class EditorEditingTest : public EditorBlocTest
{
protected:
    // An empty id stands for the fixture's own document. The save goes straight to the store and
    // not through the editor, so the tests call this before opening the document.
    void write(const QList<format::Paragraph> &paragraphs, const QString &id = {})
    {
        await(documents.save(id.isEmpty() ? docId : id, format::DocumentText(paragraphs)));
    }
    QStringList stored(const QString &id) { return plains(await(documents.load(id)).text); }
    // Dereferences the holder's current text, so a document must be open. Unlike stored(), this
    // sees edits that have not been saved yet.
    QStringList live() const { return plains(*bloc->current()); }
    void caret(const QString &paragraphId, int offset) { bloc->state().ops->restoreCaret(paragraphId, offset); }
    // Creation takes just a kind and a name, so aliases and the missing colour are applied by a
    // second update. The returned id is what speaker tags refer to.
    QString character(const QString &name, const QStringList &aliases = {}, bool coloured = true)
    {
        const QString id = await(plan.createCodexEntry(u"character"_s, name));
        await(plan.updateCodexEntry(id, [&](const format::CodexEntry &e) {
            auto changed = e;
            changed.aliases = aliases;
            if (!coloured)
                changed.color.reset();
            return changed;
        }));
        return id;
    }
    // Reads the spans from the live editor nodes through the open mapping, so it shows a tag
    // before anything has been written to the speaker store.
    QList<data::SpeakerSpan> editorSpeakers() const
    {
        return SpeakerOps(*bloc->state().ops).collectSpeakers(*bloc->state().mapping);
    }
    // The notices published from now on, in order.
    std::shared_ptr<QStringList> notices()
    {
        // The list is shared between the caller and the listener, so it stays valid whichever of
        // them goes first. The subscription is kept in a member because a local one would end with
        // this function; a second call replaces the first listener.
        auto seen = std::make_shared<QStringList>();
        m_noticeSub = bloc->listen([seen](const EditorState &s) {
            if (s.notice)
                seen->append(*s.notice);
        });
        return seen;
    }

    Subscription m_noticeSub;
};

} // namespace

TEST_F(EditorEditingTest, UndoAndRedoClearDictationFirstAndStopAtTheOpen)
{
    open(docId);
    bloc->add(EditorUndoRequested{}); // nothing to undo: the caret placement stays
    EXPECT_FALSE(bloc->state().canUndo);
    type(u"Hello"_s);
    // An unfinished dictation word is left pending on top of the typed text, so the next undo
    // meets both at once.
    bloc->state().ops->setPartial(u"wor"_s);
    settle();
    bloc->add(EditorUndoRequested{});
    settle();
    EXPECT_FALSE(bloc->state().ops->hasPartial());
    // One undo request has dropped the partial word and taken back "Hello". The redo below brings
    // back "Hello" alone, without "wor".
    EXPECT_EQ(live(), QStringList());
    EXPECT_TRUE(bloc->state().canRedo);
    EXPECT_FALSE(bloc->state().canUndo);
    bloc->add(EditorRedoRequested{});
    settle();
    EXPECT_EQ(live(), QStringList{u"Hello"_s});
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Dirty);
}

TEST_F(EditorEditingTest, PreviousDocumentSwapsBetweenTwo)
{
    const QString other = await(binder.createDocument());
    open(docId);
    // The revision serves as a probe for reopening: if it is unchanged after the request, no
    // document was loaded again.
    const int revision = bloc->state().docRevision;
    bloc->add(EditorPreviousDocRequested{});
    settle();
    EXPECT_EQ(bloc->state().docRevision, revision); // none yet
    open(other);
    bloc->add(EditorPreviousDocRequested{});
    // Waits for the id and the Ready status together, so the check of the previous document does
    // not run while the switch is still loading.
    waitFor([&] { return bloc->state().docId == docId && bloc->state().status == EditorStatus::Ready; });
    EXPECT_EQ(bloc->state().previousDocId, other);
    bloc->add(EditorPreviousDocRequested{});
    waitFor([&] { return bloc->state().docId == other && bloc->state().status == EditorStatus::Ready; });
    EXPECT_EQ(bloc->state().previousDocId, docId);
}

TEST_F(EditorEditingTest, SessionTargetGoesIntoProjectAndState)
{
    open(docId);
    bloc->add(EditorSessionTargetSet{750});
    waitFor([&] { return bloc->state().sessionTarget == 750; });
    EXPECT_EQ(session.current()->meta.sessionTarget, 750);
    const auto snapshots = session.folder().snapshots().list();
    ASSERT_FALSE(snapshots.isEmpty());
    // Looks for the note anywhere in the list, so the test does not depend on the order of the
    // snapshots or on how many others exist.
    bool noted = false;
    for (const auto &s : snapshots)
        noted = noted || s.note == u"Session target"_s;
    EXPECT_TRUE(noted);
    // An empty optional clears the target, and this must reach both the state and the project's
    // metadata, just as setting it did.
    bloc->add(EditorSessionTargetSet{std::nullopt});
    waitFor([&] { return !bloc->state().sessionTarget; });
    EXPECT_FALSE(session.current()->meta.sessionTarget);
}

TEST_F(EditorEditingTest, SplitCutsAtTheCaret)
{
    using K = format::ParagraphKind;
    struct Case
    {
        const char *name;
        QList<format::Paragraph> text;
        QString at;
        int offset;
        QStringList first;
        QStringList second;
        K secondKind;
    };
    // The blank paragraph aaaa03 is in none of the expected lists below: neither half keeps it as
    // stored text, wherever the cut falls.
    const QList<format::Paragraph> body{para(u"aaaa01"_s, u"One."_s), para(u"aaaa02"_s, u"Two three."_s),
                                        para(u"aaaa03"_s, u""_s), para(u"aaaa04"_s, u"Four."_s)};
    // The offset counts characters within the named paragraph. Offset 4 in "Two three." leaves
    // "Two " with its trailing space in the first half and starts the second with "three.". Offset
    // 8 cuts "Chapter Title" after the space, and the remainder becomes Body although it came from
    // a Heading1. Offset 0 in the first paragraph empties the first half, and offset 5, the length
    // of "Four.", empties the second.
    const QList<Case> cases{
        {"mid-paragraph", body, u"aaaa02"_s, 4, {u"One."_s, u"Two "_s}, {u"three."_s, u"Four."_s}, K::Body},
        {"heading",
         {para(u"bbbb01"_s, u"Chapter Title"_s, K::Heading1), para(u"bbbb02"_s, u"Body."_s)},
         u"bbbb01"_s,
         8,
         {u"Chapter "_s},
         {u"Title"_s, u"Body."_s},
         K::Body},
        {"very start", body, u"aaaa01"_s, 0, {}, {u"One."_s, u"Two three."_s, u"Four."_s}, K::Body},
        {"very end", body, u"aaaa04"_s, 5, {u"One."_s, u"Two three."_s, u"Four."_s}, {}, K::Body},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = await(binder.createDocument());
        write(c.text, id);
        open(id);
        caret(c.at, c.offset);
        // Taken before the split, because afterwards the state describes the new document while
        // the snapshot note carries the title of the old one.
        const QString title = bloc->state().title;
        bloc->add(EditorSplitRequested{});
        waitFor([&] { return bloc->state().docId != id && bloc->state().status == EditorStatus::Ready; });
        // Fatal on purpose: the id read next is used to load and compare the second half, which
        // would be meaningless if the editor were still on the first document.
        ASSERT_NE(bloc->state().docId, id);
        const QString second = *bloc->state().docId;
        EXPECT_EQ(bloc->state().previousDocId, id);
        EXPECT_EQ(stored(id), c.first);
        EXPECT_EQ(stored(second), c.second);
        const format::DocumentText secondText = await(documents.load(second)).text;
        // In the "very end" case the second half has no paragraphs, so there is no first one whose
        // kind could be checked.
        if (!secondText.isEmpty()) {
            EXPECT_EQ(secondText.paragraphs().first().kind(), c.secondKind);
        }
        // The structure holds a path relative to the project, so this proves that the new entry
        // points at a file that really exists.
        EXPECT_TRUE(QFile::exists(project.path + u"/"_s + session.current()->structure.find(second)->file.value()));
        bool noted = false;
        for (const auto &s : session.folder().snapshots().list())
            noted = noted || s.note == u"Split "_s + title;
        EXPECT_TRUE(noted);
    }
}

TEST_F(EditorEditingTest, SplitOfCodexEntryWritesNothing)
{
    const QString amy = character(u"Amy"_s);
    // A codex entry opens in the same editor under its id with a "codex:" prefix. It is not a
    // binder document, so there is nothing to split it into.
    const QString id = u"codex:"_s + amy;
    open(id);
    type(u"Tall."_s);
    const QStringList text = live();
    const int revision = bloc->state().docRevision;
    // The structure's bytes and the list of text files are captured first, so that a stray binder
    // entry or a new file would show up as a difference.
    const QByteArray structure = fileText(project.path + u"/structure.json"_s).toUtf8();
    const QStringList files = QDir(project.path + u"/text"_s).entryList(QDir::Files);
    bloc->add(EditorSplitRequested{});
    idle();
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives a
    // wrongly started split time to show itself.
    settle(200);
    EXPECT_EQ(bloc->state().docId, id);
    EXPECT_EQ(bloc->state().status, EditorStatus::Ready);
    EXPECT_EQ(bloc->state().docRevision, revision);
    EXPECT_TRUE(bloc->state().ops);
    EXPECT_EQ(live(), text);
    EXPECT_EQ(fileText(project.path + u"/structure.json"_s).toUtf8(), structure);
    EXPECT_EQ(QDir(project.path + u"/text"_s).entryList(QDir::Files), files);
}

TEST_F(EditorEditingTest, SpeakerTagAloneWritesTheStoreNotTheFile)
{
    const QString amy = character(u"Amy"_s, {}, false); // no colour of its own
    write({para(u"cccc01"_s, u"\"Hi,\" she said."_s)});
    open(docId);
    const QByteArray file = sha256(docPath);
    // Records changes of status and not every emission: repeats in a row are collapsed, so the
    // sequence can be compared exactly however many states are published.
    std::vector<SaveStatus> statuses;
    auto sub = bloc->listen([&](const EditorState &s) {
        if (statuses.empty() || statuses.back() != s.saveStatus)
            statuses.push_back(s.saveStatus);
    });
    const int revision = bloc->state().editRevision;
    bloc->add(EditorSpeakerTagged{amy});
    waitFor([&] { return !editorSpeakers().isEmpty(); });
    // The tag counts as an edit, yet the status stays Saved because the text itself still matches
    // the file.
    EXPECT_GT(bloc->state().editRevision, revision);
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    advance(1300ms);
    const QString speakers = project.path + u"/meta/speakers.json"_s;
    QProcess jq;
    // The filter walks the JSON at all depths and counts the objects that have a "start" key, so
    // it finds the one span without relying on how the store nests it.
    jq.start(u"jq"_s, {u"-c"_s, u"[.. | objects | select(has(\"start\"))] | length"_s, speakers});
    ASSERT_TRUE(jq.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(jq.readAllStandardOutput()).trimmed(), u"1"_s) << fileText(speakers).toStdString();
    EXPECT_EQ(sha256(docPath), file);
    EXPECT_EQ(journalRows(), 0);
    // The sequence has no Dirty in it: a tag is written by way of Saving without the document ever
    // being reported as having unsaved text.
    EXPECT_EQ(statuses, (std::vector<SaveStatus>{SaveStatus::Saved, SaveStatus::Saving, SaveStatus::Saved}));

    // Shown in the default colour after reopening, and kept by the next save.
    open(docId);
    // Offset 0 is the opening quotation mark and offset 1 the "H" after it, so position 1 lies
    // inside the tagged speech.
    const kit::Node &node = bloc->state().ops->document().nodeAt(0);
    const auto *speaker = node.text.attributionsAt(1).isEmpty() ? nullptr : [&]() -> const SpeakerAttribution * {
        for (const auto &a : node.text.attributionsAt(1))
            if (const auto *s = a.as<SpeakerAttribution>())
                return s;
        return nullptr;
    }();
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->color(), 0xFF6B6257u);
    // Changing the text forces a real document save, which must not drop the tag that was loaded
    // from the store.
    type(u" More."_s);
    await(bloc->flushNow());
    EXPECT_TRUE(fileText(speakers).contains(amy));

    // A character id the codex lacks changes and emits nothing.
    int emitted = 0;
    auto counting = bloc->listen([&](const EditorState &) { ++emitted; });
    bloc->add(EditorSpeakerTagged{u"nobody"_s});
    settle(150);
    EXPECT_EQ(emitted, 0);
}

TEST_F(EditorEditingTest, SpokenMarkAloneWritesTheSpokenStore)
{
    write({para(u"dddd01"_s, u"Dr Smith arrived."_s)});
    open(docId);
    const QByteArray file = sha256(docPath);
    SpokenOps spoken(*bloc->state().ops);
    // The range 0 to 2 covers "Dr" in "Dr Smith arrived.". The mark is set directly on the ops and
    // not through an event, so the holder has to notice the change by itself and save it.
    spoken.setSpoken(SpokenTarget{u"dddd01"_s, 0, 2, u"Dr"_s, std::nullopt, {}}, u"Doctor"_s);
    advance(1300ms);
    const QString path = project.path + u"/meta/spoken.json"_s;
    QProcess jq;
    jq.start(u"jq"_s, {u"-r"_s, u"[.. | strings | select(. == \"Doctor\")] | length"_s, path});
    ASSERT_TRUE(jq.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(jq.readAllStandardOutput()).trimmed(), u"1"_s) << fileText(path).toStdString();
    EXPECT_EQ(sha256(docPath), file);
    EXPECT_EQ(journalRows(), 0);
}

TEST_F(EditorEditingTest, SpeakerGuessMessages)
{
    struct Case
    {
        const char *name;
        QStringList characters;
        QStringList text;
        QString message;
        QStringList unknown;
    };
    // The count is of quotations, not paragraphs: the second case has one in its first paragraph
    // and two in its second, hence 3, while the line by Marcus is reported instead of tagged. In
    // the third case Zed speaks first, but the names come out sorted, and two of them turn "isn't"
    // into "aren't". The last two cases share the same narration and differ only in whether the
    // codex has a character, which decides the message.
    const QList<Case> cases{
        {"one line", {u"Amy"_s}, {u"\"Hello,\" said Amy."_s}, u"Tagged 1 line."_s, {}},
        {"three lines and a stranger",
         {u"Amy"_s},
         {u"\"One,\" said Amy."_s, u"\"Two,\" said Amy. \"Three,\" Amy said."_s, u"\"Hi,\" said Marcus."_s},
         u"Tagged 3 lines. Marcus isn't in Characters yet."_s,
         {u"Marcus"_s}},
        {"strangers only, sorted",
         {u"Bob"_s},
         {u"\"Yo,\" said Zed."_s, u"\"Hey,\" said Amy."_s},
         u"Amy and Zed aren't in Characters yet."_s,
         {u"Amy"_s, u"Zed"_s}},
        {"nothing attributable", {u"Amy"_s}, {u"Plain narration."_s}, u"No obvious speakers found."_s, {}},
        {"no characters", {}, {u"Plain narration."_s}, u"Add characters in Plan first."_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the characters of the previous case, since a leftover Amy would turn a stranger
        // into a known speaker.
        for (const auto &e : await(plan.codex()))
            await(plan.deleteCodexEntry(e.id));
        for (const QString &name : c.characters)
            character(name);
        // The codex change reopens the document still open; let that reopen
        // pass before the next document is opened.
        settle(200);
        const QString id = await(binder.createDocument());
        QList<format::Paragraph> paragraphs;
        for (int i = 0; i < c.text.size(); ++i)
            paragraphs << para(u"eeee0"_s + QString::number(i), c.text.at(i));
        write(paragraphs, id);
        open(id);
        settle(100);
        // The notice and the unknown names are copied from the same emitted state, because both
        // have been cleared again by the time the test could read them from the holder.
        std::vector<std::pair<QString, QStringList>> published;
        auto sub = bloc->listen([&](const EditorState &s) {
            if (s.notice)
                published.push_back({*s.notice, s.unknownSpeakers});
        });
        bloc->add(EditorSpeakersGuessed{});
        waitFor([&] { return !published.empty(); });
        // Waiting ends at the first notice; settling afterwards leaves room for an unwanted second
        // one, so that the exact count of 1 means something.
        settle();
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published.front().first, c.message);
        EXPECT_EQ(published.front().second, c.unknown);
        EXPECT_FALSE(bloc->state().notice);
        EXPECT_TRUE(bloc->state().unknownSpeakers.isEmpty());
    }
}

TEST_F(EditorEditingTest, SpeakerGuessIsOneUndoStepSavedByTheAutosave)
{
    const QString amy = character(u"Amy"_s);
    // "Marc" is only an alias, so the third tag depends on the guess matching aliases as well as
    // names.
    character(u"Marcus"_s, {u"Marc"_s});
    write({para(u"ffff01"_s, u"\"One,\" said Amy. \"Two,\" Marc said."_s), para(u"ffff02"_s, u"\"Three,\" said Amy."_s)});
    open(docId);
    auto seen = notices();
    bloc->add(EditorSpeakersGuessed{});
    waitFor([&] { return editorSpeakers().size() == 3; });
    ASSERT_EQ(seen->size(), 1);
    EXPECT_EQ(seen->first(), u"Tagged 3 lines."_s);

    // A single undo must remove all three tags, which would fail if each tag were its own step.
    bloc->add(EditorUndoRequested{});
    settle();
    EXPECT_TRUE(editorSpeakers().isEmpty());
    bloc->add(EditorRedoRequested{});
    settle();
    EXPECT_EQ(editorSpeakers().size(), 3);

    // Every quotation carries a speaker now: nothing more to tag.
    bloc->add(EditorSpeakersGuessed{});
    waitFor([&] { return seen->size() == 2; });
    EXPECT_EQ(seen->last(), u"No obvious speakers found."_s);

    const QString speakers = project.path + u"/meta/speakers.json"_s;
    // Pins the autosave between two moments: after 1100 ms the store does not have the tag yet,
    // and after 200 ms more it has. The last check polls because the write may finish a little
    // after the timer fires.
    advance(1100ms);
    EXPECT_FALSE(fileText(speakers).contains(amy));
    advance(200ms);
    EXPECT_TRUE(eventually([&] { return fileText(speakers).contains(amy); }));
}

TEST_F(EditorEditingTest, AcceptedAiTextFollowsUndoAndRedo)
{
    write({para(u"gggg01"_s, u"Old text."_s), para(u"gggg02"_s, u"After."_s)});
    open(docId);
    // The second argument is the text the paragraph is expected to hold still. The fourth allows
    // replacing a paragraph that has changed since, and the fifth asks for the new paragraphs to
    // be marked.
    ASSERT_TRUE(bloc->acceptAiText(u"gggg01"_s, u"Old text."_s, u"Line one.\nLine two.\nLine three."_s, false, true));
    settle();
    EXPECT_EQ(live(), (QStringList{u"Line one."_s, u"Line two."_s, u"Line three."_s, u"After."_s}));
    const QSet<QString> marks = bloc->state().aiMarks;
    // Three lines become three paragraphs and so three marks. The first keeps the id of the
    // paragraph it replaced; the other two get ids of their own, which must exist in the text.
    ASSERT_EQ(marks.size(), 3);
    EXPECT_TRUE(marks.contains(u"gggg01"_s));
    // The marks live in two places, the state and the store beside the text. Each step here
    // compares both, since undo and redo have to move them together.
    EXPECT_EQ(aiMarks.marks.value(docId), marks);
    for (const QString &id : marks)
        EXPECT_TRUE(bloc->current()->ids().contains(id));

    bloc->add(EditorUndoRequested{});
    settle();
    EXPECT_EQ(live(), (QStringList{u"Old text."_s, u"After."_s}));
    EXPECT_TRUE(bloc->state().aiMarks.isEmpty());
    EXPECT_TRUE(aiMarks.marks.value(docId).isEmpty());

    bloc->add(EditorRedoRequested{});
    settle();
    EXPECT_EQ(bloc->state().aiMarks, marks);
    EXPECT_EQ(aiMarks.marks.value(docId), marks);

    // Editing one keeps its mark.
    caret(u"gggg01"_s, 9);
    type(u" Edited."_s);
    settle();
    EXPECT_EQ(bloc->state().aiMarks, marks);

    // Removed, it stays removed through undo and redo.
    bloc->add(EditorAiMarkRemoved{u"gggg01"_s});
    settle();
    EXPECT_FALSE(bloc->state().aiMarks.contains(u"gggg01"_s));
    bloc->add(EditorUndoRequested{});
    bloc->add(EditorUndoRequested{});
    settle();
    bloc->add(EditorRedoRequested{});
    bloc->add(EditorRedoRequested{});
    settle();
    // The text is back to where it was, but the redo that earlier restored three marks may now
    // restore just two: a mark removed by hand must not return with the history.
    EXPECT_EQ(live().first(), u"Line one. Edited."_s);
    EXPECT_FALSE(bloc->state().aiMarks.contains(u"gggg01"_s));
    EXPECT_EQ(bloc->state().aiMarks.size(), 2);
}

TEST_F(EditorEditingTest, AcceptChecksTheTargetAndInsertAddsAfterTheCaret)
{
    write({para(u"hhhh01"_s, u"Asked about."_s), para(u"hhhh02"_s, u"Next."_s)});
    open(docId);
    EXPECT_EQ(bloc->aiTarget(u"hhhh01"_s, u"Asked about."_s), AiTarget::Same);
    EXPECT_EQ(bloc->aiTarget(u"zzzz99"_s, u"Asked about."_s), AiTarget::Gone);
    // Offset 12 is the length of "Asked about.", so the addition follows the original text and the
    // comparison with it no longer holds.
    caret(u"hhhh01"_s, 12);
    type(u" Changed."_s);
    settle();
    EXPECT_EQ(bloc->aiTarget(u"hhhh01"_s, u"Asked about."_s), AiTarget::Changed);
    // Without permission to replace changed text the call refuses and leaves the paragraph alone.
    // That permission does not help for a paragraph that is gone, as the call for zzzz99 shows,
    // but it does let the third call through.
    EXPECT_FALSE(bloc->acceptAiText(u"hhhh01"_s, u"Asked about."_s, u"New."_s, false, true));
    EXPECT_EQ(live().first(), u"Asked about. Changed."_s);
    EXPECT_FALSE(bloc->acceptAiText(u"zzzz99"_s, u"x"_s, u"New."_s, true, true));
    EXPECT_TRUE(bloc->acceptAiText(u"hhhh01"_s, u"Asked about."_s, u"New."_s, true, false));
    settle();
    EXPECT_EQ(live(), (QStringList{u"New."_s, u"Next."_s}));
    EXPECT_TRUE(bloc->state().aiMarks.isEmpty()); // mark off

    // The caret sits at the start of "New.", yet the inserted paragraphs are expected after the
    // whole paragraph, which is neither split nor marked. Placing the caret by hhhh01 also relies
    // on the replaced paragraph having kept its id.
    caret(u"hhhh01"_s, 0);
    ASSERT_TRUE(bloc->insertAiTextAtCaret(true, u"Inserted one.\nInserted two."_s));
    settle();
    EXPECT_EQ(live(), (QStringList{u"New."_s, u"Inserted one."_s, u"Inserted two."_s, u"Next."_s}));
    EXPECT_EQ(bloc->state().aiMarks.size(), 2);
    EXPECT_FALSE(bloc->state().aiMarks.contains(u"hhhh01"_s));

    // The marks stay beside the text through a save and come back on reopening.
    await(bloc->flushNow());
    open(docId);
    EXPECT_EQ(bloc->state().aiMarks.size(), 2);
    bloc->add(EditorAiMarksCleared{false});
    settle();
    EXPECT_TRUE(bloc->state().aiMarks.isEmpty());
    EXPECT_TRUE(aiMarks.marks.value(docId).isEmpty());
    // Changes the store behind the holder's back; the reload event is what carries the new set
    // into the state.
    aiMarks.marks[docId] = {u"hhhh02"_s};
    bloc->add(EditorAiMarksReloaded{});
    settle();
    EXPECT_EQ(bloc->state().aiMarks, QSet<QString>{u"hhhh02"_s});
}

TEST_F(EditorEditingTest, CaretParagraphSkipsBlankLines)
{
    struct Case
    {
        const char *name;
        QStringList text;
        int caretAt;
        QString paragraph;
        QString expected;
    };
    const QList<Case> cases{
        {"blank line between", {u"Before."_s, u"  "_s, u"After."_s}, 1, u"iiii00"_s, u"Before."_s},
        {"blank line at the top", {u""_s, u" "_s, u"First."_s}, 0, u"iiii02"_s, u"First."_s},
        {"blank only", {u""_s, u" "_s}, 1, u"iiii01"_s, u" "_s},
        {"text", {u"One."_s, u"Two."_s}, 1, u"iiii01"_s, u"Two."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = await(binder.createDocument());
        QList<format::Paragraph> paragraphs;
        for (int i = 0; i < c.text.size(); ++i)
            paragraphs << para(u"iiii0"_s + QString::number(i), c.text.at(i));
        write(paragraphs, id);
        open(id);
        caret(u"iiii0"_s + QString::number(c.caretAt), 0);
        const auto found = bloc->caretParagraph();
        ASSERT_TRUE(found);
        EXPECT_EQ(found->paragraphId, c.paragraph);
        EXPECT_EQ(found->text, c.expected);
    }
}

TEST_F(EditorEditingTest, NewParagraphIdAvoidsExistingIds)
{
    // Every paragraph id the holder gives a node the editor made itself
    // differs from every id the document holds, also ids of nodes after it.
    write({para(u"jjjj01"_s, u"Start."_s), para(u"jjjj02"_s, u"End."_s)});
    // Scripts the id source: the first two draws give jjjj02, which the last paragraph already
    // uses, and the third gives kkkk03, since the counter has been raised before the suffix is
    // formed. An insertion must therefore draw again until the id is free.
    bloc->paragraphIdDraws = [n = 0]() mutable { return n++ < 2 ? u"jjjj02"_s : u"kkkk0"_s + QString::number(n); };
    open(docId);
    caret(u"jjjj01"_s, 6);
    ASSERT_TRUE(bloc->insertAiTextAtCaret(true, u"Made one.\nMade two."_s));
    settle();
    const format::DocumentText text = *bloc->current();
    const QSet<QString> ids = text.ids();
    // A set drops duplicates, so equal sizes prove that no two paragraphs share an id.
    EXPECT_EQ(ids.size(), text.paragraphs().size());
    for (const QString &mark : bloc->state().aiMarks)
        EXPECT_TRUE(ids.contains(mark)) << mark.toStdString();
    const QString caretId = bloc->caretParagraph()->paragraphId;
    EXPECT_TRUE(ids.contains(caretId));
}

TEST_F(EditorEditingTest, AfterCloseEventsChangeNothingAndFlushCompletes)
{
    open(docId);
    type(u"Unsaved"_s);
    await(bloc->closeEditor());
    // A full copy, so that the comparison below covers the whole state and not just a few chosen
    // fields.
    const EditorState before = bloc->state();
    bloc->add(EditorUndoRequested{});
    bloc->add(EditorSpeakersGuessed{});
    bloc->add(EditorSplitRequested{});
    settle();
    EXPECT_EQ(bloc->state(), before);
    // The check is that this returns at all: a flush that waited for the closed document would
    // never complete.
    await(bloc->flushNow());
}
