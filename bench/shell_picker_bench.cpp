// The model picker with 400 models (the relay's eight and four own-key
// accounts of 98): the time of each keystroke of a ten-letter search, from the
// key press to the list painted again, against the 16.7 ms frame budget of a
// 60 Hz screen, in the same run. Each keystroke ends with the window painted
// once, so every figure includes its repaint.
#include "ai/values/provideraccount.h"
#include "shell/ui/modelpicker.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tolvi;

namespace {

// Opens the model picker on the same generated accounts in a new window for each of seven rounds
// and types the search into it letter by letter. Each letter gives one time, and each round also
// gives its slowest one; the medians of both sets are printed in milliseconds and as a share of
// the frame budget. A search that leaves a wrong number of rows is reported on stderr but does not
// stop the run.
constexpr double frameBudgetMs = 1000.0 / 60;
constexpr int rounds = 7;

// The counter n runs on across the accounts, from 0 to 391, so no model number occurs twice.
// Number 42 gives family-3/model-0042 (42 % 13 = 3, padded to four digits), which lets the search
// in main end on a single row.
ai::ApiKeysState fourAccounts()
{
    ai::ApiKeysState keys;
    keys.loaded = true;
    const ai::ApiProvider providers[] = {ai::ApiProvider::Anthropic, ai::ApiProvider::OpenAi,
                                         ai::ApiProvider::OpenRouter, ai::ApiProvider::DeepSeek};
    int n = 0;
    for (ai::ApiProvider p : providers) {
        ai::ProviderAccount account{p, std::nullopt, {}, true};
        for (int i = 0; i < 98; ++i, ++n) {
            ai::ModelInfo m;
            m.id = ai::providerModelId(p, QStringLiteral("family-%1/model-%2").arg(n % 13).arg(n, 4, 10, QChar(u'0')));
            m.name = QStringLiteral("Model %1 of family %2").arg(n).arg(n % 13);
            m.provider = ai::name(p).toString();
            m.usdPerMInput = 0.5 + n % 7;
            m.usdPerMOutput = 2.0 + n % 11;
            m.priceKnown = n % 5 != 0;
            account.models.append(m);
        }
        keys.accounts.append(account);
    }
    return keys;
}

// Sorts a copy, so the caller's order survives, and needs at least one value. An even count gives
// the upper of the two middle values: index 35 for the 70 keystrokes.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication is built, because that is when the platform plugin is chosen;
    // a value already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    shell::applyTheme(app, shell::buildTheme(shell::TolviThemeKind::Paper));
    const ai::ApiKeysState keys = fourAccounts();

    const QString search = QStringLiteral("model-0042");
    std::vector<double> keystrokes;
    std::vector<double> widest;
    int models = 0;
    for (int round = 0; round < rounds; ++round) {
        QWidget window;
        window.resize(640, 800);
        auto *layout = new QVBoxLayout(&window);
        auto *picker = new shell::ModelPicker(QStringLiteral("settings.model"), QString(), keys, false, &window);
        layout->addWidget(picker);
        window.show();
        // Gets the first layout and paint done before timing, as they would otherwise count
        // towards the first keystroke.
        QApplication::processEvents();
        window.repaint();
        models = int(picker->shownRows().size());
        QWidget *field = picker->searchField()->editor();
        field->setFocus();
        double slowest = 0;
        for (QChar c : search) {
            QElapsedTimer t;
            t.start();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &release);
            // Runs the work that the key events queued; repaint() then paints at once instead of
            // queueing, so both fall inside the measured time.
            QApplication::processEvents();
            window.repaint();
            const double ms = double(t.nsecsElapsed()) / 1e6;
            keystrokes.push_back(ms);
            slowest = std::max(slowest, ms);
        }
        widest.push_back(slowest);
        if (picker->shownRows().size() != 1)
            std::fprintf(stderr, "the search left %d rows, not 1\n", int(picker->shownRows().size()));
    }

    const double typical = median(keystrokes);
    const double worst = median(widest);
    std::printf("models in the picker               %8d\n", models);
    std::printf("keystrokes measured                %8d (%d rounds of \"%s\")\n", int(keystrokes.size()), rounds,
                qPrintable(search));
    std::printf("keystroke to repaint, median       %8.2f ms\n", typical);
    std::printf("slowest keystroke, median of rounds%8.2f ms\n", worst);
    std::printf("frame budget at 60 Hz              %8.2f ms\n", frameBudgetMs);
    std::printf("median / budget                    %8.2f\n", typical / frameBudgetMs);
    std::printf("slowest / budget                   %8.2f\n", worst / frameBudgetMs);
    return 0;
}
