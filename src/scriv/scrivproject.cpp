/*
 * Answers questions about a parsed Scrivener binder: its items, keywords, root attributes and the
 * XML names the reader does not recognise. A project holds its parsed values in one Fields object
 * and derives three lookup views from them on first use; the id lookup is built from the flattened
 * item list, while the keyword lookup walks its own tree. Items are not edited in place:
 * withFiles() makes a changed copy, and a project with other items starts with no cached views.
 * Text, colours and unknown elements are read from the parsed document, so the pointers returned
 * for unknown XML are valid while that document lives.
 */
#include "scrivproject.h"

#include "common/text/whitespace.h"

#include <QRegularExpression>

#include <algorithm>

namespace tolvi::scriv {

namespace {

bool oneOf(const QString &text, std::initializer_list<QStringView> names)
{
    return std::any_of(names.begin(), names.end(), [&](QStringView n) { return text == n; });
}

// The pointers stay owned by the element's tree and keep its order. A null element gives an empty
// list, which lets unknownMetaData() pass on the result of a lookup that found no MetaData.
QList<const SpanElement *> childrenNotIn(const SpanElement *element, std::initializer_list<QStringView> known)
{
    QList<const SpanElement *> out;
    if (!element)
        return out;
    for (const SpanElement *e : element->elements()) {
        if (!oneOf(e->name(), known))
            out.append(e);
    }
    return out;
}

std::optional<QString> rootAttr(const ScrivProject &p, QStringView name)
{
    return p.document().root().attr(name);
}

} // namespace

// The copy shares the XML element with the original, which stays unchanged. All three values are
// replaced, not merged: passing nullopt clears the files or synopsis, and an empty list drops the
// children.
ScrivItemPtr ScrivItem::withFiles(std::optional<ScrivItemFiles> newFiles, std::optional<QString> newSynopsis,
                                  QList<ScrivItemPtr> newChildren) const
{
    auto out = std::make_shared<ScrivItem>(*this);
    out->files = std::move(newFiles);
    out->synopsis = std::move(newSynopsis);
    out->children = std::move(newChildren);
    return out;
}

// The comparison is case-sensitive, so "folder" is not known although "Folder" is.
bool ScrivItemType::isKnown() const
{
    return oneOf(type, {u"DraftFolder", u"ResearchFolder", u"TrashFolder", u"Folder", u"Text", u"PDF", u"Image",
                        u"WebArchive", u"Other"});
}

bool ScrivItemType::isAttachment() const
{
    return oneOf(type, {u"PDF", u"Image", u"WebArchive", u"Other"});
}

// "0.5 1 .25 x" gives red 0.5, green 1 and blue 0.25, because the scan stops after three parts and
// never looks at "x". "0.5 x 1" is absent, since a bad part among the first three rejects the
// whole colour.
std::optional<ScrivColor> ScrivColor::parse(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    static const QRegularExpression real(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    double parts[3];
    int found = 0;
    const QString trimmed = text::trim(*text);
    qsizetype i = 0;
    const qsizetype n = trimmed.size();
    while (i < n && found < 3) {
        while (i < n && text::isTrimSpace(trimmed[i].unicode()))
            ++i;
        const qsizetype from = i;
        while (i < n && !text::isTrimSpace(trimmed[i].unicode()))
            ++i;
        if (i == from)
            break;
        const QString part = trimmed.mid(from, i - from);
        bool ok = false;
        const double value = part.toDouble(&ok);
        if (!real.match(part).hasMatch() || !ok)
            return std::nullopt;
        // The loop condition found < 3 keeps this index inside the array.
        parts[found++] = value;
    }
    if (found < 3)
        return std::nullopt;
    return ScrivColor{parts[0], parts[1], parts[2]};
}

// An item with no uuid and an idAttribute of "12" has the key "ID:12". defaultChildTemplateId()
// builds its fallback in the same form, so the two can be matched.
QString ScrivItem::id() const
{
    if (uuid)
        return *uuid;
    return QStringLiteral("ID:") + (idAttribute ? *idAttribute : QStringLiteral("null"));
}

// The element must be set, as it is used without a check. A missing TextSettings or TextMode
// counts as not a script.
bool ScrivItem::isScript() const
{
    const SpanElement *settings = element->child(u"TextSettings");
    if (!settings)
        return false;
    const std::optional<QString> mode = settings->childText(u"TextMode");
    return mode && text::trim(*mode).toLower() == u"script";
}

// A UUID element that is blank after trimming does not end the search; the older-style numeric
// form is still tried.
std::optional<QString> ScrivItem::defaultChildTemplateId() const
{
    if (const std::optional<QString> uuid = element->childText(u"DefaultChildTemplateUUID")) {
        if (QString t = text::trim(*uuid); !t.isEmpty())
            return t;
    }
    if (const std::optional<QString> id = element->childText(u"DefaultChildTemplateID")) {
        if (QString t = text::trim(*id); !t.isEmpty())
            return QStringLiteral("ID:") + t;
    }
    return std::nullopt;
}

QList<const SpanElement *> ScrivItem::unknownElements() const
{
    return childrenNotIn(element.get(),
                         {u"Title", u"MetaData", u"TextSettings", u"Keywords", u"Bookmarks", u"CorkboardAndOutliner",
                          u"MediaSettings", u"Children", u"DefaultChildTemplateID", u"DefaultChildTemplateUUID",
                          u"GroupMode", u"References", u"BinderSeparator"});
}

QList<const SpanElement *> ScrivItem::unknownMetaData() const
{
    return childrenNotIn(element->child(u"MetaData"),
                         {u"CompileAsIs", u"CustomMetaData", u"FileExtension", u"IconFileName",
                          u"IgnoresTitlePrefixAndSuffix", u"IncludeInCompile", u"IndexCardImageFileExtension",
                          u"LabelID", u"NotesTextSelection", u"PageBreakBefore", u"SectionType", u"ShowSynopsisImage",
                          u"StatusID"});
}

// The message bytes are built from toString(), which reads the two members before them, so m_utf8
// must stay declared last. Keeping the bytes in the object lets what() return a pointer that lives
// as long as the exception.
ScrivxException::ScrivxException(ScrivxProblem problem, QString message)
    : m_problem(problem), m_message(std::move(message)), m_utf8(toString().toUtf8())
{
}

QString ScrivxException::toString() const
{
    // The enum value is the table index, so both must list the problems in the same order; the
    // static_assert checks just the size. NoBinder with the message "x" gives
    // "ScrivxException(noBinder): x".
    return QStringLiteral("ScrivxException(") + scrivxProblems[int(m_problem)].name.toString() + QStringLiteral("): ") + m_message;
}

ScrivProject::ScrivProject(Fields fields) : m_fields(std::move(fields)) {}

// The caches are not copied: a copy made to carry other items must not answer
// from the old ones.
ScrivProject::ScrivProject(const ScrivProject &other) : m_fields(other.m_fields) {}

// The cached views are dropped because they describe the old fields. References taken earlier from
// flattened(), _byId() or keywordById() on this object do not survive the assignment.
ScrivProject &ScrivProject::operator=(const ScrivProject &other)
{
    if (this != &other) {
        m_fields = other.m_fields;
        m_flattened.reset();
        m_byId.reset();
        m_keywordById.reset();
    }
    return *this;
}

QList<ScrivItemPtr> ScrivProject::allItems() const
{
    QList<ScrivItemPtr> out;
    for (const ScrivItemAt &at : flattened())
        out.append(at.item);
    return out;
}

const QList<ScrivItemAt> &ScrivProject::flattened() const
{
    if (!m_flattened) {
        QList<ScrivItemAt> out;
        // Children pushed in reverse, so that they come off in file order.
        std::vector<ScrivItemPtr> stack(m_fields.items.rbegin(), m_fields.items.rend());
        // For roots A and D, where A holds B and C, the stack starts as D, A. Taking A pushes C,
        // then B, so the result is A, B, C, D. Depth is limited by memory, not by the call stack.
        while (!stack.empty()) {
            ScrivItemPtr item = std::move(stack.back());
            stack.pop_back();
            for (auto it = item->children.rbegin(); it != item->children.rend(); ++it)
                stack.push_back(*it);
            // The item is moved away here, so its children must be pushed before this line.
            out.append({std::move(item)});
        }
        m_flattened = std::move(out);
    }
    return *m_flattened;
}

const QHash<QString, ScrivItemAt> &ScrivProject::_byId() const
{
    if (!m_byId) {
        QHash<QString, ScrivItemAt> out;
        const QList<ScrivItemAt> &all = flattened();
        // insert() replaces an existing entry, so walking backwards leaves the first item in
        // pre-order as the winner. Keys are upper-cased, so a caller must upper-case the id it
        // looks up, and ids differing just in case share one entry.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            out.insert(it->item->id().toUpper(), *it);
        m_byId = std::move(out);
    }
    return *m_byId;
}

const QHash<QString, ScrivKeyword> &ScrivProject::keywordById() const
{
    if (!m_keywordById) {
        QHash<QString, ScrivKeyword> out;
        // The pointers refer into m_fields.keywords, which this const method leaves alone while it
        // walks. Visiting in pre-order and overwriting makes the last keyword with a given id win,
        // the opposite of _byId().
        std::vector<const ScrivKeyword *> stack;
        for (auto it = m_fields.keywords.rbegin(); it != m_fields.keywords.rend(); ++it)
            stack.push_back(&*it);
        while (!stack.empty()) {
            const ScrivKeyword *k = stack.back();
            stack.pop_back();
            out.insert(k->id, *k);
            for (auto it = k->children.rbegin(); it != k->children.rend(); ++it)
                stack.push_back(&*it);
        }
        m_keywordById = std::move(out);
    }
    return *m_keywordById;
}

// The result has one entry per reference, so positions match item.keywords and duplicates stay.
// Ids are matched exactly, with no change of case.
QStringList ScrivProject::keywordTitlesOf(const ScrivItem &item) const
{
    const QHash<QString, ScrivKeyword> &byId = keywordById();
    QStringList out;
    for (const QString &ref : item.keywords) {
        const auto it = byId.constFind(ref);
        out.append(it == byId.constEnd() || it->title.isEmpty() ? ref : it->title);
    }
    return out;
}

std::optional<QString> ScrivProject::identifier() const { return rootAttr(*this, u"Identifier"); }
std::optional<QString> ScrivProject::creator() const { return rootAttr(*this, u"Creator"); }
std::optional<QString> ScrivProject::modified() const { return rootAttr(*this, u"Modified"); }
std::optional<QString> ScrivProject::fileFormatVersion() const { return rootAttr(*this, u"Version"); }

// The dot matters: "1.0" gives 2, but "10.0" gives 3. A missing Version reads as empty text and
// also gives 3.
int ScrivProject::scrivenerGeneration() const
{
    return fileFormatVersion().value_or(QString()).startsWith(u"1.") ? 2 : 3;
}

// A blank element yields a present but empty string; absent means that there is no such element.
std::optional<QString> ScrivProject::templateFolderUuid() const
{
    const std::optional<QString> text = document().root().childText(u"TemplateFolderUUID");
    if (!text)
        return std::nullopt;
    return text::trim(*text);
}

// Looks at top-level items alone, so a folder of this type nested deeper is not found. Callers
// must be ready for a null result.
ScrivItemPtr ScrivProject::_rootOfType(const ScrivItemType &type) const
{
    for (const ScrivItemPtr &item : m_fields.items) {
        if (item->type == type)
            return item;
    }
    return nullptr;
}

ScrivItemPtr ScrivProject::draftFolder() const { return _rootOfType({QStringLiteral("DraftFolder")}); }
ScrivItemPtr ScrivProject::researchFolder() const { return _rootOfType({QStringLiteral("ResearchFolder")}); }
ScrivItemPtr ScrivProject::trashFolder() const { return _rootOfType({QStringLiteral("TrashFolder")}); }

QList<SpanAttribute> ScrivProject::unknownAttributes() const
{
    QList<SpanAttribute> out;
    for (const SpanAttribute &a : document().root().attributes()) {
        if (!oneOf(a.name, {u"Author", u"Checksums", u"Creator", u"Device", u"Identifier", u"MobileStub", u"ModID",
                            u"Modified", u"Template", u"Version"}))
            out.append(a);
    }
    return out;
}

// A name added to this list disappears from the report of unknown XML, whether or not its content
// is read elsewhere.
QList<const SpanElement *> ScrivProject::unknownElements() const
{
    return childrenNotIn(&document().root(),
                         {u"Binder", u"LabelSettings", u"StatusSettings", u"Keywords", u"CustomMetaDataSettings",
                          u"ProjectTargets", u"ProjectProperties", u"TemplateFolderUUID", u"AutoCompleteList",
                          u"BackupSettings", u"BookmarksFolderUUID", u"Collections", u"ExternalSyncMap", u"Favorites",
                          u"FullScreenBackdrop", u"PrintSettings", u"ProjectBookmarks", u"RecentWritingHistory",
                          u"SectionTypes", u"TemplateFolderID", u"UserProjectData"});
}

} // namespace tolvi::scriv
