#pragma once

// The running program under the private PulseAudio daemon, as the dictation
// tests start it: a fresh home, a novel open on the Write screen, and the
// ways to reach its microphone and see its recogniser threads.

#include "app/application.h"
#include "app/approot.h"
#include "dictation/base/moonshinemodel.h"
#include "dictation/dictationblocport.h"
#include "dictation/voicemodelsrepository.h"
#include "common/preferences/preferencesstore.h"
#include "editor/state/editorbloc.h"
#include "shell/appshellcubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/router.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace pulseprogram {

using namespace Qt::StringLiterals;

inline QWidget *shown(QWidget *window, const QString &key)
{
    for (QWidget *w : window->findChildren<QWidget *>(key))
        if (w->isVisible())
            return w;
    return nullptr;
}

// The microphone the Write screen shows now: the keyboard row's, or the
// strip's once voice mode is on.
inline QWidget *shownMic(QWidget *window)
{
    if (QWidget *small = shown(window, u"kb.mic"_s))
        return small;
    return shown(window, u"voice.bigMic"_s);
}

// Threads of this process by name: the recognisers' workers name theirs.
inline int threadsNamed(const QStringList &names)
{
    int count = 0;
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + u"/comm"_s));
        if (comm.open(QIODevice::ReadOnly) && names.contains(QString::fromUtf8(comm.readAll()).trimmed()))
            ++count;
    }
    return count;
}

// The names the system recogniser's and the model engines' workers give their threads.
inline const QStringList recogniserThreads{u"the system reco"_s, u"moonshine"_s};

inline int runTool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    return p.waitForFinished(60000) ? p.exitCode() : -1;
}

inline QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// What the stand-in recogniser can hear.
inline QString grammarOf(const QStringList &phrases)
{
    return u"#JSGF V1.0;\ngrammar tolvi;\npublic <phrase> = "_s + phrases.join(u" | "_s) + u";\n"_s;
}

// The phrases one after another with a second of silence between them.
inline bool speech(const QString &dir, const QStringList &phrases, const QString &out)
{
    const QString silence = dir + u"/silence.wav"_s;
    if (runTool(u"sox"_s, {u"-n"_s, u"-r"_s, u"22050"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, silence, u"trim"_s,
                           u"0"_s, u"1.2"_s}) != 0)
        return false;
    QStringList parts;
    for (int i = 0; i < phrases.size(); ++i) {
        const QString wav = dir + u"/phrase-%1-%2.wav"_s.arg(QFileInfo(out).baseName()).arg(i);
        if (runTool(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-s"_s, u"150"_s, u"-w"_s, wav, phrases[i]}) != 0)
            return false;
        if (i > 0)
            parts << silence;
        parts << wav;
    }
    parts << silence << out;
    return runTool(u"sox"_s, parts) == 0;
}

// The tiny model in the program's own models folder: its files at their
// sizes, for the stand-in library that reads only the grammar beside them.
inline void installTiny(const QString &support, const QString &grammar)
{
    tolvi::data::PreferencesStore scratch(support + u"/../scratch.json"_s);
    tolvi::dictation::VoiceModelsRepository models(support + u"/models"_s, scratch);
    const tolvi::dictation::MoonshineModel tiny = *models.byId(u"tiny");
    const QString folder = models.dirFor(tiny);
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const tolvi::dictation::MoonshineModelFile &f : tiny.files) {
        QFile file(folder + u'/' + f.name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(f.bytes));
    }
    QFile file(folder + u"/grammar.jsgf"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(grammar.toUtf8());
}

// A fresh home whose writer is past onboarding with voice mode on.
inline void freshHome(const QTemporaryDir &home)
{
    ASSERT_TRUE(home.isValid());
    qputenv("TOLVI_HOME", home.path().toUtf8());
    ASSERT_TRUE(QDir().mkpath(home.filePath(u"support"_s)));
    QFile prefs(home.filePath(u"support/preferences.json"_s));
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write("{\"onboardingDone\": true, \"voiceOn\": true}");
}

// The window's picture in both themes, when the run is asked for them.
// A theme change builds the views again; `frame` brings what the picture
// is of into view in each.
inline void shoot(tolvi::app::AppRoot *root, QWidget *window, const QString &name,
                  const std::function<void()> &frame = {})
{
    const QString dir = qEnvironmentVariable("TOLVI_SHOTS_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    auto &settings = root->providers().get<tolvi::shell::SettingsCubit>();
    for (const auto &[kind, theme] : {std::pair{tolvi::shell::TolviThemeKind::Paper, u"paper"_s},
                                      std::pair{tolvi::shell::TolviThemeKind::Dark, u"dark"_s}}) {
        settings.setTheme(kind);
        // Past the theme's fade.
        QTest::qWait(450);
        if (frame) {
            frame();
            QTest::qWait(50);
        }
        EXPECT_TRUE(window->grab().save(dir + u'/' + name + u'-' + theme + u".png"_s));
    }
    settings.setTheme(tolvi::shell::TolviThemeKind::Paper);
}

// The program started, a novel made and its first scene open on Write.
struct Program
{
    std::unique_ptr<tolvi::app::Application> application;
    tolvi::app::AppRoot *root = nullptr;
    tolvi::data::ProjectSummary novel;

    void start(const QString &title)
    {
        application = std::make_unique<tolvi::app::Application>();
        ASSERT_EQ(QCoro::waitFor(application->main()), 0);
        application->window()->resize(1000, 720);
        root = application->root();
        novel = QCoro::waitFor(root->shellCubit().createProject(title, tolvi::format::ProjectType::Novel));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return root->editor().state().status == tolvi::editor::EditorStatus::Ready; }, 10000));
        root->router().go(u"/write"_s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownMic(window()) != nullptr; }, 10000));
    }
    QMainWindow *window() const { return application->window(); }
    tolvi::dictation::DictationBlocPort &dictation() const
    {
        return root->providers().get<tolvi::dictation::DictationBlocPort>();
    }
    tolvi::dictation::DictationStatus status() const { return dictation().dictationState().status; }
    QString sceneFile() const { return novel.path + u"/text/"_s + *novel.lastDocId + u".md"_s; }
};

} // namespace pulseprogram
