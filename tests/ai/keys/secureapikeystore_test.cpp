// The key store against a real Secret Service keyring on a private bus,
// checked with secret-tool.

#include "data/printers.h"

#include "ai/secureapikeystore.h"
#include "common/errors.h"

#include "keyring.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::ai;

namespace {

// QCoro's waitFor never returns from a task that throws: the failure is
// caught inside.
struct Done
{
    // No value and an empty error mean that the name has no entry. If the read throws, the key
    // stays unset and error holds the message, so the two cases can be told apart.
    std::optional<QString> key;
    QString error;
};

// The name is taken by value so that it lives in the coroutine across the co_await. The store is a
// reference and must outlive the task.
QCoro::Task<Done> readKey(SecureApiKeyStore &store, QString name)
{
    Done done;
    try {
        QCoro::Task<std::optional<QString>> reading = store.read(name);
        done.key = co_await reading;
    } catch (const UserError &e) {
        done.error = e.message();
    }
    co_return done;
}

// Turns a UserError into its message; an empty string means that the write went through.
QCoro::Task<QString> writeKey(SecureApiKeyStore &store, QString name, QString key)
{
    try {
        QCoro::Task<void> writing = store.write(name, key);
        co_await writing;
    } catch (const UserError &e) {
        co_return e.message();
    }
    co_return QString();
}

QCoro::Task<QString> removeKey(SecureApiKeyStore &store, QString name)
{
    try {
        QCoro::Task<void> removing = store.remove(name);
        co_await removing;
    } catch (const UserError &e) {
        co_return e.message();
    }
    co_return QString();
}

} // namespace

TEST(SecureApiKeyStore, KeepsOneEntryPerNameInTheSecretService)
{
    SecureApiKeyStore store;
    test::clearEntry(u"elevenlabs"_s);
    test::clearEntry(u"openai"_s);

    // An absent entry must come back as no value, not as an error.
    const Done absent = QCoro::waitFor(readKey(store, u"elevenlabs"_s));
    EXPECT_EQ(absent.error, QString());
    EXPECT_EQ(absent.key, std::nullopt);
    EXPECT_EQ(QCoro::waitFor(removeKey(store, u"elevenlabs"_s)), QString()) << "an absent entry counts as removed";

    ASSERT_EQ(QCoro::waitFor(writeKey(store, u"elevenlabs"_s, u"el-first"_s)), QString());
    // Writing a name twice must replace its entry, and the accented letters show that the text
    // survives the trip to the keyring and back.
    ASSERT_EQ(QCoro::waitFor(writeKey(store, u"elevenlabs"_s, u"el-second ünï"_s)), QString());
    ASSERT_EQ(QCoro::waitFor(writeKey(store, u"openai"_s, u"sk-other"_s)), QString());
    EXPECT_EQ(QCoro::waitFor(readKey(store, u"elevenlabs"_s)).key, u"el-second ünï"_s) << "replaced";
    EXPECT_EQ(test::lookupKey(u"elevenlabs"_s), u"el-second ünï"_s);
    const QString entry = test::searchEntry(u"elevenlabs"_s);
    // These attributes identify the entry: the user is "tolvi.apikey." plus the name. Changing how
    // they are built would leave keys stored earlier out of reach.
    EXPECT_TRUE(entry.contains(u"attribute.user = tolvi.apikey.elevenlabs"_s)) << entry.toStdString();
    EXPECT_TRUE(entry.contains(u"attribute.server = Tolvi"_s)) << entry.toStdString();

    EXPECT_EQ(QCoro::waitFor(removeKey(store, u"elevenlabs"_s)), QString());
    EXPECT_EQ(QCoro::waitFor(readKey(store, u"elevenlabs"_s)).key, std::nullopt);
    EXPECT_EQ(test::lookupKey(u"elevenlabs"_s), QString());
    EXPECT_EQ(test::lookupKey(u"openai"_s), u"sk-other"_s) << "other names untouched";
    // The keyring is shared by the session, so the entry that was left on purpose is cleared as
    // well.
    test::clearEntry(u"openai"_s);
}
