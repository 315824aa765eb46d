#include "voices/mingpack.h"

#include "../support/fakeprovider.h"
#include "common/canceltoken.h"
#include "common/preferences/preferencesstore.h"
#include "voices/voicehosts.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include "testsupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;
using tolvi::testsupport::FakeProvider;
using tolvi::testsupport::FakeReply;

namespace {

const QString standinDir = QStringLiteral(MING_STANDIN_DIR);
// Has to match the path the installer builds from the owner set in SetUp; a request for another
// path would not meet the scripted replies.
const QByteArray repoPath = "/ming-owner/Ming-3.0-tts-0.5B/resolve/7247f4c94a5b2e987404ed28a5cfec41b1a4ca61/";
const QByteArray tokenizerRoute = repoPath + "tokenizer.json";
const QByteArray checkpointRoute = repoPath + "model.safetensors";
// The installer accepts a tokenizer of this size only, so the scripted one is made to fit.
constexpr qint64 tokenizerBytes = 11431389;
// Progress is reported against this fixed total, even though the checkpoints made here are far
// smaller.
constexpr qint64 total = 2970486893;
// The least length of a block given to the converter, except for the last one.
constexpr qint64 mib4 = 4194304;

// A safetensors checkpoint: the 8-byte header length, the JSON header and
// `dataBytes` bytes whose byte k is (k * 7 + k / 251) mod 256.
QByteArray checkpoint(qint64 dataBytes, const QByteArray &header = {})
{
    // Tests for null and not for empty, so only a caller who passes no header gets the valid one.
    // The length in front is taken from whichever is used.
    const QByteArray json = header.isNull()
        ? R"({"__metadata__":{"format":"pt"},"w":{"dtype":"U8","shape":[)" + QByteArray::number(dataBytes)
              + R"(],"data_offsets":[0,)" + QByteArray::number(dataBytes) + "]}}"
        : header;
    QByteArray out(8, '\0');
    qToLittleEndian<quint64>(quint64(json.size()), out.data());
    out += json;
    const qsizetype start = out.size();
    out.resize(start + dataBytes);
    for (qint64 k = 0; k < dataBytes; ++k)
        out[start + k] = char((k * 7 + k / 251) & 255);
    return out;
}

// With ranges set, the host answers with the part that was asked for. Without it the whole body
// goes out, which one test below uses as a wrong answer.
FakeReply ranged(const QByteArray &body)
{
    FakeReply r;
    r.body = body;
    r.ranges = true;
    return r;
}

struct Outcome
{
    // "ok", "cancelled" or the message of the failure.
    QString end;
    QList<std::pair<qint64, qint64>> progress;
};

// The progress callback writes through `out` while the task runs, so the Outcome must outlive the
// task; install() keeps it on its stack until waitFor returns.
QCoro::Task<QString> run(MingPackInstaller &installer, ai::CancelToken cancel, Outcome *out)
{
    try {
        auto installing = installer.install(cancel, [out](qint64 d, qint64 t) { out->progress.append({d, t}); });
        co_await installing;
        co_return u"ok"_s;
    } catch (const MingPackCancelled &) {
        co_return u"cancelled"_s;
    } catch (const UserError &e) {
        co_return e.message();
    }
}

class MingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        logPath = dir.filePath(u"ming.log"_s);
        qputenv("TOLVI_MING_LOG", QFile::encodeName(logPath));
        // Needed only during SetUp: the settings go in under the same keys that
        // MingPackHosts::read looks up, and `hosts` keeps what was read.
        data::PreferencesStore prefs(dir.filePath(u"preferences.json"_s));
        data::PreferencesStore::Changes changes;
        changes.setString(VoiceHosts::modelHostKey.toString(), host.base().toString())
            .setString(MingPackHosts::ownerKey.toString(), u"ming-owner"_s);
        prefs.write(changes);
        hosts = MingPackHosts::read(prefs);
        files = MingPackFiles::inSupportFolder(dir.path());
        FakeReply tokenizer;
        tokenizer.patternBytes = tokenizerBytes;
        host.script("GET", tokenizerRoute, tokenizer);
    }
    void TearDown() override
    {
        qunsetenv("TOLVI_MING_LOG");
        // Cleared here and not in the test that sets it, so a test that stops early cannot pass
        // the wrong model size on to the next.
        qunsetenv("TOLVI_MING_MODEL_SIZE");
    }

    // Each call builds a new installer over the same folder, so a second call carries on from what
    // the first left there. The wait function notes the seconds and returns at once, which lets
    // tests check the retry delays without sitting through them.
    Outcome install(const QString &variant = u"full"_s, ai::CancelToken cancel = {})
    {
        MingPackInstaller installer(files, standinDir + u"/"_s + variant + u"/libtolvi_ming.so"_s, hosts,
                                    [this](std::chrono::seconds s, const std::function<bool()> &) { waits << int(s.count()); });
        Outcome out;
        out.end = QCoro::waitFor(run(installer, std::move(cancel), &out));
        return out;
    }

    // Matches the whole first word: "free" finds "free" and "free x" but not "freed".
    QStringList log(const QString &name) const
    {
        QFile f(logPath);
        QStringList out;
        if (f.open(QIODevice::ReadOnly))
            for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts))
                if (line.startsWith(name + u' ') || line == name)
                    out << line;
        return out;
    }
    // The ranges the checkpoint was asked for, in order.
    QList<QByteArray> checkpointRanges() const
    {
        // A request without a range header adds an empty entry, so the size of the list is the
        // number of checkpoint requests.
        QList<QByteArray> out;
        for (const auto &r : host.requests())
            if (r.target == checkpointRoute)
                out << r.header("range");
        return out;
    }

    QTemporaryDir dir;
    QString logPath;
    FakeProvider host;
    MingPackHosts hosts;
    MingPackFiles files;
    QList<int> waits;
};

TEST_F(MingTest, AFullInstallStreamsTheCheckpointInBlocksIntoTheModel)
{
    // 40,000,123 bytes do not divide into whole 4 MiB blocks, so the handling of the end is tested
    // too.
    const qint64 dataBytes = 40'000'000 + 123;
    const QByteArray body = checkpoint(dataBytes);
    const qint64 dataStart = body.size() - dataBytes;
    // The last scripted reply keeps being used, so this one answers the length, the header and the
    // data requests.
    host.script("GET", checkpointRoute, ranged(body));
    EXPECT_FALSE(files.installed());

    const Outcome out = install();
    ASSERT_EQ(out.end, u"ok"_s);
    EXPECT_TRUE(files.installed());
    // The finished model must have exactly this size, whatever the checkpoint's; the end of this
    // test shows another size being refused.
    EXPECT_EQ(QFileInfo(files.modelPath()).size(), 1972698752);
    EXPECT_EQ(QFileInfo(files.tokenizerPath()).size(), tokenizerBytes);
    EXPECT_FALSE(files.partial());

    // The tokenizer without a range, then the header's two ranges and the data.
    const auto &requests = host.requests();
    ASSERT_GE(requests.size(), 4);
    EXPECT_EQ(requests[0].target, tokenizerRoute);
    EXPECT_TRUE(requests[0].header("range").isEmpty());
    EXPECT_EQ(requests[0].header("user-agent"), "Tolvi/1.0 (desktop)");
    // Range ends are inclusive: 0-7 are the eight length bytes, and 8 to dataStart - 1 are the
    // JSON header.
    EXPECT_EQ(checkpointRanges(), (QList<QByteArray>{"bytes=0-7", "bytes=8-" + QByteArray::number(dataStart - 1),
                                                     "bytes=" + QByteArray::number(dataStart) + '-'
                                                         + QByteArray::number(body.size() - 1)}));

    const QStringList begin = log(u"begin"_s);
    ASSERT_EQ(begin.size(), 1);
    EXPECT_TRUE(begin[0].startsWith(u"begin data_start=%1 tokenizer=%2 options=q8_0,venc=f16 header={"_s.arg(dataStart).arg(files.tokenizerPath())));
    // Blocks of at least 4 MiB but the last, contiguous from the data start.
    const QStringList feeds = log(u"feed"_s);
    ASSERT_GE(feeds.size(), 2);
    qint64 at = dataStart;
    for (qsizetype i = 0; i < feeds.size(); ++i) {
        const qint64 offset = feeds[i].section(u"offset="_s, 1).section(u' ', 0, 0).toLongLong();
        const qint64 length = feeds[i].section(u"length="_s, 1).toLongLong();
        // Each block must begin where the one before ended, so neither a gap nor an overlap can
        // pass.
        EXPECT_EQ(offset, at);
        if (i + 1 < feeds.size()) {
            EXPECT_GE(length, mib4);
        }
        at += length;
    }
    EXPECT_EQ(at, body.size());
    // Progress: the start, each full block, the end; always over the fixed
    // total, never per network chunk.
    QList<std::pair<qint64, qint64>> expected{{dataStart + tokenizerBytes, total}};
    at = dataStart;
    for (const QString &feed : feeds) {
        const qint64 length = feed.section(u"length="_s, 1).toLongLong();
        at += length;
        // A last block below 4 MiB makes no entry of its own; the closing entry stands for it.
        if (length >= mib4)
            expected.append({at + tokenizerBytes, total});
    }
    expected.append({qint64(body.size()) + tokenizerBytes, total});
    EXPECT_EQ(out.progress, expected);

    // Again: the converter says it is done, nothing more is fetched.
    const qsizetype before = checkpointRanges().size();
    const Outcome again = install();
    EXPECT_EQ(again.end, u"ok"_s);
    // The two further requests are those for the header. The data is not asked for again, yet
    // finish runs a second time, and progress has the end as its single entry.
    EXPECT_EQ(checkpointRanges().size(), before + 2);
    EXPECT_EQ(again.progress, (QList<std::pair<qint64, qint64>>{{qint64(body.size()) + tokenizerBytes, total}}));
    EXPECT_EQ(log(u"finish"_s).size(), 2);

    // A finish that writes the wrong size is caught.
    qputenv("TOLVI_MING_MODEL_SIZE", "1000");
    EXPECT_EQ(install().end, u"The converted model has the wrong size (1000 bytes)."_s);

    QCoro::waitFor(files.remove());
    EXPECT_FALSE(files.installed());
    EXPECT_FALSE(files.partial());
    EXPECT_TRUE(QDir(files.folder).isEmpty(QDir::Files | QDir::Hidden));
}

TEST_F(MingTest, DroppedConnectionsResumeFromTheConverterAndGiveUpAfterFiveMore)
{
    const qint64 dataBytes = 20'000'000;
    const QByteArray body = checkpoint(dataBytes);
    const qint64 dataStart = body.size() - dataBytes;
    FakeReply dropLate = ranged(body);
    // 10,000,000 bytes have room for at most two blocks of 4 MiB. The early drop's 1,000,000 bytes
    // do not fill one, so nothing from it reaches the converter.
    dropLate.closeAfter = 10'000'000;
    FakeReply dropEarly = ranged(body);
    dropEarly.closeAfter = 1'000'000;
    // The replies answer, in order, the length, the header, the data that is dropped and the
    // resumed data.
    host.script("GET", checkpointRoute, ranged(body));
    host.script("GET", checkpointRoute, ranged(body));
    host.script("GET", checkpointRoute, dropLate);
    host.script("GET", checkpointRoute, ranged(body));
    const Outcome resumed = install();
    ASSERT_EQ(resumed.end, u"ok"_s);
    EXPECT_EQ(waits, QList<int>{3});
    // Blocks went in before the drop (how many depends on how much of the
    // dropped reply Qt handed over before its error); the next attempt asks
    // from where the converter says it is, a block's end, not from the bytes
    // that arrived.
    const QList<QByteArray> ranges = checkpointRanges();
    ASSERT_EQ(ranges.size(), 4);
    const QByteArray tail = '-' + QByteArray::number(body.size() - 1);
    ASSERT_TRUE(ranges[3].startsWith("bytes=") && ranges[3].endsWith(tail)) << ranges[3].toStdString();
    // Cuts the start out of the range: "bytes=", six characters, goes from the front and "-" with
    // the last offset from the back.
    const qint64 resumedAt = ranges[3].mid(6, ranges[3].size() - 6 - tail.size()).toLongLong();
    EXPECT_GE(resumedAt, dataStart + mib4);
    EXPECT_LE(resumedAt, dataStart + *dropLate.closeAfter);
    qint64 at = dataStart;
    bool blockEndsThere = false;
    for (const QString &line : log(u"feed"_s)) {
        EXPECT_EQ(line.section(u"offset="_s, 1).section(u' ', 0, 0).toLongLong(), at);
        // True if some block begins at the resumed offset. As the blocks are also checked to be
        // contiguous, the resume neither repeated nor skipped data.
        blockEndsThere = blockEndsThere || at == resumedAt;
        at += line.section(u"length="_s, 1).toLongLong();
    }
    EXPECT_EQ(at, body.size());
    EXPECT_TRUE(blockEndsThere) << resumedAt;
    EXPECT_TRUE(files.installed());

    // Now one drop after blocks went in, then five without any: the sixth
    // failure in a row ends the install, and the converter's files stay.
    QCoro::waitFor(files.remove());
    waits.clear();
    const qsizetype firstRanges = checkpointRanges().size();
    host.replace("GET", checkpointRoute, ranged(body));
    host.script("GET", checkpointRoute, ranged(body));
    host.script("GET", checkpointRoute, dropLate);
    // As the last scripted reply it answers the remaining attempts as well, so none of them moves
    // the install forward.
    host.script("GET", checkpointRoute, dropEarly);
    const Outcome failed = install();
    // The last drop's own failure: Qt's, or ours when Qt saw a clean end.
    EXPECT_TRUE(failed.end == u"Connection closed"_s || failed.end == u"the download ended early"_s)
        << failed.end.toStdString();
    // Each failure in a row waits three seconds longer than the one before. The sixth ends the
    // install instead of waiting, so six failures leave five entries.
    EXPECT_EQ(waits, (QList<int>{3, 6, 9, 12, 15}));
    // Qt itself may send a request again on a connection the host closed.
    EXPECT_GE(checkpointRanges().size() - firstRanges, 2 + 1 + 5);
    EXPECT_TRUE(files.partial());
    EXPECT_FALSE(files.installed());
}

TEST_F(MingTest, ARangeAnsweredWholeCountsAsAFailedAttempt)
{
    const QByteArray body = checkpoint(6'000'000);
    // This reply ignores the range and starts with the header's bytes. Taking it as data would
    // shift everything by the length of the header, so it has to be thrown away and asked for
    // again.
    FakeReply whole;
    whole.body = body;
    host.script("GET", checkpointRoute, ranged(body));
    host.script("GET", checkpointRoute, ranged(body));
    host.script("GET", checkpointRoute, whole);
    host.script("GET", checkpointRoute, ranged(body));
    EXPECT_EQ(install().end, u"ok"_s);
    EXPECT_EQ(waits, QList<int>{3});
}

TEST_F(MingTest, RedirectsAreFollowedByHand)
{
    const QByteArray body = checkpoint(1000);
    host.script("GET", checkpointRoute, ranged(body));
    const auto hop = [](const QByteArray &to) {
        FakeReply r;
        r.status = 302;
        r.headers = {{"Location", to}};
        return r;
    };
    struct Case
    {
        const char *name;
        // The first reply answers the tokenizer's own address, and each later one answers the next
        // /hop address in turn.
        QList<FakeReply> first;
        QString end;
    };
    FakeReply none;
    none.status = 302;
    // Four redirects are the most that are followed: the fourth may lead to /final, while a fifth
    // fails even though the file is there. A file: target is treated like a missing location, so a
    // host cannot point the installer at a local file.
    const QList<Case> cases = {
        {"four hops", {hop("/hop1"), hop("/hop2"), hop("/hop3"), hop("/final")}, u"ok"_s},
        {"five hops", {hop("/hop1"), hop("/hop2"), hop("/hop3"), hop("/hop4"), hop("/final")}, u"too many redirects"_s},
        {"no location", {none}, u"redirect without a location"_s},
        {"to a local file", {hop("file:///etc/passwd")}, u"redirect without a location"_s},
    };
    for (const Case &c : cases) {
        // Clears the folder so that a tokenizer fetched in an earlier case cannot help this one.
        QCoro::waitFor(files.remove());
        host.replace("GET", tokenizerRoute, c.first[0]);
        const QList<QByteArray> targets = {"/hop1", "/hop2", "/hop3", "/hop4"};
        for (qsizetype i = 1; i < c.first.size(); ++i)
            host.replace("GET", targets[i - 1], c.first[i]);
        FakeReply tokenizer;
        tokenizer.patternBytes = tokenizerBytes;
        host.replace("GET", "/final", tokenizer);
        EXPECT_EQ(install().end, c.end) << c.name;
    }
    // Speaks for the last case, as the folder is cleared before each one.
    EXPECT_FALSE(QFileInfo::exists(files.tokenizerPath()));
}

TEST_F(MingTest, BadAnswersAndBadCheckpointsFailWithTheirSentences)
{
    struct Case
    {
        const char *name;
        QList<FakeReply> checkpoint;
        std::optional<FakeReply> tokenizer;
        QString end;
        // Whether the converter was started. The installer itself checks the header's length and
        // encoding; that it is JSON is left to the converter, so only that case gets as far as
        // begin.
        bool begun;
    };
    FakeReply shortHeader;
    shortHeader.status = 206;
    // Four bytes where the first request asks for eight.
    shortHeader.body = "abcd";
    FakeReply smallTokenizer;
    smallTokenizer.body = "{}";
    QByteArray huge(8, '\0');
    qToLittleEndian<quint64>(quint64(1) << 40, huge.data());
    const QByteArray good = checkpoint(1000);
    QByteArray pastTheEnd = huge + good.mid(8);
    // The length claims as many bytes as the whole checkpoint has, but the header starts after the
    // eight length bytes. With a checkpoint of 1100 bytes it would end at 1108, past the end.
    qToLittleEndian<quint64>(quint64(good.size()), pastTheEnd.data());
    // In UTF-8 the byte C3 must be followed by a continuation byte, which 28, an opening bracket,
    // is not.
    const QByteArray notUtf8 = checkpoint(1000, "{\"a\":\"\xC3\x28\"}");
    const QByteArray notJson = checkpoint(1000, "not json");
    const QList<Case> cases = {
        {"short header read", {shortHeader}, std::nullopt, u"short read"_s, false},
        {"tokenizer of the wrong size", {ranged(good)}, smallTokenizer, u"tokenizer.json: wrong size"_s, false},
        {"header length of 2^40", {ranged(huge + good.mid(8))}, std::nullopt,
         u"The Ming checkpoint is damaged: its header claims 1099511627776 bytes."_s, false},
        {"header past the checkpoint", {ranged(pastTheEnd)}, std::nullopt,
         u"The Ming checkpoint is damaged: its header claims %1 bytes."_s.arg(good.size()), false},
        {"header not UTF-8", {ranged(notUtf8)}, std::nullopt,
         u"The Ming checkpoint is damaged: its header is not UTF-8 text."_s, false},
        {"header not JSON", {ranged(notJson)}, std::nullopt,
         u"Could not start the Ming conversion: the header is not JSON (it starts with 'n')"_s, true},
    };
    for (const Case &c : cases) {
        QCoro::waitFor(files.remove());
        // A begin line left by an earlier case would otherwise count for this one.
        QFile::remove(logPath);
        host.replace("GET", checkpointRoute, c.checkpoint[0]);
        FakeReply tokenizer;
        tokenizer.patternBytes = tokenizerBytes;
        host.replace("GET", tokenizerRoute, c.tokenizer.value_or(tokenizer));
        const qsizetype before = checkpointRanges().size();
        EXPECT_EQ(install().end, c.end) << c.name;
        EXPECT_EQ(!log(u"begin"_s).isEmpty(), c.begun) << c.name;
        EXPECT_TRUE(waits.isEmpty()) << c.name << ": not retried";
        // At most the length and the header are asked for, so a bad checkpoint is refused before
        // its data is downloaded.
        EXPECT_LE(checkpointRanges().size() - before, 2) << c.name;
    }
}

TEST_F(MingTest, AServerSendingMoreThanTheRangeFeedsNothingPastIt)
{
    const qint64 dataBytes = 5'000'000;
    const QByteArray body = checkpoint(dataBytes);
    const qint64 dataStart = body.size() - dataBytes;
    FakeReply more;
    more.status = 206;
    // The body runs 100,000 bytes past the range that was asked for. The install can end well only
    // if the surplus is dropped.
    more.body = body.mid(dataStart) + QByteArray(100'000, '\xFF');
    host.script("GET", checkpointRoute, ranged(body));
    host.script("GET", checkpointRoute, ranged(body));
    host.script("GET", checkpointRoute, more);
    EXPECT_EQ(install().end, u"ok"_s);
    EXPECT_TRUE(files.installed());
}

TEST_F(MingTest, ACancelDuringTheHeaderIsNoticedWhenTheCheckpointStarts)
{
    const QByteArray body = checkpoint(6'000'000);
    FakeReply slow = ranged(body);
    // The delay holds the header's reply back, so that the cancel comes while that request is
    // still open.
    slow.delayMs = 400;
    host.script("GET", checkpointRoute, ranged(body));
    host.script("GET", checkpointRoute, slow);
    host.script("GET", checkpointRoute, ranged(body));
    ai::CancelToken cancel;
    // The cancel comes as the slow header range is asked for (the tokenizer,
    // the first eight bytes, then it), however long the steps before it take.
    host.onRequestStarted([started = 0, cancel]() mutable {
        if (++started == 3)
            cancel.cancel();
    });
    EXPECT_EQ(install(u"full"_s, cancel).end, u"cancelled"_s);
    // The third range is the data's: the header is still read and the conversion begun, and the
    // cancel takes effect before a block is fed. The converter is then freed once.
    EXPECT_EQ(checkpointRanges().size(), 3);
    EXPECT_EQ(log(u"begin"_s).size(), 1);
    EXPECT_TRUE(log(u"feed"_s).isEmpty());
    EXPECT_EQ(log(u"free"_s).size(), 1);
}

TEST_F(MingTest, ALibraryLackingAFunctionFailsWithTheLoadersText)
{
    host.script("GET", checkpointRoute, ranged(checkpoint(1000)));
    // This variant lacks the function that frees a conversion. The sentence must name the missing
    // symbol, so the loader's text has to come through.
    const QString end = install(u"no-free"_s).end;
    EXPECT_TRUE(end.contains(u"undefined symbol: ming_convert_free"_s)) << end.toStdString();
}

} // namespace

namespace {

// Runs in a process of its own because the peak resident size does not go down: other tests here
// could already have raised it above what an install needs, and growth would not show.
TEST(MingMemory, AnInstallOverAGibibyteCheckpointReusesOneBlockBuffer)
{
    TOLVI_SKIP_MEMORY_BOUND_UNDER_SANITIZER();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess child;
    // Error output goes straight to this process's own, so the text read below holds only what the
    // child prints as its result.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(MING_MEMORY_CHILD),
                {standinDir + u"/full/libtolvi_ming.so"_s, dir.filePath(u"ming"_s)});
    ASSERT_TRUE(child.waitForFinished(240'000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    ASSERT_EQ(child.exitCode(), 0) << out.toStdString();
    const long growthKb = out.section(u"growth_kb="_s, 1).trimmed().toLong();
    // The limit is 16 MiB for a checkpoint of 1024 MiB, so an install that held the whole
    // checkpoint in memory would go far beyond it.
    EXPECT_LT(growthKb, 16 * 1024) << out.toStdString();
    std::printf("peak growth over the install: %ld kB\n", growthKb);
}

} // namespace
