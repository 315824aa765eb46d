/*
 * Answers questions about a snapshot of the models and makes changed copies of it; no method here
 * alters its own object. The searches walk the entries in order, so the first installed model is
 * the earliest one in the list. activeModel() prefers the selected id, engineAutomatic() the
 * recommended one, and engineChosen() accepts the explicit choice alone, with no fallback.
 */
#include "voicemodelsstate.h"

#include "dictationengine.h"

#include <stdexcept>

namespace tolvi::dictation {

double ModelEntry::progress() const
{
    const qint64 total = model.downloadBytes();
    // The conversion keeps the fraction: 50 of 200 bytes gives 0.25, where whole numbers would
    // give 0.
    return total == 0 ? 0.0 : double(received) / double(total);
}

ModelEntry ModelEntry::withStatus(ModelStatus next) const
{
    ModelEntry e = *this;
    e.status = next;
    return e;
}

ModelEntry ModelEntry::withReceived(qint64 bytes) const
{
    ModelEntry e = *this;
    e.received = bytes;
    return e;
}

ModelEntry ModelEntry::withError(std::optional<QString> text) const
{
    ModelEntry e = *this;
    e.error = std::move(text);
    return e;
}

bool ModelEntry::operator==(const ModelEntry &other) const
{
    // Of the model only the id counts. The defaulted comparison of VoiceModelsState uses this for
    // its entries.
    return model.id == other.model.id && status == other.status && received == other.received
        && error == other.error && bytesOnDisk == other.bytesOnDisk;
}

const ModelEntry &VoiceModelsState::entry(QStringView id) const
{
    for (const ModelEntry &e : entries) {
        if (e.model.id == id)
            return e;
    }
    throw std::logic_error("VoiceModelsState: no entry for model " + id.toString().toStdString());
}

bool VoiceModelsState::anyInstalled() const
{
    for (const ModelEntry &e : entries) {
        if (e.status == ModelStatus::Installed)
            return true;
    }
    return false;
}

std::optional<MoonshineModel> VoiceModelsState::activeModel() const
{
    const ModelEntry *first = nullptr;
    for (const ModelEntry &e : entries) {
        if (e.status != ModelStatus::Installed)
            continue;
        if (e.model.id == selectedId)
            return e.model;
        // Only noted, as the selected model may still come later in the list.
        if (!first)
            first = &e;
    }
    if (!first)
        return std::nullopt;
    return first->model;
}

std::optional<QString> VoiceModelsState::engineAutomatic() const
{
    const ModelEntry *first = nullptr;
    for (const ModelEntry &e : entries) {
        if (e.status != ModelStatus::Installed)
            continue;
        if (e.model.id == recommendedId)
            return EngineIds::moonshine(e.model.id);
        if (!first)
            first = &e;
    }
    if (!first)
        return std::nullopt;
    return EngineIds::moonshine(first->model.id);
}

std::optional<QString> VoiceModelsState::engineChosen() const
{
    if (!chosenId)
        return std::nullopt;
    for (const ModelEntry &e : entries) {
        if (e.status == ModelStatus::Installed && e.model.id == *chosenId)
            return EngineIds::moonshine(e.model.id);
    }
    return std::nullopt;
}

bool VoiceModelsState::storageLow(const MoonshineModel &model) const
{
    // 200 MiB is 209,715,200 bytes. A model of 100,000,000 bytes is low on space below 309,715,200
    // free bytes, and not at exactly that number. Unknown free space gives false.
    constexpr qint64 headroom = qint64(200) << 20;
    return freeBytes && *freeBytes < model.downloadBytes() + headroom;
}

// If no entry has that model id, the result is an equal copy and nothing is added.
VoiceModelsState VoiceModelsState::withEntry(const ModelEntry &changed) const
{
    VoiceModelsState s = *this;
    for (ModelEntry &e : s.entries) {
        if (e.model.id == changed.model.id)
            e = changed;
    }
    return s;
}

} // namespace tolvi::dictation
