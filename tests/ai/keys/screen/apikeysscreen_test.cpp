// The own-keys screen and its provider sheets offscreen, over the real keys
// holder on a throw-away keyring (keyring-session.sh), a real preferences
// file, and loopback servers standing in for OpenAI and a writer's own
// server. The keyring is locked only in the case run as a program of its own.

#include "../../../ai/settings/settingsfixture.h"
#include "../../../support/fakeprovider.h"
#include "../keyring.h"

#include "ai/apikeyscubit.h"
#include "data/printers.h"
#include "ai/secureapikeystore.h"
#include "ai/ui/apikeysscreen.h"
#include "common/preferences/preferencesstore.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/spinner.h"
#include "shell/ui/tolvitheme.h"

#include <QClipboard>
#include <QLineEdit>

using namespace aisettingstest;
using namespace tolvi::ai;
using namespace std::chrono_literals;
using testsupport::FakeProvider;
using testsupport::FakeReply;

namespace {

// Joins the JSON by hand, with a comma before each object but the first, so the ids "a" and "b"
// give two objects in "data" and an empty list gives an empty array. The ids go in unescaped: one
// holding a quote or a backslash would break the body. A delayMs above 0 holds the reply back,
// which the test of a waiting save needs.
FakeReply models(const QStringList &ids, int delayMs = 0)
{
    QByteArray body = R"({"object":"list","data":[)";
    for (qsizetype i = 0; i < ids.size(); ++i)
        body += (i ? "," : "") + QByteArray(R"({"id":")") + ids[i].toUtf8() + R"(","object":"model"})";
    body += "]}";
    FakeReply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = body;
    reply.delayMs = delayMs;
    return reply;
}

// Twelve chat models and three the list leaves out.
const QStringList openAiIds = {u"gpt-5"_s,        u"gpt-5-mini"_s,        u"gpt-4o"_s,       u"gpt-4o-mini"_s,
                               u"gpt-4.1"_s,      u"gpt-4.1-mini"_s,      u"gpt-4.1-nano"_s, u"o3"_s,
                               u"o4-mini"_s,      u"o1-mini"_s,           u"gpt-4-turbo"_s,  u"chatgpt-4o-latest"_s,
                               u"whisper-1"_s,    u"text-embedding-3-large"_s, u"dall-e-3"_s};

// The icon of a row tells its state: the key glyph without an account, the check glyph after a
// good save, the error glyph when the account's key is gone from the keychain.
const QChar keyGlyph(0xE73C);
const QChar checkGlyph(0xE86C);
const QChar errorGlyph(0xE000);

const QString missingLine = u"The key is missing from this device’s keychain. Add it again."_s;
const QString addressSentence = u"Enter the server’s address, like http://localhost:11434."_s;

// Each test gets its own preferences file, servers, cubit and window, but the keyring belongs to
// the session and outlives them. That is why its entries are cleared both before and after a test.
class ApiKeysScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing here as well covers a run that stopped before its TearDown: a key left behind
        // could give a row a state the test does not expect.
        for (const ApiProviderInfo &info : apiProviders)
            test::clearEntry(info.name.toString());
        data::PreferencesStore::Changes bases;
        for (const ApiProviderInfo &info : apiProviders) {
            // The own server has no default address to override; its address is typed into the
            // sheet.
            if (info.provider == ApiProvider::Custom)
                continue;
            // Points OpenAI at the loopback server and the other providers at port 1 of this
            // machine, so that a test does not talk to a real service. This has to be written
            // before the cubit is made and loaded below.
            bases.setString(ApiKeysCubit::defaultBasePrefix.toString() + info.name.toString(),
                            info.provider == ApiProvider::OpenAi ? openAi.base().toString() : u"http://127.0.0.1:1"_s);
        }
        prefs.write(bases);
        openAi.script("GET", "/v1/models", models(openAiIds));
        own.script("GET", "/v1/models", models({u"llama-4"_s}));
        // The second function builds a new transport on each call. Its 10 s lie below the 15 s
        // that the tests wait for a save.
        keys = std::make_unique<ApiKeysCubit>(
            store, prefs, [] { return ReasoningEffort::Medium; },
            [] { return std::make_shared<HttpPackageTransport>(10s); });
        // The load is awaited before the screen exists, so the first rows are built from a loaded
        // state.
        QCoro::waitFor(keys->load());
        // The builder dereferences keys when the route opens, so the cubit must be made before
        // open() is called.
        ui = std::make_unique<ScreenWindow>(ScreenWindow::Builders{
            {u"/settings/api-keys"_s, [this](const shell::RouteState &) { return new ApiKeysScreen(*keys); }}});
        ui->open(u"/settings/api-keys"_s);
    }
    void TearDown() override
    {
        // The window goes first because its screen was built on a reference to *keys. The entries
        // are cleared last, once the cubit is closed.
        ui.reset();
        keys->close();
        for (const ApiProviderInfo &info : apiProviders)
            test::clearEntry(info.name.toString());
    }

    shell::ListRow *row(const QString &provider) const
    {
        return ui->find<shell::ListRow>(u"apiKeys."_s + provider);
    }
    // Gives an empty string when the label is missing, so a comparison with a glyph fails in the
    // test instead of crashing it.
    QString icon(const QString &provider) const
    {
        auto *label = ui->find<QLabel>(u"apiKeys."_s + provider + u".icon"_s);
        return label ? label->text() : QString();
    }
    // Reads the colour the label's text is painted with from its palette. A missing label gives an
    // invalid QColor, which equals no theme colour.
    QColor iconColour(const QString &provider) const
    {
        auto *label = ui->find<QLabel>(u"apiKeys."_s + provider + u".icon"_s);
        return label ? label->palette().color(label->foregroundRole()) : QColor();
    }
    // The ASSERT ends this helper alone, not the test that called it; the failure is still
    // recorded.
    void openSheet(const QString &provider)
    {
        QTest::mouseClick(row(provider), Qt::LeftButton);
        ui->settle(60);
        ASSERT_NE(sheet(), nullptr);
    }
    // Null means that no dialog is open, which the tests take as the sign that a save or a removal
    // went through.
    shell::TolviDialog *sheet() const { return ui->topDialog(); }
    // Takes the part of the object name after "apiKeys.". Null means that the open sheet lacks the
    // field, as with "base" in OpenAI's sheet.
    shell::SafeTextField *field(const QString &name) const
    {
        return ui->find<shell::SafeTextField>(u"apiKeys."_s + name);
    }
    // Empty both without an error label and with a blank one, so save() can poll it whether or not
    // the sheet is open.
    QString error() const
    {
        auto *label = ui->find<QLabel>(u"apiKeys.error"_s);
        return label ? label->text() : QString();
    }
    // Saves and waits for the sheet to close or an error to show.
    void save()
    {
        ui->click(u"apiKeys.save"_s);
        // Success and failure both end the wait, and only 15 s without either fails here. The
        // caller has to check sheet() or error() to learn which one it was.
        ASSERT_TRUE(test::waitUntil([&] { return !sheet() || !error().isEmpty(); }, 15000));
        ui->settle();
    }
    // Collects the Authorization header of the requests in the server's order, with the "Bearer "
    // prefix still on, so tests compare the whole header.
    QByteArrayList keysSeen(const FakeProvider &server) const
    {
        QByteArrayList seen;
        for (const auto &r : server.requests())
            seen.append(r.header("Authorization"));
        return seen;
    }

    // The order of these members matters: prefs takes its path from home, and members are
    // destroyed in reverse, so the window and the cubit go before the servers, the store and the
    // folder.
    QTemporaryDir home;
    data::PreferencesStore prefs{home.filePath(u"preferences.json"_s)};
    SecureApiKeyStore store;
    FakeProvider openAi;
    FakeProvider own;
    std::unique_ptr<ApiKeysCubit> keys;
    std::unique_ptr<ScreenWindow> ui;
};

// The expected pairs are matched to apiProviders by index, so the two lists must keep the same
// order. The growing y positions then prove that the screen shows that order too.
TEST_F(ApiKeysScreenTest, WithoutAccountsEveryProviderShowsItsDescriptionInOrder)
{
    ASSERT_EQ(ui->router->topPage()->objectName(), u"apiKeys.screen"_s);
    EXPECT_EQ(ui->find<QLabel>(u"apiKeys.title"_s)->text(), u"Your own API keys"_s);
    EXPECT_TRUE(ui->find<QLabel>(u"apiKeys.intro"_s)
                    ->text()
                    .endsWith(u"Keys stay in this device’s keychain and go only to the provider they belong to."_s));
    const QList<std::pair<QString, QString>> expected = {
        {u"Anthropic"_s, u"Claude: Opus, Sonnet, Haiku"_s},
        {u"OpenAI"_s, u"GPT models"_s},
        {u"Google Gemini"_s, u"Gemini models, from Google AI Studio"_s},
        {u"DeepSeek"_s, u"DeepSeek models"_s},
        {u"OpenRouter"_s, u"One key for hundreds of models"_s},
        {u"Other (OpenAI-compatible)"_s, u"LM Studio, Ollama, llama.cpp or a company gateway"_s},
    };
    // Starts at -1 so that a first row at y 0 would still pass.
    int lastY = -1;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QString name = apiProviders[i].name.toString();
        SCOPED_TRACE(name.toStdString());
        shell::ListRow *r = row(name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->title(), expected[i].first);
        EXPECT_EQ(r->subtitle(), expected[i].second);
        EXPECT_EQ(icon(name), QString(keyGlyph));
        EXPECT_NE(ui->find<QLabel>(u"apiKeys."_s + name + u".chevron"_s), nullptr);
        // Measured in the window, since a row's own y counts from its parent and could not be
        // compared across groups.
        const int y = r->mapTo(&ui->window, QPoint()).y();
        EXPECT_GT(y, lastY);
        lastY = y;
    }
}

// Takes one account through its life: added, checked again, its key lost, added anew, removed.
// Each stage starts from the state the one before it left, so the steps cannot be reordered.
TEST_F(ApiKeysScreenTest, SavingAKeyChecksItShowsTheModelsAndNeverShowsTheKeyAgain)
{
    openSheet(u"openai"_s);
    EXPECT_EQ(ui->find<QLabel>(u"apiKeys.heading"_s)->text(), u"OpenAI"_s);
    EXPECT_EQ(ui->find<QLabel>(u"apiKeys.keyPage"_s)->text(), u"Make a key at "_s + keyPage(ApiProvider::OpenAi).toString());
    EXPECT_EQ(ui->button(u"apiKeys.remove"_s), nullptr) << "no account yet";
    EXPECT_EQ(ui->button(u"apiKeys.save"_s)->text(), u"Add key"_s);
    EXPECT_EQ(field(u"key"_s)->label()->text(), u"API key"_s);
    EXPECT_EQ(field(u"key"_s)->lineEdit()->placeholderText(), u"Paste your key"_s);
    EXPECT_EQ(field(u"key"_s)->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field(u"base"_s), nullptr);

    ui->click(u"apiKeys.copyLink"_s);
    EXPECT_EQ(ui->button(u"apiKeys.copyLink"_s)->toolTip(), u"Copy the link"_s);
    // The link copied must be the same address that the sheet's text shows.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), keyPage(ApiProvider::OpenAi).toString());

    // A pasted key with a line feed and blanks about it goes trimmed.
    field(u"key"_s)->setText(u"\n  sk-tolvi-screen-1 \n"_s);
    save();
    EXPECT_EQ(sheet(), nullptr);
    // Comparing the whole list proves both the trimmed key and that the save sent exactly one
    // request.
    EXPECT_EQ(keysSeen(openAi), QByteArrayList{"Bearer sk-tolvi-screen-1"});
    EXPECT_EQ(test::lookupKey(u"openai"_s), u"sk-tolvi-screen-1"_s);
    EXPECT_EQ(icon(u"openai"_s), QString(checkGlyph));
    EXPECT_EQ(iconColour(u"openai"_s), shell::tolviColor(shell::TolviThemeX::colors().success));
    // The server lists 15 ids; the speech, embedding and image models at the end are left out,
    // which leaves 12.
    EXPECT_EQ(row(u"openai"_s)->subtitle(), u"12 models"_s);

    // The sheet again: empty, with the stored key's hint; an empty field
    // checks the stored key.
    openSheet(u"openai"_s);
    EXPECT_EQ(field(u"key"_s)->text(), QString());
    // displayText() is what the field shows after masking, so this also covers a key that would
    // appear in the clear.
    EXPECT_FALSE(field(u"key"_s)->displayText().contains(u"sk-"_s));
    EXPECT_EQ(field(u"key"_s)->lineEdit()->placeholderText(), u"Saved. Paste a new one to replace it."_s);
    EXPECT_EQ(ui->button(u"apiKeys.save"_s)->text(), u"Check and save"_s);
    EXPECT_NE(ui->button(u"apiKeys.remove"_s), nullptr);
    // A list of one model makes the second check visible: the row goes from "12 models" to "1
    // model", which tests the singular as well.
    openAi.replace("GET", "/v1/models", models({u"gpt-5"_s}));
    save();
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(keysSeen(openAi).last(), "Bearer sk-tolvi-screen-1");
    EXPECT_EQ(row(u"openai"_s)->subtitle(), u"1 model"_s);

    // Its key gone from the keychain, the account shows it after a reload.
    test::clearEntry(u"openai"_s);
    QCoro::waitFor(keys->load());
    // The screen is not opened again: its row has to follow the cubit's new state by itself.
    ui->settle();
    EXPECT_EQ(icon(u"openai"_s), QString(errorGlyph));
    EXPECT_EQ(iconColour(u"openai"_s), shell::tolviColor(shell::TolviThemeX::colors().accent));
    EXPECT_EQ(row(u"openai"_s)->subtitle(), missingLine);
    openSheet(u"openai"_s);
    // With its key missing, the account's sheet asks for a key as for a new one, not with "Check
    // and save".
    EXPECT_EQ(ui->button(u"apiKeys.save"_s)->text(), u"Add key"_s);
    EXPECT_EQ(field(u"key"_s)->lineEdit()->placeholderText(), u"Paste your key"_s);

    // Enter in the key field saves; a key of 10,000 characters is checked whole.
    const QString longKey = u"sk-"_s + QString(9997, u'k');
    field(u"key"_s)->setText(longKey);
    ui->key(field(u"key"_s)->lineEdit(), Qt::Key_Return);
    // Waits for the sheet to close and nothing else, so an error shown in it would run into the 15
    // s limit and fail.
    ASSERT_TRUE(test::waitUntil([&] { return !sheet(); }, 15000));
    EXPECT_EQ(keysSeen(openAi).last(), "Bearer " + longKey.toUtf8());
    ui->settle();
    EXPECT_EQ(icon(u"openai"_s), QString(checkGlyph));

    // "Remove" brings back the description.
    openSheet(u"openai"_s);
    ui->click(u"apiKeys.remove"_s);
    ASSERT_TRUE(test::waitUntil([&] { return !sheet(); }, 15000));
    ui->settle();
    EXPECT_EQ(row(u"openai"_s)->subtitle(), u"GPT models"_s);
    EXPECT_EQ(icon(u"openai"_s), QString(keyGlyph));
    // Removing must delete the keychain entry too, not just the account on the screen.
    EXPECT_EQ(test::lookupKey(u"openai"_s), QString());
}

TEST_F(ApiKeysScreenTest, AnOwnServerNeedsAnAddressReadLeniently)
{
    openSheet(u"custom"_s);
    EXPECT_EQ(field(u"key"_s)->label()->text(), u"API key (optional)"_s);
    EXPECT_EQ(field(u"base"_s)->lineEdit()->placeholderText(), u"http://localhost:11434"_s);
    EXPECT_NE(field(u"model"_s), nullptr);

    struct Case
    {
        QString typed;
        QString sentence;
    };
    // An empty address, one of blanks and one whose IPv6 bracket is never closed all get the same
    // sentence.
    for (const Case &c : {Case{u""_s, addressSentence}, Case{u"   "_s, addressSentence},
                          Case{u"http://[::1"_s, addressSentence}}) {
        SCOPED_TRACE(c.typed.toStdString());
        field(u"base"_s)->setText(c.typed);
        save();
        ASSERT_NE(sheet(), nullptr);
        EXPECT_EQ(error(), c.sentence);
        EXPECT_EQ(field(u"base"_s)->text(), c.typed) << "what the writer typed stays";
        // The button must work again after a refusal, or the writer could not correct the address.
        EXPECT_TRUE(ui->button(u"apiKeys.save"_s)->isEnabled());
    }
    EXPECT_TRUE(own.requests().isEmpty()) << "nothing was sent";

    // "localhost:<port>" is an http address.
    field(u"base"_s)->setText(u"localhost:"_s + QString::number(own.base().port()));
    field(u"model"_s)->setText(u"llama-4"_s);
    save();
    EXPECT_EQ(sheet(), nullptr);
    ASSERT_EQ(own.requests().size(), 1);
    ASSERT_NE(keys->state().account(ApiProvider::Custom), nullptr);
    EXPECT_EQ(keys->state().account(ApiProvider::Custom)->base,
              QUrl(u"http://localhost:"_s + QString::number(own.base().port())));
    // Once saved, the row is titled with the server's host and port in place of the general name.
    EXPECT_EQ(row(u"custom"_s)->title(), u"localhost:"_s + QString::number(own.base().port()));
    EXPECT_EQ(icon(u"custom"_s), QString(checkGlyph));

    openSheet(u"custom"_s);
    // The field shows the completed address with its scheme, not the text as it was typed.
    EXPECT_EQ(field(u"base"_s)->text(), u"http://localhost:"_s + QString::number(own.base().port()))
        << "the address starts as stored";
}

// The first save gives an account with 12 models, the second meets a slow reply. The gap between
// them is where the disabled buttons, the spinner and the old row can be seen.
TEST_F(ApiKeysScreenTest, AWaitingSaveDisablesBothButtonsAndFinishesAfterTheSheetCloses)
{
    openSheet(u"openai"_s);
    field(u"key"_s)->setText(u"sk-tolvi-first"_s);
    save();
    // The 1500 ms must outlast the checks up to the closed sheet, or the save would finish before
    // they ran.
    openAi.replace("GET", "/v1/models", models({u"gpt-5"_s}, 1500));

    openSheet(u"openai"_s);
    field(u"key"_s)->setText(u"sk-tolvi-second"_s);
    // Clicks directly instead of calling save(), which would wait until the save was over.
    ui->click(u"apiKeys.save"_s);
    QAbstractButton *saveButton = ui->find<QAbstractButton>(u"apiKeys.save"_s);
    QAbstractButton *removeButton = ui->find<QAbstractButton>(u"apiKeys.remove"_s);
    ASSERT_NE(saveButton, nullptr);
    ASSERT_NE(removeButton, nullptr);
    EXPECT_FALSE(saveButton->isEnabled());
    EXPECT_FALSE(removeButton->isEnabled());
    EXPECT_NE(ui->find<shell::Spinner>(u"apiKeys.progress"_s), nullptr);
    ui->key(field(u"key"_s)->lineEdit(), Qt::Key_Return);
    // One request from the first save and one from the waiting one; a third would mean that Enter
    // got through.
    EXPECT_EQ(openAi.requests().size(), 2) << "Enter does not save again while busy";

    // Escape closes the sheet as a click outside does; the save goes on.
    ui->key(field(u"key"_s)->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(sheet(), nullptr);
    // The reply is still held back, so the row keeps the result of the first save.
    EXPECT_EQ(row(u"openai"_s)->subtitle(), u"12 models"_s);
    // The row is looked up anew on each poll, so the wait holds no pointer to a row that a rebuild
    // might replace.
    ASSERT_TRUE(test::waitUntil([&] { return row(u"openai"_s) && row(u"openai"_s)->subtitle() == u"1 model"_s; },
                                15000));
    EXPECT_EQ(test::lookupKey(u"openai"_s), u"sk-tolvi-second"_s);
}

TEST_F(ApiKeysScreenTest, TabGoesThroughTheSheetInItsVisualOrder)
{
    // Notes the focused control, presses Tab and goes on, once per name. The lists end with the
    // name they begin with, which proves that Tab wraps round inside the sheet.
    const auto chain = [&](const QStringList &names) {
        QStringList seen;
        QWidget *start = QApplication::focusWidget();
        for (int i = 0; i < names.size(); ++i) {
            QWidget *focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            QString name = focus->objectName();
            // Focus may sit on an inner widget without a name, so the nearest named ancestor
            // stands for it.
            for (QWidget *w = focus; w && name.isEmpty(); w = w->parentWidget())
                name = w->objectName();
            // A text field's focus lies on the line edit inside it; the name of the field wins
            // over a name the line edit may have.
            if (auto *f = qobject_cast<shell::SafeTextField *>(focus->parentWidget()))
                name = f->objectName();
            seen.append(name);
            QTest::keyClick(focus, Qt::Key_Tab);
            ui->settle();
        }
        EXPECT_EQ(seen, names);
        EXPECT_NE(start, nullptr);
    };
    openSheet(u"openai"_s);
    // An account has to exist first, since "Remove" is missing from the sheet without one. The own
    // server's chain below has no such stop for that reason.
    field(u"key"_s)->setText(u"sk-tolvi-tab"_s);
    save();
    openSheet(u"openai"_s);
    ui->button(u"apiKeys.copyLink"_s)->setFocus();
    chain({u"apiKeys.copyLink"_s, u"apiKeys.key"_s, u"apiKeys.remove"_s, u"apiKeys.save"_s, u"apiKeys.copyLink"_s});
    ui->key(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(sheet(), nullptr);

    openSheet(u"custom"_s);
    field(u"base"_s)->lineEdit()->setFocus();
    chain({u"apiKeys.base"_s, u"apiKeys.key"_s, u"apiKeys.model"_s, u"apiKeys.save"_s, u"apiKeys.base"_s});
}

// Run as a program of its own: the keyring locks for good here.
TEST_F(ApiKeysScreenTest, LockedKeyringSaysSoInTheOpenSheet)
{
    openSheet(u"openai"_s);
    // This save runs while the keyring is still open, so that there is an account which the later
    // failures must leave alone.
    field(u"key"_s)->setText(u"sk-tolvi-locked"_s);
    save();
    ASSERT_EQ(sheet(), nullptr);

    // The sheet is opened before the lock, so the failure has to appear in a sheet that is already
    // showing.
    openSheet(u"openai"_s);
    QProcess lock;
    // With --print-reply, dbus-send waits for the answer, so the collection has been asked to lock
    // before the test goes on, and an error reply gives an exit code other than 0.
    lock.start(u"dbus-send"_s, {u"--session"_s, u"--print-reply"_s, u"--dest=org.freedesktop.secrets"_s,
                                u"/org/freedesktop/secrets"_s, u"org.freedesktop.Secret.Service.Lock"_s,
                                u"array:objpath:/org/freedesktop/secrets/collection/login"_s});
    ASSERT_TRUE(lock.waitForFinished(10000));
    ASSERT_EQ(lock.exitCode(), 0) << lock.readAllStandardError().toStdString();

    field(u"key"_s)->setText(u"sk-tolvi-after"_s);
    save();
    ASSERT_NE(sheet(), nullptr);
    // Just the start is compared, because the text in the brackets gives the cause and may differ
    // between systems.
    EXPECT_TRUE(error().startsWith(u"Tolvi could not store the key in this computer’s keychain ("_s)) << error().toStdString();
    EXPECT_EQ(field(u"key"_s)->text(), u"sk-tolvi-after"_s);

    ui->click(u"apiKeys.remove"_s);
    // The error of the failed save may still be showing, so the wait looks for the sentence about
    // removing, not for just any error.
    ASSERT_TRUE(test::waitUntil([&] { return error().startsWith(u"Tolvi could not remove"_s); }, 15000))
        << error().toStdString();
    EXPECT_NE(sheet(), nullptr) << "the sheet stays to say why";
    ui->key(field(u"key"_s)->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(icon(u"openai"_s), QString(checkGlyph)) << "the account stays as it was";
}

} // namespace
