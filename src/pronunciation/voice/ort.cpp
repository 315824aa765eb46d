/*
 * Loads ONNX Runtime while the program runs and drives a voice model through its C function table.
 * Ort::open finds the library and keeps one Ort per thread; session turns model bytes into an
 * OrtSession, which shares ownership of that Ort, so the environment outlives its sessions.
 * OrtSession::run copies the inputs into native memory, runs the model and copies its audio and
 * durations out. Failed API calls come back as a status, which check turns into an OrtException,
 * so native objects are tied to destructors that also run on a throw.
 */
#include "pronunciation/voice/ort.h"

#include "common/text/utf8.h"
#include "voices/voiceengine.h"

#include <onnxruntime_c_api.h>

#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace tolvi::pronunciation {

namespace {

// The running program's folder, from the kernel's link to it; empty when it
// cannot be read.
QString programFolder()
{
    char buffer[4096];
    // readlink writes no terminating zero, so the length n is passed along with the buffer.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return QFileInfo(QString::fromLocal8Bit(buffer, n)).absolutePath();
}

// dlerror gives null when there is nothing to report, for instance when a symbol was found but is
// null; the fixed text covers that case.
QString loaderText()
{
    const char *e = dlerror();
    return e ? QString::fromLocal8Bit(e) : QStringLiteral("the ONNX Runtime library could not be loaded");
}

// Every native allocation of one run, freed together when the run ends.
class Scratch
{
public:
    Scratch() = default;
    // Not copyable: a second owner would free the same blocks again.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch()
    {
        for (void *p : m_blocks)
            std::free(p);
    }

    // Zero-filled; never null, also for no bytes.
    void *take(size_t bytes)
    {
        // Asks for at least one byte, because calloc may return null for zero bytes and that would
        // look like running out of memory.
        void *p = std::calloc(bytes ? bytes : 1, 1);
        if (!p)
            throw OrtException(QStringLiteral("out of memory for a model run"));
        m_blocks.push_back(p);
        return p;
    }
    const char *text(const QString &s)
    {
        const QByteArray utf8 = text::encodeUtf8(s);
        // The extra byte stays zero from take and ends the string. The pointer is valid until the
        // Scratch goes.
        char *p = static_cast<char *>(take(size_t(utf8.size()) + 1));
        std::memcpy(p, utf8.constData(), size_t(utf8.size()));
        return p;
    }

private:
    std::vector<void *> m_blocks;
};

} // namespace

// open fills in library and api; env and cpu stay null until the first session or run needs them.
struct Ort::Private
{
    void *library = nullptr;
    const OrtApi *api = nullptr;
    OrtEnv *env = nullptr;
    OrtMemoryInfo *cpu = nullptr;
};

Ort::Ort(std::unique_ptr<Private> p) : d(std::move(p)) {}

Ort::~Ort()
{
    // The library itself stays loaded: unloading ONNX Runtime while its
    // thread pools wind down is not safe.
    if (d->cpu)
        d->api->ReleaseMemoryInfo(d->cpu);
    // Each OrtSession holds a shared pointer to its Ort and releases its native session first, so
    // no session made here is left when the environment goes.
    if (d->env)
        d->api->ReleaseEnv(d->env);
}

std::shared_ptr<Ort> Ort::open(const std::optional<QString> &libraryPath)
{
    // One Ort per thread. After the first success the path argument is no longer looked at; a
    // failed attempt leaves this empty, so the next call tries again.
    thread_local std::shared_ptr<Ort> opened;
    if (opened)
        return opened;

    // An explicit path is the only one tried. Otherwise a library beside the program comes first,
    // and the loader's own search is the fallback.
    void *library = nullptr;
    if (libraryPath) {
        library = dlopen(QFile::encodeName(*libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
    } else {
        const QString folder = programFolder();
        const QString beside = voices::nativeLibPath(folder, QStringLiteral("onnxruntime"));
        if (!folder.isEmpty() && QFileInfo::exists(beside))
            library = dlopen(QFile::encodeName(beside).constData(), RTLD_NOW | RTLD_LOCAL);
        else
            library = dlopen("libonnxruntime.so.1", RTLD_NOW | RTLD_LOCAL);
    }
    if (!library)
        throw OrtLibraryError(loaderText());

    using GetApiBase = const OrtApiBase *(*)();
    // Clears an older message, so that loaderText reports the one from dlsym.
    dlerror();
    auto getApiBase = reinterpret_cast<GetApiBase>(dlsym(library, "OrtGetApiBase"));
    if (!getApiBase)
        throw OrtLibraryError(loaderText());
    const OrtApiBase *base = getApiBase();
    const char *versionText = base ? base->GetVersionString() : nullptr;
    const QString version = QString::fromUtf8(versionText ? versionText : "");
    // Never the header's own version: a library older than that header would
    // refuse it, while every function used here is in the table of 17.
    const OrtApi *api = base ? base->GetApi(apiVersion) : nullptr;
    // Also reached when the base is null; the version in the message is then empty.
    if (!api)
        throw OrtException(QStringLiteral("ONNX Runtime %1 has no API version %2").arg(version).arg(apiVersion));

    auto p = std::make_unique<Private>();
    p->library = library;
    p->api = api;
    // Owned by a shared pointer from the start, which session needs for shared_from_this.
    opened = std::shared_ptr<Ort>(new Ort(std::move(p)));
    opened->m_version = version;
    return opened;
}

void *Ort::callocSlot()
{
    void *slot = std::calloc(1, sizeof(void *));
    if (!slot)
        throw OrtException(QStringLiteral("out of memory"));
    return slot;
}

void Ort::freeSlot(void *slot)
{
    std::free(slot);
}

// Takes over the status; null means success. The message belongs to the status, so it is copied
// before the status is released.
void Ort::check(OrtStatus *status) const
{
    if (!status)
        return;
    const QString message = QString::fromUtf8(d->api->GetErrorMessage(status));
    d->api->ReleaseStatus(status);
    throw OrtException(message);
}

// Created on first use. If creation throws, the field stays null and a later call tries again.
OrtEnv *Ort::env()
{
    if (!d->env) {
        const QByteArray logId = QByteArrayLiteral("tolvi");
        d->env = out<OrtEnv>([&](OrtEnv **slot) {
            return d->api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, logId.constData(), slot);
        });
    }
    return d->env;
}

OrtMemoryInfo *Ort::cpu()
{
    if (!d->cpu) {
        d->cpu = out<OrtMemoryInfo>([&](OrtMemoryInfo **slot) {
            return d->api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, slot);
        });
    }
    return d->cpu;
}

std::unique_ptr<OrtSession> Ort::session(QByteArrayView model, int threads)
{
    const OrtApi *api = d->api;
    OrtSessionOptions *options =
        out<OrtSessionOptions>([&](OrtSessionOptions **slot) { return api->CreateSessionOptions(slot); });
    // Tested for null only after release exists, so that the options are freed in that case too;
    // std::free accepts null.
    void *copy = std::calloc(model.size() ? size_t(model.size()) : 1, 1);
    // The copy and the options go whatever happens below.
    struct Release
    {
        const OrtApi *api;
        OrtSessionOptions *options;
        void *copy;
        ~Release()
        {
            std::free(copy);
            api->ReleaseSessionOptions(options);
        }
    } release{api, options, copy};
    if (!copy)
        throw OrtException(QStringLiteral("out of memory for the model"));

    check(api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
    check(api->SetIntraOpNumThreads(options, threads));
    check(api->SetInterOpNumThreads(options, 1));
    if (model.size())
        std::memcpy(copy, model.data(), size_t(model.size()));

    // The leading :: means the C API's session type, not this namespace's class of the same name.
    OrtEnv *environment = env();
    ::OrtSession *session = out<::OrtSession>([&](::OrtSession **slot) {
        return api->CreateSessionFromArray(environment, copy, size_t(model.size()), options, slot);
    });
    return std::unique_ptr<OrtSession>(new OrtSession(shared_from_this(), session));
}

OrtSession::OrtSession(std::shared_ptr<Ort> ort, void *session)
    : m_ort(std::move(ort)), m_session(session)
{
}

OrtSession::~OrtSession()
{
    close();
}

// Can be called repeatedly, since the pointer is cleared; the destructor relies on that. A run
// after it throws "session closed".
void OrtSession::close()
{
    if (m_session)
        m_ort->d->api->ReleaseSession(static_cast<::OrtSession *>(m_session));
    m_session = nullptr;
}

OrtOutputs OrtSession::run(const QList<OrtInput> &inputs)
{
    if (!m_session)
        throw OrtException(QStringLiteral("session closed"));
    const OrtApi *api = m_ort->d->api;
    Ort &ort = *m_ort;

    // Declared before release and therefore destroyed after it: the input tensors use this memory
    // directly and must be released first.
    Scratch scratch;
    const size_t count = size_t(inputs.size());
    auto **names = static_cast<const char **>(scratch.take(sizeof(char *) * count));
    auto **tensors = static_cast<OrtValue **>(scratch.take(sizeof(OrtValue *) * count));
    // Null entries tell Run to allocate the outputs itself; release then frees whichever ones were
    // made.
    OrtValue *outputs[2] = {nullptr, nullptr};
    size_t made = 0;
    // Every tensor made, input or output, goes on every path.
    struct Release
    {
        const OrtApi *api;
        OrtValue **inputs;
        // A reference, so the destructor sees the count at the moment of leaving. If the third
        // input fails, exactly the first two tensors are released.
        const size_t &made;
        OrtValue **outputs;
        ~Release()
        {
            for (size_t i = 0; i < made; ++i)
                api->ReleaseValue(inputs[i]);
            for (int i = 0; i < 2; ++i) {
                if (outputs[i])
                    api->ReleaseValue(outputs[i]);
            }
        }
    } release{api, tensors, made, outputs};

    OrtMemoryInfo *cpu = ort.cpu();
    for (const OrtInput &input : inputs) {
        names[made] = scratch.text(input.name);
        auto *shape = static_cast<int64_t *>(scratch.take(sizeof(int64_t) * size_t(input.shape.size())));
        for (qsizetype i = 0; i < input.shape.size(); ++i)
            shape[i] = input.shape[i];
        void *data = nullptr;
        size_t bytes = 0;
        ONNXTensorElementDataType type;
        // Integers take precedence when both are set; with neither, the input becomes a float
        // tensor without data.
        if (input.int64s) {
            bytes = sizeof(int64_t) * size_t(input.int64s->size());
            data = scratch.take(bytes);
            if (bytes)
                std::memcpy(data, input.int64s->constData(), bytes);
            type = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
        } else {
            const QList<float> none;
            const QList<float> &floats = input.floats ? *input.floats : none;
            bytes = sizeof(float) * size_t(floats.size());
            data = scratch.take(bytes);
            if (bytes)
                std::memcpy(data, floats.constData(), bytes);
            type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
        }
        // The tensor wraps the data without copying it, hence the scratch memory. The count goes
        // up only once the tensor exists.
        tensors[made] = ort.out<OrtValue>([&](OrtValue **slot) {
            return api->CreateTensorWithDataAsOrtValue(cpu, data, bytes, shape, size_t(input.shape.size()), type,
                                                       slot);
        });
        ++made;
    }

    // This order fixes the indices below: 0 is audio, 1 is durations.
    const char *outputNames[2] = {scratch.text(QStringLiteral("audio")), scratch.text(QStringLiteral("durations"))};
    ort.check(api->Run(static_cast<::OrtSession *>(m_session), nullptr, names, tensors, count, outputNames, 2, outputs));

    OrtOutputs result;
    for (int i = 0; i < 2; ++i) {
        const bool audio = i == 0;
        if (!outputs[i])
            throw OrtException(QStringLiteral("the model gave no output %1").arg(QString::fromUtf8(outputNames[i])));
        OrtTensorTypeAndShapeInfo *info = ort.out<OrtTensorTypeAndShapeInfo>(
            [&](OrtTensorTypeAndShapeInfo **slot) { return api->GetTensorTypeAndShape(outputs[i], slot); });
        ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        size_t elements = 0;
        // The status is held back until info is released, because check may throw. The second call
        // is made only if the first succeeded, so no error status is overwritten.
        OrtStatus *status = api->GetTensorElementType(info, &type);
        if (!status)
            status = api->GetTensorShapeElementCount(info, &elements);
        api->ReleaseTensorTypeAndShapeInfo(info);
        ort.check(status);
        // Any model may stand in for the shipped one: reading an output as a
        // wider type than it holds would read past its end.
        if (audio && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
            throw OrtException(QStringLiteral("the model's output audio is not 32-bit floats"));
        if (!audio && type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64)
            throw OrtException(QStringLiteral("the model's output durations is not 64-bit integers"));
        // The pointer leads into the output tensor, which release frees, so the values are copied
        // out. The shape is dropped: an output of 1 by 5 becomes a list of 5.
        const void *data = ort.out<void>([&](void **slot) { return api->GetTensorMutableData(outputs[i], slot); });
        if (audio) {
            result.audio.resize(qsizetype(elements));
            if (elements)
                std::memcpy(result.audio.data(), data, elements * sizeof(float));
        } else {
            result.durations.resize(qsizetype(elements));
            if (elements)
                std::memcpy(result.durations.data(), data, elements * sizeof(int64_t));
        }
    }
    return result;
}

} // namespace tolvi::pronunciation
