/*
 * Supplies the writing rules from the stored text or from a default loader, and publishes them
 * through m_rules. load() and reset() share the object cached by defaults(). save() and reset()
 * change the store before they publish, so an exception from the store leaves listeners with the
 * rules they had.
 */
#include "data/writingrulesrepository.h"

#include "common/errors.h"
#include "common/preferences/preferencesstore.h"

#include <QDir>
#include <QFile>

namespace tolvi::data {

WritingRulesRepository::WritingRulesRepository(PreferencesStore &store, DefaultsLoader loadDefaults)
    : m_store(store)
    , m_loadDefaults(std::move(loadDefaults))
{
}

WritingRulesRepository::DefaultsLoader WritingRulesRepository::fileLoader(QString path)
{
    // The lambda owns the path and opens the file only when called, so a missing file shows when
    // the defaults are first needed, not at construction.
    return [path = std::move(path)] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw UserError(QStringLiteral("Could not read the default writing rules “%1”; reinstall Tolvi to restore "
                                           "them (%2).")
                                .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        return QString::fromUtf8(file.readAll());
    };
}

HumaniserPtr WritingRulesRepository::defaults()
{
    if (m_defaults)
        return m_defaults;
    const QString text = m_loadDefaults();
    auto parsed = std::make_shared<const ai::Humaniser>(ai::Humaniser::fromJson(text, defaultAsset.toString()));
    // Assigned only after parsing succeeded, so a failed call is tried afresh next time.
    m_defaults = parsed;
    return parsed;
}

HumaniserPtr WritingRulesRepository::load()
{
    HumaniserPtr result;
    const std::optional<QString> stored = m_store.getString(key.toString());
    if (!stored) {
        result = defaults();
    } else {
        try {
            result = std::make_shared<const ai::Humaniser>(ai::Humaniser::fromJson(*stored));
        } catch (const ParseError &) {
            // Not JSON at all: work with the defaults but keep the writer's
            // text until they save or reset.
            result = defaults();
        }
    }
    // Not reached when an exception passes through. Two loads that both end in the defaults
    // publish the same cached object, so listeners hear of it once.
    m_rules.set(result);
    return result;
}

void WritingRulesRepository::save(HumaniserPtr rules)
{
    // The rules must not be null: they are dereferenced next, and the assertion is active in debug
    // builds only.
    Q_ASSERT(rules);
    m_store.setValue(key.toString(), rules->toJson());
    m_rules.set(std::move(rules));
}

HumaniserPtr WritingRulesRepository::reset()
{
    m_store.remove(key.toString());
    HumaniserPtr result = defaults();
    m_rules.set(result);
    return result;
}

bool WritingRulesRepository::isCustom() const
{
    // A value that is not text reads as absent, here as in load().
    return m_store.getString(key.toString()).has_value();
}

} // namespace tolvi::data
