#include "app/standins/voicestandins.h"

#include "data/awaiting.h"
#include "voices/voiceengine.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using tolvi::test::await;
using tolvi::test::awaitError;

TEST(VoiceStandIns, TheBuiltInEngineHasNoAssetsAndFailsWithOneSentence)
{
    app::ZezuZezoVoiceEngineStandIn builtin;
    EXPECT_FALSE(await(builtin.assetsPresent()));
    EXPECT_EQ(awaitError<voices::VoiceEngineException>(builtin.speak(u"Hello."_s, {}, {})),
              app::ZezuZezoVoiceEngineStandIn::refusal());
    EXPECT_EQ(awaitError<voices::VoiceEngineException>(builtin.startWorker()),
              app::ZezuZezoVoiceEngineStandIn::refusal());
}
