#pragma once

#include "projectsession.h"
#include "typeprofile.h"

#include "format/documenttext.h"
#include "format/structure.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace tolvi::data {

// Every change to the open project's binder: one snapshot with its note, then
// verified writes, so each edit can be undone from the history. Keeps nothing
// between calls; works on the session's current project and folder.
//
// Threads: the UI thread. Edits are not queued: await one before the next.
// Errors: StateError "No project open"; StructureException sentences reach the
// caller unchanged; a failed verified write ends the operation at that step.
// Files written before a failing structure edit stay (a new document's file,
// the texts of split and merge, which the snapshot taken first still holds).
class BinderRepository
{
public:
    explicit BinderRepository(ProjectSession &session) : m_session(session) {}

    const format::Structure &structure() const;
    format::ProjectType type() const;

    // The new node's id. With `afterId` the node goes right after it (which
    // must name a node that is not a root; checked before anything is
    // written), else last under `parentId`, else last in the draft.
    QCoro::Task<QString> createDocument(std::optional<QString> afterId = std::nullopt,
                                        std::optional<QString> parentId = std::nullopt,
                                        std::optional<QString> title = std::nullopt);
    // (folder id, document id).
    QCoro::Task<std::pair<QString, QString>> createFolderWithScene(QString parentId, QString title);
    QCoro::Task<void> rename(QString id, QString title);
    QCoro::Task<void> update(QString id, std::function<format::BinderNode(const format::BinderNode &)> edit,
                             QString note = QStringLiteral("Edit"), bool snapshot = true);
    QCoro::Task<void> setTemplate(QString folderId, std::optional<QString> templateId);
    QCoro::Task<void> trash(QStringList ids);
    QCoro::Task<void> putBack(QString id);
    QCoro::Task<void> emptyTrash();
    QCoro::Task<void> reorder(QString id, int index);
    QCoro::Task<void> moveMany(QStringList ids, QString targetId);
    QCoro::Task<void> indent(QString id);
    QCoro::Task<void> outdent(QString id);
    QCoro::Task<void> moveUp(QString id);
    QCoro::Task<void> moveDown(QString id);
    // The first merged document's id; the others go to the trash with their
    // files kept.
    QCoro::Task<QString> merge(QStringList ids);
    // The new document's id.
    QCoro::Task<QString> split(QString id, format::DocumentText first, format::DocumentText second);
    QCoro::Task<void> writeNotes(QString nodeId, format::DocumentText text);
    // An empty document when the node never had notes.
    QCoro::Task<format::DocumentText> readNotes(QString nodeId);
    QCoro::Task<format::DocumentText> templateText(QString parentId);
    QCoro::Task<QString> nextLeafTitle(QString parentId);
    QCoro::Task<QString> nextFolderTitle(QString parentId);

    // "notes/" + id + ".md".
    static QString notesPath(const QString &nodeId);

    // The word, a space and the next free number among the parent's children:
    // one more than the children of `kind`, or than the greatest number a
    // child of any kind carries after "<word> ". Numbers that do not fit, or
    // whose successor would not, are passed over.
    static QString nextTitle(const format::Structure &structure, const QString &word, const QString &parentId,
                             format::NodeKind kind);
    // The ids that name nodes, in the binder's depth-first order.
    static QStringList inBinderOrder(const format::Structure &structure, const QStringList &ids);

private:
    const format::ProjectFolder &_folder() const;
    QCoro::Task<void> edit(std::function<format::Structure(const format::Structure &)> change,
                           format::SnapshotReason reason, std::optional<QString> note, bool snapshot = true);
    QCoro::Task<void> step(QString id, format::Structure (format::Structure::*move)(const QString &) const);
    format::DocumentText templateTextNow(const QString &parentId) const;

    ProjectSession &m_session;
};

} // namespace tolvi::data
