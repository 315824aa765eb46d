// A new writer's first run with a Scrivener project of the older layout: the
// whole program on a fresh home, onboarding's "Open a Scrivener project",
// the folder chosen in the folder dialog as the writer would, the report,
// then the projects screen, which must list the project by its own name.
//   scriv_newuser_shots <package folder> <picture folder>
// Run under xvfb-run by scripts/screenshots/scriv-newuser.sh.
#include "app/application.h"
#include "app/approot.h"
#include "shell/ui/router.h"
#include "shell/ui/settingsrows.h"

#include <QAbstractButton>
#include "../root/shotwaits.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace tolvi;

namespace {

using shots::settle;
using shots::shot;
using shots::waitFor;

// Finds a shown widget by object name below each top-level window, so sheets and dialogs with
// windows of their own are searched too. The top-level widgets themselves are not compared. A
// hidden widget of the same name is passed over, and null means that none is on screen.
QWidget *visible(const QString &name)
{
    for (QWidget *top : QApplication::topLevelWidgets())
        for (QWidget *w : top->findChildren<QWidget *>(name))
            if (w->isVisible())
                return w;
    return nullptr;
}

// Looks for the text as a part of what shown widgets say, in labels, buttons, list row titles and
// at last accessible names. The last pass covers widgets that give their text only to assistive
// tools, such as those that paint it themselves.
bool showsText(QWidget *root, const QString &text)
{
    for (const QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisible() && label->text().contains(text))
            return true;
    for (const QAbstractButton *button : root->findChildren<QAbstractButton *>())
        if (button->isVisible() && button->text().contains(text))
            return true;
    for (const shell::ListRow *row : root->findChildren<shell::ListRow *>())
        if (row->isVisible() && row->title().contains(text))
            return true;
    for (const QWidget *w : root->findChildren<QWidget *>())
        if (w->isVisible() && w->accessibleName().contains(text))
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // The dialog Qt draws itself, as on a desktop without a portal, so that
    // the choice goes through the program's own folder dialog.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvi"));
    if (argc < 3) {
        std::fprintf(stderr, "usage: scriv_newuser_shots <package folder> <picture folder>\n");
        return 2;
    }
    // Made absolute because the dialog is later given both the package and its parent folder.
    const QString package = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString out = QString::fromLocal8Bit(argv[2]);
    // Only the last suffix is cut off: "My.Novel.scriv" gives "My.Novel". The report and the
    // projects screen are both checked against this title.
    const QString title = QFileInfo(package).completeBaseName();
    QDir().mkpath(out);
    QTemporaryDir home;
    qputenv("TOLVI_HOME", home.path().toUtf8());
    int failures = 0;
    // Counts a failure and lets the walk go on. Where the next step has nothing to act on, the
    // caller returns 1 right after it, by way of the comma operator.
    const auto fail = [&failures](const char *what) {
        std::printf("FAILED %s\n", what);
        ++failures;
    };

    app::Application application;
    if (QCoro::waitFor(application.main()) != 0)
        return 1;
    QWidget *window = application.window();
    window->resize(1280, 800);
    if (application.root()->router().path() != QStringLiteral("/onboarding"))
        fail("the first run is not on onboarding");
    // A picture that is not written adds one to the failures, as a failed check does.
    failures += !shot(window, out + QStringLiteral("/01-onboarding.png"));

    // The folder dialog runs its own loop; this answers it from inside.
    bool dialogSeen = false;
    QTimer answer;
    answer.setInterval(100);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        // Runs every 100 ms and does nothing until the active modal widget is a file dialog on
        // screen, so the timer can start well before the dialog opens.
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        dialogSeen = true;
        dialog->setDirectory(QFileInfo(package).absolutePath());
        dialog->selectFile(package);
        shot(dialog, out + QStringLiteral("/02-folder-dialog.png"));
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();
    });
    // Must be running before the folder row is clicked: that click may not return until the dialog
    // has been answered.
    answer.start();

    auto *open = qobject_cast<QAbstractButton *>(visible(QStringLiteral("onboarding.scrivener")));
    if (!open)
        return fail("onboarding has no Scrivener button"), 1;
    QTest::mouseClick(open, Qt::LeftButton);
    if (!waitFor([] { return visible(QStringLiteral("scriv.source.folder")) != nullptr; }, 60000))
        return fail("the source sheet did not show"), 1;
    failures += !shot(window, out + QStringLiteral("/03-source-sheet.png"));
    QWidget *folderRow = visible(QStringLiteral("scriv.source.folder"));
    QTest::mouseClick(folderRow, Qt::LeftButton, {}, folderRow->rect().center());

    // The report is the sign that the import has ended, and it gets up to a minute.
    if (!waitFor([] { return visible(QStringLiteral("scriv.report")) != nullptr; }, 60000))
        return fail("the import did not end on its report"), 1;
    // From here on no file dialog is answered, and dialogSeen has its final value.
    answer.stop();
    if (!dialogSeen)
        fail("the folder dialog never showed");
    failures += !shot(window, out + QStringLiteral("/04-report.png"));
    if (auto *title_ = qobject_cast<QLabel *>(visible(QStringLiteral("scriv.report.title")));
        !title_ || !title_->text().contains(title))
        fail("the report is not titled by the package's own name");
    if (auto *done = qobject_cast<QAbstractButton *>(visible(QStringLiteral("scriv.report.done"))))
        QTest::mouseClick(done, Qt::LeftButton);
    // Gives the report up to five seconds to go away. The walk goes on either way, and the
    // projects screen decides.
    waitFor([] { return visible(QStringLiteral("scriv.report")) == nullptr; }, 5000);

    application.root()->router().go(QStringLiteral("/projects"));
    settle(600);
    if (!showsText(window, title))
        fail("the projects screen does not list the project by its own name");
    // This is a match on part of the text, so a package whose own title holds "project (" would
    // fail here as well.
    if (showsText(window, QStringLiteral("project (")))
        fail("the projects screen lists a project named after its binder file");
    failures += !shot(window, out + QStringLiteral("/05-projects.png"));
    std::printf("%s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
