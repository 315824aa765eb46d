// Model downloads from a loopback host that serves the model table's paths.
#include "modelhost.h"

#include "data/awaiting.h"
#include "voices/httpmodeldownloader.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::dictation;
using test::ModelHost;
using testsupport::FakeReply;

// Failures show texts, not code units.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Steps = QList<std::pair<qint64, qint64>>;

// Runs a download to its end; the message it failed with, else empty.
QString download(ModelHost &m, const MoonshineModel &model, Steps *steps = nullptr,
                 ai::CancelToken token = ai::CancelToken(),
                 std::function<void(qint64, qint64)> also = {})
{
    // Only a UserError becomes a message. Any other exception leaves the helper and fails the
    // test, so an unexpected kind of error cannot pass for an expected text.
    try {
        test::await(m.repo->download(model, token, [&](qint64 done, qint64 total) {
            if (steps)
                steps->append({done, total});
            // Runs after the step is recorded, so a callback that cancels the token still leaves
            // the step that made it do so in the list.
            if (also)
                also(done, total);
        }));
    } catch (const UserError &e) {
        return e.message();
    }
    return {};
}

QStringList filesIn(const QString &folder)
{
    // Folders and hidden entries are listed too, so that a forgotten part file or subfolder fails
    // the comparison. A folder that does not exist gives an empty list, the same as an empty one.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

QStringList namesOf(const QList<MoonshineModelFile> &files)
{
    QStringList names;
    for (const MoonshineModelFile &f : files)
        names.append(f.name);
    // Sorted as filesIn sorts, since the table's order is not the order of a folder listing.
    names.sort();
    return names;
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so a comparison with a served body fails
    // instead of stopping the test.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The real table's "small", served with pattern bodies of its sizes.
QList<MoonshineModel> realSmall()
{
    // Relies on "small" standing first in the table. If it did not, the tests' m.model(u"small")
    // would throw.
    return {moonshineModels().at(0)};
}

} // namespace

TEST(ModelDownload, EveryFileInTableOrderThenTheFolderInPlace)
{
    ModelHost m;
    const MoonshineModel &tiny = m.model(u"tiny");
    m.serve(tiny);
    Steps steps;
    EXPECT_EQ(download(m, tiny, &steps), QString());

    EXPECT_TRUE(m.repo->isInstalled(tiny));
    // The staging folder must be gone once the model is in place, or a later run would find two
    // copies.
    EXPECT_FALSE(QFileInfo::exists(m.repo->stagingDirFor(tiny)));
    EXPECT_EQ(filesIn(m.repo->dirFor(tiny)), namesOf(tiny.files));
    for (const MoonshineModelFile &f : tiny.files)
        EXPECT_EQ(contents(m.repo->dirFor(tiny) + u'/' + f.name), m.body(f)) << f.name.toStdString();

    ASSERT_EQ(m.host.requests().size(), tiny.files.size());
    for (int i = 0; i < tiny.files.size(); ++i) {
        // The path is spelled out here and not taken from ModelHost::path, so a mistake shared by
        // the helper and the repository would still show.
        EXPECT_EQ(m.host.requests()[i].target, "/model/tiny-streaming-en/quantized_26_08_21/" + tiny.files[i].name.toUtf8());
        EXPECT_EQ(m.host.requests()[i].header("user-agent"), voices::HttpModelDownloader::userAgent().toUtf8());
    }
    ASSERT_FALSE(steps.isEmpty());
    // The last step must reach the full size exactly. Steps may repeat a count but not go back,
    // and the total stays that of the whole model, not of the current file.
    EXPECT_EQ(steps.last(), std::make_pair(tiny.downloadBytes(), tiny.downloadBytes()));
    for (qsizetype i = 1; i < steps.size(); ++i) {
        EXPECT_LE(steps[i - 1].first, steps[i].first);
        EXPECT_EQ(steps[i].second, tiny.downloadBytes());
    }
}

TEST(ModelDownload, ACutAfterDecoderKvResumesWithTheNextFile)
{
    ModelHost m(realSmall());
    const MoonshineModel &small = m.model(u"small");
    m.serve(small, true);
    // The connection drops after a megabyte of the fourth file.
    FakeReply cut;
    // The reply announces the full size of files[3] but carries 1,000,000 bytes of it.
    cut.body = testsupport::FakeProvider::pattern(0, 1'000'000);
    cut.contentLength = small.files[3].bytes;
    // Has to follow serve, which sets a good reply for each path of the model and would put this
    // one back in order.
    m.host.replace("GET", ModelHost::path(small, small.files[3]), cut);

    // The cut fails the file either way it is seen: as a broken connection,
    // or as a body short of the file's size.
    const QString failed = download(m, small);
    EXPECT_TRUE(failed.startsWith(u"Could not download “decoder_kv_with_attention.ort.part”"_s)
                || (failed.startsWith(u"decoder_kv_with_attention.ort"_s) && failed.contains(u"expected"_s)))
        << failed.toStdString();
    const QString staging = m.repo->stagingDirFor(small);
    // The three finished files stay, and the fourth leaves no part file behind.
    EXPECT_EQ(filesIn(staging), (QStringList{u"adapter.ort"_s, u"cross_kv.ort"_s, u"decoder_kv.ort"_s}));
    const qint64 finished = small.files[0].bytes + small.files[1].bytes + small.files[2].bytes;

    // The next attempt asks first for "decoder_kv_with_attention.ort", and
    // its progress starts from the finished files. It is stopped as soon as
    // that file's bytes arrive.
    m.serve(small, true);
    // The host's request list runs on across both attempts, so the entry at this index is the
    // first request of the second one.
    const qsizetype before = m.host.requests().size();
    Steps steps;
    ai::CancelToken token;
    // The token is passed by value. The cancel in the callback reaches the running download
    // because copies of a token share their state.
    const QString stopped = download(m, small, &steps, token, [&](qint64 done, qint64) {
        if (done > finished)
            token.cancel();
    });
    EXPECT_EQ(stopped, voices::DownloadCancelled().message());
    ASSERT_GT(m.host.requests().size(), before);
    EXPECT_EQ(m.host.requests()[before].target, ModelHost::path(small, small.files[3]));
    ASSERT_GE(steps.size(), 4);
    // Each finished file is reported as one step before anything is fetched: step 0 holds the
    // first file's size, step 2 the sum of three, and step 3 is the first to include new bytes.
    EXPECT_EQ(steps[0].first, small.files[0].bytes);
    EXPECT_EQ(steps[2].first, finished);
    EXPECT_GT(steps[3].first, finished);
    // The total is the size of the whole model, including the files that were already there.
    EXPECT_EQ(steps[0].second, 224067582);
    EXPECT_EQ(filesIn(staging), (QStringList{u"adapter.ort"_s, u"cross_kv.ort"_s, u"decoder_kv.ort"_s}));
}

TEST(ModelDownload, ABodyTenBytesShortOfEncoderFailsWithTheSizes)
{
    ModelHost m(realSmall());
    const MoonshineModel &small = m.model(u"small");
    const QString staging = m.repo->stagingDirFor(small);
    // The files get their listed sizes but hold zeros. That is enough for the run to count them as
    // finished, so a resume goes by name and size and does not compute their digests again.
    ModelHost::fill(staging, small.files.mid(0, 4));
    FakeReply shortBody;
    // Ten less than the 44148576 bytes listed for files[4]. The body has the wrong digest as well,
    // but the expected message gives the sizes, so the length is judged before the checksum.
    shortBody.patternBytes = 44148566;
    m.host.replace("GET", ModelHost::path(small, small.files[4]), shortBody);

    EXPECT_EQ(download(m, small), u"encoder.ort: got 44148566 bytes, expected 44148576"_s);
    EXPECT_EQ(m.host.requests().size(), 1); // the four finished files are not asked again
    EXPECT_EQ(filesIn(staging), namesOf(small.files.mid(0, 4)));
    // The model folder appears only when the set is complete; until then the finished files wait
    // in staging.
    EXPECT_FALSE(QFileInfo::exists(m.repo->dirFor(small)));
}

TEST(ModelDownload, AnOldModelFolderIsReplacedWhole)
{
    ModelHost m;
    const MoonshineModel &tiny = m.model(u"tiny");
    const QString folder = m.repo->dirFor(tiny);
    // These files have the right names and sizes but hold zeros, so a listing alone could not tell
    // them from new ones. That is why the bytes of adapter.ort are compared at the end.
    ModelHost::fill(folder, tiny.files.mid(0, 5));
    QFile old(folder + u"/left-over.bin"_s);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    m.serve(tiny);
    EXPECT_EQ(download(m, tiny), QString());
    // An exact match of names: left-over.bin must be gone, which merging the new files into the
    // old folder would not achieve.
    EXPECT_EQ(filesIn(folder), namesOf(tiny.files));
    EXPECT_EQ(contents(folder + u"/adapter.ort"_s), m.body(tiny.files[0]));
}

TEST(ModelDownload, AStopBetweenRemovalAndRenameIsFinishedWithoutFetching)
{
    ModelHost m;
    const MoonshineModel &tiny = m.model(u"tiny");
    m.serve(tiny);
    ASSERT_EQ(download(m, tiny), QString());
    // Where a run killed after deleting the old folder leaves things: the
    // staging folder complete, no model folder.
    ASSERT_TRUE(QDir().rename(m.repo->dirFor(tiny), m.repo->stagingDirFor(tiny)));
    // A complete staging folder does not count as installed; only the model folder does.
    ASSERT_FALSE(m.repo->isInstalled(tiny));

    const qsizetype before = m.host.requests().size();
    Steps steps;
    EXPECT_EQ(download(m, tiny, &steps), QString());
    EXPECT_EQ(m.host.requests().size(), before);
    EXPECT_TRUE(m.repo->isInstalled(tiny));
    // One step for each file found complete and none for received bytes, so the last step already
    // stands at the full size.
    EXPECT_EQ(steps.size(), tiny.files.size());
    EXPECT_EQ(steps.last().first, tiny.downloadBytes());
}

TEST(ModelDownload, AnEndlessOrChangedBodyIsNeverInstalled)
{
    struct Case
    {
        const char *name;
        std::function<FakeReply(const QByteArray &body)> reply;
        // Gives the start of the expected message. The endless body is stopped at a count that is
        // not fixed, so its row ends just before the number.
        std::function<QString(const MoonshineModelFile &)> message;
    };
    const Case cases[] = {
        {"a body without end stops once it passes the size",
         [](const QByteArray &) {
             FakeReply r;
             r.endless = true;
             return r;
         },
         [](const MoonshineModelFile &f) { return f.name + u": got "_s; }},
        {"a longer body",
         [](const QByteArray &body) {
             FakeReply r;
             r.body = body + "x";
             return r;
         },
         [](const MoonshineModelFile &f) { return u"%1: got %2 bytes, expected %3"_s.arg(f.name).arg(f.bytes + 1).arg(f.bytes); }},
        {"one changed byte",
         [](const QByteArray &body) {
             FakeReply r;
             r.body = body;
             // Flips the lowest bit of the middle byte. The length stays right, so the digest is
             // the one check that can notice, and an exclusive or changes the byte whatever its
             // value was.
             r.body[r.body.size() / 2] = char(r.body[r.body.size() / 2] ^ 1);
             return r;
         },
         [](const MoonshineModelFile &f) {
             return f.name + u": the download is damaged (its checksum does not match); try again."_s;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHost m;
        const MoonshineModel &tiny = m.model(u"tiny");
        m.serve(tiny);
        // The third file is spoiled so that two finished ones stand before it, which the failure
        // must leave alone.
        const MoonshineModelFile &third = tiny.files[2];
        m.host.replace("GET", ModelHost::path(tiny, third), c.reply(m.body(third)));

        const QString failed = download(m, tiny);
        EXPECT_TRUE(failed.startsWith(c.message(third))) << failed.toStdString();
        const QString staging = m.repo->stagingDirFor(tiny);
        EXPECT_EQ(filesIn(staging), namesOf(tiny.files.mid(0, 2))); // no part left, the first two kept
        EXPECT_FALSE(m.repo->isInstalled(tiny));
    }
}

TEST(ModelDownload, FileSystemFailuresLoseNoFinishedFile)
{
    struct Case
    {
        const char *name;
        // Puts the obstacle in place before the download starts. An ASSERT that fails inside it
        // leaves the lambda but not the test.
        std::function<void(ModelHost &, const MoonshineModel &)> spoil;
        QStringList stagingAfter; // nothing: no staging folder
    };
    const Case cases[] = {
        {"the staging folder's place holds a file",
         [](ModelHost &m, const MoonshineModel &model) {
             // Opening a file does not create its parent folders, so the root has to exist first.
             QDir().mkpath(m.repo->root());
             QFile f(m.repo->stagingDirFor(model));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         {}},
        {"a folder in the place of a part file",
         [](ModelHost &m, const MoonshineModel &model) {
             ModelHost::fill(m.repo->stagingDirFor(model), model.files.mid(0, 1));
             // The inner folder x keeps the obstacle from being empty, so a plain file removal or
             // the removal of an empty folder cannot clear it.
             QDir().mkpath(m.repo->stagingDirFor(model) + u"/cross_kv.ort.part/x"_s);
         },
         {u"adapter.ort"_s, u"cross_kv.ort.part"_s}},
        {"a half-moved staging folder: a folder in the place of a file",
         [](ModelHost &m, const MoonshineModel &model) {
             ModelHost::fill(m.repo->stagingDirFor(model), model.files.mid(0, 1));
             // Here the obstacle bears the final name, so the file cannot be put in its place. The
             // expected listing has no .part entry, so nothing half done may stay either.
             QDir().mkpath(m.repo->stagingDirFor(model) + u"/cross_kv.ort/x"_s);
         },
         {u"adapter.ort"_s, u"cross_kv.ort"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHost m;
        const MoonshineModel &tiny = m.model(u"tiny");
        m.serve(tiny);
        c.spoil(m, tiny);
        // Awaits the repository directly instead of using the download helper, because the type of
        // the error matters here and the helper would reduce it to a text.
        try {
            test::await(m.repo->download(tiny, ai::CancelToken(), {}));
            ADD_FAILURE() << "downloaded";
        } catch (const voices::DownloadFileError &e) {
            EXPECT_TRUE(e.message().startsWith(u"Could not"_s)) << e.message().toStdString();
        }
        if (!c.stagingAfter.isEmpty()) {
            EXPECT_EQ(filesIn(m.repo->stagingDirFor(tiny)), c.stagingAfter);
        }
        // In the first case the staging path is itself a file, so nothing can be opened beneath it
        // and the size is 0. In the others the finished file keeps its listed size.
        EXPECT_EQ(contents(m.repo->stagingDirFor(tiny) + u"/adapter.ort"_s).size(),
                  c.stagingAfter.isEmpty() ? 0 : tiny.files[0].bytes);
        EXPECT_FALSE(m.repo->isInstalled(tiny));
    }

    // A models root that is a file.
    QTemporaryDir dir;
    QFile blocker(dir.filePath(u"models"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ModelHost m(test::smallCatalogue(), dir.filePath(u"models"_s));
    EXPECT_THROW(test::await(m.repo->download(m.model(u"tiny"), ai::CancelToken(), {})), voices::DownloadFileError);
    // The blocking file must survive: a download may not delete what stands at the root to make
    // room for its folder.
    EXPECT_TRUE(QFileInfo(dir.filePath(u"models"_s)).isFile());
}

TEST(ModelDownload, ARemoveDeletesBothFoldersAndTheHostIsASetting)
{
    ModelHost m;
    const MoonshineModel &tiny = m.model(u"tiny");
    ModelHost::fill(m.repo->dirFor(tiny), tiny.files);
    ModelHost::fill(m.repo->stagingDirFor(tiny), tiny.files.mid(0, 2));
    // A second installed model, to show that the removal touches the folders of the given model
    // alone.
    ModelHost::fill(m.repo->dirFor(m.model(u"small")), m.model(u"small").files);
    test::await(m.repo->remove(tiny));
    EXPECT_FALSE(QFileInfo::exists(m.repo->dirFor(tiny)));
    EXPECT_FALSE(QFileInfo::exists(m.repo->stagingDirFor(tiny)));
    EXPECT_TRUE(m.repo->isInstalled(m.model(u"small")));
    test::await(m.repo->remove(tiny)); // nothing left to delete is fine

    // The stored host ends in a slash, as ModelHost writes it, yet the address has a single slash
    // before "model".
    EXPECT_EQ(m.repo->sourceOf(tiny, tiny.files[0]),
              QUrl(m.host.base().toString() + u"/model/tiny-streaming-en/quantized_26_08_21/adapter.ort"_s));
    data::PreferencesStore bare(m.home.filePath(u"bare.json"_s));
    // Built with no downloader and with a preferences file that stores no host. The host falls
    // back to the default, and a download throws a StateError.
    VoiceModelsRepository unset(m.home.filePath(u"models"_s), bare);
    EXPECT_EQ(unset.modelHost(), VoiceModelsRepository::defaultModelHost);
    EXPECT_THROW(test::await(unset.download(tiny, ai::CancelToken(), {})),
                 StateError);
}
