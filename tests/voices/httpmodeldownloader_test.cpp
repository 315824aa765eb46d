/*
 * Runs HttpModelDownloader against a scripted local server and checks the byte counts it yields,
 * the errors it throws and the state of the file it writes. Each test builds a Fixture, whose
 * run() blocks while fetch() consumes the download and turns its result into an Outcome. A
 * Listener lets fetch() cancel or walk away at the first count. Whether the downloader let go of
 * the file is read from this process's own descriptors.
 */
#include "voices/httpmodeldownloader.h"

#include "../support/fakeprovider.h"
#include "common/canceltoken.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

QByteArray body(int n)
{
    // The pattern repeats every 26 bytes, which does not divide the 30,000-byte pieces of "/file":
    // a lost or swapped piece shifts the letters by 22, so comparing contents reveals it.
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char('a' + i % 26);
    return b;
}

// The model host on 127.0.0.1, scripted by path: "/file" 300,000 bytes in
// ten pieces, "/hold" the first 64 KiB of 1 MB and then nothing, "/cut" half
// of what it announced, "/missing" 404, "/partial" 206, "/moved" a redirect
// to "/file".
class Host
{
public:
    static constexpr int fileBytes = 300'000;

    Host()
    {
        FakeReply file;
        file.body = body(fileBytes);
        file.dripBytes = 30'000;
        file.dripMs = 2;
        m_server.script("GET", "/file", file);
        FakeReply hold;
        hold.body = body(1'000'000);
        // The rest is never sent, so a download of this path can end only from the listener's
        // side, not by completing.
        hold.stallAfter = 65536;
        m_server.script("GET", "/hold", hold);
        FakeReply cut;
        cut.body = body(1000);
        cut.closeAfter = 500;
        m_server.script("GET", "/cut", cut);
        FakeReply moved;
        moved.status = 302;
        moved.headers = {{"Location", "/file"}};
        m_server.script("GET", "/moved", moved);
        FakeReply partial;
        partial.status = 206;
        partial.body = "0123456789";
        m_server.script("GET", "/partial", partial);
        FakeReply missing;
        missing.status = 404;
        missing.body = "nope";
        m_server.script("GET", "/missing", missing);
    }
    QUrl url(const QString &path) const { return QUrl(m_server.base().toString() + path); }
    QList<QByteArray> agents() const
    {
        QList<QByteArray> out;
        for (const auto &r : m_server.requests())
            out.append(r.header("user-agent"));
        return out;
    }
    QList<QByteArray> paths() const
    {
        QList<QByteArray> out;
        for (const auto &r : m_server.requests())
            out.append(r.target);
        return out;
    }

private:
    FakeProvider m_server;
};

// Whether this process still has the file open.
bool isOpenHere(const QString &path)
{
    // Descriptor links show resolved paths, hence the canonical form. It is empty when the file
    // does not exist, and the check in the loop keeps that from matching a descriptor without a
    // target.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(u"/proc/self/fd"_s);
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        if (!target.isEmpty() && QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    }
    return false;
}

struct Outcome
{
    QList<qint64> counts;
    QString error; // "cancelled", the HTTP message, or "user: " + sentence
    bool openAfter = false;
};

enum class Listener { ToTheEnd, CancelAtFirstCount, StopAtFirstCount };

QCoro::Task<void> fetch(HttpModelDownloader &downloader, QUrl url, QString file, ai::CancelToken token,
                        Listener listener, Outcome *out)
{
    try {
        // The generator belongs to the try block, so it is destroyed before the last isOpenHere()
        // below. After a break, that destruction is what has to close the file.
        auto counts = downloader.download(url, file, token);
        QCORO_FOREACH(qint64 count, counts) {
            out->counts.append(count);
            if (listener == Listener::CancelAtFirstCount)
                token.cancel();
            if (listener == Listener::StopAtFirstCount) {
                out->openAfter = isOpenHere(file); // still writing here
                break;
            }
        }
        // Without this check a file that was never opened would pass as one properly closed. It
        // also catches a download that ends without a single count.
        if (listener == Listener::StopAtFirstCount && !out->openAfter)
            out->error = u"the file was not open while the body arrived"_s;
    } catch (const DownloadCancelled &e) {
        out->error = u"cancelled"_s;
    } catch (const HttpError &e) {
        out->error = e.message();
    } catch (const UserError &e) {
        out->error = u"user: "_s + e.message();
    }
    // Replaces the value taken inside the loop, so a test sees the state after the download is
    // gone.
    if (!out->error.startsWith(u"the file"))
        out->openAfter = isOpenHere(file);
}

struct Fixture
{
    // Members are destroyed in reverse order: the downloader goes first, then the server, and the
    // directory is removed last.
    QTemporaryDir dir;
    Host host;
    HttpModelDownloader downloader;
    Fixture() { downloader.client().setProxy(QNetworkProxy::NoProxy); }

    Outcome run(const QString &path, Listener listener = Listener::ToTheEnd, ai::CancelToken token = {})
    {
        Outcome out;
        // waitFor() runs the event loop until fetch() has finished, so the pointer to the local
        // out stays valid throughout.
        QCoro::waitFor(fetch(downloader, host.url(path), dir.filePath(u"model.part"_s), token, listener, &out));
        return out;
    }
    QByteArray file() const
    {
        QFile f(dir.filePath(u"model.part"_s));
        // The marker tells a missing file from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    }
};

} // namespace

TEST(HttpModelDownloader, WritesTheWholeBodyWithGrowingCounts)
{
    Fixture f;
    const Outcome out = f.run(u"/file"_s);
    EXPECT_EQ(out.error, QString());
    ASSERT_GE(out.counts.size(), 2);
    for (qsizetype i = 1; i < out.counts.size(); ++i)
        EXPECT_GT(out.counts[i], out.counts[i - 1]);
    // The counts are running totals and not piece sizes, so the last one equals the whole body.
    EXPECT_EQ(out.counts.last(), Host::fileBytes);
    EXPECT_EQ(f.file(), body(Host::fileBytes));
    EXPECT_FALSE(out.openAfter);

    ASSERT_EQ(f.host.agents().size(), 1);
    EXPECT_TRUE(QRegularExpression(u"^Tolvi/1\\.0 \\(Qt Network 6\\.\\d+\\.\\d+\\)$"_s)
                    .match(QString::fromLatin1(f.host.agents().first()))
                    .hasMatch())
        << f.host.agents().first().toStdString();
    EXPECT_EQ(HttpModelDownloader::userAgent(), u"Tolvi/1.0 (Qt Network "_s + QString::fromLatin1(qVersion()) + u")"_s);
}

TEST(HttpModelDownloader, OnlyStatus200IsAFile)
{
    struct Case
    {
        const char *path;
        const char *error;
    };
    // 206 counts as a success in HTTP and brings ten bytes here, but it may be only part of a file
    // and has to be refused like the 404.
    const Case cases[] = {{"/missing", "HTTP 404"}, {"/partial", "HTTP 206"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Fixture f;
        QFile earlier(f.dir.filePath(u"model.part"_s));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("left from before");
        earlier.close();
        const Outcome out = f.run(QString::fromLatin1(c.path));
        EXPECT_EQ(out.error, QString::fromLatin1(c.error));
        EXPECT_TRUE(out.counts.isEmpty());
        EXPECT_EQ(f.file(), "left from before"); // never opened
    }
}

TEST(HttpModelDownloader, FollowsARedirect)
{
    Fixture f;
    const Outcome out = f.run(u"/moved"_s);
    EXPECT_EQ(out.error, QString());
    EXPECT_EQ(f.file(), body(Host::fileBytes));
    // Qt's HTTP stack sends a GET again by itself when a loaded machine has
    // the connection close under it; what counts is one hop, in order.
    QList<QByteArray> hops = f.host.paths();
    // unique() removes neighbouring repeats only: "/moved", "/moved", "/file" becomes two hops,
    // while a return to "/moved" after "/file" would still fail the test.
    hops.erase(std::unique(hops.begin(), hops.end()), hops.end());
    EXPECT_EQ(hops, (QList<QByteArray>{"/moved", "/file"}));
}

TEST(HttpModelDownloader, ACutTransferIsAFailureNotAFile)
{
    Fixture f;
    const Outcome out = f.run(u"/cut"_s);
    // Only 500 of the announced 1000 bytes arrive. That must end in an error for the user that
    // names the target file, not in a short file taken for complete.
    EXPECT_TRUE(out.error.startsWith(u"user: Could not download “model.part”"_s)) << out.error.toStdString();
    EXPECT_FALSE(out.openAfter);
}

TEST(HttpModelDownloader, CancelledMidBodyEndsWithDownloadCancelledAndAClosedFile)
{
    Fixture f;
    const Outcome out = f.run(u"/hold"_s, Listener::CancelAtFirstCount);
    EXPECT_EQ(out.error, u"cancelled"_s);
    // The count that triggered the cancel is the last one; nothing more may be yielded after it.
    EXPECT_EQ(out.counts.size(), 1);
    EXPECT_FALSE(out.openAfter);
    EXPECT_EQ(DownloadCancelled().message(), u"Download cancelled"_s);

    // A token cancelled before the start must stop the download before its first count, even on a
    // path that would succeed.
    ai::CancelToken before;
    before.cancel();
    const Outcome early = f.run(u"/file"_s, Listener::ToTheEnd, before);
    EXPECT_EQ(early.error, u"cancelled"_s);
    EXPECT_TRUE(early.counts.isEmpty());
}

TEST(HttpModelDownloader, AListenerThatStopsClosesTheFile)
{
    Fixture f;
    const Outcome out = f.run(u"/hold"_s, Listener::StopAtFirstCount);
    EXPECT_EQ(out.error, QString());
    EXPECT_TRUE(out.openAfter == false);
    EXPECT_EQ(out.counts.size(), 1);
}
