/*
 * Builds a running voice screen for the tests around the speaker world it inherits and a scripted
 * studio. Inputs are generated: sine tones stand in for speech, and a take's number decides its
 * sound. Asynchronous work is driven to its end with await before a helper returns, so tests read
 * like synchronous code. A screen built here reports back through three counters that it shares
 * with the other screens of the same test.
 */
#pragma once

#include "screenfakes.h"
#include "../speakerworld.h"

#include "voicelib/speakervoices.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/stores/voicelibrary.h"
#include "voicelib/screen/voicescreencubit.h"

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
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tolvi::voicelib::screentest {

using namespace Qt::StringLiterals;
using tolvi::test::await;

// Seconds of a tone at 24 kHz; the pitch tells two clips apart.
inline voices::VoiceAudio tone(double seconds, double hz = 220.0)
{
    // Rounding rather than truncating keeps boundary lengths exact: 1.9 s gives 45600 samples even
    // if the product lands a hair below.
    QList<float> s(qsizetype(std::llround(seconds * 24000)));
    for (qsizetype i = 0; i < s.size(); ++i)
        s[i] = float(0.3 * std::sin(2.0 * M_PI * hz * double(i) / 24000.0));
    return voices::VoiceAudio(s, 24000);
}

inline QString tool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    // A failure is recorded without ending the test, and the empty string returned then fails the
    // caller's comparison too.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void run(QCoro::Task<void> task)
{
    await(std::move(task));
}

// A real project with a character, Ada, open in the session; real voice
// libraries; the settings holding the application voice; a scripted studio
// whose basic voice is present. Counts the holder's hold, release and
// onChanged calls.
class ScreenFixture : public ::testing::Test, public fixtures::SpeakerWorld
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The hook is static and outlives the fixture, so TearDown has to clear it.
        BuiltinVoices::setHere([] { return true; });
        openNovel();
        ASSERT_TRUE(await(studio.basic().available()));
    }
    void TearDown() override { BuiltinVoices::setHere(nullptr); }

    std::unique_ptr<VoiceScreenCubit> screen(VoiceSubject subject, voices::VoiceStudioPort *on = nullptr)
    {
        // The callbacks capture the fixture, so a screen must not outlive the test body. The
        // counts add up over every screen made in one test.
        auto s = std::make_unique<VoiceScreenCubit>([this] { ++holds; }, [this] { ++releases; }, session, speakers,
                                                    libraries, on ? on : &studio, std::move(subject),
                                                    [this] { ++changes; });
        // Loading finishes here, so callers can check the state at once.
        run(s->load());
        return s;
    }
    SavedVoice onShelf(const QString &name, std::optional<QString> readBy = std::nullopt, double hz = 330.0)
    {
        return await(shelf.save(u"Described "_s + name, name, tone(3, hz), 5, u"Words."_s, readBy));
    }
    SavedCandidate shelfCandidate(const SavedVoice &voice)
    {
        return SavedCandidate{voice, speakers.libraryOf(ShelfVoice{})};
    }
    FreshCandidate take(const QString &description, int number = 1)
    {
        struct Take
        {
            int number;
            QString description;
            int seed;
            QString line;
            voices::VoiceAudio audio;
        };
        // Take 1 gets seed 41 and a 201 Hz tone, take 2 seed 42 and 202 Hz, so two takes never
        // compare equal by accident.
        return FreshCandidate::take(Take{number, description, 40 + number, u"A line."_s, tone(3, 200 + number)});
    }
    QString projectVoices() const { return project.path + u"/voices"_s; }

    Studio studio{store};
    int holds = 0;
    int releases = 0;
    int changes = 0;
};

} // namespace tolvi::voicelib::screentest
