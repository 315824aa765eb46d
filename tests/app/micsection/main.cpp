// Screenshots of the microphone section on the "/settings/speech" page of
// the running program, under a private PulseAudio daemon whose null sink's
// monitor is the tested microphone: idle, testing while a tone plays,
// muted (nothing playing) and clipping (gain 8 on a loud tone), in the paper
// and dark themes:
//   mic_section_shots <folder>
// Run under xvfb-run and with-pulse.sh by scripts/screenshots/microphone.sh.
#include "app/application.h"
#include "app/approot.h"
#include "dictation/miccapture.h"
#include "shell/settingscubit.h"
#include "shell/ui/router.h"

#include "../root/shotwaits.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace tolvi;

namespace {

using shots::settle;
using shots::shot;
using shots::waitFor;

// Hidden widgets can carry the same key, so the first match is not enough: only a visible one
// counts, and null means none is on screen.
QWidget *shown(QWidget *window, const QString &key)
{
    for (QWidget *w : window->findChildren<QWidget *>(key))
        if (w->isVisible())
            return w;
    return nullptr;
}

// The tone lasts 30 seconds, well past the fixed waits made while it plays, so the caller ends it
// by killing the player. A sox that cannot be started gives a negative result and so counts as a
// failure too.
bool makeTone(const QString &wav, double volume)
{
    return QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                                     QStringLiteral("-c"), QStringLiteral("1"), wav,
                                                     QStringLiteral("synth"), QStringLiteral("30"),
                                                     QStringLiteral("sine"), QStringLiteral("440"),
                                                     QStringLiteral("vol"), QString::number(volume)}) == 0;
}

} // namespace

// Returns 2 without a folder argument, 1 when the setup or any picture or expected row failed, and
// 0 otherwise.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvi"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: mic_section_shots <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Declared before the program, so it is destroyed after it and the home folder lasts as long
    // as the program does.
    QTemporaryDir home;
    // Set before the program is created, so that its start sees the temporary home.
    qputenv("TOLVI_HOME", home.path().toUtf8());
    QDir().mkpath(home.filePath(QStringLiteral("support")));
    QFile prefs(home.filePath(QStringLiteral("support/preferences.json")));
    if (prefs.open(QIODevice::WriteOnly))
        prefs.write("{\"onboardingDone\": true, \"voiceOn\": true}\n"); // the microphone shows with dictation on
    // Closing writes out what QFile still buffers before the program starts and needs the
    // preferences.
    prefs.close();
    const QString quiet = home.filePath(QStringLiteral("quiet.wav"));
    const QString loud = home.filePath(QStringLiteral("loud.wav"));
    if (!makeTone(quiet, 0.05) || !makeTone(loud, 0.6)) {
        std::printf("FAILED sox could not make the tones\n");
        return 1;
    }

    // From here a failed picture or a row that never shows is counted and the run goes on, so one
    // fault does not cost the remaining pictures; a failed setup step still ends it at once.
    int failures = 0;
    app::Application program;
    if (QCoro::waitFor(program.main()) != 0)
        return 1;
    program.window()->resize(900, 900);
    QWidget *window = program.window();
    auto &settings = program.root()->providers().get<shell::SettingsCubit>();
    // With several monitors the last one listed wins, and with none the setting stays as it was.
    for (const QString &name : dictation::MicCapture::instance().devices())
        if (name.contains(QStringLiteral("Monitor")))
            settings.setMicDevice(name);
    program.root()->router().push(QStringLiteral("/settings/speech"));
    if (!waitFor([&] { return shown(window, QStringLiteral("speech.mic")) != nullptr; })) {
        std::printf("FAILED the speech page shows no microphone section\n");
        return 1;
    }
    auto *test = static_cast<QPushButton *>(shown(window, QStringLiteral("speech.mic.test")));
    QProcess player;
    const std::pair<shell::TolviThemeKind, QString> themes[] = {{shell::TolviThemeKind::Paper, QStringLiteral("paper")},
                                                                {shell::TolviThemeKind::Dark, QStringLiteral("dark")}};
    for (const auto &[kind, name] : themes) {
        settings.setTheme(kind);
        // The clipping step leaves the gain at 8, so the second theme would otherwise start from
        // it.
        settings.setMicGain(1.0);
        settle(300);
        failures += !shot(window, out + QStringLiteral("/mic-idle-%1.png").arg(name));

        player.start(QStringLiteral("paplay"), {quiet});
        player.waitForStarted();
        // This click starts the test, which stays on through the muted and clipping pictures until
        // the click at the end of the loop body stops it, so that the next theme begins idle.
        QTest::mouseClick(test, Qt::LeftButton);
        settle(1200);
        failures += !shot(window, out + QStringLiteral("/mic-testing-%1.png").arg(name));
        // Killing the player is what brings the silence the muted row needs, and waiting for its
        // end lets the same QProcess be started again.
        player.kill();
        player.waitForFinished();

        if (!waitFor([&] { return shown(window, QStringLiteral("speech.mic.muted")) != nullptr; })) {
            std::printf("FAILED silence does not raise the muted row\n");
            ++failures;
        }
        failures += !shot(window, out + QStringLiteral("/mic-muted-%1.png").arg(name));

        // Raised before the loud tone starts, so the whole tone is taken at the high gain.
        settings.setMicGain(8.0);
        player.start(QStringLiteral("paplay"), {loud});
        player.waitForStarted();
        if (!waitFor([&] { return shown(window, QStringLiteral("speech.mic.clipping")) != nullptr; })) {
            std::printf("FAILED a loud tone at gain 8 does not raise the clipping row\n");
            ++failures;
        }
        failures += !shot(window, out + QStringLiteral("/mic-clipping-%1.png").arg(name));
        player.kill();
        player.waitForFinished();
        QTest::mouseClick(test, Qt::LeftButton);
        settle(200);
    }
    std::printf(failures ? "FAILED %d\n" : "done\n", failures);
    // The count is folded to 1 because an exit status keeps only its low eight bits: 256 failures
    // would read as 0.
    return failures ? 1 : 0;
}
