/*
 * Builds a dictation holder and the collaborators it needs, then lets a test drive it from both
 * ends. Words enter through the scripted engine's broadcasts or as events added to the holder; the
 * holder turns them into edits through the voice target, and the test reads the result from the
 * editor's flattened text, the holder's state and the fields the callbacks fill. Time has two
 * sides: chip and lookup delays move when a test advances the fake clock, while queued coroutines
 * need the real event loop that the waiting helpers spin. The holder must be closed before the
 * editor it writes to.
 */
#pragma once

// Dictation over a real project in a temporary folder: the real editor holder,
// repositories and voice target, a scripted engine, and every timer on a fake
// clock.

#include "dictation/bloc/aivoicecommand.h"
#include "dictation/bloc/appvoicetarget.h"
#include "dictation/bloc/dictationbloc.h"
#include "dictation/dictationengineregistry.h"
#include "dictation/modelrequiredengine.h"
#include "dictation/base/moonshinemodel.h"
#include "dictation/voiceengines.h"

#include "awaiting.h"
#include "failingbackend.h"
#include "failingdiskproject.h"
#include "fakeaimarks.h"
#include "gate.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/namesrepository.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "editor/editorops.h"
#include "editor/state/editorbloc.h"
#include "voices/ttsservice.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// GoogleTest finds this through argument-dependent lookup, so it has to stand in the global
// namespace beside QString; inside blocfixture a failed comparison would not pick it up and would
// print the string in a less readable form.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace blocfixture {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvi;
using namespace tolvi::dictation;
using tolvi::test::await;

// Lets queued resumptions and the database worker finish.
inline void settle(int ms = 30)
{
    // These are real milliseconds with the event loop running; the fake clock does not move. After
    // an advance of that clock, a settle is what lets the woken coroutine run.
    QTest::qWait(ms);
}

// Polls for up to 5 s.
inline bool waitFor(const std::function<bool()> &done)
{
    // Returns as soon as the condition holds and false when the time runs out, so a caller whose
    // next lines rely on the condition has to assert the result.
    return QTest::qWaitFor(done, 5000);
}

// An on-device engine whose every step a test scripts: failures of prepare,
// of the key terms and of start, segments sent when the test says, and the
// context it was given.
class ScriptedEngine : public OnDeviceEngine
{
public:
    // Borrows the first listed model, so the list must not be empty. A subclass that needs to sit
    // beside this engine in a registry overrides the id.
    QString id() const override { return EngineIds::moonshine(model().id); }
    QString label() const override { return u"Scripted engine"_s; }
    EngineState state() const override { return m_state; }
    data::Broadcast<EngineState> &states() override { return m_states; }
    data::Broadcast<SegmentEvent> &segments() override { return m_segments; }
    EngineCapabilities capabilities() const override { return {}; }
    const MoonshineModel &model() const override { return moonshineModels().first(); }
    QCoro::Task<void> unload() override { co_return; }

    QCoro::Task<void> prepare() override
    {
        // Counted before the gate and the failure, so the number is of attempts, not of successes.
        ++prepares;
        if (prepareGate) {
            auto waiting = prepareGate->wait();
            co_await waiting;
        }
        // The stored exception is not cleared by throwing it: each later prepare fails as well
        // until the test sets the field back to null.
        if (prepareFailure)
            std::rethrow_exception(prepareFailure);
        setState(EngineState::Ready);
        co_return;
    }
    QCoro::Task<void> start() override
    {
        if (startFailure)
            std::rethrow_exception(startFailure);
        setState(EngineState::Listening);
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        // The finals go out before the state changes to Ready, so a listener receives them while
        // the stop is still running. The exchange empties the list first, which means a second
        // stop does not send them again.
        ++stops;
        // What the recogniser finalises while it stops still arrives.
        for (const QString &text : std::exchange(finalsOnStop, {}))
            say(text);
        setState(EngineState::Ready);
        co_return;
    }
    QCoro::Task<void> setVocabulary(QStringList names) override
    {
        // Recorded before the possible throw, so a test can see what was offered even when the
        // engine refuses it.
        vocabulary = names;
        if (vocabularyFailure)
            std::rethrow_exception(vocabularyFailure);
        co_return;
    }
    void setPrecedingText(const QString &text) override { context << text; }

    // A repeated state is not broadcast, so a test that wants listeners to react must move to a
    // different one. The field changes before the send, so a listener that asks for the state
    // during the broadcast already gets the new value.
    void setState(EngineState next)
    {
        if (next == m_state)
            return;
        m_state = next;
        m_states.send(next);
    }
    // A live segment and a final one carry the same line id and differ just in the flag, so a
    // final reads as the completion of the words heard before it.
    void hear(const QString &text) { m_segments.send(SegmentEvent{DictationSegment{u"l1"_s, text, false}, {}}); }
    void say(const QString &text) { m_segments.send(SegmentEvent{DictationSegment{u"l1"_s, text, true}, {}}); }

    // When set, prepare waits for it to open.
    doubles::Gate *prepareGate = nullptr;
    std::exception_ptr prepareFailure;
    std::exception_ptr vocabularyFailure;
    std::exception_ptr startFailure;
    QStringList finalsOnStop;
    QStringList vocabulary;
    QStringList context;
    int prepares = 0;
    int stops = 0;

private:
    EngineState m_state = EngineState::Idle;
    data::Broadcast<EngineState> m_states;
    data::Broadcast<SegmentEvent> m_segments;
};

// Reads nothing aloud; keeps what it was asked to read and at which rate.
class RecordingTts : public voices::TtsService
{
public:
    QStringList said;
    QCoro::Task<void> speak(QString text, double rate = 1.0) override
    {
        // Text and rate are joined into one entry: "Two." read at 1.25 is kept as "Two. @1.25",
        // and one comparison covers both.
        said << text + u" @"_s + QString::number(rate);
        co_return;
    }
    QCoro::Task<void> stop() override { co_return; }
    data::Broadcast<voices::TtsProgress> &progress() override { return m_progress; }

private:
    data::Broadcast<voices::TtsProgress> m_progress;
};

// The list owns the engine; the reference parameter receives a plain pointer, taken before the
// move, through which the test scripts it. That pointer is good for as long as the registry built
// from the list.
inline std::vector<std::unique_ptr<DictationEngine>> engines(ScriptedEngine *&scripted)
{
    std::vector<std::unique_ptr<DictationEngine>> list;
    list.push_back(std::make_unique<ModelRequiredEngine>());
    auto engine = std::make_unique<ScriptedEngine>();
    scripted = engine.get();
    list.push_back(std::move(engine));
    return list;
}

// The temporary folder, the clock and the repositories that are not declared here come from the
// base class, which is constructed first and so can be handed to the members below.
class DictationFixture : public ::testing::Test, public doubles::FailingDiskProject
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Puts the scripted engine in the order before any start; with an empty order a start ends
        // in the request for a model instead.
        registry.setOrder({engine->id()});
        project = await(projects.create(u"Winter Road"_s, projectType()));
        await(session.open(project));
        sceneId = *project.lastDocId;
        open(sceneId);
    }
    void TearDown() override
    {
        // Closing is awaited while the members still exist, dictation first because its last edits
        // go through the voice target into the editor.
        await(bloc->closeDictation());
        await(editor.closeEditor());
    }
    virtual format::ProjectType projectType() const { return format::ProjectType::Novel; }

    void open(const QString &id)
    {
        // The id is checked together with the status because the previous document may still be
        // Ready when the request is added. A failed assertion leaves this helper, not the calling
        // test.
        editor.add(editor::EditorOpenRequested{id, false, std::nullopt, 0.0});
        ASSERT_TRUE(waitFor([&] {
            const editor::EditorState &s = editor.state();
            return s.docId == id && s.status == editor::EditorStatus::Ready;
        })) << id.toStdString();
        settle();
    }
    // Read from the state at each call, so a test that opens another document gets that document's
    // operations rather than stale ones.
    std::shared_ptr<editor::EditorOps> ops() const { return editor.state().ops; }
    // The open document as one text, the caret as "|".
    QString shown() const
    {
        const editor::FlatView view = ops()->flatten();
        return view.text.left(view.caret) + u'|' + view.text.mid(view.caret);
    }
    // Live words are left out, which lets a test tell text that has gone in from text that is
    // still being heard.
    QString text() const { return ops()->flatten().text; }
    void type(const QString &typed) { ops()->insertText(typed); }
    // The text of the document's paragraph holding the caret, live words included.
    QString caretParagraph() const
    {
        // Goes to the document node itself, since the flattened text leaves live words out.
        const editor::kit::DocumentPosition caret = ops()->caret();
        return ops()->document().nodeById(caret.nodeId)->text.text();
    }

    void start()
    {
        bloc->add(DictationStartRequested{});
        ASSERT_TRUE(waitFor([&] { return bloc->state().status == DictationStatus::Listening; }));
    }
    void say(const QString &utterance)
    {
        // A short settle is enough for edits and chips; results that pass through storage still
        // need waitFor.
        engine->say(utterance);
        settle(10);
    }
    // The paragraphs of a binder document's notes, as stored.
    QStringList notesOf(const QString &id)
    {
        const format::DocumentText notes = await(binder.readNotes(id));
        QStringList out;
        for (const format::Paragraph &p : notes.paragraphs())
            out << p.plainText();
        return out;
    }
    const std::optional<CommandChip> &chip() const { return bloc->state().chip; }
    QString chipText() const { return chip() ? chip()->text : QString(); }

    // The callbacks read the fixture's fields when called, so a test may flip aiOn, speaking or
    // aiComposing in the middle of a run. A test that needs another registry or voice target takes
    // a copy and replaces that one pointer before building its own holder.
    DictationBloc::Inputs inputs()
    {
        DictationBloc::Inputs in;
        in.registry = &registry;
        in.voiceTarget = &target;
        in.fallthrough = &fallthrough;
        in.grammarConfig = [this] { return GrammarConfig().withAiEnabled(aiOn); };
        in.loadNames = [this] { return names.all(); };
        in.aiOn = [this] { return aiOn; };
        in.speaking = [this] { return speaking; };
        in.appendToAiRequest = [this](const QString &words) {
            // Returning false says the request did not take the words, and they go on to their
            // usual destination.
            if (!aiComposing)
                return false;
            aiRequestText << words;
            return true;
        };
        in.aiTakesVoice = [this] { return aiComposing; };
        in.aiCommand = [this](const Command &command) {
            // Keeps which command was asked and answers with whatever the test put in aiReply; an
            // empty reply stands for no open AI request.
            aiAsked = aiVoiceCommandOf(command);
            return aiReply;
        };
        in.feedback = [this](const CommandChip &c) { fed << c.text; };
        in.openVoiceModels = [this] { ++voiceModelsOpened; };
        in.clock = &clock;
        return in;
    }

    data::NamesRepository names{db, session, plan};
    doubles::FakeAiMarks aiMarks;
    editor::EditorBloc editor{aiMarks, binder, documents, plan, session, projects, clock};
    RecordingTts tts;
    int cheatSheets = 0;
    AppVoiceTarget target{AppVoiceTarget::Parts{&editor, &session, &binder, &plan, &names, &tts, [] { return 1.25; },
                                                [this] { ++cheatSheets; }}};

    // Must stay above the registry: building the registry fills this pointer, and an initialiser
    // running later would reset it to null.
    ScriptedEngine *engine = nullptr;
    DictationEngineRegistry registry{engines(engine)};
    bool aiOn = false;
    bool speaking = false;
    bool aiComposing = false;
    QStringList aiRequestText;
    QStringList aiStarted;
    std::optional<QString> aiReply;
    std::optional<ai::AiVoiceCommand> aiAsked;
    AiFallthroughHandler fallthrough{[this](const QString &words) { aiStarted << words; }};
    QStringList fed;
    int voiceModelsOpened = 0;
    // Declared after everything inputs() points to, so it is built once those exist and destroyed
    // before them.
    std::unique_ptr<DictationBloc> bloc = std::make_unique<DictationBloc>(inputs());

    data::ProjectSummary project;
    QString sceneId;
};

} // namespace blocfixture
