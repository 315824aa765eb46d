/*
 * Shows a codex character's reading voice as a row in the editor, plays a sample of it and opens
 * its voice screen. The section turns the open document's id into a character entry and makes,
 * updates or deletes the row to match. The row listens to its own voice screen holder, the voices
 * and the project, and each of these ends in refresh(), which redraws everything from current
 * state. A press on the hear button goes through play(), which loads the holder if needed and then
 * makes the sample. Both classes find their services through Providers, and the section checks for
 * them before it makes a row.
 */
#include "charactervoice.h"
#include "dialogparts.h"
#include "shell/ui/spinner.h"

#include "common/providers.h"
#include "data/projectsession.h"
#include "narration/audioprerendererport.h"
#include "plan/plannotescubit.h"
#include "shell/ui/router.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/speakervoicesport.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/voicescubitport.h"
#include "voices/streamaudioout.h"
#include "voices/voicestudioport.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvi::editor {

namespace {

QString codexPrefix() { return QStringLiteral("codex:"); }

voicelib::VoiceScreenInputs inputsFor(const format::CodexEntry &entry, voices::VoiceStudioPort &studio,
                                      voicelib::SpeakerVoicesPort &store, data::ProjectSession &session,
                                      narration::AudioPrerendererPort *prerenderer)
{
    // The last two members are the pause and resume hooks. They stay empty without a pre-renderer;
    // with one, they capture the bare pointer, so the pre-renderer has to outlive the holder.
    voicelib::VoiceScreenInputs inputs{voicelib::CharacterVoice{entry.id}, studio, store, session, {}, {}};
    if (prerenderer) {
        inputs.pause = [prerenderer] { prerenderer->hold(); };
        inputs.resume = [prerenderer] { prerenderer->release(); };
    }
    return inputs;
}

// Keeps a holder until its close has finished.
QCoro::Task<void> closeLater(std::unique_ptr<voicelib::VoiceScreenCubitPort> holder)
{
    // The coroutine frame owns `holder`, so the object lives across the wait and is destroyed when
    // the frame ends, after its owner has let go of it.
    auto closing = holder->close();
    co_await closing;
}

QLabel *textLabel(QWidget *parent, const QString &key, int size)
{
    auto *label = new QLabel(parent);
    label->setObjectName(key);
    // Voice names and error texts are shown literally, so a "<" in one is not read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(shell::interFont(size));
    // The labels lie over the row's button; letting the mouse through makes a press on the text a
    // press on the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Inside a button a label takes the button's background role, and so draws
// in ButtonText: both roles get the colour.
void paint(QLabel *label, quint32 argb)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, shell::tolviColor(argb));
    palette.setColor(QPalette::ButtonText, shell::tolviColor(argb));
    label->setPalette(palette);
}

} // namespace

// The initializers rely on the order of the members: `m_voices` has to be bound before `m_studio`
// is taken from it. `entry` is moved away here, so the body reads `m_entry`. The studio pointer is
// dereferenced unchecked, which is why the section tests it first.
CharacterVoiceRow::CharacterVoiceRow(format::CodexEntry entry, voicelib::SpeakerVoicesPort &store, QWidget *parent)
    : QWidget(parent), m_entry(std::move(entry)), m_voices(Providers::of(parent)->get<voicelib::VoicesCubitPort>()),
      m_session(Providers::of(parent)->get<data::ProjectSession>()), m_studio(*m_voices.studio())
{
    Providers &providers = *Providers::of(parent);
    setObjectName(QStringLiteral("character.voice.") + m_entry.id);
    m_hear = providers.get<voicelib::VoiceScreenCubitFactory>().make(
        inputsFor(m_entry, m_studio, store, m_session, providers.find<narration::AudioPrerendererPort>()));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_row = new QPushButton(this);
    m_row->setObjectName(QStringLiteral("character.voice"));
    m_row->setProperty("tolviRole", QStringLiteral("text"));
    // A push button takes its size hint from its own text and icon, not from a layout placed
    // inside it, so the height for the two lines of text has to be set by hand.
    m_row->setMinimumHeight(52);
    outer->addWidget(m_row);
    auto *line = new QHBoxLayout(m_row);
    line->setContentsMargins(8, 4, 12, 4);
    line->setSpacing(8);
    m_hearButton = iconButton(iconPlay, QStringLiteral("character.voice.hear"), QString(), m_row);
    m_spinner = new shell::Spinner(14, m_hearButton);
    shell::followTheme(m_spinner, [spinner = m_spinner] {
        spinner->setColor(shell::tolviColor(shell::TolviThemeX::colors(spinner).muted));
    });
    // Centres the 14 pixel spinner in the 40 pixel button: (40 - 14) / 2 = 13.
    m_spinner->move(13, 13);
    line->addWidget(m_hearButton);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_name = textLabel(m_row, QStringLiteral("character.voice.name"), 14);
    m_line = textLabel(m_row, QString(), 12);
    texts->addWidget(m_name);
    texts->addWidget(m_line);
    line->addLayout(texts, 1);
    auto *chevron = iconButton(iconChevronRight, QStringLiteral("character.voice.open"), QString(), m_row);
    // The chevron is only a picture here: presses fall through to the row's button, and it takes
    // no keyboard focus, so it is no extra stop for Tab.
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron->setFocusPolicy(Qt::NoFocus);
    line->addWidget(chevron);

    // One button serves as play and stop. While a sample is being made neither branch applies, so
    // a second press cannot start another.
    connect(m_hearButton, &QToolButton::clicked, this, [this] {
        if (m_hear->state().hear == voicelib::HearPhase::Idle) {
            play();
        } else if (m_hear->state().hear == voicelib::HearPhase::Playing) {
            m_hear->stop();
        }
    });
    connect(m_row, &QPushButton::clicked, this, &CharacterVoiceRow::openVoiceScreen);
    m_hearSubscription = m_hear->listen([this](const voicelib::VoiceScreenState &) { refresh(); });
    m_voicesSubscription = m_voices.listen([this] { refresh(); });
    m_projectSubscription = m_session.projectChanges().listen([this](const auto &) { refresh(); });
    refresh();
}

CharacterVoiceRow::~CharacterVoiceRow()
{
    // Dropped first, so that stopping and closing below cannot call refresh() on a row that is
    // being destroyed.
    m_hearSubscription = {};
    if (m_hear->state().hear == voicelib::HearPhase::Playing)
        m_studio.out().stop();
    // Closing is asynchronous and may outlast the row, so ownership moves into the coroutine
    // instead of ending with the member.
    closeLater(std::move(m_hear));
}

void CharacterVoiceRow::setEntry(format::CodexEntry entry)
{
    // Compared before the move, while `m_entry` still has the old voice.
    const bool voiceChanged = entry.voice != m_entry.voice || entry.voiceEngine != m_entry.voiceEngine;
    m_entry = std::move(entry);
    // A holder that was never loaded is left alone, since play() loads it at the first press.
    if (voiceChanged && m_hear->state().loaded)
        m_hear->load();
    refresh();
}

void CharacterVoiceRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // paint() writes fixed colours into the labels' palettes, so they don't follow a theme change
    // unless they are painted again.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

// Rebuilds the row's whole look from the holder's state, the voices and the project. It keeps
// nothing of its own between calls, so listeners may call it in any order and as often as they
// like.
void CharacterVoiceRow::refresh()
{
    const auto &colors = shell::TolviThemeX::colors(this);
    const voicelib::VoiceScreenState &state = m_hear->state();
    const auto &project = m_session.current();
    const bool narrator = project && project->meta.narratedBy == m_entry.id;

    // A missing voice and one with an empty name are treated alike. The narrator then gets the
    // built-in voice's label or "No voice yet"; any other character is said to sound like the
    // narrator.
    QString name = m_voices.nameOf(m_entry.voice).value_or(QString());
    if (name.isEmpty()) {
        if (narrator)
            name = voicelib::BuiltinVoices::here() ? QStringLiteral("Ultralight male") : QStringLiteral("No voice yet");
        else
            name = QStringLiteral("Same as the narrator");
    }
    m_name->setText(QStringLiteral("Voice: ") + name);
    paint(m_name, colors.ink);
    m_row->setAccessibleName(m_name->text());

    // An error takes the line before the narrator note. The object name changes with the content,
    // so the line can be looked up by what it shows.
    if (state.error) {
        m_line->setObjectName(QStringLiteral("character.voice.error"));
        m_line->setText(*state.error);
        paint(m_line, colors.accent);
    } else if (narrator) {
        m_line->setObjectName(QStringLiteral("character.voice.narrator"));
        m_line->setText(QStringLiteral("Narrator of this book"));
        paint(m_line, colors.muted);
    } else {
        m_line->setObjectName(QString());
        m_line->clear();
    }
    // Hidden when empty, so that the name alone is centred in the row.
    m_line->setVisible(!m_line->text().isEmpty());

    const QString hearTip = QStringLiteral("Hear ") + m_entry.name;
    switch (state.hear) {
    case voicelib::HearPhase::Idle:
        m_hearButton->setText(QString(iconPlay));
        m_hearButton->setToolTip(hearTip);
        m_hearButton->setEnabled(true);
        break;
    case voicelib::HearPhase::Making:
        // The icon is cleared because the spinner sits in the same spot, and the button stays
        // disabled until the phase changes.
        m_hearButton->setText(QString());
        m_hearButton->setToolTip(hearTip);
        m_hearButton->setEnabled(false);
        break;
    case voicelib::HearPhase::Playing:
        m_hearButton->setText(QString(iconStop));
        m_hearButton->setToolTip(QStringLiteral("Stop"));
        m_hearButton->setEnabled(true);
        break;
    }
    m_hearButton->setAccessibleName(m_hearButton->toolTip());
    m_spinner->setVisible(state.hear == voicelib::HearPhase::Making);
}

// Loads the holder on first use, then asks it for the sample. The row may be deleted or hidden
// during the load, so nothing of it is touched afterwards until the guard has been checked.
QCoro::Task<void> CharacterVoiceRow::play()
{
    QPointer<CharacterVoiceRow> guard(this);
    voicelib::VoiceScreenCubitPort *hear = m_hear.get();
    if (!hear->state().loaded) {
        auto loading = hear->load();
        co_await loading;
    }
    // `hear` belongs to the row, so a dead guard means the pointer must not be used. A row that
    // was merely hidden during the load stays silent.
    if (!guard || !guard->isVisible())
        co_return;
    auto hearing = hear->hear();
    co_await hearing;
}

void CharacterVoiceRow::openVoiceScreen()
{
    // Without a router in reach the press does nothing.
    Providers *providers = Providers::of(this);
    auto *router = providers ? providers->find<shell::Router>() : nullptr;
    if (!router)
        return;
    const voicelib::VoiceSubject subject = voicelib::CharacterVoice{m_entry.id};
    router->push(QStringLiteral("/voice"), subject);
}

// Each service is optional here: one that is absent is simply not listened to, and rebuild() then
// shows no row. The last call draws the first state.
CharacterVoiceSection::CharacterVoiceSection(std::optional<QString> docId, QWidget *parent)
    : QWidget(parent), m_docId(std::move(docId))
{
    setObjectName(QStringLiteral("character.voiceSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    Providers *providers = Providers::of(parent);
    if (auto *notes = providers ? providers->find<plan::PlanNotesCubit>() : nullptr)
        m_notesSubscription = notes->listen([this](const plan::PlanNotesState &) { rebuild(); });
    if (auto *voices = providers ? providers->find<voicelib::VoicesCubitPort>() : nullptr)
        m_voicesSubscription = voices->listen([this] { rebuild(); });
    if (auto *session = providers ? providers->find<data::ProjectSession>() : nullptr)
        m_projectSubscription = session->projectChanges().listen([this](const auto &) { rebuild(); });
    rebuild();
}

CharacterVoiceSection::~CharacterVoiceSection() = default;

void CharacterVoiceSection::setDocId(std::optional<QString> docId)
{
    if (docId == m_docId)
        return;
    m_docId = std::move(docId);
    rebuild();
}

// Looks up the entry for the current document and brings the row in line with it: kept and updated
// for the same id, replaced for another, removed when there is none.
void CharacterVoiceSection::rebuild()
{
    std::optional<format::CodexEntry> entry;
    voicelib::SpeakerVoicesPort *store = nullptr;
    Providers *providers = Providers::of(this);
    if (providers && m_docId && m_docId->startsWith(codexPrefix())) {
        auto *voices = providers->find<voicelib::VoicesCubitPort>();
        store = providers->find<voicelib::SpeakerVoicesPort>();
        auto *notes = providers->find<plan::PlanNotesCubit>();
        // These are the services the row's constructor takes without checking, so a row is made
        // only when all of them are present.
        const bool ready = voices && voices->studio() && store && notes &&
                           providers->has<voicelib::VoiceScreenCubitFactory>() &&
                           providers->has<data::ProjectSession>();
        // For "codex:ab12" the id is "ab12". Should two character entries share an id, the later
        // one in the list is used.
        const QString id = m_docId->mid(codexPrefix().size());
        if (ready)
            for (const format::CodexEntry &e : notes->state().codex)
                if (e.id == id && e.kind == u"character")
                    entry = e;
    }
    // An entry with another id gets a new row, because the holder was made for one character.
    // Deleting the old row also stops a sample it is playing.
    if (m_row && (!entry || entry->id != m_row->entry().id)) {
        delete m_row;
        m_row = nullptr;
    }
    if (entry && m_row)
        m_row->setEntry(*entry);
    else if (entry) {
        m_row = new CharacterVoiceRow(*entry, *store, this);
        layout()->addWidget(m_row);
    }
    // A hidden section takes no room in the layout around it.
    setVisible(m_row != nullptr);
}

} // namespace tolvi::editor
