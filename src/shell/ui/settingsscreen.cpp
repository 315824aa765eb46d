/*
 * Shows the device-wide settings and writes changes back as soon as they are made. build() makes
 * the widgets once and connects them to setters on the settings cubit, run through guarded(). The
 * cubit and the key store call refresh() on a change, which copies the stored state into the
 * controls with their signals blocked, so that showing a value does not store it again. Questions
 * that need an answer, such as the AI disclosure and the model picker, run as coroutines that
 * check whether the screen still exists before they touch it.
 */
#include "settingsscreen.h"

#include "ai/values/apikeysport.h"
#include "ai/values/approster.h"
#include "common/errors.h"
#include "data/projectsession.h"
#include "licencepage.h"
#include "modalhost.h"
#include "modelpicker.h"
#include "router.h"
#include "segmentedbutton.h"
#include "settingsrows.h"
#include "shell/adsservice.h"
#include "shell/privacypage.h"
#include "shell/settingscubit.h"
#include "shell/settingstexts.h"
#include "snackbar.h"
#include "tolviswitch.h"
#include "tolvitheme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tolvi::shell {

namespace {

constexpr QChar micGlyph(0xE029);
constexpr QChar devicesGlyph(0xE1B1);
constexpr QChar modelGlyph(0xE322);   // memory
constexpr QChar fuzzerGlyph(0xE3C9);  // edit
constexpr QChar keyGlyph(0xE0DA);     // vpn_key
constexpr QChar sparkleGlyph(0xE65F); // auto_awesome

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

int warnStepsFor(double cap)
{
    return std::clamp(int(std::lround(20 * cap)), 1, 100);
}

int textSizeStep(double scale)
{
    return std::clamp(int(std::lround((scale - 0.8) * 10)), 0, 12);
}

int capStep(double cap)
{
    return std::clamp(int(std::lround(cap * 20)) - 1, 0, 99);
}

QString scopeText(bool projectOpen)
{
    return projectOpen
        ? QStringLiteral("For every project on this device. Settings for one project are on its card in Manage.")
        : QStringLiteral("For every project on this device.");
}

QSlider *slider(const QString &key, int steps, QWidget *parent)
{
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(key);
    s->setRange(0, steps);
    s->setSingleStep(1);
    // Page keys move one step too, like the arrow keys.
    s->setPageStep(1);
    return s;
}

// A title above a full-width slider.
QWidget *sliderRow(const QString &key, QLabel **title, QSlider **control, int steps, QWidget *parent)
{
    // The object names matter here: refresh() finds the warning and cap titles by `key` +
    // ".title", so a changed name has to change there too. Both out parameters are written without
    // a test and must not be null.
    auto *row = new QWidget(parent);
    row->setObjectName(key);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(16, 10, 16, 6);
    column->setSpacing(4);
    *title = new QLabel(row);
    (*title)->setObjectName(key + QStringLiteral(".title"));
    (*title)->setFont(interFont(16));
    *control = slider(key + QStringLiteral(".slider"), steps, row);
    column->addWidget(*title);
    column->addWidget(*control);
    return row;
}

QComboBox *dropDown(const QString &key, const QStringList &labels, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(key);
    box->addItems(labels);
    box->setFont(interFont(14));
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

QString disclosureText()
{
    return QStringLiteral(
        "AI requests go through Parlowe, Tolvi's AI service run by Vantreck, to the model provider you choose "
        "(Anthropic or OpenAI). A paragraph request sends that paragraph and some context around it; project-wide "
        "requests send more of your text off this device. Documents you mark \"Keep out of AI\" are never sent. "
        "Nothing changes without you accepting it, and you can turn AI off at any time.");
}

// Builds the question without showing it; askAiDisclosure() does that and reads the result. "Turn
// on" is the default button, so Enter accepts.
TolviDialog *disclosureDialog(QWidget *context)
{
    auto *dialog = new TolviDialog(context);
    dialog->setObjectName(QStringLiteral("settings.aiDisclosure"));
    dialog->setPreferredWidth(480);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    auto *title = new QLabel(QStringLiteral("Turn on AI?"), dialog);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    auto *text = new QLabel(disclosureText(), dialog);
    text->setObjectName(QStringLiteral("settings.aiDisclosure.text"));
    text->setWordWrap(true);
    text->setFont(interFont(14));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *notNow = new QPushButton(QStringLiteral("Not now"), dialog);
    notNow->setObjectName(QStringLiteral("settings.aiDisclosure.notNow"));
    notNow->setProperty("tolviRole", QStringLiteral("text"));
    auto *turnOn = new QPushButton(QStringLiteral("Turn on"), dialog);
    turnOn->setObjectName(QStringLiteral("settings.aiDisclosure.turnOn"));
    turnOn->setProperty("tolviRole", QStringLiteral("filled"));
    turnOn->setDefault(true);
    QObject::connect(notNow, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(turnOn, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(notNow);
    buttons->addWidget(turnOn);
    column->addWidget(title);
    column->addWidget(text);
    column->addLayout(buttons);
    return dialog;
}

// Started by chooseMode() without being awaited. The arguments are taken by value and live in the
// coroutine's frame, because the caller has returned long before the answer comes. If the screen
// has gone by then, `answered` is not called.
QCoro::Task<void> disclosureFlow(QPointer<SettingsScreen> screen, std::function<void(bool)> answered)
{
    auto asking = askAiDisclosure(screen);
    const bool yes = co_await asking;
    if (screen)
        answered(yes);
}

// Tells three results apart. No value leaves the setting as it is; an empty string reaches `apply`
// as nullopt, which clears the chosen model; another string is the id to store. The keys are a
// copy, so the picker works with the accounts as they were when it opened.
QCoro::Task<void> pickFlow(QPointer<SettingsScreen> screen, QString key, QString chosenId, ai::ApiKeysState keys,
                           bool optional, std::function<void(std::optional<QString>)> apply)
{
    auto picking = pickModel(screen, key, chosenId, keys, optional);
    const std::optional<QString> value = co_await picking;
    if (!value || !screen)
        co_return;
    apply(value->isEmpty() ? std::nullopt : value);
}

// Shows or hides the row once the service has answered. The screen and the row are guarded
// pointers, as either may be destroyed during the wait; `ads` is a plain pointer and is not used
// here after it.
QCoro::Task<void> adPrivacyFlow(QPointer<SettingsScreen> screen, AdsService *ads, QPointer<ListRow> row)
{
    auto asking = ads->privacyOptionsRequired();
    const bool required = co_await asking;
    if (screen && row)
        row->setVisible(required);
}

} // namespace

QCoro::Task<bool> askAiDisclosure(QWidget *context)
{
    auto showing = showModal(disclosureDialog(context));
    const int result = co_await showing;
    // Only the accept button's result counts as consent; a dialog closed in another way gives
    // false.
    co_return result == QDialog::Accepted;
}

// The order matters. `m_shown` is filled first because build() reads it for the switches;
// refresh() needs the widgets that build() makes; the listeners come after both, as they call
// refresh(). The ad question comes last, since it needs the row from build(). The settings, keys
// and session are held by reference and have to outlive the screen.
SettingsScreen::SettingsScreen(SettingsCubit &settings, ai::ApiKeysPort &keys, const data::ProjectSession &session,
                               AdsService *ads, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_keys(keys)
    , m_session(session)
    , m_ads(ads)
    , m_shown(settings.state())
{
    setObjectName(QStringLiteral("settings.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    build();
    refresh();
    m_settingsSub = m_settings.listen([this](const data::AppSettings &) { refresh(); });
    m_keysSub = m_keys.listenApiKeys([this](const ai::ApiKeysState &) { refresh(); });
    askAdPrivacy();
}

SettingsScreen::~SettingsScreen() = default;

int SettingsScreen::warnSteps() const
{
    // Read from the slider because its range follows the cap: with a cap of 1.00 it is 20.
    return m_warnSlider ? m_warnSlider->maximum() : 0;
}

// Runs `change` before it returns, which is why callers may capture their locals by reference.
// Only a UserError becomes a snack bar; another exception passes through to the caller.
void SettingsScreen::guarded(const std::function<void()> &change)
{
    try {
        change();
    } catch (const UserError &error) {
        SnackBarContent content;
        content.text = error.message();
        content.key = QStringLiteral("settings.saveFailed");
        SnackBarArea::of(this).show(std::move(content));
    }
}

void SettingsScreen::push(const QString &location)
{
    // Does nothing when the screen stands outside a router.
    if (Router *router = Router::of(this))
        router->push(location);
}

void SettingsScreen::build()
{
    // Has to exist before scrollingColumn(), which adds its scroll area to the page's layout.
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(pageBar(this, QStringLiteral("Settings"), QStringLiteral("settings")));
    QVBoxLayout *list = scrollingColumn(this);
    // The column widget that the layout belongs to; the rows and headers below take it as their
    // parent.
    QWidget *body = list->parentWidget();

    // Scope.
    auto *scopeRow = new QHBoxLayout;
    scopeRow->setContentsMargins(16, 8, 16, 8);
    auto *device = new QLabel(QString(devicesGlyph), body);
    QFont iconFont(QStringLiteral("Material Icons"));
    iconFont.setPixelSize(18);
    device->setFont(iconFont);
    device->setProperty("tolviRole", QStringLiteral("muted"));
    m_scope = new QLabel(body);
    m_scope->setObjectName(QStringLiteral("settings.scope"));
    m_scope->setProperty("tolviRole", QStringLiteral("muted"));
    m_scope->setWordWrap(true);
    m_scope->setFont(interFont(14));
    scopeRow->addWidget(device, 0, Qt::AlignTop);
    scopeRow->addWidget(m_scope, 1);
    list->addLayout(scopeRow);

    // Dictation.
    QWidget *dictationCard = nullptr;
    QVBoxLayout *dictation = card(&dictationCard, body);
    m_dictation = new ListRow(QStringLiteral("settings.dictation"), QString(),
                              QStringLiteral("Speak to write, and edit with voice commands. Off hides every microphone."),
                              dictationCard);
    m_dictation->setIcon(micGlyph);
    m_dictation->setSwitch(m_shown.voiceOn, [this](bool on) { guarded([&] { m_settings.setVoice(on); }); });
    dictation->addWidget(m_dictation);
    list->addWidget(dictationCard);
    list->addSpacing(8);

    // AI.
    QWidget *aiCard = nullptr;
    QVBoxLayout *ai = card(&aiCard, body);
    ai->setContentsMargins(16, 12, 16, 12);
    ai->setSpacing(10);
    auto *titleRow = new QHBoxLayout;
    // The sparkle of the assistant, from the icon font: the text faces have no
    // glyph for U+2728.
    auto *mark = new QLabel(QString(sparkleGlyph), aiCard);
    mark->setObjectName(QStringLiteral("settings.ai.mark"));
    QFont sparkle(QStringLiteral("Material Icons"));
    sparkle.setPixelSize(22);
    mark->setFont(sparkle);
    m_aiTitle = new QLabel(aiCard);
    m_aiTitle->setObjectName(QStringLiteral("settings.ai.title"));
    m_aiTitle->setFont(interFont(16, QFont::DemiBold));
    titleRow->addWidget(mark);
    titleRow->addWidget(m_aiTitle, 1);
    ai->addLayout(titleRow);
    QList<SegmentedButton::Segment> segments;
    for (const ai::AiModeInfo &info : ai::aiModes)
        segments.append({ai::label(info.mode), QStringLiteral("settings.aiMode.") + info.name.toString()});
    // Segments are addressed by number, and that number is also the enum value: refresh() and
    // chooseMode() cast between the two. The order of ai::aiModes therefore has to match the
    // values of AiMode. The signal is connected afterwards, so the choice made in the constructor
    // does not reach chooseMode().
    m_aiMode = new SegmentedButton(segments, int(m_shown.aiMode), aiCard);
    m_aiMode->setObjectName(QStringLiteral("settings.aiMode"));
    connect(m_aiMode, &SegmentedButton::selectedChanged, this, &SettingsScreen::chooseMode);
    ai->addWidget(m_aiMode);
    m_aiDescription = new QLabel(aiCard);
    m_aiDescription->setObjectName(QStringLiteral("settings.ai.description"));
    m_aiDescription->setProperty("tolviRole", QStringLiteral("muted"));
    m_aiDescription->setWordWrap(true);
    m_aiDescription->setFont(interFont(14));
    ai->addWidget(m_aiDescription);
    list->addWidget(aiCard);

    // One widget holds the AI rows, so refresh() can hide or show them together when the mode
    // changes.
    m_aiRows = new QWidget(body);
    m_aiRows->setObjectName(QStringLiteral("settings.aiRows"));
    buildAiRows(m_aiRows);
    list->addWidget(m_aiRows);

    // Speech.
    list->addWidget(sectionHeader(QStringLiteral("Speech"), body));
    auto *speech = new ListRow(QStringLiteral("settings.speech"), QStringLiteral("Speech"),
                               QStringLiteral("Dictation, read aloud, voices and their engines"), body);
    speech->setTap([this] { push(QStringLiteral("/settings/speech")); });
    list->addWidget(speech);

    // Writing.
    list->addWidget(sectionHeader(QStringLiteral("Writing"), body));
    auto *themeTitle = new QLabel(QStringLiteral("Theme"), body);
    themeTitle->setFont(interFont(16));
    themeTitle->setContentsMargins(16, 8, 16, 0);
    list->addWidget(themeTitle);
    auto *themes = new QHBoxLayout;
    themes->setContentsMargins(16, 4, 16, 8);
    themes->setSpacing(8);
    for (const TolviThemeKindInfo &info : tolviThemeKinds) {
        auto *chip = new ChoiceChip(QStringLiteral("settings.theme.") + info.name.toString(), label(info.kind), body);
        const TolviThemeKind kind = info.kind;
        // A click on a checkable chip flips it, so a click on the chosen theme would leave no chip
        // checked. The refresh() puts the check back on the stored theme, and does the same when
        // the change could not be saved.
        connect(chip, &QAbstractButton::clicked, this, [this, kind] {
            guarded([&] { m_settings.setTheme(kind); });
            refresh();
        });
        // Kept in the order of tolviThemeKinds; refresh() compares the position with int(s.theme),
        // so the two have to agree.
        m_themeChips.append(chip);
        themes->addWidget(chip);
    }
    themes->addStretch(1);
    list->addLayout(themes);
    list->addWidget(sliderRow(QStringLiteral("settings.textSize"), &m_textSize, &m_textSlider, 12, body));
    // Position 3 stores (8 + 3) / 10 = 1.1. The signal comes while the handle is being dragged, so
    // the text size follows it.
    connect(m_textSlider, &QSlider::valueChanged, this, [this](int step) {
        guarded([&] { m_settings.setFontScale((8 + step) / 10.0); });
    });
    m_speakerColours = new ListRow(QStringLiteral("settings.speakerColours"), QStringLiteral("Speaker colours"),
                                   QStringLiteral("Tint dialogue by who speaks"), body);
    m_speakerColours->setSwitch(m_shown.speakerColours,
                                [this](bool on) { guarded([&] { m_settings.setSpeakerColours(on); }); });
    list->addWidget(m_speakerColours);
    m_smartPunctuation = new ListRow(QStringLiteral("settings.smartPunctuation"), QStringLiteral("Smart punctuation"),
                                     QStringLiteral("Curly quotes and -- to a dash as you type"), body);
    m_smartPunctuation->setSwitch(m_shown.smartPunctuation,
                                  [this](bool on) { guarded([&] { m_settings.setSmartPunctuation(on); }); });
    list->addWidget(m_smartPunctuation);

    // Plan.
    list->addWidget(sectionHeader(QStringLiteral("Plan"), body));
    m_planTab = new ListRow(QStringLiteral("settings.planTab"), QStringLiteral("Show the Plan tab"),
                            QStringLiteral("Hidden, your notes stay in the project"), body);
    m_planTab->setSwitch(m_shown.planTabVisible, [this](bool on) { guarded([&] { m_settings.setPlanTabVisible(on); }); });
    list->addWidget(m_planTab);
    auto *mindTitle = new QLabel(QStringLiteral("Mind map view"), body);
    mindTitle->setFont(interFont(16));
    mindTitle->setContentsMargins(16, 8, 16, 0);
    list->addWidget(mindTitle);
    auto *views = new QHBoxLayout;
    views->setContentsMargins(16, 4, 16, 8);
    views->setSpacing(8);
    // nullopt stands for the automatic view, as opposed to a view the writer picked. refresh()
    // checks these chips by position, 0 for automatic, 1 for the list and 2 for the bubbles, so a
    // new order here needs the same one there.
    const std::pair<const char *, std::optional<plan::MindMapView>> mindMapChoices[] = {
        {"automatic", std::nullopt}, {"list", plan::MindMapView::List}, {"bubbles", plan::MindMapView::Bubbles}};
    const char *mindMapLabels[] = {"Automatic", "List", "Bubbles"};
    for (int i = 0; i < 3; ++i) {
        auto *chip = new ChoiceChip(QStringLiteral("settings.mindMap.") + QLatin1String(mindMapChoices[i].first),
                                    QString::fromUtf8(mindMapLabels[i]), body);
        const std::optional<plan::MindMapView> view = mindMapChoices[i].second;
        connect(chip, &QAbstractButton::clicked, this, [this, view] {
            guarded([&] { m_settings.setMindMapView(view); });
            refresh();
        });
        m_mindMapChips.append(chip);
        views->addWidget(chip);
    }
    views->addStretch(1);
    list->addLayout(views);

    // Ads.
    if (m_ads) {
        m_adPrivacy = new ListRow(QStringLiteral("settings.adPrivacy"), QStringLiteral("Ad privacy choices"),
                                  QStringLiteral("Change whether ads may be personalised"), body);
        m_adPrivacy->setTap([this] {
            if (m_ads)
                m_ads->showPrivacyOptions();
        });
        // Hidden until adPrivacyFlow() learns that the choice is required. Without an ads service
        // the row is not made at all.
        m_adPrivacy->hide();
        list->addWidget(m_adPrivacy);
    }

    // About.
    list->addWidget(sectionHeader(QStringLiteral("About"), body));
    auto *privacy = new ListRow(QStringLiteral("settings.privacy"), QStringLiteral("Privacy"),
                                QStringLiteral("No account. Your words stay on your device. ") + privacyPageAddress(),
                                body);
    privacy->setTap([this] { push(QStringLiteral("/about")); });
    list->addWidget(privacy);
    auto *licences = new ListRow(QStringLiteral("settings.licences"), QStringLiteral("Licences"), QString(), body);
    licences->setTap([this] { openLicencePage(this); });
    list->addWidget(licences);
    list->addStretch(1);
}

// Fills the part of the page that shows while AI is on. Texts that depend on the settings or keys
// are left empty here and filled by refresh(), as are the slider ranges and positions. The rows
// that open a picker pass false to setTap(), which leaves out the chevron.
void SettingsScreen::buildAiRows(QWidget *parent)
{
    auto *list = new QVBoxLayout(parent);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(4);
    list->addWidget(sectionHeader(QStringLiteral("AI"), parent));

    m_model = new ListRow(QStringLiteral("settings.model"), QStringLiteral("Model"), QString(), parent);
    m_model->setIcon(modelGlyph);
    m_model->setTap([this] { pickModel(false); }, false);
    list->addWidget(m_model);
    m_fuzzer = new ListRow(QStringLiteral("settings.fuzzerModel"), QStringLiteral("Fuzzer model"), QString(), parent);
    m_fuzzer->setIcon(fuzzerGlyph);
    m_fuzzer->setTap([this] { pickModel(true); }, false);
    list->addWidget(m_fuzzer);

    m_apiKeys = new ListRow(QStringLiteral("settings.apiKeys"), QStringLiteral("Your own API keys"), QString(), parent);
    m_apiKeys->setIcon(keyGlyph);
    m_apiKeys->setTap([this] { push(QStringLiteral("/settings/api-keys")); });
    list->addWidget(m_apiKeys);

    QStringList lengths;
    // The position in the drop-down is cast to the enum when chosen and back again in refresh(),
    // so this table has to be in the order of the enum's values. The thinking efforts below follow
    // the same rule.
    for (const ai::AiReplyLengthInfo &info : ai::aiReplyLengths)
        lengths.append(ai::label(info.length));
    m_replyLength = new ListRow(QStringLiteral("settings.replyLength"), QStringLiteral("Longest reply"), QString(), parent);
    m_replyChoice = dropDown(QStringLiteral("settings.replyLength.choice"), lengths, parent);
    m_replyLength->setTrailing(m_replyChoice);
    // `activated` comes from a choice by the user, not from setCurrentIndex(), so showing the
    // stored value does not save it.
    connect(m_replyChoice, &QComboBox::activated, this, [this](int index) {
        guarded([&] { m_settings.setAiReplyLength(ai::AiReplyLength(index)); });
    });
    list->addWidget(m_replyLength);

    QStringList efforts;
    for (const ai::ReasoningEffortInfo &info : ai::reasoningEfforts)
        efforts.append(ai::label(info.effort));
    m_thinking = new ListRow(QStringLiteral("settings.thinking"), QStringLiteral("Thinking"),
                             QStringLiteral("More thinking is slower but can be more careful"), parent);
    m_thinkingChoice = dropDown(QStringLiteral("settings.thinking.choice"), efforts, parent);
    m_thinking->setTrailing(m_thinkingChoice);
    connect(m_thinkingChoice, &QComboBox::activated, this, [this](int index) {
        guarded([&] { m_settings.setAiReasoning(ai::ReasoningEffort(index)); });
    });
    list->addWidget(m_thinking);

    m_humanising = new ListRow(QStringLiteral("settings.humanising"), QStringLiteral("Writing rules"),
                               QStringLiteral("Sound like you, not a machine: no stock phrases, keep your point of "
                                              "view and tense"),
                               parent);
    m_humanising->setSwitch(m_shown.aiHumanising, [this](bool on) { guarded([&] { m_settings.setAiHumanising(on); }); });
    list->addWidget(m_humanising);
    m_editRules = new ListRow(QStringLiteral("settings.writingRules"), QStringLiteral("Edit writing rules"), QString(),
                              parent);
    m_editRules->setIndent(24);
    m_editRules->setTap([this] { push(QStringLiteral("/settings/writing-rules")); });
    list->addWidget(m_editRules);

    auto *commands = new ListRow(QStringLiteral("settings.aiCommands"), QStringLiteral("AI commands"),
                                 QStringLiteral("What Tolvi tells the AI for each command and step; reword them for "
                                                "your model"),
                                 parent);
    commands->setTap([this] { push(QStringLiteral("/settings/ai-commands")); });
    list->addWidget(commands);

    QLabel *warnTitle = nullptr;
    // The single step is a placeholder; refresh() sets the range from the cap. The title is not
    // kept in a member but found again by its object name.
    QWidget *warn = sliderRow(QStringLiteral("settings.warn"), &warnTitle, &m_warnSlider, 1, parent);
    list->addWidget(warn);
    // The position is a share of the cap, not a fixed amount. With a cap of 1.00 there are 20
    // steps, so position 7 stores 0.35; position 0 stores 0. The result is rounded to whole cents.
    connect(m_warnSlider, &QSlider::valueChanged, this, [this](int step) {
        const double cap = m_shown.aiCapUsd;
        const double value = cap * step / warnStepsFor(cap);
        guarded([&] { m_settings.setAiWarnUsd(std::round(100 * value) / 100); });
    });
    QLabel *capTitle = nullptr;
    QWidget *capRow = sliderRow(QStringLiteral("settings.cap"), &capTitle, &m_capSlider, 99, parent);
    list->addWidget(capRow);
    connect(m_capSlider, &QSlider::valueChanged, this, [this](int step) {
        // Read before the cap is stored: that call can lead to refresh() through the listener,
        // which replaces `m_shown`. Moving to position 9 makes the cap 0.50, and a warning of 0.80
        // is then lowered to 0.50.
        const double warnBefore = m_shown.aiWarnUsd;
        const double cap = (step + 1) / 20.0;
        guarded([&] { m_settings.setAiCapUsd(cap); });
        // The warning never stays above the cap.
        if (cap < warnBefore)
            guarded([&] { m_settings.setAiWarnUsd(cap); });
    });

    m_marks = new ListRow(QStringLiteral("settings.aiMarks"), QStringLiteral("Mark AI-written paragraphs"),
                          QStringLiteral("A small \u2728 in the margin, like the assistant\u2019s icon. Marks stay on "
                                         "this device."),
                          parent);
    m_marks->setIcon(sparkleGlyph);
    m_marks->setSwitch(m_shown.aiMarks, [this](bool on) { guarded([&] { m_settings.setAiMarks(on); }); });
    list->addWidget(m_marks);
}

// Brings the widgets in line with the stored settings and keys, whichever of them changed. It can
// run at any time after build(), also from within a control's own handler when a setter notifies
// the listener. The blockers stop that from going round in a circle; each lasts to the end of its
// braces. Chips need none, since setChecked() does not emit the clicked signal they are connected
// to.
void SettingsScreen::refresh()
{
    const data::AppSettings &s = m_settings.state();
    // Copied first because the two money sliders calculate from `m_shown`, and would otherwise use
    // the former cap.
    m_shown = s;
    const ai::ApiKeysState &keys = m_keys.apiKeysState();

    m_scope->setText(scopeText(m_session.current().has_value()));
    m_dictation->setTitle(QStringLiteral("Dictation · ") + onOff(s.voiceOn));
    {
        const QSignalBlocker block(m_dictation->toggle());
        m_dictation->toggle()->setChecked(s.voiceOn);
    }

    const bool aiOn = s.aiMode != ai::AiMode::Off;
    m_aiTitle->setText(QStringLiteral("AI · ") + onOff(aiOn));
    {
        // Without the blocker, setSelected() would emit selectedChanged and start chooseMode() for
        // a change that nobody made on the screen.
        const QSignalBlocker block(m_aiMode);
        m_aiMode->setSelected(int(s.aiMode));
    }
    m_aiDescription->setText(ai::description(s.aiMode));
    m_aiRows->setVisible(aiOn);

    const QList<ai::ModelInfo> models = pickableModels(keys);
    const std::optional<ai::ModelInfo> model = chosenModel(models, s.aiModelId);
    // The fuzzer model may be unset, so it has its own lookup and may come back empty.
    const std::optional<ai::ModelInfo> fuzzer = chosenOptionalModel(models, s.aiFuzzerModelId);
    m_model->setSubtitle(modelRowSubtitle(model, keys));
    m_fuzzer->setSubtitle(modelRowSubtitle(fuzzer, keys));
    if (keys.accounts.isEmpty()) {
        m_apiKeys->setSubtitle(QStringLiteral("Pay Anthropic, OpenAI, Google, DeepSeek or OpenRouter directly, usually for less"));
    } else {
        QStringList labels;
        for (const ai::ProviderAccount &a : keys.accounts)
            labels.append(a.label());
        m_apiKeys->setSubtitle(labels.join(QStringLiteral(", ")));
    }
    {
        const QSignalBlocker block(m_replyChoice);
        m_replyChoice->setCurrentIndex(int(s.aiReplyLength));
    }
    // "Thinking" shows only for a chosen model that can reason. With no model at all the reply
    // length keeps the subtitle it had.
    const bool reasons = model && model->reasoning;
    if (model)
        m_replyLength->setSubtitle(replyLengthSubtitle(s.aiReplyLength, *model, s.aiReasoning));
    m_thinking->setVisible(reasons);
    {
        const QSignalBlocker block(m_thinkingChoice);
        m_thinkingChoice->setCurrentIndex(int(s.aiReasoning));
    }
    {
        const QSignalBlocker block(m_humanising->toggle());
        m_humanising->toggle()->setChecked(s.aiHumanising);
    }
    m_editRules->setVisible(s.aiHumanising);

    const int steps = warnStepsFor(s.aiCapUsd);
    findChild<QLabel *>(QStringLiteral("settings.warn.title"))->setText(QStringLiteral("Warn above ") + usdAmount(s.aiWarnUsd));
    {
        // The range goes first, since QSlider cuts a value to the range in force. With a cap of
        // 0.50 and a warning of 0.20 there are 10 steps and the handle stands at 4. A stored
        // warning above the cap shows at the right end. The cap divides here and so has to be
        // above zero.
        const QSignalBlocker block(m_warnSlider);
        m_warnSlider->setRange(0, steps);
        const double shown = std::clamp(s.aiWarnUsd, 0.0, s.aiCapUsd);
        m_warnSlider->setValue(int(std::lround(shown / s.aiCapUsd * steps)));
    }
    findChild<QLabel *>(QStringLiteral("settings.cap.title"))
        ->setText(QStringLiteral("Stop each request at ") + usdAmount(s.aiCapUsd));
    {
        const QSignalBlocker block(m_capSlider);
        m_capSlider->setValue(capStep(s.aiCapUsd));
    }
    {
        const QSignalBlocker block(m_marks->toggle());
        m_marks->toggle()->setChecked(s.aiMarks);
    }

    for (int i = 0; i < m_themeChips.size(); ++i)
        m_themeChips[i]->setChecked(int(s.theme) == i);
    m_textSize->setText(QStringLiteral("Text size · ") + QString::number(std::lround(100 * s.fontScale)) + u'%');
    {
        const QSignalBlocker block(m_textSlider);
        m_textSlider->setValue(textSizeStep(s.fontScale));
    }
    for (auto [row, on] : {std::pair{m_speakerColours, s.speakerColours}, std::pair{m_smartPunctuation, s.smartPunctuation},
                           std::pair{m_planTab, s.planTabVisible}}) {
        const QSignalBlocker block(row->toggle());
        row->toggle()->setChecked(on);
    }
    // Comparing an empty optional with a view gives false, so the automatic setting checks the
    // first chip alone.
    m_mindMapChips[0]->setChecked(!s.mindMapView);
    m_mindMapChips[1]->setChecked(s.mindMapView == plan::MindMapView::List);
    m_mindMapChips[2]->setChecked(s.mindMapView == plan::MindMapView::Bubbles);
}

// Treats a click on a segment as a request, not as a change. The row goes back to the stored mode
// at once, and moves when the setting is saved and refresh() runs; a refused disclosure or a
// failed save therefore needs no undoing. The question is asked on the way from off to another
// mode, not between two modes that are both on.
void SettingsScreen::chooseMode(int index)
{
    const ai::AiMode mode = ai::AiMode(index);
    const ai::AiMode current = m_settings.state().aiMode;
    // The segments show the stored mode until the choice is made.
    {
        const QSignalBlocker block(m_aiMode);
        m_aiMode->setSelected(int(current));
    }
    // A second pick while the dialog is open is dropped, so two questions cannot be open for one
    // screen.
    if (mode == current || m_choosing)
        return;
    const bool ask = mode != ai::AiMode::Off && current == ai::AiMode::Off;
    auto apply = [this](ai::AiMode chosen) { guarded([&] { m_settings.setAiMode(chosen); }); };
    if (!ask) {
        apply(mode);
        return;
    }
    // Set before the flow starts, because the coroutine runs at once up to its first wait. The
    // answer clears it, whether yes or no.
    m_choosing = true;
    QPointer<SettingsScreen> self(this);
    // `apply` holds a plain `this`, so it may run only after the check of `self`.
    disclosureFlow(self, [self, apply, mode](bool yes) {
        if (!self)
            return;
        self->m_choosing = false;
        if (yes)
            apply(mode);
    });
}

// Serves both model rows; `fuzzer` picks the setting to read and write, and also tells the picker
// that having no model is allowed. The keys are copied, and the id is passed as a string, empty
// when nothing is chosen, so the flow does not lean on state that may change while the picker is
// open.
void SettingsScreen::pickModel(bool fuzzer)
{
    const data::AppSettings &s = m_settings.state();
    const ai::ApiKeysState keys = m_keys.apiKeysState();
    const QList<ai::ModelInfo> models = pickableModels(keys);
    const std::optional<ai::ModelInfo> chosen = fuzzer ? chosenOptionalModel(models, s.aiFuzzerModelId)
                                                       : chosenModel(models, s.aiModelId);
    const QString key = fuzzer ? QStringLiteral("settings.fuzzerModel") : QStringLiteral("settings.model");
    QPointer<SettingsScreen> self(this);
    pickFlow(self, key, chosen ? chosen->id : QString(), keys, fuzzer, [self, fuzzer](std::optional<QString> id) {
        if (!self)
            return;
        // The save happens after the wait, outside the click that began it, so it goes through
        // guarded() here to have a failure shown.
        self->guarded([&] {
            if (fuzzer)
                self->m_settings.setAiFuzzerModel(id);
            else
                self->m_settings.setAiModel(id);
        });
    });
}

// Asked once, from the constructor. The row stays hidden until the answer arrives.
void SettingsScreen::askAdPrivacy()
{
    if (!m_ads || !m_adPrivacy)
        return;
    adPrivacyFlow(QPointer<SettingsScreen>(this), m_ads, QPointer<ListRow>(m_adPrivacy));
}

} // namespace tolvi::shell
