/*
 * Keeps the list in the preferences store with a copy in memory: add and remove each get the
 * current list through all, build a new one from it and hand that to save.
 */
#include "ai/aihistory.h"

#include "common/text/whitespace.h"
#include "common/preferences/preferencesstore.h"

namespace tolvi::ai {

AiHistory::AiHistory(data::PreferencesStore &store)
    : m_store(store)
{
}

QStringList AiHistory::all() const
{
    return m_store.getStringList(key.toString()).value_or(m_memory);
}

void AiHistory::add(QStringView text)
{
    const QString entry = text::trim(text);
    if (entry.isEmpty())
        return;
    QStringList list{entry};
    for (const QString &old : all()) {
        if (list.size() == limit)
            break;
        if (old != entry)
            list.append(old);
    }
    save(std::move(list));
}

void AiHistory::remove(QStringView text)
{
    QStringList list;
    for (const QString &old : all())
        if (old != text)
            list.append(old);
    save(std::move(list));
}

void AiHistory::save(QStringList list)
{
    // Set before the write, so a list the store fails to take is still held here.
    m_memory = list;
    data::PreferencesStore::Changes changes;
    changes.setStringList(key.toString(), list);
    m_store.write(changes);
}

} // namespace tolvi::ai
