/*
 * Checks how reading speed is measured and judged, how the built-in voice is picked and found, and
 * when a folder counts as holding the speech library. The speed tests feed in pairs of elapsed
 * time and audio length, then read the result back through jq and through a second VoiceSpeed, so
 * what reached the disk counts as well as what is in memory. The BasicVoice tests hand over a fake
 * engine, in two of them with an asset check that waits for the test, which makes overlapping
 * calls and destruction in mid-check repeatable. Each test works in its own temporary folder.
 */
#include "voices/basicvoice.h"
#include "voices/voicespeed.h"
#include "voices/voicestudio.h"

#include "data/awaiting.h"
#include "common/preferences/preferencesstore.h"
#include "tools.h"
#include "streamparts.h"
#include "voicefakes.h"
#include "../doubles/steps.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::voices;
using pronunciation::ZezuZezoVoice;

namespace {

// Compact output with the final newline trimmed lets callers compare the whole result with a plain
// literal such as [true,true].
QByteArray jq(const QString &filter, const QString &file)
{
    return voices::test::runTool(u"jq"_s, {u"-c"_s, filter, file}).out.trimmed();
}

} // namespace

TEST(VoiceSpeed, RecordsSmoothedFactorsAndJudgesTheFit)
{
    QTemporaryDir home;
    data::PreferencesStore prefs(home.filePath(u"preferences.json"_s));
    VoiceSpeed speed(prefs);
    struct Step
    {
        const char *name;
        std::chrono::microseconds elapsed, audio;
        std::optional<double> factor;
        VoiceFit fit;
    };
    // The steps build on each other, so their order matters. The first accepted measurement is
    // taken as it is: 3 s / 2 s = 1.5. The next is blended in with weight 0.4: 0.6 × 1.5 + 0.4 ×
    // 0.5 = 1.1, which is back under the limit of 1.25. Clips shorter than 800 ms are ignored.
    const Step steps[] = {
        {"a 0.5 s clip changes nothing", 3s, 500ms, std::nullopt, VoiceFit::Unknown},
        {"just under 800 ms changes nothing", 3s, 799'999us, std::nullopt, VoiceFit::Unknown},
        {"2 s in 3 s", 3s, 2s, 1.5, VoiceFit::TooSlow},
        {"then 2 s in 1 s", 1s, 2s, 1.1, VoiceFit::Fits},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        speed.record(s.elapsed, s.audio);
        ASSERT_EQ(speed.factor().has_value(), s.factor.has_value());
        if (s.factor) {
            EXPECT_NEAR(*speed.factor(), *s.factor, 1e-12);
        }
        EXPECT_EQ(speed.fit(), s.fit);
    }
    // Rounding in thousandths keeps the binary tail of the blended 1.1 out of the text comparison.
    EXPECT_EQ(jq(u".voiceSpeedFactor * 1000 | round"_s, prefs.path()), "1100");

    // The next run starts from the stored factor.
    EXPECT_NEAR(*VoiceSpeed(prefs).factor(), 1.1, 1e-12);
    // The Zonos factor is stored under its own key, so measurements of one engine do not count for
    // the other.
    EXPECT_FALSE(VoiceSpeed(prefs, VoiceSpeed::zonosKey.toString()).factor());
}

TEST(VoiceSpeed, FitLimitAndFlags)
{
    QTemporaryDir home;
    data::PreferencesStore prefs(home.filePath(u"preferences.json"_s));
    // Written before VoiceSpeed exists, as a stored state that it has to interpret: a factor
    // exactly on the limit and a flag of the wrong type.
    prefs.write(data::PreferencesStore::Changes().setDouble(u"voiceSpeedFactor"_s, 1.25).setString(u"voiceSystemHere"_s, u"yes"_s));
    VoiceSpeed speed(prefs);
    EXPECT_EQ(speed.fit(), VoiceFit::Fits); // the limit itself fits
    EXPECT_FALSE(speed.systemHere());       // a text is no flag
    speed.chooseSystemVoice(true);
    speed.chooseSystemOnly(true);
    // Choosing replaces the text stored above with a real boolean.
    EXPECT_EQ(jq(u"[.voiceSystemHere, .voiceSystemOnly]"_s, prefs.path()), "[true,true]");
    EXPECT_TRUE(VoiceSpeed(prefs).systemOnly());
    EXPECT_FALSE(speed.fellBehind());
}

TEST(BasicVoice, VoiceFromThePreferenceAndForDescription)
{
    QTemporaryDir home;
    data::PreferencesStore prefs(home.filePath(u"preferences.json"_s));
    struct Stored
    {
        const char *name;
        std::optional<QString> stored;
        ZezuZezoVoice voice;
    };
    // Ids are matched exactly, and a missing or unknown one falls back to M2. The engine's default
    // voice has to follow the same result.
    const Stored stored[] = {
        {"none", std::nullopt, ZezuZezoVoice::m2},
        {"F2", u"F2"_s, ZezuZezoVoice::f2},
        {"lower-case is unknown", u"f2"_s, ZezuZezoVoice::m2},
        {"unknown", u"X9"_s, ZezuZezoVoice::m2},
    };
    for (const Stored &s : stored) {
        SCOPED_TRACE(s.name);
        prefs.write(data::PreferencesStore::Changes().setOrRemove(u"basicVoice"_s, s.stored));
        BasicVoice basic(prefs, std::make_unique<voices::test::FakeBuiltinEngine>(true));
        EXPECT_EQ(basic.voice(), s.voice);
        EXPECT_EQ(basic.engine().defaultVoice(), s.voice);
    }

    struct Description
    {
        const char *text;
        ZezuZezoVoice given, voice;
    };
    // Case is ignored, and a female word wins over a male one, as in the second row. Without such
    // a word the given voice stays, which is why the calm narrator appears with both.
    const Description descriptions[] = {
        {"an old woman with a deep voice", ZezuZezoVoice::m2, ZezuZezoVoice::f2},
        {"she and her brother", ZezuZezoVoice::m2, ZezuZezoVoice::f2},
        {"a calm narrator", ZezuZezoVoice::f2, ZezuZezoVoice::f2},
        {"a calm narrator", ZezuZezoVoice::m2, ZezuZezoVoice::m2},
        {"HIS Father's voice, like a KING", ZezuZezoVoice::f2, ZezuZezoVoice::m2},
        {"he and she", ZezuZezoVoice::f2, ZezuZezoVoice::f2},
        {"shepherd, mankind, heroic", ZezuZezoVoice::f2, ZezuZezoVoice::f2}, // whole words only
    };
    for (const Description &d : descriptions) {
        SCOPED_TRACE(d.text);
        EXPECT_EQ(BasicVoice::forDescription(QString::fromUtf8(d.text), d.given), d.voice);
    }
    EXPECT_EQ(BasicVoice::forDescription(std::nullopt, ZezuZezoVoice::f2), ZezuZezoVoice::f2);
    EXPECT_EQ(pronunciation::ZezuZezoVoiceEnginePort::reference(ZezuZezoVoice::f2).id, u"zezuzezo:F2"_s);
    EXPECT_EQ(ZezuZezoVoice::byId(u"M2"_s), ZezuZezoVoice::m2);
    EXPECT_FALSE(ZezuZezoVoice::byId(std::nullopt));
}

TEST(BasicVoice, AvailableIsAskedOnceEvenByOverlappingCalls)
{
    QTemporaryDir home;
    data::PreferencesStore prefs(home.filePath(u"preferences.json"_s));
    auto engine = std::make_unique<voices::test::FakeBuiltinEngine>(true, false);
    // Taken before the move: ownership passes to BasicVoice, but the engine stays at the same
    // address.
    voices::test::FakeBuiltinEngine &fake = *engine;
    BasicVoice basic(prefs, std::move(engine));
    EXPECT_FALSE(basic.cachedAvailable());

    std::optional<bool> first, second;
    auto ask = [](BasicVoice &b, std::optional<bool> &into) -> QCoro::Task<void> {
        auto answer = b.available();
        into = co_await answer;
    };
    auto a = ask(basic, first);
    auto b = ask(basic, second);
    // This tests that neither call has an answer yet; an answer of false would fail here too.
    EXPECT_FALSE(first || second);
    fake.answer();
    voices::test::settle();
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, true);
    EXPECT_EQ(tolvi::test::await(basic.available()), true);
    // Two overlapping calls and one later call share a single asset check.
    EXPECT_EQ(fake.asked, 1);
    EXPECT_EQ(basic.cachedAvailable(), true);
}

// Its asset check holds at a step the test owns, so the check can answer
// after the engine and its basic voice are gone.
class SteppedBuiltinEngine : public voices::test::FakeBuiltinEngine
{
public:
    explicit SteppedBuiltinEngine(doubles::Steps &steps) : FakeBuiltinEngine(true), m_steps(steps) {}
    QCoro::Task<bool> assetsPresent() override
    {
        // Copied into the coroutine's frame, so that nothing after the suspension has to go
        // through the engine, which may be destroyed by then.
        doubles::Steps &steps = m_steps;
        co_await steps.step();
        co_return true;
    }

private:
    doubles::Steps &m_steps;
};

TEST(BasicVoice, DestroyedWhileAskedItsWaitersHearNotHereAndTheCheckEndsQuietly)
{
    QTemporaryDir home;
    data::PreferencesStore prefs(home.filePath(u"preferences.json"_s));
    // Declared before the voice so that it outlives the engine that refers to it.
    doubles::Steps steps;
    auto basic = std::make_unique<BasicVoice>(prefs, std::make_unique<SteppedBuiltinEngine>(steps));
    std::optional<bool> first, second;
    auto ask = [](BasicVoice &b, std::optional<bool> &into) -> QCoro::Task<void> {
        auto answer = b.available();
        into = co_await answer;
    };
    auto a = ask(*basic, first);
    auto b = ask(*basic, second);
    ASSERT_EQ(steps.waiting(), 1);
    // Destruction itself releases the second caller with false. The first is checked after the
    // held check has run out, and it must also hear false, not the check's own true.
    basic.reset();
    EXPECT_EQ(second, false);
    // The check answers after all; nothing is written into the gone voice.
    steps.openAll();
    voices::test::settle();
    EXPECT_EQ(first, false);
}

TEST(VoiceStudio, BundledLibDirOnlyWithTheSpeechLibraryBesideTheProgram)
{
    QTemporaryDir folder;
    EXPECT_FALSE(VoiceStudio::bundledLibDirIn(folder.path()));
    // An empty file is enough, because the folder is judged by the file's presence and the library
    // is not loaded.
    QFile lib(folder.filePath(u"libqwen.so"_s));
    ASSERT_TRUE(lib.open(QIODevice::WriteOnly));
    lib.close();
    EXPECT_EQ(VoiceStudio::bundledLibDirIn(folder.path()), folder.path());
    // The test program's own folder holds no speech library.
    EXPECT_FALSE(VoiceStudio::bundledLibDir());
}
