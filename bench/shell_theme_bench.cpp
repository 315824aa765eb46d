// Switching the theme of a window holding 500 rows and cards (1,500 widgets
// with their labels and switches) the way the application does it (the
// application's palette and font; the style paints the component rules from
// the palette), against setting only the QPalette of the same window, in the
// same run. The third figure is what the component rules would cost as a
// generated application style sheet, which polishes every widget again on
// each change: the reason the style paints them instead. Each switch ends
// with the window painted once, so every figure includes its repaint.
#include "shell/ui/segmentedbutton.h"
#include "shell/ui/tolvitheme.h"
#include "shell/ui/tolviswitch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tolvi::shell;

namespace {

constexpr int rows = 250;
constexpr int cards = 250;
constexpr int rounds = 12;

QWidget *buildWindow()
{
    auto *window = new QWidget;
    window->resize(900, 800);
    auto *outer = new QVBoxLayout(window);
    auto *scroll = new QScrollArea(window);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    for (int i = 0; i < rows + cards; ++i) {
        if (i % 2 == 0) {
            auto *row = new QWidget(list);
            auto *line = new QHBoxLayout(row);
            line->addWidget(new QLabel(QStringLiteral("Scene %1").arg(i), row), 1);
            line->addWidget(new TolviSwitch(row));
            column->addWidget(row);
        } else {
            auto *card = new QFrame(list);
            card->setProperty("tolviRole", QStringLiteral("card"));
            auto *inside = new QVBoxLayout(card);
            auto *title = new QLabel(QStringLiteral("Chapter %1").arg(i), card);
            title->setProperty("tolviRole", QStringLiteral("heading"));
            inside->addWidget(title);
            auto *note = new QLabel(QStringLiteral("1,204 words"), card);
            note->setProperty("tolviRole", QStringLiteral("muted"));
            inside->addWidget(note);
            column->addWidget(card);
        }
    }
    scroll->setWidget(list);
    return window;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template<typename F>
double millisPerSwitch(QWidget *window, F change)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        change(i);
        QApplication::processEvents();
        window->grab();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyTheme(app, buildTheme(TolviThemeKind::Paper));
    QWidget *window = buildWindow();
    window->show();
    QApplication::processEvents();
    const int widgets = int(window->findChildren<QWidget *>().size());

    const TolviThemeKind kinds[] = {TolviThemeKind::Dark, TolviThemeKind::Paper};
    const double full = millisPerSwitch(window, [&](int i) { applyTheme(app, buildTheme(kinds[i % 2])); });
    const QPalette palettes[] = {buildTheme(kinds[0]).palette, buildTheme(kinds[1]).palette};
    const double paletteOnly = millisPerSwitch(window, [&](int i) { window->setPalette(palettes[i % 2]); });
    const auto sheetOf = [](const TolviColors &c) {
        const auto hex = [](quint32 argb) { return QColor::fromRgba(argb).name(); };
        return QStringLiteral("QWidget { color: %1; } *[tolviRole=\"card\"] { background: %2; border: 1px solid %3;"
                              " border-radius: 16px; } *[tolviRole=\"muted\"] { color: %4; }"
                              " *[tolviRole=\"heading\"] { font-family: \"Literata\"; }")
            .arg(hex(c.ink), hex(c.surface), hex(c.line), hex(c.muted));
    };
    const double sheet = millisPerSwitch(window, [&](int i) {
        app.setPalette(palettes[i % 2]);
        app.setStyleSheet(sheetOf(TolviColors::of(kinds[i % 2])));
    });
    app.setStyleSheet(QString());

    std::printf("widgets in the window              %8d\n", widgets);
    std::printf("theme switch (palette + font)      %8.2f ms\n", full);
    std::printf("QPalette only                      %8.2f ms\n", paletteOnly);
    std::printf("as a generated style sheet         %8.2f ms\n", sheet);
    std::printf("ratio theme switch / palette only  %8.2fx\n", full / paletteOnly);
    std::printf("ratio style sheet / palette only   %8.2fx\n", sheet / paletteOnly);
    delete window;
    return 0;
}
