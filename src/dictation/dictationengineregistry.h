#pragma once

#include "dictationengine.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace tolvi::dictation {

class VoiceModelsRepository;

// Every dictation engine of the run, by id, and the order in which the writer
// prefers them. It owns the engines and lives for the whole run; only the
// order list changes (the service set-up fills it, the model state replaces
// it). UI thread only.
class DictationEngineRegistry
{
public:
    // In registration order; a later engine with an id already registered
    // replaces the earlier one in its place.
    explicit DictationEngineRegistry(std::vector<std::unique_ptr<DictationEngine>> engines);
    ~DictationEngineRegistry();

    QList<DictationEngine *> engines() const;
    // The engine registered under id, or null.
    DictationEngine *engine(QStringView id) const;

    // Preferred engine ids, first preferred first; empty at construction.
    const QStringList &order() const { return m_order; }
    void setOrder(QStringList order) { m_order = std::move(order); }

    // The engine registered as "system" (the set-up always registers the
    // placeholder there); null only when none is.
    DictationEngine *system() const;
    // The engine of the first id in the order that is registered, else system().
    DictationEngine *choose() const;
    // system() when `engine` is not itself "system" and the system engine is
    // not unavailable, else null. With the placeholder as "system" there is
    // never a fallback.
    DictationEngine *fallbackFor(const DictationEngine &engine) const;

private:
    std::vector<std::unique_ptr<DictationEngine>> m_engines;
    QStringList m_order;
};

// The order the set-up starts with: "moonshine-" + id of every installed model
// in table order, the model stored under "voiceModel" moved to the front when
// it is installed.
QStringList startOrder(const VoiceModelsRepository &models);

} // namespace tolvi::dictation
