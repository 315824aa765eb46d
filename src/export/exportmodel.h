#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <iosfwd>
#include <iterator>
#include <optional>
#include <variant>

namespace tolvi::exporting {

// A stretch of paragraph text in one style. Unlike the stored Run, a line break
// inside the paragraph is a line feed here.
struct ExportRun
{
    QString text;
    bool italic = false;
    bool bold = false;

    bool operator==(const ExportRun &) const = default;
};

size_t qHash(const ExportRun &run, size_t seed = 0) noexcept;

enum class ScriptElementKind { SceneHeading, Action, Character, Dialogue, Parenthetical, Transition, Shot, ActHeading };

struct ScriptElementKindInfo
{
    ScriptElementKind kind;
    QStringView name;
};
inline constexpr ScriptElementKindInfo scriptElementKinds[] = {
    {ScriptElementKind::SceneHeading, u"sceneHeading"},
    {ScriptElementKind::Action, u"action"},
    {ScriptElementKind::Character, u"character"},
    {ScriptElementKind::Dialogue, u"dialogue"},
    {ScriptElementKind::Parenthetical, u"parenthetical"},
    {ScriptElementKind::Transition, u"transition"},
    {ScriptElementKind::Shot, u"shot"},
    {ScriptElementKind::ActHeading, u"actHeading"},
};
static_assert(std::size(scriptElementKinds) == 1 + int(ScriptElementKind::ActHeading));

QStringView memberName(ScriptElementKind kind);

struct ParagraphBlock
{
    QList<ExportRun> runs;
    bool operator==(const ParagraphBlock &) const = default;
};

// level 1 to 3. The text is the stored plain text: a line break stays U+2028.
struct HeadingBlock
{
    int level = 1;
    QString text;
    bool operator==(const HeadingBlock &) const = default;
};

struct ScriptBlock
{
    ScriptElementKind kind = ScriptElementKind::Action;
    QString text;
    bool operator==(const ScriptBlock &) const = default;
};

// Every scene break equals every other.
struct SceneBreakBlock
{
    bool operator==(const SceneBreakBlock &) const = default;
};

using ExportBlock = std::variant<ParagraphBlock, HeadingBlock, ScriptBlock, SceneBreakBlock>;

// Runs joined without separator; a heading's or script element's text; empty
// for a scene break.
QString plainText(const ExportBlock &block);

inline bool isSceneBreak(const ExportBlock &block) { return std::holds_alternative<SceneBreakBlock>(block); }

struct ExportDocument
{
    QString title;
    bool startsOnNewPage = false;
    int depth = 0;                 // 0 for a direct child of the compiled root
    QList<ExportBlock> blocks;     // never empty when the compile step made it
};

struct ExportManuscript
{
    QString title;
    std::optional<QString> author;
    QString type;                  // the project type's wire name
    QList<ExportDocument> documents;
    QString sceneSeparator;
    bool newPagePerChapter = false;
    QString language = QStringLiteral("en");

    bool isScript() const { return type == u"screenplay" || type == u"stage_play"; }
};

// Debugging texts: «ExportRun(i"text")», «ParagraphBlock([...])»,
// «HeadingBlock(1, "t")», «ScriptBlock(action, "t")», «SceneBreakBlock()»,
// «ScriptElementKind.action».
QString debugText(const ExportRun &run);
QString debugText(ScriptElementKind kind);
QString debugText(const ExportBlock &block);
QString debugText(const QList<ExportBlock> &blocks);
std::ostream &operator<<(std::ostream &out, const ExportRun &run);
std::ostream &operator<<(std::ostream &out, ScriptElementKind kind);
std::ostream &operator<<(std::ostream &out, const ParagraphBlock &block);
std::ostream &operator<<(std::ostream &out, const HeadingBlock &block);
std::ostream &operator<<(std::ostream &out, const ScriptBlock &block);
std::ostream &operator<<(std::ostream &out, const SceneBreakBlock &block);
std::ostream &operator<<(std::ostream &out, const ExportBlock &block);

} // namespace tolvi::exporting
