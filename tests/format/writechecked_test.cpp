// The checked write of every kind of backend: a refused write never replaces
// the file that was there.

#include "format/localfsbackend.h"
#include "format/memorybackend.h"

#include "common/errors.h"

#include "printers.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tolvi::format;

namespace {

// Overrides nothing but the required operations, so it gets the base form.
class PlainBackend : public StorageBackend
{
public:
    std::optional<QByteArray> read(const QString &path) const override { return m_files.read(path); }
    void write(const QString &path, const QByteArray &bytes) override { m_files.write(path, bytes); }
    bool exists(const QString &path) const override { return m_files.exists(path); }
    void remove(const QString &path) override { m_files.remove(path); }
    QStringList list(const QString &prefix) const override { return m_files.list(prefix); }

private:
    // Held as a member rather than a base class, so a writeChecked that MemoryBackend may define
    // is not picked up here.
    MemoryBackend m_files;
};

// A type of its own, so EXPECT_THROW can tell the check's refusal from another UserError, and
// shows that it reaches the caller unchanged.
struct Refused : tolvi::UserError
{
    Refused() : UserError(u"refused"_s) {}
};

TEST(WriteChecked, ChecksTheStoredBytesAndKeepsTheOldFileWhenRefused)
{
    // Declared before the backends, so the directory outlives the one that works in it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case { const char *name; std::shared_ptr<StorageBackend> backend; };
    const Case cases[] = {
        {"local disk", std::make_shared<LocalFsBackend>(dir.path())},
        {"memory", std::make_shared<MemoryBackend>()},
        {"base form", std::make_shared<PlainBackend>()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StorageBackend &b = *c.backend;
        b.write(u"text/a.md"_s, "old");

        // Starts empty: if the check is never called, or is handed nullopt, the comparison with
        // "new" fails.
        std::optional<QByteArray> seen;
        b.writeChecked(u"text/a.md"_s, "new", [&](const std::optional<QByteArray> &stored) { seen = stored; });
        EXPECT_EQ(seen, QByteArray("new"));
        EXPECT_EQ(b.read(u"text/a.md"_s), QByteArray("new"));

        const auto refuse = [](const std::optional<QByteArray> &) { throw Refused(); };
        // The path holds "new" from the accepted write, so reading "bad" or "old" afterwards would
        // both be failures.
        EXPECT_THROW(b.writeChecked(u"text/a.md"_s, "bad", refuse), Refused);
        EXPECT_EQ(b.read(u"text/a.md"_s), QByteArray("new"));
        // Nothing was stored under b.md before, so here a refusal has to leave no file at all, not
        // even an empty one.
        EXPECT_THROW(b.writeChecked(u"text/b.md"_s, "bad", refuse), Refused);
        EXPECT_FALSE(b.exists(u"text/b.md"_s));
        // The whole listing is compared, so a leftover that the backend lists under another name
        // fails too.
        EXPECT_EQ(b.list(), QStringList{u"text/a.md"_s});
    }
    // Nothing but the file itself on the disk: the refused temporary files are gone.
    EXPECT_EQ(QDir(dir.filePath(u"text"_s)).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{u"a.md"_s});
}

} // namespace
