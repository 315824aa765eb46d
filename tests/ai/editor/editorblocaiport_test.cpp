// The AI request's window on the editor, over the real editor state holder,
// a real project folder and database, and the real AI marks store, all in a
// temporary folder; every timer runs on a fake clock.

#include "ai/editor/editorblocaiport.h"

#include "data/awaiting.h"

#include "ai/aimarksrepository.h"
#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "editor/state/editorbloc.h"
#include "format/documenttext.h"
#include "format/localfsbackend.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using ai::AcceptOutcome;
using ai::EditorBlocAiPort;
using editor::EditorState;
using editor::EditorStatus;
using tolvi::test::await;

// Readable failures.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '[' << l.join(u", ").toStdString() << ']';
}

namespace tolvi::ai {
// Sits in tolvi::ai because gtest finds PrintTo by argument-dependent lookup, which searches the
// namespace of the printed type. Moved to the global namespace, it would no longer be found and
// failures would not show the outcome's name.
inline void PrintTo(AcceptOutcome outcome, std::ostream *os)
{
    *os << (outcome == AcceptOutcome::Applied ? "applied" : outcome == AcceptOutcome::Changed ? "changed" : "gone");
}
} // namespace tolvi::ai

namespace {

// Lets queued events and waiting coroutines run for a stretch of real time. The fixture's
// FakeClock does not move meanwhile, so a delay measured on it stays pending until a test calls
// advance.
void settle(int ms = 60)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Polls for up to 5 s.
bool settleUntil(const std::function<bool()> &done)
{
    // The condition is tested before each 10 ms wait, so one that already holds costs no time.
    for (int i = 0; i < 500 && !done(); ++i)
        settle(10);
    // Asked again because the last wait may have made it true. The callback therefore runs once
    // more after success and must give the same answer when repeated.
    return done();
}

// Runs a command-line tool and returns its trimmed standard output. The exit code is not looked
// at: grep leaves with 1 when nothing matches, and the tests read the resulting empty string as
// "no such line".
QString output(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(20000)) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

format::Paragraph para(const QString &id, const QString &text)
{
    return format::Paragraph(id, {format::Run(text)}, format::ParagraphKind::Body);
}

// A task started now and left to run on the event loop, so a test can look
// at it while it is still waiting.
template<typename T>
struct Running
{
    // Shared between the coroutine and the test, so the place written to stays put when Running is
    // moved or copied out. An empty optional means the task is still waiting.
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
    QCoro::Task<void> task;
};

// Both parameters are taken by value so that the coroutine's frame owns them. References would
// dangle once start() has returned and the task is still suspended.
template<typename T>
QCoro::Task<void> keepResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result)
{
    *result = co_await task;
}

// A QCoro task begins running when it is called, so the work up to its first real wait is done
// before this returns; the rest needs the event loop.
template<typename T>
Running<T> start(QCoro::Task<T> task)
{
    Running<T> running;
    running.task = keepResult(std::move(task), running.result);
    return running;
}

// Gives a void task a value, since keepResult stores into std::optional<T> and there is no
// std::optional<void>.
QCoro::Task<bool> completion(QCoro::Task<void> task)
{
    co_await task;
    co_return true;
}

// The local disk, with a hook that runs before any document file is written.
class HookedBackend : public format::LocalFsBackend
{
public:
    using LocalFsBackend::LocalFsBackend;
    // Both write methods are overridden, so the hook sees a document file whichever way it is
    // saved. Paths arrive relative to the project folder, hence the test for a leading "text/".
    void writeChecked(const QString &path, const QByteArray &bytes, const WriteCheck &check) override
    {
        // The first dereference reaches the std::function, and the condition then asks whether it
        // holds a callable. An empty function is fine, but the pointer itself must have been set
        // before the first write.
        if (*beforeTextWrite && path.startsWith(u"text/"_s))
            (*beforeTextWrite)(path);
        LocalFsBackend::writeChecked(path, bytes, check);
    }
    void write(const QString &path, const QByteArray &bytes) override
    {
        if (*beforeTextWrite && path.startsWith(u"text/"_s))
            (*beforeTextWrite)(path);
        LocalFsBackend::write(path, bytes);
    }
    // Null until the session's backend factory fills it in. Because the fixture holds the same
    // pointer, a test can install or clear the hook long after the backend was made.
    std::shared_ptr<std::function<void(const QString &)>> beforeTextWrite;
};

// Gives each test its own temporary folder holding an open project with two documents, first and
// second, plus an editor and a port on it. Answers are checked twice where it matters: in the
// editor's live text and in the files on disk.
class EditorAiPortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        project = await(projects.create(u"Novel"_s, format::ProjectType::Novel));
        await(session.open(project));
        // The new project's summary already names a document, and that one becomes first. The
        // second is created after the session is open, since the binder works through the session.
        first = *project.lastDocId;
        second = await(binder.createDocument());
    }
    void TearDown() override
    {
        // The port was built on a reference to the bloc, so it goes first. The editor is then
        // closed and awaited while the repositories and the folder still exist.
        port.reset();
        await(bloc->closeEditor());
    }

    QString fileOf(const QString &docId) const { return project.path + u"/text/"_s + docId + u".md"_s; }
    QString marksFile() const { return project.path + u"/.tolvi/local/ai_marks.json"_s; }
    // Saves through the repository, not the editor. The tests call it before they open the
    // document, so the editor loads exactly these paragraphs and ids.
    void write(const QString &docId, const QList<format::Paragraph> &paragraphs)
    {
        await(documents.save(docId, format::DocumentText(paragraphs)));
    }
    void open(const QString &docId)
    {
        await(port->open(docId));
        settle();
        // A failed ASSERT leaves this helper but not the test that called it; the test carries on
        // with the failure recorded.
        ASSERT_EQ(port->openDocId(), docId);
    }
    QStringList live() const
    {
        // Reads the editor's own text, unsaved edits included. With no text loaded the result is
        // an empty list.
        const std::optional<format::DocumentText> text = bloc->current();
        QStringList lines;
        if (!text)
            return lines;
        for (const format::Paragraph &p : text->paragraphs())
            lines << p.plainText();
        return lines;
    }
    void caret(const QString &paragraphId, int offset = 0)
    {
        bloc->state().ops->restoreCaret(paragraphId, offset);
    }
    // The document's ids in the marks file, through jq ("" when none).
    QString markedIds(const QString &docId) const
    {
        if (!QFile::exists(marksFile()))
            return {};
        // An unlisted document falls back to an empty array and so gives "". Sorting and joining
        // with commas yields the same form as sortedIds, which makes the two strings comparable.
        return output(u"jq"_s, {u"-r"_s, u"--arg"_s, u"d"_s, docId, u"(.[$d] // []) | sort | join(\",\")"_s,
                                marksFile()});
    }
    // A QSet has no fixed order, so the ids are sorted before they are compared with the marks
    // file.
    static QString sortedIds(QSet<QString> ids)
    {
        QStringList list(ids.cbegin(), ids.cend());
        list.sort();
        return list.join(u',');
    }
    // The lines of the document's file that match, with their line numbers
    // and without the paragraph id each line ends with.
    QString grep(const QString &docId, const QString &pattern) const
    {
        QString lines = output(u"grep"_s, {u"-n"_s, u"-E"_s, pattern, fileOf(docId)});
        // MultilineOption makes $ match at every line end; without it only the last line would
        // lose its id.
        static const QRegularExpression marker(u" <!-- p:[0-9a-z]+ -->$"_s, QRegularExpression::MultilineOption);
        return lines.remove(marker);
    }

    // Members are built in this order and destroyed in reverse. The folder comes first, so it
    // outlives the database and the repositories that use it; each later member may refer to those
    // above it.
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(u"tolvi.sqlite"_s)};
    data::ProjectRepository projects{db, dir.filePath(u"Projects"_s), clock};
    // Must stand before the session, whose factory copies this pointer into the backends it makes.
    std::shared_ptr<std::function<void(const QString &)>> beforeTextWrite =
        std::make_shared<std::function<void(const QString &)>>();
    data::ProjectSession session{projects,
                                 [this](const QString &path) {
                                     auto backend = std::make_shared<HookedBackend>(path);
                                     backend->beforeTextWrite = beforeTextWrite;
                                     return backend;
                                 },
                                 clock};
    data::DocumentRepository documents{db, session, projects, clock};
    data::BinderRepository binder{session};
    data::PlanRepository plan{session, projects};
    ai::AiMarksRepository aiMarks{session};
    std::unique_ptr<editor::EditorBloc> bloc =
        std::make_unique<editor::EditorBloc>(aiMarks, binder, documents, plan, session, projects, clock);
    std::unique_ptr<EditorBlocAiPort> port = std::make_unique<EditorBlocAiPort>(*bloc, clock);
    data::ProjectSummary project;
    QString first;
    QString second;
};

} // namespace

TEST_F(EditorAiPortTest, AcceptOpensTheDocumentFirstAndTheFlushSavesIt)
{
    write(first, {para(u"aaaa01"_s, u"The old line."_s), para(u"aaaa02"_s, u"Kept."_s)});
    open(second);
    EXPECT_EQ(port->openDocId(), second);

    // The two flags are force and then mark. Here both are off: the paragraph must still read as
    // asked, and no AI marks are wanted.
    EXPECT_EQ(await(port->accept(first, u"The old line."_s, false, false, u"aaaa01"_s, u"The new line."_s)),
              AcceptOutcome::Applied);
    EXPECT_EQ(port->openDocId(), first);
    EXPECT_EQ(live(), (QStringList{u"The new line."_s, u"Kept."_s}));
    EXPECT_TRUE(bloc->state().canUndo);

    // The document already shown is not opened again (which would drop the
    // accepted edit's undo).
    const int revision = bloc->state().docRevision;
    await(port->open(first));
    settle();
    // An unchanged revision shows that the text was not loaded anew.
    EXPECT_EQ(bloc->state().docRevision, revision);
    EXPECT_TRUE(bloc->state().canUndo);

    await(port->flush());
    EXPECT_TRUE(grep(first, u"The old line"_s).isEmpty());
    EXPECT_EQ(grep(first, u"The new line\\.|Kept\\."_s), u"1:The new line.\n3:Kept."_s);
}

TEST_F(EditorAiPortTest, AcceptOutcomeFollowsTheTarget)
{
    enum class Since { Nothing, Edited, Deleted };
    struct Case
    {
        const char *name;
        Since since;
        // Force lets the accept replace a paragraph whose text has changed since the request. It
        // does not bring back a deleted one, as the last two cases show.
        bool force;
        AcceptOutcome outcome;
        QStringList text;
    };
    const QList<Case> cases{
        {"unchanged", Since::Nothing, false, AcceptOutcome::Applied, {u"Asked."_s, u"Replaced."_s}},
        {"unchanged, forced", Since::Nothing, true, AcceptOutcome::Applied, {u"Asked."_s, u"Replaced."_s}},
        {"changed, forced", Since::Edited, true, AcceptOutcome::Applied, {u"Asked."_s, u"Replaced."_s}},
        {"changed", Since::Edited, false, AcceptOutcome::Changed, {u"Asked."_s, u"Target, edited."_s}},
        {"deleted", Since::Deleted, false, AcceptOutcome::Gone, {u"Asked."_s}},
        {"deleted, forced", Since::Deleted, true, AcceptOutcome::Gone, {u"Asked."_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = await(binder.createDocument());
        write(id, {para(u"bbbb01"_s, u"Asked."_s), para(u"bbbb02"_s, u"Target."_s)});
        open(id);
        // The file as it was before the writer's edit, kept to compare with after a refused
        // accept.
        const QByteArray before = [&] {
            QFile f(fileOf(id));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        editor::EditorOps &ops = *bloc->state().ops;
        if (c.since == Since::Edited) {
            // Offset 6 lies between "Target" and its full stop, so the insertion gives "Target,
            // edited."
            caret(u"bbbb02"_s, 6);
            ops.insertText(u", edited"_s);
        } else if (c.since == Since::Deleted) {
            // The writer deletes the paragraph with its line break.
            const editor::FlatView view = ops.flatten();
            const editor::FlatNode &target = view.nodes.at(1);
            QString text = view.text;
            // Starts one character early to take the preceding line break too. In
            // "Asked.\nTarget." the target starts at 7 and is 7 long, so 8 characters go from
            // position 6 and "Asked." remains.
            text.remove(target.start - 1, target.length + 1);
            ops.applyFlat(view, text, target.start - 1);
        }
        settle();

        EXPECT_EQ(await(port->accept(id, u"Target."_s, c.force, false, u"bbbb02"_s, u"Replaced."_s)), c.outcome);
        EXPECT_EQ(live(), c.text);
        if (c.outcome == AcceptOutcome::Changed) {
            QFile f(fileOf(id));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // The edit is still waiting to be saved, as the fake clock has not moved. Equal bytes
            // show that the refused accept wrote nothing either.
            EXPECT_EQ(f.readAll(), before);
        }
        // Saves this case's edits before the next case opens another document.
        await(port->flush());
    }
}

TEST_F(EditorAiPortTest, ADocumentThatNeverBecomesReadyIsGoneAfterFifteenSeconds)
{
    write(first, {para(u"cccc01"_s, u"Here."_s)});
    open(first);
    // Deleted for good since the request was made.
    await(binder.trash({second}));
    await(binder.emptyTrash());

    // Started rather than awaited, because only this test can advance the clock that ends the
    // wait. Paragraph id and text both match the first document and force is on, so the document
    // id alone tells the port that the target is elsewhere.
    Running<AcceptOutcome> accepting =
        start(port->accept(second, u"Here."_s, true, true, u"cccc01"_s, u"Lost."_s));
    Running<bool> inserting = start(port->insertAtCaret(second, true, u"Lost."_s));
    ASSERT_TRUE(settleUntil([&] { return bloc->state().status == EditorStatus::Missing; }));
    // The editor's state names the missing document, yet the port reports none open: an id in the
    // state is not enough.
    EXPECT_EQ(bloc->state().docId, second);
    EXPECT_EQ(port->openDocId(), std::nullopt);
    EXPECT_EQ(port->caretParagraph(), std::nullopt);
    // Meanwhile the writer goes back to the first document: the attempt is
    // for the other one and must not land here.
    bloc->add(editor::EditorOpenRequested{first, false, std::nullopt, 0.0});
    ASSERT_TRUE(settleUntil([&] { return port->openDocId() == first; }));
    // Puts the caret in a real paragraph, so the pending insertion would have a place to land if
    // it ignored which document it was for.
    caret(u"cccc01"_s);

    // One millisecond short of 15 s, both attempts must still be waiting; the next millisecond
    // ends them.
    clock.advance(14999ms);
    settle();
    EXPECT_FALSE(accepting.result->has_value());
    EXPECT_FALSE(inserting.result->has_value());
    clock.advance(1ms);
    ASSERT_TRUE(settleUntil([&] { return accepting.result->has_value() && inserting.result->has_value(); }));
    // The first star goes through the shared pointer, the second takes the value out of the
    // optional.
    EXPECT_EQ(**accepting.result, AcceptOutcome::Gone);
    EXPECT_FALSE(**inserting.result);
    EXPECT_EQ(live(), QStringList{u"Here."_s});
    EXPECT_FALSE(QFile::exists(marksFile()));
}

TEST_F(EditorAiPortTest, MarkedLinesAreRecordedAndUndoTakesThemBack)
{
    write(first, {para(u"dddd01"_s, u"Old paragraph."_s), para(u"dddd02"_s, u"After."_s)});
    open(first);

    // Each newline in the answer starts a paragraph, so one paragraph becomes three, and with the
    // mark flag on all three are marked.
    EXPECT_EQ(await(port->accept(first, u"Old paragraph."_s, false, true, u"dddd01"_s, u"One.\nTwo.\nThree."_s)),
              AcceptOutcome::Applied);
    settle();
    EXPECT_EQ(live(), (QStringList{u"One."_s, u"Two."_s, u"Three."_s, u"After."_s}));
    // A copy, because the undo below changes the marks in the state and the old ids are needed
    // afterwards.
    const QSet<QString> marks = bloc->state().aiMarks;
    ASSERT_EQ(marks.size(), 3);
    EXPECT_EQ(markedIds(first), sortedIds(marks));
    await(port->flush());
    // The trailing " <" is where the id comment starts, so each line must hold that one word and
    // nothing else.
    EXPECT_EQ(grep(first, u"^(One|Two|Three|After)\\. <"_s), u"1:One.\n3:Two.\n5:Three.\n7:After."_s);

    // A single undo must take back all three paragraphs and their marks. The next accept then
    // finds dddd01 with its old text, so the undo restores the paragraph's id as well.
    bloc->add(editor::EditorUndoRequested{});
    settle();
    EXPECT_EQ(live(), (QStringList{u"Old paragraph."_s, u"After."_s}));
    EXPECT_EQ(markedIds(first), QString());
    // Looks through the whole file, not just this document's entry, for leftover ids.
    for (const QString &id : marks)
        EXPECT_FALSE(output(u"cat"_s, {marksFile()}).contains(id)) << id.toStdString();

    // With the mark off an accept writes no marks.
    EXPECT_EQ(await(port->accept(first, u"Old paragraph."_s, false, false, u"dddd01"_s, u"Uno.\nDos."_s)),
              AcceptOutcome::Applied);
    settle();
    EXPECT_EQ(live(), (QStringList{u"Uno."_s, u"Dos."_s, u"After."_s}));
    EXPECT_TRUE(bloc->state().aiMarks.isEmpty());
    EXPECT_EQ(markedIds(first), QString());
}

TEST_F(EditorAiPortTest, InsertAtCaretAddsParagraphsAfterTheCaretParagraph)
{
    write(first, {para(u"eeee01"_s, u"One."_s), para(u"eeee02"_s, u"Two."_s), para(u"eeee03"_s, u"Three."_s)});
    open(first);
    // The caret stands inside "Two.", which must stay whole: the new paragraphs go after it and do
    // not split it.
    caret(u"eeee02"_s, 2);

    EXPECT_TRUE(await(port->insertAtCaret(first, true, u"Marked A.\nMarked B."_s)));
    settle();
    EXPECT_EQ(bloc->state().aiMarks.size(), 2);
    EXPECT_EQ(markedIds(first), sortedIds(bloc->state().aiMarks));
    caret(u"eeee01"_s, 0);
    EXPECT_TRUE(await(port->insertAtCaret(first, false, u"Plain."_s)));
    settle();
    // Still two: the unmarked insertion adds no mark and leaves the earlier ones alone.
    EXPECT_EQ(bloc->state().aiMarks.size(), 2);
    EXPECT_EQ(markedIds(first).split(u',').size(), 2);

    await(port->flush());
    EXPECT_EQ(grep(first, u"^[A-Z][a-z]+( [AB])?\\. <"_s),
              u"1:One.\n3:Plain.\n5:Two.\n7:Marked A.\n9:Marked B.\n11:Three."_s);
}

// From a blank paragraph the search goes upwards first and then down. "Before." wins over
// "After.", while a caret at a blank top passes the second blank and finds "First." in the third
// paragraph. Spaces and tabs count as blank.
TEST_F(EditorAiPortTest, CaretParagraphSkipsBlankLines)
{
    EXPECT_EQ(port->caretParagraph(), std::nullopt); // nothing open yet
    struct Case
    {
        const char *name;
        QStringList text;
        // An index into text, which also forms the last digit of the paragraph id: 1 means ffff01.
        int caretAt;
        std::optional<ai::CaretText> expected;
    };
    const QList<Case> cases{
        {"on text", {u"One."_s, u"Two."_s}, 1, ai::CaretText{u"ffff01"_s, u"Two."_s}},
        {"blank between", {u"Before."_s, u"  "_s, u"After."_s}, 1, ai::CaretText{u"ffff00"_s, u"Before."_s}},
        {"blank at the top", {u""_s, u" "_s, u"First."_s}, 0, ai::CaretText{u"ffff02"_s, u"First."_s}},
        {"only blanks", {u""_s, u"\t "_s}, 1, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = await(binder.createDocument());
        QList<format::Paragraph> paragraphs;
        for (int i = 0; i < c.text.size(); ++i)
            paragraphs << para(u"ffff0"_s + QString::number(i), c.text.at(i));
        write(id, paragraphs);
        open(id);
        caret(u"ffff0"_s + QString::number(c.caretAt));
        EXPECT_EQ(port->caretParagraph(), c.expected);
    }
}

TEST_F(EditorAiPortTest, FlushEndsOnlyOnceTheDelayedWriteLanded)
{
    open(first);
    bloc->state().ops->insertText(u"Typed before the flush."_s);
    settle();

    auto flushed = std::make_shared<std::optional<bool>>();
    // The hook writes here through a reference, so it must be cleared before the test ends;
    // TearDown still closes the editor after these locals are gone.
    std::optional<bool> flushedAtWrite;
    *beforeTextWrite = [&](const QString &) {
        // A slow disk: the event loop runs on while the write waits.
        settle(300);
        // Sampled after 300 ms of running events but before the bytes are written. A flush that
        // did not wait for the write would have had time to finish by now.
        flushedAtWrite = flushed->has_value();
    };
    QCoro::Task<void> flushing = keepResult(completion(port->flush()), flushed);
    ASSERT_TRUE(settleUntil([&] { return flushed->has_value(); }));
    *beforeTextWrite = nullptr;
    // Checks two things at once: an empty optional would mean that the hook did not run, and true
    // would mean that the flush ended ahead of the write.
    EXPECT_EQ(flushedAtWrite, std::optional<bool>(false));
    EXPECT_EQ(grep(first, u"Typed"_s), u"1:Typed before the flush."_s);
}

TEST_F(EditorAiPortTest, AwkwardTextEndsAsTheEditorMakesIt)
{
    struct Case
    {
        const char *name;
        QString text;
        QStringList paragraphs;
    };
    // CR LF counts as one break and leaves no stray carriage return. U+2028 stays inside its
    // paragraph, blanks are kept as they are, and an empty answer leaves an empty paragraph
    // instead of removing it.
    const QList<Case> cases{
        {"CR LF lines", u"First.\r\nSecond."_s, {u"First."_s, u"Second."_s, u"Tail."_s}},
        {"line separator", u"First.\u2028Second."_s, {u"First.\u2028Second."_s, u"Tail."_s}},
        {"only blanks", u"   "_s, {u"   "_s, u"Tail."_s}},
        {"empty", u""_s, {u""_s, u"Tail."_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = await(binder.createDocument());
        write(id, {para(u"gggg01"_s, u"Asked."_s), para(u"gggg02"_s, u"Tail."_s)});
        open(id);
        EXPECT_EQ(await(port->accept(id, u"Asked."_s, false, true, u"gggg01"_s, c.text)), AcceptOutcome::Applied);
        settle();
        EXPECT_EQ(live(), c.paragraphs);
        await(port->flush());
    }

    // A new document holds no paragraph with text.
    const QString empty = await(binder.createDocument());
    open(empty);
    EXPECT_EQ(port->caretParagraph(), std::nullopt);
    const bool inserted = await(port->insertAtCaret(empty, true, u"Into nothing.\nAnd on."_s));
    settle();
    // Either answer is accepted for an empty document, but it must agree with what happened: text
    // and marks are there exactly when the call returned true.
    EXPECT_EQ(inserted, live().contains(u"Into nothing."_s));
    EXPECT_EQ(markedIds(empty).isEmpty(), !inserted);
    await(port->flush());
}
