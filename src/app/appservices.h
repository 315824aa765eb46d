#pragma once

#include <memory>

namespace tolvi::data {
class AppDatabase;
class DocumentRepository;
class PreferencesStore;
class ProjectRepository;
class ProjectSession;
class SettingsRepository;
} // namespace tolvi::data

namespace tolvi::app {

struct PlatformServices;

// The long-lived services of the run, made once by createServices and never
// replaced; destroyed in the reverse order of the members, so each goes
// before what it was made over. UI thread.
struct AppServices
{
    AppServices();
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    // "tolvi.sqlite" in the application-support folder, on its own worker.
    std::unique_ptr<data::AppDatabase> db;
    std::unique_ptr<data::PreferencesStore> prefs;
    std::unique_ptr<data::SettingsRepository> settingsRepo;
    // The projects under the pinned projects root.
    std::unique_ptr<data::ProjectRepository> projectRepo;
    std::unique_ptr<data::ProjectSession> session;
    std::unique_ptr<data::DocumentRepository> documentRepo;
    std::unique_ptr<PlatformServices> platform;
};

} // namespace tolvi::app
