#pragma once

#include "ai/airequeststate.h"
#include "ai/ui/aihost.h"
#include "dictation/dictationblocport.h"

#include "common/state/lifetime.h"
#include "common/state/subscription.h"

#include <QCoroTask>
#include <QPointer>
#include <QScrollArea>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tolvi::shell {
class FlowLayout;
class Router;
class SafeTextField;
class SegmentedButton;
class TolviSwitch;
} // namespace tolvi::shell

namespace tolvi::ai {

// Shows the request sheet over `context`'s window (at most 80 % of its
// height, with a drag handle) and returns once it has closed and its close
// rule has run: a composing or failed request is dismissed, a running one
// goes on in the background with the notice about the bar at the bottom.
QCoro::Task<void> showAiRequestSheet(QWidget *context, AiHostServices services, shell::Router *router);

// Where the writer composes the one AI request, chooses what it acts on,
// sees what goes with it and what it costs, sends it and watches it run.
// Everything shown comes from the request holder's state, and every control
// calls one operation of it. The sheet closes itself once the request has a
// result or was dropped. UI thread.
class AiRequestSheet : public QScrollArea
{
    Q_OBJECT
public:
    AiRequestSheet(AiHostServices services, shell::Router *router, QWidget *parent = nullptr);
    ~AiRequestSheet() override;

    shell::SafeTextField *field() const { return m_field; }
    QSize sizeHint() const override;

    // The examples the sheet offers in a mode, in order.
    static QStringList examples(AiMode mode);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onState(const AiRequestState &state);
    void refresh();
    void rebuildExamples();
    void rebuildChips();
    void fixTabOrder();
    void submit();
    void toggleMic();
    void putText(const QString &text);
    QCoro::Task<void> pickHistory();
    QCoro::Task<void> showFullRequest();
    void closeSheet();
    bool listening() const;
    const AiRequestState &state() const;

    AiHostServices m_services;
    QPointer<shell::Router> m_router;
    Subscription m_sub;
    Subscription m_dictationSub;
    Subscription m_settingsSub;
    bool m_micStarted = false;
    bool m_syncing = false;
    bool m_closing = false;
    AiPhase m_phase;
    QString m_text;
    std::optional<AiMode> m_examplesMode;
    QString m_chipsSignature;
    int m_fittedHeight = 0;

    QWidget *m_body;
    QLabel *m_mode;
    shell::SafeTextField *m_field;
    QToolButton *m_mic;
    QToolButton *m_history;
    QLabel *m_heard;
    QLabel *m_voiceHint;
    QWidget *m_examples;
    QList<QPushButton *> m_exampleButtons;
    QWidget *m_needsFullAi;
    QPushButton *m_switchMode;
    QWidget *m_scopeRow;
    shell::SegmentedButton *m_scope;
    QWidget *m_planRow;
    shell::TolviSwitch *m_includePlan;
    QWidget *m_context;
    QProgressBar *m_contextLoading;
    QLabel *m_contextCaption;
    QWidget *m_chips;
    shell::FlowLayout *m_chipFlow;
    QPushButton *m_fullRequest;
    QLabel *m_estimate;
    QLabel *m_warn;
    QLabel *m_estimateHint;
    QLabel *m_error;
    QWidget *m_progressRow;
    QLabel *m_progress;
    QPushButton *m_cancel;
    QPushButton *m_send;
    Lifetime m_lifetime;
};

} // namespace tolvi::ai
