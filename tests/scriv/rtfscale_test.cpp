// Size and depth: the reader must stay linear on large files and never recurse.
#include "scriv/rtfdocument.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvi::scriv;

namespace {

// A Scrivener-like body of about `bytes` bytes: styled groups, escapes,
// Unicode, a link and inline markup in every block.
QByteArray largeRtf(qsizetype bytes)
{
    const QByteArray block =
        "\\pard\\li720\\sb240 Plain words {\\b bold words} and {\\i\\fs28 more} caf\\'e9 \\u8212? dash "
        "{\\field{\\*\\fldinst HYPERLINK \"scrivcmt://A1\"}{\\fldrslt note}} <$Scr_Cs::0>styled<!$Scr_Cs::0> "
        "\\{\\\\Scrv_fn=a footnote\\\\end_Scrv_fn\\} end.\\par\n";
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\froman\\fcharset0 Times;}\n";
    out.reserve(bytes + block.size() + 16);
    while (out.size() < bytes)
        out += block;
    out += '}';
    return out;
}

#if defined(__SANITIZE_ADDRESS__)
#define TOLVI_SCRIV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVI_SCRIV_ASAN 1
#endif
#endif

struct Measure
{
    double smallSeconds = 0;
    double largeSeconds = 0;
    qint64 smallParagraphs = 0;
    qint64 largeParagraphs = 0;
    long peakBytes = 0; // growth of the resident set over the large parse
    bool refused = true;
};

// Runs in a child process, so that nothing else this test binary did counts
// towards the peak resident set.
Measure measure(qsizetype largeSize)
{
    const QByteArray small = largeRtf(largeSize / 10);
    const QByteArray large = largeRtf(largeSize);
    Measure m;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto counting = [](qint64 &count) {
        return [&count](const RtfDocument &, const RtfParagraph &) { ++count; };
    };
    {
        const double start = tolvi::test::threadCpuSeconds();
        RtfDocument::parseEach(small, counting(m.smallParagraphs));
        m.smallSeconds = tolvi::test::threadCpuSeconds() - start;
    }
    {
        const double start = tolvi::test::threadCpuSeconds();
        const RtfDocument doc = RtfDocument::parseEach(large, counting(m.largeParagraphs));
        m.largeSeconds = tolvi::test::threadCpuSeconds() - start;
        m.refused = doc.refusal().has_value();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        m.peakBytes = (after.ru_maxrss - before.ru_maxrss) * 1024;
    }
    return m;
}

TEST(RtfScale, LargeFileDecodesInLinearTimeAndBoundedMemory)
{
#ifdef TOLVI_SCRIV_ASAN
    // The sanitizer is five times slower and its shadow memory makes the peak meaningless.
    constexpr qsizetype size = 4 << 20;
    constexpr bool checkMemory = false;
#else
    constexpr qsizetype size = 20 << 20;
    constexpr bool checkMemory = true;
#endif
    // Read as the file goes, only the paragraph at hand is held: measured
    // about 0.1 bytes of peak memory per input byte, where holding every
    // character with its byte range and style, and every token, took 34.
    constexpr long allowedBytesPerInputByte = 1;

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const Measure m = measure(size);
        (void)!write(pipeFds[1], &m, sizeof m);
        _exit(0);
    }
    close(pipeFds[1]);
    Measure m;
    const ssize_t got = read(pipeFds[0], &m, sizeof m);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, ssize_t(sizeof m));
    ASSERT_TRUE(WIFEXITED(status));

    EXPECT_FALSE(m.refused);
    EXPECT_GT(m.largeParagraphs, 9 * m.smallParagraphs);
    // Ten times the input; a quadratic step would make this a hundred.
    EXPECT_LT(m.largeSeconds / m.smallSeconds, 25.0)
        << "small: " << m.smallSeconds << " s, large: " << m.largeSeconds << " s";
    if (checkMemory) {
        EXPECT_LT(m.peakBytes, allowedBytesPerInputByte * size) << "peak " << double(m.peakBytes) / size << " bytes per input byte";
    }
    std::printf("%lld MB in %.2f s, peak %.1f bytes per input byte\n", (long long)(size >> 20), m.largeSeconds,
                double(m.peakBytes) / size);
}

// Tab stops are paragraph words of their own; copying every one of them into
// each of many small groups made this file take minutes.
TEST(RtfScale, ManyTabStopsInManyGroupsStayCheap)
{
    QByteArray src = "{\\rtf1 ";
    for (int k = 0; k < 20000; ++k)
        src += "\\tx" + QByteArray::number(k);
    src += ' ';
    src += QByteArray("{\\tx1\\b a}").repeated(20000);
    src += "\\intbl\\par b}";
    const RtfDocument doc = RtfDocument::parse(src);
    EXPECT_FALSE(doc.refusal());
    ASSERT_EQ(doc.paragraphs().size(), 2);
    EXPECT_EQ(doc.paragraphs()[0].plain.size(), 20000);
    EXPECT_EQ(doc.paragraphs()[0].refusal->code, RefusalCode::Table);
}

TEST(RtfScale, DeepNestingNeedsNoRecursion)
{
    constexpr int depth = 100000;
    const QByteArray balanced = "{\\rtf1 " + QByteArray(depth, '{') + "\\b x" + QByteArray(depth, '}') + "}";
    const RtfDocument doc = RtfDocument::parse(balanced);
    EXPECT_FALSE(doc.refusal());
    ASSERT_EQ(doc.paragraphs().size(), 1);
    EXPECT_EQ(doc.paragraphs()[0].plain, u"x");
    EXPECT_TRUE(std::get<RtfTextRun>(doc.paragraphs()[0].inlines[0]).style.bold);

    const RtfDocument open = RtfDocument::parse("{\\rtf1 " + QByteArray(depth, '{') + "x\\par y");
    ASSERT_TRUE(open.refusal());
    EXPECT_EQ(open.refusal()->message, u"A group is never closed.");
    EXPECT_EQ(open.paragraphs().size(), 2);

    const RtfDocument fields = RtfDocument::parse(
        "{\\rtf1 " + QByteArray("{\\field{\\fldrslt ").repeated(depth) + "r" + QByteArray("}}").repeated(depth) + "}");
    EXPECT_FALSE(fields.refusal());
    EXPECT_EQ(fields.atoms().size(), 1); // a field inside a field is a skipped destination
}

} // namespace
