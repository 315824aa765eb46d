/*
 * Keeps one engine per id in a flat list and answers each lookup by scanning it. Choosing runs the
 * preferred ids through that lookup and ends at the system engine, which is also the only
 * fallback. The starting preference is built separately, from the installed models, as a plain
 * list of ids.
 */
#include "dictationengineregistry.h"

#include "voicemodelsrepository.h"

namespace tolvi::dictation {

DictationEngineRegistry::DictationEngineRegistry(std::vector<std::unique_ptr<DictationEngine>> engines)
{
    for (std::unique_ptr<DictationEngine> &e : engines) {
        // Null entries are dropped here, so the lookups can dereference every stored pointer
        // without a check.
        if (!e)
            continue;
        auto same = std::find_if(m_engines.begin(), m_engines.end(),
                                 [&](const std::unique_ptr<DictationEngine> &x) { return x->id() == e->id(); });
        if (same != m_engines.end())
            *same = std::move(e);
        else
            m_engines.push_back(std::move(e));
    }
}

DictationEngineRegistry::~DictationEngineRegistry() = default;

QList<DictationEngine *> DictationEngineRegistry::engines() const
{
    QList<DictationEngine *> all;
    for (const auto &e : m_engines)
        all.append(e.get());
    return all;
}

DictationEngine *DictationEngineRegistry::engine(QStringView id) const
{
    for (const auto &e : m_engines) {
        if (e->id() == id)
            return e.get();
    }
    return nullptr;
}

DictationEngine *DictationEngineRegistry::system() const
{
    return engine(EngineIds::system());
}

DictationEngine *DictationEngineRegistry::choose() const
{
    // Ids with no registered engine are passed over; the engine's state plays no part.
    for (const QString &id : m_order) {
        if (DictationEngine *e = engine(id))
            return e;
    }
    return system();
}

DictationEngine *DictationEngineRegistry::fallbackFor(const DictationEngine &engine) const
{
    DictationEngine *sys = system();
    if (!sys || engine.id() == EngineIds::system() || sys->state() == EngineState::Unavailable)
        return nullptr;
    return sys;
}

QStringList startOrder(const VoiceModelsRepository &models)
{
    QStringList order;
    for (const MoonshineModel &m : models.installed())
        order.append(EngineIds::moonshine(m.id));
    if (const std::optional<QString> selected = models.selectedId()) {
        const QString id = EngineIds::moonshine(*selected);
        // removeOne fails for a selected model that is not installed, so it is not added; with a,
        // b, c installed and c selected the order is c, a, b.
        if (order.removeOne(id))
            order.prepend(id);
    }
    return order;
}

} // namespace tolvi::dictation
