/*
 * Shows the shelf of saved voices, each to be played, opened, renamed or deleted. The voices
 * holder has the state: a subscription runs refresh() on its changes, which sets the notices and
 * play marks and rebuilds the rows only when the shelf differs from the one shown. The handlers
 * leave the rows alone and call the holder, whose new state comes back through the subscription.
 * Steps that wait for a dialog or a page are coroutines, which check that the screen still lives
 * before they use it again.
 */
#include "myvoicesscreen.h"

#include "speechholders.h"

#include "shell/ui/promptdialog.h"
#include "shell/ui/questiondialog.h"
#include "shell/ui/router.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/settingsrows.h"
#include "voicelib/voicescubit.h"
#include "voicelib/voicesubjects.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib::ui {

namespace {

constexpr QChar playGlyph(0xE037);
constexpr QChar stopGlyph(0xE047);
constexpr QChar moreGlyph(0xE5D4);

// The text is a bare icon glyph, so the tooltip and the accessible name say in words what a click
// would do.
void showPlaying(QPushButton *button, bool playing)
{
    button->setText(QString(playing ? stopGlyph : playGlyph));
    const QString tip = playing ? u"Stop"_s : u"Play its sample"_s;
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setProperty("playing", playing);
}

} // namespace

MyVoicesScreen::MyVoicesScreen(VoicesCubit &voices, QWidget *parent) : QWidget(parent), m_voices(voices)
{
    setObjectName(u"myVoices.screen"_s);
    setProperty("tolviRole", u"page"_s);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(shell::pageBar(this, u"My voices"_s, u"myVoices"_s));
    m_column = shell::scrollingColumn(this);
    QWidget *body = m_column->parentWidget();
    m_none = new QLabel(u"Voices aren’t part of this version of Tolvi."_s, body);
    m_none->setObjectName(u"myVoices.none"_s);
    m_none->setWordWrap(true);
    m_none->setContentsMargins(16, 12, 16, 12);
    m_column->addWidget(m_none);
    m_empty = new QLabel(u"Voices you keep here can be given to any speaker, in any book. Each speaker gets a copy of "
                         u"their own, so changing or deleting a voice here never changes a book."_s,
                         body);
    m_empty->setObjectName(u"myVoices.empty"_s);
    m_empty->setProperty("tolviRole", u"muted"_s);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(16, 12, 16, 12);
    m_column->addWidget(m_empty);
    m_error = errorLine(u"myVoices.error"_s, body);
    m_column->addWidget(m_error);
    // Has to stay the last item: rebuildList() inserts the first list just before it.
    m_column->addStretch(1);
    // A child of the screen rather than of the scrolled body, so it floats over the list. Without
    // a studio there is no button, hence the check in resizeEvent().
    if (voices.studio()) {
        m_new = new QPushButton(u"+  New voice"_s, this);
        m_new->setObjectName(u"myVoices.new"_s);
        m_new->setAccessibleName(u"New voice"_s);
        m_new->setProperty("tolviRole", u"fab"_s);
        m_new->adjustSize();
        m_new->raise();
        connect(m_new, &QPushButton::clicked, this, [this] { open(std::nullopt); });
    }
    // Listening starts before the load, so its result is not missed; the direct refresh() draws
    // what the holder already has.
    m_subscription = m_voices.listen([this](const VoicesState &) { refresh(); });
    refresh();
    // Not awaited: the list fills when the load ends.
    shell::runGuarded(this, [voices = &m_voices]() -> QCoro::Task<void> {
        // Captures the holder and not the screen, which may be closed before the load ends; the
        // holder must outlive the load.
        auto loading = voices->load();
        co_await loading;
    });
}

MyVoicesScreen::~MyVoicesScreen() = default;

void MyVoicesScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_new) {
        m_new->adjustSize();
        // No layout places the button, so it is moved by hand to 24 pixels from the right and
        // bottom edges. In a screen of 800 by 600, a button of 140 by 48 goes to 636, 528.
        m_new->move(width() - m_new->width() - 24, height() - m_new->height() - 24);
        m_new->raise();
    }
}

void MyVoicesScreen::refresh()
{
    const VoicesState &state = m_voices.state();
    const bool studio = m_voices.studio() != nullptr;
    m_none->setVisible(!studio);
    m_empty->setVisible(studio && state.shelf.isEmpty());
    m_error->setText(state.error.value_or(QString()));
    m_error->setVisible(studio && state.error.has_value());
    if (!studio)
        return;
    // The first test builds a list even for an empty shelf, which would equal the empty m_shown.
    // Voices compare by all their fields, so a new name alone rebuilds the rows too.
    if (!m_list || state.shelf != m_shown)
        rebuildList();
    // Only the marks change while a sample plays: 2,000 voices stay as they are.
    for (auto it = m_playButtons.cbegin(); it != m_playButtons.cend(); ++it)
        showPlaying(it.value(), state.busyVoice == it.key());
}

void MyVoicesScreen::rebuildList()
{
    ++m_listBuilds;
    m_shown = m_voices.state().shelf;
    // Emptied before the old rows go, as refresh() would otherwise reach deleted buttons; entry()
    // fills it again.
    m_playButtons.clear();
    QWidget *body = m_column->parentWidget();
    auto *list = new QWidget(body);
    list->setObjectName(u"myVoices.list"_s);
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 72); // room under the last voice for the floating button
    layout->setSpacing(0);
    for (const SavedVoice &voice : m_shown)
        layout->addWidget(entry(voice, list));
    if (m_list) {
        delete m_column->replaceWidget(m_list, list); // the layout gives its old item back
        // Hidden at once so the two lists are not seen together, but freed later by the event
        // loop, so a handler of an old row that is still running keeps its widget.
        m_list->hide();
        m_list->deleteLater();
    } else {
        m_column->insertWidget(m_column->count() - 1, list);
    }
    m_list = list;
}

// The handlers hold their own copies of the voice or its id, because m_shown is replaced at each
// rebuild.
QWidget *MyVoicesScreen::entry(const SavedVoice &voice, QWidget *parent)
{
    const QString key = u"myVoices."_s + voice.id;
    auto *row = new shell::ListRow(key, voice.name, voice.description, parent);
    row->setElided(Qt::ElideRight, Qt::ElideRight);
    QPushButton *play = iconButton(playGlyph, key + u".play"_s, u"Play its sample"_s, 24, row);
    m_playButtons.insert(voice.id, play);
    connect(play, &QPushButton::clicked, this, [this, voice] {
        // Read at the click, not when the row is built: the same row serves for both play and stop
        // while its mark changes.
        const bool playing = m_voices.state().busyVoice == voice.id;
        shell::runGuarded(this, [voices = &m_voices, voice, playing]() -> QCoro::Task<void> {
            auto acting = playing ? voices->stop() : voices->play(voice);
            co_await acting;
        });
    });
    // The play button leads the row, before its texts.
    if (auto *line = qobject_cast<QHBoxLayout *>(row->layout()))
        line->insertWidget(0, play);
    QPushButton *more = iconButton(moreGlyph, key + u".menu"_s, u"More"_s, 24, row);
    // A child of the button, so it goes away with its row at a rebuild.
    auto *menu = new QMenu(more);
    menu->setObjectName(key + u".menu.list"_s);
    QAction *rename = menu->addAction(u"Rename"_s);
    rename->setObjectName(key + u".rename"_s);
    QAction *remove = menu->addAction(u"Delete"_s);
    remove->setObjectName(key + u".delete"_s);
    connect(rename, &QAction::triggered, this, [this, voice] { this->rename(voice); });
    connect(remove, &QAction::triggered, this, [this, voice] { this->remove(voice); });
    // popup() returns at once, so no nested event loop runs inside the click. The menu opens at
    // the button's lower left corner.
    connect(more, &QPushButton::clicked, more, [more, menu] { menu->popup(more->mapToGlobal(QPoint(0, more->height()))); });
    row->setTrailing(more);
    const QString id = voice.id;
    row->setTap([this, id] { open(id); }, false);
    return row;
}

// No id, as the "New voice" button passes it, opens the page without a saved voice. The list is
// loaded again once the wait for the page is over.
QCoro::Task<void> MyVoicesScreen::open(std::optional<QString> id)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    shell::Router *router = shell::Router::of(this);
    if (!router)
        co_return;
    // The any holds a VoiceSubject, not a ShelfVoice, and whoever unpacks it must ask for exactly
    // that type.
    auto pushing = router->push(u"/voice"_s, std::any(VoiceSubject(ShelfVoice{id})));
    co_await pushing;
    if (!alive)
        co_return;
    // New, changed or removed voices show, also when nothing changed.
    auto reloading = shell::runGuarded(this, [voices = &m_voices]() -> QCoro::Task<void> {
        auto loading = voices->load();
        co_await loading;
    });
    co_await reloading;
}

QCoro::Task<void> MyVoicesScreen::rename(SavedVoice voice)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    shell::PromptOptions options;
    options.initial = voice.name;
    options.selectAll = true;
    auto asking = shell::promptText(this, u"Rename"_s, u"Name"_s, u"Rename"_s, options);
    const std::optional<QString> name = co_await asking;
    // A dismissed prompt or a name of blanks alone changes nothing. Trimming is just for this
    // test; the name goes on as typed.
    if (!alive || !name || name->trimmed().isEmpty())
        co_return;
    auto renaming = shell::runGuarded(this, [voices = &m_voices, voice, name = *name]() -> QCoro::Task<void> {
        auto writing = voices->rename(voice, name);
        co_await writing;
    });
    co_await renaming;
}

// Takes the voice by value: the rows may be rebuilt while the question is open, and the voice
// asked about must be the one deleted.
QCoro::Task<void> MyVoicesScreen::remove(SavedVoice voice)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto asking = shell::askQuestion(
        this, u"myVoices.delete.dialog"_s, u"Delete “"_s + voice.name + u"”?"_s,
        u"It goes from My voices. Speakers who were given this voice keep their own copy."_s, u"Cancel"_s,
        u"Delete"_s, u"myVoices.delete.confirm"_s, shell::ProceedLook::Filled);
    const bool yes = co_await asking;
    // Whether the screen lives is checked first, since runGuarded() below is given `this`.
    if (!alive || !yes)
        co_return;
    auto deleting = shell::runGuarded(this, [voices = &m_voices, voice]() -> QCoro::Task<void> {
        auto removing = voices->deleteVoice(voice);
        co_await removing;
    });
    co_await deleting;
}

} // namespace tolvi::voicelib::ui
