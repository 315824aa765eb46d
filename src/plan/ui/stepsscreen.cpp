/*
 * Builds the Steps page, its style sheet, the summary card that leads to it, and the action that
 * writes one scene from its synopsis. StepsCubit holds the state: the screen, the style sheet and
 * the summary card read it, and the screen and summary card redraw when it reports a change. A
 * click on a card goes back to StepsScreen, which awaits a request text from the cubit and hands
 * it to the AI port. Widgets can be destroyed during such a wait, so the coroutines hold them
 * through QPointer and test it before touching them again.
 */
#include "stepsscreen.h"

#include "mindmapui_p.h"

#include "ai/values/aicommand.h"
#include "ai/airequestcubitport.h"
#include "common/errors.h"
#include "common/providers.h"
#include "data/projectsession.h"
#include "editor/state/editorbloc.h"
#include "shell/settingscubit.h"
#include "shell/ui/flowlayout.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/lazypage.h"
#include "shell/ui/router.h"
#include "shell/ui/safetextfield.h"
#include "shell/ui/settingsrows.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/spinner.h"
#include "shell/ui/tolvitheme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvi::plan::ui {

namespace {

namespace glyph {
constexpr char16_t todo = 0xe836;    // an empty circle
constexpr char16_t done = 0xe86c;    // a check mark in a filled circle
constexpr char16_t partial = 0xe422; // a part-filled clock
constexpr char16_t stale = 0xe923;   // a circular update arrow
constexpr char16_t back = 0xe5c4;
constexpr char16_t checklist = 0xe6b1;
constexpr char16_t chevron = 0xe5cc;
} // namespace glyph

constexpr int iconSize = 22;
constexpr int headerGap = 10;

QFont iconFont(int pixels)
{
    QFont f(shell::materialIconFamily());
    f.setPixelSize(pixels);
    return f;
}

// Plain text mode matters because some of these labels show text that arrives with the state or
// from an exception; a stray tag in it is shown as typed instead of being read as markup.
QLabel *wrapped(const QString &s, QWidget *parent)
{
    auto *label = new QLabel(s, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Filled or outlined; the style reads the role when it paints.
void setFilled(QPushButton *b, bool filled)
{
    // An invalid QVariant removes the dynamic property, so outlined means having no role at all.
    // Comparing first spares the button a full restyle on state changes that leave its role as it
    // was.
    const QVariant role = filled ? QVariant(QStringLiteral("filled")) : QVariant();
    if (b->property("tolviRole") == role)
        return;
    b->setProperty("tolviRole", role);
    b->style()->unpolish(b);
    b->style()->polish(b);
    b->update();
}

// Picks the command that goes with a step's request text. The redo flag matters for Chapters
// alone: true gives stepChaptersRedo, false gives stepChapters. Checks and Style leave the switch
// and take the command of the given check.
const ai::AiCommand &commandFor(StoryStep step, std::optional<StoryCheck> check, bool redo)
{
    switch (step) {
    case StoryStep::Synopsis: return ai::aiCommand(u"stepSynopsis");
    case StoryStep::Outline: return ai::aiCommand(u"stepOutline");
    case StoryStep::Cast: return ai::aiCommand(u"stepCast");
    case StoryStep::Chapters: return ai::aiCommand(redo ? u"stepChaptersRedo" : u"stepChapters");
    case StoryStep::Scenes: return ai::aiCommand(u"writeScene");
    case StoryStep::Checks:
    case StoryStep::Style: break;
    }
    // Without a check this falls back to Continuity, so a caller that passes Checks and nullopt
    // still gets a valid command.
    return commandOf(check.value_or(StoryCheck::Continuity));
}

QString notAvailable(const QString &what) { return what + QStringLiteral(" is not available in this build yet."); }

// Made out here: GCC 12 cannot compile QStringLiteral inside a coroutine body.
QString failureOf(const std::exception &e)
{
    // A UserError already carries a sentence meant for the writer and is shown as it is. Other
    // exceptions get a lead-in before their what() text, which is read as UTF-8.
    if (const auto *user = dynamic_cast<const UserError *>(&e))
        return user->message();
    return QStringLiteral("That did not work: ") + QString::fromUtf8(e.what());
}
QString assistantMissing() { return notAvailable(QStringLiteral("The AI assistant")); }
QString writingMissing() { return notAvailable(QStringLiteral("Writing from the synopsis")); }

// Declared ahead because loadSteps, just below, uses it before its definition.
void snack(QWidget *context, const QString &text);

// Loads the steps; a failure's sentence shows over the window.
QCoro::Task<void> loadSteps(QPointer<QWidget> context, StepsCubit *steps)
{
    // The part up to the first wait runs inside the call itself, so steps is used right away.
    // After the wait only context is touched, and as a QPointer it reads null if the widget has
    // gone; the failure is then dropped silently.
    QString failure;
    try {
        auto loading = steps->load();
        co_await loading;
    } catch (const std::exception &e) {
        failure = failureOf(e);
    }
    if (!failure.isEmpty() && context)
        snack(context, failure);
}

void snack(QWidget *context, const QString &text)
{
    // Null is accepted, so callers without a widget can call this and simply get no message.
    if (!context)
        return;
    shell::SnackBarContent content;
    content.text = text;
    content.key = QStringLiteral("steps.snack");
    shell::SnackBarArea::of(context).show(content);
}

// Wraps a finished text as a request on the whole book. It sets no document id, which is the main
// difference from sceneRequest below.
ai::AiStart bookRequest(QString text, const ai::AiCommand &command)
{
    ai::AiStart start;
    start.text = std::move(text);
    start.command = command;
    start.scope = ai::ScopeKind::Book;
    start.projectWide = true;
    start.send = true;
    return start;
}

// Ties the text to one scene through docId, with Scene as the scope, and uses the writeScene
// command whatever the caller. The name is shared with a StepsCubit method that produces the text;
// this function only packs it.
ai::AiStart sceneRequest(QString text, const QString &nodeId)
{
    ai::AiStart start;
    start.text = std::move(text);
    start.command = ai::aiCommand(u"writeScene");
    start.docId = nodeId;
    start.scope = ai::ScopeKind::Scene;
    start.projectWide = true;
    start.send = true;
    return start;
}

// Wants its content's full height, so the sheet opens as tall as the form
// (up to its limit) and scrolls only below that.
class FittingScroll : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    // The stock QScrollArea hint is capped at a modest size, which would open the sheet too short.
    // This one takes the content's hint, adds the scroll bar's width so that the bar has room
    // beside the form, and 2 pixels of height. Content of 400 by 600 with a 16 pixel bar gives 416
    // by 602.
    QSize sizeHint() const override
    {
        const QSize inner = widget() ? widget()->sizeHint() : QSize();
        return QSize(inner.width() + verticalScrollBar()->sizeHint().width(), inner.height() + 2);
    }
};

// Builds the question without showing it; redoChapters shows it and reads the answer. The two
// buttons map to QDialog's Accepted and Rejected.
shell::TolviDialog *redoDialog(QWidget *context)
{
    auto *dialog = new shell::TolviDialog(context);
    dialog->setObjectName(QStringLiteral("steps.chapters.redo.confirm"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Rewrite every synopsis?"), dialog);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(wrapped(QString::fromUtf16(u"Every scene’s synopsis is written again from the Plot outline and "
                                                 u"your characters and places, including ones you have edited. "
                                                 u"Scenes and their text stay as they are, and you review each new "
                                                 u"synopsis before it replaces the old one."),
                              dialog));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("steps.chapters.redo.cancel"));
    cancel->setProperty("tolviRole", QStringLiteral("text"));
    auto *ok = new QPushButton(QStringLiteral("Rewrite them"), dialog);
    ok->setObjectName(QStringLiteral("steps.chapters.redo.ok"));
    ok->setProperty("tolviRole", QStringLiteral("filled"));
    // Default button and initial focus both go to the confirming button, so pressing Enter right
    // after opening accepts the rewrite.
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    ok->setFocus();
    return dialog;
}

} // namespace

// Steps and settings are required, because StepsDeps holds them as references that cannot be
// empty. The AI port and the editor may be null, and the code using them tests for that.
std::optional<StepsDeps> StepsDeps::from(const Providers &providers)
{
    StepsCubit *steps = providers.find<StepsCubit>();
    shell::SettingsCubit *settings = providers.find<shell::SettingsCubit>();
    if (!steps || !settings)
        return std::nullopt;
    return StepsDeps{*steps, *settings, providers.find<ai::AiRequestCubitPort>(), providers.find<editor::EditorBloc>()};
}

// These words end up in the object name of a card's icon, so changing one changes the name by
// which that icon is looked up.
QString progressName(StepProgress progress)
{
    switch (progress) {
    case StepProgress::Todo: return QStringLiteral("todo");
    case StepProgress::Done: return QStringLiteral("done");
    case StepProgress::Partial: return QStringLiteral("partial");
    case StepProgress::OutOfDate: return QStringLiteral("outOfDate");
    }
    // Reached only by a value outside the four enumerators.
    return {};
}

// Returns the sentence saying why a step cannot run in this AI mode, or nullopt if it can. The
// order of the tests decides which sentence wins: with AI off, Scenes reports that it needs Full
// AI, while Outline asks to turn AI on. Style comes first because it runs without AI.
std::optional<QString> blockingReason(StoryStep step, ai::AiMode mode)
{
    if (step == StoryStep::Style)
        return std::nullopt;
    if (step == StoryStep::Scenes && mode != ai::AiMode::Full)
        return QString::fromUtf16(u"Writing scenes needs Full AI (Settings ▸ AI).");
    if (mode == ai::AiMode::Off)
        return QStringLiteral("Turn on AI in Settings to run this step.");
    return std::nullopt;
}

// ---- StepCard ----

StepCard::StepCard(StepsScreen &screen, int number, StoryStep step, QWidget *parent)
    : QFrame(parent)
    , m_screen(screen)
    , m_step(step)
{
    // Set before the children are made, since several of them build their own names from
    // objectName().
    setObjectName(QStringLiteral("steps.") + nameOf(step));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    // Kept because setIcon later puts the icon in at position 0, to the left of the title. The
    // constructor itself adds none, so the card has no icon until its first setState.
    m_header = header;
    header->setSpacing(headerGap);
    auto *title = new QLabel(QString::number(number) + QStringLiteral(". ") + labelOf(step), this);
    title->setFont(shell::interFont(16, QFont::DemiBold));
    title->setTextFormat(Qt::PlainText);
    m_nextLabel = new QLabel(QStringLiteral("Next"), this);
    m_nextLabel->setObjectName(objectName() + QStringLiteral(".next"));
    m_nextLabel->setFont(shell::interFont(14, QFont::DemiBold));
    m_nextLabel->hide();
    header->addWidget(title, 1);
    header->addWidget(m_nextLabel, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Everything below the header stands under the title, not the icon.
    auto *under = new QVBoxLayout;
    // Icon size, 2 pixels and the header gap add up to an indent of 22 + 2 + 10 = 34 pixels.
    // Change the icon size through the constant, or the text no longer lines up with the title.
    under->setContentsMargins(iconSize + 2 + headerGap, 0, 0, 0);
    under->setSpacing(6);
    auto *description = wrapped(descriptionOf(step), this);
    description->setProperty("tolviRole", QStringLiteral("muted"));
    under->addWidget(description);
    // The detail and reason labels start empty and hidden; setState fills them and decides whether
    // they show.
    m_detail = wrapped(QString(), this);
    m_detail->setObjectName(objectName() + QStringLiteral(".detail"));
    m_detail->hide();
    under->addWidget(m_detail);
    m_reason = wrapped(QString(), this);
    m_reason->setObjectName(objectName() + QStringLiteral(".reason"));
    m_reason->setFont(shell::interFont(13));
    m_reason->setProperty("tolviRole", QStringLiteral("muted"));
    m_reason->hide();
    under->addWidget(m_reason);

    auto *actions = new QWidget(this);
    auto *flow = new shell::FlowLayout(actions);
    flow->setContentsMargins(0, 6, 0, 0);
    // Makes the buttons that belong to this step; their changing texts, fill and enabled state are
    // left to setState. Checks gets chips and no main button, and a second button exists just for
    // Synopsis and Chapters. setState relies on this split, so a change here needs the matching
    // case there.
    switch (step) {
    case StoryStep::Style:
        m_main = button(QStringLiteral("steps.style.choose"), actions);
        connect(m_main, &QPushButton::clicked, this, [this] { m_screen.chooseStyle(); });
        break;
    case StoryStep::Synopsis:
        m_main = button(QStringLiteral("steps.synopsis.write"), actions);
        m_second = button(QStringLiteral("steps.synopsis.expand"), actions);
        m_second->setText(QStringLiteral("Expand with AI"));
        connect(m_main, &QPushButton::clicked, this, [this] { m_screen.openSynopsis(this); });
        connect(m_second, &QPushButton::clicked, this, [this] { m_screen.ask(StoryStep::Synopsis); });
        break;
    case StoryStep::Outline:
    case StoryStep::Cast:
    case StoryStep::Chapters:
        m_main = button(objectName() + QStringLiteral(".run"), actions);
        connect(m_main, &QPushButton::clicked, this, [this] { m_screen.ask(m_step); });
        if (step == StoryStep::Chapters) {
            m_second = button(QStringLiteral("steps.chapters.redo"), actions);
            m_second->setText(QString::fromUtf16(u"Rewrite all synopses…"));
            connect(m_second, &QPushButton::clicked, this, [this] { m_screen.redoChapters(this); });
        }
        break;
    case StoryStep::Scenes:
        m_main = button(QStringLiteral("steps.scenes.next"), actions);
        setFilled(m_main, true);
        // The scene is looked up at the moment of the click, not when the button is made, so it is
        // the one from the latest setState. Without a next scene the click does nothing.
        connect(m_main, &QPushButton::clicked, this, [this] {
            if (m_scene)
                m_screen.writeScene(m_scene->id);
        });
        m_noScene = wrapped(QString(), actions);
        m_noScene->setObjectName(QStringLiteral("steps.scenes.none"));
        m_noScene->setProperty("tolviRole", QStringLiteral("muted"));
        flow->addWidget(m_noScene);
        break;
    case StoryStep::Checks:
        for (StoryCheck check : storyChecks) {
            auto *chip = new shell::ChoiceChip(QStringLiteral("steps.checks.") + nameOf(check), labelOf(check), actions);
            // The check is captured by value, because the loop variable is gone by the time of the
            // click.
            connect(chip, &QAbstractButton::clicked, this, [this, check] { m_screen.ask(StoryStep::Checks, check); });
            flow->addWidget(chip);
            m_checks << chip;
        }
        break;
    }
    // Added after the switch, so on the Scenes card the button follows the sentence in the layout.
    // setState shows one of those two at a time, so they do not appear side by side.
    if (m_main)
        flow->addWidget(m_main);
    if (m_second)
        flow->addWidget(m_second);
    under->addWidget(actions);
    column->addLayout(under);
}

QPushButton *StepCard::button(const QString &key, QWidget *parent)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(key);
    return b;
}

// Swaps the whole icon label when the progress changes and returns early when it has not. The new
// label's name carries the progress, so a finished step has an icon whose name ends in ".done".
void StepCard::setIcon(StepProgress progress)
{
    if (m_iconFor == progress)
        return;
    m_iconFor = progress;
    char16_t g = glyph::todo;
    ColorRole role = &shell::TolviColors::muted;
    switch (progress) {
    case StepProgress::Todo: break;
    case StepProgress::Done:
        g = glyph::done;
        role = &shell::TolviColors::success;
        break;
    case StepProgress::Partial:
        g = glyph::partial;
        role = &shell::TolviColors::warning;
        break;
    case StepProgress::OutOfDate:
        g = glyph::stale;
        role = &shell::TolviColors::warning;
        break;
    }
    if (m_icon) {
        m_header->removeWidget(m_icon);
        // deleteLater waits for the event loop, so the old icon is hidden now; otherwise it could
        // still be drawn next to its replacement.
        m_icon->hide();
        m_icon->deleteLater();
    }
    m_icon = iconLabel(g, role, this, iconSize);
    m_icon->setObjectName(objectName() + u'.' + progressName(progress));
    m_header->insertWidget(0, m_icon, 0, Qt::AlignVCenter);
    // A child created after its parent is already on screen starts out hidden.
    m_icon->show();
}

// Brings the card in line with a new state and AI mode. The status must be the one for this card's
// step; the full state is needed as well, for the next step, the next scene and the progress of
// Chapters.
void StepCard::setState(const StepStatus &status, const StepsState &state, ai::AiMode mode)
{
    const bool todo = status.progress == StepProgress::Todo;
    const std::optional<QString> reason = blockingReason(m_step, mode);
    const bool canRun = !reason;
    // nextStep gives an optional, and an empty one equals no step, so when nothing is next no card
    // shows the Next label or the accent border.
    m_next = state.nextStep() == m_step;
    // Must come before colour(), which reads the progress recorded here to choose the detail's
    // colour.
    setIcon(status.progress);
    m_nextLabel->setVisible(m_next);
    m_detail->setVisible(status.detail.has_value());
    m_detail->setText(status.detail.value_or(QString()));
    colour();
    m_reason->setVisible(reason.has_value());
    m_reason->setText(reason.value_or(QString()));

    switch (m_step) {
    case StoryStep::Style:
        m_main->setText(todo ? QStringLiteral("Choose") : QStringLiteral("Change"));
        // A filled button marks a step still to do; once there is a result, the button turns to
        // outlined.
        setFilled(m_main, todo);
        break;
    case StoryStep::Synopsis:
        m_main->setText(todo ? QStringLiteral("Write it") : QStringLiteral("Open"));
        setFilled(m_main, todo);
        m_second->setVisible(!todo);
        // The AI mode gates expanding alone. The main button opens the note, which needs no AI, so
        // it stays enabled in each mode.
        m_second->setEnabled(canRun);
        break;
    case StoryStep::Outline:
    case StoryStep::Cast:
    case StoryStep::Chapters:
        m_main->setText(todo ? QStringLiteral("Run") : QStringLiteral("Run again"));
        setFilled(m_main, todo);
        m_main->setEnabled(canRun);
        // Of the three steps in this case, Chapters alone has a second button. It appears once
        // there is something to rewrite.
        if (m_second) {
            m_second->setVisible(!todo);
            m_second->setEnabled(canRun);
        }
        break;
    case StoryStep::Scenes:
        // Kept in the card for the click handler, which reads the id from here.
        m_scene = state.nextScene;
        m_main->setVisible(m_scene.has_value());
        m_main->setEnabled(canRun);
        m_main->setText(m_scene ? QString::fromUtf16(u"Write “") + m_scene->title + QString::fromUtf16(u"”")
                                : QString());
        m_noScene->setVisible(!m_scene);
        // There are two ways to have no next scene: nothing has been planned yet, or the planned
        // scenes have their text. The progress of Chapters tells them apart.
        m_noScene->setText(state.statusOf(StoryStep::Chapters).progress == StepProgress::Todo
                               ? QStringLiteral("Plan the chapters and scenes first.")
                               : QStringLiteral("Every planned scene has text. Rewrite one from Contents or Write."));
        break;
    case StoryStep::Checks:
        for (shell::ChoiceChip *chip : m_checks) {
            // Skips a chip that is already right: enabled when it may run, or disabled and
            // carrying its fade. The effect is tested too, so a chip that reads as disabled but
            // has no fade still gets one. Without this test each state change would build new
            // effects.
            if (chip->isEnabled() == canRun && (canRun || chip->graphicsEffect()))
                continue;
            chip->setEnabled(canRun);
            // The chip paints itself the same either way; a disabled one fades.
            if (canRun) {
                // Qt deletes the installed effect when it is replaced, also by null, so no other
                // cleanup is needed.
                chip->setGraphicsEffect(nullptr);
            } else {
                auto *fade = new QGraphicsOpacityEffect(chip);
                fade->setOpacity(0.45);
                chip->setGraphicsEffect(fade);
            }
        }
        break;
    }
    // The border depends on m_next, which is no widget property, so Qt must be told to repaint.
    update();
}

// Uses the progress last passed to setIcon: the detail takes the warning colour when the step is
// out of date and the ink colour otherwise. Runs on each setState and again on a palette change.
void StepCard::colour()
{
    const shell::TolviColors &colors = shell::TolviThemeX::colors(this);
    setTextColor(m_nextLabel, colors.primary);
    setTextColor(m_detail, m_iconFor == StepProgress::OutOfDate ? colors.warning : colors.ink);
}

void StepCard::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // The colours set here are the theme's; a new theme sets them again. The
    // card itself hears of a new theme as its inherited palette changing.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        colour();
}

void StepCard::paintEvent(QPaintEvent *)
{
    // A card of its own, so the next one can carry the accent border.
    const shell::TolviColors &colors = shell::TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal width = m_next ? 2.0 : 1.0;
    // The pen is centred on the path, so the box moves in by half the pen's width to keep the
    // whole stroke inside the widget. For a next card of 300 by 100 the pen is 2 wide and the box
    // starts at (1, 1) and measures 298 by 98.
    const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QPainterPath path;
    path.addRoundedRect(box, 16, 16);
    p.fillPath(path, shell::tolviColor(colors.surface));
    p.setPen(QPen(m_next ? shell::tolviColor(colors.primary) : shell::tolviColor(colors.line), width));
    p.drawPath(path);
}

// ---- StepsScreen ----

StepsScreen::StepsScreen(StepsDeps deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(deps)
{
    setObjectName(QStringLiteral("steps.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *appBar = new QWidget(this);
    appBar->setProperty("tolviRole", QStringLiteral("appBar"));
    auto *bar = new QHBoxLayout(appBar);
    bar->setContentsMargins(8, 8, 16, 8);
    auto *back = new QPushButton(QString(QChar(glyph::back)), appBar);
    back->setObjectName(QStringLiteral("steps.back"));
    back->setProperty("tolviRole", QStringLiteral("text"));
    back->setFont(iconFont(22));
    back->setToolTip(QStringLiteral("Back"));
    back->setAccessibleName(QStringLiteral("Back"));
    // Shared by the button and the Escape key. Outside a router it does nothing.
    auto goBack = [this] {
        if (auto *router = shell::Router::of(this))
            router->pop();
    };
    connect(back, &QPushButton::clicked, this, goBack);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits Escape to moments when the focus is on this screen or one of its children.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, goBack);
    auto *title = new QLabel(QStringLiteral("Steps"), appBar);
    title->setProperty("tolviRole", QStringLiteral("appBarTitle"));
    bar->addWidget(back);
    bar->addWidget(title, 1);
    layout->addWidget(appBar);

    // The order of the pages matters: render selects them by index, 0 for the spinner and 1 for
    // the list.
    m_body = new QStackedWidget(this);
    auto *waiting = new QWidget(m_body);
    auto *centre = new QVBoxLayout(waiting);
    auto *spinner = new shell::Spinner(32, waiting);
    spinner->setObjectName(QStringLiteral("steps.loading"));
    centre->addStretch(1);
    centre->addWidget(spinner, 0, Qt::AlignCenter);
    centre->addStretch(1);
    m_body->addWidget(waiting);

    auto *scroll = new QScrollArea(m_body);
    scroll->setObjectName(QStringLiteral("steps.list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget(scroll);
    page->setProperty("tolviRole", QStringLiteral("page"));
    auto *outer = new QHBoxLayout(page);
    outer->setContentsMargins(24, 16, 24, 24);
    auto *body = new QWidget(page);
    body->setMaximumWidth(760);
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    outer->addWidget(body, 1);
    auto *intro = wrapped(QStringLiteral("Run each step when you are ready. Edit what it made before going on: the "
                                         "next step works from your version. Run a step again to revise what it "
                                         "made."),
                          body);
    intro->setObjectName(QStringLiteral("steps.intro"));
    intro->setProperty("tolviRole", QStringLiteral("muted"));
    // The intro takes row 0 of the column and the stretch comes last. render places the cards
    // between them, so a widget added above the cards must shift the rows it uses.
    m_column->addWidget(intro);
    m_column->addStretch(1);
    scroll->setWidget(page);
    m_body->addWidget(scroll);
    layout->addWidget(m_body, 1);

    // Both sources lead to the same render, because a card depends on the AI mode as well as on
    // the steps. The direct call after them draws the present state without waiting for a change.
    m_stepsSub = m_deps.steps.listen([this](const StepsState &) { render(); });
    m_settingsSub = m_deps.settings.listen([this](const data::AppSettings &) { render(); });
    render();
    // Every opening reads the steps afresh; the states arrive as they come.
    loadSteps(this, &m_deps.steps);
}

StepsScreen::~StepsScreen() = default;

// Shows the spinner until the steps have loaded, then matches the cards to the statuses and passes
// the state on to them.
void StepsScreen::render()
{
    const StepsState &state = m_deps.steps.state();
    m_body->setCurrentIndex(state.loaded ? 1 : 0);
    if (!state.loaded)
        return;
    // Cards are rebuilt when their number changes and otherwise updated in place. That relies on
    // the statuses keeping their order, since a card keeps the step it was made for. On the first
    // loaded state with six statuses, 0 differs from 6 and six cards are made.
    if (m_cards.size() != state.statuses.size()) {
        for (StepCard *card : std::as_const(m_cards)) {
            m_column->removeWidget(card);
            card->hide();
            // Deletion is deferred because a change of state may arrive while a card's own click
            // is still being handled.
            card->deleteLater();
        }
        m_cards.clear();
        for (qsizetype i = 0; i < state.statuses.size(); ++i) {
            auto *card = new StepCard(*this, int(i) + 1, state.statuses.at(i).step, m_column->parentWidget());
            // Status i goes to row i + 1, after the intro; that it equals the number shown on the
            // card is a coincidence of counting from 1.
            m_column->insertWidget(int(i) + 1, card);
            m_cards << card;
        }
    }
    const ai::AiMode mode = m_deps.settings.state().aiMode;
    for (qsizetype i = 0; i < m_cards.size(); ++i)
        m_cards[i]->setState(state.statuses.at(i), state, mode);
}

void StepsScreen::fail(const QString &text) { snack(this, text); }

// Gets the text for a step from the cubit and starts it as a book request. Without an AI port it
// reports that and stops before asking the cubit. A failure from the cubit or from starting the
// request ends up in the same message.
QCoro::Task<void> StepsScreen::ask(StoryStep step, std::optional<StoryCheck> check, bool redo)
{
    const QPointer<StepsScreen> self(this);
    ai::AiRequestCubitPort *ai = m_deps.ai;
    if (!ai) {
        fail(assistantMissing());
        co_return;
    }
    // Taken into a local before the wait, like the AI port above, so resuming does not read
    // members of a screen that may be gone. The request is started even if the screen has closed;
    // only the failure message needs it.
    StepsCubit &steps = m_deps.steps;
    QString failure;
    try {
        auto asking = steps.request(step, check, redo);
        QString text = co_await asking;
        ai->start(bookRequest(std::move(text), commandFor(step, check, redo)));
    } catch (const std::exception &e) {
        failure = failureOf(e);
    }
    if (self && !failure.isEmpty())
        self->fail(failure);
}

QCoro::Task<void> StepsScreen::redoChapters(QPointer<StepCard> card)
{
    const QPointer<StepsScreen> self(this);
    auto answering = shell::showModal(redoDialog(this));
    const int answer = co_await answering;
    // The answer counts only if the screen still exists, the writer accepted, and the card that
    // asked is still visible. Leaving the page while the dialog is open therefore sends nothing.
    if (!self || answer != QDialog::Accepted || !(card && card->isVisible()))
        co_return;
    auto asking = self->ask(StoryStep::Chapters, std::nullopt, true);
    co_await asking;
}

// Obtains the synopsis note's id from the cubit, then opens that note in the editor. No AI port is
// involved.
QCoro::Task<void> StepsScreen::openSynopsis(QPointer<StepCard> card)
{
    const QPointer<StepsScreen> self(this);
    StepsCubit &steps = m_deps.steps;
    QString id, failure;
    try {
        auto making = steps.synopsisNote();
        id = co_await making;
    } catch (const std::exception &e) {
        failure = failureOf(e);
    }
    if (!self)
        co_return;
    // A failure is reported as long as the screen exists. Moving to the note also requires the
    // card to be visible, so a writer who has gone elsewhere meanwhile is not pulled to the Write
    // tab.
    if (!failure.isEmpty())
        self->fail(failure);
    else if (card && card->isVisible())
        self->openNote(id);
}

void StepsScreen::openNote(const QString &noteId)
{
    // The editor is told what to open before the route changes. The prefix marks the id as a note:
    // "n1" becomes "note:n1". Without an editor the route still changes.
    if (m_deps.editor)
        m_deps.editor->add(editor::EditorOpenRequested{QStringLiteral("note:") + noteId, false, std::nullopt, 0.0});
    if (auto *router = shell::Router::of(this))
        router->go(QStringLiteral("/write"));
}

// The task returned is dropped, as in the click handlers: a QCoro task starts on the call and runs
// on without its handle.
void StepsScreen::chooseStyle() { showStyleSheet(this, m_deps.steps); }

void StepsScreen::writeScene(const QString &nodeId) { writeSceneFromSynopsis(this, nodeId); }

QWidget *makeStepsPage()
{
    return new shell::LazyPage(QStringLiteral("steps.page"), [](QWidget *page, const Providers *providers) -> QWidget * {
        // Missing providers, or missing steps or settings holders, lead to the plain page below,
        // which has its own Back button because the screen's app bar is not built.
        if (const std::optional<StepsDeps> deps = providers ? StepsDeps::from(*providers) : std::nullopt)
            return new StepsScreen(*deps, page);
        auto *box = new QWidget(page);
        auto *inner = new QVBoxLayout(box);
        inner->setContentsMargins(24, 24, 24, 24);
        auto *back = new QPushButton(QStringLiteral("Back"), box);
        back->setObjectName(QStringLiteral("steps.back"));
        back->setProperty("tolviRole", QStringLiteral("text"));
        back->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QObject::connect(back, &QPushButton::clicked, page, [page] {
            if (auto *router = shell::Router::of(page))
                router->pop();
        });
        auto *title = new QLabel(QStringLiteral("Steps"), box);
        title->setProperty("tolviRole", QStringLiteral("appBarTitle"));
        auto *line = wrapped(notAvailable(QStringLiteral("The Steps screen")), box);
        line->setObjectName(QStringLiteral("steps.unavailable"));
        line->setProperty("tolviRole", QStringLiteral("muted"));
        inner->addWidget(back, 0, Qt::AlignLeft);
        inner->addWidget(title);
        inner->addWidget(line);
        inner->addStretch(1);
        return box;
    });
}

// ---- The style sheet ----

StyleSheetView::StyleSheetView(StepsCubit &steps, QWidget *parent)
    : QWidget(parent)
    , m_steps(steps)
    , m_choices(steps.state().style)
{
    // The form edits its own copy of the stored choices, taken when the view is made. Nothing
    // reaches the cubit until save, so closing the sheet drops the changes.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new FittingScroll(this);
    scroll->setObjectName(QStringLiteral("steps.style.sheet"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    auto *form = new QVBoxLayout(body);
    form->setContentsMargins(24, 4, 24, 20);
    form->setSpacing(8);

    auto *title = new QLabel(QStringLiteral("Style"), body);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    form->addWidget(title);
    auto *intro = wrapped(QStringLiteral("Pick what fits; leave any you have no view on. It becomes the Style note, "
                                         "which every AI request reads, and you can edit the note itself too."),
                          body);
    intro->setProperty("tolviRole", QStringLiteral("muted"));
    form->addWidget(intro);

    for (const StyleQuestion &q : styleQuestions()) {
        auto *label = new QLabel(q.label, body);
        label->setFont(shell::interFont(15, QFont::DemiBold));
        label->setContentsMargins(0, 8, 0, 0);
        form->addWidget(label);
        auto *chips = new QWidget(body);
        auto *flow = new shell::FlowLayout(chips);
        flow->setContentsMargins(0, 0, 0, 0);
        // One row per question, in the order of styleQuestions(). refresh pairs rows and questions
        // by position, so both must be filled in the same order.
        QList<shell::ChoiceChip *> row;
        for (qsizetype i = 0; i < q.options.size(); ++i) {
            auto *chip = new shell::ChoiceChip(QStringLiteral("steps.style.%1.%2").arg(q.id).arg(i),
                                               q.options.at(i).label, chips);
            chip->setCheckable(true);
            const QString id = q.id;
            const int index = int(i);
            // The click toggles the checkable chip by itself; refresh then sets the chips from
            // m_choices, which has the last word and also unchecks the previous pick.
            connect(chip, &QAbstractButton::clicked, this, [this, id, index] {
                // The selected chip clears its question; any other picks it.
                const bool selected = m_choices.picks.value(id, -1) == index;
                // With option 2 picked, clicking 2 passes nullopt and clears the question, while
                // clicking 0 replaces the pick with 0. The -1 default equals no option, so on an
                // unanswered question a click picks.
                m_choices = m_choices.pick(id, selected ? std::nullopt : std::optional<int>(index));
                refresh();
            });
            flow->addWidget(chip);
            row << chip;
        }
        m_chips << row;
        form->addWidget(chips);
    }

    shell::TextFieldOptions options;
    options.minLines = 2;
    options.maxLines = 4;
    options.keyboardType = shell::TextInputType::Multiline;
    options.textCapitalization = shell::TextCapitalization::Sentences;
    m_extra = new shell::SafeTextField(
        {QStringLiteral("Anything else"), QStringLiteral("e.g. British spelling; no epilogue; Mara never swears")},
        QStringLiteral("steps.style.extra"), options, body);
    // Filled in once from the stored choices; what is typed afterwards is read back in save, not
    // on each keystroke.
    m_extra->setText(m_choices.extra);
    form->addSpacing(8);
    form->addWidget(m_extra);

    m_error = wrapped(QString(), body);
    m_error->setObjectName(QStringLiteral("steps.style.error"));
    m_error->hide();
    form->addWidget(m_error);

    m_save = new QPushButton(QStringLiteral("Save the Style note"), body);
    m_save->setObjectName(QStringLiteral("steps.style.save"));
    m_save->setProperty("tolviRole", QStringLiteral("filled"));
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    form->addWidget(m_save, 0, Qt::AlignRight);
    form->addStretch(1);

    scroll->setWidget(body);
    // The sheet's own surface shows through.
    scroll->viewport()->setAutoFillBackground(false);
    // Must follow setWidget, which turns this property on for the widget it is given.
    body->setAutoFillBackground(false);
    outer->addWidget(scroll);
    refresh();
}

// Checks the chip whose index is the stored pick; an unanswered question yields -1 and leaves its
// row unchecked. setChecked does not emit clicked, so this does not run the click handlers again.
void StyleSheetView::refresh()
{
    const QList<StyleQuestion> &questions = styleQuestions();
    for (qsizetype q = 0; q < m_chips.size(); ++q)
        for (qsizetype i = 0; i < m_chips[q].size(); ++i)
            m_chips[q][i]->setChecked(m_choices.picks.value(questions.at(q).id, -1) == i);
}

// Stores the picks together with the extra text, then closes the sheet, or shows the reason if
// storing failed.
QCoro::Task<void> StyleSheetView::save()
{
    const QPointer<StyleSheetView> self(this);
    // Off during the wait, so a second press cannot start another save; switched on again
    // afterwards for a retry.
    m_save->setEnabled(false);
    m_error->hide();
    StepsCubit &steps = m_steps;
    // A copy held by the coroutine: it stays valid even if the sheet is closed during the wait,
    // and chips clicked meanwhile do not alter what is being saved.
    const StyleChoices choices = m_choices.withExtra(m_extra->text());
    QString failure;
    try {
        auto saving = steps.saveStyle(choices);
        co_await saving;
    } catch (const std::exception &e) {
        failure = failureOf(e);
    }
    if (!self)
        co_return;
    self->m_save->setEnabled(true);
    if (failure.isEmpty()) {
        closeEnclosingDialog(self);
    } else {
        // The sheet stays open with the writer's choices.
        setTextColor(self->m_error, shell::TolviThemeX::colors(self).accent);
        self->m_error->setText(failure);
        self->m_error->show();
    }
}

QCoro::Task<void> showStyleSheet(QWidget *context, StepsCubit &steps)
{
    shell::SheetOptions options;
    options.startFraction = 0.85;
    options.maxFraction = 0.85;
    // The view is created without a parent and handed to showSheet. This coroutine finishes when
    // showing the sheet does, but chooseStyle does not wait for that.
    auto shown = shell::showSheet(context, new StyleSheetView(steps), options);
    co_await shown;
}

// ---- StepsSummaryCard ----

QString StepsSummaryCard::titleOf(const StepsState &state)
{
    // Before loading there is no count to show, so the title stays bare. Two finished steps give
    // "Steps · 2 of 6 done"; the 6 is part of the text and has to be changed by hand if the number
    // of steps changes.
    if (!state.loaded)
        return QStringLiteral("Steps");
    return QString::fromUtf16(u"Steps · %1 of 6 done").arg(state.doneCount());
}

QString StepsSummaryCard::subtitleOf(const StepsState &state)
{
    if (!state.loaded)
        return QStringLiteral("From a synopsis to written scenes, one step at a time");
    // The first part names the next step or says that none is left. Out-of-date steps are counted
    // separately and appended to either form, so two of them add " · 2 out of date".
    const std::optional<StoryStep> next = state.nextStep();
    QString s = next ? QStringLiteral("Next: ") + labelOf(*next) : QStringLiteral("Every step done");
    const auto stale = std::count_if(state.statuses.cbegin(), state.statuses.cend(),
                                     [](const StepStatus &st) { return st.progress == StepProgress::OutOfDate; });
    if (stale > 0)
        s += QString::fromUtf16(u" · %1 out of date").arg(stale);
    return s;
}

StepsSummaryCard::StepsSummaryCard(StepsCubit &steps, QWidget *parent)
    : SummaryCard(QStringLiteral("plan.steps"), QStringLiteral("Steps"), QStringLiteral("/steps"), parent)
    , m_steps(steps)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(14);
    row->addWidget(iconLabel(glyph::checklist, &shell::TolviColors::primary, this, 24), 0, Qt::AlignVCenter);
    auto *words = new QVBoxLayout;
    words->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("plan.steps.title"));
    m_title->setFont(shell::interFont(15, QFont::DemiBold));
    words->addWidget(m_title);
    words->addWidget(makeSubtitle(QStringLiteral("plan.steps.subtitle")));
    row->addLayout(words, 1);
    row->addWidget(iconLabel(glyph::chevron, &shell::TolviColors::muted, this, 24), 0, Qt::AlignVCenter);
    // Fills in the texts from the present state; the subscription then keeps them current.
    showState(steps.state());
    m_sub = steps.listen([this](const StepsState &s) { showState(s); });
}

QString StepsSummaryCard::title() const { return m_title->text(); }

void StepsSummaryCard::showState(const StepsState &state)
{
    m_title->setText(titleOf(state));
    setSubtitleText(subtitleOf(state));
}

void StepsSummaryCard::showEvent(QShowEvent *event)
{
    SummaryCard::showEvent(event);
    if (m_shownOnce)
        return;
    // Loading waits until the card is first shown, so building it costs nothing. The flag is set
    // before the load and whatever its result, so a card makes at most one attempt, and none if
    // the steps are already there.
    m_shownOnce = true;
    if (!m_steps.state().loaded)
        loadSteps(this, &m_steps);
}

// ---- Writing one scene from its synopsis ----

QCoro::Task<void> writeSceneFromSynopsis(QWidget *context, QString nodeId)
{
    // Looks up what it needs through the widget instead of a StepsScreen, so other parts of the
    // program can call it too. A null context ends with no message, because snack ignores null.
    // The node id is taken by value, since the coroutine may outlive the caller's string.
    const QPointer<QWidget> caller(context);
    const Providers *providers = context ? Providers::of(context) : nullptr;
    StepsCubit *steps = providers ? providers->find<StepsCubit>() : nullptr;
    ai::AiRequestCubitPort *ai = providers ? providers->find<ai::AiRequestCubitPort>() : nullptr;
    if (!steps || !ai) {
        snack(context, writingMissing());
        co_return;
    }
    QString failure;
    try {
        auto asking = steps->sceneRequest();
        QString text = co_await asking;
        // The cubit's text is not given the scene's id; the scene is named here, through the
        // request's docId.
        ai->start(sceneRequest(std::move(text), nodeId));
    } catch (const std::exception &e) {
        failure = failureOf(e);
    }
    if (!failure.isEmpty() && caller)
        snack(caller, failure);
}

std::optional<QString> writeFromSynopsisLabel(QWidget *context, const QString &documentId,
                                              std::optional<bool> hasText)
{
    // Ids with a colon, such as the "note:" ones that openNote builds, do not stand for a scene
    // and get no label.
    if (documentId.isEmpty() || documentId.contains(u':'))
        return std::nullopt;
    const Providers *providers = context ? Providers::of(context) : nullptr;
    const shell::SettingsCubit *settings = providers ? providers->find<shell::SettingsCubit>() : nullptr;
    const data::ProjectSession *session = providers ? providers->find<data::ProjectSession>() : nullptr;
    // Asks for Full AI, the same rule that blockingReason applies to the Scenes step, and for an
    // open project in which to look up the node.
    if (!settings || settings->state().aiMode != ai::AiMode::Full || !session || !session->current())
        return std::nullopt;
    const std::optional<format::BinderNode> node = session->current()->structure.find(documentId);
    // The node needs a file to write into and a synopsis to write from. A synopsis of nothing but
    // spaces or line breaks trims to empty and counts as missing.
    if (!node || !node->file || node->file->isEmpty() || node->synopsis.trimmed().isEmpty())
        return std::nullopt;
    // hasText has three cases: unknown gives the neutral wording, true offers to continue the
    // scene, and false offers to write it.
    if (!hasText)
        return QString::fromUtf16(u"✨ Write from its synopsis");
    return *hasText ? QString::fromUtf16(u"✨ Continue this scene from its synopsis")
                    : QString::fromUtf16(u"✨ Write this scene from its synopsis");
}

// Bundles the action and its label so that a menu or button elsewhere can offer them without
// knowing this page. The lambda discards the coroutine's task, while the label function already
// fits as it is.
WriteFromSynopsisEntry writeFromSynopsisEntry()
{
    WriteFromSynopsisEntry entry;
    entry.write = [](QWidget *context, const QString &nodeId) { writeSceneFromSynopsis(context, nodeId); };
    entry.label = &writeFromSynopsisLabel;
    return entry;
}

} // namespace tolvi::plan::ui
