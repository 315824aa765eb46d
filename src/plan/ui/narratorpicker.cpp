/*
 * Shows who narrates the open project and lets the user choose someone else. On its first show
 * NarratedBy subscribes to the session, the notes and the voices, and a change in one of them
 * leads to refresh, which reads everything anew through narrationOf. A press on the first row
 * starts chooseNarrator, which waits for the sheet and writes the choice through the session;
 * redrawing the row is left to the subscriptions. The picker deals in ids, with narratorOutside
 * and narratorUnset for the choices that are not characters, and gives no value when the sheet
 * closes without a new choice.
 */
#include "narratorpicker.h"

#include "mindmapui_p.h"

#include "plan/plannotescubit.h"

#include "common/errors.h"
#include "common/providers.h"
#include "data/projectsession.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/router.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/stores/builtinvoices.h"
#include "voicelib/voicescubitport.h"
#include "voicelib/voicesubjects.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <any>
#include <memory>

namespace tolvi::plan {

using namespace plan::ui;

namespace {

constexpr char16_t radioOn = 0xe837;
constexpr char16_t radioOff = 0xe836;
constexpr char16_t dropDown = 0xe5c5;

// One radio choice of the sheet: the mark in `primary` when chosen, else in
// `muted`, and the text.
class RadioRow : public QPushButton
{
public:
    RadioRow(const QString &key, const QString &text, bool marked, QWidget *parent) : QPushButton(parent)
    {
        setObjectName(key);
        setAccessibleName(text);
        setProperty("tolviRole", QStringLiteral("text"));
        setCheckable(true);
        setChecked(marked);
        setMinimumHeight(48);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 6, 16, 6);
        row->setSpacing(16);
        // The mark is fixed when the row is built and does not follow the checked state. That is
        // enough here, because a new choice closes the sheet.
        m_mark = iconLabel(marked ? radioOn : radioOff, marked ? &shell::TolviColors::primary : &shell::TolviColors::muted,
                           this);
        row->addWidget(m_mark);
        auto *label = new ElidedLabel(text, shell::interFont(16), 1, this);
        label->setRole(&shell::TolviColors::ink);
        row->addWidget(label, 1);
    }

protected:
    // Replaces the button's own painting altogether; the mark and the text are child widgets and
    // draw themselves over the tint.
    void paintEvent(QPaintEvent *) override
    {
        // The text role's look without the checked fill: the mark says it.
        QPainter painter(this);
        if (underMouse() || hasFocus())
            painter.fillRect(rect(), shell::tolviColor(shell::TolviThemeX::colors(this).ink, 0.06));
    }

private:
    QWidget *m_mark;
};

// Builds the rows and leaves the result in `answer`, which the waiting coroutine shares. It stays
// empty until a row other than the marked one is pressed.
QWidget *pickerContent(const QList<format::CodexEntry> &characters, const QString &current,
                       const std::optional<QString> &inherit, std::shared_ptr<std::optional<QString>> answer)
{
    QVBoxLayout *column = nullptr;
    QWidget *content = sheetColumn(QStringLiteral("narrator.sheet"), &column);
    column->addWidget(sheetHeading(content, QStringLiteral("Narrated by")));
    // Captures by reference because it is called only inside this function; the click handler
    // outlives it and so copies what it needs.
    auto add = [&](const QString &key, const QString &text, const QString &value) {
        const bool marked = value == current;
        auto *row = new RadioRow(key, text, marked, content);
        QObject::connect(row, &QPushButton::clicked, row, [row, marked, value, answer] {
            if (marked) {
                // A checkable button has already flipped when clicked arrives, so pressing the
                // current choice would uncheck it. It is checked again, and the sheet stays open
                // with no answer.
                row->setChecked(true);
                return;
            }
            *answer = value;
            // The answer is set before this call, since closing the sheet lets the waiting
            // coroutine go on and read it.
            closeEnclosingDialog(row);
        });
        column->addWidget(row);
    };
    // The row for leaving the choice unset appears only when the caller gives a text for it.
    if (inherit)
        add(QStringLiteral("narrator.unset"), *inherit, narratorUnset.toString());
    add(QStringLiteral("narrator.outside"), QStringLiteral("An outside narrator"), narratorOutside.toString());
    for (const format::CodexEntry &character : characters)
        add(QStringLiteral("narrator.") + character.id, character.name, character.id);
    return content;
}

shell::SheetOptions growingSheet()
{
    shell::SheetOptions options;
    options.maxFraction = 1.0;
    return options;
}

// A plain function because its caller storeNarrator is a coroutine, and GCC 12 cannot compile
// QStringLiteral inside one.
QString narratedByNote() { return QStringLiteral("Narrated by"); }

// A UserError brings a sentence made for the user; other exceptions get a general opening before
// their what().
QString failureOf(const std::exception &e)
{
    if (const auto *user = dynamic_cast<const UserError *>(&e))
        return user->message();
    return QStringLiteral("Something went wrong: ") + QString::fromUtf8(e.what());
}
void showFailure(QPointer<QWidget> window, const QString &text)
{
    if (window)
        showSnack(window, Snack(text, QStringLiteral("plan.failure")));
}

QCoro::Task<void> storeNarrator(data::ProjectSession *session, std::optional<QString> stored)
{
    // The change is a function from the project's meta to a new one, so it sets the narrator on
    // the meta it is handed, not on a copy read before the sheet opened.
    auto updating =
        session->updateMeta([stored](const format::ProjectMeta &meta) { return meta.withNarratedBy(stored); },
                            narratedByNote());
    co_await updating;
}

// A failing write (the project closed while the sheet was up) leaves the
// stored choice as it was and says why.
QCoro::Task<void> chooseNarrator(QPointer<NarratedBy> row, QList<format::CodexEntry> characters, QString current)
{
    // Taken before the first wait: the row may be deleted while the sheet is up or the write runs,
    // and the snack bar still needs a window.
    QPointer<QWidget> window(row ? row->window() : nullptr);
    auto picking = showNarratorPicker(row, characters, current, std::nullopt);
    const std::optional<QString> chosen = co_await picking;
    // Ends without a write when the sheet was dismissed, when the choice is the current one, or
    // when the row is gone and the session can no longer be looked up through it.
    if (!chosen || *chosen == current || !row)
        co_return;
    Providers *providers = Providers::of(row);
    auto *session = providers ? providers->find<data::ProjectSession>() : nullptr;
    if (!session)
        co_return;
    // An outside narrator is stored as no id at all, a character as its id: "c7" stays "c7",
    // narratorOutside becomes nullopt. narratorUnset cannot arrive here, as the picker was opened
    // without `inherit`.
    const std::optional<QString> stored = *chosen == narratorOutside ? std::nullopt : chosen;
    QString failure;
    try {
        auto storing = storeNarrator(session, stored);
        co_await storing;
    } catch (const std::exception &e) {
        failure = failureOf(e);
    }
    if (!failure.isEmpty())
        showFailure(window, failure);
}

} // namespace

QCoro::Task<std::optional<QString>> showNarratorPicker(QWidget *context, QList<format::CodexEntry> characters,
                                                      QString current, std::optional<QString> inherit)
{
    // Owned by this frame and by the rows' handlers together, so it can still be read after the
    // sheet and its rows are destroyed.
    auto answer = std::make_shared<std::optional<QString>>();
    auto sheet = shell::showSheet(context, pickerContent(characters, current, inherit, answer), growingSheet());
    co_await sheet;
    co_return *answer;
}

NarratedBy::NarratedBy(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("plan.narratedByRows"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_narrator = new QPushButton(this);
    m_narrator->setObjectName(QStringLiteral("plan.narratedBy"));
    m_narrator->setProperty("tolviRole", QStringLiteral("text"));
    m_narrator->setMinimumHeight(44);
    auto *first = new QHBoxLayout(m_narrator);
    first->setContentsMargins(16, 4, 12, 4);
    m_narratorLabel = new QLabel(m_narrator);
    m_narratorLabel->setTextFormat(Qt::PlainText);
    m_narratorLabel->setFont(shell::interFont(15));
    // The button has no text of its own, just this label laid over it, so the label must let
    // presses through.
    m_narratorLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    first->addWidget(m_narratorLabel, 1);
    first->addWidget(iconLabel(dropDown, &shell::TolviColors::muted, m_narrator));
    connect(m_narrator, &QPushButton::clicked, this, &NarratedBy::choose);
    column->addWidget(m_narrator);

    m_voice = new QPushButton(this);
    m_voice->setObjectName(QStringLiteral("plan.narratorVoice"));
    m_voice->setProperty("tolviRole", QStringLiteral("text"));
    m_voice->setAccessibleName(QStringLiteral("Narrator\u2019s voice"));
    m_voice->setMinimumHeight(56);
    auto *second = new QVBoxLayout(m_voice);
    second->setContentsMargins(16, 4, 12, 4);
    second->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("Narrator\u2019s voice"), m_voice);
    title->setFont(shell::interFont(15));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    second->addWidget(title);
    m_voiceName = new QLabel(m_voice);
    m_voiceName->setTextFormat(Qt::PlainText);
    m_voiceName->setFont(shell::interFont(13));
    m_voiceName->setProperty("tolviRole", QStringLiteral("muted"));
    m_voiceName->setAttribute(Qt::WA_TransparentForMouseEvents);
    second->addWidget(m_voiceName);
    connect(m_voice, &QPushButton::clicked, this, &NarratedBy::openVoice);
    column->addWidget(m_voice);
    // Hidden until refresh finds an outside narrator and a voice studio.
    m_voice->hide();
}

NarratedBy::~NarratedBy() = default;

// Providers are looked up from the widget's place in the window, which is settled by the time it
// is shown. Later shows come here too, and attach returns at once.
void NarratedBy::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    attach();
}

void NarratedBy::attach()
{
    if (m_attached)
        return;
    Providers *providers = Providers::of(this);
    // The flag is still unset here, so the next show tries again.
    if (!providers)
        return;
    // From here on there is no second try: a holder missing from the Providers now is not
    // subscribed to later.
    m_attached = true;
    // A list rebuilt by the same change may delete this row while the change
    // is still being delivered.
    const QPointer<NarratedBy> self(this);
    const auto update = [self] {
        if (self)
            self->refresh();
    };
    if (auto *session = providers->find<data::ProjectSession>())
        m_projectSub = session->projectChanges().listen([update](const std::optional<data::OpenProject> &) { update(); });
    if (auto *notes = providers->find<PlanNotesCubit>())
        m_notesSub = notes->listen([update](const PlanNotesState &) { update(); });
    if (auto *voices = providers->find<voicelib::VoicesCubitPort>())
        m_voicesSub = voices->listen(update);
    // Fills the rows at once instead of waiting for the first change.
    refresh();
}

namespace {

// A copy of what the rows need, taken in one go. No narrator while `open` is true means an outside
// one, or an id that matches none of the characters.
struct Narration
{
    bool open = false;
    std::optional<format::CodexEntry> narrator;
    QList<format::CodexEntry> characters;
    std::optional<QString> narratorVoice;
};

Narration narrationOf(const QWidget *widget)
{
    Narration n;
    Providers *providers = Providers::of(widget);
    auto *session = providers ? providers->find<data::ProjectSession>() : nullptr;
    if (!session || !session->current())
        return n;
    n.open = true;
    n.narratorVoice = session->current()->meta.narratorVoice;
    // Without the notes the list stays empty, so a stored character id finds no match and reads as
    // an outside narrator.
    if (auto *notes = providers->find<PlanNotesCubit>())
        n.characters = notes->state().codexOf(QStringLiteral("character"));
    const std::optional<QString> &id = session->current()->meta.narratedBy;
    // With characters c3 and c7 and the stored id c7, the second entry is copied. An id whose
    // character has been deleted leaves the narrator empty.
    for (const format::CodexEntry &c : std::as_const(n.characters))
        if (id && c.id == *id) {
            n.narrator = c;
            break;
        }
    return n;
}

} // namespace

// Safe to repeat, as it sets every text and visibility from the current state. The subscriptions
// last while the row is hidden, so a project opened later brings it back through the setVisible at
// the end.
void NarratedBy::refresh()
{
    const Narration n = narrationOf(this);
    if (!n.open) {
        // Nothing to say who narrates without a project; the row waits for one.
        setVisible(false);
        return;
    }
    const QString who = n.narrator ? n.narrator->name : QStringLiteral("An outside narrator");
    m_narratorLabel->setText(QStringLiteral("Narrated by: ") + who);
    // The button's own text is empty, so a screen reader needs the name set here whenever the
    // label changes.
    m_narrator->setAccessibleName(m_narratorLabel->text());
    Providers *providers = Providers::of(this);
    auto *voices = providers ? providers->find<voicelib::VoicesCubitPort>() : nullptr;
    const bool studio = voices && voices->studio();
    // The voice row belongs to an outside narrator; with a character narrating, or without the
    // studio, it is hidden.
    if (!n.narrator && studio) {
        std::optional<QString> name = voices->nameOf(n.narratorVoice);
        // With no name for the stored voice, the text names the default, which depends on whether
        // the built-in voices are here.
        if (!name)
            name = voicelib::BuiltinVoices::here() ? QStringLiteral("Ultralight male") : QStringLiteral("The system voice");
        m_voiceName->setText(*name);
        m_voice->show();
    } else {
        m_voice->hide();
    }
    setVisible(true);
}

QString NarratedBy::narratorText() const
{
    return m_narratorLabel->text();
}

std::optional<QString> NarratedBy::voiceText() const
{
    // isHidden tells whether the row itself was hidden, so the answer holds even while the window
    // is not on screen; isVisible would also depend on the parents.
    if (m_voice->isHidden())
        return std::nullopt;
    return m_voiceName->text();
}

void NarratedBy::choose()
{
    // Read again at the press, so the sheet lists the characters as they are now.
    const Narration n = narrationOf(this);
    if (!n.open)
        return;
    // A stored id that matches no character marks the outside narrator, in step with the text
    // refresh shows.
    const QString current = n.narrator ? n.narrator->id : narratorOutside.toString();
    // The coroutine runs on without its handle, and the QPointer tells it when the row is gone.
    auto task = chooseNarrator(QPointer<NarratedBy>(this), n.characters, current);
    Q_UNUSED(task);
}

void NarratedBy::openVoice()
{
    if (auto *router = shell::Router::of(this)) {
        // std::any gives its value back only as the exact type put in, so the narrator's voice is
        // wrapped as a VoiceSubject first. Without a router the press does nothing.
        auto pushing = router->push(QStringLiteral("/voice"), std::any(voicelib::VoiceSubject(voicelib::NarratorVoice{})));
        Q_UNUSED(pushing);
    }
}

} // namespace tolvi::plan
