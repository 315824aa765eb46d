#pragma once

#include "dictation/base/moonshinemodel.h"

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::dictation {

enum class ModelStatus { Absent, Downloading, Installed, Failed };

// One dictation model as the models holder shows it.
struct ModelEntry
{
    MoonshineModel model;
    ModelStatus status = ModelStatus::Absent;
    // Bytes received so far; an installed model's downloadBytes.
    qint64 received = 0;
    // The sentence of the last failed download.
    std::optional<QString> error;
    // What the model folder uses; 0 unless installed.
    qint64 bytesOnDisk = 0;

    // received / downloadBytes; 0 when the model has no bytes.
    double progress() const;

    // Every change but the model's keeps it and the bytes on disk.
    ModelEntry withStatus(ModelStatus next) const;
    ModelEntry withReceived(qint64 bytes) const;
    ModelEntry withError(std::optional<QString> text) const;

    // Equal in model id, status, received bytes, error and bytes on disk.
    bool operator==(const ModelEntry &other) const;
};

struct VoiceModelsState
{
    static constexpr QStringView recommended = u"small";

    bool loaded = false;
    // One per model, in table order; empty before the first load.
    QList<ModelEntry> entries;
    QString recommendedId = recommended.toString();
    // The chosen model, else the recommended one.
    QString selectedId = recommended.toString();
    // The model the writer chose explicitly.
    std::optional<QString> chosenId;
    bool useSystemVoice = false;
    // Free disk space; none when unknown.
    std::optional<qint64> freeBytes;

    // The entry of a model id of the table (an id outside it is a programming
    // error).
    const ModelEntry &entry(QStringView id) const;
    bool anyInstalled() const;
    // The installed model whose id is the selected one, else the first
    // installed; none when none is installed.
    std::optional<MoonshineModel> activeModel() const;
    // "moonshine-" + the recommended id when that one is installed, else the
    // first installed id; none when none is installed.
    std::optional<QString> engineAutomatic() const;
    // "moonshine-" + the chosen id while that model is installed.
    std::optional<QString> engineChosen() const;
    // The free space is known and below the model's bytes plus 200 MiB.
    bool storageLow(const MoonshineModel &model) const;

    // The entries with the one of `changed`'s model replaced.
    VoiceModelsState withEntry(const ModelEntry &changed) const;

    bool operator==(const VoiceModelsState &) const = default;
};

} // namespace tolvi::dictation
