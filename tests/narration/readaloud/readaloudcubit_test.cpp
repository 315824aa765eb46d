/*
 * Runs whole readings of ReadAloudCubit on a fake clock and compares what happened, and when, with
 * an expected log. Reader joins the holder to three recording speech services and a scripted audio
 * source; these write to one Log together with the listeners on the states and the reading mark,
 * so the order between them can be checked. A group of text is looked for as a stored take, then
 * as one being made, and otherwise spoken live; tests choose the path by what they put in the
 * audio source. Later tests stop, close, break or destroy the holder at chosen moments.
 */
#include "narration/readaloudcubit.h"

#include "narration/pageops.h"

#include "common/fakeclock.h"
#include "editor/attributions.h"
#include "editor/editorops.h"
#include "editor/systemrequests.h"
#include "voices/ttsservice.h"

#include <QElapsedTimer>
#include <QHash>

#include <gtest/gtest.h>

#include <stdexcept>

// Lines in failure messages as text.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using narration::Narration;
using narration::ReadAloudCubit;
using narration::ReadAloudParty;
using narration::ReadAloudState;
using voices::VoiceAudio;

namespace {

// One time-stamped line per thing the holder did or made happen, in order:
// what the services and the stored audio were asked, the reading mark and
// the published states.
struct Log
{
    FakeClock &clock;
    QStringList lines;

    // The clock counts microseconds; dividing by 1000 stamps the line in milliseconds.
    void add(const QString &line) { lines.append(u"%1 %2"_s.arg(clock.monotonicMicros() / 1000).arg(line)); }
};

std::chrono::microseconds ms(qint64 n)
{
    return std::chrono::milliseconds(n);
}

voices::TtsProgress progressOf(bool waiting)
{
    voices::TtsProgress p;
    p.waiting = waiting;
    return p;
}

// How one speak goes: its length, its progress events (time, waiting) and
// whether it fails at its end.
struct Speech
{
    // Not shortened by the rate: a live piece takes this long at any speed, which is why pieces in
    // the expected logs start a second apart even at x3.
    qint64 ms = 1000;
    // Times count from the start of the speak. They must rise and stay within "ms", because each
    // wait is the difference to the one before.
    QList<std::pair<qint64, bool>> progress;
    bool fails = false;
};

// Logs each call and lets time pass on the fake clock instead of making sound. Its progress
// broadcast is real, so tests can also count the listeners left on it.
class RecordingTts : public voices::TtsService
{
public:
    RecordingTts(QString name, Log &log) : m_name(std::move(name)), m_log(log) {}

    // Chooses how a text is spoken; when unset, a piece takes one second, sends no progress and
    // succeeds.
    std::function<Speech(const QString &)> script;
    bool stopFails = false;

    QCoro::Task<void> speak(QString text, double rate) override
    {
        m_log.add(line(u"speak", text, rate));
        const Speech s = script ? script(text) : Speech();
        qint64 at = 0;
        for (const auto &[t, waiting] : s.progress) {
            auto pause = m_log.clock.sleep(ms(t - at));
            co_await pause;
            at = t;
            m_progress.send(progressOf(waiting));
        }
        // Waits out what is left after the last progress event: with events at 100 and 400 in a
        // speech of 1000, another 600. A failure is thrown only after that, at the full length.
        auto rest = m_log.clock.sleep(ms(s.ms - at));
        co_await rest;
        if (s.fails)
            throw std::runtime_error("engine failed");
    }
    void prepare(const QString &text) override { m_log.add(m_name + u" prepare "_s + text); }
    // Does not cut short a speak() under way, whose sleep runs to its end. That is why "live off"
    // can come well after the stop in the expected logs.
    QCoro::Task<void> stop() override
    {
        // Logged before the throw, so a stop that fails still shows as having been asked for.
        m_log.add(m_name + u" stop"_s);
        if (stopFails)
            throw std::runtime_error("stop failed");
        co_return;
    }
    data::Broadcast<voices::TtsProgress> &progress() override { return m_progress; }

private:
    QString line(const char16_t *what, const QString &text, double rate) const
    {
        return u"%1 %2 %3 x%4"_s.arg(m_name, QString::fromUtf16(what), text).arg(rate);
    }

    QString m_name;
    Log &m_log;
    data::Broadcast<voices::TtsProgress> m_progress;
};

// A take of `seconds` at 100 samples a second.
VoiceAudio take(double seconds)
{
    // The samples are silent and only their number matters: 2.5 s gives 250, the figure in the
    // "play 250" lines.
    return VoiceAudio(QList<float>(qsizetype(seconds * 100), 0.f), 100);
}

QString voiceText(const std::optional<QString> &voice)
{
    return voice ? *voice : u"-"_s;
}

// Stored takes by group text; takes being made by group text, with the time
// they take to come (none coming: given up after that time). A take plays
// for its length divided by the rate.
class ScriptedAudio : public narration::RenderedAudio
{
public:
    explicit ScriptedAudio(Log &log) : m_log(log) {}

    QHash<QString, VoiceAudio> stored;
    QHash<QString, std::pair<qint64, std::optional<VoiceAudio>>> making;
    // Saves storing a take for each text of a long document. Left empty, it makes find() answer
    // that nothing is stored, which sends the holder on to rendering().
    std::optional<VoiceAudio> everyText; // a take for any text not stored
    // The step that throws, and after how long for play.
    QString failing;
    qint64 playFailsAfter = 0;

    QCoro::Task<std::optional<VoiceAudio>> find(QString text, std::optional<QString> voice) override
    {
        m_log.add(u"find %1 @%2"_s.arg(text, voiceText(voice)));
        if (failing == u"find")
            throw std::runtime_error("find failed");
        const auto it = stored.constFind(text);
        if (it == stored.cend())
            co_return everyText;
        co_return *it;
    }
    QCoro::Task<std::optional<VoiceAudio>> rendering(QString text, std::optional<QString>) override
    {
        m_log.add(u"rendering "_s + text);
        if (failing == u"rendering")
            throw std::runtime_error("rendering failed");
        // With no entry the answer comes without a wait, so "rendering" and the first line of live
        // speech carry the same time.
        const auto it = making.constFind(text);
        if (it == making.cend())
            co_return std::nullopt;
        // Copied out before the wait, so nothing after it depends on an iterator into a hash that
        // may have changed meanwhile.
        const std::optional<VoiceAudio> result = it->second;
        auto wait = m_log.clock.sleep(ms(it->first));
        co_await wait;
        co_return result;
    }
    QCoro::Task<void> play(VoiceAudio audio, double rate) override
    {
        m_log.add(u"play %1 x%2"_s.arg(audio.samples().size()).arg(rate));
        // At 100 samples a second one sample lasts 10 ms: 250 samples take 2500 ms at rate 1 and
        // 1250 ms at rate 2. A failing play ends after playFailsAfter instead, whatever the take's
        // length.
        const bool fails = failing == u"play";
        auto playing =
            m_log.clock.sleep(ms(fails ? playFailsAfter : std::llround(audio.samples().size() * 10 / rate)));
        co_await playing;
        if (fails)
            throw std::runtime_error("output failed");
    }
    // Leaves a play() under way to finish its sleep, so a holder that has stopped must take no
    // notice when that play returns.
    QCoro::Task<void> stop() override
    {
        m_log.add(u"audio stop"_s);
        co_return;
    }
    // Tests that give no document id expect no such line in the log.
    void readingAt(const QString &docId, const QString &nodeId) override
    {
        m_log.add(u"at %1 %2"_s.arg(docId, nodeId));
    }
    void liveStarting() override { m_log.add(u"live on"_s); }
    void liveEnded() override { m_log.add(u"live off"_s); }
    void readingStopped() override { m_log.add(u"reading stopped"_s); }

private:
    Log &m_log;
};

struct Para
{
    QString id;
    QString text;
};

struct Spoken
{
    QString para;
    QString part;
    QString who;
};

const QString separator = u"* * *"_s;

// Builds the page the way stored text is built, through pageOps. A mark is given by its words and
// lands on their first occurrence in the paragraph, and the paragraph named must be in the list.
// In the scene below the second quote of p2 is found at 19 and ends at 24.
std::shared_ptr<editor::EditorOps> document(const QList<Para> &paras, const QList<Spoken> &speakers = {})
{
    QList<format::Paragraph> list;
    for (const Para &p : paras)
        list.append(format::Paragraph(p.id, {format::Run(p.text)}));
    QList<data::SpeakerSpan> spans;
    for (const Spoken &s : speakers) {
        const auto para = std::find_if(paras.begin(), paras.end(), [&s](const Para &p) { return p.id == s.para; });
        const int start = int(para->text.indexOf(s.part));
        // indexOf gives -1 for words that are not there; without this check a misspelt part would
        // quietly become a wrong mark.
        EXPECT_GE(start, 0) << s.part.toStdString();
        spans.append({s.para, start, start + int(s.part.size()), s.who});
    }
    return narration::pageOps(format::DocumentText(list), separator, spans, {});
}

// A narrator paragraph of two sentences, then Kit and Sam speaking, each
// quote tagged by the narrator, then a closing line.
const QList<Para> scene{
    {u"p1"_s, u"It was late. Kit came in."_s},
    {u"p2"_s, u"\u201CHello,\u201D said Kit. \u201CHi,\u201D said Sam."_s},
    {u"p3"_s, u"Sam nodded."_s},
};
const QList<Spoken> sceneSpeakers{
    {u"p2"_s, u"\u201CHello,\u201D"_s, u"kit"_s},
    {u"p2"_s, u"\u201CHi,\u201D"_s, u"sam"_s},
};

// These ids are what the "find" lines show after the @ sign. The engines are left at their
// defaults.
Narration sceneNarration()
{
    Narration n;
    n.narratorVoice = u"narrv"_s;
    n.voices = {{u"kit"_s, u"kitv"_s}, {u"sam"_s, u"samv"_s}};
    return n;
}

// The speaker, the waiting flag and a rate other than 1 are written only when set, so a plain
// "state play 0/5" also says that none of them is. The title is left out; tests check it
// separately.
QString stateLine(const ReadAloudState &s)
{
    QString line = u"state %1 %2/%3"_s.arg(s.playing ? u"play"_s : u"idle"_s).arg(s.index).arg(s.total);
    if (s.speaking)
        line += u" who="_s + *s.speaking;
    if (s.waiting)
        line += u" waiting"_s;
    if (s.rate != 1.0)
        line += u" x%1"_s.arg(s.rate);
    return line;
}

// Gives the first stretch that carries the reading mark. The span's end is the last marked
// character, so one is added: "It was late." is marked on 0 to 11 and logged as 0-12.
QString markLine(const editor::EditorOps &ops)
{
    for (const editor::kit::Node &node : ops.document().nodes()) {
        // An empty node is passed over because its last offset would be -1.
        if (!node.holdsText() || node.text.isEmpty())
            continue;
        const auto spans = node.text.spansOf(editor::readingAttribution(), 0, node.text.length() - 1);
        if (!spans.isEmpty())
            return u"mark %1 %2-%3"_s.arg(node.id).arg(spans.first().start).arg(spans.first().end + 1);
    }
    return u"mark none"_s;
}

struct Outcome
{
    bool done = false;
    QString failure;
};

// Awaits the task and keeps its result. An exception is turned into text here, since no caller
// awaits this coroutine and it would otherwise be lost. "done" is set on both ways out, so a test
// can tell a reading that failed from one that hangs.
QCoro::Task<void> track(QCoro::Task<void> task, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await task;
    } catch (const std::exception &e) {
        outcome->failure = QString::fromUtf8(e.what());
    }
    outcome->done = true;
}

// The task runs up to its first wait before this returns, so the lines stamped 0 are already in
// the log. The tracking task is dropped on purpose: a QCoro task goes on without its handle, and
// the shared outcome stays valid for both sides.
std::shared_ptr<Outcome> started(QCoro::Task<void> task)
{
    auto outcome = std::make_shared<Outcome>();
    track(std::move(task), outcome);
    return outcome;
}

// The holder over a narrator and two character services, each logging into
// one log, with the mark and the states logged too.
struct Reader
{
    // The order of the members matters. The log refers to the clock, and the services and the
    // audio refer to the log; the holder is given references to all of these. Declared after them,
    // it is destroyed before them.
    FakeClock clock;
    Log log{clock, {}};
    RecordingTts narrator{u"narr"_s, log};
    RecordingTts kit{u"kit"_s, log};
    RecordingTts sam{u"sam"_s, log};
    ScriptedAudio audio{log};
    std::optional<Narration> narration = sceneNarration();
    // How long the narration takes to load; 0 answers without a wait.
    qint64 narrationTakes = 0;
    // Runs parallel to listenerKeys: the key at index i belongs to the document at index i.
    QList<std::shared_ptr<editor::EditorOps>> watched;
    std::vector<int> listenerKeys;
    // The source copies the narration before it waits, so a later change or the end of the Reader
    // cannot reach into a load under way. The empty braces leave out the pronunciation loader. A
    // speaker other than Kit or Sam has no service of its own here.
    ReadAloudCubit cubit{narrator,
                         [this](QString) -> QCoro::Task<std::optional<Narration>> {
                             const std::optional<Narration> copy = narration; // a member would be moved from
                             if (narrationTakes > 0) {
                                 auto loading = clock.sleep(ms(narrationTakes));
                                 co_await loading;
                             }
                             co_return copy;
                         },
                         {},
                         audio,
                         [this](const QString &id) -> voices::TtsService * {
                             if (id == u"kit")
                                 return &kit;
                             if (id == u"sam")
                                 return &sam;
                             return nullptr;
                         },
                         1.0,
                         &clock};
    // Declared after the holder, so the subscription ends before the holder does.
    Subscription states = cubit.listen([this](const ReadAloudState &s) { log.add(stateLine(s)); });

    // The listeners capture this Reader, while a document can be held by others for longer, so
    // they are taken off before the Reader goes.
    ~Reader()
    {
        for (qsizetype i = 0; i < watched.size(); ++i)
            watched.at(i)->editor().removeListener(listenerKeys.at(size_t(i)));
    }

    std::shared_ptr<editor::EditorOps> watch(std::shared_ptr<editor::EditorOps> ops)
    {
        // The listener takes the plain pointer. A shared one would make the editor own a listener
        // that owns the editor, and neither would ever be freed.
        editor::EditorOps *raw = ops.get();
        listenerKeys.push_back(ops->editor().addListener([this, raw](const auto &) { log.add(markLine(*raw)); }));
        watched.append(ops);
        return ops;
    }

    // The keys are group texts as the holder asks for them: both sentences of p1 form one group,
    // and the quote "Hello," is asked for as "Hello", without its comma and quotation marks.
    void storeAll(double seconds)
    {
        for (const QString &text : {u"It was late. Kit came in."_s, u"Hello"_s, u"said Kit."_s, u"Hi"_s,
                                    u"said Sam."_s, u"Sam nodded."_s})
            audio.stored.insert(text, take(seconds));
    }

    // Returns the whole log, not just the lines of this task. The clock always moves the full
    // time, so a second run starts at 60000. A task that still waits after that fails the test.
    QStringList run(QCoro::Task<void> task, qint64 forMs = 60'000)
    {
        const auto outcome = started(std::move(task));
        clock.advance(ms(forMs));
        EXPECT_TRUE(outcome->done);
        EXPECT_EQ(outcome->failure, QString());
        return log.lines;
    }
};

void expectLines(const QStringList &actual, const QStringList &expected)
{
    EXPECT_EQ(actual, expected) << "actual:\n" << actual.join(u'\n').toStdString();
}

// withPlaying(false) drops the speaker and the waiting flag and keeps the rate, index and total,
// so the stopped state equals a fresh one with the same numbers. The speaker survives a change of
// index but is cleared by an explicit null.
TEST(ReadAloudState, StoppingClearsTheSpeakerAndWaitingAndOnlyAGivenSpeakerIsReplaced)
{
    const ReadAloudState initial = ReadAloudState::initial(1.5);
    EXPECT_EQ(initial, ReadAloudState().withRate(1.5));
    EXPECT_FALSE(initial.playing);
    EXPECT_FALSE(initial.title);

    const ReadAloudState reading =
        initial.withPlaying(true).withSpeaking(u"kit"_s).withWaiting(true).withIndex(3).withTotal(9);
    EXPECT_EQ(reading.withIndex(4).speaking, u"kit"_s);
    EXPECT_EQ(reading.withSpeaking(std::nullopt).speaking, std::nullopt);
    const ReadAloudState stopped = reading.withPlaying(false);
    EXPECT_EQ(stopped, initial.withIndex(3).withTotal(9));
    EXPECT_NE(reading, reading.withRate(2.0));
}

// Two parties count as one when they would sound alike: Kit and Sam share "v1" although their ids
// and services differ, and Ann equals the narrator because both use service "one" without a voice.
// The hashes have to agree too, or a hashed container would keep equal parties apart.
TEST(ReadAloudParty, IsTheVoiceIdOrWithoutOneTheService)
{
    FakeClock clock;
    Log log{clock, {}};
    RecordingTts one(u"one"_s, log);
    RecordingTts two(u"two"_s, log);
    const ReadAloudParty kit{u"kit"_s, &one, u"v1"_s};
    const ReadAloudParty sam{u"sam"_s, &two, u"v1"_s};
    const ReadAloudParty narrator{std::nullopt, &one, std::nullopt};
    const ReadAloudParty ann{u"ann"_s, &one, std::nullopt};
    const ReadAloudParty bo{u"bo"_s, &two, std::nullopt};
    EXPECT_EQ(kit, sam);
    EXPECT_EQ(qHash(kit), qHash(sam));
    EXPECT_EQ(narrator, ann);
    EXPECT_EQ(qHash(narrator), qHash(ann));
    EXPECT_NE(ann, bo);
    EXPECT_NE(kit, ann); // a voice id never equals a service
    EXPECT_NE(kit, (ReadAloudParty{u"kit"_s, &one, u"v2"_s}));
}

// The times add up from takes and pauses: 2500 + 700 = 3200, then 1000 + 150 = 4350, 1000 + 350 =
// 5700, 1000 + 150 = 6850, 1000 + 700 = 8550 and 1000 + 1500 = 11050. The total counts the five
// sentences, not the six groups, so at 4350 and 6850 the speaker changes while the index and the
// mark stay.
TEST(ReadAloudCubit, StoredTakesMoveTheMarkByTheirShareOfTheTakeAndPauseAfterEachGroup)
{
    Reader r;
    r.storeAll(1.0);
    // Replaces the take of one second that storeAll gave this group, so that it differs in length
    // from the others.
    r.audio.stored.insert(u"It was late. Kit came in."_s, take(2.5));
    const auto ops = r.watch(document(scene, sceneSpeakers));
    const QStringList lines = r.run(r.cubit.playDocument(ops, u"doc1"_s, u"Chapter"_s, false));
    expectLines(lines, {
                           u"0 state play 0/5"_s,
                           u"0 at doc1 p1"_s,
                           u"0 find It was late. Kit came in. @narrv"_s,
                           u"0 mark p1 0-12"_s,
                           u"0 play 250 x1"_s,
                           // "It was late. " is 13 of the group's 25 characters of 2.5 s.
                           u"1300 mark p1 13-25"_s,
                           u"1300 state play 1/5"_s,
                           // 2.5 s of take, then 0.7 s before the next paragraph.
                           u"3200 at doc1 p2"_s,
                           u"3200 find Hello @kitv"_s,
                           u"3200 state play 1/5 who=kit"_s,
                           u"3200 mark p2 0-18"_s,
                           u"3200 state play 2/5 who=kit"_s,
                           u"3200 play 100 x1"_s,
                           // 0.15 s before another voice in the same sentence.
                           u"4350 at doc1 p2"_s,
                           u"4350 find said Kit. @narrv"_s,
                           u"4350 state play 2/5"_s,
                           u"4350 play 100 x1"_s,
                           // 0.35 s before the next sentence.
                           u"5700 at doc1 p2"_s,
                           u"5700 find Hi @samv"_s,
                           u"5700 state play 2/5 who=sam"_s,
                           u"5700 mark p2 19-34"_s,
                           u"5700 state play 3/5 who=sam"_s,
                           u"5700 play 100 x1"_s,
                           u"6850 at doc1 p2"_s,
                           u"6850 find said Sam. @narrv"_s,
                           u"6850 state play 3/5"_s,
                           u"6850 play 100 x1"_s,
                           u"8550 at doc1 p3"_s,
                           u"8550 find Sam nodded. @narrv"_s,
                           u"8550 mark p3 0-11"_s,
                           u"8550 state play 4/5"_s,
                           u"8550 play 100 x1"_s,
                           // 1.5 s after the last group, then the end.
                           u"11050 reading stopped"_s,
                           u"11050 mark none"_s,
                           u"11050 state idle 5/5"_s,
                       });
    EXPECT_EQ(r.cubit.state().title, u"Chapter"_s);
    // A timer left here would mean that a sentence timer or a pause outlived the reading.
    EXPECT_EQ(r.clock.pendingTimers(), 0);
}

// A live group is spoken sentence by sentence. As a piece starts, the next one is prepared through
// the service that will speak it, so Kit's service is told about "Hello" while the narrator still
// reads; the last piece prepares nothing. The index is published before the new speaker here, the
// other way round from a stored take.
TEST(ReadAloudCubit, WithoutTakesSpeaksEachPieceLiveThroughItsPartyAndPreparesTheNext)
{
    Reader r;
    // Kit is busy from 100 to 400 ms into the piece. Since "Hello" starts at 2000, the waiting
    // flag goes up at 2100 and down at 2400.
    r.kit.script = [](const QString &) {
        Speech s;
        s.progress = {{100, true}, {400, false}};
        return s;
    };
    // Still waiting when the piece ends: the holder clears the flag itself.
    r.sam.script = [](const QString &) {
        Speech s;
        s.progress = {{500, true}};
        return s;
    };
    const auto ops = r.watch(document(scene, sceneSpeakers));
    const QStringList lines = r.run(r.cubit.playDocument(ops, u"doc1"_s, u"Chapter"_s, false));
    expectLines(lines, {
                           u"0 state play 0/5"_s,
                           u"0 at doc1 p1"_s,
                           u"0 find It was late. Kit came in. @narrv"_s,
                           u"0 state play 0/5 waiting"_s,
                           u"0 rendering It was late. Kit came in."_s,
                           u"0 state play 0/5"_s,
                           u"0 live on"_s,
                           u"0 mark p1 0-12"_s,
                           u"0 narr prepare Kit came in."_s,
                           u"0 narr speak It was late. x1"_s,
                           u"1000 mark p1 13-25"_s,
                           u"1000 state play 1/5"_s,
                           u"1000 kit prepare Hello"_s,
                           u"1000 narr speak Kit came in. x1"_s,
                           // No pause after a group read live.
                           u"2000 live off"_s,
                           u"2000 at doc1 p2"_s,
                           u"2000 find Hello @kitv"_s,
                           u"2000 state play 1/5 waiting"_s,
                           u"2000 rendering Hello"_s,
                           u"2000 state play 1/5"_s,
                           u"2000 live on"_s,
                           u"2000 mark p2 0-18"_s,
                           u"2000 state play 2/5"_s,
                           u"2000 state play 2/5 who=kit"_s,
                           u"2000 narr prepare said Kit."_s,
                           u"2000 kit speak Hello x1"_s,
                           u"2100 state play 2/5 who=kit waiting"_s,
                           u"2400 state play 2/5 who=kit"_s,
                           u"3000 live off"_s,
                           u"3000 at doc1 p2"_s,
                           u"3000 find said Kit. @narrv"_s,
                           u"3000 state play 2/5 who=kit waiting"_s,
                           u"3000 rendering said Kit."_s,
                           u"3000 state play 2/5 who=kit"_s,
                           u"3000 live on"_s,
                           u"3000 state play 2/5"_s,
                           u"3000 sam prepare Hi"_s,
                           u"3000 narr speak said Kit. x1"_s,
                           u"4000 live off"_s,
                           u"4000 at doc1 p2"_s,
                           u"4000 find Hi @samv"_s,
                           u"4000 state play 2/5 waiting"_s,
                           u"4000 rendering Hi"_s,
                           u"4000 state play 2/5"_s,
                           u"4000 live on"_s,
                           u"4000 mark p2 19-34"_s,
                           u"4000 state play 3/5"_s,
                           u"4000 state play 3/5 who=sam"_s,
                           u"4000 narr prepare said Sam."_s,
                           u"4000 sam speak Hi x1"_s,
                           u"4500 state play 3/5 who=sam waiting"_s,
                           u"5000 state play 3/5 who=sam"_s,
                           u"5000 live off"_s,
                           u"5000 at doc1 p2"_s,
                           u"5000 find said Sam. @narrv"_s,
                           u"5000 state play 3/5 who=sam waiting"_s,
                           u"5000 rendering said Sam."_s,
                           u"5000 state play 3/5 who=sam"_s,
                           u"5000 live on"_s,
                           u"5000 state play 3/5"_s,
                           u"5000 narr prepare Sam nodded."_s,
                           u"5000 narr speak said Sam. x1"_s,
                           u"6000 live off"_s,
                           u"6000 at doc1 p3"_s,
                           u"6000 find Sam nodded. @narrv"_s,
                           u"6000 state play 3/5 waiting"_s,
                           u"6000 rendering Sam nodded."_s,
                           u"6000 state play 3/5"_s,
                           u"6000 live on"_s,
                           u"6000 mark p3 0-11"_s,
                           u"6000 state play 4/5"_s,
                           u"6000 narr speak Sam nodded. x1"_s,
                           u"7000 live off"_s,
                           u"7000 reading stopped"_s,
                           u"7000 mark none"_s,
                           u"7000 state idle 5/5"_s,
                       });
    // The holder listens to a service's progress while that service speaks; a listener left over
    // would let a later event change the state after the reading.
    for (RecordingTts *service : {&r.narrator, &r.kit, &r.sam})
        EXPECT_EQ(service->progress().listenerCount(), 0);
}

// The stored group runs 1000 ms and is followed by the 700 ms before a new paragraph, so the live
// one starts at 1700. It ends at 2700 without the closing pause that a take gets. "live on" comes
// only once rendering() has come back empty.
TEST(ReadAloudCubit, AStoredGroupThenALiveOneBracketsOnlyTheLiveOneAsLive)
{
    Reader r;
    r.audio.stored.insert(u"It was late."_s, take(1.0));
    const auto ops = r.watch(document({{u"p1"_s, u"It was late."_s}, {u"p2"_s, u"Sam nodded."_s}}));
    const QStringList lines = r.run(r.cubit.playDocument(ops, QString(), u"Chapter"_s, false));
    expectLines(lines, {
                           u"0 state play 0/2"_s,
                           u"0 find It was late. @narrv"_s,
                           u"0 mark p1 0-12"_s,
                           u"0 play 100 x1"_s,
                           u"1700 find Sam nodded. @narrv"_s,
                           u"1700 state play 0/2 waiting"_s,
                           u"1700 rendering Sam nodded."_s,
                           u"1700 state play 0/2"_s,
                           u"1700 live on"_s,
                           u"1700 mark p2 0-11"_s,
                           u"1700 state play 1/2"_s,
                           u"1700 narr speak Sam nodded. x1"_s,
                           u"2700 live off"_s,
                           u"2700 reading stopped"_s,
                           u"2700 mark none"_s,
                           u"2700 state idle 2/2"_s,
                       });
}

// "made" is what rendering() gives after comesAfter, null when the take was given up. stopAt is
// the moment of a stop, null for none.
struct WaitCase
{
    const char *name;
    qint64 comesAfter;
    std::optional<VoiceAudio> made;
    std::optional<qint64> stopAt;
    QStringList expected;
};

// Made after 2 s, the take plays for 1000 ms and the closing pause adds 1500: 4500. Given up after
// 5 s, the text is spoken for 1000 ms with no pause: 6000. Stopped at 1000, the reading must stay
// quiet when the take does come at 2000. The waiting flag is down at the end in each case.
TEST(ReadAloudCubit, WaitsForATakeBeingMadeThenPlaysItOrSpeaksLiveOrEndsOnAStop)
{
    const WaitCase cases[] = {
        {"made after 2 s",
         2000,
         take(1.0),
         std::nullopt,
         {u"0 state play 0/1 waiting"_s, u"0 rendering Sam nodded."_s, u"2000 state play 0/1"_s,
          u"2000 mark p1 0-11"_s, u"2000 play 100 x1"_s, u"4500 reading stopped"_s, u"4500 mark none"_s,
          u"4500 state idle 1/1"_s}},
        {"none after 5 s",
         5000,
         std::nullopt,
         std::nullopt,
         {u"0 state play 0/1 waiting"_s, u"0 rendering Sam nodded."_s, u"5000 state play 0/1"_s, u"5000 live on"_s,
          u"5000 mark p1 0-11"_s, u"5000 narr speak Sam nodded. x1"_s, u"6000 live off"_s,
          u"6000 reading stopped"_s, u"6000 mark none"_s, u"6000 state idle 1/1"_s}},
        {"stopped while waiting",
         2000,
         take(1.0),
         1000,
         {u"0 state play 0/1 waiting"_s, u"0 rendering Sam nodded."_s, u"1000 state idle 0/1"_s,
          u"1000 narr stop"_s, u"1000 audio stop"_s, u"1000 reading stopped"_s}},
    };
    for (const WaitCase &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        r.audio.making.insert(u"Sam nodded."_s, {c.comesAfter, c.made});
        const auto ops = r.watch(document({{u"p1"_s, u"Sam nodded."_s}}));
        const auto reading = started(r.cubit.playDocument(ops, QString(), u"Chapter"_s, false));
        std::shared_ptr<Outcome> stopping;
        if (c.stopAt) {
            r.clock.advance(ms(*c.stopAt));
            stopping = started(r.cubit.stop(ops));
        }
        r.clock.advance(ms(20'000));
        EXPECT_TRUE(reading->done);
        EXPECT_EQ(reading->failure, QString());
        QStringList lines = r.log.lines.mid(2); // the start and the find
        expectLines(lines, c.expected);
        EXPECT_FALSE(r.cubit.state().waiting);
        EXPECT_EQ(markLine(*ops), u"mark none"_s);
        EXPECT_EQ(r.clock.pendingTimers(), 0);
    }
}

// "from" is an index into the log, not a time. Taken just before an action, it cuts the log down
// to what came after it. Without "containing" the lines are not filtered.
QStringList linesAfter(const QStringList &lines, qsizetype from, const QString &containing = {})
{
    QStringList out;
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (containing.isEmpty() || lines.at(i).contains(containing))
            out.append(lines.at(i));
    }
    return out;
}

TEST(ReadAloudCubit, TheRateIsClampedAndAChangeAppliesFromTheNextTimerTakePieceOrPause)
{
    // The range is 1.0 to 3.0 with both ends allowed; values outside are moved to the nearer end.
    const std::pair<double, double> clamps[] = {{0.5, 1.0}, {4.0, 3.0}, {1.5, 1.5}, {1.0, 1.0}, {3.0, 3.0}};
    for (const auto &[given, kept] : clamps) {
        Reader r;
        r.cubit.setRate(given);
        EXPECT_EQ(r.cubit.state().rate, kept) << given;
    }

    Reader r;
    r.audio.stored.insert(u"It was late. Kit came in."_s, take(2.5));
    const auto ops = r.watch(document({scene.at(0), {u"p2"_s, u"Sam nodded."_s}}));
    r.cubit.setRate(2.0);
    const auto reading = started(r.cubit.playDocument(ops, QString(), u"Chapter"_s, false));
    r.clock.advance(ms(100));
    // The second sentence's timer was set at rate 2, so it fires at 1300 / 2 = 650 and the take
    // ends at 1250. The pause after it already uses rate 3, and so does the next piece.
    r.cubit.setRate(3.0); // during the first take: its timers and playback keep 2.0
    r.clock.advance(ms(20'000));
    EXPECT_TRUE(reading->done);
    expectLines(r.log.lines, {
                                 u"0 state idle 0/0 x2"_s,
                                 u"0 state play 0/3 x2"_s,
                                 u"0 find It was late. Kit came in. @narrv"_s,
                                 u"0 mark p1 0-12"_s,
                                 u"0 play 250 x2"_s,
                                 u"100 state play 0/3 x3"_s,
                                 u"650 mark p1 13-25"_s,
                                 u"650 state play 1/3 x3"_s,
                                 // 1.25 s of take, then 0.7 s at the new rate: 233 ms.
                                 u"1483 find Sam nodded. @narrv"_s,
                                 u"1483 state play 1/3 waiting x3"_s,
                                 u"1483 rendering Sam nodded."_s,
                                 u"1483 state play 1/3 x3"_s,
                                 u"1483 live on"_s,
                                 u"1483 mark p2 0-11"_s,
                                 u"1483 state play 2/3 x3"_s,
                                 u"1483 narr speak Sam nodded. x3"_s,
                                 u"2483 live off"_s,
                                 u"2483 reading stopped"_s,
                                 u"2483 mark none"_s,
                                 u"2483 state idle 3/3 x3"_s,
                             });
}

// "total" counts the sentences from the starting paragraph on, so it also tells where the reading
// began; the finished reading ends with its index at the same number.
struct StartCase
{
    const char *name;
    QList<Para> paras;
    std::optional<std::pair<QString, int>> caret;
    bool fromCaret;
    int total;
    QString firstFind; // none: nothing to read
};

// The reading starts at the top of the caret's paragraph, not at the caret. For "three" a caret in
// p2 leaves two sentences. In "Four." offset 2 is inside and reads that one, while offset 5 is the
// end of the document and reads all four from the top. A caret with only blanks after it goes to
// the top as well.
TEST(ReadAloudCubit, StartsAtTheCaretsParagraphUnlessItIsAtTheEndOrNothingFollowsIt)
{
    const QList<Para> three{{u"p1"_s, u"One. Two."_s}, {u"p2"_s, u"Three."_s}, {u"p3"_s, u"Four."_s}};
    const QList<Para> blanks{{u"p1"_s, u"One."_s}, {u"p2"_s, QString()}, {u"p3"_s, u"  "_s}};
    const StartCase cases[] = {
        {"caret in a middle paragraph", three, std::pair(u"p2"_s, 3), true, 2, u"Three."_s},
        {"caret inside the last paragraph", three, std::pair(u"p3"_s, 2), true, 1, u"Four."_s},
        {"caret at the very end", three, std::pair(u"p3"_s, 5), true, 4, u"One. Two."_s},
        {"no caret", three, std::nullopt, true, 4, u"One. Two."_s},
        {"from the top asked", three, std::pair(u"p2"_s, 3), false, 4, u"One. Two."_s},
        {"caret in a blank paragraph with only blanks after it", blanks, std::pair(u"p2"_s, 0), true, 1,
         u"One."_s},
        {"no sentences at all", {{u"p1"_s, u" "_s}, {u"p2"_s, QString()}}, std::nullopt, true, 0, QString()},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        const auto ops = r.watch(document(c.paras));
        if (c.caret)
            ops->restoreCaret(c.caret->first, c.caret->second);
        // Drops whatever placing the caret may have logged, so that the first line is the holder's
        // first state.
        r.log.lines.clear();
        const QStringList lines = r.run(r.cubit.playDocument(ops, QString(), u"Chapter"_s, c.fromCaret));
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), u"0 state play 0/%1"_s.arg(c.total));
        const QStringList finds = linesAfter(lines, 0, u" find "_s);
        if (c.firstFind.isEmpty()) {
            // With nothing to read the holder still announces a reading of 0/0 and ends it in the
            // same moment, without a search, a mark or a pause.
            EXPECT_EQ(lines, (QStringList{u"0 state play 0/0"_s, u"0 reading stopped"_s, u"0 state idle 0/0"_s}));
        } else {
            ASSERT_FALSE(finds.isEmpty());
            EXPECT_EQ(finds.first(), u"0 find %1 @narrv"_s.arg(c.firstFind));
            EXPECT_TRUE(lines.last().endsWith(u" state idle %1/%1"_s.arg(c.total))) << lines.last().toStdString();
        }
        EXPECT_EQ(markLine(*ops), u"mark none"_s);
        EXPECT_FALSE(r.cubit.state().playing);
        EXPECT_EQ(r.cubit.state().index, c.total);
    }
}

// The second playDocument comes at 500, during the first take and without a stop in between. The
// first task is still waiting on sleeps it started; when these end it has to see that it was
// replaced and finish without touching the state, the mark or the audio.
TEST(ReadAloudCubit, ANewReadingSupersedesTheOldOneWhichPublishesNothingMore)
{
    Reader r;
    r.audio.stored.insert(u"It was late. Kit came in."_s, take(2.5));
    const auto first = r.watch(document({scene.at(0)}));
    const auto second = r.watch(document({{u"q1"_s, u"Sam nodded."_s}}));
    const auto one = started(r.cubit.playDocument(first, u"doc1"_s, u"One"_s, false));
    r.clock.advance(ms(500));
    // A position in the log, not a reading mark: the lines from here on belong to the second
    // reading.
    const qsizetype mark = r.log.lines.size();
    const auto two = started(r.cubit.playDocument(second, u"doc2"_s, u"Two"_s, false));
    r.clock.advance(ms(20'000));
    EXPECT_TRUE(one->done);
    EXPECT_TRUE(two->done);
    // The first take's timer at 1.3 s and its end at 2.5 s change nothing.
    expectLines(linesAfter(r.log.lines, mark), {
                                                   u"500 state play 0/1"_s,
                                                   u"500 at doc2 q1"_s,
                                                   u"500 find Sam nodded. @narrv"_s,
                                                   u"500 state play 0/1 waiting"_s,
                                                   u"500 rendering Sam nodded."_s,
                                                   u"500 state play 0/1"_s,
                                                   u"500 live on"_s,
                                                   u"500 mark q1 0-11"_s,
                                                   u"500 narr speak Sam nodded. x1"_s,
                                                   u"1500 live off"_s,
                                                   u"1500 reading stopped"_s,
                                                   u"1500 mark none"_s,
                                                   u"1500 state idle 1/1"_s,
                                               });
    EXPECT_EQ(r.cubit.state().title, u"Two"_s);
    EXPECT_EQ(r.clock.pendingTimers(), 0);
}

TEST(ReadAloudCubit, AReadingStartedWhileAnEarlierOneLoadsItsSettingsWins)
{
    Reader r;
    // The first reading's narration comes after 1 s, the second's at once.
    int asked = 0;
    // A holder of its own on the Reader's services, because the narration source has to answer its
    // first call late and its second at once. Its lookup knows no character services.
    ReadAloudCubit cubit(
        r.narrator,
        [&](QString) -> QCoro::Task<std::optional<Narration>> {
            if (asked++ == 0) {
                auto slow = r.clock.sleep(ms(1000));
                co_await slow;
            }
            co_return sceneNarration();
        },
        {}, r.audio, [](const QString &) { return nullptr; }, 1.0, &r.clock);
    const auto first = r.watch(document({{u"p1"_s, u"First."_s}}));
    const auto second = r.watch(document({{u"q1"_s, u"Second."_s}}));
    // The first reading is suspended in its loading when the second starts. The second speaks at
    // 0, and when the first one's narration arrives at 1000 it must not start speaking over it.
    const auto one = started(cubit.playDocument(first, QString(), u"One"_s, false));
    const auto two = started(cubit.playDocument(second, QString(), u"Two"_s, false));
    r.clock.advance(ms(20'000));
    EXPECT_TRUE(one->done);
    EXPECT_TRUE(two->done);
    EXPECT_EQ(linesAfter(r.log.lines, 0, u" speak "_s), QStringList{u"0 narr speak Second. x1"_s});
    EXPECT_EQ(cubit.state().title, u"Two"_s);
}

// Makes a loader that logs when it is called, which shows that a page is loaded only when its turn
// comes. Without ops it gives no page. It reads its captures again after the wait, so the loader
// has to outlive its own coroutine.
narration::PageLoader pageOf(Log &log, int number, std::shared_ptr<editor::EditorOps> ops, qint64 loadsFor = 0)
{
    return [&log, number, ops, loadsFor]() -> QCoro::Task<std::optional<narration::ReadAloudPage>> {
        log.add(u"load %1"_s.arg(number));
        if (loadsFor > 0) {
            auto loading = log.clock.sleep(ms(loadsFor));
            co_await loading;
        }
        std::optional<narration::ReadAloudPage> page;
        if (ops)
            page = narration::ReadAloudPage{ops, u"page%1"_s.arg(number)};
        co_return page;
    };
}

// The caret in a2 would move the start of a playDocument asked to begin there, but pages are read
// from the top. The single idle state comes after "load 2": playing stays on between pages, and
// when the last page turns out empty it still has to be ended. The index is then still that of
// page one's last sentence.
TEST(ReadAloudCubit, PagesReadFromTheirTopsAndOnlyThePageReadingEndsPlayingAfterABlankLastPage)
{
    Reader r;
    const auto first = r.watch(document({{u"a1"_s, u"Page one."_s}, {u"a2"_s, u"Still one."_s}}));
    first->restoreCaret(u"a2"_s, 3);
    const QStringList lines = r.run(r.cubit.playPages({pageOf(r.log, 1, first), pageOf(r.log, 2, nullptr)}, u"Part"_s));
    expectLines(linesAfter(lines, 0, u" speak "_s), {u"0 narr speak Page one. x1"_s, u"1000 narr speak Still one. x1"_s});
    const QStringList idle = linesAfter(lines, 0, u"state idle"_s);
    EXPECT_EQ(idle, QStringList{u"2000 state idle 1/2"_s});
    EXPECT_EQ(lines.last(), idle.last());
    EXPECT_TRUE(lines.contains(u"2000 load 2"_s));
    EXPECT_EQ(r.cubit.state().title, u"Part"_s);
}

TEST(ReadAloudCubit, AStopEndsThePagesBeforeTheNextPageIsRead)
{
    // At 500 page one is being spoken, until 1000. At 1500 the second loader is in its wait from
    // 1000 to 2000, so page two does arrive after the stop and must be dropped unread.
    const std::pair<qint64, QStringList> cases[] = {
        {500, {u"0 load 1"_s}},                  // during the first page
        {1500, {u"0 load 1"_s, u"1000 load 2"_s}}, // while the second page loads
    };
    for (const auto &[stopAt, loads] : cases) {
        SCOPED_TRACE(stopAt);
        Reader r;
        const auto one = r.watch(document({{u"a1"_s, u"Page one."_s}}));
        const auto two = r.watch(document({{u"b1"_s, u"Page two."_s}}));
        const auto three = r.watch(document({{u"c1"_s, u"Page three."_s}}));
        const auto pages = started(r.cubit.playPages(
            {pageOf(r.log, 1, one), pageOf(r.log, 2, two, 1000), pageOf(r.log, 3, three)}, u"Part"_s));
        r.clock.advance(ms(stopAt));
        const auto stopping = started(r.cubit.stop());
        r.clock.advance(ms(20'000));
        EXPECT_TRUE(pages->done);
        EXPECT_EQ(pages->failure, QString());
        EXPECT_TRUE(stopping->done);
        EXPECT_EQ(linesAfter(r.log.lines, 0, u" load "_s), loads);
        EXPECT_EQ(linesAfter(r.log.lines, 0, u" speak "_s), QStringList{u"0 narr speak Page one. x1"_s});
        EXPECT_FALSE(r.cubit.state().playing);
    }
}

TEST(ReadAloudCubit, AFailingPageLoaderReachesTheCallerAndLeavesNoPagesToFollow)
{
    Reader r;
    const auto one = r.watch(document({{u"a1"_s, u"Page one."_s}}));
    narration::PageLoader broken = []() -> QCoro::Task<std::optional<narration::ReadAloudPage>> {
        throw std::runtime_error("page failed");
        // Not reached, but it makes the lambda a coroutine, so the exception comes out where the
        // holder awaits the page.
        co_return std::nullopt;
    };
    // Page one ends at 1000 and the broken loader is asked next. If the holder went on expecting
    // further pages after that error, the later reading would not end with playing off.
    const auto pages = started(r.cubit.playPages({pageOf(r.log, 1, one), broken}, u"Part"_s));
    r.clock.advance(ms(5000));
    EXPECT_TRUE(pages->done);
    EXPECT_EQ(pages->failure, u"page failed"_s);
    // A later reading ends as a reading of one document does.
    const auto other = r.watch(document({{u"q1"_s, u"Later."_s}}));
    r.run(r.cubit.playDocument(other, QString(), u"Later"_s, false));
    EXPECT_FALSE(r.cubit.state().playing);
    EXPECT_EQ(r.cubit.state().index, 1);
}

// "tail" holds the log from the stop on, and "failure" what the stop itself reports; the reading
// must end without an error in each case.
struct StopCase
{
    const char *name;
    qint64 at;
    bool givesEditor;
    bool narratorStopFails;
    QStringList tail;
    QString failure;
};

// At 2500 Kit speaks, from 2000 to 3000, so the narrator and Kit are stopped, and Sam, who has not
// spoken, is not. When the narrator is the one speaking, he is stopped once, not twice. The state
// goes idle before the services are asked, and "live off" follows when the interrupted speak ends.
TEST(ReadAloudCubit, StopEndsTheReadingClearsTheMarkAndStopsEveryServiceOnce)
{
    const StopCase cases[] = {
        {"while a character speaks",
         2500,
         true,
         false,
         {u"2500 mark none"_s, u"2500 state idle 2/5"_s, u"2500 narr stop"_s, u"2500 kit stop"_s,
          u"2500 audio stop"_s, u"2500 reading stopped"_s, u"3000 live off"_s},
         {}},
        {"while the narrator speaks, without an editor",
         500,
         false,
         false,
         {u"500 state idle 0/5"_s, u"500 narr stop"_s, u"500 audio stop"_s, u"500 reading stopped"_s,
          u"1000 live off"_s},
         {}},
        {"a service's stop fails",
         2500,
         true,
         true,
         {u"2500 mark none"_s, u"2500 state idle 2/5"_s, u"2500 narr stop"_s, u"2500 kit stop"_s,
          u"2500 audio stop"_s, u"2500 reading stopped"_s, u"3000 live off"_s},
         u"stop failed"_s},
    };
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        // A stop that throws must not keep Kit's service and the audio from being stopped; the
        // error reaches the caller of stop() after that.
        r.narrator.stopFails = c.narratorStopFails;
        const auto ops = r.watch(document(scene, sceneSpeakers));
        const auto reading = started(r.cubit.playDocument(ops, QString(), u"Chapter"_s, false));
        r.clock.advance(ms(c.at));
        const qsizetype from = r.log.lines.size();
        const auto stopping = started(r.cubit.stop(c.givesEditor ? ops : nullptr));
        r.clock.advance(ms(20'000));
        EXPECT_TRUE(reading->done);
        EXPECT_EQ(reading->failure, QString());
        EXPECT_TRUE(stopping->done);
        EXPECT_EQ(stopping->failure, c.failure);
        expectLines(linesAfter(r.log.lines, from), c.tail);
        // The mark is cleared by the stop only through the editor it is given. Without one it
        // stays on the sentence that was being read.
        EXPECT_EQ(markLine(*ops), c.givesEditor ? u"mark none"_s : u"mark p1 0-12"_s);
    }
}

// Saying a single text ignores the chosen rate of 2 and leaves the state alone. Blank text does
// nothing at all, not even the stop that otherwise comes first. Each run() moves the clock by a
// minute, hence 60000 and 120000.
TEST(ReadAloudCubit, SayStopsTheNarratorAndSpeaksAtRateOneWithoutChangingTheState)
{
    Reader r;
    r.cubit.setRate(2.0);
    const ReadAloudState before = r.cubit.state();
    r.log.lines.clear();
    r.run(r.cubit.sayText(u" \t\n"_s));
    r.cubit.say(QString());
    EXPECT_EQ(r.log.lines, QStringList());
    r.run(r.cubit.sayText(u"Hello there"_s));
    // Not passed to run(), so the clock is moved by hand to let the speech finish.
    r.cubit.say(u"Again"_s);
    r.clock.advance(ms(5000));
    expectLines(r.log.lines, {u"60000 narr stop"_s, u"60000 narr speak Hello there x1"_s, u"120000 narr stop"_s,
                              u"120000 narr speak Again x1"_s});
    EXPECT_EQ(r.cubit.state(), before);
}

// Without a narration no voice is known, so each search is made without one. The groups still part
// at each change of speaker, because parties without a voice are compared by their service.
TEST(ReadAloudCubit, WithoutNarrationTheNarratorServiceReadsAndCharactersReadThroughTheirOwn)
{
    Reader r;
    r.narration.reset();
    const auto ops = r.watch(document(scene, sceneSpeakers));
    const QStringList lines = r.run(r.cubit.playDocument(ops, QString(), u"Chapter"_s, false));
    expectLines(linesAfter(lines, 0, u" find "_s),
                {u"0 find It was late. Kit came in. @-"_s, u"2000 find Hello @-"_s, u"3000 find said Kit. @-"_s,
                 u"4000 find Hi @-"_s, u"5000 find said Sam. @-"_s, u"6000 find Sam nodded. @-"_s});
    expectLines(linesAfter(lines, 0, u" speak "_s),
                {u"0 narr speak It was late. x1"_s, u"1000 narr speak Kit came in. x1"_s, u"2000 kit speak Hello x1"_s,
                 u"3000 narr speak said Kit. x1"_s, u"4000 sam speak Hi x1"_s, u"5000 narr speak said Sam. x1"_s,
                 u"6000 narr speak Sam nodded. x1"_s});
}

TEST(ReadAloudCubit, CharactersReadingWithOneVoiceFormOneGroup)
{
    Reader r;
    // One voice id on two different services makes Kit and Sam equal parties, so the two quotes
    // are searched for as one take.
    r.narration->voices = {{u"kit"_s, u"v1"_s}, {u"sam"_s, u"v1"_s}};
    const QList<Para> paras{{u"p1"_s, u"\u201CHi.\u201D \u201CYo.\u201D"_s}};
    const auto ops = r.watch(document(paras, {{u"p1"_s, u"\u201CHi.\u201D"_s, u"kit"_s},
                                              {u"p1"_s, u"\u201CYo.\u201D"_s, u"sam"_s}}));
    const QStringList lines = r.run(r.cubit.playDocument(ops, QString(), u"Chapter"_s, false));
    expectLines(linesAfter(lines, 0, u" find "_s), {u"0 find \u201CHi.\u201D \u201CYo.\u201D @v1"_s});
    // Live, each piece still speaks through its own character's service.
    expectLines(linesAfter(lines, 0, u" speak "_s),
                {u"0 kit speak \u201CHi.\u201D x1"_s, u"1000 sam speak \u201CYo.\u201D x1"_s});
}

// A reading that fails ends as a stop would: nothing may go on saying it
// reads, and no mark may stay behind on the text.
TEST(ReadAloudCubit, ALiveFailureClearsTheWaitingFlagEndsTheReadingAndReachesTheCaller)
{
    Reader r;
    // "Hello" starts at 2000, raises the waiting flag at 2100 and fails at 3000, with the flag
    // still up.
    r.kit.script = [](const QString &) {
        Speech s;
        s.progress = {{100, true}};
        s.fails = true;
        return s;
    };
    const auto ops = r.watch(document(scene, sceneSpeakers));
    const auto reading = started(r.cubit.playDocument(ops, QString(), u"Chapter"_s, false));
    // Stops the clock between the flag and the failure, so that the tail holds only the clean-up:
    // the flag goes down first, then live speech ends, then the mark and the state are cleared.
    r.clock.advance(ms(2500));
    const qsizetype from = r.log.lines.size();
    r.clock.advance(ms(20'000));
    EXPECT_TRUE(reading->done);
    EXPECT_EQ(reading->failure, u"engine failed"_s);
    expectLines(linesAfter(r.log.lines, from), {u"3000 state play 2/5 who=kit"_s, u"3000 live off"_s,
                                                u"3000 reading stopped"_s, u"3000 mark none"_s,
                                                u"3000 state idle 2/5"_s});
    EXPECT_EQ(r.kit.progress().listenerCount(), 0);
    EXPECT_FALSE(r.cubit.isReading());
}

// Each row breaks one call of the audio source. The error has to reach the caller unchanged, and
// the reading has to end as usual, with the mark cleared and readingStopped() called once.
TEST(ReadAloudCubit, AFailingStepOfTheStoredAudioReachesTheCallerWithNoTimerLeft)
{
    const std::pair<const char *, const char *> steps[] = {
        {"find", "find failed"}, {"rendering", "rendering failed"}, {"play", "output failed"}};
    for (const auto &[step, failure] : steps) {
        SCOPED_TRACE(step);
        Reader r;
        // Playing is reached only with a stored take; the other two steps need the search to find
        // nothing or to fail itself.
        if (QLatin1StringView(step) == "play")
            r.audio.stored.insert(u"It was late. Kit came in."_s, take(2.5));
        r.audio.failing = QString::fromLatin1(step);
        r.audio.playFailsAfter = 500; // before the second sentence's timer at 1.3 s
        const auto ops = r.watch(document(scene, sceneSpeakers));
        const auto reading = started(r.cubit.playDocument(ops, QString(), u"Chapter"_s, false));
        r.clock.advance(ms(20'000));
        EXPECT_TRUE(reading->done);
        EXPECT_EQ(reading->failure, QString::fromLatin1(failure));
        // "13-25" is the mark of the second sentence. It would show up at 1300 if the timer had
        // outlived the take that failed at 500.
        EXPECT_EQ(linesAfter(r.log.lines, 0, u"13-25"_s), QStringList());
        EXPECT_EQ(r.clock.pendingTimers(), 0);
        EXPECT_FALSE(r.cubit.isReading());
        EXPECT_EQ(markLine(*ops), u"mark none"_s);
        EXPECT_EQ(linesAfter(r.log.lines, 0, u" reading stopped"_s).size(), 1);
    }
}

// The moment of the closing and what the holder is waiting for just then.
struct CloseCase
{
    const char *name;
    qint64 at;
    qint64 narrationTakes;
    bool stored;
    qint64 comesAfter; // of a take being made; 0 for none
};

TEST(ReadAloudCubit, ClosingAtAnyWaitEndsTheReadingWithoutPublishingOrTimersLeft)
{
    // The times are chosen to fall inside one kind of wait. With the 2.5 s take, for instance,
    // 2700 lies in the pause between its end at 2500 and the next paragraph at 3200.
    const CloseCase cases[] = {
        {"while the narration loads", 500, 1000, false, 0},
        {"while a take is being made", 1000, 0, false, 2000},
        {"while a take plays", 500, 0, true, 0},
        {"during the pause after a take", 2700, 0, true, 0},
        {"while a piece is spoken", 500, 0, false, 0},
    };
    for (const CloseCase &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        r.narrationTakes = c.narrationTakes;
        if (c.stored) {
            r.storeAll(1.0);
            r.audio.stored.insert(u"It was late. Kit came in."_s, take(2.5));
        }
        if (c.comesAfter > 0)
            r.audio.making.insert(u"It was late. Kit came in."_s, {c.comesAfter, std::nullopt});
        const auto ops = r.watch(document(scene, sceneSpeakers));
        const auto reading = started(r.cubit.playDocument(ops, QString(), u"Chapter"_s, false));
        r.clock.advance(ms(c.at));
        const qsizetype from = r.log.lines.size();
        r.cubit.close();
        r.clock.advance(ms(20'000));
        EXPECT_TRUE(reading->done);
        EXPECT_EQ(reading->failure, QString());
        // Clean-up calls to the audio source are allowed after closing; a new state, mark, speech
        // or playback is not.
        for (const QString &line : linesAfter(r.log.lines, from)) {
            EXPECT_FALSE(line.contains(u" state "_s)) << line.toStdString();
            EXPECT_FALSE(line.contains(u" mark "_s)) << line.toStdString();
            EXPECT_FALSE(line.contains(u" speak "_s)) << line.toStdString();
            EXPECT_FALSE(line.contains(u" play "_s)) << line.toStdString();
        }
        EXPECT_EQ(r.clock.pendingTimers(), 0);
        // Later calls publish nothing either.
        r.cubit.setRate(2.0);
        // A reading asked of a closed holder must still finish, which run() checks. "from" is
        // still the moment of closing, so the search below covers the rate change and this reading
        // as well.
        r.run(r.cubit.playDocument(ops, QString(), u"Chapter"_s, false));
        EXPECT_EQ(linesAfter(r.log.lines, from, u" state "_s), QStringList());
    }
}

TEST(ReadAloudCubit, ADocumentEditedDuringTheReadingReadsOnWithTheMarkClamped)
{
    Reader r;
    const auto ops = r.watch(document(scene, sceneSpeakers));
    const auto reading = started(r.cubit.playDocument(ops, QString(), u"Chapter"_s, false));
    r.clock.advance(ms(500));
    // Everything after "It was" goes: the next sentence lies past the text
    // (the editor clamps its mark) and the others are in paragraphs that are
    // gone (their marks only clear).
    ops->applyFlat(ops->flatten(), u"It was"_s, 6);
    r.clock.advance(ms(20'000));
    EXPECT_TRUE(reading->done);
    EXPECT_EQ(reading->failure, QString());
    // The second sentence was 13-25, but six characters are left, so its mark shrinks to the last
    // one, 5 to 6.
    EXPECT_TRUE(r.log.lines.contains(u"1000 mark p1 5-6"_s)) << r.log.lines.join(u'\n').toStdString();
    EXPECT_EQ(markLine(*ops), u"mark none"_s);
    EXPECT_EQ(r.cubit.state(), ReadAloudState::initial(1.0).withIndex(5).withTotal(5).withTitle(u"Chapter"_s));
}

// Guards against setting timers for the whole document at the start: 2000 paragraphs of ten
// sentences make 20,000, while a group needs one timer for each sentence after its first.
TEST(ReadAloudCubit, ALongDocumentKeepsTimersForTheGroupBeingPlayedOnly)
{
    Reader r;
    QList<Para> paras;
    for (int p = 0; p < 2000; ++p) {
        QString text;
        for (int s = 0; s < 10; ++s)
            text += u"Line %1 of %2. "_s.arg(s).arg(p);
        paras.append({u"n%1"_s.arg(p), text.trimmed()});
    }
    r.audio.everyText = take(1.0);
    // Not passed to watch(), so the marks of 20,000 sentences are not logged.
    const auto ops = document(paras);
    QElapsedTimer wall;
    wall.start();
    const auto reading = started(r.cubit.playDocument(ops, QString(), u"Book"_s, false));
    int most = 0;
    // A paragraph takes 1.7 s, the take and the pause, so the document needs about 3400 s; 5000
    // steps of 777 ms give 3885 s. The bound ends the loop if the reading hangs. The uneven step
    // samples the timers at different points of a group.
    for (int step = 0; step < 5000 && !reading->done; ++step) {
        r.clock.advance(ms(777));
        most = std::max(most, r.clock.pendingTimers());
    }
    EXPECT_TRUE(reading->done);
    EXPECT_EQ(reading->failure, QString());
    EXPECT_EQ(r.cubit.state().index, 20'000);
    EXPECT_LE(most, 10); // nine sentence timers and the playback
    EXPECT_LT(wall.elapsed(), 20'000);
}

// The stop at 500 comes before the reading has published anything, so no state line is expected,
// neither playing nor idle. When the narration arrives at 1000 the reading has to end without
// starting. The services are told to stop even so.
TEST(ReadAloudCubit, AStopWhileTheSettingsLoadKeepsTheReadingFromStarting)
{
    Reader r;
    r.narrationTakes = 1000;
    const auto ops = r.watch(document(scene, sceneSpeakers));
    const auto reading = started(r.cubit.playDocument(ops, QString(), u"Chapter"_s, false));
    r.clock.advance(ms(500));
    r.run(r.cubit.stop(ops));
    EXPECT_TRUE(reading->done);
    expectLines(r.log.lines, {u"500 narr stop"_s, u"500 audio stop"_s, u"500 reading stopped"_s});
}

TEST(ReadAloudCubit, AHolderDestroyedMidReadingLeavesItsReadingToEndQuietly)
{
    Reader r;
    r.audio.stored.insert(u"It was late. Kit came in."_s, take(2.5));
    // Built apart from the Reader so that it can be destroyed while the clock, the services and
    // the audio live on. Its narration source and pronunciation loader are left empty.
    auto cubit = std::make_unique<ReadAloudCubit>(
        r.narrator, narration::NarrationSource(), narration::PronunciationLoader(), r.audio,
        [](const QString &) { return nullptr; }, 1.0, &r.clock);
    const auto ops = r.watch(document(scene, sceneSpeakers));
    const auto reading = started(cubit->playDocument(ops, QString(), u"Chapter"_s, false));
    r.clock.advance(ms(500));
    const qsizetype from = r.log.lines.size();
    // The take plays until 2500, so the coroutine wakes up after its holder is gone. It must then
    // neither use the holder nor log anything, not even a cleared mark.
    cubit.reset();
    r.clock.advance(ms(20'000));
    EXPECT_TRUE(reading->done);
    EXPECT_EQ(linesAfter(r.log.lines, from), QStringList());
    EXPECT_EQ(r.clock.pendingTimers(), 0);
}

// Every wait of this reading is a sleep on the fake clock: the narration
// loading, the first take being made, that take playing and the pause after
// it, then each piece spoken live. Destroying the holder every 100 ms in
// turn meets each of them.
TEST(ReadAloudCubit, AHolderDestroyedAtAnyWaitOfAReadingEndsItQuietly)
{
    // One complete reading under way, set up the same way each time. The Reader is declared first,
    // so it outlives the holder that refers to it.
    struct Run
    {
        Reader r;
        std::unique_ptr<ReadAloudCubit> cubit;
        std::shared_ptr<Outcome> reading;

        Run()
        {
            r.audio.making.insert(u"It was late. Kit came in."_s, {1000, take(2.5)});
            cubit = std::make_unique<ReadAloudCubit>(
                r.narrator,
                [this](QString) -> QCoro::Task<std::optional<Narration>> {
                    // Destroying the holder may destroy this lambda along with it. After the wait
                    // the coroutine therefore uses nothing captured, only a free function.
                    FakeClock &clock = r.clock;
                    auto loading = clock.sleep(ms(500));
                    co_await loading;
                    co_return sceneNarration();
                },
                narration::PronunciationLoader(), r.audio,
                [this](const QString &id) -> voices::TtsService * {
                    return id == u"kit" ? &r.kit : id == u"sam" ? &r.sam : nullptr;
                },
                1.0, &r.clock);
            const auto ops = r.watch(document(scene, sceneSpeakers));
            reading = started(cubit->playDocument(ops, QString(), u"Chapter"_s, false));
        }
    };

    // Measured on an undisturbed reading: 500 to load, 1000 until the take is made, 2500 of take,
    // 700 of pause and five spoken pieces of 1000 make 9700 ms. A fixed number would leave waits
    // untested once the timing changed.
    qint64 length = 0;
    {
        Run whole;
        for (; length < 60'000 && !whole.reading->done; length += 100)
            whole.r.clock.advance(ms(100));
        ASSERT_TRUE(whole.reading->done);
        ASSERT_EQ(whole.reading->failure, QString());
        // Makes sure that the measured reading really got to the live pieces; otherwise the loop
        // below would test fewer kinds of wait than it claims.
        ASSERT_GT(linesAfter(whole.r.log.lines, 0, u" speak "_s).size(), 2);
    }
    for (qint64 at = 0; at < length; at += 100) {
        SCOPED_TRACE(at);
        Run run;
        run.r.clock.advance(ms(at));
        const qsizetype from = run.r.log.lines.size();
        run.cubit.reset();
        // Long enough for the sleeps left over from the reading to run out, so that each suspended
        // coroutine is resumed after its holder is gone.
        run.r.clock.advance(ms(60'000));
        EXPECT_TRUE(run.reading->done);
        EXPECT_EQ(run.reading->failure, QString());
        // Only the output, which outlives the holder, hears that live speech
        // ended; nothing else is asked for, marked or published.
        for (const QString &line : linesAfter(run.r.log.lines, from))
            EXPECT_TRUE(line.endsWith(u" live off"_s)) << line.toStdString();
        EXPECT_EQ(run.r.clock.pendingTimers(), 0);
    }
}

} // namespace
