/*
 * Lets the user compare the takes of one segment, hop between them while they play, choose one and
 * ask for more. Buttons, slider and keys call the PerformancesCubit, and each state it reports
 * runs rebuild(), which updates the time line and, only when needed, the rows. showPerformances()
 * ties the pieces together: it creates and starts the cubit, shows the dialog, and closes the
 * cubit once when the dialog is finished or destroyed.
 */
#include "performancesdialog.h"

#include "narrationparts.h"

#include "shell/ui/spinner.h"
#include "shell/ui/tolvitheme.h"
#include "voices/speechmarkup.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace tolvi::narration::ui {

using std::chrono::microseconds;

namespace {

// A take's row: a tap on it plays the take.
class TakeRow : public QFrame
{
public:
    TakeRow(std::function<void()> tapped, QWidget *parent) : QFrame(parent), m_tapped(std::move(tapped)) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The widget that was pressed gets the release even when the pointer has left it, so
        // letting go outside the row cancels the tap. Presses on the row's buttons are taken by
        // them and don't arrive here.
        if (event->button() == Qt::LeftButton && m_tapped && rect().contains(event->position().toPoint()))
            m_tapped();
    }

private:
    std::function<void()> m_tapped;
};

// Cuts to whole milliseconds, the unit of the seek slider: 1999 µs becomes 1.
qint64 millis(microseconds d) { return d.count() / 1000; }

} // namespace

PerformancesDialog::PerformancesDialog(QWidget *context, PerformancesCubit &cubit)
    : TolviDialog(context), m_cubit(cubit)
{
    setObjectName(QStringLiteral("performances.dialog"));
    setPreferredWidth(480);
    // The dialog itself takes the keyboard focus. The row buttons and the slider refuse it, so Up,
    // Down and Space reach keyPressEvent() instead of moving the slider or pressing a button.
    setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("Audition performances"), this);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    column->addWidget(title);

    auto *textArea = new QScrollArea(this);
    textArea->setFrameShape(QFrame::NoFrame);
    textArea->setWidgetResizable(true);
    // A longer segment scrolls within this height instead of pushing the takes down.
    textArea->setMaximumHeight(96);
    textArea->setFocusPolicy(Qt::NoFocus);
    auto *text = new QLabel(QStringLiteral("\u201C") + voices::SpeechMarkup::plain(cubit.segment().text) +
                            QStringLiteral("\u201D"));
    text->setObjectName(QStringLiteral("performances.text"));
    text->setWordWrap(true);
    QFont italic = shell::interFont(14);
    italic.setItalic(true);
    text->setFont(italic);
    // The label was made without a parent; the scroll area takes ownership of it here.
    textArea->setWidget(text);
    column->addWidget(textArea);

    m_loading = new QProgressBar(this);
    m_loading->setObjectName(QStringLiteral("performances.loading"));
    // An empty range makes the progress bar a busy indicator without a percentage.
    m_loading->setRange(0, 0);
    m_loading->setTextVisible(false);
    m_loading->setFixedHeight(4);
    column->addWidget(m_loading);

    m_list = new QWidget(this);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    column->addWidget(m_list);

    auto *timeLine = new QHBoxLayout;
    timeLine->setSpacing(8);
    m_at = new QLabel(this);
    m_at->setObjectName(QStringLiteral("performances.at"));
    m_seek = new QSlider(Qt::Horizontal, this);
    m_seek->setObjectName(QStringLiteral("performances.seek"));
    m_seek->setFocusPolicy(Qt::NoFocus);
    m_length = new QLabel(this);
    m_length->setObjectName(QStringLiteral("performances.length"));
    timeLine->addWidget(m_at);
    timeLine->addWidget(m_seek, 1);
    timeLine->addWidget(m_length);
    column->addLayout(timeLine);
    // valueChanged covers dragging as well as clicks beside the handle, but also changes made by
    // code. That is why rebuild() blocks the slider's signals.
    connect(m_seek, &QSlider::valueChanged, this,
            [this](int ms) { dropped(m_cubit.seek(std::chrono::milliseconds(ms))); });

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("performances.error"));
    m_error->setWordWrap(true);
    shell::themeLabelText(m_error, &shell::TolviColors::accent);
    column->addWidget(m_error);

    auto *hint = new QLabel(QStringLiteral("Up and Down hop between them at the same point; Space plays or pauses."),
                            this);
    hint->setObjectName(QStringLiteral("performances.hint"));
    hint->setWordWrap(true);
    hint->setFont(shell::interFont(12));
    shell::themeLabelText(hint, &shell::TolviColors::muted);
    column->addWidget(hint);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    m_more = new QPushButton(QString(QChar(glyph::waveform)) + QStringLiteral("  Make 3 more"), this);
    m_more->setObjectName(QStringLiteral("performances.more"));
    m_more->setProperty("tolviRole", QStringLiteral("text"));
    m_more->setAutoDefault(false);
    auto *done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("performances.done"));
    done->setProperty("tolviRole", QStringLiteral("filled"));
    done->setAutoDefault(false);
    actions->addWidget(m_more);
    actions->addStretch(1);
    actions->addWidget(done);
    column->addLayout(actions);
    connect(m_more, &QPushButton::clicked, this, [this] { dropped(m_cubit.more()); });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);

    m_listening = m_cubit.listen([this](const PerformancesState &) { rebuild(); });
    rebuild();
}

PerformancesDialog::~PerformancesDialog() = default;

void PerformancesDialog::rebuild()
{
    // Taken by value, so the whole rebuild works on one state.
    const PerformancesState s = m_cubit.state();
    m_loading->setVisible(!s.loaded);
    m_list->setVisible(s.loaded);
    buildRows(s);

    const microseconds length = s.duration();
    const qint64 lengthMs = millis(length);
    {
        // Without this each position report would come back through valueChanged as a seek.
        const QSignalBlocker quiet(m_seek);
        // The maximum goes first because setValue() clips to the range: going from a take of 1000
        // ms to one of 4000 ms, a position of 3000 would otherwise stop at 1000. With no length
        // the range is 0 to 1 and the slider is disabled below.
        m_seek->setMaximum(lengthMs > 0 ? int(lengthMs) : 1);
        m_seek->setValue(int(std::clamp<qint64>(millis(s.position), 0, lengthMs)));
    }
    m_seek->setEnabled(lengthMs > 0);
    m_at->setText(timeText(s.position));
    m_length->setText(timeText(length));

    m_error->setVisible(s.error.has_value());
    m_error->setText(s.error ? QStringLiteral("Couldn\u2019t make it: ") + *s.error : QString());
    m_more->setEnabled(s.loaded && s.canMakeMore());
}

void PerformancesDialog::buildRows(const PerformancesState &s)
{
    // Collects just what the rows show. The position is left out on purpose, and a take still
    // being made is an empty entry, so its completion counts as a change.
    Rows shape;
    for (const std::optional<voices::VoiceAudio> &audio : s.audios)
        shape.takes.append(audio ? std::optional(microseconds(audio->duration())) : std::nullopt);
    shape.chosen = s.chosen;
    shape.selected = s.selected;
    shape.playing = s.playing;
    shape.loaded = s.loaded;
    // Position reports come about every 50 ms while playing: the rows stay
    // as they are unless what they show changed.
    if (m_built == shape)
        return;
    m_built = shape;
    // takeAt() hands the layout item to the caller, and deleting the item does not delete its
    // widget, so the two are disposed of separately.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // A row may be rebuilt from inside its own button's click.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (!s.loaded)
        return;
    if (s.audios.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("No performances could be made: is a voice chosen and installed?"),
                                m_list);
        none->setObjectName(QStringLiteral("performances.none"));
        none->setWordWrap(true);
        m_rows->addWidget(none);
        refit();
        return;
    }
    for (int i = 0; i < s.audios.size(); ++i)
        m_rows->addWidget(row(s, i));
    refit();
}

void PerformancesDialog::refit()
{
    // The window placed the dialog at the height it had when it opened; the
    // rows came later.
    if (!parentWidget() || !isVisible())
        return;
    // Qt would put off the new layout until a later event, so it is forced before the placement is
    // worked out.
    layout()->activate();
    setGeometry(placement(parentWidget()->rect()));
}

QWidget *PerformancesDialog::row(const PerformancesState &s, int i)
{
    // Object names count from 0 and the titles shown from 1: index 0 is "performances.0" and
    // "Performance 1".
    const QString key = QStringLiteral("performances.") + QString::number(i);
    const std::optional<voices::VoiceAudio> &audio = s.audios.at(i);
    // A take without audio gets an empty function, which TakeRow tests for, so tapping its row
    // does nothing.
    auto *frame = new TakeRow(audio ? std::function<void()>([this, i] { dropped(m_cubit.play(i)); })
                                    : std::function<void()>(),
                              m_list);
    frame->setObjectName(key);
    frame->setProperty("selected", i == s.selected);
    if (i == s.selected) {
        frame->setAutoFillBackground(true);
        shell::themePalette(frame, {{QPalette::All, QPalette::Window, &shell::TolviColors::primary, 0.10}});
    }
    auto *line = new QHBoxLayout(frame);
    line->setContentsMargins(8, 4, 8, 4);
    line->setSpacing(12);

    if (audio) {
        // Only the selected take can show Pause. The button sends the same play(i) in both cases
        // and leaves it to the cubit to tell them apart.
        const bool pausing = i == s.selected && s.playing;
        QToolButton *play = iconButton(pausing ? glyph::pause : glyph::play, key + QStringLiteral(".play"),
                                       pausing ? QStringLiteral("Pause")
                                               : QStringLiteral("Play performance ") + QString::number(i + 1),
                                       frame);
        // Besides keeping the keys with the dialog, this avoids losing the focus when the row is
        // replaced after the click.
        play->setFocusPolicy(Qt::NoFocus);
        connect(play, &QToolButton::clicked, this, [this, i] { dropped(m_cubit.play(i)); });
        line->addWidget(play);
    } else {
        auto *making = new shell::Spinner(18, frame);
        making->setObjectName(key + QStringLiteral(".making"));
        line->addWidget(making);
    }

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("Performance ") + QString::number(i + 1), frame);
    title->setObjectName(key + QStringLiteral(".title"));
    auto *subtitle = new QLabel(audio ? timeText(microseconds(audio->duration())) : QStringLiteral("Making\u2026"),
                                frame);
    subtitle->setObjectName(key + QStringLiteral(".subtitle"));
    subtitle->setFont(shell::interFont(12));
    shell::themeLabelText(subtitle, &shell::TolviColors::muted);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    line->addLayout(texts, 1);

    // The chosen take carries a chip, other finished takes a button to choose them, and one still
    // being made neither.
    if (audio && i == s.chosen) {
        auto *chip = new QLabel(QString(QChar(glyph::check)) + QStringLiteral(" In use"), frame);
        chip->setObjectName(key + QStringLiteral(".inUse"));
        chip->setFrameShape(QFrame::StyledPanel);
        chip->setContentsMargins(8, 2, 8, 2);
        line->addWidget(chip);
    } else if (audio) {
        auto *use = new QPushButton(QStringLiteral("Use this"), frame);
        use->setObjectName(key + QStringLiteral(".use"));
        use->setAutoDefault(false);
        use->setFocusPolicy(Qt::NoFocus);
        connect(use, &QPushButton::clicked, this, [this, i] { dropped(m_cubit.use(i)); });
        line->addWidget(use);
    }
    return frame;
}

bool PerformancesDialog::handleKey(QKeyEvent *event)
{
    // Key repeats are passed on unhandled, so holding Down moves one take and holding Space
    // doesn't flip between play and pause.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return false;
    const PerformancesState s = m_cubit.state();
    // Keys move among finished takes only. If takes 0 and 2 are ready and 0 is selected, ready is
    // {0, 2}, and Down goes from place 0 to place 1, which is take 2.
    QList<int> ready;
    for (int i = 0; i < s.audios.size(); ++i)
        if (s.audios.at(i))
            ready.append(i);
    if (ready.isEmpty())
        return false;
    // Place of the selected take within ready, or -1 when the selection isn't a finished take.
    const int j = int(ready.indexOf(s.selected));
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        const int step = event->key() == Qt::Key_Down ? 1 : -1;
        // A missing place counts as 0, and the clamp stops at both ends instead of wrapping round.
        const int at = std::clamp((j < 0 ? 0 : j) + step, 0, int(ready.size()) - 1);
        const int target = ready.at(at);
        // At the first or last take the target is the one already playing, and another play() on
        // it would act as pause. The key still counts as handled.
        if (target == s.selected && s.playing)
            return true;
        dropped(m_cubit.play(target));
        return true;
    }
    if (event->key() == Qt::Key_Space) {
        // Without a finished selection Space starts the first finished take.
        dropped(m_cubit.play(j >= 0 ? s.selected : ready.front()));
        return true;
    }
    return false;
}

void PerformancesDialog::keyPressEvent(QKeyEvent *event)
{
    if (handleKey(event)) {
        event->accept();
        return;
    }
    TolviDialog::keyPressEvent(event);
}

void PerformancesDialog::showEvent(QShowEvent *event)
{
    TolviDialog::showEvent(event);
    // Done after the base class has shown the dialog, so that the focus ends on the dialog and not
    // on one of its buttons.
    setFocus(Qt::OtherFocusReason);
    refit();
}

PerformancesDialog *showPerformances(QWidget *context, AudioPrerenderer &prerenderer, SegmentAt segment,
                                     std::function<void()> closed)
{
    auto cubit = std::make_shared<PerformancesCubit>(prerenderer, std::move(segment));
    // Starts the work without waiting for it, so the dialog can open at once with its loading bar.
    dropped(cubit->start());
    auto *dialog = new PerformancesDialog(context, *cubit);
    // The holder closes once the dialog finishes, or goes with its window
    // unfinished: either way a take being made is cancelled.
    auto closeHolder = std::make_shared<std::function<void()>>([cubit, closed = std::move(closed)]() mutable {
        // Both finished and destroyed may arrive for one dialog. The first call moves the cubit
        // out and leaves null, so the second returns here and closed runs no more than once.
        if (!cubit)
            return;
        // The cubit and the callback are passed as parameters, which the coroutine keeps in its
        // own frame. They thus survive the dialog and this closure until closing is done.
        [](std::shared_ptr<PerformancesCubit> holder, std::function<void()> then) -> QCoro::Task<void> {
            try {
                auto closing = holder->closeAndWait();
                co_await closing;
            } catch (const std::exception &) {
                // The output would not stop; the holder is closed all the same.
                holder->close();
            }
            // Runs after a failed stop too, so the caller hears of the end either way.
            if (then)
                then();
        }(std::exchange(cubit, nullptr), std::move(closed));
    });
    // The two connections share one function object through the pointer; with separate copies each
    // would hold its own cubit and close it again.
    QObject::connect(dialog, &QDialog::finished, dialog, [closeHolder] { (*closeHolder)(); });
    QObject::connect(dialog, &QObject::destroyed, [closeHolder] { (*closeHolder)(); });
    dialog->present();
    return dialog;
}

} // namespace tolvi::narration::ui
