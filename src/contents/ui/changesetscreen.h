#pragma once

#include "common/state/subscription.h"
#include "contents/changesetreviewcubit.h"
#include "data/changeset.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <any>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tolvi {
class Clock;
class Providers;
} // namespace tolvi
namespace tolvi::ai {
class AiMarksRepositoryPort;
class AiRequestCubitPort;
} // namespace tolvi::ai
namespace tolvi::data {
class AppDatabase;
class ProjectRepository;
class ProjectSession;
} // namespace tolvi::data
namespace tolvi::editor {
class EditorBloc;
}
namespace tolvi::shell {
class TolviSwitch;
}

namespace tolvi::contents {
class BinderBloc;
}

namespace tolvi::contents::ui {

// The place of the assistant's own review section on an AI review; the AI
// assistant registers it in the root's Providers once it exists.
struct AiReviewSectionFactory
{
    std::function<QWidget *(ChangesetReviewCubit &review, QWidget *parent)> make;
};

// What a review works with; the references outlive every review, the AI
// ones may be null (not available in this build).
struct ReviewDeps
{
    data::AppDatabase &db;
    data::ProjectSession &session;
    data::ProjectRepository &projects;
    BinderBloc &binder;
    editor::EditorBloc &editor;
    ai::AiMarksRepositoryPort *aiMarks = nullptr;
    ai::AiRequestCubitPort *ai = nullptr;
    const Clock *clock = nullptr;
    const Providers *providers = nullptr;

    static ReviewDeps from(const Providers &providers);
    static bool available(const Providers &providers);
};

// One review: its applier, its state holder and the AI marks its apply took
// away. Shared, so that the applied notice's "Undo" still works after the
// screen has closed.
struct Review;

// The drawing of one review: the request, the banners, the accept row, the
// grouped cards and the bottom bar. Cards are made as they scroll into view.
class ChangesetView : public QWidget
{
    Q_OBJECT
public:
    ChangesetView(std::shared_ptr<Review> review, bool fromAi, ReviewDeps deps, QWidget *parent = nullptr);
    ~ChangesetView() override;

    ChangesetReviewCubit &cubit() const;
    // Cards made so far.
    int cardsMade() const { return int(m_cards.size()); }
    // Makes the next cards when the list nears its end.
    void fillView();

    static constexpr int batch = 40;

private:
    struct Card
    {
        shell::TolviSwitch *toggle = nullptr;
        QLabel *outcome = nullptr;
        QLabel *title = nullptr;
        data::ChangesetItemPtr item;
    };
    struct Entry
    {
        std::optional<data::ChangeLocation> heading;
        data::ChangesetItemPtr item;
    };

    void changeEvent(QEvent *event) override;
    void onState(const ChangesetReviewState &previous, const ChangesetReviewState &state);
    void refresh(const ChangesetReviewState &state);
    void addEntries(int count);
    void close(std::optional<bool> result);
    void showApplied(const data::AppliedChangeset &applied);

    std::shared_ptr<Review> m_review;
    bool m_fromAi;
    ReviewDeps m_deps;
    ChangesetReviewState m_shown;
    QList<Entry> m_entries;
    int m_made = 0;
    QHash<QString, Card> m_cards;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_undone = nullptr;
    QPushButton *m_acceptAll = nullptr;
    QPushButton *m_rejectAll = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_undo = nullptr;
    QPushButton *m_done = nullptr;
    QPushButton *m_apply = nullptr;
    Subscription m_sub;
};

// The screen of "/changeset": the review of the changeset it was opened with
// or, for an AI changeset, of the request's selected changeset, a fresh
// review whenever that selection changes.
class ChangesetScreen : public QWidget
{
    Q_OBJECT
public:
    ChangesetScreen(data::Changeset changeset, ReviewDeps deps, QWidget *parent = nullptr);
    ~ChangesetScreen() override;

    ChangesetView *view() const { return m_view; }

private:
    void showReview(const data::Changeset &changeset);

    data::Changeset m_opened;
    ReviewDeps m_deps;
    QPointer<ChangesetView> m_view;
    QString m_reviewing;
    Subscription m_aiSub;
};

// Makes the review of one changeset over the deps, with the AI-mark
// callbacks for an AI changeset.
std::shared_ptr<Review> makeReview(const data::Changeset &changeset, const ReviewDeps &deps);

// The page of "/changeset" for the route's extra, which must hold a
// Changeset; while the root lacks what a review needs it says so.
QWidget *makeChangesetPage(const std::any &extra);

} // namespace tolvi::contents::ui
