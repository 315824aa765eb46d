#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Every file below `root` with its SHA-256, folders by their names alone.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (it.fileInfo().isDir() || !file.open(QIODevice::ReadOnly))
            files.insert(path, "folder");
        else
            files.insert(path, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    }
    return files;
}

struct ProgramRun
{
    int exitCode = -1;
    QString errors;
};

// The program itself, offscreen (where a failure shows no window), with
// `home` as its TOLVI_HOME; as another user when `asUser` is set.
ProgramRun start(const QString &home, bool runUntilKilled = false, const QString &asUser = {})
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TOLVI_HOME"_s, home);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    program.setProcessEnvironment(env);
    if (asUser.isEmpty())
        program.start(QStringLiteral(TOLVI_PROGRAM), {});
    else
        program.start(u"setpriv"_s, {u"--reuid="_s + asUser, u"--regid="_s + asUser, u"--clear-groups"_s,
                                     QStringLiteral(TOLVI_PROGRAM)});
    ProgramRun run;
    if (runUntilKilled) {
        // Up once its preferences hold the pinned root; still up a moment later.
        const QString prefs = home + u"/support/preferences.json"_s;
        for (int i = 0; i < 200 && !QFile(prefs).exists(); ++i)
            program.waitForFinished(50);
        if (!program.waitForFinished(500)) {
            program.kill();
            program.waitForFinished();
            run.exitCode = 0;
        } else {
            run.exitCode = program.exitCode();
        }
    } else {
        EXPECT_TRUE(program.waitForFinished(30000));
        run.exitCode = program.exitCode();
    }
    run.errors = QString::fromUtf8(program.readAllStandardError());
    return run;
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

} // namespace

TEST(Startup, ARefusedStartSaysWhyExitsWithOneAndChangesNothing)
{
    // A home that started once, to break in each case.
    QTemporaryDir good;
    ASSERT_EQ(start(good.path(), true).exitCode, 0) << "the program starts on a fresh home";
    ASSERT_TRUE(QFile::exists(good.filePath(u"support/tolvi.sqlite"_s)));
    // The killed run left its instance lock, which the next start takes over.
    QFile::remove(good.filePath(u"support/tolvi.lock"_s));

    struct Case
    {
        const char *name;
        std::function<void(const QString &home)> breakIt;
        QString named; // relative to the home
        QString cause;
        bool otherUser = false;
    };
    const Case cases[] = {
        {"support folder is a file",
         [](const QString &home) {
             QDir(home + u"/support"_s).removeRecursively();
             write(home + u"/support"_s, "a file");
         },
         u"support"_s, u"a file of that name is in its place"_s},
        {"the database is not SQLite",
         [](const QString &home) { write(home + u"/support/tolvi.sqlite"_s, "just some text, not a database\n"); },
         u"support/tolvi.sqlite"_s, u"not a SQLite database"_s},
        {"a file in the projects root's place, nothing pinned yet",
         [](const QString &home) {
             QDir(home + u"/Documents/Tolvi"_s).removeRecursively();
             write(home + u"/Documents/Tolvi"_s, "a file");
             write(home + u"/support/preferences.json"_s, "{\n  \"theme\": \"dark\"\n}\n");
         },
         u"Documents/Tolvi"_s, u"a file is in its place"_s},
        {"the projects root's parent is not writable",
         [](const QString &home) {
             QDir(home + u"/Documents/Tolvi"_s).removeRecursively();
             QFile::setPermissions(home + u"/Documents"_s, QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                       | QFileDevice::ReadOther | QFileDevice::ExeOther);
         },
         u"Documents/Tolvi"_s, u"Permission denied"_s, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        QProcess::execute(u"cp"_s, {u"-a"_s, good.path() + u"/."_s, home.path()});
        QFile prefs(home.filePath(u"support/preferences.json"_s));
        ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
        const QByteArray repointed = prefs.readAll().replace(good.path().toUtf8(), home.path().toUtf8());
        prefs.close();
        write(prefs.fileName(), repointed);
        c.breakIt(home.path());

        // Permissions do not hold for root, so that case runs as nobody.
        QString user;
        if (c.otherUser && geteuid() == 0) {
            user = u"65534"_s;
            QProcess::execute(u"chmod"_s, {u"-R"_s, u"a+rwX"_s, home.path() + u"/support"_s});
            QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
        }
        const QMap<QString, QByteArray> before = snapshot(home.path());
        const ProgramRun run = start(home.path(), false, user);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains(u"“"_s + home.filePath(c.named) + u"”"_s)) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(c.cause)) << run.errors.toStdString();
        EXPECT_EQ(snapshot(home.path()), before) << "every file as it was";
        QFile::setPermissions(home.filePath(u"Documents"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
    }
}
