#pragma once

#include "common/state/cubit.h"
#include "common/state/subscription.h"
#include "data/planrepository.h"
#include "data/projectsession.h"
#include "format/codexentry.h"
#include "format/plannoteref.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tolvi::plan {

struct PlanNotesState
{
    bool loading = true;
    QList<format::PlanNoteRef> notes;
    QList<format::CodexEntry> codex;
    std::optional<QString> error;

    // The entries of one kind, in the codex's (name) order.
    QList<format::CodexEntry> codexOf(const QString &kind) const;
    bool isEmpty() const { return notes.isEmpty() && codex.isEmpty(); }

    bool operator==(const PlanNotesState &) const = default;
};

// The open project's plan notes and codex entries. Every change goes through
// the repository (which takes the snapshot and signals a plan change); the
// holder then reloads and publishes, and only after that completes, so an id
// it returns is already listed in the published state. Loads are not queued:
// each reads everything without a wait in between, so overlapping loads end
// in the order they started and the newest stands.
//
// Errors: a repository failure fails the operation unchanged and leaves the
// state as it was; only an unreadable plan file becomes the error state.
class PlanNotesCubit : public Cubit<PlanNotesState>
{
public:
    PlanNotesCubit(data::PlanRepository &repository, data::ProjectSession &session);
    ~PlanNotesCubit() override;

    QCoro::Task<void> load();

    QCoro::Task<QString> createNote(QString title);
    QCoro::Task<void> renameNote(QString id, QString title);
    QCoro::Task<void> moveNote(QString id, int offset);
    QCoro::Task<void> deleteNote(QString id);
    QCoro::Task<void> setStyleReference(QString id, bool styleReference);

    QCoro::Task<QString> createCodexEntry(QString kind, QString name);
    QCoro::Task<void> renameCodexEntry(QString id, QString name);
    QCoro::Task<void> deleteCodexEntry(QString id);
    QCoro::Task<void> setCodexColor(QString id, quint32 argb);
    QCoro::Task<void> spreadCharacterColors();

    void close() override;

private:
    void loadInBackground();

    data::PlanRepository &m_repository;
    data::ProjectSession &m_session;
    Subscription m_projectSubscription;
    Subscription m_planSubscription;
    std::optional<QString> m_loadedProjectId;
};

} // namespace tolvi::plan
