/*
 * Shows a request's answer in a modal sheet and keeps it in step with the request. The widget
 * draws the current state once, then listens: each later state rebuilds the body, and an idle one
 * asks for closing instead. The coroutine turns that wish, or the Close button, into the dialog's
 * rejection, waits for the end, and then decides whether the request still needs dismissing.
 */
#include "aianswersheet.h"
#include "viewparts.h"

#include "shell/ui/modalhost.h"
#include "shell/ui/tolvitheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvi::ai {

AiAnswerSheet::AiAnswerSheet(AiRequestCubitPort &requests, DocumentTitle titles, QWidget *parent)
    : QWidget(parent)
    , m_requests(requests)
    , m_titles(std::move(titles))
    , m_body(new QWidget(this))
    , m_column(new QVBoxLayout(m_body))
{
    setObjectName(QStringLiteral("ai.answer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(8);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
    layout->addWidget(m_body);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton *close = views::textButton(QStringLiteral("Close"), QStringLiteral("ai.answer.close"), this);
    connect(close, &QPushButton::clicked, this, &AiAnswerSheet::closeWanted);
    row->addWidget(close);
    layout->addLayout(row);
    // The listener below handles later states; this call draws the one already there.
    refresh(m_requests.state());
    m_sub = m_requests.listen([this](const AiRequestState &state) {
        if (state.phase == AiPhase::Idle) {
            Q_EMIT closeWanted();
            return;
        }
        refresh(state);
    });
}

AiAnswerSheet::~AiAnswerSheet() = default;

void AiAnswerSheet::refresh(const AiRequestState &state)
{
    // Taking an item out of the layout leaves both it and its widget to the caller, so both are
    // deleted, the widget first because it is reached through the item.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!state.answer) {
        auto *empty = new QWidget(m_body);
        empty->setObjectName(QStringLiteral("ai.answer.empty"));
        empty->setFixedHeight(emptyHeight);
        m_column->addWidget(empty);
        return;
    }
    QLabel *text = views::label(*state.answer, QStringLiteral("ai.answer.text"), m_body, 15);
    text->setFont(shell::literataFont(15));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_column->addWidget(text);
    int n = 0;
    for (const Reference &reference : state.references) {
        // Calling an empty std::function throws, hence the test. With a title "Harbour" and a
        // paragraph "p4" the line reads "Harbour · p4".
        QString title = m_titles ? m_titles(reference.docId) : QString();
        if (title.isEmpty())
            title = reference.docId;
        if (reference.paragraph)
            title += QStringLiteral(" \u00b7 ") + *reference.paragraph;
        QLabel *line = views::label(title, QStringLiteral("ai.answer.reference.%1").arg(n++), m_body, 13);
        line->setProperty("tolviRole", QStringLiteral("muted"));
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_column->addWidget(line);
    }
}

QCoro::Task<void> showAiAnswerSheet(QWidget *context, AiRequestCubitPort &requests, DocumentTitle titles)
{
    // The context can be destroyed during the wait. The null guard then tells that the requests
    // reference may no longer be used.
    const QPointer<QWidget> guard = context;
    shell::SheetOptions options;
    options.dismissible = false;
    options.dragHandle = false;
    auto *sheet = new AiAnswerSheet(requests, std::move(titles));
    auto *bottom = new shell::BottomSheet(context, sheet, options);
    // Queued, because closeWanted can be emitted from inside the request's listener; the dialog is
    // rejected only after that notification has returned.
    QObject::connect(sheet, &AiAnswerSheet::closeWanted, bottom, &QDialog::reject, Qt::QueuedConnection);
    auto showing = shell::showModal(bottom);
    co_await showing;
    // A window closed under the sheet ends the wait as the application goes
    // down, with the holders closing their own requests.
    if (!guard)
        co_return;
    if (requests.state().phase == AiPhase::Answer)
        requests.dismiss();
}

} // namespace tolvi::ai
