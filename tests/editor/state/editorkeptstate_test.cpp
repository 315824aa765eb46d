// The holder keeps its dirty state, word count, script pages and journal text
// up to date from the paragraphs each change touched; after every kind of
// edit, its undo and its redo, they must equal what the whole document gives
// when formed afresh, and so must the journal and the saved file.

#include "editorblocfixture.h"

#include "editor/documentmapping.h"
#include "editor/scriptops.h"
#include "editor/speakermarks.h"
#include "format/projectfolder.h"

namespace {

// Gives the paragraph a known id, which the edits below use to place the caret.
format::Paragraph para(const QString &id, const QString &text,
                       format::ParagraphKind kind = format::ParagraphKind::Body)
{
    return format::Paragraph(id, {format::Run(text)}, kind);
}

// n words of prose over the given number of lines.
QString prose(int words, int lines)
{
    // Words are taken from this list in rotation, so the text is the same on each run and word
    // counts and pages can be compared.
    static const QStringList vocabulary = {u"salt"_s, u"road"_s, u"gulls"_s, u"over"_s, u"grey"_s, u"water"_s,
                                           u"she"_s,  u"kept"_s, u"walking"_s, u"to"_s, u"the"_s,  u"town"_s};
    QString text;
    // A line break replaces the space before each word whose index is a multiple of words / lines.
    // For 600 words over 20 lines that is every 30th, from index 30 to 570: 19 breaks, 20 lines.
    // The division is integral, so words must be at least lines, and the line count is exact only
    // when it divides evenly.
    for (int i = 0; i < words; ++i) {
        if (i)
            text += i % (words / lines) == 0 ? u'\n' : u' ';
        text += vocabulary[i % vocabulary.size()];
    }
    return text;
}

class EditorKeptStateTest : public EditorBlocTest
{
protected:
    // The document as a holder that kept nothing would form it: the live
    // nodes under the paragraph ids the open mapping gave them, formed by a
    // new mapping.
    format::DocumentText freshForm() const
    {
        // Live nodes carry the editor's ids, so they are first renamed to paragraph ids through
        // the open mapping. Without that the fresh form would differ from the kept one in its ids
        // even when the text agreed. The nodes are a copy, so the open document is untouched.
        const EditorState &s = bloc->state();
        QList<kit::Node> nodes = s.ops->document().nodes();
        for (kit::Node &n : nodes)
            n.id = s.mapping->paragraphIdOfNode(n.id);
        DocumentMapping fresh(s.ops->sceneSeparator());
        return fresh.fromEditor(kit::Document(nodes));
    }
    int freshScriptPages() const
    {
        // Counts pages in a separate editor built from the live document, so no figure the holder
        // has kept can leak into the result.
        EditorOps fresh(EditorOps::createEditor(bloc->state().ops->document()), bloc->state().ops->sceneSeparator());
        return ScriptOps(fresh).scriptPages();
    }
    void expectKeptStateIsTheFullForm(const QString &id, const std::string &step)
    {
        // The figures are published asynchronously, so the comparison has to wait until the last
        // change has been taken in. A fatal check below ends this helper but not the calling test,
        // which is why the step name goes into the messages.
        settle();
        const std::optional<format::DocumentText> kept = bloc->current();
        ASSERT_TRUE(kept) << step;
        const format::DocumentText full = freshForm();
        EXPECT_TRUE(*kept == full) << step;
        const EditorState &s = bloc->state();
        EXPECT_EQ(s.wordCount, full.wordCount()) << step;
        if (s.isScript) {
            EXPECT_EQ(s.scriptPages, freshScriptPages()) << step;
        }
        // The expected status is worked out from the stored text and not assumed: an undo that
        // leads back to the saved text must report Saved, without any save having run.
        const bool differs = full != await(documents.load(id)).text;
        EXPECT_EQ(s.saveStatus, differs ? SaveStatus::Dirty : SaveStatus::Saved) << step;
    }
    // The journal's text, then the saved file's, equal the full form as its
    // file holds it (a screenplay's file reads some lines back otherwise).
    void expectJournalAndFileHoldTheFullForm(const QString &id, const QString &path)
    {
        // Encoding and decoding for the given path yields the text as that file format can hold
        // it. The path matters because its extension tells the format.
        const format::DocumentText full = freshForm();
        const format::DocumentText filed =
            format::ProjectFolder::decodeText(path, format::ProjectFolder::encodeText(path, full));
        // The journal is checked before the flush, while the text exists as recovery beside the
        // older saved file; the flush then makes it the saved text.
        advanceToJournal();
        EXPECT_TRUE(await(documents.load(id)).recovery == filed);
        await(bloc->flushNow());
        EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
        EXPECT_TRUE(await(documents.load(id)).text == filed);
        EXPECT_EQ(bloc->state().wordCount, full.wordCount());
    }
    void undo() { bloc->add(EditorUndoRequested{}); }
    void redo() { bloc->add(EditorRedoRequested{}); }
    void replaceFlat(int from, int to, const QString &with)
    {
        // Edits the flattened text as one string and hands it back with the view it came from, so
        // that the ops can work out which nodes changed. The caret goes behind the inserted text:
        // from plus its length. The positions count characters of the flat text, line breaks
        // included.
        EditorOps &ops = *bloc->state().ops;
        const FlatView view = ops.flatten();
        QString text = view.text;
        text.replace(from, to - from, with);
        ops.applyFlat(view, text, from + int(with.size()));
    }
};

// The edit is stored as a function and run later, so it reads the holder's state at that moment;
// ops fetched while building the list could be out of date.
struct Edit
{
    const char *name;
    std::function<void()> apply;
};

} // namespace

TEST_F(EditorKeptStateTest, EveryEditItsUndoAndItsRedoLeaveTheFullFormsFigures)
{
    const QString amy = await(plan.createCodexEntry(u"character"_s, u"Amy"_s));
    QList<format::Paragraph> paragraphs;
    // Gives 20 paragraphs of 30 words, with ids padded to four digits from pp0000 to pp0019.
    const QStringList lines = prose(600, 20).split(u'\n');
    for (int i = 0; i < lines.size(); ++i)
        paragraphs << para(u"pp%1"_s.arg(i, 4, 10, QChar(u'0')), lines[i]);
    // The one paragraph with a quotation, needed as the target of the speaker tag.
    paragraphs << para(u"quot01"_s, u"\"Hi,\" Amy said."_s);
    await(documents.save(docId, format::DocumentText(paragraphs)));
    open(docId);

    // The edits build on one another: each is undone and redone before the next, so later ones run
    // on a document that already holds the large paste. Their order therefore matters for the
    // positions they use.
    const std::vector<Edit> edits = {
        {"typing a word a key at a time",
         [this] {
             bloc->state().ops->restoreCaret(u"pp0003"_s, 4);
             // Settling after each key makes the holder take in every character as a change of its
             // own, instead of one change for the whole word.
             for (QChar c : u" harbour"_s) {
                 type(QString(c));
                 settle(5);
             }
         }},
        {"a paste of 10,000 words in 200 paragraphs",
         [this] {
             bloc->state().ops->restoreCaret(u"pp0010"_s, 0);
             // The closing line break keeps the old text of pp0010 in a paragraph of its own,
             // instead of joining it to the last pasted one.
             type(prose(10000, 200) + u'\n');
         }},
        {"a delete across three paragraphs",
         [this] {
             const QString flat = bloc->state().ops->flatten().text;
             // Starts five characters before the first line break. The inner search begins just
             // after that break and finds the second, the outer one finds the third, and adding 7
             // takes in that break and six characters beyond it. The cut thus begins and ends
             // inside a paragraph and joins what remains of both.
             const int from = int(flat.indexOf(u'\n')) - 5;
             const int to = int(flat.indexOf(u'\n', flat.indexOf(u'\n', from + 6) + 1)) + 7;
             replaceFlat(from, to, {});
         }},
        {"a scene break",
         [this] {
             bloc->state().ops->restoreCaret(u"pp0015"_s, 0);
             bloc->state().ops->insertSceneBreak();
         }},
        {"a speaker tag",
         [this, amy] {
             bloc->state().ops->restoreCaret(u"quot01"_s, 2);
             bloc->add(EditorSpeakerTagged{amy});
             // Tagging finishes later than the event, so this waits for the span itself; otherwise
             // the comparison could run before there is anything to compare.
             waitFor([&] { return !SpeakerOps(*bloc->state().ops).collectSpeakers(*bloc->state().mapping).isEmpty(); });
         }},
        {"AI text accepted",
         [this] {
             bloc->state().ops->restoreCaret(u"pp0018"_s, 0);
             type(u"The tide came in over the flats.\n"_s);
             const EditorState &s = bloc->state();
             const QString id = s.mapping->paragraphIdInDocument(s.ops->document().nodeAt(18).id, s.ops->document());
             bloc->add(AiTextAccepted{{id}, std::nullopt, {u"The tide came in over the flats."_s}});
         }},
    };
    for (const Edit &edit : edits) {
        edit.apply();
        expectKeptStateIsTheFullForm(docId, std::string(edit.name));
        undo();
        expectKeptStateIsTheFullForm(docId, std::string(edit.name) + ", undone");
        redo();
        expectKeptStateIsTheFullForm(docId, std::string(edit.name) + ", redone");
    }
    // Undone all the way back to the file: clean again, without a save.
    for (int i = 0; i < 40 && bloc->state().canUndo; ++i)
        undo(), settle(5);
    expectKeptStateIsTheFullForm(docId, "everything undone");
    EXPECT_EQ(bloc->state().saveStatus, SaveStatus::Saved);
    for (int i = 0; i < 40 && bloc->state().canRedo; ++i)
        redo(), settle(5);
    expectKeptStateIsTheFullForm(docId, "everything redone");
    // Comes last because the flush changes the stored text that the status checks above compare
    // against.
    expectJournalAndFileHoldTheFullForm(docId, docPath);
}

TEST_F(EditorKeptStateTest, AScreenplaysElementChangesKeepItsPagesAndWords)
{
    const data::ProjectSummary script = await(projects.create(u"Play"_s, format::ProjectType::Screenplay));
    await(session.open(script));
    // The new project has its own document, so the fixture's docId does not apply from here on.
    const QString id = *script.lastDocId;
    QList<format::Paragraph> paragraphs;
    for (int i = 0; i < 40; ++i) {
        paragraphs << para(u"cue%1"_s.arg(i, 3, 10, QChar(u'0')), u"AMY"_s, format::ParagraphKind::Character)
                   << para(u"dlg%1"_s.arg(i, 3, 10, QChar(u'0')), prose(30, 1), format::ParagraphKind::Dialogue);
    }
    await(documents.save(id, format::DocumentText(paragraphs)));
    open(id);
    // Fatal because the page comparison is skipped for documents that are not scripts, and the
    // test would then pass without having checked any pages.
    ASSERT_TRUE(bloc->state().isScript);

    // Changing an element leaves the words alone but can alter the layout, so the page count has
    // to be renewed even where the text is the same.
    const std::vector<Edit> edits = {
        {"dialogue turned into action",
         [this] {
             bloc->state().ops->restoreCaret(u"dlg005"_s, 3);
             ScriptOps(*bloc->state().ops).setCaretElement(u"action"_s);
         }},
        {"a cue turned into a scene heading",
         [this] {
             bloc->state().ops->restoreCaret(u"cue020"_s, 1);
             ScriptOps(*bloc->state().ops).setCaretElement(u"sceneHeading"_s);
         }},
        {"typing in dialogue",
         [this] {
             bloc->state().ops->restoreCaret(u"dlg030"_s, 0);
             type(u"Well. "_s);
         }},
        {"a new line after a cue",
         [this] {
             // Offset 3 is the end of "AMY", so the line break opens a new paragraph between the
             // cue and its dialogue.
             bloc->state().ops->restoreCaret(u"cue010"_s, 3);
             type(u"\nSo it goes."_s);
         }},
    };
    for (const Edit &edit : edits) {
        edit.apply();
        expectKeptStateIsTheFullForm(id, std::string(edit.name));
        undo();
        expectKeptStateIsTheFullForm(id, std::string(edit.name) + ", undone");
        redo();
        expectKeptStateIsTheFullForm(id, std::string(edit.name) + ", redone");
    }
    expectJournalAndFileHoldTheFullForm(id, script.path + u"/text/"_s + id + u".fountain"_s);
}

TEST_F(EditorKeptStateTest, APauseWritesTheJournalOnceAndTheSaveAfterItAddsNoRow)
{
    await(documents.save(docId, format::DocumentText({para(u"aaaa01"_s, u"The road ran on."_s)})));
    open(docId);
    // The trigger notes each insert into the journal in a table of its own. Counting the journal's
    // rows would not do, since a row that is replaced or removed later would hide a second write.
    sqlite3(dbFile, u"CREATE TABLE journal_writes (n INTEGER); "
                    "CREATE TRIGGER countjournal AFTER INSERT ON journal_entries "
                    "BEGIN INSERT INTO journal_writes VALUES (1); END;"_s);
    const auto writes = [&] { return sqlite3(dbFile, u"SELECT count(*) FROM journal_writes;"_s).toInt(); };
    // Offset 16 is the length of "The road ran on.", so the typing continues the sentence.
    bloc->state().ops->restoreCaret(u"aaaa01"_s, 16);
    type(u" And on."_s);
    advanceToJournal();
    EXPECT_EQ(writes(), 1);
    advance(1300ms); // the autosave
    EXPECT_TRUE(eventually([&] { return bloc->state().saveStatus == SaveStatus::Saved; }));
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(plain(await(documents.load(docId)).text), u"The road ran on. And on."_s);
    // After the save no row may still be waiting as unflushed, or the next opening could offer
    // text as recovery that the file already holds.
    EXPECT_EQ(journalRows(u"flushed = 0"_s), 0);

    // After the save the next pause journals its own text again.
    type(u" Still."_s);
    advanceToJournal();
    // The count rises by exactly one, so skipping the journal during the save has not stopped
    // later pauses from writing to it.
    EXPECT_EQ(writes(), 2);
    EXPECT_EQ(plain(*await(documents.load(docId)).recovery), u"The road ran on. And on. Still."_s);
}
