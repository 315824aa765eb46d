/*
 * Builds the speech settings page once in the constructor and keeps it current through refresh(),
 * which copies two sources into the widgets: m_here, the last snapshot taken from SpeechWatch, and
 * the state of SettingsCubit. User input goes the other way: the switches and the speed slider
 * write to the settings, the pickers hand their choice to the dictation models or the device read
 * engine, and tapped rows push a route. When a section is given, the page scrolls to its header
 * once, after it is first shown.
 */
#include "speechscreen.h"

#include "enginepicker.h"

#include "dictation/grammarconfig.h"
#include "dictation/voicemodelscubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/motion.h"
#include "shell/ui/router.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/tolviswitch.h"
#include "voicelib/speechwatch.h"
#include "voicelib/voicescubit.h"
#include "voicelib/voicesubjects.h"
#include "voices/devicereadengine.h"

#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib::ui {

namespace {

// The speed slider counts tenths from 1.0 to 3.0.
constexpr int speedMin = 10;
// Whole steps keep the slider exact: 10 is 1.0×, 15 is 1.5× and 30 is 3.0×. The clamp in refresh()
// repeats these bounds as speeds, so the two must change together.
constexpr int speedMax = 30;

// One decimal matches the slider's step, so 1.5 reads “Speed 1.5×”.
QString speedTitle(double speed)
{
    return u"Speed "_s + QString::number(speed, 'f', 1) + u"×"_s;
}

// Shows a stored value without reporting it as a user's change. With signals on, setChecked()
// would emit and could send the value back to the settings it came from. A row without a switch is
// left alone.
void setSwitch(shell::ListRow *row, bool on)
{
    if (shell::TolviSwitch *toggle = row->toggle()) {
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(on);
    }
}

// Treats a missing slot and a slot with an empty function alike: both give null, and the caller
// then leaves that row out.
QWidget *slotView(const std::function<QWidget *(QWidget *)> *make, QWidget *parent)
{
    return make && *make ? (*make)(parent) : nullptr;
}

} // namespace

// holders.voices must not be null, since watch() dereferences it. The first snapshot is read from
// m_watch, so that member has to be initialised before m_here.
SpeechScreen::SpeechScreen(SpeechHolders holders, shell::SettingsCubit &settings, SpeechSlots views,
                           std::optional<SpeechSection> at, QWidget *parent)
    : QWidget(parent), m_holders(holders), m_settings(settings), m_at(at), m_watch(holders.watch(this)),
      m_here(m_watch->here())
{
    setObjectName(u"speech.screen"_s);
    setProperty("tolviRole", u"page"_s);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(shell::pageBar(this, u"Speech"_s, u"speech"_s));
    QVBoxLayout *column = shell::scrollingColumn(this, &m_area);
    QWidget *body = column->parentWidget();

    m_dictationHeader = shell::sectionHeader(u"Dictation"_s, body);
    m_dictationHeader->setObjectName(u"speech.dictation.header"_s);
    column->addWidget(m_dictationHeader);
    // The rows that matter only while dictation is on share this container, so refresh() can swap
    // them all for the single “off” row with one call each.
    m_dictationOn = new QWidget(body);
    auto *on = new QVBoxLayout(m_dictationOn);
    on->setContentsMargins(0, 0, 0, 0);
    on->setSpacing(4);
    EnginePicker::Inputs dictationInputs;
    dictationInputs.label = u"Engine"_s;
    // Created with a label alone; the engines, the choice and the callback arrive with the
    // refresh() at the end of the constructor.
    m_dictationPicker = new EnginePicker(u"speech.dictation.engine"_s, dictationInputs, m_dictationOn);
    on->addWidget(m_dictationPicker);
    m_nothingDictates = errorLine(u"speech.dictation.none"_s, m_dictationOn);
    m_nothingDictates->setText(u"Nothing here can take dictation yet. Voice engines has the downloads."_s);
    on->addWidget(m_nothingDictates);
    if (QWidget *microphone = slotView(views.microphone ? &views.microphone->make : nullptr, m_dictationOn))
        on->addWidget(microphone);
    m_commandWords = new shell::ListRow(u"speech.commandWords"_s, u"Command words"_s, QString(), m_dictationOn);
    m_commandWords->setTap([this] { push(u"/settings/commands"_s); });
    on->addWidget(m_commandWords);
    m_punctuation = new shell::ListRow(u"speech.autoPunctuation"_s, u"Automatic punctuation"_s,
                                       u"Off keeps only the punctuation you say"_s, m_dictationOn);
    m_punctuation->setSwitch(settings.state().automaticPunctuation,
                             [this](bool value) { m_settings.setAutomaticPunctuation(value); });
    on->addWidget(m_punctuation);
    m_earcons = new shell::ListRow(u"speech.earcons"_s, u"Sounds for commands"_s,
                                   u"A click when a command runs, for eyes-free dictation"_s, m_dictationOn);
    m_earcons->setSwitch(settings.state().earcons, [this](bool value) { m_settings.setEarcons(value); });
    on->addWidget(m_earcons);
    m_spoken = new shell::ListRow(u"speech.spokenConfirmation"_s, u"Say what happened"_s,
                                  u"Speaks each command result aloud"_s, m_dictationOn);
    m_spoken->setSwitch(settings.state().spokenConfirmation,
                        [this](bool value) { m_settings.setSpokenConfirmation(value); });
    on->addWidget(m_spoken);
    column->addWidget(m_dictationOn);
    m_dictationOff = new shell::ListRow(u"speech.dictation.off"_s, u"Dictation is off"_s,
                                        u"Turn it on at the top of Settings."_s, body);
    column->addWidget(m_dictationOff);

    m_readHeader = shell::sectionHeader(u"Read aloud"_s, body);
    m_readHeader->setObjectName(u"speech.read.header"_s);
    column->addWidget(m_readHeader);
    EnginePicker::Inputs readInputs;
    readInputs.label = u"Engine"_s;
    m_readPicker = new EnginePicker(u"speech.read.engine"_s, readInputs, body);
    column->addWidget(m_readPicker);
    m_speed = new shell::ListRow(u"speech.read.speedRow"_s, speedTitle(1.0), QString(), body);
    m_speedSlider = new QSlider(Qt::Horizontal, m_speed);
    m_speedSlider->setObjectName(u"speech.read.speed"_s);
    m_speedSlider->setAccessibleName(u"Speed"_s);
    m_speedSlider->setRange(speedMin, speedMax);
    m_speedSlider->setSingleStep(1);
    m_speedSlider->setPageStep(1);
    m_speedSlider->setMinimumWidth(220);
    m_speed->setTrailing(m_speedSlider);
    // Dividing by 10.0 turns the step back into a speed, 17 into 1.7; an integer divisor would
    // drop the tenths.
    connect(m_speedSlider, &QSlider::valueChanged, this,
            [this](int tenths) { m_settings.setPlaybackSpeed(tenths / 10.0); });
    column->addWidget(m_speed);
    if (QWidget *prerender = slotView(views.prerender ? &views.prerender->make : nullptr, body))
        column->addWidget(prerender);
    auto *tolviVoice = new shell::ListRow(u"speech.tolviVoice"_s, u"Tolvi’s voice"_s,
                                          u"For confirmations and reading back"_s, body);
    tolviVoice->setTap([this] {
        // The std::any must hold a VoiceSubject, not the bare TolviVoice, because any_cast matches
        // the stored type exactly.
        if (shell::Router *router = shell::Router::of(this))
            router->push(u"/voice"_s, std::any(VoiceSubject(TolviVoice{})));
    });
    column->addWidget(tolviVoice);

    column->addWidget(shell::sectionHeader(u"My voices"_s, body));
    auto *myVoices = new shell::ListRow(u"speech.myVoices"_s, u"My voices"_s,
                                        u"Voices kept with the app, for any book"_s, body);
    myVoices->setTap([this] { push(u"/settings/speech/voices"_s); });
    column->addWidget(myVoices);
    column->addWidget(shell::sectionHeader(u"Voice engines"_s, body));
    // The blank subtitle is a placeholder until refresh() writes the download summary.
    m_engines = new shell::ListRow(u"speech.engines"_s, u"Voice engines"_s, u" "_s, body);
    // Gives the row's subtitle label a name of its own, looked up by the row's key plus
    // “.subtitle”. If there is no such label, the row works the same without the new name.
    if (auto *summary = m_engines->findChild<QLabel *>(u"speech.engines.subtitle"_s))
        summary->setObjectName(u"speech.engines.summary"_s);
    m_engines->setTap([this] { push(u"/settings/speech/engines"_s); });
    column->addWidget(m_engines);
    column->addStretch(1);

    // A change in the watch needs a new snapshot before the redraw. A settings change, handled
    // below, redraws from the snapshot already held.
    connect(m_watch, &SpeechWatch::changed, this, [this] {
        m_here = m_watch->here();
        refresh();
    });
    m_settingsSubscription = m_settings.listen([this](const data::AppSettings &) { refresh(); });
    // Runs last because it touches nearly every widget made above.
    refresh();
}

SpeechScreen::~SpeechScreen() = default;

QLabel *SpeechScreen::header(SpeechSection section) const
{
    return section == SpeechSection::Dictation ? m_dictationHeader : m_readHeader;
}

// Safe to repeat at any time from the UI thread in the sense that it rebuilds the picker inputs
// and overwrites each shown value, keeping no record of what changed.
void SpeechScreen::refresh()
{
    const SpeechHere &here = m_here;
    const data::AppSettings &settings = m_settings.state();

    m_dictationOn->setVisible(settings.voiceOn);
    m_dictationOff->setVisible(!settings.voiceOn);
    EnginePicker::Inputs dictation;
    dictation.label = u"Engine"_s;
    dictation.engines = here.ready(voices::EngineRole::Dictation);
    dictation.chosen = here.dictationChosen;
    dictation.automatic = here.engine(here.dictationAutomatic);
    // The application may have no dictation models, in which case a choice does nothing. The
    // lambda inside captures the models pointer and the id by value, so it does not depend on this
    // call's locals.
    dictation.onChanged = [this](std::optional<QString> id) {
        dictation::VoiceModelsCubit *models = m_holders.models;
        if (!models)
            return;
        shell::runGuarded(this, [models, id]() -> QCoro::Task<void> {
            models->chooseEngine(id);
            co_return;
        });
    };
    m_dictationPicker->setInputs(std::move(dictation));
    // The notice shows only when there is neither a chosen engine nor an automatic one; either of
    // them hides it.
    m_nothingDictates->setVisible(!here.dictationChosen && !here.dictationAutomatic);
    m_commandWords->setSubtitle(u"Say \""_s + dictation::grammarConfigFrom(settings).prefix() +
                                u"\" before a command; rename any word"_s);
    setSwitch(m_punctuation, settings.automaticPunctuation);
    setSwitch(m_earcons, settings.earcons);
    setSwitch(m_spoken, settings.spokenConfirmation);

    EnginePicker::Inputs reading;
    reading.label = u"Engine"_s;
    reading.engines = here.ready(voices::EngineRole::Reads);
    reading.chosen = here.readChosen;
    reading.automatic = here.engine(here.readAutomatic);
    reading.onChanged = [this](std::optional<QString> id) { chooseReading(std::move(id)); };
    m_readPicker->setInputs(std::move(reading));

    const double speed = settings.playbackSpeed;
    m_speed->setTitle(speedTitle(speed));
    {
        // Without the blocker, moving the slider to match the settings would emit valueChanged and
        // write the rounded, clamped speed back over the stored one. The braces end the silence
        // right after setValue().
        const QSignalBlocker quiet(m_speedSlider);
        // A NaN passes through std::clamp unchanged and has no meaningful rounding, so values that
        // are not finite fall back to 1.0 first. A speed of 1.7 gives 17, 5.0 is held to 3.0 and
        // gives 30, and NaN gives 10.
        const double clamped = std::isfinite(speed) ? std::clamp(speed, 1.0, 3.0) : 1.0;
        m_speedSlider->setValue(int(std::lround(clamped * 10)));
    }
    m_engines->setSubtitle(here.downloads());
}

// Stores the reading engine through the device reader and does nothing when there is none. The id
// is taken by value because it must survive the suspension.
QCoro::Task<void> SpeechScreen::chooseReading(std::optional<QString> id)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    voices::DeviceReadEngine *reader = voices::DeviceReadEngine::instance();
    if (!reader)
        co_return;
    auto choosing = shell::runGuarded(this, [reader, id]() -> QCoro::Task<void> {
        auto storing = reader->choose(id);
        co_await storing;
    });
    // The result is not looked at: whether or not the write succeeded, the picker is then
    // refreshed from a newly computed snapshot instead of from the requested id.
    co_await choosing;
    // The choice lives in the preferences, which the watch does not follow.
    if (alive) {
        // compute() is called instead of here() so that the snapshot takes in the choice just
        // made.
        m_here = m_watch->compute();
        refresh();
    }
}

// Does nothing when no router is found for this widget.
void SpeechScreen::push(const QString &location)
{
    if (shell::Router *router = shell::Router::of(this))
        router->push(location);
}

void SpeechScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_scrolled || !m_at)
        return;
    // Set on the first show, so coming back to the page later leaves the scroll position where the
    // user put it.
    m_scrolled = true;
    // After the first frame, when the column has its heights.
    QTimer::singleShot(0, this, &SpeechScreen::scrollToSection);
}

// Must run only with m_at set, which showEvent() checks before scheduling it.
void SpeechScreen::scrollToSection()
{
    QLabel *target = header(*m_at);
    if (!target || !target->isVisibleTo(this))
        return;
    QScrollBar *bar = m_area->verticalScrollBar();
    // The header's position is measured inside the scrolled content, not the window. A section
    // near the end cannot reach the top: with the header at 900 and a bar maximum of 640, the
    // target is 640.
    const int to = std::min(bar->maximum(), target->mapTo(m_area->widget(), QPoint(0, 0)).y());
    const std::chrono::milliseconds duration = shell::Motion::of(this, std::chrono::milliseconds(250));
    // A zero duration means no motion, so the bar jumps straight to the target and no animation is
    // made.
    if (duration.count() == 0) {
        bar->setValue(to);
        return;
    }
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(int(duration.count()));
    animation->setStartValue(bar->value());
    animation->setEndValue(to);
    animation->setEasingCurve(shell::Motion::easeOutCubic());
    // The animation deletes itself when it ends; having this widget as parent covers the case
    // where the page closes first.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace tolvi::voicelib::ui
