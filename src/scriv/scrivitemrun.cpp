/*
 * Walks the binder items of an opened package and turns them into project nodes, plan notes and
 * codex entries, passing texts to callbacks as they are made. node() and children() build a tree
 * depth first through finishNode(), while notesFrom() and planObjects() flatten a folder through
 * walk() and set attachments aside as nodes. All paths share one set of used ids, the progress
 * count and the lists the import report draws on. Label and status ids are only looked up here, so
 * their maps must be filled before the first item is converted.
 */
#include "scriv/scrivitemrun.h"

#include "common/text/whitespace.h"
#include "format/ids.h"
#include "format/paragraph.h"
#include "format/projecttemplate.h"
#include "scriv/scrivtext.h"

#include <QCoroTimer>
#include <QRegularExpression>
#include <QTimer>

namespace tolvi::scriv {

using format::BinderNode;
using format::DocumentText;
using format::NodeKind;
using format::Paragraph;
using format::ParagraphKind;
using format::Run;

namespace {

// Package strings pass through here on their way into nodes, entries and report lines: an unpaired
// surrogate has no UTF-8 form and would not come back the same from a file.
QString safe(const QString &text) { return withoutLoneSurrogates(text); }

// Empty both for an absent title and for one of whitespace only, so callers need a single
// isEmpty() test.
QString trimmedTitle(const ScrivItem &item) { return safe(text::trim(item.title.value_or(QString()))); }

// The fallback is provisional in finishNode(), where an item with a blank title may still be named
// after its first line.
QString titleOrUntitled(const ScrivItem &item)
{
    const QString t = trimmedTitle(item);
    return t.isEmpty() ? QStringLiteral("Untitled") : t;
}

// Also the guard for item.files: code that reads item.files->content.path without a check of its
// own relies on this having held.
bool contentExists(const ScrivItem &item) { return item.files && item.files->content.exists; }

// The package file a node's text came from, as its sidecar entry names it.
std::optional<QString> contentSource(const ScrivItem &item)
{
    return contentExists(item) ? std::optional<QString>(safe(item.files->content.path)) : std::nullopt;
}

// Runs of nothing but whitespace do not count, so a text of blank paragraphs has no words although
// its paragraph list is not empty.
bool hasWords(const ConvertedText &content)
{
    for (const ConvertedParagraph &p : content.paragraphs)
        for (const Run &r : p.runs)
            if (!text::trim(r.text).isEmpty())
                return true;
    return false;
}

bool isAttachmentType(const ScrivItem &item) { return item.type.isAttachment(); }

// An absent text becomes an empty document, so that callers ask isEmpty() once for both cases.
DocumentText documentOf(const std::optional<ConvertedText> &content)
{
    return content ? content->toDocument() : DocumentText();
}

QString oneLine(const QString &text)
{
    // The separators U+2028, U+2029 and U+0085 are named because \s without Unicode properties
    // matches ASCII whitespace only. A whole stretch becomes one space: "Anna", a line break, a
    // tab and "Smith" give "Anna Smith".
    static const QRegularExpression spaces(QStringLiteral(R"([\s\x{2028}\x{2029}\x{85}]+)"));
    return text::trim(QString(text).replace(spaces, QStringLiteral(" ")));
}

// Fresh paragraph ids, none given twice in one text, as
// ConvertedText::toDocument draws them; those given are kept as numbers, a
// few bytes each however long the text.
class ParagraphIds
{
public:
    // Draws again until the number is new. This needs ids that are hex and fit a uint: one that
    // did not parse would count as 0, and a second such id would keep the loop going for good.
    QString next()
    {
        for (;;) {
            QString id = format::newId(6);
            const uint number = id.toUInt(nullptr, 16);
            if (!m_given.contains(number)) {
                m_given.insert(number);
                return id;
            }
        }
    }

private:
    QSet<uint> m_given;
};

QCoro::Task<> yieldOnce()
{
    // A zero timer fires on the next pass of the event loop, so waiting for it lets pending events
    // run. It lives in the coroutine's frame and so outlasts the suspension.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(0);
    timer.start();
    co_await timer;
}

} // namespace

ScrivItemRun::ScrivItemRun(std::shared_ptr<const ScrivPackage> package_, format::ProjectType type, Progress progress_)
    : package(std::move(package_)), projectType(type), progress(std::move(progress_))
{
    // Read through the member, as the parameter has already been moved from. This is the total
    // that tick() counts towards.
    total = int(package->project().allItems().size());
}

// Nodes, plan notes, codex entries and the folders for set-aside files all draw from here, so no
// two of them share an id. Since the id also names the file, a repeated one would make two texts
// claim one path.
QString ScrivItemRun::newNodeId()
{
    QString id;
    do
        id = format::newId(8);
    while (usedIds.contains(id));
    usedIds.insert(id);
    return id;
}

// The route for a text held whole. Without a callback the text is dropped, while nodes, entries
// and counts are still made.
void ScrivItemRun::stage(const QString &path, const DocumentText &text, const QString &title,
                         const std::optional<QString> &source)
{
    if (onText)
        onText(path, text, title, source);
}

// Called once for an item as its turn comes, before its text is read. An item that goes through
// node() is ticked there and must not be ticked by the caller as well.
QCoro::Task<> ScrivItemRun::tick()
{
    ++done;
    if (progress)
        progress(done, total);
    // At 16, 32, 48 and so on the event loop gets a turn; the items between run on without that
    // cost.
    if (done % 16 == 0) {
        auto pause = yieldOnce();
        co_await pause;
    }
}

QString ScrivItemRun::textPath(const QString &id) const { return format::ProjectTemplate::textPath(id, projectType); }

QString ScrivItemRun::notesPath(const QString &id) { return QStringLiteral("notes/") + id + QStringLiteral(".md"); }

// With no receiver for the paragraphs they stay in the result, which is what callers that look at
// content->paragraphs need.
std::optional<ConvertedText> ScrivItemRun::read(const ScrivItem &item) const
{
    return readEach(item, {});
}

// Nothing comes back when there is no content file or its bytes cannot be had. A text the
// converter could not make sense of does come back, with `unreadable` set, so callers have two
// failures to tell apart.
std::optional<ConvertedText> ScrivItemRun::readEach(const ScrivItem &item,
                                                    const std::function<void(ConvertedParagraph &&)> &each) const
{
    if (!contentExists(item))
        return std::nullopt;
    const std::optional<QByteArray> bytes = package->contentBytes(item);
    if (!bytes)
        return std::nullopt;
    ScrivConvertOptions options;
    // Comments lie in a file of their own, so they are parsed first and handed to the converter
    // along with the text.
    options.comments = parseComments(package->commentsBytes(item));
    // A script style is set only when the item is a script and the project is of a matching type;
    // a script going into another type of project is converted with the default options.
    if (item.isScript() && projectType == format::ProjectType::StagePlay)
        options.script = ScriptStyle::StagePlay;
    else if (item.isScript() && projectType == format::ProjectType::Screenplay)
        options.script = ScriptStyle::Screenplay;
    return ScrivRtfConverter::convertEach(*bytes, options, each);
}

// Returns whether the text was staged, which decides if the node gets a file. The title comes as a
// function because it may depend on the first line, known only once `paragraphs` has run; a
// receiver must ask for it after that.
bool ScrivItemRun::stageEach(const QString &path, const ParagraphSource &paragraphs,
                             const std::function<QString()> &title, const std::optional<QString> &source, bool always)
{
    if (onTextEach)
        return onTextEach(path, paragraphs, title, source, always);
    QList<Paragraph> all;
    paragraphs([&all](Paragraph &&p) { all.append(std::move(p)); });
    // A folder without text ends here and gets no file, while a text node passes `always` and gets
    // an empty document.
    if (all.isEmpty() && !always)
        return false;
    stage(path, DocumentText(std::move(all)), title(), source);
    return true;
}

// The item's own notes come first, then those carried over from its text under a heading of their
// own. With neither there is no result, and so no notes file.
std::optional<DocumentText> ScrivItemRun::notes(const ScrivItem &item, const QList<CarriedNote> &carried)
{
    ConvertedText out;
    if (item.files && item.files->notes.exists) {
        if (const std::optional<QByteArray> bytes = package->notesBytes(item)) {
            ScrivConvertOptions options;
            options.notesInline = true;
            ConvertedText converted = ScrivRtfConverter::convert(*bytes, options);
            // Only notes that yield a paragraph are counted, so an empty notes file does not show
            // up in documentNotes.
            if (!converted.paragraphs.isEmpty()) {
                ++documentNotes;
                out.paragraphs = std::move(converted.paragraphs);
            }
        }
    }
    if (!carried.isEmpty()) {
        out.paragraphs.append({ParagraphKind::Heading2, {Run(QStringLiteral("Notes from Scrivener"))}});
        // Each carried note is one body paragraph: its label in bold, then its line in plain type.
        for (const CarriedNote &n : carried)
            out.paragraphs.append(
                {ParagraphKind::Body, {Run(carriedNoteLabel(n.kind), false, true), Run(n.line())}});
    }
    if (out.paragraphs.isEmpty())
        return std::nullopt;
    return out.toDocument();
}

// Builds the note that stands in for a file the project cannot hold, and adds the matching line to
// researchFiles. Calling it twice for an item would report that item twice.
DocumentText ScrivItemRun::placeholder(const ScrivItem &item, const std::optional<ConvertedText> &content)
{
    const QString &type = item.type.type;
    QString phrase;
    if (type == u"PDF")
        phrase = QStringLiteral("a PDF");
    else if (type == u"Image")
        phrase = QStringLiteral("a picture");
    else if (type == u"WebArchive")
        phrase = QStringLiteral("a saved web page");
    else if (type == u"Other")
        phrase = QStringLiteral("a file");
    else
        phrase = QStringLiteral("an item of a type Tolvi doesn\u2019t know (") + safe(type) + u')';
    const std::optional<ScrivFileRef> media = item.files ? item.files->media : std::nullopt;
    std::optional<QString> mediaPath;
    if (media)
        mediaPath = safe(media->path);
    // Text without words is left out of both the document and the report line, so the two agree on
    // whether something stands above the note.
    const bool withText = content && hasWords(*content);
    researchFiles.append({titleOrUntitled(item),
                          phrase + QStringLiteral(", left in the Scrivener project")
                              + (withText ? QStringLiteral("; the text beside it came in above the note") : QString()),
                          mediaPath});
    QString second;
    // Three cases: no file known, a file that is there, and one that is named but missing.
    // mediaPath is set whenever media is, so the last two may dereference it.
    if (!media)
        second = QStringLiteral("Tolvi found no file for it in the Scrivener project.");
    else if (media->exists)
        second = QStringLiteral("Find it inside the Scrivener project at ") + *mediaPath + u'.';
    else
        second = QStringLiteral("Its file (") + *mediaPath + QStringLiteral(") was missing from the Scrivener project too.");
    ConvertedText doc;
    if (withText)
        doc.paragraphs = content->paragraphs;
    doc.paragraphs.append({ParagraphKind::Body,
                           {Run(QStringLiteral("This was ") + phrase
                                + QStringLiteral(" in your Scrivener project. Tolvi can\u2019t hold files like this "
                                                 "yet, so it stayed in Scrivener, unchanged."))}});
    doc.paragraphs.append({ParagraphKind::Body, {Run(second)}});
    return doc.toDocument();
}

// Files what the conversion could not bring over under the node's final title. `content` must come
// from this item's own content file, because the unreadable line reads item.files unchecked.
void ScrivItemRun::noteConverted(const QString &title, const ScrivItem &item, const ConvertedText &content)
{
    if (content.unreadable)
        unreadable.append({title, *content.unreadable, safe(item.files->content.path)});
    for (const OddParagraph &odd : content.oddParagraphs)
        oddParagraphs.append({title, odd.reason, odd.preview});
    // One image gives "1 picture, now "[image]" in the text", three give "3 pictures, now ...".
    if (content.images > 0)
        images.append({title,
                       QString::number(content.images) + QStringLiteral(" picture")
                           + (content.images == 1 ? QString() : QStringLiteral("s"))
                           + QStringLiteral(", now \"[image]\" in the text"),
                       std::nullopt});
    objectsLeftOut += content.objects;
    notesCarried += int(content.notes.size());
}

// An entry set again replaces the old one in its place, so the order stays that of first
// insertion. itemAt holds positions in `items`, which must therefore not be reordered or have
// elements removed.
void ScrivItemRun::setItem(const QString &key, json::Object entry)
{
    if (const auto at = itemAt.constFind(key); at != itemAt.cend()) {
        items[*at].second = std::move(entry);
        return;
    }
    itemAt.insert(key, items.size());
    items.append({key, std::move(entry)});
}

// Hands out a copy; a changed entry takes effect only when it is given back through setItem().
std::optional<json::Object> ScrivItemRun::itemEntry(const QString &key) const
{
    const auto at = itemAt.constFind(key);
    if (at == itemAt.cend())
        return std::nullopt;
    return items[*at].second;
}

// The id is drawn and recorded before the children are visited, but the node is finished after
// them. Parents thus come first in nodeIds, while texts are staged and entries set children first.
QCoro::Task<BinderNode> ScrivItemRun::node(ScrivItemPtr item)
{
    auto step = tick();
    co_await step;
    const QString id = newNodeId();
    nodeIds.insert(item->id(), id);
    QList<BinderNode> kids;
    for (const ScrivItemPtr &child : item->children) {
        auto task = node(child);
        BinderNode made = co_await task;
        kids.append(std::move(made));
    }
    co_return finishNode(*item, id, std::move(kids));
}

BinderNode ScrivItemRun::finishNode(const ScrivItem &item, const QString &id, QList<BinderNode> kids)
{
    BinderNode n;
    n.id = id;
    n.title = titleOrUntitled(item);
    const bool hasChildren = !kids.isEmpty();
    n.children = std::move(kids);
    // Counts items that have snapshots, not the snapshots: an item with five adds one.
    if (item.files && !item.files->snapshots.isEmpty())
        ++snapshotsNotImported;
    // An id with no match leaves the node without a label; the entry below still records the id as
    // the package gives it. Status works the same way.
    if (item.labelId && labelIds.contains(*item.labelId))
        n.label = labelIds.value(*item.labelId);
    if (item.statusId && statusIds.contains(*item.statusId))
        n.status = statusIds.value(*item.statusId);
    for (const QString &k : package->project().keywordTitlesOf(item))
        n.keywords.append(safe(k));
    n.synopsis = safe(text::trim(item.synopsis.value_or(QString())));
    // An item that does not say whether it is compiled is included for generation 2 and left out
    // for others.
    n.includeInExport = item.includeInCompile.value_or(package->project().scrivenerGeneration() == 2);

    std::optional<DocumentText> notesDoc;
    // An item of unknown type that has a content file is not a placeholder: it is imported as a
    // plain document in the other branch.
    const bool isPlaceholder = item.type.isAttachment() || (!item.type.isKnown() && !contentExists(item));
    if (isPlaceholder) {
        n.kind = hasChildren ? NodeKind::Folder : NodeKind::Text;
        n.file = textPath(id);
        // A picture or a file may have text beside it, often the writer's
        // own and kept nowhere else.
        const std::optional<ConvertedText> content = read(item);
        if (content) {
            // With no words and a reason for it, the item gets a single line saying its text could
            // not be read. Text that came through in part goes the usual way, where
            // noteConverted() adds the reason beside the other remarks.
            if (!hasWords(*content) && content->unreadable)
                unreadable.append({n.title, QStringLiteral("its text could not be read (") + *content->unreadable + u')',
                                   safe(item.files->content.path)});
            else
                noteConverted(n.title, item, *content);
            // Counted from the converted text alone, so the wording placeholder() adds is not
            // taken for the writer's words.
            if (hasWords(*content))
                placeholderWords.insert(id, content->toDocument().wordCount());
        } else if (contentExists(item)) {
            unreadable.append({n.title, QStringLiteral("its text could not be read"), safe(item.files->content.path)});
        }
        stage(*n.file, placeholder(item, content), n.title, contentSource(item));
        placeholderIds.insert(id);
        // Overrides the item's own compile setting, so that the import's note does not end up in
        // an export.
        n.includeInExport = false;
        notesDoc = notes(item, content ? content->notes : QList<CarriedNote>());
    } else {
        if (!item.type.isKnown())
            skipped.append({n.title, QStringLiteral("Scrivener type \"") + safe(item.type.type)
                                         + QStringLiteral("\" is unknown to Tolvi; imported as a plain document"),
                            std::nullopt});
        // A text with children becomes a folder too. The kind also decides below whether an empty
        // text still gets a file.
        n.kind = (item.type.type == u"Folder" || hasChildren) ? NodeKind::Folder : NodeKind::Text;
        // The text goes on as it is converted; what is kept is all but its
        // paragraphs, and its first line.
        std::optional<ConvertedText> content;
        std::optional<QString> firstLine;
        // The receiver may run this more than once, when a streamed text has to be written again.
        // Each pass therefore starts with new ids, no first line and new content, so nothing from
        // an earlier pass is left over.
        const ParagraphSource paragraphs = [&](const std::function<void(Paragraph &&)> &each) {
            ParagraphIds ids;
            firstLine.reset();
            content = readEach(item, [&](ConvertedParagraph &&p) {
                Paragraph paragraph(ids.next(), std::move(p.runs), p.kind);
                // Must come before the paragraph is moved on. Paragraphs are tried in turn until
                // one gives a title.
                if (!firstLine)
                    firstLine = firstLineTitle(DocumentText({paragraph}));
                each(std::move(paragraph));
            });
        };
        const bool untitled = trimmedTitle(item).isEmpty();
        // Gives the fallback title until `paragraphs` has run. Afterwards an item with a blank
        // title takes its first line, and asking again changes nothing.
        const auto title = [&] {
            if (untitled && content && firstLine)
                n.title = *firstLine;
            return n.title;
        };
        const QString path = textPath(id);
        if (stageEach(path, paragraphs, title, contentSource(item), n.kind == NodeKind::Text))
            n.file = path;
        // stageEach() may return without having asked for the title, and the report lines and
        // notes below need the final one.
        title();
        if (content)
            noteConverted(n.title, item, *content);
        notesDoc = notes(item, content ? content->notes : QList<CarriedNote>());
    }
    if (notesDoc && !notesDoc->isEmpty())
        stage(notesPath(id), *notesDoc, n.title);

    // Records the item as the package describes it, beside what the node took over. A value the
    // item lacks gets no key, so absent stays distinct from empty.
    json::Object entry;
    entry.insert(QStringLiteral("tolviId"), id);
    entry.insert(QStringLiteral("type"), safe(item.type.type));
    if (item.title)
        entry.insert(QStringLiteral("title"), safe(*item.title));
    if (contentExists(item))
        entry.insert(QStringLiteral("content"), safe(item.files->content.path));
    if (item.files && item.files->media)
        entry.insert(QStringLiteral("media"), safe(item.files->media->path));
    if (item.labelId)
        entry.insert(QStringLiteral("labelId"), *item.labelId);
    if (item.statusId)
        entry.insert(QStringLiteral("statusId"), *item.statusId);
    if (item.includeInCompile)
        entry.insert(QStringLiteral("includeInCompile"), *item.includeInCompile);
    if (item.sectionType)
        entry.insert(QStringLiteral("sectionType"), safe(*item.sectionType));
    if (item.icon)
        entry.insert(QStringLiteral("icon"), safe(*item.icon));
    if (!item.customMetadata.isEmpty()) {
        json::Object custom;
        for (const auto &[k, v] : item.customMetadata.entries())
            custom.insert(safe(k), safe(v));
        entry.insert(QStringLiteral("customMetadata"), custom);
    }
    if (item.target && item.target->value) {
        json::Object target;
        target.insert(QStringLiteral("value"), *item.target->value);
        if (item.target->type)
            target.insert(QStringLiteral("type"), safe(*item.target->type));
        entry.insert(QStringLiteral("target"), target);
    }
    if (item.created)
        entry.insert(QStringLiteral("created"), safe(*item.created));
    if (item.modified)
        entry.insert(QStringLiteral("modified"), safe(*item.modified));
    // Keyed by the Scrivener id; the project's own id is inside the entry as tolviId.
    setItem(item.id(), std::move(entry));
    return n;
}

// The root gets no node of its own: its text, if it has one, becomes the first document, ahead of
// its children. A skipped child is passed over with everything below it and is not ticked here.
QCoro::Task<QList<BinderNode>> ScrivItemRun::children(ScrivItemPtr root, ScrivArea area,
                                                      std::function<bool(const ScrivItem &)> skip)
{
    auto step = tick();
    co_await step;
    QList<BinderNode> out = rootText(*root, area);
    for (const ScrivItemPtr &child : root->children) {
        if (skip && skip(*child))
            continue;
        auto task = node(child);
        BinderNode made = co_await task;
        out.append(std::move(made));
    }
    co_return out;
}

QList<BinderNode> ScrivItemRun::rootText(const ScrivItem &root, ScrivArea area)
{
    QList<BinderNode> out;
    const std::optional<ConvertedText> content = read(root);
    if (!content || content->paragraphs.isEmpty())
        return out;
    BinderNode n;
    n.id = newNodeId();
    n.kind = NodeKind::Text;
    n.title = root.title ? safe(*root.title) : QStringLiteral("Untitled");
    n.file = textPath(n.id);
    stage(*n.file, content->toDocument(), n.title);
    // Indexed by the area's number, so the names must stay in the order of ScrivArea's values, and
    // a new area needs a name here.
    static const char *names[] = {"draft", "research", "trash"};
    moved.append({n.title,
                  QStringLiteral("text in the ") + QLatin1String(names[int(area)])
                      + QStringLiteral(" folder itself; kept as its first document"),
                  std::nullopt});
    out.append(n);
    return out;
}

// Makes plan notes of everything below the folder, except attachments, which cannot be notes.
// Those gather in `aside` and can be wrapped in a folder only after the whole walk is done.
QCoro::Task<> ScrivItemRun::notesFrom(ScrivItemPtr folder, QList<BinderNode> *extra)
{
    auto step = tick();
    co_await step;
    QList<BinderNode> aside;
    auto walking = walk(folder, false, QString(), &aside);
    co_await walking;
    asideFolder(*folder, std::move(aside), extra, false);
}

// The same walk as notesFrom(), but making codex entries, which all take the given role as their
// kind.
QCoro::Task<> ScrivItemRun::planObjects(ScrivItemPtr folder, QString role, QList<BinderNode> *extra)
{
    auto step = tick();
    co_await step;
    QList<BinderNode> aside;
    auto walking = walk(folder, true, role, &aside);
    co_await walking;
    asideFolder(*folder, std::move(aside), extra, true);
}

// Nesting is flattened: an item is handled before its children, and all of them land in one list
// in binder order.
QCoro::Task<> ScrivItemRun::walk(ScrivItemPtr folder, bool codex, QString role, QList<BinderNode> *aside)
{
    for (const ScrivItemPtr &child : folder->children) {
        // node() ticks the attachment and takes its whole subtree along, so the loop moves on
        // without a tick or a deeper walk.
        if (isAttachmentType(*child)) {
            auto task = node(child);
            BinderNode made = co_await task;
            aside->append(std::move(made));
            continue;
        }
        auto step = tick();
        co_await step;
        if (codex)
            codexChild(*child, role);
        else
            noteChild(*child);
        auto deeper = walk(child, codex, role, aside);
        co_await deeper;
    }
}

void ScrivItemRun::noteChild(const ScrivItem &child)
{
    const std::optional<ConvertedText> content = read(child);
    const DocumentText doc = documentOf(content);
    const std::optional<DocumentText> notesDoc = notes(child, content ? content->notes : QList<CarriedNote>());
    // A folder without text only groups others and makes no plan note; its children are still
    // visited by walk().
    if (child.type.type == u"Folder" && doc.isEmpty())
        return;
    const QString id = newNodeId();
    QString title = trimmedTitle(child);
    if (title.isEmpty())
        title = firstLineTitle(doc).value_or(QStringLiteral("Untitled"));
    QList<Paragraph> body = doc.paragraphs();
    // The item's notes follow its text in the same plan note, since no separate notes file is
    // staged for it.
    if (notesDoc)
        body.append(notesDoc->paragraphs());
    format::PlanNoteRef ref;
    ref.id = id;
    ref.title = title;
    ref.file = QStringLiteral("plan/notes/") + id + QStringLiteral(".md");
    planNoteRefs.append(ref);
    if (onPlanNote)
        onPlanNote(ref, fresh(body));
}

// Makes one codex entry from the item's title, synopsis, text and notes, the body holding the last
// three in that order.
void ScrivItemRun::codexChild(const ScrivItem &child, const QString &role)
{
    const std::optional<ConvertedText> content = read(child);
    const DocumentText doc = documentOf(content);
    if (child.type.type == u"Folder" && doc.isEmpty())
        return;
    QList<Paragraph> text = doc.paragraphs();
    QString name = trimmedTitle(child);
    if (name.isEmpty())
        name = firstLineTitle(doc).value_or(QStringLiteral("Untitled"));
    if (!text.isEmpty()) {
        const QString first = text::trim(text.first().plainText());
        // A text that opens by repeating the title loses that paragraph, and the name takes its
        // spelling: title "ANNA SMITH" over a first line "Anna Smith" gives the name "Anna Smith".
        // A name taken from the first line is caught the same way.
        if (first.toLower() == name.toLower()) {
            name = first;
            text.removeFirst();
        }
    }
    const QString synopsis = safe(text::trim(child.synopsis.value_or(QString())));
    const std::optional<DocumentText> notesDoc = notes(child, content ? content->notes : QList<CarriedNote>());
    format::CodexEntry entry;
    entry.id = newNodeId();
    entry.kind = role;
    // A codex entry holds one line per value.
    entry.name = oneLine(name);
    // Checked after oneLine(), which can leave nothing of a name.
    if (entry.name.isEmpty())
        entry.name = QStringLiteral("Untitled");
    if (role == u"character") {
        // The choice depends on the colours given so far, so this entry's own must be added to
        // codexColors before the next character is made.
        entry.color = format::nextCharacterColor(codexColors);
    }
    QList<Paragraph> body;
    if (!synopsis.isEmpty())
        body.append(Paragraph(QString(), {Run(synopsis)}));
    for (const Paragraph &p : text)
        body.append(Paragraph(p.id(), plainLabel(p.runs()), p.kind()));
    if (notesDoc)
        body.append(notesDoc->paragraphs());
    entry.body = fresh(body);
    codexColors.append(entry.color);
    if (role == u"character")
        ++characters;
    else if (role == u"place")
        ++places;
    if (onCodexEntry)
        onCodexEntry(entry);
}

// With nothing set aside no folder is made, so an empty one never appears. `codex` only picks the
// title for a folder that has none.
void ScrivItemRun::asideFolder(const ScrivItem &folder, QList<BinderNode> aside, QList<BinderNode> *extra, bool codex)
{
    if (aside.isEmpty())
        return;
    BinderNode n;
    n.id = newNodeId();
    n.kind = NodeKind::Folder;
    n.title = folder.title ? safe(*folder.title) : (codex ? QStringLiteral("Files") : QStringLiteral("Notes"));
    n.children = std::move(aside);
    // The title is read here, before the node is moved away below.
    moved.append({n.title, QStringLiteral("pictures and files from here stay in Research"), std::nullopt});
    if (extra)
        extra->append(std::move(n));
}

DocumentText ScrivItemRun::fresh(const QList<Paragraph> &paragraphs)
{
    ConvertedText t;
    for (const Paragraph &p : paragraphs)
        t.paragraphs.append({p.kind(), p.runs()});
    return t.toDocument();
}

// Takes the bold off a leading label: a bold "Age: " followed by "34" becomes plain, its italic
// kept. The colon must end the first run, trailing spaces aside; a bold first run without one is
// left as it is, and later runs are not touched.
QList<Run> ScrivItemRun::plainLabel(const QList<Run> &runs)
{
    if (runs.isEmpty() || !runs.first().bold || !text::trimRight(runs.first().text).endsWith(u':'))
        return runs;
    QList<Run> out = runs;
    out.first() = Run(runs.first().text, runs.first().italic, false);
    return out;
}

} // namespace tolvi::scriv
