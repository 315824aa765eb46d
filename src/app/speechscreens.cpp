#include "speechscreens.h"

#include "common/providers.h"
#include "voicelib/ui/enginetile.h"
#include "voicelib/ui/speechholders.h"
#include "voicelib/ui/voiceenginesscreen.h"

#include <memory>

namespace tolvi::app {

void provideSpeechViews(Providers &providers)
{
    providers.provide(std::make_shared<voicelib::EngineTileFactory>(voicelib::ui::engineTileFactory()));
}

void placeSpeechScreens(ScreenPages &pages, const Providers &providers)
{
    const Providers *p = &providers;
    pages.voiceEngines = [p] {
        return new voicelib::ui::VoiceEnginesScreen(voicelib::SpeechHolders::from(*p));
    };
}

} // namespace tolvi::app
