#pragma once

#include "common/state/cubit.h"
#include "format/bindernode.h"
#include "format/documenttext.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tolvi {
class Clock;
class ClockTimer;
} // namespace tolvi
namespace tolvi::data {
class BinderRepository;
}

namespace tolvi::contents {

struct InspectorState
{
    bool loading = true;
    std::optional<format::BinderNode> node;   // the item as last read
    QString title;
    QString synopsis;
    QString notes;                            // lines separated by "\n"
    std::optional<QString> label;
    std::optional<QString> status;
    bool includeInExport = true;
    bool keepOutOfAi = false;
    std::optional<QString> narratedBy;        // a character id, "outside", or none
    bool dirty = false;
    bool missing = false;

    InspectorState copyWith(std::optional<QString> newTitle = std::nullopt,
                            std::optional<QString> newSynopsis = std::nullopt,
                            std::optional<QString> newNotes = std::nullopt,
                            std::optional<std::function<std::optional<QString>()>> newLabel = std::nullopt,
                            std::optional<std::function<std::optional<QString>()>> newStatus = std::nullopt,
                            std::optional<bool> newIncludeInExport = std::nullopt,
                            std::optional<bool> newKeepOutOfAi = std::nullopt,
                            std::optional<std::function<std::optional<QString>()>> newNarratedBy = std::nullopt,
                            std::optional<bool> newDirty = std::nullopt) const;

    bool operator==(const InspectorState &) const = default;
};

// The metadata of one binder item as the inspector edits it: every edit is
// saved 800 ms after the last one (and by the closing save), the structure
// in one write through the binder repository, the notes only when they
// changed. One holder per opening of the sheet; its first save takes the
// "Info" snapshot. UI thread.
class InspectorCubit : public Cubit<InspectorState>
{
public:
    InspectorCubit(data::BinderRepository &binder, QString nodeId, Clock &clock);
    ~InspectorCubit() override;

    // StateError "No project open" without a project.
    QCoro::Task<void> load();

    void setTitle(const QString &title);
    void setSynopsis(const QString &synopsis);
    void setNotes(const QString &notes);
    void setLabel(const std::optional<QString> &label);
    void setStatus(const std::optional<QString> &status);
    void setIncludeInExport(bool include);
    void setKeepOutOfAi(bool keep);
    void setNarratedBy(const std::optional<QString> &narratedBy);

    // Writes the pending edits now. An item removed meanwhile makes the
    // state `missing` and saves nothing more; other failures reach the
    // caller with the edits still `dirty`.
    QCoro::Task<void> save();
    // Cancels the pending save; does not save.
    void close() override;

    static constexpr std::chrono::milliseconds saveDelay{800};

private:
    void _edited(InspectorState next);
    void _publishLoaded(const std::optional<format::BinderNode> &node, const QString &notes);
    void _publishSaved(const InspectorState &noted);
    void _publishMissing();

    data::BinderRepository &m_binder;
    QString m_nodeId;
    QString m_lastNotes;
    std::unique_ptr<ClockTimer> m_timer;
    bool m_saved = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The notes document of a text: one body paragraph per line that is not
// blank, each line kept exactly as typed.
format::DocumentText notesDocument(const QString &text);

} // namespace tolvi::contents
