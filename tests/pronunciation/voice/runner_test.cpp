/*
 * Drives ZezuZezoModel with a scripted frontend and session, so that cutting, joining, limiting
 * and stopping are checked without a real model. Text is split into sentences, each becomes ids,
 * and the ids go to the session; a piece with too many ids or too long durations is cut by shorter
 * and tried again. The scripted classes give one id per code unit and, by default, one sample per
 * id, so text lengths, run sizes and sample counts can be compared directly. The session's list of
 * runs shows afterwards which pieces were read and in what order.
 */
#include "pronunciation/voice/zezuzezomodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace tolvi::pronunciation;
using namespace Qt::StringLiterals;

namespace {

// The sentence rules as they stand, and one symbol id per UTF-16 code unit;
// a piece that begins "Skip" cannot be pronounced.
class ScriptedFrontend : public ZezuZezoFrontend
{
public:
    // The qualified name is needed: inside the class a plain finished(text) would find this method
    // and call itself without end. The same holds for sentences and shorter.
    QString finished(const QString &text) override { return tolvi::pronunciation::finished(text); }
    QStringList sentences(const QString &text) override { return tolvi::pronunciation::sentences(text); }
    FrontendIds phonemize(const QString &text) override
    {
        if (text.startsWith(u"Skip"))
            throw NothingToSay(QStringLiteral("the text has nothing to pronounce"));
        FrontendIds ids;
        // One append per code unit keeps the number of ids equal to text.size(), which the
        // expected run sizes rest on. The remainder keeps each id below 64.
        for (QChar c : text) {
            ids.ids.append(c.unicode() % 64);
            ids.stress.append(0);
        }
        return ids;
    }
    QStringList shorter(const QString &text) override
    {
        ++shorterCalls;
        return tolvi::pronunciation::shorter(text);
    }
    int shorterCalls = 0;
};

// Durations of `perId` for each id; audio from `audioOf` (by default one
// sample per id, holding the run's number).
class ScriptedSession : public ModelSession
{
public:
    OrtOutputs run(const QList<OrtInput> &inputs) override
    {
        // ASSERT_EQ cannot stand here, because it returns nothing from a function that must return
        // a result. The reads below rely on the order of the inputs: ids at index 0, voice at
        // index 2.
        EXPECT_EQ(inputs.size(), 6);
        const QList<qint64> ids = *inputs[0].int64s;
        // Recorded before audioOf is asked, so run numbers start at 1.
        runs.append(ids.size());
        voices.append(inputs[2].int64s->value(0));
        OrtOutputs out;
        for (qsizetype i = 0; i < ids.size(); ++i)
            out.durations.append(perId);
        // Run 2 gives samples of 0.002, which tells whose audio was kept. Values this small stay
        // under the peak limit of 0.99 and come back unscaled.
        out.audio = audioOf ? audioOf(int(runs.size())) : QList<float>(ids.size(), float(runs.size()) / 1000);
        return out;
    }
    qint64 perId = 1;
    std::function<QList<float>(int)> audioOf;
    QList<qsizetype> runs; // the number of ids of each run
    QList<qint64> voices;
};

// The model is declared last because members are built in order and it takes the other two. The
// shared pointers let a test set up the session before a reading and look at its record
// afterwards.
struct Runner
{
    std::shared_ptr<ScriptedFrontend> frontend = std::make_shared<ScriptedFrontend>();
    std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>();
    ZezuZezoModel model{session, frontend};

    QList<float> speak(const QString &text, std::function<bool()> stopped = [] { return false; })
    {
        return model.speak(text, ZezuZezoVoice::f2, stopped);
    }
};

// The result has count * (word length + 1) - 1 characters, as join puts spaces only between words:
// 120 words of 4 letters give 599.
QString words(int count, const QString &word)
{
    QStringList w;
    for (int i = 0; i < count; ++i)
        w.append(word);
    return w.join(u' ');
}

QString tooLongFailure(Runner &r, const QString &text)
{
    try {
        r.speak(text);
    } catch (const TooLongToSay &e) {
        return e.text();
    }
    return QStringLiteral("no failure");
}

} // namespace

TEST(SentenceRules, Table)
{
    struct Case
    {
        QString rule;
        QString text;
        QStringList expected;
    };
    // A full stop is added only where closing punctuation is missing, and text of white space
    // alone comes back unchanged. Doubtful sentence ends, as after "p.m." or before a small
    // letter, stay joined. shorter cuts at clause marks first, then into halves of the words with
    // the larger half in front; a single word gives an empty list, which is how the runner learns
    // that it cannot cut further.
    const QList<Case> cases = {
        {u"finished"_s, u"Hello"_s, {u"Hello."_s}},
        {u"finished"_s, u"Hello,"_s, {u"Hello,"_s}},
        {u"finished"_s, u"Hi!\u201D"_s, {u"Hi!\u201D"_s}},
        {u"finished"_s, u"Hello \n\uFEFF"_s, {u"Hello."_s}},
        {u"finished"_s, u"(see below)"_s, {u"(see below)."_s}},
        {u"finished"_s, u"..."_s, {u"..."_s}},
        {u"finished"_s, u" \n"_s, {u" \n"_s}},
        {u"sentences"_s, u"Mr. Smith went home. He slept."_s, {u"Mr. Smith went home."_s, u"He slept."_s}},
        {u"sentences"_s, u"It ended at 5 p.m. Then it rained."_s, {u"It ended at 5 p.m. Then it rained."_s}},
        {u"sentences"_s, u"I said no. It hurt."_s, {u"I said no. It hurt."_s}},
        {u"sentences"_s, u"He ran. she followed."_s, {u"He ran. she followed."_s}},
        {u"sentences"_s, u"He said \u201CStop.\u201D Then he left."_s,
         {u"He said \u201CStop.\u201D Then he left."_s}},
        {u"sentences"_s, u"He said \"Stop.\" Then he left."_s, {u"He said \"Stop.\""_s, u"Then he left."_s}},
        {u"sentences"_s, u"Wait! \"Who?\" 3 men came."_s, {u"Wait!"_s, u"\"Who?\""_s, u"3 men came."_s}},
        {u"sentences"_s, u"  One\n\n  two. Three?  "_s, {u"One two."_s, u"Three?"_s}},
        {u"sentences"_s, u"..."_s, {}},
        {u"shorter"_s, u"one, two; three: four \u2014 five"_s,
         {u"one,"_s, u"two;"_s, u"three:"_s, u"four \u2014"_s, u"five"_s}},
        {u"shorter"_s, u"a b c d e"_s, {u"a b c"_s, u"d e"_s}},
        {u"shorter"_s, u"a b c d"_s, {u"a b"_s, u"c d"_s}},
        {u"shorter"_s, u"word"_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule.toStdString() + ": " + c.text.toStdString());
        // finished returns one string, so it is wrapped in a list to share the expected column
        // with the other two rules.
        if (c.rule == u"finished")
            EXPECT_EQ(QStringList{finished(c.text)}, c.expected);
        else if (c.rule == u"sentences")
            EXPECT_EQ(sentences(c.text), c.expected);
        else
            EXPECT_EQ(shorter(c.text), c.expected);
    }
}

TEST(ModelRunner, CutsAPieceOfTooManyIdsAtItsClausesAndAgain)
{
    Runner r;
    // Clauses of 300, 600 and 120 ids: the whole is over 500, and the second
    // clause is cut once more, into halves of its words.
    const QString text = QString(299, u'a') + u", "_s + words(120, u"bbbb"_s) + u"; "_s + words(24, u"cccc"_s) + u'.';
    const QList<float> samples = r.speak(text);
    ASSERT_FALSE(r.session->runs.isEmpty());
    for (qsizetype n : r.session->runs)
        EXPECT_LE(n, ZezuZezoModel::maxIds);
    // The second clause, 599 characters and its semicolon, splits into 60 words each: 60 * 5 - 1 =
    // 299 ids, and 300 with the semicolon. The text has 1022 characters, and the 3 spaces at the
    // cuts are not read, which leaves 1019.
    EXPECT_EQ(r.session->runs, (QList<qsizetype>{300, 299, 300, 120}));
    EXPECT_EQ(samples.size(), 300 + 299 + 300 + 120);
}

TEST(ModelRunner, DropsAudioOfTooLongDurationsAndReadsTheHalves)
{
    Runner r;
    r.session->perId = 10; // 400 ids: 4000 > 3000, each half 2000
    const QString text = words(80, u"abcd"_s) + u'.';
    const QList<float> samples = r.speak(text);
    ASSERT_EQ(r.session->runs.size(), 3);
    EXPECT_EQ(r.session->runs[0], text.size());
    // Only the halves' audio: runs 2 and 3.
    EXPECT_EQ(samples.size(), r.session->runs[1] + r.session->runs[2]);
    EXPECT_FLOAT_EQ(samples.first(), 2 / 1000.0f);
    EXPECT_FLOAT_EQ(samples.last(), 3 / 1000.0f);
}

TEST(ModelRunner, AWordThatCannotBeCutIsTooLongToSay)
{
    Runner r;
    EXPECT_EQ(tooLongFailure(r, QString(600, u'x')),
              u"TooLongToSay: one word is too long to speak: "_s + QString(40, u'x') + u""_s);
    // The 40 are UTF-16 code units, also when the last falls inside a pair.
    const QString pairs = QString(39, u'y') + QString::fromUcs4(U"\U0001F600") + QString(600, u'y');
    // The 39 letters and the first unit of the pair make 40, so the expected text ends in half a
    // character.
    EXPECT_EQ(tooLongFailure(r, pairs), u"TooLongToSay: one word is too long to speak: "_s + pairs.left(40));
    // Parts read before it are dropped: the failure ends the whole text.
    EXPECT_EQ(tooLongFailure(r, u"Fine words here. "_s + QString(600, u'z')).left(14), u"TooLongToSay: ");
}

TEST(ModelRunner, LimitsThePeakOfTheJoinedAudio)
{
    struct Case
    {
        QList<float> in;
        QList<float> out;
    };
    const float nan = std::nanf("");
    // In the first case the peak is 1.5, so the gain is 0.99 / 1.5 = 0.66 and the result 0.198,
    // -0.99, 0.495. A peak of just 0.99 changes nothing. A NaN neither counts as the peak nor
    // stops the other samples from being scaled.
    const QList<Case> cases = {
        {{0.3f, -1.5f, 0.75f}, {float(0.3 * 0.99 / 1.5), -0.99f, float(0.75 * 0.99 / 1.5)}},
        {{0.5f, -0.99f}, {0.5f, -0.99f}},
        {{nan, 1.5f}, {nan, 0.99f}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        QList<float> samples = c.in;
        ZezuZezoModel::limitPeak(samples);
        ASSERT_EQ(samples.size(), c.out.size());
        for (qsizetype i = 0; i < samples.size(); ++i) {
            if (std::isnan(c.out[i]))
                EXPECT_TRUE(std::isnan(samples[i]));
            else
                EXPECT_FLOAT_EQ(samples[i], c.out[i]);
        }
    }
    // In place: the list keeps its buffer.
    QList<float> loud{2.0f, -1.0f};
    // constData does not detach. The list must be the only owner of its buffer for this check: the
    // copies in the loop above share theirs with the table, so writing to them moves the samples
    // to a new one.
    const float *before = loud.constData();
    ZezuZezoModel::limitPeak(loud);
    EXPECT_EQ(loud.constData(), before);
}

TEST(ModelRunner, JoinsThePartsWithoutAGap)
{
    Runner r;
    r.session->audioOf = [](int run) { return QList<float>{float(run), float(run) + 0.5f}; };
    const QList<float> samples = r.speak(u"One. Skip this. Two."_s);
    // The unreadable sentence is passed over; the audio peaks at 2.5 and is
    // limited.
    const double gain = 0.99 / 2.5;
    // One gain of 0.396 covers the joined audio: 1, 1.5, 2, 2.5 become 0.396, 0.594, 0.792, 0.99.
    // Limiting each part alone would raise the first to 0.66 and 0.99. The comparison is exact, so
    // the products are formed as double and narrowed last.
    EXPECT_EQ(samples, (QList<float>{float(1 * gain), float(1.5 * gain), float(2 * gain), float(2.5 * gain)}));
    EXPECT_EQ(ZezuZezoModel::join({{1, 2}, {}, {3}}), (QList<float>{1, 2, 3}));
}

TEST(ModelRunner, NothingReadableIsNothingToSayUnlessStopped)
{
    Runner r;
    try {
        r.speak(u"..."_s);
        FAIL() << "no failure";
    } catch (const NothingToSay &e) {
        EXPECT_EQ(e.text(), u"NothingToSay: nothing in the text could be read: zezu-zezo only reads English for now");
    }
    // The stop is asked before the sentence is read, so the result is empty audio and not a
    // failure.
    EXPECT_TRUE(r.speak(u"Skip it."_s, [] { return true; }).isEmpty());
    EXPECT_TRUE(r.session->runs.isEmpty());
}

TEST(ModelRunner, AStopTestedBeforeEachSentenceEndsTheReading)
{
    Runner r;
    // The first question gets 1 > 1, false, and the second 2 > 1, true. A second question before
    // the first run would leave no run at all. "One." gives the 4 samples.
    int asked = 0;
    // Go on for the first sentence only.
    const QList<float> samples = r.speak(u"One. Two. Three."_s, [&] { return ++asked > 1; });
    EXPECT_EQ(r.session->runs.size(), 1);
    EXPECT_EQ(samples.size(), 4);
}

TEST(ModelRunner, StopwatchesAddUpAndAreNeverReset)
{
    Runner r;
    r.speak(u"Hello there."_s);
    const qint64 front = r.model.frontendMicroseconds();
    const qint64 model = r.model.modelMicroseconds();
    EXPECT_GE(front, 0);
    // These 10,000 characters need many cuts, enough work for the frontend's time to grow by a
    // measurable amount. The scripted session may take less than a microsecond, so its time is
    // only required not to fall.
    r.speak(words(2000, u"word"_s) + u'.');
    EXPECT_GT(r.model.frontendMicroseconds(), front);
    EXPECT_GE(r.model.modelMicroseconds(), model);
}

TEST(ModelRunner, ALongParagraphWithoutAFullStopIsCutInLogarithmicDepth)
{
    Runner r;
    const QString paragraph = words(10000, u"word"_s).left(50000);
    const QList<float> samples = r.speak(paragraph);
    // Every character but the breaks between pieces is read, in runs of at
    // most 500 ids.
    qsizetype ids = 0;
    for (qsizetype n : r.session->runs) {
        EXPECT_LE(n, 500);
        ids += n;
    }
    // Seven halvings bring 10,000 words down to 128 pieces of 78 or 79 words, at most about 395
    // ids each. Only the 127 spaces between them are lost, so some 49,870 ids remain.
    EXPECT_GT(ids, 49000);
    // Halving 50,000 characters down to 500 takes about 2 * 128 cuts.
    EXPECT_LT(r.frontend->shorterCalls, 300);
    // One word of 2,000 letters in it cannot be cut.
    Runner withWord;
    // The long word is number 5,001 of 10,001. Whichever piece holds it stays over 500 ids, so the
    // cutting goes on until the word stands alone and shorter has nothing to give.
    const QString text = words(5000, u"word"_s) + u' ' + QString(2000, u'q') + u' ' + words(5000, u"word"_s);
    EXPECT_EQ(tooLongFailure(withWord, text), u"TooLongToSay: one word is too long to speak: "_s + QString(40, u'q'));
}
