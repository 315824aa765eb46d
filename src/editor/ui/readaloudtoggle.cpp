/*
 * Starts and stops reading the open document and tells listeners whether a reading is under way.
 * start follows the document for edits and launches the coroutine read, which waits for the reader
 * and cleans up when it ends; stop cleans up at once and asks the reader to stop. The shown state
 * combines what the reader publishes with m_own, the document of a reading started here. A run
 * number, raised by each start and stop, keeps an older read from undoing the state of a newer
 * one.
 */
#include "readaloudtoggle.h"

#include "menuanswer.h"
#include "editor/editorops.h"
#include "editor/kit/changeevent.h"
#include "editor/kit/editor.h"
#include "editor/state/editorbloc.h"

#include "common/providers.h"
#include "narration/readaloudcubitport.h"
#include "narration/segments.h"
#include "shell/ui/snackbar.h"

#include <QWidget>

#include <algorithm>
#include <exception>

namespace tolvi::editor {

namespace {

void tell(QWidget *context, const QString &text, const QString &key)
{
    shell::SnackBarContent content;
    content.text = text;
    content.key = key;
    shell::SnackBarArea::of(context).show(std::move(content));
}

// The writer's own changes of the text; the reading mark and the audio marks
// only change nodes.
bool changesText(const QList<kit::ChangeEvent> &changes)
{
    using Kind = kit::ChangeEvent::Kind;
    return std::any_of(changes.cbegin(), changes.cend(), [](const kit::ChangeEvent &e) {
        return e.kind == Kind::TextInserted || e.kind == Kind::TextDeleted || e.kind == Kind::NodeInserted
               || e.kind == Kind::NodeRemoved || e.kind == Kind::DocumentReset;
    });
}

QString failedSentence(const QString &why)
{
    return QStringLiteral("Reading aloud stopped. ") + why;
}

} // namespace

ReadAloudToggle::ReadAloudToggle(QWidget *context) : QObject(context), m_context(context)
{
    setObjectName(QStringLiteral("write.readAloudToggle"));
    if (const Providers *providers = Providers::of(context)) {
        m_reader = providers->find<narration::ReadAloudCubitPort>();
        m_bloc = providers->find<EditorBloc>();
    }
    if (m_reader) {
        // Takes over a reading already under way, without a signal, so that the first change
        // published later is compared with the right state.
        m_reading = m_reader->isReading();
        m_shown = m_reading;
        m_readingSub = m_reader->listenReading([this](bool reading) {
            m_reading = reading;
            // While a reading started here is getting ready the reader may still say false; m_own
            // keeps the shown state true until it ends.
            setReading(m_reading || m_own);
        });
    }
}

ReadAloudToggle::~ReadAloudToggle()
{
    // The callbacks capture `this`, so both the subscription and the edit listener go before the
    // members do.
    m_readingSub.cancel();
    unfollow();
}

ReadAloudToggle *ReadAloudToggle::of(const QWidget *widget)
{
    // The search starts at the widget itself and looks at direct children at each level, so a
    // toggle nested deeper in a sibling is not picked up.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *toggle = w->findChild<ReadAloudToggle *>(QString(), Qt::FindDirectChildrenOnly))
            return toggle;
    }
    return nullptr;
}

void ReadAloudToggle::setReading(bool reading)
{
    // Several paths report the same state, and this keeps readingChanged to real changes.
    if (reading == m_shown)
        return;
    m_shown = reading;
    emit readingChanged(reading);
}

void ReadAloudToggle::toggle()
{
    if (isReading())
        stop();
    else
        start();
}

void ReadAloudToggle::start()
{
    if (!m_reader || !m_bloc)
        return;
    const EditorState &state = m_bloc->state();
    if (!state.ops || !state.docId)
        return;
    if (narration::sentencesOf(*state.ops).isEmpty()) {
        tell(m_context, QStringLiteral("There is nothing to read aloud here yet. Write something first."),
             QStringLiteral("write.readAloud.nothing"));
        return;
    }
    // Sets m_own before the reader is called, so a false published while it gets ready does not
    // turn the button off.
    follow(state.ops);
    setReading(true);
    // The returned task may be dropped: a QCoro task starts at once and runs on without it.
    read(this, m_context, m_reader, state.ops, *state.docId, state.title, ++m_run);
}

// Static, with guarded pointers, because the toggle and its widget can be destroyed while the
// reader plays; as a member it would come back to a dead `this`. The document's operations are
// shared for the same reason.
QCoro::Task<void> ReadAloudToggle::read(QPointer<ReadAloudToggle> self, QPointer<QWidget> context,
                                        narration::ReadAloudCubitPort *reader, std::shared_ptr<EditorOps> ops,
                                        QString docId, QString title, int run)
{
    QString failure;
    try {
        auto reading = reader->playDocument(std::move(ops), std::move(docId), std::move(title));
        co_await reading;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        if (failure.isEmpty())
            failure = QStringLiteral("The voice could not read this text.");
    }
    // A newer reading started here keeps its own watch.
    if (self && self->m_run == run) {
        // The run matches, so no start or stop came in between. If start gave run 1 and stop
        // raised it to 2, the first reading ends with 1 against 2 and leaves this alone.
        self->unfollow();
        self->setReading(self->m_reading);
    }
    if (!failure.isEmpty() && context)
        tell(context, failedSentence(failure), QStringLiteral("write.readAloud.failed"));
}

void ReadAloudToggle::stop()
{
    if (!m_reader)
        return;
    // The mark is on the document read here; a reading from elsewhere marks
    // no editor the writer sees, and clearing the open one costs nothing.
    std::shared_ptr<EditorOps> ops = m_own ? m_own : (m_bloc ? m_bloc->state().ops : nullptr);
    // Raised before the reader is asked to stop, so the read that ends because of it finds itself
    // outdated.
    ++m_run;
    // Comes after `ops` was copied, since this clears m_own.
    unfollow();
    // Falls back to what the reader last published, so the shown state stays true until the reader
    // itself reports the end.
    setReading(m_reading);
    detached(m_reader->stop(std::move(ops)));
}

void ReadAloudToggle::stopOwn()
{
    // A queued call from an edit can arrive after the reading has ended, when m_own is empty and
    // there is nothing to stop.
    if (m_own)
        stop();
}

void ReadAloudToggle::follow(const std::shared_ptr<EditorOps> &ops)
{
    unfollow();
    m_own = ops;
    // Later, not inside the edit: the stop clears the mark with an edit of
    // its own, which the other listeners must not hear before this one.
    m_editListener = ops->editor().addListener([this](const QList<kit::ChangeEvent> &changes) {
        // Queued calls are dropped if the toggle is destroyed before they run.
        if (changesText(changes))
            QMetaObject::invokeMethod(this, &ReadAloudToggle::stopOwn, Qt::QueuedConnection);
    });
}

void ReadAloudToggle::unfollow()
{
    // The listener is removed from the editor it was added to, which m_own keeps alive, not from
    // whichever is open now.
    if (m_own && m_editListener >= 0)
        m_own->editor().removeListener(m_editListener);
    m_own.reset();
    m_editListener = -1;
}

} // namespace tolvi::editor
