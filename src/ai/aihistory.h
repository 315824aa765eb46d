#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace tolvi::data {
class PreferencesStore;
}

namespace tolvi::ai {

// The writer's recent requests under "aiHistory": newest first, no two equal,
// at most 30. While the store holds no list of texts there (none yet, or a
// hand-edited value of another shape) the list of this run is used.
class AiHistory
{
public:
    static constexpr QStringView key = u"aiHistory";
    static constexpr qsizetype limit = 30;

    // The store must outlive the history.
    explicit AiHistory(data::PreferencesStore &store);

    QStringList all() const;
    // Puts the trimmed text first, dropping its older copy and anything past
    // the limit; a blank text changes nothing.
    void add(QStringView text);
    // Drops the entry equal to `text` exactly, blanks included.
    void remove(QStringView text);

    // add and remove return once the store has written the list; a failed
    // write throws the store's UserError, and the store keeps what it had.

private:
    void save(QStringList list);

    data::PreferencesStore &m_store;
    QStringList m_memory;
};

} // namespace tolvi::ai
