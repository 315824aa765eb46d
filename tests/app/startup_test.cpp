#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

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
        // The database's write-ahead log and its index are the engine's own:
        // opening the library takes over what a killed run left of them, and
        // closing it removes them. The database file itself is compared.
        if (path.endsWith(u".sqlite-wal"_s) || path.endsWith(u".sqlite-shm"_s))
            continue;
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

const QFileDevice::Permissions everyoneReads = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;

// A file of `from` at `to`, hard-linked where the two share a disk (the
// libraries are large) and copied where they do not; a link is followed, so
// the file stands on its own.
bool place(const QFileInfo &from, const QString &to)
{
    const QString real = from.canonicalFilePath();
    return ::link(QFile::encodeName(real).constData(), QFile::encodeName(to).constData()) == 0
        || QFile::copy(real, to);
}

// The program with what it loads from its own folder (the application
// library, the shared libraries it finds through $ORIGIN, its assets) in a
// temporary folder that every user can enter: the build may lie under a
// folder only its owner can read, such as root's home or one from mktemp -d.
// Null when no such copy could be made.
std::unique_ptr<QTemporaryDir> programCopy()
{
    auto copy = std::make_unique<QTemporaryDir>();
    if (!copy->isValid() || !QFile::setPermissions(copy->path(), everyoneReads))
        return nullptr;
    const QFileInfo program(QStringLiteral(TOLVI_PROGRAM));
    const QDir bin = program.absoluteDir();
    QStringList names = bin.entryList({u"*.so"_s, u"*.so.*"_s}, QDir::Files);
    names.append(program.fileName());
    for (const QString &name : names)
        if (!place(QFileInfo(bin.filePath(name)), copy->filePath(name)))
            return nullptr;
    // A folder comes before what it holds.
    const QString assets = bin.filePath(u"assets"_s);
    QDirIterator it(assets, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    for (QString from = assets; !from.isEmpty(); from = it.hasNext() ? it.next() : QString()) {
        const QString to = copy->filePath(bin.relativeFilePath(from));
        const QFileInfo info(from);
        const bool placed = info.isDir() ? QDir().mkpath(to) && QFile::setPermissions(to, everyoneReads)
                                         : place(info, to);
        if (!placed)
            return nullptr;
    }
    return copy;
}

// Whether `user` can start `program` and write into `home`: each of their
// parent folders must let that user through.
bool reaches(const QString &user, const QString &program, const QString &home)
{
    const QString library = QFileInfo(program).absolutePath() + u"/libapp.so"_s;
    return QProcess::execute(u"setpriv"_s, {u"--reuid="_s + user, u"--regid="_s + user, u"--clear-groups"_s,
                                            u"test"_s, u"-x"_s, program, u"-a"_s, u"-r"_s, library, u"-a"_s,
                                            u"-w"_s, home})
        == 0;
}

// The program itself, offscreen (where a failure shows no window), with
// `home` as its TOLVI_HOME; as another user when `asUser` is set, from
// `program` (a copy that user can read).
ProgramRun start(const QString &home, bool runUntilKilled = false, const QString &asUser = {},
                 const QString &program = QStringLiteral(TOLVI_PROGRAM))
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TOLVI_HOME"_s, home);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    child.setProcessEnvironment(env);
    if (asUser.isEmpty())
        child.start(program, {});
    else
        child.start(u"setpriv"_s, {u"--reuid="_s + asUser, u"--regid="_s + asUser, u"--clear-groups"_s, program});
    // A crash or a program that never started counts as no exit code at all.
    const auto exitCode = [&child] {
        return child.error() == QProcess::FailedToStart || child.exitStatus() == QProcess::CrashExit
            ? -1
            : child.exitCode();
    };
    ProgramRun run;
    if (runUntilKilled) {
        // Up once its preferences hold the pinned root (a minute at most: a
        // loaded machine takes a while to load the libraries); still up a
        // moment later.
        const QString prefs = home + u"/support/preferences.json"_s;
        for (int i = 0; i < 1200 && !QFile(prefs).exists() && child.state() != QProcess::NotRunning; ++i)
            child.waitForFinished(50);
        // (A process that has already ended is never waited for: Qt says false.)
        if (child.state() != QProcess::NotRunning && !child.waitForFinished(500)) {
            child.kill();
            child.waitForFinished();
            run.exitCode = 0;
        } else {
            run.exitCode = exitCode();
        }
    } else {
        EXPECT_TRUE(child.waitForFinished(90000));
        run.exitCode = exitCode();
    }
    run.errors = QString::fromUtf8(child.readAllStandardError());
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
    std::unique_ptr<QTemporaryDir> copy;
    QStringList skipped;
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

        // Permissions do not hold for root, so that case runs as nobody, from
        // a copy of the program nobody can read.
        QString user;
        QString program = QStringLiteral(TOLVI_PROGRAM);
        if (c.otherUser && geteuid() == 0) {
            user = u"65534"_s;
            QProcess::execute(u"chmod"_s, {u"-R"_s, u"a+rwX"_s, home.path() + u"/support"_s});
            QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                      | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
            if (!copy)
                copy = programCopy();
            if (copy)
                program = copy->filePath(QFileInfo(program).fileName());
            if (!copy || !reaches(user, program, home.path())) {
                skipped.append(QStringLiteral("“%1” was not tried: the user %2 cannot reach a copy of the program "
                                              "and a home in the temporary folder %3.")
                                   .arg(QLatin1String(c.name), user, QDir::tempPath()));
                continue;
            }
        }
        const QMap<QString, QByteArray> before = snapshot(home.path());
        const ProgramRun run = start(home.path(), false, user, program);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains(u"“"_s + home.filePath(c.named) + u"”"_s)) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(c.cause)) << run.errors.toStdString();
        EXPECT_EQ(snapshot(home.path()), before) << "every file as it was";
        QFile::setPermissions(home.filePath(u"Documents"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << skipped.join(u' ').toStdString() << " The other cases ran.";
}
