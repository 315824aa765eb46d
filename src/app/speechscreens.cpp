#include "speechscreens.h"

#include "common/providers.h"
#include "shell/settingscubit.h"
#include "shell/ui/neighbourentries.h"
#include "voicelib/voicescubit.h"
#include "voicelib/ui/bettervoicesline.h"
#include "voicelib/ui/enginepicker.h"
#include "voicelib/ui/enginetile.h"
#include "voicelib/ui/myvoicesscreen.h"
#include "voicelib/ui/pronunciationslist.h"
#include "voicelib/ui/speechholders.h"
#include "voicelib/ui/speechscreen.h"
#include "voicelib/ui/voiceenginesscreen.h"

#include <memory>

namespace tolvi::app {

void provideSpeechViews(Providers &providers)
{
    providers.provide(std::make_shared<voicelib::EngineTileFactory>(voicelib::ui::engineTileFactory()));
    providers.provide(std::make_shared<voicelib::EnginePickerFactory>(voicelib::ui::enginePickerFactory()));
    providers.provide(
        std::make_shared<narration::BetterVoicesLineFactory>(voicelib::ui::betterVoicesLineFactory(providers)));
    providers.provide(
        std::make_shared<shell::PronunciationsListEntry>(voicelib::ui::pronunciationsListEntry(providers)));
}

void placeSpeechScreens(ScreenPages &pages, const Providers &providers)
{
    const Providers *p = &providers;
    pages.speech = [p](std::optional<voicelib::SpeechSection> at) {
        voicelib::ui::SpeechSlots views;
        views.microphone = p->find<voicelib::MicrophoneSectionFactory>();
        views.prerender = p->find<voicelib::PrerenderTileFactory>();
        return new voicelib::ui::SpeechScreen(voicelib::SpeechHolders::from(*p), p->get<shell::SettingsCubit>(), views,
                                              at);
    };
    pages.myVoices = [p] { return new voicelib::ui::MyVoicesScreen(p->get<voicelib::VoicesCubit>()); };
    pages.voiceEngines = [p] {
        return new voicelib::ui::VoiceEnginesScreen(voicelib::SpeechHolders::from(*p));
    };
}

} // namespace tolvi::app
