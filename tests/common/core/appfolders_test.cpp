/*
 * Checks which folders AppFolders reports under different environments, and that asking for one
 * creates it. Each test sets variables through EnvScope to paths in its own temporary directory
 * and then calls the static functions. The tests expect different answers within one process, so a
 * folder must follow the environment of the moment and not an earlier result.
 */
#include "common/appfolders.h"

#include "common/errors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace tolvi;

namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvScope
{
public:
    // Members are initialised before the body runs, so the old value is read before it is
    // overwritten. The name is kept as a pointer and must outlive the scope, as a literal does.
    EnvScope(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvScope()
    {
        // qgetenv gives an empty array both for an unset and for an empty variable; m_had tells
        // them apart.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

TEST(AppFolders, TolviHomeRedirectsEveryFolderAndCreatesIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The trailing slash is deliberate: the expected root is the cleaned path without it.
    EnvScope home("TOLVI_HOME", QFile::encodeName(dir.path() + u"/home/"_qs));
    const QString root = QDir::cleanPath(dir.path() + u"/home"_qs);
    const struct
    {
        const char *name;
        QString (*folder)();
        QString expected;
    } cases[] = {
        {"support", &AppFolders::support, root + u"/support"_qs},
        {"documents", &AppFolders::documents, root + u"/Documents"_qs},
        {"cache", &AppFolders::cache, root + u"/cache"_qs},
        {"temp", &AppFolders::temp, root + u"/tmp"_qs},
    };
    EXPECT_EQ(AppFolders::home(), root);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The call has to come before the directory check, because it is what creates the folder.
        EXPECT_EQ(c.folder(), c.expected);
        EXPECT_TRUE(QFileInfo(c.expected).isDir());
    }
}

TEST(AppFolders, WithoutTolviHomeFollowsTheStandardLocations)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An empty value must count as no redirection, which also shields the test from a value set
    // outside.
    EnvScope home("TOLVI_HOME", "");
    EnvScope data("XDG_DATA_HOME", QFile::encodeName(dir.path() + u"/data"_qs));
    EnvScope cache("XDG_CACHE_HOME", QFile::encodeName(dir.path() + u"/cache"_qs));
    EXPECT_TRUE(AppFolders::home().isEmpty());
    EXPECT_EQ(AppFolders::support(), dir.path() + u"/data/Tolvi"_qs);
    EXPECT_EQ(AppFolders::cache(), dir.path() + u"/cache/Tolvi"_qs);
    EXPECT_TRUE(QFileInfo(dir.path() + u"/data/Tolvi"_qs).isDir());
}

TEST(AppFolders, AFolderThatCannotBeCreatedIsAUserError)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.path() + u"/file"_qs);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file as home means no folder can be created below it, whatever the user's
    // permissions.
    EnvScope home("TOLVI_HOME", QFile::encodeName(blocker.fileName()));
    try {
        AppFolders::support();
        FAIL() << "expected a UserError";
    } catch (const UserError &e) {
        EXPECT_TRUE(e.message().contains(u"support"_qs)) << e.what();
        EXPECT_TRUE(e.message().endsWith(u'.')) << e.what();
    }
}
