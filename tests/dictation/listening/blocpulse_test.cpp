// Dictation into a real project end to end, under the private PulseAudio
// daemon: espeak-ng's phrases played into the null sink end up in the scene's
// file, and what the app's own voice says there never does.

#include "dictationrig.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Stands in the global namespace, beside QString, so that GoogleTest finds it by
// argument-dependent lookup and a failed comparison prints readable text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::dictation;
using namespace tolvi::dictation::rig;

namespace {

// Each phrase is both spoken by espeak-ng and written into the rig's grammar, so it has to stay in
// lower case and without punctuation marks.
const QStringList phrases{u"hello comma world period"_s, u"edit new paragraph"_s,
                          u"the rain had not stopped for three days"_s};

class DictationIntoAProject : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        qputenv("TOLVI_MOONSHINE_LIB", QByteArrayLiteral(TOLVI_RECOGNISER_STANDIN));
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        const QString silence = s_dir->filePath(u"silence.wav"_s);
        // The silence has the rate, width and single channel of espeak-ng's usual output, because
        // sox joins only files whose rate and channels agree.
        ASSERT_EQ(runTool(u"sox"_s, {u"-n"_s, u"-r"_s, u"22050"_s, u"-c"_s, u"1"_s, u"-b"_s, u"16"_s, silence,
                                     u"trim"_s, u"0"_s, u"1"_s}).first, 0);
        QStringList parts;
        for (int i = 0; i < phrases.size(); ++i) {
            const QString wav = s_dir->filePath(u"phrase%1.wav"_s.arg(i));
            ASSERT_EQ(runTool(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-s"_s, u"150"_s, u"-w"_s, wav, phrases[i]}).first, 0);
            // Puts silence between phrases but not before the first: phrase 0, silence, phrase 1,
            // silence, phrase 2.
            if (i > 0)
                parts << silence;
            parts << wav;
        }
        ASSERT_EQ(runTool(u"sox"_s, parts + QStringList{s_dir->filePath(u"speech.wav"_s)}).first, 0);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        rig = std::make_unique<DictationRig>(home.path(), phrases);
        // The rig reports failure as a sentence, so an empty string means that it is ready.
        const QString failure = rig->setUp();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    // Ends the rig while its home folder still exists, as its destructor closes the holder and the
    // editor and unloads the engine.
    void TearDown() override { rig.reset(); }

    static inline QTemporaryDir *s_dir = nullptr;
    QTemporaryDir home;
    std::unique_ptr<DictationRig> rig;
};

} // namespace

TEST_F(DictationIntoAProject, SpokenPhrasesAndACommandEndUpInTheScenesFile)
{
    ASSERT_TRUE(rig->startListening()) << rig->bloc->state().notice.value_or(QString()).toStdString();
    QTest::qWait(300);
    ASSERT_TRUE(DictationRig::play(s_dir->filePath(u"speech.wav"_s)));
    ASSERT_TRUE(rig->stopListening());
    // "comma" and "period" become marks and "edit new paragraph" becomes the line break. The last
    // phrase speaks no "period", so its text ends without one.
    EXPECT_EQ(rig->text(), u"Hello, world.\nThe rain had not stopped for three days"_s);
    const QString file = rig->sceneFile();
    // Two paragraphs, each with its id after it.
    static const QRegularExpression twoParagraphs(
        uR"(^Hello, world\. <!-- p:\w+ -->\n\nThe rain had not stopped for three days <!-- p:\w+ -->\n$)"_s);
    EXPECT_TRUE(twoParagraphs.match(file).hasMatch()) << file.toStdString();
}

TEST_F(DictationIntoAProject, NothingTheAppSaysReachesTheDocument)
{
    ASSERT_TRUE(rig->startListening());
    QTest::qWait(300);
    // The spoken phrase is one the grammar knows. With any other, an empty document would prove
    // nothing, since the recogniser could not have matched it.
    test::await(rig->target.readAloud(phrases.last()));
    // What the microphone hears in the 700 ms after the voice ended is
    // dropped too.
    QTest::qWait(600);
    EXPECT_TRUE(rig->gate.closed());
    // Brings the wait to about 1200 ms, past the 700 ms, so listening goes on for a while with the
    // gate open before the text is checked.
    QTest::qWait(600);
    ASSERT_TRUE(rig->stopListening());
    EXPECT_EQ(rig->text(), u""_s);
    EXPECT_FALSE(rig->sceneFile().contains(u"rain"_s)) << rig->sceneFile().toStdString();
}

TEST_F(DictationIntoAProject, ARecogniserRefusingTheKeyTermsEndsTheStartInError)
{
    qputenv("TOLVI_STANDIN_RECOGNISER_FAULTS", "keyterms");
    struct Unset
    {
        // Clears the process-wide variable even when an ASSERT leaves the test early, so later
        // tests do not inherit the fault.
        ~Unset() { qunsetenv("TOLVI_STANDIN_RECOGNISER_FAULTS"); }
    } unset;
    test::await(rig->names.addManual(u"Quill"_s));
    // Adds the event directly because startListening waits for Listening, which this start is not
    // meant to reach.
    rig->bloc->add(DictationStartRequested{});
    ASSERT_TRUE(waitFor([&] { return rig->bloc->state().status == DictationStatus::Error; }))
        << int(rig->bloc->state().status);
    EXPECT_EQ(rig->bloc->state().notice, u"MoonshineException: set_keyterms failed: the key terms were refused"_s);
    EXPECT_EQ(rig->bloc->state().partial, u""_s);
}
