/*
 * Follows a key from VoiceStudio into the keyring and out again. After each change the result is
 * read through the studio and through SecureApiKeyStore, and secret-tool looks at the keyring from
 * outside the program. The steps share one keyring and depend on their order: it must hold no such
 * key at the start.
 */
#include "voices/voicestudio.h"

#include "ai/secureapikeystore.h"
#include "common/clock.h"
#include "data/awaiting.h"
#include "common/preferences/preferencesstore.h"
#include "tools.h"
#include "voicefakes.h"
#include "voices/httpmodeldownloader.h"
#include "voices/streamaudioout.h"
#include "voices/streamplayer.h"
#include "voices/voicepacksrepository.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;

// The ElevenLabs key in a real Secret Service on a private session bus.
TEST(VoiceStudioKeys, KeyInTheKeyring)
{
    QTemporaryDir dir;
    data::PreferencesStore prefs{dir.filePath(u"preferences.json"_s)};
    HttpModelDownloader downloader;
    VoicePacksRepository packs{dir.path(), downloader, prefs};
    ai::SecureApiKeyStore keys;
    BasicVoice basic(prefs, std::make_unique<voices::test::FakeBuiltinEngine>(false));
    VoiceSpeed speed{prefs};
    VoiceSpeed zonosSpeed{prefs, VoiceSpeed::zonosKey.toString()};
    // The stub player reads both its written count and its position from this integer, so the two
    // are equal and nothing seems left to play. It is declared before out because the player keeps
    // its address.
    std::int64_t none = 0;
    StreamPlayer::Functions f;
    f.write = [](void *, const float *, std::int32_t) {};
    f.setTempo = [](void *, double) {};
    f.written = [](void *p) { return *static_cast<std::int64_t *>(p); };
    f.position = [](void *p) { return *static_cast<std::int64_t *>(p); };
    f.clear = [](void *) {};
    StreamAudioOut out(std::make_unique<StreamPlayer>(&none, f, systemClock()));
    VoiceStudio studio(basic, 4, keys, std::nullopt, nullptr, out, packs, speed, zonosSpeed);

    EXPECT_FALSE(tolvi::test::await(studio.hasElevenLabsKey()));
    // The spaces and the newline around the key are removed before it is stored, as both reads
    // below show.
    EXPECT_EQ(tolvi::test::await(studio.setElevenLabsKey(u"  sk-real \n"_s)), std::nullopt);
    EXPECT_TRUE(tolvi::test::await(studio.hasElevenLabsKey()));
    EXPECT_EQ(tolvi::test::await(keys.read(u"elevenlabs"_s)), u"sk-real"_s);
    // Searches by attributes, so the names the entry is filed under are checked along with its
    // value.
    const auto lookup = [] {
        return voices::test::runTool(u"secret-tool"_s, {u"lookup"_s, u"user"_s, u"tolvi.apikey.elevenlabs"_s,
                                                        u"server"_s, u"Tolvi"_s})
            .out.trimmed();
    };
    EXPECT_EQ(lookup(), "sk-real");
    // Text of spaces alone removes the key: the store then reads nullopt, not an empty text.
    EXPECT_EQ(tolvi::test::await(studio.setElevenLabsKey(u"   "_s)), std::nullopt);
    EXPECT_FALSE(tolvi::test::await(studio.hasElevenLabsKey()));
    EXPECT_EQ(tolvi::test::await(keys.read(u"elevenlabs"_s)), std::nullopt);
    EXPECT_EQ(lookup(), "");
}
