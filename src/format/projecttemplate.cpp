/*
 * Builds the binder tree of a new project together with its first, empty document. Nodes are
 * copied into their parents' lists, so the tree is put together from the leaves up and each node
 * has to be complete before it is placed.
 */
#include "projecttemplate.h"

#include "ids.h"
#include "projectmeta.h"

namespace tolvi::format {

namespace {

// Each call draws a new id, so calling it twice with the same title gives two different nodes.
BinderNode node(NodeKind kind, const QString &title, QList<BinderNode> children = {})
{
    BinderNode n;
    n.id = newId(8);
    n.kind = kind;
    n.title = title;
    n.children = std::move(children);
    return n;
}

} // namespace

QString ProjectTemplate::textPath(const QString &documentId, ProjectType type)
{
    return QStringLiteral("text/") + documentId + u'.' + textExtension(type);
}

ProjectTemplate ProjectTemplate::build(ProjectType type)
{
    const bool script = type == ProjectType::Screenplay || type == ProjectType::StagePlay;

    BinderNode first = node(NodeKind::Text, type == ProjectType::Nonfiction ? QStringLiteral("Section 1")
                                                                           : QStringLiteral("Scene 1"));
    // The file is named after the node's own id, so this has to follow `node()`.
    first.file = textPath(first.id, type);
    first.status = ProjectMeta::defaultStatuses().constFirst().id;

    QList<BinderNode> draftChildren;
    // A short story has its scene directly under the draft root. The others get one folder
    // between: "Act One" holds "Scene 1" in a script, "Chapter 1" holds "Section 1" in
    // non-fiction.
    if (type == ProjectType::ShortStory)
        draftChildren = {first};
    else
        draftChildren = {node(NodeKind::Folder, script ? QStringLiteral("Act One") : QStringLiteral("Chapter 1"),
                              {first})};

    QList<BinderNode> researchChildren;
    if (type == ProjectType::Nonfiction) {
        BinderNode sources = node(NodeKind::Folder, QStringLiteral("Sources"));
        sources.role = QStringLiteral("sources");
        researchChildren = {sources};
    }

    ProjectTemplate t;
    t.structure = Structure({
        node(NodeKind::FrontMatterRoot, QStringLiteral("Front matter")),
        node(NodeKind::DraftRoot, script ? QStringLiteral("Script") : QStringLiteral("Draft"), draftChildren),
        node(NodeKind::BackMatterRoot, QStringLiteral("Back matter")),
        node(NodeKind::ResearchRoot, QStringLiteral("Research"), researchChildren),
        node(NodeKind::TrashRoot, QStringLiteral("Trash")),
    });
    // The key has to equal the node's `file`, which is what ties the text to its place in the
    // binder.
    t.initialTexts.insert(*first.file, DocumentText());
    t.firstDocumentId = first.id;
    return t;
}

} // namespace tolvi::format
