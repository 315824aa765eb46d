// The editor engine's keystroke and undo against the frame budget, and the
// same keystroke in QTextDocument measured in the same run.
//
// A keystroke is one typed character in the middle of a scene with the
// component's reactions running at the end of its transaction. Undo is one
// undo after 5,000 separate steps (replay from the nearest checkpoint).
//
// The system's keystroke is the same key with the system's four reactions
// (typing styles, smart quotes, smart dash, keeping speaker marks whole),
// measured beside the bare engine without any reaction; the marked scene has
// a speaker mark over every paragraph, typed into. The script passes are the
// three that run after each content change of a screenplay (element
// assignment, cue upper-casing, page estimate) on a 120-page script.
#include "common/fakeclock.h"
#include "editor/editorops.h"
#include "editor/kit/reactions.h"
#include "editor/kit/requests.h"
#include "editor/scriptops.h"
#include "editor/speakermarks.h"
#include "editor/systemrequests.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "benchmain.h"

#include <chrono>
#include <cstdio>
#include <map>

using namespace tolvi::editor;

namespace {

// One frame at about 60 Hz, in microseconds. Each share of the frame is taken against it: 167 us
// per operation is 1 %.
constexpr double frameMicros = 16'700.0;
// Sets how many paragraphs a scene has: 1,000 words make 16 full paragraphs and one of 40 words,
// so 17 nodes, and the middle one (index 8) is a full paragraph.
constexpr int wordsPerParagraph = 60;
// Mean time per operation by benchmark name, written by record() and read by main() for its
// tables. The names are put together separately in both places, so a changed prefix must be
// changed in both, or main() finds no figure and prints 0.
std::map<std::string, double> microsPerOp;

// Builds the same text for a given word count every time, so the engine and QTextDocument are
// measured on equal input. The nine words repeat in order across paragraph ends: 60 % 9 is 6, so
// the second paragraph starts with "Mara". No words give an empty list.
QStringList paragraphs(int words)
{
    static const QStringList pool{QStringLiteral("the"), QStringLiteral("quiet"), QStringLiteral("harbour"),
                                  QStringLiteral("lanterns"), QStringLiteral("swayed"), QStringLiteral("while"),
                                  QStringLiteral("Mara"), QStringLiteral("counted"), QStringLiteral("ropes,")};
    QStringList result;
    QString current;
    for (int w = 0; w < words; ++w) {
        if (!current.isEmpty())
            current += u' ';
        current += pool[w % pool.size()];
        // Counts from one, so a paragraph closes after word index 59, 119 and so on. Clearing it
        // also keeps the next paragraph from starting with a space.
        if ((w + 1) % wordsPerParagraph == 0) {
            result.append(current);
            current.clear();
        }
    }
    // Keeps the short last paragraph. A word count divisible by 60 leaves nothing here, so no
    // empty paragraph is added.
    if (!current.isEmpty())
        result.append(current);
    return result;
}

// The configuration keeps the plain pointer to the clock, so callers declare the clock before the
// editor, which makes it outlive the editor.
std::unique_ptr<kit::Editor> makeEditor(const QStringList &texts, tolvi::Clock *clock,
                                        QList<kit::ReactionPtr> reactions = kit::defaultReactions())
{
    QList<kit::Node> nodes;
    // Ids are the index padded to five digits, so index 12 becomes p00012. They stay unique beyond
    // 99,999 because the width is only a minimum.
    for (int i = 0; i < texts.size(); ++i)
        nodes.append(kit::Node::paragraph(QStringLiteral("p%1").arg(i, 5, 10, QChar(u'0')), kit::AttributedText(texts[i])));
    kit::Editor::Config config;
    config.handlers = systemRequestHandlers();
    config.handlers.append(kit::defaultRequestHandlers());
    config.reactions = std::move(reactions);
    config.grouping = std::make_shared<const TolviMergePolicy>();
    config.isUndoStep = isUndoStep;
    config.clock = clock;
    return std::make_unique<kit::Editor>(kit::Document(nodes), std::move(config));
}

// Stores the mean under the name and shows it as counters. Google Benchmark may call a benchmark
// function several times while it looks for an iteration count; each call overwrites the entry, so
// the last run is the one main() prints. No iterations give 0 instead of a division by zero.
void record(benchmark::State &state, const std::string &name, double totalMicros, qint64 iterations)
{
    const double each = iterations ? totalMicros / double(iterations) : 0;
    microsPerOp[name] = each;
    state.counters["us_per_op"] = each;
    state.counters["frame_share_pct"] = 100.0 * each / frameMicros;
}

// Only execute() lies between the two clock readings; building the scene, placing the caret and
// advancing the fake clock are left out. Nothing removes the typed letters, so the middle
// paragraph grows by one character per iteration.
void Keystroke(benchmark::State &state)
{
    const int words = int(state.range(0));
    const QStringList texts = paragraphs(words);
    tolvi::FakeClock clock;
    auto editor = makeEditor(texts, &clock);
    const QString middle = editor->document().nodeAt(editor->document().nodeCount() / 2).id;
    // The key request inserts at the caret, so a caret has to be placed before the first key.
    // Offset 10 is well inside the 60-word middle paragraph.
    editor->execute(std::make_shared<const kit::ChangeSelectionRequest>(
        kit::DocumentSelection::collapsed(kit::DocumentPosition::text(middle, 10)), kit::SelectionChangeType::PlaceCaret,
        kit::SelectionReason::UserInteraction));
    // One request is built up front and used for each key, which keeps its allocation out of the
    // measured time.
    const auto key = std::make_shared<const kit::InsertTextAtCaretRequest>(QStringLiteral("a"));
    double total = 0;
    for (auto _ : state) {
        // Typing pauses longer than the merge window, so every key is a step.
        clock.advance(std::chrono::milliseconds(150));
        const auto t0 = std::chrono::steady_clock::now();
        editor->execute(key);
        const auto t1 = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        total += us;
        // SetIterationTime takes seconds, hence the division. The benchmarks are registered with
        // UseManualTime, so this value is what Google Benchmark counts as the iteration's time.
        state.SetIterationTime(us / 1e6);
    }
    record(state, "engine " + std::to_string(words), total, state.iterations());
}

// Makes the same paragraphs with or without speaker marks, so a marked and an unmarked run differ
// in nothing else.
kit::Document sceneDocument(const QStringList &texts, bool marked)
{
    QList<kit::Node> nodes;
    for (int i = 0; i < texts.size(); ++i) {
        kit::AttributedText text(texts[i]);
        // The mark runs from index 0 to the last character. The ids cycle through c0 to c3, so
        // neighbouring paragraphs have different speakers. An empty text would give an end of -1,
        // but paragraphs() makes none.
        if (marked)
            text.addAttribution(SpeakerAttribution::make(QStringLiteral("c%1").arg(i % 4), 0xFF336699), 0,
                                text.length() - 1);
        nodes.append(kit::Node::paragraph(QStringLiteral("p%1").arg(i, 5, 10, QChar(u'0')), text));
    }
    return kit::Document(nodes);
}

// The shared loop behind SystemKeystroke and BareKeystroke, so that their ratio reflects the
// editors' set-up and not the way of timing. The clock must be the one the editor was configured
// with, or advancing it would not separate the keys, and the document needs at least one node.
void timeKeystrokes(benchmark::State &state, kit::Editor &editor, tolvi::FakeClock &clock, const std::string &name)
{
    const QString middle = editor.document().nodeAt(editor.document().nodeCount() / 2).id;
    editor.execute(std::make_shared<const kit::ChangeSelectionRequest>(
        kit::DocumentSelection::collapsed(kit::DocumentPosition::text(middle, 10)), kit::SelectionChangeType::PlaceCaret,
        kit::SelectionReason::UserInteraction));
    const auto key = std::make_shared<const kit::InsertTextAtCaretRequest>(QStringLiteral("a"));
    double total = 0;
    for (auto _ : state) {
        clock.advance(std::chrono::milliseconds(150));
        const auto t0 = std::chrono::steady_clock::now();
        editor.execute(key);
        const auto t1 = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        total += us;
        state.SetIterationTime(us / 1e6);
    }
    record(state, name, total, state.iterations());
}

// range(0): words; range(1): 1 when every paragraph carries a speaker mark.
void SystemKeystroke(benchmark::State &state)
{
    const int words = int(state.range(0));
    const bool marked = state.range(1) != 0;
    tolvi::FakeClock clock;
    // createEditor() brings the system's own configuration, whereas BareKeystroke fills in its
    // configuration by hand.
    auto editor = EditorOps::createEditor(sceneDocument(paragraphs(words), marked), &clock);
    timeKeystrokes(state, *editor, clock, std::string(marked ? "marked " : "system ") + std::to_string(words));
}

// Uses the same handlers, merge policy and undo rule as makeEditor() but sets no reactions, which
// gives the baseline for SystemKeystroke. The arguments have the same meaning as there: words,
// then 1 for marked paragraphs.
void BareKeystroke(benchmark::State &state)
{
    const int words = int(state.range(0));
    const bool marked = state.range(1) != 0;
    tolvi::FakeClock clock;
    kit::Editor::Config config;
    config.handlers = systemRequestHandlers();
    config.handlers.append(kit::defaultRequestHandlers());
    config.grouping = std::make_shared<const TolviMergePolicy>();
    config.isUndoStep = isUndoStep;
    config.clock = &clock;
    kit::Editor editor(sceneDocument(paragraphs(words), marked), std::move(config));
    timeKeystrokes(state, editor, clock, std::string(marked ? "bare marked " : "bare ") + std::to_string(words));
}

// A screenplay of scene heading, action, cue and dialogue groups up to the
// given page estimate, the cues typed in lower case.
kit::Document screenplay(int pages)
{
    QList<kit::Node> nodes;
    // Takes the id from the number of nodes so far, so ids follow document order, and stores the
    // element type as the block type in the node's metadata.
    auto add = [&](const char *type, const QString &text) {
        kit::Node n = kit::Node::paragraph(QStringLiteral("s%1").arg(nodes.size(), 6, 10, QChar(u'0')), kit::AttributedText(text));
        n.metadata.insert(kit::blockTypeKey, kit::Attribution::named(QString::fromLatin1(type)));
        nodes.append(n);
    };
    int lines = 0;
    // Each group adds 10 estimated lines, so 120 pages of 55 lines need 660 groups, or 2,640
    // nodes. Whole groups are added, so the target can be passed: one page takes 6 groups, 60
    // lines.
    for (int g = 0; lines < pages * 55; ++g) {
        add("sceneHeading", QStringLiteral("INT. HARBOUR OFFICE - NIGHT %1").arg(g));
        add("action", QStringLiteral("Lanterns sway over the quay while Mara counts the ropes, one by one, and "
                                     "listens for the bell that never comes."));
        // Only odd groups have a lower-case cue; the even ones are already in capitals, so half
        // the cues need changing.
        add("character", g % 2 ? QStringLiteral("mara") : QStringLiteral("TOMAS"));
        add("dialogue", QStringLiteral("If the tide turns before midnight we lose the cargo and the boat with it."));
        lines += 2 + 3 + 1 + 4;
    }
    return kit::Document(nodes);
}

// Times the three passes together, in the order they are called here. The keystroke before them
// runs ahead of the first clock reading, so each round works on freshly changed content without
// counting the key itself.
void ScriptPasses(benchmark::State &state)
{
    tolvi::FakeClock clock;
    EditorOps ops(EditorOps::createEditor(screenplay(int(state.range(0))), &clock), QStringLiteral("\u2042"));
    ScriptOps script(ops);
    // Node 3 is the dialogue of the first group, after its heading, action and cue. With the caret
    // there, no cue holds the caret.
    const QString dialogue = ops.document().nodeAt(3).id;
    ops.placeCaret(kit::DocumentPosition::text(dialogue, 5));
    const auto key = std::make_shared<const kit::InsertTextAtCaretRequest>(QStringLiteral("a"));
    script.uppercaseCuesAwayFromCaret(); // the first pass does the upper-casing once
    double total = 0;
    int pages = 0;
    for (auto _ : state) {
        clock.advance(std::chrono::milliseconds(150));
        ops.editor().execute(key);
        const auto t0 = std::chrono::steady_clock::now();
        script.normaliseScriptElements();
        script.uppercaseCuesAwayFromCaret();
        pages = script.scriptPages();
        const auto t1 = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        total += us;
        state.SetIterationTime(us / 1e6);
    }
    state.counters["pages"] = pages;
    record(state, "script passes", total, state.iterations());
}

// The Qt counterpart of Keystroke. Each line break starts a block, so the block count matches the
// engine's node count and the same middle paragraph is typed into at the same offset.
void QTextDocumentKeystroke(benchmark::State &state)
{
    const int words = int(state.range(0));
    const QStringList texts = paragraphs(words);
    QTextDocument document;
    document.setUndoRedoEnabled(true);
    document.setPlainText(texts.join(u'\n'));
    QTextCursor cursor(document.findBlockByNumber(document.blockCount() / 2));
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 10);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        cursor.insertText(QStringLiteral("a"));
        const auto t1 = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        total += us;
        state.SetIterationTime(us / 1e6);
    }
    record(state, "qtextdocument " + std::to_string(words), total, state.iterations());
}

// The 5,000 keys are typed outside the timing, each 150 ms of fake time after the last. The whole
// history is built again whenever Google Benchmark calls the function anew.
void UndoAfter5000Steps(benchmark::State &state)
{
    const QStringList texts = paragraphs(int(state.range(0)));
    tolvi::FakeClock clock;
    auto editor = makeEditor(texts, &clock);
    const QString middle = editor->document().nodeAt(editor->document().nodeCount() / 2).id;
    editor->execute(std::make_shared<const kit::ChangeSelectionRequest>(
        kit::DocumentSelection::collapsed(kit::DocumentPosition::text(middle, 10)), kit::SelectionChangeType::PlaceCaret,
        kit::SelectionReason::UserInteraction));
    const auto key = std::make_shared<const kit::InsertTextAtCaretRequest>(QStringLiteral("a"));
    for (int i = 0; i < 5000; ++i) {
        clock.advance(std::chrono::milliseconds(150));
        editor->execute(key);
    }
    // Reports the step count so a reader can see whether the keys really stayed separate steps.
    state.counters["undo_steps"] = editor->undoStepCount();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        editor->undo();
        const auto t1 = std::chrono::steady_clock::now();
        // Redo comes after the second clock reading, so it is not counted. It puts the undone step
        // back, so each iteration undoes the same last step instead of moving down the history.
        editor->redo();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        total += us;
        state.SetIterationTime(us / 1e6);
    }
    record(state, "undo " + std::to_string(state.range(0)), total, state.iterations());
}

// The Qt counterpart of UndoAfter5000Steps, with the same text, caret place and untimed redo. Undo
// is on by default in a QTextDocument, and setPlainText() clears the history, so the steps come
// from the loop below.
void QTextDocumentUndoAfter5000Steps(benchmark::State &state)
{
    const QStringList texts = paragraphs(int(state.range(0)));
    QTextDocument document;
    document.setPlainText(texts.join(u'\n'));
    QTextCursor cursor(document.findBlockByNumber(document.blockCount() / 2));
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 10);
    for (int i = 0; i < 5000; ++i) {
        // An edit block of its own each, so none merges with the one before.
        cursor.beginEditBlock();
        cursor.insertText(QStringLiteral("a"));
        cursor.endEditBlock();
    }
    state.counters["undo_steps"] = document.availableUndoSteps();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        document.undo();
        const auto t1 = std::chrono::steady_clock::now();
        document.redo();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        total += us;
        state.SetIterationTime(us / 1e6);
    }
    record(state, "qtextdocument undo " + std::to_string(state.range(0)), total, state.iterations());
}

BENCHMARK(Keystroke)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(QTextDocumentKeystroke)->Arg(1000)->Arg(10000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMicrosecond);
// The last pair is the marked scene. main() looks up these exact sizes, so one added here shows in
// its table only when added there too.
BENCHMARK(SystemKeystroke)->Args({1000, 0})->Args({10000, 0})->Args({50000, 0})->Args({10000, 1})->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BareKeystroke)->Args({1000, 0})->Args({10000, 0})->Args({50000, 0})->Args({10000, 1})->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ScriptPasses)->Arg(120)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(UndoAfter5000Steps)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(QTextDocumentUndoAfter5000Steps)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // QTextDocument lays text out with fonts, which needs a GUI application.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt chooses its platform when the application is constructed, so the variable has to be set
    // before this line. A platform already given in the environment is kept.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The result only decides the exit code at the end; the tables are printed either way.
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-28s %12s %10s %14s %8s\n", "", "engine us", "of frame", "QTextDocument", "ratio");
    // A benchmark that did not run, for example because a filter left it out, has no entry;
    // operator[] then gives 0, and the test on the divisor prints a ratio of 0. A ratio below 1
    // means the engine was faster: 20 us against 40 us prints 0.50.
    for (const char *words : {"1000", "10000", "50000"}) {
        const double e = microsPerOp["engine " + std::string(words)];
        const double q = microsPerOp["qtextdocument " + std::string(words)];
        std::printf("keystroke, %-17s %12.2f %9.2f%% %14.2f %8.2f\n", (std::string(words) + " words").c_str(), e,
                    100 * e / frameMicros, q, q > 0 ? e / q : 0);
    }
    const double u = microsPerOp["undo 10000"];
    const double qu = microsPerOp["qtextdocument undo 10000"];
    std::printf("%-28s %12.2f %9.2f%% %14.2f %8.2f\n", "undo after 5,000 steps", u, 100 * u / frameMicros, qu,
                qu > 0 ? u / qu : 0);
    std::printf("\n%-28s %12s %10s %14s %8s\n", "", "system us", "of frame", "no reactions", "ratio");
    for (const char *name : {"1000", "10000", "50000", "marked 10000"}) {
        // Rebuilds the names used when recording: "1000" is looked up as "system 1000" and "bare
        // 1000", while "marked 10000" is used as it stands and compared with "bare marked 10000".
        const std::string key = std::string(name).rfind("marked", 0) == 0 ? name : "system " + std::string(name);
        const std::string bare = "bare " + std::string(name);
        const double e = microsPerOp[key];
        const double b = microsPerOp[bare];
        std::printf("keystroke, %-17s %12.2f %9.2f%% %14.2f %8.2f\n", (std::string(name) + " words").c_str(), e,
                    100 * e / frameMicros, b, b > 0 ? e / b : 0);
    }
    const double sp = microsPerOp["script passes"];
    std::printf("%-28s %12.2f %9.2f%%\n", "script passes, 120 pages", sp, 100 * sp / frameMicros);
    return allMeasured ? 0 : 1;
}
