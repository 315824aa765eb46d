/*
 * Tests which voice engine a device reads with, how that choice is stored, and how engine rows
 * compare and print. The DeviceReadEngine tests build a Home with its own preferences file, then
 * mostly a FakeStudio over its store, then the engine; the store is the state they share, so a
 * choice the engine should start from must be written before it is made. Stored choices are read
 * back from the file with jq. The remaining tests check plain values, largely from tables.
 */
#include "voices/devicereadengine.h"
#include "voices/engineinfo.h"
#include "voices/voicepack.h"

#include "data/awaiting.h"
#include "common/preferences/preferencesstore.h"
#include "tools.h"
#include "voicefakes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;
using tolvi::voices::test::FakeStudio;

namespace {

// The order of the members matters: the store's path comes from dir, so dir must be made first,
// and it is removed last, after the store is gone.
struct Home
{
    QTemporaryDir dir;
    data::PreferencesStore prefs{dir.filePath(u"preferences.json"_s)};

    // Runs the external jq tool over the file on disk, so a value held in memory but not saved
    // would not pass. With -c an array comes out on one line, which lets the tests compare it as a
    // whole string.
    QByteArray jq(const QString &filter) const
    {
        return voices::test::runTool(u"jq"_s, {u"-c"_s, filter, prefs.path()}).out.trimmed();
    }
};

} // namespace

TEST(DeviceReadEngine, AutomaticChoice)
{
    struct Case
    {
        const char *name;
        QList<VoicePack> installed;
        bool zonos, fellBehind, basic;
        const char *automatic;
    };
    // The order of the installed list does not decide: Light stands before Natural4 in the third
    // row, yet qwen-q4 wins. A device that fell behind gives up its pack even though Natural is
    // installed, and then basic settles between zezuzezo and system.
    const Case cases[] = {
        {"natural pack", {VoicePack::Natural, VoicePack::Design}, false, false, true, "qwen"},
        {"only light4", {VoicePack::Light4}, false, false, false, "qwen-light-q4"},
        {"natural4 before light", {VoicePack::Light, VoicePack::Natural4}, false, false, false, "qwen-q4"},
        {"zonos reads without a speak pack", {}, true, false, false, "zonos"},
        {"fallen behind with the basic voice", {VoicePack::Natural}, false, true, true, "zezuzezo"},
        {"fallen behind without it", {VoicePack::Natural}, false, true, false, "system"},
        {"only a design pack, basic voice", {VoicePack::Design}, false, false, true, "zezuzezo"},
        {"nothing at all", {}, false, false, false, "system"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New preferences for each row, since a mark or choice kept from the last one could change
        // the verdict.
        Home home;
        FakeStudio studio(home.prefs, c.basic);
        studio.installed = c.installed;
        studio.zonos = c.zonos;
        studio.speed().setFellBehind(c.fellBehind);
        ASSERT_EQ(tolvi::test::await(studio.basic().available()), c.basic);
        DeviceReadEngine engine(home.prefs, &studio);
        EXPECT_EQ(engine.automatic(), QString::fromLatin1(c.automatic));
        // Nothing is stored in this home, so the engine in use has to be the automatic one.
        EXPECT_EQ(engine.inUse(), QString::fromLatin1(c.automatic));
    }
}

TEST(DeviceReadEngine, ChooseStoresTheIdAndSetsTheFlags)
{
    Home home;
    FakeStudio studio(home.prefs, true);
    DeviceReadEngine engine(home.prefs, &studio);
    EXPECT_EQ(DeviceReadEngine::instance(), &engine);
    // Set up front so that the last step has a mark to clear.
    studio.speed().setFellBehind(true);

    struct Step
    {
        std::optional<QString> id;
        const char *stored; // jq of the three keys
    };
    // For zezuzezo the second flag goes back to false while the first stays true. Automatic leaves
    // both as false but removes the id, which jq shows as null.
    const Step steps[] = {
        {u"system"_s, R"(["system",true,true])"},
        {u"zezuzezo"_s, R"(["zezuzezo",true,false])"},
        {std::nullopt, R"([null,false,false])"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.id.value_or(u"automatic"_s).toStdString());
        tolvi::test::await(engine.choose(s.id));
        EXPECT_EQ(home.jq(u"[.readAloudEngine, .voiceSystemHere, .voiceSystemOnly]"_s), s.stored);
        EXPECT_EQ(engine.inUse(), s.id.value_or(engine.automatic()));
    }
    // jq prints null for a missing key and for a stored null alike; this tells that the key is
    // gone.
    EXPECT_FALSE(home.prefs.contains(u"readAloudEngine"_s));
    EXPECT_FALSE(studio.speed().fellBehind()); // automatic clears the mark
    EXPECT_EQ(studio.packChanges, 0);
}

TEST(DeviceReadEngine, ChoosingAPackSwitchesTheSpeakPackAndRebuilds)
{
    Home home;
    // Written before the engine is made, because the pack is taken from the stored choice at that
    // point.
    home.prefs.setValue(u"readAloudEngine"_s, json::Value(u"qwen-light"_s));
    FakeStudio studio(home.prefs, false);
    studio.installed = {VoicePack::Natural, VoicePack::Light};
    DeviceReadEngine engine(home.prefs, &studio);
    EXPECT_EQ(studio.chosenPack(), VoicePack::Light); // from the stored choice when made
    EXPECT_EQ(studio.speakPack(), VoicePack::Light);

    tolvi::test::await(engine.choose(u"qwen"_s));
    EXPECT_EQ(studio.speakPack(), VoicePack::Natural);
    EXPECT_EQ(studio.packChanges, 1);
    tolvi::test::await(engine.choose(u"zezuzezo"_s)); // no pack: the first installed still reads
    EXPECT_EQ(studio.speakPack(), VoicePack::Natural);
    // What counts is the pack that really reads, not the id: it was Natural before this choice and
    // still is, so the count stays at 1. Going to Light next makes it 2.
    EXPECT_EQ(studio.packChanges, 1);
    tolvi::test::await(engine.choose(u"qwen-light"_s));
    EXPECT_EQ(studio.packChanges, 2);
}

TEST(DeviceReadEngine, WithoutAStudioOnlyTheChoiceIsKept)
{
    Home home;
    DeviceReadEngine engine(home.prefs, nullptr);
    EXPECT_EQ(engine.automatic(), u"system"_s);
    tolvi::test::await(engine.choose(u"system"_s));
    // Without a studio the flag is left null, where the same choice with a studio gives true.
    EXPECT_EQ(home.jq(u"[.readAloudEngine, .voiceSystemHere]"_s), R"(["system",null])");
    {
        // The newest engine takes over as the instance. When it goes, the instance becomes null
        // and does not return to the first engine, though that one is still alive.
        DeviceReadEngine later(home.prefs, nullptr);
        EXPECT_EQ(DeviceReadEngine::instance(), &later);
    }
    EXPECT_EQ(DeviceReadEngine::instance(), nullptr);
}

TEST(DeviceReadEngine, LineEngine)
{
    struct Case
    {
        std::optional<QString> stored;
        bool zonosDefault;
        std::optional<QString> tag;
    };
    // zonos gets a tag while the studio does not have Zonos as its default, and loses it when it
    // does. The qwen pack, the system voice, zezuzezo and an empty choice yield no tag, so their
    // lines go untagged.
    const Case cases[] = {
        {std::nullopt, false, std::nullopt}, {u"qwen-q4"_s, false, std::nullopt},
        {u"system"_s, false, std::nullopt},  {u"zezuzezo"_s, false, std::nullopt},
        {u"zonos"_s, true, std::nullopt},    {u"zonos"_s, false, u"zonos"_s},
        {u"ming"_s, false, u"ming"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or(u"none"_s).toStdString());
        Home home;
        // setOrRemove with no value leaves the key out, so the first row runs with nothing stored.
        home.prefs.write(data::PreferencesStore::Changes().setOrRemove(u"readAloudEngine"_s, c.stored));
        FakeStudio studio(home.prefs, true);
        studio.zonos = c.zonosDefault;
        DeviceReadEngine engine(home.prefs, &studio);
        EXPECT_EQ(engine.lineEngine(), c.tag);
    }
}

TEST(EngineInfo, EqualityAndOneLine)
{
    const EngineInfo row{.id = u"qwen"_s,
                         .label = u"Heavy · quality speech"_s,
                         .name = u"Qwen3-TTS 1.7B"_s,
                         .size = downloadBytes(VoicePack::Natural),
                         .roles = EngineRole::Reads | EngineRole::MakesVoices,
                         .state = EngineState::CanDownload,
                         .kind = VoiceEngineKind::Qwen,
                         .pack = VoicePack::Natural};
    EXPECT_EQ(row.oneLine(), u"Heavy · quality speech · Qwen3-TTS 1.7B"_s);

    EngineInfo other = row; // label, name, roles, kind, pack and model take no part
    other.label = u"x"_s;
    other.roles = EngineRole::Dictation;
    other.pack.reset();
    EXPECT_EQ(other, row);
    struct Change
    {
        const char *name;
        std::function<void(EngineInfo &)> change;
    };
    const Change changes[] = {
        {"id", [](EngineInfo &e) { e.id = u"qwen-q4"_s; }},
        {"state", [](EngineInfo &e) { e.state = EngineState::Installed; }},
        {"size", [](EngineInfo &e) { e.size.reset(); }},
        {"cant", [](EngineInfo &e) { e.cant = u"No GPU"_s; }},
        {"caution", [](EngineInfo &e) { e.caution = u"slow"_s; }},
        {"onDisk", [](EngineInfo &e) { e.onDisk = 1; }},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        // A fresh copy each time, so that just one field differs from row.
        EngineInfo changed = row;
        c.change(changed);
        EXPECT_NE(changed, row);
    }
}

TEST(VoicePack, TableAndDownloadBytes)
{
    EXPECT_EQ(downloadBytes(VoicePack::Zonos), 1160861792);
    EXPECT_EQ(downloadBytes(VoicePack::Light4), 628905056); // the codec is not counted
    EXPECT_EQ(info(VoicePack::Natural4).label, u"Natural voices, 4-bit");
    EXPECT_EQ(qwenCodecFile.bytes, 291150624);
    // Adding a bool counts 1 for each Qwen pack, so the total fails when one is added to or
    // dropped from the table.
    int qwen = 0;
    for (const VoicePackInfo &p : voicePacks)
        qwen += isQwenPack(p.pack);
    EXPECT_EQ(qwen, 6);
}

TEST(EngineInfo, SubtitleAndSizes)
{
    struct Case
    {
        const char *name;
        EngineState state;
        std::optional<qint64> size;
        std::optional<QString> cant, caution;
        bool inUse;
        const char16_t *line;
    };
    // The line has a fixed order: name, size, state, caution, in use. Built in leaves the size out
    // even when one is set (5 in that row), a missing download size reads as 0 MB, and a reason in
    // cant replaces the general words.
    const Case cases[] = {
        {"download in GB", EngineState::CanDownload, 2079448256, {}, {}, false, u"Qwen3-TTS 1.7B · 2.1 GB"},
        {"download in MB", EngineState::CanDownload, 628905056, {}, {}, false, u"Qwen3-TTS 1.7B · 629 MB"},
        {"download without a size", EngineState::CanDownload, {}, {}, {}, false, u"Qwen3-TTS 1.7B · 0 MB"},
        {"installed with a size", EngineState::Installed, 1219245248, {}, {}, true,
         u"Qwen3-TTS 1.7B · 1.2 GB · installed · in use"},
        {"installed without", EngineState::Installed, {}, {}, {}, false, u"Qwen3-TTS 1.7B · installed"},
        {"built in", EngineState::BuiltIn, 5, {}, {}, false, u"Qwen3-TTS 1.7B · built in"},
        {"needs a key", EngineState::NeedsKey, {}, {}, {}, false, u"Qwen3-TTS 1.7B · your own key"},
        {"key added", EngineState::KeyAdded, {}, {}, u"slow here"_s, true,
         u"Qwen3-TTS 1.7B · your key is added · slow here · in use"},
        {"can't run, no reason", EngineState::CantRun, {}, {}, {}, true,
         u"Qwen3-TTS 1.7B · can’t run on this device · in use"},
        {"can't run, a reason", EngineState::CantRun, {}, u"Needs 8 GB of memory"_s, {}, false,
         u"Qwen3-TTS 1.7B · Needs 8 GB of memory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EngineInfo row{.id = u"qwen"_s,
                             .label = u"Heavy · quality speech"_s,
                             .name = u"Qwen3-TTS 1.7B"_s,
                             .size = c.size,
                             .state = c.state,
                             .cant = c.cant,
                             .caution = c.caution};
        EXPECT_EQ(row.subtitle(c.inUse), QString::fromUtf16(c.line));
    }

    struct Size
    {
        qint64 bytes;
        const char *text;
    };
    // Units are decimal and the unit is picked before rounding: 999999999 bytes are below
    // 1000000000, so they stay in MB and round up to 1000 MB instead of 1.0 GB. 1500000 rounds up
    // to 2 MB, 1499999 down to 1 MB.
    const Size sizes[] = {{2079448256, "2.1 GB"}, {628905056, "629 MB"},   {1000000000, "1.0 GB"},
                          {999999999, "1000 MB"},  {1500000, "2 MB"},      {1499999, "1 MB"},
                          {0, "0 MB"},             {1160861792, "1.2 GB"}};
    for (const Size &s : sizes)
        EXPECT_EQ(engineSize(s.bytes), QString::fromLatin1(s.text)) << s.bytes;
}

TEST(EngineInfo, DefaultEngines)
{
    using K = VoiceEngineKind;
    // Qwen wins although it is listed second.
    EXPECT_EQ(defaultDesignEngine({K::Elevenlabs, K::Qwen}), K::Qwen);
    EXPECT_EQ(defaultDesignEngine({K::Elevenlabs}), K::Elevenlabs);
    // An empty list still yields Qwen, so a result does not prove that the engine is at hand.
    EXPECT_EQ(defaultDesignEngine({}), K::Qwen);
    EXPECT_EQ(defaultDesignEngine({K::Ming, K::Elevenlabs}), K::Ming);
    EXPECT_EQ(defaultReadingEngine(), std::nullopt);
}
