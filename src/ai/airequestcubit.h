#pragma once

#include "ai/airequestcubitport.h"
#include "ai/airequeststate.h"
#include "ai/values/airunlog.h"
#include "common/canceltoken.h"
#include "ai/values/llmexception.h"
#include "ai/projectoutcome.h"

#include "common/clock.h"
#include "common/state/cubit.h"
#include "data/appsettings.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

namespace tolvi::ai {

class AiHistory;
class AiRunLog;
class AiService;
class EditorAiPort;

// The one AI request of the application: opened from a screen, a command or
// the writer's voice, kept priced while the writer composes, sent as a
// paragraph request or a project run, and carried through accept, reject,
// try again, insert, cancel and dismiss. It writes no project file itself:
// accepted text goes to the editor through its port, changesets to review.
//
// UI thread. Every step after a wait checks that the holder is still open
// and, for a run, that its token was not cancelled, so a late reply of a
// dropped, cancelled or closed request publishes nothing. Failures never
// escape: each ends in the failed phase with one sentence. A state is
// published only when it differs from the current one (AiRequestState's
// equality).
//
// The port's operations start the same tasks as the awaitable forms here
// without waiting for them.
class AiRequestCubit : public AiRequestCubitPort, private Cubit<AiRequestState>
{
public:
    using SettingsSupplier = std::function<data::AppSettings()>;

    // Everything given must outlive the holder; `clock` times project runs.
    AiRequestCubit(AiService &service, EditorAiPort &editor, AiHistory &history, AiRunLog &log,
                   SettingsSupplier settings, Clock &clock = systemClock());
    ~AiRequestCubit() override;

    const AiRequestState &state() const override { return Cubit::state(); }
    Subscription listen(std::function<void(const AiRequestState &)> listener) override
    {
        return Cubit::listen(std::move(listener));
    }

    // Opening, sending and retrying.
    void start(AiStart request) override;
    QCoro::Task<void> startTask(AiStart request);
    QCoro::Task<void> send();
    void tryAgain() override;
    QCoro::Task<void> tryAgainTask();

    // Composing, in phase composing or failed.
    void setText(const QString &text);
    // None: the paragraph at the cursor; a scope: a project request of it.
    void setTarget(std::optional<ScopeKind> target);
    void setIncludePlan(bool include);
    void toggleChip(int block);
    // The whole text that would be sent for a paragraph request.
    QString fullRequest() const;

    // Stopping.
    void cancel() override;
    void dismiss() override;
    // Cancels the current run and closes for good; later results publish
    // nothing.
    void close() override;

    // The proposal.
    void acceptProposal() override;
    void acceptAnyway() override;
    QCoro::Task<void> acceptTask(bool force = false);
    void insertAtCursor() override;
    QCoro::Task<void> insertTask();
    void rejectProposal() override;
    void fixDashes() override;
    void selectAttempt(int n) override;
    void selectChangeset(int n);

    // Voice.
    void listenByVoice();
    bool takesVoice() const;
    // Adds the dictated words to the request; false when it takes no voice.
    bool appendVoiceText(const QString &words);
    // Carries out a spoken command; the chip text, or none when it does not
    // apply now.
    std::optional<QString> voiceCommand(AiVoiceCommand command);

    // Notices.
    void runningInBackground();
    void noticeShown();

    // Trimmed, and without a leading "edit" and the blanks after it.
    static QString clean(QStringView text);
    // The text as the run log quotes it: at most 120 UTF-16 units, else its
    // first 120 and "…".
    static QString _head(QStringView text);
    static QString _capitalised(QStringView text);

private:
    struct ContextRead;
    struct ProjectProgress;

    // Static, so that a coroutine resuming after the holder went may ask.
    static bool gone(const std::weak_ptr<int> &alive, const AiRequestCubit *self)
    {
        return alive.expired() || self->isClosed();
    }
    RequestKind kindFor(const QString &text) const;

    QCoro::Task<void> refresh();
    QCoro::Task<void> readContext();
    void estimate();
    Scope scopeOfRequest() const;

    QCoro::Task<void> runParagraph();
    QCoro::Task<void> runProject(bool fuzz, bool sceneWrite);
    // None when the run was dropped before it reached the service.
    QCoro::Task<std::optional<ProjectOutcome>> projectOutcome(bool fuzz, bool sceneWrite, CancelToken token,
                                               std::shared_ptr<ProjectProgress> progress);
    // Publishes the outcome of a finished project run.
    void projectFinished(const ProjectOutcome &outcome);
    QString progressLine(const ProjectProgress &progress) const;
    void publishProgress(const CancelToken &token, const ProjectProgress &progress);

    void fail(const LlmException &error);
    void failWithError(const std::exception &error);
    void publishFailed(const QString &sentence);
    void enterCancelled();
    void logDropped(QStringView why, CallSite where);
    std::optional<CancelToken> takeToken();
    bool isCurrent(const CancelToken &token) const { return m_token && *m_token == token; }

    AiService &m_service;
    EditorAiPort &m_editor;
    AiHistory &m_history;
    AiRunLog &m_log;
    SettingsSupplier m_settings;
    Clock &m_clock;

    std::optional<CancelToken> m_token;
    int m_generation = 0;
    std::shared_ptr<ContextRead> m_read;
    qint64 m_briefTokens = 0;
    std::optional<QString> m_briefKey;
    // Document ids in an activity line: "Reading " + id + "…".
    const QRegularExpression _uuidish;
    // Expires with the holder, so a coroutine resuming later leaves it alone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tolvi::ai
