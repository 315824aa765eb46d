/*
 * Gives sets of proposed changes their JSON form, their equality and the sentences that describe
 * them to the user. Changeset walks its items; each item writes or compares the shared fields in
 * ChangesetItem and leaves the rest to its kind through addPayload and samePayload. Enum values
 * become text through tables indexed by their number. The describe methods take a DescribeContext,
 * which supplies status names, document titles and the project's word for a document.
 */
#include "changeset.h"

#include "typeprofile.h"

#include <algorithm>
#include <iterator>

namespace tolvi::data {
// Being inline, its names can be used directly as members of tolvi::data.
inline namespace changes {

namespace {

QString q(const QString &x)
{
    return QStringLiteral("\u201C") + x + QStringLiteral("\u201D");
}

// Each table is indexed by the enum's numeric value, so its order must be the order of the
// enumerators. These spellings go into the JSON, so changing one changes the stored form.
const QStringView sourceNames[] = {u"ai", u"findReplace"};
const QStringView kindNames[] = {u"textEdit", u"insertParagraphs", u"codexUpdate", u"codexEntry", u"labelStatus",
                                 u"mindMapEdit"};
const QStringView locationNames[] = {u"manuscript", u"notes", u"mindMap", u"codex"};
// Wording for the user, kept apart from the wire names above so that it can change without
// touching the JSON.
const char *const locationLabels[] = {"Contents", "Notes", "Mind map", "Characters and places"};
const QStringView opNames[] = {u"create", u"update", u"delete"};
const QStringView mindMapOpNames[] = {u"add"};
const QStringView placeNames[] = {u"last", u"first", u"after"};
// Each check ties a table's length to the last enumerator: FindReplace is 1, so two names are
// needed. Only the length is compared, not the order. When an enumerator is appended, name the new
// last one here, or the table can be indexed past its end.
static_assert(std::size(sourceNames) == 1 + int(ChangesetSource::FindReplace));
static_assert(std::size(kindNames) == 1 + int(ChangeKind::MindMapEdit));
static_assert(std::size(locationNames) == 1 + int(ChangeLocation::Codex));
static_assert(std::size(locationLabels) == std::size(locationNames));
static_assert(std::size(opNames) == 1 + int(CodexEntryOp::Delete));
static_assert(std::size(mindMapOpNames) == 1 + int(MindMapOp::Add));
static_assert(std::size(placeNames) == 1 + int(MindMapPlace::After));

// An absent value is written as null, so the key is still there. CodexEntryItem does it
// differently and leaves the key out.
json::Value optionalText(const std::optional<QString> &v)
{
    return v ? json::Value(*v) : json::Value(nullptr);
}

json::Array textArray(const QStringList &list)
{
    json::Array out;
    for (const QString &s : list)
        out.append(s);
    return out;
}

} // namespace

QString wireName(ChangesetSource v) { return sourceNames[int(v)].toString(); }
QString wireName(ChangeKind v) { return kindNames[int(v)].toString(); }
QString wireName(ChangeLocation v) { return locationNames[int(v)].toString(); }
QString wireName(CodexEntryOp v) { return opNames[int(v)].toString(); }
QString wireName(MindMapOp v) { return mindMapOpNames[int(v)].toString(); }
QString wireName(MindMapPlace v) { return placeNames[int(v)].toString(); }
// The type name, a dot and the wire name: the ChangeKind with value 0 gives "ChangeKind.textEdit".
QString textForm(ChangesetSource v) { return QStringLiteral("ChangesetSource.") + wireName(v); }
QString textForm(ChangeKind v) { return QStringLiteral("ChangeKind.") + wireName(v); }
QString textForm(ChangeLocation v) { return QStringLiteral("ChangeLocation.") + wireName(v); }
QString textForm(CodexEntryOp v) { return QStringLiteral("CodexEntryOp.") + wireName(v); }
QString textForm(MindMapOp v) { return QStringLiteral("MindMapOp.") + wireName(v); }
QString label(ChangeLocation v) { return QString::fromUtf8(locationLabels[int(v)]); }

DescribeContext DescribeContext::of(const format::Structure &structure, const format::ProjectMeta &meta)
{
    DescribeContext c;
    c.structure = structure;
    // Keyed by id because items carry status ids, while their sentences show the names.
    for (const format::StatusDef &s : meta.statuses)
        c.statusNames.insert(s.id, s.name);
    c.leafWord = TypeProfile::of(meta.type).leafWord;
    return c;
}

QString DescribeContext::leaf() const
{
    return leafWord.toLower();
}

// Only exactly one takes the singular, so zero reads as a plural. The plural is a plain "s" on the
// lower-cased leaf word.
QString DescribeContext::leaves(qsizetype n) const
{
    return n == 1 ? leaf() : leaf() + u's';
}

// No structure and no such node give the same answer, so a caller needs just one fallback title.
std::optional<QString> DescribeContext::titleOf(const QString &nodeId) const
{
    if (!structure)
        return std::nullopt;
    const std::optional<format::BinderNode> node = structure->find(nodeId);
    if (!node)
        return std::nullopt;
    return node->title;
}

json::Object ChangesetItem::toJson() const
{
    json::Object out;
    out.insert(QStringLiteral("kind"), wireName(kind()));
    out.insert(QStringLiteral("id"), id);
    out.insert(QStringLiteral("location"), wireName(location));
    out.insert(QStringLiteral("title"), title);
    out.insert(QStringLiteral("reason"), reason);
    // Written only when true; a missing key means false. The payload shares this object, so its
    // keys must differ from the ones above, which is why an entry's kind is stored as "entryKind".
    if (ai)
        out.insert(QStringLiteral("ai"), true);
    addPayload(out);
    return out;
}

// The kinds are compared first and && stops at the first difference, so samePayload is reached
// only for two items of the same kind. Its casts depend on that.
bool ChangesetItem::operator==(const ChangesetItem &other) const
{
    return kind() == other.kind() && id == other.id && location == other.location && title == other.title
        && reason == other.reason && ai == other.ai && samePayload(other);
}

// Joins the runs with nothing between them and drops bold and italic.
QString TextEditItem::newText() const
{
    QString out;
    for (const format::Run &r : newRuns)
        out += r.text;
    return out;
}

QString TextEditItem::describe(const DescribeContext &) const
{
    return QStringLiteral("Edit ") + q(title);
}

// The runs are stored one by one to keep their formatting. A flag appears only when set: an italic
// run "no" has "t" and "i" but no "b".
void TextEditItem::addPayload(json::Object &out) const
{
    out.insert(QStringLiteral("docId"), docId);
    out.insert(QStringLiteral("path"), path);
    out.insert(QStringLiteral("para"), para);
    out.insert(QStringLiteral("expected"), expected);
    json::Array runs;
    for (const format::Run &r : newRuns) {
        json::Object o;
        o.insert(QStringLiteral("t"), r.text);
        if (r.italic)
            o.insert(QStringLiteral("i"), true);
        if (r.bold)
            o.insert(QStringLiteral("b"), true);
        runs.append(std::move(o));
    }
    out.insert(QStringLiteral("new"), std::move(runs));
}

// The static_cast is unchecked and holds only because operator== has already matched the kinds; do
// not call this with an item of another kind.
bool TextEditItem::samePayload(const ChangesetItem &other) const
{
    const auto &o = static_cast<const TextEditItem &>(other);
    return docId == o.docId && path == o.path && para == o.para && expected == o.expected && newRuns == o.newRuns;
}

// The count picks the noun: 1 gives "Add 1 paragraph to", while 0 or 3 gives "paragraphs".
QString InsertParagraphsItem::describe(const DescribeContext &) const
{
    const qsizetype n = paragraphs.size();
    return QStringLiteral("Add ") + QString::number(n) + QStringView(n == 1 ? u" paragraph" : u" paragraphs").toString()
        + QStringLiteral(" to ") + q(title);
}

void InsertParagraphsItem::addPayload(json::Object &out) const
{
    out.insert(QStringLiteral("docId"), docId);
    out.insert(QStringLiteral("path"), path);
    // Null when the item names no paragraph to follow.
    out.insert(QStringLiteral("after"), optionalText(after));
    out.insert(QStringLiteral("paragraphs"), textArray(paragraphs));
}

bool InsertParagraphsItem::samePayload(const ChangesetItem &other) const
{
    const auto &o = static_cast<const InsertParagraphsItem &>(other);
    return docId == o.docId && path == o.path && after == o.after && paragraphs == o.paragraphs;
}

QString CodexUpdateItem::describe(const DescribeContext &) const
{
    return QStringLiteral("Rewrite the description of ") + q(title);
}

void CodexUpdateItem::addPayload(json::Object &out) const
{
    out.insert(QStringLiteral("entryId"), entryId);
    out.insert(QStringLiteral("text"), text);
    out.insert(QStringLiteral("expected"), expected);
}

bool CodexUpdateItem::samePayload(const ChangesetItem &other) const
{
    const auto &o = static_cast<const CodexUpdateItem &>(other);
    return entryId == o.entryId && text == o.text && expected == o.expected;
}

// For an entry titled Ann, an update with the name Anna and a new text reads “Ann”: rename to
// “Anna”; a new description. A name equal to the title is not reported as a rename. Without an
// entry kind, the create and delete sentences say "entry".
QString CodexEntryItem::describe(const DescribeContext &) const
{
    const QString word = entryKind.value_or(QStringLiteral("entry"));
    switch (op) {
    case CodexEntryOp::Delete:
        return QStringLiteral("Delete the ") + word + u' ' + q(title);
    case CodexEntryOp::Update: {
        QStringList parts;
        if (name && *name != title)
            parts << QStringLiteral("rename to ") + q(*name);
        if (text)
            parts << QStringLiteral("a new description");
        return q(title) + QStringLiteral(": ") + parts.join(QStringLiteral("; "));
    }
    // Create leaves the switch for the return at the end, which also gives the function a result
    // on every path.
    case CodexEntryOp::Create:
        break;
    }
    return QStringLiteral("New ") + word + u' ' + q(name.value_or(title));
}

void CodexEntryItem::addPayload(json::Object &out) const
{
    out.insert(QStringLiteral("op"), wireName(op));
    out.insert(QStringLiteral("entryId"), entryId);
    if (entryKind)
        out.insert(QStringLiteral("entryKind"), *entryKind);
    if (name)
        out.insert(QStringLiteral("name"), *name);
    if (text)
        out.insert(QStringLiteral("text"), *text);
    if (expected)
        out.insert(QStringLiteral("expected"), *expected);
}

bool CodexEntryItem::samePayload(const ChangesetItem &other) const
{
    const auto &o = static_cast<const CodexEntryItem &>(other);
    return op == o.op && entryId == o.entryId && entryKind == o.entryKind && name == o.name && text == o.text
        && expected == o.expected;
}

// With one document the sentence names it, as in Status → Done on “Arrival”; with three it counts
// them, as in Status → Done on 3 scenes, if the leaf word is Scene.
QString LabelStatusItem::describe(const DescribeContext &context) const
{
    // Producers always set a status; without one the part names no status.
    QString part = QStringLiteral("status \u2192 ");
    // A status id the project does not define is shown as the id itself.
    if (status)
        part += context.statusNames.value(*status, *status);
    // The text starts with a fixed word, so there is always a first character to change.
    part[0] = part[0].toUpper();
    QString target;
    // The binder's current title is preferred; the title stored in the item serves when the node
    // cannot be found.
    if (docIds.size() == 1)
        target = q(context.titleOf(docIds.first()).value_or(title));
    else
        target = QString::number(docIds.size()) + u' ' + context.leaves(docIds.size());
    return part + QStringLiteral(" on ") + target;
}

void LabelStatusItem::addPayload(json::Object &out) const
{
    out.insert(QStringLiteral("docIds"), textArray(docIds));
    out.insert(QStringLiteral("label"), optionalText(label));
    out.insert(QStringLiteral("status"), optionalText(status));
}

bool LabelStatusItem::samePayload(const ChangesetItem &other) const
{
    const auto &o = static_cast<const LabelStatusItem &>(other);
    // Lists are compared in order, so the same documents in another order make a different item.
    return docIds == o.docIds && label == o.label && status == o.status;
}

// Recurses through the children. An idea without any still writes an empty array, which is also
// where the recursion ends.
json::Object MindMapIdea::toJson() const
{
    json::Object out;
    out.insert(QStringLiteral("text"), text);
    json::Array list;
    for (const MindMapIdea &child : children)
        list.append(child.toJson());
    out.insert(QStringLiteral("children"), std::move(list));
    return out;
}

// The form of std::equal with both ends returns false for lists of different length instead of
// reading past the shorter one. Each pair of children comes back to this operator, so whole
// subtrees are compared.
bool MindMapIdea::operator==(const MindMapIdea &other) const
{
    return text == other.text && std::equal(children.begin(), children.end(), other.children.begin(), other.children.end());
}

// Names only the top idea; its children are not mentioned.
QString MindMapEditItem::describe(const DescribeContext &) const
{
    return QStringLiteral("Add the idea ") + q(text) + QStringLiteral(" to the mind map");
}

void MindMapEditItem::addPayload(json::Object &out) const
{
    out.insert(QStringLiteral("op"), wireName(op));
    out.insert(QStringLiteral("parentId"), parentId);
    out.insert(QStringLiteral("text"), text);
    out.insert(QStringLiteral("place"), wireName(place));
    // The key is "after", though the member is afterId; null when no sibling is named.
    out.insert(QStringLiteral("after"), optionalText(afterId));
    json::Array list;
    for (const MindMapIdea &child : children)
        list.append(child.toJson());
    out.insert(QStringLiteral("children"), std::move(list));
}

bool MindMapEditItem::samePayload(const ChangesetItem &other) const
{
    const auto &o = static_cast<const MindMapEditItem &>(other);
    return op == o.op && parentId == o.parentId && text == o.text && place == o.place && afterId == o.afterId
        && children == o.children;
}

// The items keep their order, and each pointer is followed without a check, so the list must not
// hold null. The two flags at the end are written only when true.
json::Object Changeset::toJson() const
{
    json::Object out;
    out.insert(QStringLiteral("id"), id);
    out.insert(QStringLiteral("source"), wireName(source));
    out.insert(QStringLiteral("request"), request);
    out.insert(QStringLiteral("scope"), scope);
    json::Array list;
    for (const ChangesetItemPtr &item : items)
        list.append(item->toJson());
    out.insert(QStringLiteral("items"), std::move(list));
    if (incomplete)
        out.insert(QStringLiteral("incomplete"), true);
    if (cutOff)
        out.insert(QStringLiteral("cutOff"), true);
    return out;
}

bool Changeset::operator==(const Changeset &other) const
{
    // The sizes are compared here so that the loop below can use one index for both lists.
    if (id != other.id || source != other.source || request != other.request || scope != other.scope
        || incomplete != other.incomplete || cutOff != other.cutOff || items.size() != other.items.size())
        return false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Compares the items themselves, not the pointers, so two changesets built separately can
        // be equal.
        if (!(*items[i] == *other.items[i]))
            return false;
    }
    return true;
}

} // namespace changes
} // namespace tolvi::data
