#pragma once

#include <QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace tolvi::ai {

// Document id to the ids of its AI-written paragraphs.
using AiMarks = QMap<QString, QSet<QString>>;

// The AI-written marks of the open project, every operation in the project's
// serial queue. Each fails with the state error "No project open" without a
// project.
class AiMarksRepositoryPort
{
public:
    virtual ~AiMarksRepositoryPort() = default;

    // The document's marks; empty when none.
    virtual QCoro::Task<QSet<QString>> marksFor(QString docId) = 0;
    // Adds and saves; an empty map does nothing.
    virtual QCoro::Task<void> add(AiMarks marks) = 0;
    virtual QCoro::Task<void> remove(AiMarks marks) = 0;
    // Removes the marks present and gives, per document, the ids removed; an
    // empty map gives an empty map without touching storage.
    virtual QCoro::Task<AiMarks> take(AiMarks marks) = 0;
    // Keeps only `keep` of that document's marks.
    virtual QCoro::Task<void> prune(QString docId, QSet<QString> keep) = 0;
    // Every document's marks, or one document's when its id is given.
    virtual QCoro::Task<void> clear(std::optional<QString> docId = std::nullopt) = 0;
};

} // namespace tolvi::ai
