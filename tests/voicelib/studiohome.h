#pragma once

#include "speechfakes.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/stores/voicelibrary.h"

#include <QTemporaryDir>

namespace tolvi::voicelib::fixtures {

// A real session over a real database and projects folder, the real shelf
// and libraries, and the scripted studio, all under one temporary home.
struct StudioHome
{
    QTemporaryDir dir;
    FakeClock clock;
    data::PreferencesStore prefs{dir.filePath(QStringLiteral("preferences.json"))};
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    data::ProjectSession session{projects, {}, clock};
    VoiceLibrary shelf{VoiceLibrary::inFolder, dir.filePath(QStringLiteral("voices"))};
    VoiceLibraries libraries{shelf, session};
    test::ScriptedStudio studio{prefs};
};

} // namespace tolvi::voicelib::fixtures
