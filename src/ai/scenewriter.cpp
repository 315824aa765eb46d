// The scene writer: one model call that continues a scene, its notes on
// characters and places, and the scene's move from "todo" to "draft", all as
// one changeset for the review.

#include "ai/aiservice.h"

#include "ai/values/llmexception.h"
#include "ai/paraid.h"
#include "ai/proposalmapper.h"
#include "ai/proposals.h"

#include "common/clock.h"
#include "common/text/whitespace.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <vector>

namespace tolvi::ai {

namespace {

// Texts are made out here: GCC 12 cannot compile QStringLiteral or braced
// lists inside a coroutine body.

QString bodyText(const format::DocumentText &body)
{
    QStringList lines;
    for (const format::Paragraph &p : body.paragraphs())
        lines.append(p.plainText());
    return lines.join(u'\n');
}

// Brings two wordings to one form for comparing: lower case, with each run of blanks and . , ; : !
// ? turned into a single blank. "Tall,  dark!" becomes "tall dark"; text made only of such marks
// becomes empty.
QString normalised(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[\\s.,;:!?]+"));
    return text::trim(QString(text.toLower()).replace(separators, QStringLiteral(" ")));
}

QString key(const QString &name) { return text::trim(name).toLower(); }

// A synopsis cut to 200 characters: at the last blank after position 100,
// else at 200, with "…".
QString cutSynopsis(const QString &synopsis)
{
    if (synopsis.size() <= 200)
        return synopsis;
    // The search runs backwards from index 200, which exists because the text is longer than that.
    // A last blank at 195 cuts there; one at 60, or none (-1), cuts at 200, even inside a word.
    const qsizetype blank = synopsis.lastIndexOf(u' ', 200);
    const qsizetype at = blank > 100 ? blank : 200;
    return text::trimRight(synopsis.left(at)) + QStringLiteral("…");
}

// The pointer leads into the given structure, so it must not be kept past a wait or a change of
// the project.
const format::BinderNode *draftRootOf(const format::Structure &structure)
{
    for (const format::BinderNode &root : structure.roots())
        if (root.kind == format::NodeKind::DraftRoot)
            return &root;
    return nullptr;
}

struct SceneWriteTexts
{
    QString insertReason = QStringLiteral("A first draft of the scene, from your Plan and what is already written.");
    QString repeated = QStringLiteral("The model only repeated what is already in the scene. Try again, or say what "
                                      "should happen.");
    QString blank = QStringLiteral("The model sent back no text. Try again, or lower Thinking.");
    QString outlineLabel = QStringLiteral("Outline");
    QString scope = QStringLiteral("this scene");
};

QString cutKept(int maxTokens)
{
    return QStringLiteral("the reply was cut off at its length limit (") + QString::number(maxTokens)
        + QStringLiteral(" tokens); raise Longest reply in Settings ▸ AI");
}

QString cutNothing(int maxTokens)
{
    return QStringLiteral("The model used its whole reply budget (") + QString::number(maxTokens)
        + QStringLiteral(" tokens) before writing anything. Raise Longest reply in Settings ▸ AI, or lower Thinking.");
}

QString wrote(qsizetype count) { return QStringLiteral("Wrote ") + QString::number(count) + QStringLiteral(" paragraphs."); }

QString changesetId(const Clock &clock) { return QStringLiteral("ai-") + QString::number(clock.wallMicros()); }

QString createReason(const QString &title)
{
    return QStringLiteral("Brought into “") + title + QStringLiteral("” by the scene writer.");
}

QString updateReason(const QString &title, const QString &name)
{
    return QStringLiteral("What “") + title + QStringLiteral("” shows about ") + name
        + QStringLiteral(", so later scenes keep to it.");
}

// Only the stop, the messages and the error are filled in; proposals, cost and changeset keep
// their defaults.
ProjectOutcome stoppedEarly(LoopStop stop, const ChatRequest &request, std::optional<LlmException> error)
{
    ProjectOutcome outcome;
    outcome.result.stop = stop;
    outcome.result.transcript = request.messages;
    outcome.result.error = std::move(error);
    return outcome;
}

// Keeps only the reasons; the full proposals go to the ProposalMapper. Each type in AnyProposal
// needs a reason member for this to compile.
QList<Proposal> reasonsOf(const QList<AnyProposal> &proposals)
{
    QList<Proposal> out;
    for (const AnyProposal &p : proposals)
        out.append(std::visit([](const auto &each) { return Proposal{each.reason}; }, p));
    return out;
}

} // namespace

// Lists what lies under the Draft root, two blanks of indent per level, with an arrow before the
// given scene, whose synopsis stays whole. Chapter "One" with synopsis "Storm" above that scene
// "Harbour" gives "- One: Storm" and then "  → Harbour". None when there is no project, no Draft
// root or nothing to list.
std::optional<QString> AiService::sceneOutline(const QString &sceneId) const
{
    const std::optional<data::OpenProject> &project = m_session.current();
    if (!project)
        return std::nullopt;
    const format::BinderNode *draft = draftRootOf(project->structure);
    if (!draft)
        return std::nullopt;
    QString out;
    // Depth first, parents first, without recursion: a stack of (node, depth).
    std::vector<std::pair<const format::BinderNode *, int>> stack;
    // Pushed in reverse, as the stack hands back the last one first; the root itself is not
    // listed.
    for (auto it = draft->children.crbegin(); it != draft->children.crend(); ++it)
        stack.emplace_back(&*it, 0);
    while (!stack.empty()) {
        // A copy of the pair, still good after pop_back() and the pushes below.
        const auto [node, depth] = stack.back();
        stack.pop_back();
        // Its children are not pushed, so everything under a kept-out node stays out too.
        if (node->keepOutOfAi)
            continue;
        const bool self = node->id == sceneId;
        const QString synopsis = text::trim(node->synopsis);
        out += QString(depth * 2, u' ') + (self ? QStringLiteral("→ ") : QStringLiteral("- ")) + node->title;
        if (!synopsis.isEmpty())
            out += QStringLiteral(": ") + (self ? synopsis : cutSynopsis(synopsis));
        out += u'\n';
        for (auto it = node->children.crbegin(); it != node->children.crend(); ++it)
            stack.emplace_back(&*it, depth + 1);
    }
    out = text::trimRight(out);
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// Turns the model's notes into codex proposals: one Create for each unknown name, then one Update
// for each known entry that has something new.
QCoro::Task<QList<AnyProposal>> AiService::fromSceneNotes(QList<SceneNote> notes, QString sceneId)
{
    QList<AnyProposal> creates;
    if (notes.isEmpty())
        co_return creates;
    m_session.folder(); // "No project open"
    // Taken before the wait and tested right after it, before titleOf() or any other member is
    // used, as the service may be gone by then.
    const Lifetime::Alive alive = m_lifetime.alive();
    auto reading = m_plan.codex();
    const QList<format::CodexEntry> entries = co_await reading;
    if (!alive)
        co_return {};
    const QString title = titleOf(sceneId);
    QSet<QString> created;
    QStringList order;
    QHash<QString, QStringList> collected;
    for (const SceneNote &note : notes) {
        const QString name = key(note.name);
        const format::CodexEntry *match = nullptr;
        for (const format::CodexEntry &entry : entries) {
            bool same = key(entry.name) == name;
            for (const QString &alias : entry.aliases)
                same = same || key(alias) == name;
            if (same) {
                match = &entry;
                break;
            }
        }
        if (!match) {
            // A second note on the same new name is dropped, so one reply creates an entry once,
            // with the text of its first note.
            if (created.contains(name))
                continue;
            created.insert(name);
            CodexEntryProposal create;
            create.reason = createReason(title);
            create.op = CodexOp::Create;
            create.kind = note.kind;
            create.name = text::trim(note.name);
            create.text = note.text;
            creates.append(create);
            continue;
        }
        // Tested after the match, not during the search: a kept-out entry still counts as known,
        // so no second entry is proposed under its name.
        if (match->keepOutOfAi)
            continue;
        // Nothing to add when the entry already says it: "a sailor" is found in "A sailor, from
        // the north." A note of punctuation alone is dropped as well.
        const QString wanted = normalised(note.text);
        if (wanted.isEmpty() || normalised(bodyText(match->body)).contains(wanted))
            continue;
        // QHash has no fixed order, so the order of first mention is kept apart.
        if (!collected.contains(match->id))
            order.append(match->id);
        collected[match->id].append(note.text);
    }
    for (const QString &entryId : order) {
        // Found without fail, since each id in order came from these entries.
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&entryId](const format::CodexEntry &e) { return e.id == entryId; });
        // The update carries the whole text, not just the addition. Body "Tall." with the notes
        // "Limps." and "Hates rain." gives three lines in that order; an empty body adds no blank
        // line in front.
        QStringList parts;
        const QString body = text::trimRight(bodyText(entry->body));
        if (!body.isEmpty())
            parts.append(body);
        parts.append(collected.value(entryId));
        CodexEntryProposal update;
        update.reason = updateReason(title, entry->name);
        update.op = CodexOp::Update;
        update.entryId = entryId;
        update.kind = entry->kind;
        update.text = parts.join(u'\n');
        creates.append(update);
    }
    co_return creates;
}

std::shared_ptr<data::LabelStatusItem> AiService::draftedStatus(const QString &sceneId,
                                                                 const QList<data::ChangesetItemPtr> &items) const
{
    const std::optional<data::OpenProject> &project = m_session.current();
    if (!project)
        return nullptr;
    const std::optional<format::BinderNode> node = project->structure.find(sceneId);
    if (!node || node->status != u"todo")
        return nullptr;
    bool todo = false;
    bool draft = false;
    for (const format::StatusDef &status : project->meta.statuses) {
        todo = todo || status.id == u"todo";
        draft = draft || status.id == u"draft";
    }
    if (!todo || !draft)
        return nullptr;
    // The mapped items may hold codex changes alone; then the scene got no text and keeps its
    // status.
    const bool touches = std::any_of(items.begin(), items.end(), [&sceneId](const data::ChangesetItemPtr &item) {
        if (const auto *insert = dynamic_cast<const data::InsertParagraphsItem *>(item.get()))
            return insert->docId == sceneId;
        if (const auto *edit = dynamic_cast<const data::TextEditItem *>(item.get()))
            return edit->docId == sceneId;
        return false;
    });
    if (!touches)
        return nullptr;
    auto item = std::make_shared<data::LabelStatusItem>();
    item->id = QStringLiteral("drafted");
    item->location = data::ChangeLocation::Manuscript;
    item->title = node->title.isEmpty() ? QStringLiteral("This scene") : node->title;
    item->ai = false;
    item->docIds = {sceneId};
    item->status = QStringLiteral("draft");
    return item;
}

QCoro::Task<ProjectOutcome> AiService::runSceneWrite(QString text, QString sceneId, CancelToken cancel)
{
    auto writing = runSceneWrite(std::move(text), std::move(sceneId), std::move(cancel), true);
    co_return co_await writing;
}

// Makes one model call and no second try. After the waits, liveness is tested before members are
// used again, and a dead service ends in an empty outcome. A cost cap or a cancel returns early
// through stoppedEarly(), while a blank, repeated or cut-off reply runs on to the end with an
// error in the result.
QCoro::Task<ProjectOutcome> AiService::runSceneWrite(QString text, QString sceneId, CancelToken cancel,
                                                     bool includePlan)
{
    const SceneWriteTexts texts;
    const Lifetime::Alive alive = m_lifetime.alive();
    // 1. The scene as it stands, and its last paragraph with text.
    auto reading = textOf(sceneId);
    const format::DocumentText scene = co_await reading;
    if (!alive)
        co_return ProjectOutcome();
    const QList<format::Paragraph> &paragraphs = scene.paragraphs();
    // Stays -1 for a scene without text. With "A", "B" and two blank paragraphs it ends at 1, so
    // new text goes after "B" and before the blanks.
    int anchor = -1;
    for (int i = int(paragraphs.size()) - 1; i >= 0 && anchor < 0; --i)
        if (!text::trim(paragraphs[i].plainText()).isEmpty())
            anchor = i;

    // 2–4. The context, without the Plan when asked, and the outline.
    auto assembling = paragraphContext(sceneId, anchor >= 0 ? paragraphs[anchor].id() : QString(), 60);
    QList<ContextBlock> blocks = co_await assembling;
    if (!alive)
        co_return ProjectOutcome();
    // A Premise block is kept only when the Draft root has a synopsis of its own. The outline
    // added below comes from the binder, so it goes in either way.
    if (!includePlan) {
        const std::optional<data::OpenProject> &project = m_session.current();
        const format::BinderNode *draft = project ? draftRootOf(project->structure) : nullptr;
        const bool premiseFromDraft = draft && !text::trim(draft->synopsis).isEmpty();
        blocks.removeIf([premiseFromDraft](const ContextBlock &b) {
            return b.kind == ContextKind::PlanNotes || b.kind == ContextKind::MindMap || b.kind == ContextKind::Codex
                || (b.kind == ContextKind::Premise && !premiseFromDraft);
        });
    }
    if (const std::optional<QString> outline = sceneOutline(sceneId))
        blocks.append({ContextKind::Outline, texts.outlineLabel, *outline});

    // 5–7. Build, fit to the cap and send.
    const ModelInfo current = model();
    const ChatRequest built = ParagraphRequest::build(blocks, current.family(), rules(), text, replyTokens(), mode(),
                                                      current.id, true);
    ChatRequest sent;
    try {
        sent = fitToCap(built);
    } catch (const LlmException &error) {
        co_return stoppedEarly(LoopStop::CostCap, built, error);
    }
    ChatResponse response;
    try {
        auto sending = m_client.send(sent, cancel);
        response = co_await sending;
    } catch (const LlmCancelledException &) {
        co_return stoppedEarly(LoopStop::Cancelled, sent, std::nullopt);
    }
    if (!alive)
        co_return ProjectOutcome();

    // 8–10. The money, and the paragraphs the scene does not have yet.
    CostGuard guard = newGuard();
    // Priced with the model the request was built for, even if the setting has changed since, and
    // counted even when the reply brings nothing new.
    guard.record(response.usage, current);
    const bool cutOff = response.stopReason == StopReason::MaxTokens;
    // Whole trimmed paragraphs are compared: with "It rained." in the scene, a reply of "It
    // rained." and "She ran." keeps only the second, while one changed word makes a paragraph
    // count as new.
    QSet<QString> existing;
    for (const format::Paragraph &p : paragraphs)
        existing.insert(text::trim(p.plainText()));
    // The notes are split off first, or they would be inserted as prose.
    const auto [prose, notes] = ParagraphRequest::splitSceneNotes(response.content);
    QStringList kept;
    for (const QString &p : splitParagraphs({ParagraphRequest::cleanReply(prose)}))
        if (!existing.contains(p))
            kept.append(p);

    // 11. The proposals: the new paragraphs after the anchor, then the notes.
    QList<AnyProposal> proposals;
    if (!kept.isEmpty()) {
        InsertParagraphsProposal insert;
        insert.reason = texts.insertReason;
        insert.docId = sceneId;
        if (anchor >= 0)
            insert.after = formatParaId(anchor, paragraphs[anchor].plainText());
        insert.paragraphs = kept;
        proposals.append(insert);
        auto noting = fromSceneNotes(notes, sceneId);
        proposals.append(co_await noting);
        if (!alive)
            co_return ProjectOutcome();
    }

    // 12–13. The error and the loop's result.
    std::optional<LlmException> error;
    // The cut-off is tested first, since a cut-off reply can be empty too and its message names
    // the limit to raise.
    if (cutOff)
        error = LlmException(kept.isEmpty() ? cutNothing(sent.maxTokens) : cutKept(sent.maxTokens));
    else if (kept.isEmpty())
        error = LlmException(text::trim(response.content).isEmpty() ? texts.blank : texts.repeated);
    ProjectOutcome outcome;
    outcome.result.proposals = reasonsOf(proposals);
    outcome.result.stop = error ? LoopStop::Error : LoopStop::Finished;
    outcome.result.usd = guard.spentUsd();
    outcome.result.transcript = sent.messages;
    outcome.result.transcript.append(response.asMessage());
    outcome.result.turns = 1;
    if (!kept.isEmpty())
        outcome.result.summary = wrote(kept.size());
    outcome.result.error = error;

    // 14–17. The changeset.
    ProposalMapper mapper(m_session, m_plan);
    // Runs even with no proposals, so a reply without new text still gets a changeset that carries
    // its request and state.
    auto mapping = mapper.map(proposals, mode());
    const MappedProposals mapped = co_await mapping;
    if (!alive)
        co_return ProjectOutcome();
    data::changes::Changeset changeset;
    changeset.id = changesetId(m_clock);
    changeset.source = data::ChangesetSource::Ai;
    changeset.request = text;
    changeset.scope = texts.scope;
    changeset.items = mapped.items;
    // Judged by the mapped items, not the proposals, so an insertion the mapper skipped does not
    // move the scene on.
    if (auto status = draftedStatus(sceneId, mapped.items))
        changeset.items.append(status);
    // A cut-off reply with new text is marked cutOff and not incomplete, although its stop is
    // Error. One with no new text, like a blank or repeated reply, is incomplete and not cutOff; a
    // finished one is neither.
    const bool cutWithText = cutOff && !kept.isEmpty();
    changeset.incomplete = outcome.result.stop != LoopStop::Finished && !cutWithText;
    changeset.cutOff = cutWithText;
    outcome.changeset = std::move(changeset);
    for (const QString &skipped : mapped.skipped)
        outcome.skipped.append(Proposal{skipped});
    co_return outcome;
}

} // namespace tolvi::ai
