/*
 * Turns an outside text file into documents of a project, either a new one or the open one. The
 * file's extension picks a parser, the parser gives titled lists of blocks, and toText() turns the
 * blocks of each document into paragraphs in the form the project's type needs. Texts go to disk
 * before the binder names them, so a failure can leave stray files but no binder entry without its
 * text. A new project is discarded whole after a failure, while in the open project only the files
 * just written are removed.
 */
#include "importservice.h"

#include "formaterror.h"

#include "common/text/utf8.h"
#include "export/docximporter.h"
#include "export/textimporters.h"
#include "format/ids.h"
#include "format/paragraph.h"
#include "format/run.h"
#include "format/structure.h"

#include <QSet>

#include <exception>

namespace tolvi::data {

namespace {

// A file name cut at its last dot; the extension is lower-cased so that callers can compare it
// directly.
struct SplitName
{
    QString base;
    QString ext;
};

// "My.Draft.MD" gives base "My.Draft" and extension "md". A name without a dot is all base with an
// empty extension, which parse() refuses.
SplitName splitName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1).toLower()};
}

// Both imports call this before they write anything. importAsNewProject() also relies on it later,
// when it takes the first node of the list.
void requireSomething(const QList<exporting::ImportedDocument> &documents, const QString &name)
{
    if (documents.isEmpty())
        throw FormatError(QStringLiteral("Nothing to import in this file"), name);
}

format::ParagraphKind scriptKind(exporting::ScriptElementKind kind)
{
    using K = exporting::ScriptElementKind;
    using P = format::ParagraphKind;
    // There is no default case, so a compiler can warn when a new element kind is added without a
    // mapping here.
    switch (kind) {
    case K::SceneHeading: return P::SceneHeading;
    case K::Action: return P::Action;
    case K::Character: return P::Character;
    case K::Dialogue: return P::Dialogue;
    case K::Parenthetical: return P::Parenthetical;
    case K::Transition: return P::Transition;
    case K::Shot: return P::Shot;
    case K::ActHeading: return P::Heading1;
    }
    Q_UNREACHABLE();
    return P::Action;
}

// Three heading kinds are used: level 1 and anything below it give Heading1, 2 gives Heading2, and
// 3 or deeper gives Heading3.
format::ParagraphKind headingKind(int level)
{
    if (level <= 1)
        return format::ParagraphKind::Heading1;
    return level == 2 ? format::ParagraphKind::Heading2 : format::ParagraphKind::Heading3;
}

// Keeps a line break inside its paragraph by storing it as U+2028, the Unicode line separator.
// Script text has been split at its line feeds beforehand, so nothing is left to replace there.
QString lineBreaksStored(QString text)
{
    return text.replace(QLatin1Char('\n'), QChar(0x2028));
}

bool isScript(format::ProjectType type)
{
    return type == format::ProjectType::Screenplay || type == format::ProjectType::StagePlay;
}

// The file is named after the node's id and not its title, so documents with the same title, or
// with characters a path cannot hold, do not clash. The extension follows the same isScript() test
// that toText() uses, so name and content agree on the form.
format::BinderNode textNode(const QString &title, format::ProjectType type)
{
    format::BinderNode node;
    node.id = format::newId(8);
    node.kind = format::NodeKind::Text;
    node.title = title;
    node.file = QStringLiteral("text/") + node.id + (isScript(type) ? QStringLiteral(".fountain") : QStringLiteral(".md"));
    node.status = QStringLiteral("todo");
    return node;
}

// Writes one text node per document, each text before the binder names it.
// Each path goes into `written` before its write, so that a caller cleaning
// up after a failure also reaches a file whose write failed half-way.
QList<format::BinderNode> writeDocuments(const format::ProjectFolder &folder,
                                         const QList<exporting::ImportedDocument> &documents, format::ProjectType type,
                                         QStringList *written = nullptr)
{
    QList<format::BinderNode> nodes;
    for (const exporting::ImportedDocument &document : documents) {
        const format::BinderNode node = textNode(document.title, type);
        if (written)
            written->append(*node.file);
        folder.writeText(*node.file, ImportService::toText(document.blocks, type));
        // Nodes keep the order of the documents, so the first node is the first document of the
        // file.
        nodes.append(node);
    }
    return nodes;
}

// Deletes what an import into the open project wrote before it failed, unless
// the binder already names it.
void removeWritten(const format::ProjectFolder &folder, const QStringList &written, const QString &folderNodeId)
{
    // The binder change may have reached the disk before its error came back. The imported folder
    // is then in the structure, and deleting the files would leave its nodes without text.
    try {
        if (folder.readStructure().find(folderNodeId))
            return;
    } catch (const UserError &) {
    }
    for (const QString &path : written) {
        // Each file is tried on its own, so one that cannot be deleted neither stops the others
        // nor hides the import error that the caller rethrows.
        try {
            folder.deleteFile(path);
        } catch (const UserError &e) {
            qWarning("Could not remove %s after a failed import: %s", qPrintable(path), qPrintable(e.message()));
        }
    }
}

// Gives a copy of the structure in which only the draft's children change; the other roots stay as
// they are. `children` receives the present list, so a caller can extend it or ignore it and
// supply a new one.
format::Structure replacingDraft(const format::Structure &structure,
                                 const std::function<QList<format::BinderNode>(const QList<format::BinderNode> &)> &children)
{
    QList<format::BinderNode> roots = structure.roots();
    for (format::BinderNode &root : roots) {
        if (root.kind == format::NodeKind::DraftRoot)
            root = root.withChildren(children(root.children));
    }
    return format::Structure(roots);
}

// Walks depth first. A node without a file adds nothing itself, but its children are still
// visited.
void collectFiles(const format::BinderNode &node, QStringList &out)
{
    if (node.file)
        out.append(*node.file);
    for (const format::BinderNode &child : node.children)
        collectFiles(child, out);
}

// Empties the template's draft on disk and gives the structure that names
// only the imported documents there.
void replaceTemplateDraft(const format::ProjectFolder &folder, const QList<format::BinderNode> &nodes)
{
    const format::Structure structure = folder.readStructure();
    // The paths must be gathered from the old structure, since the new one no longer names them.
    // The walk starts at the draft's children, so a file of the draft root itself would not be
    // listed.
    QStringList files;
    for (const format::BinderNode &child : structure.draft().children)
        collectFiles(child, files);
    for (const QString &file : files)
        folder.deleteFile(file);
    folder.writeStructure(replacingDraft(structure, [&](const QList<format::BinderNode> &) { return nodes; }));
}

QString noProjectOpen()
{
    return QStringLiteral("No project open");
}

QString importNote(const QString &name)
{
    return QStringLiteral("Import ") + name;
}

// For "draft.docx" the folder is titled "Imported: draft", while importNote() keeps the whole name
// and gives "Import draft.docx".
format::BinderNode importFolder(const QString &base, QList<format::BinderNode> children)
{
    format::BinderNode node;
    node.id = format::newId(8);
    node.kind = format::NodeKind::Folder;
    node.title = QStringLiteral("Imported: ") + base;
    node.children = std::move(children);
    return node;
}

QStringList idsOf(const QList<format::BinderNode> &nodes)
{
    QStringList ids;
    for (const format::BinderNode &n : nodes)
        ids.append(n.id);
    return ids;
}

} // namespace

ImportService::ImportService(ProjectSession &session, ProjectRepository &projects) : m_session(session), m_projects(projects) {}

// The extension alone decides; the content is not examined to find its format. A docx goes to its
// importer as raw bytes, the text formats are decoded from UTF-8 first. An empty result is no
// error here, so callers that need content check it with requireSomething().
QList<exporting::ImportedDocument> ImportService::parse(const QString &name, const QByteArray &bytes)
{
    const SplitName split = splitName(name);
    if (split.ext == QLatin1String("md") || split.ext == QLatin1String("markdown"))
        return exporting::importMarkdown(text::decodeUtf8Lenient(bytes), split.base);
    if (split.ext == QLatin1String("txt"))
        return exporting::importPlainText(text::decodeUtf8Lenient(bytes), split.base);
    if (split.ext == QLatin1String("docx"))
        return exporting::importDocx(bytes, split.base);
    if (split.ext == QLatin1String("fountain"))
        return exporting::importFountain(text::decodeUtf8Lenient(bytes), split.base);
    throw FormatError(QStringLiteral("Tolvi can import .md, .txt, .docx and .fountain files"), name);
}

// Does not check that the file can be imported: every extension but "fountain" gives Novel,
// including those parse() refuses.
format::ProjectType ImportService::typeFor(const QString &name)
{
    return splitName(name).ext == QLatin1String("fountain") ? format::ProjectType::Screenplay : format::ProjectType::Novel;
}

format::DocumentText ImportService::toText(const QList<exporting::ExportBlock> &blocks)
{
    QList<format::Paragraph> paragraphs;
    QSet<QString> used;
    for (const exporting::ExportBlock &block : blocks) {
        // Ids are unique within one document: each new one is made against the set of those
        // already given out.
        const QString id = format::newParagraphId(used);
        used.insert(id);
        if (const auto *p = std::get_if<exporting::ParagraphBlock>(&block)) {
            QList<format::Run> runs;
            for (const exporting::ExportRun &r : p->runs)
                runs.append(format::Run(lineBreaksStored(r.text), r.italic, r.bold));
            paragraphs.append(format::Paragraph(id, runs, format::ParagraphKind::Body));
        } else if (const auto *h = std::get_if<exporting::HeadingBlock>(&block)) {
            paragraphs.append(format::Paragraph(id, {format::Run(lineBreaksStored(h->text))}, headingKind(h->level)));
        } else if (const auto *s = std::get_if<exporting::ScriptBlock>(&block)) {
            paragraphs.append(format::Paragraph(id, {format::Run(lineBreaksStored(s->text))}, scriptKind(s->kind)));
        } else {
            // Whatever is not a paragraph, heading or script block ends up here as a scene break
            // without text, so a new block type needs its own branch above.
            paragraphs.append(format::Paragraph(id, {}, format::ParagraphKind::SceneBreak));
        }
    }
    return format::DocumentText(paragraphs);
}

// In a script each line becomes a paragraph of its own; other types keep the lines together.
// Dialogue "Yes.\nNo." gives two Dialogue paragraphs in a screenplay, but as a script block in a
// novel it stays one paragraph with a U+2028 in it.
format::DocumentText ImportService::toText(const QList<exporting::ExportBlock> &blocks, format::ProjectType type)
{
    if (!isScript(type))
        return toText(blocks);
    // Each line of a block becomes a block of the same kind.
    QList<exporting::ExportBlock> lines;
    for (const exporting::ExportBlock &block : blocks) {
        // Empty lines that only the split made (a blank line, a trailing line
        // feed) are dropped.
        if (const auto *p = std::get_if<exporting::ParagraphBlock>(&block)) {
            exporting::ParagraphBlock current;
            // Tells an empty paragraph that was in the source, which is kept, from an empty
            // remainder left by a trailing line feed, which is dropped.
            bool split = false;
            for (const exporting::ExportRun &r : p->runs) {
                const QStringList parts = r.text.split(QLatin1Char('\n'));
                for (qsizetype i = 0; i < parts.size(); ++i) {
                    // Every part after the first begins a new line, so the line gathered so far is
                    // closed. Runs "A" and "b\n\nc" give the paragraphs "Ab" and "c": the blank
                    // part between them finds no runs to append.
                    if (i > 0) {
                        if (!current.runs.isEmpty())
                            lines.append(current);
                        current = exporting::ParagraphBlock();
                        split = true;
                    }
                    // Copying the run carries its italic and bold over to each line it spans.
                    exporting::ExportRun piece = r;
                    piece.text = parts[i];
                    if (!piece.text.isEmpty())
                        current.runs.append(piece);
                }
            }
            if (!split || !current.runs.isEmpty())
                lines.append(current);
        } else if (const auto *h = std::get_if<exporting::HeadingBlock>(&block)) {
            const QStringList parts = h->text.split(QLatin1Char('\n'));
            for (const QString &line : parts) {
                // Splitting an empty text gives one empty part, so a heading that was empty from
                // the start is kept, while blank lines within a longer one are skipped.
                if (line.isEmpty() && parts.size() > 1)
                    continue;
                exporting::HeadingBlock one = *h;
                one.text = line;
                lines.append(one);
            }
        } else if (const auto *sb = std::get_if<exporting::ScriptBlock>(&block)) {
            const QStringList parts = sb->text.split(QLatin1Char('\n'));
            for (const QString &line : parts) {
                if (line.isEmpty() && parts.size() > 1)
                    continue;
                exporting::ScriptBlock one = *sb;
                one.text = line;
                lines.append(one);
            }
        } else {
            lines.append(block);
        }
    }
    return toText(lines);
}

// Gives a sentence for the user about what a Fountain import leaves behind, or nothing for other
// formats and when all counts are zero. It reads the bytes independently of parse() and changes
// nothing.
std::optional<QString> ImportService::leftOut(const QString &name, const QByteArray &bytes)
{
    if (splitName(name).ext != QLatin1String("fountain"))
        return std::nullopt;
    const exporting::FountainExtras extras = exporting::fountainExtras(text::decodeUtf8Lenient(bytes));
    const auto count = [](qsizetype n, const QString &one, const QString &many) {
        return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
    };
    QStringList parts;
    if (extras.notes > 0)
        parts << count(extras.notes, QStringLiteral("note"), QStringLiteral("notes"));
    if (extras.boneyard > 0)
        parts << count(extras.boneyard, QStringLiteral("boneyard passage"), QStringLiteral("boneyard passages"));
    if (extras.synopses > 0)
        parts << count(extras.synopses, QStringLiteral("synopsis"), QStringLiteral("synopses"));
    // These are also listed by name: keys "Contact" and "Notes" give "2 title-page entries
    // (Contact, Notes)".
    if (!extras.otherTitleKeys.isEmpty())
        parts << count(extras.otherTitleKeys.size(), QStringLiteral("title-page entry"), QStringLiteral("title-page entries"))
                + QStringLiteral(" (") + extras.otherTitleKeys.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (parts.isEmpty())
        return std::nullopt;
    // The last part is joined with "and", the earlier ones with commas. One note, two boneyard
    // passages and one synopsis give "Left out: 1 note, 2 boneyard passages and 1 synopsis."
    const QString last = parts.takeLast();
    return QStringLiteral("Left out: ") + (parts.isEmpty() ? last : parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last)
        + QLatin1Char('.');
}

// The arguments are taken by value because the coroutine still needs them after it has been
// suspended. Parsing comes before create(), so a file that cannot be used leaves no project
// behind.
QCoro::Task<ProjectSummary> ImportService::importAsNewProject(QString name, QByteArray bytes, format::ProjectType type)
{
    const QList<exporting::ImportedDocument> documents = parse(name, bytes);
    requireSomething(documents, name);
    // A screenplay's title page names it and its writer better than its file name.
    QString title = splitName(name).base;
    QString author;
    if (splitName(name).ext == QLatin1String("fountain")) {
        const exporting::FountainExtras extras = exporting::fountainExtras(text::decodeUtf8Lenient(bytes));
        if (!extras.title.isEmpty())
            title = extras.title;
        author = extras.author;
    }
    // Taken before the first await and tested after the later ones, since this service may be
    // destroyed while the database works and its members must not be touched then.
    const Lifetime::Alive alive = m_lifetime.alive();
    auto pending14 = m_projects.create(title, type);
    const ProjectSummary created = co_await std::move(pending14);
    if (!alive)
        co_return created;
    // A coroutine cannot wait inside a handler, so the failure is held until
    // the project is taken back.
    std::exception_ptr failure;
    std::optional<ProjectSummary> row;
    try {
        const format::ProjectFolder folder = m_projects.folderAt(created.path);
        if (!author.isEmpty())
            folder.writeMeta(folder.readMeta().withAuthor(author));
        const QList<format::BinderNode> nodes = writeDocuments(folder, documents, type);
        replaceTemplateDraft(folder, nodes);
        // The project resumes at the first imported document, as the template's draft documents
        // have just been removed.
        auto pending15 = m_projects.saveResume(created.id, nodes.first().id);
        co_await std::move(pending15);
        if (!alive)
            co_return created;
        // Read again because `created` dates from before the author and the resume position were
        // stored; it still serves as the answer when no row comes back.
        auto pending16 = m_projects.get(created.id);
        row = co_await std::move(pending16);
    } catch (...) {
        failure = std::current_exception();
    }
    // With the service gone, m_projects can no longer be reached to discard the project, so only
    // the error is passed on.
    if (failure && !alive)
        std::rethrow_exception(failure);
    if (failure) {
        auto discarded = m_projects.discardNew(created.id);
        co_await std::move(discarded);
        std::rethrow_exception(failure);
    }
    co_return row ? *row : created;
}

QCoro::Task<ImportResult> ImportService::importIntoCurrent(QString name, QByteArray bytes)
{
    const QList<exporting::ImportedDocument> documents = parse(name, bytes);
    requireSomething(documents, name);
    // Comes after parsing, so an unusable file is reported as such even when no project is open.
    if (!m_session.current())
        throw StateError(noProjectOpen());
    const format::ProjectType type = m_session.current()->meta.type;
    const format::ProjectFolder folder = m_session.folder();
    QStringList written;
    std::exception_ptr failure;
    QList<format::BinderNode> nodes;
    QString folderNodeId;
    try {
        nodes = writeDocuments(folder, documents, type, &written);
        const format::BinderNode folderNode = importFolder(splitName(name).base, nodes);
        folderNodeId = folderNode.id;
        // The folder node is captured by value, so the change does not depend on this function's
        // locals whenever it is run. It works on the structure it is handed and appends the folder
        // after the draft's existing children.
        auto change = [folderNode](const format::Structure &structure) {
            return replacingDraft(structure, [&](QList<format::BinderNode> children) {
                children.append(folderNode);
                return children;
            });
        };
        auto pending17 = m_session.mutateStructure(change, format::SnapshotReason::Import, importNote(name));
        co_await std::move(pending17);
    } catch (...) {
        failure = std::current_exception();
    }
    // No member is used after the await, so no lifetime check is needed here. The files are
    // removed before the error goes out to the caller.
    if (failure) {
        removeWritten(folder, written, folderNodeId);
        std::rethrow_exception(failure);
    }
    ImportResult result;
    // Holds the imported documents in file order, without the folder that was made around them.
    result.documentIds = idsOf(nodes);
    co_return result;
}

} // namespace tolvi::data
