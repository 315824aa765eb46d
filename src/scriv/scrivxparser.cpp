/*
 * Turns a parsed binder tree into the project model. parseDocument makes the span tree from text,
 * and parse then checks the root and the Binder, builds items through Reader and reads labels,
 * statuses, keywords, targets and properties with the free helpers. Those helpers take a possibly
 * null element or absent text and answer with an absent or empty value, so optional sections need
 * no checks at the call. Items point into the tree instead of copying it, so they share ownership
 * of the document.
 */
#include "scrivxparser.h"

#include "common/text/whitespace.h"

namespace tolvi::scriv {

namespace {

// Absent stays absent, but an element that is present and blank gives an empty string.
std::optional<QString> trimmed(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return text::trim(*text);
}

// Trimmed "Yes" or "No"; case matters.
std::optional<bool> readBool(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString t = text::trim(*text);
    if (t == u"Yes")
        return true;
    if (t == u"No")
        return false;
    // Other spellings, such as "yes" or an empty element, count as not stated, which callers can
    // tell apart from "No".
    return std::nullopt;
}

// A decimal whole number with an optional sign that fits 64 bits.
std::optional<qint64> readInt(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString t = text::trim(*text);
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    // Stops an empty text or a lone sign here, which also makes reading t[0] below valid.
    if (i == t.size())
        return std::nullopt;
    // Checks the digits before converting because the plus sign is cut off later: "+-5" would
    // otherwise reach the conversion as "-5" and be accepted.
    for (qsizetype j = i; j < t.size(); ++j) {
        if (t[j] < u'0' || t[j] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // "+12" is converted as "12", while a minus stays in place. A number past the 64-bit range,
    // such as 9223372036854775808, clears ok and reads as absent.
    const qint64 value = (t[0] == u'+' ? t.mid(1) : t).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Lets a caller loop over the children of a section that may be missing; a null element gives no
// rounds.
QList<const SpanElement *> childrenOf(const SpanElement *e, QStringView name)
{
    return e ? e->childrenNamed(name) : QList<const SpanElement *>();
}

// An element that exists gives a target even when its number is unreadable; the number alone is
// then absent.
std::optional<ScrivTarget> readTarget(const SpanElement *e)
{
    if (!e)
        return std::nullopt;
    return ScrivTarget{readInt(e->text()), e->attr(u"Type")};
}

// Builds items that share ownership of the document. It holds a reference to the caller's
// shared_ptr, not a copy, so that pointer must outlive the reader and must not be moved from
// before the last call to item.
class Reader
{
public:
    explicit Reader(const std::shared_ptr<const SpanDocument> &document) : m_document(document) {}

    // Children first, so the whole subtree is built before the item.
    ScrivItemPtr item(const SpanElement &e) const
    {
        auto out = std::make_shared<ScrivItem>();
        // The aliasing constructor: the pointer addresses this element but counts as an owner of
        // the document, so one surviving item keeps the whole tree alive.
        out->element = std::shared_ptr<const SpanElement>(m_document, &e);
        out->type = ScrivItemType{e.attr(u"Type").value_or(QString())};
        out->uuid = e.attr(u"UUID");
        out->idAttribute = e.attr(u"ID");
        out->created = e.attr(u"Created");
        out->modified = e.attr(u"Modified");
        out->title = e.childText(u"Title");
        if (const SpanElement *meta = e.child(u"MetaData")) {
            out->includeInCompile = readBool(meta->childText(u"IncludeInCompile"));
            out->labelId = readInt(meta->childText(u"LabelID"));
            out->statusId = readInt(meta->childText(u"StatusID"));
            out->icon = trimmed(meta->childText(u"IconFileName"));
            out->fileExtension = trimmed(meta->childText(u"FileExtension"));
            out->sectionType = trimmed(meta->childText(u"SectionType"));
            if (const SpanElement *custom = meta->child(u"CustomMetaData")) {
                for (const SpanElement *m : custom->childrenNamed(u"MetaDataItem")) {
                    const std::optional<QString> field = m->childText(u"FieldID");
                    // A value without a field id has no key to be stored under; a field without a
                    // value is stored as empty text.
                    if (!field)
                        continue;
                    out->customMetadata.set(text::trim(*field), m->childText(u"Value").value_or(QString()));
                }
            }
        }
        if (const SpanElement *keywords = e.child(u"Keywords")) {
            for (const SpanElement *k : keywords->elements()) {
                // Either element name is accepted, and the texts are kept in document order,
                // repeats included.
                if (k->name() == u"KeywordID" || k->name() == u"Keyword")
                    out->keywords.append(text::trim(k->text()));
            }
        }
        if (const SpanElement *settings = e.child(u"TextSettings"))
            out->target = readTarget(settings->child(u"Target"));
        if (const SpanElement *children = e.child(u"Children")) {
            // One call per nested BinderItem, so the recursion is bounded by the depth limit that
            // the XML parser puts on the tree.
            for (const SpanElement *c : children->childrenNamed(u"BinderItem"))
                out->children.append(item(*c));
        }
        return out;
    }

private:
    const std::shared_ptr<const SpanDocument> &m_document;
};

// Serves labels and statuses alike, since the two differ in element names only. The name of the
// default's element is derived from itemName: "Label" gives DefaultLabelID, "Status" gives
// DefaultStatusID.
ScrivLabelSettings readLabels(const SpanElement *e, QStringView list, QStringView itemName)
{
    if (!e)
        return {};
    ScrivLabelSettings out;
    out.title = e->childText(u"Title");
    out.defaultId = readInt(e->childText(QStringLiteral("Default") + itemName.toString() + QStringLiteral("ID")));
    if (const SpanElement *l = e->child(list)) {
        for (const SpanElement *label : l->childrenNamed(itemName)) {
            const std::optional<qint64> id = readInt(label->attr(u"ID"));
            // An entry without a readable number is dropped; the others keep their order.
            if (!id)
                continue;
            out.items.append({*id, label->text(), ScrivColor::parse(label->attr(u"Color"))});
        }
    }
    return out;
}

// Calls itself on each keyword's Children element; a null element ends the recursion with an empty
// list.
QList<ScrivKeyword> readKeywords(const SpanElement *e)
{
    QList<ScrivKeyword> out;
    if (!e)
        return out;
    for (const SpanElement *k : e->childrenNamed(u"Keyword")) {
        const std::optional<QString> title = k->childText(u"Title");
        ScrivKeyword keyword;
        // Without an ID attribute the title stands in as the id, and without a title the id is
        // empty.
        keyword.id = k->attr(u"ID").value_or(title.value_or(QString()));
        keyword.title = title.value_or(QString());
        keyword.color = ScrivColor::parse(k->childText(u"Color"));
        keyword.children = readKeywords(k->child(u"Children"));
        out.append(std::move(keyword));
    }
    return out;
}

} // namespace

std::shared_ptr<const SpanDocument> ScrivxParser::parseDocument(QStringView text)
{
    try {
        return std::make_shared<const SpanDocument>(SpanDocument::parse(text));
    } catch (const SpanXmlException &e) {
        throw ScrivxException(ScrivxProblem::MalformedXml, e.toString());
    }
}

bool ScrivxParser::isMobileStub(const SpanDocument &document)
{
    // A missing attribute is an empty optional, which never equals a string, so it gives false.
    return document.root().attr(u"MobileStub") == QStringLiteral("Yes");
}

// The root name is checked before the Binder, so a foreign XML file is reported as not being a
// project, not as lacking a binder.
ScrivProject ScrivxParser::parse(std::shared_ptr<const SpanDocument> document, const QString &binderPath,
                                 ScrivLayout layout, std::shared_ptr<const SpanDocument> stubDocument,
                                 std::optional<QString> versionText)
{
    const SpanElement &root = document->root();
    if (root.name() != u"ScrivenerProject")
        throw ScrivxException(ScrivxProblem::NotAScrivenerProject,
                              QStringLiteral("Root element is <%1>, not <ScrivenerProject>").arg(root.name()));
    const SpanElement *binder = root.child(u"Binder");
    if (!binder)
        throw ScrivxException(ScrivxProblem::NoBinder, QStringLiteral("No <Binder> element"));

    ScrivProject::Fields f;
    const Reader reader(document);
    for (const SpanElement *e : binder->childrenNamed(u"BinderItem"))
        f.items.append(reader.item(*e));
    f.labels = readLabels(root.child(u"LabelSettings"), u"Labels", u"Label");
    f.statuses = readLabels(root.child(u"StatusSettings"), u"StatusItems", u"Status");
    f.keywords = readKeywords(root.child(u"Keywords"));
    for (const SpanElement *field : childrenOf(root.child(u"CustomMetaDataSettings"), u"MetaDataField"))
        f.customFields.append({field->attr(u"ID").value_or(QString())});
    // An existing ProjectTargets element sets the field even if both targets inside it are absent.
    if (const SpanElement *targets = root.child(u"ProjectTargets"))
        f.targets = ScrivProjectTargets{readTarget(targets->child(u"DraftTarget")),
                                        readTarget(targets->child(u"SessionTarget"))};
    if (const SpanElement *properties = root.child(u"ProjectProperties")) {
        for (const SpanElement *p : properties->elements())
            f.properties.set(p->name(), p->text());
    }
    // Must stay after the last reader.item call: the reader refers to this very variable, which is
    // null once moved from. The elements themselves stay valid, as the tree is now held by f.
    f.document = std::move(document);
    f.stubDocument = std::move(stubDocument);
    f.binderPath = binderPath;
    f.layout = layout;
    f.versionText = std::move(versionText);
    return ScrivProject(std::move(f));
}

} // namespace tolvi::scriv
