#pragma once

#include "ai/aimodepolicy.h"
#include "ai/proposals.h"

#include "data/changeset.h"
#include "data/planrepository.h"
#include "data/projectsession.h"
#include "format/documenttext.h"
#include "format/paragraph.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace tolvi::ai {

// Turns proposals into changeset items against the project as it is on
// disk. A proposal that no longer fits (its paragraph changed, its entry is
// gone) is set aside as one sentence, never an error. Proposals of the kinds
// only the tool loop makes are not placed.
class ProposalMapper
{
public:
    ProposalMapper(data::ProjectSession &session, data::PlanRepository &plan) : m_session(session), m_plan(plan) {}

    // Items are a0, a1, … in each call's own count; the AI-written flag is
    // set only in Full AI. StateError "No project open" without a project.
    QCoro::Task<MappedProposals> map(QList<AnyProposal> proposals, AiModePolicy mode);

    // The paragraph the address names: the one at its index when the hash
    // fits (or there is none), else the first with that hash (it moved),
    // else none.
    static std::optional<format::Paragraph> resolve(const format::DocumentText &document, QStringView address);

private:
    struct Doc
    {
        QString docId;
        QString path;
        QString title;
        data::ChangeLocation location = data::ChangeLocation::Manuscript;
        format::DocumentText text;
    };
    std::optional<Doc> document(const QString &docId);
    format::DocumentText cachedText(const QString &path);

    data::ProjectSession &m_session;
    data::PlanRepository &m_plan;
    // Project-relative path to its stored text, emptied by every map.
    QHash<QString, format::DocumentText> m_cache;
};

} // namespace tolvi::ai
