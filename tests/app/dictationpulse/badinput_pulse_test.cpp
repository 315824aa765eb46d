// Dictation in the running program when things go wrong, under the private
// PulseAudio daemon: the microphone tapped ten times quickly, the window
// closed while dictation listens, and engines that fail to start, with the
// system recogniser's model there, broken or hidden.

#include "pulseprogram.h"

#include "dictation/bloc/dictationbloc.h"

#include <QCoreApplication>
#include <QTimer>

using namespace tolvi;
using namespace pulseprogram;
using tolvi::dictation::DictationStatus;

namespace {

const QString systemLabel = u"System speech recognition (English, on device)"_s;
const QString placeholderLabel = u"Dictation needs a free download \u00b7 Settings \u25b8 Speech \u25b8 Voice engines"_s;

enum class Tiny { None, StandIn, Broken };
enum class SystemModel { There, Broken, Hidden };

// Which engines the program finds: the tiny model with the stand-in library,
// or with a library that is not there; the system recogniser's model, a
// folder with its files' names holding nothing it can read, or none.
void engines(const QTemporaryDir &home, Tiny tiny, SystemModel system)
{
    qunsetenv("TOLVI_MOONSHINE_LIB");
    if (tiny != Tiny::None) {
        installTiny(home.filePath(u"support"_s),
                    u"#JSGF V1.0;\ngrammar tolvi;\npublic <phrase> = the ferry left at dawn;\n"_s);
        qputenv("TOLVI_MOONSHINE_LIB", tiny == Tiny::StandIn ? QByteArrayLiteral(TOLVI_RECOGNISER_STANDIN)
                                                             : home.filePath(u"no-such-library.so"_s).toUtf8());
    }
    QString folder = home.filePath(u"no-system-model"_s);
    if (system == SystemModel::There) {
        folder = QStringLiteral(TOLVI_SYSTEM_MODEL);
    } else if (system == SystemModel::Broken) {
        folder = home.filePath(u"broken-system-model"_s);
        ASSERT_TRUE(QDir().mkpath(folder + u"/en-us"_s));
        for (const QString &name : {u"cmudict-en-us.dict"_s, u"en-us.lm.bin"_s}) {
            QFile f(folder + u'/' + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("not a model\n");
        }
    }
    qputenv("TOLVI_SYSTEM_RECOGNISER_MODEL", folder.toUtf8());
}

void tap(QWidget *window)
{
    QWidget *mic = shownMic(window);
    ASSERT_TRUE(mic);
    QTest::mouseClick(mic, Qt::LeftButton);
}

// Closes the window as the writer does and runs the event loop as the
// program's entry does, until the quit ends it; gives its exit code, or -1
// when it never ended.
int closeAndRun(Program &program)
{
    QTimer::singleShot(0, program.window(), [w = program.window()] { w->close(); });
    QTimer never;
    never.setSingleShot(true);
    QObject::connect(&never, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    never.start(60000);
    const int code = QCoreApplication::exec();
    // The last window closing asks to quit as well; that ask must not end
    // the next test's waits.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
    return code;
}

} // namespace

TEST(DictationBadInputInTheProgram, QuickTapsLeaveOneRecogniserAndClosingWhileListeningQuitsCleanly)
{
    struct Case
    {
        const char *name;
        Tiny tiny;
        SystemModel system;
        QString label;
    };
    const Case cases[] = {
        {"the system recogniser", Tiny::None, SystemModel::There, systemLabel},
        {"the tiny model", Tiny::StandIn, SystemModel::Hidden, u"Light \u00b7 fastest \u00b7 Moonshine Tiny \u00b7 on device"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        freshHome(home);
        engines(home, c.tiny, c.system);
        Program program;
        ASSERT_NO_FATAL_FAILURE(program.start(u"Harbour"_s));
        ASSERT_EQ(threadsNamed(recogniserThreads), 0);

        for (int i = 0; i < 10; ++i) {
            tap(program.window());
            QCoreApplication::processEvents();
        }
        // Ten taps end where an even number of toggles does, or where the
        // last start that won left it; never still starting.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return program.status() == DictationStatus::Listening || program.status() == DictationStatus::Paused;
        }, 30000)) << int(program.status());
        QTest::qWait(1500);
        EXPECT_TRUE(program.status() == DictationStatus::Listening || program.status() == DictationStatus::Paused)
            << int(program.status());
        EXPECT_EQ(program.dictation().dictationState().engineLabel, c.label);
        EXPECT_LE(threadsNamed(recogniserThreads), 1);

        if (program.status() != DictationStatus::Listening)
            tap(program.window());
        ASSERT_TRUE(QTest::qWaitFor([&] { return program.status() == DictationStatus::Listening; }, 30000));
        EXPECT_EQ(threadsNamed(recogniserThreads), 1);
        EXPECT_EQ(closeAndRun(program), 0);
        EXPECT_TRUE(program.root->hasQuit());
        program.application.reset();
        EXPECT_EQ(threadsNamed(recogniserThreads), 0);
    }
}

TEST(DictationFallbackInTheProgram, AnEngineThatFailsToStartGivesWayAsTheRegistrySays)
{
    struct Case
    {
        const char *name;
        Tiny tiny;
        SystemModel system;
        QString labelBefore;
        DictationStatus status;
        QString labelAfter;
        QString notice; // how the notice begins
    };
    const QString tinyLabel = u"Light \u00b7 fastest \u00b7 Moonshine Tiny \u00b7 on device"_s;
    const Case cases[] = {
        {"the tiny model fails, the system recogniser takes over", Tiny::Broken, SystemModel::There, tinyLabel,
         DictationStatus::Listening, systemLabel, QString()},
        {"both fail", Tiny::Broken, SystemModel::Broken, tinyLabel, DictationStatus::Error, systemLabel,
         u"System speech recognition failed to load"_s},
        {"the tiny model fails with only the placeholder behind it", Tiny::Broken, SystemModel::Hidden, tinyLabel,
         DictationStatus::Error, tinyLabel, u"Moonshine Tiny failed to load"_s},
        {"the system recogniser fails with nothing behind it", Tiny::None, SystemModel::Broken, systemLabel,
         DictationStatus::Error, systemLabel, u"System speech recognition failed to load"_s},
        {"the system model hidden leaves the placeholder", Tiny::None, SystemModel::Hidden, placeholderLabel,
         DictationStatus::Idle, placeholderLabel, dictation::DictationBloc::needsModelNotice()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        freshHome(home);
        engines(home, c.tiny, c.system);
        Program program;
        ASSERT_NO_FATAL_FAILURE(program.start(u"Harbour"_s));
        EXPECT_EQ(program.dictation().dictationState().engineLabel, c.labelBefore);
        tap(program.window());
        ASSERT_TRUE(QTest::qWaitFor([&] { return program.status() == c.status; }, 30000))
            << int(program.status()) << " "
            << program.dictation().dictationState().notice.value_or(QString()).toStdString();
        const dictation::DictationState &s = program.dictation().dictationState();
        EXPECT_EQ(s.engineLabel, c.labelAfter);
        if (c.status == DictationStatus::Listening)
            shoot(program.root, program.window(), u"system-strip-listening"_s);
        EXPECT_TRUE(c.notice.isEmpty() ? !s.notice : s.notice.value_or(QString()).startsWith(c.notice))
            << s.notice.value_or(u"(none)"_s).toStdString();
        if (c.status == DictationStatus::Idle) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return program.root->router().path() == u"/settings/speech/engines"_s; },
                                        10000));
        }
        EXPECT_EQ(closeAndRun(program), 0);
        program.application.reset();
    }
}
