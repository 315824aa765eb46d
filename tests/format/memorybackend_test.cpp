#include "format/memorybackend.h"

#include "printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tolvi::format::MemoryBackend;

TEST(MemoryBackend, StoresReadsAndDeletesWholeFiles)
{
    MemoryBackend backend;
    EXPECT_FALSE(backend.read(u"a.md"_s).has_value());
    EXPECT_FALSE(backend.exists(u"a.md"_s));
    backend.remove(u"a.md"_s); // missing is no error

    backend.write(u"a.md"_s, "one");
    backend.write(u"a.md"_s, "two");
    backend.write(u"empty.md"_s, QByteArray());
    EXPECT_EQ(backend.read(u"a.md"_s), QByteArray("two"));
    EXPECT_EQ(backend.read(u"empty.md"_s), QByteArray());
    EXPECT_TRUE(backend.exists(u"empty.md"_s));
    EXPECT_EQ(backend.writeCount(), 3);

    backend.remove(u"a.md"_s);
    EXPECT_FALSE(backend.exists(u"a.md"_s));
    EXPECT_EQ(backend.writeCount(), 3);
}

TEST(MemoryBackend, KeepsItsOwnCopies)
{
    MemoryBackend backend;
    QByteArray buffer("hello");
    backend.write(u"a"_s, buffer);
    buffer[0] = 'j';
    EXPECT_EQ(backend.read(u"a"_s), QByteArray("hello"));

    // A raw-data array does not own its bytes; the store must.
    char raw[] = "world";
    backend.write(u"b"_s, QByteArray::fromRawData(raw, 5));
    raw[0] = 'x';
    EXPECT_EQ(backend.read(u"b"_s), QByteArray("world"));

    QByteArray out = *backend.read(u"a"_s);
    out[0] = 'm';
    EXPECT_EQ(backend.read(u"a"_s), QByteArray("hello"));
}

// A backend without its own form of a piece write gets the pieces joined in
// one write() at the end, and none from a write dropped before it.
TEST(MemoryBackend, GathersAPieceWriteIntoOneWriteAtItsEnd)
{
    MemoryBackend backend;
    backend.writeInPieces(u"a.md"_s)->append("dropped");
    EXPECT_FALSE(backend.exists(u"a.md"_s));
    const auto pieces = backend.writeInPieces(u"a.md"_s);
    pieces->append("one ");
    pieces->append("two");
    EXPECT_EQ(backend.writeCount(), 0);
    pieces->finish();
    EXPECT_EQ(backend.read(u"a.md"_s), QByteArray("one two"));
    EXPECT_EQ(backend.writeCount(), 1);
}

TEST(MemoryBackend, ListsWholeFoldersSortedByCodeUnits)
{
    MemoryBackend backend;
    for (const QString &path : {u"codex/b.md"_s, u"codexes/a.md"_s, u"codex/a.md"_s, u"codex/deep/c.md"_s,
                                u"a.md"_s, u"B.md"_s, u"\uFFFD.md"_s, u"\U0001D400.md"_s})
        backend.write(path, "x");
    const QStringList codex = {u"codex/a.md"_s, u"codex/b.md"_s, u"codex/deep/c.md"_s};
    EXPECT_EQ(backend.list(u"codex"_s), codex);
    EXPECT_EQ(backend.list(u"codex/"_s), codex);
    EXPECT_EQ(backend.list(u"codex/deep"_s), QStringList{u"codex/deep/c.md"_s});
    EXPECT_EQ(backend.list(u"nothing"_s), QStringList());
    // UTF-16 order: "B" before "a", and the surrogate pair (D835) before U+FFFD.
    EXPECT_EQ(backend.list(), (QStringList{u"B.md"_s, u"a.md"_s, u"codex/a.md"_s, u"codex/b.md"_s,
                                           u"codex/deep/c.md"_s, u"codexes/a.md"_s, u"\U0001D400.md"_s,
                                           u"\uFFFD.md"_s}));
}
