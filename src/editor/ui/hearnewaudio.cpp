/*
 * Saves the document after a spoken change, has its audio rendered again and tells the user how
 * that goes in the snack bar area. hearNewAudio() runs the steps up to the "making" message, then
 * starts offerWhenMade(), which waits for the take by itself and swaps that message for a "Play"
 * offer. Bars are recognised by their key, so neither step alters a message from elsewhere.
 */
#include "hearnewaudio.h"
#include "shell/ui/spinner.h"

#include "editor/state/editorbloc.h"

#include "narration/audioprerendererport.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"

#include <QBoxLayout>
#include <QPointer>
#include <QPushButton>

namespace tolvi::editor {

namespace {

QString makingKey() { return QStringLiteral("sayAs.making"); }

// The bar with that key when it is the one shown.
shell::SnackBar *shown(shell::SnackBarArea &messages, const QString &key)
{
    shell::SnackBar *bar = messages.current();
    return bar && bar->objectName() == key ? bar : nullptr;
}

void showMaking(shell::SnackBarArea &messages)
{
    messages.hideCurrent();
    shell::SnackBarContent content;
    content.text = QStringLiteral("Making the new audio\u2026");
    content.key = makingKey();
    content.duration = std::chrono::milliseconds(makingMessageMs);
    messages.show(content);
    // The spinner goes only into the bar with this key, and in front of its text when the bar has
    // a box layout.
    if (shell::SnackBar *bar = shown(messages, makingKey())) {
        const auto &colors = shell::TolviThemeX::colors(bar);
        auto *spinner = new shell::Spinner(14, bar);
        spinner->setColor(shell::tolviColor(colors.onInverse));
        if (auto *row = qobject_cast<QBoxLayout *>(bar->layout()))
            row->insertWidget(0, spinner, 0, Qt::AlignVCenter);
    }
}

void showReady(shell::SnackBarArea &messages, narration::AudioPrerendererPort &prerenderer,
               narration::SegmentAt segment)
{
    shell::SnackBarContent content;
    content.text = QStringLiteral("The new audio is ready.");
    content.key = QStringLiteral("sayAs.ready");
    content.actionLabel = QStringLiteral("Play");
    // The action keeps a reference, so the pre-renderer must live as long as the offer can be
    // pressed.
    content.onAction = [&prerenderer, segment] { prerenderer.play(segment); };
    messages.show(content);
    if (shell::SnackBar *bar = shown(messages, content.key); bar && bar->action())
        bar->action()->setObjectName(QStringLiteral("sayAs.play"));
}

// The parameters taken by value are copied into the coroutine, which outlives the call that
// started it; the QPointer tells whether the message area is still there after the wait.
QCoro::Task<void> offerWhenMade(QPointer<shell::SnackBarArea> messages, narration::AudioPrerendererPort &prerenderer,
                                std::shared_ptr<EditorOps> ops, SpokenTarget target, QString docId)
{
    std::optional<narration::SegmentAt> segment;
    try {
        auto waiting = prerenderer.whenMade(std::move(ops), target.nodeId, target.start, docId);
        segment = co_await waiting;
    } catch (const std::exception &) {
        // A take that cannot be made is the same as none: nothing to offer.
    }
    if (!messages)
        co_return;
    // By now the message may have timed out or given way to another, which is then left standing.
    if (shown(*messages, makingKey()))
        messages->hideCurrent();
    if (segment)
        showReady(*messages, prerenderer, *segment);
}

} // namespace

QCoro::Task<void> hearNewAudio(SpokenTarget target, EditorBloc &bloc, shell::SnackBarArea &messages,
                               narration::AudioPrerendererPort *prerenderer)
{
    QPointer<shell::SnackBarArea> area(&messages);
    // Read before the wait, since the bloc may have moved on to another document once the save is
    // done.
    const std::optional<QString> docId = bloc.state().docId;
    auto flushing = bloc.flushNow();
    // The save has to finish before the render is asked for, or the old text and marks could be
    // spoken.
    co_await flushing;
    // The message area goes with the screen; without it (as at quit) the
    // holder and the prerenderer may be going too.
    if (!prerenderer || !area)
        co_return;
    if (docId)
        prerenderer->renderNow(QStringList(*docId), target.nodeId);
    const std::shared_ptr<EditorOps> ops = bloc.state().ops;
    if (!ops || !area)
        co_return;
    showMaking(*area);
    // Started here and left to finish on its own.
    offerWhenMade(area, *prerenderer, ops, target, docId.value_or(QString()));
}

} // namespace tolvi::editor
