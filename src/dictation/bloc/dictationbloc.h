#pragma once

#include "dictation/bloc/fallthrough.h"
#include "dictation/bloc/voicetarget.h"
#include "dictation/command.h"
#include "dictation/commandchip.h"
#include "dictation/dictationblocport.h"
#include "dictation/dictationengine.h"
#include "dictation/grammarconfig.h"
#include "dictation/parser.h"

#include "common/clock.h"
#include "common/state/bloc.h"
#include "common/state/subscription.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tolvi::editor {
class EditorOps;
}

namespace tolvi::dictation {

class DictationEngineRegistry;

// A segment from the attached engine's stream, or its failure while listening.
struct DictationSegmentHeard
{
    SegmentEvent event;
};
struct DictationEngineStateChanged
{
    EngineState state = EngineState::Idle;
};
// A chip asked for by work that finished after its event was handled.
struct DictationChipRequested
{
    ChipKind kind = ChipKind::Info;
    QString text;
    std::optional<QString> offerName;
};

using DictationBlocEvent =
    std::variant<DictationStopRequested, DictationModeSet, DictationStartRequested, DictationToggled,
                 DictationEnginesChanged, DictationUtteranceInjected, DictationNotificationAction, DictationChipUndo,
                 DictationChipTypeIt, DictationChipDoIt, DictationChipAccept, DictationChipDismissed,
                 DictationSegmentHeard, DictationEngineStateChanged, DictationChipRequested>;

// The one dictation holder of the application: attaches the chosen engine,
// starts and stops it, shows its partial words in the open document, runs
// every final utterance through the voice grammar and carries out the result
// (text into the document, its notes or synopsis, or an AI request; commands
// on a flat copy of the text or through the voice target), keeps the
// recogniser's context in step with the caret, offers recurring unknown names
// as characters, and raises the chip every command leaves.
//
// UI thread. Everything it is given is read when needed, never cached.
class DictationBloc : public Bloc<DictationBlocEvent, DictationState>, public DictationBlocPort
{
public:
    struct Inputs
    {
        DictationEngineRegistry *registry = nullptr;
        VoiceTarget *voiceTarget = nullptr;
        // What becomes of a prefixed utterance that matched no command.
        const FallthroughHandler *fallthrough = &ChipFallthroughHandler::instance;
        std::function<GrammarConfig()> grammarConfig;
        // The open project's known names.
        std::function<QCoro::Task<QStringList>()> loadNames;
        // The AI mode is not off.
        std::function<bool()> aiOn;
        // The application itself speaks (the speech gate is closed).
        std::function<bool()> speaking;
        // The AI request's: true when a request composing by voice took the words.
        std::function<bool(const QString &text)> appendToAiRequest;
        std::function<bool()> aiTakesVoice;
        // Applies a command of the AI family; the chip text, or none when there
        // is nothing to act on.
        std::function<std::optional<QString>(const Command &command)> aiCommand;
        // Called with every chip raised.
        std::function<void(const CommandChip &chip)> feedback;
        // Opens the voice-engine settings.
        std::function<void()> openVoiceModels;
        Clock *clock = nullptr; // null: the system clock
    };

    explicit DictationBloc(Inputs inputs);
    ~DictationBloc() override;

    const DictationState &dictationState() const override { return state(); }
    Subscription listenDictation(std::function<void(const DictationState &)> listener) override
    {
        return listen(std::move(listener));
    }
    void addDictation(DictationEvent event) override;

    // Cancels the chip's timer, stops following the caret, leaves the engine's
    // streams, waits for the engine to stop and closes the holder.
    QCoro::Task<void> closeDictation();
    void close() override;

    static QString needsModelNotice();

private:
    using Emit = Emitter<DictationState>;
    // The edit a chip's command made, the undo step it became.
    struct ChipEdit
    {
        int chipId = 0;
        std::weak_ptr<editor::EditorOps> ops;
        std::optional<quint64> step;
    };

    // Stops the chip's timer, stops following the caret and leaves the
    // engine's streams: what both ways of closing do first.
    void leave();

    // Start, stop and the engine.
    // Starts `only`, else the registry's choice.
    QCoro::Task<void> onStart(Emit emitter, DictationEngine *only = nullptr);
    QCoro::Task<void> onStop(Emit emitter);
    void attach(DictationEngine *engine);
    void onEnginesChanged();
    void onEngineState(EngineState engineState);
    bool acceptsContext() const;
    void syncPreceding();
    void watchCursor();
    void unwatchCursor();
    void clearPartial();
    void set(const DictationStateChange &change);

    // Segments and utterances.
    void onSegment(const DictationSegmentHeard &heard);
    void onFinal(const QString &utterance);
    void apply(const VoiceAction &action, const QString &utterance);
    void insertDictated(const InsertText &insert);
    void noticeNames(const QString &utterance);

    // Commands and chips.
    void run(const Command &command, const QString &utterance);
    void runTextLocal(const Command &command, const QString &utterance);
    void runScriptElement(const QString &blockType, const QString &text, const Command &command);
    void addThatToNames();
    int chip(ChipKind kind, const QString &text, std::optional<QString> utterance = std::nullopt,
             std::optional<Command> suggestionCommand = std::nullopt, std::optional<QString> offerName = std::nullopt,
             bool offerTypeIt = false, bool offerCommands = false);
    void rememberEdit(int chipId, const std::shared_ptr<editor::EditorOps> &ops);
    // Takes back the chip's own edit while it is still the newest undo step.
    // False, with the "changed since" chip raised, when another step came
    // after it and nothing was touched; true when undone or the chip made no edit.
    bool undoChipEdit(const CommandChip &shown);
    void dismissChip();
    void onChipUndo();
    void onChipTypeIt();
    void onChipDoIt();
    void onChipAccept();
    void onChipDismissed(int id);

    // Work that ends after its event: its chip comes back as an event.
    QCoro::Task<void> newSceneThenChip();
    QCoro::Task<void> tagSpeakerThenChip(QString name);
    QCoro::Task<void> appendThenChip(DictationTarget target, QString text);
    QCoro::Task<void> offerNames();
    static QCoro::Task<void> quietly(QCoro::Task<void> task, const char *what);
    // The failure's sentence for the writer.
    static QString sentenceOf(const std::exception &error);
    static QString sentenceOf(const std::exception_ptr &error);

    Inputs m_in;
    Clock &m_clock;
    DictationEngine *m_engine = nullptr;
    Subscription m_segmentSub;
    Subscription m_stateSub;
    GrammarState m_grammar;
    std::optional<QString> m_lastInserted;
    int m_chipSequence = 0;
    std::unique_ptr<ClockTimer> m_chipTimer;
    int m_timedChip = 0;
    std::optional<ChipEdit> m_chipEdit;
    QString m_recent;
    QSet<QString> m_offered;
    std::shared_ptr<editor::EditorOps> m_watched;
    int m_watchKey = -1;
    // Counts stops, so that a start a stop overtook gives way.
    int m_stops = 0;
    bool m_closed = false;
};

} // namespace tolvi::dictation
