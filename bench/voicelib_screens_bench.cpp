// The voice engines screen: one rebuild of the whole screen on a download's
// progress state, against computing the catalogue (speechEngines) alone in
// the same run, with their ratio; then how many rebuilds a full-speed
// download over loopback causes each second, and what share of the download's
// time they take; and My voices with 2,000 voices: made to listed, and one
// scroll step drawn against the window drawn unchanged. Runs on the offscreen
// platform unless one is set.

#include "ui/speechworld.h"

#include "voicelib/ui/myvoicesscreen.h"
#include "voicelib/ui/voiceenginesscreen.h"

#include <QScrollArea>
#include <QScrollBar>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;

namespace {

bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The light pack's file is 64 MB, the others a megabyte.
    constexpr qint64 bigFile = qint64(64) << 20;
    voicelib::test::SpeechWorld w(bigFile);
    SpeechHolders holders;
    holders.voices = w.voices.get();
    auto *screen = new ui::VoiceEnginesScreen(holders);
    w.window.layout()->addWidget(screen);
    w.window.show();

    // A download under way, held halfway, so each rebuild draws its progress.
    const voices::VoicePackFile &pack = w.fileOf(voices::VoicePack::Light);
    voicelib::test::FakeReply stall = w.good(pack);
    stall.stallAfter = pack.bytes / 2;
    w.serve(pack, stall);
    w.voices->download(voices::VoicePack::Light);
    waitFor([&] { return w.voices->state().progress > 0.2; });

    constexpr int rounds = 9;
    constexpr int perRound = 50;
    std::vector<double> rebuild, catalogue;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < perRound; ++i)
            screen->rebuild();
        rebuild.push_back(double(t.nsecsElapsed()) / 1e3 / perRound);
        QCoreApplication::processEvents(); // the old rows go
        t.restart();
        for (int i = 0; i < perRound; ++i) {
            const QList<voices::EngineInfo> rows = speechEngines(w.studio.get(), false);
            if (rows.isEmpty())
                return 1;
        }
        catalogue.push_back(double(t.nsecsElapsed()) / 1e3 / perRound);
    }
    const double ours = median(rebuild);
    const double floor = median(catalogue);
    std::printf("engines screen rebuild on a progress state: %.1f us (median of %d x %d)\n", ours, rounds, perRound);
    std::printf("speechEngines alone (floor):               %.1f us\n", floor);
    std::printf("ratio rebuild / speechEngines:            %.1f\n", ours / floor);
    w.voices->cancelDownload();
    waitFor([&] { return !w.voices->state().downloading; });

    // The whole pack at loopback speed.
    w.serve(pack, w.good(pack));
    QFile::remove(w.repo->pathOf(pack) + u".part"_s);
    const int before = screen->builds();
    QElapsedTimer t;
    t.start();
    w.voices->download(voices::VoicePack::Light);
    waitFor([&] { return !w.voices->state().downloading; }, 120000);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    const int builds = screen->builds() - before;
    if (!w.repo->isInstalled(voices::VoicePack::Light)) {
        std::fprintf(stderr, "the download did not finish: %s\n",
                     qPrintable(w.voices->state().error.value_or(u"no error"_s)));
        return 1;
    }
    std::printf("full-speed loopback download of 64 MB: %.2f s, %d rebuilds, %.0f rebuilds/s, %.0f%% of the time\n",
                seconds, builds, builds / seconds, 100.0 * builds * ours / 1e6 / seconds);

    // My voices with 2,000 voices: from making the screen to its list, then
    // one scroll step drawn, against drawing the window unchanged (each drawn
    // into a picture, which works on every platform).
    delete screen;
    w.writeShelf(2000);
    t.restart();
    auto *voices = new ui::MyVoicesScreen(*w.voices);
    w.window.layout()->addWidget(voices);
    waitFor([&] { return w.voices->state().shelf.size() == 2000 && voices->listBuilds() > 0; }, 60000);
    QCoreApplication::processEvents();
    std::printf("My voices with 2,000 voices, made to listed:  %.0f ms\n", double(t.nsecsElapsed()) / 1e6);
    QScrollBar *bar = voices->findChild<QScrollArea *>()->verticalScrollBar();
    std::vector<double> scroll, still;
    for (int i = 0; i < 60; ++i) {
        t.restart();
        bar->setValue(bar->value() + 120);
        (void)w.window.grab();
        scroll.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        (void)w.window.grab();
        still.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("one scroll step drawn: %.2f ms; the window drawn unchanged (floor): %.2f ms; ratio %.1f\n",
                median(scroll), median(still), median(scroll) / median(still));
    return 0;
}
