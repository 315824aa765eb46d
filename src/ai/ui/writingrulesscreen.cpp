/*
 * Shows the stored writing rules in multi-line fields and writes them back as one set. The
 * constructor only builds widgets; a zero timer then reads the repository, and the lists go into
 * the fields joined by line breaks. Typing sets an unsaved flag, and the visibility of Save and of
 * the reset button is derived from the flags in one place. The section table fixes which field
 * holds which list, for filling and saving alike. The reset and leave questions share one flag, so
 * they cannot stand open together.
 */
#include "writingrulesscreen.h"

#include "ai/values/humaniser.h"
#include "common/clock.h"
#include "common/text/whitespace.h"
#include "data/writingrulesrepository.h"
#include "settingsquestion.h"
#include "shell/ui/questiondialog.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/spinner.h"
#include "shell/ui/tolvitheme.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvi::ai {

namespace {

// One field's row in the table below. The name ends the field's object name and, for the families,
// is also the key their rules are stored under. The field runs from this number of lines to twice
// as many: 8 to 16 for the common rules, 4 to 8 for a family.
struct Section
{
    const char16_t *name;
    const char16_t *title;
    const char16_t *note;
    int lines;
};

// Common, banned, then the three families by their names.
constexpr Section sections[] = {
    {u"common", u"Rules", u"For every model.", 8},
    {u"banned", u"Phrases to avoid", u"The model is told never to use these, and suggestions that do are flagged.", 8},
    {u"claude", u"Extra rules for Claude models", u"Added for Claude (Opus, Sonnet, Haiku).", 4},
    {u"gpt", u"Extra rules for GPT models", u"Added for OpenAI models.", 4},
    {u"other", u"Extra rules for other models", u"DeepSeek, local models and the rest.", 4},
};
// Rows 0 and 1 are read and written by position, rows 2 to 4 by name, so the families must stay
// last. Another row also needs a larger m_fields, which holds 5.
constexpr int familiesFrom = 2;

QString sectionName(int i)
{
    return QString::fromUtf16(sections[i].name);
}

} // namespace

// Three lines holding " Be plain ", nothing and "No lists" give the two items "Be plain" and "No
// lists". Order and duplicates are kept, and a blank field gives an empty list.
QStringList rulesFromLines(const QString &text)
{
    QStringList list;
    for (const QString &line : text.split(u'\n')) {
        const QString trimmed = text::trim(line);
        if (!trimmed.isEmpty())
            list.append(trimmed);
    }
    return list;
}

WritingRulesScreen::WritingRulesScreen(data::WritingRulesRepository &rules, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_rules(rules)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("rules.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    m_reset = new QPushButton(QStringLiteral("Use defaults"));
    m_reset->setObjectName(QStringLiteral("rules.reset"));
    m_reset->setProperty("tolviRole", QStringLiteral("text"));
    m_reset->hide();
    // A QCoro task starts at once and runs on after its Task object is dropped, so the click
    // handler can ignore what reset() returns.
    connect(m_reset, &QPushButton::clicked, this, [this] { reset(); });
    page->addWidget(shell::pageBar(this, QStringLiteral("Writing rules"), QStringLiteral("rules"), m_reset,
                                   [this] { leave(); }));

    QVBoxLayout *column = shell::scrollingColumn(this);
    QWidget *outer = column->parentWidget();
    m_progress = new shell::Spinner(24, outer);
    m_progress->setObjectName(QStringLiteral("rules.progress"));
    column->addWidget(m_progress, 0, Qt::AlignHCenter);
    m_failure = new QLabel(outer);
    m_failure->setObjectName(QStringLiteral("rules.failure"));
    m_failure->setWordWrap(true);
    shell::themeLabelText(m_failure, &shell::TolviColors::accent);
    m_failure->hide();
    column->addWidget(m_failure);

    m_body = new QWidget(outer);
    auto *fields = new QVBoxLayout(m_body);
    fields->setContentsMargins(0, 0, 0, 72); // room under the last field for the floating Save
    fields->setSpacing(6);
    auto *intro = new QLabel(QStringLiteral("Sent with every request that writes or rewrites prose, so suggestions "
                                            "sound like you and not like a machine. One item per line."),
                             m_body);
    intro->setObjectName(QStringLiteral("rules.intro"));
    intro->setProperty("tolviRole", QStringLiteral("muted"));
    intro->setWordWrap(true);
    fields->addWidget(intro);
    for (int i = 0; i < int(std::size(sections)); ++i) {
        fields->addSpacing(12);
        auto *title = new QLabel(QString::fromUtf16(sections[i].title), m_body);
        title->setObjectName(QStringLiteral("rules.") + sectionName(i) + QStringLiteral(".title"));
        title->setProperty("tolviRole", QStringLiteral("heading"));
        fields->addWidget(title);
        auto *note = new QLabel(QString::fromUtf16(sections[i].note), m_body);
        note->setProperty("tolviRole", QStringLiteral("muted"));
        note->setWordWrap(true);
        fields->addWidget(note);
        shell::TextFieldOptions options;
        options.minLines = sections[i].lines;
        options.maxLines = sections[i].lines * 2;
        options.keyboardType = shell::TextInputType::Multiline;
        options.textCapitalization = shell::TextCapitalization::Sentences;
        options.onChanged = [this](const QString &) { changed(); };
        m_fields[size_t(i)] = shell::safeTextField({}, QStringLiteral("rules.") + sectionName(i), options, m_body);
        fields->addWidget(m_fields[size_t(i)]);
    }
    m_body->hide();
    column->addWidget(m_body);
    column->addStretch(1);

    // A child of the screen in no layout, so placeSave() has to set its position and size by hand.
    m_save = new QPushButton(QStringLiteral("\u2713  Save"), this);
    m_save->setObjectName(QStringLiteral("rules.save"));
    m_save->setProperty("tolviRole", QStringLiteral("fab"));
    m_save->hide();
    connect(m_save, &QPushButton::clicked, this, &WritingRulesScreen::save);

    // The page shows before the stored rules are read.
    QTimer::singleShot(0, this, &WritingRulesScreen::open);
}

// Ends the waiting state either through fill() or with the failure text. After a failed read
// m_loaded is still false and the fields stay hidden, so save() returns before it could write
// empty lists.
void WritingRulesScreen::open()
{
    try {
        const data::HumaniserPtr rules = m_rules.load();
        fill(*rules);
    } catch (const std::exception &error) {
        // Stored rules that cannot be read stay stored, untouched: the
        // writer is told, and nothing here can overwrite them.
        m_progress->hide();
        m_failure->setText(shell::failureSentence(error));
        m_failure->show();
    }
}

void WritingRulesScreen::fill(const Humaniser &rules)
{
    // While this is false changed() returns at once, so a change reported during the setText calls
    // below cannot mark the page as unsaved.
    m_loaded = false;
    // The same form rulesFromLines() reads back; an item that itself held a line break would come
    // back as two.
    m_fields[0]->setText(rules.common.join(u'\n'));
    m_fields[1]->setText(rules.banned.join(u'\n'));
    for (int i = familiesFrom; i < int(std::size(sections)); ++i)
        m_fields[size_t(i)]->setText(rules.family(sectionName(i)).join(u'\n'));
    // No field shows the version, so it is kept here for save() to write back.
    m_version = rules.version;
    m_custom = m_rules.isCustom();
    m_loaded = true;
    m_unsaved = false;
    m_progress->hide();
    m_body->show();
    refresh();
}

// Only the first edit after a fill or a save gets past the check. Typing the old text back does
// not clear the flag, since nothing compares the fields with what was loaded.
void WritingRulesScreen::changed()
{
    if (!m_loaded || m_unsaved)
        return;
    m_unsaved = true;
    refresh();
}

void WritingRulesScreen::save()
{
    if (!m_loaded)
        return;
    auto rules = std::make_shared<Humaniser>();
    rules->version = m_version;
    rules->common = rulesFromLines(m_fields[0]->text());
    rules->banned = rulesFromLines(m_fields[1]->text());
    for (int i = familiesFrom; i < int(std::size(sections)); ++i)
        rules->families.append({sectionName(i), rulesFromLines(m_fields[size_t(i)]->text())});
    rules->fuzzing = Humaniser::defaultFuzzing;
    // The flags change only once the repository has taken the set. A throw leaves m_unsaved true,
    // so the text and the Save button stay for another try.
    try {
        m_rules.save(std::move(rules));
    } catch (const std::exception &error) {
        shell::showNotice(this, shell::failureSentence(error), QStringLiteral("rules.saveFailed"));
        return;
    }
    m_unsaved = false;
    // A saved set counts as the writer's own even when its text equals the defaults, so the reset
    // button appears.
    m_custom = true;
    refresh();
    showSavedMessage(this, QStringLiteral("Writing rules saved. The next request uses them."), QStringLiteral("rules.saved"), m_clock);
}

QCoro::Task<void> WritingRulesScreen::reset()
{
    // Taken before the first suspension: the screen can be destroyed while the question is open,
    // and after that no member may be touched.
    const Lifetime::Alive alive = m_lifetime.alive();
    if (m_asking)
        co_return;
    m_asking = true;
    auto asking = shell::askQuestion(this, QStringLiteral("rules.resetQuestion"),
                                     QStringLiteral("Back to the default rules?"),
                                     QStringLiteral("Your edits to the writing rules will be replaced by Tolvi’s "
                                                    "defaults."),
                                     QStringLiteral("Cancel"), QStringLiteral("Use defaults"),
                                     QStringLiteral("rules.reset.ok"));
    const bool confirmed = co_await asking;
    if (!alive)
        co_return;
    // Cleared before the answer is looked at, so that Cancel too leaves both questions free to be
    // asked again.
    m_asking = false;
    if (!confirmed)
        co_return;
    try {
        // If this throws, fill() is not reached and the fields keep the writer's text, unsaved
        // edits included.
        const data::HumaniserPtr defaults = m_rules.reset();
        fill(*defaults);
    } catch (const std::exception &error) {
        shell::showNotice(this, shell::failureSentence(error), QStringLiteral("rules.resetFailed"));
    }
}

QCoro::Task<void> WritingRulesScreen::leave()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    if (m_asking)
        co_return;
    if (m_unsaved) {
        m_asking = true;
        auto asking = askLeaveWithoutSaving(this);
        const bool discard = co_await asking;
        if (!alive)
            co_return;
        m_asking = false;
        if (!discard)
            co_return;
        // Cleared before the pop, so hasUnsavedChanges() already answers false while the router
        // takes the page away.
        m_unsaved = false;
        refresh();
    }
    if (auto *router = shell::Router::of(this))
        router->pop();
}

void WritingRulesScreen::refresh()
{
    m_reset->setVisible(m_custom);
    m_save->setVisible(m_loaded && m_unsaved);
    // isVisible() is also false while an ancestor is hidden; resizeEvent() places the button
    // regardless of that.
    if (m_save->isVisible()) {
        placeSave();
        m_save->raise();
    }
}

void WritingRulesScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSave();
}

void WritingRulesScreen::placeSave()
{
    const QSize size = m_save->sizeHint();
    // On a page of 800 by 600 a button of 100 by 40 lands at 676, 536, which leaves 24 pixels to
    // the right and below.
    m_save->setGeometry(width() - size.width() - 24, height() - size.height() - 24, size.width(), size.height());
}

} // namespace tolvi::ai
