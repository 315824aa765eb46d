/*
 * Draws the AI part of a changeset review and runs the dialog that reports an AI result. The
 * section holds no copy of what it shows: a notice from the request holder or the review holder,
 * or a change of palette, throws its content away and builds it again from both states. Its
 * buttons therefore leave their work to the event loop, since the work may lead to a redraw that
 * deletes the button. Report opens the dialog through a coroutine, which waits for the dialog's
 * result code and turns it into a snack bar.
 */
#include "aireviewsection.h"
#include "viewparts.h"

#include "shell/ui/homeshell.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/spinner.h"
#include "shell/ui/tolvitheme.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvi::ai {

namespace {

constexpr char16_t iconRefresh = 0xe5d5;
constexpr char16_t iconFlag = 0xe153;

// One radio button of the report dialog: its text, the value it stands for, which also serves as
// its id in the button group, and its object name. The rows appear in the order of the table.
struct ReportChoice
{
    const char16_t *label;
    ReportType type;
    const char16_t *key;
};
inline constexpr ReportChoice reportChoices[] = {
    {u"Offensive or harmful", ReportType::OffensiveContent, u"ai.report.offensive"},
    {u"Wrong or broken", ReportType::Bug, u"ai.report.bug"},
    {u"Something else", ReportType::Feedback, u"ai.report.other"},
};

// A glyph of the icon font as a button's icon, in the theme's primary colour.
QIcon glyphIcon(QChar glyph, const QWidget *context)
{
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds
    // 36 by 36 pixels while the glyph is still drawn into 18 by 18. The ratio has to be set before
    // the painter is opened. The colour is baked into the pixels, so an icon does not follow a
    // later change of theme.
    QPixmap pixmap(QSize(18, 18) * context->devicePixelRatioF());
    pixmap.setDevicePixelRatio(context->devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QFont font(shell::materialIconFamily());
    font.setPixelSize(18);
    p.setFont(font);
    p.setPen(shell::tolviColor(shell::TolviThemeX::colors(context).primary));
    p.drawText(QRect(0, 0, 18, 18), Qt::AlignCenter, QString(glyph));
    return QIcon(pixmap);
}

// A flat button of a glyph and a label in the primary colour, named by its
// key. A tool button, since the theme paints push buttons as text alone.
QToolButton *iconTextButton(const QString &text, const QString &key, QChar glyph, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setText(text);
    b->setIcon(glyphIcon(glyph, parent));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(shell::interFont(14, QFont::Medium));
    b->setMinimumHeight(36);
    shell::themeButtonText(b, &shell::TolviColors::primary);
    return b;
}

// Runs `action` once the click that asked for it has ended.
void later(QAbstractButton *button, std::function<void()> action)
{
    // The timer's context is the application, not the button, so the action still runs if the
    // button is deleted between the click and the next turn of the event loop. An action must
    // therefore not rely on the button or its section being there.
    QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
        QTimer::singleShot(0, QCoreApplication::instance(), action);
    });
}

} // namespace

AiReviewSection::AiReviewSection(AiReviewSectionDeps deps, contents::ChangesetReviewCubit &review, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
    , m_review(review)
{
    setObjectName(QStringLiteral("changeset.ai"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The first drawing reads the current states directly. The listeners ignore the state they are
    // handed, as redraw() reads both holders afresh.
    redraw();
    m_requestSub = m_deps.requests.listen([this](const AiRequestState &) { redraw(); });
    m_reviewSub = m_review.listen([this](const contents::ChangesetReviewState &) { redraw(); });
}

AiReviewSection::~AiReviewSection() = default;

void AiReviewSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icons are drawn in the theme's colours: a new theme draws them
    // again, once its change has reached every child.
    if (event->type() != QEvent::PaletteChange || m_redrawQueued)
        return;
    // Several palette changes before the timer fires lead to one redraw. The flag falls before
    // drawing, so a change that comes during it can queue another.
    m_redrawQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_redrawQueued = false;
        redraw();
    });
}

void AiReviewSection::redraw()
{
    const AiRequestState &request = m_deps.requests.state();
    const contents::ChangesetReviewState &review = m_review.state();
    const data::Changeset &shown = review.changeset;
    const bool running = request.phase == AiPhase::Running;
    const bool settled = review.status == contents::ReviewStatus::Applying
        || review.status == contents::ReviewStatus::Applied;
    // While a run is going or the review is being or has been applied, the attempts and Try again
    // are disabled. Report stays usable throughout.
    const bool inert = running || settled;

    // Deletes the old content at once, with every button in it, so its object names are free for
    // the new widgets. This is why no button may cause a redraw from inside its own click. On the
    // first call the pointer is null and nothing is deleted.
    delete m_content;
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    QLabel *heading = views::label(QStringLiteral("\u2728 ") + shown.scope, QStringLiteral("changeset.aiScope"),
                                   m_content, 12);
    heading->setProperty("tolviRole", QStringLiteral("muted"));
    column->addWidget(heading);

    // A single attempt leaves nothing to switch to, so the row appears from two on. Labels count
    // from one and names and positions from zero: the first chip reads "Attempt 1", is named
    // "changeset.attempt.0" and selects 0.
    if (request.changesets.size() > 1) {
        auto *chips = new QHBoxLayout;
        chips->setSpacing(6);
        for (int i = 0; i < request.changesets.size(); ++i) {
            auto *chip = new QPushButton(QStringLiteral("Attempt %1").arg(i + 1), m_content);
            chip->setObjectName(QStringLiteral("changeset.attempt.%1").arg(i));
            chip->setCheckable(true);
            chip->setChecked(request.changesets.at(i).id == shown.id);
            chip->setProperty("tolviRole", chip->isChecked() ? QStringLiteral("filled") : QString());
            chip->setFixedHeight(28);
            chip->setEnabled(!inert);
            // A click never unchecks it: only the request's choice does.
            connect(chip, &QPushButton::clicked, chip, [chip, checked = chip->isChecked()] { chip->setChecked(checked); });
            // The function and the position are copied into the action, which may run after this
            // chip is gone.
            later(chip, [select = m_deps.selectChangeset, i] { select(i); });
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        column->addLayout(chips);
    }

    if (running) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        auto *spinner = new shell::Spinner(16, m_content);
        spinner->setColor(shell::tolviColor(shell::TolviThemeX::colors(this).primary));
        row->addWidget(spinner);
        QLabel *progress = views::label(request.progress.value_or(QStringLiteral("Working\u2026")),
                                        QStringLiteral("changeset.progress"), m_content, 13);
        progress->setProperty("tolviRole", QStringLiteral("muted"));
        row->addWidget(progress, 1);
        QPushButton *cancel = views::textButton(QStringLiteral("Cancel"), QStringLiteral("changeset.cancelRun"), m_content);
        // This is the address of the request holder itself, not of the section's member, so it
        // stays good if the section goes before the action runs.
        later(cancel, [requests = &m_deps.requests] { requests->cancel(); });
        row->addWidget(cancel);
        column->addLayout(row);
    }

    if (request.phase == AiPhase::Failed && request.error) {
        QLabel *text = views::label(*request.error, QStringLiteral("changeset.aiError.text"), m_content);
        QWidget *box = views::tintedBox(text, &shell::TolviColors::accent, m_content);
        box->setObjectName(QStringLiteral("changeset.aiError"));
        column->addWidget(box);
    }

    // The request's selected changeset may be absent or differ from the one under review. The
    // skipped list is shown only when the ids match, so that it does not appear under another
    // attempt. Two entries A and B read "Couldn’t place: A; B."
    const std::optional<data::Changeset> selected = request.changeset();
    if (!request.skipped.isEmpty() && selected && selected->id == shown.id) {
        QLabel *skipped = views::label(QStringLiteral("Couldn\u2019t place: ") + request.skipped.join(QStringLiteral("; "))
                                           + u'.',
                                       QStringLiteral("changeset.skipped"), m_content, 13);
        shell::themeLabelText(skipped, &shell::TolviColors::warning);
        column->addWidget(skipped);
    }

    auto *actions = new QHBoxLayout;
    actions->setSpacing(4);
    QToolButton *again = iconTextButton(QStringLiteral("Try again"), QStringLiteral("changeset.tryAgain"), iconRefresh,
                                        m_content);
    again->setEnabled(!inert);
    later(again, [requests = &m_deps.requests] { requests->tryAgain(); });
    actions->addWidget(again);
    QToolButton *report = iconTextButton(QStringLiteral("Report"), QStringLiteral("changeset.report"), iconFlag, m_content);
    // The dialog needs a living widget as its context, hence the guarded pointer. The request text
    // is copied when the button is drawn, so the report concerns the changeset that was on show
    // then.
    later(report, [self = QPointer<AiReviewSection>(this), reporter = &m_deps.reporter, text = shown.request] {
        if (self)
            showAiReportDialog(self, *reporter, text);
    });
    actions->addWidget(report);
    actions->addStretch(1);
    column->addLayout(actions);

    // The cast relies on the constructor having installed a QVBoxLayout before the first redraw.
    static_cast<QVBoxLayout *>(layout())->addWidget(m_content);
}

AiReportDialog::AiReportDialog(QWidget *context, AiReporter &reporter, QString request)
    : shell::TolviDialog(context)
    , m_reporter(reporter)
    , m_request(std::move(request))
    , m_types(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("ai.report"));
    setPreferredWidth(440);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Report this AI result"), this);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    column->addWidget(title);
    m_types->setExclusive(true);
    for (const ReportChoice &choice : reportChoices) {
        auto *radio = new QRadioButton(QString::fromUtf16(choice.label), this);
        radio->setObjectName(QString::fromUtf16(choice.key));
        // One row of the table matches, so one button starts checked. The exclusive group then
        // lets a click move the choice but not clear it, and type() finds a checked id to convert
        // back.
        radio->setChecked(choice.type == ReportType::OffensiveContent);
        m_types->addButton(radio, int(choice.type));
        column->addWidget(radio);
    }
    shell::TextFieldOptions options;
    options.minLines = 2;
    options.maxLines = 3;
    options.keyboardType = shell::TextInputType::Multiline;
    m_note = shell::safeTextField({QString(), QStringLiteral("What was wrong? (optional)")},
                                  QStringLiteral("ai.report.text"), options, this);
    column->addWidget(m_note);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton *cancel = views::textButton(QStringLiteral("Cancel"), QStringLiteral("ai.report.cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_send = new QPushButton(QStringLiteral("Send report"), this);
    m_send->setObjectName(QStringLiteral("ai.report.send"));
    m_send->setProperty("tolviRole", QStringLiteral("filled"));
    // Keeps Enter from pressing Send report as the dialog's automatic default button.
    m_send->setAutoDefault(false);
    connect(m_send, &QPushButton::clicked, this, [this] {
        if (!m_sending)
            send();
    });
    buttons->addWidget(m_send);
    column->addLayout(buttons);
}

ReportType AiReportDialog::type() const
{
    return ReportType(m_types->checkedId());
}

// Sends the report and ends the dialog with the outcome. The sending flag and the disabled button
// are set before the wait and are not reset, because the dialog finishes on either answer. After
// the wait the liveness token is tested before any member is touched, as the dialog may have been
// destroyed in the meantime.
QCoro::Task<void> AiReportDialog::send()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    m_sending = true;
    m_send->setEnabled(false);
    auto reporting = m_reporter.report(m_request, m_note->text().trimmed(), type());
    const bool accepted = co_await reporting;
    if (!alive)
        co_return;
    // A dialog cancelled meanwhile keeps its own result.
    if (isVisible())
        done(accepted ? sent : notSent);
}

QCoro::Task<void> showAiReportDialog(QWidget *context, AiReporter &reporter, QString request)
{
    // The window is noted before the wait because the context can be deleted while the dialog is
    // open, for example by a redraw of its surroundings. If the window itself has gone, there is
    // nowhere to show the bar.
    const QPointer<QWidget> window = context->window();
    auto showing = shell::showModal(new AiReportDialog(context, reporter, std::move(request)));
    const int outcome = co_await showing;
    // QDialog::Rejected is 0 and `sent` is 1, so `notSent` is 2 to keep a failed report, which
    // gets a bar, apart from a cancelled one, which gets none.
    if (!window || outcome == QDialog::Rejected)
        co_return;
    shell::SnackBarContent bar;
    bar.key = QStringLiteral("ai.reported");
    bar.text = outcome == AiReportDialog::sent ? QStringLiteral("Thanks, reported.")
                                               : QStringLiteral("Couldn't send the report. Try again later.");
    shell::SnackBarArea::of(window).show(std::move(bar));
}

} // namespace tolvi::ai
