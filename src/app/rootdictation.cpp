/*
 * Hands the dictation views and actions to the providers, so that screens can use them without
 * knowing the root's members. Pointers to the root's holders are copied when the providing runs,
 * so the holders must exist by then. The router is instead read through the root at each call, so
 * navigation before it exists does nothing.
 */
#include "approot.h"
#include "appservices.h"
#include "platformservices.h"

#include "data/binderrepository.h"
#include "dictation/bloc/appvoicetarget.h"
#include "dictation/bloc/dictationbloc.h"
#include "dictation/ui/cheatsheetview.h"
#include "dictation/ui/dictationactions.h"
#include "dictation/ui/dictationviewsentry.h"
#include "dictation/ui/microphonesection.h"
#include "editor/state/editorbloc.h"
#include "shell/settingscubit.h"
#include "shell/ui/neighbourentries.h"
#include "shell/ui/router.h"
#include "voicelib/speechsection.h"

namespace tolvi::app {

// Run this after the dictation, settings, editor, binder and voice target holders are made; a
// holder made later would not reach the entries built here.
void AppRoot::provideDictationViews()
{
    m_providers.provide(std::make_shared<shell::CheatSheetEntry>(
        shell::CheatSheetEntry{[](QWidget *context) { return dictation::ui::showCheatSheet(context); }}));
    dictation::ui::DictationViewDeps deps;
    deps.dictation = m_dictation.get();
    deps.settings = m_settings.get();
    deps.openCheatSheet = [](QWidget *context) { dictation::ui::showCheatSheet(context); };
    deps.push = [this](const QString &location) {
        if (m_router)
            m_router->push(location);
    };
    m_providers.provide(std::make_shared<dictation::DictationViewsEntry>(dictation::ui::dictationViewsEntry(deps)));
    m_providers.provide(std::shared_ptr<dictation::DictationPort>(
        std::make_shared<dictation::ui::DictationActions>(dictation::ui::DictationActions::Parts{
            m_editor.get(), m_binderRepo.get(), m_voiceTarget.get(), m_dictation.get(), [this](const QString &location) {
                // The actions replace the location with go(), while the views above push onto it.
                if (m_router)
                    m_router->go(location);
            }})));
    // The speech settings' microphone, over the one plain microphone input.
    if (dictation::NativeAudioInputPort *input = m_services.platform->audioInput.get())
        m_providers.provide(std::make_shared<voicelib::MicrophoneSectionFactory>(
            voicelib::MicrophoneSectionFactory{[this, input](QWidget *parent) -> QWidget * {
                // The Qt parent owns the section; the input stays with the platform services.
                return new dictation::ui::MicrophoneSection({input, m_settings.get(), m_dictation.get()}, parent);
            }}));
}

void AppRoot::openCheatSheetOverPage()
{
    // Without a router or a top page there is nothing to lay the sheet over, so the call does
    // nothing.
    if (QWidget *page = m_router ? m_router->topPage() : nullptr)
        dictation::ui::showCheatSheet(page);
}

} // namespace tolvi::app
