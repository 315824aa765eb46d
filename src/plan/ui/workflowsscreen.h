#pragma once

#include "common/state/subscription.h"
#include "plan/ui/summarycard.h"
#include "plan/ai/workflowcubit.h"

#include <QCoroTask>
#include <QFrame>
#include <QMap>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvi::shell {
class Spinner;
}

namespace tolvi::plan::ui {

// The progress card of a run in progress or the last one ended: its first
// row (spinner, label and Stop while running; the end mark, the end line and
// Clear after), the current line, the error and the newest log lines.
class WorkflowProgress : public QFrame
{
    Q_OBJECT
public:
    WorkflowProgress(WorkflowCubit &cubit, QWidget *parent = nullptr);
    void setState(const WorkflowState &state);

    static constexpr int shownLines = 12;

protected:
    void changeEvent(QEvent *event) override;

private:
    WorkflowCubit &m_cubit;
    WorkflowState m_last;
    shell::Spinner *m_spinner;
    QLabel *m_mark;
    QLabel *m_title;
    QPushButton *m_stop;
    QPushButton *m_clear;
    QLabel *m_doing;
    QLabel *m_error;
    QWidget *m_log;
    QVBoxLayout *m_logLines;
};

// The screen of "/workflows": start, watch and stop the unattended AI
// workflows. The reasons a workflow cannot run are asked when the screen
// starts and after a run it started has ended, while it is still shown; the
// Run buttons also follow the runner, so they stay off during any run.
class WorkflowsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit WorkflowsScreen(WorkflowCubit &cubit, QWidget *parent = nullptr);
    ~WorkflowsScreen() override;

    // Whether the reasons have been computed once.
    bool hasReasons() const { return m_reasons.has_value(); }

    // "workflows." and the workflow's name.
    static QString keyOf(AiWorkflow workflow);

Q_SIGNALS:
    // The reasons were computed and shown.
    void reasonsShown();

private:
    struct Card
    {
        QLabel *why = nullptr;
        QPushButton *run = nullptr;
    };

    void render(const WorkflowState &state);
    QCoro::Task<void> computeReasons();
    QCoro::Task<void> start(AiWorkflow workflow);

    WorkflowCubit &m_cubit;
    std::optional<QMap<AiWorkflow, std::optional<QString>>> m_reasons;
    QMap<AiWorkflow, Card> m_cards;
    WorkflowProgress *m_progress;
    Subscription m_sub;
};

// The Plan tab's card that leads to the screen: what the workflows are, or
// what the running one is doing.
class WorkflowsSummaryCard : public SummaryCard
{
    Q_OBJECT
public:
    explicit WorkflowsSummaryCard(WorkflowCubit &cubit, QWidget *parent = nullptr);

    static QString subtitleOf(const WorkflowState &state);

protected:
    void changeEvent(QEvent *event) override;

private:
    void colour();

    QLabel *m_icon;
    QLabel *m_chevron;
    Subscription m_sub;
};

} // namespace tolvi::plan::ui
