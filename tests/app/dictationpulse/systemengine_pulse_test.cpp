// The system recogniser in the running program, under the private PulseAudio
// daemon and with no dictation model downloaded: a sentence made by espeak-ng,
// played into the null sink while the Write screen dictates, lands in the
// scene's file as the words the recogniser's own command-line tool hears in
// the same recording, but for one word heard otherwise or one more.

#include "pulseprogram.h"

#include "app/application.h"
#include "app/approot.h"
#include "dictation/dictationblocport.h"
#include "editor/state/editorbloc.h"
#include "shell/appshellcubit.h"
#include "shell/ui/router.h"

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tolvi;
using namespace Qt::StringLiterals;
using namespace pulseprogram;

namespace {

QByteArray output(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    EXPECT_TRUE(p.waitForFinished(120000)) << qPrintable(program);
    EXPECT_EQ(p.exitCode(), 0) << qPrintable(program) << ": " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// The lower-case words of a text, without the scene file's paragraph marks.
QString words(QString text)
{
    text.remove(QRegularExpression(u"<!--.*?-->"_s));
    text = text.toLower();
    text.remove(QRegularExpression(u"[^a-z' \\n]"_s));
    return text.simplified();
}

// How many of `b`'s words `a` holds in the same order (the longest common
// subsequence).
qsizetype commonInOrder(const QStringList &a, const QStringList &b)
{
    QList<qsizetype> row(b.size() + 1, 0);
    for (const QString &word : a) {
        qsizetype diagonal = 0;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[j];
            row[j] = word == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

TEST(SystemDictationInTheProgram, TheSceneHoldsWhatTheRecognisersToolHears)
{
    const QString model = QStringLiteral(TOLVI_SYSTEM_MODEL);
    qunsetenv("TOLVI_MOONSHINE_LIB");
    qputenv("TOLVI_SYSTEM_RECOGNISER_MODEL", model.toUtf8());
    QTemporaryDir home;
    ASSERT_NO_FATAL_FAILURE(freshHome(home));
    // One sentence at the recogniser's rate, with silence around it.
    const QString spoken = home.filePath(u"spoken.wav"_s);
    const QString wav = home.filePath(u"speech.wav"_s);
    output(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-s"_s, u"150"_s, u"-w"_s, spoken,
                            u"I want to go home."_s});
    output(u"sox"_s, {spoken, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, wav, u"pad"_s, u"0.5"_s,
                      u"1.5"_s});
    const QString heard = words(QString::fromUtf8(output(u"pocketsphinx_continuous"_s,
        {u"-infile"_s, wav, u"-hmm"_s, model + u"/en-us"_s, u"-dict"_s, model + u"/cmudict-en-us.dict"_s, u"-lm"_s,
         model + u"/en-us.lm.bin"_s, u"-logfn"_s, u"/dev/null"_s})));
    ASSERT_FALSE(heard.isEmpty());

    Program program;
    ASSERT_NO_FATAL_FAILURE(program.start(u"Lighthouse"_s));
    QTest::mouseClick(shownMic(program.window()), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.status() == dictation::DictationStatus::Listening; }, 30000))
        << program.dictation().dictationState().notice.value_or(QString()).toStdString();
    EXPECT_EQ(program.dictation().dictationState().engineLabel, u"System speech recognition (English, on device)"_s);
    QTest::qWait(500);

    QProcess player;
    player.start(u"paplay"_s, {wav});
    ASSERT_TRUE(player.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(player.exitCode(), 0);
    // On a loaded machine the recogniser's worker can still be decoding when
    // the sound ends, so the words are waited for before dictation stops.
    const qsizetype toolWords = heard.split(u' ').size();
    (void)QTest::qWaitFor([&] { return program.root->editor().state().wordCount >= toolWords; }, 30000);
    QTest::qWait(1000);
    // The screen has rebuilt its controls meanwhile: the microphone shown now.
    QWidget *stop = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (stop = shownMic(program.window())) != nullptr; }, 10000));
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.status() != dictation::DictationStatus::Listening; }, 30000));

    const QString file = program.sceneFile();
    program.window()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.root->hasQuit(); }, 30000));
    program.application.reset();
    QFile scene(file);
    ASSERT_TRUE(scene.open(QIODevice::ReadOnly));
    const QString raw = QString::fromUtf8(scene.readAll());
    // The recogniser is sensitive to the sound server's resampling and to
    // where in its blocks the speech begins: on this synthetic voice a word
    // can come out as another or one more can follow. So the scene must hold
    // the tool's words in order but for one, and at most one word more.
    const QStringList written = words(raw).split(u' ', Qt::SkipEmptyParts);
    const QStringList tool = heard.split(u' ');
    EXPECT_TRUE(commonInOrder(written, tool) >= tool.size() - 1 && written.size() <= tool.size() + 1)
        << raw.toStdString() << " against the tool's " << heard.toStdString();
}
