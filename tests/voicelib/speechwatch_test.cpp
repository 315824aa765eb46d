/*
 * Tests the watch that gathers voices, dictation models and the Ming installer into one picture of
 * the speech engines at hand. A test changes one of these holders, then reads the picture through
 * here() or compute() and, where it matters, counts the changed signals. The holders belong to the
 * test and must outlive the watch. Dictation models and installer are optional, so some watches
 * are built from the voices alone. Real preferences and model files under a temporary home supply
 * the rest.
 */
#include "voicelib/speechwatch.h"

#include "speechfakes.h"
#include "studiohome.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/awaiting.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "dictation/voicemodelsport.h"
#include "dictation/voicemodelsrepository.h"
#include "testsupport.h"
#include "voicelib/minginstallcubit.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/stores/voicelibrary.h"
#include "voicelib/voicescubit.h"
#include "voices/devicereadengine.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voicelib;
using tolvi::test::await;
using tolvi::voicelib::test::ScriptedStudio;

namespace {

// The dictation models holder as the watch sees it: a state the test sets.
class Models : public Cubit<dictation::VoiceModelsState>, public dictation::VoiceModelsPort
{
public:
    Models() : Cubit<dictation::VoiceModelsState>(dictation::VoiceModelsState{}) {}
    void set(dictation::VoiceModelsState next) { emitState(std::move(next)); }
    const dictation::VoiceModelsState &modelsState() const override { return state(); }
    Subscription listenModels(std::function<void(const dictation::VoiceModelsState &)> listener) override
    {
        return listen(std::move(listener));
    }
    // Loading and downloading finish at once and change nothing, so the state moves only when a
    // test calls set().
    QCoro::Task<void> load() override { co_return; }
    QCoro::Task<void> download(QString) override { co_return; }
};

// The StudioHome base is built before these members and destroyed after them, so they can hold on
// to its studio, libraries, folder and preferences.
struct Rig : fixtures::StudioHome
{
    Rig() { EXPECT_TRUE(dir.isValid()); }

    VoicesCubit voices{&studio, &libraries};
    Models models;
    dictation::VoiceModelsRepository repository{dir.filePath(u"models"_s), prefs};
};

// Marks a row that has a size on disk with a plus, as in moonshine-small+, so one comparison
// covers order and installed state.
QStringList ids(const QList<voices::EngineInfo> &rows)
{
    QStringList out;
    for (const voices::EngineInfo &row : rows)
        out.append(row.id + (row.onDisk ? u"+"_s : QString()));
    return out;
}

} // namespace

TEST(SpeechWatch, PublishesOncePerChangeOfEachHolderAndNeverAfterItIsGone)
{
    Rig rig;
    MingInstallCubit ming(rig.studio, nullptr, nullptr);
    // The counter lives outside the block below, so it can still be checked once the watch is
    // gone.
    int published = 0;
    {
        SpeechWatch watch(rig.voices, {&rig.models, &rig.repository}, &ming);
        QObject::connect(&watch, &SpeechWatch::changed, [&] { ++published; });
        EXPECT_FALSE(watch.here().engine(u"elevenlabs"_s).value().state == voices::EngineState::KeyAdded);

        // Setting the key on the studio is not enough by itself; the load brings it into the
        // voices state, and that makes the one signal counted here.
        rig.studio.key = true;
        await(rig.voices.load());
        EXPECT_EQ(published, 1);
        EXPECT_EQ(watch.here().engine(u"elevenlabs"_s)->state, voices::EngineState::KeyAdded);

        dictation::VoiceModelsState models;
        models.chosenId = u"tiny"_s;
        rig.models.set(models);
        EXPECT_EQ(published, 2);

        // The pack's folder holds nothing but an empty .part file, and removing that must still be
        // published, exactly once.
        rig.studio.ming = voices::MingPackFiles{rig.dir.filePath(u"ming"_s)};
        QDir().mkpath(rig.studio.ming->folder);
        QFile part(rig.studio.ming->modelPath() + u".part"_s);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.close();
        MingInstallCubit withPack(rig.studio, nullptr, nullptr);
        SpeechWatch second(rig.voices, {}, &withPack);
        int secondPublished = 0;
        QObject::connect(&second, &SpeechWatch::changed, [&] { ++secondPublished; });
        await(withPack.remove());
        EXPECT_EQ(secondPublished, 1);
        EXPECT_EQ(published, 2); // the first watch follows the other installer
    }
    // The watch is gone: its holders change without reaching it.
    await(rig.voices.setElevenLabsKey(std::nullopt));
    dictation::VoiceModelsState other;
    other.useSystemVoice = true;
    rig.models.set(other);
    EXPECT_EQ(published, 2);
}

TEST(SpeechWatch, TheReadingChoiceComesThroughTheCurrentReadEngine)
{
    Rig rig;
    SpeechWatch watch(rig.voices);
    EXPECT_EQ(watch.here().readChosen, std::nullopt);
    EXPECT_EQ(watch.here().readAutomatic, u"system"_s);
    {
        // While this reader lives, the watch takes the reading choice from it; when the block
        // ends, the automatic choice falls back to system, as it was before.
        voices::DeviceReadEngine reader(rig.prefs, &rig.studio);
        await(reader.choose(u"zezuzezo"_s));
        await(rig.voices.load());
        // Reads the preferences file itself, to show that the choice was stored and not just kept
        // in memory.
        EXPECT_EQ(tolvi::test::runIn(rig.dir.path(), u"jq"_s, {u"-r"_s, u".readAloudEngine"_s, rig.prefs.path()}),
                  u"zezuzezo"_s);
        EXPECT_EQ(watch.here().readChosen, u"zezuzezo"_s);
        EXPECT_EQ(watch.here().readAutomatic, reader.automatic());
        await(reader.choose(std::nullopt));
        // No load has followed the cleared choice, so the test asks compute() for a fresh picture
        // and not here().
        EXPECT_EQ(watch.compute().readChosen, std::nullopt);
    }
    EXPECT_EQ(watch.compute().readAutomatic, u"system"_s);
}

TEST(SpeechWatch, DictationRowsFollowTheModelFilesOnDisk)
{
    Rig rig;
    const dictation::MoonshineModel &small = rig.repository.models()[0];
    const dictation::MoonshineModel &tiny = rig.repository.models()[1];
    // Makes a file of exactly the given length without writing its content, so the large models
    // cost next to nothing. Files with the right name and size are enough to count as installed
    // here.
    auto truncate = [&](const QString &path, qint64 bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        tolvi::test::runIn(rig.dir.path(), u"truncate"_s, {u"-s"_s, QString::number(bytes), path});
    };
    for (const dictation::MoonshineModelFile &f : small.files)
        truncate(rig.repository.dirFor(small) + u'/' + f.name, f.bytes);
    // One tiny file a byte long, another a folder: not installed.
    for (qsizetype i = 0; i < tiny.files.size(); ++i) {
        const QString path = rig.repository.dirFor(tiny) + u'/' + tiny.files[i].name;
        if (i == 0)
            truncate(path, tiny.files[i].bytes + 1);
        else
            QDir().mkpath(path);
    }
    // Built after the files are in place, so its first picture already includes them.
    SpeechWatch watch(rig.voices, {&rig.models, &rig.repository});
    const SpeechHere here = watch.here();
    const QStringList rows = ids(here.engines);
    // Guards the mid() below, which would get a negative start with fewer than two rows.
    ASSERT_GE(rows.size(), 2);
    // The dictation rows come last, in the repository's own order.
    EXPECT_EQ(rows.mid(rows.size() - 2), (QStringList{u"moonshine-small+"_s, u"moonshine-tiny"_s}));
    EXPECT_EQ(here.engine(u"moonshine-small"_s)->onDisk, small.downloadBytes());
    EXPECT_EQ(here.downloads(), u"1 installed · "_s + voices::engineSize(small.downloadBytes()));
    // Without the dictation holders the watch lists no moonshine rows, though the files are still
    // on disk.
    EXPECT_EQ(ids(SpeechWatch(rig.voices).here().engines).filter(u"moonshine"_s), QStringList{});
}
