/*
 * Runs the AI workflows on the open project and finds the scenes and characters that still need
 * them. The workflows that change the book build a request, have the editor save, run the request
 * and pass the outcome to _accept, which applies the whole changeset or throws WorkflowFailure;
 * making a voice goes through the voice engine and the codex instead. Nearly all the work is in
 * coroutines, and this object can be destroyed while one waits. Those that need members after a
 * wait therefore take an alive token first and test it before going on.
 */
#include "plan/ai/appworkflowtasks.h"

#include "ai/values/airequests.h"
#include "ai/values/llmexception.h"
#include "common/text/whitespace.h"
#include "contents/changesetreviewcubit.h"
#include "data/changesetapplier.h"
#include "format/bindernode.h"
#include "format/codexentry.h"
#include "format/ids.h"
#include "format/paragraph.h"
#include "format/projecttype.h"
#include "format/run.h"
#include "format/structure.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/speakerrepository.h"
#include "voicelib/stores/voicelibraries.h"
#include "voices/voiceengine.h"
#include "voices/voicestudioport.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSet>

#include <exception>
#include <memory>

namespace tolvi::plan {

namespace {

// Texts are made here, outside the coroutines (GCC 12 cannot build
// QStringLiteral inside one).
QString text(const char16_t *s) { return QString::fromUtf16(s); }

// Wraps the title in curly double quotes for use in messages.
QString quotedTitle(const QString &title) { return QChar(0x201C) + title + QChar(0x201D); }

// There is no default case, so a compiler can warn when LoopStop gains a value; the return after
// the switch covers values outside the enum.
QString stopName(ai::LoopStop stop)
{
    switch (stop) {
    case ai::LoopStop::Finished: return text(u"finished");
    case ai::LoopStop::ModelEnded: return text(u"modelEnded");
    case ai::LoopStop::MaxTurns: return text(u"maxTurns");
    case ai::LoopStop::CostCap: return text(u"costCap");
    case ai::LoopStop::CutOff: return text(u"cutOff");
    case ai::LoopStop::Cancelled: return text(u"cancelled");
    case ai::LoopStop::Error: return text(u"error");
    }
    return {};
}

// A value as a map's text form: {key: value, …}, [a, b], strings bare.
QString render(const json::Value &value);

// Calls render for each value, which calls back here for nested objects. Strings are not quoted or
// escaped, so the result is for reading and cannot be parsed back: {"a": [1, "b"]} becomes {a: [1,
// b]}.
QString renderObject(const json::Object &object)
{
    QStringList parts;
    for (const auto &[key, v] : object)
        parts << key + text(u": ") + render(v);
    return u'{' + parts.join(text(u", ")) + u'}';
}

QString render(const json::Value &value)
{
    switch (value.type()) {
    case json::Value::Type::Null: return text(u"null");
    case json::Value::Type::Bool: return value.toBool() ? text(u"true") : text(u"false");
    case json::Value::Type::String: return value.toString();
    case json::Value::Type::Object: return renderObject(value.toObject());
    case json::Value::Type::Array: {
        QStringList parts;
        for (const json::Value &v : value.toArray())
            parts << render(v);
        return u'[' + parts.join(text(u", ")) + u']';
    }
    case json::Value::Type::Int:
    case json::Value::Type::Double: return json::writeCompact(value);
    }
    return {};
}

json::Array textsOf(const QStringList &lines)
{
    json::Array out;
    for (const QString &l : lines)
        out.push_back(l);
    return out;
}

// Gives the log the reasons only, in the order of the proposals.
json::Array reasonsOf(const QList<ai::Proposal> &proposals)
{
    json::Array out;
    for (const ai::Proposal &p : proposals)
        out.push_back(p.reason);
    return out;
}

// The log entry for a Synopsis taken from the transcript, used by writeSynopsis where no changeset
// could be applied.
json::Object keptFields(const QString &what, const QString &kept, const ai::ProjectOutcome &outcome)
{
    return {{text(u"what"), what},
            {text(u"kept"), text(u"what the model wrote, as the note")},
            {text(u"chars"), kept.size()},
            {text(u"skipped"), reasonsOf(outcome.skipped)},
            {text(u"calls"), textsOf(AppWorkflowTasks::_trace(outcome.result))}};
}

// Absent values are logged as null, so the entry has the same keys whatever went wrong.
json::Object failedFields(const QString &what, const ai::ProjectOutcome &outcome)
{
    const ai::LoopResult &r = outcome.result;
    return {{text(u"what"), what},
            {text(u"error"), r.error ? json::Value(r.error->message()) : json::Value()},
            {text(u"summary"), r.summary ? json::Value(*r.summary) : json::Value()},
            {text(u"answer"), json::Value()},
            {text(u"items"), outcome.changeset ? outcome.changeset->items.size() : qsizetype(0)},
            {text(u"proposals"), r.proposals.size()},
            {text(u"skipped"), reasonsOf(outcome.skipped)},
            {text(u"stop"), stopName(r.stop)},
            {text(u"calls"), textsOf(AppWorkflowTasks::_trace(r))}};
}

// A changeset can be there and still be empty; both cases count as nothing to apply.
bool hasItems(const ai::ProjectOutcome &outcome)
{
    return outcome.changeset && !outcome.changeset->items.isEmpty();
}

QString upperFirst(const QString &s) { return s.isEmpty() ? s : s.left(1).toUpper() + s.mid(1); }

QString stepWords(StoryStep step) { return text(u"the ") + labelOf(step) + text(u" step"); }

// The clock gives microseconds and Qt takes milliseconds. The day is the local one, so the title
// matches the user's calendar: 5 March 2024 gives "Checks, 2024-03-05".
QString checksTitle(qint64 wallMicros)
{
    const QDate day = QDateTime::fromMSecsSinceEpoch(wallMicros / 1000).toLocalTime().date();
    return text(u"Checks, ") + QString::number(day.year()) + u'-' + AppWorkflowTasks::_two(day.month()) + u'-' +
           AppWorkflowTasks::_two(day.day());
}

// Each answer becomes a "## " line with the check's label, followed by one paragraph for each line
// that isn't blank. Trimming only serves the blank test; the lines themselves keep their spaces.
format::DocumentText checksText(const QList<std::pair<StoryCheck, QString>> &answers)
{
    QStringList lines;
    for (const auto &[check, answer] : answers) {
        lines << text(u"## ") + labelOf(check);
        for (const QString &line : answer.split(u'\n'))
            if (!text::trim(line).isEmpty())
                lines << line;
    }
    QList<format::Paragraph> paragraphs;
    QSet<QString> ids;
    for (const QString &line : lines) {
        // newParagraphId is given the ids used so far, so each new id has to be added to the set
        // before the next one is made.
        const QString id = format::newParagraphId(ids);
        ids.insert(id);
        // A run never holds a line feed; the split above removed them all.
        paragraphs << format::Paragraph(id, format::normaliseRuns({format::Run(line)}));
    }
    return format::DocumentText(paragraphs);
}

// The text the model gets about a character: the aliases, if there are any, above the body of the
// entry.
QString voiceNotes(const format::CodexEntry &entry)
{
    QStringList lines;
    if (!entry.aliases.isEmpty())
        lines << text(u"Also called: ") + entry.aliases.join(text(u", "));
    lines << entry.body.plainText();
    return lines.join(u'\n');
}

// The generator sits behind a shared pointer, so copies of the function draw from one sequence
// instead of each repeating it. Seeds run from 0 to 2^30 - 1 and fit a signed int.
std::function<int()> unseeded()
{
    auto generator = std::make_shared<QRandomGenerator>(QRandomGenerator::securelySeeded());
    return [generator] { return int(generator->bounded(quint32(1) << 30)); };
}

QString sentence(const char16_t *s) { return text(s); }

} // namespace

AppWorkflowTasks::AppWorkflowTasks(Collaborators collaborators)
    : m(std::move(collaborators))
{
    // A seed source given by the caller is kept, which allows repeatable seeds; only an empty one
    // is replaced.
    if (!m.seeds)
        m.seeds = unseeded();
}

// Gives the reason to show the user, or nullopt when the workflow may start. The tests run from
// the general to the special and the first that fails decides, so a missing project is reported
// before a missing voice designer.
std::optional<QString> AppWorkflowTasks::unavailable(AiWorkflow workflow) const
{
    if (!m.session.current())
        return text(u"Open a project first.");
    const ai::AiMode mode = m.settings().aiMode;
    if (mode == ai::AiMode::Off)
        return text(u"Turn AI on in Settings ▸ AI.");
    if ((workflow == AiWorkflow::DraftScenes || workflow == AiWorkflow::AutoBook) && mode != ai::AiMode::Full)
        return text(u"Needs Full AI (Settings ▸ AI).");
    // Voices depend on the studio and its design pack. This branch always returns, so the project
    // request test at the end is not applied to them.
    if (workflow == AiWorkflow::Voices) {
        if (!m.studio)
            return text(u"Voices aren’t part of this version of Tolvi.");
        if (!m.studio->designPack())
            return text(u"Needs the voice designer: download it in Settings ▸ Speech ▸ Voice engines.");
        return std::nullopt;
    }
    return m.ai.projectRequestsUnavailable();
}

// Lists the scenes that AI may work on, in reading order: text nodes with a file, below the draft,
// outside the trash and not kept out of AI. Without an open project the list is empty.
QList<WorkflowItem> AppWorkflowTasks::_scenes() const
{
    QList<WorkflowItem> out;
    const auto &open = m.session.current();
    if (!open)
        return out;
    const format::Structure &s = open->structure;
    const QString draft = s.draft().id;
    const QString trash = s.trash().id;
    // Parents come before their children in reading order, so each node's
    // place (in the draft, in the trash) is its parent's.
    QMap<QString, std::pair<bool, bool>> placeOf;
    for (const format::FlatNode &f : s.flatten()) {
        std::pair<bool, bool> place{f.node.id == draft, f.node.id == trash};
        if (f.parentId) {
            const auto parent = placeOf.value(*f.parentId);
            // The place is inherited, so a scene three folders down still counts as in the draft.
            // Comparing the parent's id as well covers a root missing from the flattened list, for
            // which placeOf gives {false, false}.
            place = {place.first || parent.first || *f.parentId == draft,
                     place.second || parent.second || *f.parentId == trash};
        }
        placeOf.insert(f.node.id, place);
        // The draft root sets place.first for itself; asking for a parent keeps a root out of the
        // list.
        const bool inDraft = f.parentId && place.first;
        if (f.node.kind == format::NodeKind::Text && f.node.file && inDraft && !place.second && !f.node.keepOutOfAi)
            out << WorkflowItem{f.node.id, f.node.title};
    }
    return out;
}

QCoro::Task<QString> AppWorkflowTasks::_textOf(QString docId)
{
    auto reading = m.ai.textOf(docId);
    const format::DocumentText current = co_await reading;
    co_return current.plainText();
}

// Finds scenes that have a synopsis but no text yet, blank text counting as none.
QCoro::Task<QList<WorkflowItem>> AppWorkflowTasks::unwrittenScenes()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    QList<WorkflowItem> out;
    const auto &open = m.session.current();
    if (!open)
        co_return out;
    // The synopses are gathered before the first wait: open refers to the session's current
    // project, which may change while a text is being read.
    QList<WorkflowItem> planned;
    for (const WorkflowItem &scene : _scenes()) {
        const std::optional<format::BinderNode> node = open->structure.find(scene.id);
        if (node && !text::trim(node->synopsis).isEmpty())
            planned << scene;
    }
    for (const WorkflowItem &scene : planned) {
        auto reading = _textOf(scene.id);
        const QString current = co_await reading;
        // Once the object is gone the partial list is dropped, and the caller gets an empty one.
        if (!alive)
            co_return QList<WorkflowItem>{};
        if (text::trim(current).isEmpty())
            out << scene;
    }
    co_return out;
}

// Finds scenes that contain dialogue but have no speaker spans.
QCoro::Task<QList<WorkflowItem>> AppWorkflowTasks::untaggedDialogueScenes()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    QList<WorkflowItem> out;
    if (!m.session.current())
        co_return out;
    auto flushing = m.editor.flush();
    co_await flushing;
    if (!alive)
        co_return out;
    voicelib::SpeakerRepository speakers(m.session);
    auto readingSpans = speakers.all();
    const QMap<QString, QList<data::SpeakerSpan>> spans = co_await readingSpans;
    if (!alive)
        co_return out;
    // Listed only after the waits above, so the scenes are those of the project as it is now; if
    // it has been closed, the list is empty.
    const QList<WorkflowItem> scenes = _scenes();
    for (const WorkflowItem &scene : scenes) {
        // The span test needs no reading, so it goes first and spares loading scenes that already
        // have tags.
        if (!spans.value(scene.id).isEmpty())
            continue;
        auto reading = _textOf(scene.id);
        const QString current = co_await reading;
        if (!alive)
            co_return QList<WorkflowItem>{};
        if (_hasDialogue(current))
            out << scene;
    }
    co_return out;
}

// Takes no alive token, because after its one wait it uses only locals.
QCoro::Task<bool> AppWorkflowTasks::hasCharacters()
{
    auto reading = m.plan.codex();
    const QList<format::CodexEntry> codex = co_await reading;
    const QString character = text(u"character");
    for (const format::CodexEntry &e : codex)
        if (e.kind == character)
            co_return true;
    co_return false;
}

// Without voice libraries no voice can be confirmed, so every character is listed. A voice id that
// the libraries no longer know counts as no voice too.
QCoro::Task<QList<WorkflowItem>> AppWorkflowTasks::charactersWithoutVoices()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto reading = m.plan.codex();
    const QList<format::CodexEntry> codex = co_await reading;
    if (!alive)
        co_return QList<WorkflowItem>{};
    const QString character = text(u"character");
    QList<WorkflowItem> out;
    for (const format::CodexEntry &e : codex) {
        if (e.kind != character)
            continue;
        bool voiced = false;
        if (m.libraries) {
            auto checking = m.libraries->exists(e.voice);
            voiced = co_await checking;
            // Tested in each round, since the next one reaches for m.libraries again.
            if (!alive)
                co_return QList<WorkflowItem>{};
        }
        if (!voiced)
            out << WorkflowItem{e.id, e.name};
    }
    co_return out;
}

QCoro::Task<StepsState> AppWorkflowTasks::steps()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto loading = m.steps.load();
    co_await loading;
    if (!alive)
        co_return StepsState{};
    co_return m.steps.state();
}

// The type is copied before the wait and is all that is used afterwards. With no project open the
// style for a novel is saved. Returns the type's label in lower case.
QCoro::Task<QString> AppWorkflowTasks::standardStyle()
{
    const auto &open = m.session.current();
    const format::ProjectType type = open ? open->meta.type : format::ProjectType::Novel;
    auto saving = m.steps.saveStyle(StyleChoices::standardFor(type));
    co_await saving;
    co_return format::label(type).toLower();
}

// Shared by the requests that go through runProjectRequest. If the object goes during the flush,
// an empty outcome comes back; callers have to test their own alive token before they read it, or
// they would take it for an answer with no proposals.
QCoro::Task<ai::ProjectOutcome> AppWorkflowTasks::_ask(QString request, ai::Scope scope, ai::CancelToken cancel,
                                                       bool flush)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    if (flush) {
        // Saves what the user has just typed, so that the request works from the current text.
        auto flushing = m.editor.flush();
        co_await flushing;
        if (!alive)
            co_return ai::ProjectOutcome{};
    }
    auto asking = m.ai.runProjectRequest(request, scope, cancel);
    co_return co_await asking;
}

QCoro::Task<void> AppWorkflowTasks::writeSynopsis(QString thoughts, ai::CancelToken cancel)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto making = m.steps.inventSynopsisRequest(thoughts);
    const QString request = co_await making;
    if (!alive)
        co_return;
    auto asking = _ask(request, m.ai.scopeFor(ai::ScopeKind::Book), cancel, true);
    const ai::ProjectOutcome outcome = co_await asking;
    if (!alive)
        co_return;
    QString kept;
    // Takes the longest text the model wrote in its tool calls; the strict comparison keeps the
    // earlier of two equally long ones, and empty strings never win.
    for (const QString &written : _written(outcome.result))
        if (written.size() > kept.size())
            kept = written;
    const QString what = text(u"the Synopsis");
    // All three conditions must hold. After an error, or with a text shorter than synopsisMinimum,
    // the outcome goes to _accept below, which reports the failure; with items, it applies them.
    if (!outcome.result.error && !hasItems(outcome) && kept.size() >= synopsisMinimum) {
        // The model wrote the Synopsis but proposed nothing to apply: its text
        // is kept as the note rather than lost.
        if (cancel.isCancelled())
            co_return;
        // Logged before the note is written, so the run leaves a trace even if saving the note
        // throws.
        m.runLog.add(text(u"workflow"), keptFields(what, kept, outcome));
        auto noting = m.steps.synopsisNote();
        const QString noteId = co_await noting;
        if (!alive)
            co_return;
        auto setting = m.plan.setNoteText(noteId, kept);
        co_await setting;
        if (!alive)
            co_return;
        if (m.refresh)
            m.refresh();
        co_return;
    }
    auto accepting = _accept(outcome, cancel, what);
    co_await accepting;
}

QCoro::Task<void> AppWorkflowTasks::runStep(StoryStep step, ai::CancelToken cancel)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto making = m.steps.request(step);
    const QString request = co_await making;
    if (!alive)
        co_return;
    // The scope is asked for after the alive test because it needs a member. Steps work on the
    // whole book.
    auto asking = _ask(request, m.ai.scopeFor(ai::ScopeKind::Book), cancel, true);
    const ai::ProjectOutcome outcome = co_await asking;
    if (!alive)
        co_return;
    auto accepting = _accept(outcome, cancel, stepWords(step));
    co_await accepting;
}

QCoro::Task<void> AppWorkflowTasks::writeScene(QString sceneId, ai::CancelToken cancel)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto making = m.steps.sceneRequest();
    const QString request = co_await making;
    if (!alive)
        co_return;
    // runSceneWrite is called directly and not through _ask, so the flush is done here.
    auto flushing = m.editor.flush();
    co_await flushing;
    if (!alive)
        co_return;
    auto writing = m.ai.runSceneWrite(request, sceneId, cancel);
    const ai::ProjectOutcome outcome = co_await writing;
    // Cancelling ends the run quietly: nothing is applied and nothing is thrown.
    if (!alive || cancel.isCancelled())
        co_return;
    auto accepting = _accept(outcome, cancel, text(u"the scene ") + quotedTitle(m.ai.titleOf(sceneId)));
    co_await accepting;
}

// Returns false when there is nothing to tag: no dialogue, no character in the codex, or no items
// in the outcome. The two local tests come first so that no model request is spent in vain. An
// outcome without items ends here and never reaches _accept, so it neither throws nor is logged;
// errors while applying items do pass through.
QCoro::Task<bool> AppWorkflowTasks::tagSpeakers(QString sceneId, ai::CancelToken cancel)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto reading = _textOf(sceneId);
    const QString current = co_await reading;
    if (!alive || !_hasDialogue(current))
        co_return false;
    auto checking = hasCharacters();
    // The wait comes first in the condition, so alive is read after it.
    if (!co_await checking || !alive)
        co_return false;
    auto asking = _ask(ai::AiRequests::tagSpeakers(), m.ai.scopeFor(ai::ScopeKind::Scene, sceneId), cancel, true);
    const ai::ProjectOutcome outcome = co_await asking;
    if (!alive || !hasItems(outcome))
        co_return false;
    auto accepting =
        _accept(outcome, cancel, text(u"the speaker tags in ") + quotedTitle(m.ai.titleOf(sceneId)));
    co_await accepting;
    co_return true;
}

QCoro::Task<QString> AppWorkflowTasks::runCheck(StoryCheck check, ai::CancelToken cancel)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto making = m.steps.request(StoryStep::Checks, check);
    const QString request = co_await making;
    if (!alive)
        co_return QString{};
    // A check only reads, so the editor need not save first.
    auto asking = _ask(request, m.ai.scopeFor(ai::ScopeKind::Book), cancel, false);
    const ai::ProjectOutcome outcome = co_await asking;
    co_return outcome.result.error ? outcome.result.error->message() : text(u"No answer.");
}

// The title is worked out once, before the wait, so the one returned is the one the note got even
// if midnight passes meanwhile.
QCoro::Task<QString> AppWorkflowTasks::saveChecks(QList<std::pair<StoryCheck, QString>> answers)
{
    const QString title = checksTitle(m.clock.wallMicros());
    auto creating = m.plan.createNote(title, checksText(answers));
    co_await creating;
    co_return title;
}

// Finds the entry, has the model describe a voice and write a sample line, designs the audio,
// saves it in the project library, points the entry at it and removes the voice it replaces. That
// order keeps the old voice until the entry has a new one. When cancelled before the save, it
// returns the description and changes nothing.
QCoro::Task<QString> AppWorkflowTasks::makeVoice(QString entryId, ai::CancelToken cancel)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto reading = m.plan.codex();
    const QList<format::CodexEntry> codex = co_await reading;
    if (!alive)
        co_return QString{};
    std::optional<format::CodexEntry> entry;
    for (const format::CodexEntry &e : codex)
        if (e.id == entryId)
            entry = e;
    // Without a studio or libraries these are null, which is reported below as the designer not
    // being available. library is a shared pointer, so the library stays alive through the waits.
    voices::VoiceEngine *engine = m.studio ? m.studio->engine() : nullptr;
    const std::shared_ptr<voicelib::VoiceLibraryPort> library = m.libraries ? m.libraries->project() : nullptr;
    if (!entry)
        throw WorkflowFailure(sentence(u"A character went missing while their voice was being made."));
    if (!engine || !library)
        throw WorkflowFailure(sentence(u"The voice designer isn’t available."));

    std::pair<QString, QString> described;
    std::optional<QString> failure;
    try {
        auto describing = m.ai.voiceForCharacter(entry->name, voiceNotes(*entry));
        described = co_await describing;
    } catch (const ai::LlmException &e) {
        // Only the message is kept, since the exception ends with its handler. It is thrown again
        // as a WorkflowFailure below; other kinds of exception pass through unchanged.
        failure = e.message();
    }
    if (failure)
        throw WorkflowFailure(*failure);
    const auto &[description, line] = described;
    if (!alive || cancel.isCancelled())
        co_return description;

    // The same seed goes to the design and to the saved voice, so the record matches the audio.
    const int seed = m.seeds();
    auto designing = engine->design(description, seed, line);
    const voices::VoiceAudio audio = co_await designing;
    // The last look at cancel: from the save on, the voice is also assigned. The save uses only
    // locals, so alive can be tested after it.
    if (cancel.isCancelled())
        co_return description;
    auto saving = library->save(description, entry->name, audio, seed, line);
    const voicelib::SavedVoice saved = co_await saving;
    if (!alive)
        co_return description;

    // The entry may have gone while the voice was made; the codex is read
    // again right before the change, with no wait in between.
    auto rereading = m.plan.codex();
    const QList<format::CodexEntry> now = co_await rereading;
    if (!alive)
        co_return description;
    // The voice to replace is read from the fresh codex, not from the copy made at the start, as
    // the user may have chosen another one meanwhile.
    std::optional<QString> before;
    bool present = false;
    for (const format::CodexEntry &e : now)
        if (e.id == entryId) {
            present = true;
            before = e.voice;
        }
    if (!present)
        throw WorkflowFailure(sentence(u"A character went missing while their voice was being made."));
    // The change is a function of the entry it is given and sets only the voice, so it does not
    // write back the older copy held here. The id is captured by value.
    auto updating =
        m.plan.updateCodexEntry(entryId, [id = saved.id](const format::CodexEntry &e) { return e.withVoice(id); });
    co_await updating;
    // Removal comes after the update, so the entry never points at a removed voice. The voice just
    // saved and the built-in ones are left alone, as is an entry that had none.
    if (before && !before->isEmpty() && *before != saved.id && !voicelib::BuiltinVoices::isBuiltin(*before)) {
        auto removing = library->remove(*before);
        co_await removing;
    }
    co_return description;
}

// To be called when a round of voice making is over: the engine lets go of its design work first,
// then listeners hear of the change. Without an engine only the second part happens.
QCoro::Task<void> AppWorkflowTasks::voicesDone()
{
    if (voices::VoiceEngine *engine = m.studio ? m.studio->engine() : nullptr) {
        const Lifetime::Alive alive = m_lifetime.alive();
        auto releasing = engine->releaseDesign();
        co_await releasing;
        if (!alive)
            co_return;
    }
    if (m.voicesChanged)
        m.voicesChanged();
}

// Ends in one of four ways: silently when cancelled, normally when the changeset is applied, or
// with a WorkflowFailure after an error or when nothing was proposed or applied; exceptions from
// applying pass through. The parameters are taken by value because the coroutine needs them after
// its waits, when a caller's temporaries may be gone.
QCoro::Task<void> AppWorkflowTasks::_accept(ai::ProjectOutcome outcome, ai::CancelToken cancel, QString what)
{
    if (cancel.isCancelled())
        co_return;
    const ai::LoopResult &result = outcome.result;
    // Logged before anything is thrown. An error counts even if the outcome also has items, and
    // those are then not applied.
    if (result.error || !hasItems(outcome))
        m.runLog.add(text(u"workflow failed"), failedFields(what, outcome));
    if (!result.error && hasItems(outcome)) {
        // The applier and the review live in the coroutine's frame, so they last through the wait
        // on apply.
        data::ChangesetApplier applier(m.db, m.session, m.projects, m.clock);
        ai::AiMarksRepositoryPort &marks = m.marks;
        contents::ChangesetReviewCubit review(
            applier, *outcome.changeset, m.refresh ? m.refresh : std::function<void()>([] {}), m.editor,
            [&marks](const data::AppliedChangeset &applied) -> QCoro::Task<void> {
                auto adding = marks.add(applied.aiWritten);
                co_await adding;
            });
        // Must come before apply: it accepts every item in one go, where a user would otherwise
        // decide on each.
        review.acceptAll();
        // The exception is held back so that close runs on both paths; it is thrown on afterwards.
        std::exception_ptr thrown;
        try {
            auto applying = review.apply();
            co_await applying;
        } catch (...) {
            thrown = std::current_exception();
        }
        // The state is copied before close, because the status is still needed to tell success
        // from failure.
        const contents::ChangesetReviewState ended = review.state();
        review.close();
        if (thrown)
            std::rethrow_exception(thrown);
        if (ended.status != contents::ReviewStatus::Applied)
            throw WorkflowFailure(
                text::trim(text(u"Couldn’t apply ") + what + text(u". ") + ended.error.value_or(QString())));
        co_return;
    }
    // The name of the work starts the sentence here, so "the Synopsis" becomes "The Synopsis: "
    // and the message.
    if (result.error)
        throw WorkflowFailure(upperFirst(what) + text(u": ") + result.error->message());
    // The model's own summary, if it left one, explains why nothing came: the sentence ends in ":
    // " and the summary, or else in a full stop.
    const QString summary = text::trim(result.summary.value_or(QString()));
    throw WorkflowFailure(text(u"The AI proposed nothing for ") + what +
                          (summary.isEmpty() ? text(u".") : text(u": ") + summary));
}

// Collects the texts of two kinds of tool call from the transcript, one string for each call in
// the order they were made, whether or not the call led to a proposal.
QStringList AppWorkflowTasks::_written(const ai::LoopResult &result)
{
    QStringList out;
    for (const ai::ChatMessage &message : result.transcript)
        for (const ai::ToolCall &call : message.toolCalls) {
            if (call.name != u"propose_plan_note" && call.name != u"propose_insert_paragraphs")
                continue;
            // "text" wins if the call has both fields.
            const json::Value &value =
                call.input.contains(u"text") ? call.input.value(u"text") : call.input.value(u"paragraphs");
            if (value.isString()) {
                out << text::trim(value.toString());
            } else if (value.isArray()) {
                QStringList items;
                // Items that are not strings are rendered as text instead of being dropped. The
                // blank line between items keeps them apart as paragraphs.
                for (const json::Value &v : value.toArray())
                    items << (v.isString() ? v.toString() : render(v));
                out << text::trim(items.join(QStringLiteral("\n\n")));
            } else {
                // Any other value still takes its place in the list; being empty, it is never
                // picked as the longest.
                out << QString();
            }
        }
    return out;
}

// One line for each tool call, for the run log. If the arguments couldn't be read, the error
// stands in for them.
QStringList AppWorkflowTasks::_trace(const ai::LoopResult &result)
{
    QStringList out;
    for (const ai::ChatMessage &message : result.transcript)
        for (const ai::ToolCall &call : message.toolCalls) {
            QString input = call.argumentsError ? QStringLiteral("UNREADABLE: ") + *call.argumentsError
                                                : renderObject(call.input);
            // Keeps log entries short. The ellipsis is added after the cut, so a shortened input
            // is one character longer than the limit.
            if (input.size() > traceInputLimit)
                input = input.left(traceInputLimit) + QChar(0x2026);
            // The transcripts record no tool results.
            out << call.name + u'(' + input + QStringLiteral(") → (no result)");
        }
    return out;
}

// Pads with zeros to two digits: 3 gives "03" and 12 stays "12". Longer numbers are not cut.
QString AppWorkflowTasks::_two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')); }

// Looks only for straight double quotes and the opening curly one. Dialogue marked by single
// quotes, dashes or guillemets is not seen, so the workflows that rely on this pass over such
// scenes.
bool AppWorkflowTasks::_hasDialogue(QStringView s) { return s.contains(u'"') || s.contains(QChar(0x201C)); }

} // namespace tolvi::plan
