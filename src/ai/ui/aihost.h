#pragma once

#include "ai/aihostport.h"
#include "ai/ui/aianswersheet.h"
#include "ai/airequeststate.h"
#include "ai/ui/aibar.h"
#include "data/appsettings.h"
#include "editor/state/editorevents.h"

#include "common/state/lifetime.h"
#include "common/state/stateholder.h"
#include "common/state/subscription.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tolvi::dictation {
class DictationBlocPort;
}
namespace tolvi::narration {
class AudiobookCubitPort;
}
namespace tolvi::plan {
class WorkflowCubit;
}
namespace tolvi::shell {
class Router;
}

namespace tolvi::ai {

class AiBarAppear;
class AiHistory;
class AiRequestCubit;
class AiRunLog;

// What the assistant's views work with. The holders must outlive the host.
struct AiHostServices
{
    AiRequestCubit &requests;
    AiHistory &history;
    AiRunLog &log;
    StateHolder<data::AppSettings> &settings;
    dictation::DictationBlocPort &dictation;
    // The running-workflow and audiobook bars show only with their holders.
    plan::WorkflowCubit *workflows = nullptr;
    narration::AudiobookCubitPort *audiobook = nullptr;
    // The editor: the document it has open, and where its events go.
    std::function<std::optional<QString>()> openDocId;
    std::function<void(editor::EditorEvent)> toEditor;
    // The titles an answer's references show.
    DocumentTitle documentTitle = {};
};

// The assistant over every page: the column of floating bars (audiobook,
// workflow, request, from the top) laid over the router's navigator at its
// bottom centre, and what the one AI request shows as it moves on: the
// request sheet when a request starts composing (or fails in the
// background), the changeset review or the Write screen for a result, the
// answer sheet for an answer, and its notices as snack bars.
//
// One host serves the whole router: the column lies over whichever page is
// on top, so the sheet, the review and their flags exist once however many
// pages are stacked. The column is at most 560 wide, 16 from the sides and
// 88 from the bottom (clear of the tab bar), and only as high as its shown
// bars, so it never takes a click meant for the page. UI thread.
class AiHost : public QWidget, public AiHostPort
{
    Q_OBJECT
public:
    explicit AiHost(AiHostServices services, QWidget *parent = nullptr);
    ~AiHost() override;

    // Lays the column over the router's navigator (once) and gives the page
    // back unchanged.
    QWidget *host(shell::Router &router, QWidget *page) override;

    bool isSheetOpen() const { return m_sheetOpen; }
    bool isReviewOpen() const { return m_reviewOpen; }
    bool isAnswerOpen() const { return m_answerOpen; }
    // Closes the request and answer sheets it has open, at once. The root
    // calls it while the holders they read are all still there, before it
    // lets them go: a sheet left to close with the window would reach them.
    void closeSheets();
    AiBarAppear *audiobookSlot() const { return m_audiobookBar; }
    AiBarAppear *workflowSlot() const { return m_workflowBar; }
    AiBarAppear *requestSlot() const { return m_requestBar; }

    static constexpr int maxWidth = 560;
    static constexpr int sideMargin = 16;
    static constexpr int bottomMargin = 88;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using Action = std::function<void()>;

    void _onState(const AiRequestState &next);
    void _after(Action action);
    QCoro::Task<void> _openSheet();
    QCoro::Task<void> _openReview();
    QCoro::Task<void> _openAnswer();
    void _toWrite();
    void _snack(const QString &text, bool undo);
    void _routeChanged();
    void rebuild();
    void place();

    std::optional<AiBarContent> _requestBar();
    std::optional<AiBarContent> _workflowBar();
    std::optional<AiBarContent> _audiobookBar();
    static QString _title(const AiRequestState &state);
    bool _onPath(const QString &path) const;
    // The navigator's view, where sheets and snack bars are shown; null
    // before a router was given or once it went.
    QWidget *_nav() const;

    AiHostServices m_services;
    QPointer<shell::Router> m_router;
    QPointer<QWidget> m_view;
    AiRequestState m_last;
    Subscription m_sub;
    Subscription m_workflowSub;
    Subscription m_audiobookSub;
    bool m_sheetOpen = false;
    bool m_reviewOpen = false;
    bool m_answerOpen = false;
    // The dialogs of the open sheets.
    QPointer<QWidget> m_sheetDialog;
    QPointer<QWidget> m_answerDialog;
    Action m_pending;
    AiBarAppear *m_audiobookBar;
    AiBarAppear *m_workflowBar;
    AiBarAppear *m_requestBar;
    bool m_rebuildQueued = false;
    Lifetime m_lifetime;
};

} // namespace tolvi::ai
