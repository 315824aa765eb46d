/*
 * Builds the writing page as one column of header, status line, banners, body and bottom bars, and
 * keeps it in step with the editor, settings and dictation states. build() waits until Providers
 * can supply the editor bloc and the settings, makes the lasting widgets and then subscribes to
 * the three sources. Their callbacks end in follow(), which compares small keys of the state with
 * the last ones and redoes the frame, the status line or the hint when its key has changed. What
 * the writer does goes back as events to the bloc or the dictation port, or as text through the
 * state's ops. Overlays in the body have no layout, so placeOverlays() must run whenever their
 * area or contents change.
 */
#include "writescreen.h"

#include "aimarkactions.h"
#include "aiproposalpanel.h"
#include "charactervoice.h"
#include "keyboardrow.h"
#include "readaloudtoggle.h"
#include "scenenav.h"
#include "scriptbar.h"
#include "speakersheet.h"
#include "writeeditor.h"
#include "writeheader.h"

#include "ai/airequestcubitport.h"
#include "common/providers.h"
#include "shell/ui/narrationbars.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "dictation/dictationviews.h"
#include "editor/kit/ui/editorview.h"
#include "editor/state/editorbloc.h"
#include "plan/plannotescubit.h"
#include "shell/settingscubit.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/neighbourentries.h"
#include "shell/ui/router.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tabtransition.h"
#include "shell/ui/tolvitheme.h"

#include <QEvent>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tolvi::editor {

namespace {

// Private-use code points: they show as icons in the font that rowKey() sets, not in a text font.
inline constexpr QChar iconMore = QChar(0xE5D3);
inline constexpr QChar iconHelp = QChar(0xE8FD);

// Anything but exactly 1 takes the plural, so zero reads "0 words".
QString plural(int n, const char *one, const char *many)
{
    return QString::fromLatin1(n == 1 ? one : many);
}

// A round dot in the dictation status's colour.
class StatusDot : public QWidget
{
public:
    explicit StatusDot(QWidget *parent) : QWidget(parent) { setFixedSize(7, 7); }
    void setActive(bool active)
    {
        // Repaints on a real change alone; buildStatus() calls this for each new status key in
        // voice mode, and most of those leave the dot as it was.
        if (active == m_active)
            return;
        m_active = active;
        update();
    }
    bool active() const { return m_active; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &colors = shell::TolviThemeX::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_active ? shell::tolviColor(colors.primary) : shell::tolviColor(colors.muted, 0.5));
        p.drawEllipse(rect());
    }

private:
    bool m_active = false;
};

// A band in the error colour, lightly tinted.
class TintedBand : public QWidget
{
public:
    explicit TintedBand(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto &colors = shell::TolviThemeX::colors(this);
        QPainter p(this);
        p.fillRect(rect(), shell::tolviColor(colors.accent, 0.12));
    }
};

// One line cut with an ellipsis at whatever width it is given; text() keeps
// the whole label.
class ElidingLabel : public QLabel
{
public:
    explicit ElidingLabel(QWidget *parent) : QLabel(parent) {}
    // A zero minimum width lets a layout squeeze the label below the width of its text;
    // paintEvent() then cuts what does not fit.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        // The cut is worked out at each paint from the current width, so a resize needs no
        // bookkeeping and the stored text is never shortened.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
        p.drawText(rect(), int(Qt::AlignLeft | Qt::AlignVCenter), shown);
    }
};

// The key becomes the object name, by which the widget can be found. A null role leaves the style
// property unset, as "Open Contents" does. The fixed size policy keeps the button from stretching
// in its row.
QPushButton *button(const QString &key, const QString &text, const char *role, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(key);
    b->setAccessibleName(text);
    if (role)
        b->setProperty("tolviRole", QString::fromLatin1(role));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The glyph says nothing to a screen reader, so the label is given as both tooltip and accessible
// name.
QToolButton *rowKey(const QString &key, QChar glyph, const QString &label, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(key);
    b->setText(QString(glyph));
    QFont icons(shell::materialIconFamily());
    icons.setPixelSize(22);
    b->setFont(icons);
    b->setToolTip(label);
    b->setAccessibleName(label);
    b->setAutoRaise(true);
    b->setFixedSize(40, 48);
    // A press leaves the keyboard with the text, as the row's own keys do.
    b->setFocusPolicy(Qt::TabFocus);
    b->setCursor(Qt::PointingHandCursor);
    shell::themePalette(b, {{QPalette::All, QPalette::ButtonText, &shell::TolviColors::ink}});
    return b;
}

} // namespace

// Works from the last digit to the first, putting a comma in front of each finished group of three
// that has more digits before it. 1234567 collects "567", then ",567", "4,567" and so on to
// "1,234,567".
QString groupedDigits(qint64 n)
{
    const bool negative = n < 0;
    // The magnitude as unsigned, so the smallest value has one too.
    quint64 magnitude = negative ? quint64(0) - quint64(n) : quint64(n);
    QString digits;
    int count = 0;
    // The body runs once even for zero, which gives "0" and not an empty string.
    do {
        // The comma is written when a further digit is about to follow, never after the last one:
        // 999 stays "999", while 1000 has count 3 when its 1 arrives and becomes "1,000".
        if (count && count % 3 == 0)
            digits.prepend(u',');
        digits.prepend(QChar(u'0' + int(magnitude % 10)));
        magnitude /= 10;
        ++count;
    } while (magnitude);
    // The sign goes on after the loop so that it does not count as a digit: -1000 gives "-1,000".
    if (negative)
        digits.prepend(u'-');
    return digits;
}

// A script is counted in pages whatever the session target says. Otherwise a target switches the
// text from the document's own count to today's words: 1200 words read "1,200 words", but with a
// target of 500 and 350 written today the line is "350 of 500 words today".
QString countText(const EditorState &state)
{
    if (state.isScript)
        return state.scriptPages > 1 ? QStringLiteral("About %1 pages").arg(state.scriptPages)
                                     : QStringLiteral("About a page");
    if (!state.sessionTarget)
        return groupedDigits(state.wordCount) + u' ' + plural(state.wordCount, "word", "words");
    return groupedDigits(state.wordsToday) + QStringLiteral(" of ") + groupedDigits(*state.sessionTarget)
           + QStringLiteral(" words today");
}


// The number is not grouped here: 1200 reads "Recover 1200 unsaved words from the last session?",
// and 1 takes the singular.
QString recoveryText(int words)
{
    return QStringLiteral("Recover ") + QString::number(words) + QStringLiteral(" unsaved ")
           + plural(words, "word", "words") + QStringLiteral(" from the last session?");
}

// The first that applies wins: a notice hides a blocked microphone, and a blocked microphone hides
// the engine's label. An empty label falls back to a plain word so that the status line is not
// blank.
QString engineText(const dictation::DictationState &state)
{
    if (state.notice)
        return *state.notice;
    if (state.status == dictation::DictationStatus::PermissionDenied)
        return QStringLiteral("Microphone blocked");
    return state.engineLabel.isEmpty() ? QStringLiteral("Dictation") : state.engineLabel;
}

// Decides whether a key press in voice mode counts as typing. Keys without text, such as arrows,
// do not, nor do repeats of a held key.
bool carriesCharacter(const QKeyEvent &event)
{
    if (event.isAutoRepeat())
        return false;
    const QString text = event.text();
    if (text.isEmpty())
        return false;
    const char16_t first = text.at(0).unicode();
    // Control characters are refused in both ranges, 0x00 to 0x1F and 0x7F to 0x9F: Escape (0x1B)
    // and Delete (0x7F) fail, while a space (0x20), "a" (0x61) and "é" (0xE9) pass. Only the first
    // UTF-16 unit is looked at.
    return first >= 0x20 && first != 0x7F && !(first >= 0x80 && first <= 0x9F);
}

// ---- the loading bars and the hint

LoadingBars::LoadingBars(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("write.loading"));
    setAccessibleName(QStringLiteral("Loading"));
}

QSize LoadingBars::sizeHint() const
{
    // 24 above the first bar and a step of 28 for each of the three, 108 in all; these must match
    // the numbers in paintEvent().
    return {400, 3 * 28 + 24};
}

void LoadingBars::paintEvent(QPaintEvent *)
{
    const auto &colors = shell::TolviThemeX::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(shell::tolviColor(colors.muted, 0.18));
    // Leaves 24 on each side. At a width of 448 the inner width is 400 and the bars are 380, 360
    // and 240 long, at y 24, 52 and 80, with 12 between one bar and the next.
    const int inner = width() - 48;
    const double shares[] = {0.95, 0.90, 0.60};
    int y = 24;
    for (double share : shares) {
        p.drawRoundedRect(QRectF(24, y, inner * share, 16), 4, 4);
        y += 28;
    }
}

EmptyHint::EmptyHint(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("write.emptyHint"));
    // The hint is raised above the editor, so without this it would take the clicks meant for the
    // text beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void EmptyHint::setHint(const QString &text, double fontScale)
{
    m_text = text;
    setAccessibleName(text);
    // The size follows the font scale and never drops below 1: a scale of 1.5 gives 27.
    setFont(shell::literataFont(qMax(1, qRound(18 * fontScale))));
    updateGeometry();
    update();
}

// Lays the text out without drawing it, to count the lines it wraps to. Width limit, font and line
// height must stay the same as in paintEvent(), or placeOverlays() would give the hint a height
// that does not fit what is drawn.
int EmptyHint::heightForWidth(int width) const
{
    QTextLayout layout(m_text, font());
    const double line = QFontMetricsF(font()).height() * lineHeight;
    layout.beginLayout();
    int lines = 0;
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(qMin(width, maxWidth));
        ++lines;
    }
    layout.endLayout();
    // At least one line's height even for an empty text, rounded up so that a fraction of a pixel
    // does not clip the last line.
    return int(std::ceil(qMax(1, lines) * line));
}

void EmptyHint::paintEvent(QPaintEvent *)
{
    const auto &colors = shell::TolviThemeX::colors(this);
    QPainter p(this);
    p.setPen(shell::tolviColor(colors.muted));
    const QFontMetricsF metrics(font());
    const double line = metrics.height() * lineHeight;
    const double w = qMin<double>(width(), maxWidth);
    QTextLayout layout(m_text, font());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    // Half of the extra line spacing goes above the first line. With a font height of 20 and a
    // line of 30, the text starts at 5 and the next line at 35.
    double y = (line - metrics.height()) / 2;
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(w);
        // Centres the block when the widget is wider than maxWidth; the text option centres each
        // line within the block.
        l.setPosition(QPointF((width() - w) / 2, y));
        y += line;
    }
    layout.endLayout();
    layout.draw(&p, {});
}

// ---- the screen

// Only what is true: the journal's promise only while the journal took the
// text, and the failing write's own sentence after it, which names the file
// and the cause.
QString saveFailedText(const std::optional<SaveFailure> &failure)
{
    const QString journal = QStringLiteral("Couldn't save. Your text is safe in the recovery journal.");
    // build() passes none to fill the label at first; buildFrame() sets the text again when a save
    // has failed.
    if (!failure)
        return journal;
    QString head;
    // The journal comes before the cause: on a full disk whose journal still took the text, the
    // writer reads the journal's sentence and not the one about the disk.
    if (failure->journalHolds)
        head = journal;
    else if (failure->diskFull)
        head = QStringLiteral("Couldn't save: the disk is full. Tolvi keeps your text open here; free some space "
                              "and it saves by itself.");
    else
        head = QStringLiteral("Couldn't save. Tolvi keeps your text open here and saves it by itself as soon as "
                              "it can.");
    // The cause is added after a space as a sentence of its own; an empty one leaves no trailing
    // space.
    return failure->cause.isEmpty() ? head : head + u' ' + failure->cause;
}

WriteScreen::WriteScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("write.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    setAccessibleName(QStringLiteral("Write"));
    // The focus scope of voice mode: it takes the keyboard only then.
    setFocusPolicy(Qt::NoFocus);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // Providers are looked up from this widget, so without a parent there is nothing to search
    // yet. event() and showEvent() try again later.
    if (parent)
        build();
}

WriteScreen::~WriteScreen()
{
    // The callbacks hold a plain `this`, so they are cancelled before the widgets they use are
    // destroyed.
    m_editorSub.cancel();
    m_settingsSub.cancel();
    m_dictationSub.cancel();
}

bool WriteScreen::event(QEvent *e)
{
    // Covers a screen made without a parent and put into the tree afterwards.
    if (e->type() == QEvent::ParentChange && !m_built)
        build();
    return QWidget::event(e);
}

void WriteScreen::showEvent(QShowEvent *e)
{
    // A last chance to build before the screen is seen; it returns at once when that is already
    // done.
    build();
    QWidget::showEvent(e);
}

void WriteScreen::hideEvent(QHideEvent *e)
{
    // Another tab or page took the screen's place; a minimised window (a
    // hide from the window system) reads on.
    if (m_reading && !e->spontaneous())
        m_reading->stopOwn();
    QWidget::hideEvent(e);
}

WriteEditor *WriteScreen::editorView() const
{
    return m_editor;
}

QMenu *WriteScreen::moreMenu() const
{
    return m_menu;
}

QWidget *WriteScreen::editorFocus() const
{
    // Gives the view inside the editor, which takes the keyboard, not the wrapper around it. It is
    // null while no document is open, so callers must check.
    return m_editor ? static_cast<QWidget *>(m_editor->view()) : nullptr;
}

bool WriteScreen::voiceMode() const
{
    // Needs both the setting and the dictation state: when voice is switched off in the settings,
    // the screen is in typing mode even if dictation still says voice mode.
    return m_settings && m_dictation && m_settings->state().voiceOn && m_dictation->dictationState().voiceMode;
}

// Runs to the end once. A call that finds no Providers, bloc or settings leaves m_built false so
// that a later call can try again. Dictation, the repository and the session may be missing; the
// methods that use them check for null.
void WriteScreen::build()
{
    if (m_built)
        return;
    Providers *providers = Providers::of(this);
    if (!providers)
        return;
    m_bloc = providers->find<EditorBloc>();
    m_settings = providers->find<shell::SettingsCubit>();
    m_dictation = providers->find<dictation::DictationBlocPort>();
    m_projects = providers->find<data::ProjectRepository>();
    m_session = providers->find<data::ProjectSession>();
    if (!m_bloc || !m_settings)
        return;
    // Set only after the required holders are found; follow() does nothing until then.
    m_built = true;
    // Before the header, which finds it.
    m_reading = new ReadAloudToggle(this);

    // 1. The header's place.
    m_headerSlot = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(m_headerSlot);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_headerSlot);

    // 2. A character's voice.
    m_voiceSection = new CharacterVoiceSection(m_bloc->state().docId, this);
    m_column->addWidget(m_voiceSection);

    // 3. The read-aloud bar, once narration registers it.
    if (auto *bar = providers->find<contents::ui::ReadAloudBarFactory>(); bar && bar->make)
        if (QWidget *made = bar->make(this))
            m_column->addWidget(made);

    // 4. The status line.
    m_statusLine = new QWidget(this);
    m_statusLine->setObjectName(QStringLiteral("write.statusLine"));
    auto *statusRow = new QHBoxLayout(m_statusLine);
    statusRow->setContentsMargins(20, 4, 20, 4);
    statusRow->setSpacing(8);
    m_dot = new StatusDot(m_statusLine);
    m_engine = new ElidingLabel(m_statusLine);
    m_engine->setObjectName(QStringLiteral("write.engine"));
    m_engine->setProperty("tolviRole", QStringLiteral("muted"));
    m_engine->setFont(shell::interFont(12));
    // The label's own text width is ignored and it gets what the dot and the count leave over, so
    // a long engine label is cut instead of widening the screen.
    m_engine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_count = new QLabel(m_statusLine);
    m_count->setObjectName(QStringLiteral("write.wordCount"));
    m_count->setProperty("tolviRole", QStringLiteral("muted"));
    m_count->setFont(shell::interFont(12));
    statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_engine, 1);
    statusRow->addWidget(m_count, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_column->addWidget(m_statusLine);

    // 5. The recovery banner.
    m_recovery = new QWidget(this);
    m_recovery->setObjectName(QStringLiteral("write.recovery"));
    auto *recoveryMargin = new QVBoxLayout(m_recovery);
    recoveryMargin->setContentsMargins(12, 4, 12, 4);
    auto *recoveryCard = new QFrame(m_recovery);
    recoveryCard->setProperty("tolviRole", QStringLiteral("card"));
    recoveryMargin->addWidget(recoveryCard);
    auto *recoveryRow = new QHBoxLayout(recoveryCard);
    recoveryRow->setContentsMargins(16, 8, 12, 8);
    m_recoveryText = new QLabel(recoveryCard);
    m_recoveryText->setObjectName(QStringLiteral("write.recovery.text"));
    m_recoveryText->setWordWrap(true);
    auto *discard = button(QStringLiteral("write.recovery.discard"), QStringLiteral("Discard"), "text", recoveryCard);
    auto *recover = button(QStringLiteral("write.recovery.recover"), QStringLiteral("Recover"), "filled", recoveryCard);
    recoveryRow->addWidget(m_recoveryText, 1);
    recoveryRow->addWidget(discard);
    recoveryRow->addWidget(recover);
    // Both buttons send the same event, and the flag says whether to recover. The banner is not
    // hidden here: buildFrame() hides it once the state no longer carries a recovery.
    connect(discard, &QPushButton::clicked, this, [this] { m_bloc->add(EditorRecoveryResolved{false}); });
    connect(recover, &QPushButton::clicked, this, [this] { m_bloc->add(EditorRecoveryResolved{true}); });
    m_column->addWidget(m_recovery);

    // 6. The save-failed banner.
    m_saveFailed = new TintedBand(this);
    m_saveFailed->setObjectName(QStringLiteral("write.saveFailed"));
    auto *failedRow = new QHBoxLayout(m_saveFailed);
    failedRow->setContentsMargins(16, 6, 12, 6);
    auto *failedText = new QLabel(saveFailedText(std::nullopt), m_saveFailed);
    m_saveFailedText = failedText;
    failedText->setObjectName(QStringLiteral("write.saveFailed.text"));
    failedText->setWordWrap(true);
    shell::themeLabelText(failedText, &shell::TolviColors::ink);
    auto *retry = button(QStringLiteral("write.saveFailed.retry"), QStringLiteral("Retry"), "text", m_saveFailed);
    failedRow->addWidget(failedText, 1);
    failedRow->addWidget(retry);
    // Retry only asks for another flush; the band stays until the state's save status is no longer
    // Failed.
    connect(retry, &QPushButton::clicked, this, [this] { m_bloc->add(EditorFlushRequested{false}); });
    m_column->addWidget(m_saveFailed);

    // 7. The body.
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("write.body"));
    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_loading = new LoadingBars(m_body);
    bodyLayout->addWidget(m_loading, 0, Qt::AlignTop);
    m_missing = new QWidget(m_body);
    auto *missingColumn = new QVBoxLayout(m_missing);
    missingColumn->setSpacing(8);
    missingColumn->addStretch(1);
    auto *missingTitle = new QLabel(QStringLiteral("This document isn't here any more."), m_missing);
    missingTitle->setObjectName(QStringLiteral("write.missing"));
    missingTitle->setProperty("tolviRole", QStringLiteral("heading"));
    missingTitle->setAlignment(Qt::AlignCenter);
    missingTitle->setWordWrap(true);
    auto *missingLine = new QLabel(QStringLiteral("It may be in the Trash."), m_missing);
    missingLine->setObjectName(QStringLiteral("write.missing.trash"));
    missingLine->setProperty("tolviRole", QStringLiteral("muted"));
    missingLine->setAlignment(Qt::AlignCenter);
    auto *openContents = button(QStringLiteral("write.missing.openContents"), QStringLiteral("Open Contents"),
                                nullptr, m_missing);
    // The router is looked up at the click, first among the Providers and then through
    // Router::of(). With neither, the click does nothing.
    connect(openContents, &QPushButton::clicked, this, [this] {
        Providers *p = Providers::of(this);
        shell::Router *router = p ? p->find<shell::Router>() : nullptr;
        if (!router)
            router = shell::Router::of(this);
        if (router)
            router->go(QStringLiteral("/contents"));
    });
    missingColumn->addWidget(missingTitle);
    missingColumn->addWidget(missingLine);
    missingColumn->addSpacing(8);
    missingColumn->addWidget(openContents, 0, Qt::AlignHCenter);
    missingColumn->addStretch(1);
    bodyLayout->addWidget(m_missing);
    m_ready = new QWidget(m_body);
    // The widgets inside m_ready are placed by hand, so its resize and layout events must be
    // watched to place them again.
    m_ready->installEventFilter(this);
    m_transition = new shell::TabTransition(0, nullptr, m_ready);
    m_hint = new EmptyHint(m_ready);
    // Without a registered chip view m_chips stays unset, and placeOverlays() passes over it.
    if (auto *views = providers->find<dictation::DictationViewsEntry>(); views && views->commandChipView)
        m_chips = views->commandChipView(m_ready);
    m_proposal = new AiProposalPanel(m_ready);
    bodyLayout->addWidget(m_ready, 1);
    m_column->addWidget(m_body, 1);

    // 8. The dictation strip or the script bar, and 9. the keyboard row.
    m_bottomSlot = new QWidget(this);
    auto *bottomLayout = new QVBoxLayout(m_bottomSlot);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(0);
    m_column->addWidget(m_bottomSlot);

    // The scene keys, held down too, from any control of the screen that
    // left them alone (the editor takes its own first).
    for (const auto &[key, step] : {std::pair{Qt::Key_PageUp, -1}, std::pair{Qt::Key_PageDown, 1}}) {
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        shortcut->setAutoRepeat(true);
        // The step is copied into each handler: -1 for Page Up, 1 for Page Down.
        connect(shortcut, &QShortcut::activated, this, [this, step] { stepScene(this, step); });
    }

    // Escape stops a reading from anywhere in the screen; only then, so the
    // key stays free for the rest of the time.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // readingChanged reports later changes only, so the state at this moment has to be set by
    // hand.
    escape->setEnabled(m_reading->isReading());
    connect(escape, &QShortcut::activated, m_reading, &ReadAloudToggle::stop);
    connect(m_reading, &ReadAloudToggle::readingChanged, escape, &QShortcut::setEnabled);

    // Subscribing comes after the widgets are made, because the callbacks reach into nearly all of
    // them.
    m_editorSub = m_bloc->listen([this](const EditorState &state) { onEditorState(state); });
    m_settingsSub = m_settings->listen([this](const data::AppSettings &) { follow(); });
    if (m_dictation) {
        // The starting point for onDictation(), so that its first call does not take the mode
        // already in force for a change.
        m_lastVoiceMode = m_dictation->dictationState().voiceMode;
        m_lastDictationStatus = m_dictation->dictationState().status;
        m_dictationSub = m_dictation->listenDictation([this](const dictation::DictationState &s) { onDictation(s); });
    }
    // A notice already in the state counts as seen: onEditorState() shows a snack bar only when
    // the text differs from this one.
    m_lastNotice = m_bloc->state().notice;
    // Fills the screen from the current state without waiting for a source to report.
    follow();
}

// The parts of the state that call for a new frame; a change in anything else does not rebuild it.
// The word count goes in as "is it zero", so that going from 0 to 1 word rebuilds the header and
// going from 1 to 250 does not, which keeps typing cheap.
WriteScreen::FrameKey WriteScreen::frameKey() const
{
    const EditorState &s = m_bloc->state();
    const data::AppSettings &settings = m_settings->state();
    return {s.status,
            s.docRevision,
            s.title,
            s.recovery,
            s.saveStatus == SaveStatus::Failed,
            s.saveFailure,
            s.previousDocId,
            s.wordCount == 0,
            settings.voiceOn,
            settings.speakerColours,
            m_dictation && m_dictation->dictationState().voiceMode};
}

// Holds the values that buildStatus() shows. voiceMode() is listed besides the dictation state
// because it also depends on a setting, which can change alone.
WriteScreen::StatusKey WriteScreen::statusKey() const
{
    const EditorState &s = m_bloc->state();
    return {s.wordCount,    s.scriptPages,
            s.isScript,     s.wordsToday,
            s.sessionTarget, m_dictation ? m_dictation->dictationState() : dictation::DictationState{},
            voiceMode()};
}

// The hint shows for a ready document without words, and gives way as soon as dictation has a
// partial text, before any word is counted. Without a dictation port the partial text counts as
// empty.
WriteScreen::HintKey WriteScreen::hintKey() const
{
    const data::AppSettings &settings = m_settings->state();
    const EditorState &s = m_bloc->state();
    const bool partialEmpty = !m_dictation || m_dictation->dictationState().partial.isEmpty();
    return {settings.voiceOn, settings.fontScale, partialEmpty,
            s.status == EditorStatus::Ready && s.wordCount == 0 && partialEmpty};
}

// The single way from a changed state to the widgets, called for each report of the three sources.
// Most calls end after three comparisons.
void WriteScreen::follow()
{
    if (!m_built)
        return;
    const FrameKey frame = frameKey();
    if (frame != m_frameKey) {
        // Stored before the build, so a follow() entered again from within it finds the key up to
        // date and does not start a second build.
        m_frameKey = frame;
        buildFrame();
    }
    const StatusKey status = statusKey();
    if (status != m_statusKey) {
        m_statusKey = status;
        buildStatus();
    }
    followHint();
}

// Brings header, banners, body and bottom bars in line with the state. The header is made again
// each time; the editor, the bottom bar and the keyboard row hold state of their own and are
// replaced only when their own tests below say so.
void WriteScreen::buildFrame()
{
    ++m_frameBuilds;
    const EditorState &s = m_bloc->state();
    const bool ready = s.status == EditorStatus::Ready;
    const bool voice = voiceMode();
    const bool voiceOn = m_settings->state().voiceOn;

    // The header, made again for this state.
    delete m_header.data();
    m_header = new WriteHeader(s, m_headerSlot);
    m_headerSlot->layout()->addWidget(m_header);

    m_voiceSection->setDocId(s.docId);
    m_statusLine->setVisible(ready);
    m_recovery->setVisible(s.recovery.has_value());
    if (s.recovery)
        m_recoveryText->setText(recoveryText(s.recovery->wordCount()));
    m_saveFailed->setVisible(s.saveStatus == SaveStatus::Failed);
    if (s.saveStatus == SaveStatus::Failed)
        m_saveFailedText->setText(saveFailedText(s.saveFailure));

    // The body for the status.
    m_loading->setVisible(s.status == EditorStatus::Initial || s.status == EditorStatus::Loading);
    m_missing->setVisible(s.status == EditorStatus::Missing);
    m_ready->setVisible(ready);
    // A new editor is made for another revision or other ops. When only the title or the save
    // status changed, the revision and ops are the same and the open editor stays, so the writer
    // is not interrupted.
    if (ready && s.ops && (!m_editor || m_transition->index() != s.docRevision || m_editor->ops() != s.ops)) {
        auto *view = new WriteEditor(s, !voice, m_transition);
        view->setObjectName(QStringLiteral("doc-%1").arg(s.docRevision));
        view->setAccessibleName(s.title);
        m_transition->setChild(view);
        // This index is what the test above compares on the next pass; without it each new frame
        // would replace the editor.
        m_transition->setIndex(s.docRevision);
        m_editor = view;
    } else if (!ready && m_editor) {
        // Leaving Ready drops the view, so that editorFocus() gives null and no stale editor takes
        // the keyboard.
        m_transition->setChild(nullptr);
        m_editor = nullptr;
    }
    placeOverlays();

    // The dictation strip in voice mode, else a script's bar.
    const bool wantVoice = ready && voice;
    // Voice mode comes first: a script open in voice mode gets the strip, not its bar.
    const bool wantScript = ready && !voice && s.isScript && s.ops;
    // Keeps a strip while voice mode lasts and a script bar while its ops are the same. Going from
    // a script to voice differs in the first test, another script in the second; when neither is
    // wanted the third clears what is left.
    if (wantVoice != m_bottomVoice || (wantScript && m_bottomOps != s.ops) || (!wantVoice && !wantScript)) {
        delete m_bottom.data();
        m_bottomOps.reset();
        m_bottomVoice = false;
        QWidget *made = nullptr;
        if (wantVoice) {
            Providers *providers = Providers::of(this);
            auto *views = providers ? providers->find<dictation::DictationViewsEntry>() : nullptr;
            if (views && views->voiceControls) {
                // The strip outlives the state it was made for, so the ops and the reading entry
                // are looked up when it is used. Without ops an empty text is passed.
                auto readBack = [this] {
                    Providers *p = Providers::of(this);
                    auto *target = p ? p->find<dictation::VoiceReadAloudEntry>() : nullptr;
                    if (!target || !target->readAloud)
                        return;
                    const EditorState &now = m_bloc->state();
                    target->readAloud(now.ops ? now.ops->lastParagraphText() : QString());
                };
                made = views->voiceControls(m_bottomSlot, readBack, [this] { toTyping(); });
            }
            // Set even when no strip is registered, so later frames in voice mode do not look for
            // one again.
            m_bottomVoice = true;
        } else if (wantScript) {
            made = new ScriptBar(s.ops, m_bottomSlot);
            m_bottomOps = s.ops;
        }
        if (made) {
            // Above the keyboard row.
            static_cast<QVBoxLayout *>(m_bottomSlot->layout())->insertWidget(0, made);
            made->show();
        }
        m_bottom = made;
    }

    // The keyboard row in typing mode.
    if (ready && !voice) {
        // The row's extra keys depend on the voice setting, so a change of that setting needs a
        // new row; otherwise the present one is kept.
        if (!m_keyboard || m_keyboardVoiceOn != voiceOn)
            makeKeyboardRow(voiceOn);
    } else if (m_keyboard) {
        delete m_keyboard.data();
        m_keyboardVoiceOn.reset();
    }
}

void WriteScreen::makeKeyboardRow(bool voiceOn)
{
    delete m_keyboard.data();
    QList<QWidget *> extras;
    auto *more = rowKey(QStringLiteral("kb.more"), iconMore, QStringLiteral("More"), this);
    connect(more, &QToolButton::clicked, this, [this] { showMoreMenu(); });
    extras << more;
    if (voiceOn) {
        // The slot starts empty and followMicSlot() fills it. Changing what is in the slot, when
        // the microphone is blocked or allowed, leaves the rest of the row alone.
        auto *slot = new QWidget(this);
        slot->setObjectName(QStringLiteral("kb.micSlot"));
        auto *slotLayout = new QHBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        m_micSlot = slot;
        extras << slot;
        auto *help = rowKey(QStringLiteral("kb.help"), iconHelp, QStringLiteral("What can I say?"), this);
        // The sheet is looked up at the click; when none is registered the key does nothing.
        connect(help, &QToolButton::clicked, this, [this] {
            Providers *p = Providers::of(this);
            auto *sheet = p ? p->find<shell::CheatSheetEntry>() : nullptr;
            if (sheet && sheet->show)
                sheet->show(this);
        });
        extras << help;
    }
    m_keyboard = new KeyboardRow(extras, m_bottomSlot);
    m_keyboardVoiceOn = voiceOn;
    m_bottomSlot->layout()->addWidget(m_keyboard);
    m_keyboard->show();
    if (voiceOn)
        followMicSlot();
}

// Shows the microphone button, or an "Allow" button while permission is denied. onDictation()
// calls this for each state, so it must be cheap when nothing has changed. Without the slot, as
// when voice is off, it returns at once.
void WriteScreen::followMicSlot()
{
    if (!m_micSlot)
        return;
    const bool denied = m_dictation && m_dictation->dictationState().status == dictation::DictationStatus::PermissionDenied;
    QWidget *current = m_micSlot->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    const bool showsAllow = current && current->objectName() == u"kb.micAllow";
    // Both flags equal means the right button is there already: "Allow" while denied, or the
    // microphone while not. An empty slot goes on and tries to fill itself.
    if (current && showsAllow == denied)
        return;
    delete current;
    QWidget *made = nullptr;
    if (denied) {
        auto *allow = button(QStringLiteral("kb.micAllow"), QStringLiteral("Microphone off \u00b7 Allow"), "text",
                             m_micSlot);
        allow->setFocusPolicy(Qt::TabFocus);
        // Asks dictation to start again. The button itself stays until a later state no longer
        // says PermissionDenied.
        connect(allow, &QPushButton::clicked, this, [this] {
            if (m_dictation)
                m_dictation->addDictation(dictation::DictationStartRequested{});
        });
        made = allow;
    } else {
        Providers *p = Providers::of(this);
        auto *views = p ? p->find<dictation::DictationViewsEntry>() : nullptr;
        if (views && views->micButton)
            made = views->micButton(m_micSlot, 40);
    }
    if (made) {
        m_micSlot->layout()->addWidget(made);
        made->show();
    }
    // Without a microphone button registered the slot takes no room.
    m_micSlot->setVisible(made != nullptr);
}

// The count shows in both modes, the dot and the engine only in voice mode. Their old contents may
// stay while they are hidden, since they are set again when voice mode returns.
void WriteScreen::buildStatus()
{
    ++m_statusBuilds;
    const EditorState &s = m_bloc->state();
    const bool voice = voiceMode();
    m_count->setText(countText(s));
    m_count->setAccessibleName(m_count->text());
    m_dot->setVisible(voice);
    m_engine->setVisible(voice);
    if (voice && m_dictation) {
        const dictation::DictationState &d = m_dictation->dictationState();
        // The cast holds because build() makes m_dot as a StatusDot and nothing here replaces it.
        static_cast<StatusDot *>(m_dot)->setActive(d.active());
        const QString label = engineText(d);
        m_engine->setText(label);
        m_engine->setAccessibleName(label);
    }
}

void WriteScreen::followHint()
{
    const HintKey key = hintKey();
    if (key == m_hintKey)
        return;
    m_hintKey = key;
    m_hint->setHint(key.voiceOn ? QStringLiteral("Start typing, or tap the mic and talk.")
                                : QStringLiteral("Start typing."),
                    key.fontScale);
    m_hint->setVisible(key.shown);
    // Another text or font scale can change the hint's height, so it is placed again.
    placeOverlays();
}

// Stacks the body by hand: the editor fills the area, and the hint, the chips and the proposal
// panel are raised in that order, so the panel ends on top. Called before build() has made
// m_ready, it does nothing.
void WriteScreen::placeOverlays()
{
    if (!m_ready)
        return;
    const QRect area = m_ready->rect();
    m_transition->setGeometry(area);
    // Leaves 24 on each side up to maxWidth. An area of 48 or less gives no positive width, and
    // the hint then keeps its last place.
    const int hintWidth = qMin(area.width() - 48, EmptyHint::maxWidth);
    if (hintWidth > 0)
        m_hint->setGeometry((area.width() - hintWidth) / 2, 24, hintWidth, m_hint->heightForWidth(hintWidth));
    m_hint->raise();
    if (m_chips) {
        const int h = m_chips->sizeHint().height();
        m_chips->setGeometry(0, area.height() - h, area.width(), h);
        m_chips->raise();
    }
    // The panel takes the height it asks for but leaves 8 above and below. In an area 500 high a
    // panel of 200 sits at y 292; in one 100 high it is held to 84 at y 8. The inner limit stops
    // the height from going negative in a very low area.
    const int panelHeight = qMin(m_proposal->sizeHint().height(), qMax(0, area.height() - 16));
    m_proposal->setGeometry(8, area.height() - 8 - panelHeight, qMax(0, area.width() - 16), panelHeight);
    m_proposal->raise();
}

bool WriteScreen::eventFilter(QObject *watched, QEvent *e)
{
    // A child whose size hint changed reaches its parent as a LayoutRequest, so a proposal that
    // grows is placed again without a resize. The event is passed on, not swallowed.
    if (watched == m_ready && (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest))
        placeOverlays();
    return QWidget::eventFilter(watched, e);
}

void WriteScreen::onEditorState(const EditorState &state)
{
    // The notice, once per change of its text; an equal one on screen
    // already is not shown again.
    const std::optional<QString> previous = m_lastNotice;
    // Remembered even when there is none. The same text twice in a row is announced once, but the
    // same text after a state without a notice is announced again.
    m_lastNotice = state.notice;
    if (state.notice && state.notice != previous) {
        shell::SnackBarArea &area = shell::SnackBarArea::of(this);
        const shell::SnackBar *current = area.current();
        // A notice counts as on screen only if nothing is queued behind it; with others waiting it
        // would soon be gone, so the text is shown again.
        const bool showing = current && current->objectName() == u"write.notice" && current->text() == *state.notice
                             && area.queued() == 0;
        if (!showing) {
            shell::SnackBarContent content;
            content.text = *state.notice;
            content.key = QStringLiteral("write.notice");
            const QStringList names = state.unknownSpeakers;
            if (!names.isEmpty()) {
                content.actionLabel = names.size() == 1 ? QStringLiteral("Add ") + names.front()
                                                        : QStringLiteral("Add them");
                // The snack bar may still be there after the screen has gone, so the action holds
                // a guarded pointer and its own copy of the names.
                content.onAction = [self = QPointer<WriteScreen>(this), names] { addSpeakers(self, names); };
            }
            area.show(std::move(content));
        }
    }
    follow();
}

// Adds a codex entry for each name, one after another, and then asks the editor to guess the
// speakers again. The parameters are taken by value so that they live in the coroutine across its
// waits.
QCoro::Task<void> WriteScreen::addSpeakers(QPointer<WriteScreen> self, QStringList names)
{
    Providers *providers = self ? Providers::of(self) : nullptr;
    plan::PlanNotesCubit *notes = providers ? providers->find<plan::PlanNotesCubit>() : nullptr;
    if (!notes)
        co_return;
    const QString kind = QStringLiteral("character");
    for (const QString &name : names) {
        auto creating = notes->createCodexEntry(kind, name);
        co_await creating;
        // The screen may be destroyed during a wait. The remaining names are then left out, while
        // entries already made stay.
        if (!self)
            co_return;
    }
    // Sent once after the last name, so that the guess can take all the new entries into account.
    if (self && self->m_bloc)
        self->m_bloc->add(EditorSpeakersGuessed{});
}

// Dictation reports often, for instance with each partial text. Focus and the stored mode are
// touched only when the mode or the status differs from last time; otherwise a partial text would
// pull the focus again and again.
void WriteScreen::onDictation(const dictation::DictationState &state)
{
    const bool modeChanged = state.voiceMode != m_lastVoiceMode;
    const bool statusChanged = state.status != m_lastDictationStatus;
    m_lastVoiceMode = state.voiceMode;
    m_lastDictationStatus = state.status;
    if (modeChanged || statusChanged) {
        if (state.voiceMode && m_settings->state().voiceOn) {
            // Typing is caught by the screen's own key handler from now on.
            setFocusPolicy(Qt::StrongFocus);
            // The editor gives up the keyboard first, so that typed keys reach keyPressEvent() and
            // can end voice mode.
            if (QWidget *focus = editorFocus(); focus && focus->hasFocus())
                focus->clearFocus();
            setFocus(Qt::OtherFocusReason);
        } else {
            // Back in typing mode the screen must not take the focus by a click or the Tab key,
            // which belongs to the editor.
            setFocusPolicy(Qt::NoFocus);
        }
        // Also runs when only the status changed; the same mode is then stored once more.
        storeInputMode(state.voiceMode);
    }
    followMicSlot();
    follow();
}

void WriteScreen::storeInputMode(bool voice)
{
    // The mode is kept per project and document, so without a repository, a session, an open
    // project or a document id there is nowhere to store it.
    if (!m_projects || !m_session)
        return;
    const std::optional<data::OpenProject> &open = m_session->current();
    const std::optional<QString> docId = m_bloc->state().docId;
    if (!open || !docId)
        return;
    data::ProjectRepository::Resume resume;
    // Only the input mode is filled in; the other fields keep their defaults.
    resume.inputMode = voice ? data::InputMode::Dictated : data::InputMode::Typed;
    m_projects->saveResume(open->id(), docId, resume);
}

// In voice mode the first typed character ends the mode and still lands in the text. Pressing "h"
// stops dictation, moves the focus to the editor and inserts "h"; the keys after it go straight to
// the editor. Other keys take the usual path.
void WriteScreen::keyPressEvent(QKeyEvent *e)
{
    if (!voiceMode() || !carriesCharacter(*e)) {
        QWidget::keyPressEvent(e);
        return;
    }
    // Taken before toTyping(), so that the character is inserted after the switch and is not lost
    // with it.
    const QString character = e->text();
    toTyping();
    if (const auto &ops = m_bloc->state().ops)
        ops->insertText(character);
    e->accept();
}

// Stops a running dictation before leaving voice mode, then gives the editor the keyboard. The
// voice strip's own way back to typing leads here too.
void WriteScreen::toTyping()
{
    if (m_dictation) {
        if (m_dictation->dictationState().active())
            m_dictation->addDictation(dictation::DictationStopRequested{});
        m_dictation->addDictation(dictation::DictationModeSet{false});
    }
    if (QWidget *focus = editorFocus())
        focus->setFocus(Qt::OtherFocusReason);
}

void WriteScreen::showMoreMenu()
{
    // A second click while the menu is open does not stack another one on top.
    if (m_menu && m_menu->isVisible())
        return;
    // A copy, so the entries are made from one state even if the bloc moves on.
    const EditorState state = m_bloc->state();
    const data::AppSettings &settings = m_settings->state();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("kb.moreMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto add = [menu](const QString &text, const QString &value, const QString &key) {
        QAction *action = menu->addAction(text);
        action->setObjectName(key);
        action->setData(value);
    };
    if (settings.aiMode != ai::AiMode::Off)
        add(QStringLiteral("Suggest\u2026"), QStringLiteral("suggest"), QStringLiteral("kb.suggest"));
    if (settings.speakerColours && !state.isScript)
        add(QStringLiteral("Speaker\u2026"), QStringLiteral("speaker"), QStringLiteral("kb.speaker"));
    const QList<AiMarkEntry> marks = AiMarkActions::entries(this, state);
    // A divider needs something on both sides: none when there are no AI marks, and none when they
    // are the only entries.
    if (!marks.isEmpty() && !menu->actions().isEmpty())
        menu->addSeparator();
    for (const AiMarkEntry &entry : marks)
        add(entry.text, entry.value, entry.key);
    // With AI off, no speaker entry and no marks there is nothing to offer, and no empty menu pops
    // up. It is deleted by hand because it never opens and so never closes.
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    // A choice made after the document changed under the open menu does
    // nothing: it was about another text.
    const int revision = state.docRevision;
    connect(menu, &QMenu::triggered, this, [this, revision](QAction *action) {
        const EditorState &now = m_bloc->state();
        if (now.status != EditorStatus::Ready || now.docRevision != revision)
            return;
        choose(action->data().toString());
    });
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        // The test spares a newer menu's pointer, should the hiding one no longer be current.
        if (m_menu == menu)
            m_menu = nullptr;
    });
    m_menu = menu;
    QWidget *anchor = m_keyboard ? m_keyboard->findChild<QWidget *>(QStringLiteral("kb.more")) : nullptr;
    // The menu opens upwards, its lower edge at the top of the key: a key at y 700 and a menu 120
    // high give y 580. Without a keyboard row the middle of the screen serves as the anchor.
    const QPoint at = anchor ? anchor->mapToGlobal(QPoint(0, 0)) : mapToGlobal(rect().center());
    menu->popup(QPoint(at.x(), at.y() - menu->sizeHint().height()));
}

void WriteScreen::choose(const QString &value)
{
    // The AI marks get the value first, with the editor's view to work on; only what they do not
    // handle is compared with the menu's own values. A value nobody knows does nothing.
    if (AiMarkActions::handle(this, value, editorFocus()))
        return;
    if (value == u"speaker") {
        showSpeakerSheet(this);
    } else if (value == u"suggest") {
        Providers *p = Providers::of(this);
        // The port is optional; without one the choice has no effect.
        if (auto *request = p ? p->find<ai::AiRequestCubitPort>() : nullptr)
            request->start(ai::AiStart{});
    }
}

} // namespace tolvi::editor
