#pragma once

#include "dictationengine.h"
#include "micsource.h"
#include "segmentjoin.h"

#include "common/state/lifetime.h"

#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace tolvi {
class Worker;
}

namespace tolvi::dictation {

// The folder of the system's English recogniser model: the one named by
// TOLVI_SYSTEM_RECOGNISER_MODEL when that is set (tests point it at a folder
// that is not there to see the program without it), else where the system's
// recogniser package puts it.
QString systemRecogniserFolder();
// Whether the folder holds the acoustic model, the dictionary and the
// language model the recogniser loads.
bool hasSystemRecogniserModel(const QString &folder);

// The system's own speech recogniser as the "system" engine: English only,
// on this computer, always available once its model is installed. While
// listening it polls the microphone and feeds a worker thread, the only one
// that touches the recogniser; a line is partial while speech goes on and
// final when the recogniser hears it end. UI thread only.
class SystemDictationEngine : public DictationEngine
{
public:
    using MicFactory = std::function<std::unique_ptr<MicSource>()>;

    SystemDictationEngine(QString modelFolder, MicFactory micFactory,
                          std::chrono::milliseconds pollInterval = std::chrono::milliseconds(100));
    ~SystemDictationEngine() override;

    QString id() const override;
    // "System speech recognition (English, on device)"
    QString label() const override;
    EngineState state() const override { return m_state; }
    data::Broadcast<EngineState> &states() override { return m_states; }
    data::Broadcast<SegmentEvent> &segments() override { return m_segments; }
    EngineCapabilities capabilities() const override { return {}; }

    // Loads the model once: unavailable and a needs-model exception when the
    // folder lacks it, error and "System speech recognition failed to load: …"
    // when the recogniser refuses it.
    QCoro::Task<void> prepare() override;
    // Prepares when needed and opens the microphone; one that will not open
    // sets error and throws "Microphone unavailable: …".
    QCoro::Task<void> start() override;
    // Reads the microphone a last time; every line heard arrives as a final
    // segment before this completes.
    QCoro::Task<void> stop() override;
    // The names only keep their capitals: the recogniser has no boosting.
    QCoro::Task<void> setVocabulary(QStringList names) override;
    void setPrecedingText(const QString &text) override { m_lines.joiner.precedingText = text; }

    bool hasWorker() const { return m_worker != nullptr; }

private:
    void setState(EngineState state);
    void poll();
    void feed(const QList<float> &samples);
    void emitLines(const QVariantList &lines, bool asFinal);
    void fail(const QString &text);

    QString m_folder;
    MicFactory m_micFactory;
    std::chrono::milliseconds m_pollInterval;
    std::unique_ptr<MicSource> m_mic;
    QTimer m_poll;
    data::Broadcast<SegmentEvent> m_segments;
    data::Broadcast<EngineState> m_states;
    EngineState m_state = EngineState::Idle;
    LineSegments m_lines;
    bool m_loaded = false;
    bool m_listening = false;
    bool m_closed = false;
    // Its close answers what is still pending: the answers find the rest of
    // the engine whole and the coroutines waiting on them already told, by
    // the lifetime below ending first, that the engine is gone.
    std::unique_ptr<Worker> m_worker;
    Lifetime m_lifetime;
};

// The "system" slot's engine: the system recogniser when its model is in
// systemRecogniserFolder(), else the placeholder that asks for a download.
std::unique_ptr<DictationEngine> systemEngine(SystemDictationEngine::MicFactory micFactory);

} // namespace tolvi::dictation
