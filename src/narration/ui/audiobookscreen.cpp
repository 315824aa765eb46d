/*
 * Lays out the audiobook page once, in the constructor, and from then on fills those widgets again
 * from the holder's state. Clicks on Stop, Clear and the start button go to the holder, directly
 * or by way of the folder picker, and the state that comes back through the listener changes what
 * is shown. Clicks on a format or layout set the screen's own choice and then refill the page.
 * State changes, setting changes, clicks and the clock's ticks thus all meet in rebuild(), which
 * also decides whether the next tick is needed.
 */
#include "audiobookscreen.h"

#include "narrationparts.h"

#include "common/clock.h"
#include "narration/audiobookcubit.h"
#include "narration/audiobookstate.h"
#include "shell/fileservice.h"
#include "shell/settingscubit.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/tolvitheme.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tolvi::narration::ui {

namespace {

// A private use code point, so it shows as a picture only in a font that maps it; glyphIcon()
// draws it with glyphFont().
constexpr char16_t headphones = 0xe310;

QLabel *textLabel(const QString &key, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    return label;
}

// Starts from the widget's current font, so family and size stay and only the weight differs. It
// sets nothing itself: the caller passes the result to setFont().
QFont semiBold(QWidget *w)
{
    QFont f = w->font();
    f.setWeight(QFont::DemiBold);
    return f;
}

QFrame *card(const QString &key, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(key);
    frame->setProperty("tolviRole", QStringLiteral("card"));
    return frame;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("tolviRole", QStringLiteral("heading"));
    label->setContentsMargins(0, 16, 0, 4);
    return label;
}

// A choice with a muted hint under it that takes the click too.
QWidget *choiceWithHint(QRadioButton *radio, const QString &hintKey, const QString &hint, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 2, 0, 6);
    column->setSpacing(0);
    radio->setParent(row);
    column->addWidget(radio);
    auto *line = textLabel(hintKey, hint, row);
    line->setProperty("tolviRole", QStringLiteral("muted"));
    // Lines the hint up with the radio's text instead of its indicator: an indicator 16 pixels
    // wide gives an indent of 24.
    line->setIndent(radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) + 8);
    line->setBuddy(radio);
    column->addWidget(line);
    return row;
}

// The colour is painted into the pixmap, so an icon made here does not follow a theme change and
// has to be made again. The start button shows it at 20 by 20, half the size drawn, which leaves
// pixels to spare on a dense display.
QIcon glyphIcon(char16_t glyph, const QColor &color)
{
    QPixmap pixmap(QSize(40, 40));
    // A new pixmap has undefined contents, so it must be cleared before the glyph is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(glyphFont(34));
    painter.setPen(color);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(QChar(glyph)));
    return QIcon(pixmap);
}

const char16_t *hintOf(AudiobookLayout layout)
{
    return layout == AudiobookLayout::perChapter ? u"Plays in every audiobook app and car stereo"
                                                 : u"Tidier; not every player shows the chapter marks";
}

} // namespace

// Works from its arguments alone, the time included. A total of 0 means the lines are not counted
// yet and drops the first part; no estimate drops the second. The dot comes from the join, so a
// single part stands without one.
QString AudiobookScreen::detailText(const AudiobookState &state, qint64 now)
{
    QStringList parts;
    if (state.total > 0)
        parts.append(QString::number(state.done) + QStringLiteral(" of ") + QString::number(state.total) +
                     QStringLiteral(" lines"));
    if (const auto left = state.left(now))
        parts.append(QStringLiteral("about ") + clockOf(*left) + QStringLiteral(" to go"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString AudiobookScreen::doneText(int files, std::chrono::microseconds duration)
{
    // Only exactly 1 takes the singular: 1 gives "1 file", 0 gives "0 files".
    return QStringLiteral("Done: ") + QString::number(files) +
           (files == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) + QStringLiteral(", ") +
           clockOf(duration) + QStringLiteral(" long");
}

AudiobookScreen::AudiobookScreen(AudiobookCubit &audiobook, shell::SettingsCubit &settings, shell::FileService &files,
                                 Clock &clock, QWidget *parent)
    : QWidget(parent), m_audiobook(audiobook), m_settings(settings), m_files(files)
{
    setObjectName(QStringLiteral("audiobook.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(shell::pageBar(this, QStringLiteral("Audiobook"), QStringLiteral("audiobook")));
    QVBoxLayout *column = shell::scrollingColumn(this);
    // What follows is parented to the widget that carries the column, since a layout manages the
    // children of its own widget.
    QWidget *body = column->parentWidget();
    column->setSpacing(8);

    auto *intro = textLabel(QStringLiteral("audiobook.intro"),
                            QStringLiteral("The whole book read aloud: its title and author, the front matter, every "
                                           "chapter, the back matter. The narrator reads, and each character with a "
                                           "voice of their own reads their lines."),
                            body);
    intro->setProperty("tolviRole", QStringLiteral("muted"));
    column->addWidget(intro);

    // The progress card.
    m_progress = card(QStringLiteral("audiobook.progress"), body);
    auto *progress = new QVBoxLayout(m_progress);
    progress->setContentsMargins(16, 14, 8, 8);
    progress->setSpacing(6);
    m_bar = new QProgressBar(m_progress);
    m_bar->setObjectName(QStringLiteral("audiobook.bar"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    progress->addWidget(m_bar);
    m_message = textLabel(QStringLiteral("audiobook.message"), QString(), m_progress);
    m_message->setFont(semiBold(m_message));
    progress->addWidget(m_message);
    auto *progressRow = new QHBoxLayout;
    m_detail = textLabel(QStringLiteral("audiobook.detail"), QString(), m_progress);
    m_detail->setProperty("tolviRole", QStringLiteral("muted"));
    progressRow->addWidget(m_detail, 1);
    m_stop = new QPushButton(QStringLiteral("Stop"), m_progress);
    m_stop->setObjectName(QStringLiteral("audiobook.stop"));
    m_stop->setProperty("tolviRole", QStringLiteral("text"));
    // Keeps Enter from pressing the button when the screen sits in a dialog; Clear and the start
    // button do the same.
    m_stop->setAutoDefault(false);
    shell::themeButtonText(m_stop, &shell::TolviColors::warning);
    progressRow->addWidget(m_stop, 0, Qt::AlignRight);
    progress->addLayout(progressRow);
    column->addWidget(m_progress);
    // The card is not hidden here. It stays until the state says the render no longer runs, and
    // the button is disabled while the state says it is stopping.
    connect(m_stop, &QPushButton::clicked, this, [this] { m_audiobook.stop(); });

    // The outcome card.
    m_outcome = card(QStringLiteral("audiobook.outcome"), body);
    auto *outcome = new QVBoxLayout(m_outcome);
    outcome->setContentsMargins(16, 14, 8, 8);
    outcome->setSpacing(4);
    m_error = textLabel(QStringLiteral("audiobook.error"), QString(), m_outcome);
    shell::themeLabelText(m_error, &shell::TolviColors::warning);
    outcome->addWidget(m_error);
    m_done = textLabel(QStringLiteral("audiobook.done"), QString(), m_outcome);
    m_done->setFont(semiBold(m_done));
    outcome->addWidget(m_done);
    m_folder = textLabel(QStringLiteral("audiobook.folder"), QString(), m_outcome);
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // By default a label guesses whether its text is markup; a folder name with angle brackets
    // must be shown letter for letter.
    m_folder->setTextFormat(Qt::PlainText);
    outcome->addWidget(m_folder);
    auto *clear = new QPushButton(QStringLiteral("Clear"), m_outcome);
    clear->setObjectName(QStringLiteral("audiobook.clear"));
    clear->setProperty("tolviRole", QStringLiteral("text"));
    clear->setAutoDefault(false);
    outcome->addWidget(clear, 0, Qt::AlignRight);
    column->addWidget(m_outcome);
    connect(clear, &QPushButton::clicked, this, [this] { m_audiobook.dismiss(); });

    // The choices: the group keeps one checked, the screen which one counts.
    column->addWidget(heading(QStringLiteral("Format"), body));
    auto *formats = new QButtonGroup(this);
    for (const AudiobookFormatInfo &info : audiobookFormats) {
        auto *radio = new QRadioButton(QString::fromUtf16(info.label), body);
        radio->setObjectName(QStringLiteral("audiobook.format.") + QString::fromUtf16(info.name));
        formats->addButton(radio);
        column->addWidget(radio);
        // Appended in table order, because rebuild() pairs the radio at an index with the table
        // entry at the same index. Skipping or sorting entries here would check the wrong radio.
        m_formats.append(radio);
        // Connected to clicked and not to toggled: rebuild() calls setChecked(), which emits
        // toggled but not clicked, so refilling the page does not come back into choose().
        connect(radio, &QRadioButton::clicked, this, [this, format = info.format] { choose(format); });
    }
    column->addWidget(heading(QStringLiteral("Files"), body));
    // Each of these radios ends up in a row widget of its own, where Qt's exclusion among siblings
    // cannot reach the others; the group is what keeps one checked.
    auto *layouts = new QButtonGroup(this);
    for (const AudiobookLayoutInfo &info : audiobookLayouts) {
        const QString key = QStringLiteral("audiobook.layout.") + QString::fromUtf16(info.name);
        auto *radio = new QRadioButton(QString::fromUtf16(info.label));
        radio->setObjectName(key);
        layouts->addButton(radio);
        column->addWidget(choiceWithHint(radio, key + QStringLiteral(".hint"),
                                         QString::fromUtf16(hintOf(info.layout)), body));
        m_layouts.append(radio);
        connect(radio, &QRadioButton::clicked, this, [this, layout = info.layout] { choose(layout); });
    }

    // The speed it reads at, which only the speech settings change.
    auto *speedRow = new QHBoxLayout;
    speedRow->setContentsMargins(0, 12, 0, 4);
    speedRow->setSpacing(12);
    auto *speedIcon = new QLabel(QString(QChar(glyph::speed)), body);
    speedIcon->setFont(glyphFont(22));
    shell::themeLabelText(speedIcon, &shell::TolviColors::muted);
    speedRow->addWidget(speedIcon, 0, Qt::AlignTop);
    auto *speedTexts = new QVBoxLayout;
    speedTexts->setSpacing(0);
    m_speed = textLabel(QStringLiteral("audiobook.speed"), QString(), body);
    speedTexts->addWidget(m_speed);
    auto *speedNote = textLabel(QStringLiteral("audiobook.speed.note"),
                                QStringLiteral("Your playback speed (Settings \u25B8 Speech \u25B8 Read aloud)"), body);
    speedNote->setProperty("tolviRole", QStringLiteral("muted"));
    speedTexts->addWidget(speedNote);
    speedRow->addLayout(speedTexts, 1);
    column->addLayout(speedRow);

    m_why = textLabel(QStringLiteral("audiobook.why"), QString(), body);
    shell::themeLabelText(m_why, &shell::TolviColors::warning);
    column->addWidget(m_why);

    auto *startRow = new QHBoxLayout;
    startRow->setContentsMargins(0, 8, 0, 0);
    startRow->addStretch(1);
    m_start = new QPushButton(QStringLiteral("Choose a folder and make it"), body);
    m_start->setObjectName(QStringLiteral("audiobook.start"));
    m_start->setProperty("tolviRole", QStringLiteral("filled"));
    m_start->setAutoDefault(false);
    m_start->setIconSize(QSize(20, 20));
    // Makes the icon again from the button's current palette, because the old pixmap keeps the old
    // colour.
    shell::followTheme(m_start, [start = m_start] {
        start->setIcon(glyphIcon(headphones, start->palette().color(QPalette::Active, QPalette::HighlightedText)));
    });
    startRow->addWidget(m_start);
    column->addLayout(startRow);
    column->addStretch(1);
    connect(m_start, &QPushButton::clicked, this, [this] { dropped(pickAndStart(m_lifetime.alive())); });

    // Must exist before the first rebuild(), which ends in refreshLater() and uses the timer
    // whether it starts or stops it. A tick rebuilds, and that rebuild arranges the next tick.
    m_refresh = clock.createTimer([this] {
        ++m_refreshes;
        rebuild();
    });
    m_state = m_audiobook.listen([this](const AudiobookState &) { rebuild(); });
    m_settingsChanged = m_settings.listen([this](const data::AppSettings &) { rebuild(); });
    rebuild();
}

// Defined here because the header only declares ClockTimer, and deleting it through the unique_ptr
// needs the full type.
AudiobookScreen::~AudiobookScreen() = default;

void AudiobookScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Takes up the ticking that hiding stopped. Qt already reports the widget as visible when this
    // event arrives, so the check in refreshLater() passes if a render runs.
    refreshLater();
}

void AudiobookScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Stops directly instead of asking refreshLater(): a minimised window gets a hide event too,
    // while isVisible() still says true.
    m_refresh->stop();
}

void AudiobookScreen::refreshLater()
{
    // One second after the last rebuild, and only while there is a time
    // estimate that can move in front of the writer.
    if (m_audiobook.state().running && isVisible())
        m_refresh->start(refreshEvery);
    else
        m_refresh->stop();
}

// Safe to call at any time on the UI thread, as it derives what it shows from the current state,
// settings and choices and keeps nothing from the call before.
void AudiobookScreen::rebuild()
{
    const AudiobookState &s = m_audiobook.state();
    m_progress->setVisible(s.running);
    if (s.running) {
        // A bar without a range runs on its own until the lines are counted.
        m_bar->setRange(0, s.total > 0 ? s.total : 0);
        // The range is set first because setValue() ignores a value outside it. The minimum keeps
        // a count past the total on the bar: 41 of 40 shows as 40.
        m_bar->setValue(s.total > 0 ? std::min(s.done, s.total) : 0);
        m_message->setText(s.message.value_or(QString()));
        m_message->setVisible(s.message && !s.message->isEmpty());
        const QString detail = detailText(s, m_audiobook.now());
        m_detail->setText(detail);
        m_stop->setEnabled(!s.stopping);
    }
    // A result or error still in the state while a render runs stays hidden, so the two cards do
    // not show together.
    m_outcome->setVisible(!s.running && (s.result || s.error));
    m_error->setVisible(s.error.has_value());
    m_error->setText(s.error.value_or(QString()));
    m_done->setVisible(s.result.has_value());
    m_folder->setVisible(s.result.has_value());
    if (s.result) {
        m_done->setText(doneText(int(s.result->files.size()), std::chrono::microseconds(s.result->duration)));
        m_folder->setText(s.result->folder);
    }

    // In an exclusive group unchecking the checked radio has no effect, while checking another one
    // unchecks it. The loop therefore ends with the chosen radio checked, whatever the order.
    for (int i = 0; i < m_formats.size(); ++i)
        m_formats[i]->setChecked(audiobookFormats[size_t(i)].format == m_format);
    for (int i = 0; i < m_layouts.size(); ++i)
        m_layouts[i]->setChecked(audiobookLayouts[size_t(i)].layout == m_layout);
    m_speed->setText(QStringLiteral("Read at ") + rateText(m_settings.state().playbackSpeed));

    // The reason depends on the format, which is why a new choice has to rebuild: it can show or
    // hide this text and switch the start button.
    const std::optional<QString> why = m_audiobook.whyNot(m_format);
    m_why->setVisible(why.has_value());
    m_why->setText(why.value_or(QString()));
    m_start->setEnabled(!s.running && !why && !m_picking);
    refreshLater();
}

// A choice made during a render is refused, so the page keeps showing the format chosen before.
// The rebuild is needed even then, since Qt has already moved the mark: with mp3 chosen, a click
// on another format checks that one, and rebuild() checks mp3 again.
void AudiobookScreen::choose(AudiobookFormat format)
{
    if (!m_audiobook.state().running)
        m_format = format;
    rebuild();
}

void AudiobookScreen::choose(AudiobookLayout layout)
{
    if (!m_audiobook.state().running)
        m_layout = layout;
    rebuild();
}

// The token is taken by value, so it lives in the coroutine's frame and can still be read after
// the screen is destroyed during the wait.
QCoro::Task<void> AudiobookScreen::pickAndStart(const Lifetime::Alive alive)
{
    // A second press while the picker is open is the same start.
    if (m_picking || m_audiobook.state().running)
        co_return;
    // Set before the wait, so that a press arriving meanwhile finds it; the rebuild then disables
    // the start button.
    m_picking = true;
    rebuild();
    // Copied before the wait, because choose() still accepts clicks while the picker is open. The
    // render gets what was chosen at the press.
    const AudiobookFormat format = m_format;
    const AudiobookLayout layout = m_layout;
    std::optional<QString> folder;
    try {
        auto picking = m_files.pickFolder(std::nullopt);
        folder = co_await picking;
    } catch (...) {
        // A picker that fails counts as one that was cancelled: no folder, no render and no
        // message.
        folder.reset();
    }
    // Has to come before any member is touched, as the screen may have gone while the picker was
    // open.
    if (!alive)
        co_return;
    // Cleared before looking at the folder, so that cancelling also makes the start button usable
    // again.
    m_picking = false;
    rebuild();
    if (!folder)
        co_return;
    // The render belongs to the holder and goes on when the screen goes.
    dropped(m_audiobook.start(*folder, format, layout));
}

} // namespace tolvi::narration::ui
