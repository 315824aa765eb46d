#pragma once

#include "orderedtextmap.h"
#include "scrivitemfiles.h"
#include "spandocument.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <iterator>
#include <memory>
#include <optional>

namespace tolvi::scriv {

// How a package lays out its item files.
enum class ScrivLayout : unsigned char { Data, Docs, Mobile };

struct ScrivLayoutInfo
{
    ScrivLayout layout;
    QStringView name;
};

inline constexpr ScrivLayoutInfo scrivLayouts[] = {
    {ScrivLayout::Data, u"data"},
    {ScrivLayout::Docs, u"docs"},
    {ScrivLayout::Mobile, u"mobile"},
};
static_assert(std::size(scrivLayouts) == 1 + int(ScrivLayout::Mobile));

// A binder item's Type attribute as written ("" when absent); compared exactly.
struct ScrivItemType
{
    QString type;

    // "DraftFolder", "ResearchFolder", "TrashFolder", "Folder", "Text", "PDF",
    // "Image", "WebArchive", "Other".
    bool isKnown() const;
    // "PDF", "Image", "WebArchive", "Other".
    bool isAttachment() const;

    bool operator==(const ScrivItemType &) const = default;
};

// Components as written, nominally 0 to 1, not clamped.
struct ScrivColor
{
    double red = 0;
    double green = 0;
    double blue = 0;

    // Three decimal reals (an exponent allowed) split at white space; later
    // parts are ignored; absent when there are fewer than three or one fails.
    static std::optional<ScrivColor> parse(const std::optional<QString> &text);

    bool operator==(const ScrivColor &) const = default;
};

struct ScrivLabel
{
    qint64 id = 0;
    QString title;
    std::optional<ScrivColor> color;

    bool operator==(const ScrivLabel &) const = default;
};

// Label or status settings; a missing settings element reads as the empty one.
struct ScrivLabelSettings
{
    std::optional<QString> title;
    std::optional<qint64> defaultId;
    QList<ScrivLabel> items;

    bool operator==(const ScrivLabelSettings &) const = default;
};

struct ScrivKeyword
{
    QString id;
    QString title;
    std::optional<ScrivColor> color;
    QList<ScrivKeyword> children;

    bool operator==(const ScrivKeyword &) const = default;
};

struct ScrivMetaDataField
{
    QString id;

    bool operator==(const ScrivMetaDataField &) const = default;
};

struct ScrivTarget
{
    std::optional<qint64> value;
    std::optional<QString> type; // the Type attribute as written, such as "Words"

    bool operator==(const ScrivTarget &) const = default;
};

struct ScrivProjectTargets
{
    std::optional<ScrivTarget> draft;
    std::optional<ScrivTarget> session;

    bool operator==(const ScrivProjectTargets &) const = default;
};

class ScrivItem;
using ScrivItemPtr = std::shared_ptr<const ScrivItem>;

// One BinderItem, read leniently: a missing, empty or malformed value is
// absent. Immutable; children are shared, never copied.
class ScrivItem
{
public:
    // The BinderItem element; it keeps the whole parsed document alive.
    std::shared_ptr<const SpanElement> element;
    ScrivItemType type;
    std::optional<QString> uuid;        // UUID attribute as written
    std::optional<QString> idAttribute; // ID attribute as written
    std::optional<QString> title;       // Title text, untrimmed
    std::optional<QString> created;
    std::optional<QString> modified;
    std::optional<bool> includeInCompile;
    std::optional<qint64> labelId;
    std::optional<qint64> statusId;
    std::optional<QString> icon;
    std::optional<QString> fileExtension;
    std::optional<QString> sectionType;
    QStringList keywords; // trimmed references, empty ones kept
    OrderedTextMap customMetadata;
    std::optional<ScrivTarget> target;
    QList<ScrivItemPtr> children;
    // Found when the package is opened; absent straight from the parser.
    std::optional<ScrivItemFiles> files;
    std::optional<QString> synopsis; // decoded, untrimmed

    // A copy with the files, synopsis and children replaced.
    ScrivItemPtr withFiles(std::optional<ScrivItemFiles> files, std::optional<QString> synopsis,
                           QList<ScrivItemPtr> children) const;

    // The item's key throughout the import: uuid, else "ID:" + idAttribute
    // ("ID:null" when both are absent).
    QString id() const;
    // TextSettings / TextMode, trimmed and lower-cased, is "script".
    bool isScript() const;
    // DefaultChildTemplateUUID trimmed when not empty, else "ID:" +
    // DefaultChildTemplateID trimmed when not empty, else absent.
    std::optional<QString> defaultChildTemplateId() const;
    // Child elements of the item whose names the reader does not know.
    QList<const SpanElement *> unknownElements() const;
    // Child elements of the first MetaData whose names the reader does not know.
    QList<const SpanElement *> unknownMetaData() const;
};

// One entry of the flattened binder.
struct ScrivItemAt
{
    ScrivItemPtr item;
};

enum class ScrivxProblem : unsigned char { MalformedXml, NoBinder, NotAScrivenerProject };

struct ScrivxProblemInfo
{
    ScrivxProblem problem;
    QStringView name;
};

inline constexpr ScrivxProblemInfo scrivxProblems[] = {
    {ScrivxProblem::MalformedXml, u"malformedXml"},
    {ScrivxProblem::NoBinder, u"noBinder"},
    {ScrivxProblem::NotAScrivenerProject, u"notAScrivenerProject"},
};
static_assert(std::size(scrivxProblems) == 1 + int(ScrivxProblem::NotAScrivenerProject));

// The binder file could not be read as a project.
class ScrivxException : public std::exception
{
public:
    ScrivxException(ScrivxProblem problem, QString message);

    ScrivxProblem problem() const { return m_problem; }
    const QString &message() const { return m_message; }
    // "ScrivxException(" + problem name + "): " + message
    QString toString() const;
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    ScrivxProblem m_problem;
    QString m_message;
    QByteArray m_utf8;
};

// The read-only model of a binder file. It keeps the document it was read
// from, so that later readers can look at further values and list unknown
// XML. The cached views (flattened, _byId, keywordById) are filled on first
// use on the caller's thread without locking; a copy starts with empty caches.
class ScrivProject
{
public:
    struct Fields
    {
        std::shared_ptr<const SpanDocument> document;
        std::shared_ptr<const SpanDocument> stubDocument; // the .scrivx of a mobile stub
        QString binderPath;
        ScrivLayout layout = ScrivLayout::Data;
        QList<ScrivItemPtr> items;
        ScrivLabelSettings labels;
        ScrivLabelSettings statuses;
        QList<ScrivKeyword> keywords;
        QList<ScrivMetaDataField> customFields;
        std::optional<ScrivProjectTargets> targets;
        OrderedTextMap properties;
        std::optional<QString> versionText; // trimmed Files/version.txt
    };

    explicit ScrivProject(Fields fields);
    ScrivProject(const ScrivProject &other);
    ScrivProject &operator=(const ScrivProject &other);

    const Fields &fields() const { return m_fields; }
    const SpanDocument &document() const { return *m_fields.document; }
    const std::shared_ptr<const SpanDocument> &stubDocument() const { return m_fields.stubDocument; }
    const QString &binderPath() const { return m_fields.binderPath; }
    ScrivLayout layout() const { return m_fields.layout; }
    const QList<ScrivItemPtr> &items() const { return m_fields.items; }
    const ScrivLabelSettings &labels() const { return m_fields.labels; }
    const ScrivLabelSettings &statuses() const { return m_fields.statuses; }
    const QList<ScrivKeyword> &keywords() const { return m_fields.keywords; }
    const QList<ScrivMetaDataField> &customFields() const { return m_fields.customFields; }
    const std::optional<ScrivProjectTargets> &targets() const { return m_fields.targets; }
    const OrderedTextMap &properties() const { return m_fields.properties; }
    const std::optional<QString> &versionText() const { return m_fields.versionText; }

    // Every item in pre-order, a new list on each call.
    QList<ScrivItemPtr> allItems() const;
    // Pre-order, computed once.
    const QList<ScrivItemAt> &flattened() const;
    // Upper-cased item id to item; of two items with one id, the first in
    // pre-order wins. Computed once.
    const QHash<QString, ScrivItemAt> &_byId() const;
    // Every keyword at any depth by id; a later one replaces an earlier one.
    const QHash<QString, ScrivKeyword> &keywordById() const;
    // The title of each of the item's keyword references, in order; a
    // reference with no keyword, or whose keyword has an empty title, gives
    // the reference itself.
    QStringList keywordTitlesOf(const ScrivItem &item) const;

    // Root attributes as written.
    std::optional<QString> identifier() const;
    std::optional<QString> creator() const;
    std::optional<QString> modified() const;
    std::optional<QString> fileFormatVersion() const;
    // 2 when Version starts with "1.", else 3.
    int scrivenerGeneration() const;
    // The root's TemplateFolderUUID, trimmed.
    std::optional<QString> templateFolderUuid() const;

    // The first top-level item of exactly that type.
    ScrivItemPtr _rootOfType(const ScrivItemType &type) const;
    ScrivItemPtr draftFolder() const;
    ScrivItemPtr researchFolder() const;
    ScrivItemPtr trashFolder() const;

    // The root's attributes and child elements that the reader does not know,
    // in source order.
    QList<SpanAttribute> unknownAttributes() const;
    QList<const SpanElement *> unknownElements() const;

private:
    Fields m_fields;
    mutable std::optional<QList<ScrivItemAt>> m_flattened;
    mutable std::optional<QHash<QString, ScrivItemAt>> m_byId;
    mutable std::optional<QHash<QString, ScrivKeyword>> m_keywordById;
};

} // namespace tolvi::scriv
