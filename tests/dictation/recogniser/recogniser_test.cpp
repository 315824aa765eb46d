// The recogniser worker and its bindings against the stand-in recogniser
// library (pocketsphinx behind the recogniser's C face), with speech made by
// espeak-ng at test time and pocketsphinx_continuous as the outside check.

#include "dictation/moonshinebindings.h"
#include "dictation/moonshinetranscriber.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::dictation;

namespace {

// The three macros must expand to string literals, because QStringLiteral builds its data at
// compile time.
const QString standin = QStringLiteral(TOLVI_RECOGNISER_STANDIN);
const QString lacking = QStringLiteral(TOLVI_RECOGNISER_LACKING);
const QString modelRoot = QStringLiteral(TOLVI_RECOGNISER_MODELDIR) + u"/en-us"_s;

// The first sentence is also what the bad-audio test speaks, and that test expects text beginning
// "the rain had not stopped"; change both together.
const QStringList sentences{u"The rain had not stopped for three days."_s, u"She opened the letter by the window."_s,
                            u"Nobody answered the door that night."_s};
// These go into the grammar and are spoken like the sentences. Keep them to words spelt with a to
// z, since words() would delete a digit and the expected text would no longer match the speech.
const QStringList commands{u"edit new paragraph"_s, u"edit delete that"_s,  u"edit undo that"_s,
                           u"edit select last word"_s, u"edit capital that"_s, u"edit go to end"_s};

// Brings a text to the form the grammar holds and the recogniser returns: "The rain had not
// stopped for three days." becomes "the rain had not stopped for three days". Lower-casing has to
// come first, because the pattern deletes capitals. An apostrophe goes without leaving a space, so
// "don't" would become "dont".
QString words(QString text)
{
    text = text.toLower();
    text.remove(QRegularExpression(u"[^a-z ]"_s));
    return text.simplified();
}

// Runs a program to its end and returns its standard output. Without exitCode a non-zero exit
// fails the test and shows the program's error output; with it, judging the code is left to the
// caller. The failures recorded here do not stop the test, so the caller may go on with partial or
// empty output.
QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess p;
    p.start(program, arguments);
    // This is also false when the program could not be started, so a tool that is not installed
    // shows up as "did not finish" and not as an exit code.
    if (!p.waitForFinished(120000))
        ADD_FAILURE() << qPrintable(program) << " did not finish";
    if (exitCode)
        *exitCode = p.exitCode();
    else if (p.exitCode() != 0)
        ADD_FAILURE() << qPrintable(program) << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The variable changes for the whole process and stays set after the test that set it; SetUp puts
// the starting values back.
void setEnv(const char *name, const QString &value)
{
    qputenv(name, value.toUtf8());
}

// QCoro's waitFor never returns from a task that throws: the failure is
// caught inside a coroutine of our own.
QCoro::Task<void> caught(QCoro::Task<void> task, std::exception_ptr &failure)
{
    try {
        co_await task;
    } catch (...) {
        // The exception is written through a reference into the caller's variable, which therefore
        // has to outlive this coroutine.
        failure = std::current_exception();
    }
}

// Runs a task to its end and returns what it threw, or null when it succeeded. The local variable
// is safe to lend to caught() because waitFor comes back only once that coroutine has finished.
std::exception_ptr failureOf(QCoro::Task<void> task)
{
    std::exception_ptr failure;
    QCoro::waitFor(caught(std::move(task), failure));
    return failure;
}

// Rethrows the stored exception, as that is how its real type can be told apart again. A null
// pointer gives "(no failure)", so a test expecting a certain error shows a readable difference
// when nothing was thrown. An exception of a type not caught here passes on to the caller.
QString messageOf(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const UserError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return u"(no failure)"_s;
}

// Counts the messages the worker handles, and can make its loop itself fail
// at one operation.
struct Probe
{
    // The counters are shared pointers because wrap() copies the probe: the copy and the handlers
    // made from it count into the same numbers the test reads. They are atomic so that a handler
    // on another thread can count while the test reads.
    std::shared_ptr<std::atomic<int>> handled = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> workers = std::make_shared<std::atomic<int>>(0);
    // The operation at which the handler throws, such as "load" or "start". Set it before calling
    // wrap(), which takes a copy; a later change would not reach the handlers.
    QString breakAt;

    // Returns a function that puts a counting handler around the one it is given. It owns a copy
    // of the probe, so it stays usable after the probe itself has gone.
    MoonshineTranscriber::HandlerWrap wrap() const
    {
        struct Around : WorkerHandler
        {
            std::unique_ptr<WorkerHandler> inner;
            std::shared_ptr<std::atomic<int>> handled;
            QString breakAt;
            QVariant handle(const WorkerJob &job) override
            {
                // Thrown before the count and before the inner handler sees the job, so the job
                // that breaks the loop is neither counted nor carried out.
                if (job.operation == breakAt)
                    throw std::runtime_error("the loop broke");
                ++*handled;
                return inner->handle(job);
            }
        };
        return [*this](std::unique_ptr<WorkerHandler> inner) -> std::unique_ptr<WorkerHandler> {
            // Counts handlers as they are made. Two loads that leave this at 1 show that the
            // second one reused the worker.
            ++*workers;
            auto around = std::make_unique<Around>();
            around->inner = std::move(inner);
            around->handled = handled;
            around->breakAt = breakAt;
            return around;
        };
    }
};

// Gives the tests one temporary folder for the whole suite, holding the model folder with its
// grammar, the speech files and the recogniser's call log. The folder and grammar are made once;
// before each test the environment is reset and the log removed, so a test reads just the calls it
// caused. Tests go from speech() to samplesOf() to Session::feed(), then compare the transcriber's
// updates with the spoken text or with the log.
class Recogniser : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        QFile grammar(s_dir->filePath(u"model/grammar.jsgf"_s));
        // The folder must exist before the file is opened; the QFile above has so far only been
        // given a name.
        QDir(s_dir->path()).mkpath(u"model"_s);
        ASSERT_TRUE(grammar.open(QIODevice::WriteOnly));
        QStringList phrases;
        // The phrases pass through the same words() as the expected results, so the grammar and
        // the comparison cannot drift apart.
        for (const QString &s : sentences + commands)
            phrases << words(s);
        // Writes a single rule with the phrases as alternatives: "the rain had not stopped for
        // three days | she opened the letter by the window | ...". The file is flushed and closed
        // when the QFile goes out of scope at the end of this function.
        grammar.write("#JSGF V1.0;\ngrammar tolvi;\npublic <phrase> = " + phrases.join(u" | "_s).toUtf8() + ";\n");
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the folder on disk with all it holds.
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        setEnv("TOLVI_MOONSHINE_LIB", standin);
        setEnv("TOLVI_STANDIN_RECOGNISER_LOG", logPath());
        // Tests that ask for a fault leave it set when they end; without this line the next test
        // would run with it too.
        qunsetenv("TOLVI_STANDIN_RECOGNISER_FAULTS");
        // Tests read the log by position, for example value(0) or mid(1), so lines of an earlier
        // test would shift what they find.
        QFile::remove(logPath());
    }

    static QString modelDir() { return s_dir->filePath(u"model"_s); }
    static QString logPath() { return s_dir->filePath(u"calls.log"_s); }
    // A log that does not exist gives an empty list, the same as an empty one. Skipping empty
    // parts drops the piece after the last line break.
    static QStringList logLines()
    {
        QFile f(logPath());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // 16 kHz mono 16-bit speech of one text.
    static QString speech(const QString &text, int index)
    {
        // The index keeps the files of different texts apart. The speech test uses 0 to 8 for its
        // nine texts, other tests 100 and 101; using an index again overwrites its files.
        const QString raw = s_dir->filePath(u"raw%1.wav"_s.arg(index));
        const QString wav = s_dir->filePath(u"speech%1.wav"_s.arg(index));
        // Speaks at 150 words a minute; sox then converts the result to the rate, channel count
        // and sample width that samplesOf() relies on.
        run(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-s"_s, u"150"_s, u"-w"_s, raw, text});
        run(u"sox"_s, {raw, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, wav});
        return wav;
    }

    // Reads the 16-bit little-endian samples as floats from -1 up to just below 1. The bytes 00 C0
    // make 0xC000, which is -16384 as a signed number and gives -0.5.
    static QList<float> samplesOf(const QString &wav)
    {
        QFile f(wav);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // pocketsphinx_continuous skips a 44-byte header: the comparison needs
        // the samples to start there too.
        EXPECT_EQ(bytes.indexOf("data"), 36);
        QList<float> samples;
        // The "data" tag at 36, its four letters and the four-byte length after it put the first
        // sample at 44. The casts to quint8 keep a byte of 0x80 or more from being sign-extended
        // and spoiling the other half of the sample. An odd byte at the end is left out.
        for (qsizetype i = 44; i + 1 < bytes.size(); i += 2)
            samples.append(float(qint16(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8))) / 32768.0f);
        return samples;
    }

    // Static because GoogleTest builds a new fixture object for each test, while the folder has to
    // last for the whole suite.
    static inline QTemporaryDir *s_dir = nullptr;
};

// A transcriber together with what arrives on its update stream. The subscription is declared last
// and so is destroyed first, while the lists its callback writes to still exist. The callback
// holds this object's address, so a Session must stay where it was built.
struct Session
{
    MoonshineTranscriber transcriber;
    QList<MoonshineUpdate> updates;
    QStringList errors;
    Subscription subscription;

    // Listening starts in the constructor, before a test can call load(), so the lists hold events
    // from the very first one.
    explicit Session(MoonshineTranscriber::HandlerWrap wrap = {}) : transcriber(std::move(wrap))
    {
        subscription = transcriber.updates().listen([this](const MoonshineUpdateEvent &e) {
            if (e.update)
                updates.append(*e.update);
            else
                errors.append(messageOf(e.error));
        });
    }

    // Sends the samples in batches, by default 1,600, which is a tenth of a second at 16 kHz. The
    // last batch may be shorter: 4,000 samples go out as 1,600, 1,600 and 800. An empty list sends
    // nothing.
    void feed(const QList<float> &samples, qsizetype batch = 1600)
    {
        for (qsizetype i = 0; i < samples.size(); i += batch)
            transcriber.addAudio(samples.mid(i, batch));
    }
};

// Joins the texts of a final update with spaces, leaving out lines without text so that they add
// no double space. It also checks that each line is complete, so use it on final updates and not
// on streamed ones.
QString finalWords(const MoonshineUpdate &update)
{
    QStringList texts;
    for (const MoonshineLine &line : update.lines) {
        EXPECT_TRUE(line.complete) << qPrintable(toString(line));
        if (!line.text.isEmpty())
            texts << line.text;
    }
    return texts.join(u' ');
}

} // namespace

TEST_F(Recogniser, standInExportsExactlyTheThirteenFunctions)
{
    const auto exported = [](const QString &library) {
        QStringList names;
        // A line of nm output for a defined symbol has three parts, address, type and name, and
        // the third is kept. The empty piece after the last line break has no parts and is
        // skipped.
        for (const QString &line : run(u"nm"_s, {u"-D"_s, u"--defined-only"_s, library}).split(u'\n'))
            if (const QStringList parts = line.split(u' ', Qt::SkipEmptyParts); parts.size() == 3)
                names << parts[2];
        names.sort();
        return names;
    };
    // Keep this list in alphabetical order: the names read from the library are sorted before the
    // comparison.
    const QStringList all{u"moonshine_create_stream"_s,
                          u"moonshine_error_to_string"_s,
                          u"moonshine_free_stream"_s,
                          u"moonshine_free_transcriber"_s,
                          u"moonshine_get_version"_s,
                          u"moonshine_load_transcriber_from_files"_s,
                          u"moonshine_start_stream"_s,
                          u"moonshine_stop_stream"_s,
                          u"moonshine_transcribe_add_audio_to_stream"_s,
                          u"moonshine_transcribe_stream"_s,
                          u"moonshine_transcribe_without_streaming"_s,
                          u"moonshine_transcriber_set_context"_s,
                          u"moonshine_transcriber_set_keyterms"_s};
    EXPECT_EQ(exported(standin), all);
    QStringList twelve = all;
    // The second library must lack just this one function, because the load-failure test expects
    // the loader to name it as the undefined symbol.
    twelve.removeOne(u"moonshine_transcriber_set_context"_s);
    EXPECT_EQ(exported(lacking), twelve);
}

TEST_F(Recogniser, loadFailuresCarryTheLoadersTextAndLeaveNoWorker)
{
    const QString notLibrary = s_dir->filePath(u"not-a-library.so"_s);
    QFile f(notLibrary);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some text\n");
    // Closing writes the buffered text to disk, so that the loader finds a file with the wrong
    // content and not an empty one.
    f.close();
    // The first four cases fail while the library is being opened or its functions looked up. In
    // the last one the library opens, and it is the library that refuses the architecture.
    struct Case
    {
        QString library;
        MoonshineArch arch;
        QString expected; // a part of the message
    } cases[] = {
        {lacking, MoonshineArch::SmallStreaming, u"undefined symbol: moonshine_transcriber_set_context"_s},
        {notLibrary, MoonshineArch::SmallStreaming, notLibrary + u": "_s},
        {s_dir->filePath(u"missing.so"_s), MoonshineArch::SmallStreaming, u"cannot open shared object file"_s},
        // An empty value means the bare name through the loader's search.
        {u""_s, MoonshineArch::SmallStreaming, u"libmoonshine.so: cannot open shared object file"_s},
        {standin, MoonshineArch::Tiny, u"MoonshineException: load failed: this architecture does not stream"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library.toStdString());
        // Set before load(), in each round, as each case names a different library. SetUp restores
        // the normal one for the next test.
        setEnv("TOLVI_MOONSHINE_LIB", c.library);
        Session s;
        const QString message = messageOf(failureOf(s.transcriber.load(c.arch, {}, modelDir())));
        EXPECT_TRUE(message.contains(c.expected)) << qPrintable(message);
        EXPECT_FALSE(s.transcriber.hasWorker());
        EXPECT_FALSE(s.transcriber.isLoaded());
    }
}

TEST_F(Recogniser, bindingsLoadWithNoOptionsPassesOneZeroedEntryAndACountOfZero)
{
    // This test opens the library itself and calls the bindings directly, with no transcriber or
    // worker between.
    void *library = dlopen(standin.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    {
        // The inner block ends the life of the bindings before dlclose() unloads the code they
        // call.
        const MoonshineBindings bindings(library);
        const std::int32_t handle = bindings.load(modelDir(), 4, {});
        EXPECT_GE(handle, 0);
        bindings.freeTranscriber(handle);
        // A code the library has no text for falls back to its number; the next check uses a code
        // that does have a text.
        EXPECT_EQ(bindings.errorString(-77), u"error -77"_s);
        EXPECT_EQ(bindings.errorString(-3), u"this architecture does not stream"_s);
    }
    dlclose(library);
    // value(0) gives an empty string when nothing was logged, so a missing call fails the
    // comparison and does not crash.
    EXPECT_EQ(logLines().value(0), u"load version=30000 arch=4 options=0"_s);
}

TEST_F(Recogniser, speechGivesTheWordsOfPocketsphinxContinuousAndTheSpokenWords)
{
    // Each text is checked from two sides: the result must equal what the separate program hears
    // in the same file with the same grammar, and also the words that were spoken.
    const QStringList texts = sentences + commands;
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        const QString wav = speech(texts[i], i);
        const QString outside = run(u"pocketsphinx_continuous"_s,
                                    {u"-infile"_s, wav, u"-jsgf"_s, modelDir() + u"/grammar.jsgf"_s, u"-hmm"_s,
                                     modelRoot + u"/en-us"_s, u"-dict"_s, modelRoot + u"/cmudict-en-us.dict"_s,
                                     u"-logfn"_s, u"/dev/null"_s});

        Session s;
        QCoro::waitFor(s.transcriber.load(MoonshineArch::SmallStreaming, {}, modelDir()));
        QCoro::waitFor(s.transcriber.startSession());
        // The order is fixed: load, start, feed, stop. Audio sent outside a session is dropped,
        // and stopSession() is what returns the complete transcript.
        s.feed(samplesOf(wav));
        const MoonshineUpdate final = QCoro::waitFor(s.transcriber.stopSession());

        EXPECT_TRUE(final.isFinal);
        EXPECT_EQ(finalWords(final), outside.simplified());
        EXPECT_EQ(finalWords(final), words(texts[i]));
        EXPECT_TRUE(s.errors.isEmpty()) << qPrintable(s.errors.join(u"; "_s));

        // Streaming updates carry only lines that changed since the last
        // one; the final update (also sent on the stream) carries every line.
        ASSERT_FALSE(s.updates.isEmpty());
        // The final update arrives twice, as the result of stopSession() and as the last event on
        // the stream, and both must be equal.
        EXPECT_EQ(s.updates.last(), final);
        // Holds the latest state of each line by its id. A QMap keeps its keys sorted, which the
        // last check of this test depends on.
        QMap<qint64, MoonshineLine> last;
        bool sawOpen = false;
        // Leaves out the last update, since that is the final one and repeats lines that have not
        // changed.
        for (const MoonshineUpdate &u : s.updates.mid(0, s.updates.size() - 1)) {
            EXPECT_FALSE(u.isFinal);
            EXPECT_FALSE(u.lines.isEmpty());
            for (const MoonshineLine &line : u.lines) {
                // A line seen before must differ in its text or in being complete; a line with a
                // new id has nothing to be compared with.
                if (last.contains(line.id)) {
                    const MoonshineLine &before = last[line.id];
                    EXPECT_TRUE(before.text != line.text || before.complete != line.complete)
                        << qPrintable(toString(line));
                }
                last[line.id] = line;
                sawOpen = sawOpen || (!line.complete && !line.text.isEmpty());
            }
        }
        EXPECT_TRUE(sawOpen) << "no open line with text was streamed";
        QList<qint64> finalIds;
        for (const MoonshineLine &line : final.lines)
            finalIds << line.id;
        // The final update must hold exactly the ids that were streamed, and in ascending order,
        // because keys() returns them sorted.
        EXPECT_EQ(finalIds, last.keys());
    }
}

TEST(RecogniserValues, lineTextForm)
{
    // An open line shows an ellipsis after its start time and a complete one does not. The time is
    // given to one decimal, so 1.24 becomes 1.2; the id 7 and the value 1.0 do not appear.
    EXPECT_EQ(toString(MoonshineLine{7, u"the rain"_s, 0.3, 1.0, false}), u"[0.3s …] the rain"_s);
    EXPECT_EQ(toString(MoonshineLine{7, u"the rain"_s, 1.24, 1.0, true}), u"[1.2s] the rain"_s);
    EXPECT_EQ(MoonshineException(u"x"_s).toString(), u"MoonshineException: x"_s);
}

TEST_F(Recogniser, keytermsReachTheLibrarySanitised)
{
    Session s;
    QCoro::waitFor(s.transcriber.load(MoonshineArch::SmallStreaming, {u"Mary, Ann"_s, u"Bob"_s, u"Bob"_s}, modelDir()));
    // mid(1) skips the line that logs the load call itself. The comma inside "Mary, Ann" has to
    // go, as commas separate the names in this option, and the second "Bob" is dropped.
    EXPECT_EQ(logLines().mid(1),
              (QStringList{u"option return_audio_data=false"_s, u"option keyterms=Mary Ann,Bob"_s,
                           u"option keyterm_boost=4.0"_s}));

    QStringList many;
    for (int i = 0; i < 250; ++i)
        many << u"Name%1"_s.arg(i);
    // Of the 250 names, Name0 to Name199 are expected to reach the library and the last fifty are
    // not.
    const QString first200 = many.mid(0, 200).join(u',');
    // Names are trimmed before duplicates are dropped, and case counts: "Ann", "  Ann " and "ann"
    // leave "Ann,ann". When no name is left the library gets a null pointer, not an empty string.
    struct Case
    {
        const char *what;
        QStringList names;
        QString logged;
    } cases[] = {
        {"250 distinct names", many, u"keyterms \""_s + first200 + u"\""_s},
        {"a comma inside a name", {u"Mary, Ann"_s}, u"keyterms \"Mary Ann\""_s},
        {"a name given twice", {u"Ann"_s, u"  Ann "_s, u"ann"_s}, u"keyterms \"Ann,ann\""_s},
        {"only blank names", {u" "_s, u""_s, u"\t\n"_s}, u"keyterms null"_s},
        {"no names", {}, u"keyterms null"_s},
        // A NUL would cut the C string short, losing every later name.
        {"a NUL inside a name", {u"Mary"_s + QChar(u'\0') + u"Ann"_s, u"Bob"_s}, u"keyterms \"Mary Ann,Bob\""_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QCoro::waitFor(s.transcriber.setKeyterms(c.names));
        EXPECT_EQ(logLines().last(), c.logged);
    }

    Session plain;
    // Removing the log makes the second load start again at its first line, so mid(1) works as
    // above. With no names the key term option is left out altogether, while the boost is still
    // sent.
    QFile::remove(logPath());
    QCoro::waitFor(plain.transcriber.load(MoonshineArch::SmallStreaming, {}, modelDir()));
    EXPECT_EQ(logLines().mid(1), (QStringList{u"option return_audio_data=false"_s, u"option keyterm_boost=4.0"_s}));
}

TEST_F(Recogniser, rejectedKeytermsFailTheRequestWithTheLibrarysText)
{
    // The first fault comes with a text from the library; the second has none, so the message
    // falls back to the number of the error.
    const std::pair<const char *, QString> cases[] = {
        {"keyterms", u"MoonshineException: set_keyterms failed: the key terms were refused"_s},
        {"keyterms-untexted", u"MoonshineException: set_keyterms failed: error -77"_s},
    };
    for (const auto &[fault, expected] : cases) {
        qputenv("TOLVI_STANDIN_RECOGNISER_FAULTS", fault);
        Session s;
        QCoro::waitFor(s.transcriber.load(MoonshineArch::SmallStreaming, {}, modelDir()));
        EXPECT_EQ(messageOf(failureOf(s.transcriber.setKeyterms({u"Ann"_s}))), expected);
    }
}

TEST_F(Recogniser, requestsWithoutAWorkerAndAStopWhileIdleTouchNoWorker)
{
    Probe probe;
    Session s(probe.wrap());
    EXPECT_EQ(messageOf(failureOf(s.transcriber.setKeyterms({u"Ann"_s}))), u"Transcriber not loaded"_s);
    // Stopping without a session is no error: it answers at once with a final update that has no
    // lines.
    EXPECT_EQ(QCoro::waitFor(s.transcriber.stopSession()), (MoonshineUpdate{{}, true}));

    QCoro::waitFor(s.transcriber.load(MoonshineArch::SmallStreaming, {}, modelDir()));
    QCoro::waitFor(s.transcriber.load(MoonshineArch::SmallStreaming, {}, modelDir()));
    EXPECT_EQ(*probe.workers, 1);
    // After two loads there is one worker and one handled message, so the second load neither
    // started a worker nor sent anything.
    EXPECT_EQ(*probe.handled, 1);
    s.transcriber.addAudio(QList<float>(1600, 0.1f)); // no session: not sent
    EXPECT_EQ(QCoro::waitFor(s.transcriber.stopSession()), (MoonshineUpdate{{}, true}));
    EXPECT_EQ(*probe.handled, 1);

    // A stream with nothing heard: the library's empty transcript is an empty
    // final update.
    QCoro::waitFor(s.transcriber.startSession());
    s.feed(QList<float>(16000, 0.0f));
    EXPECT_EQ(QCoro::waitFor(s.transcriber.stopSession()), (MoonshineUpdate{{}, true}));
    // One event in all: the second of silence, sent as ten batches, streamed no update, and the
    // stops while idle put nothing on the stream.
    EXPECT_EQ(s.updates, (QList<MoonshineUpdate>{{{}, true}}));
}

TEST_F(Recogniser, audioWithNoOpenStreamIsDroppedSilently)
{
    // The stream cannot be created, so the session runs with no stream open.
    qputenv("TOLVI_STANDIN_RECOGNISER_FAULTS", "stream");
    Session s;
    QCoro::waitFor(s.transcriber.load(MoonshineArch::SmallStreaming, {}, modelDir()));
    EXPECT_EQ(messageOf(failureOf(s.transcriber.startSession())),
              u"MoonshineException: create stream failed: a stream is already open"_s);
    s.feed(samplesOf(speech(sentences[0], 100)));
    // Waiting for this request shows that the batches sent before it have been dealt with. Without
    // it, the empty lists below could just mean that the worker had not got to the audio yet.
    QCoro::waitFor(s.transcriber.setKeyterms({u"Ann"_s})); // after every batch
    EXPECT_TRUE(s.updates.isEmpty());
    EXPECT_TRUE(s.errors.isEmpty());
}

TEST_F(Recogniser, transcriptionFailuresArriveAsErrorsAndTheWorkerGoesOn)
{
    qputenv("TOLVI_STANDIN_RECOGNISER_FAULTS", "transcribe");
    Session s;
    QCoro::waitFor(s.transcriber.load(MoonshineArch::SmallStreaming, {}, modelDir()));
    QCoro::waitFor(s.transcriber.startSession());
    s.feed(QList<float>(3200, 0.0f));
    QCoro::waitFor(s.transcriber.setKeyterms({u"Ann"_s}));
    // Two errors because 3,200 samples are two batches of 1,600, and each failed on its own. The
    // answered key term request above shows that the worker went on.
    EXPECT_EQ(s.errors, QStringList(2, u"MoonshineException: transcribe failed: the transcription failed"_s));
    // failureOf() takes a task without a result, while stopSession() returns an update, so a small
    // coroutine awaits it and drops the value. The lambda is a temporary that lives until
    // failureOf() has returned, which keeps its captured references valid.
    EXPECT_EQ(messageOf(failureOf([&]() -> QCoro::Task<void> {
                  auto stop = s.transcriber.stopSession();
                  co_await stop;
              }())),
              u"MoonshineException: transcribe failed: the transcription failed"_s);
    // The failed close left the stream open: a new start only replies, where
    // creating a second stream would fail.
    EXPECT_EQ(failureOf(s.transcriber.startSession()), nullptr);
}

TEST_F(Recogniser, badAudioNeverStopsTheWorker)
{
    qputenv("TOLVI_STANDIN_RECOGNISER_FAULTS", "latin1");
    Session s;
    QCoro::waitFor(s.transcriber.load(MoonshineArch::SmallStreaming, {}, modelDir()));
    QCoro::waitFor(s.transcriber.startSession());
    s.transcriber.addAudio({});
    s.transcriber.addAudio(QList<float>(1600, std::numeric_limits<float>::quiet_NaN()));
    s.feed(samplesOf(speech(sentences[0], 101)));
    // 16,000 samples a second for 600 seconds are 9,600,000 in one batch. The short batch after it
    // is needed to show below that the grown buffer is kept.
    s.transcriber.addAudio(QList<float>(16000 * 600, 0.0f)); // ten minutes at once
    s.transcriber.addAudio(QList<float>(1600, 0.0f));
    const MoonshineUpdate final = QCoro::waitFor(s.transcriber.stopSession());
    EXPECT_TRUE(s.errors.isEmpty()) << qPrintable(s.errors.join(u"; "_s));
    ASSERT_FALSE(final.lines.isEmpty());
    // Text that is not UTF-8 decodes with a replacement character.
    EXPECT_TRUE(final.lines.last().text.endsWith(u" caf\uFFFD"_s)) << qPrintable(final.lines.last().text);
    EXPECT_TRUE(final.lines.last().text.startsWith(u"the rain had not stopped"_s));

    // The worker's one buffer grows to a batch longer than any before and is
    // kept: after the first 1,600 samples, only the ten minutes move it.
    QStringList buffers;
    // Collects what the log gives after the sample count, which identifies the buffer used. The
    // empty batch is left out, as it says nothing about the buffer.
    for (const QString &line : logLines())
        if (line.startsWith(u"audio "_s) && !line.startsWith(u"audio 0 "_s))
            buffers << line.section(u' ', 2);
    ASSERT_GE(buffers.size(), 4);
    // The big batch is the last but one, since a single short batch follows it. The entries before
    // it must all show the first buffer, the big one a different buffer, and the last the same as
    // the big one.
    const qsizetype big = buffers.size() - 2;
    EXPECT_EQ(buffers.mid(0, big), QStringList(big, buffers[0]));
    EXPECT_NE(buffers[big], buffers[0]);
    EXPECT_EQ(buffers.last(), buffers[big]);
}

TEST_F(Recogniser, aFailureOfTheWorkersLoopFailsLoadAndEveryPendingRequest)
{
    {
        Probe probe;
        probe.breakAt = u"load"_s;
        Session s(probe.wrap());
        EXPECT_EQ(messageOf(failureOf(s.transcriber.load(MoonshineArch::SmallStreaming, {}, modelDir()))),
                  u"The recogniser stopped: the loop broke"_s);
        EXPECT_FALSE(s.transcriber.hasWorker());
    }
    Probe probe;
    probe.breakAt = u"start"_s;
    Session s(probe.wrap());
    QCoro::waitFor(s.transcriber.load(MoonshineArch::SmallStreaming, {}, modelDir()));
    // Both requests are made before either is waited for, so the second is still pending when the
    // loop breaks on the first. Both must then fail with the same message and not wait for ever.
    auto start = s.transcriber.startSession();
    auto keyterms = s.transcriber.setKeyterms({u"Ann"_s});
    EXPECT_EQ(messageOf(failureOf(std::move(start))), u"The recogniser stopped: the loop broke"_s);
    EXPECT_EQ(messageOf(failureOf(std::move(keyterms))), u"The recogniser stopped: the loop broke"_s);
}

TEST_F(Recogniser, disposeLeavesAHungWorkerAfterFiveSecondsAndFailsWhatIsPending)
{
    qputenv("TOLVI_STANDIN_RECOGNISER_FAULTS", "hang-free");
    Session s;
    QCoro::waitFor(s.transcriber.load(MoonshineArch::SmallStreaming, {}, modelDir()));
    // Left unanswered on purpose: dispose() has to fail it with its own message, which is checked
    // after the wait.
    auto pending = s.transcriber.setKeyterms({u"Ann"_s});
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(s.transcriber.dispose());
    // The lower limit leaves a tenth of a second for timer tolerance around the five seconds, the
    // upper one three seconds for a slow machine.
    EXPECT_GE(clock.elapsed(), 4900);
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_TRUE(s.transcriber.leftWorkerRunning());
    EXPECT_FALSE(s.transcriber.hasWorker());
    EXPECT_EQ(messageOf(failureOf(std::move(pending))), u"Transcriber closed"_s);
    EXPECT_EQ(messageOf(failureOf(s.transcriber.setKeyterms({}))), u"Transcriber not loaded"_s);

    // A worker that ends in time is joined.
    qunsetenv("TOLVI_STANDIN_RECOGNISER_FAULTS");
    // The same transcriber can be loaded again after it left a worker behind. Disposing of it this
    // time must also clear the flag that the first round set.
    QCoro::waitFor(s.transcriber.load(MoonshineArch::SmallStreaming, {}, modelDir()));
    QCoro::waitFor(s.transcriber.dispose());
    EXPECT_FALSE(s.transcriber.leftWorkerRunning());
}
