/*
 * Lays three floating bars over the router's view and opens the assistant's request sheet, review
 * page and answer sheet as the request state changes. host() attaches it to a view; until then it
 * stays hidden and has nowhere to show anything. Each new state passes through _onState(), which
 * shows notices, refreshes the bars and opens what the new phase calls for. The open flags are
 * shared between the coroutines that set them and the code that picks the bars, so a bar steps
 * aside while its sheet or page is up. What must wait for the request sheet to close is held in
 * m_pending.
 */
#include "aihost.h"

#include "airequestsheet.h"

#include "ai/airequestcubit.h"
#include "ai/values/airunlog.h"
#include "dictation/dictationblocport.h"
#include "narration/audiobookcubitport.h"
#include "plan/ai/workflowcubit.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/router.h"
#include "shell/ui/snackbar.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvi::ai {

namespace {

// The dialog around the shown sheet of type T in `window`, if any.
template<typename T>
QWidget *dialogOf(QWidget *window)
{
    // A dialog that is no longer visible is passed over, so a closing one is not mistaken for the
    // one just opened.
    for (T *sheet : window->findChildren<T *>())
        for (QWidget *w = sheet->parentWidget(); w; w = w->parentWidget())
            if (auto *dialog = qobject_cast<shell::TolviDialog *>(w); dialog && dialog->isVisible())
                return dialog;
    return nullptr;
}

// _onState() compares notices with this text to decide on the "Undo" button, so it has to match
// the notice sent by the request side character for character.
const QString acceptedNotice = QStringLiteral("Suggestion accepted. Undo puts your words back.");

} // namespace

AiHost::AiHost(AiHostServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_last(m_services.requests.state())
    , m_audiobookBar(new AiBarAppear(8, this))
    , m_workflowBar(new AiBarAppear(8, this))
    , m_requestBar(new AiBarAppear(0, this))
{
    setObjectName(QStringLiteral("ai.host"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // place() sets the size itself from the bars' current heights; the layout must not impose a
    // minimum size that would fight it during an animation.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    for (AiBarAppear *slot : {m_audiobookBar, m_workflowBar, m_requestBar}) {
        column->addWidget(slot);
        connect(slot, &AiBarAppear::heightChanging, this, &AiHost::place);
    }
    m_sub = m_services.requests.listen([this](const AiRequestState &s) { _onState(s); });
    if (m_services.workflows)
        m_workflowSub = m_services.workflows->listen([this](const plan::WorkflowState &) { rebuild(); });
    if (m_services.audiobook)
        m_audiobookSub = m_services.audiobook->onChange([this] { rebuild(); });
    hide();
}

AiHost::~AiHost() = default;

QWidget *AiHost::host(shell::Router &router, QWidget *page)
{
    // Hosting another page of the same router changes nothing. Only a different router moves the
    // bars, after the ties to the old router and view are cut.
    if (m_router != &router) {
        if (m_router)
            disconnect(m_router, nullptr, this, nullptr);
        if (m_view)
            m_view->removeEventFilter(this);
        m_router = &router;
        m_view = router.view();
        setParent(m_view);
        m_view->installEventFilter(this);
        connect(&router, &shell::Router::locationChanged, this, &AiHost::_routeChanged);
        // setParent() hides a widget, so it has to be shown again after each move.
        show();
        // The page this call hosts is laid over the view after it returns.
        _routeChanged();
    }
    return page;
}

bool AiHost::eventFilter(QObject *watched, QEvent *event)
{
    // The view already has its new size when this event arrives, so place() can read it directly.
    if (watched == m_view && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

QWidget *AiHost::_nav() const
{
    return m_router ? m_router->view() : nullptr;
}

bool AiHost::_onPath(const QString &path) const
{
    return m_router && m_router->path() == path;
}

QString AiHost::_title(const AiRequestState &state)
{
    const QString title = state.text.trimmed();
    return title.isEmpty() ? QStringLiteral("The assistant") : title;
}

void AiHost::_onState(const AiRequestState &next)
{
    // m_last is replaced first because rebuild() draws the request bar from it; the old state is
    // kept only to see what changed.
    const AiRequestState previous = std::exchange(m_last, next);

    // A notice is shown when it first appears or its text changes, not again with each further
    // state that still carries it.
    if (next.notice && next.notice != previous.notice) {
        _snack(*next.notice, *next.notice == acceptedNotice);
        m_services.requests.noticeShown();
    }
    // Opens the sheet on entering Composing from Idle or on a new seq, not on each change while
    // composing: seq 4 followed by seq 4 does nothing, seq 4 followed by seq 5 opens it.
    if (next.phase == AiPhase::Composing && (previous.phase == AiPhase::Idle || previous.seq != next.seq)
        && !m_sheetOpen)
        _openSheet();
    rebuild();
    // Updates within the same phase and request, such as new progress, only refresh the bars and
    // end here.
    if (next.phase == previous.phase && next.seq == previous.seq)
        return;
    switch (next.phase) {
    case AiPhase::Changeset:
        if (next.inlineTag)
            break;
        // Another attempt chosen on the review screen must not push it again.
        if (m_reviewOpen && _onPath(QStringLiteral("/changeset")))
            break;
        _after([this] { _openReview(); });
        break;
    case AiPhase::Proposal:
        _after([this] { _toWrite(); });
        break;
    case AiPhase::Answer:
        if (!m_answerOpen)
            _after([this] { _openAnswer(); });
        break;
    case AiPhase::Failed:
        // A failure opens the sheet only when neither the sheet nor the review is up, there are no
        // attempts to go back to and there is an error to show.
        if (!m_sheetOpen && !m_reviewOpen && next.attempts.isEmpty() && next.error)
            _openSheet();
        break;
    default:
        break;
    }
}

// There is a single waiting place: a later action replaces an earlier one, so only the newest runs
// when the sheet closes.
void AiHost::_after(Action action)
{
    if (m_sheetOpen)
        m_pending = std::move(action);
    else
        action();
}

QCoro::Task<void> AiHost::_openSheet()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    QWidget *nav = _nav();
    if (!nav)
        co_return;
    // Set before the sheet is shown, so the running bar gives way and actions from states arriving
    // meanwhile are held back by _after().
    m_sheetOpen = true;
    rebuild();
    auto showing = showAiRequestSheet(nav, m_services, m_router);
    // The task starts running as soon as it is made, so the dialog can be looked up here, before
    // waiting for it to close.
    m_sheetDialog = dialogOf<AiRequestSheet>(nav->window());
    co_await showing;
    if (!alive)
        co_return;
    // The flag has to fall before the pending action runs, as otherwise the bars would still be
    // held back as if the sheet were open.
    m_sheetOpen = false;
    rebuild();
    // The slot is emptied before the action is called, so an action that opens the sheet again can
    // have a new one stored behind it.
    if (Action pending = std::exchange(m_pending, nullptr))
        pending();
}

QCoro::Task<void> AiHost::_openReview()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    // A copy, so the page gets a changeset that does not depend on the request state staying the
    // same.
    const std::optional<data::Changeset> changeset = m_services.requests.state().changeset();
    if (!changeset || !m_router)
        co_return;
    m_reviewOpen = true;
    rebuild();
    m_services.log.add(QStringLiteral("review opened"), {{QStringLiteral("items"), json::Value(changeset->items.size())}});
    auto pushing = m_router->push(QStringLiteral("/changeset"), *changeset);
    const std::any result = co_await pushing;
    if (!alive)
        co_return;
    m_reviewOpen = false;
    rebuild();
    // The cast gives null when the page closed with no result or with something other than a bool;
    // that counts as not applied.
    const bool *applied = std::any_cast<bool>(&result);
    const bool wasApplied = applied && *applied;
    // Read after the wait, since the request may have moved on while the review was open.
    const AiPhase phase = m_services.requests.state().phase;
    m_services.log.add(QStringLiteral("review closed"),
                       {{QStringLiteral("phase"), name(phase)}, {QStringLiteral("applied"), wasApplied}});
    // Closing the review without applying keeps the request, so a changeset still waiting shows
    // its "Ready to review" bar again.
    if (wasApplied || phase == AiPhase::Failed)
        m_services.requests.dismiss();
}

QCoro::Task<void> AiHost::_openAnswer()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    QWidget *nav = _nav();
    if (!nav)
        co_return;
    // This flag only stops a second answer sheet; no bar depends on it, so no rebuild is needed
    // around it.
    m_answerOpen = true;
    auto showing = showAiAnswerSheet(nav, m_services.requests, m_services.documentTitle);
    m_answerDialog = dialogOf<AiAnswerSheet>(nav->window());
    co_await showing;
    if (!alive)
        co_return;
    m_answerOpen = false;
}

void AiHost::closeSheets()
{
    // These pointers turn null once their dialog is gone, so a sheet closed earlier is skipped and
    // calling this with nothing open does nothing.
    for (const QPointer<QWidget> &open : {m_sheetDialog, m_answerDialog}) {
        auto *dialog = qobject_cast<shell::TolviDialog *>(open.data());
        if (!dialog)
            continue;
        // The scrim takes the dialog with it.
        if (QWidget *scrim = dialog->scrim())
            delete scrim;
        else
            delete dialog;
    }
}

void AiHost::_toWrite()
{
    const AiRequestState &s = m_services.requests.state();
    // The request's document is opened first when the editor holds another one, so the suggestion
    // is seen in the text it belongs to.
    if (s.docId && m_services.openDocId && m_services.openDocId() != s.docId && m_services.toEditor)
        m_services.toEditor(editor::EditorOpenRequested{*s.docId, false, std::nullopt, 0.0});
    if (m_router && !_onPath(QStringLiteral("/write")))
        m_router->go(QStringLiteral("/write"));
}

void AiHost::_snack(const QString &text, bool undo)
{
    QWidget *nav = _nav();
    // A notice that arrives with no window on screen has nowhere to show.
    if (!nav || !nav->window()->isVisible())
        return;
    shell::SnackBarContent content;
    content.text = text;
    content.key = QStringLiteral("ai.snack");
    if (undo) {
        content.actionLabel = QStringLiteral("Undo");
        content.actionKey = QStringLiteral("ai.snack.undo");
        // The callback is copied instead of reaching through the host, so the button does not
        // depend on the host still existing.
        content.onAction = [toEditor = m_services.toEditor] {
            if (toEditor)
                toEditor(editor::EditorUndoRequested{});
        };
    }
    shell::SnackBarArea::of(nav).show(std::move(content));
}

void AiHost::_routeChanged()
{
    // After the current event: the router lays the new page over the view
    // once it has told of the change.
    if (m_rebuildQueued)
        return;
    // Several route changes within one event lead to a single rebuild.
    m_rebuildQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildQueued = false;
        rebuild();
        // A page laid over the view would otherwise cover the bars.
        raise();
    });
}

// At most one bar fits the state. Each is held back while the place it leads to is already open:
// the sheet, the review page or the "/write" route.
std::optional<AiBarContent> AiHost::_requestBar()
{
    const AiRequestState &s = m_last;
    AiRequestCubit &requests = m_services.requests;
    if (s.phase == AiPhase::Running && !m_sheetOpen)
        return AiBarContent{QStringLiteral("ai.running"),
                            _title(s),
                            s.progress,
                            true,
                            {QStringLiteral("ai.running.show"), QStringLiteral("Show"), [this] { _openSheet(); }},
                            {QStringLiteral("ai.running.cancel"), QStringLiteral("Cancel"), [&requests] { requests.cancel(); }}};
    const AiBarAction discard{QStringLiteral("ai.ready.discard"), QStringLiteral("Discard"),
                              [&requests] { requests.dismiss(); }};
    if (s.phase == AiPhase::Changeset && !s.inlineTag && !m_reviewOpen && !m_sheetOpen) {
        // One item reads "Ready to review: 1 change", three read "Ready to review: 3 changes".
        const qsizetype n = s.changeset() ? s.changeset()->items.size() : 0;
        return AiBarContent{QStringLiteral("ai.ready"),
                            _title(s),
                            QStringLiteral("Ready to review: %1 %2").arg(n).arg(n == 1 ? u"change" : u"changes"),
                            false,
                            {QStringLiteral("ai.ready.review"), QStringLiteral("Review"), [this] { _openReview(); }},
                            discard};
    }
    if (s.phase == AiPhase::Proposal && !m_sheetOpen && !_onPath(QStringLiteral("/write")))
        return AiBarContent{QStringLiteral("ai.ready"),
                            _title(s),
                            QStringLiteral("A suggestion is ready"),
                            false,
                            {QStringLiteral("ai.ready.review"), QStringLiteral("Show"), [this] { _toWrite(); }},
                            discard};
    return std::nullopt;
}

std::optional<AiBarContent> AiHost::_workflowBar()
{
    plan::WorkflowCubit *workflows = m_services.workflows;
    if (!workflows || !workflows->state().running || _onPath(QStringLiteral("/workflows")))
        return std::nullopt;
    const plan::WorkflowState &s = workflows->state();
    // The bar keeps its action for as long as it holds this content, so the router is watched and
    // not assumed to be alive at the click.
    QPointer<shell::Router> router = m_router;
    return AiBarContent{QStringLiteral("workflow.running"),
                        plan::labelOf(*s.running),
                        s.doing,
                        true,
                        {QStringLiteral("workflow.running.show"), QStringLiteral("Show"),
                         [router] {
                             if (router)
                                 router->push(QStringLiteral("/workflows"));
                         }},
                        {QStringLiteral("workflow.running.stop"), QStringLiteral("Stop"), [workflows] { workflows->stop(); }}};
}

std::optional<AiBarContent> AiHost::_audiobookBar()
{
    narration::AudiobookCubitPort *audiobook = m_services.audiobook;
    if (!audiobook || !audiobook->running() || _onPath(QStringLiteral("/audiobook")))
        return std::nullopt;
    QStringList parts;
    if (const QString message = audiobook->message().value_or(QString()); !message.isEmpty())
        parts << message;
    // The total is checked first to avoid dividing by zero, and the product is formed in 64 bits
    // so large line counts do not overflow. The division rounds down: 2 of 3 lines give 66%, and
    // 100% appears only when all are done.
    if (audiobook->linesTotal() > 0)
        parts << QString::number(qint64(audiobook->linesDone()) * 100 / audiobook->linesTotal()) + u'%';
    QPointer<shell::Router> router = m_router;
    return AiBarContent{QStringLiteral("audiobook.running"),
                        QStringLiteral("Audiobook"),
                        parts.join(QStringLiteral(" \u00b7 ")),
                        true,
                        {QStringLiteral("audiobook.running.show"), QStringLiteral("Show"),
                         [router] {
                             if (router)
                                 router->push(QStringLiteral("/audiobook"));
                         }},
                        {QStringLiteral("audiobook.running.stop"), QStringLiteral("Stop"), [audiobook] { audiobook->stop(); }}};
}

void AiHost::rebuild()
{
    m_audiobookBar->present(_audiobookBar());
    m_workflowBar->present(_workflowBar());
    m_requestBar->present(_requestBar());
    place();
}

// Uses the bars' heights of the moment, not their targets, and runs on each heightChanging signal,
// so the lower edge stays put while the stack grows upwards. Hidden bars at height 0 add nothing.
// In a view narrower than both side margins the width stops at 0 instead of going negative.
void AiHost::place()
{
    if (!m_view)
        return;
    const int width = std::max(0, std::min(maxWidth, m_view->width() - 2 * sideMargin));
    int height = 0;
    for (AiBarAppear *slot : {m_audiobookBar, m_workflowBar, m_requestBar})
        height += slot->height();
    setGeometry((m_view->width() - width) / 2, m_view->height() - bottomMargin - height, width, height);
}

} // namespace tolvi::ai
