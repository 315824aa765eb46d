/*
 * Sets up the audiobook screen for its tests, with the real cubit and settings but a fake studio,
 * file picker and clock. SetUp opens the fixture project and then the screen; the helpers press
 * start, look widgets up by object name and move the clock on. The cubit reads the stored lines
 * and settings through callbacks, so a test can swap them after it is built.
 */
#pragma once

#include "audiobookfixture.h"
#include "narrationproject.h"

#include "common/preferences/preferencesstore.h"
#include "data/settingsrepository.h"
#include "narration/audiobookcubit.h"
#include "narration/audiobookstate.h"
#include "narration/ui/audiobookscreen.h"
#include "shell/fakefileservice.h"
#include "shell/settingscubit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvi::test {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using narration::AudiobookCubit;
using narration::AudiobookState;
using narration::ui::AudiobookScreen;


// A studio with a speak pack, the native folder and the tone engine.
class ReadingStudio : public doubles::FakeVoiceStudio
{
public:
    using FakeVoiceStudio::FakeVoiceStudio;
    test::VoiceToneEngine tones;
    bool hasPack = true;
    voices::VoiceEngine *engine() override { return &tones; }
    std::optional<voices::VoicePack> speakPack() const override
    {
        return hasPack ? std::optional(voices::VoicePack::Natural) : std::nullopt;
    }
};

// Stored takes that also remember how many distinct lines they were asked about.
class CountedLines : public test::StoredLines
{
public:
    qsizetype asked = 0;
    QCoro::Task<int> missing(QList<narration::VoicedLine> lines) override
    {
        // Noted before the base class answers, so the count is there even while the answer is
        // pending.
        asked = lines.size();
        auto counting = StoredLines::missing(lines);
        co_return co_await counting;
    }
};

// Asks whether the widget would be visible if its window were, so the result does not depend on
// the window really being on screen. Null counts as not shown.
inline bool shown(QWidget *w) { return w && w->isVisibleTo(w->window()); }

// The screen over the real holder and settings, the fixture project open,
// a fake picker and the fake clock.
class AudiobookScreenTest : public test::LanternProject
{
protected:
    void SetUp() override
    {
        test::LanternProject::SetUp();
        studio.nativeFolder = dir.filePath(u"lib"_s);
        chosen = dir.filePath(u"Books"_s);
        ASSERT_TRUE(QDir().mkpath(chosen));
        window.resize(720, 900);
        open();
    }
    void TearDown() override
    {
        // The screen refers to the cubit, so it goes first. Waiting for the cubit to end lets a
        // running render finish before the studio and clock it uses are destroyed.
        delete screen;
        cubit->close();
        await(cubit->ended());
    }

    void open()
    {
        screen = new AudiobookScreen(*cubit, settingsHolder, files, clock, &window);
        window.show();
        screen->resize(window.size());
        screen->show();
    }

    template<typename T = QWidget>
    T *at(const QString &key)
    {
        T *w = screen->findChild<T *>(key);
        EXPECT_NE(w, nullptr) << key.toStdString();
        return w;
    }
    QString text(const QString &key) { return at<QLabel>(key)->text(); }

    // Runs the event loop, moving the fake clock on, until done holds.
    bool runUntil(const std::function<bool()> &done, std::chrono::microseconds step = 100ms)
    {
        QElapsedTimer real;
        real.start();
        while (!done()) {
            // Measured in real time, since the render does real work; the fake clock could pass
            // two minutes within moments.
            if (real.elapsed() > 120000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.advance(step);
        }
        return true;
    }
    bool ended()
    {
        return runUntil([this] { return !cubit->state().running && (cubit->state().result || cubit->state().error); });
    }

    void clickStart(const QString &folder)
    {
        // The folder must be queued before the click, because the picker takes its answer from
        // this list.
        files.folders.push_back(folder);
        QTest::mouseClick(at<QPushButton>(u"audiobook.start"_s), Qt::LeftButton);
    }

    test::BuiltinsHere builtins{true};
    data::PreferencesStore preferences{dir.filePath(u"prefs.json"_s)};
    data::SettingsRepository settingsRepo{preferences, false};
    shell::SettingsCubit settingsHolder{settingsRepo};
    ReadingStudio studio{preferences};
    std::shared_ptr<CountedLines> stored;
    // Declared after the settings, studio and stored lines it uses, so it is destroyed before
    // them.
    std::unique_ptr<AudiobookCubit> cubit = std::make_unique<AudiobookCubit>(
        &libraries, [this]() -> std::shared_ptr<narration::PrerenderedForAudiobook> { return stored; }, session,
        [this] { return settingsHolder.state(); }, &studio, &clock);
    test::FakeFileService files;
    QString chosen;
    QWidget window;
    AudiobookScreen *screen = nullptr;
};

} // namespace tolvi::test
