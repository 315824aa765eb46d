// Screenshots of the settings screens under a real X display: the settings
// with AI off and on (with own-key accounts), the model picker with its
// search, the command words, About, and the licence page with its list and a
// text. Writes PNGs into the folder given as the first argument.
#include "gallery.h"

#include "ai/values/apikeysport.h"
#include "common/assets/assetreader.h"
#include "common/fakeclock.h"
#include "common/state/cubit.h"
#include "data/appdatabase.h"
#include "common/preferences/preferencesstore.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "data/settingsrepository.h"
#include "shell/licences.h"
#include "shell/settingscubit.h"
#include "shell/ui/aboutscreen.h"
#include "shell/ui/commandwordsscreen.h"
#include "shell/ui/licencepage.h"
#include "shell/ui/modelpicker.h"
#include "shell/ui/motion.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/settingsscreen.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

using namespace tolvi;
using namespace tolvi::shell;

namespace {

// Stands in for the store of API keys: one object is both the port the settings screen reads and
// the cubit holding its state, so a call to set() reaches every listener registered through
// listenApiKeys().
class Keys : public ai::ApiKeysPort, public Cubit<ai::ApiKeysState>
{
public:
    // The account list starts empty, so the AI-off pictures are taken before any own-key account
    // exists.
    Keys() : Cubit(ai::ApiKeysState{{}, true}) {}
    const ai::ApiKeysState &apiKeysState() const override { return state(); }
    Subscription listenApiKeys(std::function<void(const ai::ApiKeysState &)> l) override { return listen(std::move(l)); }
    QCoro::Task<void> load() override { co_return; }
    ai::LlmClient *clientFor(const QString &) override { return nullptr; }
    void close() override {}
    // Replaces the whole list rather than adding to it. To keep earlier accounts a caller copies
    // them from state() first, as the picker step in main() does.
    void set(QList<ai::ProviderAccount> a) { emitState({std::move(a), true}); }
};

// Builds a model as an own-key account would list it, with prices in dollars per million tokens.
ai::ModelInfo own(ai::ApiProvider p, const QString &id, const QString &name, bool reasoning, double in, double out)
{
    ai::ModelInfo m;
    m.id = ai::providerModelId(p, id);
    m.name = name;
    m.maxOutputTokens = 64000;
    m.reasoning = reasoning;
    m.provider = ai::name(p).toString();
    m.usdPerMInput = in;
    m.usdPerMOutput = out;
    // Derived from the input price alone, so 0 counts as unknown: the Llama model at 0 and 0 has
    // no known price, while Claude Deep at 3 and 15 has one.
    m.priceKnown = in > 0;
    return m;
}

// Runs the event loop for the full time given, without returning early, so layouts, posted events
// and repaints finish before a picture.
void settle(int ms = 120)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        // A deleteLater() called outside a running event loop is not carried out by
        // processEvents(), so these deletions are sent by hand. Otherwise closed widgets could
        // linger in the window and be found by findChild().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Tests the condition before the clock, so one that already holds returns true without handling
// any event. After more than ms milliseconds it gives up and returns false.
bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A missing argument ends with 2, a failed setup step further down with 1.
    if (argc < 2) {
        std::fprintf(stderr, "usage: settings_shots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Without these fonts Qt would fall back on whatever the machine has, and text widths and line
    // breaks would differ in the pictures.
    if (!test::registerShippedFonts()) {
        std::fprintf(stderr, "the shipped fonts are missing; build tolvi_assets\n");
        return 1;
    }
    applyTheme(app, buildTheme(TolviThemeKind::Paper));
    // A fixed answer keeps the pictures independent of the machine's own motion setting.
    Motion::setSource([] { return std::optional<bool>(false); });
    registerFontLicences(LicenceRegistry::instance(), AssetReader(QStringLiteral(TOLVI_BUILD_BIN_DIR)));

    // Declared before the database and the preferences store, so it is destroyed after them and
    // the folder is removed once they are done with their files.
    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db(dir.filePath(QStringLiteral("tolvi.sqlite")));
    data::ProjectRepository repo(db, dir.filePath(QStringLiteral("Projects")), clock);
    data::ProjectSession session(repo, {}, clock);
    data::PreferencesStore store(dir.filePath(QStringLiteral("preferences.json")));
    data::SettingsRepository settingsRepo(store, false);
    SettingsCubit settings(settingsRepo);
    Keys keys;

    // The routes below capture the cubits and the session by reference. Window and router are
    // declared after those objects and so are destroyed before them.
    QWidget window;
    window.resize(900, 1000);
    std::vector<Route> pushed;
    pushed.push_back({QStringLiteral("/settings"), [&](const RouteState &) {
                          return new SettingsScreen(settings, keys, session, nullptr);
                      }});
    pushed.push_back({QStringLiteral("/settings/commands"), [&](const RouteState &) {
                          return new CommandWordsScreen(settings);
                      }});
    pushed.push_back({QStringLiteral("/about"), [](const RouteState &) { return new AboutScreen; }});
    std::vector<Route> branches{{QStringLiteral("/write"), [](const RouteState &) { return new QLabel("write"); }}};
    Router router(std::move(branches), [](NavigationShell &nav) { return nav.view(); }, std::move(pushed),
                  QStringLiteral("/write"));
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router.view());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window never showed\n");
        return 1;
    }
    // Settles first, then renders the window itself with grab() rather than copying the screen, so
    // other windows never show up. A failed write is reported and the run goes on to the next
    // picture.
    auto shot = [&](const char *name) {
        settle();
        const QString path = out + QStringLiteral("/") + QString::fromUtf8(name) + QStringLiteral(".png");
        if (!window.grab().save(path))
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    };
    // The fraction applies to the scroll bar's maximum, which is the content height less the
    // visible height: 2000 pixels of content in a 1000-pixel view scroll to 450 for 0.45. A page
    // without a scroll area is left as it is.
    auto scrollTo = [&](QWidget *page, double fraction) {
        if (auto *area = page->findChild<QScrollArea *>()) {
            QScrollBar *bar = area->verticalScrollBar();
            bar->setValue(int(bar->maximum() * fraction));
        }
    };

    router.push(QStringLiteral("/settings"));
    waitFor([&] { return router.path() == u"/settings"; });
    shot("settings-ai-off");
    QWidget *screen = window.findChild<QWidget *>(QStringLiteral("settings.screen"));
    scrollTo(screen, 1.0);
    shot("settings-ai-off-end");

    settings.setAiMode(ai::AiMode::Full);
    keys.set({{ai::ApiProvider::Anthropic,
               std::nullopt,
               {own(ai::ApiProvider::Anthropic, QStringLiteral("claude-deep"), QStringLiteral("Claude Deep"), true, 3, 15)},
               true},
              {ai::ApiProvider::Custom,
               QUrl(QStringLiteral("http://127.0.0.1:8080/v1")),
               {own(ai::ApiProvider::Custom, QStringLiteral("llama-3-8b"), QStringLiteral("Llama 3 8B"), false, 0, 0)},
               true}});
    // Chosen after the accounts are published, so the id names a model that is already in the
    // list.
    settings.setAiModel(QStringLiteral("anthropic:claude-deep"));
    scrollTo(screen, 0);
    shot("settings-ai-on");
    scrollTo(screen, 0.45);
    shot("settings-ai-on-costs");

    // The picker over enough models for its search.
    QList<ai::ModelInfo> many;
    // Every third model reasons, seven of the twenty. Model 0 costs 0 and so has no known price;
    // model 19 costs 3.8 in and 15.2 out.
    for (int i = 0; i < 20; ++i)
        many << own(ai::ApiProvider::OpenRouter, QStringLiteral("vendor/model-%1").arg(i),
                    QStringLiteral("Router model %1").arg(i), i % 3 == 0, 0.2 * i, 0.8 * i);
    QList<ai::ProviderAccount> accounts = keys.state().accounts;
    accounts.append({ai::ApiProvider::OpenRouter, std::nullopt, many, true});
    keys.set(accounts);
    // The picture before left the page scrolled down; the click below needs the model row in view
    // and laid out.
    scrollTo(screen, 0);
    settle();
    QTest::mouseClick(window.findChild<QWidget *>(QStringLiteral("settings.model")), Qt::LeftButton, {}, QPoint(20, 20));
    waitFor([&] { return window.findChild<ModelPicker *>() != nullptr; });
    shot("picker");
    if (auto *picker = window.findChild<ModelPicker *>()) {
        // This text is part of the ids of models 1 and 10 to 19, eleven of the twenty, but of no
        // name, since "Router model 1" has a space there.
        picker->searchField()->setText(QStringLiteral("model-1"));
        shot("picker-search");
        QTest::keyClick(picker, Qt::Key_Escape);
    }
    // The dark picture must show the settings page without the picker over it.
    waitFor([&] { return window.findChild<ModelPicker *>() == nullptr; });

    applyTheme(app, buildTheme(TolviThemeKind::Dark));
    window.update();
    shot("settings-ai-on-dark");
    applyTheme(app, buildTheme(TolviThemeKind::Paper));

    // Going to the branch first leaves the settings page, so the next page is pushed on a plain
    // stack.
    router.go(QStringLiteral("/write"));
    router.push(QStringLiteral("/settings/commands"));
    waitFor([&] { return router.path() == u"/settings/commands"; });
    shot("command-words");

    router.go(QStringLiteral("/write"));
    router.push(QStringLiteral("/about"));
    waitFor([&] { return router.path() == u"/about"; });
    shot("about");
    QTest::mouseClick(window.findChild<QWidget *>(QStringLiteral("about.licences")), Qt::LeftButton);
    // The page existing is not enough: its list is filled later, and a picture taken while it
    // collects would be incomplete.
    waitFor([&] {
        auto *page = window.findChild<LicencePage *>();
        return page && !page->isCollecting();
    });
    shot("licences");
    if (auto *page = window.findChild<LicencePage *>()) {
        // Opens the first entry of the list. The picture's name is right as long as Literata
        // stands first.
        page->openPackage(0);
        shot("licence-literata");
    }
    return 0;
}
