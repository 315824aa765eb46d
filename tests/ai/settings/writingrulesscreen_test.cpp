// The writing rules screen offscreen on a real router, a real preferences
// file and the shipped default rules: filling is never an edit, what a save
// stores (read back with jq), the reset, and leaving.

#include "settingsfixture.h"

#include "ai/ui/writingrulesscreen.h"
#include "ai/values/humaniser.h"
#include "common/fakeclock.h"
#include "common/json/json.h"
#include "common/preferences/preferencesstore.h"
#include "data/writingrulesrepository.h"

#include <QPlainTextEdit>

using namespace aisettingstest;
using namespace tolvi::ai;
using namespace std::chrono_literals;

namespace {

const QStringList sections = {u"common"_s, u"banned"_s, u"claude"_s, u"gpt"_s, u"other"_s};

class WritingRules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        repository = std::make_unique<data::WritingRulesRepository>(
            prefs, data::WritingRulesRepository::fileLoader(qEnvironmentVariable("TOLVI_SOURCE_DIR")
                                                            + u"/assets/ai/humanise.json"_s));
        ui = std::make_unique<ScreenWindow>(ScreenWindow::Builders{
            {u"/settings/writing-rules"_s,
             [this](const shell::RouteState &) { return new WritingRulesScreen(*repository, clock); }}});
        subscription = repository->listenRules([this](const data::HumaniserPtr &r) { published.append(r); });
    }
    void TearDown() override { ui.reset(); }

    // Opens the screen and waits for the fields to be filled.
    void open()
    {
        ui->open(u"/settings/writing-rules"_s);
        ASSERT_TRUE(test::waitUntil([&] { return field(u"common"_s) != nullptr; }));
        ui->settle();
    }

    shell::SafeTextField *field(const QString &section) const
    {
        return ui->find<shell::SafeTextField>(u"rules."_s + section);
    }
    QAbstractButton *saveButton() const { return ui->button(u"rules.save"_s); }

    void type(const QString &section, const QString &text)
    {
        QPlainTextEdit *edit = field(section)->textEdit();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
        const QStringList lines = text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(edit, Qt::Key_Return);
            QTest::keyClicks(edit, lines[i]);
        }
        ui->settle();
    }

    QString stored(const QString &filter) { return jq(prefs.path(), u".writingRules | fromjson | "_s + filter); }

    QTemporaryDir home;
    data::PreferencesStore prefs{home.filePath(u"preferences.json"_s)};
    FakeClock clock;
    std::unique_ptr<data::WritingRulesRepository> repository;
    std::unique_ptr<ScreenWindow> ui;
    QList<data::HumaniserPtr> published;
    Subscription subscription;
};

TEST_F(WritingRules, OpensOnTheDefaultsWithNoSaveAndNoReset)
{
    open();
    ASSERT_EQ(ui->router->topPage()->objectName(), u"rules.screen"_s);
    const data::HumaniserPtr defaults = repository->defaults();
    EXPECT_EQ(field(u"common"_s)->text(), defaults->common.join(u'\n'));
    EXPECT_EQ(field(u"banned"_s)->text(), defaults->banned.join(u'\n'));
    EXPECT_EQ(field(u"gpt"_s)->text(), defaults->family(u"gpt").join(u'\n'));
    EXPECT_EQ(saveButton(), nullptr) << "filling is no change";
    EXPECT_EQ(ui->button(u"rules.reset"_s), nullptr) << "no rules of the writer's own";
    EXPECT_EQ(ui->find<QWidget>(u"rules.progress"_s), nullptr);
    const int lines[] = {8, 8, 4, 4, 4};
    for (int i = 0; i < 5; ++i) {
        QPlainTextEdit *edit = field(sections[i])->textEdit();
        EXPECT_GE(edit->height(), lines[i] * edit->fontMetrics().lineSpacing()) << sections[i].toStdString();
        EXPECT_EQ(ui->find<QLabel>(u"rules."_s + sections[i] + u".title"_s) != nullptr, true);
    }
    EXPECT_EQ(ui->find<QLabel>(u"rules.claude.title"_s)->text(), u"Extra rules for Claude models"_s);

    type(u"gpt"_s, u"x"_s);
    ASSERT_NE(saveButton(), nullptr);
    EXPECT_EQ(saveButton()->text().trimmed().endsWith(u"Save"_s), true);
}

TEST_F(WritingRules, ASaveStoresEachLineTrimmedAndExactlyTheThreeFamilies)
{
    prefs.setValue(u"writingRules"_s, json::Value(u"{\"version\":3,\"common\":[\"Old\"],\"banned\":[],"
                                                   "\"families\":{\"llama\":[\"x\"]},\"fuzzing\":\"Shout\"}"_s));
    open();
    EXPECT_NE(ui->button(u"rules.reset"_s), nullptr) << "the writer's own rules are stored";
    field(u"common"_s)->setText(u"  First rule  \n\n\n\tSecond rule\n   \n"_s);
    ui->settle();
    ui->click(u"rules.save"_s);
    EXPECT_EQ(saveButton(), nullptr);

    EXPECT_EQ(stored(u"keys_unsorted | join(\",\")"_s), u"version,common,banned,families,fuzzing"_s);
    EXPECT_EQ(stored(u".version"_s), u"3"_s) << "the kept version";
    EXPECT_EQ(stored(u".common | join(\"|\")"_s), u"First rule|Second rule"_s);
    EXPECT_EQ(stored(u".families | keys_unsorted | join(\",\")"_s), u"claude,gpt,other"_s);
    EXPECT_EQ(stored(u".fuzzing"_s), u"Capitalize the text"_s);
    ASSERT_FALSE(published.isEmpty());
    EXPECT_EQ(published.last(), repository->rules());
    EXPECT_EQ(published.last()->common, (QStringList{u"First rule"_s, u"Second rule"_s}));

    auto &area = shell::SnackBarArea::of(&ui->window);
    ASSERT_NE(area.current(), nullptr);
    EXPECT_EQ(area.current()->text(), u"Writing rules saved. The next request uses them."_s);
    clock.advance(4100ms);
    ui->settle();
    EXPECT_EQ(area.current(), nullptr);
}

TEST_F(WritingRules, EveryFieldEmptySavesEmptyListsWhoseBlockIsTheHeadingAlone)
{
    open();
    for (const QString &s : sections)
        field(s)->setText(QString());
    ui->settle();
    ui->click(u"rules.save"_s);
    EXPECT_EQ(stored(u"[.common, .banned, .families.claude, .families.gpt, .families.other] | map(length) | @csv"_s),
              u"0,0,0,0,0"_s);
    ASSERT_FALSE(published.isEmpty());
    const data::HumaniserPtr saved = published.last();
    EXPECT_EQ(saved, repository->rules()) << "that very object";
    EXPECT_EQ(saved->systemBlock(u"claude"), u"Writing rules:"_s);
    EXPECT_TRUE(repository->isCustom());
    EXPECT_NE(ui->button(u"rules.reset"_s), nullptr);
}

TEST_F(WritingRules, AResetDiscardsEditsAndThenLeavingAsksNothing)
{
    prefs.setValue(u"writingRules"_s, json::Value(u"{\"version\":2,\"common\":[\"Mine\"]}"_s));
    open();
    type(u"common"_s, u"\nAnother"_s);
    ASSERT_NE(saveButton(), nullptr);

    ui->click(u"rules.reset"_s);
    EXPECT_EQ(ui->find<QLabel>(u"rules.resetQuestion.title"_s)->text(), u"Back to the default rules?"_s);
    EXPECT_EQ(ui->find<QLabel>(u"rules.resetQuestion.text"_s)->text(),
              u"Your edits to the writing rules will be replaced by Tolvi’s defaults."_s);
    ui->click(u"rules.resetQuestion.cancel"_s);
    EXPECT_TRUE(field(u"common"_s)->text().endsWith(u"Another"_s)) << "Cancel keeps the edits";

    ui->click(u"rules.reset"_s);
    ui->click(u"rules.reset.ok"_s);
    EXPECT_EQ(field(u"common"_s)->text(), repository->defaults()->common.join(u'\n'));
    EXPECT_EQ(saveButton(), nullptr) << "filling after a reset is no change";
    EXPECT_EQ(ui->button(u"rules.reset"_s), nullptr);
    EXPECT_EQ(prefs.getString(u"writingRules"_s), std::nullopt);

    ui->click(u"rules.back"_s);
    EXPECT_EQ(ui->topDialog(), nullptr) << "nothing to ask";
    EXPECT_EQ(ui->router->path(), u"/settings"_s);
}

TEST_F(WritingRules, LeavingWithEditsAsksAndALongFieldSaves)
{
    open();
    QString many;
    for (int i = 0; i < 5000; ++i)
        many += u"Rule number "_s + QString::number(i) + u'\n';
    field(u"banned"_s)->setText(many);
    ui->settle();
    ui->key(field(u"banned"_s)->textEdit(), Qt::Key_Escape);
    ASSERT_NE(ui->topDialog(), nullptr);
    ui->click(u"leave.question.cancel"_s);
    EXPECT_EQ(ui->router->topPage()->objectName(), u"rules.screen"_s);

    ui->click(u"rules.save"_s);
    EXPECT_EQ(stored(u".banned | length"_s), u"5000"_s);
    EXPECT_EQ(stored(u".banned[4999]"_s), u"Rule number 4999"_s);

    type(u"other"_s, u"One more"_s);
    ui->click(u"rules.back"_s);
    ui->click(u"leave.question.ok"_s);
    EXPECT_EQ(ui->router->path(), u"/settings"_s);
    EXPECT_EQ(stored(u".families.other | length"_s), QString::number(repository->defaults()->family(u"other").size()))
        << "discarded, not saved";
}

TEST_F(WritingRules, StoredRulesOfAnotherShapeAreNamedAndLeftAsTheyAre)
{
    const QString odd = u"{\"version\":\"three\",\"common\":[\"Mine\"]}"_s;
    prefs.setValue(u"writingRules"_s, json::Value(odd));
    ui->open(u"/settings/writing-rules"_s);
    ASSERT_TRUE(test::waitUntil([&] { return ui->find<QLabel>(u"rules.failure"_s) != nullptr; }));
    EXPECT_FALSE(ui->find<QLabel>(u"rules.failure"_s)->text().isEmpty());
    EXPECT_EQ(field(u"common"_s), nullptr) << "nothing to edit, so nothing to overwrite them with";
    EXPECT_EQ(saveButton(), nullptr);
    EXPECT_EQ(ui->find<QWidget>(u"rules.progress"_s), nullptr);
    EXPECT_EQ(prefs.getString(u"writingRules"_s), odd);
}

} // namespace
