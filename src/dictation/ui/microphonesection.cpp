/*
 * Builds a column of settings rows and keeps them matching the stored settings, the dictation
 * state and a running microphone test. Edits of the menu and the slider are written to the
 * settings, and the settings listener then calls follow(), which refreshes the widgets from the
 * current state. A test goes from startTest(), which asks for permission and opens a source,
 * through the timer's tick(), which reads and measures blocks, to stopTest(). Holding m_source is
 * what counts as testing, so it is set only once the source has started and is cleared before the
 * source is stopped.
 */
#include "microphonesection.h"

#include "levelbar.h"

#include "dictation/dictationblocport.h"
#include "dictation/micsource.h"
#include "dictation/nativeaudioinputport.h"
#include "shell/settingscubit.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/tolvitheme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tolvi::dictation::ui {

namespace {

constexpr QChar iconMic = QChar(0xE029);
constexpr QChar iconInfo = QChar(0xE88E);
constexpr QChar iconLevel = QChar(0xE1B8);
constexpr QChar iconMicOff = QChar(0xE02B);
constexpr QChar iconWarning = QChar(0xE002);
constexpr QChar iconError = QChar(0xE000);
constexpr QChar iconTune = QChar(0xE429);
constexpr int tickMs = 100;
constexpr int sampleRate = 16000;
// About one second of blocks of pure digital silence.
constexpr int mutedAfter = 10;
// Compared with the peak after the gain has been applied, so turning the gain up can bring on the
// warning with the same input.
constexpr double clippingPeak = 0.99;
// Past this a device name is cut in the list; the item still holds it whole.
constexpr int longestName = 360;

// The colour is a member pointer: it names an entry of the theme's colours, not one fixed value.
QLabel *iconLabel(QChar icon, QWidget *parent, quint32 shell::TolviColors::*color = &shell::TolviColors::muted)
{
    auto *l = new QLabel(QString(icon), parent);
    QFont font(shell::materialIconFamily());
    font.setPixelSize(24);
    l->setFont(font);
    l->setFixedWidth(32);
    l->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    shell::themeLabelText(l, color);
    return l;
}

QLabel *textLabel(const QString &text, QWidget *parent, int size = 15)
{
    auto *l = new QLabel(text, parent);
    // These labels also show device names and error texts, where a character such as < must not be
    // read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(shell::interFont(size));
    return l;
}

// A settings row: the icon, then what it says or holds, then its control.
QWidget *row(QChar icon, QWidget *parent, QWidget *body, QWidget *trailing = nullptr,
             quint32 shell::TolviColors::*iconColor = &shell::TolviColors::muted)
{
    auto *w = new QWidget(parent);
    auto *line = new QHBoxLayout(w);
    line->setContentsMargins(16, 10, 16, 10);
    line->setSpacing(16);
    line->addWidget(iconLabel(icon, w, iconColor), 0, Qt::AlignTop);
    // Callers may create the body and the control under another parent; both move into the row
    // here. follow() relies on this when it hides a whole row, icon included, through its label's
    // parentWidget().
    body->setParent(w);
    line->addWidget(body, 1);
    if (trailing) {
        trailing->setParent(w);
        line->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return w;
}

} // namespace

// NaN and the infinities become 1.0. A finite value is returned as stored, even outside the
// slider's range; follow() clamps it for the slider's position alone.
double MicrophoneSection::usableGain(double stored)
{
    return std::isfinite(stored) ? stored : 1.0;
}

MicrophoneSection::MicrophoneSection(Deps deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(deps)
    , m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("speech.mic"));
    m_timer->setInterval(tickMs);
    connect(m_timer, &QTimer::timeout, this, [this] { tick(); });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // 1. The device.
    auto *deviceBody = textLabel(QStringLiteral("Microphone"), this);
    m_menu = new QComboBox(this);
    m_menu->setObjectName(QStringLiteral("speech.mic.device.menu"));
    // The width comes from the minimum length of 18 characters, not from the longest device name,
    // so a long name does not stretch the row.
    m_menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_menu->setMinimumContentsLength(18);
    m_menu->setMaxVisibleItems(12);
    auto *device = row(iconMic, this, deviceBody, m_menu);
    device->setObjectName(QStringLiteral("speech.mic.device"));
    column->addWidget(device);
    // 2. A stored device that is not there.
    m_notConnected = textLabel(QString(), this, 13);
    m_notConnected->setObjectName(QStringLiteral("speech.mic.notConnected"));
    shell::themeLabelText(m_notConnected, &shell::TolviColors::muted);
    column->addWidget(row(iconInfo, this, m_notConnected));
    // 3. The level.
    auto *levelBody = new QWidget(this);
    auto *levelColumn = new QVBoxLayout(levelBody);
    levelColumn->setContentsMargins(0, 0, 0, 0);
    levelColumn->setSpacing(8);
    m_levelTitle = textLabel(QString(), levelBody);
    m_levelTitle->setObjectName(QStringLiteral("speech.mic.levelTitle"));
    m_meter = new LevelBar(levelBody);
    m_meter->setObjectName(QStringLiteral("speech.mic.meter"));
    levelColumn->addWidget(m_levelTitle);
    levelColumn->addWidget(m_meter);
    m_test = new QPushButton(this);
    m_test->setObjectName(QStringLiteral("speech.mic.test"));
    m_test->setProperty("tolviRole", QStringLiteral("filled"));
    m_test->setMinimumWidth(88);
    connect(m_test, &QPushButton::clicked, this, [this] {
        if (isTesting())
            stopTest();
        else
            startTest();
    });
    column->addWidget(row(iconLevel, this, levelBody, m_test));
    // 4. Muted, or clipping.
    auto *mutedBody = new QWidget(this);
    auto *mutedColumn = new QVBoxLayout(mutedBody);
    mutedColumn->setContentsMargins(0, 0, 0, 0);
    mutedColumn->setSpacing(2);
    mutedColumn->addWidget(textLabel(QStringLiteral("No sound at all is coming from this microphone."), mutedBody));
    auto *why = textLabel(QStringLiteral("It is probably muted in your system sound settings, or this is the wrong "
                                         "input. A working microphone always picks up a little room noise."),
                          mutedBody, 13);
    shell::themeLabelText(why, &shell::TolviColors::muted);
    mutedColumn->addWidget(why);
    m_muted = row(iconMicOff, this, mutedBody, nullptr, &shell::TolviColors::accent);
    m_muted->setObjectName(QStringLiteral("speech.mic.muted"));
    column->addWidget(m_muted);
    m_clipping = row(iconWarning, this, textLabel(QStringLiteral("Too loud: the sound is clipping. Turn the gain down."),
                                                   this),
                     nullptr, &shell::TolviColors::warning);
    m_clipping->setObjectName(QStringLiteral("speech.mic.clipping"));
    column->addWidget(m_clipping);
    // 5. The error.
    m_errorRow = textLabel(QString(), this);
    m_errorRow->setObjectName(QStringLiteral("speech.mic.error"));
    shell::themeLabelText(m_errorRow, &shell::TolviColors::accent);
    column->addWidget(row(iconError, this, m_errorRow, nullptr, &shell::TolviColors::accent));
    // 6. The gain.
    auto *gainBody = new QWidget(this);
    auto *gainColumn = new QVBoxLayout(gainBody);
    gainColumn->setContentsMargins(0, 0, 0, 0);
    gainColumn->setSpacing(6);
    m_gainTitle = textLabel(QString(), gainBody);
    m_gainTitle->setObjectName(QStringLiteral("speech.mic.gainTitle"));
    m_gain = new QSlider(Qt::Horizontal, gainBody);
    m_gain->setObjectName(QStringLiteral("speech.mic.gain"));
    // Slider positions are whole steps of the gain: 0.5 / 0.5 gives 1 and 8.0 / 0.5 gives 16, so
    // the range is 1 to 16.
    m_gain->setRange(int(minGain / gainStep), int(maxGain / gainStep));
    m_gain->setSingleStep(1);
    m_gain->setPageStep(1);
    m_gain->setAccessibleName(QStringLiteral("Input gain"));
    gainColumn->addWidget(m_gainTitle);
    gainColumn->addWidget(m_gain);
    // Turns a position back into a gain, so position 3 stores 1.5. follow() blocks this signal
    // when it moves the slider, so showing a stored gain does not write it again.
    connect(m_gain, &QSlider::valueChanged, this,
            [this](int position) { m_deps.settings->setMicGain(position * gainStep); });
    column->addWidget(row(iconTune, this, gainBody));

    // The devices as they are now; a device plugged in later shows next time.
    try {
        m_devices = m_deps.input->devices();
    } catch (const std::exception &error) {
        // The section stays usable without a list: the menu then holds the default entry alone,
        // and the message appears with the first follow() below.
        m_error = QStringLiteral("Could not list the microphones (%1).").arg(QString::fromUtf8(error.what()));
    }
    // This item carries no data, which is how chooseDevice() recognises the default. It also
    // shifts the devices by one: the device at position i of m_devices is item i + 1.
    m_menu->addItem(QStringLiteral("System default"));
    for (const QString &name : m_devices) {
        m_menu->addItem(m_menu->fontMetrics().elidedText(name, Qt::ElideRight, longestName), name);
        m_menu->setItemData(m_menu->count() - 1, name, Qt::ToolTipRole);
    }
    // activated comes only from the user's choice, so filling the menu or setting its index in
    // follow() stores nothing.
    connect(m_menu, &QComboBox::activated, this, [this](int index) { chooseDevice(index); });

    // follow() touches the widgets of every row and the device list, so its first call, and the
    // listeners that repeat it, come after both are complete.
    follow();
    m_settingsSub = m_deps.settings->listen([this](const data::AppSettings &) { follow(); });
    m_dictationSub = m_deps.dictation->listenDictation([this](const DictationState &) { follow(); });
}

MicrophoneSection::~MicrophoneSection()
{
    // Runs while the members and child widgets still exist, since stopTest() may call follow().
    // For the same reason the settings and dictation objects in m_deps must outlive the section.
    stopTest();
}

void MicrophoneSection::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // While startTest() is still waiting for permission there is no source to stop here; that case
    // is caught by its own visibility check after the wait.
    stopTest();
}

void MicrophoneSection::chooseDevice(int index)
{
    const QVariant name = m_menu->itemData(index);
    // Missing item data means the default entry and is stored as no device at all, not as an empty
    // name.
    m_deps.settings->setMicDevice(name.isValid() ? std::optional<QString>(name.toString()) : std::nullopt);
    // A running test moves to the new device by a restart. The choice is stored first because
    // startTest() opens the device named in the settings.
    if (isTesting()) {
        stopTest();
        startTest();
    }
}

// A coroutine that runs in the caller until the permission request suspends it and goes on later
// from the event loop. Its callers do not wait for it, so a refusal or a failed start is reported
// through m_error and the error row.
QCoro::Task<void> MicrophoneSection::startTest()
{
    if (m_starting || isTesting())
        co_return;
    // Lives in the coroutine's own frame, so it can still be asked after the section has been
    // destroyed; no member may be touched before that check.
    QPointer<MicrophoneSection> self(this);
    // Covers the wait, when m_source is still null and isTesting() is false, so a second click
    // does not ask again.
    m_starting = true;
    auto asking = m_deps.input->permit();
    const bool granted = co_await asking;
    // The writer may have left while the system asked.
    if (!self)
        co_return;
    m_starting = false;
    if (!granted) {
        if (isVisible()) {
            m_error = QStringLiteral("Tolvi isn\u2019t allowed to use the microphone. Allow it in your device\u2019s "
                                     "settings for Tolvi.");
            follow();
        }
        co_return;
    }
    // The hide event has already passed by now and would not stop a test begun here, so the
    // microphone is not opened for a hidden section.
    if (!isVisible())
        co_return;
    std::unique_ptr<MicSource> source = m_deps.input->open(m_deps.settings->state().micDevice);
    try {
        // Started while still held by the local pointer: if this throws, the source is destroyed
        // on return and isTesting() stays false.
        source->start(sampleRate);
    } catch (const std::exception &) {
        m_error = QStringLiteral("This microphone could not be opened. Pick another, or check it is plugged in.");
        follow();
        co_return;
    }
    m_source = std::move(source);
    // Silence counted in an earlier test must not bring up the muted warning in this one.
    m_silentBlocks = 0;
    m_error.reset();
    m_timer->start();
    follow();
}

// Can be called at any time, also without a test, when it only stops the timer.
void MicrophoneSection::stopTest()
{
    m_timer->stop();
    // Moving the source out makes isTesting() false first, so the follow() below already shows the
    // stopped state.
    if (std::unique_ptr<MicSource> source = std::move(m_source)) {
        source->stop();
        follow();
    }
}

void MicrophoneSection::tick()
{
    if (!m_source)
        return;
    QList<float> block = m_source->read();
    // The gain goes on before measuring, so the meter and the clipping check see the amplified
    // sound. The gain is kept finite, and zeros times a finite gain remain zeros, so silence is
    // still recognised.
    applyGain(block, usableGain(m_deps.settings->state().micGain));
    const AudioLevel level = AudioLevel::of(block);
    // No samples arrived since the last read. That is not silence, so the level and the count stay
    // as they are.
    if (level.count == 0)
        return;
    m_level = level;
    // The exact comparison is meant: a single sample other than zero starts the count again,
    // because only pure digital silence hints at a muted input.
    m_silentBlocks = level.peak == 0.0 ? m_silentBlocks + 1 : 0;
    follow();
}

// Brings the widgets in line with the settings, the dictation state and the test. It keeps no
// state of its own, so the listeners, tick() and the test methods can call it as often as they
// like.
void MicrophoneSection::follow()
{
    const data::AppSettings &s = m_deps.settings->state();
    const bool dictating = m_deps.dictation->dictationState().active();
    const bool testing = isTesting();

    const std::optional<QString> &stored = s.micDevice;
    // Three cases: nothing stored selects item 0; a stored name in the list selects its own item,
    // so the second device is item 2; a stored name not in the list selects item 0 and shows the
    // note, while the setting keeps the name.
    const bool listed = stored && m_devices.contains(*stored);
    {
        const QSignalBlocker quiet(m_menu);
        m_menu->setCurrentIndex(listed ? int(m_devices.indexOf(*stored)) + 1 : 0);
    }
    m_notConnected->parentWidget()->setVisible(stored && !listed);
    if (stored && !listed)
        m_notConnected->setText(u'"' + *stored + QStringLiteral("\" is not connected, so dictation uses the system default."));

    m_levelTitle->setText(dictating ? QStringLiteral("Stop dictating to test the microphone.")
                          : testing ? QStringLiteral("Speak: the bar should move.")
                                    : QStringLiteral("Input level"));
    const bool clipping = m_level.peak >= clippingPeak;
    m_meter->setLevel(testing ? m_level.meter() : 0.0, clipping);
    m_test->setText(testing ? QStringLiteral("Stop") : QStringLiteral("Test"));
    m_test->setEnabled(!dictating);
    // The count and the last level outlive a test, so both warnings also ask for a running one.
    const bool muted = testing && m_silentBlocks >= mutedAfter;
    m_muted->setVisible(muted);
    m_clipping->setVisible(!muted && testing && clipping);
    m_errorRow->parentWidget()->setVisible(m_error.has_value());
    m_errorRow->setText(m_error.value_or(QString()));

    const double gain = usableGain(s.micGain);
    m_gainTitle->setText(QStringLiteral("Input gain \u00d7") + QString::number(gain, 'f', 1));
    {
        const QSignalBlocker quiet(m_gain);
        // Rounds to the nearest step: a stored 1.3 gives 2.6 and so position 3, which stands for
        // 1.5. With the signal blocked the setting stays 1.3, and the title shows 1.3 too.
        m_gain->setValue(int(std::lround(std::clamp(gain, minGain, maxGain) / gainStep)));
    }
}

} // namespace tolvi::dictation::ui
