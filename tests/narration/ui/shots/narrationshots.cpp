// Screenshots of narration's views in their main states, per theme: the
// read-aloud bar making the voice and with a character speaking, its speed
// menu, the performances dialog with a take in use, the
// audio rendering bar (idle with counts, paused mid-scene) and the pre-render
// tile (on and off).
// Run by scripts/screenshots/narration.sh, which names the folder in
// NARRATION_SHOTS.

#include "../viewsfixture.h"
#include "gallery.h"

#include "shell/ui/motion.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

namespace tolvi::test {
namespace {

class NarrationShots : public ReadAloudBarTest
{
protected:
    void save(QWidget &what, const QString &name)
    {
        QTest::qWait(200);
        const QString file = QDir(folder).filePath(name + u"-"_s + theme + u".png"_s);
        EXPECT_TRUE(what.grab().save(file)) << file.toStdString();
        std::printf("%s\n", qPrintable(file));
    }
    QString folder = qEnvironmentVariable("NARRATION_SHOTS");
    QString theme;
};

TEST_F(NarrationShots, MainStates)
{
    ASSERT_FALSE(folder.isEmpty()) << "NARRATION_SHOTS names the folder";
    ASSERT_TRUE(registerShippedFonts());
    shell::Motion::setSource([] { return std::optional<bool>(false); });
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    window.setAutoFillBackground(true);
    for (const auto kind : {shell::TolviThemeKind::Paper, shell::TolviThemeKind::Dark}) {
        theme = kind == shell::TolviThemeKind::Paper ? u"paper"_s : u"dark"_s;
        shell::applyTheme(*app, shell::buildTheme(kind));

        // The bar while the voice is made, then with Eve speaking.
        auto *bar = makeBar();
        auto *rendering = new narration::ui::AudioRenderingBar(prerenderer, settingsHolder, &window);
        static_cast<QVBoxLayout *>(window.layout())->insertWidget(1, rendering);
        window.resize(720, 200);
        read();
        until([&] { return cubit.state().waiting; });
        save(window, u"readaloud-waiting"_s);
        until([&] { return cubit.state().speaking == u"eve"_s && !cubit.state().waiting; });
        save(window, u"readaloud-speaking"_s);
        if (auto *speed = find<QAbstractButton>(bar, u"readAloud.speed"_s))
            QTest::mouseClick(speed, Qt::LeftButton);
        QTest::qWait(200);
        if (QWidget *menu = bar->findChild<QWidget *>(u"readAloud.speed.menu"_s)) {
            save(*menu, u"readaloud-speedmenu"_s);
            menu->close();
        }
        await(cubit.stop());

        // The rendering bar idle with counts, paused mid-scene, and with a
        // problem under a long right-to-left scene title.
        pass();
        save(window, u"rendering-idle"_s);
        studio.tone.takeTime = 20s;
        writePage(u"text/dock0001.md"_s, {u"The tide turned again."_s}, u"dz"_s);
        age(u"text/dock0001.md"_s, 1h);
        prerenderer.rescan();
        until([&] { return prerenderer.current().scene.has_value(); });
        prerenderer.pause();
        save(window, u"rendering-pausing"_s);
        prerenderer.resume();
        studio.tone.takeTime = 0s;
        until([&] { return !prerenderer.isRunning(); }, 60000);

        // The tile: on, off, and with a reason.
        for (bool on : {true, false}) {
            settingsHolder.setPrerenderAudio(on);
            QWidget tileWindow;
            tileWindow.setAutoFillBackground(true);
            auto *column = new QVBoxLayout(&tileWindow);
            column->addWidget(new narration::ui::PrerenderTile(prerenderer, settingsHolder, &tileWindow));
            tileWindow.resize(560, 120);
            tileWindow.show();
            save(tileWindow, on ? u"tile-on"_s : u"tile-off"_s);
        }
        settingsHolder.setPrerenderAudio(true);

        // The performances dialog: three takes, the second in use.
        const narration::SegmentAt segment = firstSegment();
        window.resize(720, 640);
        auto *dialog = narration::ui::showPerformances(&window, prerenderer, segment);
        until([&] { return find<QWidget>(dialog, u"performances.2.play"_s) != nullptr; });
        if (auto *use = find<QPushButton>(dialog, u"performances.1.use"_s))
            QTest::mouseClick(use, Qt::LeftButton);
        until([&] { return find<QWidget>(dialog, u"performances.1.inUse"_s) != nullptr; });
        save(window, u"performances"_s);
        dialog->reject();
        QTest::qWait(200);

        delete rendering;
        delete bar;
        delete window.layout();
    }
}

} // namespace
} // namespace tolvi::test
