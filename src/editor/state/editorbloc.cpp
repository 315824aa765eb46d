/*
 * Runs the editor of one open document as a state holder: events come in through add(), the
 * handlers bound in the constructor act on them, and each result goes out as a new EditorState
 * through set(). An open loads text, marks and colours, builds a new editor beside the old one and
 * swaps it in. Edits start two timers, one journalling the text and one saving text, speaker marks
 * and spoken marks, and saves take turns on m_saveChain. Any co_await may let the holder be
 * destroyed, closed or given another document, so coroutines keep a weak copy of m_alive, and
 * often the editor they began with, and test them before going on. flushNow() and reload() add an
 * event and stay suspended until wake() finds their condition met.
 */
#include "editorbloc.h"

#include "common/errors.h"
#include "common/text/whitespace.h"
#include "data/db/connection.h"
#include "editor/scriptops.h"
#include "editor/speakermarks.h"
#include "editor/spokenmarks.h"
#include "editor/systemrequests.h"
#include "format/storagebackend.h"
#include "voicelib/stores/speakerguesses.h"

#include <QTimer>

#include <coroutine>

using namespace std::chrono_literals;

namespace tolvi::editor {

namespace {

QString messageOf(const std::exception &error)
{
    // A UserError carries wording of its own; any other exception is shown by its what() text,
    // read as UTF-8.
    if (const auto *user = dynamic_cast<const UserError *>(&error))
        return user->message();
    return QString::fromUtf8(error.what());
}

// A write nobody waits for; its failure is not the writer's concern.
QCoro::Task<void> unawaited(QCoro::Task<void> task)
{
    // A QCoro task runs as soon as it is called, so callers may drop the returned task and the
    // write still goes on. The wrapper takes the task by value, which keeps it in this coroutine's
    // frame until it ends.
    try {
        co_await task;
    } catch (const std::exception &) {
    }
}

// A paragraph's text as the assistant sees it: runs joined, without live
// dictation, line breaks as U+2028.
QString plainOf(const kit::Node &node)
{
    QString joined;
    for (const format::Run &r : DocumentMapping::runsFromAttributed(node.text))
        joined += r.text;
    return joined;
}

// What the writer is told of a failed write; the disk is named when it is
// full, since freeing space is what lets the retries through.
SaveFailure failureOf(const std::exception &error, bool journalHolds)
{
    SaveFailure failure;
    failure.cause = messageOf(error);
    // These two error types alone can report a full disk; any other failure leaves diskFull as
    // SaveFailure sets it.
    if (const auto *db = dynamic_cast<const data::db::DatabaseError *>(&error))
        failure.diskFull = db->isDiskFull();
    else if (const auto *storage = dynamic_cast<const format::StorageError *>(&error))
        failure.diskFull = storage->isDiskFull();
    failure.journalHolds = journalHolds;
    return failure;
}

ai::AiMarks marksOf(const QString &docId, const QSet<QString> &ids)
{
    ai::AiMarks marks;
    marks.insert(docId, ids);
    return marks;
}

QString keptOpenNotice(const QString &title)
{
    return QStringLiteral("Couldn't save \u201c") + title
           + QStringLiteral("\u201d, so it stays open. Press Retry, then try again.");
}

QString namesListed(const QStringList &names)
{
    // The list must not be empty, since last() needs an element. One name comes back as it is; A,
    // B and C give "A, B and C", the first two joined by a comma and the last added with "and".
    if (names.size() == 1)
        return names.first();
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

// Builds the sentence about unknown names first, with a leading space so that it can follow the
// count. Two tags with Ann and Bo unknown give "Tagged 2 lines. Ann and Bo aren't in Characters
// yet."; with no tags the same sentence stands alone and mid(1) takes the space off.
QString speakerGuessMessage(int tags, const QStringList &unknown, bool haveCharacters)
{
    QString names;
    if (!unknown.isEmpty())
        names = QStringLiteral(" ") + namesListed(unknown) + QStringLiteral(" ")
                + (unknown.size() == 1 ? QStringLiteral("isn't") : QStringLiteral("aren't"))
                + QStringLiteral(" in Characters yet.");
    if (tags > 0)
        return QStringLiteral("Tagged ") + QString::number(tags) + QStringLiteral(" ")
               + (tags == 1 ? QStringLiteral("line") : QStringLiteral("lines")) + QStringLiteral(".") + names;
    if (!unknown.isEmpty())
        return names.mid(1);
    return haveCharacters ? QStringLiteral("No obvious speakers found.") : QStringLiteral("Add characters in Plan first.");
}

// What a scan proposes. The requests are only collected here; the caller runs them together in one
// execute call.
struct SpeakerGuess
{
    QList<kit::RequestPtr> requests;
    QStringList unknown; // sorted
    bool haveCharacters = false;
};

// The quotations of every paragraph attributed to a known character and not
// yet carrying a speaker, and the capitalised speakers that are no character.
SpeakerGuess guessIn(const EditorOps &ops, const QList<format::CodexEntry> &codex)
{
    SpeakerGuess guess;
    QStringList known;
    // The pointers lead into the caller's codex list, so this map must not outlive it.
    QHash<QString, const format::CodexEntry *> byName;
    for (const format::CodexEntry &entry : codex) {
        if (entry.kind != QStringLiteral("character"))
            continue;
        guess.haveCharacters = true;
        QStringList names{entry.name};
        names += entry.aliases;
        for (const QString &name : std::as_const(names)) {
            if (!byName.contains(name))
                known.append(name);
            // When two characters share a name or alias, the later entry takes it here, while the
            // name is still listed in `known` just once.
            byName.insert(name, &entry);
        }
    }
    QStringList unknown;
    for (const kit::Node &node : ops.document().nodes()) {
        if (!node.holdsText())
            continue;
        const QString &t = node.text.text();
        for (const QString &name : voicelib::unknownSpeakers(t, known))
            if (!unknown.contains(name))
                unknown.append(name);
        for (const voicelib::GuessedSpeaker &g : voicelib::guessSpeakers(t, known)) {
            // One code unit with a speaker anywhere in the quotation is enough to leave it alone,
            // so a guess never overwrites a tag already there, not even one covering part of the
            // line.
            bool marked = false;
            for (int i = g.start; i < g.end && !marked; ++i)
                for (const kit::Attribution &a : node.text.attributionsAt(i))
                    marked = marked || a.as<SpeakerAttribution>() != nullptr;
            if (marked)
                continue;
            // guessSpeakers was handed `known`, and each of those names is a key of byName. The
            // pointer is used below without a check on the strength of that.
            const format::CodexEntry *character = byName.value(g.name);
            guess.requests.append(std::make_shared<const SetSpeakerRequest>(
                node.id, g.start, g.end,
                SpeakerAttribution::make(character->id, character->color.value_or(defaultSpeakerColour))));
        }
    }
    std::sort(unknown.begin(), unknown.end());
    guess.unknown = unknown;
    return guess;
}

// The text cut at a paragraph's offset into the part up to the caret and
// the rest, each without its empty body paragraphs; none when no paragraph
// has the id.
std::optional<std::pair<format::DocumentText, format::DocumentText>>
splitParts(const format::DocumentText &text, const QString &paragraphId, int offset)
{
    const QList<format::Paragraph> &paragraphs = text.paragraphs();
    qsizetype index = -1;
    for (qsizetype i = 0; i < paragraphs.size() && index < 0; ++i)
        if (paragraphs.at(i).id() == paragraphId)
            index = i;
    if (index < 0)
        return std::nullopt;
    const qsizetype length = paragraphs.at(index).plainText().size();
    // The caret offset may lie past the paragraph's plain text, so it is clamped: offset 12 in a
    // text of 10 cuts at 10, which leaves nothing of that paragraph for the second part.
    const format::DocumentText cut = text.splitParagraph(index, std::clamp<qsizetype>(offset, 0, length));
    QList<format::Paragraph> first;
    QList<format::Paragraph> second;
    // After the cut, `index` names the head of the divided paragraph. With index 1 and five
    // paragraphs in the cut text, 0 and 1 go to the first part and 2 to 4 to the second. Only
    // empty paragraphs of kind Body are dropped; an empty one of another kind is kept.
    for (qsizetype i = 0; i < cut.paragraphs().size(); ++i) {
        const format::Paragraph &p = cut.paragraphs().at(i);
        if (p.kind() == format::ParagraphKind::Body && p.plainText().isEmpty())
            continue;
        (i <= index ? first : second).append(p);
    }
    return std::pair{format::DocumentText(first), format::DocumentText(second)};
}

} // namespace

// Suspends until `ready` holds; re-checked after every state the holder
// emits, every finished flush and on close.
struct EditorBloc::Wait
{
    // Used only while suspending. Resuming reads nothing of the holder, which is what lets the
    // destructor release coroutines that still wait.
    EditorBloc *bloc;
    std::function<bool()> ready;
    bool await_ready() const { return ready(); }
    // The condition is copied beside the handle, so wake() tests its own copy and need not reach
    // into the suspended coroutine.
    void await_suspend(std::coroutine_handle<> handle) { bloc->m_waiters.push_back({ready, handle}); }
    void await_resume() const {}
};

EditorBloc::EditorBloc(ai::AiMarksRepositoryPort &aiMarks, data::BinderRepository &binder,
                       data::DocumentRepository &documents, data::PlanRepository &plan, data::ProjectSession &session,
                       data::ProjectRepository &projects, Clock &clock)
    : Bloc(EditorState{}), m_aiMarks(aiMarks), m_binder(binder), m_documents(documents), m_plan(plan),
      m_session(session), m_projects(projects), m_clock(clock), m_speakers(session), m_spoken(session)
{
    // The timers do no work themselves: each adds an event, so what they trigger goes through the
    // same handlers as everything else. None is started here.
    m_autosave = m_clock.createTimer([this] { add(AutosaveDue{}); });
    m_journal = m_clock.createTimer([this] { add(JournalDue{}); });
    m_resume = m_clock.createTimer([this] { add(ResumeDue{}); });
    // A retry is a save run like the autosave's; one while failed always goes through.
    m_retry = m_clock.createTimer([this] { add(AutosaveDue{}); });

    on<EditorOpenRequested>([this](const EditorOpenRequested &e) { return onOpen(e); });
    on<EditorContentChanged>([this](const EditorContentChanged &e) { onContentChanged(e.undoOrRedo); });
    on<JournalDue>([this](const JournalDue &) { return onJournalDue(); });
    on<AutosaveDue>([this](const AutosaveDue &) { return save(); });
    on<ResumeDue>([this](const ResumeDue &) { return storeResumeQuietly(); });
    on<EditorFlushRequested>([this](const EditorFlushRequested &e) { return onFlush(e); });
    on<EditorRecoveryResolved>([this](const EditorRecoveryResolved &e) { return onRecovery(e); });
    // Scrolling and caret moves share this one timer and its 800 ms delay, so the two together
    // lead to one write of the resume position.
    on<EditorScrolled>([this](const EditorScrolled &e) {
        m_scroll = e.offset;
        m_resume->start(800ms);
    });
    on<EditorSelectionChanged>([this](const EditorSelectionChanged &) { m_resume->start(800ms); });
    on<EditorProjectChanged>([this](const EditorProjectChanged &) { onProjectChanged(); });
    on<EditorUndoRequested>([this](const EditorUndoRequested &) { onUndoRedo(false); });
    on<EditorRedoRequested>([this](const EditorRedoRequested &) { onUndoRedo(true); });
    on<EditorPreviousDocRequested>([this](const EditorPreviousDocRequested &) { onPreviousDoc(); });
    on<EditorSessionTargetSet>([this](const EditorSessionTargetSet &e) { return onSessionTarget(e); });
    on<EditorSplitRequested>([this](const EditorSplitRequested &) { return onSplit(); });
    on<EditorSpeakerTagged>([this](const EditorSpeakerTagged &e) { return onSpeakerTagged(e); });
    on<EditorSpeakersGuessed>([this](const EditorSpeakersGuessed &) { return onSpeakersGuessed(); });
    on<AiTextAccepted>([this](const AiTextAccepted &e) { return onAiTextAccepted(e); });
    on<EditorAiMarkRemoved>([this](const EditorAiMarkRemoved &e) { return onAiMarkRemoved(e); });
    on<EditorAiMarksCleared>([this](const EditorAiMarksCleared &e) { return onAiMarksCleared(e); });
    on<EditorAiMarksReloaded>([this](const EditorAiMarksReloaded &) { return onAiMarksReloaded(); });

    m_projectChanges = m_session.projectChanges().listen(
        [this](const std::optional<data::OpenProject> &) { add(EditorProjectChanged{}); });
    // The check is started directly, not through an event, so it may overlap with an open or a
    // save. recolourCheck() tests the state again after its waits for that reason.
    m_planChanges = m_session.planChanges().listen([this] { unawaited(recolourCheck()); });
}

EditorBloc::~EditorBloc()
{
    // Goes first: from here on every coroutine holding a weak copy of m_alive sees that the holder
    // is gone and leaves its members alone.
    m_alive.reset();
    detach();
    m_projectChanges.cancel();
    m_planChanges.cancel();
    // A flush or reload still waiting would otherwise stay suspended for
    // good; it touches nothing of the holder once it resumes.
    for (const auto &w : std::exchange(m_waiters, {})) {
        const std::coroutine_handle<> handle = w.second;
        // Resumed from the event loop and not in place, so that no waiting caller's code runs
        // inside the destructor.
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
}

// Changes a copy of the state, emits it, then tests the waiters against the new state. `change`
// has run by the time this returns, which is why callers can capture their locals by reference.
// Several values that belong together should go into one call, or listeners see a state halfway
// between.
void EditorBloc::set(const std::function<void(EditorState &)> &change)
{
    EditorState next = state();
    change(next);
    emitState(std::move(next));
    wake();
}

// Resumes each waiter whose condition now holds and keeps the rest; once the holder is closed all
// are released, whatever their condition says. The resume is posted to the event loop, so the step
// that called wake() finishes before a waiter goes on.
void EditorBloc::wake()
{
    // The list is moved out before the loop, because waiters that must go on waiting are pushed
    // back into m_waiters while it runs. The clear() gives the moved-from vector a known state.
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto &w : waiters) {
        if (m_closed || w.first()) {
            const std::coroutine_handle<> handle = w.second;
            QTimer::singleShot(0, [handle] { handle.resume(); });
        } else {
            m_waiters.push_back(std::move(w));
        }
    }
}

// Formed from the live document at each call, so two calls on either side of a co_await may differ
// by what was typed between them. None when there is no editor or no mapping.
std::optional<format::DocumentText> EditorBloc::current() const
{
    const EditorState &s = state();
    if (!s.ops || !s.mapping)
        return std::nullopt;
    return s.mapping->fromEditor(s.ops->document());
}

// Stops the journal, autosave and retry timers and unhooks both listeners, but leaves the state's
// editor in place. It can be called again without harm, since the pointer is reset and the
// listener ids go back to -1. The resume timer is not stopped here; closeEditor() does that.
void EditorBloc::detach()
{
    if (m_autosave)
        m_autosave->stop();
    if (m_journal)
        m_journal->stop();
    if (m_retry)
        m_retry->stop();
    m_unjournaledSince.reset();
    m_unsavedSince.reset();
    if (m_attached) {
        if (m_documentListener >= 0)
            m_attached->editor().removeListener(m_documentListener);
        if (m_selectionListener >= 0)
            m_attached->editor().composer().removeSelectionListener(m_selectionListener);
    }
    m_attached.reset();
    m_documentListener = -1;
    m_selectionListener = -1;
}

// Needs a detach() before it, because the listener ids are overwritten here and the old listeners
// could no longer be removed.
void EditorBloc::attach(const std::shared_ptr<EditorOps> &ops)
{
    m_attached = ops;
    m_touched.clear();
    m_unassigned.clear();
    // With both flags down, the first content change looks at the whole document; only later ones
    // can be limited to the nodes touched.
    m_followed = false;
    m_assigned = false;
    m_unsaved = {};
    m_documentListener = ops->editor().addListener([this](const QList<kit::ChangeEvent> &changes) {
        bool contentChanged = false;
        for (const kit::ChangeEvent &c : changes) {
            // Caret moves and composing count as no change of content. A reset does count, but
            // adds no node id of its own to the sets.
            if (c.isSelectionOrComposing() || c.kind == kit::ChangeEvent::Kind::DocumentReset) {
                contentChanged = contentChanged || !c.isSelectionOrComposing();
                continue;
            }
            contentChanged = true;
            m_touched.insert(c.nodeId);
            m_unassigned.insert(c.nodeId);
        }
        if (!contentChanged)
            return;
        // A batch that begins with a reset is passed on as an undo or redo, for which
        // onContentChanged() skips the script normalising. The list has a first element here,
        // since contentChanged was set by one of its changes.
        add(EditorContentChanged{changes.first().kind == kit::ChangeEvent::Kind::DocumentReset});
    });
    m_selectionListener = ops->editor().composer().addSelectionListener(
        [this](const std::optional<kit::DocumentSelection> &) { add(EditorSelectionChanged{}); });
}

// Entries without a colour are left out, so taking a colour away changes the map as much as
// setting one. onOpen() builds m_codexColours by the same rule; if the two differed, plan changes
// that touch no colour would reopen the document.
QCoro::Task<QHash<QString, quint32>> EditorBloc::readCodexColours()
{
    auto read = m_plan.codex();
    const QList<format::CodexEntry> codex = co_await read;
    QHash<QString, quint32> colours;
    for (const format::CodexEntry &e : codex)
        if (e.color)
            colours.insert(e.id, *e.color);
    co_return colours;
}

// Steps since the open, without those the editor already had when it was set up. If placing the
// caret left the count at 1 and the writer then made two edits, this is 3 - 1 = 2.
int EditorBloc::undoSteps() const
{
    const auto &ops = state().ops;
    return ops ? ops->editor().undoStepCount() - m_undoBase : 0;
}

// Works in three stages: secure the document being left, load and build the new one beside it,
// then swap it in without a pause. The event is taken by value, since the coroutine goes on after
// the caller's reference may have ended.
QCoro::Task<void> EditorBloc::onOpen(EditorOpenRequested e)
{
    const std::weak_ptr<int> alive = m_alive;
    const QString id = e.docId;
    const auto &open = m_session.current();
    const bool sameProject = m_projectId && open && open->id() == *m_projectId;
    // None when the project has changed, so the save, the check that the text is kept, and the new
    // previousDocId below apply only to a move within one project.
    const std::optional<QString> previous = sameProject ? state().docId : std::nullopt;
    const bool leaving = previous && *previous != id;
    // A reopen for new codex colours replaces an editor the writer may go on
    // typing into (or a sheet may tag) while the file is read; what that
    // editor holds beyond the last save is carried into the new one.
    const bool recolour = m_recolourOf && previous && *m_recolourOf == id && *previous == id;
    // Taken once, whether or not it matched, so the flag cannot turn some later open of the same
    // document into a recolouring.
    m_recolourOf.reset();
    const std::shared_ptr<EditorOps> replaced = recolour ? state().ops : nullptr;
    const std::shared_ptr<DocumentMapping> replacedMapping = recolour ? state().mapping : nullptr;

    if (leaving) {
        // save() reports a failure through saveStatus and not by throwing, so the
        // journalBeforeReplacing() call below is what stops the open when the text could not be
        // written.
        auto saving = save();
        co_await saving;
        if (alive.expired() || m_closed)
            co_return;
    }
    if (previous) {
        // An editor whose save failed is replaced only once its text is safe.
        auto keeping = journalBeforeReplacing();
        const bool safe = co_await keeping;
        if (alive.expired() || m_closed)
            co_return;
        if (!safe) {
            ++m_openEnds; // a reload waiting for this open ends too
            wake();
            co_return;
        }
    }
    if (leaving)
        m_documents.endSession(*previous);
    // The other project's editor is taken out of the state before loading begins, so it is not
    // shown under the new project if the load is slow or fails.
    if (!sameProject && (state().ops || state().previousDocId)) {
        detach();
        set([](EditorState &s) {
            s.previousDocId.reset();
            s.ops.reset();
            s.mapping.reset();
        });
    }
    m_projectId = m_session.current() ? std::optional<QString>(m_session.current()->id()) : std::nullopt;
    // From here typing in the old editor raises no events and starts no timers. For a recolouring
    // the old editor stays usable, and its text is read from `replaced` further down.
    detach();
    set([](EditorState &s) { s.status = EditorStatus::Loading; });

    try {
        auto loading = m_documents.load(id);
        data::LoadedDocument loaded = co_await loading;
        if (alive.expired() || m_closed)
            co_return;
        const format::ProjectMeta meta = m_session.current() ? m_session.current()->meta : format::ProjectMeta{};
        auto mapping = std::make_shared<DocumentMapping>(meta.sceneSeparator, paragraphIdDraws);

        auto readSpeakers = m_speakers.forDocument(id);
        const QList<data::SpeakerSpan> speakers = co_await readSpeakers;
        if (alive.expired() || m_closed)
            co_return;
        auto readSpoken = m_spoken.forDocument(id);
        const QList<voicelib::SpokenSpan> spoken = co_await readSpoken;
        if (alive.expired() || m_closed)
            co_return;
        auto readCodex = m_plan.codex();
        const QList<format::CodexEntry> codex = co_await readCodex;
        if (alive.expired() || m_closed)
            co_return;
        QHash<QString, quint32> colours;
        for (const format::CodexEntry &c : codex)
            if (c.color)
                colours.insert(c.id, *c.color);

        // The text comes first because both kinds of marks are put onto its paragraphs, found
        // through this same mapping.
        kit::Document document = mapping->toEditor(loaded.text);
        document = withSpeakers(document, speakers, *mapping, speakerColourMap(codex));
        document = withSpoken(document, spoken, *mapping);
        auto ops = std::make_shared<EditorOps>(EditorOps::createEditor(std::move(document), &m_clock),
                                               meta.sceneSeparator);
        if (e.restore && e.cursor)
            ops->restoreCaret(e.cursor->paragraphId, e.cursor->offset);
        else
            ops->restoreCaret(std::nullopt, 0);
        // Read after the caret has been placed, so that placing it does not count as a step the
        // writer could undo.
        int undoBase = ops->editor().undoStepCount();

        QSet<QString> marks;
        // Has a try of its own: if the AI marks can't be read, the document still opens, without
        // them.
        try {
            auto readMarks = m_aiMarks.marksFor(id);
            marks = co_await readMarks;
        } catch (const std::exception &) {
            marks.clear();
        }
        if (alive.expired() || m_closed)
            co_return;

        const bool isScript =
            meta.type == format::ProjectType::Screenplay || meta.type == format::ProjectType::StagePlay;
        auto readToday = m_documents.wordsToday();
        const int today = co_await readToday;
        if (alive.expired() || m_closed)
            co_return;

        bool carried = false;
        bool unsaved = false;
        std::optional<format::DocumentText> live;
        // No co_await lies between here and the swap below. The old editor's text is therefore the
        // last there will be, and nothing typed into it can fall between this reading and the new
        // editor.
        if (replaced && replacedMapping) {
            live = replacedMapping->fromEditor(replaced->document());
            const QList<data::SpeakerSpan> liveSpeakers = SpeakerOps(*replaced).collectSpeakers(*replacedMapping);
            const QList<voicelib::SpokenSpan> liveSpoken = SpokenOps(*replaced).collectSpoken(*replacedMapping);
            // The three members still describe the old editor at this point, which is why the
            // comparison has to come before they are overwritten below.
            unsaved = *live != m_lastSaved || liveSpeakers != m_storedSpeakers || liveSpoken != m_storedSpoken;
            // Saved text differs from the file's when a script's lines keep
            // the letters typed and the file has capitals: those stay too.
            if (unsaved || *live != loaded.text) {
                kit::Document kept = mapping->toEditor(*live);
                kept = withSpeakers(kept, liveSpeakers, *mapping, speakerColourMap(codex));
                kept = withSpoken(kept, liveSpoken, *mapping);
                // The caret is known by a node id of the old editor, so the old mapping turns it
                // into a paragraph id, which the new editor can look up.
                const std::pair<QString, int> caretAt = replaced->caretForResume();
                const QString caretParagraph = replacedMapping->paragraphIdInDocument(caretAt.first, replaced->document());
                ops = std::make_shared<EditorOps>(EditorOps::createEditor(std::move(kept), &m_clock),
                                                  meta.sceneSeparator);
                ops->restoreCaret(caretParagraph, caretAt.second);
                undoBase = ops->editor().undoStepCount();
                carried = true;
            }
        }
        const int pages = isScript ? ScriptOps(*ops).scriptPages() : 0;

        // Everything the new document needs is at hand: replace it in one step.
        m_storedSpeakers = speakers;
        m_storedSpoken = spoken;
        m_codexColours = colours;
        // Sets what counts as saved. If the live text was saved as "Anna" and the file has "ANNA",
        // the live text is taken and the document is not marked as changed. If something was
        // unsaved, the file's text is taken, so that a carried text that differs from it still
        // shows as a difference.
        m_lastSaved = carried && !unsaved ? *live : loaded.text;
        m_openedText = loaded.text;
        m_journalWritten = false;
        m_journalFailing = false;
        m_lastJournal.reset();
        m_storedResume.reset();
        m_scroll = e.restore ? e.scroll : 0.0;
        m_undoBase = undoBase;
        m_sessionMarks.clear();
        detach();
        attach(ops);
        const double scroll = m_scroll;
        // The editor's own form of the same text shares its paragraphs with
        // what each change forms later, so comparing against it skips every
        // paragraph the change did not touch.
        if (const auto formed = mapping->fromEditor(ops->document()); formed == m_lastSaved)
            m_lastSaved = formed;
        set([&](EditorState &s) {
            s.status = EditorStatus::Ready;
            s.docId = id;
            s.title = loaded.title;
            s.ops = ops;
            s.mapping = mapping;
            // Rises with each document put in place, even the same one again. reload() takes that
            // as its sign of success, and recolourCheck() uses it to notice that another open came
            // between.
            s.docRevision += 1;
            s.wordCount = loaded.text.wordCount();
            s.scriptPages = pages;
            s.wordsToday = today;
            s.sessionTarget = meta.sessionTarget ? std::optional<int>(int(*meta.sessionTarget)) : std::nullopt;
            s.saveStatus = SaveStatus::Saved;
            s.saveFailure.reset();
            s.recovery = loaded.recovery;
            if (leaving)
                s.previousDocId = previous;
            s.initialScroll = scroll;
            s.isScript = isScript;
            s.canUndo = false;
            s.canRedo = false;
            s.aiMarks = marks;
        });
        // Has to follow the swap, because it reads the editor and mapping from the state and
        // compares with the new m_lastSaved.
        if (carried && unsaved)
            onContentChanged(false); // unsaved: journalled and saved as typed text is
        // Counts opens that ended, well or badly. The set() above woke the waiters before this
        // number moved, so they are tested once more.
        ++m_openEnds;
        wake();
        if (m_projectId) {
            auto storing = m_projects.saveResume(*m_projectId, id);
            co_await storing;
        }
    } catch (const data::DocumentNotFound &) {
        if (alive.expired() || m_closed)
            co_return;
        set([&](EditorState &s) {
            // With no editor in the state current() gives none, so a later save run writes nothing
            // for the missing document.
            s.status = EditorStatus::Missing;
            s.docId = id;
            s.ops.reset();
        });
        ++m_openEnds;
        wake();
    } catch (const std::exception &error) {
        if (alive.expired() || m_closed)
            co_return;
        // The status stays loading; the writer is told why once.
        const QString why = messageOf(error);
        set([&](EditorState &s) { s.notice = why; });
        set([](EditorState &s) { s.notice.reset(); });
        ++m_openEnds;
        wake();
    }
}

// Brings the state in line with the editor after a change, then chooses between the timers:
// changed text is journalled and saved, changed marks are only saved, and a text back at its saved
// form stops both.
void EditorBloc::onContentChanged(bool undoOrRedo)
{
    const std::shared_ptr<EditorOps> ops = state().ops;
    if (!ops)
        return;
    // Cues, scene headings, transitions and shots keep the letters the
    // writer typed here: their file form in capitals is made when the file
    // is written (and read back at the next open), and the view shows them
    // in capitals. Upper-casing the text itself would keep the capitals when
    // the writer turns such a line into dialogue or action.
    if (state().isScript && !undoOrRedo) {
        // A null set stands for the whole document and is used for the first run after an attach.
        // m_unassigned is kept apart from m_touched because an undo skips this step: the nodes it
        // touched wait here until the next ordinary change, while m_touched is emptied each time.
        ScriptOps(*ops).normaliseScriptElements(m_assigned ? &m_unassigned : nullptr);
        m_unassigned.clear();
        m_assigned = true;
    }
    const std::shared_ptr<DocumentMapping> mapping = state().mapping;
    if (!mapping)
        return;
    const QSet<QString> touched = std::exchange(m_touched, {});
    const QSet<QString> *followed = m_followed ? &touched : nullptr;
    m_followed = true;
    // Compares with the saved text by way of the touched nodes; m_unsaved keeps its knowledge of
    // the others between calls, so it has to be reset whenever another editor is attached.
    const bool changed = m_unsaved.differs(m_lastSaved, ops->document(), *mapping, followed);
    if (!m_sessionMarks.isEmpty())
        followSessionMarks();
    const int steps = undoSteps();
    set([&](EditorState &s) {
        s.wordCount = ops->wordCount(followed);
        s.scriptPages = s.isScript ? ScriptOps(*ops).scriptPages(followed) : 0;
        // A failure stays in view while the writer types on; only a save run that gets through
        // replaces it.
        if (changed && s.saveStatus != SaveStatus::Failed)
            s.saveStatus = SaveStatus::Dirty;
        s.canUndo = steps > 0;
        s.canRedo = ops->editor().canRedo();
        s.editRevision += 1;
    });
    if (changed) {
        restartWithin(*m_journal, m_unjournaledSince, journalPause, journalLongest);
        restartAutosave();
    } else if (marksDiffer()) {
        // The journal takes text alone, so a change of marks has only the autosave to wait for.
        restartAutosave();
    } else {
        m_journal->stop();
        m_autosave->stop();
        m_unjournaledSince.reset();
        m_unsavedSince.reset();
        // The journal holds text the writer has since undone. Left there, it would differ from the
        // file although nothing is unsaved.
        if (m_journalWritten && state().docId) {
            m_journalWritten = false;
            m_lastJournal.reset();
            unawaited(m_documents.discardJournal(*state().docId));
        }
        if (state().saveStatus == SaveStatus::Dirty)
            set([](EditorState &s) { s.saveStatus = SaveStatus::Saved; });
    }
}

bool EditorBloc::marksDiffer() const
{
    const EditorState &s = state();
    if (!s.ops || !s.mapping)
        return false;
    if (SpeakerOps(*s.ops).collectSpeakers(*s.mapping) != m_storedSpeakers)
        return true;
    return SpokenOps(*s.ops).collectSpoken(*s.mapping) != m_storedSpoken;
}

// Waits for a pause in typing, but no longer than `longest` after the first change. With a pause
// of 2 s and a longest of 10 s, a change 5 s in has 5 s left and waits 2 s; one at 9 s waits 1 s;
// one at 11 s is past the limit and gets 0. The caller resets `since` when the work is done, which
// begins a new period.
void EditorBloc::restartWithin(ClockTimer &timer, std::optional<qint64> &since, std::chrono::milliseconds pause,
                               std::chrono::milliseconds longest)
{
    const qint64 now = m_clock.monotonicMicros();
    if (!since)
        since = now;
    const std::chrono::microseconds left{*since + std::chrono::microseconds(longest).count() - now};
    timer.start(std::clamp<std::chrono::microseconds>(left, 0us, pause));
}

void EditorBloc::restartAutosave()
{
    restartWithin(*m_autosave, m_unsavedSince, autosavePause, autosaveLongest);
}

void EditorBloc::failWith(const std::exception &error, bool journalHolds)
{
    const SaveFailure failure = failureOf(error, journalHolds);
    set([&](EditorState &s) {
        s.saveStatus = SaveStatus::Failed;
        s.saveFailure = failure;
    });
    // A retry already counting down is left as it is, so repeated failures can't keep pushing it
    // back. saveNow() stops the timer once a run has succeeded.
    if (!m_closed && !m_retry->isActive())
        m_retry->start(retryEvery);
}

QCoro::Task<void> EditorBloc::onJournalDue()
{
    const std::weak_ptr<int> alive = m_alive;
    const std::optional<QString> id = state().docId;
    const std::optional<format::DocumentText> text = current();
    // Taken now: what is typed during the write is the next one's to take.
    m_unjournaledSince.reset();
    // Text equal to the saved one needs no journal row, which also covers a timer that fires after
    // the writer has undone everything.
    if (!id || !text || *text == m_lastSaved)
        co_return;
    // Kept to tell, after the wait, whether the same editor is still open; a failure for a
    // document already replaced must not mark the new one as failed.
    const std::shared_ptr<EditorOps> ops = state().ops;
    try {
        auto writing = m_documents.journal(*id, *text);
        co_await writing;
    } catch (const std::exception &error) {
        if (alive.expired() || m_closed || state().ops != ops)
            co_return;
        // Reported like a failed save: a crash now would lose this text, and
        // the retries write it as soon as the disk takes it.
        m_journalFailing = true;
        failWith(error, false);
        co_return;
    }
    if (alive.expired())
        co_return;
    m_journalWritten = true;
    m_lastJournal = text;
    if (state().ops != ops)
        co_return;
    m_journalFailing = false;
    // An earlier failure may have said that the text was held nowhere. With this row written that
    // no longer holds, so the notice is corrected while the save itself still counts as failed.
    if (state().saveFailure && !state().saveFailure->journalHolds)
        set([](EditorState &s) { s.saveFailure->journalHolds = true; });
}

bool EditorBloc::nothingToWrite() const
{
    // A save that runs or waits its turn counts as work left, so flushNow() waits for it instead
    // of returning early. The marks are asked about separately because a change of marks alone
    // does not set the status to Dirty.
    if (state().saveStatus != SaveStatus::Saved || m_pendingSaves > 0)
        return false;
    const std::optional<format::DocumentText> text = current();
    if (text && *text != m_lastSaved)
        return false;
    return !marksDiffer();
}

// Queues one save run behind those already waiting. Each run takes its copy of the text only when
// its turn comes, so a run that waited writes what is there then and not what was there when it
// was asked for.
QCoro::Task<void> EditorBloc::save()
{
    if (m_closed)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    ++m_pendingSaves;
    auto waiting = m_saveChain.take();
    // `turn` is held to the end of this coroutine, so the next run in the chain can't begin while
    // this one is still writing.
    Turns::Turn turn = co_await waiting;
    if (alive.expired())
        co_return;
    // A run that got its turn only after the close writes nothing, but still counts itself off
    // below.
    if (!m_closed) {
        auto running = saveNow();
        co_await running;
        if (alive.expired())
            co_return;
    }
    --m_pendingSaves;
}

// Writes whatever differs from the store: text first, then speakers, then spoken marks. All three
// are copied before the first wait, so they belong to the same moment. Failures end up in the
// state and are not thrown, so a caller has to look at saveStatus to learn how it went.
QCoro::Task<void> EditorBloc::saveNow()
{
    const std::weak_ptr<int> alive = m_alive;
    m_autosave->stop();
    m_unsavedSince.reset();
    const std::optional<QString> id = state().docId;
    const std::optional<format::DocumentText> text = current();
    if (!id || !text)
        co_return;
    const std::shared_ptr<EditorOps> ops = state().ops;
    const std::shared_ptr<DocumentMapping> mapping = state().mapping;
    const QList<data::SpeakerSpan> speakers = SpeakerOps(*ops).collectSpeakers(*mapping);
    const QList<voicelib::SpokenSpan> spoken = SpokenOps(*ops).collectSpoken(*mapping);
    const bool speakersChanged = speakers != m_storedSpeakers;
    const bool spokenChanged = spoken != m_storedSpoken;
    const bool textChanged = *text != m_lastSaved;
    // After a failure the run goes on even with nothing left to write, for instance when the
    // writer has undone the edit; otherwise the status would stay Failed for good.
    if (!textChanged && !speakersChanged && !spokenChanged && state().saveStatus != SaveStatus::Failed)
        co_return;
    set([](EditorState &s) { s.saveStatus = SaveStatus::Saving; });
    // An open may replace the document while this run waits; from then on
    // the run writes what it took but leaves the new document's record alone.
    const auto stillOpen = [this, alive, ops] { return !alive.expired() && state().ops == ops; };

    // Whether the journal holds what this run writes; the text alone is
    // safe in the file already when only marks are written.
    bool journalHolds = !textChanged;
    std::optional<int> today;
    try {
        if (textChanged) {
            if (stillOpen())
                m_unjournaledSince.reset();
            // The journal row, the day's words and the resume position (when
            // it is this project's) are the save's one commit, made before
            // the file is written.
            data::SaveAlongside alongside;
            std::optional<PendingResume> resume = resumeToStore();
            // The caret goes into the same commit only when it belongs to the document and project
            // being saved. In any other case `resume` is emptied, so that it isn't recorded below
            // as stored.
            if (resume && resume->stored.docId == *id && m_session.current()->id() == resume->stored.projectId)
                alongside.steps << m_projects.saveResumeStep(resume->stored.projectId, resume->stored.docId,
                                                             resume->resume);
            else
                resume.reset();
            alongside.committed = onSaveCommitted(*text, &journalHolds);
            auto saving = m_documents.saveWith(*id, *text, alongside);
            const data::SavedDocument saved = co_await saving;
            today = saved.wordsToday;
            if (!stillOpen())
                co_return;
            if (resume)
                m_storedResume = resume->stored;
            // The copy that was written, not the live text: what was typed during the write still
            // differs from it and is saved by a later run.
            m_lastSaved = *text;
            // The save flushed the journal's rows: the next text is journalled afresh.
            m_journalWritten = false;
            m_lastJournal.reset();
            const QSet<QString> marks = state().aiMarks;
            if (!marks.isEmpty()) {
                const QSet<QString> ids = text->ids();
                const QSet<QString> kept = QSet<QString>(marks).intersect(ids);
                // Marks whose paragraph is gone from the saved text are dropped. With three marks
                // and one paragraph deleted, two are kept, 2 < 3, and the store is pruned to the
                // ids in the text.
                if (kept.size() < marks.size()) {
                    auto pruning = m_aiMarks.prune(*id, ids);
                    co_await pruning;
                    if (!stillOpen())
                        co_return;
                    set([&](EditorState &s) { s.aiMarks = kept; });
                }
            }
        }
        // Each part is recorded as stored right after its own write. If the spoken marks then
        // fail, the retry finds text and speakers unchanged and writes the spoken marks alone.
        if (speakersChanged) {
            auto storing = m_speakers.save(*id, speakers);
            co_await storing;
            if (!stillOpen())
                co_return;
            m_storedSpeakers = speakers;
        }
        if (spokenChanged) {
            auto storing = m_spoken.save(*id, spoken);
            co_await storing;
            if (!stillOpen())
                co_return;
            m_storedSpoken = spoken;
        }
        // Compares the live text with the copy taken at the start; if the writer typed meanwhile,
        // the status becomes Dirty and not Saved.
        const bool same = current() == text;
        // Only a text save brings the day's count with it; a run that wrote just marks, or
        // nothing, has to ask for it.
        if (!today) {
            auto reading = m_documents.wordsToday();
            today = co_await reading;
            if (!stillOpen())
                co_return;
        }
        m_retry->stop();
        set([&](EditorState &s) {
            s.saveStatus = same ? SaveStatus::Saved : SaveStatus::Dirty;
            s.saveFailure.reset();
            s.wordsToday = *today;
        });
        // If the position went into the commit above and the caret has not moved since,
        // resumeToStore() finds nothing new and this does no write.
        auto resuming = storeResume();
        co_await resuming;
    } catch (const std::exception &error) {
        if (!stillOpen())
            co_return;
        failWith(error, journalHolds);
    }
}

// Made outside the save's coroutine: GCC 12 freed the copied captures of a
// lambda built inside a coroutine body twice.
std::function<void()> EditorBloc::onSaveCommitted(const format::DocumentText &text, bool *journalHolds)
{
    // `journalHolds` points into the frame of the waiting saveNow(), so the function may only be
    // called while that save is under way. It is set before the check of `alive` because it
    // belongs to that coroutine and not to the holder.
    return [this, alive = std::weak_ptr<int>(m_alive), text, journalHolds] {
        *journalHolds = true;
        if (alive.expired())
            return;
        m_lastJournal = text;
        m_journalWritten = true;
        m_journalFailing = false;
        if (afterJournalHook)
            afterJournalHook();
    };
}

// The caret and scroll position with the project and document they belong to, or none when
// something is missing or this holder has already stored the same values. It writes nothing
// itself, so a save can take the result into its own commit.
std::optional<EditorBloc::PendingResume> EditorBloc::resumeToStore() const
{
    const EditorState &s = state();
    if (!s.ops || !s.docId || !s.mapping || !m_session.current() || !m_projectId)
        return std::nullopt;
    const auto [nodeId, offset] = s.ops->caretForResume();
    const QString paragraphId = s.mapping->paragraphIdInDocument(nodeId, s.ops->document());
    data::ProjectRepository::Resume resume;
    resume.cursor = data::CursorPosition{paragraphId, offset};
    resume.scroll = m_scroll;
    // Stored already by this holder: a save run would only add a commit.
    const StoredResume stored{*m_projectId, *s.docId, *resume.cursor, m_scroll};
    if (m_storedResume == stored)
        return std::nullopt;
    return PendingResume{stored, resume};
}

QCoro::Task<void> EditorBloc::storeResume()
{
    const std::optional<PendingResume> pending = resumeToStore();
    if (!pending)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    auto storing = m_projects.saveResume(pending->stored.projectId, pending->stored.docId, pending->resume);
    co_await storing;
    // Recorded only after the write, so a position that failed to be stored is offered again by
    // the next call.
    if (!alive.expired())
        m_storedResume = pending->stored;
}

// For the resume timer and the flush, where a caret position that can't be stored must not show up
// as a failed save.
QCoro::Task<void> EditorBloc::storeResumeQuietly()
{
    try {
        auto storing = storeResume();
        co_await storing;
    } catch (const std::exception &) {
    }
}

QCoro::Task<void> EditorBloc::onFlush(EditorFlushRequested e)
{
    const std::weak_ptr<int> alive = m_alive;
    // Read before the save begins. If this is 3 and another flushNow() raises the tickets to 4
    // during the write, only 3 is reported done, and ticket 4 waits for its own event, whose save
    // takes in the later typing.
    const int covers = m_flushTickets;
    auto saving = save();
    co_await saving;
    if (alive.expired())
        co_return;
    auto resuming = storeResumeQuietly();
    co_await resuming;
    if (alive.expired())
        co_return;
    if (e.endSessions)
        m_documents.endAllSessions();
    // The larger value is kept so that a flush ending late can't lower the count. No state is
    // emitted here, so the waiters have to be woken by hand.
    m_flushesDone = std::max(m_flushesDone, covers);
    wake();
}

// Returns when the flush has run, which does not mean that it succeeded; recolourCheck() therefore
// looks at saveStatus afterwards. When there is nothing to write it returns without adding an
// event.
QCoro::Task<void> EditorBloc::flushNow()
{
    if (m_closed || nothingToWrite())
        co_return;
    const int ticket = ++m_flushTickets;
    add(EditorFlushRequested{false});
    Wait done{this, [this, ticket] { return m_closed || m_flushesDone >= ticket; }};
    co_await done;
}

QCoro::Task<void> EditorBloc::reload(QString docId)
{
    if (m_closed || state().docId != docId)
        co_return;
    // Both counters are read before the event is added, so an open that ends at once is still seen
    // as newer.
    const int revision = state().docRevision;
    const int ends = m_openEnds;
    add(EditorOpenRequested{docId, false, std::nullopt, 0.0});
    Wait reopened{this, [this, docId, revision, ends] {
                      const EditorState &s = state();
                      // A failed open also ends the wait: it stays loading and says
                      // why, or keeps the document it could not save.
                      return m_closed
                             || (s.docId == docId && s.docRevision > revision)
                             || (m_openEnds > ends
                                 && (s.status == EditorStatus::Missing || s.status == EditorStatus::Loading
                                     || s.docId == docId));
                  }};
    co_await reopened;
}

QCoro::Task<void> EditorBloc::onRecovery(EditorRecoveryResolved e)
{
    const std::weak_ptr<int> alive = m_alive;
    const std::optional<format::DocumentText> recovery = state().recovery;
    const std::optional<QString> id = state().docId;
    if (!recovery || !id)
        co_return;
    if (e.recover) {
        const std::optional<format::DocumentText> live = current();
        // Copied now because an open that ends during the waits below overwrites m_openedText.
        const format::DocumentText opened = m_openedText;
        try {
            // The recovered text goes into the file first. If that fails, the offer stays in the
            // state and can be taken again.
            auto saving = m_documents.save(*id, *recovery);
            co_await saving;
        } catch (const std::exception &) {
            co_return; // still offered
        }
        if (alive.expired())
            co_return;
        set([](EditorState &s) { s.recovery.reset(); });
        // What was typed since the open comes back as the next offer.
        if (live && *live != *recovery && *live != opened) {
            try {
                auto journalling = m_documents.journal(*id, *live);
                co_await journalling;
            } catch (const std::exception &) {
            }
            if (alive.expired())
                co_return;
        }
        // Opening again builds text, marks and undo history from the file just written. The id is
        // the current one, so onOpen() does not treat it as leaving a document.
        add(EditorOpenRequested{*id, false, std::nullopt, 0.0});
    } else {
        try {
            auto discarding = m_documents.discardJournal(*id);
            co_await discarding;
        } catch (const std::exception &) {
            co_return;
        }
        if (alive.expired())
            co_return;
        m_journalWritten = false;
        set([](EditorState &s) { s.recovery.reset(); });
    }
}

// Runs on any change of the open project and takes over only what concerns this document: session
// target, title, and whether it still exists. For a different project it merely forgets the
// previous document; the rest is left to the next open.
void EditorBloc::onProjectChanged()
{
    const auto &open = m_session.current();
    if (!state().docId || !open)
        return;
    if (!m_projectId || open->id() != *m_projectId) {
        if (state().previousDocId)
            set([](EditorState &s) { s.previousDocId.reset(); });
        return;
    }
    const std::optional<int> target =
        open->meta.sessionTarget ? std::optional<int>(int(*open->meta.sessionTarget)) : std::nullopt;
    if (target != state().sessionTarget)
        set([&](EditorState &s) { s.sessionTarget = target; });
    const QString id = *state().docId;
    // Ids from outside the binder would not be found in the structure and would wrongly count as
    // missing.
    if (!data::DocumentRepository::isBinderId(id))
        return;
    const std::optional<format::BinderNode> node = open->structure.find(id);
    if (!node || open->structure.isInTrash(id)) {
        // A document in the trash counts as missing too. Only a Ready one is changed, so an open
        // still loading keeps its status and a repeated event emits nothing.
        if (state().status == EditorStatus::Ready)
            set([](EditorState &s) { s.status = EditorStatus::Missing; });
    } else if (node->title != state().title) {
        const QString title = node->title;
        set([&](EditorState &s) { s.title = title; });
    }
}

// Opens the document again when codex colours have changed, since speaker marks carry their colour
// inside the editor. Other plan changes end at the comparison of the two maps.
QCoro::Task<void> EditorBloc::recolourCheck()
{
    const std::weak_ptr<int> alive = m_alive;
    if (m_closed || !state().docId || state().status != EditorStatus::Ready)
        co_return;
    const QString id = *state().docId;
    const int revision = state().docRevision;
    auto reading = readCodexColours();
    const QHash<QString, quint32> colours = co_await reading;
    if (alive.expired() || colours == m_codexColours)
        co_return;
    // The open reads the file again, so whatever is unsaved has to be written first. If another
    // open came in during the flush, it has read the colours itself and this one is not needed.
    auto flushing = flushNow();
    co_await flushing;
    if (alive.expired() || m_closed || state().docId != id || state().docRevision != revision)
        co_return;
    if (state().saveStatus != SaveStatus::Saved)
        co_return; // reopening would drop what could not be written
    // Set just before the event, which tells onOpen() to carry over what is typed between now and
    // the swap.
    m_recolourOf = id;
    add(EditorOpenRequested{id, false, std::nullopt, 0.0});
}

// Writes nothing of its own, and m_closed makes save runs still in the queue pass without writing.
// A caller who wants the last edits kept has to await flushNow() before this.
QCoro::Task<void> EditorBloc::closeEditor()
{
    const std::weak_ptr<int> alive = m_alive;
    m_closed = true;
    detach();
    m_resume->stop();
    m_retry->stop();
    m_projectChanges.cancel();
    m_planChanges.cancel();
    {
        // Waits for a run already writing, then gives the turn back at the end of the block,
        // before close().
        auto waiting = m_saveChain.take();
        Turns::Turn turn = co_await waiting;
    }
    if (alive.expired())
        co_return;
    close();
    // With m_closed set this releases every waiter, so no flushNow() or reload() stays suspended.
    wake();
}

// Tells whether the current editor may be replaced. Only a failed save needs the check; the text
// must then be in the journal, either already or by the write made here. When that fails too, the
// writer is told and the open is given up.
QCoro::Task<bool> EditorBloc::journalBeforeReplacing()
{
    const std::weak_ptr<int> alive = m_alive;
    if (state().saveStatus != SaveStatus::Failed)
        co_return true;
    const std::optional<QString> id = state().docId;
    const std::optional<format::DocumentText> text = current();
    if (!id || !text || (m_lastJournal && *m_lastJournal == *text))
        co_return true;
    try {
        auto journalling = m_documents.journal(*id, *text);
        co_await journalling;
    } catch (const std::exception &) {
        if (!alive.expired())
            sayOnce(keptOpenNotice(state().title));
        co_return false;
    }
    if (alive.expired())
        co_return false;
    m_lastJournal = text;
    m_journalWritten = true;
    co_return true;
}

// Emits the notice in one state and takes it away in the next, so it is seen once and doesn't come
// back with later states. With `edited` the revision rises in the first of the two.
void EditorBloc::sayOnce(const QString &notice, const QStringList &names, bool edited)
{
    set([&](EditorState &s) {
        s.notice = notice;
        s.unknownSpeakers = names;
        if (edited)
            s.editRevision += 1;
    });
    set([](EditorState &s) {
        s.notice.reset();
        s.unknownSpeakers.clear();
    });
}

// Only moves the editor through its history. canUndo, canRedo and the counts follow when the
// editor's change event reaches onContentChanged().
void EditorBloc::onUndoRedo(bool redo)
{
    const std::shared_ptr<EditorOps> ops = state().ops;
    if (!ops)
        return;
    ops->clearPartial();
    if (redo) {
        if (ops->editor().canRedo())
            ops->editor().redo();
    } else if (undoSteps() > 0) { // the open's caret placement is no step
        ops->editor().undo();
    }
}

// Opening the previous document makes the one just left the new previous one, so repeating this
// goes back and forth between the two.
void EditorBloc::onPreviousDoc()
{
    if (const std::optional<QString> previous = state().previousDocId)
        add(EditorOpenRequested{*previous, false, std::nullopt, 0.0});
}

namespace {

std::function<format::ProjectMeta(const format::ProjectMeta &)> withTarget(std::optional<int> target)
{
    return [target](const format::ProjectMeta &meta) {
        return meta.withSessionTarget(target ? std::optional<qint64>(*target) : std::nullopt);
    };
}

QString sessionTargetNote() { return QStringLiteral("Session target"); }

} // namespace

QCoro::Task<void> EditorBloc::onSessionTarget(EditorSessionTargetSet e)
{
    const std::weak_ptr<int> alive = m_alive;
    auto updating = m_session.updateMeta(withTarget(e.target), sessionTargetNote());
    co_await updating;
    if (alive.expired())
        co_return;
    set([&](EditorState &s) { s.sessionTarget = e.target; });
}

QCoro::Task<void> EditorBloc::onSplit()
{
    const std::weak_ptr<int> alive = m_alive;
    const std::shared_ptr<EditorOps> ops = state().ops;
    const std::shared_ptr<DocumentMapping> mapping = state().mapping;
    const std::optional<QString> id = state().docId;
    if (!ops || !mapping || !id)
        co_return;
    ops->clearPartial();
    // Text and caret are read from the same document with no wait between them, so the offset fits
    // the paragraph it is applied to.
    const format::DocumentText text = mapping->fromEditor(ops->document());
    const auto [nodeId, offset] = ops->caretForResume();
    const QString paragraphId = mapping->paragraphIdInDocument(nodeId, ops->document());
    const auto parts = splitParts(text, paragraphId, offset);
    if (!parts)
        co_return;
    // The whole document is saved before it is divided, so a split that fails still leaves the
    // full text stored.
    auto saving = save();
    co_await saving;
    if (alive.expired() || m_closed || state().ops != ops)
        co_return;
    QString newId;
    try {
        auto splitting = m_binder.split(*id, parts->first, parts->second);
        newId = co_await splitting;
    } catch (const std::exception &) {
        co_return; // the document stays open; what was written stays written
    }
    if (alive.expired() || m_closed || state().ops != ops)
        co_return;
    // Editor and mapping have to be out of the state before the next open. That open saves the
    // document it leaves, and with them still there it would write the undivided text over the
    // first part; without them current() gives none and nothing is written.
    detach();
    set([](EditorState &s) {
        s.ops.reset();
        s.mapping.reset();
    });
    add(EditorOpenRequested{newId, false, std::nullopt, 0.0});
}

namespace {

// The result points into `codex` and is good only as long as that list is; null when no entry has
// the id.
const format::CodexEntry *entryWithId(const QList<format::CodexEntry> &codex, const QString &id)
{
    for (const format::CodexEntry &e : codex)
        if (e.id == id)
            return &e;
    return nullptr;
}

} // namespace

QCoro::Task<void> EditorBloc::onSpeakerTagged(EditorSpeakerTagged e)
{
    const std::weak_ptr<int> alive = m_alive;
    const std::shared_ptr<EditorOps> ops = state().ops;
    if (!ops)
        co_return;
    if (!e.characterId) {
        SpeakerOps(*ops).clearSpeakerAtCaret();
    } else {
        auto reading = m_plan.codex();
        const QList<format::CodexEntry> codex = co_await reading;
        if (alive.expired() || m_closed || state().ops != ops)
            co_return;
        // The codex is read again at each tagging, so an entry deleted in the meantime is not
        // found and nothing is tagged. The tag goes where the caret is after that reading, which
        // may not be where it was when the event was added.
        const format::CodexEntry *entry = entryWithId(codex, *e.characterId);
        if (!entry)
            co_return;
        SpeakerOps(*ops).tagSpeakerAtCaret(entry->id, entry->color.value_or(defaultSpeakerColour));
    }
    set([](EditorState &s) { s.editRevision += 1; });
    // A tag leaves the text as it was, so the save is asked for here. If the marks turn out to
    // equal the stored ones, the run ends without writing.
    restartAutosave();
}

QCoro::Task<void> EditorBloc::onSpeakersGuessed()
{
    const std::weak_ptr<int> alive = m_alive;
    const std::shared_ptr<EditorOps> ops = state().ops;
    if (!ops)
        co_return;
    auto reading = m_plan.codex();
    const QList<format::CodexEntry> codex = co_await reading;
    if (alive.expired() || m_closed || state().ops != ops)
        co_return;
    // Scanned after the last wait and executed at once, so the offsets in the requests still fit
    // the document.
    const SpeakerGuess guess = guessIn(*ops, codex);
    if (!guess.requests.isEmpty())
        ops->editor().execute(guess.requests); // one undo step
    const int tags = int(guess.requests.size());
    sayOnce(speakerGuessMessage(tags, guess.unknown, guess.haveCharacters), guess.unknown, true);
    if (tags > 0)
        restartAutosave();
}

// The paragraph an assistant request is about: the caret's own or, when that one is blank, one
// with text near it. The text comes from plainOf(), the same form aiTarget() later compares it
// with.
std::optional<CaretParagraph> EditorBloc::caretParagraph()
{
    const EditorState &s = state();
    if (!s.ops || !s.mapping)
        return std::nullopt;
    const kit::Document &document = s.ops->document();
    int a = document.indexOf(s.ops->caret().nodeId);
    if (a < 0 || !document.nodeAt(a).holdsText())
        return std::nullopt;
    const auto blank = [&](int i) {
        const kit::Node &n = document.nodeAt(i);
        return !n.holdsText() || text::trim(plainOf(n)).isEmpty();
    };
    // Looks backwards first, then forwards. With the caret in 2 of "text", blank, blank, "more",
    // the scan passes 1 and takes 0, although 3 is nearer. If every paragraph is blank, the
    // caret's own stays.
    if (blank(a)) {
        int found = -1;
        for (int i = a - 1; i >= 0 && found < 0; --i)
            if (!blank(i))
                found = i;
        for (int i = a + 1; i < document.nodeCount() && found < 0; ++i)
            if (!blank(i))
                found = i;
        if (found >= 0)
            a = found;
    }
    const kit::Node &node = document.nodeAt(a);
    return CaretParagraph{s.mapping->paragraphIdInDocument(node.id, document), plainOf(node)};
}

// Tells whether the paragraph a suggestion was made for is still there and still reads as it did
// then.
AiTarget EditorBloc::aiTarget(const QString &paragraphId, const QString &expected) const
{
    const EditorState &s = state();
    if (!s.ops || !s.mapping)
        return AiTarget::Gone;
    const kit::Node *node = s.ops->document().nodeById(s.mapping->nodeIdForParagraph(paragraphId));
    if (!node || !node->holdsText())
        return AiTarget::Gone;
    return plainOf(*node) == expected ? AiTarget::Same : AiTarget::Changed;
}

bool EditorBloc::acceptAiText(const QString &paragraphId, const QString &expected, const QString &text, bool force,
                              bool mark)
{
    const std::shared_ptr<EditorOps> ops = state().ops;
    const std::shared_ptr<DocumentMapping> mapping = state().mapping;
    if (!ops || !mapping)
        return false;
    const AiTarget target = aiTarget(paragraphId, expected);
    // `force` overrides a changed text only; a paragraph that is gone is refused either way.
    if (target == AiTarget::Gone || (target == AiTarget::Changed && !force))
        return false;
    const QString nodeId = mapping->nodeIdForParagraph(paragraphId);
    // Read before the replacement, since followSessionMarks() needs the old text to recognise an
    // undo.
    const QString replaced = plainOf(*ops->document().nodeById(nodeId));
    const std::optional<QStringList> nodeIds = ScriptOps(*ops).replaceParagraph(nodeId, text);
    if (!nodeIds || nodeIds->isEmpty())
        return false;
    markAi(*nodeIds, replaced, text, mark);
    return true;
}

bool EditorBloc::insertAiTextAtCaret(bool mark, const QString &text)
{
    const std::shared_ptr<EditorOps> ops = state().ops;
    if (!ops)
        return false;
    const std::optional<QStringList> nodeIds = ScriptOps(*ops).insertAfterParagraph(ops->caret().nodeId, text);
    if (!nodeIds || nodeIds->isEmpty())
        return false;
    // No text was replaced here, so an undo shows only by the new paragraph being gone.
    markAi(*nodeIds, std::nullopt, text, mark);
    return true;
}

void EditorBloc::markAi(const QStringList &nodeIds, const std::optional<QString> &replaced, const QString &text,
                        bool mark)
{
    const EditorState &s = state();
    if (!mark || !s.ops || !s.mapping)
        return;
    QStringList ids;
    for (const QString &nodeId : nodeIds)
        ids.append(s.mapping->paragraphIdInDocument(nodeId, s.ops->document()));
    // Ids and lines are matched by position further on, so both have to stay in the order in which
    // the paragraphs were inserted.
    add(AiTextAccepted{ids, replaced, text.split(u'\n')});
}

void EditorBloc::recordSessionMarks(const AiTextAccepted &e)
{
    for (qsizetype i = 0; i < e.paragraphIds.size(); ++i) {
        // Only the first paragraph took the place of old text; those after it are new and have
        // none. If there are fewer lines than ids, say two for three, the third gets an empty
        // line.
        SessionMark mark{i == 0 ? e.replacedText : std::nullopt, i < e.lines.size() ? e.lines.at(i) : QString()};
        const QString &paragraphId = e.paragraphIds.at(i);
        auto found = std::find_if(m_sessionMarks.begin(), m_sessionMarks.end(),
                                  [&](const auto &entry) { return entry.first == paragraphId; });
        // A second acceptance in the same paragraph replaces its entry, so each paragraph id
        // stands in the list once.
        if (found != m_sessionMarks.end())
            found->second = mark;
        else
            m_sessionMarks.append(qMakePair(paragraphId, mark));
    }
}

QCoro::Task<void> EditorBloc::onAiTextAccepted(AiTextAccepted e)
{
    const std::optional<QString> id = state().docId;
    if (!id)
        co_return;
    recordSessionMarks(e);
    const QSet<QString> ids(e.paragraphIds.cbegin(), e.paragraphIds.cend());
    // The write has already started when the state is changed below, so the marks show without
    // waiting for the store.
    auto adding = unawaited(m_aiMarks.add(marksOf(*id, ids)));
    set([&](EditorState &s) { s.aiMarks += ids; });
    co_await adding;
}

// Keeps the AI marks in step with undo and redo, for the paragraphs accepted since this document
// was opened. It compares their live text with what was accepted and what was there before, and
// writes only the differences.
void EditorBloc::followSessionMarks()
{
    const kit::Document &document = state().ops->document();
    DocumentMapping &mapping = *state().mapping;
    // Each marked paragraph's plain text as the live text has it (the one
    // empty paragraph of an empty document is none).
    const auto liveTextOf = [&](const QString &paragraphId) -> std::optional<QString> {
        const int i = document.indexOf(mapping.nodeIdForParagraph(paragraphId));
        if (i < 0 || !document.nodeAt(i).holdsText())
            return std::nullopt;
        const format::Paragraph p = mapping.paragraphAt(document, i);
        if (p.id() != paragraphId
            || (document.nodeCount() == 1 && p.kind() == format::ParagraphKind::Body && p.plainText().isEmpty()))
            return std::nullopt;
        return p.plainText();
    };
    QSet<QString> marks = state().aiMarks;
    QSet<QString> added;
    QSet<QString> removed;
    for (const auto &[id, mark] : std::as_const(m_sessionMarks)) {
        const std::optional<QString> found = liveTextOf(id);
        // If "He ran." was replaced by "He sprinted.", an undo brings back the first and the mark
        // goes; a redo brings back the second and the mark returns. Edited to "He sprinted off."
        // it equals neither, and the mark stays as it is. When old and new text are the same, the
        // last test keeps the mark.
        const bool undone = !found || (mark.replaced && *found == *mark.replaced && *found != mark.line);
        if (undone) {
            if (marks.remove(id))
                removed.insert(id);
        } else if (*found == mark.line) {
            if (!marks.contains(id)) {
                marks.insert(id);
                added.insert(id);
            }
        }
    }
    if ((added.isEmpty() && removed.isEmpty()) || !state().docId)
        return;
    const QString docId = *state().docId;
    if (!removed.isEmpty())
        unawaited(m_aiMarks.remove(marksOf(docId, removed)));
    if (!added.isEmpty())
        unawaited(m_aiMarks.add(marksOf(docId, added)));
    set([&](EditorState &s) { s.aiMarks = marks; });
}

QCoro::Task<void> EditorBloc::onAiMarkRemoved(EditorAiMarkRemoved e)
{
    const std::optional<QString> id = state().docId;
    if (!id || !state().aiMarks.contains(e.paragraphId))
        co_return;
    // The entry has to go as well, or followSessionMarks() would put the mark back at the next
    // edit while the text still equals the accepted line.
    m_sessionMarks.removeIf([&](const auto &entry) { return entry.first == e.paragraphId; });
    QSet<QString> one;
    one.insert(e.paragraphId);
    auto removing = unawaited(m_aiMarks.remove(marksOf(*id, one)));
    set([&](EditorState &s) { s.aiMarks.remove(e.paragraphId); });
    co_await removing;
}

QCoro::Task<void> EditorBloc::onAiMarksCleared(EditorAiMarksCleared e)
{
    const std::weak_ptr<int> alive = m_alive;
    const std::optional<QString> id = state().docId;
    if (e.allDocuments || id) {
        // An empty id clears the marks of all documents. If the store throws, the lines below are
        // not reached and the marks stay in view.
        auto clearing = m_aiMarks.clear(e.allDocuments ? std::nullopt : id);
        co_await clearing;
        if (alive.expired())
            co_return;
    }
    m_sessionMarks.clear();
    set([](EditorState &s) { s.aiMarks.clear(); });
}

QCoro::Task<void> EditorBloc::onAiMarksReloaded()
{
    const std::weak_ptr<int> alive = m_alive;
    const std::optional<QString> id = state().docId;
    if (!id)
        co_return;
    QSet<QString> marks;
    try {
        auto reading = m_aiMarks.marksFor(*id);
        marks = co_await reading;
    } catch (const std::exception &) {
        marks.clear();
    }
    // Another document may have been opened during the read; its marks must not be replaced by
    // those of the one asked about.
    if (alive.expired() || state().docId != id)
        co_return;
    set([&](EditorState &s) { s.aiMarks = marks; });
}

} // namespace tolvi::editor
