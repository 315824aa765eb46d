/*
 * Exercises the editor kit with the application's own request handlers, merge policy and undo
 * rules. A test builds an editor over a small document, executes requests against it, and compares
 * the document, the caret and the undo count with what is expected. Time comes from a fake clock
 * that moves only when a test advances it, so whether typing merges into one step is decided by
 * the test. Two larger checks run seeded random scripts, one against the document's node lookup
 * and one against undo and redo.
 */
#include "editortesting.h"

#include "common/fakeclock.h"
#include "editor/kit/editor.h"
#include "editor/kit/reactions.h"
#include "editor/systemrequests.h"

#include <QRandomGenerator>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi::editor;
using namespace tolvi::editor::kit;
using namespace tolvi::editor::testing;

namespace {

// The clock stays the caller's and may be null where timing plays no part. Tests that use one
// declare it before the editor, so it is destroyed after it.
std::unique_ptr<Editor> systemEditor(Document d, tolvi::Clock *clock, int checkpointInterval = 64,
                                     QList<ReactionPtr> reactions = {})
{
    Editor::Config config;
    config.handlers = systemRequestHandlers();
    config.handlers.append(defaultRequestHandlers());
    config.reactions = std::move(reactions);
    config.grouping = std::make_shared<const TolviMergePolicy>();
    config.isUndoStep = isUndoStep;
    config.supersedes = supersedesMarks;
    config.clock = clock;
    config.checkpointInterval = checkpointInterval;
    return std::make_unique<Editor>(std::move(d), std::move(config));
}

// The request carries no position: the text goes in at the composer's caret, so a test places the
// caret first.
RequestPtr type(const QString &text)
{
    return std::make_shared<const InsertTextAtCaretRequest>(text);
}

// A random request that every handler can take on any document, so scripts
// reach the clamping, joining and merging paths.
RequestPtr randomRequest(QRandomGenerator &rng, const Document &d, int &nextId)
{
    // Needs a document with at least one node. The requests are drawn from the state of d at this
    // moment and may no longer fit once another request has run.
    const Node &node = d.nodeAt(rng.bounded(d.nodeCount()));
    const int len = node.text.length();
    // The range includes len itself, the caret position after the last character. Each call draws
    // a new offset.
    const auto offset = [&] { return int(rng.bounded(len + 1)); };
    // The lone hyphen can land next to another one and set off the dash reaction; the line feed
    // and the accented word cover text that is not plain letters.
    static const QStringList words{u"a"_s, u"-"_s, u"bc"_s, u"\u00e9t\u00e9"_s, u" "_s, u"\n"_s};
    const QString word = words[rng.bounded(int(words.size()))];
    switch (rng.bounded(13)) {
    case 0:
    case 1:
        return std::make_shared<const InsertTextRequest>(at(node.id, offset()), word,
                                                         rng.bounded(2) ? QList<Attribution>{attributions::bold()}
                                                                        : QList<Attribution>{});
    case 2:
    case 3:
        return type(word);
    case 4: {
        const Node &other = d.nodeAt(rng.bounded(d.nodeCount()));
        // The ends are drawn independently, often in two different nodes, so they can come out
        // backwards. They are swapped when compare puts the start after the end, which gives the
        // request a range in document order.
        DocumentRange r{at(node.id, offset()), at(other.id, int(rng.bounded(other.text.length() + 1)))};
        if (d.compare(r.start, r.end) > 0)
            std::swap(r.start, r.end);
        return std::make_shared<const DeleteContentRequest>(r);
    }
    case 5:
        // Pads the counter to four digits, n0000, n0001 and so on. The counter belongs to the
        // caller and keeps rising, so a split never reuses the id of an earlier one.
        return std::make_shared<const SplitParagraphRequest>(node.id, offset(), u"n%1"_s.arg(nextId++, 4, 10, QChar(u'0')),
                                                             rng.bounded(2) == 0);
    case 6:
        return std::make_shared<const ChangeParagraphBlockTypeRequest>(node.id, Attribution::named(u"header1"_s));
    case 7:
        // An offset of 0 makes this an empty range, which the handler must take as well.
        return std::make_shared<const TextAttributionsRequest>(DocumentRange{at(node.id, 0), at(node.id, offset())},
                                                               QList<Attribution>{attributions::italics()},
                                                               TextAttributionsRequest::Mode::Toggle);
    case 8:
        // Both offsets are drawn freely, so the start may lie behind the end. Two draws in three
        // set speaker c0 or c1; the third passes an empty attribution.
        return std::make_shared<const SetSpeakerRequest>(
            node.id, offset(), offset(), rng.bounded(3) ? SpeakerAttribution::make(u"c%1"_s.arg(rng.bounded(2)), 1) : Attribution());
    case 9:
        return std::make_shared<const SetSpokenRequest>(node.id, tolvi::voices::SpeechStyle{}, offset(), offset(),
                                                        rng.bounded(2) ? std::optional(u" say "_s) : std::nullopt);
    case 10:
        return std::make_shared<const SetReadingRequest>(node.id, 0, offset());
    case 11:
        return std::make_shared<const SetRenderedRequest>(QList<RenderedSpan>{{node.id, 0, offset(), int(rng.bounded(2))}});
    default:
        // Reached for the value 12 alone: half the time a boundary that cuts typing apart,
        // otherwise a caret move.
        return rng.bounded(2) ? UndoBoundaryRequest::instance() : placeCaretRequest(node.id, offset());
    }
}

// The document looks nodes up through an index it keeps beside the list; a
// random mix of insertions, removals and replacements (ids repeated on
// purpose) must leave every lookup equal to a scan of the list.
TEST(Document, LookupsEqualAScanAfterEveryChange)
{
    // The fixed seed makes a failing step number repeatable.
    QRandomGenerator rng(7);
    Document d({para(u"a"_s, u"1"_s), para(u"b"_s, u"2"_s), para(u"c"_s, u"3"_s)});
    // Twelve letters, a to l, for a list that grows much longer than that, so duplicates are
    // frequent. The lookups below go on to m, an id no node has.
    const auto id = [&] { return QString(QChar(u'a' + rng.bounded(12))); };
    for (int step = 0; step < 3000; ++step) {
        const int n = d.nodeCount();
        // With a single node left, insertion is the only choice, so the document never becomes
        // empty and bounded(n) has something to choose from.
        switch (rng.bounded(n > 1 ? 3 : 1)) {
        case 0:
            d.insertNode(rng.bounded(n + 1), para(id(), u"x"_s));
            break;
        case 1:
            d.removeNode(rng.bounded(n));
            break;
        default:
            // Half of the replacements take the id of a node already in the list, which either
            // leaves the id as it was or makes a duplicate on purpose.
            d.replaceNode(rng.bounded(n), para(rng.bounded(2) ? d.nodeAt(rng.bounded(n)).id : id(), u"y"_s));
            break;
        }
        QSet<QString> ids;
        for (const Node &node : d.nodes())
            ids.insert(node.id);
        ASSERT_EQ(d.nodeIds(), ids) << step;
        for (char c = 'a'; c <= 'm'; ++c) {
            const QString wanted(QChar::fromLatin1(c));
            // The scan stops at its first hit. With ids b, a, a the index must therefore answer 1
            // for a, and after the removal of node 1 it must find the remaining a, again at 1.
            int scan = -1;
            for (int i = 0; i < d.nodeCount() && scan < 0; ++i)
                if (d.nodeAt(i).id == wanted)
                    scan = i;
            ASSERT_EQ(d.indexOf(wanted), scan) << step << " " << c;
            // Compares addresses, not contents: the lookup has to return the very node in the
            // list, or null when the id is absent.
            ASSERT_EQ(d.nodeById(wanted), scan < 0 ? nullptr : &d.nodeAt(scan)) << step;
        }
        const Document copy = d; // a copy looks up on its own
        ASSERT_EQ(copy, d);
    }
}

// The document without the reading mark and the rendered-audio marks: a
// transaction that only sets them is no undo step, so they stay as the last
// one left them.
Document withoutRendered(Document d)
{
    for (int i = 0; i < d.nodeCount(); ++i) {
        Node n = d.nodeAt(i);
        // Span ends are inclusive, so an empty text would ask for the range 0 to -1.
        if (n.text.isEmpty())
            continue;
        n.text.removeAttributionsWhere(
            [](const Attribution &a) {
                // Tracks 0 and 1 are the two that randomRequest draws, so no rendered mark is left
                // behind in the comparison.
                return a == renderedAttribution(0) || a == renderedAttribution(1) || a == readingAttribution();
            },
            0, n.text.length() - 1);
        d.replaceNode(i, n);
    }
    return d;
}

// Random scripts of up to `longest` steps on `start`, each undone and redone
// to the end; the checkpoint interval of script k is interval(k).
void everyUndoAndRedoReturnsTheSnapshotOfItsStep(const Document &start, int scripts, int longest,
                                                 const std::function<int(int)> &interval)
{
    QRandomGenerator rng(1234);
    int nextId = 0;
    for (int script = 0; script < scripts; ++script) {
        tolvi::FakeClock clock;
        auto editor = systemEditor(start, &clock, interval(script), defaultReactions());
        editor->execute(placeCaretRequest(start.nodeAt(0).id, 3));
        // snapshots[k] is the document as it stood with k undo steps. Only a caret move has run so
        // far, so each entry up to the current count can hold the same document.
        QList<Document> snapshots(editor->undoStepCount() + 1, editor->document());
        const int steps = 1 + rng.bounded(longest);
        for (int s = 0; s < steps; ++s) {
            // Pauses of 0 to 159 ms fall on both sides of the 100 ms limit, so some typing merges
            // and some starts a new step.
            clock.advance(std::chrono::milliseconds(rng.bounded(160)));
            QList<RequestPtr> requests{randomRequest(rng, editor->document(), nextId)};
            // The second request is drawn before the first has run. Its node may be gone or its
            // offset too large by the time it executes, which drives the clamping paths.
            if (rng.bounded(4) == 0)
                requests.append(randomRequest(rng, editor->document(), nextId));
            editor->execute(requests);
            const int n = editor->undoStepCount();
            // A new step adds an entry, while a transaction that merges or is no step leaves the
            // count alone and overwrites the last one. With two steps, merged typing rewrites
            // snapshots[2]; a new step fills snapshots[3]. If the count ever rose by two at once,
            // the entry between would stay an empty document and the undo check would fail on it.
            while (snapshots.size() <= n)
                snapshots.append(Document());
            snapshots.resize(n + 1);
            snapshots[n] = editor->document();
        }
        const int n = editor->undoStepCount();
        // Starts at n - 1 because the first undo leaves the newest step and returns to the
        // snapshot before it.
        for (int k = n - 1; k >= 0; --k) {
            editor->undo();
            ASSERT_EQ(withoutRendered(editor->document()), withoutRendered(snapshots[k]))
                << "script " << script << ", undo to step " << k;
        }
        // After n undos nothing may be left to undo, or the count and the history would disagree.
        EXPECT_FALSE(editor->canUndo());
        for (int k = 1; k <= n; ++k) {
            editor->redo();
            ASSERT_EQ(withoutRendered(editor->document()), withoutRendered(snapshots[k]))
                << "script " << script << ", redo to step " << k;
        }
    }
}

TEST(EditorHistory, EveryUndoAndRedoReturnsTheSnapshotOfItsStep)
{
    // The intervals cycle through 1, 2, 3 and 4, so undo has to work from a checkpoint at the step
    // itself as well as from entries replayed after one. The empty middle paragraph brings in
    // joins and offsets with no text around them.
    everyUndoAndRedoReturnsTheSnapshotOfItsStep(
        doc({para(u"p1aa"_s, u"One two"_s), para(u"p2bb"_s, u""_s), para(u"p3cc"_s, u"three"_s)}), 10000, 10,
        [](int script) { return 1 + script % 4; });
}

TEST(EditorHistory, ADocumentOfManyNodesTakesCheckpointsByItsSize)
{
    // 320 nodes: a checkpoint every 10 entries however small the interval asked.
    QList<Node> nodes;
    for (int i = 0; i < 320; ++i)
        nodes.append(para(u"n%1nn"_s.arg(i), i % 3 ? u"Words here"_s : QString()));
    // Fewer scripts but up to 40 steps each, long enough to pass several checkpoints of ten
    // entries.
    everyUndoAndRedoReturnsTheSnapshotOfItsStep(doc(nodes), 200, 40, [](int) { return 1; });
}

TEST(EditorHistory, TypingPausesOfUpTo100MsMakeOneStep)
{
    struct Case
    {
        const char *name;
        std::chrono::milliseconds pause;
        int steps;
    };
    const Case cases[] = {{"80 ms", 80ms, 1}, {"exactly 100 ms", 100ms, 1}, {"120 ms", 120ms, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tolvi::FakeClock clock;
        auto editor = systemEditor(doc({para(u"p1aa"_s, u""_s)}), &clock);
        editor->execute(placeCaretRequest(u"p1aa"_s, 0));
        // Counted after the caret was placed, so the difference below is made by the typing alone.
        const int before = editor->undoStepCount();
        editor->execute(type(u"a"_s));
        clock.advance(c.pause);
        editor->execute(type(u"b"_s));
        EXPECT_EQ(editor->undoStepCount() - before, c.steps);
        editor->undo();
        // When both letters are one step, undo empties the paragraph; when they are two, it takes
        // back only the "b".
        EXPECT_EQ(editor->document().nodeAt(0).text.text(), c.steps == 1 ? u""_s : u"a"_s);
    }
}

TEST(EditorHistory, ABoundaryKeepsTypingApartAndACaretMoveFoldsIntoTheStepBefore)
{
    tolvi::FakeClock clock;
    auto editor = systemEditor(doc({para(u"p1aa"_s, u"xy"_s)}), &clock);
    editor->execute(placeCaretRequest(u"p1aa"_s, 2));
    const int start = editor->undoStepCount();
    editor->execute(type(u"a"_s));
    editor->execute({UndoBoundaryRequest::instance(), type(u"b"_s)});
    editor->execute(type(u"c"_s));
    // The clock never moves here, yet "c" does not join "b": a transaction that holds a boundary
    // takes no later typing into itself. The three steps are "a", "b" and "c".
    EXPECT_EQ(editor->undoStepCount() - start, 3);
    editor->execute(placeCaretRequest(u"p1aa"_s, 0));
    EXPECT_EQ(editor->undoStepCount() - start, 3);
    editor->undo();
    EXPECT_EQ(editor->document().nodeAt(0).text.text(), u"xyab"_s);
    // The caret was moved to 0 after the typing, but undo puts it where it stood before "c",
    // behind the four characters of "xyab".
    EXPECT_EQ(editor->composer().selection()->extent, at(u"p1aa"_s, 4));
}

TEST(EditorHistory, TheNewestStepsTokenFollowsWhatUndoWouldTakeBack)
{
    tolvi::FakeClock clock;
    auto editor = systemEditor(doc({para(u"p1aa"_s, u"xy"_s)}), &clock);
    editor->execute(placeCaretRequest(u"p1aa"_s, 2));
    const int start = editor->undoStepCount();
    editor->execute(type(u"a"_s));
    const std::optional<quint64> a = editor->newestUndoStep();
    ASSERT_TRUE(a);
    // Caret moves fold into the step and leave it as it was.
    editor->execute(placeCaretRequest(u"p1aa"_s, 1));
    editor->execute(placeCaretRequest(u"p1aa"_s, 3));
    EXPECT_EQ(editor->undoStepCount(), start + 1);
    EXPECT_EQ(editor->newestUndoStep(), a);
    // Typing that merges into the step changes what undo takes back.
    editor->execute(type(u"b"_s));
    // The caret moves in between did not end the step: no time has passed, so "b" still joins "a".
    // The step count stays the same, which is why the token has to change to show that undo now
    // takes back more.
    EXPECT_EQ(editor->undoStepCount(), start + 1);
    const std::optional<quint64> ab = editor->newestUndoStep();
    EXPECT_NE(ab, a);
    // Live dictation text is no step.
    editor->execute(std::make_shared<const SetPartialRequest>(u"p1aa"_s, 4, u"wor"_s));
    editor->execute(std::make_shared<const SetPartialRequest>(u"p1aa"_s, 0, QString()));
    EXPECT_EQ(editor->newestUndoStep(), ab);
    clock.advance(500ms);
    editor->execute({UndoBoundaryRequest::instance(), type(u"c"_s)});
    const std::optional<quint64> c = editor->newestUndoStep();
    EXPECT_NE(c, ab);
    // Tokens belong to their steps. Undo uncovers the older step with the token it had, and redo
    // brings back the token of "c" instead of making a new one.
    editor->undo();
    EXPECT_EQ(editor->newestUndoStep(), ab);
    editor->redo();
    EXPECT_EQ(editor->newestUndoStep(), c);
    editor->undo();
    editor->undo();
    EXPECT_EQ(editor->document().nodeAt(0).text.text(), u"xy"_s);
    // Both typing steps are undone. Whatever is newest now, a step from before the typing or none,
    // it must not pass for either of them.
    EXPECT_NE(editor->newestUndoStep(), ab);
    EXPECT_NE(editor->newestUndoStep(), c);
}

TEST(EditorHistory, LiveDictationTextIsNeverAnUndoStep)
{
    tolvi::FakeClock clock;
    auto editor = systemEditor(doc({para(u"p1aa"_s, u""_s)}), &clock);
    editor->execute(placeCaretRequest(u"p1aa"_s, 0));
    const int start = editor->undoStepCount();
    editor->execute(type(u"Hi "_s));
    const int steps = editor->undoStepCount();
    editor->execute({std::make_shared<const SetPartialRequest>(u"p1aa"_s, 3, u"wor"_s), placeCaretRequest(u"p1aa"_s, 3)});
    // Replaces the earlier live text instead of adding to it. An empty string, as used two lines
    // on, removes it.
    editor->execute(std::make_shared<const SetPartialRequest>(u"p1aa"_s, 3, u"world"_s));
    EXPECT_EQ(editor->undoStepCount(), steps);
    editor->execute(std::make_shared<const SetPartialRequest>(u"p1aa"_s, 0, QString()));
    clock.advance(500ms);
    editor->execute(type(u"there"_s));
    EXPECT_EQ(editor->document().nodeAt(0).text.text(), u"Hi there"_s);

    editor->undo();
    // Compares text and marks together, so a leftover partial mark on "Hi " would fail as well as
    // leftover words.
    EXPECT_EQ(editor->document().nodeAt(0).text, AttributedText(u"Hi "_s));
    editor->undo();
    EXPECT_EQ(editor->document().nodeAt(0).text, AttributedText());
    EXPECT_EQ(editor->undoStepCount(), start);
    editor->redo();
    editor->redo();
    EXPECT_EQ(editor->document().nodeAt(0).text.text(), u"Hi there"_s);
}

TEST(EditorHistory, RenderedMarksAreNoUndoStepAndKeepRedo)
{
    tolvi::FakeClock clock;
    auto editor = systemEditor(doc({para(u"p1aa"_s, u"Hello"_s)}), &clock);
    editor->execute(placeCaretRequest(u"p1aa"_s, 5));
    const int start = editor->undoStepCount();
    // Sets the rendered mark from 0 up to end, exclusive, and moves the caret in the same
    // transaction, so the test also covers the two combined.
    const auto mark = [&](int end) {
        editor->execute({std::make_shared<const SetRenderedRequest>(QList<RenderedSpan>{{u"p1aa"_s, 0, end, 0}}),
                         placeCaretRequest(u"p1aa"_s, end)});
    };
    editor->execute(type(u" you"_s));
    mark(9);
    EXPECT_EQ(editor->undoStepCount(), start + 1);
    // Undo takes the typing back, not the tint; the pass after it keeps redo.
    editor->undo();
    EXPECT_EQ(editor->document().nodeAt(0).text.text(), u"Hello"_s);
    mark(5);
    // An ordinary edit after an undo discards what could be redone. This one must not, or every
    // audio pass would cost the writer the redo.
    EXPECT_TRUE(editor->canRedo());
    editor->redo();
    EXPECT_EQ(editor->document().nodeAt(0).text.text(), u"Hello you"_s);
    editor->undo();
    EXPECT_EQ(editor->document().nodeAt(0).text.text(), u"Hello"_s);
    EXPECT_EQ(editor->undoStepCount(), start);
}

// Where the reading mark is: "node start-end", or "none".
QString readingIn(const Document &d)
{
    for (const Node &n : d.nodes()) {
        if (n.text.isEmpty())
            continue;
        const auto spans = n.text.spansOf(readingAttribution(), 0, n.text.length() - 1);
        // Spans end on their last character and the result names the position after it, so a mark
        // requested as 0 to 4 is stored as 0 to 3 and reported as "0-4".
        if (!spans.isEmpty())
            return u"%1 %2-%3"_s.arg(n.id).arg(spans.first().start).arg(spans.first().end + 1);
    }
    return u"none"_s;
}

// A reading moves its mark once per sentence; none of those moves is the
// writer's, so undo and redo pass over them (whether the reading ended or
// is still under way, and however long it was) and the mark stays where the
// reading left it.
TEST(EditorHistory, TheReadingMarkIsNoUndoStepHoweverLongTheReading)
{
    struct Case
    {
        const char *name;
        int moves;
        bool cleared; // the reading ended
        QString mark; // after the undo
    };
    // The moves alternate, starting with p1aa at k = 0. One move leaves the mark there; the last
    // of 3000 has k = 2999, which is odd, and leaves it in p2bb.
    const Case cases[] = {
        {"one sentence read, still reading", 1, false, u"p1aa 0-4"_s},
        {"a long reading, still reading", 3000, false, u"p2bb 0-4"_s},
        {"a long reading that ended", 3000, true, u"none"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tolvi::FakeClock clock;
        // The small checkpoint interval of 8 makes 3000 moves far more than one interval, so undo
        // cannot depend on the step being close to a checkpoint.
        auto editor = systemEditor(doc({para(u"p1aa"_s, u"One. Two."_s), para(u"p2bb"_s, u"Tri."_s)}), &clock, 8);
        editor->execute(placeCaretRequest(u"p2bb"_s, 4));
        editor->execute(type(u" Go"_s));
        clock.advance(500ms);
        editor->execute(type(u"ne"_s));
        editor->undo(); // something to redo, which the reading keeps
        const int steps = editor->undoStepCount();
        for (int k = 0; k < c.moves; ++k) {
            const bool first = k % 2 == 0;
            editor->execute(std::make_shared<const SetReadingRequest>(first ? u"p1aa"_s : u"p2bb"_s, 0, 4));
        }
        if (c.cleared)
            editor->execute(std::make_shared<const SetReadingRequest>(std::nullopt, 0, 0));
        EXPECT_EQ(editor->undoStepCount(), steps);
        EXPECT_TRUE(editor->canRedo());

        // A single undo must reach past all the reading moves and take back " Go", the last step
        // still applied.
        editor->undo();
        EXPECT_EQ(editor->document().nodeAt(1).text.text(), u"Tri."_s);
        EXPECT_EQ(readingIn(editor->document()), c.mark);
        EXPECT_EQ(editor->undoStepCount(), steps - 1);
        editor->redo();
        EXPECT_EQ(editor->document().nodeAt(1).text.text(), u"Tri. Go"_s);
        // The first redo restored " Go"; this one restores "ne", undone before the reading began,
        // which shows that the moves did not discard it.
        editor->redo();
        EXPECT_EQ(editor->document().nodeAt(1).text.text(), u"Tri. Gone"_s);
        EXPECT_EQ(readingIn(editor->document()), c.mark);
    }
}

TEST(EditorHistory, UndoNeverLeavesTheCaretInAParagraphItRemoved)
{
    tolvi::FakeClock clock;
    auto editor = systemEditor(doc({para(u"p1aa"_s, u"Hello there"_s)}), &clock);
    editor->execute(placeCaretRequest(u"p1aa"_s, 5));
    editor->execute(std::make_shared<const SplitParagraphRequest>(u"p1aa"_s, 5, u"p2bb"_s, false));
    // A marks pass, then caret moves in the new paragraph: none is a step.
    editor->execute(std::make_shared<const SetRenderedRequest>(QList<RenderedSpan>{{u"p2bb"_s, 0, 3, 0}}));
    editor->execute(placeCaretRequest(u"p2bb"_s, 3));
    editor->undo();
    ASSERT_EQ(editor->document().nodeCount(), 1);
    // The caret was in p2bb, which the undo removed. Both ends of the selection must name a node
    // that exists, because later requests look the caret's node up by id.
    const auto selection = editor->composer().selection();
    ASSERT_TRUE(selection);
    EXPECT_TRUE(editor->document().nodeById(selection->extent.nodeId));
    EXPECT_TRUE(editor->document().nodeById(selection->base.nodeId));
    editor->redo();
    EXPECT_EQ(editor->document().nodeCount(), 2);
}

TEST(EditorHistory, ListenersHearEachTransactionOnceAndUndoNamesTheChangedNodes)
{
    auto editor = systemEditor(doc({para(u"p1aa"_s, u"ab"_s), para(u"p2bb"_s, u"cd"_s)}), nullptr);
    QList<QList<ChangeEvent>> heard;
    editor->addListener([&](const QList<ChangeEvent> &changes) { heard.append(changes); });
    // Groups the two execute calls into one transaction, so listeners hear once at its end and a
    // single undo takes back both.
    editor->startTransaction();
    editor->execute(std::make_shared<const InsertTextRequest>(at(u"p2bb"_s, 1), u"X"_s));
    editor->execute(std::make_shared<const SplitParagraphRequest>(u"p2bb"_s, 1, u"p3cc"_s, false));
    editor->endTransaction();
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].first(), ChangeEvent::textInserted(u"p2bb"_s, 1, u"X"_s));
    editor->undo();
    ASSERT_EQ(heard.size(), 2);
    // The ids come from all events of the undo. p3cc is named although the undo removed it, so a
    // listener can drop what it keeps for that node; the untouched p1aa is left out.
    QStringList named;
    for (const ChangeEvent &e : heard[1])
        named.append(e.nodeId);
    EXPECT_EQ(heard[1].first().kind, ChangeEvent::Kind::DocumentReset);
    EXPECT_FALSE(named.contains(u"p1aa"_s));
    EXPECT_TRUE(named.contains(u"p2bb"_s) && named.contains(u"p3cc"_s));
}

TEST(EditorHistory, AnUnknownRequestFailsAfterClosingItsTransaction)
{
    // A request type that no handler knows.
    struct Stray : EditRequest
    {};
    auto editor = systemEditor(doc({para(u"p1aa"_s, u"ab"_s)}), nullptr);
    EXPECT_THROW(editor->execute({std::make_shared<const InsertTextRequest>(at(u"p1aa"_s, 0), u"X"_s),
                                  std::make_shared<const Stray>()}),
                 std::invalid_argument);
    EXPECT_FALSE(editor->isInTransaction());
    // The failure does not roll back: the insertion ran before the unknown request was met, so its
    // "X" stays, closed as a normal step that undo can take back.
    EXPECT_EQ(editor->document().nodeAt(0).text.text(), u"Xab"_s);
    editor->undo();
    EXPECT_EQ(editor->document().nodeAt(0).text.text(), u"ab"_s);
}

TEST(EditorReactions, TwoHyphensBecomeADashAndStylesFollowTheCaret)
{
    tolvi::FakeClock clock;
    auto editor = systemEditor(doc({para(u"p1aa"_s, u"ab"_s, {{attributions::bold(), 0, 1}})}), &clock, 64,
                               defaultReactions());
    editor->execute(placeCaretRequest(u"p1aa"_s, 2));
    // The caret sits right behind bold text, so new text would be bold. The dash that the reaction
    // puts in must keep that style too.
    EXPECT_EQ(editor->composer().typingStyles(), QList<Attribution>{attributions::bold()});
    editor->execute(type(u"-"_s));
    editor->execute(type(u"-"_s));
    EXPECT_EQ(editor->document().nodeAt(0).text.text(), u"ab\u2014"_s);
    // Two hyphens at offsets 2 and 3 became one character, so the caret moves back from 4 to 3.
    EXPECT_EQ(editor->composer().selection()->extent, at(u"p1aa"_s, 3));
    EXPECT_TRUE(editor->document().nodeAt(0).text.hasAttributionAt(2, attributions::bold()));
    editor->execute(type(u"-"_s));
    // A hyphen after a dash has no hyphen before it to pair with, so it stays.
    EXPECT_EQ(editor->document().nodeAt(0).text.text(), u"ab\u2014-"_s);
}

} // namespace
