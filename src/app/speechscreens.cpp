/*
 * Fills the speech entries of the page table and registers the speech views that other screens
 * look up. Both work through the Providers registry: the page makers keep a pointer to it and look
 * their holders up each time a page is made, so a holder provided after placeSpeechScreens is
 * still found. The voice page copes with missing holders by getting no make function.
 */
#include "speechscreens.h"

#include "common/providers.h"
#include "shell/fileservice.h"
#include "shell/settingscubit.h"
#include "ai/aiserviceport.h"
#include "data/planrepository.h"
#include "data/projectsession.h"
#include "narration/audioprerendererport.h"
#include "shell/ui/neighbourentries.h"
#include "voicelib/screen/voicescreencubit.h"
#include "voicelib/speakervoices.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/voicetakescubit.h"
#include "voicelib/voicescubit.h"
#include "voicelib/ui/bettervoicesline.h"
#include "voicelib/ui/enginepicker.h"
#include "voicelib/ui/enginetile.h"
#include "voicelib/ui/myvoicesscreen.h"
#include "voicelib/ui/pronunciationslist.h"
#include "voicelib/ui/speechholders.h"
#include "voicelib/ui/speechscreen.h"
#include "voicelib/ui/voiceenginesscreen.h"
#include "voicelib/ui/voicescreen.h"

#include <QDebug>

#include <memory>

namespace tolvi::app {

namespace {

// After the voice screen changed a voice: My voices and the names read again;
// a failure is only logged, the screen has shown its own.
QCoro::Task<void> reloadVoices(voicelib::VoicesCubit *voices)
{
    // The voice screen's callback drops this task, so an exception that left it would reach
    // nobody.
    try {
        auto loading = voices->load();
        co_await loading;
    } catch (const std::exception &error) {
        qWarning().noquote() << QString::fromUtf8(error.what());
    }
}

// The voice screen for the route's subject; only its unavailable page
// without the speaker-voice assigner or the voice studio.
QWidget *voiceScreen(const Providers &p, dictation::NativeAudioInputPort *microphone, const std::any &extra)
{
    voicelib::ui::VoiceScreen::Parts parts;
    parts.voices = p.find<voicelib::VoicesCubit>();
    parts.takes = p.find<voicelib::VoiceTakesCubit>();
    parts.ai = p.find<ai::AiServicePort>();
    parts.plan = p.find<data::PlanRepository>();
    parts.files = p.find<shell::FileService>();
    parts.microphone = microphone;
    parts.settings = p.find<shell::SettingsCubit>();
    // aiMode is read at each call, so a switch made while the screen is open is seen. Without a
    // settings holder aiOn stays unset.
    if (const auto *settings = p.find<shell::SettingsCubit>())
        parts.aiOn = [settings] { return settings->state().aiMode != ai::AiMode::Off; };
    auto *speakers = p.find<voicelib::SpeakerVoices>();
    auto *libraries = p.find<voicelib::VoiceLibraries>();
    auto *session = p.find<data::ProjectSession>();
    auto *prerender = p.find<narration::AudioPrerendererPort>();
    voices::VoiceStudioPort *studio = parts.voices ? parts.voices->studio() : nullptr;
    // The pointer form of any_cast gives null for an empty extra or one of another type, where the
    // reference form would throw; the check below then leaves make unset.
    const auto *subject = std::any_cast<voicelib::VoiceSubject>(&extra);
    if (speakers && libraries && session && studio && subject) {
        // The closure can run after this function has returned, so the subject is copied out of
        // extra and the holders are kept as pointers. voices cannot be null here, because studio
        // is non-null only when parts.voices was. The prerenderer is not part of the condition and
        // is tested at each hold and release instead.
        parts.make = [=, subject = *subject, voices = parts.voices] {
            return std::make_unique<voicelib::VoiceScreenCubit>(
                [prerender] {
                    if (prerender)
                        prerender->hold();
                },
                [prerender] {
                    if (prerender)
                        prerender->release();
                },
                *session, *speakers, *libraries, studio, subject, [voices] { reloadVoices(voices); });
        };
    }
    return new voicelib::ui::VoiceScreen(std::move(parts));
}

} // namespace

void provideSpeechViews(Providers &providers)
{
    providers.provide(std::make_shared<voicelib::EngineTileFactory>(voicelib::ui::engineTileFactory()));
    providers.provide(std::make_shared<voicelib::EnginePickerFactory>(voicelib::ui::enginePickerFactory()));
    providers.provide(
        std::make_shared<narration::BetterVoicesLineFactory>(voicelib::ui::betterVoicesLineFactory(providers)));
    providers.provide(
        std::make_shared<shell::PronunciationsListEntry>(voicelib::ui::pronunciationsListEntry(providers)));
}

void placeSpeechScreens(ScreenPages &pages, const Providers &providers,
                        dictation::NativeAudioInputPort *microphone)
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
    pages.voice = [p, microphone](const std::any &extra) { return voiceScreen(*p, microphone, extra); };
    pages.voiceEngines = [p] {
        return new voicelib::ui::VoiceEnginesScreen(voicelib::SpeechHolders::from(*p));
    };
}

} // namespace tolvi::app
