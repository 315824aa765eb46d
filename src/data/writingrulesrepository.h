#pragma once

#include "ai/values/humaniser.h"
#include "common/state/cubit.h"

#include <QString>

#include <functional>
#include <memory>

namespace tolvi::data {

class PreferencesStore;

using HumaniserPtr = std::shared_ptr<const ai::Humaniser>;

// The writer's own writing rules under "writingRules" in the preferences
// store, or the default rules when there are none, published to listeners so
// that the AI always works with the latest rules.
class WritingRulesRepository
{
public:
    static constexpr QStringView key = u"writingRules";
    // Where the default rules ship, relative to the application's assets root.
    static constexpr QStringView defaultAsset = u"assets/ai/humanise.json";

    // The default rules as JSON text; may throw UserError.
    using DefaultsLoader = std::function<QString()>;

    // The store must outlive the repository.
    WritingRulesRepository(PreferencesStore &store, DefaultsLoader loadDefaults);

    // A loader that reads a UTF-8 file, throwing UserError naming it when it
    // cannot be read.
    static DefaultsLoader fileLoader(QString path);

    // The default rules, parsed on the first call and then cached for the
    // run. A failure to read or parse them passes on and caches nothing.
    HumaniserPtr defaults();
    // The writer's rules, or the defaults when none are stored or the stored
    // text is not JSON at all (the text then stays stored). Stored JSON of
    // another shape throws WritingRulesShapeError and leaves rules() as it was.
    HumaniserPtr load();
    // Stores the rules' JSON text, then publishes that very object.
    void save(HumaniserPtr rules);
    // Removes the writer's rules, then publishes and returns the defaults.
    HumaniserPtr reset();
    // Whether the writer has rules of their own stored, whatever their text.
    bool isCustom() const;

    // Null until the first load. Listeners hear of each new object; setting
    // the object already held tells nobody.
    HumaniserPtr rules() const { return m_rules.state(); }
    [[nodiscard]] Subscription listenRules(std::function<void(const HumaniserPtr &)> listener)
    {
        return m_rules.listen(std::move(listener));
    }

private:
    class Holder : public Cubit<HumaniserPtr>
    {
    public:
        Holder() : Cubit<HumaniserPtr>(nullptr) {}
        void set(HumaniserPtr rules) { emitState(std::move(rules)); }
    };

    PreferencesStore &m_store;
    DefaultsLoader m_loadDefaults;
    HumaniserPtr m_defaults;
    Holder m_rules;
};

} // namespace tolvi::data
