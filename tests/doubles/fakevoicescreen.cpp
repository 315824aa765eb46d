/*
 * Keeps speaker voices in maps and plays the part of the voice screen's state holder, with the
 * test deciding when a sample is made and when it has been played. Hearing moves the state from
 * idle to making to playing and back, waiting at one gate in each of the two middle phases. The
 * log and the gates are shared with the factory's owner, so a test can read and drive them after a
 * holder has ended. Because a holder can be closed or destroyed during a wait, its coroutines
 * check for that before they touch members again.
 */
#include "fakevoicescreen.h"

#include "voices/streamaudioout.h"
#include "voices/voicestudioport.h"

namespace tolvi::doubles {

namespace {

QString logLine(const char *what, const QString &key, const QString &rest = {})
{
    return QString::fromLatin1(what) + u' ' + key + (rest.isEmpty() ? QString() : u' ' + rest);
}

std::optional<QString> sourceId(const voicelib::VoiceSource &source, int made)
{
    if (const auto *b = std::get_if<voicelib::BuiltinSource>(&source))
        return b->id;
    if (const auto *s = std::get_if<voicelib::SavedSource>(&source))
        return s->voice.id;
    return QStringLiteral("new") + QString::number(made);
}

QString shelfId(int made)
{
    return QStringLiteral("shelf") + QString::number(made);
}

} // namespace

QCoro::Task<voicelib::VoiceAssignment> FakeSpeakerVoices::of(voicelib::VoiceSubject subject)
{
    // A subject with no entry gets a default-made assignment, not an error.
    co_return assignments.value(voicelib::subjectKey(subject));
}

QCoro::Task<std::optional<QString>> FakeSpeakerVoices::nameOf(voicelib::VoiceSubject subject)
{
    const QString key = voicelib::subjectKey(subject);
    // Tells a subject with no name from one whose name is empty; value() alone would give an empty
    // string for both.
    if (!names.contains(key))
        co_return std::nullopt;
    co_return names.value(key);
}

QCoro::Task<std::optional<QString>> FakeSpeakerVoices::use(voicelib::VoiceSubject subject,
                                                           voicelib::VoiceSource source, std::optional<QString>,
                                                           std::optional<QString> readBy)
{
    const bool builtin = std::holds_alternative<voicelib::BuiltinSource>(source);
    // A built-in voice cannot be put on a shelf voice; this returns before the counter, the
    // assignments or the log change.
    if (builtin && std::holds_alternative<voicelib::ShelfVoice>(subject))
        co_return std::nullopt;
    // The counter is shared with saveToShelf: a new voice used first becomes "new1", and a shelf
    // voice saved next becomes "shelf2".
    if (std::holds_alternative<voicelib::NewSource>(source))
        ++m_made;
    const std::optional<QString> id = sourceId(source, m_made);
    const QString key = voicelib::subjectKey(subject);
    voicelib::VoiceAssignment assignment;
    // A built-in voice carries no reader, so the one passed in is dropped.
    assignment.readBy = builtin ? std::nullopt : readBy;
    assignment.voice = id;
    assignments.insert(key, assignment);
    calls.append(logLine("use", key, *id));
    co_return id;
}

QCoro::Task<void> FakeSpeakerVoices::clear(voicelib::VoiceSubject subject)
{
    const QString key = voicelib::subjectKey(subject);
    assignments.remove(key);
    calls.append(logLine("clear", key));
    co_return;
}

QCoro::Task<std::optional<voicelib::SavedVoice>> FakeSpeakerVoices::saveToShelf(voicelib::VoiceSource source,
                                                                               QString name,
                                                                               std::optional<QString> readBy)
{
    if (std::holds_alternative<voicelib::BuiltinSource>(source))
        co_return std::nullopt;
    voicelib::SavedVoice voice;
    // The voice is only handed back; neither `assignments` nor `names` learns of it.
    voice.id = shelfId(++m_made);
    voice.name = name;
    voice.readBy = readBy;
    calls.append(logLine("shelf", name));
    co_return voice;
}


FakeVoiceScreen::FakeVoiceScreen(const voicelib::VoiceScreenInputs &inputs, std::shared_ptr<VoiceScreenLog> log,
                                 std::shared_ptr<Gate> made, std::shared_ptr<Gate> played,
                                 std::optional<QString> failure)
    : m_inputs(inputs), m_log(std::move(log)), m_made(std::move(made)), m_played(std::move(played)),
      m_failure(std::move(failure))
{
    m_log->made.append(inputs.subject);
    ++m_log->live;
}

FakeVoiceScreen::~FakeVoiceScreen()
{
    *m_alive = false;
    --m_log->live;
}

// Starts from the current state so that `loaded` survives. The error is replaced each time, so
// passing none clears an earlier one.
void FakeVoiceScreen::put(voicelib::HearPhase phase, std::optional<QString> error)
{
    voicelib::VoiceScreenState next = state();
    next.hear = phase;
    next.error = std::move(error);
    m_holder.emitState(next);
}

QCoro::Task<void> FakeVoiceScreen::load()
{
    ++m_log->loads;
    voicelib::VoiceScreenState next = state();
    next.loaded = true;
    m_holder.emitState(next);
    co_return;
}

QCoro::Task<void> FakeVoiceScreen::hear()
{
    // A call while a sample is being made or played does nothing and is not counted in `hears`.
    if (state().hear != voicelib::HearPhase::Idle)
        co_return;
    ++m_log->hears;
    // Held weakly: a frame that owned the gate it waits on would keep it, and
    // so itself, for ever once the test let go of it. A gate that goes lets
    // its waiters go on.
    const std::weak_ptr<Gate> played = m_played;
    // The frame owns a share of the flag, so it can be read after the holder is destroyed. It must
    // be tested before isClosed(), which reads a member.
    const std::shared_ptr<bool> alive = m_alive;
    put(voicelib::HearPhase::Making, std::nullopt);
    if (m_inputs.pause)
        m_inputs.pause();
    auto making = m_made->wait();
    co_await making;
    if (!*alive || isClosed())
        co_return;
    // Comes before the failure test, so a sample that fails calls resume as well.
    if (m_inputs.resume)
        m_inputs.resume();
    if (m_failure) {
        put(voicelib::HearPhase::Idle, m_failure);
        co_return;
    }
    put(voicelib::HearPhase::Playing, std::nullopt);
    // If the gate is already gone there is no wait, and playing ends at once.
    if (Gate *gate = played.lock().get()) {
        auto playing = gate->wait();
        co_await playing;
    }
    if (!*alive || isClosed())
        co_return;
    // stop may have gone idle during the wait, and a newer hear may since be making; the test
    // keeps this older call from ending that phase.
    if (state().hear == voicelib::HearPhase::Playing)
        put(voicelib::HearPhase::Idle, std::nullopt);
}

QCoro::Task<void> FakeVoiceScreen::stop()
{
    ++m_log->stops;
    const std::shared_ptr<bool> alive = m_alive;
    // Stopping while a sample is being made leaves the phase alone: that hear still goes on to
    // play once its gate opens.
    auto stopping = m_inputs.studio.out().stop();
    co_await stopping;
    if (!*alive)
        co_return;
    if (state().hear == voicelib::HearPhase::Playing)
        put(voicelib::HearPhase::Idle, std::nullopt);
}

QCoro::Task<void> FakeVoiceScreen::close()
{
    ++m_log->closes;
    // Opens no gate; a hear that is still waiting finds the holder closed when it resumes, and
    // returns.
    m_holder.close();
    co_return;
}

voicelib::VoiceScreenCubitFactory FakeVoiceScreens::factory()
{
    // Captures `this`, so this struct must outlive the factory. The fields are read as each holder
    // is made, so a failure set later does not reach holders that already exist.
    return {[this](const voicelib::VoiceScreenInputs &inputs) -> std::unique_ptr<voicelib::VoiceScreenCubitPort> {
        return std::make_unique<FakeVoiceScreen>(inputs, log, made, played, failure);
    }};
}

} // namespace tolvi::doubles
