/*
 * Checks the settings screen from the outside: which rows show in each AI mode, what their titles
 * and subtitles say, and what each control writes to the preferences file. A test usually sets
 * state on the cubit, opens the screen, works a control, and then compares the widgets with jq's
 * view of the file. Changing the cubit or the keys while the screen is open tests the other
 * direction, that the rows follow. Further tests cover the disclosure dialog, the model picker,
 * the ad privacy row and a save that fails.
 */
#include "settingsfixture.h"

#include "ai/values/approster.h"
#include "shell/adsservice.h"
#include "shell/privacypage.h"
#include "shell/settingstexts.h"
#include "shell/ui/modelpicker.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/segmentedbutton.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/settingsscreen.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolviswitch.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

using namespace Qt::StringLiterals;
using namespace tolvi;
using namespace tolvi::shell;
using tolvi::test::account;
using tolvi::test::ownModel;
using tolvi::test::waitUntil;

namespace {

// An ads service that has no banner but reports that privacy options are required, which is the
// answer that brings up the ad privacy row. It counts the calls to show them.
class AnsweringAds : public AdsService
{
public:
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<std::optional<LoadedBanner>> loadBanner(double) override { co_return std::nullopt; }
    QCoro::Task<bool> privacyOptionsRequired() override { co_return true; }
    QCoro::Task<void> showPrivacyOptions() override
    {
        ++shown;
        co_return;
    }
    int shown = 0;
};

class SettingsScreenTest : public tolvi::test::ScreenTest
{
public:
    // The screen is built inside open(), so settings and keys changed before this call are what it
    // starts from. A null `ads` means the screen gets no ads service.
    void openScreen(AdsService *ads = nullptr)
    {
        open(u"/settings"_s, [this, ads] { return new SettingsScreen(settings, keys, session, ads); });
    }
    ListRow *row(const QString &name) const { return key<ListRow>(name); }
    // This and text() use the found widget without a check, so the name must exist in the window.
    QString subtitle(const QString &name) const { return row(name)->subtitle(); }
    QString text(const QString &name) const { return key<QLabel>(name)->text(); }
    // False both for a hidden widget and for one that does not exist. A test that must tell these
    // apart checks key() as well.
    bool shown(const QString &name) const
    {
        QWidget *w = key(name);
        return w && w->isVisibleTo(&window);
    }
    // Null whenever the disclosure is not open, which is how tests see that it has closed.
    QWidget *dialog() const { return key(u"settings.aiDisclosure"_s); }
    ModelPicker *picker() const { return key<ModelPicker>(u"modelPicker.sheet"_s); }
    // Waits until the picker is visible, since callers go on to read its rows and geometry.
    void openPicker(const QString &rowKey)
    {
        click(rowKey);
        ASSERT_TRUE(waitUntil([&] { return picker() && picker()->isVisible(); }));
    }
    // Lists the rows left after the current search, in order and without the group headings.
    QStringList shownTitles() const
    {
        QStringList titles;
        for (ModelChoiceRow *r : picker()->shownRows())
            titles << r->title();
        return titles;
    }
};

TEST_F(SettingsScreenTest, AiOffShowsTheOffCardAndNoAiRows)
{
    openScreen();
    EXPECT_EQ(text(u"settings.ai.title"_s), u"AI · off"_s);
    auto *modes = key<SegmentedButton>(u"settings.aiMode"_s);
    ASSERT_EQ(modes->count(), 3);
    EXPECT_EQ(modes->segment(0)->text(), u"No AI"_s);
    EXPECT_EQ(modes->segment(1)->text(), u"AI editing"_s);
    EXPECT_EQ(modes->segment(2)->text(), u"Full AI"_s);
    EXPECT_EQ(modes->selected(), 0);
    EXPECT_EQ(text(u"settings.ai.description"_s), u"Every AI feature is hidden. Nothing leaves your device."_s);
    // The names cover rows from every AI part of the screen, and shown() accepts either way of
    // keeping them off it.
    for (const char *name : {"settings.model", "settings.fuzzerModel", "settings.apiKeys", "settings.replyLength",
                             "settings.humanising", "settings.aiCommands", "settings.warn", "settings.cap",
                             "settings.aiMarks"})
        EXPECT_FALSE(shown(QString::fromUtf8(name))) << name;
    // Dictation is not one of the AI rows, so it stays on the screen with AI off.
    EXPECT_EQ(row(u"settings.dictation"_s)->title(), u"Dictation · off"_s);
    EXPECT_EQ(text(u"settings.scope"_s), u"For every project on this device."_s);
}

TEST_F(SettingsScreenTest, TurningAiOnAsksFirstAndOnlyFromOff)
{
    openScreen();
    // "Not now" and Escape both leave AI off.
    click(u"settings.aiMode.editing"_s);
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    // The selection stays on "No AI" while the question is open, so the control does not claim a
    // choice that is not yet confirmed.
    EXPECT_EQ(key<SegmentedButton>(u"settings.aiMode"_s)->selected(), 0);
    click(u"settings.aiDisclosure.notNow"_s);
    ASSERT_TRUE(waitUntil([&] { return !dialog(); }));
    EXPECT_EQ(settings.state().aiMode, ai::AiMode::Off);

    click(u"settings.aiMode.full"_s);
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    // The key goes to the dialog itself, as a second way of declining besides the button.
    QTest::keyClick(dialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !dialog(); }));
    EXPECT_EQ(settings.state().aiMode, ai::AiMode::Off);
    EXPECT_FALSE(shown(u"settings.model"_s));

    click(u"settings.aiMode.editing"_s);
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->isVisible(); }));
    EXPECT_TRUE(key<QLabel>(u"settings.aiDisclosure.text"_s)->text().contains(u"Documents you mark \"Keep out of AI\" are never sent."_s));
    click(u"settings.aiDisclosure.turnOn"_s);
    ASSERT_TRUE(waitUntil([&] { return settings.state().aiMode == ai::AiMode::Editing; }));
    // Memory was checked above; this shows that the confirmed mode also reached the file.
    EXPECT_EQ(jq(u".aiMode"_s), u"\"editing\""_s);
    EXPECT_EQ(text(u"settings.ai.title"_s), u"AI · on"_s);
    EXPECT_TRUE(shown(u"settings.model"_s));

    // Editing to full, and back to off, ask nothing.
    click(u"settings.aiMode.full"_s);
    // Gives a dialog the chance to appear, so that finding none afterwards means something.
    tolvi::test::settleEvents();
    EXPECT_FALSE(dialog());
    EXPECT_EQ(jq(u".aiMode"_s), u"\"full\""_s);
    click(u"settings.aiMode.off"_s);
    tolvi::test::settleEvents();
    EXPECT_FALSE(dialog());
    EXPECT_EQ(jq(u".aiMode"_s), u"\"off\""_s);
}

TEST_F(SettingsScreenTest, ModelRowsShowTheRosterFirstAndNoFuzzer)
{
    // Setting the mode on the cubit bypasses the disclosure, which belongs to the screen's own
    // control.
    settings.setAiMode(ai::AiMode::Full);
    openScreen();
    EXPECT_EQ(subtitle(u"settings.model"_s), u"Claude Sonnet 5.5"_s);
    EXPECT_EQ(subtitle(u"settings.fuzzerModel"_s), u"None"_s);
    EXPECT_EQ(subtitle(u"settings.apiKeys"_s),
              u"Pay Anthropic, OpenAI, Google, DeepSeek or OpenRouter directly, usually for less"_s);

    // A stored id that names no model shows the first model.
    settings.setAiModel(u"retired-model"_s);
    // The fallback is only in what is shown: a valid id set next takes effect at once.
    EXPECT_EQ(subtitle(u"settings.model"_s), u"Claude Sonnet 5.5"_s);
    settings.setAiModel(u"haiku-5.5"_s);
    EXPECT_EQ(subtitle(u"settings.model"_s), u"Claude Haiku 5.5"_s);

    // Own-key models name their account; the keys follow the accounts.
    keys.set({account(ai::ApiProvider::Anthropic, {ownModel(ai::ApiProvider::Anthropic, u"claude-x"_s, u"Claude X"_s)}),
              account(ai::ApiProvider::Custom, {ownModel(ai::ApiProvider::Custom, u"llama:7b"_s, std::nullopt, false, false)},
                      QUrl(u"http://127.0.0.1:8080/v1"_s))});
    // A custom account has no provider name to show, so the host and port of its base URL stand
    // in, without the scheme or the "/v1" path.
    EXPECT_EQ(subtitle(u"settings.apiKeys"_s), u"Anthropic, 127.0.0.1:8080"_s);
    settings.setAiModel(u"anthropic:claude-x"_s);
    EXPECT_EQ(subtitle(u"settings.model"_s), u"Claude X · your Anthropic key"_s);
    // The model's own id contains a colon, so only the first one separates the provider:
    // "custom:llama:7b" is model "llama:7b" of the custom account. That model has no name, so its
    // id is shown.
    settings.setAiFuzzerModel(u"custom:llama:7b"_s);
    EXPECT_EQ(subtitle(u"settings.fuzzerModel"_s), u"llama:7b · your 127.0.0.1:8080 key"_s);
}

TEST_F(SettingsScreenTest, ThinkingOnlyForReasoningModels)
{
    settings.setAiMode(ai::AiMode::Editing);
    // The last argument marks the model as a reasoning one, which is what the thinking row depends
    // on.
    keys.set({account(ai::ApiProvider::OpenAi, {ownModel(ai::ApiProvider::OpenAi, u"o9"_s, u"O9"_s, true)})});
    openScreen();
    // No model is chosen yet, so the first roster model applies, and it does not reason.
    EXPECT_FALSE(shown(u"settings.thinking"_s));
    EXPECT_FALSE(subtitle(u"settings.replyLength"_s).contains(u"thinking"_s));

    settings.setAiModel(u"openai:o9"_s);
    EXPECT_TRUE(shown(u"settings.thinking"_s));
    EXPECT_TRUE(subtitle(u"settings.replyLength"_s).contains(u", plus room for thinking. "_s));
    auto *effort = key<QComboBox>(u"settings.thinking.choice"_s);
    ASSERT_EQ(effort->count(), 4);
    EXPECT_EQ(effort->itemText(0), u"Off"_s);
    // An untouched preference selects the entry after "Off", so thinking is on by default for a
    // model that supports it.
    EXPECT_EQ(effort->currentIndex(), 1);
    effort->setCurrentIndex(3);
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the test
    // emits it by hand to act as the user.
    Q_EMIT effort->activated(3);
    EXPECT_EQ(jq(u".aiReasoning"_s), u"\"high\""_s);
}

// Walks every reply length against a plain model and, for a reasoning model, every effort as well.
// The expected number comes from tokensFor, so the row must agree with that function in each
// combination.
TEST_F(SettingsScreenTest, LongestReplyFollowsTokensFor)
{
    settings.setAiMode(ai::AiMode::Full);
    const ai::ModelInfo reasoning = ownModel(ai::ApiProvider::Anthropic, u"deep"_s, u"Deep"_s, true);
    keys.set({account(ai::ApiProvider::Anthropic, {reasoning})});
    openScreen();
    const ai::ModelInfo roster = ai::appRoster().first();
    auto *lengths = key<QComboBox>(u"settings.replyLength.choice"_s);
    ASSERT_EQ(lengths->count(), 4);
    EXPECT_EQ(lengths->itemText(2), u"Very long"_s);
    for (const ai::AiReplyLengthInfo &length : ai::aiReplyLengths) {
        SCOPED_TRACE(length.label);
        // The enum value is used as the index, so the combo box must list the lengths in enum
        // order.
        lengths->setCurrentIndex(int(length.length));
        Q_EMIT lengths->activated(int(length.length));
        // The file holds the length's name, while the combo box shows its label.
        EXPECT_EQ(jq(u".aiReplyLength"_s), u"\""_s + length.name.toString() + u'"');
        // Back to the plain model on each round, because the inner part below leaves the reasoning
        // model chosen.
        settings.setAiModel(roster.id);
        EXPECT_EQ(subtitle(u"settings.replyLength"_s),
                  u"Up to "_s + QString::number(ai::tokensFor(length.length, roster, settings.state().aiReasoning))
                      + u" tokens of answer. Scene drafts and outlines need Long or more; your cost cap still stops "
                        "each request."_s);
        settings.setAiModel(reasoning.id);
        for (const ai::ReasoningEffortInfo &effort : ai::reasoningEfforts) {
            SCOPED_TRACE(effort.label);
            // Set directly on the cubit, so the subtitle must follow a changed effort without the
            // thinking control being touched.
            settings.setAiReasoning(effort.effort);
            EXPECT_TRUE(subtitle(u"settings.replyLength"_s)
                            .startsWith(u"Up to "_s + QString::number(ai::tokensFor(length.length, reasoning, effort.effort))
                                        + u" tokens of answer, plus room for thinking."_s));
        }
    }
    // The last length of the table is still chosen here. The literal number pins the result
    // itself, which the comparisons with tokensFor above cannot do.
    settings.setAiModel(roster.id);
    EXPECT_TRUE(subtitle(u"settings.replyLength"_s).startsWith(u"Up to 128000 tokens of answer."_s));
}

TEST_F(SettingsScreenTest, CostSlidersRoundAndKeepTheWarningUnderTheCap)
{
    settings.setAiMode(ai::AiMode::Full);
    openScreen();
    EXPECT_EQ(text(u"settings.warn.title"_s), u"Warn above US$0.25"_s);
    EXPECT_EQ(text(u"settings.cap.title"_s), u"Stop each request at US$1.00"_s);
    auto *cap = key<QSlider>(u"settings.cap.slider"_s);
    auto *warn = key<QSlider>(u"settings.warn.slider"_s);
    // The cap moves in steps of 0.05 starting at 0.05, so position 0 is 0.05, position 1 is 0.10
    // and position 99 is 5.00.
    EXPECT_EQ(cap->maximum() - cap->minimum(), 99);
    // The warning starts at zero, so its position times 0.05 is the amount: 5 is 0.25, and 20 is
    // the cap of 1.00.
    EXPECT_EQ(warn->maximum(), 20);
    EXPECT_EQ(warn->value(), 5);

    cap->setValue(1); // 0.10
    // Lowering the cap to 0.10 pulls the warning down from 0.25 with it, and both values are
    // stored.
    EXPECT_EQ(jq(u"[.aiCapUsd, .aiWarnUsd]"_s), u"[0.1,0.1]"_s);
    EXPECT_EQ(text(u"settings.warn.title"_s), u"Warn above US$0.10"_s);
    // The warning's range is the cap divided by the step: 0.10 / 0.05 gives 2.
    EXPECT_EQ(warn->maximum(), 2);

    cap->setValue(0); // 0.05: the warning slider has one step
    EXPECT_EQ(warn->maximum(), 1);
    EXPECT_EQ(jq(u"[.aiCapUsd, .aiWarnUsd]"_s), u"[0.05,0.05]"_s);
    // The warning may go down to zero, although the cap cannot go below 0.05.
    warn->setValue(0);
    EXPECT_EQ(jq(u".aiWarnUsd"_s), u"0"_s);

    // Raising the cap leaves the warning; the warning moves in steps of 0.05.
    cap->setValue(39); // 2.00
    EXPECT_EQ(jq(u"[.aiCapUsd, .aiWarnUsd]"_s), u"[2,0]"_s);
    // 2.00 / 0.05 gives 40 steps. The range grows again while the value stays at zero.
    EXPECT_EQ(warn->maximum(), 40);
    warn->setValue(7);
    // In floating point 7 * 0.05 is slightly more than 0.35, and jq would show the extra digits,
    // so the amount has to be rounded before it is stored.
    EXPECT_EQ(jq(u".aiWarnUsd"_s), u"0.35"_s);
    EXPECT_EQ(text(u"settings.cap.title"_s), u"Stop each request at US$2.00"_s);
}

TEST_F(SettingsScreenTest, WritingRowsTextSizeAndThemes)
{
    // 1.25 lies between two slider steps. The title must still show the stored value, not the
    // nearest step.
    settings.setFontScale(1.25);
    openScreen();
    EXPECT_EQ(text(u"settings.textSize.title"_s), u"Text size · 125%"_s);
    auto *size = key<QSlider>(u"settings.textSize.slider"_s);
    // The steps are 0.1 wide and start at 0.8: position 3 is 0.8 + 0.3 = 1.1, and position 12 is
    // 2.0.
    EXPECT_EQ(size->maximum() - size->minimum(), 12);
    // Copied before the size changes, for the comparison further down.
    const QFont titleBefore = row(u"settings.speakerColours"_s)->findChild<QLabel *>(u"settings.speakerColours.title"_s)->font();
    size->setValue(12);
    EXPECT_EQ(jq(u".fontScale"_s), u"2"_s);
    size->setValue(3);
    EXPECT_EQ(jq(u".fontScale"_s), u"1.1"_s);
    EXPECT_EQ(text(u"settings.textSize.title"_s), u"Text size · 110%"_s);
    // The editor's text size, not the screen's.
    EXPECT_EQ(row(u"settings.speakerColours"_s)->findChild<QLabel *>(u"settings.speakerColours.title"_s)->font(),
              titleBefore);

    QStringList chips;
    for (ChoiceChip *chip : key(u"settings.screen"_s)->findChildren<ChoiceChip *>())
        if (chip->objectName().startsWith(u"settings.theme."_s))
            chips << chip->text();
    EXPECT_EQ(chips, (QStringList{u"Paper"_s, u"Light"_s, u"Dark"_s, u"Sepia"_s}));
    EXPECT_TRUE(key<ChoiceChip>(u"settings.theme.paper"_s)->isChecked());

    // The root repaints the window when the theme changes; here as there.
    Subscription repaint = settings.listen([this](const data::AppSettings &s) {
        applyTheme(*qApp, buildTheme(s.theme));
        window.update();
    });
    click(u"settings.theme.dark"_s);
    EXPECT_EQ(jq(u".theme"_s), u"\"dark\""_s);
    EXPECT_TRUE(key<ChoiceChip>(u"settings.theme.dark"_s)->isChecked());
    EXPECT_FALSE(key<ChoiceChip>(u"settings.theme.paper"_s)->isChecked());
    // Leaves time for the restyle and repaint before the page is grabbed.
    QTest::qWait(30);
    const QColor dark = tolviColor(buildTheme(TolviThemeKind::Dark).colors.background);
    QWidget *page = key(u"settings.screen"_s);
    const QImage shot = page->grab().toImage();
    // Samples a point 4 pixels in from the lower left corner, so it tests the background really
    // painted and not just the stored theme.
    EXPECT_EQ(shot.pixelColor(4, shot.height() - 4).rgb(), dark.rgb());
    // The theme is applied to the whole application, so it is put back for the tests that run
    // after this one.
    applyTheme(*qApp, buildTheme(TolviThemeKind::Paper));

    click(u"settings.mindMap.bubbles"_s);
    EXPECT_EQ(jq(u".mindMapView"_s), u"\"bubbles\""_s);
    click(u"settings.mindMap.automatic"_s);
    // Automatic is stored as the absence of the key. Asking has() tells this from a key stored
    // with null.
    EXPECT_EQ(jq(u"has(\"mindMapView\")"_s), u"false"_s);
}

TEST_F(SettingsScreenTest, SwitchRowsStoreAtOnce)
{
    openScreen();
    click(u"settings.dictation"_s);
    EXPECT_EQ(jq(u".voiceOn"_s), u"true"_s);
    EXPECT_EQ(row(u"settings.dictation"_s)->title(), u"Dictation · on"_s);
    // Here the switch itself is clicked, while dictation was clicked on its row: both ways have to
    // change the setting.
    QTest::mouseClick(row(u"settings.planTab"_s)->toggle(), Qt::LeftButton);
    EXPECT_EQ(jq(u".planTabVisible"_s), u"false"_s);
    settings.setAiMode(ai::AiMode::Full);
    EXPECT_TRUE(shown(u"settings.writingRules"_s));
    // Humanising starts on, so this click turns it off, and the writing rules row that depends on
    // it goes away.
    click(u"settings.humanising"_s);
    EXPECT_EQ(jq(u".aiHumanising"_s), u"false"_s);
    EXPECT_FALSE(shown(u"settings.writingRules"_s));
}

TEST_F(SettingsScreenTest, PrivacyRowOpensAboutAndRowsPushTheirPages)
{
    settings.setAiMode(ai::AiMode::Full);
    openScreen();
    EXPECT_EQ(subtitle(u"settings.privacy"_s),
              u"No account. Your words stay on your device. "_s + privacyPageAddress());
    EXPECT_TRUE(privacyPageAddress().endsWith(u"/tolvi/privacy.html"_s));
    // Each pair is a row and the path it must push. The paths lead to the fixture's labelled
    // pages, so no other real screen is built.
    const std::pair<const char *, const char *> rows[] = {
        {"settings.privacy", "/about"},
        {"settings.speech", "/settings/speech"},
        {"settings.apiKeys", "/settings/api-keys"},
        {"settings.writingRules", "/settings/writing-rules"},
        {"settings.aiCommands", "/settings/ai-commands"},
    };
    for (const auto &[name, path] : rows) {
        SCOPED_TRACE(name);
        QWidget *r = key(QString::fromUtf8(name));
        // The rows are opened with focus and Return, which shows that they work without a mouse.
        r->setFocus();
        QTest::keyClick(r, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return router->path() == QString::fromUtf8(path); }));
        router->pop();
        // Waits until the settings page is on top again, so the next row is not used while another
        // page covers it.
        ASSERT_TRUE(waitUntil([&] { return router->path() == u"/settings"_s; }));
    }
}

TEST_F(SettingsScreenTest, NoAdPrivacyRowWithTheOnlyAdsService)
{
    NoAdsService none;
    openScreen(&none);
    // The service answers through a coroutine, so events are let through before the row is judged
    // hidden.
    tolvi::test::settleEvents();
    // The row must exist and be hidden. Without this check a changed object name would let the
    // next line pass.
    ASSERT_TRUE(key(u"settings.adPrivacy"_s));
    EXPECT_FALSE(shown(u"settings.adPrivacy"_s));
}

TEST_F(SettingsScreenTest, AdPrivacyRowOnceTheServiceAsks)
{
    AnsweringAds asking;
    openScreen(&asking);
    // The row appears only after the service's answer has arrived, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return shown(u"settings.adPrivacy"_s); }));
    EXPECT_EQ(subtitle(u"settings.adPrivacy"_s), u"Change whether ads may be personalised"_s);
    click(u"settings.adPrivacy"_s);
    EXPECT_EQ(asking.shown, 1);
}

TEST_F(SettingsScreenTest, AFailedSaveKeepsTheValueAndSaysSo)
{
    // Besides showing the AI rows, this makes a first save, so there is a file for the removal
    // below to delete.
    settings.setAiMode(ai::AiMode::Full);
    openScreen();
    // A folder where the file goes: the atomic replace cannot land.
    ASSERT_TRUE(QFile::remove(prefsPath));
    ASSERT_TRUE(QDir().mkpath(prefsPath + u"/blocked"_s));
    click(u"settings.dictation"_s);
    ASSERT_TRUE(waitUntil([&] { return SnackBarArea::of(&window).current() != nullptr; }));
    EXPECT_EQ(SnackBarArea::of(&window).current()->objectName(), u"settings.saveFailed"_s);
    EXPECT_FALSE(SnackBarArea::of(&window).current()->text().isEmpty());
    // The change is kept in memory although it was not stored, so the title and the switch both
    // stay on.
    EXPECT_EQ(row(u"settings.dictation"_s)->title(), u"Dictation · on"_s);
    EXPECT_TRUE(row(u"settings.dictation"_s)->toggle()->isChecked());
}

TEST_F(SettingsScreenTest, PickerSearchesAboveFifteenModels)
{
    settings.setAiMode(ai::AiMode::Full);
    QList<ai::ModelInfo> seven;
    // Seven own-key models join the eight of the roster, which makes fifteen, the largest list
    // without a search field.
    for (int i = 0; i < 7; ++i)
        seven << ownModel(ai::ApiProvider::DeepSeek, u"ds-%1"_s.arg(i), u"Seeker %1"_s.arg(i));
    keys.set({account(ai::ApiProvider::DeepSeek, seven)});
    openScreen();

    // Fifteen: no field; two groups: their headings.
    openPicker(u"settings.model"_s);
    EXPECT_FALSE(picker()->searchField());
    EXPECT_EQ(picker()->shownHeadings(), (QStringList{u"THROUGH PARLOWE"_s, u"YOUR DEEPSEEK KEY"_s}));
    // The empty id stands for the "None" row, which the main model's picker does not offer.
    EXPECT_FALSE(picker()->row(QString()));
    QTest::keyClick(picker(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !picker(); }));
    // Closing with Escape chooses nothing, so the model stays unset.
    EXPECT_FALSE(settings.state().aiModelId);

    // Sixteen: the field, matching the lower-cased id or name.
    seven << ownModel(ai::ApiProvider::DeepSeek, u"DS-Big"_s);
    // The picker was closed above, so the longer list is read when it opens again, this time for
    // the fuzzer model.
    keys.set({account(ai::ApiProvider::DeepSeek, seven)});
    openPicker(u"settings.fuzzerModel"_s);
    ASSERT_TRUE(picker()->searchField());
    EXPECT_EQ(shownTitles().first(), u"None"_s);
    EXPECT_TRUE(picker()->row(QString())->isChecked());
    // The text has a leading space and capitals, so a match on "Seeker 3" needs the query trimmed
    // and the case ignored.
    tolvi::test::typeText(picker()->searchField()->editor(), u" SEEKER 3"_s);
    EXPECT_EQ(shownTitles(), QStringList{u"Seeker 3"_s});
    // The other group has no matching row left, so its heading goes too.
    EXPECT_EQ(picker()->shownHeadings(), QStringList{u"YOUR DEEPSEEK KEY"_s});
    // This matches on the id with its provider prefix. The id was given as "DS-Big", so the case
    // is ignored on the model's side as well.
    picker()->searchField()->setText(u"deepseek:ds-b"_s);
    EXPECT_EQ(shownTitles(), QStringList{u"DS-Big"_s});
    picker()->searchField()->setText(u"flash"_s);
    EXPECT_EQ(shownTitles(), QStringList{u"DeepSeek V4.1 Flash"_s});
    EXPECT_EQ(picker()->shownHeadings(), QStringList{u"THROUGH PARLOWE"_s});
    QTest::mouseClick(picker()->row(u"deepseek-v4.1-flash"_s), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !picker(); }));
    // The file is read only after the picker has closed, when the choice has been handed back.
    EXPECT_EQ(jq(u".aiFuzzerModelId"_s), u"\"deepseek-v4.1-flash\""_s);
    EXPECT_EQ(subtitle(u"settings.fuzzerModel"_s), u"DeepSeek V4.1 Flash"_s);

    // "None" clears the fuzzer model.
    openPicker(u"settings.fuzzerModel"_s);
    EXPECT_TRUE(picker()->row(u"deepseek-v4.1-flash"_s)->isChecked());
    QTest::mouseClick(picker()->row(QString()), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !picker(); }));
    // Choosing "None" removes the key instead of storing an empty text.
    EXPECT_EQ(jq(u"has(\"aiFuzzerModelId\")"_s), u"false"_s);
    EXPECT_EQ(subtitle(u"settings.fuzzerModel"_s), u"None"_s);
}

TEST_F(SettingsScreenTest, PickerShowsOnlyTheRelayWithoutKeysAndScrollsToTheChoice)
{
    settings.setAiMode(ai::AiMode::Full);
    openScreen();
    openPicker(u"settings.model"_s);
    // With the roster as the only group there is nothing to tell apart, so no heading is shown.
    EXPECT_TRUE(picker()->shownHeadings().isEmpty());
    EXPECT_EQ(picker()->shownRows().size(), 8);
    // The amounts in brackets are the higher prices for long input, shown for a model that has
    // such a tier.
    EXPECT_EQ(picker()->row(u"haiku-5.5"_s)->subtitle(),
              u"US$0.10 in · US$0.50 out per million tokens (US$0.50 · US$2.50 when you send more than 100K)"_s);
    QTest::keyClick(picker(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !picker(); }));

    // A long list: the chosen row a third of the way down.
    QList<ai::ModelInfo> many;
    for (int i = 0; i < 60; ++i)
        many << ownModel(ai::ApiProvider::OpenRouter, u"m%1"_s.arg(i, 2, 10, QChar(u'0')));
    keys.set({account(ai::ApiProvider::OpenRouter, many)});
    settings.setAiModel(u"openrouter:m40"_s);
    openPicker(u"settings.model"_s);
    ModelChoiceRow *chosen = picker()->row(u"openrouter:m40"_s);
    // The picker may scroll only after its rows are laid out, so the position is measured once the
    // bar has moved.
    ASSERT_TRUE(waitUntil([&] { return picker()->scrollArea()->verticalScrollBar()->value() > 0; }));
    // Mapped to the viewport, so this is where the row appears after scrolling, not its place in
    // the full list.
    const int top = chosen->mapTo(picker()->scrollArea()->viewport(), QPoint(0, 0)).y();
    const int visible = picker()->scrollArea()->viewport()->height();
    // In a viewport 500 pixels high the row's top would be at about 150, give or take 2. Nineteen
    // models follow m40, which leaves room to scroll that far.
    EXPECT_NEAR(top, visible * 0.3, 2);
    // The model has no name, so the title is its id without the provider prefix.
    EXPECT_EQ(chosen->title(), u"m40"_s);
    // The prices are ownModel's defaults, and the closing words mark a model paid for through the
    // user's own key.
    EXPECT_EQ(chosen->subtitle(), u"US$3.00 in · US$15.00 out per million tokens, billed to you"_s);
}

} // namespace
