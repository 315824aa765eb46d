#pragma once

#include "appservices.h"
#include "platformservices.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace tolvi::app {

// The service graph of the run, in its fixed order: the application-support
// folder, the database (its first statement is awaited, so a refused file
// fails here), the preferences, the pinned projects root (created with its
// parents), the project library and session, the settings, the documents and
// the platform services. Throws the UserError of the first step that fails
// (its sentence names the path and the cause); what the earlier steps made is
// closed again, and no file that existed before is changed.
QCoro::Task<std::unique_ptr<AppServices>> createServices();

// The projects root of the library. Without `pin`, the default. Else the
// stored "projectsRoot" when it is an absolute path; otherwise the default is
// stored under "projectsRoot" and given, so the projects stay where they are
// when the Documents folder later moves. A stored value that is not text, is
// empty or is relative counts as absent: a relative root would resolve
// against whatever folder the program was started from. The folder need not
// exist. Throws the store's UserError when the default cannot be stored.
QCoro::Task<QString> pinnedProjectsRoot(data::PreferencesStore &prefs, QString defaultFolder, bool pin);

// The desktop platform's services over the preferences, the
// application-support folder and the dictation models that createServices
// made (with the downloader they fetch through), which the platform services
// then own.
std::unique_ptr<PlatformServices> _systemPlatform(data::PreferencesStore &prefs, const QString &supportFolder,
                                                  std::unique_ptr<dictation::VoiceModelsRepository> voiceModels,
                                                  std::unique_ptr<voices::HttpModelDownloader> modelsDownloader);

} // namespace tolvi::app
