#pragma once

#include "ai/values/aicommand.h"
#include "common/state/cubit.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::ai {

// The writer's rewordings of instructions, prompt texts and tool
// descriptions, stored under "aiCommands" as compact JSON text in the map's
// order, and published as Prompts::overrides. Only rewordings that differ
// from their default are kept.
class AiCommandsRepository
{
public:
    static constexpr QStringView key = u"aiCommands";

    // The store must outlive the repository.
    explicit AiCommandsRepository(data::PreferencesStore &store);

    // Replaces the overrides with the stored ones; text that is not a JSON
    // object gives none and stays stored until the next save. `fuzzing` is
    // the fuzzing text of the writer's own writing rules, when they have
    // rules stored: it becomes the "fuzz" override once, unless blank or
    // the built-in text. Throws the store's UserError when that write fails.
    void load(const std::optional<QString> &fuzzing = std::nullopt);
    // Stores the trimmed text as the command's override, or removes the
    // override when the text is blank or the default. A failed write throws
    // the store's UserError and leaves the overrides as they were.
    void save(const AiCommand &command, QStringView text);

    // Goes up by one each time the overrides are replaced.
    int changes() const { return m_changes.state(); }
    [[nodiscard]] Subscription listenChanges(std::function<void(const int &)> listener)
    {
        return m_changes.listen(std::move(listener));
    }

private:
    class Counter : public Cubit<int>
    {
    public:
        Counter() : Cubit<int>(0) {}
        void bump() { emitState(state() + 1); }
    };

    void write(const PromptOverrides &overrides);
    void publish(PromptOverrides overrides);

    data::PreferencesStore &m_store;
    Counter m_changes;
};

} // namespace tolvi::ai
