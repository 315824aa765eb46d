#pragma once

#include "appdatabase.h"
#include "planrepository.h"
#include "projectsession.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace tolvi::data {

// The proper names of the open project, for biasing dictation: codex names
// and aliases, the capitalised words of the draft's binder titles and the
// terms the writer added by hand (name_terms rows with source "manual").
//
// Threads: the UI thread; statements run on the database worker. Lists are
// sorted by UTF-16 code units; with no project open they are empty and
// add/remove do nothing.
class NamesRepository
{
public:
    NamesRepository(AppDatabase &db, ProjectSession &session, PlanRepository &plan);

    // Codex files that cannot be read as entries are passed over (see
    // PlanRepository::codex).
    QCoro::Task<QStringList> all();
    QCoro::Task<QStringList> manual();
    // Trims white space; an empty term is ignored. An existing row of the
    // term becomes an enabled manual term.
    QCoro::Task<void> addManual(QString term);
    // Removes the row of exactly this term, whatever its source.
    QCoro::Task<void> removeManual(QString term);

    // The capitalised words of a title that can be names, in order of
    // appearance, stop words ("Chapter", "Scene", "The", ...) left out.
    static QStringList titleWords(const QString &title);

private:
    AppDatabase &m_db;
    ProjectSession &m_session;
    PlanRepository &m_plan;
};

} // namespace tolvi::data
