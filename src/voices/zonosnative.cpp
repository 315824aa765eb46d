/*
 * Drives a speech library, loaded at run time, as the native side of a worker. ZonosNative's
 * constructor reads the config message, opens the library through ZonosLib, checks the model files
 * and creates one context, which run's operations then share. embed turns a sample into an
 * embedding of m_dim floats, the length speak demands; speak sends audio out in parts as it is
 * read and answers with the job's figures. After close, embed and speak throw. runQuantizeDecoder
 * stands apart: it needs no context and returns an error text instead of throwing.
 */
#include "zonosnative.h"

#include "nativerecords.h"
#include "voiceengine.h"

#include <QFileInfo>

#include <climits>
#include <cstring>

namespace tolvi::voices {

namespace {

using detail::Arena;
using detail::bind;

// Byte offsets into the records handed to the library, which must match its own layout. Pointers
// take 8 bytes and start at multiples of 8, so the first one follows the 4-byte version at 8, not
// 4.
constexpr size_t initParamsSize = 48;
constexpr int initVersion = 0, initBackbone = 8, initDecoder = 16, initSpeakerEncoder = 24, initQuarter = 32,
              initHalf = 36, initOption = 40;
constexpr size_t ttsParamsSize = 64;
constexpr int ttsVersion = 0, ttsText = 8, ttsLanguage = 16, ttsEmbedding = 24, ttsSeed = 32, ttsScale = 36,
              ttsCancel = 48, ttsOption1 = 56, ttsOption2 = 60;
// Two 32-bit integers and five doubles: 2 * 4 + 5 * 8 = 48. stats reads them at these places.
constexpr size_t statsSize = 48;

// One read's room: a second of audio at 24000 Hz.
constexpr std::int32_t readCapacity = 24000;
constexpr std::int32_t readWait = 200;
// The two negative results of read that speak tells apart; any other negative one is a failure.
constexpr std::int32_t readFinished = -1, readCancelled = -5;

QString loaderText()
{
    return detail::loaderText(QStringLiteral("The light voice library could not be loaded."));
}

// The light voice library's functions, all looked up when the binding is made.
struct ZonosLib
{
    const char *(*version)() = nullptr;
    const char *(*lastError)() = nullptr;
    void *(*init)(void *) = nullptr;
    void (*free)(void *) = nullptr;
    std::int32_t (*speakerDim)(void *) = nullptr;
    std::int32_t (*speakerEmbedding)(void *, const float *, std::int32_t, std::int32_t, float *) = nullptr;
    void *(*start)(void *, void *) = nullptr;
    std::int32_t (*read)(void *, float *, std::int32_t, std::int32_t) = nullptr;
    void (*jobStats)(void *, void *) = nullptr;
    void (*jobFree)(void *) = nullptr;
    std::int32_t (*quantizeDecoder)(const char *, const char *, std::int64_t *, std::int32_t *) = nullptr;

    // Opens the library in libDir; throws the loader's text when it or one of
    // its functions is missing. The library stays loaded for the run.
    static ZonosLib open(const QString &libDir)
    {
        void *lib = detail::openLibrary(nativeLibPath(libDir, QStringLiteral("tolvi_zonos")));
        if (!lib)
            throw VoiceEngineException(loaderText());
        ZonosLib z;
        // The chain stops at the first function not found, so a ZonosLib that open returns has no
        // null pointer in it.
        if (!(bind(lib, "tz_version", z.version) && bind(lib, "tz_last_error", z.lastError)
              && bind(lib, "tz_init", z.init) && bind(lib, "tz_free", z.free)
              && bind(lib, "tz_speaker_dim", z.speakerDim) && bind(lib, "tz_speaker_embedding", z.speakerEmbedding)
              && bind(lib, "tz_start", z.start) && bind(lib, "tz_read", z.read)
              && bind(lib, "tz_job_stats", z.jobStats) && bind(lib, "tz_job_free", z.jobFree)
              && bind(lib, "tz_quantize_decoder", z.quantizeDecoder))) {
            // The text is taken before dlclose, which may change what the loader reports.
            const QString text = loaderText();
            dlclose(lib);
            throw VoiceEngineException(text);
        }
        return z;
    }

    // The text is copied into a QString, so it stays valid whatever the library does with its own
    // buffer later.
    QString error() const
    {
        const char *text = lastError();
        return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
    }
};

// For a message whose item is missing, has the wrong type or is out of range, as opposed to a
// failure inside the library.
[[noreturn]] void damaged(const QString &what)
{
    throw VoiceEngineException(QStringLiteral("The voice engine was given a damaged %1.").arg(what));
}

// The type must match exactly: a double where a qint64 is expected counts as damaged. The
// reference points into items and lives no longer than it.
template<typename T>
const T &itemAt(const Message &items, size_t index, const QString &what)
{
    const T *value = index < items.size() ? items[index].get<T>() : nullptr;
    if (!value)
        damaged(what);
    return *value;
}

// Floats of a float buffer or of a byte buffer read as native floats.
QList<float> floatsAt(const Message &items, size_t index, const QString &what)
{
    std::optional<QList<float>> samples = index < items.size() ? samplesOf(items[index]) : std::nullopt;
    if (!samples)
        damaged(what);
    return std::move(*samples);
}

// Copies the floats in native byte order, so the source buffer may go once this returns.
QByteArray bytesOf(const float *values, qsizetype count)
{
    return QByteArray(reinterpret_cast<const char *>(values), count * qsizetype(sizeof(float)));
}

// Frees the job on every way out of the read loop.
struct JobHolder
{
    const ZonosLib &lib;
    void *job;
    ~JobHolder() { lib.jobFree(job); }
};

// Owns the library context from a successful construction until release. A null m_ctx means
// closed.
class ZonosNative : public WorkerNative
{
public:
    explicit ZonosNative(const Message &config)
        : m_config(ZonosEngineConfig::fromMessage(config)), m_lib(ZonosLib::open(m_config.libDir))
    {
        // Checked before init so that the error can name the missing file. The speaker encoder is
        // optional and not checked here.
        for (const QString &path : {m_config.backbonePath, m_config.decoderPath}) {
            if (!QFileInfo(path).isFile())
                throw VoiceEngineException(QStringLiteral("The Light voice isn’t installed (") + path
                                           + QStringLiteral(" is missing)."));
        }
        // The record and the texts it points to live until the constructor ends, and so through
        // the init call.
        Arena arena;
        char *params = arena.zeroed(initParamsSize);
        detail::putI32(params, initVersion, 1);
        detail::putPointer(params, initBackbone, arena.text(m_config.backbonePath));
        detail::putPointer(params, initDecoder, arena.text(m_config.decoderPath));
        detail::putPointer(params, initSpeakerEncoder,
                           m_config.speakerEncoderPath ? arena.text(*m_config.speakerEncoderPath) : nullptr);
        detail::putI32(params, initQuarter, m_config.quarterThreads);
        detail::putI32(params, initHalf, m_config.halfThreads);
        detail::putI32(params, initOption, m_config.initOption ? 1 : 0);
        m_ctx = m_lib.init(params);
        if (!m_ctx)
            throw VoiceEngineException(QStringLiteral("Could not load the Light voice: ") + m_lib.error());
        m_dim = m_lib.speakerDim(m_ctx);
        // Every embedding is sized by this; a library that gives none cannot
        // speak, so the start fails instead of a later speak reading nothing.
        if (m_dim <= 0) {
            // The error is read before the free, which could replace it. The context is freed by
            // hand because a constructor that throws never gets its destructor run.
            const QString text = m_lib.error();
            m_lib.free(std::exchange(m_ctx, nullptr));
            throw VoiceEngineException(QStringLiteral("Could not load the Light voice: ") + text);
        }
    }

    // A worker that ends without "close" still frees the context.
    ~ZonosNative() override { release(); }

    // An exception from an operation passes through to the caller. close answers with an absent
    // item and may be repeated.
    MessageItem run(const WorkerRequest &request) override
    {
        if (request.operation == QLatin1String("embed"))
            return embed(request.args);
        if (request.operation == QLatin1String("speak"))
            return speak(request.args, request.sendPart);
        if (request.operation == QLatin1String("close")) {
            release();
            return Absent{};
        }
        throw VoiceEngineException(QStringLiteral("unknown op ") + request.operation);
    }

private:
    // m_ctx is nulled as it is handed over, so a close followed by the destructor frees the
    // context once.
    void release()
    {
        if (m_ctx)
            m_lib.free(std::exchange(m_ctx, nullptr));
    }

    // embed and speak get the context through here, so a request after close throws instead of
    // passing null to the library.
    void *context() const
    {
        if (!m_ctx)
            throw VoiceEngineException(QStringLiteral("The Light voice was closed."));
        return m_ctx;
    }

    // Takes the samples and their rate, and returns the embedding as m_dim raw floats: a dimension
    // of 128 would give 512 bytes.
    MessageItem embed(const Message &args)
    {
        const QString what = QStringLiteral("voice sample");
        const QList<float> clip = floatsAt(args, 0, what);
        const qint64 rate = itemAt<qint64>(args, 1, what);
        // The library takes both numbers as 32-bit integers; larger ones would be cut by the casts
        // below.
        if (clip.size() > INT_MAX || rate < 1 || rate > INT_MAX)
            damaged(what);
        Arena arena;
        auto *samples = reinterpret_cast<float *>(arena.zeroed(size_t(clip.size()) * sizeof(float)));
        if (!clip.isEmpty())
            std::memcpy(samples, clip.constData(), size_t(clip.size()) * sizeof(float));
        auto *out = reinterpret_cast<float *>(arena.zeroed(size_t(m_dim) * sizeof(float)));
        const std::int32_t status =
            m_lib.speakerEmbedding(context(), samples, std::int32_t(clip.size()), std::int32_t(rate), out);
        if (status != 0)
            throw VoiceEngineException(QStringLiteral("Could not read the voice sample: ") + m_lib.error());
        return bytesOf(out, m_dim);
    }

    // The arguments are, in order, the text, the language or absent, the embedding, the seed and
    // the cancel flag. The call blocks until the job finishes, is cancelled or fails.
    MessageItem speak(const Message &args, const PartSender &sendPart)
    {
        const QString what = QStringLiteral("speak request");
        const QString &text = itemAt<QString>(args, 0, what);
        std::optional<QString> language;
        // Absent means no language and becomes a null pointer below; an item that is neither
        // absent nor a text is damaged. A message that ends after its text passes here but fails
        // at the embedding.
        if (args.size() > 1 && !args[1].isAbsent())
            language = itemAt<QString>(args, 1, what);
        const QList<float> embedding = floatsAt(args, 2, what);
        const qint64 seed = itemAt<qint64>(args, 3, what);
        const qint64 flag = itemAt<qint64>(args, 4, what);
        // Must hold before the memcpy below, which reads m_dim floats whatever the embedding's
        // size.
        if (embedding.size() != m_dim)
            throw VoiceEngineException(QStringLiteral("The voice’s embedding doesn’t fit this engine."));

        Arena arena;
        auto *native = reinterpret_cast<float *>(arena.zeroed(size_t(m_dim) * sizeof(float)));
        std::memcpy(native, embedding.constData(), size_t(m_dim) * sizeof(float));
        char *params = arena.zeroed(ttsParamsSize);
        detail::putI32(params, ttsVersion, 1);
        detail::putPointer(params, ttsText, arena.text(text));
        detail::putPointer(params, ttsLanguage, language ? arena.text(*language) : nullptr);
        detail::putPointer(params, ttsEmbedding, native);
        // Only the low 32 bits of the seed are kept: 4294967297 becomes 1.
        detail::putI32(params, ttsSeed, std::int32_t(seed));
        detail::putF32(params, ttsScale, float(m_config.speakScale));
        detail::putU64(params, ttsCancel, std::uint64_t(flag));
        detail::putI32(params, ttsOption1, m_config.speakOption1);
        detail::putI32(params, ttsOption2, m_config.speakOption2);

        void *job = m_lib.start(context(), params);
        if (!job)
            throw VoiceEngineException(QStringLiteral("Speech generation failed: ") + m_lib.error());
        // Declared after arena and so destroyed before it: the job is freed while its parameters
        // and the read buffer still exist.
        const JobHolder holder{m_lib, job};
        auto *buffer = reinterpret_cast<float *>(arena.zeroed(size_t(readCapacity) * sizeof(float)));
        for (;;) {
            const std::int32_t n = m_lib.read(job, buffer, readCapacity, readWait);
            // Tested before the copy below, which would otherwise read past the buffer's end.
            if (n > readCapacity)
                throw VoiceEngineException(QStringLiteral(
                    "Speech generation failed: the speech library returned more audio than it was given room for."));
            if (n > 0) {
                // The samples are copied into a list of their own because the next read reuses the
                // buffer. 60000 samples need at least three reads, as one holds 24000.
                sendPart(QList<float>(buffer, buffer + n));
                continue;
            }
            // No audio yet and not the end either, so the job is asked again.
            if (n == 0)
                continue;
            // The answer is built before holder frees the job, so the figures are read from a live
            // one.
            if (n == readFinished)
                return stats(job, arena);
            // Cancelling has its own exception type, so a caller can tell it from a failure.
            if (n == readCancelled)
                throw VoiceEngineCancelled();
            throw VoiceEngineException(QStringLiteral("Speech generation failed: ") + m_lib.error());
        }
    }

    // Returns a list of two-item messages, each a key and its value. Counts are widened to qint64,
    // the integer type a message item can hold.
    Message stats(void *job, Arena &arena) const
    {
        char *record = arena.zeroed(statsSize);
        m_lib.jobStats(job, record);
        Message map;
        const auto put = [&map](const QString &key, MessageItem value) {
            map.push_back(Message{key, std::move(value)});
        };
        put(QStringLiteral("frames"), qint64(detail::i32At(record, 0)));
        put(QStringLiteral("samples"), qint64(detail::i32At(record, 4)));
        put(QStringLiteral("prefillMs"), detail::f64At(record, 8));
        put(QStringLiteral("backboneMs"), detail::f64At(record, 16));
        put(QStringLiteral("decoderMs"), detail::f64At(record, 24));
        put(QStringLiteral("firstAudioMs"), detail::f64At(record, 32));
        put(QStringLiteral("totalMs"), detail::f64At(record, 40));
        return map;
    }

    // Must stay declared before m_lib: members are initialised in this order, and opening the
    // library reads libDir from the config.
    ZonosEngineConfig m_config;
    ZonosLib m_lib;
    void *m_ctx = nullptr;
    // Floats in one embedding, set once by the constructor and above zero from then on.
    std::int32_t m_dim = 0;
};

} // namespace

std::unique_ptr<WorkerNative> openZonosNative(const Message &config)
{
    return std::make_unique<ZonosNative>(config);
}

// Returns none on success, otherwise the text to show. progress goes to the library as it is and
// must stay valid until this returns.
std::optional<QString> runQuantizeDecoder(const QString &libDir, const QString &source, const QString &destination,
                                          std::int64_t *progress)
{
    try {
        const ZonosLib lib = ZonosLib::open(libDir);
        Arena arena;
        const std::int32_t status =
            lib.quantizeDecoder(arena.text(source), arena.text(destination), progress, nullptr);
        if (status != 0)
            return lib.error();
        // Only a UserError becomes a text; other exceptions reach the caller.
        return std::nullopt;
    } catch (const UserError &error) {
        return error.message();
    }
}

} // namespace tolvi::voices
