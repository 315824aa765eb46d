/*
 * Checks how voice packs are fetched, verified, prepared, cancelled and deleted, against a
 * loopback host in place of the public one. A typical test builds a Packs, whose small catalogue
 * keeps the real names but has sizes and digests that match what the host serves. It swaps one
 * reply, calls run(), and then compares the returned text, the requests, the progress steps and
 * the files on disk. The real table's sizes are tested apart from this, with sparse files. The
 * last two tests start a child process and read the values it prints.
 */
#include "voices/voicepacksrepository.h"

#include "../support/fakeprovider.h"
#include "common/canceltoken.h"
#include "common/preferences/preferencesstore.h"
#include "testsupport.h"
#include "tools.h"
#include "voices/httpmodeldownloader.h"
#include "voices/voicehosts.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <optional>

// Failures show texts, not code units.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

constexpr QByteArrayView qwenPath = "/qwen-owner/Qwen3-TTS-GGUF/resolve/b7ee2e8c7459c3bea99da23e3d178125a7d1713c/";
constexpr QByteArrayView zonosPath =
    "/zonos-owner/ZONOS3-Mini/resolve/d2d142a86b1e6aeb4252679673c86ecd86177bf8/gguf/";

// The real table's files, each a few kilobytes here, with the digest of
// what the host serves.
class TestCatalogue
{
public:
    // Gives the n-th file a size and contents of its own, so that a mix-up between two files shows
    // as a wrong size or digest. File 0 has 1000 bytes, file 2 has 1000 + 137 * 2 = 1274. The
    // names stay those of the real table.
    TestCatalogue()
    {
        const VoicePackCatalogue real = VoicePackCatalogue::standard();
        int n = 0;
        const auto add = [&](VoicePackFile file) {
            const qint64 bytes = 1000 + 137 * n;
            QByteArray body = FakeProvider::pattern(7919 * n, bytes);
            m_digests[n] = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
            file.bytes = bytes;
            // This is a view of the text in m_digests, so the digest has to be stored there first
            // and must not change while the catalogue is in use.
            file.sha256 = QLatin1StringView(m_digests[n]);
            m_bodies.insert(file.name.toString(), body);
            ++n;
            return file;
        };
        // Stops before the last slot and relies on that one being Zonos, which is set further down
        // from the download list.
        for (qsizetype i = 0; i < qsizetype(real.packFiles.size()) - 1; ++i)
            catalogue.packFiles[i] = add(real.packFiles[i]);
        catalogue.codec = add(real.codec);
        for (int i = 0; i < 3; ++i)
            catalogue.zonosDownload[i] = add(real.zonosDownload[i]);
        // The first two files are installed just as they were downloaded. The third is what the
        // preparation makes, so it gets a size and a digest apart from those of its source.
        catalogue.zonosInstalled = {catalogue.zonosDownload[0], catalogue.zonosDownload[1],
                                    add(real.zonosInstalled[2])};
        catalogue.packFiles[int(VoicePack::Zonos)] = catalogue.zonosDownload[0];
    }
    TestCatalogue(const TestCatalogue &) = delete;

    QByteArray body(const VoicePackFile &file) const { return m_bodies.value(file.name.toString()); }

    VoicePackCatalogue catalogue{};

private:
    // Owns the characters that the catalogue's digests point to. It needs a slot for every call of
    // add() in the constructor.
    std::array<QByteArray, 12> m_digests;
    QHash<QString, QByteArray> m_bodies;
};

struct Progress
{
    QList<std::pair<qint64, qint64>> steps;
};

struct Preparer
{
    // Right writes the size the catalogue expects, Wrong writes one byte less, and Fails throws
    // before the target is opened.
    enum class Output { Right, Wrong, Fails };
    Output output = Output::Right;
    int runs = 0;
    qint64 bytes = 0;
};

// Reports -0.5 and 2.0 on purpose: passed on as they are, they would make the progress run
// backwards or past its total. The texts and the callback are taken by value, since a coroutine
// may still need them after its caller has returned.
QCoro::Task<void> prepare(Preparer *state, QString source, QString target, std::function<void(double)> onProgress)
{
    ++state->runs;
    EXPECT_TRUE(QFile::exists(source));
    onProgress(-0.5);
    onProgress(0.5);
    if (state->output == Preparer::Output::Fails)
        throw UserError(u"The decoder could not be prepared."_s);
    QFile out(target);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    // The contents are one repeated letter, not the body behind the catalogue's digest, so a
    // successful run shows that the prepared file is judged by its size.
    out.write(QByteArray(state->output == Preparer::Output::Right ? state->bytes : state->bytes - 1, 'q'));
    out.close();
    onProgress(2.0);
    co_return;
}

// One packs repository over a temporary application-support folder, its
// preferences pointing at the loopback host.
struct Packs
{
    // Members are destroyed from the last to the first, so the repository goes before the
    // downloader, preferences, preparer and catalogue it was built with, and the folder goes last.
    // Keep this in mind when adding or moving a member.
    QTemporaryDir dir;
    FakeProvider host;
    TestCatalogue files;
    Preparer preparer;
    std::unique_ptr<data::PreferencesStore> preferences;
    HttpModelDownloader downloader;
    std::unique_ptr<VoicePacksRepository> repo;

    explicit Packs(bool withPreparer = true, std::chrono::milliseconds stall = HttpModelDownloader::defaultStallTimeout)
        : downloader(stall)
    {
        // The host is on the loopback, so a proxy set up on the machine must not get these
        // requests.
        downloader.client().setProxy(QNetworkProxy::NoProxy);
        preferences = std::make_unique<data::PreferencesStore>(dir.filePath(u"preferences.json"_s));
        data::PreferencesStore::Changes changes;
        changes.setString(VoiceHosts::modelHostKey.toString(), host.base().toString() + u"/"_s)
            .setString(VoiceHosts::qwenOwnerKey.toString(), u"qwen-owner"_s)
            .setString(VoiceHosts::zonosOwnerKey.toString(), u"zonos-owner"_s);
        preferences->write(changes);
        // The preparer has to write exactly this many bytes, or the run ends with the wrong-size
        // error.
        preparer.bytes = files.catalogue.zonosInstalled[2].bytes;
        // Stays empty when no preparer is wanted; a ZONOS3 download is then refused with a state
        // error.
        VoicePacksRepository::DecoderPreparer prep;
        if (withPreparer)
            prep = [state = &preparer](QString s, QString t, std::function<void(double)> p) {
                return prepare(state, std::move(s), std::move(t), std::move(p));
            };
        repo = std::make_unique<VoicePacksRepository>(dir.path(), downloader, *preferences, prep, files.catalogue);
        serveAll();
    }

    const VoicePackCatalogue &cat() const { return files.catalogue; }

    static QByteArray pathOf(const VoicePackFile &file, bool zonos)
    {
        return (zonos ? zonosPath : qwenPath).toByteArray() + file.name.toString().toUtf8();
    }
    void serve(const VoicePackFile &file, FakeReply reply)
    {
        // The two owners have different base paths, and the name decides which one the reply goes
        // under. That also puts the Zonos entry of packFiles, which is a ZONOS3 download, under
        // the right path.
        const bool zonos = std::ranges::any_of(cat().zonosDownload, [&](auto &f) { return f.name == file.name; });
        host.replace("GET", pathOf(file, zonos), std::move(reply));
    }
    FakeReply good(const VoicePackFile &file) const
    {
        FakeReply r;
        r.body = files.body(file);
        return r;
    }
    void serveAll()
    {
        for (const VoicePackFile &f : cat().packFiles)
            serve(f, good(f));
        serve(cat().codec, good(cat().codec));
        for (const VoicePackFile &f : cat().zonosDownload)
            serve(f, good(f));
    }
    // Puts the file in place as if downloaded earlier.
    void install(const VoicePackFile &file, qint64 delta = 0) const
    {
        QDir().mkpath(QFileInfo(repo->pathOf(file)).path());
        QFile f(repo->pathOf(file));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // Cuts or pads the body to the wanted size. For a file of 1274 bytes, a delta of -1 leaves
        // the first 1273, and a delta of 1 adds one x to the whole body.
        f.write(files.body(file).leftJustified(file.bytes + delta, 'x', true));
    }
    QStringList fetched() const
    {
        QStringList names;
        // Order and repeats are kept, so comparing with a list also shows that no file was asked
        // for twice.
        for (const auto &r : host.requests())
            names << QString::fromUtf8(r.target.split('/').last());
        return names;
    }
    QStringList partFiles() const
    {
        QStringList parts;
        // Searches the whole temporary folder, so a part file left outside the models folder is
        // found too.
        QDirIterator it(dir.path(), {u"*.part"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            parts << QFileInfo(it.next()).fileName();
        return parts;
    }
    QByteArray onDisk(const VoicePackFile &file) const
    {
        QFile f(repo->pathOf(file));
        // A missing file gives a text of its own, so it cannot pass for an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    }

    // "" on success, else the failure: "cancelled" or its message.
    QString run(VoicePack pack, ai::CancelToken token = {}, Progress *progress = nullptr,
                std::function<void(qint64, qint64)> also = {})
    {
        QString error;
        // The captures are references, which works because waitFor() does not return until the
        // task has ended. An exception of a type not caught below is not turned into text.
        const auto task = [&]() -> QCoro::Task<void> {
            try {
                QCoro::Task<void> downloading = repo->download(pack, token, [&](qint64 done, qint64 total) {
                    if (progress)
                        progress->steps.append({done, total});
                    if (also)
                        also(done, total);
                });
                co_await downloading;
            } catch (const DownloadCancelled &) {
                error = u"cancelled"_s;
            } catch (const StateError &e) {
                // The prefix lets a test tell a refused call from a failure with a message for the
                // user.
                error = u"state: "_s + e.message();
            } catch (const UserError &e) {
                error = e.message();
            }
        };
        QCoro::waitFor(task());
        return error;
    }
};

// Sets the file's length without writing its bytes, so that files of about 2 GB take next to no
// disk space. Returns false when the tool fails.
bool sparse(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    return voices::test::runTool(u"truncate"_s, {u"-s"_s, QString::number(size), path}).exitCode == 0;
}

} // namespace

TEST(VoicePacks, TheRealTableAndItsSizesOnDisk)
{
    struct Row
    {
        VoicePack pack;
        qint64 downloadBytes;
    };
    const Row rows[] = {{VoicePack::Design, 2042833824},   {VoicePack::Natural, 2079448256},
                        {VoicePack::Light, 992615488},     {VoicePack::Design4, 1182630816},
                        {VoicePack::Natural4, 1219245248}, {VoicePack::Light4, 628905056},
                        {VoicePack::Zonos, 1160861792}};
    for (const Row &row : rows)
        EXPECT_EQ(downloadBytes(row.pack), row.downloadBytes) << info(row.pack).label.toString().toStdString();
    const VoicePackCatalogue real = VoicePackCatalogue::standard();
    for (const VoicePackFile &f : real.packFiles)
        EXPECT_TRUE(f.sha256.isEmpty()); // the real rows are checked by size alone

    QTemporaryDir dir;
    data::PreferencesStore preferences(dir.filePath(u"preferences.json"_s));
    HttpModelDownloader downloader;
    VoicePacksRepository repo(dir.path(), downloader, preferences);
    EXPECT_EQ(repo.dir(), dir.path() + u"/voices/models"_s);
    EXPECT_EQ(repo.codecPath(), repo.dir() + u"/qwen-tokenizer-12hz-Q8_0.gguf"_s);
    EXPECT_EQ(repo.pathOf(zonosInstalledFiles[2]), repo.dir() + u"/zonos3/zac-keep2-q8_0.gguf"_s);
    EXPECT_EQ(repo.uriOf(qwenCodecFile).toString(),
              u"https://huggingface.co/tolvi/Qwen3-TTS-GGUF/resolve/b7ee2e8c7459c3bea99da23e3d178125a7d1713c/"
              u"qwen-tokenizer-12hz-Q8_0.gguf"_s);

    struct Case
    {
        const char *what;
        qint64 packDelta;
        std::optional<qint64> codecDelta; // none: no codec
        bool installed;
    };
    const Case cases[] = {{"exact", 0, 0, true},
                          {"one byte more", 1, 0, false},
                          {"one byte less", -1, 0, false},
                          {"codec one byte less", 0, -1, false},
                          {"no codec", 0, std::nullopt, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the codec of an earlier case would still be there in the case that wants
        // none.
        QDir(repo.dir()).removeRecursively();
        ASSERT_TRUE(sparse(repo.pathOf(info(VoicePack::Natural).file), info(VoicePack::Natural).file.bytes + c.packDelta));
        if (c.codecDelta) {
            ASSERT_TRUE(sparse(repo.codecPath(), qwenCodecFile.bytes + *c.codecDelta));
        }
        EXPECT_EQ(repo.isInstalled(VoicePack::Natural), c.installed);
        // The codec is in place in some of these cases, but it does not make a pack that reads
        // with it count as installed.
        EXPECT_FALSE(repo.isInstalled(VoicePack::Light));
    }
    // The last case above left no codec behind, and ZONOS3 still ends up installed below, so it
    // does not depend on that file.
    for (const VoicePackFile &f : zonosDownloadFiles)
        ASSERT_TRUE(sparse(repo.pathOf(f), f.bytes));
    EXPECT_FALSE(repo.isInstalled(VoicePack::Zonos)); // the decoder is not prepared yet
    ASSERT_TRUE(sparse(repo.pathOf(zonosInstalledFiles[2]), zonosInstalledFiles[2].bytes));
    EXPECT_TRUE(repo.isInstalled(VoicePack::Zonos));
}

TEST(VoicePacks, FetchesOnlyWhatIsMissing)
{
    {
        SCOPED_TRACE("codec installed");
        Packs p;
        p.install(p.cat().codec);
        Progress progress;
        EXPECT_EQ(p.run(VoicePack::Light, {}, &progress), QString());
        const VoicePackFile light = p.cat().fileOf(VoicePack::Light);
        EXPECT_EQ(p.fetched(), QStringList{light.name.toString()});
        ASSERT_FALSE(progress.steps.isEmpty());
        // The total covers only what is still to be fetched; the codec already in place adds
        // nothing.
        EXPECT_EQ(progress.steps.last(), std::make_pair(light.bytes, light.bytes));
        EXPECT_EQ(p.onDisk(light), p.files.body(light));
        EXPECT_TRUE(p.repo->isInstalled(VoicePack::Light));
        EXPECT_TRUE(p.host.requests().first().header("range").isEmpty());
    }
    {
        SCOPED_TRACE("nothing installed: the codec first, then the pack");
        Packs p;
        Progress progress;
        EXPECT_EQ(p.run(VoicePack::Design, {}, &progress), QString());
        const qint64 total = p.cat().codec.bytes + p.cat().fileOf(VoicePack::Design).bytes;
        EXPECT_EQ(p.fetched(), (QStringList{p.cat().codec.name.toString(),
                                            p.cat().fileOf(VoicePack::Design).name.toString()}));
        EXPECT_EQ(progress.steps.last(), std::make_pair(total, total));
        // One report falls exactly on the border between the two files. With a codec of 1000 bytes
        // and a pack of 1137 it would be 1000 of 2137. The test that cancels before a file waits
        // for this step.
        EXPECT_TRUE(progress.steps.contains(std::make_pair(p.cat().codec.bytes, total)));
    }
    {
        SCOPED_TRACE("installed packs do nothing");
        Packs p;
        p.install(p.cat().codec);
        p.install(p.cat().fileOf(VoicePack::Natural));
        for (const VoicePackFile &f : p.cat().zonosInstalled)
            p.install(f);
        Progress progress;
        EXPECT_EQ(p.run(VoicePack::Natural, {}, &progress), QString());
        EXPECT_EQ(p.run(VoicePack::Zonos, {}, &progress), QString());
        // Nothing to do means no report at all, not one that says finished.
        EXPECT_TRUE(progress.steps.isEmpty());
        EXPECT_TRUE(p.host.requests().isEmpty());
        EXPECT_EQ(p.preparer.runs, 0);
    }
}

TEST(VoicePacks, AStalePartFileIsOverwrittenFromItsStart)
{
    Packs p;
    p.install(p.cat().codec);
    const VoicePackFile light = p.cat().fileOf(VoicePack::Light);
    FakeReply ranged = p.good(light);
    ranged.ranges = true; // a resumed request would get a 206 and fail
    p.serve(light, ranged);
    QFile stale(p.repo->pathOf(light) + u".part"_s);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // Three times too long, so if the file were opened without being emptied, old bytes would
    // remain past the new end and the size would be wrong.
    stale.write(QByteArray(light.bytes * 3, 's'));
    stale.close();
    EXPECT_EQ(p.run(VoicePack::Light), QString());
    EXPECT_EQ(p.onDisk(light), p.files.body(light));
    EXPECT_TRUE(p.partFiles().isEmpty());
}

TEST(VoicePacks, FailuresDeleteThePartFileAndKeepFinishedFiles)
{
    struct Case
    {
        const char *what;
        std::function<FakeReply(const QByteArray &body)> reply;
        std::function<QString(const VoicePackFile &)> error;
    };
    const auto status = [](int code) {
        return [code](const QByteArray &body) {
            FakeReply r;
            r.status = code;
            // A 304 carries no body in HTTP. The other codes come with the right bytes, so the
            // status alone has to make the download fail.
            r.body = code == 304 ? QByteArray() : body;
            return r;
        };
    };
    const auto fixed = [](QString text) { return [text](const VoicePackFile &) { return text; }; };
    // A negative number is counted back from the expected size, while zero or more is taken as it
    // is. For a file of 1274 bytes, size(-1) expects 1273 in the message and size(0) expects 0.
    const auto size = [](qint64 got) {
        return [got](const VoicePackFile &f) {
            return u"%1: got %2 bytes, expected %3"_s.arg(f.name).arg(got < 0 ? f.bytes + got : got).arg(f.bytes);
        };
    };
    // The cases differ in what can notice them. A body cut to its own shorter Content-Length looks
    // complete to the client, so the size check must find it. A changed byte leaves the length
    // right, so only the digest can tell.
    const Case cases[] = {
        {"206", status(206), fixed(u"HTTP 206"_s)},
        {"304", status(304), fixed(u"HTTP 304"_s)},
        {"404", status(404), fixed(u"HTTP 404"_s)},
        {"one byte short", [](const QByteArray &b) { FakeReply r; r.body = b.chopped(1); return r; }, size(-1)},
        {"empty 200", [](const QByteArray &) { return FakeReply(); }, size(0)},
        {"length that says less",
         [](const QByteArray &b) { FakeReply r; r.body = b; r.contentLength = b.size() - 10; return r; }, size(-10)},
        {"one byte changed",
         [](const QByteArray &b) { FakeReply r; r.body = b; r.body[b.size() / 2] = char(r.body[b.size() / 2] ^ 1); return r; },
         [](const VoicePackFile &f) {
             return u"%1: the download is damaged (its checksum does not match); try again."_s.arg(f.name);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Packs p;
        const VoicePackFile pack = p.cat().fileOf(VoicePack::Natural4);
        p.serve(pack, c.reply(p.files.body(pack)));
        EXPECT_EQ(p.run(VoicePack::Natural4), c.error(pack));
        EXPECT_TRUE(p.partFiles().isEmpty()) << p.partFiles().join(u' ').toStdString();
        EXPECT_FALSE(QFile::exists(p.repo->pathOf(pack)));
        EXPECT_EQ(p.onDisk(p.cat().codec), p.files.body(p.cat().codec)); // finished before, kept

        p.serve(pack, p.good(pack)); // the host mends; a retry fetches only the pack
        // Counted before the retry, so that the list can be cut down to what the retry asked for:
        // the pack, without the codec that was kept.
        const qsizetype before = p.host.requests().size();
        EXPECT_EQ(p.run(VoicePack::Natural4), QString());
        EXPECT_EQ(p.fetched().mid(before), QStringList{pack.name.toString()});
        EXPECT_TRUE(p.repo->isInstalled(VoicePack::Natural4));
    }
}

TEST(VoicePacks, ALengthThatPromisesMoreIsAFailedTransfer)
{
    Packs p;
    const VoicePackFile codec = p.cat().codec;
    FakeReply r = p.good(codec);
    // The body ends ten bytes before the promised length, so the transfer itself breaks. The
    // message is then the one for a failed download, not the one that compares sizes.
    r.contentLength = codec.bytes + 10;
    p.serve(codec, r);
    EXPECT_TRUE(p.run(VoicePack::Light).startsWith(u"Could not download “qwen-tokenizer-12hz-Q8_0.gguf.part”"_s));
    EXPECT_TRUE(p.partFiles().isEmpty());
    EXPECT_FALSE(QFile::exists(p.repo->codecPath()));
}

TEST(VoicePacks, AnEndlessBodyStopsWithinAChunkOfItsSize)
{
    Packs p;
    const VoicePackFile codec = p.cat().codec;
    FakeReply endless;
    endless.endless = true;
    p.serve(codec, endless);
    Progress progress;
    const QString error = p.run(VoicePack::Light, {}, &progress);
    const QString prefix = codec.name.toString() + u": got "_s;
    ASSERT_TRUE(error.startsWith(prefix)) << error.toStdString();
    // Reads the number out of the message: if the text after the prefix is "70000 bytes, expected
    // 1822", the part up to the first blank is 70000.
    const qint64 got = error.mid(prefix.size()).section(u' ', 0, 0).toLongLong();
    EXPECT_GT(got, codec.bytes);
    EXPECT_LT(got, codec.bytes + 4 * 1024 * 1024); // one chunk of the client, not the stream
    EXPECT_TRUE(p.partFiles().isEmpty());
    // More bytes arrive than the file should have, but the reports must still stop at the total.
    for (const auto &[done, total] : progress.steps)
        EXPECT_LE(done, total);
}

TEST(VoicePacks, RedirectsAreFollowedAndALoopEndsWithASentence)
{
    Packs p;
    p.install(p.cat().codec);
    const VoicePackFile light = p.cat().fileOf(VoicePack::Light);
    FakeReply moved;
    moved.status = 302;
    // The target has no host, so the client has to resolve it against the address it asked.
    moved.headers = {{"Location", "/elsewhere/light"}};
    p.serve(light, moved);
    p.host.script("GET", "/elsewhere/light", p.good(light));
    EXPECT_EQ(p.run(VoicePack::Light), QString());
    EXPECT_EQ(p.onDisk(light), p.files.body(light));

    FakeReply there;
    there.status = 302;
    there.headers = {{"Location", "/loop/back"}};
    p.serve(p.cat().fileOf(VoicePack::Design), there);
    FakeReply back;
    back.status = 302;
    // Leads back to the pack's own path. The two replies now point at each other, and only the
    // client's limit on redirects ends the run.
    back.headers = {{"Location", Packs::pathOf(p.cat().fileOf(VoicePack::Design), false)}};
    p.host.script("GET", "/loop/back", back);
    const QString error = p.run(VoicePack::Design);
    EXPECT_EQ(error, u"Could not download “qwen-talker-1.7b-voicedesign-Q8_0.gguf.part”; check the connection and "
                     u"try again (Too many redirects)."_s);
    EXPECT_TRUE(p.partFiles().isEmpty());
}

TEST(VoicePacks, AStalledTransferFailsAsANetworkFailure)
{
    // The short limit keeps the test quick and comes back in the message below, where 300 ms reads
    // as 0.3 s.
    Packs p(true, std::chrono::milliseconds(300));
    const VoicePackFile codec = p.cat().codec;
    FakeReply stall = p.good(codec);
    // Some data comes first, so this covers silence in the middle of a body and not a host that
    // never answers.
    stall.stallAfter = 100;
    p.serve(codec, stall);
    EXPECT_EQ(p.run(VoicePack::Light), u"Could not download “qwen-tokenizer-12hz-Q8_0.gguf.part”; check the "
                                       u"connection and try again (no data came for 0.3 s)."_s);
    EXPECT_TRUE(p.partFiles().isEmpty());
}

TEST(VoicePacks, AFolderThatIsAFileFails)
{
    Packs p;
    // Only the parent folder is made. A plain file then takes the path of the models folder, so
    // that folder cannot be created.
    QDir().mkpath(p.dir.filePath(u"voices"_s));
    QFile blocker(p.repo->dir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(p.run(VoicePack::Light).startsWith(u"Could not make the folder"_s));
    // The folder is made before the host is asked for anything.
    EXPECT_TRUE(p.host.requests().isEmpty());

    // A folder in place of the part file: the write fails and nothing is left.
    Packs q;
    QDir().mkpath(q.repo->codecPath() + u".part"_s);
    EXPECT_TRUE(q.run(VoicePack::Light).startsWith(u"Could not write"_s));
}

TEST(VoicePacks, CancellingLeavesNoPartFile)
{
    struct Case
    {
        const char *what;
        VoicePack pack;
        // Cancels from the progress reports.
        std::function<bool(const Packs &, qint64 done, qint64 total)> cancelAt;
    };
    // The first and the last case need a report that lands exactly on a border: the end of the
    // codec, and the end of the ZONOS3 downloads, when the decoder's share of the total is still
    // open.
    const Case cases[] = {
        {"before a file", VoicePack::Design,
         [](const Packs &p, qint64 done, qint64) { return done == p.cat().codec.bytes; }},
        {"inside a file", VoicePack::Design, [](const Packs &, qint64 done, qint64) { return done > 0; }},
        {"before the decoder", VoicePack::Zonos,
         [](const Packs &p, qint64 done, qint64) { return done == p.cat().downloadBytes(VoicePack::Zonos); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Packs p;
        // Bodies in small pieces, so that a cancel lands inside one.
        for (const VoicePackFile &f : {p.cat().codec, p.cat().fileOf(VoicePack::Design)}) {
            FakeReply slow = p.good(f);
            slow.dripBytes = 100;
            slow.dripMs = 2;
            p.serve(f, slow);
        }
        // run() takes the token by value, so a cancel on this one has to reach the copies for the
        // download to stop.
        ai::CancelToken token;
        EXPECT_EQ(p.run(c.pack, token, nullptr,
                        [&](qint64 done, qint64 total) {
                            if (c.cancelAt(p, done, total))
                                token.cancel();
                        }),
                  u"cancelled"_s);
        EXPECT_TRUE(p.partFiles().isEmpty()) << p.partFiles().join(u' ').toStdString();
        // This matters for the ZONOS3 case: its files have all arrived, yet the cancel must take
        // effect before the preparer starts.
        EXPECT_EQ(p.preparer.runs, 0);
    }
}

TEST(VoicePacks, TheZonosDecoderStep)
{
    {
        SCOPED_TRACE("no preparer");
        Packs p(false);
        EXPECT_EQ(p.run(VoicePack::Zonos), u"state: ZONOS3 isn’t in this build."_s);
        // The refusal comes before the first request, since the files could not be completed
        // without a preparer.
        EXPECT_TRUE(p.host.requests().isEmpty());
    }
    const auto zonos = [](const Packs &p, int i) { return p.cat().zonosDownload[i]; };
    {
        SCOPED_TRACE("progress weighted by a tenth of the download");
        Packs p;
        Progress progress;
        EXPECT_EQ(p.run(VoicePack::Zonos, {}, &progress), QString());
        const qint64 sum = p.cat().downloadBytes(VoicePack::Zonos);
        const qint64 extra = sum / 10;
        const qint64 total = sum + extra;
        // The last five reports are the end of the download, the preparer's -0.5, 0.5 and 2.0 held
        // between 0 and 1, and the finish. With a sum of 6010 the extra is 601 and the total 6611,
        // so the middle step adds (601 + 1) / 2 = 301, which is 300.5 rounded up.
        const QList<std::pair<qint64, qint64>> tail = progress.steps.mid(progress.steps.size() - 5);
        const QList<std::pair<qint64, qint64>> expected = {
            {sum, total}, {sum, total}, {sum + (extra + 1) / 2, total}, {total, total}, {total, total}};
        EXPECT_EQ(tail, expected);
        EXPECT_TRUE(p.repo->isInstalled(VoicePack::Zonos));
        EXPECT_FALSE(QFile::exists(p.repo->pathOf(zonos(p, 2)))); // the source is gone
    }
    {
        SCOPED_TRACE("only the preparation left weighs one");
        Packs p;
        // With all the downloads in place, a tenth of what is left to fetch would be zero. The
        // preparation then weighs one, so the total is never 0.
        for (int i = 0; i < 3; ++i)
            p.install(zonos(p, i));
        Progress progress;
        EXPECT_EQ(p.run(VoicePack::Zonos, {}, &progress), QString());
        EXPECT_TRUE(p.host.requests().isEmpty());
        EXPECT_EQ(progress.steps.last(), std::make_pair(qint64(1), qint64(1)));
        EXPECT_EQ(p.preparer.runs, 1);
    }
    {
        SCOPED_TRACE("wrong size");
        Packs p;
        p.preparer.output = Preparer::Output::Wrong;
        EXPECT_EQ(p.run(VoicePack::Zonos), u"The voice decoder came out the wrong size"_s);
        // The output of the wrong size is gone while its source stays, so a retry can prepare
        // again without a download.
        EXPECT_FALSE(QFile::exists(p.repo->pathOf(p.cat().zonosInstalled[2])));
        EXPECT_TRUE(QFile::exists(p.repo->pathOf(zonos(p, 2))));
    }
    {
        SCOPED_TRACE("a failing preparation keeps the source; the retry only prepares");
        Packs p;
        p.preparer.output = Preparer::Output::Fails;
        EXPECT_EQ(p.run(VoicePack::Zonos), u"The decoder could not be prepared."_s);
        EXPECT_EQ(p.onDisk(zonos(p, 2)), p.files.body(zonos(p, 2)));
        const qsizetype before = p.host.requests().size();
        p.preparer.output = Preparer::Output::Right;
        EXPECT_EQ(p.run(VoicePack::Zonos), QString());
        // The retry used the source that the failed run had kept.
        EXPECT_EQ(p.host.requests().size(), before);
        EXPECT_TRUE(p.repo->isInstalled(VoicePack::Zonos));
    }
}

TEST(VoicePacks, DeletingPacks)
{
    Packs p;
    const auto remove = [&](VoicePack pack) { QCoro::waitFor(p.repo->remove(pack)); };
    p.install(p.cat().codec);
    p.install(p.cat().fileOf(VoicePack::Natural));
    p.install(p.cat().fileOf(VoicePack::Light));
    remove(VoicePack::Natural);
    EXPECT_FALSE(QFile::exists(p.repo->pathOf(p.cat().fileOf(VoicePack::Natural))));
    EXPECT_TRUE(QFile::exists(p.repo->codecPath())); // "light" still reads with it
    remove(VoicePack::Light);
    // No pack that reads with the codec is left, so it went together with the last one.
    EXPECT_FALSE(QFile::exists(p.repo->codecPath()));

    for (const VoicePackFile &f : p.cat().zonosInstalled)
        p.install(f);
    // The decoder's source and a part file are what an unfinished run can leave behind. Both must
    // go too, or the folder could not disappear.
    p.install(p.cat().zonosDownload[2]);
    QFile part(p.repo->pathOf(p.cat().zonosDownload[0]) + u".part"_s);
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.close();
    remove(VoicePack::Zonos);
    EXPECT_FALSE(QFileInfo::exists(p.repo->zonosDir()));
    remove(VoicePack::Zonos); // nothing there: nothing happens
}

TEST(VoicePacks, ProgressNeverRunsBackwardsOrPastTheTotal)
{
    // The fixed seed gives the same piece sizes and delays on each run, so a failure can be
    // repeated.
    QRandomGenerator random(74);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Packs p;
        for (const VoicePackFile &f : p.cat().zonosDownload) {
            FakeReply r = p.good(f);
            // bounded(900) gives 0 to 899, and the 1 added keeps a piece from being empty.
            r.dripBytes = 1 + int(random.bounded(900));
            r.dripMs = int(random.bounded(3));
            p.serve(f, r);
        }
        // Odd rounds start with one file in place, so the rules are also tested on a smaller
        // total.
        if (round % 2)
            p.install(p.cat().zonosDownload[1]);
        Progress progress;
        EXPECT_EQ(p.run(VoicePack::Zonos, {}, &progress), QString());
        ASSERT_FALSE(progress.steps.isEmpty());
        // The first report fixes the total for the whole run. It has to include the decoder's
        // share from the start, or it would jump when the preparation begins.
        const qint64 total = progress.steps.first().second;
        qint64 last = 0;
        for (const auto &[done, t] : progress.steps) {
            EXPECT_EQ(t, total);
            EXPECT_GE(done, last);
            EXPECT_LE(done, total);
            last = done;
        }
        EXPECT_EQ(last, total);
    }
}

namespace {

// Runs the download child to its end while this process serves it; its
// "key value" lines.
QHash<QString, QString> runChild(const QStringList &arguments, int timeoutMs)
{
    QProcess child;
    child.start(QStringLiteral(DOWNLOAD_CHILD), arguments);
    // Running a loop keeps this thread handling events while the child works, so that the host in
    // this process can go on answering.
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // If the child ended during waitForStarted(), its finished signal reached a loop that was not
    // running yet, and exec() would then sit there until the timeout. The check of the state
    // avoids that.
    if (child.waitForStarted() && child.state() != QProcess::NotRunning)
        loop.exec();
    // The time ran out. The child is killed and waited for so that it does not outlive the test,
    // and what it printed so far is still read.
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        ADD_FAILURE() << "the child did not finish";
    }
    QHash<QString, QString> values;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        // Splits at the first blank only, so a value may hold blanks itself: "error Could not
        // write" gives the key error and the value "Could not write". Lines with no blank, or with
        // one at the start, are skipped.
        const qsizetype blank = line.indexOf(' ');
        if (blank > 0)
            values.insert(QString::fromUtf8(line.first(blank)), QString::fromUtf8(line.sliced(blank + 1)));
    }
    return values;
}

} // namespace

TEST(VoicePacks, ATwoGigabyteBodyStreamsInLittleMemory)
{
    TOLVI_SKIP_MEMORY_BOUND_UNDER_SANITIZER();
    FakeProvider host;
    FakeReply big;
    big.patternBytes = 2'000'000'000;
    host.script("GET", "/big.gguf", big);
    const QHash<QString, QString> out =
        runChild({u"download"_s, host.base().toString() + u"/big.gguf"_s, u"/dev/null"_s}, 100'000);
    // A key that was never printed reads as empty too, so it is the byte count below that shows
    // the whole body came through.
    EXPECT_EQ(out.value(u"error"_s), QString());
    EXPECT_EQ(out.value(u"bytes"_s), u"2000000000"_s);
    // The difference leaves out what the child had already used before the download.
    const qint64 grewKb = out.value(u"hwm-after"_s).toLongLong() - out.value(u"hwm-before"_s).toLongLong();
    // The child's reader pauses now and then, so a reply whose read buffer
    // is not bounded grows by nearly the whole body (1.7 to 1.9 GB here) on
    // every run. A bounded one grows by 6 to 9 MB, idle or beside a CPU hog;
    // once, under a loaded suite, the peak reached 37 MB: far from following
    // the body, and the size of what malloc can hold back while Qt's network
    // thread allocates its blocks in an arena of its own and this thread
    // frees them. The bound sits well above that and far below the fault.
    EXPECT_LT(grewKb, 96 * 1024) << "peak RSS grew by " << grewKb << " kB";
    std::printf("peak RSS grew by %lld kB over 2 GB in %s s\n", grewKb, qPrintable(out.value(u"seconds"_s)));
    RecordProperty("peak_rss_growth_kb", int(grewKb));
}

TEST(VoicePacks, ADiskThatFillsFailsAndLeavesNoPartFile)
{
    QTemporaryDir root;
    FakeProvider host;
    FakeReply codec;
    codec.patternBytes = 1'000'000;
    // pathOf() looks only at the file's name, so the entry of the real table serves here although
    // the body is a million bytes of pattern.
    host.script("GET", Packs::pathOf(qwenCodecFile, false), codec);
    const QHash<QString, QString> out =
        runChild({u"packs"_s, root.path(), host.base().toString(), u"100000"_s, u"1000000"_s}, 60'000);
    EXPECT_TRUE(out.value(u"error"_s).startsWith(u"Could not write"_s)) << out.value(u"error"_s).toStdString();
    EXPECT_EQ(out.value(u"parts"_s), u"0"_s);
}
