// Screenshots of the AI settings screens, in the paper and dark themes,
// written as PNG files to the folder named by TOLVI_SHOTS_DIR
// (scripts/screenshots/ai-settings.sh runs this under a virtual X display):
// the own keys with a row of each kind, the own server's sheet with its
// error, the AI commands with an edited row, the editor with the slot error,
// and the writing rules.

#include "../settingsfixture.h"
#include "../../../support/fakeprovider.h"

#include "ai/aicommandsrepository.h"
#include "ai/apikeyscubit.h"
#include "ai/ui/aicommandsscreen.h"
#include "ai/ui/apikeysscreen.h"
#include "ai/ui/writingrulesscreen.h"
#include "ai/values/secureapikeystoreport.h"
#include "common/fakeclock.h"
#include "common/preferences/preferencesstore.h"
#include "data/writingrulesrepository.h"
#include "shell/ui/tolvitheme.h"

#include "gallery.h"

#include <QDir>
#include <QHash>

using namespace aisettingstest;
using namespace tolvi::ai;
using namespace std::chrono_literals;

namespace {

// The keys in memory: these pictures need no keyring.
class MemoryKeys : public SecureApiKeyStorePort
{
public:
    QCoro::Task<std::optional<QString>> read(QString name) override
    {
        co_return keys.contains(name) ? std::optional<QString>(keys.value(name)) : std::nullopt;
    }
    QCoro::Task<void> write(QString name, QString key) override
    {
        keys.insert(name, key);
        co_return;
    }
    QCoro::Task<void> remove(QString name) override
    {
        keys.remove(name);
        co_return;
    }
    QHash<QString, QString> keys;
};

testsupport::FakeReply models(const QByteArray &ids)
{
    testsupport::FakeReply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = R"({"object":"list","data":[)" + ids + "]}";
    return reply;
}

class AiSettingsShots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        out = qEnvironmentVariable("TOLVI_SHOTS_DIR");
        if (out.isEmpty())
            GTEST_SKIP() << "TOLVI_SHOTS_DIR is not set";
        QDir().mkpath(out);
        ASSERT_TRUE(tolvi::test::registerShippedFonts());
        Prompts::replaceOverrides({});
        data::PreferencesStore::Changes bases;
        bases.setString(ApiKeysCubit::defaultBasePrefix.toString() + u"openai"_s, server.base().toString());
        bases.setString(ApiKeysCubit::defaultBasePrefix.toString() + u"anthropic"_s, anthropic.base().toString());
        prefs.write(bases);
        server.script("GET", "/v1/models",
                      models(R"({"id":"gpt-5"},{"id":"gpt-5-mini"},{"id":"gpt-4o"},{"id":"o3"},{"id":"gpt-4.1"})"));
        testsupport::FakeReply claude;
        claude.headers = {{"Content-Type", "application/json"}};
        claude.body = R"({"data":[{"id":"claude-sonnet-5-5","display_name":"Claude Sonnet 5.5"}],"has_more":false})";
        anthropic.script("GET", "/v1/models", claude);
        keys = std::make_unique<ApiKeysCubit>(
            store, prefs, [] { return ReasoningEffort::Medium; },
            [] { return std::make_shared<HttpPackageTransport>(10s); });
        QCoro::waitFor(keys->load());
        commands = std::make_unique<AiCommandsRepository>(prefs);
        commands->load();
        rules = std::make_unique<data::WritingRulesRepository>(
            prefs, data::WritingRulesRepository::fileLoader(qEnvironmentVariable("TOLVI_SOURCE_DIR")
                                                            + u"/assets/ai/humanise.json"_s));
        ui = std::make_unique<ScreenWindow>(ScreenWindow::Builders{
            {u"/settings/api-keys"_s, [this](const shell::RouteState &) { return new ApiKeysScreen(*keys); }},
            {u"/settings/ai-commands"_s, [this](const shell::RouteState &) { return new AiCommandsScreen(*commands); }},
            {u"/settings/ai-commands/edit"_s,
             [this](const shell::RouteState &s) {
                 return new AiCommandEditScreen(*commands, std::any_cast<AiCommand>(s.extra), clock);
             }},
            {u"/settings/writing-rules"_s,
             [this](const shell::RouteState &) { return new WritingRulesScreen(*rules, clock); }}});
        ui->window.resize(760, 900);
        ui->settle();
    }
    void TearDown() override
    {
        ui.reset();
        if (keys)
            keys->close();
        Prompts::replaceOverrides({});
    }
    void theme(shell::TolviThemeKind kind)
    {
        shell::applyTheme(*qApp, shell::buildTheme(kind));
        ui->settle(30);
    }
    void shoot(const QString &name)
    {
        ui->settle(120);
        ASSERT_TRUE(ui->window.grab().save(out + u'/' + name + u".png"_s)) << name.toStdString();
    }
    void backToSettings()
    {
        while (ui->topDialog())
            ui->topDialog()->reject(), ui->settle();
        while (ui->router->canPop())
            ui->router->pop(), ui->settle();
    }

    QString out;
    QTemporaryDir home;
    data::PreferencesStore prefs{home.filePath(u"preferences.json"_s)};
    MemoryKeys store;
    testsupport::FakeProvider server;
    testsupport::FakeProvider anthropic;
    FakeClock clock;
    std::unique_ptr<ApiKeysCubit> keys;
    std::unique_ptr<AiCommandsRepository> commands;
    std::unique_ptr<data::WritingRulesRepository> rules;
    std::unique_ptr<ScreenWindow> ui;
    const std::pair<shell::TolviThemeKind, QString> themes[2] = {{shell::TolviThemeKind::Paper, u"paper"_s},
                                                                 {shell::TolviThemeKind::Dark, u"dark"_s}};
};

TEST_F(AiSettingsShots, Screens)
{
    // A key stored (OpenAI), a key gone from the keychain (Anthropic), and
    // no account for the rest.
    ASSERT_EQ(QCoro::waitFor(keys->save(ApiProvider::OpenAi, std::nullopt, u"sk-shots"_s)), std::nullopt);
    ASSERT_EQ(QCoro::waitFor(keys->save(ApiProvider::Anthropic, std::nullopt, u"sk-ant-shots"_s)), std::nullopt);
    store.keys.remove(u"anthropic"_s);
    QCoro::waitFor(keys->load());
    commands->save(aiCommand(u"summariseScene"), u"Write a short synopsis for {title}\nfrom its own text."_s);

    for (const auto &[kind, name] : themes) {
        theme(kind);
        ui->open(u"/settings/api-keys"_s);
        shoot(u"api-keys-"_s + name);

        QTest::mouseClick(ui->find<QWidget>(u"apiKeys.custom"_s), Qt::LeftButton);
        ui->settle(60);
        ui->click(u"apiKeys.save"_s);
        ASSERT_TRUE(test::waitUntil([&] {
            auto *error = ui->find<QLabel>(u"apiKeys.error"_s);
            return error && !error->text().isEmpty();
        }));
        shoot(u"api-keys-custom-error-"_s + name);
        backToSettings();

        ui->open(u"/settings/ai-commands"_s);
        shoot(u"ai-commands-"_s + name);
        QTest::mouseClick(ui->find<QWidget>(u"commands.summariseScene"_s), Qt::LeftButton);
        ui->settle(60);
        auto *field = ui->find<shell::SafeTextField>(u"commands.edit.text"_s);
        ASSERT_NE(field, nullptr);
        field->setText(u"Write a short synopsis from the scene's own text."_s);
        shoot(u"ai-command-edit-slot-error-"_s + name);
        field->setText(aiCommand(u"summariseScene").text());
        backToSettings();

        ui->open(u"/settings/writing-rules"_s);
        ASSERT_TRUE(test::waitUntil([&] { return ui->find<QWidget>(u"rules.common"_s) != nullptr; }));
        shoot(u"writing-rules-"_s + name);
        backToSettings();
    }
}

} // namespace
