/*
 * Holds the state of voice packs, saved voices, available engines and sample playback, and changes
 * it by running asynchronous calls on the studio and the voice libraries. load() gathers a
 * snapshot across several awaits and emits it in one step; downloads, pack deletions and voice
 * edits finish by running it again, so the lists are read back from their stores instead of being
 * patched. A coroutine may outlast the object, so it takes a weak pointer to m_alive before
 * suspending and tests it before touching members again. A closed but living object is a separate
 * case, in which nothing more is emitted.
 */
#include "voicescubit.h"

#include "enginecatalogue.h"
#include "voicelib_p.h"

#include "common/text/whitespace.h"
#include "stores/voicelibraries.h"
#include "voices/httpmodeldownloader.h"
#include "voices/streamaudioout.h"
#include "voices/voicestudioport.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib {

using voices::VoicePack;

namespace {

// The installed list follows this order, whatever order the packs arrived in. A pack missing here
// would never be reported as installed, because load() asks only about these.
constexpr VoicePack packOrder[] = {VoicePack::Design,   VoicePack::Natural,  VoicePack::Light, VoicePack::Design4,
                                   VoicePack::Natural4, VoicePack::Light4, VoicePack::Zonos};

double fraction(qint64 done, qint64 total)
{
    // An unknown or empty total counts as complete, which also avoids dividing by zero. Otherwise
    // 512 of 1024 gives 0.5, and 1100 of 1024 is held at 1.0.
    if (total <= 0)
        return 1.0;
    return std::clamp(double(done) / double(total), 0.0, 1.0);
}

} // namespace

// Libraries are dropped when there is no studio, so a non-null m_libraries implies a non-null
// m_studio.
VoicesCubit::VoicesCubit(voices::VoiceStudioPort *studio, VoiceLibraries *libraries)
    : Cubit<VoicesState>(VoicesState{}), m_studio(studio), m_libraries(studio ? libraries : nullptr)
{
}

VoicesCubit::~VoicesCubit() = default;

QString VoicesCubit::downloadFailed(const QString &reason)
{
    return u"The download failed. Check your connection and try again. ("_s + reason + u")"_s;
}

QString VoicesCubit::playFailed(const QString &reason)
{
    return u"That voice’s recording couldn’t be played. ("_s + reason + u")"_s;
}

VoiceLibraryPort *VoicesCubit::shelf() const
{
    // Null covers both a missing studio and missing libraries, so callers need only this one check
    // before editing a voice.
    return m_libraries ? &m_libraries->shelf() : nullptr;
}

QList<voices::EngineInfo> VoicesCubit::speechEngines() const
{
    // The qualifier is needed: inside the class the plain name finds this method, not the free
    // function.
    return voicelib::speechEngines(m_studio, state().elevenLabs);
}

Subscription VoicesCubit::listen(std::function<void()> listener)
{
    return Cubit<VoicesState>::listen([listener = std::move(listener)](const VoicesState &) { listener(); });
}

QCoro::Task<void> VoicesCubit::load()
{
    // Without a studio only the availability flag changes; the other fields keep their values.
    if (!m_studio) {
        VoicesState::Change off;
        off.available = false;
        emitState(state().copyWith(off));
        co_return;
    }
    const std::weak_ptr<int> alive = m_alive;
    voices::VoiceStudioPort *studio = m_studio;
    VoicesState::Change next;
    next.available = studio->nativeLibraryFolder().has_value();
    QList<VoicePack> installed;
    if (const voices::VoicePacksRepositoryPort *packs = studio->packRepository()) {
        for (VoicePack pack : packOrder) {
            if (packs->isInstalled(pack))
                installed.append(pack);
        }
    }
    next.installed = installed;
    next.designReady = studio->canDesign();
    // Either a pack that can speak or a ready Zonos is enough.
    next.speakReady = studio->speakPack().has_value() || studio->zonosReady();

    QList<SavedVoice> all;
    QList<SavedVoice> shelfVoices;
    if (m_libraries) {
        VoiceLibraryPort &shelfLibrary = m_libraries->shelf();
        auto listing = m_libraries->all();
        all = co_await listing;
        // The awaited listing may have outlived the object. Leaving here keeps the later steps off
        // m_libraries and state().
        if (alive.expired())
            co_return;
        auto shelfListing = shelfLibrary.all();
        shelfVoices = co_await shelfListing;
        if (alive.expired())
            co_return;
    }
    next.voices = all;
    next.shelf = shelfVoices;
    auto keyAsked = studio->hasElevenLabsKey();
    next.elevenLabs = co_await keyAsked;
    if (alive.expired())
        co_return;
    auto fitAsked = studio->fit();
    next.fit = co_await fitAsked;
    if (alive.expired() || isClosed())
        co_return;
    next.systemVoice = studio->speed().systemHere();
    next.speedFactor = Clearable<double>(studio->speed().factor());
    next.zonosOffered = studio->offersZonos();
    next.zonosReads = studio->readsWithZonos();
    next.zonosSpeedFactor = Clearable<double>(studio->zonosSpeed().factor());
    // The change is applied to the state as it is now, not as it was when loading began, so fields
    // not set in it, such as download progress emitted during the awaits, survive.
    emitState(state().copyWith(next));
    // Not awaited: the task starts at once and carries on by itself, so load() returns without
    // waiting for the embeddings.
    embedMissing();
}

// Works through the saved voices one after another and asks for an embedding where the reference
// has none. m_embedding keeps a second run from starting while one is suspended, as each load()
// calls this.
QCoro::Task<void> VoicesCubit::embedMissing()
{
    if (!m_studio || !m_libraries || !m_studio->zonosReady() || m_embedding)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    m_embedding = true;
    // A copy, since a load() during the awaits may replace the state's list. Voices added
    // meanwhile wait for the next run.
    const QList<SavedVoice> voices = state().voices;
    for (const SavedVoice &voice : voices) {
        if (alive.expired())
            co_return;
        // Breaks instead of returning so that m_embedding is still reset below.
        if (isClosed())
            break;
        try {
            auto referenced = m_libraries->reference(voice.id);
            const std::optional<voices::VoiceReference> reference = co_await referenced;
            if (alive.expired())
                co_return;
            if (reference && !reference->embedding) {
                auto embedded = m_studio->speakerEmbedding(*reference);
                co_await embedded;
            }
        } catch (...) {
            // One voice that cannot be embedded keeps none; the next may.
        }
        if (alive.expired())
            co_return;
    }
    m_embedding = false;
}

QCoro::Task<void> VoicesCubit::download(VoicePack pack)
{
    // One download at a time. The mark is emitted before the first suspension, so a second call
    // made during the transfer already sees it.
    if (!m_studio || state().downloading)
        co_return;
    voices::VoicePacksRepositoryPort *packs = m_studio->packRepository();
    if (!packs)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    voices::VoiceStudioPort *studio = m_studio;
    const ai::CancelToken token;
    m_download = token;
    {
        VoicesState::Change start;
        start.downloading = Clearable<VoicePack>(pack);
        start.progress = 0.0;
        start.error = Clearable<QString>(std::optional<QString>());
        emitState(state().copyWith(start));
    }
    std::optional<QString> failure;
    try {
        // The callback can fire after the object has gone, so it carries its own weak pointer and
        // checks it before using this.
        auto fetched = packs->download(pack, token, [this, alive](qint64 done, qint64 total) {
            if (alive.expired() || isClosed())
                return;
            VoicesState::Change step;
            step.progress = fraction(done, total);
            emitState(state().copyWith(step));
        });
        co_await fetched;
        if (alive.expired())
            co_return;
        // Reached only when the fetch succeeded; a cancelled or failed one goes straight to a
        // handler.
        auto changed = studio->packsChanged();
        // Cancelling leaves failure empty, so the download ends without an error message.
        co_await changed;
    } catch (const voices::DownloadCancelled &) {
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (alive.expired())
        co_return;
    if (m_download == token)
        m_download.reset();
    if (isClosed())
        co_return;
    VoicesState::Change end;
    end.downloading = Clearable<VoicePack>(std::optional<VoicePack>());
    if (failure)
        end.error = Clearable<QString>(downloadFailed(*failure));
    emitState(state().copyWith(end));
    auto reload = load();
    co_await reload;
}

void VoicesCubit::cancelDownload()
{
    // Only signals the token. The state is tidied by download() once its fetch ends.
    if (m_download)
        m_download->cancel();
}

QCoro::Task<void> VoicesCubit::deletePack(VoicePack pack)
{
    if (!m_studio)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    voices::VoiceStudioPort *studio = m_studio;
    // Awaited to its end before removal begins, the reverse of download(), which calls it once the
    // files are in place. The local studio pointer is used because the removal continues even if
    // this object is gone.
    auto changed = studio->packsChanged();
    co_await changed;
    if (voices::VoicePacksRepositoryPort *packs = studio->packRepository()) {
        auto removed = packs->remove(pack);
        co_await removed;
    }
    if (alive.expired())
        co_return;
    auto reload = load();
    co_await reload;
}

QCoro::Task<void> VoicesCubit::deleteVoice(SavedVoice voice)
{
    VoiceLibraryPort *library = shelf();
    if (!library)
        co_return;
    auto removed = library->remove(voice.id);
    auto edited = editThenLoad(std::move(removed));
    co_await edited;
}

QCoro::Task<void> VoicesCubit::rename(SavedVoice voice, QString name)
{
    VoiceLibraryPort *library = shelf();
    if (!library)
        co_return;
    auto renamed = library->rename(voice.id, text::trim(name));
    auto edited = editThenLoad(std::move(renamed));
    co_await edited;
}

// Owns the edit's task, so the edit runs to its end even if the object goes. If it throws, the
// exception reaches the caller and no reload happens.
QCoro::Task<void> VoicesCubit::editThenLoad(QCoro::Task<void> edit)
{
    const std::weak_ptr<int> alive = m_alive;
    co_await edit;
    if (alive.expired())
        co_return;
    auto reload = load();
    co_await reload;
}

// Marks the voice busy, stops the current output, then reads and plays the sample. Between the
// awaits it uses only locals, so the object is checked once, after playback ends or fails.
QCoro::Task<void> VoicesCubit::play(SavedVoice voice)
{
    VoiceLibraryPort *library = shelf();
    if (!m_studio || !library)
        co_return;
    const std::weak_ptr<int> alive = m_alive;
    voices::StreamAudioOut &out = m_studio->out();
    {
        VoicesState::Change start;
        start.busyVoice = Clearable<QString>(voice.id);
        start.error = Clearable<QString>(std::optional<QString>());
        emitState(state().copyWith(start));
    }
    std::optional<QString> failure;
    try {
        auto stopped = out.stop();
        co_await stopped;
        auto read = library->sampleWav(voice);
        const QByteArray wav = co_await read;
        auto played = out.play(wav);
        co_await played;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (alive.expired() || isClosed())
        co_return;
    if (failure) {
        VoicesState::Change failed;
        failed.error = Clearable<QString>(playFailed(*failure));
        emitState(state().copyWith(failed));
    }
    // A newer play of another voice keeps its own mark.
    if (state().busyVoice == voice.id) {
        VoicesState::Change done;
        done.busyVoice = Clearable<QString>(std::optional<QString>());
        emitState(state().copyWith(done));
    }
}

QCoro::Task<void> VoicesCubit::stop()
{
    if (!m_studio)
        co_return;
    // The busy mark is left alone here; play() clears it when its own wait ends.
    auto stopped = m_studio->out().stop();
    co_await stopped;
}

// Gives back the error text, or nothing on success. After an error the state stays as it was.
QCoro::Task<std::optional<QString>> VoicesCubit::setElevenLabsKey(std::optional<QString> key)
{
    if (!m_studio) {
        VoicesState::Change none;
        none.elevenLabs = false;
        emitState(state().copyWith(none));
        co_return std::nullopt;
    }
    const std::weak_ptr<int> alive = m_alive;
    voices::VoiceStudioPort *studio = m_studio;
    auto stored = studio->setElevenLabsKey(std::move(key));
    const std::optional<QString> error = co_await stored;
    if (error || alive.expired())
        co_return error;
    // The flag comes from asking the studio again, not from the argument, so it reflects what was
    // really stored.
    auto asked = studio->hasElevenLabsKey();
    const bool has = co_await asked;
    if (alive.expired() || isClosed())
        co_return std::nullopt;
    VoicesState::Change change;
    change.elevenLabs = has;
    emitState(state().copyWith(change));
    co_return std::nullopt;
}

} // namespace tolvi::voicelib
