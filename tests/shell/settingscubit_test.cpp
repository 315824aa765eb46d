/*
 * Checks that a setting changed through the cubit is brought into range, published to listeners
 * and then written to the preferences file, in that order. Results are compared in two places: the
 * cubit's state in memory, and a reload that reads the file through a store of its own. Every
 * test, and every case in the clamping table, builds a new Fixture, so no setting carries over.
 * The last test removes the folder to see what is left when the write fails.
 */
#include "shell/settingscubit.h"

#include "common/errors.h"
#include "common/json/json.h"
#include "common/preferences/preferencesstore.h"
#include "data/settingsrepository.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tolvi;
using data::AppSettings;
using shell::SettingsCubit;

namespace {

// Members are initialised in the order they are declared, and each needs the ones above it: the
// folder is created before the store opens its path, and the repository and cubit hold on to what
// precedes them. Keep this order.
struct Fixture
{
    QTemporaryDir dir;
    QString folder = dir.filePath(u"support"_s);
    QString path = folder + u"/preferences.json"_s;
    bool made = QDir().mkpath(folder);
    data::PreferencesStore store{path};
    data::SettingsRepository repo{store, false};
    SettingsCubit cubit{repo};

    // What a fresh start would load.
    AppSettings reloaded() const
    {
        // A second store has to read the file, so a value held only in the memory of the first one
        // cannot pass.
        data::PreferencesStore again(path);
        return data::SettingsRepository(again, false).load();
    }
};

} // namespace

TEST(SettingsCubit, ClampedSetters)
{
    struct Case
    {
        const char *name;
        // Holds a pointer to a setter, called with the cubit as its first argument. The field
        // pointer below picks the matching value out of any AppSettings, so one loop serves every
        // setting.
        std::function<void(SettingsCubit &, double)> set;
        double AppSettings::*field;
        double given;
        double stored;
    };
    // The cases show the limits: font scale 0.8 to 2.0, speed 1 to 3, warning 0 to 5 and cap 0.05
    // to 5. A speed of 0.75 is therefore stored as 1.0, while the microphone gain keeps even a
    // negative value.
    const Case cases[] = {
        {"font low", &SettingsCubit::setFontScale, &AppSettings::fontScale, 0.5, 0.8},
        {"font high", &SettingsCubit::setFontScale, &AppSettings::fontScale, 2.5, 2.0},
        {"font inside", &SettingsCubit::setFontScale, &AppSettings::fontScale, 1.3, 1.3},
        {"speed low", &SettingsCubit::setPlaybackSpeed, &AppSettings::playbackSpeed, 0.75, 1.0},
        {"speed high", &SettingsCubit::setPlaybackSpeed, &AppSettings::playbackSpeed, 4, 3.0},
        {"warn low", &SettingsCubit::setAiWarnUsd, &AppSettings::aiWarnUsd, -1, 0.0},
        {"warn high", &SettingsCubit::setAiWarnUsd, &AppSettings::aiWarnUsd, 7, 5.0},
        {"cap low", &SettingsCubit::setAiCapUsd, &AppSettings::aiCapUsd, 0, 0.05},
        {"cap high", &SettingsCubit::setAiCapUsd, &AppSettings::aiCapUsd, 9, 5.0},
        {"gain unclamped", &SettingsCubit::setMicGain, &AppSettings::micGain, 42.5, 42.5},
        {"gain negative", &SettingsCubit::setMicGain, &AppSettings::micGain, -2, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        c.set(fx.cubit, c.given);
        EXPECT_EQ(fx.cubit.state().*c.field, c.stored);
        EXPECT_EQ(fx.reloaded().*c.field, c.stored);
    }
}

TEST(SettingsCubit, WarningIsNotHeldBelowTheCap)
{
    Fixture fx;
    fx.cubit.setAiCapUsd(0.1);
    // The warning of 3 is far above the cap of 0.1 and is still kept, because each is limited by
    // its own range and not by the other.
    fx.cubit.setAiWarnUsd(3);
    EXPECT_EQ(fx.cubit.state().aiCapUsd, 0.1);
    EXPECT_EQ(fx.cubit.state().aiWarnUsd, 3.0);
}

TEST(SettingsCubit, PublishesBeforeSavingAndSavesOnce)
{
    Fixture fx;
    QList<AppSettings> heard;
    QList<bool> onDiskWhenHeard;
    // The listener reloads the file at the moment it is called, which records whether the write
    // had already happened.
    auto sub = fx.cubit.listen([&](const AppSettings &s) {
        heard.append(s);
        onDiskWhenHeard.append(fx.reloaded().theme == s.theme);
    });
    fx.cubit.setTheme(shell::TolviThemeKind::Dark);
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].theme, shell::TolviThemeKind::Dark);
    EXPECT_EQ(onDiskWhenHeard, QList<bool>{false}) << "listeners hear the change before it is written";
    EXPECT_EQ(fx.reloaded().theme, shell::TolviThemeKind::Dark);

    fx.cubit.setTheme(shell::TolviThemeKind::Dark);
    EXPECT_EQ(heard.size(), 1) << "an equal value is not published again";

    // One call sets two fields, and the count may go only from 1 to 2, so no listener sees the new
    // voice with the old engine.
    fx.cubit.setAppVoice(u"v"_s, u"qwen"_s);
    ASSERT_EQ(heard.size(), 2) << "voice and engine change in one state";
    EXPECT_EQ(heard[1].appVoiceId, u"v"_s);
    EXPECT_EQ(heard[1].appVoiceEngine, u"qwen"_s);
}

TEST(SettingsCubit, NoneClearsOptionalSettingsAndTheirKeys)
{
    Fixture fx;
    fx.cubit.setMindMapView(plan::MindMapView::List);
    fx.cubit.setGrammarConfigJson(u"{}"_s);
    fx.cubit.setAutoBackupFolder(u"/b"_s);
    fx.cubit.setMicDevice(u"Mic"_s);
    // Shows that the value did reach the file, so its missing key further down means it was
    // removed.
    EXPECT_EQ(fx.reloaded().mindMapView, plan::MindMapView::List);

    fx.cubit.setMindMapView(std::nullopt);
    fx.cubit.setGrammarConfigJson(std::nullopt);
    fx.cubit.setAutoBackupFolder(std::nullopt);
    fx.cubit.setMicDevice(std::nullopt);
    QFile f(fx.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The raw JSON is examined because a key holding null could load the same as no key at all.
    const json::Object disk = json::parseUtf8(f.readAll()).toObject();
    for (QStringView key : {u"mindMapView", u"grammarConfig", u"autoBackupFolder", u"micDevice"})
        EXPECT_FALSE(disk.contains(key)) << key.toString().toStdString();
    EXPECT_EQ(fx.reloaded(), fx.cubit.state());
}

TEST(SettingsCubit, RecordWritingDayCountsEachCalendarDayOnce)
{
    Fixture fx;
    const QDateTime morning(QDate(2025, 3, 5), QTime(9, 0));
    fx.cubit.recordWritingDay(morning);
    // 9:00 plus 14 hours is 23:00, still 5 March, so the count stays at 1.
    fx.cubit.recordWritingDay(morning.addSecs(14 * 3600)); // 23:00 the same day
    EXPECT_EQ(fx.cubit.state().writingDays, 1);
    EXPECT_EQ(fx.cubit.state().lastWritingDay, u"2025-3-5"_s);

    // Little more than an hour after the last call, yet past midnight, so it counts as a new day:
    // dates are compared, not 24-hour spans.
    fx.cubit.recordWritingDay(QDateTime(QDate(2025, 3, 6), QTime(0, 0, 1)));
    EXPECT_EQ(fx.cubit.state().writingDays, 2);
    EXPECT_EQ(fx.reloaded().lastWritingDay, u"2025-3-6"_s);
    // The key has no leading zeros, as in "2025-3-5", and two-digit months and days stay whole.
    EXPECT_EQ(SettingsCubit::writingDayKey(QDateTime(QDate(2025, 11, 12), QTime(12, 0))), u"2025-11-12"_s);
}

TEST(SettingsCubit, FailedSaveKeepsThePublishedStateAndThrows)
{
    Fixture fx;
    // With its folder gone the file cannot be written, which makes the save fail.
    ASSERT_TRUE(QDir(fx.folder).removeRecursively());
    EXPECT_THROW(fx.cubit.completeOnboarding(), UserError);
    // The state was published before the save was tried and is not rolled back, so the running
    // program keeps the choice although the caller gets the error.
    EXPECT_TRUE(fx.cubit.state().onboardingDone);
}
