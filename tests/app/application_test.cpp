/*
 * Checks the application from the outside: a complete start on a temporary home, the bundled font
 * files, and the report of a start that failed. The start test runs the application's main
 * coroutine to its end, then looks at the window, services, version and font families. The font
 * test compares each shipped Literata file with its package source by hash, then has the font
 * registration report which families it brought. The failure test answers a modal message box from
 * a timer while the reporting call is still running.
 */
#include "app/application.h"
#include "app/mainwindow.h"
#include "common/assets/assetreader.h"
#include "common/errors.h"
#include "shell/appversion.h"

#include <QApplication>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QFile>
#include <QFontDatabase>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;

namespace {

QByteArray sha256(const QString &path)
{
    // A file that cannot be opened fails the test here but does not stop it. Two missing files
    // would hash alike, so the equality check by itself would not notice them.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

} // namespace

TEST(Application, StartsWithTheShippedFontsTheVersionAndTheMainWindow)
{
    QTemporaryDir home;
    const QByteArray old = qgetenv("TOLVI_HOME");
    qputenv("TOLVI_HOME", home.path().toUtf8());
    QCoreApplication::setApplicationVersion(app::buildVersion());
    {
        // The inner scope destroys the application before TOLVI_HOME is put back, so it never
        // outlives the home it started on.
        app::Application application;
        EXPECT_EQ(QCoro::waitFor(application.main()), 0);
        ASSERT_NE(application.window(), nullptr);
        EXPECT_TRUE(application.window()->isVisible());
        EXPECT_NE(application.services(), nullptr);
        EXPECT_EQ(shell::AppVersion::current(), u"1.0.6+12"_s);
        const QStringList families = QFontDatabase::families();
        EXPECT_TRUE(families.contains(u"Inter"_s));
        EXPECT_TRUE(families.contains(u"Literata"_s));
    }
    qputenv("TOLVI_HOME", old);
}

TEST(Application, ShipsLiterataAsThePackageHasIt)
{
    const AssetReader assets = AssetReader::besideProgram();
    struct Case
    {
        // The key is the path below the assets folder, the package path is relative to
        // TOLVI_LITERATA_DIR, and scanned is the expected "family|style" answer, null for the
        // licence text, which is no font.
        const char *key;
        const char *package;
        const char *scanned;
    };
    const Case cases[] = {
        {"assets/fonts/Literata-Regular.ttf", "400Regular/Literata_400Regular.ttf", "Literata|Regular"},
        {"assets/fonts/Literata-Italic.ttf", "400Regular_Italic/Literata_400Regular_Italic.ttf", "Literata|Italic"},
        {"assets/fonts/Literata-Bold.ttf", "700Bold/Literata_700Bold.ttf", "Literata|Bold"},
        {"assets/fonts/Literata-BoldItalic.ttf", "700Bold_Italic/Literata_700Bold_Italic.ttf", "Literata|Bold Italic"},
        {"assets/fonts/Literata-OFL.txt", "LICENSE_FONT", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const QString shipped = assets.path(QString::fromUtf8(c.key));
        EXPECT_EQ(sha256(shipped), sha256(QStringLiteral(TOLVI_LITERATA_DIR "/") + QString::fromUtf8(c.package)));
        if (!c.scanned)
            continue;
        QProcess scan;
        // The doubled backslash hands fc-scan a literal \n, which it expands itself, so the bold
        // italic file prints "Literata|Bold Italic" and a newline.
        scan.start(u"fc-scan"_s, {u"--format"_s, u"%{family}|%{style}\\n"_s, shipped});
        ASSERT_TRUE(scan.waitForFinished(10000));
        EXPECT_EQ(scan.readAllStandardOutput(), QByteArray(c.scanned) + '\n');
    }
    // Inter may also be installed on this machine; the shipped files must
    // bring both families themselves.
    const QStringList registered = app::registerShippedFonts(assets);
    EXPECT_TRUE(registered.contains(u"Inter"_s)) << registered.join(u", "_s).toStdString();
    EXPECT_TRUE(registered.contains(u"Literata"_s)) << registered.join(u", "_s).toStdString();

    // With an empty assets folder registration must throw a UserError naming the missing file;
    // returning normally reaches ADD_FAILURE.
    QTemporaryDir empty;
    try {
        app::registerShippedFonts(AssetReader(empty.path()));
        ADD_FAILURE() << "registered fonts that are not there";
    } catch (const UserError &e) {
        EXPECT_TRUE(e.message().contains(u"“assets/fonts/Inter-Regular.otf”"_s)) << e.what();
    }
    EXPECT_TRUE(assets.text(u"assets/fonts/Inter-OFL.txt").startsWith(u"Copyright 2016"_s));
    EXPECT_TRUE(assets.text(u"assets/fonts/Inter-OFL.txt").contains(u"SIL Open Font License, Version 1.1"_s));
}

TEST(Application, AFailedStartShowsItsSentenceInAMessageWindow)
{
    QString shown;
    QTimer poll;
    // The poll has to run before the report starts, because accepting the box is what lets the
    // call return. If no message box appears, the text stays empty and the comparison fails.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    poll.start(10);
    const QString sentence = u"The application database “/home/a/tolvi.sqlite” is not a SQLite database."_s;
    app::reportStartFailure(sentence, true);
    EXPECT_EQ(shown, sentence);
}
