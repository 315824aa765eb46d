#pragma once

#include "ai/projectoutcome.h"
#include "ai/proposalkind.h"

#include "data/changeset.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace tolvi::ai {

enum class CodexOp { Create, Update, Delete };
// Plan-note and mind-map proposals come only from the tool loop.
enum class NoteOp { Create };
enum class MindMapOp { Add };

// New paragraphs for a document.
struct InsertParagraphsProposal : Proposal
{
    // A binder node id or "note:" and a note id.
    QString docId;
    // A paragraph address (ParaId's written form); none adds at the end.
    std::optional<QString> after;
    QStringList paragraphs;
};

// A new, changed or removed character or place.
struct CodexEntryProposal : Proposal
{
    CodexOp op = CodexOp::Create;
    // None for a new entry.
    std::optional<QString> entryId;
    QString kind = QStringLiteral("character");
    // For an update, a name renames the entry.
    std::optional<QString> name;
    // The description, or the new body of an update.
    QString text;
};

// A proposal of a kind only the tool loop makes; the mapper does not place it.
struct OtherProposal : Proposal
{
    ProposalKind kind = ProposalKind::Answer;
};

using AnyProposal = std::variant<InsertParagraphsProposal, CodexEntryProposal, OtherProposal>;

// One note of the scene writer about a character or place.
struct SceneNote
{
    // Trimmed, never empty.
    QString name;
    // Exactly "character" or "place".
    QString kind;
    // Trimmed, never empty.
    QString text;
    bool operator==(const SceneNote &) const = default;
};

// Proposals as changeset items against the project as it is on disk.
struct MappedProposals
{
    // In proposal order.
    QList<data::ChangesetItemPtr> items;
    // One sentence per proposal set aside.
    QStringList skipped;
};

} // namespace tolvi::ai
