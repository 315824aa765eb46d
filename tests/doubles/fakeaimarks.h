#pragma once

#include "ai/values/aimarksrepositoryport.h"

#include <optional>

namespace tolvi::doubles {

// AI marks in memory. Without a project every operation fails with "No
// project open"; with `failure` set every one fails with that sentence.
class FakeAiMarks : public ai::AiMarksRepositoryPort
{
public:
    ai::AiMarks marks;
    bool projectOpen = true;
    std::optional<QString> failure;
    int saves = 0; // operations that wrote storage

    QCoro::Task<QSet<QString>> marksFor(QString docId) override;
    QCoro::Task<void> add(ai::AiMarks more) override;
    QCoro::Task<void> remove(ai::AiMarks less) override;
    QCoro::Task<ai::AiMarks> take(ai::AiMarks wanted) override;
    QCoro::Task<void> prune(QString docId, QSet<QString> keep) override;
    QCoro::Task<void> clear(std::optional<QString> docId) override;

private:
    void check() const;
};

} // namespace tolvi::doubles
