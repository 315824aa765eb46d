/*
 * Checks the two id makers: the length and alphabet of what newId returns, the absence of repeats
 * in large samples drawn on one thread or several, and that newParagraphId passes over ids already
 * taken. Real random draws are judged by sample size, while a scripted generator makes the
 * skipping exact.
 */
#include "format/ids.h"

#include "printers.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using tolvi::format::newId;
using tolvi::format::newParagraphId;

TEST(Ids, AreLowerCaseHexOfTheAskedLength)
{
    // The * lets the empty id of 0 digits match, and \z, unlike $, rejects a trailing newline.
    static const QRegularExpression hex(u"\\A[0-9a-f]*\\z"_s);
    for (int digits : {0, 4, 6, 8, 10, 12, 40}) {
        const QString id = newId(digits);
        EXPECT_EQ(id.size(), digits);
        EXPECT_TRUE(hex.match(id).hasMatch()) << id.toStdString();
    }
    EXPECT_EQ(newId(-1), u""_s);
}

TEST(Ids, UseEveryDigitAndDoNotRepeat)
{
    QSet<QString> seen;
    QSet<QChar> digits;
    for (int i = 0; i < 2000; ++i) {
        const QString id = newId(12);
        seen.insert(id);
        for (QChar c : id)
            digits.insert(c);
    }
    // 2000 draws from 16^12 values: a repeat or a missing digit means a broken source.
    EXPECT_EQ(seen.size(), 2000);
    // 2000 ids of 12 digits give 24000 draws, about 1500 for each of the 16 digits.
    EXPECT_EQ(digits.size(), 16);
}

TEST(Ids, DrawnOnSeveralThreadsAtOnceDoNotRepeat)
{
    // Each thread draws from its own batch of the system's bytes: batches
    // shared without a lock, or copied between threads, would repeat ids.
    constexpr int threads = 4;
    constexpr int perThread = 3000;
    // Sized before any thread starts, so each thread appends to its own list without a lock.
    std::vector<QStringList> drawn(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&drawn, t] {
            for (int i = 0; i < perThread; ++i)
                drawn[size_t(t)].append(newId(12));
        });
    for (std::thread &t : running)
        t.join();
    QSet<QString> seen;
    for (const QStringList &ids : drawn)
        for (const QString &id : ids)
            seen.insert(id);
    EXPECT_EQ(seen.size(), threads * perThread);
}

TEST(Ids, ParagraphIdsAvoidTheGivenSet)
{
    QStringList draws = {u"aaaaaa"_s, u"bbbbbb"_s, u"cccccc"_s, u"dddddd"_s};
    int calls = 0;
    // The first two draws are taken, so the third is returned and "dddddd" is never drawn.
    const QString id = newParagraphId({u"aaaaaa"_s, u"bbbbbb"_s}, [&] { return draws.at(calls++); });
    EXPECT_EQ(id, u"cccccc"_s);
    EXPECT_EQ(calls, 3);

    QSet<QString> existing;
    for (int i = 0; i < 500; ++i) {
        const QString fresh = newParagraphId(existing);
        ASSERT_EQ(fresh.size(), 6);
        ASSERT_FALSE(existing.contains(fresh));
        existing.insert(fresh);
    }
}
