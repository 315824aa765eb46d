/*
 * Shows a project's plan notes and codex entries as a scrolling list of sections, with a menu for
 * each item. rebuild() makes the whole content anew from m_state, the open project and the voices,
 * when one of these changes. Listening starts with the first show that finds the window's
 * Providers. A click on a row opens its document in the editor, while edits chosen in a menu run
 * as coroutines through run(), which turns a failure into a snack. Such coroutines may outlast the
 * list, so they hold it by QPointer.
 */
#include "noteslist.h"

#include "mindmapui_p.h"
#include "narratorpicker.h"

#include "plan/codexlabels.h"

#include "ai/values/aicommand.h"
#include "ai/airequestcubitport.h"
#include "ai/values/airequests.h"
#include "common/errors.h"
#include "common/providers.h"
#include "data/projectsession.h"
#include "data/typeprofile.h"
#include "dictation/dictationport.h"
#include "editor/state/editorbloc.h"
#include "shell/settingscubit.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/router.h"
#include "shell/ui/tolvitheme.h"
#include "voicelib/voicescubitport.h"
#include "voicelib/voicesubjects.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <any>
#include <memory>

namespace tolvi::plan {

using format::CodexEntry;
using format::PlanNoteRef;
using namespace plan::ui;

namespace {

constexpr char16_t styleGlyph = 0xe41d;
constexpr char16_t moreGlyph = 0xe5d4;
constexpr char16_t checkGlyph = 0xe5ca;

QString str(const char16_t *text) { return QString::fromUtf16(text); }

Providers *providersOf(const QWidget *w) { return w ? Providers::of(w) : nullptr; }

// A failure of a plan action, in one sentence over the window.
QString failureOf(const std::exception &e)
{
    // A UserError already carries wording meant for the reader; other exceptions get a general
    // opening before their technical text.
    if (const auto *user = dynamic_cast<const UserError *>(&e))
        return user->message();
    return QStringLiteral("Something went wrong: ") + QString::fromUtf8(e.what());
}

// Awaits `work` and shows what it throws. Both parameters are taken by value, so the callable and
// its captures live in this coroutine's frame until the work has ended; a reference would dangle
// after the first suspension.
QCoro::Task<void> guarded(QPointer<QWidget> window, std::function<QCoro::Task<void>()> work)
{
    QString failure;
    try {
        auto running = work();
        co_await running;
    } catch (const std::exception &e) {
        failure = failureOf(e);
    }
    // The window may have closed while the work ran, so the pointer is tested here and not at the
    // start. An empty message shows nothing.
    if (!failure.isEmpty() && window)
        showSnack(window, Snack(failure, QStringLiteral("plan.failure")));
}

// Starts `work` without waiting for it. `context` must not be null. The failure is tied to the
// window and not to `context`, so it can still be shown when the widget that began the work is
// gone.
void run(QWidget *context, std::function<QCoro::Task<void>()> work)
{
    // A QCoro task starts running at once and goes on when its handle is dropped, so letting
    // `task` go out of scope does not cancel the work.
    auto task = guarded(QPointer<QWidget>(context->window()), std::move(work));
    Q_UNUSED(task);
}

// Asks the editor for the document and then goes to the writing screen. Either step is left out
// when its object is not found, so the route may change without an editor to receive the request.
void openDocument(QWidget *context, const QString &docId)
{
    Providers *providers = providersOf(context);
    if (auto *editor = providers ? providers->find<editor::EditorBloc>() : nullptr)
        editor->add(editor::EditorOpenRequested{docId, false, std::nullopt, 0.0});
    if (auto *router = shell::Router::of(context))
        router->go(QStringLiteral("/write"));
}

// The rows a rebuild replaces go after the event that rebuilt them, which
// may have come from one of them.
void retire(QWidget *old)
{
    // takeWidget() gives null when the scroll area holds no content yet, as on the first rebuild.
    if (!old)
        return;
    // Deletion waits for the event loop, so the old rows are hidden now to keep them from showing
    // beside the new ones.
    old->hide();
    old->deleteLater();
}

// Eight digits, padded with zeros, alpha first: 0x00ff8040 becomes "00ff8040". Swatch relies on
// the fixed width when it cuts off the alpha.
QString hex(quint32 argb) { return QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')); }

// The small disc of an entry's colour; a neutral one without a colour.
class Disc : public QWidget
{
public:
    Disc(std::optional<quint32> color, QWidget *parent) : QWidget(parent), m_color(color)
    {
        setFixedSize(22, 22);
        // Clicks on the disc fall through to the row button below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Makes the colour readable from outside as a property; it is empty when the entry has
        // none.
        setProperty("disc", color ? hex(*color) : QString());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shell::tolviColor(m_color ? *m_color : shell::TolviThemeX::colors(this).line));
        painter.drawEllipse(QRectF(4, 4, 14, 14));
    }

private:
    std::optional<quint32> m_color;
};

// A colour swatch of the sheet, with a check when it is the entry's.
class Swatch : public QPushButton
{
public:
    Swatch(quint32 argb, bool marked, QWidget *parent) : QPushButton(parent), m_argb(argb), m_marked(marked)
    {
        setObjectName(QStringLiteral("colour.") + hex(argb));
        // Drops the two alpha digits, so "ffab12cd" is announced as "Colour #ab12cd".
        setAccessibleName(QStringLiteral("Colour #") + hex(argb).mid(2));
        setCheckable(true);
        setChecked(marked);
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto &colors = shell::TolviThemeX::colors(this);
        // Keyboard focus and hovering share one ring, drawn outside the disc so that it does not
        // hide the colour.
        if (hasFocus() || underMouse()) {
            painter.setPen(QPen(shell::tolviColor(colors.ink), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(1, 1, width() - 2, height() - 2));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(shell::tolviColor(m_argb));
        painter.drawEllipse(QRectF(5, 5, width() - 10, height() - 10));
        // The check follows the mark given at construction, not the button's checked state, so a
        // click does not move it while the sheet closes.
        if (m_marked) {
            QFont font(shell::materialIconFamily());
            font.setPixelSize(22);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(rect(), Qt::AlignCenter, QString(QChar(checkGlyph)));
        }
    }

private:
    quint32 m_argb;
    bool m_marked;
};

// The answer of the colour sheet. With no colour and `spread` false, the sheet was closed without
// a choice.
struct ColourChoice
{
    std::optional<quint32> colour;
    bool spread = false;
};

// Builds the sheet's content, whose buttons write into `answer` and close the sheet. The caller
// keeps the other reference to `answer` and reads it after the sheet, with its buttons, is gone.
QWidget *colourContent(const CodexEntry &entry, std::shared_ptr<ColourChoice> answer)
{
    QVBoxLayout *column = nullptr;
    QWidget *content = sheetColumn(QStringLiteral("colour.sheet"), &column, false);
    auto *heading = new ElidedLabel(entry.name + QStringLiteral("\u2019s colour"), shell::literataFont(19, QFont::Bold), 2,
                                    content);
    heading->setObjectName(QStringLiteral("colour.heading"));
    heading->setRole(&shell::TolviColors::ink);
    auto *headingRow = new QHBoxLayout;
    headingRow->setContentsMargins(24, 8, 24, 0);
    headingRow->addWidget(heading);
    column->addLayout(headingRow);
    auto *line = new QLabel(QStringLiteral("Their dialogue is tinted with it."), content);
    line->setFont(shell::interFont(14));
    line->setProperty("tolviRole", QStringLiteral("muted"));
    line->setContentsMargins(24, 4, 24, 12);
    column->addWidget(line);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(20, 0, 20, 12);
    grid->setSpacing(8);
    int i = 0;
    for (const quint32 argb : format::characterPalette) {
        // An entry without a colour equals no palette value, so no swatch is marked.
        auto *swatch = new Swatch(argb, entry.color == argb, content);
        QObject::connect(swatch, &QPushButton::clicked, swatch, [swatch, argb, answer] {
            // Written before the dialog closes, because closing it lets pickCharacterColour() go
            // on and read the answer.
            answer->colour = argb;
            closeEnclosingDialog(swatch);
        });
        // Six swatches to a row: the eighth one, i = 7, lands in row 1, column 1.
        grid->addWidget(swatch, i / 6, i % 6);
        ++i;
    }
    column->addLayout(grid);
    auto *spread = new QPushButton(QStringLiteral("Give every character its own colour"), content);
    spread->setObjectName(QStringLiteral("colour.spread"));
    spread->setProperty("tolviRole", QStringLiteral("text"));
    QObject::connect(spread, &QPushButton::clicked, spread, [spread, answer] {
        answer->spread = true;
        closeEnclosingDialog(spread);
    });
    auto *spreadRow = new QHBoxLayout;
    spreadRow->setContentsMargins(12, 0, 12, 0);
    spreadRow->addWidget(spread);
    spreadRow->addStretch(1);
    column->addLayout(spreadRow);
    return content;
}

// A section's header: its caption in capitals, and "Add" at its end when given.
QWidget *header(QWidget *parent, const QString &caption, std::function<void(QWidget *)> onAdd = {},
                const QString &addKey = {})
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 16, 8, 4);
    auto *label = new QLabel(caption.toUpper(), row);
    label->setProperty("tolviRole", QStringLiteral("sectionHeader"));
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label, 1);
    // An empty function means a section that can't be added to, and the caption then takes the
    // whole width.
    if (onAdd) {
        auto *add = new QPushButton(QStringLiteral("Add"), row);
        add->setObjectName(addKey);
        add->setToolTip(QStringLiteral("Add"));
        add->setProperty("tolviRole", QStringLiteral("text"));
        // The button hands itself to the callback as the widget the action starts from.
        QObject::connect(add, &QPushButton::clicked, add, [add, onAdd] { onAdd(add); });
        layout->addWidget(add);
    }
    return row;
}

// A row of the list: a leading mark, the title, an optional subtitle and the
// menu button; a click opens the item.
QPushButton *itemRow(QWidget *parent, const QString &key, QWidget *lead, const QString &title, const QString &subtitle,
                     const QString &menuKey, std::function<void()> onOpen, std::function<void(QWidget *)> onMenu)
{
    // The row is itself a button with labels and a second button laid out on it. It has no text of
    // its own, so the title is set as its accessible name.
    auto *row = new QPushButton(parent);
    row->setObjectName(key);
    row->setAccessibleName(title);
    row->setProperty("tolviRole", QStringLiteral("text"));
    row->setMinimumHeight(subtitle.isEmpty() ? 48 : 60);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 4, 4, 4);
    layout->setSpacing(14);
    // `lead` comes without a parent; from here on the row owns it.
    lead->setParent(row);
    layout->addWidget(lead);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *titleLabel = new ElidedLabel(title, shell::interFont(16), 1, row);
    titleLabel->setObjectName(key + QStringLiteral(".title"));
    titleLabel->setRole(&shell::TolviColors::ink);
    // Without this the label could take the mouse events, and a press on the title might not reach
    // the row.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto *sub = new ElidedLabel(subtitle, shell::interFont(13), 1, row);
        sub->setObjectName(key + QStringLiteral(".subtitle"));
        sub->setRole(&shell::TolviColors::muted);
        sub->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(sub);
    }
    layout->addLayout(texts, 1);
    auto *menu = new QToolButton(row);
    menu->setObjectName(menuKey);
    menu->setToolTip(QStringLiteral("More"));
    menu->setAccessibleName(QStringLiteral("More"));
    menu->setAutoRaise(true);
    menu->setFixedSize(40, 40);
    auto *glyph = iconLabel(moreGlyph, &shell::TolviColors::muted, menu);
    auto *menuLayout = new QHBoxLayout(menu);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    menuLayout->addWidget(glyph, 0, Qt::AlignCenter);
    // The menu button is a child with its own click handling, so pressing it opens the menu and
    // not the item. It passes itself on as the menu's anchor.
    QObject::connect(menu, &QToolButton::clicked, menu, [menu, onMenu] { onMenu(menu); });
    layout->addWidget(menu);
    QObject::connect(row, &QPushButton::clicked, row, [onOpen] { onOpen(); });
    return row;
}

// One entry of an item's menu; `key` becomes the action's object name.
struct MenuItem
{
    QString key;
    QString text;
    std::function<void()> run;
};

// The item's menu under its button; a choice runs once the menu has closed.
void popUp(QWidget *anchor, const QList<MenuItem> &items)
{
    // popup() returns while the menu is still open, so the menu lives on the heap and deletes
    // itself on closing.
    auto *menu = new QMenu(anchor);
    menu->setObjectName(QStringLiteral("plan.menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(shell::interFont(15));
    for (const MenuItem &item : items) {
        QAction *action = menu->addAction(item.text);
        action->setObjectName(item.key);
        // The function is copied out of `items`, which may no longer exist when the action fires.
        QObject::connect(action, &QAction::triggered, anchor, [anchor, fn = item.run] {
            // The anchor is the timer's context: if a rebuild has deleted that row's button by
            // then, the choice is dropped.
            QTimer::singleShot(0, anchor, fn);
        });
    }
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

QString noteDeletedText() { return QStringLiteral("Note deleted. A snapshot keeps a copy (Manage \u25B8 Snapshots)."); }
Snack dictationMissing()
{
    return Snack(QStringLiteral("Dictation is not available in this version of Tolvi yet."), QStringLiteral("plan.failure"));
}
Snack noteDeletedSnack()
{
    Snack snack(noteDeletedText(), QStringLiteral("note.deleted"));
    snack.ms = 4000;
    return snack;
}
QString newEntryTitle(const QString &pluralLabel) { return QStringLiteral("New ") + singularOf(pluralLabel); }
QString codexPrefix() { return QStringLiteral("codex:"); }

// Asks for a new title and stores it. The note is a copy, since the reference the menu was opened
// with may not last until the answer comes.
QCoro::Task<void> renameNote(QPointer<QWidget> list, PlanNoteRef note)
{
    shell::PromptOptions options;
    options.initial = note.title;
    auto asking = shell::promptText(list, str(u"Rename note"), str(u"Title"), str(u"Rename"), options);
    const std::optional<QString> title = co_await asking;
    // No title means the prompt was cancelled. The list may also have gone while the prompt was
    // open, so the Providers are looked up only after this test.
    if (!title || !stillShown(list))
        co_return;
    auto renaming = Providers::of(list)->get<PlanNotesCubit>().renameNote(note.id, *title);
    co_await renaming;
}

// Deletes at once, without asking. If deleting throws, the exception passes through to guarded()
// and the message about the deleted note is not shown.
QCoro::Task<void> deleteNote(QPointer<QWidget> list, QString id)
{
    auto deleting = Providers::of(list)->get<PlanNotesCubit>().deleteNote(id);
    co_await deleting;
    if (!stillShown(list))
        co_return;
    showSnack(list, noteDeletedSnack());
}

QCoro::Task<void> renameEntry(QPointer<QWidget> list, CodexEntry entry)
{
    shell::PromptOptions options;
    options.initial = entry.name;
    auto asking = shell::promptText(list, str(u"Rename"), str(u"Name"), str(u"Rename"), options);
    const std::optional<QString> name = co_await asking;
    if (!name || !stillShown(list))
        co_return;
    auto renaming = Providers::of(list)->get<PlanNotesCubit>().renameCodexEntry(entry.id, *name);
    co_await renaming;
}

QCoro::Task<void> dictateInto(QPointer<QWidget> list, QString docId)
{
    if (!stillShown(list))
        co_return;
    // The menu offers dictation by the voice setting alone, so the port may still be missing here;
    // the user is then told and nothing starts.
    auto *dictation = Providers::of(list)->find<dictation::DictationPort>();
    if (!dictation) {
        showSnack(list, dictationMissing());
        co_return;
    }
    auto dictating = dictation->dictateInto(QPointer<QObject>(list.data()), docId);
    co_await dictating;
}

} // namespace

// Joins the parts that exist with a middle dot. Aliases Al and Bo, the voice Ann and the
// narrator's role give "Al, Bo · Voice: Ann · Narrator of this book". With none of them the result
// is empty, and itemRow() then makes a lower row without a subtitle.
QString codexSubtitle(const CodexEntry &entry, bool narratesBook, const std::optional<QString> &voiceName)
{
    QStringList parts;
    if (!entry.aliases.isEmpty())
        parts << entry.aliases.join(QStringLiteral(", "));
    if (voiceName)
        parts << QStringLiteral("Voice: ") + *voiceName;
    if (narratesBook)
        parts << QStringLiteral("Narrator of this book");
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Asks for a name, creates the entry and opens it. `context` itself is used only up to the first
// wait; after that the guard stands in for it.
QCoro::Task<void> addCodexEntry(QWidget *context, QString kind, QString pluralLabel)
{
    QPointer<QWidget> guard(context);
    auto asking = shell::promptText(context, newEntryTitle(pluralLabel), str(u"Name"), str(u"Add"));
    const std::optional<QString> name = co_await asking;
    if (!name || !stillShown(guard))
        co_return;
    auto creating = Providers::of(guard)->get<PlanNotesCubit>().createCodexEntry(kind, *name);
    const QString id = co_await creating;
    // The entry exists by now even if the list has gone in the meantime; in that case it is just
    // not opened.
    if (stillShown(guard))
        openDocument(guard, codexPrefix() + id);
}

QCoro::Task<void> pickCharacterColour(QWidget *context, CodexEntry entry)
{
    QPointer<QWidget> guard(context);
    // Shared with the sheet's click handlers, so it stays valid whichever side is destroyed first.
    auto answer = std::make_shared<ColourChoice>();
    auto sheet = shell::showSheet(context, colourContent(entry, answer));
    co_await sheet;
    // Closing the sheet without a choice leaves the colours as they were.
    if (!stillShown(guard) || (!answer->colour && !answer->spread))
        co_return;
    PlanNotesCubit &notes = Providers::of(guard)->get<PlanNotesCubit>();
    if (answer->spread) {
        auto spreading = notes.spreadCharacterColors();
        co_await spreading;
    } else {
        auto setting = notes.setCodexColor(entry.id, *answer->colour);
        co_await setting;
    }
}

// Hands a ready request about the entry to the AI cubit, with the whole book as its scope. Without
// that cubit the call does nothing.
void fleshOutCodexEntry(QWidget *context, const QString &entryId, const QString &name)
{
    Providers *providers = providersOf(context);
    auto *request = providers ? providers->find<ai::AiRequestCubitPort>() : nullptr;
    if (!request)
        return;
    ai::AiStart start;
    start.text = ai::AiRequests::fleshOutCodex(name, entryId);
    start.command = ai::aiCommand(u"fleshOutEntry");
    start.scope = ai::ScopeKind::Book;
    start.send = true;
    request->start(std::move(start));
}

NotesList::NotesList(QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("plan.notes"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    m_state.loading = false;
    // Gives the list content before it is shown. Without Providers there is no project yet, so the
    // sections are those of a novel.
    rebuild();
}

NotesList::~NotesList() = default;

// The window's Providers are reached through the parents, and the list may still lack its final
// parent in the constructor; hence the lookup on showing.
void NotesList::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    attach();
}

// Subscribes once. If no Providers are found, m_attached stays false and the next show tries
// again.
void NotesList::attach()
{
    if (m_attached)
        return;
    Providers *providers = Providers::of(this);
    if (!providers)
        return;
    m_attached = true;
    if (auto *session = providers->find<data::ProjectSession>())
        m_projectSub = session->projectChanges().listen([this](const std::optional<data::OpenProject> &) { rebuild(); });
    // The callback keeps the last seen AI mode and voice switch in its own captures and returns
    // early when neither changed, so other settings don't cost a rebuild.
    if (auto *settings = providers->find<shell::SettingsCubit>())
        m_settingsSub = settings->listen([this, ai = settings->state().aiMode,
                                          voice = settings->state().voiceOn](const data::AppSettings &s) mutable {
            if (s.aiMode == ai && s.voiceOn == voice)
                return;
            ai = s.aiMode;
            voice = s.voiceOn;
            rebuild();
        });
    if (auto *voices = providers->find<voicelib::VoicesCubitPort>())
        m_voicesSub = voices->listen([this] { rebuild(); });
    // The rows built so far could not know the project or the voices, so they are made again now.
    rebuild();
}

void NotesList::setState(const PlanNotesState &state)
{
    m_state = state;
    rebuild();
}

// Builds a complete new content widget and swaps it for the old one. Nothing is updated in place,
// so what a row shows or captures dates from the latest rebuild.
void NotesList::rebuild()
{
    Providers *providers = Providers::of(this);
    auto *session = providers ? providers->find<data::ProjectSession>() : nullptr;
    auto *voices = providers ? providers->find<voicelib::VoicesCubitPort>() : nullptr;
    // Two things can be missing: the session, which gives a null pointer, or an open project,
    // which gives an empty optional. `open` covers both, and reading the meta data is allowed only
    // when it is true.
    const std::optional<data::OpenProject> *project = session ? &session->current() : nullptr;
    const bool open = project && project->has_value();
    const format::ProjectType type = open ? (*project)->meta.type : format::ProjectType::Novel;
    const std::optional<QString> narratedBy = open ? (*project)->meta.narratedBy : std::nullopt;

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("plan.notes.rows"));
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 88);
    column->setSpacing(0);

    // An error takes the place of all sections, so this branch does its own swap and returns.
    if (m_state.error) {
        auto *error = new QLabel(*m_state.error, content);
        error->setObjectName(QStringLiteral("plan.notes.error"));
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        error->setAlignment(Qt::AlignCenter);
        error->setFont(shell::interFont(15));
        column->addStretch(1);
        column->addWidget(error);
        column->addStretch(1);
        // The old content must be taken out first, since setWidget() would delete it on the spot,
        // perhaps while one of its buttons is still handling a click.
        retire(takeWidget());
        setWidget(content);
        content->show();
        return;
    }

    const QPointer<QWidget> self(this);
    column->addWidget(header(content, QStringLiteral("Notes")));
    if (m_state.notes.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("No notes yet."), content);
        none->setObjectName(QStringLiteral("plan.notes.none"));
        none->setProperty("tolviRole", QStringLiteral("muted"));
        none->setFont(shell::interFont(15));
        none->setContentsMargins(16, 8, 16, 8);
        column->addWidget(none);
    }
    for (int i = 0; i < m_state.notes.size(); ++i) {
        // A copy, because the row's callbacks outlive this loop and m_state can be replaced.
        const PlanNoteRef note = m_state.notes.at(i);
        QWidget *lead = iconLabel(note.styleReference ? styleGlyph : icon::note, &shell::TolviColors::muted, nullptr);
        // The callbacks may capture `this`, as the rows are the list's own descendants and go with
        // it. The index is passed on for the menu's move entries and fits m_state.notes because
        // setState() rebuilds the rows.
        column->addWidget(itemRow(
            content, QStringLiteral("note.") + note.id, lead, note.title,
            note.styleReference ? QStringLiteral("Style reference") : QString(), QStringLiteral("note.menu.") + note.id,
            [this, id = note.id] { openDocument(this, QStringLiteral("note:") + id); },
            [this, note, i](QWidget *anchor) { openNoteMenu(note, i, anchor); }));
    }

    const QList<QPair<QString, QString>> kinds = data::TypeProfile::of(type).codexKinds;
    const bool hasCharacters =
        std::any_of(kinds.cbegin(), kinds.cend(), [](const auto &k) { return k.first == u"character"; });
    // The narrator row normally sits in the characters' section. A project type without that kind
    // gets a section for it, so the narrator can be chosen there too.
    if (!hasCharacters) {
        column->addWidget(header(content, QStringLiteral("Narrator")));
        column->addWidget(new NarratedBy(content));
    }
    for (const auto &[kind, label] : kinds) {
        column->addWidget(header(
            content, label,
            [self, kind, label](QWidget *) {
                // Runs the request from the list and not from the "Add" button, which a rebuild
                // may remove while the name is being asked for.
                run(self, [self, kind, label] { return addCodexEntry(self, kind, label); });
            },
            QStringLiteral("plan.add.") + kind));
        if (kind == u"character")
            column->addWidget(new NarratedBy(content));
        // A kind without entries still shows its header, so the first one can be added.
        for (const CodexEntry &entry : m_state.codexOf(kind)) {
            const std::optional<QString> voiceName = voices ? voices->nameOf(entry.voice) : std::nullopt;
            // Without a chosen narrator no entry matches; the first test also guards the
            // dereference.
            const bool narrates = narratedBy && *narratedBy == entry.id;
            column->addWidget(itemRow(
                content, QStringLiteral("codex.") + entry.id, new Disc(entry.color, nullptr), entry.name,
                codexSubtitle(entry, narrates, voiceName), QStringLiteral("codex.menu.") + entry.id,
                [this, id = entry.id] { openDocument(this, codexPrefix() + id); },
                [this, entry](QWidget *anchor) { openCodexMenu(entry, anchor); }));
        }
    }
    column->addStretch(1);
    // Read before the swap, which can reset the bar, and put back afterwards so that a change
    // doesn't throw the reader to the top. setValue() limits it to the bar's range if the list
    // became shorter.
    const int scroll = verticalScrollBar() ? verticalScrollBar()->value() : 0;
    retire(takeWidget());
    setWidget(content);
    // A widget set on a scroll area that is already visible stays hidden until it is shown
    // explicitly.
    content->show();
    verticalScrollBar()->setValue(scroll);
}

// Collects the entries that fit this note and opens them under `anchor`. The actions run later, so
// they capture copies and a QPointer instead of the references passed in.
void NotesList::openNoteMenu(const PlanNoteRef &note, int index, QWidget *anchor)
{
    Providers *providers = Providers::of(this);
    auto *settings = providers ? providers->find<shell::SettingsCubit>() : nullptr;
    const bool voiceOn = settings && settings->state().voiceOn;
    QPointer<QWidget> self(this);
    QList<MenuItem> items;
    items.append({QStringLiteral("note.rename.") + note.id, str(u"Rename"),
                  [self, note] { run(self, [self, note] { return renameNote(self, note); }); }});
    // Moves are offered only where there is room: of three notes the first gets just "Move down",
    // the last just "Move up", and a single note gets neither.
    if (index > 0)
        items.append({QStringLiteral("note.up.") + note.id, str(u"Move up"), [self, id = note.id] {
                          run(self, [self, id] { return Providers::of(self)->get<PlanNotesCubit>().moveNote(id, -1); });
                      }});
    if (index < m_state.notes.size() - 1)
        items.append({QStringLiteral("note.down.") + note.id, str(u"Move down"), [self, id = note.id] {
                          run(self, [self, id] { return Providers::of(self)->get<PlanNotesCubit>().moveNote(id, 1); });
                      }});
    // A toggle: the text names the change, and `flag` is the opposite of the state when the menu
    // opened.
    items.append({QStringLiteral("note.style.") + note.id,
                  note.styleReference ? str(u"Not a style reference") : str(u"Use as style reference"),
                  [self, id = note.id, flag = !note.styleReference] {
                      run(self, [self, id, flag] {
                          return Providers::of(self)->get<PlanNotesCubit>().setStyleReference(id, flag);
                      });
                  }});
    if (voiceOn)
        items.append({QStringLiteral("note.dictate.") + note.id, str(u"Dictate into this note"),
                      [self, id = note.id] {
                          run(self, [self, id] { return dictateInto(self, QStringLiteral("note:") + id); });
                      }});
    items.append({QStringLiteral("note.delete.") + note.id, str(u"Delete"),
                  [self, id = note.id] { run(self, [self, id] { return deleteNote(self, id); }); }});
    popUp(anchor, items);
}

// Collects the entries by kind and by what the application offers now. Colour and voice are for
// characters, voice also needs a studio, and "Flesh out" needs the AI to be on.
void NotesList::openCodexMenu(const CodexEntry &entry, QWidget *anchor)
{
    Providers *providers = Providers::of(this);
    auto *settings = providers ? providers->find<shell::SettingsCubit>() : nullptr;
    auto *voices = providers ? providers->find<voicelib::VoicesCubitPort>() : nullptr;
    // Missing settings count as AI off, so the entry is not offered by mistake.
    const bool aiOn = settings && settings->state().aiMode != ai::AiMode::Off;
    const bool character = entry.kind == u"character";
    QPointer<QWidget> self(this);
    QList<MenuItem> items;
    items.append({QStringLiteral("codex.rename.") + entry.id, str(u"Rename"),
                  [self, entry] { run(self, [self, entry] { return renameEntry(self, entry); }); }});
    if (character)
        items.append({QStringLiteral("codex.colour.") + entry.id, str(u"Colour\u2026"), [self, entry] {
                          // Checked here because pickCharacterColour() opens its sheet on the
                          // widget before it makes any test of its own.
                          if (stillShown(self))
                              run(self, [self, entry] { return pickCharacterColour(self, entry); });
                      }});
    if (character && voices && voices->studio())
        items.append({QStringLiteral("codex.voice.") + entry.id, str(u"Voice\u2026"), [self, id = entry.id] {
                          if (!stillShown(self))
                              return;
                          if (auto *router = shell::Router::of(self)) {
                              // The subject is wrapped as a VoiceSubject before it goes into
                              // std::any, which gives a value back only under the exact type it
                              // was stored with; passing the CharacterVoice alone would not match
                              // that type.
                              auto pushing = router->push(
                                  QStringLiteral("/voice"), std::any(voicelib::VoiceSubject(voicelib::CharacterVoice{id})));
                              Q_UNUSED(pushing);
                          }
                      }});
    if (aiOn)
        items.append({QStringLiteral("codex.fleshOut.") + entry.id, str(u"\u2728 Flesh out"),
                      [self, id = entry.id, name = entry.name] {
                          if (stillShown(self))
                              fleshOutCodexEntry(self, id, name);
                      }});
    // Deletes without asking, and unlike deleteNote() shows no message on success.
    items.append({QStringLiteral("codex.delete.") + entry.id, str(u"Delete"), [self, id = entry.id] {
                      run(self, [self, id] { return Providers::of(self)->get<PlanNotesCubit>().deleteCodexEntry(id); });
                  }});
    popUp(anchor, items);
}

} // namespace tolvi::plan
