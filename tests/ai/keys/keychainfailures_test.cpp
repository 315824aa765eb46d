// The keys in a process of their own (ai_keys_probe): on a keyring that gets
// locked, with no session bus at all, and a whole run searched for the key.

#include "ai/apikeyscubit.h"
#include "data/printers.h"

#include "../../support/fakeprovider.h"
#include "keyring.h"
#include "testsupport.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::ai;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

FakeReply jsonReply(QByteArray body, int status = 200)
{
    FakeReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

// A single chat model is enough for a save to go through; these tests are about the keychain, not
// the list.
const QByteArray anthropicModels =
    R"({"data":[{"id":"claude-haiku-5-5","display_name":"Claude Haiku 5.5"}],"has_more":false})";

// The tests compare the lines by position, one for each step. The raw output and errors are kept
// beside them to be searched for the key and shown when the number of lines is wrong.
struct ProbeRun
{
    QStringList lines;
    QByteArray output;
    QByteArray errors;
};

// Runs the probe while this test's event loop keeps the loopback server
// answering. `program` is the probe, or the keyring wrapper around it.
ProbeRun runProbe(const QStringList &command, const QProcessEnvironment &environment)
{
    QProcess p;
    p.setProcessEnvironment(environment);
    // The first element of the command is the program and the rest are its arguments, so the same
    // call runs the probe directly or inside the wrapper.
    p.start(command.front(), command.mid(1));
    // A plain waitForFinished would block the event loop that answers for the fake provider, and
    // the probe would wait for a reply that could not come.
    const bool ended = test::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 60000);
    if (!ended) {
        ADD_FAILURE() << "the probe did not finish";
        p.kill();
        // Waiting after the kill lets the process really end, so that p is not destroyed while it
        // runs and whatever was printed can still be read.
        p.waitForFinished();
    }
    ProbeRun run;
    run.output = p.readAllStandardOutput();
    run.errors = p.readAllStandardError();
    // The newline after the last line would otherwise add an empty entry and upset the counts the
    // tests assert.
    run.lines = QString::fromUtf8(run.output).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

// Written by hand, because the probe reads its preferences from this path in another process. The
// file is closed when the function returns, so its contents are on disk before the probe starts.
QString preferencesFor(const QTemporaryDir &home, const FakeProvider &anthropic)
{
    const QString path = home.filePath(u"preferences.json"_s);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(R"({"ai.defaultBase.anthropic":")") + anthropic.base().toString().toUtf8() + "\"}");
    return path;
}

// Both sentences stop at the opening bracket, because the keychain's own text follows there and
// differs from one failure to the next.
const QString storeRefusal = u"Tolvi could not store the key in this computer’s keychain ("_s;
const QString removeRefusal = u"Tolvi could not remove the key from this computer’s keychain ("_s;

} // namespace

// One key is stored while the keyring is open, then the keyring is locked and both a save and a
// remove are tried. The "file" steps before the lock and at the end give the hashes to compare.
TEST(KeychainFailures, ALockedKeyringStoresAndRemovesNothing)
{
    FakeProvider anthropic;
    anthropic.script("GET", "/v1/models", jsonReply(anthropicModels));
    QTemporaryDir home;
    const QString prefs = preferencesFor(home, anthropic);

    // A keyring of its own, so that locking it leaves this program's alone.
    const ProbeRun run = runProbe({QStringLiteral(TOLVI_AI_KEYS_SESSION), QStringLiteral(TOLVI_AI_KEYS_PROBE), prefs,
                              u"save:anthropic:sk-tolvi-test-first"_s, u"file"_s, u"lock"_s,
                              u"save:anthropic:sk-tolvi-test-second"_s, u"remove:anthropic"_s, u"accounts"_s,
                              u"file"_s},
                             QProcessEnvironment::systemEnvironment());
    // Seven steps give seven lines. This has to be an assertion that ends the test, since the
    // checks below index into the list.
    ASSERT_EQ(run.lines.size(), 7) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_EQ(run.lines[0], u"save: ok"_s);
    EXPECT_EQ(run.lines[2], u"lock: ok"_s);
    // The refusal comes from the secret service when the item is created; its text is quoted
    // inside the app's sentence.
    EXPECT_EQ(run.lines[3], u"save: "_s + storeRefusal + u"Cannot create an item in a locked collection)."_s);
    EXPECT_EQ(run.lines[4], u"remove: "_s + removeRefusal + u"the keyring is locked), so it is still stored there."_s);
    EXPECT_EQ(run.lines[5], u"accounts: anthropic"_s) << "the account stays";
    EXPECT_EQ(run.lines[6], run.lines[1]) << "the preferences file is unchanged";
    // One request for each of the two saves: the remove sends nothing to the provider.
    EXPECT_EQ(anthropic.requests().size(), 2) << "the second key was checked before the keyring refused";
}

// The account has to be there before the probe starts, since no save could succeed without a
// keychain. What is tested is that reading, storing and removing each end in an orderly way and
// leave the file alone.
TEST(KeychainFailures, WithoutASessionBusNothingIsStoredOrRemoved)
{
    FakeProvider anthropic;
    anthropic.script("GET", "/v1/models", jsonReply(anthropicModels));
    QTemporaryDir home;
    const QString prefs = preferencesFor(home, anthropic);
    QFile file(prefs);
    // Opening for writing empties the file preferencesFor made, and the new text holds the
    // server's address again together with an account.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The accounts are JSON inside a JSON string, which is why the inner quotes carry backslashes.
    file.write(QByteArray(R"({"ai.defaultBase.anthropic":")") + anthropic.base().toString().toUtf8()
               + R"(","ai.providers":"{\"anthropic\":{\"models\":[{\"id\":\"anthropic:claude-haiku-5-5\"}]}}"})");
    // Closed before the probe is started, as unwritten bytes in the buffer would be missing from
    // what it reads.
    file.close();

    // A copy for the child process; the environment of the test itself, which needs its own
    // session bus, is not changed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    // With a display set, D-Bus can find or start a session bus through X11, even without the
    // address.
    environment.remove(u"DISPLAY"_s);
    // A runtime folder without a bus in it.
    environment.insert(u"XDG_RUNTIME_DIR"_s, home.path());
    // Run directly and not through the session wrapper the locked keyring test uses, which is
    // there to supply a keyring.
    const ProbeRun run = runProbe({QStringLiteral(TOLVI_AI_KEYS_PROBE), prefs, u"load"_s, u"file"_s,
                              u"save:anthropic:sk-tolvi-test-nobus"_s, u"remove:anthropic"_s, u"accounts"_s, u"file"_s},
                             environment);
    ASSERT_EQ(run.lines.size(), 6) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_EQ(run.lines[0], u"load: ok"_s) << "a key that cannot be read counts as missing";
    EXPECT_TRUE(run.lines[2].startsWith(u"save: "_s + storeRefusal)) << run.lines[2].toStdString();
    EXPECT_TRUE(run.lines[2].endsWith(u")."_s));
    // With nothing between the brackets the two checks above would still pass; only the length
    // shows that a reason was given.
    EXPECT_GT(run.lines[2].size(), (u"save: "_s + storeRefusal + u")."_s).size()) << "the keychain's own text";
    EXPECT_TRUE(run.lines[3].startsWith(u"remove: "_s + removeRefusal)) << run.lines[3].toStdString();
    EXPECT_TRUE(run.lines[3].endsWith(u"), so it is still stored there."_s));
    // The account loaded from the file survives the failed save and the failed remove, marked as
    // having no key.
    EXPECT_EQ(run.lines[4], u"accounts: anthropic(no key)"_s);
    EXPECT_EQ(run.lines[5], run.lines[1]);
}

// Takes a key through a save, a request, a rejection, a remove and another save, then searches
// everything the probe printed or wrote. The last save leaves the key stored, so the search
// happens while the program really holds one.
TEST(KeychainFailures, TheKeyIsNowhereButInTheKeyring)
{
    FakeProvider anthropic;
    // Listed, rejected, listed again.
    anthropic.script("GET", "/v1/models", jsonReply(anthropicModels));
    anthropic.script("GET", "/v1/models", jsonReply(R"({"error":{"message":"invalid x-api-key"}})", 401));
    anthropic.script("GET", "/v1/models", jsonReply(anthropicModels));
    anthropic.script("POST", "/v1/messages",
                     jsonReply(R"({"content":[{"type":"text","text":"hi"}],"stop_reason":"end_turn"})"));
    QTemporaryDir home;
    const QString prefs = preferencesFor(home, anthropic);
    // A fresh random part for each run, so that a match can only come from this run and not from
    // something left behind by another.
    const QString suffix = QString::number(QRandomGenerator::system()->generate64(), 16);
    const QString key = u"sk-tolvi-test-"_s + suffix;
    const QString rejected = u"sk-tolvi-test-rejected-"_s + suffix;
    // This probe runs without the wrapper and so shares the keyring of the test program, which
    // must start without an entry.
    test::clearEntry(u"anthropic"_s);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TOLVI_HOME"_s, home.path());
    // Every debug message of Qt and QtKeychain on, so that one holding the
    // key would show in the captured output.
    environment.insert(u"QT_LOGGING_RULES"_s, u"*.debug=true"_s);
    const ProbeRun run = runProbe({QStringLiteral(TOLVI_AI_KEYS_PROBE), prefs, u"save:anthropic:"_s + key,
                              u"ask:anthropic:claude-haiku-5-5"_s, u"save:anthropic:"_s + rejected,
                              u"remove:anthropic"_s, u"save:anthropic:"_s + key},
                             environment);
    ASSERT_EQ(run.lines.size(), 5) << run.output.toStdString() << run.errors.toStdString();
    EXPECT_EQ(run.lines[0], u"save: ok"_s);
    EXPECT_EQ(run.lines[1], u"ask: ok"_s);
    EXPECT_TRUE(run.lines[2].startsWith(u"save: The Anthropic key was not accepted."_s));
    EXPECT_EQ(run.lines[3], u"remove: ok"_s);
    EXPECT_EQ(run.lines[4], u"save: ok"_s);
    // The remove makes no request, so the four are the first save, the question, the rejected save
    // and the last save. Index 1 is therefore the question.
    ASSERT_EQ(anthropic.requests().size(), 4);
    EXPECT_EQ(anthropic.requests()[1].header("x-api-key"), key.toUtf8()) << "the key was really used";

    // The rejected key is searched for as well: it was never stored, but an error message or a log
    // line could have carried it.
    for (const QString &secret : {key, rejected}) {
        const QByteArray bytes = secret.toUtf8();
        EXPECT_FALSE(run.output.contains(bytes));
        EXPECT_FALSE(run.errors.contains(bytes));
        // Hidden and system files are included and subfolders are entered, as a log or a cache
        // could lie in either. The folder is both TOLVI_HOME and the place of the preferences
        // file.
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        int searched = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            // A file that cannot be read ends the test, since skipping it would let the search
            // pass without having looked.
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            EXPECT_FALSE(file.readAll().contains(bytes)) << file.fileName().toStdString();
            ++searched;
        }
        // Guards against a walk that finds no files, in which case no check inside the loop would
        // have run.
        EXPECT_GE(searched, 1) << "the preferences file at least";
    }
    // The counterpart to the search: the key does exist after the run, so its absence elsewhere
    // means something.
    EXPECT_EQ(test::lookupKey(u"anthropic"_s), key) << "only the keyring holds it";
    test::clearEntry(u"anthropic"_s);
}
