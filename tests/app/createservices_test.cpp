/*
 * Runs app::createServices() and app::pinnedProjectsRoot() against throwaway folders and checks
 * both the objects they return and what they leave on disk. The createServices tests declare a
 * Home before calling create(), because the services find their folders through the environment
 * variable it sets. One run hands state to the next only through files under that home, so tests
 * seed preferences or model files first, and end the scope of earlier services or stores before
 * starting new ones. The pinning table needs no Home, since it passes its own store and fallback
 * folder.
 */
#include "app/createservices.h"
#include "common/errors.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/settingsrepository.h"
#include "dictation/dictationengine.h"
#include "dictation/dictationengineregistry.h"
#include "dictation/voicemodelsrepository.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;

namespace {

// Points the application's folders at a fresh temporary home for one test.
class Home
{
public:
    // The old value is read in the initialiser list, before the body overwrites the variable.
    // Declare a Home ahead of the services that use it: locals are destroyed in reverse order, so
    // the services go while their folder still exists.
    Home() : m_old(qgetenv("TOLVI_HOME")) { qputenv("TOLVI_HOME", m_dir.path().toUtf8()); }
    ~Home() { qputenv("TOLVI_HOME", m_old); }
    QString path(const QString &relative = {}) const
    {
        return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

// Uses EXPECT rather than ASSERT because gtest's fatal checks need a function returning void.
// After a failure it still returns whatever was printed, and the caller's comparison then reports
// too. Trimming removes the newline that sqlite3 and jq print, so a version prints as "1" and
// compares equal.
QString tool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(20000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// waitFor() runs an event loop until the coroutine finishes, which lets the tests stay ordinary
// synchronous functions.
std::unique_ptr<app::AppServices> create()
{
    return QCoro::waitFor(app::createServices());
}

QString pin(data::PreferencesStore &prefs, const QString &fallback, bool pinned = true)
{
    return QCoro::waitFor(app::pinnedProjectsRoot(prefs, fallback, pinned));
}

// The sentence and the download flag an engine refused with.
QCoro::Task<std::pair<QString, bool>> refusalOf(QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (const dictation::DictationException &e) {
        co_return std::pair{e.message(), e.needsModel()};
    }
    // Reached only when the task ended normally. The text matches no real refusal, so a comparison
    // fails with a readable message. Exceptions of other types are not caught here and pass on to
    // the caller.
    co_return std::pair{u"(nothing thrown)"_s, false};
}

} // namespace

TEST(CreateServices, FirstRunPinsTheDocumentsFolderAndASecondRunKeepsIt)
{
    Home home;
    const QString expected = home.path(u"Documents/Tolvi"_s);
    {
        auto services = create();
        EXPECT_EQ(services->projectRepo->root(), expected);
        EXPECT_FALSE(services->settingsRepo->voiceOnDefault()) << "no dictation model is installed";
        ASSERT_NE(services->platform, nullptr);
        EXPECT_NE(services->platform->runLog, nullptr);
    }
    // The services are gone by now, and separate programs read the files, so these checks cover
    // what is really on disk and not a value held in memory.
    EXPECT_EQ(tool(u"sqlite3"_s, {home.path(u"support/tolvi.sqlite"_s), u"PRAGMA user_version"_s}), u"1"_s);
    EXPECT_EQ(tool(u"jq"_s, {u"-r"_s, u".projectsRoot"_s, home.path(u"support/preferences.json"_s)}), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());

    // The Documents folder moves; the library stays where it was pinned.
    ASSERT_TRUE(QDir().rename(home.path(u"Documents"_s), home.path(u"Moved"_s)));
    auto again = create();
    EXPECT_EQ(again->projectRepo->root(), expected);
    EXPECT_EQ(tool(u"jq"_s, {u"-r"_s, u".projectsRoot"_s, home.path(u"support/preferences.json"_s)}), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir()) << "the pinned folder is made again";
}

TEST(PinnedProjectsRoot, KeepsAnAbsoluteTextAndPinsTheDefaultOtherwise)
{
    QTemporaryDir dir;
    const QString fallback = dir.filePath(u"Documents/Tolvi"_s);
    const QString elsewhere = dir.filePath(u"Books/Novels"_s);
    struct Case
    {
        const char *name;
        std::optional<json::Value> stored; // none: nothing stored
        bool pin;
        QString result;
        // None here means value() should give a default-constructed json::Value, as for a key that
        // was never written.
        std::optional<json::Value> storedAfter;
    };
    const Case cases[] = {
        {"pin off", std::nullopt, false, fallback, std::nullopt},
        {"pin off ignores a stored folder", json::Value(elsewhere), false, fallback, json::Value(elsewhere)},
        {"nothing stored", std::nullopt, true, fallback, json::Value(fallback)},
        {"a stored folder that does not exist yet", json::Value(elsewhere), true, elsewhere, json::Value(elsewhere)},
        {"not text", json::Value(42), true, fallback, json::Value(fallback)},
        {"empty", json::Value(u""_s), true, fallback, json::Value(fallback)},
        {"relative", json::Value(u"Tolvi"_s), true, fallback, json::Value(fallback)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer difference is the case's index, giving preferences-0.json to
        // preferences-6.json, so no case sees a folder stored by an earlier one. It works only
        // while c is a reference into the array; a copy would have an unrelated address.
        const QString file = dir.filePath(u"preferences-%1.json"_s.arg(&c - cases));
        data::PreferencesStore prefs(file);
        if (c.stored)
            prefs.setValue(u"projectsRoot"_s, *c.stored);
        EXPECT_EQ(pin(prefs, fallback, c.pin), c.result);
        // Pinning also writes: the relative "Tolvi" returns the fallback and is replaced by it in
        // the store, while with the pin off the stored value stays untouched.
        EXPECT_EQ(prefs.value(u"projectsRoot"_s), c.storedAfter.value_or(json::Value()));
    }

    // A stored value after the default changed is kept.
    data::PreferencesStore prefs(dir.filePath(u"moved.json"_s));
    EXPECT_EQ(pin(prefs, fallback), fallback);
    // Here elsewhere plays the changed default. The call above already stored Documents/Tolvi, so
    // that is returned and not Books/Novels.
    EXPECT_EQ(pin(prefs, elsewhere), fallback);
}

TEST(CreateServices, MakesAStoredProjectsRootThatDoesNotExistWithItsParents)
{
    Home home;
    const QString deep = home.path(u"Writing/Books/Projects"_s);
    {
        // No services have run in this home yet, so the support folder has to be made before
        // preferences are seeded in it.
        QDir().mkpath(home.path(u"support"_s));
        data::PreferencesStore prefs(home.path(u"support/preferences.json"_s));
        prefs.setValue(u"projectsRoot"_s, deep);
    }
    auto services = create();
    EXPECT_EQ(services->projectRepo->root(), deep);
    EXPECT_TRUE(QFileInfo(deep).isDir());
}

TEST(CreateServices, DictationFollowsTheModelsOnDisk)
{
    Home home;
    {
        auto services = create();
        const auto &engines = *services->platform->dictationEngines;
        EXPECT_TRUE(engines.order().isEmpty());
        // The order is empty, yet choose() still gives an engine: the system slot stands in when
        // no model is installed. The check is fatal because the next lines dereference the result.
        ASSERT_NE(engines.choose(), nullptr);
        EXPECT_EQ(engines.choose()->id(), u"system"_s) << "the placeholder";
        EXPECT_EQ(engines.fallbackFor(*engines.choose()), nullptr);
        EXPECT_FALSE(services->settingsRepo->voiceOnDefault());
        // An engine of a model that is not on disk offers the download
        // instead of failing plainly.
        const auto [message, needsModel] = QCoro::waitFor(refusalOf(engines.engine(u"moonshine-small")->prepare()));
        // The engine was found by id although order() is empty, so the registry also knows engines
        // whose models are absent.
        EXPECT_TRUE(needsModel);
        EXPECT_EQ(message, u"Download Balanced · Moonshine Small to dictate on this device"_s);
        EXPECT_EQ(engines.engine(u"moonshine-small")->state(), dictation::EngineState::Unavailable);
    }

    // Both models as sparse files of their exact sizes, the tiny one chosen.
    for (const dictation::MoonshineModel &model : dictation::moonshineModels()) {
        const QString folder = home.path(u"support/models/moonshine-"_s + model.id);
        QDir().mkpath(folder);
        for (const dictation::MoonshineModelFile &file : model.files) {
            QFile f(folder + u'/' + file.name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(file.bytes));
        }
    }
    {
        data::PreferencesStore prefs(home.path(u"support/preferences.json"_s));
        // The preference holds the bare model id "tiny", while engine ids carry a prefix. It puts
        // moonshine-tiny ahead of moonshine-small in the order checked below.
        prefs.setValue(u"voiceModel"_s, u"tiny"_s);
    }
    auto services = create();
    EXPECT_EQ(services->platform->dictationEngines->order(), (QStringList{u"moonshine-tiny"_s, u"moonshine-small"_s}));
    EXPECT_TRUE(services->settingsRepo->voiceOnDefault());
    EXPECT_EQ(services->platform->voiceModels->installed().size(), 2);
}

TEST(CreateServices, TheSystemSlotHoldsTheSystemRecogniserOnlyWhenItsModelIsThere)
{
    struct Case
    {
        const char *name;
        QString folder;
        QString label;
        bool fallsBack;
    };
    const Case cases[] = {
        {"model installed", QStringLiteral(TOLVI_SYSTEM_MODEL), u"System speech recognition (English, on device)"_s,
         true},
        {"model hidden", QDir::temp().filePath(u"no-such-model"_s),
         u"Dictation needs a free download · Settings ▸ Speech ▸ Voice engines"_s, false},
    };
    const QByteArray before = qgetenv("TOLVI_SYSTEM_RECOGNISER_MODEL");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        // Has to be set before create(), which builds the system slot from it. The fresh Home in
        // each round holds no downloaded models, so only this variable differs between the cases.
        qputenv("TOLVI_SYSTEM_RECOGNISER_MODEL", c.folder.toUtf8());
        auto services = create();
        const auto &engines = *services->platform->dictationEngines;
        ASSERT_NE(engines.system(), nullptr);
        EXPECT_EQ(engines.system()->label(), c.label);
        // Without models the system slot is what dictation starts with; a
        // model engine that fails falls back to the recogniser, never to the
        // placeholder.
        EXPECT_EQ(engines.choose(), engines.system());
        // Compares pointers: with the model there, the fallback is the very engine in the system
        // slot; with it hidden it is not, even though choose() returns that slot in both cases.
        EXPECT_EQ(engines.fallbackFor(*engines.engine(u"moonshine-small")) == engines.system(), c.fallsBack);
    }
    qputenv("TOLVI_SYSTEM_RECOGNISER_MODEL", before);
}
