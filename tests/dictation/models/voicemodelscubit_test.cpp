// The models holder over a real repository, a loopback model host and a real
// preferences file.
#include "modelhost.h"

#include "dictation/dictationengine.h"
#include "dictation/voicemodelscubit.h"

#include "data/awaiting.h"
#include "testsupport.h"
#include "voices/desktopvoicehost.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::dictation;
using test::ModelHost;
using testsupport::FakeReply;

namespace {

// A voice host that knows the free space.
class FreeSpaceHost : public voices::DesktopVoiceHost
{
public:
    // Set by a test before load; an empty value stands for a free space that could not be found
    // out.
    std::optional<qint64> free;

    // Replaces the query of the real disk, whose answer would make the storage checks depend on
    // the machine.
    QCoro::Task<std::optional<qint64>> freeBytes() override
    {
        const std::optional<qint64> answer = free;
        co_return answer;
    }
};

// Owns everything a cubit test needs. The order of the members matters: the cubit refers to the
// repository in m and to the host, and the listener writes into seen, so each is declared after
// what it uses and destroyed before it. The listener also holds this, so a Holder has to stay
// where it was built.
struct Holder
{
    explicit Holder(QList<MoonshineModel> catalogue = test::smallCatalogue(),
                    std::optional<QString> root = std::nullopt)
        : m(std::move(catalogue), std::move(root))
    {
    }

    ModelHost m;
    FreeSpaceHost host;
    VoiceModelsCubit cubit{*m.repo, host};
    QList<VoiceModelsState> seen;
    // Collects each state put after construction. Tests clear the list just before the call they
    // examine, so that its first entry belongs to that call.
    Subscription watching = cubit.listen([this](const VoiceModelsState &s) { seen.append(s); });

    void load() { test::await(cubit.load()); }
    const ModelEntry &entry(QStringView id) const { return cubit.state().entry(id); }
    // Reads the preferences file with the jq program, so a test sees what reached the disk and not
    // what the store holds in memory. The -c option prints on one line, for example [null,true].
    QString jq(const QString &filter) const
    {
        return test::runIn(m.home.path(), u"jq"_s, {u"-c"_s, filter, m.preferences->path()});
    }
};

// A reply that takes a while: the body in pieces of 100 bytes, one every 10 ms.
FakeReply slow(const QByteArray &body)
{
    // A file of the small catalogue has at least 1000 bytes, so it takes ten pieces or more, about
    // 100 ms, long enough for a test to act in the middle of it.
    FakeReply r;
    r.body = body;
    r.dripBytes = 100;
    r.dripMs = 10;
    return r;
}

// Everything except the model keeps its default, so comparing an entry with this also shows that
// its received bytes, size on disk and error were reset.
ModelEntry absent(const MoonshineModel &model)
{
    ModelEntry e;
    e.model = model;
    return e;
}

std::optional<QString> idOf(const std::optional<MoonshineModel> &model)
{
    return model ? std::optional<QString>(model->id) : std::nullopt;
}

} // namespace

TEST(VoiceModelsCubit, LoadReadsTheDiskAndTheStoredChoice)
{
    struct Case
    {
        const char *name;
        std::optional<QString> stored;
        QStringList installed;
        QString selected;
        // Chosen is the stored id if the table has it, and selected falls back to "small" without
        // one. Active is an installed model: the chosen one if possible, else another. Automatic
        // ignores the choice, and engineChosen needs the choice to be installed. With "small"
        // chosen but just "tiny" on disk, selected and chosen are "small", active is "tiny",
        // automatic is "moonshine-tiny" and engineChosen is empty.
        std::optional<QString> chosen, active, automatic, engineChosen;
    };
    const Case cases[] = {
        {"a stored id outside the table", u"medium"_s, {}, u"small"_s, {}, {}, {}, {}},
        {"only tiny installed", {}, {u"tiny"_s}, u"small"_s, {}, u"tiny"_s, u"moonshine-tiny"_s, {}},
        {"both installed, tiny chosen", u"tiny"_s, {u"small"_s, u"tiny"_s}, u"tiny"_s, u"tiny"_s, u"tiny"_s,
         u"moonshine-small"_s, u"moonshine-tiny"_s},
        {"the chosen model is not installed", u"small"_s, {u"tiny"_s}, u"small"_s, u"small"_s, u"tiny"_s,
         u"moonshine-tiny"_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The real table can be used because fill makes sparse files; no large model is written.
        Holder h(moonshineModels());
        // The cubit already exists at this point, so the choice and the files count only because
        // load comes after them.
        h.m.preferences->write(data::PreferencesStore::Changes()
                                   .setOrRemove(VoiceModelsRepository::selectedKey.toString(), c.stored)
                                   .setBool(VoiceModelsRepository::useSystemKey.toString(), true));
        for (const QString &id : c.installed)
            ModelHost::fill(h.m.repo->dirFor(h.m.model(id)), h.m.model(id).files);
        EXPECT_FALSE(h.cubit.state().loaded);
        h.load();

        const VoiceModelsState &s = h.cubit.state();
        EXPECT_TRUE(s.loaded);
        ASSERT_EQ(s.entries.size(), 2);
        EXPECT_EQ(s.entries[0].model.id, u"small"_s);
        for (const ModelEntry &e : s.entries) {
            const bool on = c.installed.contains(e.model.id);
            EXPECT_EQ(e.status, on ? ModelStatus::Installed : ModelStatus::Absent);
            // A model found on disk reports its full size as received, though nothing was fetched,
            // so its progress agrees with its status.
            EXPECT_EQ(e.received, on ? e.model.downloadBytes() : 0);
            EXPECT_EQ(e.bytesOnDisk, on ? e.model.downloadBytes() : 0);
        }
        EXPECT_EQ(s.selectedId, c.selected);
        EXPECT_EQ(s.chosenId, c.chosen);
        EXPECT_EQ(idOf(s.activeModel()), c.active);
        EXPECT_EQ(s.engineAutomatic(), c.automatic);
        EXPECT_EQ(s.engineChosen(), c.engineChosen);
        EXPECT_TRUE(s.useSystemVoice);
    }
}

TEST(VoiceModelsCubit, StorageIsLowBelowTheModelAndTwoHundredMebibytes)
{
    // 300 MiB lies between the two needs: "small" wants about 213.7 + 200 and is short of space,
    // "tiny" wants about 74.1 + 200 and fits. An unknown free space counts as low for neither, so
    // a failed query blocks no download.
    for (const std::optional<qint64> free : {std::optional<qint64>(qint64(300) << 20), std::optional<qint64>()}) {
        Holder h(moonshineModels());
        h.host.free = free;
        h.load();
        const VoiceModelsState &s = h.cubit.state();
        EXPECT_EQ(s.freeBytes, free);
        EXPECT_EQ(s.storageLow(h.m.model(u"small")), free.has_value()); // about 413.7 MiB wanted
        EXPECT_FALSE(s.storageLow(h.m.model(u"tiny")));                 // about 274.1 MiB wanted
    }
}

TEST(VoiceModelsCubit, ChooseEngineStoresTheChoice)
{
    struct Case
    {
        std::optional<QString> engine;
        QString stored; // [voiceModel, voiceUseSystem] as jq prints it
        std::optional<QString> chosen;
        QString selected;
        bool system;
    };
    // Each case starts with "small" stored and the system voice on. The system engine and the
    // automatic choice both drop the stored model and differ in the flag alone. The last row gives
    // a model id where an engine id is needed, "tiny" for "moonshine-tiny", and leaves the start
    // values as they were.
    const Case cases[] = {
        {u"system-recogniser"_s, u"[null,true]"_s, {}, u"small"_s, true},
        {std::nullopt, u"[null,false]"_s, {}, u"small"_s, false},
        {u"moonshine-tiny"_s, uR"(["tiny",false])"_s, u"tiny"_s, u"tiny"_s, false},
        // Not an engine of the table: nothing changes.
        {u"moonshine-medium"_s, uR"(["small",true])"_s, u"small"_s, u"small"_s, true},
        {u"tiny"_s, uR"(["small",true])"_s, u"small"_s, u"small"_s, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.engine.value_or(u"(automatic)"_s).toStdString());
        Holder h;
        h.m.preferences->write(data::PreferencesStore::Changes()
                                   .setString(VoiceModelsRepository::selectedKey.toString(), u"small"_s)
                                   .setBool(VoiceModelsRepository::useSystemKey.toString(), true));
        h.load();
        h.cubit.chooseEngine(c.engine);
        // Both the file and the state are checked: a choice kept just in the state would be lost
        // at the next start, and one kept just in the file would not show yet.
        EXPECT_EQ(h.jq(u"[.voiceModel, .voiceUseSystem]"_s), c.stored);
        EXPECT_EQ(h.cubit.state().chosenId, c.chosen);
        EXPECT_EQ(h.cubit.state().selectedId, c.selected);
        EXPECT_EQ(h.cubit.state().useSystemVoice, c.system);
    }

    Holder h;
    h.load();
    // Without a prior choice, the flag can be set on its own.
    h.cubit.setUseSystemVoice(true);
    EXPECT_EQ(h.jq(u".voiceUseSystem"_s), u"true"_s);
    EXPECT_TRUE(h.cubit.state().useSystemVoice);
}

TEST(VoiceModelsCubit, ADownloadInstallsTheModel)
{
    Holder h;
    h.host.free = 123456789;
    h.load();
    const MoonshineModel &tiny = h.m.model(u"tiny");
    h.m.serve(tiny);
    // Drops the states put by load, so that first() below is the first one of the download.
    h.seen.clear();
    test::await(h.cubit.download(u"tiny"_s));

    ASSERT_FALSE(h.seen.isEmpty());
    const ModelEntry &first = h.seen.first().entry(u"tiny");
    // The start is announced before any byte arrives, so a listener can show the download at once.
    EXPECT_EQ(first.status, ModelStatus::Downloading);
    EXPECT_EQ(first.received, 0);
    const ModelEntry &done = h.entry(u"tiny");
    EXPECT_EQ(done.status, ModelStatus::Installed);
    EXPECT_EQ(done.received, tiny.downloadBytes());
    EXPECT_EQ(done.bytesOnDisk, tiny.downloadBytes());
    EXPECT_DOUBLE_EQ(done.progress(), 1.0);
    EXPECT_EQ(h.cubit.state().freeBytes, 123456789);
    EXPECT_FALSE(h.cubit.isDownloading(u"tiny"_s));
    EXPECT_EQ(h.entry(u"small").status, ModelStatus::Absent);

    // An id outside the table does nothing.
    const qsizetype states = h.seen.size();
    test::await(h.cubit.download(u"medium"_s));
    EXPECT_EQ(h.seen.size(), states);
}

TEST(VoiceModelsCubit, OneDownloadPerModelAndADeleteDuringItLeavesItAbsent)
{
    Holder h;
    h.load();
    const MoonshineModel &tiny = h.m.model(u"tiny");
    h.m.serve(tiny);
    // Slows the first file so that the second call and the delete both fall within the running
    // transfer.
    h.m.host.replace("GET", ModelHost::path(tiny, tiny.files[0]), slow(h.m.body(tiny.files[0])));
    // Makes the choice explicit, so that the end of the test can see the delete forget it.
    h.cubit.chooseEngine(EngineIds::moonshine(u"tiny"_s));

    // A QCoro task starts running when it is called. It is kept and not awaited, and goes on
    // whenever waitUntil lets the event loop run.
    QCoro::Task<void> running = h.cubit.download(u"tiny"_s);
    ASSERT_TRUE(test::waitUntil([&] { return h.m.requestsFor(tiny, tiny.files[0]) == 1; }));
    EXPECT_TRUE(h.cubit.isDownloading(u"tiny"_s));
    const qsizetype states = h.seen.size();
    test::await(h.cubit.download(u"tiny"_s)); // already running: nothing
    // The second call returns without putting a state, so the progress of the first is not set
    // back to zero.
    EXPECT_EQ(h.seen.size(), states);

    test::await(h.cubit.remove(u"tiny"_s));
    EXPECT_EQ(h.entry(u"tiny").status, ModelStatus::Absent);
    // The stopped download may still be winding up when remove returns. The entry and the folders
    // are checked after its end, because that is when a late result could overwrite the absent
    // state or bring a folder back.
    ASSERT_TRUE(test::waitUntil([&] { return !h.cubit.isDownloading(u"tiny"_s); }));
    EXPECT_EQ(h.entry(u"tiny"), absent(tiny));
    EXPECT_FALSE(QFileInfo::exists(h.m.repo->dirFor(tiny)));
    EXPECT_FALSE(QFileInfo::exists(h.m.repo->stagingDirFor(tiny)));
    // One request in all for the first file: the second call sent none. With none for the next
    // file, the delete really stopped the run.
    EXPECT_EQ(h.m.requestsFor(tiny, tiny.files[0]), 1);
    EXPECT_EQ(h.m.requestsFor(tiny, tiny.files[1]), 0);
    // The explicit choice of the deleted model is forgotten.
    EXPECT_EQ(h.cubit.state().chosenId, std::nullopt);
    EXPECT_EQ(h.cubit.state().selectedId, u"small"_s);
    EXPECT_EQ(h.jq(u".voiceModel"_s), u"null"_s);
}

TEST(VoiceModelsCubit, ProgressIsPutAtMostOncePerPercent)
{
    // The real entry is cut down to a single file of 100,000 bytes, so that a percent is exactly
    // 1000 bytes.
    QList<MoonshineModel> one = {moonshineModels().at(0)};
    QByteArray body = testsupport::FakeProvider::pattern(0, 100'000);
    // The digest is that of the served body; with another one the download would fail at the end
    // and not install.
    one[0].files = {{u"encoder.ort"_s, 100'000,
                     QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex())}};
    Holder h(one);
    h.load();
    FakeReply drip;
    drip.body = body;
    // Pieces of 100 bytes are 0.1 % each, about 1000 in all. Passing each one on would put some
    // ten states per percent and break the upper bound below.
    drip.dripBytes = 100;
    drip.dripMs = 1;
    h.m.host.replace("GET", ModelHost::path(one[0], one[0].files[0]), drip);
    h.seen.clear();
    test::await(h.cubit.download(u"small"_s));

    // Counts just the states that show "small" as downloading, which leaves out the final one.
    int puts = 0;
    for (const VoiceModelsState &s : h.seen)
        puts += s.entry(u"small").status == ModelStatus::Downloading ? 1 : 0;
    EXPECT_LE(puts, 1 + 101); // the start, then 0 % to 100 %
    EXPECT_GE(puts, 20);      // the bar did move along the way
    EXPECT_EQ(h.entry(u"small").status, ModelStatus::Installed);
}

TEST(VoiceModelsCubit, AFailedDownloadSaysWhatKindOfFailureItWas)
{
    struct Case
    {
        const char *name;
        // Called after serve, so that its bad reply replaces a good one. It is empty where the
        // root alone is enough to make the download fail.
        std::function<void(Holder &, const MoonshineModel &)> spoil;
        QString text;
        // Takes the place of the models folder inside the temporary home.
        std::optional<QString> root = {};
    };
    const Case cases[] = {
        {"the host answers 404",
         [](Holder &h, const MoonshineModel &model) {
             FakeReply missing;
             missing.status = 404;
             missing.body = "Not Found";
             // The fourth file is missing, so the failure comes after three files have finished.
             h.m.host.replace("GET", ModelHost::path(model, model.files[3]), missing);
         },
         VoiceModelsCubit::connectionFailure()},
        {"the connection drops",
         [](Holder &h, const MoonshineModel &model) {
             FakeReply reset;
             reset.reset = true;
             h.m.host.replace("GET", ModelHost::path(model, model.files[0]), reset);
         },
         VoiceModelsCubit::connectionFailure()},
        {"a read-only models root",
         [](Holder &h, const MoonshineModel &) {
             const QString root = h.m.repo->root();
             ASSERT_TRUE(QDir().mkpath(root));
             // Without the write permission the folder can be entered and read, but nothing can be
             // created in it.
             ASSERT_TRUE(QFile::setPermissions(root, QFile::ReadOwner | QFile::ExeOwner));
         },
         VoiceModelsCubit::savingFailure()},
        // Permissions do not stop root (as the tests run in CI), a file
        // system that is read-only for everyone does.
        {"a models root on a read-only file system", {}, VoiceModelsCubit::savingFailure(),
         u"/proc/tolvi/models"_s},
        {"a file where the models folder belongs",
         [](Holder &h, const MoonshineModel &) {
             QFile blocker(h.m.repo->root());
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         VoiceModelsCubit::savingFailure()},
        {"a damaged file",
         [](Holder &h, const MoonshineModel &model) {
             FakeReply changed;
             changed.body = h.m.body(model.files[1]);
             // One flipped bit keeps the length right, so the checksum is what fails. That is
             // neither a connection nor a saving problem, hence the third text.
             changed.body[0] = char(changed.body[0] ^ 0x40);
             h.m.host.replace("GET", ModelHost::path(model, model.files[1]), changed);
         },
         VoiceModelsCubit::otherFailure()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The string_view compares the characters; comparing the two pointers would not be
        // reliable.
        if (geteuid() == 0 && c.spoil && std::string_view(c.name) == "a read-only models root")
            continue; // the next row stands in for it
        Holder h(test::smallCatalogue(), c.root);
        h.load();
        const MoonshineModel &tiny = h.m.model(u"tiny");
        h.m.serve(tiny);
        if (c.spoil)
            c.spoil(h, tiny);
        test::await(h.cubit.download(u"tiny"_s));
        EXPECT_EQ(h.entry(u"tiny").status, ModelStatus::Failed);
        EXPECT_EQ(h.entry(u"tiny").error, c.text);
        EXPECT_FALSE(h.cubit.isDownloading(u"tiny"_s));
        // The special root cannot be repaired, so the retry below is left out for it.
        if (c.root)
            continue;
        // Gives the folder its write permission back, both for the retry and so that the temporary
        // home can be deleted at the end.
        QFile::setPermissions(h.m.repo->root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // The next download clears the failure.
        if (QFileInfo(h.m.repo->root()).isFile())
            QFile::remove(h.m.repo->root());
        // Puts the good replies back in place of the spoiled one.
        h.m.serve(tiny);
        h.seen.clear();
        test::await(h.cubit.download(u"tiny"_s));
        ASSERT_FALSE(h.seen.isEmpty());
        // The error must be gone from the first state of the retry, not just from its last, or the
        // old text would stand beside a running download.
        EXPECT_EQ(h.seen.first().entry(u"tiny").error, std::nullopt);
        EXPECT_EQ(h.entry(u"tiny").status, ModelStatus::Installed);
    }
}

TEST(VoiceModelsCubit, CancelEndsAbsentAndKeepsTheFinishedFiles)
{
    Holder h;
    h.load();
    const MoonshineModel &tiny = h.m.model(u"tiny");
    h.m.serve(tiny);
    // The third file is slow, so the cancel comes while two files are finished and one is under
    // way.
    h.m.host.replace("GET", ModelHost::path(tiny, tiny.files[2]), slow(h.m.body(tiny.files[2])));
    QCoro::Task<void> running = h.cubit.download(u"tiny"_s);
    // More bytes than the first two files hold means that part of the third has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return h.entry(u"tiny").received > tiny.files[0].bytes + tiny.files[1].bytes; }));
    h.cubit.cancel(u"tiny"_s);
    // The download ends some time after cancel returns, so the test has to let the event loop run
    // before it looks.
    ASSERT_TRUE(test::waitUntil([&] { return !h.cubit.isDownloading(u"tiny"_s); }));
    // The entry goes back to zero received bytes although two files stay in staging for a later
    // download to take up.
    EXPECT_EQ(h.entry(u"tiny"), absent(tiny));
    EXPECT_EQ(QDir(h.m.repo->stagingDirFor(tiny)).entryList(QDir::Files),
              (QStringList{u"adapter.ort"_s, u"cross_kv.ort"_s}));
}

TEST(VoiceModelsCubit, NothingIsEmittedAfterClose)
{
    Holder h;
    h.load();
    const MoonshineModel &tiny = h.m.model(u"tiny");
    const MoonshineModel &small = h.m.model(u"small");
    h.m.serve(tiny);
    h.m.serve(small);
    // Both first files are slow, so that two transfers are open when the cubit closes.
    h.m.host.replace("GET", ModelHost::path(tiny, tiny.files[0]), slow(h.m.body(tiny.files[0])));
    h.m.host.replace("GET", ModelHost::path(small, small.files[0]), slow(h.m.body(small.files[0])));
    QCoro::Task<void> first = h.cubit.download(u"tiny"_s);
    QCoro::Task<void> second = h.cubit.download(u"small"_s);
    ASSERT_TRUE(test::waitUntil([&] { return h.entry(u"tiny").received > 0 && h.entry(u"small").received > 0; }));

    int after = 0;
    // Joins late, to count just what comes after this point. The final count of 0 also means that
    // listen does not itself report the current state.
    const Subscription late = h.cubit.listen([&](const VoiceModelsState &) { ++after; });
    // A copy, so that the comparison at the end has the state from before the close.
    const VoiceModelsState last = h.cubit.state();
    h.cubit.close();
    // True at once after close, without the wait that a cancel needs.
    EXPECT_FALSE(h.cubit.isDownloading(u"tiny"_s));
    EXPECT_FALSE(h.cubit.isDownloading(u"small"_s));
    // The first file of "small" has 1000 bytes and would take about 100 ms, so a transfer that had
    // not been stopped would have moved on and shown itself by now.
    QTest::qWait(400);
    // Calls on a closed cubit must return without effect, and the awaited ones must still finish,
    // or the test would hang here.
    h.cubit.chooseEngine(EngineIds::moonshine(u"tiny"_s));
    test::await(h.cubit.load());
    test::await(h.cubit.download(u"tiny"_s));
    EXPECT_EQ(after, 0);
    EXPECT_EQ(h.cubit.state(), last);
    // The transfers were stopped, and nothing was put in place.
    EXPECT_EQ(h.m.requestsFor(tiny, tiny.files[1]), 0);
    // Even the download asked for after the close installed nothing.
    EXPECT_FALSE(h.m.repo->isInstalled(tiny));
}
