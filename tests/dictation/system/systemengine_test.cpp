// The system engine on the system's recogniser: what it says when its model
// is missing or broken or the microphone will not open, and what it hears in
// an espeak-ng sentence fed through a microphone, against the recogniser's own
// command-line tool on the same file.

#include "dictation/systemdictationengine.h"

#include "common/state/subscription.h"
#include "data/awaiting.h"

#include <QCoroTimer>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::dictation;

namespace {

// Runs a program to its end and gives what it wrote to standard output. A program that does not
// finish within two minutes, or ends with a nonzero code, is recorded as a failure with EXPECT, so
// the caller still goes on with whatever output there was.
QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    // This is also false when the program could not be started, so a tool that is not installed is
    // named here.
    EXPECT_TRUE(p.waitForFinished(120000)) << qPrintable(program);
    EXPECT_EQ(p.exitCode(), 0) << qPrintable(program) << ": " << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// A microphone that gives a file's samples in batches of a tenth of a second.
class FileMic : public MicSource
{
public:
    // With `fails` set, start() throws as a busy device would, and the samples are not reached.
    explicit FileMic(QList<float> samples, bool fails = false) : m_samples(std::move(samples)), m_fails(fails) {}
    // The argument is ignored: the samples come out exactly as they were given, whatever the
    // caller asks for.
    void start(int) override
    {
        // The engine puts its own "Microphone unavailable: " before these words, which the busy
        // microphone case checks.
        if (m_fails)
            throw UserError(u"the device is busy"_s);
    }
    QList<float> read() override
    {
        // The last batch is cut to what is left, and after it `n` is 0, so read() gives empty
        // lists from then on. With 2000 samples the batches are 1600, 400, 0, 0 and so on.
        const qsizetype n = std::min<qsizetype>(1600, m_samples.size() - m_at);
        QList<float> batch = m_samples.mid(m_at, n);
        m_at += n;
        return batch;
    }
    void stop() override {}

private:
    QList<float> m_samples;
    bool m_fails;
    // Index of the next sample to give; it never passes the size of the list.
    qsizetype m_at = 0;
};

// Turns a file of headerless 16-bit samples, low byte first, into floats from -1.0 up to just
// under 1.0.
QList<float> samplesOf(const QString &raw)
{
    QFile f(raw);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QList<float> samples;
    // Looking one byte ahead drops an odd last byte instead of reading past the end.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        // The casts to quint8 keep a byte above 127 from being widened as a negative number and
        // spoiling the high half. Bytes 0x00 0x80 make 0x8000, which is -32768 as a signed sample
        // and -1.0 after the division.
        const auto s = std::int16_t(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8));
        samples.append(float(s) / 32768.0f);
    }
    return samples;
}

// Runs the task to its end and gives the message of the DictationException it threw, or an empty
// string when it succeeded. Exceptions of other types pass through to the test. `needsModel` is
// written only on failure, so the caller sets its starting value.
QString failureOf(QCoro::Task<void> task, bool *needsModel = nullptr)
{
    try {
        test::await(std::move(task));
    } catch (const DictationException &e) {
        if (needsModel)
            *needsModel = e.needsModel();
        return e.message();
    }
    return {};
}

} // namespace

TEST(SystemEngine, SaysWhatIsWrongWhenItCannotListen)
{
    QTemporaryDir dir;
    // A folder with the three names but nothing the recogniser can read.
    const QString broken = dir.filePath(u"broken"_s);
    ASSERT_TRUE(QDir().mkpath(broken + u"/en-us"_s));
    for (const QString &name : {u"cmudict-en-us.dict"_s, u"en-us.lm.bin"_s}) {
        QFile f(broken + u'/' + name);
        // Opening for writing is enough to create the file, which stays empty.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case
    {
        const char *name;
        QString folder;
        bool micFails;
        EngineState state;
        QString message;
        bool needsModel;
    };
    // The cases go by how far start() gets: no folder at all, a folder whose content cannot be
    // read, then a good model with a microphone that throws. Only the first asks for a model and
    // leaves the engine Unavailable; the other two end in Error.
    const Case cases[] = {
        {"no model", dir.filePath(u"absent"_s), false, EngineState::Unavailable,
         u"The system's English speech model is not installed"_s, true},
        {"a broken model", broken, false, EngineState::Error,
         u"System speech recognition failed to load: the model in "_s + broken + u" could not be read"_s, false},
        {"a busy microphone", QStringLiteral(TOLVI_SYSTEM_MODEL), true, EngineState::Error,
         u"Microphone unavailable: the device is busy"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case keeps one failure from colouring the next. The microphone has
        // no samples because start() is expected to fail in all three.
        SystemDictationEngine engine(c.folder, [&] { return std::make_unique<FileMic>(QList<float>{}, c.micFails); });
        EXPECT_EQ(engine.id(), EngineIds::system());
        EXPECT_EQ(engine.label(), u"System speech recognition (English, on device)"_s);
        bool needsModel = false;
        EXPECT_EQ(failureOf(engine.start(), &needsModel), c.message);
        EXPECT_EQ(needsModel, c.needsModel);
        EXPECT_EQ(engine.state(), c.state);
    }
}

TEST(SystemEngine, HearsWhatTheRecognisersOwnToolHearsInTheSameFile)
{
    // Without the model neither side could recognise anything, so the test ends here with a plain
    // reason.
    ASSERT_TRUE(hasSystemRecogniserModel(QStringLiteral(TOLVI_SYSTEM_MODEL)));
    QTemporaryDir dir;
    const QString wav = dir.filePath(u"speech.wav"_s);
    const QString spoken = dir.filePath(u"spoken.wav"_s);
    run(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-s"_s, u"150"_s, u"-w"_s, spoken,
                         u"The rain had not stopped for three days."_s});
    // Converts the speech to 16 kHz, mono, 16 bit, with half a second of silence before it and one
    // second after.
    run(u"sox"_s, {spoken, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, wav, u"pad"_s, u"0.5"_s,
                   u"1"_s});
    // The same samples without the WAV header, since samplesOf() would read a header as sound. The
    // tool gets the WAV file and the engine these samples, so both hear the same audio.
    run(u"sox"_s, {wav, u"-t"_s, u"raw"_s, u"-e"_s, u"signed"_s, dir.filePath(u"speech.raw"_s)});
    const QString folder = QStringLiteral(TOLVI_SYSTEM_MODEL);
    // The expected words come from the tool at run time, with the same model folder. Its log is
    // thrown away, and simplified() turns line breaks between utterances into single spaces, to
    // match the joined finals below.
    const QString tool = QString::fromUtf8(run(u"pocketsphinx_continuous"_s,
        {u"-infile"_s, wav, u"-hmm"_s, folder + u"/en-us"_s, u"-dict"_s, folder + u"/cmudict-en-us.dict"_s,
         u"-lm"_s, folder + u"/en-us.lm.bin"_s, u"-logfn"_s, u"/dev/null"_s})).simplified();
    // Two empty results would compare as equal, so an empty one must stop the test here.
    ASSERT_FALSE(tool.isEmpty());

    SystemDictationEngine engine(folder, [&] { return std::make_unique<FileMic>(samplesOf(dir.filePath(u"speech.raw"_s))); },
                                 std::chrono::milliseconds(10));
    QStringList finals;
    bool partial = false;
    // The finals are kept in order of arrival; of the partial ones it is enough to know that one
    // came.
    Subscription sub = engine.segments().listen([&](const SegmentEvent &e) {
        ASSERT_TRUE(e.segment);
        if (e.segment->isFinal)
            finals << e.segment->text;
        else
            partial = true;
    });
    // Set before start(), so that the first words are joined to a sentence already begun.
    engine.setPrecedingText(u"He said,"_s);
    test::await(engine.start());
    EXPECT_EQ(engine.state(), EngineState::Listening);
    EXPECT_TRUE(engine.hasWorker());
    test::await(QCoro::sleepFor(std::chrono::seconds(1)));
    // The finals are compared only after stop() has completed, so words that come out while it
    // winds up count too.
    test::await(engine.stop());
    EXPECT_EQ(engine.state(), EngineState::Ready);
    EXPECT_TRUE(partial);
    // Joined after the comma: the tool's own words, in small letters.
    EXPECT_EQ(finals.join(u' ').toLower(), tool.toLower());
}

// Destroys the engine while a coroutine is suspended in its start() or stop(), and checks that the
// coroutine is resumed rather than left hanging.
TEST(SystemEngine, GoesAwayCleanlyWhileLoadingOrListening)
{
    const QString folder = QStringLiteral(TOLVI_SYSTEM_MODEL);
    QList<float> tone(16000 * 2);
    // A steady tone: 0.05 radians a sample at 16000 samples a second is about 127 Hz, with a peak
    // of 0.3.
    for (qsizetype i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * float(std::sin(double(i) * 0.05));
    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening ? "listening" : "loading");
        // This and `waiting` are declared outside the engine's block because the coroutine may
        // still use them after the engine has gone.
        bool resumed = false;
        QCoro::Task<void> waiting;
        {
            SystemDictationEngine engine(folder, [&] { return std::make_unique<FileMic>(tone); },
                                         std::chrono::milliseconds(10));
            if (listening) {
                test::await(engine.start());
                test::await(QCoro::sleepFor(std::chrono::milliseconds(200)));
            }
            // A start still loading, or the stop after a long listen, left waiting.
            waiting = [](SystemDictationEngine &e, bool listening, bool &resumed) -> QCoro::Task<void> {
                // The lambda captures nothing and takes parameters instead: the closure is gone at
                // the end of the statement, while parameters live in the coroutine's own frame.
                // Either outcome is accepted, a normal end or a DictationException.
                try {
                    if (listening)
                        co_await e.stop();
                    else
                        co_await e.start();
                } catch (const DictationException &) {
                }
                // Reached after success and after the exception alike. The engine may be destroyed
                // by now, so nothing past the wait may touch `e`.
                resumed = true;
            }(engine, listening, resumed);
        }
        // Every wait ends with the engine: nothing is left suspended.
        test::await(QCoro::sleepFor(std::chrono::milliseconds(50)));
        EXPECT_TRUE(resumed);
    }
}
