/*
 * Records from the microphone for the voice screen, up to a length limit. start() asks for
 * permission, lets the owner prepare, opens the source and starts a timer; each tick collects a
 * block and arms the next. stop() and the limit end in finish(), which joins the blocks and hands
 * them over, while leave() ends the same way but delivers nothing. The owner hears of changes only
 * while the screen is shown.
 */
#include "voicelib/screen/voicerecorder.h"

#include "common/clock.h"
#include "dictation/configuredmic.h"
#include "dictation/micsource.h"
#include "dictation/nativeaudioinputport.h"

#include <exception>
#include <utility>

namespace tolvi::voicelib {

// The limit is kept in samples, to compare with the count of samples read: 10 s becomes 10 times
// sampleRate.
VoiceRecorder::VoiceRecorder(dictation::NativeAudioInputPort &input, const StateHolder<data::AppSettings> *settings,
                             Clock &clock, Callbacks callbacks, std::chrono::seconds maxLength)
    : m_input(input),
      m_settings(settings),
      m_clock(clock),
      m_callbacks(std::move(callbacks)),
      m_limit(qint64(maxLength.count()) * sampleRate),
      m_limitSeconds(int(maxLength.count()))
{
}

VoiceRecorder::~VoiceRecorder()
{
    *m_alive = false;
    // The timer goes before the source, so no tick can read from a stopped microphone. The flag
    // cleared above tells a start() still waiting that the object is gone.
    m_timer.reset();
    if (m_source)
        m_source->stop();
}

QString VoiceRecorder::refusedText()
{
    return QStringLiteral(
        "Tolvi isn\u2019t allowed to use the microphone. Allow it in your device\u2019s settings for Tolvi.");
}

QString VoiceRecorder::openFailedText()
{
    return QStringLiteral("The microphone could not be opened. Check it in Settings \u25B8 Speech.");
}

QString VoiceRecorder::silentText()
{
    return QStringLiteral(
        "Nothing was heard: the microphone is muted or not delivering sound. Check it in Settings \u25B8 Speech.");
}

// One decimal, so 12340 ms with a limit of 30 reads "12.3 s of 30".
QString VoiceRecorder::elapsedText() const
{
    return QString::number(double(elapsedMs()) / 1000.0, 'f', 1) + QStringLiteral(" s of ")
        + QString::number(m_limitSeconds);
}

QString VoiceRecorder::recordLabel() const
{
    return m_hasClip ? QStringLiteral("Record again") : QStringLiteral("Record");
}

void VoiceRecorder::setHasClip(bool hasClip)
{
    if (hasClip == m_hasClip)
        return;
    m_hasClip = hasClip;
    changed();
}

QCoro::Task<void> VoiceRecorder::start()
{
    // m_starting covers the waits below, when there is no source yet but a second press must not
    // open another one.
    if (m_source || m_starting || !m_shown)
        co_return;
    m_starting = true;
    // A copy of the shared flag outlives the object, so it can be read after a wait when `this`
    // may not be.
    const std::shared_ptr<bool> alive = m_alive;

    bool permitted = false;
    try {
        auto asking = m_input.permit();
        permitted = co_await asking;
    } catch (const std::exception &) {
        // A host that cannot say is a host that did not allow it.
        permitted = false;
    }
    if (!*alive)
        co_return;
    if (!permitted) {
        m_starting = false;
        m_message = refusedText();
        changed();
        co_return;
    }

    // Awaited before the microphone opens, so whatever the owner does here is finished when
    // recording begins.
    if (m_callbacks.starting) {
        auto before = m_callbacks.starting();
        co_await before;
        if (!*alive)
            co_return;
    }
    m_starting = false;
    // leave() may have been called during the waits; the microphone must not open for a screen
    // that is gone.
    if (!m_shown)
        co_return;

    std::optional<QString> device;
    m_gain.reset();
    if (m_settings) {
        device = m_settings->state().micDevice;
        m_gain = dictation::ConfiguredMic::usableGain(m_settings->state().micGain);
    }
    // Stays local until it has started, so after a failure m_source is still null and start() can
    // be tried again.
    std::unique_ptr<dictation::MicSource> source;
    try {
        source = m_input.open(device);
        source->start(sampleRate);
    } catch (const std::exception &) {
        m_message = openFailedText();
        changed();
        co_return;
    }

    m_source = std::move(source);
    m_blocks.clear();
    m_count = 0;
    m_level = {};
    m_message.reset();
    // Made once and only stopped afterwards: a stop from inside a tick must
    // not destroy the timer that is running it.
    if (!m_timer)
        m_timer = m_clock.createTimer([this] { onTick(); });
    m_timer->start(tick);
    changed();
}

// The one place where the gain is applied, so the ticks and the last read in finish() sound alike.
// No usable gain means 1.0.
QList<float> VoiceRecorder::readBlock()
{
    QList<float> block = m_source->read();
    if (!block.isEmpty())
        dictation::applyGain(block, m_gain.value_or(1.0));
    return block;
}

void VoiceRecorder::onTick()
{
    if (!m_source)
        return;
    QList<float> block = readBlock();
    if (!block.isEmpty()) {
        m_count += block.size();
        m_level = dictation::AudioLevel::of(block);
        m_blocks.append(std::move(block));
        if (m_shown && m_count >= m_limit) {
            // Returns without arming the timer again, since finish() has released the source.
            finish(true);
            return;
        }
        changed();
    }
    m_timer->start(tick);
}

void VoiceRecorder::stop()
{
    if (m_source)
        finish(true);
}

void VoiceRecorder::leave()
{
    m_shown = false;
    m_starting = false;
    if (m_source)
        finish(false);
}

// Needs a live source, which each caller checks first.
void VoiceRecorder::finish(bool deliver)
{
    m_timer->stop();
    // Reads what arrived since the last tick before stopping, so the end of the recording is not
    // lost.
    QList<float> rest = readBlock();
    if (!rest.isEmpty()) {
        m_count += rest.size();
        m_blocks.append(std::move(rest));
    }
    m_source->stop();

    QList<float> samples;
    samples.reserve(m_count);
    for (const QList<float> &block : std::as_const(m_blocks))
        samples.append(block);
    m_blocks.clear();

    const dictation::AudioLevel whole = dictation::AudioLevel::of(samples);
    // Silent means samples came but every one was exactly zero. Faint noise passes, and a
    // recording with no samples is not called silent, though it is not delivered either.
    const bool silent = whole.count > 0 && whole.peak == 0.0;
    // Released before the callbacks run, so they find the recorder idle.
    m_source.reset();
    if (silent)
        m_message = silentText();
    else
        m_message.reset();
    if (!deliver)
        return;
    changed();
    if (!silent && !samples.isEmpty() && m_callbacks.recorded)
        m_callbacks.recorded(voices::VoiceAudio(std::move(samples), sampleRate));
}

void VoiceRecorder::changed()
{
    if (m_callbacks.changed && m_shown)
        m_callbacks.changed();
}

} // namespace tolvi::voicelib
