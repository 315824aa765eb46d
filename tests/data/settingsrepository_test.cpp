/*
 * Checks how application settings travel between a typed value and a JSON preferences file. Tests
 * write a file by hand or save through the repository, then load it and compare fields, or read
 * the raw JSON back without the store. Loading is forgiving: a value of the wrong type or an
 * unknown name gives way to a fallback, and a few numbers are clamped. Saving writes the settings'
 * own keys, removes those of empty optional fields and leaves foreign keys alone.
 */
#include "data/settingsrepository.h"

#include "common/json/json.h"
#include "common/preferences/preferencesstore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using data::AppSettings;
using data::PreferencesStore;
using data::SettingsRepository;

namespace {

// dir must stay above path, whose initialiser uses it. A fixture is made inside each test or case,
// so files do not carry over.
struct Fixture
{
    QTemporaryDir dir;
    QString path = dir.filePath(u"preferences.json"_s);

    // Opening with WriteOnly empties an existing file. Callers write before they build the store,
    // and the file is closed on return.
    void write(const QByteArray &bytes) const
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Parses the file directly, so a check sees what was really written and not what a store holds
    // in memory. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
    json::Object onDisk() const
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return json::parseUtf8(f.readAll()).toObject();
    }
};

} // namespace

TEST(SettingsRepository, EmptyStoreLoadsTheDefaults)
{
    Fixture fx;
    PreferencesStore store(fx.path);
    // The repository's second argument is the default for voiceOn, which is not fixed in
    // AppSettings. Both values are tried; the other fields keep their built-in defaults.
    for (bool voiceOn : {false, true}) {
        AppSettings expected;
        expected.voiceOn = voiceOn;
        EXPECT_EQ(SettingsRepository(store, voiceOn).load(), expected);
    }
}

// A hand-edited file: out-of-range, mistyped, miscased and unknown values.
TEST(SettingsRepository, HandWrittenFileLoadsByTheLoadRules)
{
    Fixture fx;
    // Some keys differ from their field names: appVoice fills appVoiceId, prerenderOn fills
    // prerenderAudio and grammarConfig fills grammarConfigJson. The key somebodyElse belongs to no
    // setting and must not disturb the load.
    fx.write(R"({
  "voiceOn": "yes",
  "aiMode": "Full",
  "theme": "sepia",
  "fontScale": 5.0,
  "automaticPunctuation": false,
  "grammarConfig": {"prefix": "go"},
  "mindMapView": "grid",
  "typewriterCursor": false,
  "preferredInputMode": "Dictated",
  "writingDays": 4.0,
  "lastWritingDay": "2025-3-7",
  "playbackSpeed": 4,
  "smartPunctuation": 0,
  "aiModelId": "anthropic:claude-x",
  "aiReasoning": "high",
  "aiReplyLength": "huge",
  "micDevice": 7,
  "micGain": 12.5,
  "appVoice": "v1",
  "aiWarnUsd": -3,
  "aiCapUsd": 0.01,
  "prerenderOn": false,
  "writingRules": "{}",
  "somebodyElse": [1, 2]
}
)");
    PreferencesStore store(fx.path);
    const AppSettings s = SettingsRepository(store, true).load();

    EXPECT_TRUE(s.voiceOn) << "a text is no truth value: the default applies";
    EXPECT_EQ(s.aiMode, ai::AiMode::Off) << "names are case-sensitive";
    EXPECT_EQ(s.theme, shell::TolviThemeKind::Sepia);
    // Compare playbackSpeed below: both are above what one would expect, but this one is kept at
    // 5.0 while the speed is cut.
    EXPECT_EQ(s.fontScale, 5.0) << "not clamped on load";
    EXPECT_FALSE(s.automaticPunctuation);
    EXPECT_EQ(s.grammarConfigJson, std::nullopt) << "an object is no text";
    EXPECT_EQ(s.mindMapView, std::nullopt);
    EXPECT_FALSE(s.typewriterCursor);
    // The capital letter makes "Dictated" an unknown name, just as with aiMode, so the default
    // mode applies.
    EXPECT_EQ(s.preferredInputMode, data::InputMode::Typed);
    EXPECT_EQ(s.writingDays, 0) << "a real is no whole number";
    // The day is kept as plain text, without padding it to two digits or checking it as a date.
    EXPECT_EQ(s.lastWritingDay, u"2025-3-7"_s);
    // A whole number is accepted for a real field, so 4 is read as 4.0 and then clamped to 3.0.
    EXPECT_EQ(s.playbackSpeed, 3.0);
    // 0 is a number and not a truth value, so it does not mean false and the default stays.
    EXPECT_TRUE(s.smartPunctuation);
    EXPECT_EQ(s.aiModelId, u"anthropic:claude-x"_s);
    EXPECT_EQ(s.aiReasoning, ai::ReasoningEffort::High);
    // "huge" is no known length, and the fallback for that is Maximum.
    EXPECT_EQ(s.aiReplyLength, ai::AiReplyLength::Maximum);
    EXPECT_EQ(s.micDevice, std::nullopt);
    EXPECT_EQ(s.micGain, 12.5);
    EXPECT_EQ(s.appVoiceId, u"v1"_s);
    EXPECT_EQ(s.aiWarnUsd, -3.0) << "not clamped on load";
    // 0.01 lies under the lowest cap, 0.05, and is raised to it, while the warning amount above
    // may even be negative.
    EXPECT_EQ(s.aiCapUsd, 0.05);
    EXPECT_FALSE(s.prerenderAudio);
}

TEST(SettingsRepository, LoadClamps)
{
    struct Case
    {
        const char *json;
        double playbackSpeed;
        double aiCapUsd;
    };
    // Speed is held between 1.0 and 3.0 and the cap between 0.05 and 5.0. The first and last rows
    // cross opposite ends of the two ranges, so swapped limits would show; the middle row must
    // pass through unchanged.
    const Case cases[] = {
        {R"({"playbackSpeed": 0.5, "aiCapUsd": 10.0})", 1.0, 5.0},
        {R"({"playbackSpeed": 2.25, "aiCapUsd": 0.3})", 2.25, 0.3},
        {R"({"playbackSpeed": 3.5, "aiCapUsd": 0})", 3.0, 0.05},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        Fixture fx;
        fx.write(c.json);
        PreferencesStore store(fx.path);
        const AppSettings s = SettingsRepository(store, false).load();
        EXPECT_EQ(s.playbackSpeed, c.playbackSpeed);
        EXPECT_EQ(s.aiCapUsd, c.aiCapUsd);
    }
}

TEST(SettingsRepository, SaveRewritesSettingsKeysAndLeavesOthers)
{
    Fixture fx;
    // Holds an unknown view, a device that the test clears, a speed above the limit, and three
    // keys that belong to other parts of the program.
    fx.write(R"({"mindMapView": "grid", "micDevice": "Old", "playbackSpeed": 9.0,
                 "writingRules": "{\"version\": 2}", "aiCommands": {"fuzz": "f"}, "readAloudEngine": "basic"})");
    PreferencesStore store(fx.path);
    SettingsRepository repo(store, false);
    AppSettings s = repo.load();
    s.micDevice.reset();
    s.aiModelId = u"gpt-x"_s;
    // Saves the loaded value with two changes. What loading already altered is written too: the
    // view "grid" became none, and the speed 9.0 became 3.0.
    repo.save(s);

    const json::Object disk = fx.onDisk();
    EXPECT_FALSE(disk.contains(u"mindMapView")) << "an unknown view loads as none and none is removed";
    EXPECT_FALSE(disk.contains(u"micDevice"));
    EXPECT_EQ(disk.value(u"aiModelId"), json::Value(u"gpt-x"_s));
    EXPECT_EQ(disk.value(u"playbackSpeed"), json::Value(3.0)) << "the clamped value is written";
    EXPECT_EQ(disk.value(u"writingRules"), json::Value(u"{\"version\": 2}"_s));
    EXPECT_EQ(disk.value(u"aiCommands"), json::Value(json::Object{{u"fuzz"_s, u"f"_s}}));
    EXPECT_EQ(disk.value(u"readAloudEngine"), json::Value(u"basic"_s));

    // Every non-optional settings key is written, in its own slot.
    EXPECT_EQ(disk.value(u"theme"), json::Value(u"paper"_s));
    EXPECT_EQ(disk.value(u"writingDays"), json::Value(0));
    EXPECT_EQ(disk.value(u"fontScale"), json::Value(1.0));
    EXPECT_EQ(disk.value(u"prerenderOn"), json::Value(true));
    EXPECT_EQ(disk.value(u"preferredInputMode"), json::Value(u"typed"_s));
    // The total of 28 catches a stray or forgotten key that the single checks miss. A new
    // non-optional setting raises the 24.
    EXPECT_EQ(disk.size(), 24 + 3 + 1) << "24 non-optional keys, 3 foreign ones and aiModelId";
}

TEST(SettingsRepository, EveryFieldSurvivesThreeCycles)
{
    Fixture fx;
    // A new field needs a line here with a value other than its default. A default would come back
    // equal even if its key was not saved.
    AppSettings changed;
    // The repositories below are built with false, so true can come back from the file alone.
    changed.voiceOn = true;
    changed.aiMode = ai::AiMode::Editing;
    changed.theme = shell::TolviThemeKind::Dark;
    changed.fontScale = 1.3;
    changed.automaticPunctuation = false;
    changed.grammarConfigJson = uR"({"prefix":"go"})"_s;
    changed.planTabVisible = false;
    changed.mindMapView = plan::MindMapView::Bubbles;
    changed.earcons = true;
    changed.spokenConfirmation = true;
    changed.typewriterCursor = false;
    changed.onboardingDone = true;
    changed.preferredInputMode = data::InputMode::Dictated;
    changed.writingDays = 12;
    changed.lastWritingDay = u"2025-11-12"_s;
    changed.cheatSheetCardSeen = true;
    changed.autoBackupFolder = u"/backups"_s;
    changed.playbackSpeed = 1.75;
    changed.speakerColours = false;
    changed.smartPunctuation = false;
    changed.aiModelId = u"m"_s;
    changed.aiFuzzerModelId = u"f"_s;
    changed.aiHumanising = false;
    changed.aiReasoning = ai::ReasoningEffort::None;
    changed.aiReplyLength = ai::AiReplyLength::VeryLong;
    changed.micDevice = u"USB Mic"_s;
    changed.micGain = 0.1;
    changed.appVoiceId = u"voice"_s;
    changed.appVoiceEngine = u"qwen"_s;
    changed.aiWarnUsd = 0.5;
    changed.aiCapUsd = 2.0;
    changed.aiMarks = false;
    changed.prerenderAudio = false;
    ASSERT_NE(changed, AppSettings()) << "every field differs from its default";

    AppSettings current = changed;
    // The result of one cycle is the input of the next, so a small loss, say in 1.3 or 0.1, would
    // add up or show in a later cycle.
    for (int cycle = 0; cycle < 3; ++cycle) {
        PreferencesStore store(fx.path);
        SettingsRepository repo(store, false);
        repo.save(current);
        // A second store on the same path has to read the file, so the comparison does not rest on
        // values the first store still holds.
        PreferencesStore reread(fx.path);
        current = SettingsRepository(reread, false).load();
        EXPECT_EQ(current, changed) << "cycle " << cycle;
    }

    // Clearing every optional field removes its key.
    AppSettings cleared = changed;
    // The cycles left these nine keys in the file, so their absence after the save proves removal
    // and not just that they were not written.
    cleared.grammarConfigJson.reset();
    cleared.mindMapView.reset();
    cleared.lastWritingDay.reset();
    cleared.autoBackupFolder.reset();
    cleared.aiModelId.reset();
    cleared.aiFuzzerModelId.reset();
    cleared.micDevice.reset();
    cleared.appVoiceId.reset();
    cleared.appVoiceEngine.reset();
    PreferencesStore store(fx.path);
    SettingsRepository(store, false).save(cleared);
    const json::Object disk = fx.onDisk();
    for (QStringView key : {u"grammarConfig", u"mindMapView", u"lastWritingDay", u"autoBackupFolder", u"aiModelId",
                            u"aiFuzzerModelId", u"micDevice", u"appVoice", u"appVoiceEngine"})
        EXPECT_FALSE(disk.contains(key)) << key.toString().toStdString();
    EXPECT_EQ(SettingsRepository(store, false).load(), cleared);
}
