/*
 * Builds a project package in memory as a list of paths and bytes. The binder tree is turned into
 * a tree of entries with new identifiers, and the text files of an entry join the list while it is
 * made. Codex entries and planning notes get folders of their own, template sheets are gathered,
 * and the finished tree is written as XML into a blank project. Files and keywords are complete
 * only once the tree is built, so the project XML and the checksums come after it.
 */
#include "scrivexporter.h"

#include "exporttext.h"
#include "scrivtemplates.h"

#include "common/clock.h"
#include "common/errors.h"
#include "common/text/utf8.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <memory>

namespace tolvi::exporting {

using format::BinderNode;
using format::DocumentText;
using format::Paragraph;

namespace {

// One item of the package's binder. Label, status and keyword ids are positions in the lists
// written to the project file, so those lists must keep their order. Entries are shared because
// one can stand in its parent's children and in the lookup maps at once, and a change made through
// a map must show in the tree.
struct Entry
{
    QString uuid;
    QString type;
    QString title;
    QList<std::shared_ptr<Entry>> children;
    bool includeInCompile = true;
    bool script = false;
    std::optional<int> labelId;
    std::optional<int> statusId;
    QList<int> keywordIds;
    std::optional<QString> defaultTemplate;
};
using EntryPtr = std::shared_ptr<Entry>;

// One export: the package's item files, keywords and entries as they are made.
class PackageRun
{
public:
    PackageRun(const ScrivExporter &exporter, const format::ProjectFolder &folder, format::ProjectMeta meta,
               format::Structure structure, const ScriptFormat *format)
        : m_exporter(exporter), m_folder(folder), m_meta(std::move(meta)), m_structure(std::move(structure)),
          m_format(format)
    {
    }

    // Builds the tree and returns the project XML. It fills the list behind files() on the way, so
    // it comes first, and a second call would add the files again.
    QString scrivx();
    const QList<std::pair<QString, QByteArray>> &files() const { return m_files; }

private:
    // The UUID is new for each entry and unrelated to the id of the project's node; m_itemsById
    // keeps the link between the two.
    EntryPtr makeEntry(const QString &type, const QString &title)
    {
        auto e = std::make_shared<Entry>();
        e->uuid = m_exporter.uuid();
        e->type = type;
        e->title = title;
        return e;
    }
    // The clock is read once, so all items and the project itself carry the same stamp however
    // long the export takes.
    const QString &now()
    {
        if (m_now.isEmpty())
            m_now = m_exporter.date();
        return m_now;
    }
    EntryPtr node(const BinderNode &n, bool draft);
    void attach(Entry &parent, const BinderNode &child, bool draft);
    void binderItem(QString &out, const Entry &e, int depth);
    // The path is relative to Files/Data, the form the checksum list uses too; exportProject adds
    // the prefix.
    void write(const QString &uuid, const QString &fileName, const QString &text)
    {
        m_files.append({uuid + u'/' + fileName, text::encodeUtf8(text)});
    }
    // The running count gives each paragraph made here its own id: x00000, x00001 and so on.
    Paragraph line(const QString &text)
    {
        const QString id = QStringLiteral("x%1").arg(m_lineCount++, 5, 10, QLatin1Char('0'));
        return Paragraph(id, {format::Run(text, false, true)});
    }
    // Position of a keyword, which is added when first met: plot, war, plot give 0, 1, 0. The
    // position becomes the Keyword ID in the XML, so m_keywords may only grow at its end.
    int keyword(const QString &k)
    {
        const auto found = m_keywordIds.constFind(k);
        if (found != m_keywordIds.cend())
            return *found;
        m_keywords.append(k);
        m_keywordIds.insert(k, int(m_keywords.size() - 1));
        return int(m_keywords.size() - 1);
    }
    // No id, and an id that matches no definition, both give nothing, and the item is then written
    // without that element.
    template <typename Def>
    static std::optional<int> index(const QList<Def> &defs, const std::optional<QString> &id)
    {
        if (!id)
            return std::nullopt;
        for (qsizetype i = 0; i < defs.size(); ++i) {
            if (defs[i].id == *id)
                return int(i);
        }
        return std::nullopt;
    }

    const ScrivExporter &m_exporter;
    const format::ProjectFolder &m_folder;
    format::ProjectMeta m_meta;
    format::Structure m_structure;
    const ScriptFormat *m_format;
    QList<std::pair<QString, QByteArray>> m_files;
    QStringList m_keywords;
    QHash<QString, int> m_keywordIds;   // position in m_keywords
    QString m_now;
    // Entries by the id of the node they were made from. The draft root is among them; the
    // research, trash and matter roots are not.
    QHash<QString, EntryPtr> m_itemsById;
    // This set and m_sheetsFolderId must be final before the first call of node, since the place
    // of an entry depends on them.
    QSet<QString> m_templateIds;
    QHash<QString, EntryPtr> m_templates;
    // The project's own "Template Sheets" folder, when it has one: the
    // sheets go there instead of into a second folder of that name.
    QString m_sheetsFolderId;
    EntryPtr m_sheetsFolder;
    int m_lineCount = 0;
};

// Makes the entry for a child and decides whether it goes under its parent. A template sheet is
// registered and held back instead; scrivx puts it into the sheets folder once all entries exist.
void PackageRun::attach(Entry &parent, const BinderNode &child, bool draft)
{
    EntryPtr e = node(child, draft);
    const bool isTemplate = m_templateIds.contains(child.id);
    if (isTemplate)
        m_templates.insert(child.id, e);
    // A sheet already in the sheets folder keeps its place there.
    if (!isTemplate || (m_sheetsFolder && &parent == m_sheetsFolder.get()))
        parent.children.append(e);
}

// Makes the entry for a node and, through attach, for all below it, and adds its text, synopsis
// and notes under the entry's UUID. The draft flag is passed down unchanged and marks the part of
// the binder where text can be a script.
EntryPtr PackageRun::node(const BinderNode &n, bool draft)
{
    EntryPtr e = makeEntry(n.kind == format::NodeKind::Text ? QStringLiteral("Text") : QStringLiteral("Folder"), n.title);
    m_itemsById.insert(n.id, e);
    // Set before the children are visited, because attach compares their parent with it.
    if (!m_sheetsFolderId.isEmpty() && n.id == m_sheetsFolderId)
        m_sheetsFolder = e;
    e->includeInCompile = n.includeInExport;
    e->labelId = index(m_meta.labels, n.label);
    e->statusId = index(m_meta.statuses, n.status);
    for (const QString &k : n.keywords)
        e->keywordIds.append(keyword(k));
    if (n.file) {
        const DocumentText text = m_folder.readText(*n.file);
        // The format is null in a prose project, and research or matter in a script project comes
        // with draft false; both take the prose branch.
        if (draft && m_format) {
            e->script = true;
            write(e->uuid, QStringLiteral("content.rtf"), ScrivRtfWriter::script(text, *m_format));
        } else {
            write(e->uuid, QStringLiteral("content.rtf"), ScrivRtfWriter::prose(text));
        }
    }
    const QString synopsis = n.synopsis.trimmed();
    if (!synopsis.isEmpty())
        write(e->uuid, QStringLiteral("synopsis.txt"), synopsis);
    const QString notesPath = QStringLiteral("notes/") + n.id + QStringLiteral(".md");
    // The node has no field for its notes: they are found by its id, and most steps of the export
    // need not know whether there are some.
    if (m_folder.backend().exists(notesPath)) {
        const DocumentText notes = m_folder.readText(notesPath);
        if (!notes.isEmpty())
            write(e->uuid, QStringLiteral("notes.rtf"), ScrivRtfWriter::prose(notes));
    }
    for (const BinderNode &child : n.children)
        attach(*e, child, draft);
    return e;
}

// Writes an entry and its descendants with four spaces per depth. It reads children and
// defaultTemplate as they stand, so it must not run before the template sheets are placed.
void PackageRun::binderItem(QString &out, const Entry &e, int depth)
{
    const QString pad(depth * 4, u' ');
    const QString pad1 = pad + QStringLiteral("    ");
    const QString pad2 = pad1 + QStringLiteral("    ");
    const QString &stamp = now();
    out += pad + QStringLiteral("<BinderItem UUID=\"%1\" Type=\"%2\" Created=\"%3\" Modified=\"%3\">\n").arg(e.uuid, e.type, stamp);
    // The title is free text, hence the escaping. It is joined on and not passed to arg, so a
    // percent sign with a digit in it is not taken for a place marker.
    out += pad1 + QStringLiteral("<Title>") + ScrivExporter::esc(e.title) + QStringLiteral("</Title>\n");
    out += pad1 + QStringLiteral("<MetaData>\n");
    if (e.labelId)
        out += pad2 + QStringLiteral("<LabelID>%1</LabelID>\n").arg(*e.labelId);
    if (e.statusId)
        out += pad2 + QStringLiteral("<StatusID>%1</StatusID>\n").arg(*e.statusId);
    if (e.includeInCompile)
        out += pad2 + QStringLiteral("<IncludeInCompile>Yes</IncludeInCompile>\n");
    out += pad1 + QStringLiteral("</MetaData>\n");
    out += pad1 + QStringLiteral("<TextSettings>\n");
    out += pad2 + QStringLiteral("<TextSelection>0,0</TextSelection>\n");
    if (e.script)
        out += pad2 + QStringLiteral("<TextMode>Script</TextMode>\n");
    out += pad1 + QStringLiteral("</TextSettings>\n");
    if (!e.keywordIds.isEmpty()) {
        out += pad1 + QStringLiteral("<Keywords>\n");
        for (const int id : e.keywordIds)
            out += pad2 + QStringLiteral("<KeywordID>%1</KeywordID>\n").arg(id);
        out += pad1 + QStringLiteral("</Keywords>\n");
    }
    if (!e.children.isEmpty()) {
        out += pad1 + QStringLiteral("<Children>\n");
        // Two levels deeper, as the Children element takes one itself: below an item at depth 2,
        // indented by 8 spaces, a child is indented by 16.
        for (const EntryPtr &child : e.children)
            binderItem(out, *child, depth + 2);
        out += pad1 + QStringLiteral("</Children>\n");
    }
    if (e.defaultTemplate)
        out += pad1 + QStringLiteral("<DefaultChildTemplateUUID>") + *e.defaultTemplate
            + QStringLiteral("</DefaultChildTemplateUUID>\n");
    out += pad + QStringLiteral("</BinderItem>\n");
}

// The stages depend on each other: collect the template ids and find a sheets folder, make the
// entries, link nodes to their templates, and then write the binder and fill the blank project.
QString PackageRun::scrivx()
{
    const QList<format::FlatNode> flat = m_structure.flatten();
    const format::BinderNode &draftRoot = m_structure.draft();
    const format::BinderNode &researchRoot = m_structure.research();
    const format::BinderNode &trashRoot = m_structure.trash();
    const format::BinderNode &frontRoot = m_structure.frontMatter();
    const format::BinderNode &backRoot = m_structure.backMatter();

    // Only nodes that get an entry of their own can name a template: a
    // document named by the research, trash or a matter root alone would
    // otherwise be withheld from its parent and placed nowhere.
    const QSet<QString> unplaced{researchRoot.id, trashRoot.id, frontRoot.id, backRoot.id};
    for (const format::FlatNode &f : flat) {
        if (f.node.templateId && !unplaced.contains(f.node.id))
            m_templateIds.insert(*f.node.templateId);
    }
    // Serves when the project has no usable sheets folder of its own, and is written out only if a
    // sheet ends up in it.
    EntryPtr sheets = makeEntry(QStringLiteral("Folder"), QStringLiteral("Template Sheets"));
    // A folder inside a sheet moves with the sheet, so it cannot hold the sheets.
    const auto insideTemplate = [&](const QString &id) {
        const QStringList ancestors = m_structure.ancestorsOf(id);
        return std::any_of(ancestors.begin(), ancestors.end(), [&](const QString &a) { return m_templateIds.contains(a); });
    };
    for (const format::FlatNode &f : flat) {
        // The first match in flattened order wins. A folder that is itself a template is passed
        // over, because attach would hold it back from its parent.
        if (f.node.kind == format::NodeKind::Folder && !m_templateIds.contains(f.node.id)
            && f.node.title.trimmed().compare(QStringLiteral("Template Sheets"), Qt::CaseInsensitive) == 0
            && !m_structure.isInTrash(f.node.id) && !insideTemplate(f.node.id)) {
            m_sheetsFolderId = f.node.id;
            break;
        }
    }

    EntryPtr draft = makeEntry(QStringLiteral("DraftFolder"),
                               draftRoot.title.trimmed().isEmpty() ? QStringLiteral("Draft") : draftRoot.title);
    // Registered like an ordinary node, so that a template named by the draft root itself can be
    // linked below.
    m_itemsById.insert(draftRoot.id, draft);
    for (const BinderNode &child : draftRoot.children)
        attach(*draft, child, true);

    EntryPtr research = makeEntry(QStringLiteral("ResearchFolder"),
                                  researchRoot.title.trimmed().isEmpty() ? QStringLiteral("Research") : researchRoot.title);
    for (const BinderNode &child : researchRoot.children)
        attach(*research, child, false);

    EntryPtr trash = makeEntry(QStringLiteral("TrashFolder"), QStringLiteral("Trash"));
    // Calls node and not attach, so a template lying directly in the trash stays there and is not
    // registered; a node that names it gets no default template. The same holds for the front and
    // back matter below.
    for (const BinderNode &child : trashRoot.children)
        trash->children.append(node(child, false));

    QList<EntryPtr> extras;
    const std::pair<const BinderNode *, QString> matter[] = {{&frontRoot, QStringLiteral("Front Matter")},
                                                             {&backRoot, QStringLiteral("Back Matter")}};
    for (const auto &[root, title] : matter) {
        if (root->children.isEmpty())
            continue;
        EntryPtr folder = makeEntry(QStringLiteral("Folder"), title);
        for (const BinderNode &child : root->children)
            folder->children.append(node(child, false));
        extras.append(folder);
    }

    // Where the sheets go; the project's own folder was made by now, unless
    // it lies where no entry is made for it.
    const bool ownSheets = m_sheetsFolder != nullptr;
    // From here on the name stands for an entry already in the tree, so sheets added to it are
    // written where the project has that folder.
    if (ownSheets)
        sheets = m_sheetsFolder;

    const QList<format::CodexEntry> codex = m_folder.readCodex();
    struct Kind
    {
        const char *kind;
        const char *folder;
        const char *sheet;
        const char *nameLine;
    };
    // A null sheet means that the kind has no template sheet, whatever headings the project may
    // hold for it.
    const Kind kinds[] = {{"character", "Characters", "Character Sketch", "Character Name"},
                          {"place", "Places", "Setting Sketch", "Name of Setting"},
                          {"object", "Objects", nullptr, nullptr},
                          {"thread", "Threads", nullptr, nullptr}};
    for (const Kind &kind : kinds) {
        const QString kindText = QString::fromLatin1(kind.kind);
        QList<const format::CodexEntry *> entries;
        for (const format::CodexEntry &c : codex) {
            if (c.kind == kindText)
                entries.append(&c);
        }
        const QStringList headings = kind.sheet ? m_meta.sheets.value(kindText) : QStringList();
        // Headings alone are enough for a folder, since it has to carry the link to its sheet even
        // while it has no entries.
        if (entries.isEmpty() && headings.isEmpty())
            continue;
        EntryPtr folder = makeEntry(QStringLiteral("Folder"), QString::fromLatin1(kind.folder));
        for (const format::CodexEntry *c : entries) {
            EntryPtr item = makeEntry(QStringLiteral("Text"), c->name);
            QList<Paragraph> paragraphs{line(c->name)};
            paragraphs += c->body.paragraphs();
            write(item->uuid, QStringLiteral("content.rtf"), ScrivRtfWriter::prose(DocumentText(paragraphs)));
            folder->children.append(item);
        }
        if (!headings.isEmpty()) {
            EntryPtr sheet = makeEntry(QStringLiteral("Text"), QString::fromLatin1(kind.sheet));
            // A sheet is laid out like an entry: a line for the name first, then one line for each
            // heading, such as "Age:" for Age.
            QList<Paragraph> paragraphs{line(QString::fromLatin1(kind.nameLine))};
            for (const QString &h : headings)
                paragraphs.append(line(h + u':'));
            write(sheet->uuid, QStringLiteral("content.rtf"), ScrivRtfWriter::prose(DocumentText(paragraphs)));
            sheets->children.append(sheet);
            // This folder is not in m_itemsById, so the linking loop further down leaves its
            // template alone.
            folder->defaultTemplate = sheet->uuid;
        }
        extras.append(folder);
    }

    const QList<format::PlanNoteRef> notes = m_folder.readNotesIndex();
    if (!notes.isEmpty()) {
        EntryPtr folder = makeEntry(QStringLiteral("Folder"), QStringLiteral("Notes"));
        for (const format::PlanNoteRef &note : notes) {
            EntryPtr item = makeEntry(QStringLiteral("Text"), note.title);
            write(item->uuid, QStringLiteral("content.rtf"), ScrivRtfWriter::prose(m_folder.readText(note.file)));
            folder->children.append(item);
        }
        extras.append(folder);
    }

    // Done after all entries exist, because a template may come later in the binder than the node
    // that names it.
    for (const format::FlatNode &f : flat) {
        if (!f.node.templateId)
            continue;
        const EntryPtr tpl = m_templates.value(*f.node.templateId);
        const EntryPtr named = m_itemsById.value(f.node.id);
        // Either can be absent: the template when its id was never registered by attach, the node
        // when it is a root without an entry in the map.
        if (!tpl || !named)
            continue;
        // Several nodes can name one sheet, and a sheet can have been in the folder from the
        // start; the test keeps it from being listed twice.
        if (!sheets->children.contains(tpl))
            sheets->children.append(tpl);
        named->defaultTemplate = tpl->uuid;
    }

    QString binder;
    binderItem(binder, *draft, 2);
    for (const EntryPtr &e : extras)
        binderItem(binder, *e, 2);
    binderItem(binder, *research, 2);
    // The project's own folder was written with the tree above, so only the one made here needs an
    // item of its own. In both cases its UUID is handed on below.
    const bool withSheets = ownSheets || !sheets->children.isEmpty();
    if (withSheets && !ownSheets)
        binderItem(binder, *sheets, 2);
    binderItem(binder, *trash, 2);

    ScrivExporter::Fill fill;
    fill.binder = binder;
    fill.identifier = m_exporter.uuid();
    fill.modId = m_exporter.uuid();
    fill.modified = now();
    for (qsizetype i = 0; i < m_meta.labels.size(); ++i) {
        const format::LabelDef &l = m_meta.labels[i];
        // The ID is the list position, the same number that index() gave to the items. All three
        // values go to one arg call, which does not search them for place markers, so a name with
        // a percent sign stays whole.
        fill.labelLines.append(QStringLiteral("<Label ID=\"%1\" Color=\"%2\">%3</Label>")
                                   .arg(QString::number(i), ScrivExporter::colour(l.color), ScrivExporter::esc(l.name)));
    }
    for (qsizetype i = 0; i < m_meta.statuses.size(); ++i)
        fill.statusLines.append(QStringLiteral("<Status ID=\"%1\">%2</Status>")
                                    .arg(QString::number(i), ScrivExporter::esc(m_meta.statuses[i].name)));
    fill.projectTarget = m_meta.projectTarget.value_or(0);
    fill.sessionTarget = m_meta.sessionTarget.value_or(0);
    // Escaped here because fill inserts what it is given without changing it.
    for (const QString &k : std::as_const(m_keywords))
        fill.keywords.append(ScrivExporter::esc(k));
    if (withSheets)
        fill.templateFolder = sheets->uuid;
    return ScrivExporter::fill(QString::fromUtf8(blankProject()), fill);
}

// The template the project is said to come from: the one mark of its kind
// that a package carries, read back when it is imported.
QByteArray templateInfoXml(format::ProjectType type)
{
    const auto [title, category] = [type]() -> std::pair<const char *, const char *> {
        switch (type) {
        case format::ProjectType::Novel: return {"Novel", "Fiction"};
        case format::ProjectType::ShortStory: return {"Short Story", "Fiction"};
        case format::ProjectType::Nonfiction: return {"General Non-Fiction", "Nonfiction"};
        case format::ProjectType::Screenplay: return {"Screenplay", "Scriptwriting"};
        case format::ProjectType::StagePlay: return {"Stage Play", "Scriptwriting"};
        }
        // Covers a value that has no case above.
        return {"Novel", "Fiction"};
    }();
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TemplateInfo>\n    <Title>") + title
        + QByteArrayLiteral("</Title>\n    <Category>") + category + QByteArrayLiteral("</Category>\n</TemplateInfo>\n");
}

// Replaces the first match of `pattern`; a blank without it is a broken build.
void replaceFirst(QString &text, const QString &pattern, const std::function<QString(const QRegularExpressionMatch &)> &with,
                  bool required = true)
{
    // The option lets a dot cross line ends, which patterns for whole elements such as the binder
    // need.
    const QRegularExpression re(pattern, QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) {
        if (required)
            throw StateError(QStringLiteral("The blank Scrivener project is missing ") + pattern);
        return;
    }
    // Replaced by position, so the new text goes in literally: a backslash and digit in a title
    // are not read as a group reference.
    text.replace(m.capturedStart(), m.capturedLength(), with(m));
}

} // namespace

ScrivExporter::ScrivExporter(const Clock &clock, RandomBytes random, const ScriptFormat &stagePlay)
    : m_clock(clock), m_random(std::move(random)), m_stagePlay(stagePlay)
{
}

// Makes a title usable as a file name. Signs are replaced before the trimming, so "Either/Or?"
// gives "Either-Or-.scriv", and a title of spaces alone gets the default name.
QString ScrivExporter::packageName(const QString &title)
{
    QString name = title;
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || QStringView(u"\\/:*?\"<>|").contains(c))
            c = u'-';
    }
    name = name.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Tolvi project");
    return name + QStringLiteral(".scriv");
}

QString ScrivExporter::uuid() const
{
    unsigned char b[16];
    m_random(b, 16);
    // Sets version 4 and the variant bits that RFC 4122 lays down for random UUIDs: 0xFF becomes
    // 0x4F in byte 6 and 0xBF in byte 8.
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(b), 16).toHex().toUpper());
    return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-' + hex.mid(20);
}

// Works in UTC to agree with the fixed +0000 at the end. Fractions of a second are cut off, and a
// clock at zero gives "1970-01-01 00:00:00 +0000".
QString ScrivExporter::date() const
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(m_clock.wallMicros() / 1000, QTimeZone::utc());
    const QDate d = t.date();
    const QTime h = t.time();
    return QStringLiteral("%1-%2-%3 %4:%5:%6 +0000")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(h.hour(), 2, 10, QLatin1Char('0'))
        .arg(h.minute(), 2, 10, QLatin1Char('0'))
        .arg(h.second(), 2, 10, QLatin1Char('0'));
}

QString ScrivExporter::esc(const QString &text)
{
    QString out = stripInvalidXml(text);
    // The ampersand has to go first, or those brought in by the other replacements would be
    // escaped a second time.
    out.replace(u'&', QLatin1String("&amp;"));
    out.replace(u'<', QLatin1String("&lt;"));
    out.replace(u'>', QLatin1String("&gt;"));
    out.replace(u'"', QLatin1String("&quot;"));
    return out;
}

// Red, green and blue as fractions of 255; the top byte, alpha, is ignored. 0xFFFF8000 gives
// "1.000000 0.501961 0.000000".
QString ScrivExporter::colour(quint32 argb)
{
    QStringList parts;
    for (const int shift : {16, 8, 0})
        parts.append(QString::number(double((argb >> shift) & 0xFF) / 255.0, 'f', 6));
    return parts.join(u' ');
}

// One line for each file, in list order: path, equals sign and SHA-1 in hexadecimal. There is no
// line feed after the last.
QString ScrivExporter::checksums(const QList<std::pair<QString, QByteArray>> &files)
{
    QStringList lines;
    lines.reserve(files.size());
    for (const auto &[path, bytes] : files)
        lines.append(path + u'=' + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
    return lines.join(u'\n');
}

// Works on a copy of the blank by pattern, so the blank must keep the elements searched for; a
// missing one throws unless its call marks it as optional. Names, keywords and the binder must
// arrive escaped.
QString ScrivExporter::fill(const QString &blank, const Fill &f)
{
    QString text = blank;
    // The value is captured by copy, because the returned function runs after the reference
    // parameter is gone.
    const auto constant = [](const QString &v) { return [v](const QRegularExpressionMatch &) { return v; }; };
    replaceFirst(text, QStringLiteral("Identifier=\"[^\"]*\""), constant(QStringLiteral("Identifier=\"%1\"").arg(f.identifier)));
    replaceFirst(text, QStringLiteral("ModID=\"[^\"]*\""), constant(QStringLiteral("ModID=\"%1\"").arg(f.modId)));
    // The leading space keeps the pattern out of longer attribute names. Binder items have a
    // Modified attribute too, and the new ones are not yet in the text here.
    replaceFirst(text, QStringLiteral(" Modified=\"[^\"]*\""), constant(QStringLiteral(" Modified=\"%1\"").arg(f.modified)));
    replaceFirst(text, QStringLiteral("Device=\"[^\"]*\""), constant(QStringLiteral("Device=\"Tolvi\"")));
    replaceFirst(text, QStringLiteral("<Binder>.*?</Binder>"),
                 constant(QStringLiteral("<Binder>\n") + f.binder + QStringLiteral("    </Binder>")));
    // The first line is the fixed entry with ID -1 for no choice; the project's own entries
    // follow, numbered from 0.
    const auto list = [](const QString &tag, const QString &first, const QStringList &lines) {
        QStringList all{QStringLiteral("<%1>").arg(tag), QStringLiteral("            ") + first};
        for (const QString &l : lines)
            all.append(QStringLiteral("            ") + l);
        all.append(QStringLiteral("        </%1>").arg(tag));
        return all.join(u'\n');
    };
    replaceFirst(text, QStringLiteral("<Labels>.*?</Labels>"),
                 constant(list(QStringLiteral("Labels"), QStringLiteral("<Label ID=\"-1\">No Label</Label>"), f.labelLines)));
    replaceFirst(text, QStringLiteral("<StatusItems>.*?</StatusItems>"),
                 constant(list(QStringLiteral("StatusItems"), QStringLiteral("<Status ID=\"-1\">No Status</Status>"),
                               f.statusLines)));
    const auto target = [](qint64 value) {
        // The two groups put the tags back with their attributes, so just the number between them
        // changes.
        return [value](const QRegularExpressionMatch &m) { return m.captured(1) + QString::number(value) + m.captured(2); };
    };
    replaceFirst(text, QStringLiteral("(<DraftTarget[^>]*>)\\d*(</DraftTarget>)"), target(f.projectTarget), false);
    replaceFirst(text, QStringLiteral("(<SessionTarget[^>]*>)\\d*(</SessionTarget>)"), target(f.sessionTarget), false);
    // With neither keywords nor a sheets folder the text is left alone, and the blank need not
    // have the place searched for.
    if (!f.keywords.isEmpty() || f.templateFolder) {
        QString lines;
        if (!f.keywords.isEmpty()) {
            lines += QStringLiteral("    <Keywords>\n");
            for (qsizetype i = 0; i < f.keywords.size(); ++i) {
                // The same numbering that PackageRun::keyword gave to the items.
                lines += QStringLiteral("        <Keyword ID=\"%1\">\n").arg(i);
                lines += QStringLiteral("            <Title>") + f.keywords[i] + QStringLiteral("</Title>\n");
                lines += QStringLiteral("            <Color>0.800000 0.800000 0.800000</Color>\n");
                lines += QStringLiteral("        </Keyword>\n");
            }
            lines += QStringLiteral("    </Keywords>\n");
        }
        if (f.templateFolder)
            lines += QStringLiteral("    <TemplateFolderUUID>") + *f.templateFolder + QStringLiteral("</TemplateFolderUUID>\n");
        // The match is put back behind the new elements, which therefore stand right before the
        // targets.
        replaceFirst(text, QStringLiteral("    <ProjectTargets"),
                     constant(lines + QStringLiteral("    <ProjectTargets")));
    }
    return text;
}

ScrivExportResult ScrivExporter::exportProject(const format::ProjectFolder &folder) const
{
    format::ProjectMeta meta = folder.readMeta();
    format::Structure structure = folder.readStructure();
    // Stays null for the other project types, which makes PackageRun write all texts as prose.
    const ScriptFormat *scriptFormat = nullptr;
    if (meta.type == format::ProjectType::Screenplay)
        scriptFormat = &screenplayFormat();
    else if (meta.type == format::ProjectType::StagePlay)
        scriptFormat = &m_stagePlay;
    // This flag, the type and the title are copied out now because the meta is moved into the run
    // below and must not be read after that.
    const bool stagePlay = meta.type == format::ProjectType::StagePlay;
    const format::ProjectType type = meta.type;
    const QString title = meta.title;

    PackageRun run(*this, folder, std::move(meta), std::move(structure), scriptFormat);
    // Has to come before run.files() is read, as the list is empty until this call.
    const QString scrivx = run.scrivx();

    ScrivExportResult result;
    result.packageName = packageName(title);
    // Takes off the six characters of ".scriv", so the project file has the package's name with
    // its own ending.
    result.files.append({result.packageName.chopped(6) + QStringLiteral(".scrivx"), text::encodeUtf8(scrivx)});
    result.files.append({QStringLiteral("Files/version.txt"), QByteArrayLiteral("23")});
    result.files.append({QStringLiteral("Files/styles.xml"), stylesXml()});
    for (const auto &[path, bytes] : run.files())
        result.files.append({QStringLiteral("Files/Data/") + path, bytes});
    // Covers the item files alone, with their paths as they were before the Files/Data prefix.
    result.files.append({QStringLiteral("Files/Data/docs.checksum"), text::encodeUtf8(checksums(run.files()))});
    result.files.append({QStringLiteral("Settings/recents.txt"), QByteArray()});
    result.files.append({QStringLiteral("Settings/templateinfo.xml"), templateInfoXml(type)});
    if (stagePlay)
        result.files.append({QStringLiteral("Settings/scriptformat.xml"), stagePlayUsXml()});
    return result;
}

} // namespace tolvi::exporting
