// Dictation tried as a new user would, on a real X display and under the
// private PulseAudio daemon: onboarding with Talk chosen, the tiny model
// downloaded from the voice engines page off a loopback model host, the
// microphone pressed with xdotool, espeak-ng's sentences and commands played
// into the null sink, the cheat sheet opened by voice, and the scene's file
// after the window closes. A model host that refuses gives the download's
// failure sentence on the engines row. With TOLVI_SHOTS_DIR set, the run
// leaves its screenshots there in the paper and dark themes.

#include "pulseprogram.h"

#include "dictation/voicemodelsport.h"
#include "editor/editorops.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/safetextfield.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QTcpServer>

using namespace tolvi;
using namespace pulseprogram;
using tolvi::dictation::DictationStatus;

namespace {

const QStringList sentences{u"the ferry left at dawn"_s, u"the harbour was still dark"_s,
                            u"mara stood at the rail"_s};
const QStringList commands{u"edit new paragraph"_s, u"edit what can i say"_s};

quint16 freePort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// A model host on loopback: the tiny model's files at their sizes, at the
// paths the program asks for; anything else is not found.
class LoopbackModelHost
{
public:
    explicit LoopbackModelHost(const QString &root) : m_root(root)
    {
        data::PreferencesStore scratch(root + u"/scratch.json"_s);
        dictation::VoiceModelsRepository models(root + u"/unused"_s, scratch);
        const dictation::MoonshineModel tiny = *models.byId(u"tiny");
        for (const dictation::MoonshineModelFile &f : tiny.files) {
            const QString path = root + u"/served"_s + models.sourceOf(tiny, f).path();
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(f.bytes));
        }
        port = freePort();
        m_server.start(u"python3"_s, {u"-m"_s, u"http.server"_s, u"--bind"_s, u"127.0.0.1"_s, u"--directory"_s,
                                      root + u"/served"_s, QString::number(port)});
        EXPECT_TRUE(m_server.waitForStarted());
        QTcpSocket probe;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        }, 10000));
    }
    ~LoopbackModelHost()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    quint16 port = 0;

private:
    QString m_root;
    QProcess m_server;
};

void writePreferences(const QTemporaryDir &home, const QByteArray &json)
{
    qputenv("TOLVI_HOME", home.path().toUtf8());
    ASSERT_TRUE(QDir().mkpath(home.filePath(u"support"_s)));
    QFile prefs(home.filePath(u"support/preferences.json"_s));
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    prefs.write(json);
}

// A press of the real pointer on the widget, through the X server.
void pressWithXdotool(QWidget *widget)
{
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    ASSERT_EQ(runTool(u"xdotool"_s, {u"mousemove"_s, u"--sync"_s, QString::number(at.x()), QString::number(at.y()),
                                     u"click"_s, u"1"_s}),
              0);
}

QWidget *waitShown(QWidget *window, const QString &key)
{
    QWidget *w = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (w = shown(window, key)) != nullptr; }, 15000)) << key.toStdString();
    return w;
}

void click(QWidget *window, const QString &key)
{
    QWidget *w = waitShown(window, key);
    ASSERT_TRUE(w);
    QTest::mouseClick(w, Qt::LeftButton);
}

bool sheetOpen(QWidget *window)
{
    for (auto *sheet : window->findChildren<shell::BottomSheet *>())
        if (sheet->isVisible() && sheet->findChild<QWidget *>(u"cheatSheet"_s))
            return true;
    return false;
}

} // namespace

TEST(DictationNewUser, OnboardingTalkDownloadSpeakAndTheCheatSheet)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QTemporaryDir served;
    LoopbackModelHost host(served.path());
    // Voice is on only by default where a model is installed, so the writer
    // has it on, as the Settings screen's switch leaves it.
    writePreferences(home, "{\"voiceOn\": true, \"dictationModelHost\": \"http://127.0.0.1:"
                               + QByteArray::number(host.port) + "\"}");
    qputenv("TOLVI_MOONSHINE_LIB", QByteArrayLiteral(TOLVI_RECOGNISER_STANDIN));
    qputenv("TOLVI_SYSTEM_RECOGNISER_MODEL", home.filePath(u"no-system-model"_s).toUtf8());
    const QString first = home.filePath(u"first.wav"_s);
    const QString second = home.filePath(u"second.wav"_s);
    ASSERT_TRUE(speech(home.path(), {sentences[0], sentences[1], commands[0], sentences[2]}, first));
    ASSERT_TRUE(speech(home.path(), {commands[1]}, second));

    auto program = std::make_unique<app::Application>();
    ASSERT_EQ(QCoro::waitFor(program->main()), 0);
    QMainWindow *window = program->window();
    window->resize(1000, 720);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    app::AppRoot *root = program->root();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->router().path() == u"/onboarding"_s; }, 10000));

    // Onboarding: a novel, then Talk; the voice page's download goes on
    // after it (the host has no small model, so that one fails).
    click(window, u"onboarding.newProject"_s);
    auto *title = qobject_cast<shell::SafeTextField *>(waitShown(window, u"newProject.title"_s));
    ASSERT_TRUE(title);
    QTest::keyClicks(title->editor(), u"Harbour"_s);
    click(window, u"newProject.create"_s);
    click(window, u"onboarding.style.talk"_s);
    click(window, u"onboarding.continue"_s);
    click(window, u"onboarding.download"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->router().path() == u"/write"_s; }, 15000));

    // The tiny model from the voice engines page.
    root->router().push(u"/settings/speech/engines"_s);
    click(window, u"speech.engine.moonshine-tiny.download"_s);
    const auto &models = root->providers().get<dictation::VoiceModelsPort>();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return models.modelsState().entry(u"tiny").status == dictation::ModelStatus::Installed;
    }, 120000)) << models.modelsState().entry(u"tiny").error.value_or(QString()).toStdString();
    // What the stand-in recogniser can hear, beside the downloaded files.
    {
        QFile grammar(home.filePath(u"support/models/moonshine-tiny/grammar.jsgf"_s));
        ASSERT_TRUE(grammar.open(QIODevice::WriteOnly));
        grammar.write(grammarOf(sentences + commands).toUtf8());
    }
    root->router().pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->router().path() == u"/write"_s; }, 10000));
    ASSERT_TRUE(root->editor().state().docId);
    const data::ProjectSummary novel = root->shellCubit().state().project->summary;
    const QString file = novel.path + u"/text/"_s + *root->editor().state().docId + u".md"_s;

    // Talk was chosen, so Write may already show the strip: its microphone then.
    QWidget *mic = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (mic = shownMic(window)) != nullptr; }, 10000));
    pressWithXdotool(mic);
    auto &dictation = root->providers().get<dictation::DictationBlocPort>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dictation.dictationState().status == DictationStatus::Listening; },
                                30000))
        << dictation.dictationState().notice.value_or(QString()).toStdString();
    EXPECT_EQ(dictation.dictationState().engineLabel, u"Light \u00b7 fastest \u00b7 Moonshine Tiny \u00b7 on device"_s);
    QTest::qWait(500);

    QProcess player;
    player.start(u"paplay"_s, {first});
    ASSERT_TRUE(player.waitForStarted());
    bool partialShot = false;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (!partialShot && !dictation.dictationState().partial.isEmpty()) {
            partialShot = true;
            shoot(root, window, u"newuser-strip-listening"_s);
        }
        return player.state() == QProcess::NotRunning;
    }, 60000));
    EXPECT_TRUE(partialShot) << "no partial words were shown";
    QTest::qWait(1500);
    player.start(u"paplay"_s, {second});
    ASSERT_TRUE(player.waitForStarted());
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheetOpen(window); }, 30000)) << "the cheat sheet did not open";
    player.waitForFinished(30000);
    shoot(root, window, u"newuser-cheatsheet"_s);
    for (auto *sheet : window->findChildren<shell::BottomSheet *>())
        if (sheet->isVisible())
            QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(window); }, 10000));
    QTest::qWait(600); // the sheet and its scrim slide away

    // A destructive command's chip, taken back with its Undo.
    dictation.addDictation(dictation::DictationUtteranceInjected{u"edit delete sentence"_s});
    QWidget *undo = waitShown(window, u"chip.undo"_s);
    ASSERT_TRUE(undo);
    shoot(root, window, u"newuser-chip-destructive"_s);
    QTest::qWait(300); // the chip's edit becomes its undo step
    undo = waitShown(window, u"chip.undo"_s);
    ASSERT_TRUE(undo);
    QTest::mouseClick(undo, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const auto &ops = root->editor().state().ops;
        return ops && ops->flatten().text.contains(u"Mara stood at the rail"_s, Qt::CaseInsensitive);
    }, 10000)) << "the chip's Undo did not bring the sentence back";

    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->hasQuit(); }, 30000));
    program.reset();
    const QString text = readAll(file);
    const QStringList paragraphs = text.trimmed().split(u"\n\n"_s, Qt::SkipEmptyParts);
    ASSERT_EQ(paragraphs.size(), 2) << text.toStdString();
    EXPECT_TRUE(paragraphs[0].contains(u"The ferry left at dawn"_s, Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_TRUE(paragraphs[0].contains(u"the harbour was still dark"_s, Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_TRUE(paragraphs[1].contains(u"Mara stood at the rail"_s, Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"what can"_s, Qt::CaseInsensitive)) << text.toStdString();
}

TEST(DictationNewUser, AModelHostThatRefusesGivesTheFailureSentenceOnTheEnginesRow)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    writePreferences(home, "{\"onboardingDone\": true, \"voiceOn\": true, \"dictationModelHost\": \"http://127.0.0.1:"
                               + QByteArray::number(freePort()) + "\"}");
    qputenv("TOLVI_SYSTEM_RECOGNISER_MODEL", home.filePath(u"no-system-model"_s).toUtf8());
    auto program = std::make_unique<app::Application>();
    ASSERT_EQ(QCoro::waitFor(program->main()), 0);
    QMainWindow *window = program->window();
    window->resize(1000, 720);
    app::AppRoot *root = program->root();
    root->router().push(u"/settings/speech/engines"_s);
    click(window, u"speech.engine.moonshine-tiny.download"_s);
    QWidget *error = waitShown(window, u"speech.engine.moonshine-tiny.error"_s);
    ASSERT_TRUE(error);
    EXPECT_EQ(qobject_cast<QLabel *>(error)->text(),
              u"The download didn't finish. Check your connection and try again."_s);
    shoot(root, window, u"newuser-download-failed"_s, [window] {
        QWidget *line = shown(window, u"speech.engine.moonshine-tiny.error"_s);
        for (QWidget *up = line ? line->parentWidget() : nullptr; up; up = up->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                scroll->ensureWidgetVisible(line, 0, 200);
                break;
            }
        }
    });
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->hasQuit(); }, 30000));
}
