#pragma once

#include "studiofakes.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/awaiting.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "fakevoices.h"
#include "narrationproject.h"
#include "narration/audioprerenderer.h"
#include "testsupport.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/voicelibraries.h"
#include "voices/speechmarkup.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/time.h>

namespace tolvi::test {

// A shelf whose voices carry the clips a test gives them.
class ClipShelf : public doubles::InMemoryVoiceLibrary
{
public:
    using InMemoryVoiceLibrary::InMemoryVoiceLibrary;
    QMap<QString, QList<float>> clipOf;
    QCoro::Task<voices::VoiceReference> reference(voicelib::SavedVoice voice) override
    {
        voices::VoiceReference r;
        r.id = voice.id;
        r.clip = clipOf.value(voice.id);
        co_return r;
    }
};

// A copy of the narration fixture project (scripts/gen/narration-fixture.sh)
// opened in a real session, voice libraries in memory with the saved voices
// "maravoice1" and "evevoice01", the built-in voices present, a tone studio
// and a pre-renderer on a fake clock that starts an hour after the files
// were copied, so that every page is old enough to render.
class Rendering : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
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
    // A pass still running ends at its next check once closed.
    void TearDown() override
    {
        prerenderer.close();
        EXPECT_TRUE(until([this] { return !prerenderer.isRunning(); }));
    }

    // Runs the event loop, moving the fake clock 100 ms a step, until done.
    bool until(const std::function<bool()> &done, int ms = 20000)
    {
        return waitUntil(
            [&] {
                if (done())
                    return true;
                clock.advance(std::chrono::milliseconds(100));
                return false;
            },
            ms);
    }
    // Starts a pass and runs until it has ended, the fake clock standing
    // still (a pass that needs no wait).
    void pass()
    {
        bool ended = false;
        [](narration::AudioPrerenderer *p, bool *flag) -> QCoro::Task<void> {
            auto ticking = p->tick();
            co_await ticking;
            *flag = true;
        }(&prerenderer, &ended);
        ASSERT_TRUE(waitUntil([&] { return ended; }, 20000));
    }

    // Rewrites a page's text, paragraph ids "<prefix>0001", "<prefix>0002", ….
    void writePage(const QString &file, const QStringList &paragraphs, const QString &prefix)
    {
        QFile f(path + QLatin1Char('/') + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (int i = 0; i < paragraphs.size(); ++i)
            f.write((paragraphs.at(i) + QStringLiteral(" <!-- p:%1%2 -->\n\n").arg(prefix).arg(i + 1, 4, 10, QLatin1Char('0'))).toUtf8());
    }
    static void builtinsGone() { voicelib::BuiltinVoices::setHere([] { return false; }); }
    // Marks a stretch of a paragraph as spoken by a character.
    void markSpeaker(const QString &docId, const QString &para, int start, int end, const QString &speaker)
    {
        QFile file(path + QStringLiteral("/meta/speakers.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QJsonObject marks = QJsonDocument::fromJson(file.readAll()).object();
        QJsonObject documents = marks.value(QStringLiteral("documents")).toObject();
        QJsonArray spans = documents.value(docId).toArray();
        spans.append(QJsonObject{{QStringLiteral("para"), para},
                                 {QStringLiteral("start"), start},
                                 {QStringLiteral("end"), end},
                                 {QStringLiteral("speaker"), speaker}});
        documents.insert(docId, spans);
        marks.insert(QStringLiteral("documents"), documents);
        file.resize(0);
        file.write(QJsonDocument(marks).toJson());
    }
    // Sets a file's modification time to `age` before the fake clock's now.
    void age(const QString &file, std::chrono::seconds age)
    {
        const qint64 at = clock.wallMicros() - std::chrono::microseconds(age).count();
        const timeval times[2] = {{time_t(at / 1'000'000), suseconds_t(at % 1'000'000)},
                                  {time_t(at / 1'000'000), suseconds_t(at % 1'000'000)}};
        ASSERT_EQ(::utimes(QFile::encodeName(path + QLatin1Char('/') + file).constData(), times), 0);
    }
    QStringList spoken() const
    {
        QStringList texts;
        for (const ToneEngine::Call &c : studio.tone.calls)
            texts.append(voices::SpeechMarkup::plain(c.text));
        return texts;
    }
    QByteArray indexBytes() const
    {
        QFile f(path + QStringLiteral("/audio/index.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    BuiltinsHere builtins{true};
    QTemporaryDir dir;
    FakeClock sessionClock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), sessionClock};
    data::ProjectSession session{projects, {}, sessionClock};
    ClipShelf shelf{QStringLiteral("shelf")};
    voicelib::VoiceLibraries libraries{shelf, session, [](const QString &folder) {
                                           return std::make_shared<doubles::InMemoryVoiceLibrary>(folder);
                                       }};
    FakeClock clock{QDateTime::currentMSecsSinceEpoch() * 1000 + 3'600'000'000LL};
    data::PreferencesStore preferences{dir.filePath(QStringLiteral("preferences.json"))};
    ToneStudio studio{preferences, clock};
    data::AppSettings settings;
    quint32 nextSeed = 1000;
    narration::AudioPrerenderer prerenderer{&libraries, session, [this] { return settings; }, &studio, &clock,
                                            [this] { return nextSeed++; }};
    QString path;
};

} // namespace tolvi::test
