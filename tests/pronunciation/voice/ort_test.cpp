/*
 * Runs the binding against a real ONNX Runtime: models are loaded from bytes, run with six named
 * inputs, and judged by the durations and samples that come back. The tests take their sessions
 * from sessionOf, feed them through inputsFor and turn a thrown OrtException into text with
 * failureOf, so that a failure can be compared like a value. The library behind Ort::open is
 * shared by the whole process, so the first call settles it for every test after it.
 */
#include "pronunciation/voice/ort.h"

#include "voicetestsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tolvi::pronunciation;
using tolvi::pronunciation::test::voiceModel;

namespace {

// The test models' table: 1 + id % 4 frames of 240 samples per symbol id.
qint64 framesOf(qint64 id)
{
    // Id 0 gives 1 frame and id 75 gives 4, since 75 % 4 is 3; the count runs from 1 to 4.
    return 1 + id % 4;
}

// Both lists are sent with the shape {1, n}, and n comes from ids alone, so stress must be as long
// as ids. Each input fills one of the two element lists and leaves the other as nullopt. Tests
// change single inputs by position, so the order matters: the tokens are at index 0.
QList<OrtInput> inputsFor(const QList<qint64> &ids, const QList<qint64> &stress, qint64 voice = 1)
{
    const qint64 n = ids.size();
    return {
        OrtInput{QStringLiteral("tokens"), {1, n}, ids, std::nullopt},
        OrtInput{QStringLiteral("stress"), {1, n}, stress, std::nullopt},
        OrtInput{QStringLiteral("voice"), {1}, QList<qint64>{voice}, std::nullopt},
        OrtInput{QStringLiteral("speed"), {1}, std::nullopt, QList<float>{1.0f}},
        OrtInput{QStringLiteral("pitch_shift"), {1}, std::nullopt, QList<float>{0.0f}},
        OrtInput{QStringLiteral("pitch_range"), {1}, std::nullopt, QList<float>{1.0f}},
    };
}

std::unique_ptr<OrtSession> sessionOf(const QString &model)
{
    return Ort::open()->session(voiceModel(model), 2);
}

// Only OrtException becomes text; another exception passes through and fails the test. A step that
// throws nothing gives "no failure", which cannot match a check for the prefix "OrtException: ".
QString failureOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const OrtException &e) {
        return e.text();
    }
    return QStringLiteral("no failure");
}

} // namespace

TEST(OrtBinding, OpensTheLibraryBesideTheProgramOnce)
{
    const std::shared_ptr<Ort> ort = Ort::open();
    // Which library the program found: the run beside 1.17.3 sets this too.
    const QByteArray expected = qgetenv("TOLVI_EXPECT_ORT_VERSION");
    // Without the variable, any version passes.
    if (!expected.isEmpty()) {
        EXPECT_EQ(ort->version(), QString::fromUtf8(expected));
    }
    EXPECT_EQ(Ort::open(QStringLiteral("/nowhere/libonnxruntime.so")), ort) << "later calls ignore the path";
}

TEST(OrtBinding, RunsTheModelFromItsBytes)
{
    const auto session = sessionOf(QStringLiteral("main.onnx"));
    const QList<qint64> ids{0, 5, 6, 7, 75};
    const OrtOutputs out = session->run(inputsFor(ids, {0, 1, 0, 1, 0}));
    qint64 frames = 0;
    QList<qint64> expected;
    // The ids 0, 5, 6, 7 and 75 give 1, 2, 3, 4 and 4 frames: 14 in all, so 14 * 240 = 3360
    // samples.
    for (qint64 id : ids) {
        expected.append(framesOf(id));
        frames += framesOf(id);
    }
    EXPECT_EQ(out.durations, expected);
    ASSERT_EQ(out.audio.size(), frames * 240);
    float peak = 0;
    for (float s : out.audio)
        peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.5, 0.01) << "no stress id 2: the quiet amplitude";
    // A second run on the same session, with a secondary stress.
    const OrtOutputs loud = session->run(inputsFor({3}, {2}));
    EXPECT_EQ(loud.durations, QList<qint64>{4});
    EXPECT_EQ(loud.audio.size(), 4 * 240);
}

TEST(OrtBinding, SendsBothElementListsAs64BitIntegers)
{
    const auto session = sessionOf(QStringLiteral("main.onnx"));
    QList<OrtInput> inputs = inputsFor({1, 2}, {0, 0});
    // Floats that would give other durations, or fail, if they were sent.
    inputs[0].floats = QList<float>{3.0f, 3.0f};
    // Sent as id 3, the floats would give 4 and 4 frames; the ids 1 and 2 give 2 and 3.
    const OrtOutputs out = session->run(inputs);
    EXPECT_EQ(out.durations, (QList<qint64>{2, 3}));
}

TEST(OrtBinding, ModelsThatBreakTheContractFail)
{
    struct Case
    {
        const char *model;
        const char *expected; // the whole text, or empty for ONNX Runtime's own
    };
    const Case cases[] = {
        {"no-durations.onnx", ""},
        {"durations-int32.onnx", "OrtException: the model's output durations is not 64-bit integers"},
        {"other-input.onnx", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        // Opened outside failureOf: these models must load, and the broken contract shows only
        // when they run.
        const auto session = sessionOf(QString::fromLatin1(c.model));
        const QString failure = failureOf([&] { session->run(inputsFor({1, 2}, {0, 0})); });
        if (*c.expected) {
            EXPECT_EQ(failure, QString::fromUtf8(c.expected));
        } else {
            EXPECT_TRUE(failure.startsWith(u"OrtException: ")) << failure.toStdString();
            // The prefix takes 14 characters, so at least 7 more must follow it.
            EXPECT_GT(failure.size(), 20) << "ONNX Runtime's own message";
            EXPECT_FALSE(failure.contains(u"64-bit")) << failure.toStdString();
        }
        // A failed run leaves the session usable for a right one.
        if (QString::fromLatin1(c.model) == u"durations-int32.onnx") {
            // The same text again shows that the second run got as far as the output check and was
            // not turned away earlier.
            EXPECT_EQ(failureOf([&] { session->run(inputsFor({1, 2}, {0, 0})); }), failure);
        }
    }
}

TEST(OrtBinding, BytesThatAreNoModelFailWithOrtException)
{
    const QByteArray main = voiceModel(QStringLiteral("main.onnx"));
    EXPECT_TRUE(failureOf([] { sessionOf(QStringLiteral("garbage.bin")); }).startsWith(u"OrtException: "));
    EXPECT_TRUE(failureOf([] { Ort::open()->session(QByteArray(), 2); }).startsWith(u"OrtException: "));
    // The model cut at every 64th byte: each prefix loads or fails, never
    // worse, and a prefix that loads still runs or fails cleanly.
    for (qsizetype cut = 0; cut < main.size(); cut += 64) {
        SCOPED_TRACE(cut);
        // Cut 0 is an empty array, and the whole model is left out because cut stays below its
        // size. Loading and running may both fail, but only with OrtException; another type would
        // fail the test.
        try {
            const auto session = Ort::open()->session(main.left(cut), 1);
            try {
                session->run(inputsFor({1}, {0}));
            } catch (const OrtException &) {
            }
        } catch (const OrtException &e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
}

TEST(OrtBinding, AudioOfNotANumberOrOfNoSamplesComesBackAsItIs)
{
    const OrtOutputs nan = sessionOf(QStringLiteral("nan-audio.onnx"))->run(inputsFor({1}, {0}));
    // Id 1 gives 2 frames. A wrong size ends the test here, before index 10 is read.
    ASSERT_EQ(nan.audio.size(), 2 * 240);
    EXPECT_TRUE(std::isnan(nan.audio[10]));
    const OrtOutputs silent = sessionOf(QStringLiteral("silent.onnx"))->run(inputsFor({1, 2}, {0, 0}));
    EXPECT_TRUE(silent.audio.isEmpty());
    EXPECT_EQ(silent.durations, (QList<qint64>{0, 0}));
}

TEST(OrtBinding, InputsTheModelRefusesFailWithItsMessage)
{
    const auto session = sessionOf(QStringLiteral("main.onnx"));
    // The shape says three elements, the list holds two.
    QList<OrtInput> inputs = inputsFor({1, 2}, {0, 0});
    inputs[0].shape = {1, 3};
    EXPECT_TRUE(failureOf([&] { session->run(inputs); }).startsWith(u"OrtException: "));
    // An id outside the model's table.
    EXPECT_TRUE(failureOf([&] { session->run(inputsFor({100000}, {0})); }).startsWith(u"OrtException: "));
    // And the session still runs afterwards.
    EXPECT_EQ(session->run(inputsFor({1}, {0})).durations, QList<qint64>{2});
}

TEST(OrtBinding, AClosedSessionSaysSo)
{
    const auto session = sessionOf(QStringLiteral("main.onnx"));
    session->close();
    // close leaves the object in place, so run can still be called and answers with an exception.
    EXPECT_EQ(failureOf([&] { session->run(inputsFor({1}, {0})); }), u"OrtException: session closed");
}
