#pragma once

#include "data/awaiting.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "fakevoices.h"
#include "narration/cast.h"
#include "testsupport.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/voicelibraries.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tolvi::test {

// Whether the built-in voices are present, for one test; absent again after.
class BuiltinsHere
{
public:
    explicit BuiltinsHere(bool here) { voicelib::BuiltinVoices::setHere([here] { return here; }); }
    ~BuiltinsHere() { voicelib::BuiltinVoices::setHere([] { return false; }); }
    BuiltinsHere(const BuiltinsHere &) = delete;
    BuiltinsHere &operator=(const BuiltinsHere &) = delete;
};

// A copy of the committed fixtures/narration/lantern-project (made by
// scripts/gen/narration-fixture.sh), registered in a real library database
// and opened in a session, with voice libraries in memory whose shelf holds
// the saved voices "maravoice1" and "evevoice01" (the fixture's
// "oldnarr001" and "benvoice01" were deleted).
class LanternProject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("Projects/The Lantern Road.tolvi"));
        ASSERT_TRUE(copyFixtureFolder(QStringLiteral("narration/lantern-project"), path));
        await(session.open(await(projects.registerFolder(path))));
        for (const char16_t *id : {u"maravoice1", u"evevoice01"}) {
            voicelib::SavedVoice voice;
            voice.id = QString::fromUtf16(id);
            voice.name = voice.id;
            shelf.voices.append(voice);
        }
    }

    narration::Cast cast() { return await(narration::Cast::of(session, &libraries)); }

    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    data::ProjectSession session{projects, {}, clock};
    doubles::InMemoryVoiceLibrary shelf{QStringLiteral("shelf")};
    voicelib::VoiceLibraries libraries{shelf, session, [](const QString &folder) {
                                           return std::make_shared<doubles::InMemoryVoiceLibrary>(folder);
                                       }};
    QString path;
};

} // namespace tolvi::test
