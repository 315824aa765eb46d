#include "voices/npy.h"
#include "voices/speechmarkup.h"
#include "voices/zonosvoiceengine.h"

#include "tools.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;

namespace {

// Set by the build. Its subfolders "full" and "no-quantize" each hold a library; "nowhere" serves
// as the folder without one.
const QString standinDir = QStringLiteral(ZONOS_STANDIN_DIR);

// What one listen to a sequence gave: its parts and how it ended ("ok",
// "cancelled" or the failure's message).
struct Heard
{
    // Parts that came before a failure or a cancel stay here, so both the parts and the ending can
    // be checked.
    QList<VoiceAudio> parts;
    QString end;
};

// Drains the generator into a Heard and turns an engine exception into its ending. Handlers are
// tried in order, so the one for a cancel has to stay ahead of the general one. Exceptions of
// other types pass on to the caller.
QCoro::Task<Heard> listen(QCoro::AsyncGenerator<VoiceAudio> parts, std::function<void(int)> afterPart = {})
{
    Heard heard;
    try {
        // begin() already runs the generator up to its first part, so a failure to start is caught
        // here too, with no parts heard.
        auto it = co_await parts.begin();
        while (it != parts.end()) {
            heard.parts.append(*it);
            // Called once the part is stored and before the next one is asked for. The number is
            // the count so far, so the first call gets 1.
            if (afterPart)
                afterPart(int(heard.parts.size()));
            co_await ++it;
        }
        heard.end = u"ok"_s;
    } catch (const VoiceEngineCancelled &) {
        heard.end = u"cancelled"_s;
    } catch (const VoiceEngineException &e) {
        heard.end = e.message();
    }
    co_return heard;
}

// Turns a task that may throw into a value and an ending in text, with the same endings as listen.
// The value is empty unless the ending is "ok", so check the ending before using it.
template<typename T>
QCoro::Task<std::pair<std::optional<T>, QString>> outcome(QCoro::Task<T> task)
{
    try {
        T value = co_await std::move(task);
        co_return std::pair{std::optional<T>(std::move(value)), u"ok"_s};
    } catch (const VoiceEngineCancelled &) {
        co_return std::pair{std::optional<T>(), u"cancelled"_s};
    } catch (const VoiceEngineException &e) {
        co_return std::pair{std::optional<T>(), e.message()};
    }
}

// The counterpart of outcome for a task without a value. It has no separate ending for a cancel.
QCoro::Task<QString> outcomeOf(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
        co_return u"ok"_s;
    } catch (const VoiceEngineException &e) {
        co_return e.message();
    }
}

class ZonosTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        logPath = dir.filePath(u"zonos.log"_s);
        qputenv("TOLVI_ZONOS_LOG", QFile::encodeName(logPath));
        writeFile(u"backbone.gguf"_s);
        writeFile(u"decoder.gguf"_s);
    }
    void TearDown() override { qunsetenv("TOLVI_ZONOS_LOG"); }

    void writeFile(const QString &name, const QByteArray &bytes = "model")
    {
        // The file is flushed and closed when f goes out of scope, so the bytes are on disk when
        // the helper returns.
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The variant picks the library's folder, and the backbone's file name can pick a fault. The
    // two thread counts differ, so a mix-up would show in the tz_init line as quarter=6 half=3.
    ZonosEngineConfig config(const QString &variant = u"full"_s, const QString &backbone = u"backbone.gguf"_s)
    {
        ZonosEngineConfig c;
        c.libDir = standinDir + u"/"_s + variant;
        c.backbonePath = dir.filePath(backbone);
        c.decoderPath = dir.filePath(u"decoder.gguf"_s);
        c.quarterThreads = 3;
        c.halfThreads = 6;
        return c;
    }

    // A log that doesn't exist reads as an empty list. Tests rely on this both to show that
    // nothing was called and after they have removed the file.
    QStringList log() const
    {
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // Compares the whole text before the first space. A line without a space, such as "tz_free",
    // counts as its own name.
    QStringList calls(const QString &name) const
    {
        QStringList out;
        for (const QString &line : log())
            if (line.section(u' ', 0, 0) == name)
                out << line;
        return out;
    }

    // A voice whose clip is n samples of 0.5.
    static VoiceReference voice(const QString &id, int n = 2400)
    {
        VoiceReference r;
        r.id = id;
        r.clip = QList<float>(n, 0.5f);
        return r;
    }
    // The stand-in's embedding of that clip.
    static QList<float> expectedEmbedding(int n = 2400)
    {
        QList<float> e;
        for (int i = 0; i < 8; ++i)
            e << float((i + 1) * 0.5 + n / 1000.0);
        return e;
    }

    // Blocks until the stream has ended, while waitFor keeps the event loop running. The generator
    // and the callback move into listen, which keeps them alive for that time.
    Heard speakParts(ZonosVoiceEngine &engine, const QString &text, const VoiceReference &ref,
                     SpeakOptions options = {}, std::function<void(int)> afterPart = {})
    {
        return QCoro::waitFor(listen(engine.speakParts(text, ref, std::move(options)), std::move(afterPart)));
    }

    // Removed with its contents when the fixture is destroyed. Since each test has its own
    // fixture, logs and stored embeddings don't carry over.
    QTemporaryDir dir;
    QString logPath;
};

TEST_F(ZonosTest, BlankOrMarkupOnlyTextStartsNothing)
{
    ZonosVoiceEngine engine(config());
    SpeechStyle style;
    style.g = u"zonos"_s;
    // The second text is markup around blanks, so it isn't blank as a string but leaves nothing to
    // say.
    for (const QString &text : {u"   \n\t"_s, SpeechMarkup::styled(u"  "_s, style)}) {
        const Heard heard = speakParts(engine, text, voice(u"v"_s));
        EXPECT_EQ(heard.end, u"ok"_s);
        EXPECT_TRUE(heard.parts.isEmpty());
        const auto [audio, end] = QCoro::waitFor(outcome(engine.speak(text, voice(u"v"_s))));
        ASSERT_EQ(end, u"ok"_s);
        EXPECT_TRUE(audio->samples().isEmpty());
        // Even audio without samples has to carry the engine's rate.
        EXPECT_EQ(audio->sampleRate(), 24000);
    }
    // The log would hold a tz_init line if the library had been loaded for either call.
    EXPECT_FALSE(engine.hasWorker());
    EXPECT_TRUE(log().isEmpty());
}

// Takes the sources in turn: the embedding the reference carries, the worker, then the cache. The
// carried one has to come first, because only while no worker exists can hasWorker() show that
// none was needed.
TEST_F(ZonosTest, EmbeddingsComeFromTheReferenceTheCacheOrTheWorkerAndAreStored)
{
    ZonosVoiceEngine engine(config());
    VoiceReference carried = voice(u"carried"_s);
    carried.embedding = QList<float>(8, 0.25f);
    EXPECT_EQ(QCoro::waitFor(engine.speakerEmbedding(carried)), *carried.embedding);
    EXPECT_FALSE(engine.hasWorker());

    VoiceReference stored = voice(u"stored"_s);
    stored.embeddingFile = dir.filePath(u"stored.zonos3.npy"_s);
    EXPECT_EQ(QCoro::waitFor(engine.speakerEmbedding(stored)), expectedEmbedding());
    EXPECT_EQ(calls(u"tz_speaker_embedding"_s), QStringList{u"tz_speaker_embedding n=2400 rate=24000"_s});
    // Storing must leave no temporary file beside the finished one.
    EXPECT_FALSE(QFileInfo::exists(*stored.embeddingFile + u".tmp"_s));

    // numpy reads back what was stored.
    const test::ToolResult numpy = test::runTool(
        u"/usr/bin/python3"_s,
        {u"-c"_s, u"import numpy,sys; a=numpy.load(sys.argv[1]); print(a.dtype.str, a.shape, ' '.join(repr(float(x)) for x in a))"_s,
         *stored.embeddingFile});
    ASSERT_EQ(numpy.exitCode, 0) << numpy.err.constData();
    QStringList values;
    for (float v : expectedEmbedding())
        values << QString::number(double(v), 'g', 17);
    QStringList printed = QString::fromUtf8(numpy.out).trimmed().split(u' ');
    // The type, the shape and eight values: "(8,)" has no space inside, so the split gives 2 + 8 =
    // 10 words. This is asserted because the lines below index into the list.
    ASSERT_EQ(printed.size(), 10);
    EXPECT_EQ(printed.mid(0, 2).join(u' '), u"<f4 (8,)"_s);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(printed[i + 2].toFloat(), expectedEmbedding()[i]);

    // The second ask uses the cache: no worker call, no file.
    QFile::remove(*stored.embeddingFile);
    EXPECT_EQ(QCoro::waitFor(engine.speakerEmbedding(stored)), expectedEmbedding());
    EXPECT_EQ(calls(u"tz_speaker_embedding"_s).size(), 1);
    // An answer from the cache doesn't write the file again.
    EXPECT_FALSE(QFileInfo::exists(*stored.embeddingFile));

    // Speaking a carried embedding sends no "embed".
    const Heard heard = speakParts(engine, u"one two"_s, carried);
    EXPECT_EQ(heard.end, u"ok"_s);
    EXPECT_EQ(calls(u"tz_speaker_embedding"_s).size(), 1);
    // value(0) gives an empty string if there was no call, so the check fails instead of reading
    // past the list.
    EXPECT_TRUE(calls(u"tz_start"_s).value(0).contains(u"emb0=0.25 emb7=0.25"_s));
    QCoro::waitFor(engine.close());
}

TEST_F(ZonosTest, AReadOnlyFolderLeavesTheCachedEmbeddingInUse)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QString locked = dir.filePath(u"locked"_s);
    ASSERT_TRUE(QDir().mkpath(locked));
    // The folder can still be read and entered, but no file can be made in it, so storing the
    // embedding has to fail without failing the speech.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    ZonosVoiceEngine engine(config());
    VoiceReference ref = voice(u"v"_s);
    ref.embeddingFile = locked + u"/v.zonos3.npy"_s;
    const Heard heard = speakParts(engine, u"hello there"_s, ref);
    EXPECT_EQ(heard.end, u"ok"_s);
    EXPECT_EQ(heard.parts.size(), 2);
    EXPECT_EQ(QCoro::waitFor(engine.speakerEmbedding(ref)), expectedEmbedding());
    // Speaking and then asking again took one call in all, so the second answer came from memory
    // although nothing could be stored.
    EXPECT_EQ(calls(u"tz_speaker_embedding"_s).size(), 1);
    EXPECT_TRUE(QDir(locked).isEmpty());
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    QCoro::waitFor(engine.close());
}

TEST_F(ZonosTest, PartsArriveInOrderAndTheReadLoopHandlesEachResult)
{
    struct Case
    {
        const char *name;
        QString text;
        QList<int> sizes;
        QString end;
    };
    const QList<Case> cases = {
        {"words", u"one two three"_s, {1000, 1100, 1200}, u"ok"_s},
        {"zeros read again", u"one zeros two"_s, {1000, 1100, 1200}, u"ok"_s},
        {"finished at once", u"silent"_s, {}, u"ok"_s},
        {"a full second", u"big one"_s, {24000, 1100}, u"ok"_s},
        {"read failure after a part", u"one fail"_s, {1000}, u"Speech generation failed: the decoder ran out of frames"_s},
        {"start failure", u"startfail now"_s, {}, u"Speech generation failed: the text could not be read"_s},
        {"more than the buffer", u"one toomuch"_s, {1000},
         u"Speech generation failed: the speech library returned more audio than it was given room for."_s},
    };
    // One engine serves the whole table, so the cases after a failed one also show that a failed
    // job leaves it usable.
    ZonosVoiceEngine engine(config());
    for (const Case &c : cases) {
        QFile::remove(logPath);
        const Heard heard = speakParts(engine, c.text, voice(u"v"_s));
        EXPECT_EQ(heard.end, c.end) << c.name;
        QList<int> sizes;
        for (qsizetype k = 0; k < heard.parts.size(); ++k) {
            const VoiceAudio &part = heard.parts[k];
            sizes << int(part.samples().size());
            EXPECT_EQ(part.sampleRate(), 24000) << c.name;
            // Sample j of part k is k + j / 100000. Part 1 with 1100 samples runs from 1.0 to
            // 1.01099, so parts out of order or cut short would show at one of the two ends.
            EXPECT_FLOAT_EQ(part.samples().first(), float(k)) << c.name;
            EXPECT_FLOAT_EQ(part.samples().last(), float(k) + float(part.samples().size() - 1) / 100000.0f) << c.name;
        }
        EXPECT_EQ(sizes, c.sizes) << c.name;
        // Every job is freed, however it ended; a job that never started has none.
        EXPECT_EQ(calls(u"tz_job_free"_s).size(), c.text.startsWith(u"startfail"_s) ? 0 : 1) << c.name;
        // name is a plain pointer; the std::string makes this compare the characters and not the
        // addresses.
        if (c.name == std::string("zeros read again")) {
            EXPECT_EQ(calls(u"tz_read"_s).size(), 3 + 3 + 1) << "three zeros, three parts, the end";
        }
    }
    const auto [audio, end] = QCoro::waitFor(outcome(engine.speak(u"one two"_s, voice(u"v"_s))));
    ASSERT_EQ(end, u"ok"_s);
    // speak joins the parts: 1000 + 1100 samples, with the first sample of part 1, which is 1.0,
    // at index 1000.
    EXPECT_EQ(audio->samples().size(), 2100);
    EXPECT_FLOAT_EQ(audio->samples()[1000], 1.0f);
    QCoro::waitFor(engine.close());
}

TEST_F(ZonosTest, AWrongSizedEmbeddingFailsBeforeAnyPart)
{
    ZonosVoiceEngine engine(config());
    VoiceReference ref = voice(u"v"_s);
    ref.embedding = QList<float>(5, 0.1f);
    const Heard heard = speakParts(engine, u"one two"_s, ref);
    EXPECT_TRUE(heard.parts.isEmpty());
    EXPECT_EQ(heard.end, u"The voice’s embedding doesn’t fit this engine."_s);
    EXPECT_TRUE(calls(u"tz_start"_s).isEmpty());
    QCoro::waitFor(engine.close());
}

TEST_F(ZonosTest, ACancelMidJobKeepsTheDeliveredPartsThenEndsCancelled)
{
    ZonosVoiceEngine engine(config());
    VoiceCancel cancel;
    // "hold" makes each read return 0 until the flag is set, then -5. The job therefore can't get
    // past it to "three", and the outcome doesn't depend on how fast the parts are taken.
    const Heard heard = speakParts(engine, u"one two hold three"_s, voice(u"v"_s), SpeakOptions{cancel, u"English"_s, 1},
                                   [&](int n) {
                                       if (n == 2)
                                           cancel.cancel();
                                   });
    EXPECT_EQ(heard.parts.size(), 2);
    EXPECT_EQ(heard.end, u"cancelled"_s);
    EXPECT_EQ(calls(u"tz_job_free"_s).size(), 1);

    // A flag set before the call, or while the embedding is made, stops it
    // before any job starts.
    const Heard early = speakParts(engine, u"one"_s, voice(u"v"_s), SpeakOptions{cancel, u"English"_s, 1});
    EXPECT_EQ(early.end, u"cancelled"_s);
    EXPECT_EQ(calls(u"tz_start"_s).size(), 1);
    QCoro::waitFor(engine.close());
}

TEST_F(ZonosTest, LoadedFollowsTheWorkersAnswers)
{
    ZonosVoiceEngine engine(config());
    EXPECT_FALSE(engine.isLoaded());
    VoiceReference bad = voice(u"bad"_s);
    bad.clip[0] = -1;
    EXPECT_EQ(QCoro::waitFor(outcome(engine.speakerEmbedding(bad))).second,
              u"Could not read the voice sample: the sample is too quiet"_s);
    // The library was reached and answered, but with a refusal, and that doesn't count as loaded.
    // Only the good embedding below does.
    EXPECT_FALSE(engine.isLoaded());
    QCoro::waitFor(engine.speakerEmbedding(voice(u"v"_s)));
    EXPECT_TRUE(engine.isLoaded());
    QCoro::waitFor(engine.close());
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_FALSE(engine.hasWorker());
    // Closing must release the library's context, once.
    EXPECT_EQ(calls(u"tz_free"_s).size(), 1);

    // The cache outlives close: a speak of the same voice needs no "embed",
    // and its answer loads the engine again.
    EXPECT_EQ(speakParts(engine, u"one"_s, voice(u"v"_s)).end, u"ok"_s);
    EXPECT_TRUE(engine.isLoaded());
    // One call for "bad" and one for "v", both from before the close; the speak after it added
    // none.
    EXPECT_EQ(calls(u"tz_speaker_embedding"_s).size(), 2);
    QCoro::waitFor(engine.close());
    EXPECT_FALSE(engine.isLoaded());
}

TEST_F(ZonosTest, TheRecordsCarryTheConfigurationAndTheCall)
{
    ZonosEngineConfig c = config();
    c.speakerEncoderPath = dir.filePath(u"encoder é.gguf"_s);
    ZonosVoiceEngine engine(c);
    struct Case
    {
        QString language;
        QString code;
    };
    const QList<Case> cases = {
        {u"English"_s, u"en_us"_s}, {u"auto"_s, u"en_us"_s}, {u"PT"_s, u"pt_br"_s}, {u"Klingon"_s, u"(null)"_s}};
    VoiceCancel cancel;
    for (const Case &lang : cases) {
        QFile::remove(logPath);
        EXPECT_EQ(speakParts(engine, u"hello"_s, voice(u"v"_s), SpeakOptions{cancel, lang.language, 42}).end, u"ok"_s);
        const QStringList start = calls(u"tz_start"_s);
        ASSERT_EQ(start.size(), 1);
        EXPECT_EQ(start[0], u"tz_start version=1 text=hello language=%1 emb0=%2 emb7=%3 seed=42 scale=1 zero40=0 "
                            "flag=%4 opt1=1 opt2=15"_s.arg(lang.code)
                                .arg(double(expectedEmbedding()[0]))
                                .arg(double(expectedEmbedding()[7]))
                                .arg(cancel.address()));
        // Room for 24000 samples is one second at the engine's rate, which is the exact size of a
        // "big" part.
        EXPECT_EQ(calls(u"tz_read"_s).value(0), u"tz_read capacity=24000 wait=200"_s);
    }
    // speak always asks for English; without a cancel the flag is 0.
    QFile::remove(logPath);
    QCoro::waitFor(outcome(engine.speak(u"hi"_s, voice(u"v"_s), SpeakOptions{std::nullopt, u"German"_s, 3})));
    EXPECT_TRUE(calls(u"tz_start"_s).value(0).contains(u"language=en_us"_s));
    EXPECT_TRUE(calls(u"tz_start"_s).value(0).contains(u"flag=0 "_s));
    QCoro::waitFor(engine.close());
}

TEST_F(ZonosTest, TheInitRecordAndTheStartFailures)
{
    {
        ZonosEngineConfig c = config();
        c.speakerEncoderPath = dir.filePath(u"encoder é.gguf"_s);
        c.initOption = false;
        ZonosVoiceEngine engine(c);
        QCoro::waitFor(engine.speakerEmbedding(voice(u"v"_s)));
        // The three paths go in through a single arg call, so a percent sign and digit inside one
        // path can't be taken for the next placeholder.
        EXPECT_EQ(calls(u"tz_init"_s), QStringList{u"tz_init version=1 backbone=%1 decoder=%2 encoder=%3 quarter=3 "
                                                   "half=6 option=0"_s.arg(c.backbonePath, c.decoderPath,
                                                                           *c.speakerEncoderPath)});
        QCoro::waitFor(engine.close());
    }
    writeFile(u"initfail.gguf"_s);
    writeFile(u"dim0.gguf"_s);
    struct Case
    {
        const char *name;
        ZonosEngineConfig config;
        QString expected;
    };
    ZonosEngineConfig noDecoder = config();
    noDecoder.decoderPath = dir.filePath(u"none.gguf"_s);
    // Lacks both files, so the message it gets shows which one is checked first.
    ZonosEngineConfig neither = noDecoder;
    neither.backbonePath = dir.filePath(u"gone.gguf"_s);
    const QList<Case> cases = {
        {"backbone first", neither, u"The Light voice isn’t installed (%1 is missing)."_s.arg(neither.backbonePath)},
        {"then decoder", noDecoder, u"The Light voice isn’t installed (%1 is missing)."_s.arg(noDecoder.decoderPath)},
        {"init fails", config(u"full"_s, u"initfail.gguf"_s), u"Could not load the Light voice: the backbone is damaged"_s},
        {"no embedding size", config(u"full"_s, u"dim0.gguf"_s),
         u"Could not load the Light voice: no speaker encoder in the model"_s},
        {"a function missing", config(u"no-quantize"_s), u"undefined symbol: tz_quantize_decoder"_s},
        {"no library", config(u"nowhere"_s), u"cannot open shared object file"_s},
    };
    for (const Case &c : cases) {
        ZonosVoiceEngine engine(c.config);
        const QString end = speakParts(engine, u"hello"_s, voice(u"v"_s)).end;
        // Most endings must match exactly. For the last two cases the message holds the dynamic
        // loader's own words, so a contained piece is enough there. The test for "The" keeps a
        // message about a file that isn't installed from passing that way.
        EXPECT_TRUE(end == c.expected || (!end.startsWith(u"The"_s) && end.contains(c.expected)))
            << c.name << ": " << end.toStdString();
        // A failed start must not leave the engine marked as loaded, whichever step failed.
        EXPECT_FALSE(engine.isLoaded()) << c.name;
        // The design refusal needs no worker.
        EXPECT_EQ(QCoro::waitFor(outcome(engine.design(u"d"_s, 1, u"t"_s))).second,
                  u"ZONOS3-Mini makes no voices from a description; it speaks saved ones."_s);
        QCoro::waitFor(engine.close());
    }
}

TEST_F(ZonosTest, QuantizeDecoderReportsProgressAndFailures)
{
    writeFile(u"zac-keep2.gguf"_s, "5000");
    const QString destination = dir.filePath(u"zac-keep2-q8_0.gguf"_s);
    QList<double> progress;
    // Adds to the one progress list, which is therefore cleared before each later run whose
    // reports are checked.
    const auto record = [&progress](double v) { progress << v; };
    EXPECT_EQ(QCoro::waitFor(outcomeOf(ZonosVoiceEngine::quantizeDecoder(dir.filePath(u"zac-keep2.gguf"_s),
                                                                         standinDir + u"/full"_s, record, destination))),
              u"ok"_s);
    EXPECT_EQ(QFileInfo(destination).size(), 5000);
    ASSERT_FALSE(progress.isEmpty());
    // Nothing while the total was 0 (the first 400 ms), then fractions that
    // only grow, and 1.0 exactly once at the end.
    EXPECT_EQ(progress.count(1.0), 1);
    EXPECT_EQ(progress.last(), 1.0);
    for (double v : progress)
        EXPECT_TRUE(v > 0 && v <= 1) << v;
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(calls(u"tz_quantize_decoder"_s),
              QStringList{u"tz_quantize_decoder source=%1 destination=%2 unused=null"_s.arg(
                  dir.filePath(u"zac-keep2.gguf"_s), destination)});

    writeFile(u"fail.gguf"_s, "5000");
    progress.clear();
    EXPECT_EQ(QCoro::waitFor(outcomeOf(ZonosVoiceEngine::quantizeDecoder(dir.filePath(u"fail.gguf"_s),
                                                                         standinDir + u"/full"_s, record, destination))),
              u"Could not prepare the voice decoder: the decoder has an unknown tensor"_s);
    EXPECT_FALSE(progress.contains(1.0));
    // All done, then the destination cannot be written: all done is no 1.0.
    writeFile(u"linger.gguf"_s, "5000");
    progress.clear();
    // "linger" holds the counters at 5000 of 5000 for 600 ms, time enough to be seen, and only
    // then is the destination opened. Its folder doesn't exist, so opening fails. Earlier
    // fractions must have been reported, but not the final one.
    EXPECT_EQ(QCoro::waitFor(outcomeOf(ZonosVoiceEngine::quantizeDecoder(
                  dir.filePath(u"linger.gguf"_s), standinDir + u"/full"_s, record, dir.filePath(u"no/such/folder.gguf"_s)))),
              u"Could not prepare the voice decoder: the destination cannot be written"_s);
    EXPECT_FALSE(progress.isEmpty());
    EXPECT_FALSE(progress.contains(1.0));
    const QString missing = QCoro::waitFor(outcomeOf(ZonosVoiceEngine::quantizeDecoder(
        dir.filePath(u"zac-keep2.gguf"_s), standinDir + u"/no-quantize"_s, record, destination)));
    // The middle of the message is the dynamic loader's text, so only its start and the missing
    // symbol are checked.
    EXPECT_TRUE(missing.startsWith(u"Could not prepare the voice decoder: "_s)) << missing.toStdString();
    EXPECT_TRUE(missing.contains(u"undefined symbol: tz_quantize_decoder"_s)) << missing.toStdString();
}

// The mapping is a static function and needs neither an engine nor the fixture.
TEST(ZonosLanguage, MapsNamesAndCodes)
{
    EXPECT_EQ(ZonosVoiceEngine::zonosLanguage(u"English"_s), u"en_us"_s);
    EXPECT_EQ(ZonosVoiceEngine::zonosLanguage(u"auto"_s), u"en_us"_s);
    EXPECT_EQ(ZonosVoiceEngine::zonosLanguage(u"PT"_s), u"pt_br"_s);
    // A name it doesn't know gives no code rather than falling back to English, as "auto" does.
    EXPECT_EQ(ZonosVoiceEngine::zonosLanguage(u"Français"_s), std::nullopt);
}

} // namespace
