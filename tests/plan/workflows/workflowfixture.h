/*
 * Builds a project on disk with the real workflow tasks and cubit, and puts doubles in place of
 * the AI service, editor and voices. Tests shape the draft through the helpers, queue answers on
 * `ai`, and run the cubit either to its end or detached. The AI double and the run share one view
 * of each document: live text if it is open in the editor, else the saved file. Some helpers look
 * at results through command-line tools instead of the program's own readers. The fixture's
 * members refer to one another, so the order they are declared in matters.
 */
#pragma once

#include "../planfixture.h"

#include "ai/values/airunlog.h"
#include "ai/values/llmexception.h"
#include "data/appsettings.h"
#include "data/changeset.h"
#include "common/preferences/preferencesstore.h"
#include "fakeaimarks.h"
#include "fakeaiservice.h"
#include "fakeeditordocument.h"
#include "fakevoices.h"
#include "format/ids.h"
#include "format/projecttemplate.h"
#include "plan/ai/appworkflowtasks.h"
#include "plan/stepscubit.h"
#include "plan/stepsrepository.h"
#include "plan/ai/workflowcubit.h"
#include "voicelib/stores/voicelibraries.h"

#include <QMap>

#include <memory>

namespace tolvi::test {

// Starts a run and sets `*ended` when it has ended; the arguments live in the
// coroutine's frame, so nothing it reads goes away before it ends.
inline QCoro::Task<void> runUntilEnded(plan::WorkflowCubit *cubit, plan::AiWorkflow w, bool *ended)
{
    // The pointer is used before the first suspension and not after, so the cubit may be destroyed
    // while its run is still awaited.
    auto running = cubit->run(w);
    co_await running;
    *ended = true;
}
inline void startRun(plan::WorkflowCubit &cubit, plan::AiWorkflow w, bool *ended)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and goes on without its
    // handle. `ended` must stay alive until it turns true.
    runUntilEnded(&cubit, w, ended);
}

// The scripted AI service over the open project: a document's text is the
// editor's live text when it is open there, else its saved file; a title is
// the binder node's.
class ProjectAi : public doubles::ScriptedAiService
{
public:
    // Keeps references, so the session and the editor must outlive this object.
    ProjectAi(data::ProjectSession &session, doubles::FakeEditorDocument &editor) : m_session(session), m_editor(editor)
    {
    }

    QCoro::Task<format::DocumentText> textOf(QString docId) override
    {
        // Recorded before the read, so a test can see which documents were asked for.
        textReads << docId;
        co_return read(docId);
    }
    QString titleOf(const QString &docId) const override
    {
        // With no open project or no such node, the id itself serves as the title.
        const auto node = m_session.current() ? m_session.current()->structure.find(docId) : std::nullopt;
        return node ? node->title : docId;
    }
    format::DocumentText read(const QString &docId) const
    {
        // An open document wins even when its live text is empty: a scene with a full file and an
        // empty live entry reads as empty.
        if (m_editor.openId == docId && m_editor.live.contains(docId))
            return m_editor.live.value(docId);
        return saved(docId);
    }
    format::DocumentText saved(const QString &docId) const
    {
        // No project, no node or no file gives an empty document. The editor is bypassed, so this
        // shows what is really on disk.
        const auto node = m_session.current() ? m_session.current()->structure.find(docId) : std::nullopt;
        return node && node->file ? m_session.folder().readText(*node->file) : format::DocumentText();
    }

private:
    data::ProjectSession &m_session;
    doubles::FakeEditorDocument &m_editor;
};

// One scene of a test draft.
struct Doc
{
    QString title;
    // A blank one, even of spaces and tabs, keeps the scene from waiting for a draft.
    QString synopsis;
    QByteArray text; // the file's bytes
    format::NodeKind kind = format::NodeKind::Text;
    bool keepOutOfAi = false;
    // Makes a Text node without a file; `text` is then ignored, and fileOf must not be called for
    // it.
    bool noFile = false;
};

// A project with the real tasks and runner over the scripted AI service, the
// voice doubles, the real data layer and a real run log file.
class WorkflowProject : public PlanProject
{
protected:
    void SetUp() override
    {
        PlanProject::SetUp();
        settings.aiMode = ai::AiMode::Full;
        // Uses saved() and not read(), which would hand an open document its own live text back.
        editor.readFromFolder = [this](const QString &id) { return ai.saved(id); };
    }
    void TearDown() override
    {
        // The cubit goes first, since its run works through tasks that refer to `steps`.
        cubit.close();
        steps.close();
    }

    // Replaces the draft with one chapter of `scenes`, and puts `elsewhere`
    // under the root of its kind. Gives the scene ids in order.
    QStringList setDraft(const QList<Doc> &scenes, const QList<std::pair<format::NodeKind, Doc>> &elsewhere = {})
    {
        QStringList ids;
        const auto made = [&](const Doc &d) {
            format::BinderNode n;
            n.id = format::newId(8);
            n.kind = d.kind;
            n.title = d.title;
            n.synopsis = d.synopsis;
            n.keepOutOfAi = d.keepOutOfAi;
            // Only text nodes get a file. Its bytes are written before the node enters the
            // structure, so the project does not point at a missing file.
            if (d.kind == format::NodeKind::Text && !d.noFile) {
                n.file = format::ProjectTemplate::textPath(n.id, format::ProjectType::Novel);
                writeRaw(*n.file, d.text);
            }
            return n;
        };
        format::BinderNode chapter;
        chapter.id = format::newId(8);
        chapter.kind = format::NodeKind::Folder;
        chapter.title = QStringLiteral("Chapter 1");
        for (const Doc &d : scenes) {
            chapter.children << made(d);
            // Ids are made afresh on each call, so they are read back from the node just added.
            ids << chapter.children.last().id;
        }
        QMap<format::NodeKind, QList<format::BinderNode>> others;
        for (const auto &[kind, d] : elsewhere)
            others[kind] << made(d);
        await(session.mutateStructure(
            [&](const format::Structure &s) {
                QList<format::BinderNode> roots;
                // The draft root loses its old children, while the other roots keep theirs and
                // gain the extra nodes. A kind that was not asked for yields an empty list, so its
                // root stays as it was; an entry whose kind matches no root is dropped.
                for (const format::BinderNode &root : s.roots()) {
                    if (root.kind == format::NodeKind::DraftRoot)
                        roots << root.withChildren(QList{chapter});
                    else
                        roots << root.withChildren(root.children + others.value(root.kind));
                }
                return format::Structure(roots);
            },
            format::SnapshotReason::Structure, QStringLiteral("Test draft")));
        return ids;
    }

    // Both lookups dereference without a check: the project must be open and the id known, and
    // fileOf also needs a node with a file.
    QString fileOf(const QString &id) const { return *session.current()->structure.find(id)->file; }
    QString titleOf(const QString &id) const { return session.current()->structure.find(id)->title; }

    QString writeNote(plan::StepNote which, const QString &text)
    {
        // ensureNote gives the id of the step's note, and the text then replaces what it held.
        const QString id = await(stepsStore.ensureNote(which));
        await(plan.setNoteText(id, text));
        return id;
    }
    QString character(const QString &name, std::optional<QString> voice = std::nullopt)
    {
        const QString id = await(plan.createCodexEntry(QStringLiteral("character"), name));
        // The voice is set by a second write, made just when one is given; without it the
        // character counts as unvoiced.
        if (voice)
            await(plan.updateCodexEntry(id, [&](const format::CodexEntry &e) { return e.withVoice(voice); }));
        return id;
    }

    // A draft of one scene as the scene writer would return it.
    ai::ProjectOutcome draftOf(const QString &sceneId, const QStringList &paragraphs)
    {
        auto item = std::make_shared<data::InsertParagraphsItem>();
        // The counter is raised here and reused for the changeset below, so the first draft is p1
        // in ai-1 and the next p2 in ai-2.
        item->id = QStringLiteral("p") + QString::number(++m_items);
        item->title = titleOf(sceneId);
        item->ai = true;
        item->docId = sceneId;
        // Title and path are looked up now, so setDraft must run before this.
        item->path = fileOf(sceneId);
        item->paragraphs = paragraphs;
        ai::ProjectOutcome out;
        out.changeset = data::Changeset{QStringLiteral("ai-") + QString::number(m_items), data::ChangesetSource::Ai,
                                        QStringLiteral("write"), QStringLiteral("this scene"), {item}};
        return out;
    }
    static ai::ProjectOutcome nothing(std::optional<QString> summary = std::nullopt,
                                      ai::LoopStop stop = ai::LoopStop::Finished)
    {
        // Carries neither a changeset nor an error, like a request that ended well with nothing to
        // change.
        ai::ProjectOutcome out;
        out.result.summary = summary;
        out.result.stop = stop;
        return out;
    }
    static ai::ProjectOutcome failedWith(const QString &message)
    {
        // The failure is reported inside the outcome; a Step's failure() throws instead. Runs have
        // to handle both.
        ai::ProjectOutcome out;
        out.result.error = ai::LlmException(message);
        out.result.stop = ai::LoopStop::Error;
        return out;
    }
    template<typename T>
    static doubles::Step<T> value(T v)
    {
        // T is deduced from the argument, so callers can queue an outcome or a pair without
        // spelling out the step's type.
        return doubles::Step<T>::value(std::move(v));
    }

    // Runs one workflow to its end and gives every `doing` line it showed.
    QStringList runToEnd(plan::AiWorkflow w, const QString &thoughts = {}, bool voicing = true)
    {
        QStringList doing;
        // The subscription ends with this function, so later runs do not write to the dead list.
        const Subscription sub = cubit.listen([&](const plan::WorkflowState &s) {
            if (s.doing && (doing.isEmpty() || doing.last() != *s.doing))
                doing << *s.doing;
        });
        await(cubit.run(w, thoughts, voicing));
        return doing;
    }

    int changesetRows() const
    {
        // A separate sqlite3 process counts the rows, so it sees what has been committed to the
        // file.
        return run(QStringLiteral("sqlite3"), {dir.filePath(QStringLiteral("tolvi.sqlite")),
                                               QStringLiteral("SELECT count(*) FROM changesets")})
            .toInt();
    }
    QString sha256(const QString &relative) const
    {
        // sha256sum prints the hash, a space and the file name; the first section is the hash.
        return run(QStringLiteral("sha256sum"), {file(relative)}).section(u' ', 0, 0);
    }
    QStringList runLogLines(const QString &filter) const
    {
        // With -c, jq prints one result per line, so each list entry is one result.
        return run(QStringLiteral("jq"), {QStringLiteral("-c"), filter, runLogFile})
            .split(u'\n', Qt::SkipEmptyParts);
    }

    // The tasks fetch this through a lambda, so a test can change it after construction. Members
    // are built from here downwards and destroyed in reverse, so each must come after the ones it
    // refers to.
    data::AppSettings settings;
    doubles::FakeEditorDocument editor;
    ProjectAi ai{session, editor};
    doubles::FakeAiMarks marks;
    data::PreferencesStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
    doubles::FakeVoiceStudio studio{prefs};
    doubles::InMemoryVoiceLibrary shelf{QStringLiteral("shelf")};
    QMap<QString, std::shared_ptr<doubles::InMemoryVoiceLibrary>> libraryByFolder;
    voicelib::VoiceLibraries libraries{shelf, session, [this](const QString &folder) {
                                           // The reference inserts an empty slot on first use and
                                           // fills it below, so asking for a folder again gives
                                           // the same library with its voices.
                                           auto &lib = libraryByFolder[folder];
                                           if (!lib)
                                               lib = std::make_shared<doubles::InMemoryVoiceLibrary>(folder);
                                           return std::shared_ptr<voicelib::VoiceLibraryPort>(lib);
                                       }};
    doubles::InMemoryVoiceLibrary &projectLibrary()
    {
        // The downcast holds because the factory above makes libraries of this type alone.
        return *std::static_pointer_cast<doubles::InMemoryVoiceLibrary>(libraries.project());
    }
    QString runLogFile = dir.filePath(QStringLiteral("ai-log.jsonl"));
    // Writes to the path that runLogLines reads, with the fixture's clock for its times.
    ai::AiRunLog runLog{runLogFile, ai::AiRunLog::defaultMaxBytes, clock};
    int refreshes = 0;
    int voicesChanges = 0;
    plan::StepsRepository stepsStore{session, plan, clock};
    plan::StepsCubit steps{stepsStore, plan, session};
    // Seeds are handed out in turn, 7, then 8, then 9, which keeps voice designs repeatable.
    int nextSeed = 7;
    plan::AppWorkflowTasks tasks{{ai, session, db, projects, plan, steps, [this] { return settings; }, editor, marks,
                                  &studio, &libraries, [this] { ++refreshes; }, [this] { ++voicesChanges; }, runLog,
                                  clock, [this] { return nextSeed++; }}};
    // Declared after the tasks it runs, so it is destroyed before them.
    plan::WorkflowCubit cubit{tasks};
    int m_items = 0;
};

} // namespace tolvi::test
