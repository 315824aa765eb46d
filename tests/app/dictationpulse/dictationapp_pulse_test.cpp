// Dictation in the running program as a writer meets it, under the private
// PulseAudio daemon: the tiny model is installed (its files at their sizes,
// the recogniser being the stand-in library on pocketsphinx with a grammar of
// the phrases beside them), the writer opens a novel's first scene, presses
// the keyboard row's microphone and speaks: espeak-ng's sentences, played
// into the null sink, land in the scene, «edit new paragraph» breaks it and
// «edit what can I say» opens the cheat sheet. Closing the window writes the
// scene's file.

#include "pulseprogram.h"

#include "app/application.h"
#include "app/approot.h"
#include "common/preferences/preferencesstore.h"
#include "dictation/base/moonshinemodel.h"
#include "dictation/dictationblocport.h"
#include "dictation/voicemodelsrepository.h"
#include "editor/state/editorbloc.h"
#include "shell/appshellcubit.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/router.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tolvi;
using namespace Qt::StringLiterals;
using namespace pulseprogram;

namespace {

const QStringList sentences{u"the ferry left at dawn"_s, u"the harbour was still dark"_s,
                            u"mara stood at the rail"_s};

} // namespace

TEST(DictationInTheProgram, SpokenSentencesCommandsAndTheCheatSheet)
{
    qputenv("TOLVI_MOONSHINE_LIB", QByteArrayLiteral(TOLVI_RECOGNISER_STANDIN));
    QTemporaryDir home;
    ASSERT_NO_FATAL_FAILURE(freshHome(home));
    const QString support = home.filePath(u"support"_s);
    const QStringList commands{u"edit new paragraph"_s, u"edit what can i say"_s};
    installTiny(support, grammarOf(sentences + commands));
    const QString first = home.filePath(u"first.wav"_s);
    const QString second = home.filePath(u"second.wav"_s);
    ASSERT_TRUE(speech(home.path(), {sentences[0], sentences[1], commands[0], sentences[2]}, first));
    ASSERT_TRUE(speech(home.path(), {commands[1]}, second));

    Program program;
    ASSERT_NO_FATAL_FAILURE(program.start(u"Harbour"_s));
    QTest::mouseClick(shownMic(program.window()), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.status() == dictation::DictationStatus::Listening; }, 30000))
        << program.dictation().dictationState().notice.value_or(QString()).toStdString();
    QTest::qWait(500);

    QProcess player;
    player.start(u"paplay"_s, {first});
    ASSERT_TRUE(player.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, 60000));
    QTest::qWait(1500);
    player.start(u"paplay"_s, {second});
    ASSERT_TRUE(player.waitForStarted());
    auto sheetOpen = [&] {
        for (auto *sheet : program.window()->findChildren<shell::BottomSheet *>())
            if (sheet->isVisible() && sheet->findChild<QWidget *>(u"cheatSheet"_s))
                return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(sheetOpen, 30000)) << "the cheat sheet did not open";
    player.waitForFinished(30000);

    const QString file = program.sceneFile();
    program.window()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.root->hasQuit(); }, 30000));
    program.application.reset();
    const QString text = readAll(file);
    const QStringList paragraphs = text.trimmed().split(u"\n\n"_s, Qt::SkipEmptyParts);
    ASSERT_EQ(paragraphs.size(), 2) << text.toStdString();
    EXPECT_TRUE(paragraphs[0].contains(u"The ferry left at dawn"_s, Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_TRUE(paragraphs[0].contains(u"the harbour was still dark"_s, Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_TRUE(paragraphs[1].contains(u"Mara stood at the rail"_s, Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_FALSE(text.contains(u"what can"_s, Qt::CaseInsensitive)) << text.toStdString();
}
