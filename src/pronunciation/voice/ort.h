#pragma once

#include "common/errors.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

struct OrtApi;
struct OrtEnv;
struct OrtMemoryInfo;
struct OrtStatus;

// The binding of ONNX Runtime's C API that runs the built-in voice's speech
// model. The library is loaded at run time and every function is taken from
// the function table of API version 17, so any release from 1.17 on works,
// whatever the header it was built against offers.
namespace tolvi::pronunciation {

// A failure reported by ONNX Runtime, or a model that does not give what the
// runner reads.
class OrtException : public UserError
{
public:
    using UserError::UserError;
    // "OrtException: " and the message.
    QString text() const { return QStringLiteral("OrtException: ") + message(); }
};

// The library could not be loaded: the loader's own text.
class OrtLibraryError : public UserError
{
public:
    using UserError::UserError;
    QString text() const { return message(); }
};

// One named input of a run. Exactly one element list is meant to be given;
// when both are, the 64-bit integers are sent.
struct OrtInput
{
    QString name;
    QList<qint64> shape;
    std::optional<QList<qint64>> int64s;
    std::optional<QList<float>> floats;
};

// The two outputs every run reads.
struct OrtOutputs
{
    QList<float> audio;
    QList<qint64> durations;
};

class OrtSession;

// What runs a model: an ONNX Runtime session, or a scripted one in tests.
class ModelSession
{
public:
    virtual ~ModelSession() = default;
    virtual OrtOutputs run(const QList<OrtInput> &inputs) = 0;
};

// The loaded library. One per thread: only the thread that opened it calls
// it, and what it made is released when that thread ends.
class Ort : public std::enable_shared_from_this<Ort>
{
public:
    // The calling thread's Ort, loading and binding the library on the first
    // call; later calls on the thread give the same one and ignore the path.
    // With no path: "libonnxruntime.so" in the running program's folder when
    // it is there, else "libonnxruntime.so.1" through the loader's search.
    // Throws OrtLibraryError or OrtException.
    static std::shared_ptr<Ort> open(const std::optional<QString> &libraryPath = std::nullopt);

    ~Ort();
    Ort(const Ort &) = delete;
    Ort &operator=(const Ort &) = delete;

    // The library's version text, "1.17.3".
    const QString &version() const { return m_version; }

    // A session over a native copy of the model's bytes, with every graph
    // optimisation, `threads` threads inside one operation and one between
    // them. Throws OrtException.
    std::unique_ptr<OrtSession> session(QByteArrayView model, int threads);

    // The API version every function is taken from.
    static constexpr quint32 apiVersion = 17;

private:
    friend class OrtSession;
    struct Private;
    explicit Ort(std::unique_ptr<Private> d);

    void check(OrtStatus *status) const;
    // Calls a function that gives a handle through a zero-filled native slot,
    // which is freed also when the call fails; then checks the status.
    template<typename Handle, typename Call>
    Handle *out(Call call) const
    {
        auto **slot = static_cast<Handle **>(callocSlot());
        OrtStatus *status = call(slot);
        Handle *handle = *slot;
        freeSlot(slot);
        check(status);
        return handle;
    }
    static void *callocSlot();
    static void freeSlot(void *slot);
    OrtEnv *env();
    OrtMemoryInfo *cpu();

    std::unique_ptr<Private> d;
    QString m_version;
};

// One loaded model. Used on the thread of the Ort that made it.
class OrtSession : public ModelSession
{
public:
    ~OrtSession() override;
    OrtSession(const OrtSession &) = delete;
    OrtSession &operator=(const OrtSession &) = delete;

    // Runs the inputs and reads "audio" as 32-bit floats and "durations" as
    // 64-bit integers; an output of another element type fails. Every tensor
    // and native buffer of the run is released however it ends. Throws
    // OrtException ("session closed" after close()).
    OrtOutputs run(const QList<OrtInput> &inputs) override;

    void close();
    bool isClosed() const { return m_session == nullptr; }

private:
    friend class Ort;
    // session: ONNX Runtime's own session handle.
    OrtSession(std::shared_ptr<Ort> ort, void *session);

    std::shared_ptr<Ort> m_ort;
    void *m_session;
};

} // namespace tolvi::pronunciation
