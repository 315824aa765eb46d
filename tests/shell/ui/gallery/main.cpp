// Writes a screenshot of the gallery per theme with a sheet, a prompt and a
// snack bar open, for a developer to look at: shell_gallery <folder>.
#include "gallery.h"

#include "shell/ui/modalhost.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

using namespace tolvi;
using namespace tolvi::shell;

namespace {

// Five rounds of 20 ms give the window about 100 ms. One round may not be enough, since handling
// an event can post another, such as a layout request after a show.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
}

// The labels and the button are children of the returned widget and go with it. The widget itself
// has no parent until the sheet gets it.
QWidget *sheetContent()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 0, 24, 24);
    auto *title = new QLabel(QStringLiteral("New project"), content);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    auto *text = new QLabel(QStringLiteral("A working title and a type; both can change later."), content);
    text->setProperty("tolviRole", QStringLiteral("muted"));
    auto *create = new QPushButton(QStringLiteral("Create"), content);
    create->setProperty("tolviRole", QStringLiteral("filled"));
    column->addWidget(title);
    column->addWidget(text);
    column->addWidget(create, 0, Qt::AlignRight);
    return content;
}

// Settles before the grab, so the picture shows the state just asked for. A failed write is
// printed and returned, not fatal.
bool save(QWidget &window, const QString &path)
{
    settle();
    const bool ok = window.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);
    // The font database needs the QApplication, and the themes need the fonts, so this stands
    // between the two.
    if (!test::registerShippedFonts()) {
        std::fprintf(stderr, "The shipped fonts are missing; build the tolvi_assets target first.\n");
        return 1;
    }
    bool ok = true;
    for (const TolviThemeKindInfo &info : tolviThemeKinds) {
        // The theme goes on before the gallery is built, so the widgets are created under it.
        applyTheme(app, buildTheme(info.kind));
        const QString name = info.name.toString();
        test::Gallery window;
        window.show();
        window.activateWindow();
        // save() stands left of the &&, so it still runs after an earlier failure. The other way
        // round, one failed picture would skip all later ones.
        ok = save(window, QStringLiteral("%1/%2-gallery.png").arg(folder, name)) && ok;

        auto *sheet = new BottomSheet(&window, sheetContent());
        // The result is held, not waited for: the sheet stays open until the reject() below, after
        // its picture.
        auto sheetShown = showModal(sheet);
        ok = save(window, QStringLiteral("%1/%2-sheet.png").arg(folder, name)) && ok;
        sheet->reject();

        PromptOptions options;
        options.initial = QStringLiteral("Winter Road");
        options.selectAll = true;
        auto prompt = promptText(&window, QStringLiteral("Rename project"), QStringLiteral("Title"),
                                 QStringLiteral("Rename"), options);
        ok = save(window, QStringLiteral("%1/%2-prompt.png").arg(folder, name)) && ok;
        // promptText() hands back a result and not the dialog, so the dialog is found by its
        // object name.
        if (auto *dialog = window.findChild<PromptDialog *>(QStringLiteral("prompt")))
            dialog->reject();

        SnackBarArea::of(&window).show({QStringLiteral("Backed up to Winter Road 2026-12-27.zip"),
                                        QStringLiteral("gallery.snack"), QStringLiteral("Undo"), {}});
        ok = save(window, QStringLiteral("%1/%2-snackbar.png").arg(folder, name)) && ok;
        SnackBarArea::of(&window).hideAll();
        settle();
    }
    return ok ? 0 : 1;
}
