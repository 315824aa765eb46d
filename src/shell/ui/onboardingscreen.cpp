/*
 * Builds the first-run pages and walks the user through them, ending with a move to the writing
 * route. Clicks do not switch pages themselves: they call the shared cubit, directly or through a
 * coroutine, and its state comes back through the screen's listener, which shows a notice, swaps
 * the page or navigates. A second listener on the shell notices a project that opens by any route
 * while the promise page shows. The coroutines hold the cubit by shared pointer and the screen by
 * guarded pointer, so the screen may go away while one is suspended. The voice page rebuilds its
 * changing part from the dictation models' state, and can look that holder up only once it is in a
 * window.
 */
#include "shell/ui/onboardingscreen.h"

#include "dictation/voicemodelsport.h"
#include "shell/appshellcubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/motion.h"
#include "shell/ui/newprojectsheet.h"
#include "shell/ui/router.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/enginetile.h"
#include "voicelib/stores/speechengines.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tolvi::shell {

namespace {

// A private-use code point, so it gives the check only in the icon font; the card's painter
// switches to that font just before drawing it.
constexpr char16_t iconCheck = 0xe5ca;

QString writePath()
{
    return u"/write"_s;
}

QLabel *label(const QString &text, QWidget *parent, const QString &role = {})
{
    auto *l = new QLabel(text, parent);
    // Plain text keeps Qt from guessing that a string with angle brackets is rich text. Word wrap
    // lets the column get narrower than the longest line.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!role.isEmpty())
        l->setProperty("tolviRole", role);
    return l;
}

QLabel *muted(const QString &text, QWidget *parent, int size = 14)
{
    QLabel *l = label(text, parent, u"muted"_s);
    l->setFont(interFont(size));
    return l;
}

QPushButton *button(const QString &text, const QString &key, bool filled, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(key);
    if (filled)
        b->setProperty("tolviRole", u"filled"_s);
    // Within a dialog an auto-default button would also answer Enter pressed elsewhere; here a
    // button has to be pressed itself.
    b->setAutoDefault(false);
    b->setMinimumHeight(48);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

// A dot in `accent` before a promise line.
class AccentDot : public QWidget
{
public:
    explicit AccentDot(QWidget *parent) : QWidget(parent) { setFixedSize(16, 22); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tolviColor(TolviThemeX::colors(this).accent));
        // The circle spans 7 to 15 in a box 22 high, so its centre is at 11, the middle of the
        // box. The box is aligned to the top of its row, which keeps the dot beside the first line
        // when the text wraps.
        p.drawEllipse(QRectF(2, 7, 8, 8));
    }
};

// The old page's picture over the new one, fading out.
class FadeOverlay : public QWidget
{
public:
    FadeOverlay(const QPixmap &old, QWidget *parent) : QWidget(parent), m_old(old)
    {
        // Clicks go through to the new page while the old one is still fading.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        // The animation is a child of the overlay, so deleting the overlay early, when another
        // page change comes in mid-fade, ends the animation too. When it runs to its end the
        // overlay deletes itself and the screen's guarded pointer to it turns null.
        auto *animation = new QVariantAnimation(this);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        animation->setDuration(int(Motion::of(parent, std::chrono::milliseconds(OnboardingScreen::fadeMs)).count()));
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_opacity = v.toDouble();
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        raise();
        show();
        animation->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The page below shows through as the old one goes: the background
        // under the old picture fades with it.
        p.setOpacity(m_opacity);
        // The opacity applies to the fill and to the picture in turn. At 0.5 the fill hides half
        // of the new page and an opaque picture half of what is left, so a quarter of the new page
        // shows.
        p.fillRect(rect(), tolviColor(TolviThemeX::colors(this).background));
        p.drawPixmap(0, 0, m_old);
    }

private:
    QPixmap m_old;
    double m_opacity = 1.0;
};

// A page's column: centred, at most 560 wide, in a scroll area, at least as
// tall as the screen so that what follows a stretch sits at the bottom.
QScrollArea *columnPage(QWidget *content, const QString &key)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(key);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area stretches the outer widget to fill its viewport. Without this a stretch
    // inside the page would have no spare height to take and the buttons would not reach the
    // bottom.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *outer = new QWidget;
    auto *row = new QHBoxLayout(outer);
    row->setContentsMargins(24, 24, 24, 24);
    row->addStretch(1);
    content->setMaximumWidth(OnboardingScreen::columnWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The 1:100:1 stretch gives the content nearly all the width until its maximum stops it. With
    // a 1000 pixel viewport, 952 remain inside the margins, the content stops at 560 and each side
    // gets 196. With 400 pixels, 352 remain and the content takes about 345.
    row->addWidget(content, 100);
    row->addStretch(1);
    scroll->setWidget(outer);
    return scroll;
}

struct StyleText
{
    WritingStyle style;
    const char *key;
    const char *title;
    const char *line;
};
// Indexed by the enum's value, so the rows must stand in the enum's order. The same order is the
// order of the cards on the page.
constexpr StyleText styleTexts[] = {
    {WritingStyle::Type, "type", "Type", "Keyboard first. The mic stays one tap away."},
    {WritingStyle::Talk, "talk", "Talk", "Start with the microphone and dictate."},
    {WritingStyle::Both, "both", "Both", "Type when you think, talk when your hands are busy."},
};
// Catches a row missing or a style added before the last one: three rows against 1 + 2. It checks
// the count alone, so two swapped rows would still compile.
static_assert(std::size(styleTexts) == 1 + int(WritingStyle::Both));

// The parameters are taken by value because a coroutine copies them into its frame, where they
// last across each wait. A reference to the caller's variables could be dangling by the time the
// sheet closes.
QCoro::Task<void> newProjectFlow(QPointer<OnboardingScreen> screen, std::shared_ptr<OnboardingCubit> cubit)
{
    auto asking = showNewProjectSheet(screen);
    const auto answer = co_await asking;
    // The sheet may be dismissed, which gives no answer, or the screen may be destroyed while it
    // is open, which nulls the guarded pointer. Either way no project is created.
    if (!answer || !screen)
        co_return;
    const QString title = answer->first;
    const format::ProjectType type = answer->second;
    auto creating = runGuarded(screen, [cubit, title, type] { return cubit->createProject(title, type); });
    co_await creating;
}

QCoro::Task<void> restoreFlow(QPointer<OnboardingScreen> screen, std::shared_ptr<OnboardingCubit> cubit,
                              std::function<QCoro::Task<bool>(QWidget *)> onRestore)
{
    bool opened = false;
    // The inner coroutine writes to a local of this one by reference. That holds because this
    // frame stays suspended until the inner work is done. The flag stays false unless the callback
    // finishes with true.
    auto restoring = runGuarded(screen, [screen, onRestore, &opened]() -> QCoro::Task<void> {
        auto r = onRestore(screen);
        opened = co_await r;
    });
    co_await restoring;
    // The shell listener may already have moved the cubit on when the project opened; this call
    // covers the result the callback itself reports.
    if (opened && screen)
        cubit->projectRestored();
}

// The callback gives no result, so nothing is reported to the cubit here. The move to the next
// page depends on the shell listener seeing a project appear.
QCoro::Task<void> scrivenerFlow(QPointer<OnboardingScreen> screen,
                                std::function<QCoro::Task<void>(QWidget *)> onOpenScrivener)
{
    auto importing = runGuarded(screen, [screen, onOpenScrivener] { return onOpenScrivener(screen); });
    co_await importing;
}

// Callers pass a lambda holding its own shared pointer to the cubit, so the cubit outlives a page
// or screen that goes away while the work runs.
QCoro::Task<void> cubitAction(QPointer<QWidget> context, std::function<QCoro::Task<void>()> work)
{
    auto running = runGuarded(context, std::move(work));
    co_await running;
}

} // namespace

// ------------------------------------------------------------------ StyleCard

StyleCard::StyleCard(WritingStyle style, QWidget *parent) : QWidget(parent), m_style(style)
{
    const StyleText &t = styleTexts[int(style)];
    setObjectName(u"onboarding.style."_s + QLatin1StringView(t.key));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QString::fromUtf8(t.title));
    setAccessibleDescription(QString::fromUtf8(t.line));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StyleCard::setChosen(bool chosen)
{
    // Setting the same value again causes no repaint, so the screen can call this on each card for
    // any style change.
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    update();
}

QSize StyleCard::sizeHint() const
{
    // The two text lines end at 62, which leaves 14 below to match the 14 above the title. The
    // width is only a hint, as the card expands sideways; the height is fixed.
    return {400, 76};
}

void StyleCard::paintEvent(QPaintEvent *)
{
    const TolviColors &c = TolviThemeX::colors(this);
    const StyleText &t = styleTexts[int(m_style)];
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal border = m_chosen ? 2.0 : 1.0;
    // A pen is centred on its path, so the inset grows with half the border. At width 2 the inset
    // is 2 and the stroke covers 1 to 3; at width 1 it is 1.5 and the stroke covers 1 to 2. The
    // outer edge stays in place when the choice changes.
    const QRectF r = QRectF(rect()).adjusted(border / 2 + 1, border / 2 + 1, -border / 2 - 1, -border / 2 - 1);
    p.setBrush(tolviColor(c.surface));
    p.setPen(QPen(tolviColor(m_chosen ? c.accent : c.line), border));
    p.drawRoundedRect(r, 16, 16);
    // Focus is drawn apart from the choice, since a card can have one without the other. The ring
    // is 3 pixels further in, so its radius is 16 - 3 = 13 and the corners stay parallel.
    if (hasFocus()) {
        p.setPen(QPen(tolviColor(c.primary), 2, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(3, 3, -3, -3), 13, 13);
    }
    // Room kept for the check. On a chosen card 400 wide the text runs from 20 to 352 and the
    // check's box from 356 to 384, so they cannot overlap.
    const int right = m_chosen ? 48 : 20;
    p.setPen(tolviColor(c.ink));
    p.setFont(interFont(16, QFont::DemiBold));
    p.drawText(QRect(20, 14, width() - 20 - right, 24), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(t.title));
    p.setPen(tolviColor(c.muted));
    p.setFont(interFont(14));
    const QFontMetrics m(p.font());
    p.drawText(QRect(20, 40, width() - 20 - right, 22), Qt::AlignLeft | Qt::AlignVCenter,
               m.elidedText(QString::fromUtf8(t.line), Qt::ElideRight, width() - 20 - right));
    if (m_chosen) {
        QFont icons(materialIconFamily());
        icons.setPixelSize(24);
        p.setFont(icons);
        p.setPen(tolviColor(c.accent));
        p.drawText(QRect(width() - 44, 0, 28, height()), Qt::AlignCenter, QString(QChar(iconCheck)));
    }
}

void StyleCard::mouseReleaseEvent(QMouseEvent *event)
{
    // The card where the press began also gets the release when the cursor has left it, so the
    // position test lets the user cancel by dragging off. The signal does not mark the card; that
    // happens when the cubit's new state arrives.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void StyleCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT clicked();
        return;
    }
    // The base class ignores the keys not handled here, which passes them on to the parent.
    QWidget::keyPressEvent(event);
}

// -------------------------------------------------------- OnboardingVoiceStep

OnboardingVoiceStep::OnboardingVoiceStep(std::shared_ptr<OnboardingCubit> cubit, QWidget *parent)
    : QWidget(parent), m_cubit(std::move(cubit))
{
    setObjectName(u"onboarding.voicePage"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *top = new QHBoxLayout;
    auto *back = new QPushButton(u"\u2190  Back"_s, this);
    back->setObjectName(u"onboarding.back"_s);
    back->setProperty("tolviRole", u"text"_s);
    back->setAutoDefault(false);
    top->addWidget(back);
    top->addStretch(1);
    top->addWidget(muted(u"Step 3"_s, this, 13));
    column->addLayout(top);
    connect(back, &QPushButton::clicked, this, [this] { m_cubit->back(); });

    auto *mark = label(u"❦"_s, this, u"muted"_s);
    mark->setFont(literataFont(32));
    column->addSpacing(16);
    column->addWidget(mark);
    auto *heading = label(u"Your voice, your words"_s, this);
    heading->setObjectName(u"onboarding.voiceHeading"_s);
    heading->setFont(literataFont(30, QFont::Bold));
    column->addWidget(heading);

    // The two layouts are the parts that get replaced; the heading and Back above them stay. The
    // stretch between them pushes the button to the bottom. Both must exist before the first
    // rebuild.
    m_offer = new QVBoxLayout;
    m_offer->setSpacing(12);
    column->addLayout(m_offer);
    column->addStretch(1);
    m_buttons = new QVBoxLayout;
    column->addLayout(m_buttons);
    // No models holder has been looked up yet, so this first pass gives the system recogniser's
    // version. The first show replaces it if a holder is found.
    rebuild();
}

void OnboardingVoiceStep::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget is shown again after each hide; the flag keeps the lookup and the subscription to
    // one.
    if (m_attached)
        return;
    // The holder is found through the window, which the page reaches only
    // once it is placed.
    m_attached = true;
    m_models = voicelib::maybeVoiceModels(this);
    if (m_models)
        m_modelsSub = m_models->listenModels([this](const dictation::VoiceModelsState &) { rebuild(); });
    // Shows the state the holder already has, without waiting for its next change.
    rebuild();
}

void OnboardingVoiceStep::rebuild()
{
    // Deferred: a state can arrive inside the click of the button it replaces.
    for (QVBoxLayout *layout : {m_offer, m_buttons}) {
        // Taking an item hands over the layout item but not its widget, which still belongs to
        // this page. So the item is deleted at once and the widget separately.
        while (QLayoutItem *item = layout->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                // Until the deferred deletion runs the old widget still exists: hiding keeps it
                // from showing beside its replacement, and clearing its name keeps a lookup by
                // name from finding it.
                w->hide();
                w->setObjectName(QString());
                w->deleteLater();
            }
            delete item;
        }
    }
    // Stays empty when there is no holder, when the models are not loaded yet, or when no entry
    // has the recommended id. The text, the engine row and the button below all depend on it.
    std::optional<dictation::MoonshineModel> offered;
    bool installed = false;
    std::optional<dictation::MoonshineModel> active;
    if (m_models) {
        const dictation::VoiceModelsState &s = m_models->modelsState();
        if (s.loaded) {
            for (const dictation::ModelEntry &e : s.entries) {
                if (e.model.id == s.recommendedId)
                    offered = e.model;
            }
        }
        installed = s.anyInstalled();
        active = s.activeModel();
    }
    if (!m_models) {
        QLabel *system = label(u"Tolvi takes dictation with your device's own speech recogniser. Where your device "
                               u"supports it, recognition runs on the device; otherwise it may use a connection."_s,
                               this);
        system->setObjectName(u"onboarding.system"_s);
        system->setFont(interFont(15));
        m_offer->addWidget(system);
    }
    const voicelib::EngineTileFactory *tiles = nullptr;
    // Looked up on each rebuild, because the first one runs before the page is in a window.
    // Without a factory the engine row is left out and the text and button still appear.
    if (Providers *p = Providers::of(this))
        tiles = p->find<voicelib::EngineTileFactory>();
    auto addEngine = [&](const dictation::MoonshineModel &model, bool isInstalled) {
        if (!tiles || !tiles->make)
            return;
        auto *frame = new QWidget(this);
        frame->setObjectName(u"onboarding.engine"_s);
        auto *inner = new QVBoxLayout(frame);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(tiles->make(voicelib::dictationEngine(model, isInstalled), isInstalled, frame));
        m_offer->addWidget(frame);
    };
    QLabel *offer = nullptr;
    if (!offered) {
        offer = muted(u"Tolvi's own offline dictation models will be offered here as a free download in a coming "
                      u"update."_s,
                      this);
    } else if (installed && active) {
        offer = muted(u"Dictation runs entirely on this device, with:"_s, this);
    } else {
        offer = muted(u"Dictation here uses Tolvi's own on-device dictation: a free "_s
                          + voicelib::megabytes(offered->downloadBytes())
                          + u" download, and nothing you say leaves this device."_s,
                      this);
    }
    offer->setObjectName(u"onboarding.offer"_s);
    m_offer->addWidget(offer);
    // The row shows the model in use, which need not be the recommended one; before anything is
    // installed it shows the recommended one.
    if (offered && installed && active)
        addEngine(*active, true);
    else if (offered && !installed)
        addEngine(*offered, false);
    QLabel *hint = muted(u"Say \"edit\" before a command, like \"edit delete sentence\". Tap ? in Write for the full "
                         u"list."_s,
                         this);
    hint->setObjectName(u"onboarding.hint"_s);
    m_offer->addWidget(hint);

    if (offered && !installed) {
        m_button = button(u"Download · "_s + voicelib::megabytes(offered->downloadBytes()), u"onboarding.download"_s,
                          true, this);
        // A copy for the click handler, since the offered model is a local that is gone when this
        // method returns.
        const QString id = offered->id;
        connect(m_button, &QPushButton::clicked, this, [this, id] {
            // Not awaited: the download goes on after onboarding, in a
            // holder that outlives this page.
            if (m_models)
                m_models->download(id);
            cubitAction(this, [cubit = m_cubit] { return cubit->finish(); });
        });
    } else {
        // Both labels do the same thing, which is to finish onboarding; just the wording depends
        // on whether there is a models holder.
        m_button = button(m_models ? u"Continue"_s : u"Use the system recogniser"_s, u"onboarding.finish"_s, true,
                          this);
        connect(m_button, &QPushButton::clicked, this,
                [this] { cubitAction(this, [cubit = m_cubit] { return cubit->finish(); }); });
    }
    m_buttons->addWidget(m_button);
}

// ----------------------------------------------------------- OnboardingScreen

OnboardingScreen::OnboardingScreen(SettingsCubit &settings, AppShellCubit &shell, OnboardingActions actions,
                                   QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_shell(shell)
    , m_actions(std::move(actions))
    , m_cubit(std::make_shared<OnboardingCubit>(settings, shell))
{
    setObjectName(u"onboarding.screen"_s);
    setProperty("tolviRole", u"page"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_holder = new QWidget(this);
    auto *holderColumn = new QVBoxLayout(m_holder);
    holderColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_holder);

    // The order matters: the listener compares each state with the last one, so that and the
    // project flag are set, and the first page is in place, before either subscription starts.
    m_last = m_cubit->state();
    m_hadProject = m_shell.state().project.has_value();
    showPage(m_last.step);
    m_cubitSub = m_cubit->listen([this](const OnboardingState &s) { onState(s); });
    m_shellSub = m_shell.listen([this](const AppShellState &s) {
        const bool has = s.project.has_value();
        // Counts only a change from no project to a project. One already open when the screen was
        // made does not count, nor does a direct switch from one project to another. The step test
        // ignores projects that open on later pages.
        const bool opened = has && !m_hadProject;
        m_hadProject = has;
        if (opened && m_cubit->state().step == OnboardingStep::Promise)
            m_cubit->projectRestored();
    });
}

OnboardingScreen::~OnboardingScreen()
{
    // The subscriptions are dropped first, so that closing the cubit cannot call back into a
    // screen being destroyed. The close is explicit because a suspended flow may still share the
    // cubit and keep it alive.
    m_cubitSub = {};
    m_shellSub = {};
    m_cubit->close();
}

void OnboardingScreen::onState(const OnboardingState &state)
{
    const OnboardingState before = m_last;
    // Stored before acting on the change, so a state that arrives while this one is handled is
    // compared with the newest.
    m_last = state;
    // With the same step and error the page stays as it is and just the cards are updated, which
    // keeps focus and scroll position. It also means the same error on the same step gives no
    // second notice.
    if (state.step == before.step && state.error == before.error) {
        if (state.style != before.style) {
            for (StyleCard *card : m_cards)
                card->setChosen(card->style() == state.style);
        }
        return;
    }
    if (state.step == OnboardingStep::Done) {
        // The done step has no page of its own, so the voice page stays up until the route
        // changes. Returning straight after matters, as navigating may replace this screen.
        if (Router *router = Router::of(this))
            router->go(writePath());
        return;
    }
    if (state.error)
        showNotice(this, *state.error, u"onboarding.error"_s);
    if (state.step != before.step)
        showPage(state.step);
}

void OnboardingScreen::showPage(OnboardingStep step)
{
    QString name;
    switch (step) {
    case OnboardingStep::Promise:
        name = u"promise"_s;
        break;
    case OnboardingStep::HowYouWrite:
        name = u"howYouWrite"_s;
        break;
    case OnboardingStep::Voice:
    // Done shares the voice page's name, so a screen made in that state still has a page to show.
    case OnboardingStep::Done:
        name = u"voice"_s;
        break;
    }
    if (name == m_pageName)
        return;
    if (m_page && m_holder->isVisible() && Motion::on(this)) {
        // The picture must be taken before the old page is replaced. The first page has nothing to
        // fade from and skips this. A fade still running is a child of the holder, so it is in the
        // picture and the new fade starts from what was on screen.
        const QPixmap old = m_holder->grab();
        if (m_fade)
            m_fade->deleteLater();
        m_fade = new FadeOverlay(old, m_holder);
    }
    // These point to children of the old page and would dangle once it is deleted.
    m_cards.clear();
    QWidget *content = nullptr;
    if (name == u"promise")
        content = promisePage();
    else if (name == u"howYouWrite")
        content = howYouWritePage();
    else
        content = new OnboardingVoiceStep(m_cubit);
    QScrollArea *page = columnPage(content, u"onboarding.page."_s + name);
    if (m_page)
        m_page->deleteLater();
    m_page = page;
    m_pageName = name;
    // The page is made without a parent; adding it to the holder's layout gives it one, and with
    // it an owner.
    m_holder->layout()->addWidget(page);
    // The page just added is stacked above its siblings, so the fade has to be lifted over it
    // again.
    if (m_fade)
        m_fade->raise();
    // This is the first button made on the page: the new project button on the promise page,
    // Continue on the style page, as the cards are not push buttons, and Back on the voice page.
    if (QPushButton *first = page->findChild<QPushButton *>())
        first->setFocus();
}

QWidget *OnboardingScreen::promisePage()
{
    // Made without a parent; the column that wraps it takes ownership.
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 24, 0, 0);
    column->setSpacing(8);
    QLabel *name = label(u"Tolvi"_s, page);
    name->setObjectName(u"onboarding.name"_s);
    name->setFont(literataFont(56, QFont::Bold));
    column->addWidget(name);
    QLabel *mark = label(u"❧"_s, page, u"muted"_s);
    mark->setFont(literataFont(28));
    column->addWidget(mark);
    QLabel *motto = label(u"Plan it. Write it. Hear it."_s, page);
    QFont italic = literataFont(22);
    italic.setItalic(true);
    motto->setFont(italic);
    column->addWidget(motto);
    column->addSpacing(24);
    for (const QString &line : {u"Write or dictate, wherever you are, offline."_s,
                                u"Chapters, scenes and plans in one place."_s,
                                u"Never lose a word: a snapshot before every change."_s}) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new AccentDot(page), 0, Qt::AlignTop);
        QLabel *text = label(line, page);
        text->setFont(interFont(16));
        row->addWidget(text, 1);
        column->addLayout(row);
    }
    column->addStretch(1);
    column->addSpacing(24);
    QPushButton *start = button(u"Start a new project"_s, u"onboarding.newProject"_s, true, page);
    QPushButton *restore = button(u"Restore a backup"_s, u"onboarding.restore"_s, false, page);
    QPushButton *scrivener = button(u"Open a Scrivener project"_s, u"onboarding.scrivener"_s, false, page);
    column->addWidget(start);
    column->addWidget(restore);
    column->addWidget(scrivener);
    QLabel *note = muted(u"Import a copy; your Scrivener project isn\u2019t changed."_s, page, 12);
    column->addWidget(note);
    column->addSpacing(16);
    QLabel *account = muted(u"No account, ever."_s, page);
    account->setAlignment(Qt::AlignHCenter);
    column->addWidget(account);
    connect(start, &QPushButton::clicked, this, &OnboardingScreen::startProject);
    connect(restore, &QPushButton::clicked, this, &OnboardingScreen::restore);
    connect(scrivener, &QPushButton::clicked, this, &OnboardingScreen::openScrivener);
    return page;
}

QWidget *OnboardingScreen::howYouWritePage()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 24, 0, 0);
    column->setSpacing(8);
    column->addWidget(muted(u"Step 2"_s, page, 13));
    QLabel *heading = label(u"How do you like to write?"_s, page);
    heading->setObjectName(u"onboarding.styleHeading"_s);
    heading->setFont(literataFont(30, QFont::Bold));
    column->addWidget(heading);
    column->addWidget(muted(u"This only sets where you start. You can switch any time with one tap."_s, page));
    column->addSpacing(16);
    for (const StyleText &t : styleTexts) {
        auto *card = new StyleCard(t.style, page);
        // Later choices reach the card through the state listener, but a fresh page, such as after
        // Back, must start from the style the cubit holds.
        card->setChosen(t.style == m_cubit->state().style);
        const WritingStyle style = t.style;
        connect(card, &StyleCard::clicked, this, [this, style] { m_cubit->chooseStyle(style); });
        m_cards.push_back(card);
        column->addWidget(card);
        column->addSpacing(4);
    }
    column->addStretch(1);
    column->addSpacing(24);
    QPushButton *next = button(u"Continue"_s, u"onboarding.continue"_s, true, page);
    column->addWidget(next);
    connect(next, &QPushButton::clicked, this,
            [this] { cubitAction(this, [cubit = m_cubit] { return cubit->continueFromStyle(); }); });
    return page;
}

void OnboardingScreen::startProject()
{
    // The returned task is dropped on purpose: a QCoro task that is discarded keeps running.
    newProjectFlow(this, m_cubit);
}

void OnboardingScreen::restore()
{
    // Calling an empty function would throw, so without a callback the button does nothing. The
    // flow gets its own copy, which lasts even if the screen and its actions are destroyed
    // meanwhile.
    if (m_actions.onRestore)
        restoreFlow(this, m_cubit, m_actions.onRestore);
}

void OnboardingScreen::openScrivener()
{
    if (m_actions.onOpenScrivener)
        scrivenerFlow(this, m_actions.onOpenScrivener);
}

} // namespace tolvi::shell
