/*
 * Compiles the chosen binder roots of the open project into one flat list of export documents.
 * compile copies the project's settings, then walks each root's nodes in order, drops excluded
 * subtrees, and sends the paragraphs of each text it reads through block. A folder gives a
 * document that holds only its heading, and a text with paragraphs gives a document of its own.
 * The local flag prose carries the link between neighbours: it tells whether the next text must
 * open with a scene break.
 */
#include "exportservice.h"

#include "common/errors.h"

#include <QSet>

namespace tolvi::exporting {

using format::NodeKind;
using format::ParagraphKind;

ExportBlock ExportService::block(const format::Paragraph &paragraph)
{
    switch (paragraph.kind()) {
    case ParagraphKind::Body: {
        ParagraphBlock p;
        p.runs.reserve(paragraph.runs().size());
        for (const format::Run &run : paragraph.runs()) {
            QString t = run.text;
            // Body text trades U+2028 for a line feed, as ExportRun requires; the headings and
            // script elements below keep their plain text as stored.
            t.replace(QChar(0x2028), u'\n');
            p.runs.append({t, run.italic, run.bold});
        }
        return p;
    }
    case ParagraphKind::Heading1:
    case ParagraphKind::Heading2:
    case ParagraphKind::Heading3:
        // The cast yields the level, so Heading1 to Heading3 must keep the values 1 to 3.
        return HeadingBlock{int(paragraph.kind()), paragraph.plainText()};
    case ParagraphKind::SceneBreak:
        return SceneBreakBlock{};
    case ParagraphKind::SceneHeading:
        return ScriptBlock{ScriptElementKind::SceneHeading, paragraph.plainText()};
    case ParagraphKind::Action:
        return ScriptBlock{ScriptElementKind::Action, paragraph.plainText()};
    case ParagraphKind::Character:
        return ScriptBlock{ScriptElementKind::Character, paragraph.plainText()};
    case ParagraphKind::Dialogue:
        return ScriptBlock{ScriptElementKind::Dialogue, paragraph.plainText()};
    case ParagraphKind::Parenthetical:
        return ScriptBlock{ScriptElementKind::Parenthetical, paragraph.plainText()};
    case ParagraphKind::Transition:
        return ScriptBlock{ScriptElementKind::Transition, paragraph.plainText()};
    case ParagraphKind::Shot:
        return ScriptBlock{ScriptElementKind::Shot, paragraph.plainText()};
    }
    // Every case above returns. A new ParagraphKind needs its own case, because reaching
    // Q_UNREACHABLE is undefined behaviour.
    Q_UNREACHABLE();
    return SceneBreakBlock{};
}

ExportManuscript ExportService::compile(bool newPagePerChapter, const QStringList &rootIds) const
{
    const std::optional<ProjectSessionPort::OpenProject> project = m_session.openProject();
    if (!project || !m_session.hasOpenFolder())
        throw StateError(QStringLiteral("No project open"));
    const format::Structure &structure = project->structure;
    const bool script = project->meta.type == format::ProjectType::Screenplay
        || project->meta.type == format::ProjectType::StagePlay;

    ExportManuscript out;
    out.title = project->meta.title;
    out.author = project->meta.author;
    out.type = format::wireName(project->meta.type);
    out.sceneSeparator = project->meta.sceneSeparator;
    out.newPagePerChapter = newPagePerChapter;

    for (const QString &rootId : rootIds) {
        const std::optional<format::BinderNode> root = structure.find(rootId);
        if (!root)
            continue;
        const bool matter = format::isMatterRoot(root->kind);

        // Ids whose subtree is left out. Walking in pre-order, a node is out
        // when its parent is; the chosen node and the ancestors above it are
        // checked once.
        QSet<QString> excluded;
        // The walk below looks only at the root's subtree, so an exclusion set on the root or on
        // any ancestor has to be found here.
        bool rootExcluded = !root->includeInExport;
        for (const QString &ancestor : structure.ancestorsOf(rootId)) {
            const std::optional<format::BinderNode> node = structure.find(ancestor);
            if (node && !node->includeInExport)
                rootExcluded = true;
        }
        if (rootExcluded)
            continue;

        // Starts afresh for each root, so no scene break joins the last text of one root to the
        // first of the next.
        bool prose = false;
        for (const format::FlatNode &flat : structure.flatten(rootId)) {
            const format::BinderNode &node = flat.node;
            if (!node.includeInExport || node.kind == NodeKind::TrashRoot
                || (flat.parentId && excluded.contains(*flat.parentId))) {
                // Recording the node hands the exclusion down. If A is excluded, its child B is
                // out because A is in the set, and B's child C is out because B was added too.
                // This relies on parents coming before their children.
                excluded.insert(node.id);
                continue;
            }
            if (node.kind == NodeKind::Folder) {
                ExportDocument heading;
                heading.title = node.title;
                heading.startsOnNewPage = newPagePerChapter && flat.depth == 0;
                heading.depth = flat.depth;
                if (script)
                    heading.blocks.append(ScriptBlock{ScriptElementKind::ActHeading, node.title});
                else
                    heading.blocks.append(HeadingBlock{1, node.title});
                out.documents.append(std::move(heading));
                // The heading already separates what follows. In a prose project, a folder with
                // scenes A and B gives three documents: the heading, A without a break, and B
                // opening with a break.
                prose = false;
            }
            // A folder that has a file goes on from here, and its text becomes a second document
            // right after its heading.
            if (!node.file)
                continue;
            const format::DocumentText text = m_session.readText(*node.file);
            QList<ExportBlock> blocks;
            blocks.reserve(text.paragraphs().size() + 1);
            for (const format::Paragraph &paragraph : text.paragraphs())
                blocks.append(block(paragraph));
            // An empty text leaves prose as it was, so A, an empty text and B still get a single
            // break between A and B.
            if (blocks.isEmpty())
                continue;

            ExportDocument doc;
            doc.title = node.title;
            // Only a text at depth 0 of a matter root gets its own title as a heading and may
            // start a new page. Deeper texts there are treated like ordinary scenes.
            if (!matter || flat.depth != 0) {
                doc.depth = flat.depth;
                if (prose && !script)
                    doc.blocks.append(SceneBreakBlock{});
                doc.blocks.append(blocks);
                prose = true;
            } else {
                doc.startsOnNewPage = newPagePerChapter;
                doc.blocks.append(HeadingBlock{1, node.title});
                doc.blocks.append(blocks);
                prose = false;
            }
            out.documents.append(std::move(doc));
        }
    }
    return out;
}

} // namespace tolvi::exporting
