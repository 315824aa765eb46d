/*
 * Turns the bytes of a DOCX into a list of imported documents. The zip is opened first, its
 * relationships name the main part, and the styles are read from the folder of that part, before
 * any paragraph is judged, because headings and run formatting depend on them. Each XML part
 * becomes a flat tree of nodes addressed by index, and the body's paragraphs are then taken in
 * document order and handed one by one to an ImportBuilder. A main part that cannot be read or
 * parsed ends the import with DocxFormatError, while missing or malformed relationships or styles
 * XML only means falling back to defaults.
 */
#include "docximporter.h"

#include "common/text/ecmaregex.h"
#include "common/text/utf8.h"
#include "common/text/whitespace.h"
#include "export_p.h"
#include "exporttext.h"

#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <zip.h>

#include <memory>
#include <optional>
#include <vector>

namespace tolvi::exporting {

namespace {

// Elements are matched by this URI and never by prefix, so a file may bind it to a prefix other
// than "w".
constexpr QStringView wNs = u"http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// --- zip -------------------------------------------------------------------

struct ZipCloser
{
    // Closes without writing anything back; the archive is only ever opened for reading.
    void operator()(zip_t *z) const { zip_discard(z); }
};

// Why one part could not be inflated; the caller says which error it is.
struct PartError
{
    QString reason;
};

// An open archive over the caller's bytes. They are not copied, so the QByteArray must outlive the
// Package.
class Package
{
public:
    Package(const QByteArray &bytes, const DocxLimits &limits) : m_limits(limits)
    {
        // libzip opens zero bytes as an empty archive; to the writer it is no zip.
        if (bytes.isEmpty())
            throw DocxFormatError(QStringLiteral("Not a DOCX (zip) file: the file is empty"));
        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer, which stays the property of the QByteArray.
        zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
        if (!source)
            fail(&error);
        zip_t *z = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        if (!z) {
            // A failed open leaves the source with us, so it must be freed here; after a
            // successful open the archive owns it.
            zip_source_free(source);
            fail(&error);
        }
        // Owned before the entry count is checked, so that the throw below still closes the
        // archive.
        m_zip.reset(z);
        const zip_int64_t count = zip_get_num_entries(z, 0);
        if (count > m_limits.maxEntries)
            throw DocxFormatError(QStringLiteral("Not a DOCX (zip) file: it holds %1 entries, more than a Word "
                                                 "document ever has.")
                                      .arg(count));
    }

    bool has(const QString &name) const { return index(name) >= 0; }

    // The inflated bytes, read in pieces so that a size the directory lies
    // about cannot make us allocate or inflate more than the cap.
    // The same, with a part error as "Not a DOCX (zip) file: …".
    std::optional<QByteArray> readPart(const QString &name) const
    {
        try {
            return read(name);
        } catch (const PartError &e) {
            throw DocxFormatError(QStringLiteral("Not a DOCX (zip) file: ") + e.reason);
        }
    }

    // Gives nullopt only when the archive has no such entry; an entry that is there but broken
    // throws PartError. Callers rely on the difference to choose between a default and an error.
    std::optional<QByteArray> read(const QString &name) const
    {
        const zip_int64_t at = index(name);
        if (at < 0)
            return std::nullopt;
        zip_file_t *file = zip_fopen_index(m_zip.get(), zip_uint64_t(at), 0);
        if (!file)
            throw PartError{QStringLiteral("%1 cannot be opened (%2)")
                                .arg(name, QString::fromUtf8(zip_strerror(m_zip.get())))};
        QByteArray out;
        char buffer[65536];
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
            if (n < 0) {
                // The message belongs to the open file, so it is copied before the file is closed.
                const QString why = QString::fromUtf8(zip_file_strerror(file));
                zip_fclose(file);
                throw PartError{QStringLiteral("%1 cannot be inflated (%2)").arg(name, why)};
            }
            if (n == 0)
                break;
            // Checked before appending, so `out` never grows past the cap. With a cap of 1,048,576
            // bytes and 1,000,000 already held, a piece of 65,536 would make 1,065,536 and throws.
            // A part of exactly the cap is accepted.
            if (out.size() + n > m_limits.maxEntryBytes) {
                zip_fclose(file);
                throw PartError{QStringLiteral("%1 inflates to more than %2 MB, which no Word document needs")
                                    .arg(name)
                                    .arg(m_limits.maxEntryBytes / (1024 * 1024))};
            }
            out.append(buffer, qsizetype(n));
        }
        zip_fclose(file);
        return out;
    }

private:
    [[noreturn]] static void fail(zip_error_t *error)
    {
        // Copied first, because zip_error_fini releases the text the error may hold.
        const QString why = QString::fromUtf8(zip_error_strerror(error));
        zip_error_fini(error);
        throw DocxFormatError(QStringLiteral("Not a DOCX (zip) file: ") + why);
    }

    zip_int64_t index(const QString &name) const
    {
        // Gives -1 when there is no such entry. The flags do not ask to ignore case, so the name
        // must match in case too.
        return zip_name_locate(m_zip.get(), name.toUtf8().constData(), ZIP_FL_ENC_GUESS);
    }

    std::unique_ptr<zip_t, ZipCloser> m_zip;
    DocxLimits m_limits;
};

// --- XML tree --------------------------------------------------------------

struct Attr
{
    // Empty for an attribute without a prefix: in XML a default namespace does not apply to
    // attributes.
    QString ns;
    QString local;
    QString value;
};

// Elements and text nodes in one flat list; text nodes have an empty local name.
struct Node
{
    QString ns;
    QString local;
    QString text;
    std::vector<Attr> attrs;
    std::vector<int> children;
    // Links are indexes into Tree::nodes and not pointers, since the vector moves its nodes as it
    // grows. Only the document node keeps -1.
    int parent = -1;
};

struct Tree
{
    std::vector<Node> nodes;   // nodes[0] is a synthetic document node

    // Accepts -1, as child, attr and wVal do, so lookups can be chained without a check at each
    // step: a missing pPr makes the outlineLvl under it missing as well.
    bool isW(int e, QStringView local) const
    {
        return e >= 0 && nodes[e].local == local && nodes[e].ns == wNs;
    }
    // The first match among the direct children, or -1; deeper descendants are not searched.
    int child(int e, QStringView local) const
    {
        if (e < 0)
            return -1;
        for (int c : nodes[e].children) {
            if (isW(c, local))
                return c;
        }
        return -1;
    }
    std::optional<QString> attr(int e, QStringView ns, QStringView local) const
    {
        if (e < 0)
            return std::nullopt;
        for (const Attr &a : nodes[e].attrs) {
            if (a.local == local && a.ns == ns)
                return a.value;
        }
        return std::nullopt;
    }
    // Gives nullopt both for a missing element and for one without a val attribute; where the two
    // mean different things, as in toggle, the caller must test the index itself.
    std::optional<QString> wVal(int e) const { return attr(e, wNs, u"val"); }
    // All text below a node in document order. Unlike the lookups above, it needs a valid index.
    QString innerText(int e) const
    {
        QString out;
        // Children go on the stack in reverse so that the first is popped first: for a and b, b is
        // pushed, then a, and a comes off first.
        std::vector<int> stack(nodes[e].children.rbegin(), nodes[e].children.rend());
        while (!stack.empty()) {
            const int n = stack.back();
            stack.pop_back();
            if (nodes[n].local.isEmpty())
                out += nodes[n].text;
            else
                stack.insert(stack.end(), nodes[n].children.rbegin(), nodes[n].children.rend());
        }
        return out;
    }
};

// Parses without ever expanding an entity of the file: a DTD is refused
// before anything it declares could be used, and an undeclared entity is
// an error of the reader itself. Gives the error text, or nothing on success.
std::optional<QString> parseXml(const QString &textIn, Tree &tree)
{
    QStringView textView = textIn;
    if (textView.startsWith(QChar(0xFEFF)))
        textView = textView.mid(1);
    QXmlStreamReader reader(textView.toString());
    reader.setNamespaceProcessing(true);
    tree.nodes.clear();
    // The document node is there before reading starts, so `current` always has a node to attach
    // to, and the root element's end leads back to 0.
    tree.nodes.emplace_back();
    int current = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return QStringLiteral("a document type declaration is not allowed (line %1)").arg(reader.lineNumber());
        case QXmlStreamReader::EntityReference:
            return QStringLiteral("the entity “%1” is not allowed (line %2)")
                .arg(reader.name().toString())
                .arg(reader.lineNumber());
        case QXmlStreamReader::StartElement: {
            Node node;
            node.ns = reader.namespaceUri().toString();
            node.local = reader.name().toString();
            for (const QXmlStreamAttribute &a : reader.attributes())
                node.attrs.push_back({a.namespaceUri().toString(), a.name().toString(), a.value().toString()});
            node.parent = current;
            const int id = int(tree.nodes.size());
            // The new node is stored before its parent is looked up again by index, as push_back
            // may move every node and leave an earlier reference dangling.
            tree.nodes.push_back(std::move(node));
            tree.nodes[current].children.push_back(id);
            current = id;
            break;
        }
        case QXmlStreamReader::EndElement:
            current = tree.nodes[current].parent;
            break;
        // White space between elements is stored too. It does not reach the result, because
        // readRun takes text only from inside "t" elements. Text reported in several pieces
        // becomes several nodes, which innerText joins again.
        case QXmlStreamReader::Characters: {
            Node node;
            node.text = reader.text().toString();
            node.parent = current;
            const int id = int(tree.nodes.size());
            tree.nodes.push_back(std::move(node));
            tree.nodes[current].children.push_back(id);
            break;
        }
        default:
            break;
        }
    }
    // The tree may be half filled at this point, so callers must not use it after an error.
    if (reader.hasError())
        return QStringLiteral("%1 (line %2, column %3)")
            .arg(reader.errorString())
            .arg(reader.lineNumber())
            .arg(reader.columnNumber());
    return std::nullopt;
}

// A relationships or styles part must be UTF-8; bad bytes end the import.
QString decodePart(const QString &name, const QByteArray &bytes)
{
    qsizetype at = -1;
    const std::optional<QString> t = text::decodeUtf8Strict(bytes, &at);
    if (!t)
        throw DocxFormatError(QStringLiteral("The part %1 of this DOCX is not valid UTF-8 (byte %2); save the "
                                             "document again from Word or LibreOffice and import it once more.")
                                  .arg(name)
                                  .arg(at));
    return *t;
}

// --- styles ------------------------------------------------------------------

struct StyleInfo
{
    QString name;
    std::optional<QString> basedOn;
    // As stored in the file, counted from 0, where 9 means body text; headingLevel turns it into a
    // level counted from 1.
    std::optional<int> outlineLevel;
    // Empty means the style does not say, which is not the same as false: readRun then goes by the
    // style's name.
    std::optional<bool> italic;
    std::optional<bool> bold;
};

using StyleTable = QHash<QString, StyleInfo>;

// Reads an on/off property. A missing element gives nullopt, an element without a value is on, and
// "0", "false", "off" or "none" in any case is off; any other value counts as on.
std::optional<bool> toggle(const Tree &t, int e)
{
    if (e < 0)
        return std::nullopt;
    const QString v = t.wVal(e).value_or(QString()).toLower();
    return !(v == u"0" || v == u"false" || v == u"off" || v == u"none");
}

// Gives nullopt for a missing value, and also for one that is no number or does not fit an int, so
// a bad number is treated as not given.
std::optional<int> intValue(const std::optional<QString> &v)
{
    if (!v)
        return std::nullopt;
    bool ok = false;
    const int n = text::trim(*v).toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

// A missing part or malformed XML gives an empty table, and headings are then still found by style
// id, such as "Heading1". Bytes that are not UTF-8 do throw, from decodePart. If an id occurs
// twice, the later style replaces the earlier one.
StyleTable readStyles(const std::optional<QByteArray> &part, const QString &name)
{
    StyleTable table;
    if (!part)
        return table;
    Tree t;
    if (parseXml(decodePart(name, *part), t))
        return table;
    for (int e = 1; e < int(t.nodes.size()); ++e) {
        if (!t.isW(e, u"style"))
            continue;
        const std::optional<QString> id = t.attr(e, wNs, u"styleId");
        if (!id)
            continue;
        StyleInfo info;
        info.name = t.wVal(t.child(e, u"name")).value_or(*id);
        info.basedOn = t.wVal(t.child(e, u"basedOn"));
        info.outlineLevel = intValue(t.wVal(t.child(t.child(e, u"pPr"), u"outlineLvl")));
        const int rPr = t.child(e, u"rPr");
        info.italic = toggle(t, t.child(rPr, u"i"));
        info.bold = toggle(t, t.child(rPr, u"b"));
        table.insert(*id, info);
    }
    return table;
}

QString mainDocumentPath(const Package &package)
{
    const QString fallback = QStringLiteral("word/document.xml");
    const std::optional<QByteArray> rels = package.readPart(QStringLiteral("_rels/.rels"));
    if (!rels)
        return fallback;
    Tree t;
    if (parseXml(decodePart(QStringLiteral("_rels/.rels"), *rels), t))
        return fallback;
    for (int e = 1; e < int(t.nodes.size()); ++e) {
        if (t.nodes[e].local != u"Relationship")
            continue;
        const std::optional<QString> type = t.attr(e, {}, u"Type");
        const std::optional<QString> target = t.attr(e, {}, u"Target");
        // Only the end of the type is compared. Entry names in the zip have no leading slash, so
        // "/word/document.xml" becomes "word/document.xml".
        if (type && target && type->endsWith(u"/officeDocument"))
            return target->startsWith(u'/') ? target->mid(1) : *target;
    }
    return fallback;
}

// The heading level counted from 1, or nullopt for body text. The paragraph's own outline level
// comes first, then its style, then the styles that one is based on, nearest first.
std::optional<int> headingLevel(const Tree &t, const std::optional<QString> &styleId, int pPr,
                                const StyleTable &styles)
{
    static const QRegularExpression headingId = text::ecmaRegex(u"^heading\\s*(\\d)$", u"i");
    // An outline level of 0 gives 1. One of 9 or more returns at once, so it makes the paragraph
    // body text even when its style is a heading.
    if (const std::optional<int> v = intValue(t.wVal(t.child(pPr, u"outlineLvl"))))
        return *v >= 9 ? std::nullopt : std::optional<int>(*v + 1);
    std::optional<QString> id = styleId;
    // The limit of eight styles also ends a chain in which styles are based on each other in a
    // circle.
    for (int step = 0; step < 8 && id; ++step) {
        const auto found = styles.constFind(*id);
        const QString name = found != styles.cend() ? found->name : *id;
        if (id->toLower() == u"title" || name.toLower() == u"title")
            return 1;
        // The id is tried before the name. In a localised document the id may be "berschrift1"
        // while the name is still "heading 1", which gives 1.
        QRegularExpressionMatch m = headingId.match(*id);
        if (!m.hasMatch())
            m = headingId.match(name);
        if (m.hasMatch())
            return m.captured(1).toInt();
        // A style missing from the table was judged by its id alone, and there is no base style to
        // go on to.
        if (found == styles.cend())
            break;
        if (found->outlineLevel)
            return *found->outlineLevel >= 9 ? std::nullopt : std::optional<int>(*found->outlineLevel + 1);
        id = found->basedOn;
    }
    return std::nullopt;
}

std::optional<ExportRun> readRun(const Tree &t, int r, const StyleTable &styles)
{
    const int rPr = t.child(r, u"rPr");
    bool italic = false;
    bool bold = false;
    if (const std::optional<QString> rStyle = t.wVal(t.child(rPr, u"rStyle"))) {
        const auto found = styles.constFind(*rStyle);
        const QString name = (found != styles.cend() ? found->name : *rStyle).toLower();
        // What the style states wins; its name decides only when it states nothing or is not in
        // the table.
        italic = found != styles.cend() && found->italic ? *found->italic : name == u"emphasis";
        bold = found != styles.cend() && found->bold ? *found->bold : name == u"strong";
    }
    // Formatting on the run itself overrides its character style, in both directions: a "Strong"
    // run with b set to "0" is not bold.
    if (const std::optional<bool> i = toggle(t, t.child(rPr, u"i")))
        italic = *i;
    if (const std::optional<bool> b = toggle(t, t.child(rPr, u"b")))
        bold = *b;

    QString out;
    // Children not named here add no text; among them is delText, which holds the text of tracked
    // deletions.
    for (int c : t.nodes[r].children) {
        if (t.nodes[c].ns != wNs)
            continue;
        const QString &local = t.nodes[c].local;
        if (local == u"t") {
            out += t.innerText(c);
        } else if (local == u"tab") {
            out += u'\t';
        } else if (local == u"br") {
            const std::optional<QString> type = t.attr(c, wNs, u"type");
            // A page or column break is not a line break in the text and adds nothing.
            if (!type || *type == u"textWrapping")
                out += u'\n';
        } else if (local == u"cr") {
            out += u'\n';
        } else if (local == u"noBreakHyphen") {
            out += u'-';
        }
    }
    if (out.isEmpty())
        return std::nullopt;
    return ExportRun{out, italic, bold};
}

// The containers whose runs belong to the paragraph. "del" and "moveFrom" are not among them, so
// deleted text stays out and moved text is taken only at its new place.
bool isWalkedInto(QStringView local)
{
    return local == u"hyperlink" || local == u"ins" || local == u"smartTag" || local == u"sdt"
        || local == u"sdtContent" || local == u"fldSimple" || local == u"customXml" || local == u"moveTo";
}

// Depth-first with an explicit stack: hostile files nest containers deeply.
QList<ExportRun> paragraphRuns(const Tree &t, int p, const StyleTable &styles)
{
    QList<ExportRun> runs;
    std::vector<int> stack(t.nodes[p].children.rbegin(), t.nodes[p].children.rend());
    while (!stack.empty()) {
        const int e = stack.back();
        stack.pop_back();
        if (t.nodes[e].ns != wNs)
            continue;
        if (t.nodes[e].local == u"r") {
            if (std::optional<ExportRun> run = readRun(t, e, styles))
                runs.append(*run);
        } else if (isWalkedInto(t.nodes[e].local)) {
            stack.insert(stack.end(), t.nodes[e].children.rbegin(), t.nodes[e].children.rend());
        }
    }
    return runs;
}

// Maps a paragraph style id, matched exactly, to its kind of script element; nullopt for any other
// style.
std::optional<ScriptElementKind> scriptStyle(QStringView id)
{
    static const QHash<QString, ScriptElementKind> kinds = {
        {u"TolviSceneHeading"_qs, ScriptElementKind::SceneHeading},
        {u"TolviAction"_qs, ScriptElementKind::Action},
        {u"TolviCharacter"_qs, ScriptElementKind::Character},
        {u"TolviDialogue"_qs, ScriptElementKind::Dialogue},
        {u"TolviParenthetical"_qs, ScriptElementKind::Parenthetical},
        {u"TolviTransition"_qs, ScriptElementKind::Transition},
        {u"TolviShot"_qs, ScriptElementKind::Shot},
        {u"TolviActHeading"_qs, ScriptElementKind::ActHeading},
    };
    const auto found = kinds.constFind(id.toString());
    return found != kinds.cend() ? std::optional(*found) : std::nullopt;
}

// Adds at most one block or starts a document for one paragraph. The order of the tests matters:
// explicit styles come first, then headings, then text that looks like a scene break, and what is
// left is an ordinary paragraph.
void classify(const Tree &t, int p, const StyleTable &styles, ImportBuilder &builder)
{
    const int pPr = t.child(p, u"pPr");
    const std::optional<QString> styleId = t.wVal(t.child(pPr, u"pStyle"));
    if (styleId && (*styleId == u"TolviTitle" || *styleId == u"TolviByline" || *styleId == u"TolviWordCount"))
        return;
    const QList<ExportRun> runs = normalizeRuns(paragraphRuns(t, p, styles));
    QString joined;
    for (const ExportRun &run : runs)
        joined += run.text;
    const QString trimmed = text::trim(joined);

    // Tested before the check for empty text, since the style alone marks the break and the
    // paragraph may hold nothing. A break with no block before it is dropped.
    if (styleId && *styleId == u"TolviSceneBreak") {
        if (!builder.blocks.isEmpty())
            builder.blocks.append(SceneBreakBlock{});
        return;
    }
    if (const std::optional<ScriptElementKind> kind = styleId ? scriptStyle(*styleId) : std::nullopt) {
        if (trimmed.isEmpty())
            return;
        QString value = trimmed;
        // The block is stored without its brackets: "(quietly)" has 9 characters, and the 7 from
        // index 1 give "quietly".
        if (*kind == ScriptElementKind::Parenthetical && value.startsWith(u'(') && value.endsWith(u')'))
            value = text::trim(QStringView(value).mid(1, value.size() - 2));
        builder.blocks.append(ScriptBlock{*kind, value});
        return;
    }
    if (trimmed.isEmpty())
        return;
    if (const std::optional<int> level = headingLevel(t, styleId, pPr, styles)) {
        // Levels 1 and 2 start a new document; deeper ones become headings inside it, so 3 gives
        // 1, 4 gives 2, and 5 and beyond give 3.
        if (*level > 2)
            builder.blocks.append(HeadingBlock{qBound(1, *level - 2, 3), trimmed});
        else
            builder.startDocument(trimmed, *level);
        return;
    }
    if (detail::matches(detail::sceneBreakLine(), trimmed)) {
        if (!builder.blocks.isEmpty())
            builder.blocks.append(SceneBreakBlock{});
        return;
    }
    // Only ordinary paragraphs keep their runs with italic and bold; headings and script elements
    // take the joined, trimmed text.
    builder.blocks.append(ParagraphBlock{runs});
}

} // namespace

QList<ImportedDocument> importDocx(const QByteArray &bytes, const QString &fallbackTitle, const DocxLimits &limits)
{
    const Package package(bytes, limits);
    const QString mainPath = mainDocumentPath(package);
    if (!package.has(mainPath))
        throw DocxFormatError(QStringLiteral("DOCX has no main document part (") + mainPath + u')');
    const qsizetype slash = mainPath.lastIndexOf(u'/');
    // For "word/document.xml" the slash is at 4 and left(5) gives "word/". Without a slash,
    // lastIndexOf gives -1 and left(0) is empty, so the styles are looked for at the top of the
    // archive.
    const QString stylesPath = mainPath.left(slash + 1) + QStringLiteral("styles.xml");
    const StyleTable styles = readStyles(package.readPart(stylesPath), stylesPath);

    std::optional<QByteArray> main;
    try {
        // Uses read and not readPart, so that a main part that fails to inflate is reported as a
        // malformed document.xml rather than as a bad zip.
        main = package.read(mainPath);
    } catch (const PartError &e) {
        throw DocxFormatError(QStringLiteral("Malformed document.xml: ") + e.reason);
    }
    qsizetype badByte = -1;
    const std::optional<QString> xml = text::decodeUtf8Strict(main.value_or(QByteArray()), &badByte);
    if (!xml)
        throw DocxFormatError(
            QStringLiteral("Malformed document.xml: the text is not valid UTF-8 (byte %1)").arg(badByte));
    Tree tree;
    if (const std::optional<QString> error = parseXml(*xml, tree))
        throw DocxFormatError(QStringLiteral("Malformed document.xml: ") + *error);

    ImportBuilder builder(fallbackTitle);
    // Pre-order over the whole tree; a paragraph inside a paragraph (a text
    // box) is skipped, so paragraphs are not descended into for others.
    std::vector<int> stack(tree.nodes[0].children.rbegin(), tree.nodes[0].children.rend());
    while (!stack.empty()) {
        const int e = stack.back();
        stack.pop_back();
        if (tree.isW(e, u"p")) {
            classify(tree, e, styles, builder);
            continue;
        }
        // Everything that is not a paragraph is opened, whatever its name, so paragraphs in tables
        // and other containers are found in reading order.
        const std::vector<int> &children = tree.nodes[e].children;
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return builder.build();
}

} // namespace tolvi::exporting
