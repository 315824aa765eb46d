// Which ONNX Runtime the binding loads, seen from a child program copied
// into a folder of its own: the library beside the program first, then the
// loader's search by name.
#include "voicetestsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct Child
{
    QTemporaryDir folder;
    QString program;

    Child()
    {
        program = folder.filePath(u"probe"_s);
        EXPECT_TRUE(QFile::copy(QStringLiteral(TOLVI_ORT_PROBE), program));
    }
    // A library beside the program, under the name the binding looks for.
    void besideIt(const QString &library) const
    {
        EXPECT_TRUE(QFile::link(library, folder.filePath(u"libonnxruntime.so"_s)));
    }
    // Its first line of output; LD_LIBRARY_PATH is only what is given.
    QString run(const QStringList &args, const QString &libraryPath = {}) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"LD_LIBRARY_PATH"_s);
        if (!libraryPath.isEmpty())
            env.insert(u"LD_LIBRARY_PATH"_s, libraryPath);
        p.setProcessEnvironment(env);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).section(u'\n', 0, 0);
    }
};

// A folder where the loader's search finds 1.29 as "libonnxruntime.so.1".
struct OnSearchPath
{
    QTemporaryDir folder;
    OnSearchPath() { EXPECT_TRUE(QFile::link(QStringLiteral(TOLVI_ORT_129), folder.filePath(u"libonnxruntime.so.1"_s))); }
};

const QString noLibrary = u"libonnxruntime.so.1: cannot open shared object file: No such file or directory"_s;

} // namespace

TEST(OrtLookup, TheLibraryBesideTheProgramWinsOverTheSearchPath)
{
    OnSearchPath search;
    Child beside;
    beside.besideIt(QStringLiteral(TOLVI_ORT_117));
    EXPECT_EQ(beside.run({u"version"_s}, search.folder.path()), u"1.17.3");
    Child alone;
    EXPECT_EQ(alone.run({u"version"_s}, search.folder.path()), u"1.29.0");
}

TEST(OrtLookup, NoLibraryAnywhereFailsTheStartWithTheLoadersText)
{
    Child alone;
    EXPECT_EQ(alone.run({u"version"_s}), u"error: "_s + noLibrary);
    EXPECT_EQ(alone.run({u"speak"_s, tolvi::pronunciation::test::voiceBundleRoot()}),
              u"error: The basic voice could not start: VoiceEngineException: "_s + noLibrary);
}

TEST(OrtLookup, ALibraryWithoutApiVersion17FailsTheStartWithItsVersion)
{
    Child child;
    child.besideIt(QStringLiteral(TOLVI_FAKE_ORT));
    EXPECT_EQ(child.run({u"speak"_s, tolvi::pronunciation::test::voiceBundleRoot()}),
              u"error: The basic voice could not start: VoiceEngineException: OrtException: ONNX Runtime 1.16.3 has "
              u"no API version 17"_s);
    // The same library beside a program that speaks for real gives audio.
    Child real;
    real.besideIt(QStringLiteral(TOLVI_ORT_117));
    EXPECT_TRUE(real.run({u"speak"_s, tolvi::pronunciation::test::voiceBundleRoot()}).startsWith(u"audio "));
}
