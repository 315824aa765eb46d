#pragma once

#include "failingbackend.h"

#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/binderrepository.h"
#include "data/documentrepository.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tolvi::doubles {

// A real database and projects folder in a temporary folder, on a fake clock,
// with the repositories an editor holder stands on. The session's disk
// refuses writes of the paths in `failPaths`, as a full disk would.
struct FailingDiskProject
{
    QTemporaryDir dir;
    FakeClock clock;
    QString dbFile = dir.filePath(QStringLiteral("tolvi.sqlite"));
    data::AppDatabase db{dbFile};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    std::shared_ptr<QStringList> failPaths = std::make_shared<QStringList>();
    data::ProjectSession session{projects,
                                 [this](const QString &path) {
                                     auto backend = std::make_shared<FailingBackend>(path);
                                     backend->failPaths = failPaths;
                                     return backend;
                                 },
                                 clock};
    data::DocumentRepository documents{db, session, projects, clock};
    data::BinderRepository binder{session};
    data::PlanRepository plan{session, projects};
};

} // namespace tolvi::doubles
