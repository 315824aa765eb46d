#include "dictation/dictationengineregistry.h"
#include "dictation/modelrequiredengine.h"
#include "dictation/voicemodelsrepository.h"

#include "data/awaiting.h"
#include "common/preferences/preferencesstore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::dictation;

namespace {

// A dictation model folder with every file at its listed size, made sparse so
// that the 224 MB of "small" cost nothing on disk.
void installModel(const VoiceModelsRepository &repo, const MoonshineModel &model)
{
    const QString dir = repo.dirFor(model);
    // A failed ASSERT leaves only this function, so the calling test would go on with a partly
    // installed model and fail at its own checks.
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const MoonshineModelFile &f : model.files) {
        QFile file(dir + u'/' + f.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(f.bytes));
    }
}

struct Models
{
    // Declared first because the members below take their paths from it; being destroyed last, the
    // folder also outlives them.
    QTemporaryDir home;
    data::PreferencesStore preferences{home.filePath(u"preferences.json"_s)};
    VoiceModelsRepository repo{home.filePath(u"models"_s), preferences};
    // Copies of the table entries. The lookup is dereferenced unchecked, so "small" and "tiny"
    // must stay in the table.
    MoonshineModel small = *repo.byId(u"small");
    MoonshineModel tiny = *repo.byId(u"tiny");
};

// The registry the set-up makes: the placeholder, then one engine per model.
class StubEngine : public ModelRequiredEngine
{
public:
    // Only the id and a fixed state are replaced. Starting is still the placeholder's, so the
    // tests choose stubs but never start one.
    explicit StubEngine(QString id, EngineState state = EngineState::Idle) : m_id(std::move(id)), m_state(state) {}
    QString id() const override { return m_id; }
    EngineState state() const override { return m_state; }

private:
    QString m_id;
    EngineState m_state;
};

std::vector<std::unique_ptr<DictationEngine>> setUpEngines()
{
    // Filled by push_back because an initialiser list would have to copy its elements, which
    // unique_ptr forbids.
    std::vector<std::unique_ptr<DictationEngine>> engines;
    engines.push_back(std::make_unique<ModelRequiredEngine>());
    engines.push_back(std::make_unique<StubEngine>(u"moonshine-small"_s));
    engines.push_back(std::make_unique<StubEngine>(u"moonshine-tiny"_s));
    return engines;
}

} // namespace

TEST(MoonshineModel, TableSizesAndIds)
{
    Models m;
    // The total follows from the listed file sizes, so a change to any of them in the table shows
    // up here.
    EXPECT_EQ(m.small.downloadBytes(), 224067582);
    EXPECT_EQ(m.tiny.downloadBytes(), 77748675);
    EXPECT_EQ(m.small.arch, MoonshineArch::SmallStreaming);
    EXPECT_EQ(int(m.tiny.arch), 2);
    EXPECT_EQ(m.small.label, u"Moonshine Small"_s);
    EXPECT_EQ(m.repo.models().first().id, u"small"_s);
    EXPECT_FALSE(m.repo.byId(u"medium"));
    EXPECT_EQ(m.repo.dirFor(m.tiny), m.home.filePath(u"models/moonshine-tiny"_s));
    // Staging is a sibling folder with a name of its own, so files gathered there are not in the
    // folder that dirFor names.
    EXPECT_EQ(m.repo.stagingDirFor(m.tiny), m.home.filePath(u"models/.moonshine-tiny.partial"_s));
}

TEST(VoiceModelsRepository, InstalledOnlyWithEveryFileAtItsExactSize)
{
    struct Case
    {
        const char *name;
        // Receives the folder of a complete model and spoils one thing in it, so each result has a
        // single cause.
        std::function<void(const QString &dir)> damage;
        bool installed;
    };
    // The sizes are one byte off the listed ones: 7675439 for a listed 7675440, and 249975 for a
    // listed 249974. Only an exact comparison catches both.
    const Case cases[] = {
        {"complete", [](const QString &) {}, true},
        {"an extra file does not matter",
         [](const QString &dir) {
             QFile extra(dir + u"/notes.txt"_s);
             ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
             extra.write("x");
         },
         true},
        {"one byte short", [](const QString &dir) { QFile(dir + u"/encoder.ort"_s).resize(7675439); }, false},
        {"one byte long", [](const QString &dir) { QFile(dir + u"/tokenizer.bin"_s).resize(249975); }, false},
        {"a file missing", [](const QString &dir) { QFile::remove(dir + u"/streaming_config.json"_s); }, false},
        {"a folder in a file's place",
         [](const QString &dir) {
             // A folder under the right name exists, so a check for existence alone would accept
             // it.
             QFile::remove(dir + u"/adapter.ort"_s);
             QDir(dir).mkdir(u"adapter.ort"_s);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so damage done by one cannot reach the next.
        Models m;
        installModel(m.repo, m.tiny);
        c.damage(m.repo.dirFor(m.tiny));
        EXPECT_EQ(m.repo.isInstalled(m.tiny), c.installed);
        EXPECT_EQ(m.repo.installed().size(), c.installed ? 1 : 0);
        // The small model was never installed here; the files of one model must not count for
        // another.
        EXPECT_FALSE(m.repo.isInstalled(m.small));
    }
}

TEST(VoiceModelsRepository, BytesOnDiskCountsPlainFilesDirectlyInTheFolder)
{
    Models m;
    // The model's folder does not exist yet, and that counts as zero bytes rather than an error.
    EXPECT_EQ(m.repo.bytesOnDisk(m.small), 0);
    installModel(m.repo, m.small);
    const QString dir = m.repo.dirFor(m.small);
    // The leading dot makes this a hidden file on Unix, which a plain directory listing leaves
    // out; it must be counted all the same.
    QFile extra(dir + u"/.left-over.part"_s);
    ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
    ASSERT_TRUE(extra.resize(1000));
    ASSERT_TRUE(QDir(dir).mkpath(u"sub"_s));
    QFile nested(dir + u"/sub/big"_s);
    ASSERT_TRUE(nested.open(QIODevice::WriteOnly));
    ASSERT_TRUE(nested.resize(5'000'000));
    // Following the link would count encoder.ort twice.
    ASSERT_TRUE(QFile::link(dir + u"/encoder.ort"_s, dir + u"/link.ort"_s));
    // Only the model files and the hidden one count, 224068582 bytes in all; the nested 5000000
    // and the link add nothing.
    EXPECT_EQ(m.repo.bytesOnDisk(m.small), 224067582 + 1000);
}

TEST(VoiceModelsRepository, ChoicesLiveInThePreferences)
{
    Models m;
    EXPECT_FALSE(m.repo.selectedId());
    EXPECT_FALSE(m.repo.useSystemVoice());
    m.repo.setSelected(u"tiny"_s);
    m.repo.setUseSystemVoice(true);

    // An outside program reads the saved file, so the test sees the key names and JSON types on
    // disk and not the store's memory. It needs jq on the path.
    QProcess jq;
    jq.start(u"jq"_s, {u"-c"_s, u"[.voiceModel, .voiceUseSystem]"_s, m.preferences.path()});
    ASSERT_TRUE(jq.waitForFinished());
    EXPECT_EQ(jq.readAllStandardOutput().trimmed(), R"(["tiny",true])");

    m.repo.setSelected(std::nullopt);
    // Clearing the selection removes the key. A second store on the same path shows that the
    // removal reached the file.
    EXPECT_FALSE(data::PreferencesStore(m.preferences.path()).contains(u"voiceModel"_s));
}

TEST(DictationEngineRegistry, NothingInstalledChoosesThePlaceholder)
{
    Models m;
    DictationEngineRegistry registry(setUpEngines());
    // With nothing installed the order is empty, which leaves choose only the system engine.
    registry.setOrder(startOrder(m.repo));
    EXPECT_TRUE(registry.order().isEmpty());

    DictationEngine *chosen = registry.choose();
    ASSERT_EQ(chosen, registry.system());
    EXPECT_EQ(chosen->id(), u"system"_s);
    EXPECT_EQ(chosen->state(), EngineState::Unavailable);
    EXPECT_EQ(chosen->label(), u"Dictation needs a free download · Settings ▸ Speech ▸ Voice engines"_s);
    // Both answers are null for different reasons: the system engine is not its own fallback, and
    // for another engine it is no help while unavailable.
    EXPECT_EQ(registry.fallbackFor(*chosen), nullptr);
    EXPECT_EQ(registry.fallbackFor(*registry.engine(u"moonshine-small")), nullptr);

    // Preparing the placeholder must succeed quietly; only starting it reports the missing model.
    test::await(chosen->prepare());
    try {
        test::await(chosen->start());
        // Reached only if start did not throw, which would otherwise let the test pass unnoticed.
        ADD_FAILURE() << "the placeholder started";
    } catch (const DictationException &e) {
        EXPECT_EQ(e.message(), u"Download a dictation model to dictate on this computer."_s);
        EXPECT_TRUE(e.needsModel());
        EXPECT_FALSE(e.isPermission());
    }
}

TEST(DictationEngineRegistry, StartOrderFromInstalledModels)
{
    struct Case
    {
        const char *name;
        bool small, tiny;
        std::optional<QString> selected;
        QStringList order;
    };
    // An installed selection moves to the front and the rest keep the table's order, small before
    // tiny. A selection that is unknown or not installed changes nothing and adds no id.
    const Case cases[] = {
        {"both, tiny selected", true, true, u"tiny"_s, {u"moonshine-tiny"_s, u"moonshine-small"_s}},
        {"both, nothing selected", true, true, std::nullopt, {u"moonshine-small"_s, u"moonshine-tiny"_s}},
        {"selected model not installed keeps table order", true, false, u"tiny"_s, {u"moonshine-small"_s}},
        {"unknown selection", true, true, u"medium"_s, {u"moonshine-small"_s, u"moonshine-tiny"_s}},
        {"only tiny", false, true, std::nullopt, {u"moonshine-tiny"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Models m;
        if (c.small)
            installModel(m.repo, m.small);
        if (c.tiny)
            installModel(m.repo, m.tiny);
        m.repo.setSelected(c.selected);
        DictationEngineRegistry registry(setUpEngines());
        registry.setOrder(startOrder(m.repo));
        EXPECT_EQ(registry.order(), c.order);
        // Every id in these orders has a registered engine, so the first is the one chosen.
        EXPECT_EQ(registry.choose()->id(), c.order.first());
    }
}

TEST(DictationEngineRegistry, ChooseSkipsUnregisteredIdsAndLaterEnginesReplaceEarlier)
{
    auto engines = setUpEngines();
    engines.push_back(std::make_unique<StubEngine>(u"moonshine-small"_s, EngineState::Ready));
    DictationEngineRegistry registry(std::move(engines));
    // Four engines went in under three ids. The later "moonshine-small" takes the earlier one's
    // place at index 1 instead of going to the end.
    ASSERT_EQ(registry.engines().size(), 3);
    EXPECT_EQ(registry.engines().at(1)->id(), u"moonshine-small"_s);
    EXPECT_EQ(registry.engines().at(1)->state(), EngineState::Ready);

    // No engine has the id "moonshine-medium", so choose passes over it to the next; when it is
    // the only id, the system engine is left.
    registry.setOrder({u"moonshine-medium"_s, u"moonshine-tiny"_s});
    EXPECT_EQ(registry.choose()->id(), u"moonshine-tiny"_s);
    registry.setOrder({u"moonshine-medium"_s});
    EXPECT_EQ(registry.choose(), registry.system());
}

TEST(DictationEngineRegistry, FallbackOnlyToAnAvailableSystemEngine)
{
    std::vector<std::unique_ptr<DictationEngine>> engines;
    // Registered under the id "system", the stub becomes what registry.system() returns, this time
    // in a usable state.
    engines.push_back(std::make_unique<StubEngine>(u"system"_s, EngineState::Ready));
    engines.push_back(std::make_unique<StubEngine>(u"moonshine-tiny"_s));
    DictationEngineRegistry registry(std::move(engines));
    EXPECT_EQ(registry.fallbackFor(*registry.engine(u"moonshine-tiny")), registry.system());
    EXPECT_EQ(registry.fallbackFor(*registry.system()), nullptr);
}

TEST(DictationValues, SegmentsExceptionsAndStates)
{
    const DictationSegment partial{u"m1f"_s, u"Hello"_s, false};
    EXPECT_EQ(partial, (DictationSegment{u"m1f"_s, u"Hello"_s, false}));
    // The final flag is part of equality, so a partial and a final segment with the same id and
    // text differ.
    EXPECT_NE(partial, (DictationSegment{u"m1f"_s, u"Hello"_s, true}));
    EXPECT_EQ(toString(partial), uR"(DictationSegment(m1f, partial, "Hello"))"_s);
    EXPECT_EQ(toString(DictationSegment{u"m2"_s, u""_s, true}), uR"(DictationSegment(m2, final, ""))"_s);
    EXPECT_EQ(toString(EngineState::PermissionDenied), u"EngineState.permissionDenied"_s);
    EXPECT_EQ(DictationException(u"Microphone blocked"_s, {.permission = true}).toString(),
              u"DictationException: Microphone blocked"_s);
    // The engine id is the model id behind "moonshine-", the same form that startOrder lists and
    // the stubs above use.
    EXPECT_EQ(EngineIds::moonshine(u"tiny"_s), u"moonshine-tiny"_s);
}
