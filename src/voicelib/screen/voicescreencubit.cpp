/*
 * Holds the state of the screen on which a voice is chosen for one subject. load gathers the
 * subject's assigned voice, its reader, a line to hear and the shelf, and publishes them in one
 * change; staging then alters only the state until use or saveToShelf writes through m_speakers.
 * hear and playSample turn a voice into WAV bytes, some of them cached, and play them on the
 * studio's single output. State changes go through put, which drops them once the cubit is closed.
 * Coroutines that change state copy m_alive before they wait and test it before they touch the
 * object again.
 */
#include "voicelib/screen/voicescreencubit.h"

#include "voicelib/speakervoicesport.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/stores/speechengines.h"
#include "voicelib/stores/voicelibraries.h"
#include "voicelib/enginecatalogue.h"
#include "voicelib/voicelib_p.h"

#include "common/errors.h"
#include "data/projectsession.h"
#include "narration/cast.h"
#include "voices/audioformaterror.h"
#include "voices/basicvoice.h"
#include "voices/devicereadengine.h"
#include "voices/speechmarkup.h"
#include "voices/streamaudioout.h"
#include "voices/timestretch.h"
#include "voices/voiceengine.h"
#include "voices/voicespeed.h"
#include "voices/voicestudioport.h"
#include "voices/wav.h"

#include <QSet>

#include <cmath>
#include <exception>
#include <limits>

namespace tolvi::voicelib {

namespace {

using Change = VoiceScreenState::Change;

// The closing bracket matches the one at the end of the sentence, so a failure text of "disk full"
// ends the message with "(disk full)".
QString notSaved(const std::exception &e)
{
    return QStringLiteral("The voice couldn\u2019t be saved. (") + failureText(e) + u')';
}

// An engine's own sentence as it is; any other failure inside the sentence
// that begins with `opening`.
QString playFailure(const std::exception &e, const QString &opening)
{
    // The cast sees the thrown type only because callers catch by reference; a copy as
    // std::exception would lose the engine's own message.
    if (const auto *engine = dynamic_cast<const voices::VoiceEngineException *>(&e))
        return engine->message();
    // `opening` must end with an open bracket, because the closing one is added here.
    return opening + failureText(e) + u')';
}

// Whatever still plays gives way, so the screen never plays two sounds at once.
QCoro::Task<void> playAlone(voices::StreamAudioOut &out, QByteArray wav)
{
    auto stopping = out.stop();
    co_await stopping;
    auto playing = out.play(std::move(wav));
    co_await playing;
}

// The text form of an engine kind, which is what readBy holds. It is a different value from the id
// of a catalogue row: setReadBy turns a row id into a kind, and catalogueIdOf goes the other way.
QString kindId(voices::VoiceEngineKind kind)
{
    return voices::info(kind).id.toString();
}

// No candidate gives no key, which never equals the key of a real candidate. stage relies on this
// when the subject has no current voice.
std::optional<QString> keyOf(const std::optional<VoiceCandidate> &candidate)
{
    if (!candidate)
        return std::nullopt;
    return candidateKey(*candidate);
}

} // namespace

// Used where the writer's line is blank and for the samples of built-in voices. Those samples are
// cached by voice id alone, so text that varied between calls would leave old audio in the cache.
QString VoiceScreenCubit::defaultLine()
{
    return QStringLiteral("Rather than walk the long path to the castle, Martha laughed and caught the last bus home, "
                          "with a bottle of water and a new tune in her head.");
}

QString VoiceScreenCubit::nothingReadsText()
{
    return QStringLiteral("Nothing on this device can read this voice yet. Voice engines (in Read by \u25B8 More "
                          "engines\u2026) lists what can be added.");
}

QString VoiceScreenCubit::shortClipText()
{
    return QStringLiteral("That recording is under two seconds: use 5 to 20 seconds of one person speaking.");
}

// Nothing is read here: load has to run before the state describes the subject. The session,
// speakers and libraries are kept by reference and the studio as a plain pointer, so they must
// outlive the cubit. A null studio is allowed; hearing and playing then do nothing.
VoiceScreenCubit::VoiceScreenCubit(std::function<void()> hold, std::function<void()> release,
                                   data::ProjectSession &session, SpeakerVoicesPort &speakers,
                                   VoiceLibraries &libraries, voices::VoiceStudioPort *studio, VoiceSubject subject,
                                   std::function<void()> onChanged)
    : m_hold(std::move(hold)),
      m_release(std::move(release)),
      m_session(session),
      m_speakers(speakers),
      m_libraries(libraries),
      m_studio(studio),
      m_subject(std::move(subject)),
      m_onChanged(std::move(onChanged))
{
}

// Suspended coroutines hold their own share of this flag, so they can still read it after the
// object is gone and leave without using a member.
VoiceScreenCubit::~VoiceScreenCubit()
{
    *m_alive = false;
}

// Results that arrive after close are dropped here, so callers need no check of their own just to
// publish a change.
void VoiceScreenCubit::put(const Change &change)
{
    if (open())
        m_holder.emitState(state().copyWith(change));
}

// Sets the message and nothing else. The hearing phase and the playing key stay as they are, so
// hear and playSample reset those themselves after a failure.
void VoiceScreenCubit::fail(const QString &error)
{
    Change change;
    change.error = error;
    put(change);
}

// Closes the state holder only. Coroutines under way run on, and what they try to publish
// afterwards is ignored by put.
QCoro::Task<void> VoiceScreenCubit::close()
{
    m_holder.close();
    co_return;
}

// --- the subject's texts -------------------------------------------------

QString VoiceScreenCubit::subjectKey() const
{
    return voicelib::subjectKey(m_subject);
}

QString VoiceScreenCubit::title() const
{
    return subjectTitle(m_subject, state().who);
}

QString VoiceScreenCubit::useLabel() const
{
    return voicelib::useLabel(m_subject, state().who);
}

QString VoiceScreenCubit::hearLabel() const
{
    return voicelib::hearLabel(m_subject, state().who);
}

QString VoiceScreenCubit::noVoice() const
{
    return noVoiceText(m_subject);
}

std::optional<NoVoiceOption> VoiceScreenCubit::noVoiceCandidate() const
{
    return noVoiceOption(m_subject);
}

// The key the screen began with. use() may give a shelf subject a new id, and from then on
// m_takesKey keeps the earlier key while subjectKey follows the new one.
QString VoiceScreenCubit::takesKey() const
{
    return m_takesKey.value_or(subjectKey());
}

// --- loading -------------------------------------------------------------

QCoro::Task<std::optional<VoiceCandidate>> VoiceScreenCubit::candidateOf(std::optional<QString> id)
{
    if (!id)
        co_return std::nullopt;
    // Built-in ids are recognised before any library is asked, so a built-in voice is found even
    // for a subject that has no library.
    if (BuiltinVoices::isBuiltin(*id))
        co_return VoiceCandidate(BuiltinCandidate{*id});
    const std::shared_ptr<VoiceLibraryPort> library = m_speakers.libraryOf(m_subject);
    if (!library)
        co_return std::nullopt;
    auto finding = library->find(id);
    const std::optional<SavedVoice> voice = co_await finding;
    // An id the library does not know counts as no voice, not as an error.
    if (!voice)
        co_return std::nullopt;
    // The candidate carries its library along, which lets playSample read the stored sample later
    // without asking for the library again.
    co_return VoiceCandidate(SavedCandidate{*voice, library});
}

QCoro::Task<QList<SavedCandidate>> VoiceScreenCubit::shelfCandidates()
{
    // The shelf is asked for by its own subject, whatever subject this screen is about.
    const std::shared_ptr<VoiceLibraryPort> shelf = m_speakers.libraryOf(ShelfVoice{});
    QList<SavedCandidate> out;
    if (!shelf)
        co_return out;
    auto listing = shelf->all();
    const QList<SavedVoice> voices = co_await listing;
    for (const SavedVoice &voice : voices)
        out.append(SavedCandidate{voice, shelf});
    co_return out;
}

// Collects everything in locals and publishes once at the end, so the state never shows a
// half-loaded subject. Each wait is followed by a check, since the cubit may have been destroyed
// or closed meanwhile. Only a UserError becomes a message here; other exceptions, apart from those
// of the key query, reach the awaiter.
QCoro::Task<void> VoiceScreenCubit::load()
{
    const std::shared_ptr<bool> alive = m_alive;
    try {
        bool key = false;
        if (m_studio) {
            try {
                auto asking = m_studio->hasElevenLabsKey();
                key = co_await asking;
            } catch (const std::exception &) {
                // A key store that cannot be read holds no key.
                key = false;
            }
            if (!*alive)
                co_return;
        }
        // Kept outside the state because catalogue passes it on whenever the engine list is built.
        m_elevenLabs = key;

        const VoiceSubject subject = m_subject;
        auto assigning = m_speakers.of(subject);
        const VoiceAssignment assignment = co_await assigning;
        if (!*alive || !open())
            co_return;
        auto finding = candidateOf(assignment.voice);
        const std::optional<VoiceCandidate> current = co_await finding;
        if (!*alive || !open())
            co_return;

        // The default line stands unless the subject is a character for whom lineToHear finds
        // something among the character's own lines.
        QString line = defaultLine();
        if (const auto *character = std::get_if<CharacterVoice>(&subject)) {
            auto reading = narration::characterLines(m_session, character->entryId);
            const QStringList lines = co_await reading;
            if (!*alive || !open())
                co_return;
            line = narration::lineToHear(lines).value_or(line);
        }

        auto naming = m_speakers.nameOf(subject);
        const std::optional<QString> who = co_await naming;
        if (!*alive || !open())
            co_return;
        auto listing = shelfCandidates();
        const QList<SavedCandidate> shelf = co_await listing;
        if (!*alive || !open())
            co_return;

        // A reload keeps the line the writer may have typed.
        if (state().loaded)
            line = state().line;
        // A reader is kept only together with a voice. If the assignment names a voice that can't
        // be found, its readBy is dropped too.
        const std::optional<QString> reader = current ? assignment.readBy : std::nullopt;
        Change change;
        change.loaded = true;
        change.who = who;
        change.current = current;
        // Loading stages the current voice, so a reload replaces a choice that was staged but not
        // kept.
        change.staged = current;
        change.currentReadBy = reader;
        change.readBy = reader;
        change.line = line;
        change.shelf = shelf;
        put(change);
    } catch (const UserError &e) {
        if (!*alive)
            co_return;
        // A failed load also counts as loaded. Fields that are not set here keep what the state
        // held before.
        Change change;
        change.loaded = true;
        change.error = e.message();
        put(change);
    }
}

// --- the stage -----------------------------------------------------------

void VoiceScreenCubit::stage(const VoiceCandidate &candidate)
{
    // Picks the reader that goes with the voice. The current voice gets back its assigned reader,
    // a saved voice with a reader of its own brings that one, and any other voice keeps the reader
    // now chosen. With "qwen" chosen, staging a saved voice marked "zonos" switches to "zonos",
    // while an unmarked one leaves "qwen".
    std::optional<QString> reader = state().readBy;
    if (candidateKey(candidate) == keyOf(state().current))
        reader = state().currentReadBy;
    else if (const auto *saved = std::get_if<SavedCandidate>(&candidate); saved && saved->voice.readBy)
        reader = saved->voice.readBy;
    Change change;
    change.staged = candidate;
    change.readBy = reader;
    // An empty optional clears the field, whereas a field left unset in the change keeps its
    // value. The estimate has to go because it was worked out for another voice or reader.
    change.hearSeconds = std::optional<int>();
    change.error = std::optional<QString>();
    put(change);
}

void VoiceScreenCubit::stageNone()
{
    // A shelf entry cannot be without a voice, so there is no such choice to stage; canUse refuses
    // the same case.
    if (std::holds_alternative<ShelfVoice>(m_subject))
        return;
    Change change;
    change.staged = std::optional<VoiceCandidate>();
    change.readBy = std::optional<QString>();
    change.hearSeconds = std::optional<int>();
    change.error = std::optional<QString>();
    put(change);
}

void VoiceScreenCubit::setLine(const QString &text)
{
    Change change;
    change.line = text;
    // The estimate depends on the number of words, so it lapses with the old line. The text is
    // stored as typed, and hear trims it.
    change.hearSeconds = std::optional<int>();
    put(change);
}

void VoiceScreenCubit::setReadBy(const std::optional<QString> &catalogueId)
{
    // Stays empty for no id, for an id that is not in the catalogue and for a row without a kind.
    // An empty readBy leaves the choice of engine to hearKind.
    std::optional<QString> kind;
    if (catalogueId) {
        for (const voices::EngineInfo &entry : catalogue()) {
            if (entry.id == *catalogueId) {
                if (entry.kind)
                    kind = kindId(*entry.kind);
                break;
            }
        }
    }
    Change change;
    change.readBy = kind;
    change.hearSeconds = std::optional<int>();
    put(change);
}

// --- recordings ----------------------------------------------------------

void VoiceScreenCubit::take(const voices::VoiceAudio &audio, const QString &name)
{
    // Normalising comes first because minClipSamples is compared with the normalised sample count.
    // A clip that is too short throws before the state changes, so the earlier clip survives, and
    // loadRecorded and loadClip turn the exception into a message.
    const voices::VoiceAudio normalised = voices::normaliseVoice(audio);
    if (normalised.samples().size() < minClipSamples)
        throw voices::AudioFormatError(shortClipText());
    Change change;
    change.clip = RecordingClip{normalised, name};
    // The confirmed words belonged to the previous clip, so the candidate made from them goes;
    // confirmWords must be called again for the new one.
    change.recording = std::optional<FreshCandidate>();
    change.error = std::optional<QString>();
    put(change);
}

void VoiceScreenCubit::loadRecorded(const voices::VoiceAudio &audio)
{
    try {
        // Samples past maxClipSamples are cut from the end, and a recording of exactly that length
        // passes whole. The cut is made at the recording's own rate, before take normalises it.
        const voices::VoiceAudio cut = audio.samples().size() > maxClipSamples
            ? voices::VoiceAudio(audio.samples().first(maxClipSamples), audio.sampleRate())
            : audio;
        take(cut, QStringLiteral("Recording"));
    } catch (const voices::AudioFormatError &e) {
        fail(e.message());
    }
}

void VoiceScreenCubit::loadClip(const QByteArray &bytes, const QString &name)
{
    try {
        // Decoding sits inside the try as well, so bytes rejected with an AudioFormatError are
        // reported the same way as a clip that is too short.
        take(voices::loadVoiceClip(bytes), name);
    } catch (const voices::AudioFormatError &e) {
        fail(e.message());
    }
}

// Joins the clip and its words into a candidate. Without a clip, or with blank words, nothing
// happens.
void VoiceScreenCubit::confirmWords(const QString &words)
{
    const QString trimmed = words.trimmed();
    const std::optional<RecordingClip> &clip = state().clip;
    if (!clip || trimmed.isEmpty())
        return;
    Change change;
    // The candidate is only offered in the state; it becomes the staged voice when it is passed to
    // stage.
    change.recording = FreshCandidate::recording(clip->name, clip->audio, trimmed);
    put(change);
}

// Removes the clip and the candidate made from it. A candidate that was already staged stays
// staged.
void VoiceScreenCubit::clearClip()
{
    Change change;
    change.clip = std::optional<RecordingClip>();
    change.recording = std::optional<FreshCandidate>();
    put(change);
}

// --- keeping -------------------------------------------------------------

bool VoiceScreenCubit::canUse() const
{
    const VoiceScreenState &s = state();
    const bool shelfVoice = std::holds_alternative<ShelfVoice>(m_subject);
    // There must be a difference to keep and a library for the subject to keep it in.
    if (!s.changed() || !m_speakers.libraryOf(m_subject))
        return false;
    // Staging no voice is a valid choice that use() carries out by clearing the assignment, except
    // for a shelf entry.
    if (!s.staged)
        return !shelfVoice;
    // A built-in voice can be assigned to other subjects but cannot become a shelf entry.
    return !(shelfVoice && std::holds_alternative<BuiltinCandidate>(*s.staged));
}

bool VoiceScreenCubit::canSaveToShelf() const
{
    // Fresh and already saved voices both qualify. Whether the shelf has a library is not checked
    // here.
    const std::optional<VoiceCandidate> &staged = state().staged;
    return staged && !std::holds_alternative<BuiltinCandidate>(*staged);
}

void VoiceScreenCubit::embedInBackground(const QString &voiceId)
{
    if (!m_studio || !m_studio->zonosReady())
        return;
    // Nobody waits for it and every failure is ignored: the embedding is
    // made again the next time Zonos reads the voice.
    [](voices::VoiceStudioPort *studio, VoiceLibraries *libraries, QString id) -> QCoro::Task<void> {
        // The pointers and the id arrive as parameters because the coroutine frame keeps its own
        // copies of those. Captures would live in the temporary lambda, which is destroyed as soon
        // as the coroutine first suspends. No member is used, so m_alive is not needed, but the
        // studio and the libraries must outlive this work.
        try {
            auto referencing = libraries->reference(id);
            const std::optional<voices::VoiceReference> reference = co_await referencing;
            if (reference && !reference->embedding) {
                auto embedding = studio->speakerEmbedding(*reference);
                co_await embedding;
            }
        } catch (...) {
        }
    }(m_studio, &m_libraries, voiceId);
}

// Keeps the staged choice for the subject, with `name` passed on to the store, and then reloads so
// that the state shows what was stored. Does nothing when canUse says no.
QCoro::Task<void> VoiceScreenCubit::use(std::optional<QString> name)
{
    if (!canUse())
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    // Copied so that the notification can still be given if the cubit is destroyed while the
    // reload is awaited.
    const std::function<void()> onChanged = m_onChanged;
    try {
        const std::optional<VoiceCandidate> staged = state().staged;
        if (!staged) {
            // With nothing staged, keeping means removing the assignment. The change is then
            // announced even if the screen has gone in the meantime.
            auto clearing = m_speakers.clear(m_subject);
            co_await clearing;
            if (*alive && open()) {
                auto reloading = load();
                co_await reloading;
            }
            if (onChanged)
                onChanged();
            co_return;
        }
        auto using_ = m_speakers.use(m_subject, candidateSource(*staged), name, state().readBy);
        const std::optional<QString> id = co_await using_;
        // No id back means there is no kept voice to follow: no reload, no notification and no
        // message.
        if (!*alive || !id)
            co_return;
        if (std::holds_alternative<ShelfVoice>(m_subject)) {
            // Only the first change of id is recorded, so takesKey still returns the opening key
            // after several uses in a row.
            if (!m_takesKey)
                m_takesKey = subjectKey();
            // The subject has to point at the returned id before load runs, or the reload would
            // ask for the entry it had before.
            m_subject = ShelfVoice{*id};
        }
        embedInBackground(*id);
        if (open()) {
            auto reloading = load();
            co_await reloading;
        }
        if (onChanged)
            onChanged();
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        fail(notSaved(e));
    }
}

// Adds the staged voice to the shelf without assigning it to the subject. A blank name or an empty
// stage is ignored.
QCoro::Task<void> VoiceScreenCubit::saveToShelf(QString name)
{
    const std::optional<VoiceCandidate> staged = state().staged;
    const QString trimmed = name.trimmed();
    if (!staged || trimmed.isEmpty())
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    const std::function<void()> onChanged = m_onChanged;
    try {
        auto saving = m_speakers.saveToShelf(candidateSource(*staged), trimmed, state().readBy);
        const std::optional<SavedVoice> saved = co_await saving;
        if (!*alive || !saved)
            co_return;
        embedInBackground(saved->id);
        if (open()) {
            // Only the shelf list is refreshed. A full load would stage the current voice again
            // and lose the choice just saved.
            auto listing = shelfCandidates();
            const QList<SavedCandidate> shelf = co_await listing;
            if (*alive) {
                Change change;
                change.shelf = shelf;
                change.saved = saved->name;
                put(change);
            }
        }
        if (onChanged)
            onChanged();
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        fail(notSaved(e));
    }
}

// Suggests a name that is not on the shelf yet, ignoring case. With "Anna" and "anna (2)" there
// and a base of "Anna", both the plain name and "Anna (2)" are taken, so the result is "Anna (3)".
// The loop ends because the shelf holds a finite number of names.
QString VoiceScreenCubit::shelfName() const
{
    const std::optional<VoiceCandidate> &staged = state().staged;
    QString base = QStringLiteral("Voice");
    if (staged) {
        if (const auto *fresh = std::get_if<FreshCandidate>(&*staged))
            base = fresh->source.name;
        else
            base = candidateName(*staged);
    }
    QSet<QString> taken;
    for (const SavedCandidate &c : state().shelf)
        taken.insert(c.voice.name.trimmed().toLower());
    if (!taken.contains(base.toLower()))
        return base;
    for (int n = 2;; ++n) {
        const QString name = base + QStringLiteral(" (") + QString::number(n) + u')';
        if (!taken.contains(name.toLower()))
            return name;
    }
}

// --- engines -------------------------------------------------------------

QList<voices::EngineInfo> VoiceScreenCubit::catalogue() const
{
    // Built again on each call from the studio and from the key answer that load stored last.
    return speechEngines(m_studio, m_elevenLabs);
}

// Lists the engines that can do `role` now, with at most one row for each kind.
QList<voices::EngineInfo> VoiceScreenCubit::ready(voices::EngineRole role) const
{
    QList<voices::VoicePack> inUse;
    if (m_studio) {
        if (const auto pack = m_studio->speakPack())
            inUse.append(*pack);
        if (const auto pack = m_studio->designPack())
            inUse.append(*pack);
    }
    QList<voices::EngineInfo> out;
    QSet<int> kinds;
    for (const voices::EngineInfo &entry : catalogue()) {
        const bool usable = entry.state == voices::EngineState::BuiltIn
            || entry.state == voices::EngineState::Installed || entry.state == voices::EngineState::KeyAdded;
        // The first usable row of a kind wins. Rows without a kind are left out, which is why
        // defaultMaker and readByMissing may dereference entry.kind without a check.
        if (!usable || !entry.roles.testFlag(role) || !entry.kind || kinds.contains(int(*entry.kind)))
            continue;
        // An installed pack counts only while it is the studio's speaking or design pack. Zonos is
        // exempt, and rows without a pack pass.
        if (entry.pack && *entry.pack != voices::VoicePack::Zonos && !inUse.contains(*entry.pack))
            continue;
        kinds.insert(int(*entry.kind));
        out.append(entry);
    }
    return out;
}

QList<voices::EngineInfo> VoiceScreenCubit::makers() const
{
    return ready(voices::EngineRole::MakesVoices);
}

QList<voices::EngineInfo> VoiceScreenCubit::readers() const
{
    QList<voices::EngineInfo> out = ready(voices::EngineRole::Reads);
    const std::optional<QString> &readBy = state().readBy;
    if (!readBy)
        return out;
    for (const voices::EngineInfo &entry : out) {
        if (entry.kind && kindId(*entry.kind) == *readBy)
            return out;
    }
    // The chosen reader is not ready, so its catalogue row is added to keep the choice in the
    // list. If the catalogue has no reading row for it either, the list stays as it was.
    for (const voices::EngineInfo &entry : catalogue()) {
        if (entry.kind && kindId(*entry.kind) == *readBy && entry.roles.testFlag(voices::EngineRole::Reads)) {
            out.append(entry);
            break;
        }
    }
    return out;
}

bool VoiceScreenCubit::readByMissing() const
{
    const std::optional<QString> &readBy = state().readBy;
    if (!readBy)
        return false;
    // Looks at ready and not at readers(), because readers() adds the chosen engine even when it
    // can't be used.
    for (const voices::EngineInfo &entry : ready(voices::EngineRole::Reads)) {
        if (kindId(*entry.kind) == *readBy)
            return false;
    }
    return true;
}

std::optional<QString> VoiceScreenCubit::catalogueIdOf(const std::optional<QString> &kind) const
{
    if (!kind)
        return std::nullopt;
    // Searching readers() means a chosen engine that isn't ready still maps to its row, as long as
    // the catalogue lists it.
    for (const voices::EngineInfo &entry : readers()) {
        if (entry.kind && kindId(*entry.kind) == *kind)
            return entry.id;
    }
    return std::nullopt;
}

// Prefers the row the device engine reports as in use, then the "system" row, then the last row.
// The result is empty only when the catalogue is.
std::optional<voices::EngineInfo> VoiceScreenCubit::deviceEngine() const
{
    const QList<voices::EngineInfo> rows = catalogue();
    if (rows.isEmpty())
        return std::nullopt;
    if (const voices::DeviceReadEngine *device = voices::DeviceReadEngine::instance()) {
        const QString inUse = device->inUse();
        for (const voices::EngineInfo &entry : rows) {
            if (entry.id == inUse)
                return entry;
        }
    }
    for (const voices::EngineInfo &entry : rows) {
        if (entry.id == u"system")
            return entry;
    }
    return rows.last();
}

std::optional<voices::EngineInfo> VoiceScreenCubit::builtinEngine() const
{
    for (const voices::EngineInfo &entry : catalogue()) {
        if (entry.id == u"zezuzezo")
            return entry;
    }
    return std::nullopt;
}

// Returns `preferred` if it can make voices now; otherwise defaultDesignEngine picks among the
// kinds that can. Empty when no engine is ready to make voices.
std::optional<QString> VoiceScreenCubit::defaultMaker(const std::optional<QString> &preferred) const
{
    const QList<voices::EngineInfo> found = makers();
    if (found.isEmpty())
        return std::nullopt;
    QList<voices::VoiceEngineKind> kinds;
    for (const voices::EngineInfo &entry : found) {
        if (preferred && kindId(*entry.kind) == *preferred)
            return preferred;
        kinds.append(*entry.kind);
    }
    return kindId(voices::defaultDesignEngine(kinds));
}

// A built-in voice is read by "zezuzezo" whatever reader is chosen. For other voices the chosen
// reader counts only while it is ready; after that deviceLineEngine decides.
std::optional<QString> VoiceScreenCubit::hearKind() const
{
    const VoiceScreenState &s = state();
    if (s.staged && std::holds_alternative<BuiltinCandidate>(*s.staged))
        return QStringLiteral("zezuzezo");
    if (s.readBy && !readByMissing())
        return s.readBy;
    return deviceLineEngine();
}

voices::VoiceEngine *VoiceScreenCubit::builtinVoiceEngine() const
{
    // Anything but a cached answer of true gives null.
    if (!m_studio || m_studio->basic().cachedAvailable() != true)
        return nullptr;
    return &m_studio->basic().engine();
}

// The built-in engine comes first for "zezuzezo", then the studio's engine for any kind, and the
// built-in one again as a last resort. So the engine returned need not match `kind`, and null is
// possible.
voices::VoiceEngine *VoiceScreenCubit::engineFor(const std::optional<QString> &kind) const
{
    if (!m_studio)
        return nullptr;
    voices::VoiceEngine *builtin = builtinVoiceEngine();
    if (kind == u"zezuzezo" && builtin)
        return builtin;
    if (voices::VoiceEngine *graph = m_studio->engine())
        return graph;
    return builtin;
}

QCoro::Task<std::optional<VoiceScreenCubit::Reading>> VoiceScreenCubit::unstagedReading()
{
    const QString zezuzezo = QStringLiteral("zezuzezo");
    if (std::holds_alternative<TolviVoice>(m_subject) || std::holds_alternative<NarratorVoice>(m_subject)) {
        if (!BuiltinVoices::here())
            co_return std::nullopt;
        const std::optional<voices::VoiceReference> reference = BuiltinVoices::reference(BuiltinVoices::m2);
        if (!reference)
            co_return std::nullopt;
        co_return Reading{*reference, zezuzezo};
    }
    const auto *character = std::get_if<CharacterVoice>(&m_subject);
    if (!character || !m_session.current())
        co_return std::nullopt;
    const QString entryId = character->entryId;
    auto casting = narration::Cast::of(m_session, &m_libraries);
    const narration::Cast cast = co_await casting;
    const narration::Narration narration = cast.at(std::nullopt);
    std::optional<QString> voice;
    std::optional<QString> kind;
    // A character who is the narrator cannot borrow the narrator's voice, so the built-in one is
    // used; any other character is heard with the narrator's voice and engine.
    if (narration.narrator == entryId) {
        if (BuiltinVoices::here())
            voice = BuiltinVoices::m2.toString();
        kind = zezuzezo;
    } else {
        voice = narration.narratorVoice;
        kind = narration.engines.of(narration.narrator);
    }
    auto referencing = m_libraries.reference(voice);
    const std::optional<voices::VoiceReference> reference = co_await referencing;
    if (!reference)
        co_return std::nullopt;
    co_return Reading{*reference, kind};
}

// Counts the places where a word begins, so leading, trailing and doubled spaces add nothing: "
// two  words " gives 2. A dash standing between spaces counts as a word.
qsizetype VoiceScreenCubit::wordCount(const QString &line)
{
    qsizetype words = 0;
    bool inWord = false;
    for (QChar c : line) {
        if (detail::isScriptSpace(c)) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

// Estimates the seconds of making as 0.4 per word times the measured factor: 20 words at a factor
// of 2 give 16. Empty when there is no usable factor or the wait is too short to mention.
std::optional<int> VoiceScreenCubit::estimate(const QString &line, const std::optional<QString> &kind) const
{
    if (!m_studio)
        return std::nullopt;
    // No kind is treated like "qwen", and both use the Zonos factor while the studio reads with
    // Zonos. Other kinds have no factor and so no estimate.
    const bool qwenLike = !kind || *kind == u"qwen";
    std::optional<double> factor;
    if (kind == u"zonos" || (qwenLike && m_studio->readsWithZonos()))
        factor = m_studio->zonosSpeed().factor();
    else if (qwenLike)
        factor = m_studio->speed().factor();
    if (!factor || !std::isfinite(*factor))
        return std::nullopt;
    const double seconds = std::round(double(wordCount(line)) * 0.4 * *factor);
    // Tested after rounding: at a factor of 1, eight words make 3.2, which rounds to 3 and is
    // dropped, while nine make 3.6 and give 4.
    if (!(seconds > 3.0))
        return std::nullopt;
    // Capped before the conversion, because converting a double outside the range of int is
    // undefined.
    return seconds >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(seconds);
}

// --- hearing -------------------------------------------------------------

bool VoiceScreenCubit::canHear() const
{
    // Subjects other than a shelf entry can be heard with nothing staged, through unstagedReading.
    // A true answer does not promise an engine; hear reports that case itself.
    return m_studio && (state().staged || !std::holds_alternative<ShelfVoice>(m_subject));
}

QCoro::Task<void> VoiceScreenCubit::hear()
{
    // A second press while a line is being made or played is ignored.
    if (!m_studio || state().hear != HearPhase::Idle || !open())
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    voices::VoiceStudioPort *studio = m_studio;
    // Both callbacks are copied so that each hold is matched by a release even if the cubit is
    // destroyed while the engine speaks.
    const std::function<void()> hold = m_hold;
    const std::function<void()> release = m_release;

    QString line = state().line.trimmed();
    if (line.isEmpty())
        line = defaultLine();
    {
        Change change;
        change.hear = HearPhase::Making;
        change.error = std::optional<QString>();
        change.playing = std::optional<QString>();
        put(change);
    }

    try {
        std::optional<Reading> reading;
        if (const std::optional<VoiceCandidate> staged = state().staged) {
            // Taken before the wait, so the engine belongs to the voice that was staged when
            // hearing began.
            const std::optional<QString> kind = hearKind();
            auto referencing = candidateReference(*staged);
            voices::VoiceReference reference = co_await referencing;
            reading = Reading{std::move(reference), kind};
        } else {
            auto finding = unstagedReading();
            reading = co_await finding;
        }
        if (!*alive)
            co_return;
        voices::VoiceEngine *engine = reading ? engineFor(reading->kind) : nullptr;
        if (!reading || !engine) {
            Change change;
            change.hear = HearPhase::Idle;
            change.error = nothingReadsText();
            put(change);
            co_return;
        }

        // An absent kind is a value of its own, apart from every engine id.
        const QString key = reading->reference.id + u'|' + reading->kind.value_or(QStringLiteral("(automatic)")) + u'|'
            + line;
        // The key joins voice, engine and line, so changing one of them makes new audio, while a
        // repeat plays at once with no hold and no estimate. contains decides, because value also
        // returns an empty array for a missing key.
        QByteArray wav = m_cache.value(key);
        if (!m_cache.contains(key)) {
            Change change;
            change.hearSeconds = estimate(line, reading->kind);
            put(change);
            if (hold)
                hold();
            try {
                QString text = line;
                // The kind travels to the engine inside the markup. With no kind, or with "qwen",
                // the line goes out as plain text.
                if (reading->kind && *reading->kind != u"qwen") {
                    voices::SpeechStyle style;
                    style.g = *reading->kind;
                    text = voices::SpeechMarkup::styled(line, style);
                }
                auto speaking = engine->speak(text, reading->reference, voices::SpeakOptions{});
                const voices::VoiceAudio audio = co_await speaking;
                wav = audio.toWav();
            } catch (...) {
                if (release)
                    release();
                throw;
            }
            // Released before the check on m_alive, since returning first would leave the hold in
            // place.
            if (release)
                release();
            if (!*alive)
                co_return;
            m_cache.insert(key, wav);
        }
        if (!*alive || !open())
            co_return;

        Change playing;
        playing.hear = HearPhase::Playing;
        playing.hearSeconds = std::optional<int>();
        put(playing);
        auto playingOut = playAlone(studio->out(), wav);
        co_await playingOut;
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        fail(playFailure(e, QStringLiteral("That couldn\u2019t be read. (")));
    }
    if (!*alive)
        co_return;
    // Reached after a failure too. The error field is left unset, so a message from fail stays on
    // the screen while the phase returns to idle.
    Change done;
    done.hear = HearPhase::Idle;
    done.hearSeconds = std::optional<int>();
    put(done);
}

// The candidate is taken by value because the coroutine frame must own it: the pointers to its
// alternatives are used across waits, when the caller's object may be gone.
QCoro::Task<void> VoiceScreenCubit::playSample(VoiceCandidate candidate)
{
    if (!m_studio)
        co_return;
    const std::shared_ptr<bool> alive = m_alive;
    voices::VoiceStudioPort *studio = m_studio;
    const QString key = candidateKey(candidate);
    {
        Change change;
        // Set before the audio exists, so the voice is marked as playing while its sample is still
        // being read or made.
        change.playing = key;
        change.error = std::optional<QString>();
        put(change);
    }
    try {
        QByteArray wav;
        if (const auto *saved = std::get_if<SavedCandidate>(&candidate)) {
            auto reading = saved->library->sampleWav(saved->voice);
            wav = co_await reading;
        } else if (const auto *fresh = std::get_if<FreshCandidate>(&candidate)) {
            wav = fresh->source.audio.toWav();
        } else {
            const QString id = std::get<BuiltinCandidate>(candidate).id;
            // A built-in voice has no recording to read here, so it speaks the default line once,
            // and later plays take that audio from the cache.
            const QString cacheKey = QStringLiteral("sample|") + id;
            if (m_cache.contains(cacheKey)) {
                wav = m_cache.value(cacheKey);
            } else {
                voices::VoiceEngine *engine = engineFor(QStringLiteral("zezuzezo"));
                const std::optional<voices::VoiceReference> reference = BuiltinVoices::reference(id);
                if (!engine || !reference)
                    throw voices::VoiceEngineException(
                        QStringLiteral("The built-in voices aren\u2019t part of this version."));
                voices::SpeechStyle style;
                style.g = QStringLiteral("zezuzezo");
                auto speaking = engine->speak(voices::SpeechMarkup::styled(defaultLine(), style), *reference,
                                              voices::SpeakOptions{});
                const voices::VoiceAudio audio = co_await speaking;
                wav = audio.toWav();
                if (!*alive)
                    co_return;
                m_cache.insert(cacheKey, wav);
            }
        }
        if (!*alive)
            co_return;
        auto playing = playAlone(studio->out(), wav);
        co_await playing;
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        fail(playFailure(e, QStringLiteral("That voice couldn\u2019t be played. (")));
    }
    // Another sample may have started meanwhile. If B was pressed while A played, the state holds
    // B's key, and the end of A must not clear it.
    if (!*alive || state().playing != key)
        co_return;
    Change done;
    done.playing = std::optional<QString>();
    put(done);
}

// Silences the output and clears the playing key. The hearing phase is left alone, because hear
// returns it to idle when its own wait ends.
QCoro::Task<void> VoiceScreenCubit::stop()
{
    const std::shared_ptr<bool> alive = m_alive;
    if (m_studio) {
        auto stopping = m_studio->out().stop();
        co_await stopping;
    }
    if (!*alive)
        co_return;
    Change change;
    change.playing = std::optional<QString>();
    put(change);
}

QCoro::Task<void> VoiceScreenCubit::playClip()
{
    // The clip is copied out of the state, and no member is used after the wait, so this needs no
    // check of m_alive. It sets no playing key, and a failure reaches the awaiter.
    const std::optional<RecordingClip> clip = state().clip;
    if (!clip || !m_studio)
        co_return;
    voices::VoiceStudioPort *studio = m_studio;
    auto playing = playAlone(studio->out(), clip->audio.toWav());
    co_await playing;
}

} // namespace tolvi::voicelib
