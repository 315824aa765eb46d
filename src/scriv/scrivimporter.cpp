/*
 * Imports a Scrivener package into a new Tolvi project. importPackage() drives one ImportJob: it
 * maps labels and statuses, converts the draft, research, role folders and trash through
 * ScrivItemRun, builds the structure, stages the small files in memory, copies them over and seals
 * the project with a snapshot. Converted texts do not wait for the staging: callbacks write each
 * one to the destination as it arrives, in the first of three forms that holds. Later steps rely
 * on node ids, word counts and files left by earlier ones, so the order of the steps matters.
 */
#include "scriv/scrivimporter.h"

#include "common/text/whitespace.h"
#include "format/fountaincodec.h"
#include "format/projectfolder.h"
#include "format/projectmeta.h"
#include "format/snapshotmanifest.h"
#include "format/snapshotstore.h"
#include "format/structure.h"
#include "format/writeverificationexception.h"
#include "scriv/scrivitemrun.h"
#include "scriv/scrivmetadata.h"
#include "scriv/scrivtext.h"
#include "scriv/textreadback.h"

#include <QDateTime>
#include <QTimeZone>
#include <QRegularExpression>
#include <QCoroTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tolvi::scriv {

using format::BinderNode;
using format::DocumentText;
using format::NodeKind;
using format::Paragraph;
using format::Run;

namespace {

// A lone surrogate has no valid UTF-8 form, so names and attributes from the package pass through
// here on their way into nodes, metadata and the sidecar.
QString safe(const QString &text) { return withoutLoneSurrogates(text); }

// A zero-interval timer fires once control is back in the event loop, so awaiting it lets waiting
// events, painting among them, run before the import goes on.
QCoro::Task<> yieldOnce()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(0);
    timer.start();
    co_await timer;
}

// Colour parts come as fractions and are clamped to 0 to 1 before scaling: 0.5 becomes 127.5 and
// rounds to 128. The top byte is set to full in both cases, and a label without a colour gets one
// fixed value.
quint32 labelColor(const std::optional<ScrivColor> &color)
{
    if (!color)
        return 0xff8a8580u;
    const auto byte = [](double fraction) {
        return quint32(std::lround(std::clamp(fraction, 0.0, 1.0) * 255.0));
    };
    return 0xff000000u | (byte(color->red) << 16) | (byte(color->green) << 8) | byte(color->blue);
}

bool isToDo(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^to\s*-?\s*do$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

std::optional<qint64> wordTarget(const std::optional<ScrivTarget> &target)
{
    if (!target || !target->value)
        return std::nullopt;
    // A target with no type is taken as words. One in another unit is dropped, because its number
    // would be wrong as a word count.
    if (target->type && target->type->toLower() != u"words")
        return std::nullopt;
    return target->value;
}

ScrivItemPtr itemById(const ScrivProject &project, const std::optional<QString> &id)
{
    if (!id)
        return nullptr;
    const auto &byId = project._byId();
    // The index is searched with the id in upper case, so the case in which the package writes a
    // reference does not matter.
    const auto found = byId.constFind(id->toUpper());
    return found == byId.cend() ? nullptr : found->item;
}

bool titleFitsSheet(const ScrivItem &item, const QString &kind)
{
    const QString title = item.title.value_or(QString()).toLower();
    if (kind == u"character")
        return title.contains(u"character");
    return title.contains(u"setting") || title.contains(u"place") || title.contains(u"location");
}

// Rebuilds each paragraph with its plain text as a single run. Ids and kinds stay, so the result
// differs from the source in run formatting alone.
DocumentText plainRuns(const DocumentText &text)
{
    QList<Paragraph> out;
    for (const Paragraph &p : text.paragraphs())
        out.append(Paragraph(p.id(), {Run(p.plainText())}, p.kind()));
    return DocumentText(out);
}

} // namespace

std::optional<QString> ScrivImporter::_role(const ScrivItem &item)
{
    if (item.type.isAttachment())
        return std::nullopt;
    // The whole title has to match after trimming and lowering: " Cast" is a character folder,
    // "Cast list" has no role.
    const QString title = text::trim(item.title.value_or(QString())).toLower();
    static const QList<std::pair<QStringList, QString>> table = {
        {{QStringLiteral("characters"), QStringLiteral("character"), QStringLiteral("cast"), QStringLiteral("people")},
         QStringLiteral("character")},
        {{QStringLiteral("places"), QStringLiteral("locations"), QStringLiteral("location"), QStringLiteral("settings"),
          QStringLiteral("setting")},
         QStringLiteral("place")},
        {{QStringLiteral("notes")}, QStringLiteral("note")},
        {{QStringLiteral("front matter"), QStringLiteral("frontmatter")}, QStringLiteral("front")},
        {{QStringLiteral("back matter"), QStringLiteral("backmatter")}, QStringLiteral("back")},
    };
    for (const auto &[titles, role] : table)
        if (titles.contains(title))
            return role;
    return std::nullopt;
}

// Goes down through all children and returns a changed copy, so a page deep inside a matter folder
// is left out of exports as well; the node passed in stays as it was.
BinderNode ScrivImporter::_noExport(const BinderNode &node)
{
    QList<BinderNode> kids;
    for (const BinderNode &child : node.children)
        kids.append(_noExport(child));
    return node.withIncludeInExport(false).withChildren(std::move(kids));
}

// A folder counts when something below it has a file, at whatever depth; folders that hold nothing
// but empty folders do not.
bool ScrivImporter::_hasDocument(const BinderNode &node)
{
    if (node.file)
        return true;
    return std::any_of(node.children.begin(), node.children.end(), [](const BinderNode &c) { return _hasDocument(c); });
}

namespace {

// Compared by hash, which the backend reads in pieces: a large text is not
// held a second time to be checked.
void checkWritten(const format::StorageBackend &storage, const QString &path, const QString &hash)
{
    if (storage.sha256(path) != hash)
        throw format::WriteVerificationException(path, QStringLiteral("read-back bytes differ"));
}

} // namespace

void ScrivImporter::_writeChecked(format::StorageBackend &storage, const QString &path, const QByteArray &bytes)
{
    // The write has to be over before the check, which hashes what the storage now holds and
    // compares it with the hash of the bytes in hand. A difference throws and ends the import.
    storage.write(path, bytes);
    checkWritten(storage, path, format::sha256Hex(bytes));
}

ScrivImporter::Staged ScrivImporter::_writeText(format::StorageBackend &storage, const QString &path,
                                                const DocumentText &text)
{
    // A script file keeps scene headings, cues, transitions and shots in
    // capitals and a line break as a space; Scrivener shows script text that
    // way through its formatting, so that form is what the writer saw.
    const DocumentText meant = format::ProjectFolder::isFountain(path) ? format::FountainCodec::storedForm(text) : text;
    QByteArray bytes = storedBytes(path, meant);
    // The forms are tried from most to least faithful: with formatting, then as plain runs. Each
    // is encoded and read back in memory first, so a form that fails has not touched the storage.
    if (readsBackAs(path, bytes, meant)) {
        _writeChecked(storage, path, bytes);
        return Staged::Exact;
    }
    const DocumentText plain = plainRuns(meant);
    const QByteArray plainBytes = storedBytes(path, plain);
    if (readsBackAs(path, plainBytes, plain, false)) {
        // The first encoding is of no more use, and letting go of it keeps two encodings of a
        // large text from being held during the write.
        bytes = QByteArray();
        _writeChecked(storage, path, plainBytes);
        return Staged::Plain;
    }
    // Neither form read back as meant, so the formatted encoding is written as it is. The hash
    // check still applies: it compares stored bytes, not their meaning. Callers turn AsStored into
    // a note for the report.
    _writeChecked(storage, path, bytes);
    return Staged::AsStored;
}

namespace {

// Characters of paragraphs encoded, checked and appended together.
constexpr qsizetype stretchSize = 1 << 18;

// One attempt at writing a text a stretch at a time in one of the forms.
class StretchWrite
{
public:
    // Path, author and project title are kept as references, so the caller's strings have to
    // outlive the attempt.
    StretchWrite(format::StorageBackend &storage, const QString &path, ScrivImporter::Staged form,
                 const std::optional<QString> &author, const QString &projectTitle)
        : m_storage(storage), m_path(path), m_form(form), m_author(author), m_projectTitle(projectTitle),
          m_script(format::ProjectFolder::isFountain(path))
    {
        m_out.staged = form;
    }

    void add(Paragraph &&paragraph)
    {
        // Once a stretch has failed, the source may go on handing over paragraphs, but nothing
        // more is gathered or written.
        if (m_failed)
            return;
        // The test runs before the paragraph is added, because the paragraph itself tells whether
        // the block above has ended. With 262,200 units pending, an action line flushes them
        // first, while a line of script dialogue joins them, so a stretch can grow past
        // stretchSize.
        if (m_size >= stretchSize && !joinsAbove(paragraph))
            flush();
        for (const Run &run : paragraph.runs())
            m_size += run.text.size();
        m_pending.append(std::move(paragraph));
    }

    // False when a stretch did not read back in this form; nothing of the
    // attempt is then left.
    bool finish(bool always)
    {
        if (m_failed)
            return false;
        // No writer means that no stretch has been flushed. _writeText() then picks the form by
        // itself, so an attempt begun as Exact can report Plain or AsStored and still succeed. An
        // empty text nobody insists on also returns true, with `written` left false, so that no
        // further form is tried.
        if (!m_writer) {
            // Within one stretch the text is written whole, as any small one.
            if (m_pending.isEmpty() && !always)
                return true;
            m_out.staged = ScrivImporter::_writeText(m_storage, m_path, filled());
            m_out.written = true;
            return true;
        }
        if (!m_pending.isEmpty())
            flush();
        if (m_failed)
            return false;
        // The file must be finished before it is hashed. The running hash covers the same bytes in
        // the same order as the pieces, so the two agree only if all of them arrived.
        m_writer->finish();
        m_writer.reset();
        checkWritten(m_storage, m_path, m_hash.hex());
        m_out.written = true;
        return true;
    }

    const ScrivImporter::StreamedText &result() const { return m_out; }

private:
    // A script writes dialogue and parentheticals into the block of the cue
    // above them, so a stretch never ends before one; any other paragraph
    // starts a block of its own, after a blank line as between stretches.
    bool joinsAbove(const Paragraph &paragraph) const
    {
        return m_script
               && (paragraph.kind() == format::ParagraphKind::Dialogue
                   || paragraph.kind() == format::ParagraphKind::Parenthetical);
    }

    // The pending paragraphs with their tags filled in, counted.
    DocumentText filled()
    {
        // The exchange empties the pending list for the next stretch while its paragraphs move
        // into the text whose tags are filled in.
        FilledTags tags = fillScrivenerTags(DocumentText(std::exchange(m_pending, {})), m_author, m_projectTitle);
        m_size = 0;
        for (const QString &tag : std::as_const(tags.keptTags)) {
            // The set answers whether a tag was seen in an earlier stretch, and the list keeps the
            // order of first sight, so each tag is reported once per text.
            if (!m_kept.contains(tag)) {
                m_kept.insert(tag);
                m_out.keptTags.append(tag);
            }
        }
        // Counted after the tags are filled in, so the total is that of the text as imported, not
        // of the tags as written.
        m_out.words += tags.text.wordCount();
        return std::move(tags.text);
    }

    void flush()
    {
        using Staged = ScrivImporter::Staged;
        // A script's stored form goes paragraph by paragraph.
        const DocumentText meant = m_script ? format::FountainCodec::storedForm(filled()) : filled();
        const DocumentText text = m_form == Staged::Plain ? plainRuns(meant) : meant;
        // Blocks parted by blank lines, each ending with its last line's
        // line feed: the stretches joined by a line feed are the whole
        // text's encoding, and each reads back on its own as it does within
        // the whole.
        const QByteArray bytes = format::ProjectFolder::encodeText(m_path, text).toUtf8();
        // As stored, the check is skipped, which is why that form cannot fail here and can serve
        // as the last resort.
        if (m_form != Staged::AsStored && !readsBackAs(m_path, bytes, text, m_form == Staged::Exact)) {
            m_failed = true;
            // The writer is let go without finish(), which gives up the pieces written so far.
            // m_failed then makes add() and finish() do nothing more.
            m_writer.reset();
            return;
        }
        // The joining line feed goes to the file and to the hash alike; leaving it out of either
        // would make the final comparison fail.
        if (m_writer) {
            m_writer->append("\n");
            m_hash.add("\n", 1);
        } else {
            // Opened when the first stretch has passed its check. From then on the writer's
            // presence also tells finish() that the text is being written in pieces.
            m_writer = m_storage.writeInPieces(m_path);
        }
        m_writer->append(bytes);
        m_hash.add(bytes.constData(), bytes.size());
    }

    format::StorageBackend &m_storage;
    const QString &m_path;
    const ScrivImporter::Staged m_form;
    const std::optional<QString> &m_author;
    const QString &m_projectTitle;
    const bool m_script;
    ScrivImporter::StreamedText m_out;
    QSet<QString> m_kept;
    QList<Paragraph> m_pending;
    qsizetype m_size = 0;
    std::unique_ptr<format::PieceWrite> m_writer;
    format::Sha256 m_hash;
    bool m_failed = false;
};

} // namespace

ScrivImporter::StreamedText ScrivImporter::_writeStreamed(format::StorageBackend &storage, const QString &path,
                                                          const ParagraphSource &paragraphs,
                                                          const std::optional<QString> &author,
                                                          const QString &projectTitle, bool always)
{
    // The form is the whole text's choice, so a text that fails one form
    // is converted and written again in the next; as stored never fails.
    for (const Staged form : {Staged::Exact, Staged::Plain}) {
        StretchWrite attempt(storage, path, form, author, projectTitle);
        // Each attempt runs the source from its start, and up to three attempts are made, so a
        // source has to give the same paragraphs each time it is called.
        paragraphs([&attempt](Paragraph &&p) { attempt.add(std::move(p)); });
        // The result comes from the attempt that held, with its own word count and tags, so
        // nothing counted in a failed attempt is added in.
        if (attempt.finish(always))
            return attempt.result();
    }
    StretchWrite attempt(storage, path, Staged::AsStored, author, projectTitle);
    paragraphs([&attempt](Paragraph &&p) { attempt.add(std::move(p)); });
    attempt.finish(always);
    return attempt.result();
}

namespace {

format::ProjectType projectTypeOf(const ScrivPackage &package)
{
    const QList<ScrivItemPtr> all = package.project().allItems();
    // A single script item anywhere in the package is enough to set hasScript; the template and
    // the script format name are weighed along with it.
    const bool hasScript = std::any_of(all.begin(), all.end(), [](const ScrivItemPtr &i) { return i->isScript(); });
    return scrivProjectType(package.templateInfo(), hasScript, package.scriptFormatName());
}

// The groups that the role words fall into for the pass: character and place go to Codex, note to
// Notes, front and back to Matter.
enum class Role : unsigned char { None, Codex, Notes, Matter };

// One import's state and its synchronous steps; importPackage awaits the
// conversion and the pauses between them.
struct ImportJob
{
    struct Passing
    {
        ScrivItemPtr item;
        // False for a child of Research. Such an item without a role needs nothing in the pass,
        // while a top-level one still has to be converted and placed.
        bool topLevel;
    };

    // Held by reference, and wall() hands on its address, so the clock has to outlive the job and
    // the project folders made with wall().
    const Clock &clock;
    std::shared_ptr<const ScrivPackage> package;
    std::shared_ptr<format::StorageBackend> destination;
    QString sourceName;
    PreflightReport preflight;
    QString sourcePath;
    QString title;
    // Members are initialised in the order they are declared: type reads package, and run takes
    // both, so these three must keep their order.
    format::ProjectType type;
    ScrivItemRun run;

    QList<format::LabelDef> labels;
    QList<format::StatusDef> statuses;
    ScrivItemPtr draft, research, trash;
    QList<Passing> pass;
    QHash<QString, QString> roles;
    QList<BinderNode> draftNodes, researchNodes, trashNodes, extraResearch, frontPages, backPages;
    // Maps the id of a matter folder to the root that took its pages; buildStructure() uses it to
    // point the folder's id at that root.
    QHash<QString, NodeKind> matter;
    std::optional<QString> templateFolder;
    QString draftId;
    format::Structure structure;
    format::ProjectMeta meta;
    // Kept with its spaces for filling in tags; projectMeta() trims its own copy.
    std::optional<QString> authorAsWritten;
    QList<format::FlatNode> flat;
    ScrivImportReport report;
    QHash<QString, qint64> wordsAt;  // words of each written text, by project-relative path
    QList<ImportNote> keptAsStored;  // texts that came in as Tolvi stores them, first written first
    QList<ImportNote> keptTags;      // placeholder tags left as written, first written first
    QList<ImportNote> notesAsStored; // plan notes that came in as Tolvi stores them, first written first

    // The project's small files (meta, structure, indexes, sidecar) are
    // staged here and copied at the end; each binder text, codex entry and
    // plan note goes straight to the destination when it is converted.
    std::shared_ptr<format::MemoryBackend> memory = std::make_shared<format::MemoryBackend>();
    // Empty until startStaging() runs; stageSidecar() and copiedPaths() dereference it and so have
    // to come after.
    std::optional<format::ProjectFolder> staging;

    ImportJob(const Clock &clock_, std::shared_ptr<const ScrivPackage> package_,
              std::shared_ptr<format::StorageBackend> destination_, ScrivImporter::Progress progress, QString sourceName_,
              PreflightReport preflight_, QString sourcePath_, QString title_)
        : clock(clock_), package(std::move(package_)), destination(std::move(destination_)),
          sourceName(std::move(sourceName_)), preflight(std::move(preflight_)), sourcePath(std::move(sourcePath_)),
          title(std::move(title_)), type(projectTypeOf(*package)), run(package, type, std::move(progress))
    {
        // The callbacks capture this job's address, so the job must stay where it was built for as
        // long as run can call them.
        run.onText = [this](const QString &path, const DocumentText &text, const QString &shownTitle,
                            const std::optional<QString> &source) {
            writeText(path, [&text](const auto &each) {
                // Wrapped as a source that can be run again. It hands out copies, because a later
                // attempt may need the same paragraphs once more.
                for (const Paragraph &p : text.paragraphs())
                    each(Paragraph(p));
            }, [&shownTitle] { return shownTitle; }, source, true);
        };
        run.onTextEach = [this](const QString &path, const ParagraphSource &paragraphs,
                                const std::function<QString()> &shownTitle, const std::optional<QString> &source,
                                bool always) { return writeText(path, paragraphs, shownTitle, source, always); };
        run.onPlanNote = [this](const format::PlanNoteRef &ref, const DocumentText &body) { writePlanNote(ref, body); };
        run.onCodexEntry = [this](const format::CodexEntry &entry) { writeCodexEntry(entry); };
    }

    const ScrivProject &project() const { return package->project(); }
    format::SnapshotStore::WallClock wall() const
    {
        // The clock's address is captured here rather than the job, so the function stays valid
        // after the job is gone, as long as the clock is there.
        return [c = &clock] { return c->wallMicros(); };
    }

    static void checkDestination(const format::StorageBackend &destination)
    {
        // The metadata file is what marks a folder as holding a project; other files in the
        // destination do not stop the import.
        if (destination.exists(format::ProjectFolder::metaPath.toString()))
            throw ScrivImportException(destinationHoldsProject.toString());
    }

    // Refused before any item is read: converted, a text takes a few times
    // its size in memory and on disk.
    void checkTextSize() const
    {
        // Adds up content, notes, synopsis and comments of all items in 64 bits. Snapshots and
        // attached files outside these four are not part of the sum.
        qint64 total = 0;
        for (const ScrivItemAt &at : project().flattened()) {
            const ScrivItemPtr &item = at.item;
            if (!item->files)
                continue;
            for (const ScrivFileRef *ref : {&item->files->content, &item->files->notes, &item->files->synopsis,
                                            &item->files->comments}) {
                if (!ref->exists)
                    continue;
                // The sizes the opening saw: the reads check the files are still those.
                std::optional<ScrivFileStat> st = package->seen(ref->path);
                if (!st)
                    st = package->storage().stat(ref->path);
                if (st)
                    total += st->size;
            }
        }
        if (total > maxPackageTextBytes)
            throw ScrivImportException(
                QStringLiteral("The text of %1 comes to %2 MB, more than the %3 MB Tolvi imports at once. Move part of "
                               "it into a project of its own in desktop Scrivener, then import each.")
                    .arg(sourceName)
                    .arg(total / (1024 * 1024))
                    .arg(maxPackageTextBytes / (1024 * 1024)));
    }

    void begin()
    {
        checkTextSize();
        authorAsWritten = project().document().root().attr(u"Author");
        mapLabels();
        mapStatuses();
        draft = project().draftFolder();
        research = project().researchFolder();
        trash = project().trashFolder();
        // The pass takes whatever stands beside the draft, research and trash folders, then the
        // direct children of Research. Roles are looked up for these items alone, so a folder
        // named "Characters" deeper down gets none.
        for (const ScrivItemPtr &item : project().items())
            if (item != draft && item != research && item != trash)
                pass.append(Passing{item, true});
        if (research)
            for (const ScrivItemPtr &child : research->children)
                pass.append(Passing{child, false});
        for (const Passing &p : pass)
            if (const std::optional<QString> role = ScrivImporter::_role(*p.item))
                roles.insert(p.item->id(), *role);
        templateFolder = project().templateFolderUuid();
    }

    void mapLabels()
    {
        for (const ScrivLabel &l : project().labels().items) {
            // An entry with the id -1 gets no definition and no key in run.labelIds.
            if (l.id == -1)
                continue;
            format::LabelDef def;
            // The letter keeps label ids apart from status ids: label 3 becomes "l3" and status 3
            // becomes "s3". A blank title becomes "Label 3".
            def.id = QStringLiteral("l") + QString::number(l.id);
            def.name = safe(text::trim(l.title));
            if (def.name.isEmpty())
                def.name = QStringLiteral("Label ") + QString::number(l.id);
            def.color = labelColor(l.color);
            run.labelIds.insert(l.id, def.id);
            labels.append(def);
        }
    }

    void mapStatuses()
    {
        for (const ScrivLabel &s : project().statuses().items) {
            if (s.id == -1)
                continue;
            format::StatusDef def;
            def.name = safe(text::trim(s.title));
            if (def.name.isEmpty())
                def.name = QStringLiteral("Status ") + QString::number(s.id);
            def.id = isToDo(def.name) ? QStringLiteral("todo") : QStringLiteral("s") + QString::number(s.id);
            if (std::any_of(statuses.begin(), statuses.end(),
                            [&](const format::StatusDef &d) { return d.id == def.id; }))
                def.id = QStringLiteral("s") + QString::number(s.id);
            run.statusIds.insert(s.id, def.id);
            statuses.append(def);
        }
    }

    std::function<bool(const ScrivItem &)> hasRole() const
    {
        return [this](const ScrivItem &i) { return roles.contains(i.id()); };
    }

    Role roleOf(const Passing &p) const
    {
        // An item without a role gives an empty string, which matches none of the tests and ends
        // in Role::None.
        const QString role = roles.value(p.item->id());
        if (role == u"character" || role == u"place")
            return Role::Codex;
        if (role == u"note")
            return Role::Notes;
        if (role == u"front" || role == u"back")
            return Role::Matter;
        return Role::None;
    }

    // Only the folder's children move; the folder itself is replaced by the matter root. Several
    // front folders add their pages to one list, in the order of the pass.
    void placeMatter(const Passing &p, const BinderNode &folder)
    {
        const bool front = roles.value(p.item->id()) == u"front";
        for (const BinderNode &child : folder.children)
            (front ? frontPages : backPages).append(ScrivImporter::_noExport(child));
        matter.insert(p.item->id(), front ? NodeKind::FrontMatterRoot : NodeKind::BackMatterRoot);
        run.moved.append(ImportNote{folder.title,
                                    QStringLiteral("now ") + (front ? QStringLiteral("Front") : QStringLiteral("Back"))
                                        + QStringLiteral(" matter in Contents; its pages start left out of exports: "
                                                         "include the ones you want"),
                                    std::nullopt});
    }

    void placeTopLevel(const Passing &p, BinderNode made)
    {
        const bool isTemplates = templateFolder && p.item->id() == *templateFolder;
        run.moved.append(ImportNote{made.title,
                                    isTemplates ? QStringLiteral("Scrivener\u2019s template sheets; kept in Research, "
                                                                 "as the templates new pages start from")
                                                : QStringLiteral("a top-level folder in Scrivener; kept in Research"),
                                    std::nullopt});
        // Appends to the list that the research conversion assigned, so these folders stand after
        // Research's own children, and that conversion has to come first.
        researchNodes.append(std::move(made));
    }

    // Everything between the conversion and the staging.
    void finishProject()
    {
        // The order counts. The roots copy the node lists, so both lists must be complete before
        // buildStructure(). Linking templates needs the structure, and projectMeta() looks
        // template nodes up in it to read their sheet fields. The report counts the flattened
        // result last.
        researchNodes.append(extraResearch);
        addFirstScene();
        buildStructure();
        linkTemplates();
        meta = projectMeta();
        flat = structure.flatten();
        countAndReport();
    }

    void addFirstScene()
    {
        // A draft made of folders alone also gets the scene, so that the project has a text to
        // open.
        if (std::any_of(draftNodes.begin(), draftNodes.end(),
                        [](const BinderNode &n) { return ScrivImporter::_hasDocument(n); }))
            return;
        BinderNode scene;
        scene.id = run.newNodeId();
        scene.kind = NodeKind::Text;
        scene.title = QStringLiteral("Scene 1");
        scene.file = run.textPath(scene.id);
        run.stage(*scene.file, DocumentText(), scene.title);
        if (std::any_of(statuses.begin(), statuses.end(), [](const format::StatusDef &d) { return d.id == u"todo"; }))
            scene.status = QStringLiteral("todo");
        draftNodes.append(scene);
    }

    BinderNode root(const QString &id, NodeKind kind, const ScrivItemPtr &folder, const QString &fallback,
                    QList<BinderNode> children)
    {
        // With a folder in the package, its id is tied to the new root and recorded for the
        // sidecar. Without one, the root still exists under the fallback title.
        if (folder) {
            run.nodeIds.insert(folder->id(), id);
            json::Object entry;
            entry.insert(QStringLiteral("tolviId"), id);
            entry.insert(QStringLiteral("type"), safe(folder->type.type));
            if (folder->title)
                entry.insert(QStringLiteral("title"), safe(*folder->title));
            run.setItem(folder->id(), std::move(entry));
        }
        BinderNode n;
        n.id = id;
        n.kind = kind;
        // A missing title and one of blanks both end in the fallback, while the sidecar entry
        // above keeps the title untrimmed.
        const QString t = folder ? safe(text::trim(folder->title.value_or(QString()))) : QString();
        n.title = t.isEmpty() ? fallback : t;
        n.children = std::move(children);
        return n;
    }

    void buildStructure()
    {
        // Kept on the job because countAndReport() and seal() later walk the draft by this id.
        draftId = run.newNodeId();
        const QString researchId = run.newNodeId();
        const QString trashId = run.newNodeId();
        QList<BinderNode> roots;
        roots.append(root(draftId, NodeKind::DraftRoot, draft, QStringLiteral("Draft"), draftNodes));
        roots.append(root(researchId, NodeKind::ResearchRoot, research, QStringLiteral("Research"), researchNodes));
        BinderNode trashRoot = root(trashId, NodeKind::TrashRoot, trash, QStringLiteral("Trash"), trashNodes);
        // Overrides the name that root() took from the package; the sidecar entry made there still
        // has the folder's own title.
        trashRoot.title = QStringLiteral("Trash");
        roots.append(trashRoot);
        // The front and back roots can be asked for once this has run, so the matter folders are
        // tied to their ids afterwards.
        structure = format::Structure::withMatter(roots);

        // Matter folders point at the matter roots that took their pages.
        const QString frontId = structure.frontMatter().id;
        const QString backId = structure.backMatter().id;
        for (auto m = matter.cbegin(); m != matter.cend(); ++m) {
            const QString rootId = m.value() == NodeKind::FrontMatterRoot ? frontId : backId;
            run.nodeIds.insert(m.key(), rootId);
            // Extends the entry that the conversion may have left, so that its other keys survive
            // and only tolviId changes.
            json::Object entry = run.itemEntry(m.key()).value_or(json::Object());
            entry.insert(QStringLiteral("tolviId"), rootId);
            run.setItem(m.key(), std::move(entry));
        }
        structure = structure.updateNode(frontId, [&](const BinderNode &n) { return n.withChildren(frontPages); });
        structure = structure.updateNode(backId, [&](const BinderNode &n) { return n.withChildren(backPages); });
    }

    void linkTemplates()
    {
        for (const ScrivItemPtr &item : project().allItems()) {
            const std::optional<QString> templateKey = item->defaultChildTemplateId();
            // Both the item and its template must have a node id; a link to a template that was
            // not imported would lead nowhere.
            if (!templateKey || !run.nodeIds.contains(*templateKey) || !run.nodeIds.contains(item->id()))
                continue;
            const QString nodeId = run.nodeIds.value(item->id());
            // A node id in the map does not prove that the node is in the structure, so it is
            // looked up before the update.
            if (!structure.find(nodeId))
                continue;
            const QString templateId = run.nodeIds.value(*templateKey);
            structure = structure.updateNode(nodeId, [&](const BinderNode &n) { return n.withTemplateId(templateId); });
        }
    }

    // The sheet labels a template item's imported text defines; none when it
    // was not imported or has no text.
    QStringList fieldsOf(const ScrivItemPtr &item) const
    {
        if (!item || !run.nodeIds.contains(item->id()))
            return {};
        const std::optional<BinderNode> node = structure.find(run.nodeIds.value(item->id()));
        if (!node || !node->file)
            return {};
        // The text was written during the conversion and is not kept in memory, so it is read back
        // from the destination.
        const std::optional<QByteArray> written = destination->read(*node->file);
        if (!written)
            return {};
        return sheetFields(format::ProjectFolder::decodeText(*node->file, QString::fromUtf8(*written)));
    }

    QMap<QString, QStringList> projectSheets() const
    {
        // Starts from the defaults of the project type and replaces a sheet only when a template
        // yields fields. A template assigned to a folder of that role comes first, then the first
        // child of the templates folder whose title fits.
        QMap<QString, QStringList> sheets = format::ProjectMeta::defaultSheets(type);
        const ScrivItemPtr templates = itemById(project(), templateFolder);
        for (const QString &kind : {QStringLiteral("character"), QStringLiteral("place")}) {
            ScrivItemPtr preferred;
            for (const Passing &p : pass) {
                if (roles.value(p.item->id()) != kind)
                    continue;
                if (ScrivItemPtr t = itemById(project(), p.item->defaultChildTemplateId())) {
                    preferred = t;
                    break;
                }
            }
            ScrivItemPtr fallback;
            if (templates) {
                for (const ScrivItemPtr &child : templates->children) {
                    if (titleFitsSheet(*child, kind)) {
                        fallback = child;
                        break;
                    }
                }
            }
            QStringList fields = fieldsOf(preferred);
            // Reached also when a preferred template exists but was not imported or defines no
            // fields.
            if (fields.isEmpty())
                fields = fieldsOf(fallback);
            if (!fields.isEmpty())
                sheets.insert(kind, fields);
        }
        return sheets;
    }

    format::ProjectMeta projectMeta()
    {
        format::ProjectMeta m = format::ProjectMeta::create(title, type, clock.wallMicros());
        // An empty list leaves what create() put there, so a package without labels or statuses
        // does not wipe them.
        if (!labels.isEmpty())
            m.labels = labels;
        if (!statuses.isEmpty())
            m.statuses = statuses;
        if (const std::optional<ScrivProjectTargets> &targets = project().targets()) {
            m.projectTarget = wordTarget(targets->draft);
            m.sessionTarget = wordTarget(targets->session);
        }
        m.sceneSeparator = QStringLiteral("\u2042");
        const QString author = safe(text::trim(authorAsWritten.value_or(QString())));
        // An author of blanks alone is stored as absent, not as an empty name.
        m.author = author.isEmpty() ? std::nullopt : std::optional<QString>(author);
        m.sheets = projectSheets();
        return m;
    }

    // A converted text, its Scrivener tags filled in, written and read back
    // a stretch at a time before the next item is read. The title is asked
    // once the text has been written (an untitled item takes its first
    // line). False when it was not written: no paragraph, none asked for.
    bool writeText(const QString &path, const ParagraphSource &paragraphs, const std::function<QString()> &shownTitle,
                   const std::optional<QString> &source, bool always)
    {
        // Absent stays absent, but an author attribute that is there is passed on untrimmed, even
        // when blank.
        const std::optional<QString> author =
            authorAsWritten ? std::optional<QString>(safe(*authorAsWritten)) : std::nullopt;
        const ScrivImporter::StreamedText written =
            ScrivImporter::_writeStreamed(*destination, path, paragraphs, author, title, always);
        if (!written.written)
            return false;
        const QString shown = shownTitle();
        for (const QString &tag : written.keptTags)
            keptTags.append(ImportNote{
                shown, tag + QStringLiteral(": filled in by Scrivener when it compiles; kept as written"),
                std::nullopt});
        // Keyed by the path that the node holds in `file`, which is how countAndReport() finds the
        // number again.
        wordsAt.insert(path, written.words);
        if (written.staged == ScrivImporter::Staged::AsStored)
            keptAsStored.append(ImportNote{shown,
                                           QStringLiteral("some of its text could not be kept exactly as in "
                                                          "Scrivener; it came in as Tolvi stores it"),
                                           source});
        return true;
    }

    // A plan note or a codex entry, written and read back before the next
    // item is read.
    void writePlanNote(const format::PlanNoteRef &ref, const DocumentText &body)
    {
        if (ScrivImporter::_writeText(*destination, ref.file, body) == ScrivImporter::Staged::AsStored)
            notesAsStored.append(ImportNote{ref.title,
                                            QStringLiteral("some of its text could not be kept exactly as in "
                                                           "Scrivener; it came in as Tolvi stores it"),
                                            std::nullopt});
    }

    void writeCodexEntry(const format::CodexEntry &entry) const
    {
        const QString path = format::ProjectFolder::codexPath(entry.id);
        const QString encoded = entry.encode();
        // As the project folder checks its own codex writes.
        if (format::CodexEntry::decode(encoded, path) != entry)
            throw format::WriteVerificationException(path, QStringLiteral("codex mismatch"));
        // Reached once the encoding has decoded to an equal entry, so a mismatch throws before
        // anything is written.
        ScrivImporter::_writeChecked(*destination, path, encoded.toUtf8());
    }

    void countAndReport()
    {
        report.projectTitle = title;
        // Collects the ids under the draft root first, so that the single walk below can count for
        // the whole project and for the draft together.
        QSet<QString> inDraft;
        for (const format::FlatNode &f : structure.flatten(draftId))
            inDraft.insert(f.node.id);
        for (const format::FlatNode &f : flat) {
            const BinderNode &n = f.node;
            if (n.kind == NodeKind::Folder)
                ++report.folders;
            if (!n.file)
                continue;
            // A placeholder's own note counts nowhere; the text beside its
            // picture or file counts as words.
            const bool placeholder = run.placeholderIds.contains(n.id);
            // A draft scene of 500 words and a placeholder with 40 words beside its picture give
            // 540 words but one document. A placeholder without such text adds 0.
            const qint64 words = placeholder ? run.placeholderWords.value(n.id) : wordsAt.value(*n.file);
            const bool draftNode = inDraft.contains(n.id);
            report.words += words;
            if (draftNode)
                report.draftWords += words;
            if (n.kind == NodeKind::Text && !placeholder) {
                ++report.documents;
                if (draftNode)
                    ++report.draftDocuments;
            }
        }
        report.researchFiles = run.researchFiles;
        report.placeholders = keptTags;
        // The notes of the conversion come first, then texts and plan notes kept as stored, each
        // in the order they were written.
        report.skipped = run.skipped + keptAsStored + notesAsStored;
        report.oddParagraphs = run.oddParagraphs;
        report.unreadable = run.unreadable;
        report.images = run.images;
        report.notesCarried = run.notesCarried;
        report.documentNotes = run.documentNotes;
        report.objectsLeftOut = run.objectsLeftOut;
        report.snapshotsNotImported = run.snapshotsNotImported;
        report.preflightWarnings = importWarnings(preflight);
        report.moved = run.moved;
        report.characters = run.characters;
        report.places = run.places;
        report.planNotes = run.planNoteRefs.size();
    }

    void startStaging()
    {
        staging.emplace(memory, QString(), wall());
        // Takes meta, structure and the plan note list as they stand now, so finishProject() must
        // be done.
        staging->writeMeta(meta);
        staging->writeStructure(structure);
        staging->writeNotesIndex(run.planNoteRefs);
    }

    json::Object sourceRecord() const
    {
        json::Object source;
        source.insert(QStringLiteral("package"), safe(sourceName));
        source.insert(QStringLiteral("path"), safe(sourcePath));
        const std::pair<QString, std::optional<QString>> rootAttrs[] = {
            {QStringLiteral("identifier"), project().identifier()},
            {QStringLiteral("fileFormatVersion"), project().fileFormatVersion()},
            {QStringLiteral("creator"), project().creator()},
            {QStringLiteral("modified"), project().modified()},
        };
        // An attribute missing from the package leaves no key, so a reader can tell absent from
        // empty.
        for (const auto &[key, value] : rootAttrs)
            if (value)
                source.insert(key, safe(*value));
        source.insert(QStringLiteral("layout"), scrivLayouts[int(project().layout())].name.toString());
        source.insert(QStringLiteral("importedAt"),
                      QDateTime::fromMSecsSinceEpoch(clock.wallMicros() / 1000, Qt::UTC)
                          .toString(Qt::ISODateWithMs));
        return source;
    }

    void stageSidecar() const
    {
        json::Object labelMap, statusMap, itemMap;
        // JSON keys are strings, so the numeric ids are written in decimal: label 3 appears as "3"
        // with the value "l3".
        for (auto l = run.labelIds.cbegin(); l != run.labelIds.cend(); ++l)
            labelMap.insert(QString::number(l.key()), l.value());
        for (auto s = run.statusIds.cbegin(); s != run.statusIds.cend(); ++s)
            statusMap.insert(QString::number(s.key()), s.value());
        for (const auto &[key, entry] : run.items)
            itemMap.insert(safe(key), entry);
        json::Object sidecar;
        sidecar.insert(QStringLiteral("source"), sourceRecord());
        sidecar.insert(QStringLiteral("draftTitle"), draft && draft->title && !draft->title->isEmpty()
                                                         ? safe(*draft->title)
                                                         : QStringLiteral("Draft"));
        sidecar.insert(QStringLiteral("labels"), labelMap);
        sidecar.insert(QStringLiteral("statuses"), statusMap);
        sidecar.insert(QStringLiteral("items"), itemMap);
        // The report is frozen into the sidecar here, so anything added to it later would reach
        // the caller but not the file.
        sidecar.insert(QStringLiteral("report"), report.toJson());
        staging->writeMetaJson(QStringLiteral("scrivener"), sidecar);
    }

    // Every staged file but the staging folder's own record of its writes.
    QStringList copiedPaths() const
    {
        QStringList paths = memory->list();
        paths.removeAll(staging->writtenRecordPath());
        return paths;
    }

    void copy(const QString &path) const
    {
        // The path comes from the memory backend's own list, so the empty fallback is not expected
        // to be used; the copy is checked by hash like a text.
        ScrivImporter::_writeChecked(*destination, path, memory->read(path).value_or(QByteArray()));
    }

    ScrivImportResult seal()
    {
        const format::ProjectFolder sealed(destination, QString(), wall());
        const QString note = QStringLiteral("Imported from Scrivener");
        // This backend can supply hashes for the tracked files, and the same map serves the
        // acknowledgement and the snapshot. With another backend, both calls go without one.
        if (auto *fresh = dynamic_cast<FreshFolderBackend *>(destination.get())) {
            const QMap<QString, QString> current = fresh->settledHashes(sealed.snapshots().trackedFiles());
            // The files are acknowledged before the snapshot, since the importer wrote them past
            // the project folder, which would see them as changes from outside.
            sealed.acknowledgeExternalChanges(current);
            sealed.snapshots().create(format::SnapshotReason::Import, note, current);
        } else {
            sealed.acknowledgeExternalChanges();
            sealed.snapshots().create(format::SnapshotReason::Import, note);
        }
        ScrivImportResult result;
        // Takes the first node with a file in draft order, passing over folders without one.
        // addFirstScene() has made sure that the draft holds such a node.
        for (const format::FlatNode &f : structure.flatten(draftId)) {
            if (f.node.file) {
                result.firstDocumentId = f.node.id;
                break;
            }
        }
        result.report = report;
        return result;
    }
};

} // namespace

// Runs as a coroutine and takes its arguments by value, so they live through each pause. A failed
// check or write throws out of it, and files already written are not removed here.
QCoro::Task<ScrivImportResult> ScrivImporter::importPackage(std::shared_ptr<const ScrivPackage> package,
                                                            std::shared_ptr<format::StorageBackend> destination,
                                                            Progress progress, QString sourceName,
                                                            PreflightReport preflight, QString sourcePath,
                                                            QString title) const
{
    // Nothing of the package is read before this check.
    ImportJob::checkDestination(*destination);
    // The job sits in the coroutine's frame, which stays in place across pauses, so the addresses
    // its callbacks captured remain valid.
    ImportJob job(m_clock, std::move(package), std::move(destination), std::move(progress), std::move(sourceName),
                  std::move(preflight), std::move(sourcePath), std::move(title));
    job.begin();

    if (job.draft) {
        auto converting = job.run.children(job.draft, ScrivArea::Draft);
        job.draftNodes = co_await converting;
    }
    if (job.research) {
        auto converting = job.run.children(job.research, ScrivArea::Research, job.hasRole());
        // This assignment replaces the whole list, so it has to precede the pass, which appends
        // top-level folders to it.
        job.researchNodes = co_await converting;
    }
    for (const ImportJob::Passing &p : job.pass) {
        const QString role = job.roles.value(p.item->id());
        switch (job.roleOf(p)) {
        case Role::Codex: {
            // What does not become a codex entry can be put into extraResearch, which
            // finishProject() adds behind the other research nodes.
            auto converting = job.run.planObjects(p.item, role, &job.extraResearch);
            co_await converting;
            break;
        }
        case Role::Notes: {
            auto converting = job.run.notesFrom(p.item, &job.extraResearch);
            co_await converting;
            break;
        }
        case Role::Matter: {
            auto converting = job.run.node(p.item);
            const BinderNode folder = co_await converting;
            job.placeMatter(p, folder);
            break;
        }
        case Role::None:
            // A child of Research without a role has no work left here; a top-level item is
            // converted now and put under Research.
            if (p.topLevel) {
                auto converting = job.run.node(p.item);
                BinderNode made = co_await converting;
                job.placeTopLevel(p, std::move(made));
            }
            break;
        }
    }
    if (job.trash) {
        // Trash is converted last, and its nodes go under the trash root when the structure is
        // built.
        auto converting = job.run.children(job.trash, ScrivArea::Trash);
        job.trashNodes = co_await converting;
    }
    job.finishProject();

    // Staging, then the copy, pausing between files so that the sheet keeps
    // painting.
    job.startStaging();
    job.stageSidecar();
    // The list is taken once, after the sidecar is staged, so that file is copied too.
    for (const QString &path : job.copiedPaths()) {
        job.copy(path);
        auto pause = yieldOnce();
        co_await pause;
    }
    // Sealing waits for the last copy, because the acknowledgement and the snapshot are to cover
    // the complete set of files.
    co_return job.seal();
}

} // namespace tolvi::scriv
