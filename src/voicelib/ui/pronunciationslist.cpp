/*
 * Shows a project's pronunciation entries as rows and writes changes back through one shared
 * PronunciationRepository. reload() reads the repository into m_entries and redraw() builds the
 * rows from that; edit() and remove() write first and then go through reload(), so the rows show
 * what was stored, not what was typed. Storage work runs inside shell::runGuarded, and a false
 * result from it leaves the rows as they were. The member coroutines take a token from m_lifetime
 * before they suspend and check it afterwards, since the widget may be gone by then.
 */
#include "pronunciationslist.h"

#include "speechholders.h"

#include "common/providers.h"
#include "data/projectsession.h"
#include "narration/readaloudcubitport.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/neighbourentries.h"
#include "shell/ui/screenaction.h"
#include "shell/ui/settingsrows.h"
#include "voicelib/stores/pronunciationrepository.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tolvi::voicelib::ui {

namespace {

// Code points for the icon font that iconButton() sets; a button in an ordinary text font would
// not draw them as these icons.
constexpr QChar speakerGlyph(0xE050);
constexpr QChar closeGlyph(0xE5CD);

// Adds the caption to `layout` but only returns the edit, so the caller must place it. That lets
// the second field share a row with its listen button.
QLineEdit *field(const QString &key, const QString &label, const QString &hint, const QString &text,
                 QVBoxLayout *layout, QWidget *parent)
{
    auto *caption = new QLabel(label, parent);
    caption->setProperty("tolviRole", u"fieldLabel"_s);
    layout->addWidget(caption);
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(key);
    edit->setPlaceholderText(hint);
    edit->setAccessibleName(label);
    caption->setBuddy(edit);
    return edit;
}

// The entry's word and how to say it.
class EditDialog : public shell::TolviDialog
{
public:
    // An empty `entry` means adding: the title changes, both fields start blank and the word field
    // takes the focus on show. The dialog stores nothing itself; the caller reads word() and say()
    // after it closes.
    EditDialog(QWidget *context, const std::optional<Pronunciation> &entry, std::function<void(QString)> hear)
        : shell::TolviDialog(context)
    {
        setObjectName(u"pron.dialog"_s);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 16);
        layout->setSpacing(8);
        auto *title = new QLabel(entry ? u"Pronunciation"_s : u"Add a pronunciation"_s, this);
        title->setObjectName(u"pron.dialog.title"_s);
        title->setProperty("tolviRole", u"dialogTitle"_s);
        layout->addWidget(title);
        m_word = field(u"pron.word"_s, u"Written"_s, u"Julio"_s, entry ? entry->word : QString(), layout, this);
        layout->addWidget(m_word);
        m_say = field(u"pron.say"_s, u"Read aloud as"_s, u"Hoolio"_s, entry ? entry->say : QString(), layout, this);
        auto *sayRow = new QHBoxLayout;
        sayRow->addWidget(m_say, 1);
        QPushButton *listen = iconButton(speakerGlyph, u"pron.say.hear"_s, u"Hear it"_s, 22, this);
        // Reads the field at the moment of the click, so a spelling can be heard before it is
        // saved.
        connect(listen, &QPushButton::clicked, this, [this, hear] { hear(m_say->text()); });
        sayRow->addWidget(listen);
        layout->addLayout(sayRow);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto *cancel = new QPushButton(u"Cancel"_s, this);
        cancel->setObjectName(u"pron.cancel"_s);
        cancel->setProperty("tolviRole", u"text"_s);
        // An auto-default button takes over the Enter key while it has focus; switching that off
        // keeps Enter on Save.
        cancel->setAutoDefault(false);
        auto *save = new QPushButton(u"Save"_s, this);
        save->setObjectName(u"pron.save"_s);
        save->setProperty("tolviRole", u"filled"_s);
        save->setDefault(true);
        buttons->addWidget(cancel);
        buttons->addWidget(save);
        layout->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(save, &QPushButton::clicked, this, &QDialog::accept);
        m_focusWord = !entry;
    }

    QString word() const { return m_word->text(); }
    QString say() const { return m_say->text(); }

protected:
    void showEvent(QShowEvent *event) override
    {
        // The base class goes first so that the focus set below is the last word on which field
        // has it.
        shell::TolviDialog::showEvent(event);
        if (m_focusWord)
            m_word->setFocus(Qt::PopupFocusReason);
    }

private:
    QLineEdit *m_word;
    QLineEdit *m_say;
    bool m_focusWord = false;
};

} // namespace

PronunciationsList::PronunciationsList(data::ProjectSession &session, narration::ReadAloudCubitPort *reader,
                                       QWidget *parent)
    : QWidget(parent), m_session(session), m_reader(reader)
{
    setObjectName(u"pron.list"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_help = new QLabel(u"Words read aloud wrongly, and how to say them: “Julio” as “Hoolio”. In Write, select a word "
                        u"and choose Pronounce as… to add it here, or to change it in that one place."_s,
                        this);
    m_help->setObjectName(u"pron.help"_s);
    m_help->setProperty("tolviRole", u"muted"_s);
    m_help->setWordWrap(true);
    column->addWidget(m_help);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    auto *add = new QPushButton(u"+  Add a pronunciation"_s, this);
    add->setObjectName(u"pron.add"_s);
    add->setAccessibleName(u"Add a pronunciation"_s);
    add->setProperty("tolviRole", u"text"_s);
    connect(add, &QPushButton::clicked, this, [this] { edit(std::nullopt); });
    column->addWidget(add, 0, Qt::AlignLeft);
    // m_entries is still empty here, so this first pass shows the help text and an empty row
    // container until a load finishes.
    redraw();
}

PronunciationsList::~PronunciationsList() = default;

// Made on first use and then kept. The guarded lambdas capture a copy of the shared pointer, so
// destroying this widget during a write does not destroy the repository under it.
std::shared_ptr<PronunciationRepository> PronunciationsList::repository()
{
    if (!m_repository)
        m_repository = std::make_shared<PronunciationRepository>(m_session);
    return m_repository;
}

void PronunciationsList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_loaded)
        return;
    // Set before the load starts, not when it ends, so hiding and showing the widget during a slow
    // load does not begin a second one.
    m_loaded = true;
    reload();
}

QCoro::Task<void> PronunciationsList::reload()
{
    const Lifetime::Alive alive = m_lifetime.alive();
    std::optional<Pronunciations> loaded;
    // The lambda writes its result into `loaded`, a local of this coroutine, so the value is
    // looked at only after the co_await below.
    auto loading = shell::runGuarded(this, [repo = repository(), &loaded]() -> QCoro::Task<void> {
        auto reading = repo->load();
        loaded = co_await reading;
    });
    const bool done = co_await loading;
    // The token is tested first because nothing of the widget may be touched once it is gone. A
    // failed load keeps the previous entries on screen.
    if (!alive || !done || !loaded)
        co_return;
    m_entries = loaded->entries();
    redraw();
}

// Builds a complete new container and then swaps it for the old one, so the layout under m_rows
// holds one list at a time. The help text shows only while there are no entries.
void PronunciationsList::redraw()
{
    m_help->setVisible(m_entries.isEmpty());
    auto *list = new QWidget(this);
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const Pronunciation &entry : m_entries) {
        // The word is part of the object names: the entry “Julio” gives the row pron.Julio and the
        // buttons pron.Julio.hear and pron.Julio.remove.
        const QString key = u"pron."_s + entry.word;
        auto *row = new shell::ListRow(key, entry.word, u"read as “"_s + entry.say + u"”"_s, list);
        auto *actions = new QWidget(row);
        auto *buttons = new QHBoxLayout(actions);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(0);
        QPushButton *listen = iconButton(speakerGlyph, key + u".hear"_s, u"Hear it"_s, 22, actions);
        // The handlers capture copies of the strings. m_entries is replaced by each successful
        // reload, while an old row can live a little longer, so a reference into the list could
        // dangle.
        connect(listen, &QPushButton::clicked, this, [this, say = entry.say] { hear(say); });
        QPushButton *drop = iconButton(closeGlyph, key + u".remove"_s, u"Remove"_s, 22, actions);
        connect(drop, &QPushButton::clicked, this, [this, word = entry.word] { remove(word); });
        buttons->addWidget(listen);
        buttons->addWidget(drop);
        row->setTrailing(actions);
        row->setTap([this, entry] { edit(entry); }, false);
        layout->addWidget(row);
    }
    // The old rows may hold the button whose click led here.
    if (m_list) {
        delete m_rows->replaceWidget(m_list, list); // the layout gives its old item back
        // Deleting the layout item above does not delete the widget, which stays a child of this
        // one until the event loop runs. Hiding it keeps it from being drawn with the new rows in
        // the meantime.
        m_list->hide();
        m_list->deleteLater();
    } else {
        m_rows->addWidget(list);
    }
    m_list = list;
    // A sheet opened before the list loaded grows to the rows.
    QTimer::singleShot(0, this, [this] {
        // Climbs to the nearest enclosing BottomSheet and stops there; placed anywhere else, the
        // loop runs out of parents and does nothing. The timer has this widget as its context, so
        // it does not fire after destruction.
        for (QWidget *p = parentWidget(); p; p = p->parentWidget()) {
            if (auto *sheet = qobject_cast<shell::BottomSheet *>(p)) {
                sheet->fitContent();
                return;
            }
        }
    });
}

// The reader is optional, and a blank text is dropped here, so callers can pass a field's raw
// content.
void PronunciationsList::hear(const QString &say)
{
    if (m_reader && !say.trimmed().isEmpty())
        m_reader->say(say);
}

QCoro::Task<void> PronunciationsList::edit(std::optional<Pronunciation> entry)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    // The QPointer turns null if the dialog is destroyed while it is being awaited, which the
    // check after the co_await relies on.
    QPointer<EditDialog> dialog = new EditDialog(this, entry, [this](QString say) { hear(say); });
    auto showing = shell::showAndWait(dialog);
    const int result = co_await showing;
    // The dialog goes with the window when the window goes first.
    if (!alive || !dialog)
        co_return;
    // Both texts are copied out before release(), after which the dialog is not used again.
    const QString word = dialog->word().trimmed();
    const QString say = dialog->say().trimmed();
    dialog->release();
    // Saving with a blank word or a blank reading ends like Cancel: nothing is written.
    if (result != QDialog::Accepted || word.isEmpty() || say.isEmpty())
        co_return;
    // The new entry is stored before the old word goes, so a failed second
    // write loses nothing.
    const std::optional<QString> old =
        entry && entry->word.toLower() != word.toLower() ? std::optional<QString>(entry->word) : std::nullopt;
    // Changing “Julio” to “Julia” sets Julia and then removes Julio. Changing “julio” to “Julio”
    // differs only in case, so `old` is empty and the set is the only write.
    auto saving = shell::runGuarded(this, [repo = repository(), word, say, old]() -> QCoro::Task<void> {
        auto setting = repo->set(word, say);
        co_await setting;
        if (old) {
            auto removing = repo->remove(*old);
            co_await removing;
        }
    });
    const bool saved = co_await saving;
    if (!alive || !saved)
        co_return;
    auto reloading = reload();
    co_await reloading;
}

// Takes the word by value because the coroutine suspends, and the row and button that supplied it
// may be deleted before it resumes.
QCoro::Task<void> PronunciationsList::remove(QString word)
{
    const Lifetime::Alive alive = m_lifetime.alive();
    auto removing = shell::runGuarded(this, [repo = repository(), word]() -> QCoro::Task<void> {
        auto writing = repo->remove(word);
        co_await writing;
    });
    const bool removed = co_await removing;
    if (!alive || !removed)
        co_return;
    auto reloading = reload();
    co_await reloading;
}

// The returned factory keeps a pointer to `providers`, which must therefore outlive it. The
// lookups happen on each call, not here: without a session the caller gets null instead of a
// widget, and without a reader the list still works but hear() stays silent.
shell::PronunciationsListEntry pronunciationsListEntry(const Providers &providers)
{
    const Providers *p = &providers;
    return shell::PronunciationsListEntry{[p](QWidget *parent) -> QWidget * {
        auto *session = p->find<data::ProjectSession>();
        if (!session)
            return nullptr;
        return new PronunciationsList(*session, p->find<narration::ReadAloudCubitPort>(), parent);
    }};
}

} // namespace tolvi::voicelib::ui
