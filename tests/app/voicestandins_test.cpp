#include "app/standins/voicestandins.h"

#include "common/clock.h"
#include "data/awaiting.h"
#include "data/preferencesstore.h"
#include "voices/devicereadengine.h"
#include "voices/streamplayer.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using tolvi::test::await;
using tolvi::test::awaitError;

namespace {

// A player that plays everything at once, so the studio can be made without
// a sound device.
voices::StreamPlayer::Functions instantPlayer()
{
    voices::StreamPlayer::Functions f;
    f.write = [](void *, const float *, std::int32_t) {};
    f.setTempo = [](void *, double) {};
    f.written = [](void *) -> std::int64_t { return 0; };
    f.position = [](void *) -> std::int64_t { return 0; };
    f.clear = [](void *) {};
    return f;
}

struct Studio
{
    QTemporaryDir home;
    data::PreferencesStore prefs{home.filePath(u"preferences.json"_s)};
    int handle = 0;
    app::VoiceStudioStandIn studio{
        std::make_unique<voices::BasicVoice>(prefs, std::make_unique<app::ZezuZezoVoiceEngineStandIn>()),
        std::make_unique<voices::VoiceSpeed>(prefs),
        std::make_unique<voices::VoiceSpeed>(prefs, voices::VoiceSpeed::zonosKey.toString()),
        std::make_unique<voices::StreamAudioOut>(
            std::make_unique<voices::StreamPlayer>(&handle, instantPlayer(), systemClock()))};

    QByteArray jq(const QString &filter) const
    {
        QProcess p;
        p.start(u"jq"_s, {u"-c"_s, filter, prefs.path()});
        p.waitForFinished();
        return p.readAllStandardOutput().trimmed();
    }
};

} // namespace

TEST(VoiceStudioStandIn, ReadsWithTheSystemVoiceAndStoresTheChoice)
{
    Studio s;
    EXPECT_FALSE(await(s.studio.basic().available()));
    EXPECT_FALSE(s.studio.engine());
    EXPECT_FALSE(s.studio.readsAloud());
    EXPECT_FALSE(s.studio.basicReads());
    EXPECT_TRUE(s.studio.readerWarm());
    EXPECT_EQ(s.studio.prebuffer(u"A long sentence of many words to read."_s), std::chrono::milliseconds(800));
    EXPECT_EQ(await(s.studio.fit()), voices::VoiceFit::Unknown);

    voices::DeviceReadEngine engine(s.prefs, &s.studio);
    EXPECT_EQ(engine.automatic(), u"system"_s);
    struct Step
    {
        std::optional<QString> id;
        const char *stored;
    };
    const Step steps[] = {
        {u"zezuzezo"_s, R"(["zezuzezo",true,false])"},
        {u"system"_s, R"(["system",true,true])"},
        {std::nullopt, R"([null,false,false])"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.id.value_or(u"automatic"_s).toStdString());
        await(engine.choose(step.id));
        EXPECT_EQ(s.jq(u"[.readAloudEngine, .voiceSystemHere, .voiceSystemOnly]"_s), step.stored);
        EXPECT_EQ(engine.inUse(), step.id.value_or(u"system"_s));
        EXPECT_FALSE(s.studio.speakPack());
    }
}

TEST(VoiceStandIns, EachFailsWithOneSentence)
{
    app::ZezuZezoVoiceEngineStandIn builtin;
    EXPECT_EQ(awaitError<voices::VoiceEngineException>(builtin.speak(u"Hello."_s, {}, {})),
              app::ZezuZezoVoiceEngineStandIn::refusal());
    EXPECT_EQ(awaitError<voices::VoiceEngineException>(builtin.startWorker()),
              app::ZezuZezoVoiceEngineStandIn::refusal());

    app::VoicePacksRepositoryStandIn packs;
    EXPECT_FALSE(packs.isInstalled(voices::VoicePack::Natural));
    EXPECT_EQ(awaitError<UserError>(packs.download(voices::VoicePack::Natural, {}, nullptr)),
              app::VoicePacksRepositoryStandIn::refusal());

    app::VoiceShelfStandIn shelf(u"/somewhere/voices"_s);
    EXPECT_TRUE(await(shelf.all()).isEmpty());
    EXPECT_FALSE(await(shelf.find(u"abc"_s)));
}
