/*
 * Runs speech synthesis through libraries opened at run time, whose records are filled in by byte
 * offset. The constructor opens the libraries and looks up their functions; run then dispatches
 * each request by its name. Models are loaded by the first request that needs them and kept, as
 * are the voice references taken from clips. Model loading, reference extraction and synthesis go
 * through one method that uses the guard when there is one. If a guarded call is aborted, a stop
 * message is stored, and from then on requests for speech are refused and releases do nothing.
 */
#include "localvoicenative.h"

#include "nativerecords.h"
#include "voiceengine.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <vector>

namespace tolvi::voices {

namespace {

// Record sizes and the offsets this engine writes or reads; every other byte is
// left as the library's default-setting function wrote it.
constexpr size_t initParamsSize = 48;
constexpr int initModelPath = 8, initCodecPath = 16;
constexpr size_t ttsParamsSize = 176;
constexpr int ttsText = 8, ttsLanguage = 16, ttsDescription = 24, ttsTranscript = 56, ttsSeed = 64,
              ttsCancelCheck = 112, ttsCancelArg = 120, ttsRef0 = 144, ttsRef8 = 152, ttsRef16 = 160,
              ttsRef24 = 168;
constexpr size_t audioSize = 24;
constexpr int audioSamples = 0, audioCount = 8, audioRate = 12;
constexpr size_t voiceRefSize = 32;

// Told apart from the other non-zero statuses in synth, so that a cancelled call isn't reported as
// a failure.
constexpr std::int32_t statusCancelled = -5;

using detail::Arena;
using detail::bind;
using detail::i32At;
using detail::openLibrary;
using detail::putI32;
using detail::putPointer;
using detail::putU64;
using detail::u64At;

QString loaderText()
{
    return detail::loaderText(QStringLiteral("The speech library could not be loaded."));
}

// The speech library's functions, all looked up when the native side is made.
struct QwenTtsLib
{
    const char *(*version)() = nullptr;
    const char *(*lastError)() = nullptr;
    void (*initDefaultParams)(void *) = nullptr;
    void *(*init)(void *) = nullptr;
    void (*free)(void *) = nullptr;
    void (*ttsDefaultParams)(void *) = nullptr;
    std::int32_t (*synthesize)(void *, void *, void *) = nullptr;
    void (*audioFree)(void *) = nullptr;
    std::int32_t (*extractVoiceRef)(void *, const float *, std::int32_t, void *) = nullptr;
    void (*voiceRefFree)(void *) = nullptr;
    const char *(*modelType)(void *) = nullptr;

    // False with the loader's text in dlerror() when one is missing.
    bool bindAll(void *lib)
    {
        // The chain stops at the first missing name, so no later lookup can replace the loader's
        // text about it.
        return bind(lib, "qt_version", version) && bind(lib, "qt_last_error", lastError)
            && bind(lib, "qt_init_default_params", initDefaultParams) && bind(lib, "qt_init", init)
            && bind(lib, "qt_free", free) && bind(lib, "qt_tts_default_params", ttsDefaultParams)
            && bind(lib, "qt_synthesize", synthesize) && bind(lib, "qt_audio_free", audioFree)
            && bind(lib, "qt_extract_voice_ref", extractVoiceRef) && bind(lib, "qt_voice_ref_free", voiceRefFree)
            && bind(lib, "qt_model_type", modelType);
    }

    QString error() const
    {
        // The text is copied into a QString at once, so callers hold nothing that belongs to the
        // library.
        const char *text = lastError();
        return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
    }
};

using GuardedFn = std::int64_t (*)(std::int64_t, std::int64_t, std::int64_t, std::int64_t);
using Args = std::array<std::int64_t, 4>;

// Guarded calls pass everything as 64-bit integers through one signature, so pointers are widened
// here and load turns the returned handle back.
std::int64_t arg(const void *pointer)
{
    return std::int64_t(reinterpret_cast<std::uintptr_t>(pointer));
}

// The guard library's guarded call: an abort inside ggml on this thread lands
// back in it instead of ending the process.
class Guard
{
public:
    // None without the guard library, without its guarded call, or when
    // neither ggml nor the speech library lets us set the abort callback.
    static std::optional<Guard> open(void *cancelLib, void *ggml, void *qwen)
    {
        if (!cancelLib)
            return std::nullopt;
        // Returned only when every lookup below has worked, so an existing Guard has both of its
        // function pointers set.
        Guard guard;
        void (*abortCb)(const char *) = nullptr;
        if (!bind(cancelLib, "tolvi_guarded_call", guard.m_guardedCall) || !bind(cancelLib, "tolvi_abort_cb", abortCb)
            || !bind(cancelLib, "tolvi_abort_message", guard.m_abortMessage))
            return std::nullopt;
        using SetAbort = void *(*)(void (*)(const char *));
        SetAbort setAbort = nullptr;
        // ggml is asked first, the speech library only when ggml doesn't have the function. One of
        // them is enough; the guard is given up only when both lookups fail.
        if (!bind(ggml, "ggml_set_abort_callback", setAbort) && !bind(qwen, "ggml_set_abort_callback", setAbort))
            return std::nullopt;
        (void)setAbort(abortCb);
        return guard;
    }

    // The function's result, or none when it was aborted. fn is the library's
    // own function: nothing of ours with a destructor lies between the guard
    // and the library, since the abort jumps straight back over those frames.
    std::optional<std::int64_t> call(void *fn, const Args &args) const
    {
        // The guarded call writes the function's result into this cell. It is freed after the
        // guard has returned, which happens after an abort as well, so neither outcome leaks it.
        auto *cell = static_cast<std::int64_t *>(std::calloc(1, sizeof(std::int64_t)));
        if (!cell)
            throw std::bad_alloc();
        const std::int32_t status =
            m_guardedCall(reinterpret_cast<GuardedFn>(fn), args[0], args[1], args[2], args[3], cell);
        // Stays empty for any non-zero status. That keeps an abort apart from a function that
        // returned 0, which load reads as a failed load and synth as success.
        std::optional<std::int64_t> result;
        if (status == 0)
            result = *cell;
        std::free(cell);
        return result;
    }

    QString message() const { return QString::fromUtf8(m_abortMessage()); }

private:
    std::int32_t (*m_guardedCall)(GuardedFn, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                  std::int64_t *) = nullptr;
    const char *(*m_abortMessage)() = nullptr;
};

// The first three must match the strings LocalVoiceEngine sends; run compares them exactly and
// throws for a name it doesn't know.
const QString opDesign = QStringLiteral("design");
const QString opSpeak = QStringLiteral("speak");
const QString opReleaseDesign = QStringLiteral("releaseDesign");
const QString opClose = QStringLiteral("close");

// Never returns, which is why the callers can use their pointer right after the check without
// another branch.
[[noreturn]] void damaged(const QString &what)
{
    throw VoiceEngineException(QStringLiteral("The voice engine was given a damaged %1.").arg(what));
}

// A missing item and one of another type are both reported as damage. The result refers into
// items, so it must not be kept longer than the message.
const QString &textAt(const Message &items, size_t index, const QString &what)
{
    const QString *text = index < items.size() ? items[index].get<QString>() : nullptr;
    if (!text)
        damaged(what);
    return *text;
}

// Only a missing or absent item counts as "not given"; an item of another type is still damage.
// The text is copied, so it may outlive the message.
std::optional<QString> optionalTextAt(const Message &items, size_t index, const QString &what)
{
    if (index >= items.size() || items[index].isAbsent())
        return std::nullopt;
    return textAt(items, index, what);
}

qint64 intAt(const Message &items, size_t index, const QString &what)
{
    const qint64 *value = index < items.size() ? items[index].get<qint64>() : nullptr;
    if (!value)
        damaged(what);
    return *value;
}

// The worker side of the local engine: the libraries, the two models and the
// voice references, on the worker's thread only.
class LocalVoiceNative : public WorkerNative
{
public:
    explicit LocalVoiceNative(const Message &config)
    {
        const QString what = QStringLiteral("configuration");
        // The configuration is read by position: the library folder and the codec path are
        // required, the model paths may be absent. An absent model path is no error here; load
        // reports it when a request needs that model.
        m_libDir = textAt(config, 0, what);
        m_codecPath = textAt(config, 1, what);
        m_designPath = optionalTextAt(config, 2, what);
        m_speakPath = optionalTextAt(config, 3, what);
        m_fifth = optionalTextAt(config, 4, what);

        m_qwen = openLibrary(nativeLibPath(m_libDir, QStringLiteral("qwen")));
        if (!m_qwen)
            throw VoiceEngineException(loaderText());
        m_ggml = openLibrary(nativeLibPath(m_libDir, QStringLiteral("ggml")));
        if (!m_ggml) {
            // Taken before dlclose, which may replace the loader's message with its own.
            const QString text = loaderText();
            dlclose(m_qwen);
            throw VoiceEngineException(text);
        }
        void (*loadBackends)(const char *) = nullptr;
        // An exception from a constructor means that the destructor won't run, so both libraries
        // are closed by hand on this path.
        if (!m_lib.bindAll(m_qwen) || !bind(m_ggml, "ggml_backend_load_all_from_path", loadBackends)) {
            const QString text = loaderText();
            dlclose(m_ggml);
            dlclose(m_qwen);
            throw VoiceEngineException(text);
        }
        // From here on the libraries stay loaded for the rest of the run.
        loadBackends(QFile::encodeName(m_libDir).constData());

        // This library is optional. Without it the cancel check stays null and the guard empty, so
        // synthesis runs to its end and calls go straight to the speech library.
        const QString cancelPath = nativeLibPath(m_libDir, QStringLiteral("tolvi_cancel"));
        if (QFileInfo(cancelPath).isFile())
            m_cancelLib = openLibrary(cancelPath);
        // May be null when the library lacks the function; synth tests it before it passes it on.
        if (m_cancelLib)
            m_cancelCheck = dlsym(m_cancelLib, "tolvi_cancel_requested");
        m_guard = Guard::open(m_cancelLib, m_ggml, m_qwen);
    }

    // A worker that ends without "close" still frees what it loaded. After an
    // abort the library is not called again, so what it put into a reference
    // stays with it; only our own records go.
    ~LocalVoiceNative() override
    {
        releaseAll();
        // After an ordinary release m_refs is already empty and this loop does nothing, so no
        // record is freed twice.
        for (auto &[id, record] : m_refs)
            std::free(record);
    }

    MessageItem run(const WorkerRequest &request) override
    {
        const QString &operation = request.operation;
        const Message &args = request.args;
        if (operation == opDesign)
            return designOp(args);
        if (operation == opSpeak)
            return speakOp(args);
        if (operation == opReleaseDesign) {
            releaseDesign();
            return Absent{};
        }
        // Releases the models and references but leaves the libraries open. The pointers are null
        // afterwards, so a later request would load its model again.
        if (operation == opClose) {
            releaseAll();
            return Absent{};
        }
        throw VoiceEngineException(QStringLiteral("unknown op ") + operation);
    }

private:
    // Every long native call. After an abort nothing reaches the library again.
    // Once a call was aborted, the library's state is unknown: nothing of it is
    // called again, not even the default-setting functions before a load or a
    // synthesis.
    void refuseWhenStopped() const
    {
        // The message is never cleared, so the refusal holds for the rest of this object's life.
        if (m_stopMessage)
            throw VoiceEngineException(QStringLiteral("The voice engine stopped earlier (") + *m_stopMessage
                                       + QStringLiteral(")."));
    }

    // fn with args and direct describe the same call in two forms: the guard needs a bare function
    // and integers, while without a guard direct is simply run. Both must name the same function
    // and the same arguments, or the behaviour would depend on whether the guard library is there.
    std::int64_t call(void *fn, const Args &args, const std::function<std::int64_t()> &direct)
    {
        refuseWhenStopped();
        if (!m_guard)
            return direct();
        const std::optional<std::int64_t> result = m_guard->call(fn, args);
        if (!result) {
            // Stored before the throw, since this is what makes refuseWhenStopped reject later
            // requests and releaseAll leave the library alone.
            m_stopMessage = m_guard->message();
            throw VoiceEngineException(QStringLiteral("The voice engine had to stop: ") + *m_stopMessage);
        }
        return *result;
    }

    void *load(const std::optional<QString> &path, const QString &what)
    {
        // Covers both a path that was not configured and a file that is gone, so the library is
        // never asked to open a missing model.
        if (!path || !QFileInfo(*path).isFile())
            throw VoiceEngineException(QStringLiteral("The ") + what + QStringLiteral(" model is not installed."));
        // Needed here although call checks as well, because the default-setting function below is
        // run directly.
        refuseWhenStopped();
        Arena arena;
        char *params = arena.zeroed(initParamsSize);
        m_lib.initDefaultParams(params);
        // Written after the defaults, which would otherwise overwrite them. The arena owns the
        // record and both texts, so it has to live until the call has returned.
        putPointer(params, initModelPath, arena.text(*path));
        putPointer(params, initCodecPath, arena.text(m_codecPath));
        const auto init = m_lib.init;
        const std::int64_t handle = call(reinterpret_cast<void *>(init), {arg(params), 0, 0, 0},
                                         [init, params] { return arg(init(params)); });
        // A null handle is the library's sign of failure. The caller's model pointer is assigned
        // only on return, so it stays null and the next request tries again.
        if (!handle)
            throw VoiceEngineException(QStringLiteral("Could not load the ") + what + QStringLiteral(" model: ")
                                       + m_lib.error());
        return reinterpret_cast<void *>(std::uintptr_t(handle));
    }

    char *extract(const QList<float> &clip)
    {
        // The library takes the sample count as a 32-bit number; a longer clip would be cut or
        // turn negative in the cast below.
        if (clip.size() > std::numeric_limits<std::int32_t>::max())
            throw VoiceEngineException(QStringLiteral("Could not read the voice sample: it is too long."));
        Arena arena; // the sample copy, freed whether extraction works or not
        auto *samples = reinterpret_cast<float *>(arena.zeroed(size_t(clip.size()) * sizeof(float)));
        if (!clip.isEmpty())
            std::memcpy(samples, clip.constData(), size_t(clip.size()) * sizeof(float));
        // Not from the arena, because the record outlives this method: on success the caller puts
        // it in m_refs, which owns it from then on.
        auto *record = static_cast<char *>(std::calloc(1, voiceRefSize));
        if (!record)
            throw std::bad_alloc();
        const auto extractFn = m_lib.extractVoiceRef;
        void *model = m_speakModel;
        const auto count = std::int32_t(clip.size());
        std::int32_t status = 0;
        // call throws both when an abort happens and when one happened earlier. Nobody else knows
        // the record yet, so it is freed here before the exception goes on.
        try {
            status = std::int32_t(call(reinterpret_cast<void *>(extractFn),
                                       {arg(model), arg(samples), count, arg(record)},
                                       [=] { return std::int64_t(extractFn(model, samples, count, record)); }));
        } catch (...) {
            std::free(record);
            throw;
        }
        if (status != 0) {
            std::free(record);
            throw VoiceEngineException(QStringLiteral("Could not read the voice sample: ") + m_lib.error());
        }
        return record;
    }

    // The common part of design and speak: defaults first, then the caller's own fields through
    // fill, then the cancel check, and finally the call. Returns the samples and their rate as a
    // message of two items.
    MessageItem synth(void *model, const std::function<void(Arena &, char *)> &fill, std::int64_t cancelFlag = 0)
    {
        refuseWhenStopped();
        Arena arena;
        char *params = arena.zeroed(ttsParamsSize);
        m_lib.ttsDefaultParams(params);
        // Runs after the defaults, so its values win. Its texts come from this arena and therefore
        // last until the synthesis is over.
        fill(arena, params);
        // Both parts are needed: the function the library calls to ask, and the flag's address it
        // is asked with. When either is missing, the fields keep their default values.
        if (cancelFlag != 0 && m_cancelCheck) {
            putPointer(params, ttsCancelCheck, m_cancelCheck);
            putU64(params, ttsCancelArg, std::uint64_t(cancelFlag));
        }
        char *audio = arena.zeroed(audioSize);
        const auto synthesize = m_lib.synthesize;
        // The library returns 32 bits while the guard hands back 64, so only the low half is
        // taken. That keeps a negative status such as -5 intact.
        const auto status = std::int32_t(call(reinterpret_cast<void *>(synthesize),
                                              {arg(model), arg(params), arg(audio), 0},
                                              [=] { return std::int64_t(synthesize(model, params, audio)); }));
        if (status == statusCancelled)
            throw VoiceEngineCancelled();
        if (status != 0)
            throw VoiceEngineException(QStringLiteral("Speech generation failed: ") + m_lib.error());

        // The library's samples are released on every path from here.
        struct AudioRelease
        {
            void (*release)(void *);
            char *audio;
            ~AudioRelease() { release(audio); }
        } released{m_lib.audioFree, audio};
        const auto *samples = reinterpret_cast<const float *>(std::uintptr_t(u64At(audio, audioSamples)));
        const std::int32_t count = i32At(audio, audioCount);
        const std::int32_t rate = i32At(audio, audioRate);
        // Status 0 alone isn't enough: the pointer, count and rate come from the library and are
        // checked before they size a copy.
        if (!samples || count < 1 || rate < 1)
            throw VoiceEngineException(
                QStringLiteral("Speech generation failed: the speech library returned no audio."));
        // A copy of our own, made before the release at the end of this scope frees the library's
        // samples.
        QList<float> copy(count);
        std::memcpy(copy.data(), samples, size_t(count) * sizeof(float));
        return Message{std::move(copy), qint64(rate)};
    }

    MessageItem designOp(const Message &args)
    {
        // All items are read before the model is loaded, so a damaged request fails without that
        // cost.
        const QString what = QStringLiteral("design request");
        const QString description = textAt(args, 0, what);
        const QString text = textAt(args, 1, what);
        const qint64 seed = intAt(args, 2, what);
        const QString language = textAt(args, 3, what);
        if (!m_designModel)
            m_designModel = load(m_designPath, QStringLiteral("voice design"));
        return synth(m_designModel, [&](Arena &arena, char *params) {
            putPointer(params, ttsText, arena.text(text));
            putPointer(params, ttsDescription, arena.text(description));
            putPointer(params, ttsLanguage, arena.text(language));
            // Stored as the same 64 bits, so a seed of -1 becomes 0xFFFFFFFFFFFFFFFF.
            putU64(params, ttsSeed, std::uint64_t(seed));
        });
    }

    MessageItem speakOp(const Message &args)
    {
        const QString what = QStringLiteral("speak request");
        const QString text = textAt(args, 0, what);
        const QString voiceId = textAt(args, 1, what);
        const std::optional<QList<float>> clip = args.size() > 2 ? samplesOf(args[2]) : std::nullopt;
        if (!clip)
            damaged(what);
        const QString transcript = textAt(args, 3, what);
        const qint64 seed = intAt(args, 4, what);
        const QString language = textAt(args, 5, what);
        // The last item may be left out; 0 then means a call without cancellation, as it does when
        // LocalVoiceEngine sends it.
        const qint64 cancelFlag = args.size() >= 7 ? intAt(args, 6, what) : 0;

        if (!m_speakModel)
            m_speakModel = load(m_speakPath, QStringLiteral("voice"));
        // References are kept by voice id alone. A clip sent later under a known id is not read
        // again until releaseAll has emptied the map, while the transcript is taken from each
        // request.
        auto found = m_refs.find(voiceId);
        // extract runs before emplace, so when it throws, no entry is left behind and the next
        // request tries again.
        if (found == m_refs.end())
            found = m_refs.emplace(voiceId, extract(*clip)).first;
        const char *ref = found->second;
        return synth(
            m_speakModel,
            [&](Arena &arena, char *params) {
                putPointer(params, ttsText, arena.text(text));
                putPointer(params, ttsLanguage, arena.text(language));
                putU64(params, ttsSeed, std::uint64_t(seed));
                putPointer(params, ttsTranscript, arena.text(transcript));
                // Copies four fields of the reference record into the synthesis record, 64 bits at
                // 0 and 16 and 32 bits at 8 and 24. The record itself stays in m_refs for the next
                // request with this voice.
                putU64(params, ttsRef0, u64At(ref, 0));
                putI32(params, ttsRef8, i32At(ref, 8));
                putU64(params, ttsRef16, u64At(ref, 16));
                putI32(params, ttsRef24, i32At(ref, 24));
            },
            cancelFlag);
    }

    // Does nothing without a loaded design model, so it can be called repeatedly. The null pointer
    // lets the next design request load the model again.
    void releaseDesign()
    {
        if (m_stopMessage || !m_designModel)
            return;
        m_lib.free(m_designModel);
        m_designModel = nullptr;
    }

    // The design model, then every voice reference before the speaking model
    // they came from. After an abort the library's state is unknown, so
    // nothing is handed back to it.
    void releaseAll()
    {
        if (m_stopMessage)
            return;
        releaseDesign();
        for (auto &[id, record] : m_refs) {
            // Two frees for two owners: the library releases what it put into the record, then the
            // record itself goes back to the heap it came from in extract.
            m_lib.voiceRefFree(record);
            std::free(record);
        }
        // Clearing matters because the destructor runs this again after a "close" and would
        // otherwise free the same records twice.
        m_refs.clear();
        if (m_speakModel) {
            m_lib.free(m_speakModel);
            m_speakModel = nullptr;
        }
    }

    QString m_libDir;
    QwenTtsLib m_lib;
    void *m_qwen = nullptr;
    void *m_ggml = nullptr;
    void *m_cancelLib = nullptr;
    void *m_cancelCheck = nullptr;
    // Empty means that native calls run unguarded.
    std::optional<Guard> m_guard;
    // Set by the first aborted call; its presence, not its text, is what the checks look at.
    std::optional<QString> m_stopMessage;
    QString m_codecPath;
    std::optional<QString> m_designPath;
    std::optional<QString> m_speakPath;
    std::optional<QString> m_fifth;
    void *m_designModel = nullptr;
    void *m_speakModel = nullptr;
    // The map holds plain pointers, so removing an entry frees nothing: each record has to be
    // freed by hand first.
    std::map<QString, char *> m_refs;
};

} // namespace

std::unique_ptr<WorkerNative> openLocalVoiceNative(const Message &config)
{
    return std::make_unique<LocalVoiceNative>(config);
}

} // namespace tolvi::voices
