// The editor engine's keystroke and undo against the frame budget, and the
// same keystroke in QTextDocument measured in the same run.
//
// A keystroke is one typed character in the middle of a scene with the
// component's reactions running at the end of its transaction. Undo is one
// undo after 5,000 separate steps (replay from the nearest checkpoint).
#include "common/fakeclock.h"
#include "editor/editorops.h"
#include "editor/kit/reactions.h"
#include "editor/kit/requests.h"
#include "editor/systemrequests.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>

using namespace tolvi::editor;

namespace {

constexpr double frameMicros = 16'700.0;
constexpr int wordsPerParagraph = 60;
std::map<std::string, double> microsPerOp;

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
        if ((w + 1) % wordsPerParagraph == 0) {
            result.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

std::unique_ptr<kit::Editor> makeEditor(const QStringList &texts, tolvi::Clock *clock)
{
    QList<kit::Node> nodes;
    for (int i = 0; i < texts.size(); ++i)
        nodes.append(kit::Node::paragraph(QStringLiteral("p%1").arg(i, 5, 10, QChar(u'0')), kit::AttributedText(texts[i])));
    kit::Editor::Config config;
    config.handlers = systemRequestHandlers();
    config.handlers.append(kit::defaultRequestHandlers());
    config.reactions = kit::defaultReactions();
    config.grouping = std::make_shared<const TolviMergePolicy>();
    config.isUndoStep = isUndoStep;
    config.clock = clock;
    return std::make_unique<kit::Editor>(kit::Document(nodes), std::move(config));
}

void record(benchmark::State &state, const std::string &name, double totalMicros, qint64 iterations)
{
    const double each = iterations ? totalMicros / double(iterations) : 0;
    microsPerOp[name] = each;
    state.counters["us_per_op"] = each;
    state.counters["frame_share_pct"] = 100.0 * each / frameMicros;
}

void Keystroke(benchmark::State &state)
{
    const int words = int(state.range(0));
    const QStringList texts = paragraphs(words);
    tolvi::FakeClock clock;
    auto editor = makeEditor(texts, &clock);
    const QString middle = editor->document().nodeAt(editor->document().nodeCount() / 2).id;
    editor->execute(std::make_shared<const kit::ChangeSelectionRequest>(
        kit::DocumentSelection::collapsed(kit::DocumentPosition::text(middle, 10)), kit::SelectionChangeType::PlaceCaret,
        kit::SelectionReason::UserInteraction));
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
        state.SetIterationTime(us / 1e6);
    }
    record(state, "engine " + std::to_string(words), total, state.iterations());
}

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
    state.counters["undo_steps"] = editor->undoStepCount();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        editor->undo();
        const auto t1 = std::chrono::steady_clock::now();
        editor->redo();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        total += us;
        state.SetIterationTime(us / 1e6);
    }
    record(state, "undo " + std::to_string(state.range(0)), total, state.iterations());
}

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
BENCHMARK(UndoAfter5000Steps)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(QTextDocumentUndoAfter5000Steps)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // QTextDocument lays text out with fonts, which needs a GUI application.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-28s %12s %10s %14s %8s\n", "", "engine us", "of frame", "QTextDocument", "ratio");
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
    return 0;
}
