#pragma once

#include "ai/airequestcubitport.h"
#include "ai/values/aireporter.h"
#include "contents/changesetreviewcubit.h"
#include "shell/ui/modalhost.h"

#include "common/state/lifetime.h"
#include "common/state/subscription.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QPushButton;
class QVBoxLayout;

namespace tolvi::shell {
class SafeTextField;
}

namespace tolvi::ai {

// What the review section works with; all of it outlives the section.
struct AiReviewSectionDeps
{
    AiRequestCubitPort &requests;
    // The request holder's choice of another attempt, by position.
    std::function<void(int)> selectChangeset;
    AiReporter &reporter;
};

// The assistant's part of the review of an AI changeset, under the request's
// title: what the changeset covers, the request's attempts to switch
// between, a rerun in progress or its failure, what could not be placed,
// and Try again and Report. It keeps nothing of its own and is drawn again
// on every change of the request or of the review. Its buttons act after the
// click has ended, since choosing an attempt replaces the review it lies in.
// UI thread.
class AiReviewSection : public QWidget
{
    Q_OBJECT
public:
    AiReviewSection(AiReviewSectionDeps deps, contents::ChangesetReviewCubit &review, QWidget *parent = nullptr);
    ~AiReviewSection() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void redraw();

    AiReviewSectionDeps m_deps;
    contents::ChangesetReviewCubit &m_review;
    QWidget *m_content = nullptr;
    bool m_redrawQueued = false;
    Subscription m_requestSub;
    Subscription m_reviewSub;
};

// Shows the report dialog over `context`'s window for the AI result of
// `request` and, once it has closed, the snack bar "ai.reported" with the
// outcome; a cancelled dialog shows none. Returns when done.
QCoro::Task<void> showAiReportDialog(QWidget *context, AiReporter &reporter, QString request);

// The report of one AI result: its kind (offensive at first), the writer's
// optional note, and Send report, which does nothing more while a report
// is on its way. It finishes with `sent` or `notSent` as the reporter
// answered, or rejected when cancelled.
class AiReportDialog : public shell::TolviDialog
{
    Q_OBJECT
public:
    enum Outcome { notSent = 2, sent = QDialog::Accepted };

    AiReportDialog(QWidget *context, AiReporter &reporter, QString request);

    ReportType type() const;
    bool isSending() const { return m_sending; }

private:
    QCoro::Task<void> send();

    AiReporter &m_reporter;
    QString m_request;
    QButtonGroup *m_types;
    shell::SafeTextField *m_note;
    QPushButton *m_send;
    bool m_sending = false;
    Lifetime m_lifetime;
};

} // namespace tolvi::ai
