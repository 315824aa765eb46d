#include "editorblocaiport.h"

#include "common/state/subscription.h"
#include "common/text/whitespace.h"
#include "editor/state/editorbloc.h"

#include <QTimer>

#include <coroutine>

namespace tolvi::ai {

using editor::AiTarget;
using editor::EditorState;
using editor::EditorStatus;

// Ends once, on the first of the document's ready state or the time-out, and
// resumes the waiting coroutine from the event loop, never inside the
// editor's state delivery, where an accept would edit the document the
// editor is still replacing.
struct EditorBlocAiPort::ReadyWait : std::enable_shared_from_this<ReadyWait>
{
    bool done = false;
    std::coroutine_handle<> waiting;
    Subscription states;
    std::unique_ptr<ClockTimer> timeout;

    void finish()
    {
        if (done)
            return;
        done = true;
        states.cancel();
        if (!waiting)
            return;
        // The frame that holds this wait may be destroyed before the event
        // loop comes round (its task dropped): then there is nothing to resume.
        const std::weak_ptr<ReadyWait> weak = weak_from_this();
        QTimer::singleShot(0, [weak] {
            if (const auto wait = weak.lock())
                wait->waiting.resume();
        });
    }

    // The awaiting coroutine's frame holds the wait.
    struct Until
    {
        std::shared_ptr<ReadyWait> wait;
        bool await_ready() const { return wait->done; }
        void await_suspend(std::coroutine_handle<> handle) const { wait->waiting = handle; }
        void await_resume() const {}
    };
};

namespace {

bool shows(const EditorState &state, const QString &docId)
{
    return state.status == EditorStatus::Ready && state.docId == docId;
}

} // namespace

EditorBlocAiPort::EditorBlocAiPort(editor::EditorBloc &editor, Clock &clock) : m_editor(editor), m_clock(clock) {}

EditorBlocAiPort::~EditorBlocAiPort() = default;

std::optional<QString> EditorBlocAiPort::openDocId() const
{
    const EditorState &state = m_editor.state();
    if (m_editor.isClosed() || state.status != EditorStatus::Ready)
        return std::nullopt;
    return state.docId;
}

std::optional<CaretText> EditorBlocAiPort::caretParagraph()
{
    // While another document loads, the editor still holds the last one's
    // text: a caret there belongs to no document the request could name.
    if (!openDocId())
        return std::nullopt;
    const std::optional<editor::CaretParagraph> caret = m_editor.caretParagraph();
    // The editor gives the caret's own paragraph back when every paragraph
    // is blank; there is nothing there to ask about.
    if (!caret || text::trim(caret->text).isEmpty())
        return std::nullopt;
    return CaretText{caret->paragraphId, caret->text};
}

std::shared_ptr<EditorBlocAiPort::ReadyWait> EditorBlocAiPort::startOpening(const QString &docId)
{
    if (m_editor.isClosed() || shows(m_editor.state(), docId))
        return nullptr;
    auto wait = std::make_shared<ReadyWait>();
    const std::weak_ptr<ReadyWait> weak = wait;
    // Listening before the open is sent: an editor that gets there without
    // suspending publishes its ready state inside add().
    wait->states = m_editor.listen([weak, docId](const EditorState &state) {
        if (!shows(state, docId))
            return;
        if (const auto w = weak.lock())
            w->finish();
    });
    wait->timeout = m_clock.createTimer([weak] {
        if (const auto w = weak.lock())
            w->finish();
    });
    wait->timeout->start(openWait);
    m_editor.add(editor::EditorOpenRequested{docId, false, std::nullopt, 0.0});
    return wait;
}

QCoro::Task<void> EditorBlocAiPort::open(QString docId)
{
    const std::shared_ptr<ReadyWait> wait = startOpening(docId);
    if (!wait)
        co_return;
    ReadyWait::Until until(wait);
    co_await until;
    // Whether it got there or not, the callers check the open document.
}

QCoro::Task<AcceptOutcome> EditorBlocAiPort::accept(QString docId, QString expected, bool force, bool mark,
                                                    QString paragraphId, QString text)
{
    const std::weak_ptr<int> alive = m_alive;
    auto opening = open(docId);
    co_await opening;
    // Other events ran while the document opened: everything is read afresh.
    if (alive.expired() || openDocId() != docId)
        co_return AcceptOutcome::Gone;
    const AiTarget target = m_editor.aiTarget(paragraphId, expected);
    if (target == AiTarget::Gone)
        co_return AcceptOutcome::Gone;
    if (target == AiTarget::Changed && !force)
        co_return AcceptOutcome::Changed;
    const bool replaced = m_editor.acceptAiText(paragraphId, expected, text, force, mark);
    co_return replaced ? AcceptOutcome::Applied : AcceptOutcome::Gone;
}

QCoro::Task<bool> EditorBlocAiPort::insertAtCaret(QString docId, bool mark, QString text)
{
    const std::weak_ptr<int> alive = m_alive;
    auto opening = open(docId);
    co_await opening;
    if (alive.expired() || openDocId() != docId)
        co_return false;
    co_return m_editor.insertAiTextAtCaret(mark, text);
}

QCoro::Task<void> EditorBlocAiPort::flush()
{
    auto flushing = m_editor.flushNow();
    co_await flushing;
}

} // namespace tolvi::ai
