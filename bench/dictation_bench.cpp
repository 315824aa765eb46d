// The voice grammar on the UI thread against its budget of 10 ms per
// utterance.
//
// Worst case: a phrase of five adjacent slots whose last plain word the
// utterance lacks, against a 300-word prefixed utterance; every slotted
// phrase of the configuration is tried, so this also pays for the defaults.
// Typical: a dictated sentence and a slotted command with the full default
// configuration, once reusing the compiled tables and once compiling them
// anew (two configurations taking turns), as happens when the settings change.
#include "dictation/flatcommands.h"
#include "dictation/parser.h"

#include <QCoreApplication>
#include <QStringList>

#include "benchmain.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

using namespace tolvi::dictation;

namespace {

constexpr double budgetMicros = 10'000.0;
std::map<std::string, double> microsPerUtterance;

QString words(int n)
{
    static const QStringList pool{QStringLiteral("the"), QStringLiteral("lanterns"), QStringLiteral("swayed"),
                                  QStringLiteral("while"), QStringLiteral("Mara"), QStringLiteral("counted"),
                                  QStringLiteral("ropes"), QStringLiteral("by"), QStringLiteral("the"),
                                  QStringLiteral("quay")};
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(pool[i % pool.size()]);
    return out.join(u' ');
}

void measure(benchmark::State &state, const std::string &name, const std::function<void()> &once)
{
    for (auto _ : state)
        once();
    const auto start = std::chrono::steady_clock::now();
    constexpr int rounds = 20;
    for (int i = 0; i < rounds; ++i)
        once();
    const double each = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count()
        / rounds;
    microsPerUtterance[name] = each;
    state.counters["us/utterance"] = each;
}

void WorstCaseAdjacentSlots(benchmark::State &state)
{
    const GrammarConfig config = GrammarConfig().copyWith(
        std::nullopt, {{CommandKind::Title, {QStringLiteral("{a} {b} {c} {d} {e} zebra")}}});
    const QString utterance = QStringLiteral("edit ") + words(300);
    measure(state, "worst case, 300 words", [&] {
        benchmark::DoNotOptimize(parseUtterance(utterance, config, {}, {}));
    });
}

void TypicalDictation(benchmark::State &state)
{
    const GrammarConfig config;
    const TextContext context{QStringLiteral("She waited by the door,")};
    measure(state, "typical dictation", [&] {
        benchmark::DoNotOptimize(parseUtterance(
            QStringLiteral("and then she said quote I am not going comma not tonight period"), config, context, {}));
    });
}

void TypicalCommandAndEdit(benchmark::State &state)
{
    const GrammarConfig config;
    const FlatDoc doc{words(2000) + QStringLiteral(". The red car stopped."), 0, std::nullopt, std::nullopt};
    const FlatDoc atEnd{doc.text, int(doc.text.size()), std::nullopt, std::nullopt};
    measure(state, "typical command and edit", [&] {
        const GrammarResult r = parseUtterance(QStringLiteral("edit replace red car with blue van"), config, {}, {});
        benchmark::DoNotOptimize(applyCommand(atEnd, std::get<RunCommand>(r.actions.front()).command, {}, u"#"));
    });
}

void TypicalWithCompiling(benchmark::State &state)
{
    const GrammarConfig a;
    const GrammarConfig b = a.copyWith(QStringLiteral("okay"));
    bool flip = false;
    measure(state, "typical, compiling anew", [&] {
        flip = !flip;
        benchmark::DoNotOptimize(parseUtterance(QStringLiteral("edit delete the last word"), flip ? a : b, {}, {}));
    });
}

BENCHMARK(WorstCaseAdjacentSlots)->Unit(benchmark::kMicrosecond);
BENCHMARK(TypicalDictation)->Unit(benchmark::kMicrosecond);
BENCHMARK(TypicalCommandAndEdit)->Unit(benchmark::kMicrosecond);
BENCHMARK(TypicalWithCompiling)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool allMeasured = tolvi::bench::runBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-28s %14s %12s\n", "", "us/utterance", "of 10 ms");
    for (const auto &[name, us] : microsPerUtterance)
        std::printf("%-28s %14.1f %11.2f%%\n", name.c_str(), us, 100 * us / budgetMicros);
    return allMeasured ? 0 : 1;
}
