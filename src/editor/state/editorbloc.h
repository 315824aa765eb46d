#pragma once

#include "editorevents.h"
#include "editorstate.h"

#include "ai/values/aimarksrepositoryport.h"
#include "common/clock.h"
#include "common/state/bloc.h"
#include "common/state/subscription.h"
#include "common/state/turns.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/speakerspan.h"
#include "editor/port/editordocumentport.h"
#include "editor/unsavedparagraphs.h"
#include "voicelib/stores/speakerrepository.h"
#include "voicelib/stores/spokenrepository.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPair>

#include <chrono>

#include <coroutine>
#include <vector>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::editor {

// Whether the paragraph the assistant was given is still there as it was.
enum class AiTarget { Same, Changed, Gone };

// The paragraph an assistant request is about, with its plain text (runs
// joined, live dictation left out, line breaks as U+2028).
struct CaretParagraph
{
    QString paragraphId;
    QString text;
    bool operator==(const CaretParagraph &) const = default;
};

// The one holder of the open document: opens it into an editor, tracks
// whether its text differs from what was last saved, journals it 300 ms and
// saves it 1200 ms after the last change (but never later than 1.5 s and
// 10 s after the first change the journal or the file lacks, so that a
// writer who never pauses loses at most the last 2 s to a crash), retries every few seconds while a write
// fails, remembers the resume position
// 800 ms after the caret or scroll last moved, offers the journal back when
// it holds text the file lacks, and keeps the speaker and spoken marks in
// step with the text. It also makes the edits the screens ask for (undo and
// redo, split, speakers) and writes the assistant's text, keeping its AI
// marks in step with undo and redo. Only saves are serialised, in the order
// asked.
//
// UI thread only. The timers run on `clock`.
class EditorBloc : public Bloc<EditorEvent, EditorState>, public EditorDocumentPort
{
public:
    EditorBloc(ai::AiMarksRepositoryPort &aiMarks, data::BinderRepository &binder, data::DocumentRepository &documents,
               data::PlanRepository &plan, data::ProjectSession &session, data::ProjectRepository &projects,
               Clock &clock = systemClock());
    ~EditorBloc() override;

    // Completes at once when nothing waits to be written; otherwise flushes
    // and completes when that flush has finished, saved or failed.
    QCoro::Task<void> flushNow();
    // Saves nothing: the quit path flushes first. Waits for a running save.
    QCoro::Task<void> closeEditor();
    // The live text of the open document, or none without an editor.
    std::optional<format::DocumentText> current() const;

    std::optional<QString> openDocId() const override { return state().docId; }
    QCoro::Task<void> reload(QString docId) override;
    QCoro::Task<void> flush() override { return flushNow(); }

    // The assistant's operations, synchronous. The edit is done when they
    // return; the AI marks follow through an event handled next.
    std::optional<CaretParagraph> caretParagraph();
    AiTarget aiTarget(const QString &paragraphId, const QString &expected) const;
    // False, with nothing changed, without an editor, when the paragraph is
    // gone, or when it changed and `force` is off.
    bool acceptAiText(const QString &paragraphId, const QString &expected, const QString &text, bool force,
                      bool mark);
    bool insertAiTextAtCaret(bool mark, const QString &text);

    // The timers' rules: a pause of `...Pause` after the last change writes,
    // and a change is never left unwritten longer than `...Longest`. The
    // journal starts its write 1.5 s after the first change it lacks, so
    // that it has landed by 2 s: a database commit on a busy disk took up to
    // a second in the kill test under load.
    static constexpr std::chrono::milliseconds journalPause{300};
    static constexpr std::chrono::milliseconds journalLongest{1500};
    static constexpr std::chrono::milliseconds autosavePause{1200};
    static constexpr std::chrono::milliseconds autosaveLongest{10000};
    // While a write fails, a save run is tried again this often.
    static constexpr std::chrono::milliseconds retryEvery{3000};

    // Runs between the journal and the file write of a save run, for tests
    // that stop the process exactly there.
    std::function<void()> afterJournalHook;
    // Replaces the random source of new paragraph ids of the next opens, for
    // tests that script the draws; every draw is still checked.
    std::function<QString()> paragraphIdDraws;

private:
    using Emit = Emitter<EditorState>;

    struct Wait;

    QCoro::Task<void> onOpen(EditorOpenRequested e);
    void onContentChanged(bool afterUndoOrRedo);
    QCoro::Task<void> onJournalDue();
    QCoro::Task<void> onFlush(EditorFlushRequested e);
    QCoro::Task<void> onRecovery(EditorRecoveryResolved e);
    void onProjectChanged();
    QCoro::Task<void> recolourCheck();
    QCoro::Task<bool> journalBeforeReplacing();

    void onUndoRedo(bool redo);
    void onPreviousDoc();
    QCoro::Task<void> onSessionTarget(EditorSessionTargetSet e);
    QCoro::Task<void> onSplit();
    QCoro::Task<void> onSpeakerTagged(EditorSpeakerTagged e);
    QCoro::Task<void> onSpeakersGuessed();
    QCoro::Task<void> onAiTextAccepted(AiTextAccepted e);
    QCoro::Task<void> onAiMarkRemoved(EditorAiMarkRemoved e);
    QCoro::Task<void> onAiMarksCleared(EditorAiMarksCleared e);
    QCoro::Task<void> onAiMarksReloaded();
    void markAi(const QStringList &nodeIds, const std::optional<QString> &replaced, const QString &text, bool mark);
    void recordSessionMarks(const AiTextAccepted &e);
    void followSessionMarks();
    // Publishes the notice exactly once: set, then at once back to none.
    void sayOnce(const QString &notice, const QStringList &names = {}, bool edited = false);

    QCoro::Task<void> save();
    QCoro::Task<void> saveNow();
    QCoro::Task<void> storeResume();
    struct PendingResume;
    // The resume position to store now, none when this holder stored it
    // already or there is nothing to store.
    std::optional<PendingResume> resumeToStore() const;
    // What a save run does once its commit holds `text` in the journal: sets
    // `*journalHolds`, notes the journalled text, then the test hook.
    std::function<void()> onSaveCommitted(const format::DocumentText &text, bool *journalHolds);
    QCoro::Task<void> storeResumeQuietly();
    void attach(const std::shared_ptr<EditorOps> &ops);
    bool marksDiffer() const;
    int undoSteps() const;
    void wake();
    QCoro::Task<QHash<QString, quint32>> readCodexColours();
    void detach();
    bool nothingToWrite() const;
    // (Re)starts `timer` for `pause`, but so that it fires no later than
    // `longest` after `since`, the first change it has not taken yet.
    void restartWithin(ClockTimer &timer, std::optional<qint64> &since, std::chrono::milliseconds pause,
                       std::chrono::milliseconds longest);
    void restartAutosave();
    // Moves into the failed state with the failure's sentence, and keeps
    // a retry pending.
    void failWith(const std::exception &error, bool journalHolds);
    void set(const std::function<void(EditorState &)> &change);

    ai::AiMarksRepositoryPort &m_aiMarks;
    data::BinderRepository &m_binder;
    data::DocumentRepository &m_documents;
    data::PlanRepository &m_plan;
    data::ProjectSession &m_session;
    data::ProjectRepository &m_projects;
    Clock &m_clock;
    voicelib::SpeakerRepository m_speakers;
    voicelib::SpokenRepository m_spoken;

    // A paragraph of accepted AI text: the text it replaced (first paragraph
    // of a replacement only) and the AI line that went into it.
    struct SessionMark
    {
        std::optional<QString> replaced;
        QString line;
    };

    std::optional<QString> m_projectId;
    format::DocumentText m_lastSaved;
    QList<data::SpeakerSpan> m_storedSpeakers;
    QList<voicelib::SpokenSpan> m_storedSpoken;
    QHash<QString, quint32> m_codexColours;
    std::optional<QString> m_recolourOf; // the document a recolour reopen is asked for
    double m_scroll = 0.0;
    // The resume position this holder last stored for the open document.
    struct StoredResume
    {
        QString projectId;
        QString docId;
        data::CursorPosition cursor;
        double scroll = 0.0;
        bool operator==(const StoredResume &) const = default;
    };
    struct PendingResume
    {
        StoredResume stored;
        data::ProjectRepository::Resume resume;
    };
    std::optional<StoredResume> m_storedResume;
    bool m_journalWritten = false;
    std::optional<format::DocumentText> m_lastJournal;
    bool m_closed = false;
    format::DocumentText m_openedText;
    int m_undoBase = 0;
    QList<QPair<QString, SessionMark>> m_sessionMarks; // in the order made
    int m_pendingSaves = 0;
    int m_openEnds = 0;
    int m_flushTickets = 0;
    int m_flushesDone = 0;
    std::vector<std::pair<std::function<bool()>, std::coroutine_handle<>>> m_waiters;
    Turns m_saveChain;

    std::unique_ptr<ClockTimer> m_autosave;
    std::unique_ptr<ClockTimer> m_journal;
    std::unique_ptr<ClockTimer> m_resume;
    std::unique_ptr<ClockTimer> m_retry;
    // Monotonic micros of the first change the journal (the file) has not
    // taken yet, none when it has them all.
    std::optional<qint64> m_unjournaledSince;
    std::optional<qint64> m_unsavedSince;
    // The last journal write failed.
    bool m_journalFailing = false;
    int m_documentListener = -1;
    int m_selectionListener = -1;
    std::shared_ptr<EditorOps> m_attached;
    // The attached editor's nodes inserted, removed or changed since the
    // holder last followed its changes, and since the script's elements were
    // last assigned (an undo or redo leaves those as they are): a change is
    // followed through the paragraphs it touched, not the whole document.
    QSet<QString> m_touched;
    QSet<QString> m_unassigned;
    bool m_followed = false; // the counts and m_unsaved have taken the attached document whole
    bool m_assigned = false; // and the elements have
    UnsavedParagraphs m_unsaved;
    Subscription m_projectChanges;
    Subscription m_planChanges;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tolvi::editor
