// Dictation end to end through the microphone: the on-device engine for
// "small" built as the service set-up builds it (a ConfiguredMic on the real
// capture library, whose default input is the private PulseAudio daemon's
// null-sink monitor; the real recogniser worker; the stand-in recogniser
// library) listens while paplay plays three espeak-ng sentences into the sink.

#include "dictation/configuredmic.h"
#include "dictation/ondevicevoiceengine.h"
#include "dictation/base/speechgate.h"
#include "dictation/voicemodelsrepository.h"

#include "common/clock.h"
#include "data/awaiting.h"
#include "common/preferences/preferencesstore.h"
#include "voicelib/stores/speechengines.h"
#include "voices/desktopvoicehost.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// Has to be visible in QString's own namespace, the global one, for GoogleTest to use it when it
// prints a failed comparison.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::dictation;

namespace {

// Capitals and full stops are for the speech only. The grammar gets these sentences through
// words(), and the expected finals carry no full stop.
const QStringList sentences{u"The rain had not stopped for three days."_s, u"She opened the letter by the window."_s,
                            u"Nobody answered the door that night."_s};

// Lower-casing comes first, because the pattern removes everything outside a-z and the blank:
// without it "The rain" would become "he rain". "The rain had not stopped for three days." gives
// "the rain had not stopped for three days". Digits and apostrophes vanish without leaving a
// blank.
QString words(QString text)
{
    text = text.toLower();
    text.remove(QRegularExpression(u"[^a-z ]"_s));
    return text.simplified();
}

// ASSERT macros return without a value, so this function has to be void. A failure is recorded and
// ends this call, while the caller goes on to its next step.
void run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    ASSERT_TRUE(p.waitForFinished(60000)) << qPrintable(program);
    ASSERT_EQ(p.exitCode(), 0) << qPrintable(program) << ": " << p.readAllStandardError().toStdString();
}

// Collects what the engine sent during one listen(), in order of arrival. An error leaves only a
// marker, so the tests can tell that one came but not which.
struct Heard
{
    QList<DictationSegment> segments;
    QStringList errors;

    QStringList finals() const
    {
        QStringList texts;
        for (const DictationSegment &s : segments) {
            // A final may carry no text, and such a one is left out here, though it stays in
            // segments for the check of the order.
            if (s.isFinal && !s.text.isEmpty())
                texts << s.text;
        }
        return texts;
    }
};

class Dictation : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        qputenv("TOLVI_MOONSHINE_LIB", QByteArrayLiteral(TOLVI_RECOGNISER_STANDIN));
        s_dir = new QTemporaryDir;
        // The three sentences with a second of silence between them.
        const QString silence = s_dir->filePath(u"silence.wav"_s);
        run(u"sox"_s, {u"-n"_s, u"-r"_s, u"22050"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, silence, u"trim"_s, u"0"_s,
                       u"1"_s});
        QStringList parts;
        for (int i = 0; i < sentences.size(); ++i) {
            const QString wav = s_dir->filePath(u"sentence%1.wav"_s.arg(i));
            run(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-s"_s, u"150"_s, u"-w"_s, wav, sentences[i]});
            // Silence goes in front of every sentence but the first, so the speech starts at once
            // and ends with the last word's file.
            if (i > 0)
                parts << silence;
            parts << wav;
        }
        run(u"sox"_s, parts + QStringList{s_dir->filePath(u"speech.wav"_s)});
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        const MoonshineModel small = *store.byId(u"small");
        const QString folder = store.dirFor(small);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const MoonshineModelFile &f : small.files) {
            QFile file(folder + u'/' + f.name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Growing an empty file to its declared length is enough for the isInstalled check
            // below; the content is never written.
            ASSERT_TRUE(file.resize(f.bytes));
        }
        QStringList phrases;
        for (const QString &s : sentences)
            phrases << words(s);
        // This local file object is closed when SetUp returns, which puts the buffered grammar on
        // disk before a test starts the engine.
        QFile grammar(folder + u"/grammar.jsgf"_s);
        ASSERT_TRUE(grammar.open(QIODevice::WriteOnly));
        grammar.write("#JSGF V1.0;\ngrammar tolvi;\npublic <phrase> = " + phrases.join(u" | "_s).toUtf8() + ";\n");
        ASSERT_TRUE(store.isInstalled(small));
        // The engine gets a factory rather than a microphone. The factory refers to this fixture's
        // preferences and gate, so both have to outlive the engine.
        engine = std::make_unique<OnDeviceVoiceEngine>(
            small, store, host, [this] { return std::make_unique<ConfiguredMic>(preferences, gate); },
            [](const MoonshineModel &m, bool installed) { return voicelib::dictationEngine(m, installed); });
    }

    void TearDown() override
    {
        // The engine is null when an assertion ended SetUp early. Otherwise the unload is awaited
        // while the members it uses are still alive.
        if (engine)
            test::await(engine->unload());
    }

    // Listens while the sentences play and stops as soon as the player ends.
    Heard listen(const QString &preceding)
    {
        Heard heard;
        // The callback writes into the local result, so the subscription is kept no longer than
        // this call.
        Subscription sub = engine->segments().listen([&](const SegmentEvent &e) {
            if (e.segment)
                heard.segments.append(*e.segment);
            else
                heard.errors << u"error"_s;
        });
        // Set before the start, so that the first segment can already be joined to this text.
        engine->setPrecedingText(preceding);
        test::await(engine->start());
        EXPECT_EQ(engine->state(), EngineState::Listening);
        QTest::qWait(300);
        QProcess player;
        player.start(u"paplay"_s, {s_dir->filePath(u"speech.wav"_s)});
        EXPECT_TRUE(player.waitForStarted());
        // Polls with qWait instead of blocking in waitForFinished, because the event loop has to
        // keep running for the engine to work and its segments to arrive while the file plays.
        while (player.state() != QProcess::NotRunning)
            QTest::qWait(20);
        EXPECT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
        test::await(engine->stop());
        return heard;
    }

    static inline QTemporaryDir *s_dir = nullptr;
    QTemporaryDir home;
    // The order of these members matters. The store is built from the preferences, and destruction
    // runs backwards, so the engine goes before the host, gate, store and preferences.
    data::PreferencesStore preferences{home.filePath(u"preferences.json"_s)};
    VoiceModelsRepository store{home.filePath(u"models"_s), preferences};
    SpeechGate gate{systemClock()};
    voices::DesktopVoiceHost host;
    std::unique_ptr<OnDeviceVoiceEngine> engine;
};

// Every final came after a partial of its line, and no line ended twice.
void expectPartialsBeforeFinals(const Heard &heard)
{
    // Walks the segments in order, keyed by line id. Partial, partial, final of one id passes; a
    // final with no earlier partial, a second final, or a partial after the final each fails.
    QSet<QString> partials, finals;
    for (const DictationSegment &s : heard.segments) {
        if (!s.isFinal) {
            EXPECT_FALSE(finals.contains(s.id)) << "a partial after the final of " << qPrintable(s.id);
            partials.insert(s.id);
            continue;
        }
        EXPECT_TRUE(partials.contains(s.id)) << "a final without a partial: " << qPrintable(toString(s));
        EXPECT_FALSE(finals.contains(s.id)) << "a second final: " << qPrintable(toString(s));
        finals.insert(s.id);
    }
}

} // namespace

TEST_F(Dictation, TheSentencesArriveAsPartialsThenFinalsJoinedToTheTextBeforeTheCaret)
{
    struct Case
    {
        const char *name;
        QString preceding;
        QStringList finals;
    };
    // Only the first final differs between the cases: it gets a capital at the start of a text and
    // none after "He said,". The later ones stay in lower case in both, as no full stop is spoken
    // between the sentences.
    const Case cases[] = {
        {"at the start of the text", QString(),
         {u"The rain had not stopped for three days"_s, u"she opened the letter by the window"_s,
          u"nobody answered the door that night"_s}},
        {"after a comma", u"He said,"_s,
         {u"the rain had not stopped for three days"_s, u"she opened the letter by the window"_s,
          u"nobody answered the door that night"_s}},
    };
    // Both cases run on the same engine, so the second also shows that it can start again after a
    // stop.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Heard heard = listen(c.preceding);
        EXPECT_TRUE(heard.errors.isEmpty());
        // The last sentence was still being heard when stop came: its final
        // is there all the same.
        EXPECT_EQ(heard.finals(), c.finals);
        expectPartialsBeforeFinals(heard);
    }
}

TEST_F(Dictation, AtHalfGainTheSentencesAreStillRecognised)
{
    // Written before listen(), because the microphone takes its gain from the preferences when it
    // starts. Half gain lowers the samples by about 6 dB.
    preferences.write(data::PreferencesStore::Changes().setDouble(ConfiguredMic::gainKey.toString(), 0.5));
    const Heard heard = listen(QString());
    EXPECT_EQ(heard.finals().join(u' '),
              u"The rain had not stopped for three days she opened the letter by the window nobody answered the door "
              u"that night"_s);
}

TEST_F(Dictation, WithTheSpeechGateClosedNothingIsHeard)
{
    // There is no matching end(), so the gate stays closed for the whole run. Not even a partial
    // may come, and the engine still has to return to Ready without an error.
    gate.begin();
    const Heard heard = listen(QString());
    EXPECT_TRUE(heard.segments.isEmpty()) << heard.segments.size() << " segments";
    EXPECT_TRUE(heard.errors.isEmpty());
    EXPECT_EQ(engine->state(), EngineState::Ready);
}
