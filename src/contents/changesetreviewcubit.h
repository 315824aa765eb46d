#pragma once

#include "common/state/cubit.h"
#include "data/changeset.h"
#include "data/changesetapplier.h"
#include "editor/port/editordocumentport.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tolvi::contents {

enum class ReviewStatus { Reviewing, Applying, Applied, Failed, Undone };

struct ChangesetReviewState
{
    data::Changeset changeset;
    data::DescribeContext describeContext; // not part of equality
    QStringList accepted;                  // a set that keeps insertion order
    ReviewStatus status = ReviewStatus::Reviewing;
    std::optional<QString> error;
    std::optional<data::AppliedChangeset> applied;
    bool canUndo = false;

    ChangesetReviewState copyWith(std::optional<QStringList> newAccepted = std::nullopt,
                                  std::optional<ReviewStatus> newStatus = std::nullopt,
                                  std::optional<std::function<std::optional<QString>()>> newError = std::nullopt,
                                  std::optional<std::optional<data::AppliedChangeset>> newApplied = std::nullopt,
                                  std::optional<bool> newCanUndo = std::nullopt) const;

    // The items by location, manuscript, notes, mind map, codex, leaving out
    // the locations without items; items keep their changeset order.
    QList<std::pair<data::ChangeLocation, QList<data::ChangesetItemPtr>>> groups() const;

    bool operator==(const ChangesetReviewState &other) const;
};

// One review of one changeset: the accepted items, their apply in one step
// through the applier, and its undo while nothing it wrote has changed.
// Never writes project files itself; flushes the editor before and reloads
// the open document after. UI thread.
class ChangesetReviewCubit : public Cubit<ChangesetReviewState>
{
public:
    using AppliedCallback = std::function<QCoro::Task<void>(const data::AppliedChangeset &)>;

    ChangesetReviewCubit(data::ChangesetApplier &applier, data::Changeset changeset, std::function<void()> reload,
                         editor::EditorDocumentPort &editor, AppliedCallback onApplied = {},
                         std::optional<data::DescribeContext> describeContext = std::nullopt,
                         AppliedCallback onUndone = {});

    void toggle(const QString &itemId);
    void acceptAll();
    void rejectAll();

    // A ChangesetApplyException becomes `failed` with its sentence and
    // " Nothing was changed." Any other error reaches the caller too: before
    // the applier returned it publishes `failed` with the error's sentence
    // (nothing was written, so the writer can try again); after it (a
    // callback or the reload) the files are changed, so it publishes
    // `applied`, undoable, with the sentence as error.
    QCoro::Task<void> apply();
    // Whether the files were restored. Works after close() too, and then
    // publishes nothing.
    QCoro::Task<bool> undo();

    static constexpr QStringView changedSince =
        u"A document changed since, so the changeset can only be undone from History.";

private:
    QCoro::Task<void> _reload();
    void _publishApplying();
    void _publishFailed(const QString &sentence);
    void _publishApplied(const data::AppliedChangeset &result, const std::optional<QString> &error);
    void _publishRefusedUndo();
    void _publishUndone();

    data::ChangesetApplier &m_applier;
    std::function<void()> m_reload;
    editor::EditorDocumentPort &m_editor;
    AppliedCallback m_onApplied;
    AppliedCallback m_onUndone;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tolvi::contents
