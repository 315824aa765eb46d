#include "voices/localvoiceengine.h"
#include "voices/localvoicenative.h"
#include "voices/routingvoiceengine.h"
#include "voices/speechmarkup.h"

#include "common/preferences/preferencesstore.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::voices;

namespace {

// Its subfolders are variants of the library that tests pick by name, such as full, no-cancel and
// no-model-type.
const QString standinDir = QStringLiteral(QWEN_STANDIN_DIR);

// One call the stand-in logged: its name and the fields it read.
struct Call
{
    QString name;
    // Keyed by the text before the first '='. A key that was not logged reads as an empty string,
    // so comparing it with a non-empty value fails instead of crashing.
    QMap<QString, QString> fields;
};

// "ok", "cancelled", or the failure's message.
template<typename T>
QCoro::Task<QString> outcomeOf(QCoro::Task<T> task)
{
    // An exception of another type leaves the coroutine and is rethrown by the waitFor on it, so
    // it fails the test instead of turning into an outcome string.
    try {
        // The result is dropped, which lets tasks that return audio and tasks that return nothing
        // share this helper.
        co_await std::move(task);
        co_return u"ok"_s;
    } catch (const VoiceEngineCancelled &) {
        co_return u"cancelled"_s;
    } catch (const VoiceEngineException &e) {
        co_return e.message();
    }
}

// waitFor needs a default value; audio has none.
QCoro::Task<std::optional<VoiceAudio>> maybe(QCoro::Task<VoiceAudio> task)
{
    co_return co_await std::move(task);
}
VoiceAudio audioOf(QCoro::Task<VoiceAudio> task)
{
    // A failed task is rethrown here, before the optional is read, so the dereference below has a
    // value whenever it is reached.
    std::optional<VoiceAudio> audio = QCoro::waitFor(maybe(std::move(task)));
    return std::move(*audio);
}

// How many threads of this process carry the name.
int threadsNamed(const QString &name)
{
    int n = 0;
    // Linux keeps one folder per thread here, whose comm file holds the thread's name and a
    // newline, hence the trim. The kernel cuts names to 15 characters, so a longer one could not
    // match; "tolvi-voices" has 12.
    const QDir tasks(u"/proc/self/task"_s);
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + u"/comm"_s));
        // A thread can end between the listing and this open. Its file then fails to open and it
        // is not counted.
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name)
            ++n;
    }
    return n;
}

// The threads named so once they had time to end: ggml's compute threads take
// the name of the worker thread that started them, and end just after it.
int threadsLeft(const QString &name)
{
    QElapsedTimer waited;
    waited.start();
    // Polls for at most five seconds. The count is taken afresh after the loop, so a result above
    // zero means a thread outlived the whole wait.
    while (threadsNamed(name) > 0 && waited.elapsed() < 5000)
        QThread::msleep(2);
    return threadsNamed(name);
}

// A library folder of links to the build's ggml and guard libraries, with
// whatever speech library a test puts in it.
void linkGgmlInto(const QString &folder)
{
    QFile::link(QStringLiteral(GGML_LIB), folder + u"/libggml.so"_s);
    QFile::link(QStringLiteral(GGML_BASE_LIB), folder + u"/libggml-base.so"_s);
    QFile::link(QStringLiteral(GGML_CPU_LIB), folder + u"/libggml-cpu.so"_s);
    QFile::link(standinDir + u"/full/libtolvi_cancel.so"_s, folder + u"/libtolvi_cancel.so"_s);
}

// The folder and log path belong to the fixture and so outlive an engine declared in a test body.
// The helpers read the log anew on each call; nothing is cached between them.
class Standin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The last three names stand for failures: loading oom.gguf or silentfail.gguf fails, and
        // badref.gguf leads to a refused voice sample. A case below gets its missing model by
        // naming gone.gguf, which is not made here.
        for (const QString &name : {u"codec.gguf"_s, u"design.gguf"_s, u"speak.gguf"_s, u"oom.gguf"_s,
                                    u"silentfail.gguf"_s, u"badref.gguf"_s}) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("model");
        }
        logPath = dir.filePath(u"calls.log"_s);
        // The variable holds for the whole process, so TearDown has to clear it again. As the
        // folder is new for each test, no test sees the calls of another.
        qputenv("TOLVI_QWEN_LOG", QFile::encodeName(logPath));
    }
    void TearDown() override { qunsetenv("TOLVI_QWEN_LOG"); }

    // The defaults describe a set-up that works. A test changes the library folder or the speaking
    // model to bring about one particular failure and leaves the rest alone.
    LocalVoiceEngineConfig config(const QString &folder = u"full"_s, const QString &speak = u"speak.gguf"_s) const
    {
        return {standinDir + u'/' + folder, dir.filePath(u"codec.gguf"_s), dir.filePath(u"design.gguf"_s),
                dir.filePath(speak)};
    }
    // Builds a clip of 0.1 values with its own first sample, so that the logged count and first
    // value tell which clip was extracted. With zero samples the write to clip[0] is skipped, as
    // it would be out of range. The id matters most: the engine reuses an extracted voice by id,
    // not by clip.
    static VoiceReference voice(const QString &id = u"v1"_s, int samples = 2400, float first = 0.5f)
    {
        QList<float> clip(samples, 0.1f);
        if (samples > 0)
            clip[0] = first;
        return {id, clip, u"what the clip says"_s, std::nullopt, std::nullopt};
    }

    // Reads one call per line: the name, then key=value parts divided by tabs. A line of
    // "qt_init", "model=/a" and "defaults=4,512,1" becomes the name qt_init with two fields. A log
    // that does not exist gives an empty list, which is how tests see that the library was not
    // called.
    QList<Call> calls() const
    {
        QList<Call> out;
        QFile f(logPath);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QStringList parts = QString::fromUtf8(line).split(u'\t');
            Call call{parts.first(), {}};
            for (qsizetype i = 1; i < parts.size(); ++i) {
                // Cuts at the first '=', so later ones stay in the value. A part without one gives
                // -1, and then both the key and the value are the whole part.
                const qsizetype eq = parts[i].indexOf(u'=');
                call.fields.insert(parts[i].left(eq), parts[i].mid(eq + 1));
            }
            out.append(call);
        }
        return out;
    }
    // The library calls in order, without the error reads.
    QStringList names() const
    {
        QStringList out;
        for (const Call &c : calls())
            if (c.name != u"qt_last_error")
                out.append(c.name);
        return out;
    }
    // Searches from the end so that the newest call wins. If there is none, the empty Call it
    // returns makes field comparisons fail.
    Call last(const QString &name) const
    {
        const QList<Call> all = calls();
        for (qsizetype i = all.size() - 1; i >= 0; --i)
            if (all[i].name == name)
                return all[i];
        return {};
    }
    // Deleting the log is enough, since a missing file reads as no calls and the next logged call
    // makes it again. Tests use this to look at one step alone.
    void clearLog() const { QFile::remove(logPath); }

    QTemporaryDir dir;
    QString logPath;
};

// Puts the text in markup that carries the tag. The library is expected to get the text without
// the markup, and an empty text leaves nothing to speak.
QString tagged(const QString &tag, const QString &text)
{
    SpeechStyle style;
    style.g = tag;
    return SpeechMarkup::styled(text, style);
}

// Spells an address the way glibc prints a pointer, to compare with the log: 0 gives "(nil)" and
// 255 gives "0xff".
QString pointerText(qint64 address)
{
    return address ? u"0x"_s + QString::number(address, 16) : u"(nil)"_s;
}

// One engine goes through a first speak, a second speak with the same voice id, a design and a
// close. The log is cleared in between, so each list of names holds one step's calls. The steps
// build on each other: close is expected to free exactly what the earlier ones loaded or
// extracted.
TEST_F(Standin, SpeakAndDesignCallTheLibraryInOrderWithEveryFieldAsSent)
{
    LocalVoiceEngine engine(config());
    const QString text = tagged(u"qwen"_s, u"Hello there, friend"_s);
    // The language expected in the log is English although German is asked for here; the design
    // further down asks for French and expects English as well.
    SpeakOptions german{std::nullopt, u"German"_s, 7};
    const VoiceAudio audio = audioOf(engine.speak(text, voice(), german));
    EXPECT_EQ(names(), (QStringList{u"qt_init_default_params"_s, u"qt_init"_s, u"qt_extract_voice_ref"_s,
                                    u"qt_tts_default_params"_s, u"qt_synthesize"_s, u"qt_audio_free"_s}));
    const Call init = last(u"qt_init"_s);
    EXPECT_EQ(init.fields[u"model"_s], dir.filePath(u"speak.gguf"_s));
    EXPECT_EQ(init.fields[u"codec"_s], dir.filePath(u"codec.gguf"_s));
    EXPECT_EQ(init.fields[u"defaults"_s], u"4,512,1"_s);
    const Call extract = last(u"qt_extract_voice_ref"_s);
    EXPECT_EQ(extract.fields[u"count"_s], u"2400"_s);
    EXPECT_EQ(extract.fields[u"first"_s], u"0.5"_s);
    Call synth = last(u"qt_synthesize"_s);
    EXPECT_EQ(synth.fields[u"text"_s], u"Hello there, friend"_s);
    EXPECT_EQ(synth.fields[u"language"_s], u"English"_s);
    EXPECT_EQ(synth.fields[u"transcript"_s], u"what the clip says"_s);
    EXPECT_EQ(synth.fields[u"description"_s], u"(null)"_s);
    EXPECT_EQ(synth.fields[u"seed"_s], u"7"_s);
    EXPECT_EQ(synth.fields[u"check"_s], u"(nil)"_s);
    EXPECT_EQ(synth.fields[u"arg"_s], u"(nil)"_s);
    EXPECT_EQ(synth.fields[u"defaults"_s], u"900,50,3"_s);
    // The field reads pointer, count, pointer, count; the design below, which has no reference,
    // logs "(nil),0,(nil),0". Pointers differ from run to run, so the third part is copied from
    // the field itself and only the counts 2400 and 8 are fixed.
    const QString ref = synth.fields[u"ref"_s];
    EXPECT_TRUE(ref.endsWith(u",2400,"_s + ref.section(u',', 2, 2) + u",8"_s)) << qPrintable(ref);

    // Three words of 1200 samples of the stand-in's tone.
    ASSERT_EQ(audio.samples().size(), 3600);
    EXPECT_EQ(audio.sampleRate(), 24000);
    // At 220 Hz and 24,000 samples a second one period takes about 109 samples. The indexes cover
    // the first two samples, one inside the second word and the very last.
    for (int k : {0, 1, 1234, 3599})
        EXPECT_NEAR(audio.samples()[k], 0.25 * std::sin(k * 2 * M_PI * 220 / 24000), 1e-3) << k;

    // The same voice again, another clip and a cancel flag: no extraction,
    // and the guard library's check with the flag's address.
    clearLog();
    VoiceCancel cancel;
    audioOf(engine.speak(u"Again"_s, voice(u"v1"_s, 100, 0.9f), SpeakOptions{cancel, u"English"_s, 1}));
    EXPECT_EQ(names(), (QStringList{u"qt_tts_default_params"_s, u"qt_synthesize"_s, u"qt_audio_free"_s}));
    synth = last(u"qt_synthesize"_s);
    // Equal pointers show that the reference kept for v1 was used, although the clip passed this
    // time has 100 samples.
    EXPECT_EQ(synth.fields[u"ref"_s], ref);
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the process,
    // so null would mean the engine had not loaded the guard. The symbol's address is then the one
    // the engine itself sees. The handle adds a reference, which dlclose gives back.
    void *guardLib = dlopen(qPrintable(standinDir + u"/full/libtolvi_cancel.so"_s), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(guardLib, nullptr);
    EXPECT_EQ(synth.fields[u"check"_s], pointerText(qint64(quintptr(dlsym(guardLib, "tolvi_cancel_requested")))));
    EXPECT_EQ(synth.fields[u"arg"_s], pointerText(cancel.address()));
    dlclose(guardLib);

    clearLog();
    const VoiceAudio designed = audioOf(engine.design(u"a calm low voice"_s, 42, u"Two words"_s, u"French"_s));
    // Two words at 1200 samples each.
    EXPECT_EQ(designed.samples().size(), 2400);
    EXPECT_EQ(names(), (QStringList{u"qt_init_default_params"_s, u"qt_init"_s, u"qt_tts_default_params"_s,
                                    u"qt_synthesize"_s, u"qt_audio_free"_s}));
    EXPECT_EQ(last(u"qt_init"_s).fields[u"model"_s], dir.filePath(u"design.gguf"_s));
    synth = last(u"qt_synthesize"_s);
    EXPECT_EQ(synth.fields[u"text"_s], u"Two words"_s);
    EXPECT_EQ(synth.fields[u"description"_s], u"a calm low voice"_s);
    EXPECT_EQ(synth.fields[u"language"_s], u"English"_s);
    EXPECT_EQ(synth.fields[u"transcript"_s], u"(null)"_s);
    EXPECT_EQ(synth.fields[u"seed"_s], u"42"_s);
    EXPECT_EQ(synth.fields[u"ref"_s], u"(nil),0,(nil),0"_s);

    // Close frees the design model, then each voice reference, then the
    // speaking model, and ends the thread.
    clearLog();
    // Not exactly one, because ggml's compute threads can still carry the worker's name.
    EXPECT_GE(threadsNamed(u"tolvi-voices"_s), 1);
    QCoro::waitFor(engine.close());
    EXPECT_EQ(names(), (QStringList{u"qt_free"_s, u"qt_voice_ref_free"_s, u"qt_free"_s}));
    EXPECT_EQ(calls()[0].fields[u"model"_s], dir.filePath(u"design.gguf"_s));
    EXPECT_EQ(calls()[1].fields[u"ref"_s], ref);
    EXPECT_EQ(calls()[2].fields[u"model"_s], dir.filePath(u"speak.gguf"_s));
    EXPECT_EQ(threadsLeft(u"tolvi-voices"_s), 0);
    EXPECT_FALSE(engine.hasWorker());
}

TEST_F(Standin, ReleasingTheDesignModelLoadsItAgainOnTheNextDesign)
{
    LocalVoiceEngine engine(config());
    audioOf(engine.design(u"d"_s, 1, u"one"_s));
    QCoro::waitFor(engine.releaseDesign());
    // A first design makes five logged calls, from qt_init_default_params to qt_audio_free, so
    // mid(5) leaves only what releaseDesign added.
    EXPECT_EQ(names().mid(5), (QStringList{u"qt_free"_s}));
    clearLog();
    audioOf(engine.design(u"d"_s, 1, u"one"_s));
    EXPECT_EQ(names().mid(0, 2), (QStringList{u"qt_init_default_params"_s, u"qt_init"_s}));
    QCoro::waitFor(engine.close());
}

// Talks to the worker directly, below the engine, to send an argument list that ends after the
// text, voice id, clip, transcript, seed and language. The worker must read the absent flag item
// as no cancel check and still speak.
TEST_F(Standin, ASpeakWithoutTheFlagItemHasNoCancelCheck)
{
    LocalEngineWorker w(config(), openLocalVoiceNative);
    const VoiceReference v = voice();
    const LocalEngineWorker::Result result = QCoro::waitFor(
        w.call(u"speak"_s, {u"six items"_s, v.id, v.clip, v.transcript, qint64(1), u"English"_s}));
    ASSERT_TRUE(result.audio);
    EXPECT_EQ(result.audio->samples().size(), 2400);
    EXPECT_EQ(last(u"qt_synthesize"_s).fields[u"check"_s], u"(nil)"_s);
    QCoro::waitFor(w.close());
}

// Each failure of the engine as the writer reads it, and what bad input turns into.
TEST_F(Standin, FailuresBecomeTheirSentences)
{
    // Five bytes repeated 20,000 times make 100,000 bytes, and the 20,000 words return in the
    // expected sentence.
    const QString longText = QString(u"word "_s).repeated(20000);
    // 5 + 4991 + 4 characters make 5000 bytes. The distinct start and end would show a message
    // that was cut at either side.
    const QString longError = u"start"_s + QString(4991, u'e') + u"end."_s;
    // With design set, the case runs design() on an engine without a design model. Otherwise it
    // runs speak() with the named speaking model and a clip of clipSamples samples, where 0 means
    // an empty one.
    struct Case
    {
        const char *name;
        QString speakModel;
        bool design;
        QString text;
        int clipSamples;
        QString expected;
    } cases[] = {
        {"no design model", u"speak.gguf"_s, true, u"Hi"_s, 10, u"The voice design model is not installed."_s},
        {"speaking model deleted", u"gone.gguf"_s, false, u"Hi"_s, 10, u"The voice model is not installed."_s},
        {"model too big", u"oom.gguf"_s, false, u"Hi"_s, 10,
         u"Could not load the voice model: failed to allocate 2.1 GB"_s},
        {"load fails without a text", u"silentfail.gguf"_s, false, u"Hi"_s, 10,
         u"Could not load the voice model: unknown error"_s},
        {"sample refused", u"badref.gguf"_s, false, u"Hi"_s, 10,
         u"Could not read the voice sample: the sample is too noisy"_s},
        {"empty sample", u"speak.gguf"_s, false, u"Hi"_s, 0, u"Could not read the voice sample: the sample is empty"_s},
        {"synthesis fails", u"speak.gguf"_s, false, u"please fail"_s, 10,
         u"Speech generation failed: the stand-in could not speak"_s},
        {"synthesis fails without a text", u"speak.gguf"_s, false, u"failnull"_s, 10,
         u"Speech generation failed: unknown error"_s},
        {"a 5,000-byte error", u"speak.gguf"_s, false, u"longerror"_s, 10,
         u"Speech generation failed: "_s + longError},
        {"null samples with a count", u"speak.gguf"_s, false, u"nosamples"_s, 10,
         u"Speech generation failed: the speech library returned no audio."_s},
        {"markup only", u"speak.gguf"_s, false, tagged(u"qwen"_s, QString()), 10,
         u"Speech generation failed: the speech library returned no audio."_s},
        {"100 KB of text", u"speak.gguf"_s, false, longText, 10,
         u"Speech generation failed: the text is too long (20000 words)"_s},
    };
    // A new log and a new engine for each case keep a model, a voice or a failure of one case from
    // reaching the next.
    for (const Case &c : cases) {
        clearLog();
        LocalVoiceEngineConfig cfg = config(u"full"_s, c.speakModel);
        if (c.design)
            cfg.designPath = std::nullopt;
        LocalVoiceEngine engine(cfg);
        const QString outcome = c.design ? QCoro::waitFor(outcomeOf(engine.design(u"d"_s, 1, c.text)))
                                         : QCoro::waitFor(outcomeOf(engine.speak(c.text, voice(u"v"_s, c.clipSamples))));
        EXPECT_EQ(outcome, c.expected) << c.name;
        if (c.text == u"nosamples") {
            EXPECT_EQ(names().last(), u"qt_audio_free"_s) << "the library's result is still freed";
        }
        QCoro::waitFor(engine.close());
    }
}

// Both the folder and the file name hold accented letters. calls() decodes the log as UTF-8, so a
// path passed in another encoding would not compare equal.
TEST_F(Standin, NonAsciiModelPathsReachTheLibraryAsUtf8)
{
    const QString folder = dir.filePath(u"modèles ü"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(dir.filePath(u"speak.gguf"_s), folder + u"/voix-é.gguf"_s));
    LocalVoiceEngineConfig cfg = config();
    cfg.speakPath = folder + u"/voix-é.gguf"_s;
    cfg.codecPath = dir.filePath(u"codec.gguf"_s);
    LocalVoiceEngine engine(cfg);
    EXPECT_EQ(QCoro::waitFor(outcomeOf(engine.speak(u"Hi"_s, voice()))), u"ok"_s);
    EXPECT_EQ(last(u"qt_init"_s).fields[u"model"_s], folder + u"/voix-é.gguf"_s);
    QCoro::waitFor(engine.close());
}

TEST_F(Standin, CancelBeforeStartsNoWorkerAndDuringStopsTheSynthesis)
{
    LocalVoiceEngine engine(config());
    // A flag that is already set has to be noticed before the worker is made, which is why neither
    // a thread nor a library call may follow.
    VoiceCancel early;
    early.cancel();
    EXPECT_EQ(QCoro::waitFor(outcomeOf(engine.speak(u"Hi"_s, voice(), SpeakOptions{early, u"English"_s, 1}))),
              u"cancelled"_s);
    EXPECT_FALSE(engine.hasWorker());
    EXPECT_TRUE(names().isEmpty());

    VoiceCancel during;
    // A QCoro task starts running when it is called, so the request is on its way to the worker
    // while this thread polls below without an event loop.
    auto speaking = outcomeOf(engine.speak(u"waitcancel"_s, voice(), SpeakOptions{during, u"English"_s, 1}));
    QElapsedTimer waited;
    waited.start();
    // Waiting until qt_synthesize is logged makes the cancel hit the synthesis and not an earlier
    // step. The time limit keeps a broken engine from holding the loop forever.
    while (!names().contains(u"qt_synthesize"_s) && waited.elapsed() < 10000)
        QThread::msleep(5);
    during.cancel();
    EXPECT_EQ(QCoro::waitFor(std::move(speaking)), u"cancelled"_s);
    QCoro::waitFor(engine.close());
}

TEST_F(Standin, AnAbortStopsTheEngineForTheRestOfItsWorker)
{
    LocalVoiceEngine engine(config());
    // Loads the design model beforehand, so the later design is refused because of the abort and
    // not for want of a model, and releaseDesign has a model it must leave alone.
    ASSERT_EQ(QCoro::waitFor(outcomeOf(engine.design(u"d"_s, 1, u"warm up"_s))), u"ok"_s);
    const QString failure = QCoro::waitFor(outcomeOf(engine.speak(u"then kaboom"_s, voice())));
    ASSERT_TRUE(failure.startsWith(u"The voice engine had to stop: "_s)) << qPrintable(failure);
    ASSERT_TRUE(failure.endsWith(u": the stand-in stopped at kaboom"_s)) << qPrintable(failure);
    const QString message = failure.mid(QStringLiteral("The voice engine had to stop: ").size());
    EXPECT_TRUE(message.contains(u"qwenstandin.c:"_s)) << "ggml's own abort text, with its place";
    const QStringList before = names();
    // The aborted synthesis returns no result, so no qt_audio_free follows it.
    ASSERT_EQ(before.last(), u"qt_synthesize"_s);

    const QString stopped = u"The voice engine stopped earlier ("_s + message + u")."_s;
    EXPECT_EQ(QCoro::waitFor(outcomeOf(engine.design(u"d"_s, 1, u"more"_s))), stopped);
    EXPECT_EQ(QCoro::waitFor(outcomeOf(engine.speak(u"more"_s, voice()))), stopped);
    // A voice id not seen before would need an extraction first; the refusal has to come before
    // that too.
    EXPECT_EQ(QCoro::waitFor(outcomeOf(engine.speak(u"more"_s, voice(u"new voice"_s)))), stopped);
    // Releasing and closing report success but must not call qt_free: the log is compared with its
    // state right after the abort.
    EXPECT_EQ(QCoro::waitFor(outcomeOf(engine.releaseDesign())), u"ok"_s);
    EXPECT_EQ(QCoro::waitFor(outcomeOf(engine.close())), u"ok"_s);
    EXPECT_EQ(names(), before) << "nothing reaches the library after the abort";
    EXPECT_EQ(threadsLeft(u"tolvi-voices"_s), 0);

    // A new worker starts afresh.
    EXPECT_EQ(QCoro::waitFor(outcomeOf(engine.speak(u"fine again"_s, voice()))), u"ok"_s);
    QCoro::waitFor(engine.close());
}

TEST_F(Standin, AnAbortMessageIsCutAtTheGuardsLimit)
{
    LocalVoiceEngine engine(config());
    const QString failure = QCoro::waitFor(outcomeOf(engine.speak(u"kaboomlong"_s, voice())));
    const QString message = failure.mid(QStringLiteral("The voice engine had to stop: ").size());
    // Counted in UTF-8 bytes, after the engine's own prefix is taken off, so the limit covers only
    // the abort text. The check below shows that its beginning is kept and its end is cut.
    EXPECT_EQ(message.toUtf8().size(), 1023);
    EXPECT_TRUE(message.contains(u": long:xxx"_s));
    QCoro::waitFor(engine.close());
}

TEST_F(Standin, WithoutTheGuardLibraryAnAbortEndsTheProcess)
{
    // In this style the child process starts the test program anew instead of only forking, which
    // matters because earlier tests have run threads in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // ggml's own abort path would otherwise start a debugger for a backtrace.
    qputenv("GGML_NO_BACKTRACE", "1");
    // The statement runs in a child process that must die with this text on its error output. The
    // engine is built inside it, so that the worker thread belongs to the child.
    EXPECT_DEATH(
        {
            LocalVoiceEngine engine(config(u"no-cancel"_s));
            (void)QCoro::waitFor(outcomeOf(engine.speak(u"kaboom"_s, voice())));
        },
        "the stand-in stopped at kaboom");
}

TEST_F(Standin, BehindTheRouterALoadOutOfMemoryIsTriedOnceMore)
{
    QTemporaryDir home;
    data::PreferencesStore prefs(home.filePath(u"preferences.json"_s));
    VoiceSpeed speed(prefs);
    // This one engine serves three roles: wrapped in a timed reader, as part of the router's split
    // default, and directly as the route for its tag.
    auto local = std::make_shared<LocalVoiceEngine>(config(u"full"_s, u"oom.gguf"_s));
    auto reader = std::make_shared<TimedVoiceEngine>(local, speed);
    // Routed under its tag, so that the default's design model is there to
    // free when it fails.
    RoutingVoiceEngine router(std::make_shared<SplitVoiceEngine>(local, reader), {{u"qwen"_s, local}});
    EXPECT_EQ(QCoro::waitFor(outcomeOf(router.speak(tagged(u"qwen"_s, u"Hi"_s), voice()))),
              u"Could not load the voice model: failed to allocate 2.1 GB"_s);
    // One load and one retry. The sentence above is still the load's own failure, so the second
    // try neither hides nor rewords it.
    EXPECT_EQ(names().count(u"qt_init"_s), 2);
    QCoro::waitFor(router.close());
}

TEST_F(Standin, AMissingFunctionFailsWithTheLoadersTextAndCloseStillEndsTheThread)
{
    // In this variant the speech library lacks a function that the engine looks up, so opening it
    // fails before any of its functions is called.
    LocalVoiceEngine engine(config(u"no-model-type"_s));
    const QString failure = QCoro::waitFor(outcomeOf(engine.speak(u"Hi"_s, voice())));
    EXPECT_TRUE(failure.contains(u"undefined symbol: qt_model_type"_s)) << qPrintable(failure);
    // The next request tries again, and fails the same way.
    EXPECT_EQ(QCoro::waitFor(outcomeOf(engine.design(u"d"_s, 1, u"Hi"_s))), failure);
    // The worker's thread starts before the library is opened and stays after the failure, so
    // close has a thread to end even though nothing was loaded.
    EXPECT_EQ(threadsNamed(u"tolvi-voices"_s), 1);
    EXPECT_EQ(QCoro::waitFor(outcomeOf(engine.close())), u"ok"_s);
    EXPECT_EQ(threadsLeft(u"tolvi-voices"_s), 0);
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(Standin, ASpeechLibraryThatIsNoLibraryFailsUntilItIsReplaced)
{
    const QString folder = dir.filePath(u"lib"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    linkGgmlInto(folder);
    LocalVoiceEngineConfig cfg = config();
    cfg.libDir = folder;
    LocalVoiceEngine engine(cfg);
    // Neither an empty file nor a text file can be loaded, and the loader's message starts with
    // the path. The same engine is used throughout, so a failed load must not be remembered.
    for (const QByteArray &content : {QByteArray(), QByteArray("not a library\n")}) {
        QFile f(folder + u"/libqwen.so"_s);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        const QString failure = QCoro::waitFor(outcomeOf(engine.speak(u"Hi"_s, voice())));
        EXPECT_TRUE(failure.startsWith(folder + u"/libqwen.so: "_s)) << qPrintable(failure);
    }
    // QFile::link does not replace an existing file, so the broken one has to go before the link
    // to the working library is made.
    QFile::remove(folder + u"/libqwen.so"_s);
    ASSERT_TRUE(QFile::link(standinDir + u"/full/libqwen.so"_s, folder + u"/libqwen.so"_s));
    EXPECT_EQ(QCoro::waitFor(outcomeOf(engine.speak(u"Hi"_s, voice()))), u"ok"_s);
    QCoro::waitFor(engine.close());
}

} // namespace
