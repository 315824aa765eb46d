#pragma once

#include "format/bindernode.h"
#include "format/codexentry.h"
#include "format/documenttext.h"
#include "format/plannoteref.h"
#include "format/projecttype.h"
#include "common/json/json.h"
#include "scriv/importwording.h"
#include "scriv/scrivpackage.h"
#include "scriv/scrivrtfconverter.h"

#include <QCoroTask>
#include <QHash>
#include <QMap>
#include <QSet>

#include <functional>
#include <optional>
#include <memory>

namespace tolvi::scriv {

// Which root folder's children are being converted.
enum class ScrivArea : unsigned char { Draft, Research, Trash };

// The working state of one import: Scrivener binder items converted one by one
// into binder nodes, each text, codex entry and plan note handed on as soon
// as it is made (so that no more than one converted document is held at a
// time), the sidecar's item entries, progress and the report's notes.
class ScrivItemRun
{
public:
    using Progress = std::function<void(int done, int total)>;
    // Where a converted text goes: its project-relative path, the text, the
    // title of the node it belongs to and the package file it came from.
    using TextSink = std::function<void(const QString &path, const format::DocumentText &text, const QString &title,
                                        const std::optional<QString> &source)>;

    ScrivItemRun(std::shared_ptr<const ScrivPackage> package, format::ProjectType type, Progress progress);

    std::shared_ptr<const ScrivPackage> package;
    format::ProjectType projectType;
    Progress progress;
    int total = 0;
    int done = 0;
    QHash<qint64, QString> labelIds;
    QHash<qint64, QString> statusIds;
    TextSink onText;
    // Where a binder text goes as it is converted, so that it is never held
    // whole: its path, its paragraphs, the title of its node (asked once
    // they have all come: an untitled item takes its first line), the
    // package file; with `always`, a text of no paragraph is written too.
    // Gives whether it was written. Without it the text goes whole to
    // `onText`.
    using TextEachSink = std::function<bool(const QString &path, const ParagraphSource &paragraphs,
                                            const std::function<QString()> &title,
                                            const std::optional<QString> &source, bool always)>;
    TextEachSink onTextEach;
    QHash<QString, QString> nodeIds;                 // item key to node id
    // Where each codex entry and each plan note goes as soon as it is made,
    // as texts go to `onText`.
    std::function<void(const format::CodexEntry &entry)> onCodexEntry;
    std::function<void(const format::PlanNoteRef &ref, const format::DocumentText &body)> onPlanNote;
    QList<format::PlanNoteRef> planNoteRefs;          // every plan note made, first first
    QList<std::optional<quint32>> codexColors;        // of every codex entry made, first first
    int characters = 0, places = 0;                   // codex entries made of each kind
    QList<std::pair<QString, json::Object>> items; // item key to sidecar entry, first appearance first
    QHash<QString, qsizetype> itemAt;              // item key to its place in `items`
    QSet<QString> placeholderIds;
    QHash<QString, qint64> placeholderWords; // words of the text beside a picture or a file, by node id
    QSet<QString> usedIds;
    QList<ImportNote> researchFiles, skipped, oddParagraphs, unreadable, images, moved;
    int notesCarried = 0;
    int documentNotes = 0;
    int objectsLeftOut = 0;
    int snapshotsNotImported = 0;

    QString newNodeId();
    // Hands a text for `path` on to `onText`.
    void stage(const QString &path, const format::DocumentText &text, const QString &title,
               const std::optional<QString> &source = std::nullopt);
    // Sets or replaces the sidecar entry of an item, keeping its place.
    void setItem(const QString &key, json::Object entry);
    std::optional<json::Object> itemEntry(const QString &key) const;
    // One unit of progress; yields to the event loop when done becomes a multiple of 16.
    QCoro::Task<> tick();
    std::optional<ConvertedText> read(const ScrivItem &item) const;
    // read() with each paragraph handed to `each` as it is converted; the
    // result holds the rest.
    std::optional<ConvertedText> readEach(const ScrivItem &item,
                                          const std::function<void(ConvertedParagraph &&paragraph)> &each) const;
    std::optional<format::DocumentText> notes(const ScrivItem &item, const QList<CarriedNote> &carried);
    // The note that stands for a picture or a file, after the text the item
    // holds beside it, if any.
    format::DocumentText placeholder(const ScrivItem &item, const std::optional<ConvertedText> &content);

    QCoro::Task<format::BinderNode> node(ScrivItemPtr item);
    QCoro::Task<QList<format::BinderNode>> children(ScrivItemPtr root, ScrivArea area,
                                                    std::function<bool(const ScrivItem &)> skip = {});
    QCoro::Task<> notesFrom(ScrivItemPtr folder, QList<format::BinderNode> *extra);
    QCoro::Task<> planObjects(ScrivItemPtr folder, QString role, QList<format::BinderNode> *extra);

    static format::DocumentText fresh(const QList<format::Paragraph> &paragraphs);
    static QList<format::Run> plainLabel(const QList<format::Run> &runs);

    QString textPath(const QString &id) const;
    static QString notesPath(const QString &id);

private:
    // Hands a text on to `onTextEach`, or whole to `onText`; whether it was.
    bool stageEach(const QString &path, const ParagraphSource &paragraphs, const std::function<QString()> &title,
                   const std::optional<QString> &source, bool always);
    // The report's notes on what a converted text held.
    void noteConverted(const QString &title, const ScrivItem &item, const ConvertedText &content);
    QList<format::BinderNode> rootText(const ScrivItem &root, ScrivArea area);
    format::BinderNode finishNode(const ScrivItem &item, const QString &id, QList<format::BinderNode> kids);
    QCoro::Task<> walk(ScrivItemPtr folder, bool codex, QString role, QList<format::BinderNode> *aside);
    void noteChild(const ScrivItem &child);
    void codexChild(const ScrivItem &child, const QString &role);
    void asideFolder(const ScrivItem &folder, QList<format::BinderNode> aside, QList<format::BinderNode> *extra,
                     bool codex);
};

} // namespace tolvi::scriv
