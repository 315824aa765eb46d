/*
 * Works out what a binder row's menu and its dialogs say, from the structure and the settings
 * passed in. Nothing here changes the binder: the functions return values, and the caller acts on
 * each entry's `value`. The kind of node decides first, with early returns for roots and trashed
 * items, and the context then adds the audio and AI entries for the ordinary ones.
 */
#include "rowmenu.h"

#include <QHash>

namespace tolvi::contents::ui {

using format::BinderNode;
using format::NodeKind;

namespace {

// For "rename" and id "n1" this gives "row.menu.rename.n1".
QString keyOf(const QString &value, const QString &id)
{
    return QStringLiteral("row.menu.") + value + u'.' + id;
}

QString templateText(const BinderNode &node)
{
    return node.templateId ? QStringLiteral("Template for new pages (set)…")
                           : QStringLiteral("Template for new pages…");
}

} // namespace

QList<RowMenuItem> rowMenuItems(const format::Structure &structure, const QString &id,
                                const RowMenuContext &context)
{
    const std::optional<BinderNode> found = structure.find(id);
    if (!found || found->kind == NodeKind::TrashRoot)
        return {};
    const BinderNode &node = *found;
    QList<RowMenuItem> items;
    const auto add = [&](const QString &value, const QString &text, bool keyed = true) {
        items.append({value, text, keyed ? keyOf(value, id) : QString(), false});
    };
    // Roots return here, so they get no move, trash, audio or AI entries: matter roots gain a new
    // page, the draft root a template.
    if (format::isRoot(node.kind)) {
        add(QStringLiteral("rename"), QStringLiteral("Rename"));
        if (format::isMatterRoot(node.kind))
            add(QStringLiteral("newHere"), QStringLiteral("New page in here"));
        else if (node.kind == NodeKind::DraftRoot)
            add(QStringLiteral("template"), templateText(node));
        return items;
    }
    // Putting it back is all that a trashed item offers, so this test has to come before the
    // general entries.
    if (structure.isInTrash(id)) {
        add(QStringLiteral("putBack"), QStringLiteral("Put back"), false);
        return items;
    }
    const bool folder = node.kind == NodeKind::Folder;
    add(QStringLiteral("rename"), QStringLiteral("Rename"));
    add(QStringLiteral("info"), QStringLiteral("Info"));
    add(QStringLiteral("newHere"), folder ? QStringLiteral("New scene in here") : QStringLiteral("New scene after this"));
    if (context.voiceOn)
        add(QStringLiteral("readAloud"), QStringLiteral("Read aloud"));
    if (context.prerenderAudio)
        add(QStringLiteral("renderAudio"), QStringLiteral("Render audio now"));
    if (folder)
        add(QStringLiteral("template"), templateText(node));
    add(QStringLiteral("move"), QStringLiteral("Move…"), false);
    add(QStringLiteral("trash"), QStringLiteral("Move to Trash"));
    if (context.aiMode != ai::AiMode::Off && structure.isInDraft(id)) {
        // Remembers where the AI entries start. "summarise" is added in every case, so
        // items[first] exists below even when "writeScene" is left out.
        const qsizetype first = items.size();
        // Writing needs Full mode, a file to write into and a synopsis that is more than white
        // space.
        if (context.aiMode == ai::AiMode::Full && node.file && !node.synopsis.trimmed().isEmpty())
            add(QStringLiteral("writeScene"), QStringLiteral("✨ Write from its synopsis"));
        add(QStringLiteral("summarise"), QStringLiteral("✨ Summarise into synopsis"));
        add(QStringLiteral("continuity"), QStringLiteral("✨ Check continuity"));
        items[first].dividerBefore = true;
    }
    return items;
}

QStringList renderIds(const format::Structure &structure, const QString &id)
{
    QStringList ids;
    const std::optional<BinderNode> node = structure.find(id);
    if (!node)
        return ids;
    if (node->kind == NodeKind::Text)
        ids.append(node->id);
    // The node itself was added above, so it is skipped here, and the contains test keeps each id
    // single.
    for (const BinderNode &d : structure.documentsUnder(id))
        if (d.kind == NodeKind::Text && d.id != id && !ids.contains(d.id))
            ids.append(d.id);
    return ids;
}

QString renderNotice(int count, const QString &title)
{
    const QString quoted = u'“' + title + u'”';
    if (count == 1)
        return QStringLiteral("Rendering the audio for ") + quoted + QStringLiteral(" next.");
    // The number is filled in before the title is joined on, so a "%1" inside a title stays as
    // typed.
    return QStringLiteral("Rendering the audio for %1 scenes in ").arg(count) + quoted + QStringLiteral(" next.");
}

QList<TemplateOption> templateOptions(const format::Structure &structure, const std::optional<QString> &current)
{
    QList<BinderNode> docs;
    for (const BinderNode &d : structure.documentsUnder(structure.research().id))
        if (d.kind == NodeKind::Text)
            docs.append(d);
    // Titles are counted in a first pass so that the first of several equals is numbered too:
    // "Outline", "Notes", "Outline" become "Outline (1)", "Notes", "Outline (2)".
    QHash<QString, int> total;
    for (const BinderNode &d : docs)
        ++total[d.title];
    QHash<QString, int> seen;
    QList<TemplateOption> options;
    for (const BinderNode &d : docs) {
        QString text = d.title;
        if (total.value(d.title) > 1)
            text += QStringLiteral(" (%1)").arg(++seen[d.title]);
        // The tick goes on after the number, giving for example "✓ Outline (2)".
        if (current && *current == d.id)
            text = QStringLiteral("✓ ") + text;
        options.append({d.id, text});
    }
    return options;
}

QString emptyTemplateText(const std::optional<QString> &current)
{
    return current ? QStringLiteral("An empty page") : QStringLiteral("✓ An empty page");
}

} // namespace tolvi::contents::ui
