#pragma once

#include "ai/contextassembly.h"
#include "ai/values/humaniser.h"

#include "data/planrepository.h"
#include "data/projectsession.h"
#include "format/codexentry.h"
#include "format/documenttext.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::ai {

// A document's current text by document id (a binder node id, or "note:" or
// "codex:" and an id); an empty document for an id that names nothing. The AI
// service gives one that reads the editor's live text.
using DocumentReader = std::function<QCoro::Task<format::DocumentText>(QString docId)>;

// Answers the assembler's questions from the open project. Made for one
// assembly: the codex it reads once serves every codexText of that assembly.
// The writing rules (null until loaded) and the writer's writing-rules switch
// are taken as they are when the source is made.
class AppContextSource : public ProjectContextSource
{
public:
    AppContextSource(data::ProjectSession &session, data::PlanRepository &plan, DocumentReader reader,
                     std::shared_ptr<const Humaniser> rules, bool humanising);

    QCoro::Task<std::optional<QString>> humanisingBlock(QString familyName) override;
    QCoro::Task<std::optional<QString>> styleReference() override;
    QCoro::Task<std::optional<QString>> premise() override;
    QCoro::Task<QStringList> synopses(QString docId) override;
    QCoro::Task<QList<std::pair<QString, QString>>> planNotes() override;
    QCoro::Task<std::optional<QString>> mindMap() override;
    QCoro::Task<QStringList> paragraphsBefore(QString docId, QString paragraphId, int count) override;
    QCoro::Task<QString> paragraph(QString docId, QString paragraphId) override;
    QCoro::Task<QList<NamedEntry>> codex() override;
    QCoro::Task<QString> codexText(QString entryId) override;

    // The mind map as an indented list: two blanks per level, "- " and the
    // trimmed text for every idea that has one, parents first, walked
    // without recursion. None unless two or more ideas have text.
    static std::optional<QString> indentedMindMap(const format::MindMapNode &root);

private:
    QCoro::Task<QList<format::CodexEntry>> entries();

    data::ProjectSession &m_session;
    data::PlanRepository &m_plan;
    DocumentReader m_reader;
    std::shared_ptr<const Humaniser> m_rules;
    bool m_humanising;
    std::optional<QList<format::CodexEntry>> m_entries;
};

// The reader over the files on disk: a binder node's file, a plan note's
// file or a codex entry's body; empty when the id names nothing.
DocumentReader folderDocumentReader(data::ProjectSession &session, data::PlanRepository &plan);

} // namespace tolvi::ai
