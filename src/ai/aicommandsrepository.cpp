/*
 * Moves the writer's rewordings between the preferences store and the process-wide list that
 * Prompts reads. Loading decodes the stored JSON text and publishes the result; saving edits a
 * copy of the published list, writes it whole, then publishes it. Since a save starts from the
 * published list, load must run first, or the write would replace the stored rewordings with a
 * list that lacks them.
 */
#include "ai/aicommandsrepository.h"

#include "ai/values/humaniser.h"
#include "common/errors.h"
#include "common/json/json.h"
#include "common/text/whitespace.h"
#include "common/preferences/preferencesstore.h"

namespace tolvi::ai {

namespace {

// A member that is not text is kept as its JSON form, so nothing the writer
// stored by hand is silently lost.
QString asText(const json::Value &value)
{
    return value.isString() ? value.toString() : json::writeCompact(value);
}

PromptOverrides decode(const QString &stored)
{
    PromptOverrides out;
    json::Value root;
    try {
        root = json::parse(stored, QStringLiteral("aiCommands"));
    } catch (const ParseError &) {
        return out;
    }
    if (!root.isObject())
        return out;
    for (const auto &[name, value] : root.toObject())
        out.append({name, asText(value)});
    return out;
}

} // namespace

AiCommandsRepository::AiCommandsRepository(data::PreferencesStore &store)
    : m_store(store)
{
}

void AiCommandsRepository::load(const std::optional<QString> &fuzzing)
{
    const std::optional<QString> stored = m_store.getString(key.toString());
    PromptOverrides overrides = stored ? decode(*stored) : PromptOverrides();
    if (fuzzing) {
        const QString carried = text::trim(*fuzzing);
        const bool hasFuzz =
            std::any_of(overrides.cbegin(), overrides.cend(), [](const auto &entry) { return entry.first == u"fuzz"; });
        // After this write the stored list has a "fuzz" entry, so hasFuzz stops a second
        // carry-over at the next load.
        if (!hasFuzz && !carried.isEmpty() && carried != Humaniser::defaultFuzzing) {
            overrides.append({QStringLiteral("fuzz"), carried});
            write(overrides);
        }
    }
    publish(std::move(overrides));
}

void AiCommandsRepository::save(const AiCommand &command, QStringView text)
{
    const QString trimmed = text::trim(text);
    PromptOverrides overrides = *Prompts::overrides();
    const auto at = std::find_if(overrides.begin(), overrides.end(),
                                 [&](const auto &entry) { return entry.first == command.id; });
    if (trimmed.isEmpty() || trimmed == command.defaultText) {
        if (at != overrides.end())
            overrides.erase(at);
    } else if (at != overrides.end()) {
        at->second = trimmed;
    } else {
        overrides.append({command.id, trimmed});
    }
    // The write comes first: when it throws, publish is skipped and the edited copy is dropped.
    write(overrides);
    publish(std::move(overrides));
}

void AiCommandsRepository::write(const PromptOverrides &overrides)
{
    json::Object object;
    for (const auto &[name, value] : overrides)
        object.insert(name, value);
    // The whole object is stored as one text value, because load reads it back with getString.
    m_store.setValue(key.toString(), json::Value(json::writeCompact(object)));
}

void AiCommandsRepository::publish(PromptOverrides overrides)
{
    // Replaced before the bump, so a listener told of the change already reads the new texts.
    Prompts::replaceOverrides(std::move(overrides));
    m_changes.bump();
}

} // namespace tolvi::ai
