/*
 * Builds the stores that the speaker voices work on and joins them by reference, in one temporary
 * folder. A test calls openNovel() first where it needs a project or Ada; the shelf and the
 * settings work without it.
 */
#pragma once

#include "voicelib/speakervoices.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/stores/voicelibrary.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/awaiting.h"
#include "data/planrepository.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "shell/settingscubit.h"

#include <QDir>
#include <QTemporaryDir>

namespace tolvi::voicelib::fixtures {

// A real project in a temporary folder, the shelf in its own support folder,
// and the speaker voices over both, keeping the application voice in real
// settings.
struct SpeakerWorld
{
    // Creates and opens the novel and adds its character, Ada.
    void openNovel()
    {
        using namespace Qt::StringLiterals;
        // The order matters: the plan writes through the session, so the project has to be open
        // before the entry is created.
        project = tolvi::test::await(projects.create(u"Novel"_s, format::ProjectType::Novel));
        tolvi::test::await(session.open(project));
        ada = tolvi::test::await(plan.createCodexEntry(u"character"_s, u"Ada"_s));
    }

    // Members are built in the order they stand here and destroyed in reverse. Each one uses those
    // above it, so the folder comes first and is removed last.
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    data::ProjectSession session{projects, {}, clock};
    data::PlanRepository plan{session, projects};
    data::ProjectSummary project;
    QString ada;

    QString support = dir.filePath(QStringLiteral("support"));
    // A member just so that the folder is made before the store below is given a path in it.
    bool madeSupport = QDir().mkpath(support);
    data::PreferencesStore store{support + QStringLiteral("/preferences.json")};
    data::SettingsRepository settingsRepo{store, false};
    shell::SettingsCubit settings{settingsRepo};

    VoiceLibrary shelf{support};
    VoiceLibraries libraries{shelf, session};
    // The two functions read and write the settings when called, so an application voice set later
    // is seen.
    SpeakerVoices speakers{libraries, session, plan,
                           [this] {
                               VoiceAssignment a;
                               a.readBy = settings.state().appVoiceEngine;
                               a.voice = settings.state().appVoiceId;
                               return a;
                           },
                           [this](const VoiceAssignment &a) { settings.setAppVoice(a.voice, a.readBy); }};
};

} // namespace tolvi::voicelib::fixtures
