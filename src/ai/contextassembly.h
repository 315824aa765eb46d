#pragma once

#include "ai/names.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <iterator>
#include <optional>
#include <utility>

namespace tolvi::ai {

enum class ContextKind {
    Humanising,
    StyleReference,
    Premise,
    Synopses,
    PlanNotes,
    MindMap,
    Outline,
    Codex,
    RecentParagraphs,
    Target,
};

inline constexpr QStringView contextKindNames[] = {
    u"humanising", u"styleReference", u"premise", u"synopses", u"planNotes",
    u"mindMap",    u"outline",        u"codex",   u"recentParagraphs", u"target",
};
static_assert(std::size(contextKindNames) == 1 + int(ContextKind::Target));

inline QStringView name(ContextKind kind) { return contextKindNames[int(kind)]; }
// "ContextKind.planNotes".
inline QString toString(ContextKind kind) { return QStringLiteral("ContextKind.") + name(kind).toString(); }

// One piece of what a paragraph request tells the model about the book. The
// label is shown on the block's chip and, for plan notes and codex entries,
// written into the prompt.
struct ContextBlock
{
    ContextKind kind = ContextKind::Target;
    QString label;
    QString text;
    bool operator==(const ContextBlock &) const = default;
};

// What the assembler reads of the open project. Every operation that needs
// the project folder fails with StateError "No project open" without one.
class ProjectContextSource
{
public:
    virtual ~ProjectContextSource() = default;
    // The writing-rules text for the family's name, or none.
    virtual QCoro::Task<std::optional<QString>> humanisingBlock(QString familyName) = 0;
    virtual QCoro::Task<std::optional<QString>> styleReference() = 0;
    virtual QCoro::Task<std::optional<QString>> premise() = 0;
    // "Title: synopsis" lines, outermost first.
    virtual QCoro::Task<QStringList> synopses(QString docId) = 0;
    // (title, text) pairs.
    virtual QCoro::Task<QList<std::pair<QString, QString>>> planNotes() = 0;
    virtual QCoro::Task<std::optional<QString>> mindMap() = 0;
    virtual QCoro::Task<QStringList> paragraphsBefore(QString docId, QString paragraphId, int count) = 0;
    // Empty when not found.
    virtual QCoro::Task<QString> paragraph(QString docId, QString paragraphId) = 0;
    virtual QCoro::Task<QList<NamedEntry>> codex() = 0;
    virtual QCoro::Task<QString> codexText(QString entryId) = 0;
};

class ContextAssembler
{
public:
    virtual ~ContextAssembler() = default;
    // The blocks for one target paragraph, in the order the chips show them.
    // `familyName` is a ModelFamily member's name; `recentCount` the number
    // of paragraphs before the target to include.
    virtual QCoro::Task<QList<ContextBlock>> assemble(QString docId, QString familyName, QString paragraphId,
                                                      int recentCount) = 0;
};

// Decides which blocks exist and in which order, and which characters and
// places the nearby text mentions. Each read finishes before the next one
// starts. Holds nothing between calls.
class DefaultContextAssembler : public ContextAssembler
{
public:
    explicit DefaultContextAssembler(ProjectContextSource &source) : m_source(source) {}
    QCoro::Task<QList<ContextBlock>> assemble(QString docId, QString familyName, QString paragraphId,
                                              int recentCount) override;

private:
    ProjectContextSource &m_source;
};

} // namespace tolvi::ai
