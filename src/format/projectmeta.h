#pragma once

#include "common/json/json.h"
#include "projecttype.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvi::format {

struct LabelDef
{
    QString id;
    QString name;
    quint32 color = 0xff000000;   // ARGB

    // {"id", "name", "color": "#rrggbb"}; alpha is not stored.
    json::Object toJson() const;
    // "color" is "#" and hexadecimal digits of either case; alpha reads as 0xff.
    static LabelDef fromJson(const json::Value &value, const QString &fileName = {},
                             const QString &path = QStringLiteral("label"));

    bool operator==(const LabelDef &) const = default;
};
size_t qHash(const LabelDef &label, size_t seed = 0);

struct StatusDef
{
    QString id;
    QString name;

    json::Object toJson() const;
    static StatusDef fromJson(const json::Value &value, const QString &fileName = {},
                              const QString &path = QStringLiteral("status"));

    bool operator==(const StatusDef &) const = default;
};

// The content of project.json. An immutable value; equal when the JSON forms
// are equal, so a label colour's alpha byte and the written form of the same
// instant do not count.
struct ProjectMeta
{
    QString id;
    QString title;
    ProjectType type = ProjectType::Novel;
    qint64 createdAt = 0;            // microseconds since the Unix epoch (UTC)
    qint64 formatVersion = 1;
    QList<LabelDef> labels;
    QList<StatusDef> statuses;
    std::optional<qint64> projectTarget;   // in targetUnit(type)
    std::optional<qint64> sessionTarget;
    QString sceneSeparator = QStringLiteral("\u2042");
    std::optional<QString> author;
    QMap<QString, QStringList> sheets;     // codex kind -> headings of a new entry
    std::optional<QString> narratedBy;
    std::optional<QString> narratorEngine;
    std::optional<QString> narratorVoice;

    // A new project's meta: a 12-digit id, format 1, the default labels,
    // statuses and sheets. `createdAt` in microseconds since the epoch.
    static ProjectMeta create(const QString &title, ProjectType type, qint64 createdAt);

    static QList<LabelDef> defaultLabels();
    static QList<StatusDef> defaultStatuses();
    static QMap<QString, QStringList> defaultSheets(ProjectType type);

    // The only changes the session may make; std::nullopt clears.
    ProjectMeta withTitle(const QString &v) const { auto m = *this; m.title = v; return m; }
    ProjectMeta withSheets(QMap<QString, QStringList> v) const { auto m = *this; m.sheets = std::move(v); return m; }
    ProjectMeta withAuthor(std::optional<QString> v) const { auto m = *this; m.author = std::move(v); return m; }
    ProjectMeta withNarratedBy(std::optional<QString> v) const { auto m = *this; m.narratedBy = std::move(v); return m; }
    ProjectMeta withNarratorEngine(std::optional<QString> v) const { auto m = *this; m.narratorEngine = std::move(v); return m; }
    ProjectMeta withNarratorVoice(std::optional<QString> v) const { auto m = *this; m.narratorVoice = std::move(v); return m; }
    ProjectMeta withSessionTarget(std::optional<qint64> v) const { auto m = *this; m.sessionTarget = v; return m; }

    json::Object toJson() const;
    // Throws ParseError naming `fileName` and the key of a missing or
    // wrongly typed value, an unreadable time or colour.
    static ProjectMeta fromJson(const json::Object &object, const QString &fileName = {});

    bool operator==(const ProjectMeta &other) const { return toJson() == other.toJson(); }
};

} // namespace tolvi::format
