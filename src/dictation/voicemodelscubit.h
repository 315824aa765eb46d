#pragma once

#include "voicemodelsport.h"

#include "common/canceltoken.h"
#include "common/state/cubit.h"

#include <QHash>
#include <QString>

#include <optional>

namespace tolvi::voices {
class DesktopVoiceHost;
}

namespace tolvi::dictation {

class VoiceModelsRepository;

// The holder of the on-device dictation models: an entry per model of the
// repository's table, downloads with progress (at most one per model,
// different models side by side) and cancellation, deletion, and the writer's
// choice of dictation engine. Download failures never escape: they end in
// the entry's failed status with one of three sentences. Nothing is emitted
// once it is closed. UI thread; the repository and the host must outlive it.
class VoiceModelsCubit : public Cubit<VoiceModelsState>, public VoiceModelsPort
{
public:
    // The engine id of the system's own recogniser.
    static constexpr QStringView systemRecogniser = u"system-recogniser";

    VoiceModelsCubit(VoiceModelsRepository &repository, voices::DesktopVoiceHost &host);
    // Closes first, so running downloads are cancelled.
    ~VoiceModelsCubit() override;

    const VoiceModelsState &modelsState() const override { return state(); }
    Subscription listenModels(std::function<void(const VoiceModelsState &)> listener) override
    {
        return listen(std::move(listener));
    }

    QCoro::Task<void> load() override;
    QCoro::Task<void> download(QString modelId) override;
    // Cancels that model's running download, if any; it ends absent.
    void cancel(const QString &modelId);
    // Cancels its download, deletes its folders and forgets an explicit
    // choice of it. Throws the repository's DownloadFileError.
    QCoro::Task<void> remove(QString modelId);
    // "system-recogniser", "moonshine-" + a model id of the table, or none
    // (automatic); any other id changes nothing. Throws UserError when the
    // preferences cannot be written.
    void chooseEngine(const std::optional<QString> &engineId);
    void setUseSystemVoice(bool on);
    // Closes, then cancels every running download; nothing is emitted from
    // then on.
    void close() override;

    bool isDownloading(const QString &modelId) const { return m_running.contains(modelId); }

    // The sentences of a failed download, by its kind.
    static QString connectionFailure();
    static QString savingFailure();
    static QString otherFailure();

private:
    ModelEntry scan(const MoonshineModel &model) const;
    void put(const ModelEntry &entry);
    QCoro::Task<void> refreshFreeSpace();

    VoiceModelsRepository &m_repository;
    voices::DesktopVoiceHost &m_host;
    QHash<QString, ai::CancelToken> m_running;
};

} // namespace tolvi::dictation
