/*
 * Converts a project's metadata to and from the JSON object of project.json and supplies what a
 * new project starts with. Reading hands the file name and the key's position down to each label
 * and status, so that an error can say where it arose. Defaults come in through `create` alone;
 * `fromJson` keeps what the file lists. `toJson` also decides equality, because
 * `ProjectMeta::operator==` compares its results: a member left out of it would not count as a
 * difference.
 */
#include "projectmeta.h"

#include "common/text/isotime.h"
#include "ids.h"
#include "jsonread_p.h"

#include <QHash>

namespace tolvi::format {

namespace {

// The mask comes first because 6 is only the least width: with the alpha byte kept, eight digits
// would come out. 0xFF2B4C7E gives "#2b4c7e", and 0xFF00000A is padded to "#00000a".
QString colorText(quint32 argb)
{
    return u'#' + QStringLiteral("%1").arg(argb & 0xffffffu, 6, 16, QLatin1Char('0'));
}

// The text after the first character as hexadecimal digits of either case; the
// top byte then becomes 0xff. Nothing when it is not hexadecimal.
std::optional<quint32> parseColor(const QString &text)
{
    const QStringView digits = QStringView(text).mid(1);
    // Empty text and a lone first character both end here. Sixteen digits of four bits fill the
    // 64-bit `v` exactly; one more would push the first out.
    if (digits.isEmpty() || digits.size() > 16)
        return std::nullopt;
    quint64 v = 0;
    for (QChar c : digits) {
        // QChar::isDigit also accepts the decimal digits of other scripts, whose code points minus
        // '0' are not their values, hence the test for ASCII.
        const int d = c.isDigit() && c.unicode() < 128 ? c.unicode() - '0'
                    : (c >= u'a' && c <= u'f')        ? c.unicode() - 'a' + 10
                    : (c >= u'A' && c <= u'F')        ? c.unicode() - 'A' + 10
                                                      : -1;
        if (d < 0)
            return std::nullopt;
        v = (v << 4) | quint64(d);
    }
    // Only the last six digits survive: "#80a33b2b" reads as 0xffa33b2b. Fewer digits fill from
    // the right, so "#abc" reads as 0xff000abc.
    return quint32(v & 0xffffffu) | 0xff000000u;
}

} // namespace

json::Object LabelDef::toJson() const
{
    return json::Object{{QStringLiteral("id"), id}, {QStringLiteral("name"), name},
                        {QStringLiteral("color"), colorText(color)}};
}

// `path` is the label's place in the file; it goes into each read so that a failure points at this
// label and not just at a key name.
LabelDef LabelDef::fromJson(const json::Value &value, const QString &fileName, const QString &path)
{
    const detail::JsonReader r(fileName);
    const json::Object &o = r.object(value, path);
    LabelDef l;
    l.id = r.requiredString(o, u"id", path);
    l.name = r.requiredString(o, u"name", path);
    const QString c = r.requiredString(o, u"color", path);
    const std::optional<quint32> argb = parseColor(c);
    // The dereference below relies on `fail` not returning.
    if (!argb)
        r.fail(r.child(path, u"color"), QStringLiteral("a colour such as \"#a33b2b\""));
    l.color = *argb;
    return l;
}

// Covers the same three members as the defaulted `==`, alpha byte included, so equal labels hash
// alike. A member added to the struct belongs in both.
size_t qHash(const LabelDef &label, size_t seed)
{
    return qHashMulti(seed, label.id, label.name, label.color);
}

json::Object StatusDef::toJson() const
{
    return json::Object{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}};
}

StatusDef StatusDef::fromJson(const json::Value &value, const QString &fileName, const QString &path)
{
    const detail::JsonReader r(fileName);
    const json::Object &o = r.object(value, path);
    // Braces evaluate their items from left to right, so when both keys are bad the error is about
    // "id".
    return StatusDef{r.requiredString(o, u"id", path), r.requiredString(o, u"name", path)};
}

QList<LabelDef> ProjectMeta::defaultLabels()
{
    return {
        {QStringLiteral("red"), QStringLiteral("Red"), 0xFFA33B2Bu},
        {QStringLiteral("blue"), QStringLiteral("Blue"), 0xFF2B4C7Eu},
        {QStringLiteral("green"), QStringLiteral("Green"), 0xFF2F6B4Fu},
        {QStringLiteral("amber"), QStringLiteral("Amber"), 0xFFB7791Fu},
    };
}

QList<StatusDef> ProjectMeta::defaultStatuses()
{
    return {
        {QStringLiteral("todo"), QStringLiteral("To do")},
        {QStringLiteral("draft"), QStringLiteral("First draft")},
        {QStringLiteral("revised"), QStringLiteral("Revised")},
        {QStringLiteral("final"), QStringLiteral("Final")},
    };
}

// Non-fiction starts without sheets, and `toJson` then writes no "sheets" key. The other types,
// scripts included, share the same two kinds.
QMap<QString, QStringList> ProjectMeta::defaultSheets(ProjectType type)
{
    if (type == ProjectType::Nonfiction)
        return {};
    return {
        {QStringLiteral("character"),
         {QStringLiteral("Role"), QStringLiteral("Goal"), QStringLiteral("Appearance"),
          QStringLiteral("Personality"), QStringLiteral("Background"), QStringLiteral("Voice")}},
        {QStringLiteral("place"),
         {QStringLiteral("Description"), QStringLiteral("Sights, sounds and smells"),
          QStringLiteral("Role in the story")}},
    };
}

// The members not set here keep their defaults from the struct: format version 1, the standard
// scene separator, and no targets, author or narrator.
ProjectMeta ProjectMeta::create(const QString &title, ProjectType type, qint64 createdAt)
{
    ProjectMeta m;
    m.id = newId(12);
    m.title = title;
    m.type = type;
    m.createdAt = createdAt;
    m.labels = defaultLabels();
    m.statuses = defaultStatuses();
    m.sheets = defaultSheets(type);
    return m;
}

// An optional member that is not set leaves its key out, and `fromJson` takes the missing key as
// not set, so the two agree on a round trip.
json::Object ProjectMeta::toJson() const
{
    json::Object o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("type"), wireName(type));
    o.insert(QStringLiteral("createdAt"), text::formatIsoUtc(createdAt));
    o.insert(QStringLiteral("formatVersion"), formatVersion);
    json::Array ls;
    for (const LabelDef &l : labels)
        ls.append(l.toJson());
    o.insert(QStringLiteral("labels"), ls);
    json::Array ss;
    for (const StatusDef &s : statuses)
        ss.append(s.toJson());
    o.insert(QStringLiteral("statuses"), ss);
    // The unit is worked out from the type, "pages" for a screenplay for instance, and has no
    // member of its own. "targets" is therefore written even when neither target is set.
    json::Object targets{{QStringLiteral("unit"), targetUnit(type)}};
    if (projectTarget)
        targets.insert(QStringLiteral("project"), *projectTarget);
    if (sessionTarget)
        targets.insert(QStringLiteral("session"), *sessionTarget);
    o.insert(QStringLiteral("targets"), targets);
    o.insert(QStringLiteral("sceneSeparator"), sceneSeparator);
    if (author)
        o.insert(QStringLiteral("author"), *author);
    if (!sheets.isEmpty()) {
        json::Object sh;
        for (auto it = sheets.cbegin(); it != sheets.cend(); ++it) {
            json::Array headings;
            for (const QString &h : it.value())
                headings.append(h);
            sh.insert(it.key(), headings);
        }
        o.insert(QStringLiteral("sheets"), sh);
    }
    if (narratedBy)
        o.insert(QStringLiteral("narratedBy"), *narratedBy);
    if (narratorEngine)
        o.insert(QStringLiteral("narratorEngine"), *narratorEngine);
    if (narratorVoice)
        o.insert(QStringLiteral("narratorVoice"), *narratorVoice);
    return o;
}

ProjectMeta ProjectMeta::fromJson(const json::Object &o, const QString &fileName)
{
    const detail::JsonReader r(fileName);
    const QString top;
    ProjectMeta m;
    // A file that names no version counts as format 1. Whatever number is read is kept, and
    // `toJson` writes it back.
    m.formatVersion = r.optionalTruncated(o, u"formatVersion", top).value_or(1);
    m.id = r.requiredString(o, u"id", top);
    m.title = r.requiredString(o, u"title", top);
    // A missing type and an unknown one both end as Novel, the first through the fallback text and
    // the second through the lookup.
    m.type = projectTypeFromWire(r.stringOr(o, u"type", top, QStringLiteral("novel")));
    const QString created = r.requiredString(o, u"createdAt", top);
    const std::optional<qint64> at = text::parseIsoTime(created);
    if (!at)
        r.fail(QStringLiteral("createdAt"), QStringLiteral("an ISO-8601 time such as \"2024-05-01T09:30:00.000Z\""));
    // Only the instant is kept, not its spelling, so saving writes the time in the form
    // `formatIsoUtc` gives.
    m.createdAt = *at;
    const json::Array &ls = r.optionalArray(o, u"labels", top);
    for (qsizetype i = 0; i < ls.size(); ++i)
        m.labels.append(LabelDef::fromJson(ls[i], fileName, r.item(QStringLiteral("labels"), i)));
    const json::Array &ss = r.optionalArray(o, u"statuses", top);
    for (qsizetype i = 0; i < ss.size(); ++i)
        m.statuses.append(StatusDef::fromJson(ss[i], fileName, r.item(QStringLiteral("statuses"), i)));
    // "unit" is not read, because it follows from the type.
    if (const json::Object *t = r.optionalObject(o, u"targets", top)) {
        m.projectTarget = r.optionalTruncated(*t, u"project", QStringLiteral("targets"));
        m.sessionTarget = r.optionalTruncated(*t, u"session", QStringLiteral("targets"));
    }
    m.sceneSeparator = r.stringOr(o, u"sceneSeparator", top, QStringLiteral("\u2042"));
    m.author = r.optionalString(o, u"author", top);
    m.sheets.clear();
    if (const json::Object *sh = r.optionalObject(o, u"sheets", top)) {
        for (const auto &[kind, headings] : *sh) {
            // The kind becomes part of the position, so an error tells which sheet has the bad
            // headings.
            const QString p = r.child(QStringLiteral("sheets"), kind);
            if (!headings.isArray())
                r.fail(p, QStringLiteral("a list of headings"));
            m.sheets.insert(kind, r.stringList(headings.toArray(), p));
        }
    }
    m.narratedBy = r.optionalString(o, u"narratedBy", top);
    m.narratorEngine = r.optionalString(o, u"narratorEngine", top);
    m.narratorVoice = r.optionalString(o, u"narratorVoice", top);
    return m;
}

} // namespace tolvi::format
