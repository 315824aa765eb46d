#pragma once

#include "common/json/json.h"
#include "format/projectmeta.h"
#include "format/run.h"
#include "format/structure.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>
#include <optional>

namespace tolvi::data {

// Inline namespace: rows.h has the table layer's row type of the same name in
// tolvi::data; this keeps the two apart at link time (one unit never needs both).
inline namespace changes {

enum class ChangesetSource { Ai, FindReplace };
enum class ChangeKind { TextEdit, InsertParagraphs, CodexUpdate, CodexEntry, LabelStatus, MindMapEdit };
enum class ChangeLocation { Manuscript, Notes, MindMap, Codex };
enum class CodexEntryOp { Create, Update, Delete };
enum class MindMapOp { Add };
// Where an added idea goes among its parent's children.
enum class MindMapPlace { Last, First, After };

// The wire name ("findReplace") and the text form ("ChangesetSource.findReplace").
QString wireName(ChangesetSource v);
QString wireName(ChangeKind v);
QString wireName(ChangeLocation v);
QString wireName(CodexEntryOp v);
QString wireName(MindMapOp v);
QString wireName(MindMapPlace v);
QString textForm(ChangesetSource v);
QString textForm(ChangeKind v);
QString textForm(ChangeLocation v);
QString textForm(CodexEntryOp v);
QString textForm(MindMapOp v);
// "Contents", "Notes", "Mind map", "Characters and places".
QString label(ChangeLocation v);

// What the descriptions read about the open project.
struct DescribeContext
{
    std::optional<format::Structure> structure;
    QMap<QString, QString> statusNames;   // status id -> name
    QString leafWord = QStringLiteral("document");

    static DescribeContext of(const format::Structure &structure, const format::ProjectMeta &meta);
    QString leaf() const;
    QString leaves(qsizetype n) const;
    std::optional<QString> titleOf(const QString &nodeId) const;
};

// One proposed change. Immutable; shared through ChangesetItemPtr.
class ChangesetItem
{
public:
    QString id;
    ChangeLocation location = ChangeLocation::Manuscript;
    QString title;
    QString reason;
    bool ai = false;

    virtual ~ChangesetItem() = default;
    virtual ChangeKind kind() const = 0;
    virtual QString describe(const DescribeContext &context = {}) const = 0;
    // The common keys, then the kind's payload, in the stored order.
    json::Object toJson() const;
    bool operator==(const ChangesetItem &other) const;

protected:
    virtual void addPayload(json::Object &out) const = 0;
    virtual bool samePayload(const ChangesetItem &other) const = 0;
};

using ChangesetItemPtr = std::shared_ptr<const ChangesetItem>;

class TextEditItem : public ChangesetItem
{
public:
    QString docId;
    QString path;
    QString para;
    QString expected;
    QList<format::Run> newRuns;

    QString newText() const;
    ChangeKind kind() const override { return ChangeKind::TextEdit; }
    QString describe(const DescribeContext &context = {}) const override;

protected:
    void addPayload(json::Object &out) const override;
    bool samePayload(const ChangesetItem &other) const override;
};

class InsertParagraphsItem : public ChangesetItem
{
public:
    QString docId;
    QString path;
    std::optional<QString> after;   // none: at the start of the document
    QStringList paragraphs;

    ChangeKind kind() const override { return ChangeKind::InsertParagraphs; }
    QString describe(const DescribeContext &context = {}) const override;

protected:
    void addPayload(json::Object &out) const override;
    bool samePayload(const ChangesetItem &other) const override;
};

class CodexUpdateItem : public ChangesetItem
{
public:
    QString entryId;   // without the "codex:" prefix
    QString text;
    QString expected;

    ChangeKind kind() const override { return ChangeKind::CodexUpdate; }
    QString describe(const DescribeContext &context = {}) const override;

protected:
    void addPayload(json::Object &out) const override;
    bool samePayload(const ChangesetItem &other) const override;
};

class CodexEntryItem : public ChangesetItem
{
public:
    CodexEntryOp op = CodexEntryOp::Create;
    QString entryId;
    std::optional<QString> entryKind;
    std::optional<QString> name;
    std::optional<QString> text;
    std::optional<QString> expected;

    ChangeKind kind() const override { return ChangeKind::CodexEntry; }
    QString describe(const DescribeContext &context = {}) const override;

protected:
    void addPayload(json::Object &out) const override;
    bool samePayload(const ChangesetItem &other) const override;
};

class LabelStatusItem : public ChangesetItem
{
public:
    QStringList docIds;
    std::optional<QString> label;
    std::optional<QString> status;   // a status id, or a status name in any case

    ChangeKind kind() const override { return ChangeKind::LabelStatus; }
    QString describe(const DescribeContext &context = {}) const override;

protected:
    void addPayload(json::Object &out) const override;
    bool samePayload(const ChangesetItem &other) const override;
};

// One idea an add proposes, with the sub-ideas nested under it.
struct MindMapIdea
{
    QString text;
    QList<MindMapIdea> children;

    json::Object toJson() const;
    // Written out: a defaulted one cannot compare the nested list of its own type.
    bool operator==(const MindMapIdea &other) const;
};

// An edit of the plan's mind map. Only adds exist: one new idea under
// `parentId`, placed last, first or right after the sibling `afterId`, with
// its nested sub-ideas. The applier refuses every such item: nothing in this
// system proposes one yet.
class MindMapEditItem : public ChangesetItem
{
public:
    MindMapEditItem() { location = ChangeLocation::MindMap; }

    MindMapOp op = MindMapOp::Add;
    QString parentId;
    QString text;
    MindMapPlace place = MindMapPlace::Last;
    std::optional<QString> afterId;   // the sibling, for MindMapPlace::After
    QList<MindMapIdea> children;

    ChangeKind kind() const override { return ChangeKind::MindMapEdit; }
    // "Add the idea “<text>” to the mind map".
    QString describe(const DescribeContext &context = {}) const override;

protected:
    void addPayload(json::Object &out) const override;
    bool samePayload(const ChangesetItem &other) const override;
};

struct Changeset
{
    QString id;
    ChangesetSource source = ChangesetSource::Ai;
    QString request;
    QString scope;
    QList<ChangesetItemPtr> items;
    bool incomplete = false;
    bool cutOff = false;

    json::Object toJson() const;
    // Items compare by value, not by pointer.
    bool operator==(const Changeset &other) const;
};

} // namespace changes
} // namespace tolvi::data
