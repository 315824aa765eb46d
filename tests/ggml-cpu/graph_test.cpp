// The tiled path inside the CPU backend, through ggml's graph API: each set of
// graphs is computed by tiled_graph_runner in a child process per setting of
// the environment switches (they are read once per process) and compared with
// the same graphs under GGML_CPU_TILED_MM=0, ggml's own code.
//
// The tiled path adds the same exact integer sums in another float order than
// ggml's vec-dot, so its results differ from ggml's in the last bits: a graph
// whose results are bit for bit ggml's went to ggml's code, one whose results
// differ (within the rounding bound) took the tiled path.

#include "graphrecord.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace tolvi::tiled::test {
namespace {

constexpr uint64_t threadScratch = 524288;

struct RunResult {
    int exitCode = -1;
    std::string errors;
    std::vector<GraphRecord> records;
};

using Env = std::map<QString, QString>;

RunResult runSet(const QString &set, const Env &env)
{
    RunResult result;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("records"));
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.remove(QStringLiteral("GGML_CPU_TILED_MM"));
    pe.remove(QStringLiteral("GGML_CPU_TILED_MM_FORCE"));
    pe.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
    // Idle OpenMP workers would otherwise spin between the many small graphs.
    pe.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
    for (const auto &[k, v] : env)
        pe.insert(k, v);
    QProcess p;
    p.setProcessEnvironment(pe);
    p.start(QStringLiteral(TOLVI_TILED_GRAPH_RUNNER), {set, file});
    if (!p.waitForFinished(120000))
        return result;
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    result.errors = p.readAllStandardError().toStdString();
    if (FILE *f = std::fopen(file.toLocal8Bit().constData(), "rb"); f != nullptr) {
        GraphRecord r;
        while (readRecord(f, r))
            result.records.push_back(r);
        std::fclose(f);
    }
    return result;
}

const RunResult &ggmlOnly(const QString &set)
{
    static std::map<QString, RunResult> cache;
    auto it = cache.find(set);
    if (it == cache.end())
        it = cache.emplace(set, runSet(set, {{QStringLiteral("GGML_CPU_TILED_MM"), QStringLiteral("0")}})).first;
    return it->second;
}

bool sameBits(const GraphRecord &a, const GraphRecord &b)
{
    return a.values.size() == b.values.size() &&
           std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(float)) == 0;
}

// Both paths sum the same exact integer products per superblock and round only
// in a few float steps, so they agree to a small fraction of the terms' scale.
constexpr double relativeBound = 1e-4;

::testing::AssertionResult withinBound(const GraphRecord &tiled, const GraphRecord &ggml)
{
    if (tiled.values.size() != ggml.values.size())
        return ::testing::AssertionFailure() << tiled.name << ": " << tiled.values.size() << " values, ggml "
                                             << ggml.values.size();
    for (size_t i = 0; i < tiled.values.size(); ++i) {
        const double diff = std::fabs(double(tiled.values[i]) - double(ggml.values[i]));
        if (!(diff <= relativeBound * ggml.scale[i] + 1e-6))
            return ::testing::AssertionFailure() << tiled.name << " value " << i << ": " << tiled.values[i]
                                                 << " against ggml's " << ggml.values[i] << " (scale "
                                                 << ggml.scale[i] << ")";
    }
    return ::testing::AssertionSuccess();
}

uint64_t pad64(uint64_t n)
{
    return (n + 63) & ~uint64_t(63);
}

int field(const std::string &name, const char *key)
{
    const std::regex re(std::string(key) + "=([0-9]+)");
    std::smatch m;
    return std::regex_search(name, m, re) ? std::stoi(m[1]) : -1;
}

void expectRan(const RunResult &run, size_t records)
{
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    ASSERT_EQ(run.records.size(), records) << run.errors;
}

// What every set shares: the same graphs, results within the bound, the
// tiled path where `tiled` says so and ggml's bits elsewhere, and the planner's
// reservation where `reserved` says so.
template <typename TiledFn, typename ReservedFn>
void compareWithGgml(const QString &set, const Env &env, TiledFn tiled, ReservedFn reserved)
{
    const RunResult &off = ggmlOnly(set);
    ASSERT_EQ(off.exitCode, 0) << off.errors;
    ASSERT_FALSE(off.records.empty());
    const RunResult on = runSet(set, env);
    expectRan(on, off.records.size());
    for (size_t i = 0; i < on.records.size(); ++i) {
        const GraphRecord &a = on.records[i];
        const GraphRecord &b = off.records[i];
        ASSERT_EQ(a.name, b.name);
        EXPECT_TRUE(withinBound(a, b));
        if (!a.values.empty()) {
            EXPECT_EQ(!sameBits(a, b), tiled(a))
                << a.name << (tiled(a) ? ": ggml's bits, not the tiled path" : ": not ggml's bits");
        }
        const int threads = reserved(a);
        if (threads > 0) {
            // The plan adds a cache line per thread once any node needs work space.
            const uint64_t ggmlPart = b.workSize == 0 ? uint64_t(threads) * 64 : pad64(b.workSize);
            EXPECT_EQ(a.workSize, ggmlPart + uint64_t(threads) * threadScratch + 64) << a.name;
        } else {
            EXPECT_EQ(a.workSize, b.workSize) << a.name;
        }
    }
}

TEST(TiledGraph, EveryTypeThreadCountAndColumnCountMatchesGgml)
{
    compareWithGgml(
        QStringLiteral("grid"), {}, [](const GraphRecord &r) { return field(r.name, "n") >= 8; },
        [](const GraphRecord &r) { return field(r.name, "t"); });
}

TEST(TiledGraph, EdgeShapesMatchGgml)
{
    auto starts = [](const GraphRecord &r, const char *prefix) { return r.name.rfind(prefix, 0) == 0; };
    compareWithGgml(
        QStringLiteral("edges"), {},
        [&](const GraphRecord &r) { return !starts(r, "below:") && !starts(r, "ggml only:"); },
        [&](const GraphRecord &r) { return starts(r, "ggml only:") ? 0 : field(r.name, "t"); });
}

TEST(TiledGraph, ExpertsFromEightRowsTakeTheTiledPath)
{
    compareWithGgml(
        QStringLiteral("experts"), {}, [](const GraphRecord &r) { return field(r.name, "rows") >= 8; },
        [](const GraphRecord &r) { return field(r.name, "t"); });
    const RunResult &off = ggmlOnly(QStringLiteral("experts"));
    for (const GraphRecord &r : off.records) {
        if (field(r.name, "rows") == 0) {
            EXPECT_TRUE(r.values.empty()) << r.name;
        }
    }
}

TEST(TiledGraph, ForceTakesFewColumnsOnlyWhenExactlyOne)
{
    struct Case {
        const char *value;
        bool force;
    };
    for (const Case &c : {Case{"1", true}, Case{"2", false}, Case{"0", false}, Case{"abc", false}, Case{"", false}}) {
        SCOPED_TRACE(std::string("GGML_CPU_TILED_MM_FORCE=") + c.value);
        compareWithGgml(
            QStringLiteral("small"), {{QStringLiteral("GGML_CPU_TILED_MM_FORCE"), QString::fromLatin1(c.value)}},
            [&](const GraphRecord &r) { return c.force || field(r.name, "n") >= 8; },
            [](const GraphRecord &r) { return field(r.name, "t"); });
    }
}

TEST(TiledGraph, SwitchTurnsThePathOffWhenItsLeadingIntegerIsZero)
{
    struct Case {
        const char *value;
        bool on;
    };
    for (const Case &c : {Case{"1", true}, Case{"2", true}, Case{"-1", true}, Case{"abc", false}, Case{"00", false},
                          Case{"0x7", false}, Case{"", false}}) {
        SCOPED_TRACE(std::string("GGML_CPU_TILED_MM=") + c.value);
        compareWithGgml(
            QStringLiteral("small"), {{QStringLiteral("GGML_CPU_TILED_MM"), QString::fromLatin1(c.value)}},
            [&](const GraphRecord &r) { return c.on && field(r.name, "n") >= 8; },
            [&](const GraphRecord &r) { return c.on ? field(r.name, "t") : 0; });
    }
}

TEST(TiledGraph, ReferenceModeComputesWithGgmlButKeepsTheReservation)
{
    compareWithGgml(
        QStringLiteral("ref"), {}, [](const GraphRecord &) { return false; }, [](const GraphRecord &) { return 4; });
}

TEST(TiledGraph, RepackedWeightsStayWithGgmlWithoutReservation)
{
    const RunResult &off = ggmlOnly(QStringLiteral("repack"));
    expectRan(off, 1);
    if (!(off.records[0].flags & GraphRecord::WeightsRepacked))
        GTEST_SKIP() << "this processor has no repacked Q4_K layout";
    compareWithGgml(
        QStringLiteral("repack"), {}, [](const GraphRecord &) { return false; }, [](const GraphRecord &) { return 0; });
}

TEST(TiledGraph, HalfPrecisionActivationsStopAtTheDriversAssertion)
{
    const RunResult run = runSet(QStringLiteral("f16"), {});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.errors.find("ggml-cpu/tiled/tiled:1066: GGML_ASSERT(src1->type == GGML_TYPE_F32) failed"),
              std::string::npos)
        << run.errors;
}

} // namespace
} // namespace tolvi::tiled::test
