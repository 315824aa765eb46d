/*
 * Checks where the writing rules come from and who hears about them. The repository prefers text
 * stored under a key of the preferences and otherwise parses defaults that a loader function
 * supplies once and caches. Tests compare pointers as well as contents, because listeners are told
 * when the rules object changes. Broken stored text, broken defaults and a file that does not
 * exist each have their own outcome.
 */
#include "data/writingrulesrepository.h"

#include "common/preferences/preferencesstore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using data::HumaniserPtr;
using data::PreferencesStore;
using data::WritingRulesRepository;

namespace {

const QString defaultsJson = uR"({"version": 1, "common": ["Be plain."], "fuzzing": "Default fuzz"})"_s;

// The loader and the listener capture this, so a fixture must stay where it was made. The members
// they use are declared before repo and subscription and so are ready first.
struct Fixture
{
    QTemporaryDir dir;
    PreferencesStore store{dir.filePath(u"preferences.json"_s)};
    int loaderCalls = 0;
    QString defaultsText = defaultsJson;
    // Counts calls and reads defaultsText at the time of the call, so a test can change what the
    // next load of the defaults sees.
    WritingRulesRepository repo{store, [this] {
                                    ++loaderCalls;
                                    return defaultsText;
                                }};
    QList<HumaniserPtr> heard;
    Subscription subscription = repo.listenRules([this](const HumaniserPtr &r) { heard.append(r); });
};

} // namespace

TEST(WritingRulesRepository, NothingStoredGivesTheCachedDefaults)
{
    Fixture fx;
    // Before the first load there is no rules object, so callers of rules() must be ready for
    // null.
    EXPECT_EQ(fx.repo.rules(), nullptr);
    const HumaniserPtr first = fx.repo.load();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->common, QStringList{u"Be plain."_s});
    EXPECT_FALSE(fx.repo.isCustom());
    EXPECT_EQ(fx.repo.load(), first) << "the same object";
    EXPECT_EQ(fx.heard, QList<HumaniserPtr>{first}) << "the second load tells nobody";
    EXPECT_EQ(fx.loaderCalls, 1);
}

TEST(WritingRulesRepository, SaveLoadAndReset)
{
    Fixture fx;
    auto own = std::make_shared<ai::Humaniser>();
    own->banned = {u"tapestry"_s};
    own->fuzzing = u"Mine"_s;
    // Saving makes the caller's own object the current one, without a copy, and stores its JSON as
    // a text value.
    fx.repo.save(own);
    EXPECT_TRUE(fx.repo.isCustom());
    EXPECT_EQ(fx.repo.rules(), own);
    EXPECT_EQ(fx.store.getString(u"writingRules"_s), own->toJson());

    // A fresh run reads the writer's rules back as a new object.
    PreferencesStore reopened(fx.store.path());
    WritingRulesRepository again(reopened, [] { return defaultsJson; });
    const HumaniserPtr loaded = again.load();
    EXPECT_NE(loaded, own);
    EXPECT_EQ(loaded->toJson(), own->toJson());

    // Loading parses the stored text into a new object even though its content equals the saved
    // one. The listener has thus heard two: the saved object and this one.
    const HumaniserPtr loadedHere = fx.repo.load();
    EXPECT_NE(loadedHere, own);
    EXPECT_EQ(fx.heard.size(), 2) << "a newly loaded object is news";

    const HumaniserPtr defaults = fx.repo.reset();
    EXPECT_FALSE(fx.repo.isCustom());
    // A new store on the same file shows that the key is gone from disk and not just from memory.
    EXPECT_FALSE(PreferencesStore(fx.store.path()).contains(u"writingRules"_s));
    EXPECT_EQ(fx.repo.rules(), defaults);
    EXPECT_EQ(defaults->fuzzing, u"Default fuzz"_s);
}

TEST(WritingRulesRepository, StoredTextThatIsNotJsonGivesTheDefaultsAndStaysCustom)
{
    Fixture fx;
    // A lone brace is not valid JSON. The load falls back to the defaults but keeps the stored
    // text, so isCustom() stays true and the writer's text is not lost.
    fx.store.setValue(u"writingRules"_s, u"{"_s);
    const HumaniserPtr rules = fx.repo.load();
    EXPECT_EQ(rules, fx.repo.defaults());
    EXPECT_TRUE(fx.repo.isCustom());
    EXPECT_EQ(fx.store.getString(u"writingRules"_s), u"{"_s);
}

TEST(WritingRulesRepository, StoredRulesOfAnotherShapeReachTheCaller)
{
    Fixture fx;
    const HumaniserPtr before = fx.repo.load();
    // This is valid JSON but a list where an object is needed. Here the load throws instead of
    // falling back, and the rules loaded before stay current.
    fx.store.setValue(u"writingRules"_s, u"[1, 2]"_s);
    EXPECT_THROW(fx.repo.load(), ai::WritingRulesShapeError);
    EXPECT_EQ(fx.repo.rules(), before);
}

TEST(WritingRulesRepository, FailedDefaultsAreNotCached)
{
    Fixture fx;
    fx.defaultsText = u"not json"_s;
    EXPECT_THROW(fx.repo.defaults(), ParseError);
    // The failed attempt left nothing in the cache, so this call runs the loader again, which
    // makes two calls in total.
    fx.defaultsText = defaultsJson;
    EXPECT_EQ(fx.repo.defaults()->fuzzing, u"Default fuzz"_s);
    EXPECT_EQ(fx.loaderCalls, 2);
}

TEST(WritingRulesRepository, ShippedAssetParses)
{
    // The test needs this environment variable to find the asset in the source tree, and fails at
    // once when it is unset.
    const QString root = qEnvironmentVariable("TOLVI_SOURCE_DIR");
    ASSERT_FALSE(root.isEmpty());
    Fixture fx;
    WritingRulesRepository repo(fx.store,
                                WritingRulesRepository::fileLoader(root + u'/' + WritingRulesRepository::defaultAsset.toString()));
    const HumaniserPtr rules = repo.defaults();
    EXPECT_EQ(rules->version, 1);
    EXPECT_FALSE(rules->common.isEmpty());
    EXPECT_FALSE(rules->banned.isEmpty());
    for (QStringView family : {u"claude", u"gpt", u"other"})
        EXPECT_FALSE(rules->family(family).isEmpty()) << family.toString().toStdString();
    // The asset must bring its own fuzzing text and not match the built-in one.
    EXPECT_NE(rules->fuzzing, ai::Humaniser::defaultFuzzing);

    // Building the loader for a file that does not exist is no error yet. defaults() throws, and
    // as a UserError, unlike the ParseError for text that cannot be parsed.
    WritingRulesRepository missing(fx.store, WritingRulesRepository::fileLoader(fx.dir.filePath(u"none.json"_s)));
    EXPECT_THROW(missing.defaults(), UserError);
}
