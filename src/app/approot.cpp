#include "approot.h"

#include "appservices.h"
#include "common/text/utf8.h"
#include "data/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "routes.h"
#include "shell/appshellcubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/projecttitlebutton.h"
#include "shell/ui/router.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"
#include "standins/idledictationstandin.h"

#include <QApplication>
#include <QVBoxLayout>

#include <cstdio>

namespace tolvi::app {

namespace {

// Until the editor and the Contents tab register theirs: no document is open,
// and there is no binder to reveal one in.
shell::OpenDocumentEntry noOpenDocument()
{
    return {[] { return std::optional<QString>(); }};
}

shell::BinderRevealEntry noBinder()
{
    return {[](const QString &) {}};
}

QCoro::Task<void> startShell(shell::AppShellCubit *cubit, bool onboardingDone)
{
    auto started = cubit->start(onboardingDone);
    co_await started;
}

} // namespace

AppRoot::AppRoot(AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("root"));
    m_settings = std::make_unique<shell::SettingsCubit>(*services.settingsRepo);
    m_shell = std::make_unique<shell::AppShellCubit>(*services.projectRepo, *services.session);
    m_dictation = std::make_unique<IdleDictationStandIn>();
    // The settings' theme is in force from the first frame and follows every change.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        shell::applyTheme(*app, shell::buildTheme(m_settings->state().theme));
    m_themeSub = m_settings->listen([this, theme = m_settings->state().theme](const data::AppSettings &s) mutable {
        if (s.theme == theme)
            return;
        theme = s.theme;
        shell::changeTheme(window(), theme);
    });

    m_providers.provide(*m_settings);
    m_providers.provide(*m_shell);
    m_providers.provide<dictation::DictationBlocPort>(*m_dictation);
    m_providers.provide(std::make_shared<shell::OpenDocumentEntry>(noOpenDocument()));
    m_providers.provide(std::make_shared<shell::BinderRevealEntry>(noBinder()));
    m_providers.attachTo(this);

    const bool onboardingDone = m_settings->state().onboardingDone;
    m_router = buildRouter(
        placeholderPages(),
        [this](shell::NavigationShell &nav) { return new shell::HomeShell(nav, *m_settings, *m_shell, *m_dictation); },
        initialLocation(onboardingDone));
    m_providers.provide(*m_router);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_router->view());
    startShell(m_shell.get(), onboardingDone);
}

AppRoot::~AppRoot()
{
    // The pages go before the holders they read.
    m_router.reset();
    m_shell->close();
}

void AppRoot::showStartNotice()
{
    const QString notice = m_services.prefs->notice();
    if (notice.isEmpty())
        return;
    const QByteArray line = text::encodeUtf8(notice) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    shell::SnackBarContent content;
    content.text = notice;
    content.key = QStringLiteral("root.notice");
    content.actionLabel = QStringLiteral("OK");
    content.onAction = [] {};
    content.persistent = true;
    shell::SnackBarArea::of(this).show(std::move(content));
}

} // namespace tolvi::app
