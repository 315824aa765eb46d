/*
 * Builds the bar of the Write screen from one editor state and keeps it in step with its
 * surroundings. The constructor lays out the names column and the buttons, copies the state, and
 * connects everything that changes later. From then on refresh() alone decides whether the
 * read-aloud and assistant buttons show; it runs when the window is resized, when the header is
 * shown or gets another parent, and when a relevant setting changes. The look of the read-aloud
 * button follows the reading itself through showReading(). Both are called at the end of the
 * constructor, because they need the buttons and the settings values to be there.
 */
#include "writeheader.h"

#include "dialogparts.h"
#include "menuanswer.h"
#include "previousdocchip.h"
#include "readaloudtoggle.h"
#include "scenenav.h"
#include "writeoverflowmenu.h"
#include "editor/state/editorbloc.h"

#include "ai/airequestcubitport.h"
#include "common/providers.h"
#include "data/documentrepository.h"
#include "narration/readaloudcubitport.h"
#include "shell/settingscubit.h"
#include "shell/ui/projecttitlebutton.h"
#include "shell/ui/router.h"
#include "shell/ui/tolvitheme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tolvi::editor {

namespace {

inline constexpr QChar iconAutoAwesome = QChar(0xE65F);
inline constexpr QChar iconHistory = QChar(0xE889);

// The open document's title on one line, cut with an ellipsis when the bar
// is short of room, so that the buttons beside it always keep theirs. The
// label's text is what shows; the whole title is its accessible name.
class ElidedTitle : public QLabel
{
public:
    ElidedTitle(const QString &title, QWidget *parent) : QLabel(parent), m_full(title)
    {
        setObjectName(QStringLiteral("write.title"));
        setAccessibleName(title);
        setToolTip(title);
        setFont(shell::literataFont(18, QFont::DemiBold));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // A title that contains markup, such as "<b>", shows as it was typed.
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        shell::themeLabelText(this, &shell::TolviColors::ink);
        QLabel::setText(title);
    }

    // Measured from the whole title, not from the text shown. A hint taken from a cut text would
    // keep the label narrow after the bar gets its room back.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(m_full) + 2, metrics.height() + 4};
    }
    // A minimum width of 0 lets the layout squeeze the title before it takes width from the
    // buttons.
    QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).height() + 4}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Cut anew from the whole title each time, so letters come back when the label widens.
        // Neither size hint depends on the shown text, so setting it asks for no other size.
        QLabel::setText(QFontMetrics(font()).elidedText(m_full, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

// Null both when there are no Providers above the widget and when they hold no T, so callers check
// only the result.
template<typename T>
T *lookUp(const QWidget *context)
{
    const Providers *providers = Providers::of(context);
    return providers ? providers->find<T>() : nullptr;
}

} // namespace

WriteHeader::WriteHeader(const EditorState &state, QWidget *parent) : QFrame(parent), m_state(state)
{
    setObjectName(QStringLiteral("write.header"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *bar = new QHBoxLayout(this);
    bar->setContentsMargins(12, 6, 6, 6);
    bar->setSpacing(4);

    // The project above the document's own line.
    auto *names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(0);
    auto *project = new shell::ProjectTitleButton(true, this);
    // The whole width of the column: held to its own size hint, its text's
    // letter spacing gets the last letter cut off.
    names->addWidget(project);
    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    // The id is tested first because the binder check dereferences it.
    const bool binder = state.docId && data::DocumentRepository::isBinderId(*state.docId);
    if (binder)
        line->addWidget(new SceneStepButton(*state.docId, -1, this));
    m_title = new ElidedTitle(state.title, this);
    line->addWidget(m_title);
    if (binder)
        line->addWidget(new SceneStepButton(*state.docId, +1, this));
    // Takes the spare width, so the arrows stay next to the title instead of drifting to the far
    // end.
    line->addStretch(1);
    // As high as the arrows, so the bar keeps its height without them.
    line->addSpacerItem(new QSpacerItem(0, 40, QSizePolicy::Fixed, QSizePolicy::Fixed));
    names->addLayout(line);
    bar->addLayout(names, 1);

    if (state.previousDocId)
        bar->addWidget(new PreviousDocChip(*state.previousDocId, state.title, this), 0, Qt::AlignVCenter);

    m_readAloud = iconButton(iconVolumeUp, QStringLiteral("write.readAloud"), QStringLiteral("Read aloud"), this);
    m_reading = ReadAloudToggle::of(this);
    if (!m_reading)
        m_reading = new ReadAloudToggle(this);
    connect(m_reading, &ReadAloudToggle::readingChanged, this, &WriteHeader::showReading);
    // A press starts the timer and a release stops it. Held for 700 ms, the timer fires at 500,
    // opens the settings and sets the flag, and the click on release is swallowed. Held for 200
    // ms, the timer never fires and the click reads aloud.
    m_longPress = new QTimer(this);
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(longPressMs);
    connect(m_readAloud, &QToolButton::pressed, this, [this] {
        // Cleared on each press too: a long press let go outside the button sends no click that
        // would clear it.
        m_longPressed = false;
        m_longPress->start();
    });
    connect(m_readAloud, &QToolButton::released, m_longPress, &QTimer::stop);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        if (!m_readAloud->isDown())
            return;
        m_longPressed = true;
        if (auto *router = lookUp<shell::Router>(this))
            router->push(QStringLiteral("/settings/speech?at=readAloud"));
    });
    connect(m_readAloud, &QToolButton::clicked, this, [this] {
        if (m_longPressed) {
            m_longPressed = false;
            return;
        }
        readAloud();
    });
    bar->addWidget(m_readAloud);

    m_suggest = iconButton(iconAutoAwesome, QStringLiteral("write.suggest"), QStringLiteral("Ask the assistant"), this);
    connect(m_suggest, &QToolButton::clicked, this, [this] {
        if (auto *requests = lookUp<ai::AiRequestCubitPort>(this))
            requests->start({});
    });
    bar->addWidget(m_suggest);

    m_history = iconButton(iconHistory, QStringLiteral("write.history"), QStringLiteral("History"), this);
    m_history->setEnabled(bool(state.docId));
    connect(m_history, &QToolButton::clicked, this, &WriteHeader::openHistory);
    bar->addWidget(m_history);

    m_overflow = new WriteOverflowMenu(state, this);
    bar->addWidget(m_overflow);

    for (QToolButton *b : {m_readAloud, m_suggest, m_history})
        shell::themeButtonText(b, &shell::TolviColors::ink);

    // Without a settings holder both flags stay false, and refresh() then hides both buttons.
    if (auto *settings = lookUp<shell::SettingsCubit>(this)) {
        m_voiceOn = settings->state().voiceOn;
        m_aiOn = settings->state().aiMode != ai::AiMode::Off;
        // Only the two values the bar shows: anything else changes nothing here.
        m_settingsSub = settings->listen([this](const data::AppSettings &s) {
            const bool voice = s.voiceOn;
            // Every mode but Off counts as on, so a switch between two such modes does not get
            // past the comparison below.
            const bool ai = s.aiMode != ai::AiMode::Off;
            if (voice == m_voiceOn && ai == m_aiOn)
                return;
            m_voiceOn = voice;
            m_aiOn = ai;
            refresh();
        });
    }
    // The header watches itself for a new parent and for being shown, since either can mean that
    // it now sits in another window.
    installEventFilter(this);
    follow(window());
    showReading(m_reading->isReading());
    refresh();
}

// Also the slot for readingChanged: when a reading ends without an editor at hand, this call
// disables the button again.
void WriteHeader::showReading(bool reading)
{
    const QString tip = reading ? QStringLiteral("Stop reading") : QStringLiteral("Read aloud");
    m_readAloud->setText(QString(reading ? iconStop : iconVolumeUp));
    m_readAloud->setToolTip(tip);
    m_readAloud->setAccessibleName(tip);
    // A reading can be stopped while the editor has no document to start one.
    m_readAloud->setEnabled(bool(m_state.ops) || reading);
}

WriteHeader::~WriteHeader() = default;

// Moves the resize filter from the old window to the new one. A header without a parent is its own
// window; its filter comes from the constructor and must stay, or later parent changes would go
// unnoticed.
void WriteHeader::follow(QWidget *window)
{
    if (window == m_window)
        return;
    if (m_window && m_window != this)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window && m_window != this)
        m_window->installEventFilter(this);
}

// Only listens: the event goes on to the base class and is not swallowed. Where the header is its
// own window, its resize reaches the second branch.
bool WriteHeader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
        follow(window());
        refresh();
    } else if (watched == m_window && event->type() == QEvent::Resize) {
        refresh();
    }
    return QFrame::eventFilter(watched, event);
}

// Each button needs a wide window, its setting and its port. In a narrow window the overflow menu
// offers the same two actions instead.
void WriteHeader::refresh()
{
    const bool wide = isWide(this);
    m_readAloud->setVisible(wide && m_voiceOn && lookUp<narration::ReadAloudCubitPort>(this));
    m_suggest->setVisible(wide && m_aiOn && lookUp<ai::AiRequestCubitPort>(this));
}

void WriteHeader::readAloud()
{
    // The button is not touched here; it changes when the toggle reports back through
    // readingChanged.
    m_reading->toggle();
}

// An id "a&b" goes into the route as "a%26b". The encoded form is plain ASCII, so the Latin-1
// conversion loses nothing.
void WriteHeader::openHistory()
{
    auto *router = lookUp<shell::Router>(this);
    if (!router || !m_state.docId)
        return;
    // The id goes into a query: encoded, so that no id can add a parameter.
    router->push(QStringLiteral("/history?doc=") + QString::fromLatin1(QUrl::toPercentEncoding(*m_state.docId)));
}

void WriteHeader::paintEvent(QPaintEvent *)
{
    const auto &colors = shell::TolviThemeX::colors(this);
    QPainter p(this);
    p.fillRect(rect(), shell::tolviColor(colors.background));
    // Drawn after the background, on the last pixel row: with a height of 52 that is row 51.
    p.fillRect(QRect(0, height() - 1, width(), 1), shell::tolviColor(colors.line));
}

} // namespace tolvi::editor
