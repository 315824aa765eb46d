/*
 * Builds the page that starts AI workflows, the confirm dialog in front of each run, the progress
 * card and the Plan tab's summary card. The cubit holds the run's state: buttons call into it, and
 * its listeners redraw the widgets from each new state. Whether a workflow can run is asked
 * separately and asynchronously, and those answers are combined with the current state in
 * render(). The coroutines can outlive the screen, so they check a guarded pointer after waiting
 * and before touching members again. Colours set by hand are applied again when the theme changes.
 */
#include "workflowsscreen.h"

#include "shell/ui/homeshell.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/spinner.h"
#include "shell/ui/tolviswitch.h"
#include "shell/ui/tolvitheme.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace tolvi::plan::ui {

namespace {

constexpr char16_t checkGlyph = 0xe86c, errorGlyph = 0xe000, backGlyph = 0xe5c4, autoGlyph = 0xe863,
                   chevronGlyph = 0xe5cc;

// Takes UTF-16 literals, so characters such as the ellipsis arrive intact; the string must end in
// a zero unit, as a u"" literal does.
QString text(const char16_t *s) { return QString::fromUtf16(s); }

// The glyph constants are private-use code points, which show as symbols only in the icon font, so
// each label or button that draws one needs this font.
QFont iconFont(int pixels)
{
    QFont f(shell::materialIconFamily());
    f.setPixelSize(pixels);
    return f;
}

QLabel *glyphLabel(char16_t glyph, int pixels, QWidget *parent)
{
    auto *label = new QLabel(QString(QChar(glyph)), parent);
    label->setFont(iconFont(pixels));
    return label;
}

// Sets the three text roles together so that one helper serves widgets that draw with any of them.
// The colour is then fixed on the widget and does not follow the theme, so callers must set it
// again after a theme change.
void setTextColour(QWidget *w, quint32 argb)
{
    QPalette p = w->palette();
    const QColor c = shell::tolviColor(argb);
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

// A null role leaves the property unset, which gives the label the plain text style.
QLabel *wrapped(const QString &s, const char *role, QWidget *parent)
{
    auto *label = new QLabel(s, parent);
    label->setWordWrap(true);
    if (role)
        label->setProperty("tolviRole", QString::fromLatin1(role));
    return label;
}

QLabel *bold(const QString &s, QWidget *parent)
{
    auto *label = new QLabel(s, parent);
    label->setFont(shell::interFont(15, QFont::DemiBold));
    label->setWordWrap(true);
    return label;
}

QFrame *card(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setProperty("tolviRole", QStringLiteral("card"));
    return frame;
}

QString closing()
{
    return text(u"It runs on its own and accepts each result as it lands, with no review. Every result is in "
                u"History, to undo. Stop it any time.");
}

// The confirm dialog: true for Run, with the thoughts and voicing flag read
// before the dialog goes.
struct Answer
{
    // A default Answer means no run, which is what confirm() returns when the dialog is destroyed
    // while it waits.
    bool run = false;
    QString thoughts;
    bool voicing = true;
};

// The widgets belong to the dialog and die with it. The two inputs are null when the workflow does
// not ask for them, so readers must check them.
struct ConfirmDialog
{
    shell::TolviDialog *dialog = nullptr;
    shell::SafeTextField *thoughts = nullptr;
    shell::TolviSwitch *voicing = nullptr;
};

// Builds the dialog without showing it. Only the auto-book workflow gets inputs: the voicing
// switch in each case, and the thoughts field when askThoughts is set. The other workflows get
// just the description and the closing sentence.
ConfirmDialog buildConfirm(QWidget *context, AiWorkflow workflow, bool askThoughts)
{
    auto *dialog = new shell::TolviDialog(context);
    dialog->setObjectName(QStringLiteral("workflows.confirm"));
    dialog->setPreferredWidth(520);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(24, 24, 24, 16);
    outer->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Run ") + labelOf(workflow) + u'?', dialog);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    title->setWordWrap(true);
    outer->addWidget(title);

    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    shell::SafeTextField *thoughts = nullptr;
    shell::TolviSwitch *voicing = nullptr;
    if (workflow == AiWorkflow::AutoBook) {
        if (askThoughts) {
            shell::TextFieldOptions options;
            options.minLines = 3;
            options.maxLines = 8;
            options.keyboardType = shell::TextInputType::Multiline;
            options.textCapitalization = shell::TextCapitalization::Sentences;
            thoughts = new shell::SafeTextField(
                {QStringLiteral("What is it about? (optional)"),
                 QStringLiteral("Anything you have in mind: an idea, a genre, a character, an ending")},
                QStringLiteral("workflows.thoughts"), options, content);
            column->addWidget(thoughts);
            auto *explain = wrapped(QStringLiteral("The Synopsis is written from this. Leave it empty and the AI "
                                                   "invents the story."),
                                    "muted", content);
            // Caps the hint at three text lines plus 4 pixels: a line spacing of 18 gives 18 * 3 +
            // 4 = 58.
            explain->setMaximumHeight(explain->fontMetrics().lineSpacing() * 3 + 4);
            column->addWidget(explain);
        }
        auto *row = new QHBoxLayout;
        auto *words = new QVBoxLayout;
        words->setSpacing(2);
        words->addWidget(bold(QStringLiteral("Voices and speaker tags"), content));
        words->addWidget(wrapped(QStringLiteral("For read aloud and audiobooks: a voice for each character, and who "
                                                "says each line. Turn off for a book to print."),
                                 "muted", content));
        row->addLayout(words, 1);
        voicing = new shell::TolviSwitch(content);
        voicing->setObjectName(QStringLiteral("workflows.voicing"));
        voicing->setChecked(true);
        voicing->setAccessibleName(QStringLiteral("Voices and speaker tags"));
        row->addWidget(voicing, 0, Qt::AlignVCenter);
        column->addLayout(row);
    }
    column->addWidget(wrapped(descriptionOf(workflow) + QStringLiteral("\n\n") + closing(), nullptr, content));
    column->addStretch(1);
    scroll->setWidget(content);
    // The dialog's own surface shows through; it grows to its content where
    // the window allows, and scrolls beyond that.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // Short content gets its full height and long content starts to scroll: a hint of 300 gives a
    // minimum of 300, while 700 gives 460.
    scroll->setMinimumHeight(std::min(content->sizeHint().height(), 460));
    outer->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("workflows.confirm.cancel"));
    cancel->setProperty("tolviRole", QStringLiteral("text"));
    auto *run = new QPushButton(QStringLiteral("Run"), dialog);
    run->setObjectName(QStringLiteral("workflows.confirm.run"));
    run->setProperty("tolviRole", QStringLiteral("filled"));
    run->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(run);
    outer->addLayout(buttons);
    // The two buttons set the dialog result that confirm() compares with Accepted, so any other
    // way of closing that does not accept counts as Cancel.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(run, &QPushButton::clicked, dialog, &QDialog::accept);
    // Typing can start at once when there is a field for it; otherwise the keyboard lands on Run.
    if (thoughts)
        thoughts->setFocus();
    else
        run->setFocus();
    return {dialog, thoughts, voicing};
}

// Shows the dialog, waits for its result and copies the inputs into an Answer. The thoughts come
// back empty and voicing true when the matching control was not built.
QCoro::Task<Answer> confirm(QWidget *context, AiWorkflow workflow, bool askThoughts)
{
    const ConfirmDialog built = buildConfirm(context, workflow, askThoughts);
    // The dialog may be destroyed during the wait, for instance along with its parent. The raw
    // pointers in built would then dangle, so they are read only if this guard still holds.
    const QPointer<shell::TolviDialog> alive(built.dialog);
    auto waiting = shell::showAndWait(built.dialog);
    const int result = co_await waiting;
    Answer answer;
    if (alive) {
        answer.run = result == QDialog::Accepted;
        answer.thoughts = built.thoughts ? built.thoughts->text() : QString();
        answer.voicing = built.voicing ? built.voicing->isChecked() : true;
        // Comes last because the field and the switch are children of the dialog and must be read
        // while it is still there.
        built.dialog->release();
    }
    co_return answer;
}

} // namespace

// Creates every control once; setState() later shows, hides and fills them. Stop and Clear change
// nothing here themselves: they call the cubit, and the card follows when a new state is passed
// in.
WorkflowProgress::WorkflowProgress(WorkflowCubit &cubit, QWidget *parent)
    : QFrame(parent)
    , m_cubit(cubit)
{
    setObjectName(QStringLiteral("workflows.progress"));
    setProperty("tolviRole", QStringLiteral("card"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    m_spinner = new shell::Spinner(18, this);
    m_spinner->setObjectName(QStringLiteral("workflows.spinner"));
    m_mark = glyphLabel(checkGlyph, 20, this);
    m_mark->setObjectName(QStringLiteral("workflows.mark"));
    m_title = bold(QString(), this);
    m_title->setObjectName(QStringLiteral("workflows.finished"));
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_stop->setObjectName(QStringLiteral("workflows.stop"));
    m_stop->setProperty("tolviRole", QStringLiteral("text"));
    m_clear = new QPushButton(QStringLiteral("Clear"), this);
    m_clear->setObjectName(QStringLiteral("workflows.dismiss"));
    m_clear->setProperty("tolviRole", QStringLiteral("text"));
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addWidget(m_mark, 0, Qt::AlignVCenter);
    row->addWidget(m_title, 1);
    row->addWidget(m_stop);
    row->addWidget(m_clear);
    column->addLayout(row);
    m_doing = wrapped(QString(), nullptr, this);
    m_doing->setObjectName(QStringLiteral("workflows.doing"));
    m_error = wrapped(QString(), nullptr, this);
    m_error->setObjectName(QStringLiteral("workflows.error"));
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_doing);
    column->addWidget(m_error);
    m_log = new QWidget(this);
    m_log->setObjectName(QStringLiteral("workflows.log"));
    m_logLines = new QVBoxLayout(m_log);
    m_logLines->setContentsMargins(0, 2, 0, 0);
    m_logLines->setSpacing(3);
    column->addWidget(m_log);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_cubit.stop(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_cubit.dismiss(); });
}

void WorkflowProgress::changeEvent(QEvent *event)
{
    // Setting a palette on a child sends that child a PaletteChange, not this application-wide
    // event, so the call to setState() below does not bring control back here.
    QFrame::changeEvent(event);
    // The colours set here are the theme's; a new theme sets them again.
    if (event->type() == QEvent::ApplicationPaletteChange)
        setState(m_last);
}

// Redraws the whole card from one state, so it can be called repeatedly and in any order of
// states. A running state shows the spinner and Stop; any other shows the result mark and Clear in
// their place.
void WorkflowProgress::setState(const WorkflowState &state)
{
    // Kept so that changeEvent() can apply the same state again with the new theme's colours.
    m_last = state;
    const shell::TolviColors &colors = shell::TolviThemeX::colors(this);
    const bool running = state.running.has_value();
    m_spinner->setVisible(running);
    m_stop->setVisible(running);
    // Once a stop has been asked for, the button stays visible but cannot be pressed a second
    // time.
    m_stop->setEnabled(!state.stopping);
    // A text button draws its label in the highlight colour.
    QPalette stopColours = m_stop->palette();
    stopColours.setColor(QPalette::Highlight, shell::tolviColor(colors.accent));
    m_stop->setPalette(stopColours);
    m_mark->setVisible(!running);
    m_mark->setText(QString(QChar(state.error ? errorGlyph : checkGlyph)));
    setTextColour(m_mark, state.error ? colors.accent : colors.success);
    m_clear->setVisible(!running);
    // With neither a running workflow nor a finished text the title is empty; the screen hides the
    // card in that case.
    m_title->setText(running ? labelOf(*state.running) : state.finished.value_or(QString()));
    m_doing->setVisible(state.doing.has_value());
    m_doing->setText(state.doing.value_or(QString()));
    m_error->setVisible(state.error.has_value());
    m_error->setText(state.error.value_or(QString()));
    setTextColour(m_error, colors.accent);

    // takeAt() hands over the layout item but leaves its widget alive under m_log, so both have to
    // be deleted. Without this, old lines would stay on screen below the new ones.
    while (QLayoutItem *item = m_logLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const qsizetype total = state.log.size();
    const qsizetype shown = std::min<qsizetype>(total, shownLines);
    const QFont small = shell::interFont(13);
    // Walks the log from its end, so the last entry is on top: with ten entries, i = 0 reads
    // log[9] and i = 1 reads log[8]. The object name counts the position on screen, not the index
    // in the log.
    for (qsizetype i = 0; i < shown; ++i) {
        auto *line = new QLabel(QStringLiteral("✓ ") + state.log[total - 1 - i], m_log);
        line->setObjectName(QStringLiteral("workflows.log.%1").arg(i));
        line->setProperty("tolviRole", QStringLiteral("muted"));
        line->setFont(small);
        line->setWordWrap(true);
        m_logLines->addWidget(line);
    }
    // The lines left out are the earliest in the log, and the count covers just those: total minus
    // the number shown.
    if (total > shownLines) {
        auto *more = new QLabel(QStringLiteral("… and %1 more").arg(total - shownLines), m_log);
        more->setObjectName(QStringLiteral("workflows.log.more"));
        more->setProperty("tolviRole", QStringLiteral("muted"));
        more->setFont(small);
        m_logLines->addWidget(more);
    }
    m_log->setVisible(total > 0);
}

// The base of the object names in a workflow's card: the frame has the key itself, and the reason
// label and button add ".why" and ".run".
QString WorkflowsScreen::keyOf(AiWorkflow workflow) { return QStringLiteral("workflows.") + nameOf(workflow); }

WorkflowsScreen::WorkflowsScreen(WorkflowCubit &cubit, QWidget *parent)
    : QWidget(parent)
    , m_cubit(cubit)
{
    setObjectName(QStringLiteral("workflows.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *appBar = new QWidget(this);
    appBar->setProperty("tolviRole", QStringLiteral("appBar"));
    auto *bar = new QHBoxLayout(appBar);
    bar->setContentsMargins(8, 8, 16, 8);
    auto *back = new QPushButton(QString(QChar(backGlyph)), appBar);
    back->setObjectName(QStringLiteral("workflows.back"));
    back->setProperty("tolviRole", QStringLiteral("text"));
    back->setFont(iconFont(22));
    back->setToolTip(QStringLiteral("Back"));
    back->setAccessibleName(QStringLiteral("Back"));
    // Shared by the button and the Escape key; outside a router it does nothing.
    auto goBack = [this] {
        if (auto *router = shell::Router::of(this))
            router->pop();
    };
    connect(back, &QPushButton::clicked, this, goBack);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits Escape to when the focus is on this screen or inside it, so other parts of the window
    // keep their own use of the key.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, goBack);
    auto *title = new QLabel(QStringLiteral("AI workflows"), appBar);
    title->setProperty("tolviRole", QStringLiteral("appBarTitle"));
    bar->addWidget(back);
    bar->addWidget(title, 1);
    layout->addWidget(appBar);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget(scroll);
    page->setProperty("tolviRole", QStringLiteral("page"));
    auto *outer = new QHBoxLayout(page);
    outer->setContentsMargins(24, 16, 24, 24);
    auto *body = new QWidget(page);
    body->setMaximumWidth(760);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The body takes the width first, up to 760, and the two stretches share what is left, which
    // centres it. A page 1008 wide has 960 inside its margins, so 200 remains for the sides.
    outer->addStretch(0);
    outer->addWidget(body, 1);
    outer->addStretch(0);
    column->addWidget(wrapped(QStringLiteral("Longer jobs the AI does on its own, one request after another. Each "
                                             "result is accepted as it lands; undo any of them in History. You can "
                                             "keep working while one runs."),
                              "muted", body));
    m_progress = new WorkflowProgress(m_cubit, body);
    column->addWidget(m_progress);

    for (AiWorkflow w : aiWorkflows) {
        QFrame *frame = card(body);
        frame->setObjectName(keyOf(w));
        auto *row = new QHBoxLayout(frame);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(16);
        auto *words = new QVBoxLayout;
        words->setSpacing(4);
        words->addWidget(bold(labelOf(w), frame));
        words->addWidget(wrapped(descriptionOf(w), nullptr, frame));
        // Holds plain pointers to widgets that the frame owns, so the copy stored in m_cards stays
        // usable as long as the frame does.
        Card c;
        c.why = wrapped(QString(), "muted", frame);
        c.why->setObjectName(keyOf(w) + QStringLiteral(".why"));
        c.why->hide();
        words->addWidget(c.why);
        row->addLayout(words, 1);
        c.run = new QPushButton(QStringLiteral("Run"), frame);
        c.run->setObjectName(keyOf(w) + QStringLiteral(".run"));
        c.run->setProperty("tolviRole", QStringLiteral("filled"));
        // Stays off until the first computeReasons() ends; render() turns it on when nothing
        // stands in the way.
        c.run->setEnabled(false);
        c.run->setAccessibleName(QStringLiteral("Run ") + labelOf(w));
        row->addWidget(c.run, 0, Qt::AlignVCenter);
        // The returned task is dropped on purpose of the connection: a QCoro coroutine starts at
        // once and runs on to its end without its Task. The workflow is captured by value because
        // the loop variable is gone by then.
        connect(c.run, &QPushButton::clicked, this, [this, w] { start(w); });
        m_cards.insert(w, c);
        column->addWidget(frame);
    }
    column->addStretch(1);
    scroll->setWidget(page);
    layout->addWidget(scroll, 1);

    // Subscribing comes after the cards and the progress card exist, since the handler uses both.
    // The current state is then drawn directly, and the reasons follow when their answers arrive.
    m_sub = m_cubit.listen([this](const WorkflowState &s) { render(s); });
    render(m_cubit.state());
    computeReasons();
}

WorkflowsScreen::~WorkflowsScreen() = default;

// Combines the cubit's state with the last reasons. An unset m_reasons means not asked yet, an
// entry without a value means the workflow can run, and a text says why it cannot. A button is
// enabled only with known reasons, none for its workflow, and no run in progress.
void WorkflowsScreen::render(const WorkflowState &state)
{
    m_progress->setVisible(state.running || state.finished);
    m_progress->setState(state);
    for (auto it = m_cards.begin(); it != m_cards.end(); ++it) {
        const std::optional<QString> reason = m_reasons ? m_reasons->value(it.key()) : std::nullopt;
        it->why->setVisible(reason.has_value());
        it->why->setText(reason.value_or(QString()));
        it->run->setEnabled(!state.running && m_reasons && !reason);
    }
}

// Asks the cubit about one workflow after another and collects the answers in a local map.
// m_reasons is replaced once all are in, so the cards keep showing the earlier reasons meanwhile
// and never a half-filled set.
QCoro::Task<void> WorkflowsScreen::computeReasons()
{
    const QPointer<WorkflowsScreen> self(this);
    WorkflowCubit &cubit = m_cubit;
    QMap<AiWorkflow, std::optional<QString>> reasons;
    for (AiWorkflow w : aiWorkflows) {
        std::optional<QString> reason;
        try {
            auto asking = cubit.whyNot(w);
            reason = co_await asking;
        } catch (const UserError &e) {
            // A failed check counts as a reason: its message appears on the card and the button
            // stays disabled, while the loop goes on to the next workflow.
            reason = e.message();
        }
        // The screen may have been closed during the wait, and members must not be touched after
        // that.
        if (!self)
            co_return;
        reasons.insert(w, reason);
    }
    m_reasons = reasons;
    render(m_cubit.state());
    // Sent after render(), so a receiver finds the cards already up to date.
    Q_EMIT reasonsShown();
}

// Takes one press of Run through the question about the Synopsis, the confirm dialog, the run and
// a new check of the reasons. Each wait is a point where the screen may go away.
QCoro::Task<void> WorkflowsScreen::start(AiWorkflow workflow)
{
    const QPointer<WorkflowsScreen> self(this);
    WorkflowCubit &cubit = m_cubit;
    bool askThoughts = false;
    if (workflow == AiWorkflow::AutoBook) {
        auto asking = cubit.needsSynopsis();
        askThoughts = co_await asking;
    }
    if (!self)
        co_return;
    auto confirming = confirm(this, workflow, askThoughts);
    const Answer answer = co_await confirming;
    // Closing the screen while the dialog is open counts as a refusal, even if Run was pressed.
    if (!self || !answer.run)
        co_return;
    // Thoughts and voicing go to auto-book alone, as its dialog is the one that asks for them. The
    // thoughts are empty if the field was left blank or not shown.
    auto running = workflow == AiWorkflow::AutoBook ? cubit.run(workflow, answer.thoughts, answer.voicing)
                                                    : cubit.run(workflow);
    co_await running;
    if (!self)
        co_return;
    // A run can change what the checks look at, so the reasons are asked for again once it ends.
    auto again = computeReasons();
    co_await again;
}

// When idle, lists what the workflows do. During a run it joins the label and the current activity
// with a colon, and says "working…" until an activity is known.
QString WorkflowsSummaryCard::subtitleOf(const WorkflowState &state)
{
    if (!state.running)
        return text(u"Placeholder voices, draft all scenes, tag speakers, auto-book");
    return labelOf(*state.running) + text(u": ") + state.doing.value_or(text(u"working…"));
}

WorkflowsSummaryCard::WorkflowsSummaryCard(WorkflowCubit &cubit, QWidget *parent)
    : SummaryCard(QStringLiteral("plan.workflows"), QStringLiteral("AI workflows"), QStringLiteral("/workflows"), parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(14);
    m_icon = glyphLabel(autoGlyph, 24, this);
    QLabel *icon = m_icon;
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto *words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(bold(QStringLiteral("AI workflows"), this));
    words->addWidget(makeSubtitle(QStringLiteral("plan.workflows.subtitle")));
    row->addLayout(words, 1);
    m_chevron = glyphLabel(chevronGlyph, 24, this);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    // The card is kept on the Plan tab while the theme changes under it.
    shell::followTheme(this, [this] { colour(); });
    // The label has to be made by makeSubtitle() before this, or nothing would be drawn until the
    // next resize. Later states reach the subtitle through the listener; the title is fixed.
    setSubtitleText(subtitleOf(cubit.state()));
    m_sub = cubit.listen([this](const WorkflowState &s) { setSubtitleText(subtitleOf(s)); });
}

// Needs both symbol labels to exist, so the constructor makes them before it registers this with
// the theme.
void WorkflowsSummaryCard::colour()
{
    setTextColour(m_icon, shell::TolviThemeX::colors(this).primary);
    setTextColour(m_chevron, shell::TolviThemeX::colors(this).muted);
}

void WorkflowsSummaryCard::changeEvent(QEvent *event)
{
    SummaryCard::changeEvent(event);
    // The symbols' colours are the theme's; a new theme sets them again.
    if (event->type() == QEvent::ApplicationPaletteChange)
        colour();
}

} // namespace tolvi::plan::ui
