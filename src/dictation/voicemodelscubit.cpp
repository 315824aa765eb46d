/*
 * Holds the state of the on-device dictation models and publishes a changed copy of it for each
 * change. load() builds the entries from the repository; download(), remove() and chooseEngine()
 * then act through the repository, with entry changes going through put(). m_running maps a model
 * id to the cancel token of its download, which is how a second download of one model is refused
 * and how cancel() and close() reach a running one. Coroutines that go on after a wait take an
 * emitter beforehand and ask it whether the cubit is closed before they touch a member again.
 */
#include "voicemodelscubit.h"

#include "dictationengine.h"
#include "voicemodelsrepository.h"
#include "voices/desktopvoicehost.h"
#include "voices/httpmodeldownloader.h"

#include <QDir>
#include <QFileInfo>

#include <coroutine>
#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace tolvi::dictation {

namespace {

enum class Outcome { Done, Cancelled, Connection, Saving, Other };

// What kind of failure ended a download; the current exception is the one
// that did.
Outcome outcomeOf(std::exception_ptr failure)
{
    try {
        // An exception_ptr cannot be inspected directly, so it is rethrown here and sorted by the
        // handlers below.
        std::rethrow_exception(failure);
    } catch (const voices::DownloadCancelled &) {
        return Outcome::Cancelled;
    } catch (const voices::HttpError &) {
        return Outcome::Connection;
    } catch (const voices::DownloadNetworkError &) {
        return Outcome::Connection;
    } catch (const voices::DownloadFileError &) {
        return Outcome::Saving;
    } catch (...) {
        return Outcome::Other;
    }
}

// Creates missing parents too. The DownloadFileError thrown here becomes Outcome::Saving in
// download(), so the entry shows savingFailure() and not this text.
void makeRoot(const QString &root)
{
    if (!QDir().mkpath(root) || !QFileInfo(root).isDir())
        throw voices::DownloadFileError(
            u"Could not make the models folder “%1”; check that it is not a file and that you may write there."_s
                .arg(QDir::toNativeSeparators(root)));
}

} // namespace

VoiceModelsCubit::VoiceModelsCubit(VoiceModelsRepository &repository, voices::DesktopVoiceHost &host)
    : Cubit<VoiceModelsState>(VoiceModelsState{}), m_repository(repository), m_host(host)
{
}

VoiceModelsCubit::~VoiceModelsCubit()
{
    // The base part and m_running still exist at this point, so the tokens can be cancelled before
    // the members go.
    close();
}

QString VoiceModelsCubit::connectionFailure()
{
    return u"The download didn't finish. Check your connection and try again."_s;
}

QString VoiceModelsCubit::savingFailure()
{
    return u"The download couldn't be saved. Free some space and try again."_s;
}

QString VoiceModelsCubit::otherFailure()
{
    return u"The download didn't finish. Try again."_s;
}

// Reads one entry from the disk. A model that is not complete keeps the ModelEntry defaults, so it
// is Absent with zero bytes even when its staging folder holds files of an earlier attempt.
ModelEntry VoiceModelsCubit::scan(const MoonshineModel &model) const
{
    ModelEntry e;
    e.model = model;
    if (m_repository.isInstalled(model)) {
        e.status = ModelStatus::Installed;
        e.received = model.downloadBytes();
        e.bytesOnDisk = m_repository.bytesOnDisk(model);
    }
    return e;
}

// Replaces the entry with the same model id. Before the first load there is no such entry, and
// withEntry() then leaves the entries as they are.
void VoiceModelsCubit::put(const ModelEntry &entry)
{
    if (isClosed())
        return;
    emitState(state().withEntry(entry));
}

QCoro::Task<void> VoiceModelsCubit::refreshFreeSpace()
{
    // Taken before the wait: afterwards the cubit may be gone, and only this local may be asked.
    const Emitter<VoiceModelsState> holder = emitter();
    auto asking = m_host.freeBytes();
    const std::optional<qint64> free = co_await asking;
    if (holder.isClosed())
        co_return;
    // Read after the wait, so that changes made to the state meanwhile are kept.
    VoiceModelsState next = state();
    next.freeBytes = free;
    emitState(std::move(next));
}

QCoro::Task<void> VoiceModelsCubit::load()
{
    if (isClosed())
        co_return;
    VoiceModelsState next = state();
    next.entries.clear();
    for (const MoonshineModel &model : m_repository.models())
        next.entries.append(scan(model));
    const std::optional<QString> stored = m_repository.selectedId();
    // A stored id that the table does not have counts as no choice: selectedId becomes "small" and
    // chosenId none. The preference itself is left as it was.
    const bool known = stored && m_repository.byId(*stored).has_value();
    next.loaded = true;
    next.recommendedId = VoiceModelsState::recommended.toString();
    next.selectedId = known ? *stored : next.recommendedId;
    next.chosenId = known ? stored : std::nullopt;
    next.useSystemVoice = m_repository.useSystemVoice();
    // Published before the free space is asked for, so listeners get the entries without waiting
    // for the host.
    emitState(std::move(next));
    auto refreshing = refreshFreeSpace();
    co_await refreshing;
}

QCoro::Task<void> VoiceModelsCubit::download(QString modelId)
{
    const std::optional<MoonshineModel> model = m_repository.byId(modelId);
    // A QCoro task starts running at the call, so this test and the insert below happen without a
    // suspension between them, and a second call for the same id finds the first.
    if (!model || isClosed() || m_running.contains(modelId))
        co_return;
    const ai::CancelToken token;
    m_running.insert(modelId, token);
    // Before the first load there is no entry to change yet.
    const auto entryNow = [this, &model]() {
        // Looked up afresh at each use, because the state can change while the download waits.
        for (const ModelEntry &e : state().entries) {
            if (e.model.id == model->id)
                return e;
        }
        return scan(*model);
    };
    put(entryNow().withStatus(ModelStatus::Downloading).withReceived(0).withError(std::nullopt));

    const Emitter<VoiceModelsState> holder = emitter();
    std::optional<qint64> lastPercent;
    std::exception_ptr failure;
    try {
        makeRoot(m_repository.root());
        auto running = m_repository.download(*model, token, [&](qint64 done, qint64 total) {
            if (holder.isClosed())
                return;
            // Whole percent, rounded down, to limit the number of states sent out. With a total of
            // 200,000, a count of 2,000 gives 1 and is published, 3,999 still gives 1 and is
            // dropped, and 4,000 gives 2. A zero total must not reach the division.
            const qint64 percent = total == 0 ? 0 : done * 100 / total;
            if (lastPercent == percent)
                return;
            lastPercent = percent;
            put(entryNow().withReceived(done));
        });
        co_await running;
    } catch (...) {
        // Only kept here: a handler cannot co_await, and the closed test has to come before any
        // use of the members.
        failure = std::current_exception();
    }
    // Closed (or gone) meanwhile: close() has let go of every download.
    if (holder.isClosed())
        co_return;
    const Outcome outcome = failure ? outcomeOf(failure) : Outcome::Done;
    // Done before the put() calls below, so that a listener they notify already finds
    // isDownloading() false.
    if (m_running.value(modelId) == token)
        m_running.remove(modelId);
    switch (outcome) {
    case Outcome::Done:
        // Reads the disk again, which also fills in bytesOnDisk.
        put(scan(*model));
        break;
    case Outcome::Cancelled:
        put(entryNow().withStatus(ModelStatus::Absent).withReceived(0).withError(std::nullopt));
        co_return;
    case Outcome::Connection:
        // The failed cases leave the received count at the last published value.
        put(entryNow().withStatus(ModelStatus::Failed).withError(connectionFailure()));
        break;
    case Outcome::Saving:
        put(entryNow().withStatus(ModelStatus::Failed).withError(savingFailure()));
        break;
    case Outcome::Other:
        put(entryNow().withStatus(ModelStatus::Failed).withError(otherFailure()));
        break;
    }
    auto refreshing = refreshFreeSpace();
    co_await refreshing;
}

// Only signals the token. The status changes, and the map entry goes, when download() comes to its
// end.
void VoiceModelsCubit::cancel(const QString &modelId)
{
    const auto it = m_running.constFind(modelId);
    if (it != m_running.constEnd())
        it->cancel();
}

QCoro::Task<void> VoiceModelsCubit::remove(QString modelId)
{
    const std::optional<MoonshineModel> model = m_repository.byId(modelId);
    if (!model)
        co_return;
    cancel(modelId);
    const Emitter<VoiceModelsState> holder = emitter();
    auto removing = m_repository.remove(*model);
    co_await removing;
    if (holder.isClosed())
        co_return;
    ModelEntry gone;
    gone.model = *model;
    put(gone);
    // Compares the explicit choice, not selectedId: removing the recommended model when it was
    // never chosen writes no preference.
    if (state().chosenId == modelId)
        chooseEngine(std::nullopt);
    auto refreshing = refreshFreeSpace();
    co_await refreshing;
}

// Turns an engine id into the two preferences. "moonshine-small" stores "small" and system voice
// off; "system-recogniser" removes the stored model and turns system voice on; none removes the
// model and turns it off.
void VoiceModelsCubit::chooseEngine(const std::optional<QString> &engineId)
{
    const bool system = engineId == systemRecogniser;
    std::optional<MoonshineModel> model;
    if (engineId) {
        for (const MoonshineModel &m : m_repository.models()) {
            if (EngineIds::moonshine(m.id) == *engineId) {
                model = m;
                break;
            }
        }
    }
    if (engineId && !system && !model)
        return;

    const std::optional<QString> chosen = model ? std::optional<QString>(model->id) : std::nullopt;
    // Written before the state changes, so a throw from the store leaves the state's choice as it
    // was.
    m_repository.setSelected(chosen);
    if (!isClosed()) {
        VoiceModelsState next = state();
        next.selectedId = chosen.value_or(next.recommendedId);
        next.chosenId = chosen;
        emitState(std::move(next));
    }
    // A second write and a second state: listeners can first see the new model choice together
    // with the old useSystemVoice.
    setUseSystemVoice(system);
}

// After closing, the preference is still saved; only the new state is left out.
void VoiceModelsCubit::setUseSystemVoice(bool on)
{
    m_repository.setUseSystemVoice(on);
    if (isClosed())
        return;
    VoiceModelsState next = state();
    next.useSystemVoice = on;
    emitState(std::move(next));
}

void VoiceModelsCubit::close()
{
    // Closed first: a download that sees its cancellation at once, inside
    // cancel(), already finds the holder closed and puts nothing.
    Cubit<VoiceModelsState>::close();
    // Moved out first, so the loop walks a local map that a download ending inside cancel() cannot
    // change, and a second close(), as from the destructor, finds nothing to cancel.
    const QHash<QString, ai::CancelToken> running = std::exchange(m_running, {});
    for (const ai::CancelToken &token : running)
        token.cancel();
}

} // namespace tolvi::dictation
