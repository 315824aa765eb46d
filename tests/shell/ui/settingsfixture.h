/*
 * Gives screen tests a window, a router and a real settings chain that writes to a temporary
 * folder, with the API keys faked. A test sets any starting state on the settings or keys, calls
 * open() to push its screen over a first page, then clicks widgets by object name. It checks the
 * result on the widgets or in the stored file through jq(). The screen and the test share the same
 * settings and keys objects, so a change made by either is seen by both.
 */
#pragma once

#include "uitest.h"

#include "../../data/awaiting.h"
#include "ai/values/apikeysport.h"
#include "common/fakeclock.h"
#include "common/providers.h"
#include "common/state/cubit.h"
#include "data/appdatabase.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "shell/settingscubit.h"
#include "shell/ui/motion.h"
#include "shell/ui/router.h"

#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <functional>
#include <map>

namespace tolvi::test {

// The own API keys as a test sets them.
class FakeApiKeys : public ai::ApiKeysPort, public Cubit<ai::ApiKeysState>
{
public:
    FakeApiKeys() : Cubit(ai::ApiKeysState{{}, true}) {}
    const ai::ApiKeysState &apiKeysState() const override { return state(); }
    Subscription listenApiKeys(std::function<void(const ai::ApiKeysState &)> l) override { return listen(std::move(l)); }
    QCoro::Task<void> load() override { co_return; }
    ai::LlmClient *clientFor(const QString &) override { return nullptr; }
    void close() override {}
    // Replaces the whole account list rather than adding to it, and emits it so that an open
    // screen follows.
    void set(QList<ai::ProviderAccount> accounts) { emitState({std::move(accounts), true}); }
};

// An own-key model of `provider` as a key's model list gives it.
inline ai::ModelInfo ownModel(ai::ApiProvider provider, const QString &id, std::optional<QString> name = std::nullopt,
                              bool reasoning = false, bool priced = true)
{
    ai::ModelInfo m;
    // The provider becomes a prefix of the id: "claude-x" under Anthropic is stored and chosen as
    // "anthropic:claude-x".
    m.id = ai::providerModelId(provider, id);
    m.name = std::move(name);
    m.contextTokens = 200000;
    m.maxOutputTokens = 64000;
    m.usdPerMInput = priced ? 3.0 : 0;
    m.usdPerMOutput = priced ? 15.0 : 0;
    m.reasoning = reasoning;
    m.provider = ai::name(provider).toString();
    // Tells an unknown price from a free model, since an unpriced model also has zeros in both
    // price fields.
    m.priceKnown = priced;
    return m;
}

inline ai::ProviderAccount account(ai::ApiProvider provider, QList<ai::ModelInfo> models,
                                   std::optional<QUrl> base = std::nullopt)
{
    return {provider, std::move(base), std::move(models), true};
}

// A window with a router whose pushed routes are the screen under test at
// "/settings" (or `path`) and labelled stand-ins for the pages it opens, over
// a real settings holder whose preferences file `jq` reads.
class ScreenTest : public WindowTest
{
public:
    using Make = std::function<QWidget *()>;

    void SetUp() override
    {
        WindowTest::SetUp();
        shell::Motion::setSource([] { return std::optional<bool>(false); });
        providers.attachTo(&window);
    }
    void TearDown() override
    {
        // Screens hold references to the settings, session and keys members, so the router and its
        // pages go before those do.
        router.reset();
        shell::Motion::setSource(nullptr);
    }

    // Shows the screen made by `make` pushed at `path` over a first page.
    void open(const QString &path, Make make)
    {
        std::vector<shell::Route> pushed;
        // The route outlives this call, so the builder keeps its own copy of `make`.
        pushed.push_back({path, [make](const shell::RouteState &) { return make(); }});
        for (const char *other : {"/settings/speech", "/settings/api-keys", "/settings/writing-rules",
                                  "/settings/ai-commands", "/about"}) {
            const QString p = QString::fromUtf8(other);
            if (p == path)
                continue;
            pushed.push_back({p, [p](const shell::RouteState &) {
                                  auto *l = new QLabel(p);
                                  l->setObjectName(QStringLiteral("page:") + p);
                                  return l;
                              }});
        }
        std::vector<shell::Route> branches{{QStringLiteral("/write"), [](const shell::RouteState &) {
                                               auto *w = new QLabel(QStringLiteral("write"));
                                               return w;
                                           }}};
        router = std::make_unique<shell::Router>(
            std::move(branches), [](shell::NavigationShell &nav) { return nav.view(); }, std::move(pushed),
            QStringLiteral("/write"));
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->view());
        router->push(path);
        // The task from push is not kept, so arrival is judged by the path.
        ASSERT_TRUE(waitUntil([&] { return router->path() == path; }));
        QTest::qWait(20);
    }

    template<typename T = QWidget>
    T *key(const QString &name) const
    {
        // Searches all descendants, hidden ones included, and gives null when none matches, so a
        // result alone does not mean the widget is visible.
        return window.findChild<T *>(name);
    }
    void click(const QString &name)
    {
        QWidget *w = key(name);
        // A failure returns from click() only, before the null widget is used; the calling test
        // goes on.
        ASSERT_TRUE(w) << name.toStdString();
        // Aims 8 pixels in from the left edge at half height, not at the centre mouseClick takes
        // by default.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
    }

    // `jq -c <filter>` over the preferences file, as it answers.
    QString jq(const QString &filter) const
    {
        // A separate process reads the file from disk, so the answer shows what was stored and not
        // what the cubit holds in memory.
        QProcess p;
        p.start(QStringLiteral("jq"), {QStringLiteral("-c"), filter, prefsPath});
        // A jq that cannot start, takes over ten seconds or exits non-zero yields a marker text,
        // so the caller's comparison fails and prints the reason.
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return QStringLiteral("<jq failed: ") + QString::fromUtf8(p.readAllStandardError()) + u'>';
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Members are built in this order and destroyed in reverse: the folder comes first because the
    // paths, database and store need it, and each later holder refers to earlier ones.
    QTemporaryDir dir;
    QString prefsPath = dir.filePath(QStringLiteral("preferences.json"));
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository repo{db, dir.filePath(QStringLiteral("Projects")), clock};
    data::ProjectSession session{repo, {}, clock};
    data::PreferencesStore store{prefsPath};
    data::SettingsRepository settingsRepo{store, false};
    shell::SettingsCubit settings{settingsRepo};
    FakeApiKeys keys;
    Providers providers;
    std::unique_ptr<shell::Router> router;
};

} // namespace tolvi::test
