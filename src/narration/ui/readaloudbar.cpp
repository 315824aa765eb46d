/*
 * Shows a reading in progress as a strip of controls, from which the user can stop it, open the
 * speaker's codex entry or change the speed. State flows one way: the read-aloud and plan holders
 * notify their listeners, and each notification makes the strip derive its labels and visibility
 * again from the current state. Clicks go the other way, through the holders and callbacks in the
 * dependencies, and the labels follow once the new state arrives. The speed menu is built anew for
 * every opening, and its slider listens to the same holder as the strip, so both show one rate.
 */
#include "readaloudbar.h"

#include "narrationparts.h"

#include "narration/readaloudcubit.h"
#include "plan/plannotescubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/spinner.h"
#include "shell/ui/tolvitheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <cmath>

namespace tolvi::narration::ui {

namespace {

QString speedLabel(double rate) { return QStringLiteral("Reading speed: ") + rateText(rate); }

// The clamp comes before the scaling, so a rate of 3.7 lands on 30, the slider's upper end, while
// 1.25 rounds to 13.
int sliderStep(double rate) { return int(std::lround(std::clamp(rate, 1.0, 3.0) * 10)); }

} // namespace

QFont ReadAloudBar::countFont()
{
    // Qt 6.4 cannot ask a face for its tabular figures, so the count takes a
    // face whose plain digits all have one advance.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(13);
    return f;
}

ReadAloudBar::ReadAloudBar(ReadAloudBarDeps deps, QWidget *parent) : QWidget(parent), m_deps(std::move(deps))
{
    setObjectName(QStringLiteral("readAloud.bar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 4, 12, 4);
    column->setSpacing(2);

    m_row = new QWidget(this);
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_stop = iconButton(glyph::stop, QStringLiteral("readAloud.stop"), QStringLiteral("Stop reading"), m_row);
    connect(m_stop, &QToolButton::clicked, this, [this] {
        if (!m_deps.cubit)
            return;
        // The editor operations are fetched at the click, not kept from construction, so they
        // belong to the document open by then. Without the callback stop() receives null.
        std::shared_ptr<editor::EditorOps> ops = m_deps.openOps ? m_deps.openOps() : nullptr;
        dropped(m_deps.cubit->stop(std::move(ops)));
    });
    row->addWidget(m_stop);

    m_spinner = new shell::Spinner(16, m_row);
    m_spinner->setObjectName(QStringLiteral("readAloud.waiting"));
    row->addWidget(m_spinner);
    m_speakerIcon = new QLabel(QString(QChar(glyph::volumeUp)), m_row);
    m_speakerIcon->setObjectName(QStringLiteral("readAloud.sound"));
    m_speakerIcon->setFont(glyphFont(18));
    shell::themeLabelText(m_speakerIcon, &shell::TolviColors::muted);
    row->addWidget(m_speakerIcon);

    m_progress = new QLabel(m_row);
    m_progress->setObjectName(QStringLiteral("readAloud.progress"));
    m_progress->setFont(countFont());
    row->addWidget(m_progress);

    m_speaker = new QPushButton(m_row);
    m_speaker->setObjectName(QStringLiteral("readAloud.speaker"));
    m_speaker->setProperty("tolviRole", QStringLiteral("text"));
    // With its horizontal size hint ignored, a long name cannot widen the bar: the button takes
    // the width the stretch leaves, and the text inside it elides.
    m_speaker->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_speaker->setCursor(Qt::PointingHandCursor);
    // The room stays taken when nobody speaks, so the speed button keeps
    // its place at the right end.
    QSizePolicy keep = m_speaker->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    keep.setHorizontalStretch(1);
    m_speaker->setSizePolicy(keep);
    auto *speakerLayout = new QHBoxLayout(m_speaker);
    speakerLayout->setContentsMargins(8, 0, 8, 0);
    m_speakerText = new ElidedText(1, m_speaker);
    m_speakerText->setObjectName(QStringLiteral("readAloud.speaker.text"));
    // The label lies over the button, so mouse events have to pass through it or clicks on the
    // text would not reach the button.
    m_speakerText->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_speakerText->setFont(shell::interFont(13));
    shell::themeLabelText(m_speakerText, &shell::TolviColors::primary);
    speakerLayout->addWidget(m_speakerText);
    connect(m_speaker, &QPushButton::clicked, this, [this] {
        if (!m_speakerId)
            return;
        // The document is opened before the route changes, and either callback may be empty
        // without stopping the other.
        if (m_deps.openDocument)
            m_deps.openDocument(QStringLiteral("codex:") + *m_speakerId);
        if (m_deps.go)
            m_deps.go(QStringLiteral("/write"));
    });
    row->addWidget(m_speaker, 1);

    m_speed = new QToolButton(m_row);
    m_speed->setObjectName(QStringLiteral("readAloud.speed"));
    m_speed->setToolTip(QStringLiteral("Reading speed"));
    m_speed->setAccessibleName(QStringLiteral("Reading speed"));
    m_speed->setAutoRaise(true);
    m_speed->setCursor(Qt::PointingHandCursor);
    auto *speedLayout = new QHBoxLayout(m_speed);
    speedLayout->setContentsMargins(6, 0, 6, 0);
    speedLayout->setSpacing(4);
    auto *speedIcon = new QLabel(QString(QChar(glyph::speed)), m_speed);
    speedIcon->setFont(glyphFont(18));
    speedIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    shell::themeLabelText(speedIcon, &shell::TolviColors::muted);
    m_speedText = new QLabel(m_speed);
    m_speedText->setObjectName(QStringLiteral("readAloud.speed.text"));
    m_speedText->setFont(countFont());
    m_speedText->setAttribute(Qt::WA_TransparentForMouseEvents);
    speedLayout->addWidget(speedIcon);
    speedLayout->addWidget(m_speedText);
    // A tool button takes its size hint from its own text and icon, not from labels laid inside
    // it, so the minimum reserves their room.
    m_speed->setMinimumSize(76, 36);
    connect(m_speed, &QToolButton::clicked, this, &ReadAloudBar::openSpeedMenu);
    row->addWidget(m_speed);
    column->addWidget(m_row);

    // The callback may be empty or may return null; in both cases the column holds the row alone.
    if (m_deps.betterVoices)
        if (QWidget *line = m_deps.betterVoices(this))
            column->addWidget(line);

    if (m_deps.cubit)
        m_reading = m_deps.cubit->listen([this](const ReadAloudState &) { rebuild(); });
    if (m_deps.plan)
        m_codex = m_deps.plan->listen([this](const plan::PlanNotesState &) { rebuild(); });
    // The listeners bring later changes; this call sets the state the bar starts with, and it
    // works without a holder too.
    rebuild();
}

ReadAloudBar::~ReadAloudBar() = default;

void ReadAloudBar::rebuild()
{
    const ReadAloudState s = m_deps.cubit ? m_deps.cubit->state() : ReadAloudState{};
    setVisible(s.playing);
    // While nothing plays the labels keep their old texts, since the next playing state rewrites
    // them before they matter. The open speed menu has to go as well, because it is a popup that
    // hiding the bar need not close.
    if (!s.playing) {
        if (m_menu)
            m_menu->close();
        return;
    }
    m_spinner->setVisible(s.waiting);
    m_speakerIcon->setVisible(!s.waiting);
    // The index counts from zero, so index 4 of 12 reads "5 of 12".
    m_progress->setText(s.waiting ? QStringLiteral("Making the voice\u2026")
                                  : QString::number(s.index + 1) + QStringLiteral(" of ") + QString::number(s.total));
    // Cleared first, so a speaker who is missing from the codex leaves no earlier speaker behind
    // for the click handler to open.
    m_speakerId.reset();
    if (s.speaking && m_deps.plan) {
        for (const format::CodexEntry &entry : m_deps.plan->state().codex)
            if (entry.id == *s.speaking) {
                m_speakerId = entry.id;
                m_speakerText->setText(entry.name + QStringLiteral(" is speaking"));
                break;
            }
    }
    m_speaker->setVisible(m_speakerId.has_value());
    if (!m_speakerId)
        m_speakerText->setText(QString());
    m_speedText->setText(rateText(s.rate));
}

void ReadAloudBar::openSpeedMenu()
{
    if (!m_deps.cubit)
        return;
    if (m_menu)
        m_menu->close();
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("readAloud.speed.menu"));
    // The menu deletes itself when closed and the QPointer then turns null, which is why the tests
    // of m_menu need no other bookkeeping.
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    auto *entry = new QWidgetAction(m_menu);
    entry->setDefaultWidget(new SpeedEntry(*m_deps.cubit, m_deps.settings, m_menu));
    m_menu->addAction(entry);
    m_menu->popup(m_speed->mapToGlobal(QPoint(0, m_speed->height())));
}

SpeedEntry::SpeedEntry(ReadAloudCubit &cubit, shell::SettingsCubit *settings, QWidget *parent)
    : QWidget(parent), m_cubit(cubit), m_settings(settings)
{
    setObjectName(QStringLiteral("readAloud.speed.entry"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("readAloud.speed.value"));
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("readAloud.speed.slider"));
    m_slider->setRange(10, 30);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setTracking(true);
    m_slider->setMinimumWidth(220);
    column->addWidget(m_value);
    column->addWidget(m_slider);
    // Step 17 becomes the rate 1.7. The reading changes first, and the stored setting follows if
    // there is a settings holder.
    connect(m_slider, &QSlider::valueChanged, this, [this](int step) {
        const double rate = step / 10.0;
        m_cubit.setRate(rate);
        if (m_settings)
            m_settings->setPlaybackSpeed(rate);
    });
    m_reading = m_cubit.listen([this](const ReadAloudState &) { rebuild(); });
    rebuild();
}

void SpeedEntry::rebuild()
{
    const double rate = m_cubit.state().rate;
    m_value->setText(speedLabel(rate));
    // Without the blocker, showing a state would count as a user's move: a rate of 1.25 puts the
    // slider on 13, and valueChanged would then write 1.3 back to the reading and the settings.
    const QSignalBlocker quiet(m_slider);
    m_slider->setValue(sliderStep(rate));
}

} // namespace tolvi::narration::ui
