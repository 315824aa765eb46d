/*
 * Checks a log that appends one JSON object per line, with the time and the event name first. A
 * fake clock fixes the time and the file is read back as bytes, so key order, spacing and
 * fractions of a second are all compared exactly. Other tests cover a file that has outgrown its
 * limit before an add, and a log that cannot be written, where add() must not throw.
 */
#include "ai/values/airunlog.h"
#include "common/fakeclock.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using ai::AiRunLog;

namespace {

// A file that cannot be opened reads as empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// 2026-03-14 15:09:26 local time, plus the given microseconds.
qint64 localMicros(int micros)
{
    // The date is taken in the local time zone, as the log prints it, so the expected text holds
    // in any zone.
    return QDateTime(QDate(2026, 3, 14), QTime(15, 9, 26)).toMSecsSinceEpoch() * 1000 + micros;
}

} // namespace

TEST(AiRunLog, LinesAreCompactJsonThatJqReadsBackInOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"ai-log.jsonl"_s);
    FakeClock clock(localMicros(120000));
    AiRunLog log(path, AiRunLog::defaultMaxBytes, clock);
    log.add(u"failed"_s, json::Object{{u"request"_s, u"Tighten “Chapter 3”"_s}, {u"turns"_s, 2}, {u"usd"_s, 0.5},
                                      {u"dropped"_s, false}, {u"detail"_s, nullptr},
                                      {u"from"_s, json::Array{u"a"_s, u"b"_s}}});
    // 120000 microseconds were printed as .120; the 45 more need all six digits, .120045.
    clock.setWallMicros(localMicros(120045));
    log.add(u"review opened"_s);

    const QByteArray written = readAll(path);
    EXPECT_EQ(written,
              u"{\"at\":\"2026-03-14T15:09:26.120\",\"event\":\"failed\",\"request\":\"Tighten “Chapter 3”\",\"turns\":2,"
              "\"usd\":0.5,\"dropped\":false,\"detail\":null,\"from\":[\"a\",\"b\"]}\n"
              "{\"at\":\"2026-03-14T15:09:26.120045\",\"event\":\"review opened\"}\n"_s.toUtf8())
        << "microseconds only when they are not zero";

    QProcess jq;
    // Plain keys would sort the names; keys_unsorted keeps the order in the file.
    jq.start(u"jq"_s, {u"-c"_s, u"keys_unsorted"_s, path});
    ASSERT_TRUE(jq.waitForFinished(10000));
    EXPECT_EQ(jq.exitCode(), 0) << jq.readAllStandardError().toStdString();
    EXPECT_EQ(jq.readAllStandardOutput(),
              "[\"at\",\"event\",\"request\",\"turns\",\"usd\",\"dropped\",\"detail\",\"from\"]\n[\"at\",\"event\"]\n");
}

TEST(AiRunLog, HalvesAFileOnlyWhenItPassedTheCap)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"ai-log.jsonl"_s);
    FakeClock clock(localMicros(0));
    // Five lines of 100 bytes with a bad byte in the fourth; the file is
    // padded with the first line's length to the exact size wanted.
    auto fiveLines = [](qint64 total) {
        // Each line is 6 + 92 + 2 = 100 bytes plus a newline, so five make 505. For a total of
        // 524288 the first line gets 523783 more bytes, inside its string value, and stays one
        // line.
        QByteArray lines;
        for (char c : {'1', '2', '3', '4', '5'}) {
            QByteArray line = "{\"n\":\"" + QByteArray(92, c) + "\"}";
            if (c == '4')
                line[10] = char(0xFF);
            lines += line + '\n';
        }
        QByteArray first = lines.left(101);
        first.insert(10, QByteArray(total - lines.size(), 'x'));
        return first + lines.mid(101);
    };

    struct Case
    {
        const char *name;
        qint64 size;
        qsizetype linesAfter;
    };
    // At the cap all five lines stay and the new one makes six. One byte over, the two oldest go,
    // leaving three and the new one. Lines are what is halved: the middle byte lies in the padded
    // first line, and a cut there would keep four.
    const Case cases[] = {{"exactly the cap", 524288, 6}, {"one byte more", 524289, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(path, fiveLines(c.size));
        ASSERT_EQ(QFileInfo(path).size(), c.size);
        AiRunLog(path, 524288, clock).add(u"sent"_s);
        const QList<QByteArray> lines = readAll(path).split('\n');
        // The final newline leaves an empty last piece, which is not counted.
        ASSERT_EQ(lines.size() - 1, c.linesAfter);
        if (c.linesAfter == 4) {
            EXPECT_TRUE(lines[0].startsWith("{\"n\":\"333")) << "the newer half, from a line start";
            EXPECT_TRUE(lines[1].contains("\xEF\xBF\xBD")) << "a bad byte is read leniently";
            EXPECT_TRUE(lines[3].contains("\"event\":\"sent\""));
        }
    }
}

TEST(AiRunLog, LosesTheEventQuietlyWhenItCannotWrite)
{
    QTemporaryDir dir;
    // A regular file stands where the log's folder should be, so the log cannot be created there.
    writeAll(dir.filePath(u"plain-file"_s), "not a folder");
    const QString path = dir.filePath(u"plain-file/ai-log.jsonl"_s);
    EXPECT_NO_THROW(AiRunLog(path, 524288).add(u"sent"_s));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_NO_THROW(AiRunLog(std::nullopt, 524288).add(u"sent"_s));
}
