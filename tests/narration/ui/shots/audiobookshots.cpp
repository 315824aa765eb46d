// Screenshots of the audiobook screen per theme: idle, refused, running
// (waiting for the background audio, with the time left) and done.
// Run by scripts/screenshots/narration.sh, which names the folder in
// NARRATION_SHOTS.

#include "../audiobookscreenfixture.h"
#include "gallery.h"

#include "shell/ui/motion.h"
#include "shell/ui/tolvitheme.h"

#include <QRadioButton>

#include <cstdio>

namespace tolvi::test {
namespace {

class AudiobookShots : public AudiobookScreenTest
{
protected:
    void save(const QString &name)
    {
        QTest::qWait(200);
        const QString file = QDir(folder).filePath(u"audiobook-"_s + name + u"-"_s + theme + u".png"_s);
        EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
        std::printf("%s\n", qPrintable(file));
    }
    QString folder = qEnvironmentVariable("NARRATION_SHOTS");
    QString theme;
};

TEST_F(AudiobookShots, MainStates)
{
    ASSERT_FALSE(folder.isEmpty()) << "NARRATION_SHOTS names the folder";
    ASSERT_TRUE(registerShippedFonts());
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    window.setAutoFillBackground(true);
    window.resize(720, 860);
    for (const auto kind : {shell::TolviThemeKind::Paper, shell::TolviThemeKind::Dark}) {
        theme = kind == shell::TolviThemeKind::Paper ? u"paper"_s : u"dark"_s;
        shell::applyTheme(*app, shell::buildTheme(kind));
        settingsHolder.setPlaybackSpeed(1.5);
        save(u"idle"_s);

        studio.nativeFolder.reset();
        await(cubit->start(chosen, narration::AudiobookFormat::mp3, narration::AudiobookLayout::perChapter));
        save(u"refused"_s);
        studio.nativeFolder = dir.filePath(u"lib"_s);
        cubit->dismiss();

        stored = std::make_shared<CountedLines>();
        stored->running = true;
        stored->missingAnswers = {10, 4};
        clickStart(chosen);
        ASSERT_TRUE(runUntil([&] { return cubit->state().total > 0 && cubit->state().done == cubit->state().total - 4; }));
        const qint64 started = *cubit->state().started;
        ASSERT_TRUE(runUntil([&] { return clock.monotonicMicros() > started + 40'000'000; }, 250ms));
        save(u"running"_s);
        cubit->stop();
        ASSERT_TRUE(ended());
        cubit->dismiss();

        stored.reset();
        screen->findChild<QRadioButton *>(u"audiobook.format.flac"_s)->click();
        screen->findChild<QRadioButton *>(u"audiobook.layout.single"_s)->click();
        QDir(chosen).removeRecursively();
        QDir().mkpath(chosen);
        clickStart(chosen);
        ASSERT_TRUE(ended());
        save(u"done"_s);
        cubit->dismiss();
        screen->findChild<QRadioButton *>(u"audiobook.format.mp3"_s)->click();
        screen->findChild<QRadioButton *>(u"audiobook.layout.perChapter"_s)->click();
    }
}

} // namespace
} // namespace tolvi::test
