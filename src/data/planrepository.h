#pragma once

#include "projectrepository.h"
#include "projectsession.h"

#include "common/state/lifetime.h"
#include "format/codexentry.h"
#include "format/documenttext.h"
#include "format/mindmapnode.h"
#include "format/plannoteref.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tolvi::data {

// The planning files of the open project: the plan notes (an ordered index and
// one text file per note), the codex and the mind map. Every change takes a
// snapshot before its first write, writes through the folder's verified
// writes and then signals the session's plan changes (and, for some, marks
// the project changed in the library). Keeps nothing between calls.
//
// Threads: the UI thread. The index operations read, change and write the
// whole index and are not queued: await one before the next.
// Errors: StateError "No project open"; StateError naming the missing note or
// entry for setNoteText and updateCodexEntry (before any snapshot); the
// folder's errors otherwise.
class PlanRepository
{
public:
    PlanRepository(ProjectSession &session, ProjectRepository &projects) : m_session(session), m_projects(projects) {}

    QCoro::Task<QList<format::PlanNoteRef>> notes();
    QCoro::Task<QString> createNote(QString title, format::DocumentText text = {});
    // An empty document when no note has the id.
    QCoro::Task<format::DocumentText> readNote(QString id);
    // One body paragraph per non-blank line, trailing white space removed.
    QCoro::Task<void> setNoteText(QString id, QString text);
    QCoro::Task<void> renameNote(QString id, QString title);
    QCoro::Task<void> setStyleReference(QString id, bool styleReference);
    // `offset` places up (negative) or down; off either end nothing happens.
    QCoro::Task<void> moveNote(QString id, int offset);
    QCoro::Task<void> deleteNote(QString id);

    // Every readable entry, sorted by lower-cased name then path. A file that
    // cannot be read as an entry (no front matter, say) is left out and left
    // as it is, and a sentence naming it goes into codexProblems(), so one bad
    // file cannot hide the whole codex.
    QCoro::Task<QList<format::CodexEntry>> codex();
    QCoro::Task<QString> createCodexEntry(QString kind, QString name);
    QCoro::Task<void> updateCodexEntry(QString id, std::function<format::CodexEntry(const format::CodexEntry &)> edit);
    QCoro::Task<void> deleteCodexEntry(QString id);
    QCoro::Task<std::optional<format::CodexEntry>> findByName(QString name);
    QCoro::Task<void> spreadCharacterColors();

    QCoro::Task<std::optional<format::MindMapNode>> mindMap();
    // Nothing deletes "plan/mindmap.json" (after the snapshot).
    QCoro::Task<void> saveMindMap(std::optional<format::MindMapNode> node, QString note);

    // The sentences of the files the last codex read passed over.
    const QStringList &codexProblems() const { return m_codexProblems; }

    // "plan/notes/" + id + ".md".
    static QString notePath(const QString &id);
    // The note's paragraphs from plain text (fresh paragraph ids).
    static format::DocumentText noteTextFrom(const QString &text);

private:
    const format::ProjectFolder &_folder() const;
    QCoro::Task<void> _updateNote(QString id, std::function<format::PlanNoteRef(const format::PlanNoteRef &)> edit);
    QList<format::CodexEntry> readCodexNow();
    QCoro::Task<void> markChanged();

    ProjectSession &m_session;
    ProjectRepository &m_projects;
    QStringList m_codexProblems;
    // Checked after each await: the database may answer after this is gone.
    Lifetime m_lifetime;
};

} // namespace tolvi::data
