/*
 * Builds the screen that shows a project's binder as a tree, with an app bar, a bar of move
 * actions and floating buttons for new items. The last binder state received is kept in `m_shown`,
 * and the tree, chrome and buttons are drawn from it. User actions mostly go out as events to the
 * binder bloc, and the resulting state comes back through a listener that rebuilds what changed.
 * Editor, settings and audio listeners refresh their own parts. Dialogs run as coroutines that
 * check, once their answer arrives, that the screen still exists before they send an event.
 */
#include "contentsscreen.h"

#include "contentstree.h"
#include "glyphs.h"
#include "shell/ui/narrationbars.h"
#include "speeddial.h"

#include "ai/airequestcubitport.h"
#include "common/clock.h"
#include "common/providers.h"
#include "data/binderrepository.h"
#include "dictation/dictationport.h"
#include "editor/state/editorbloc.h"
#include "narration/audioprerendererport.h"
#include "shell/settingscubit.h"
#include "shell/ui/adslot.h"
#include "shell/ui/lazypage.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/projecttitlebutton.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/router.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvi::contents::ui {

using format::FlatNode;
using format::NodeKind;

namespace {

// A tile of a bottom sheet: an icon and a line of text, indented.
class SheetTile : public QAbstractButton
{
public:
    // `indent` is in pixels and shifts both icon and text. An `icon` of 0 draws no glyph and gives
    // its column to the text. The text also becomes the accessible name, since painting is done by
    // hand.
    SheetTile(char16_t icon, const QString &text, int indent, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_icon(icon)
        , m_indent(indent)
    {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        setFont(shell::interFont(15));
        setMinimumHeight(48);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // With the fixed vertical size policy this hint is the tile's real height. `moveToSheet`
    // counts on the same 48 when it works out how tall to open.
    QSize sizeHint() const override { return {320, 48}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const shell::TolviColors &c = shell::TolviThemeX::colors(this);
        if (isDown() || underMouse() || hasFocus())
            p.fillRect(rect(), shell::tolviColor(c.ink, isDown() ? 0.10 : 0.05));
        // With an indent of 18 and an icon, the glyph's box starts at x = 34 and the text at 74.
        // Without an icon the text itself starts at 34.
        int x = 16 + m_indent;
        if (m_icon) {
            p.setFont(glyphFont(22));
            p.setPen(shell::tolviColor(c.muted));
            p.drawText(QRect(x, 0, 24, height()), Qt::AlignCenter, QString(QChar(m_icon)));
            x += 40;
        }
        p.setFont(font());
        p.setPen(shell::tolviColor(c.ink));
        // The width leaves 16 px free on the right, and the elision below uses this same width, so
        // a long title ends in an ellipsis before that margin.
        const QRect textRect(x, 0, width() - x - 16, height());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    }

private:
    char16_t m_icon;
    int m_indent;
};

// Climbs the parent chain from `inside` to the nearest TolviDialog and ends it with `result`. The
// tiles are built before any dialog holds them, so they can't be given a pointer to it and look it
// up on the click instead. Without a dialog above, nothing happens.
void closeSheetOf(QWidget *inside, int result)
{
    for (QWidget *w = inside; w; w = w->parentWidget())
        if (auto *dialog = qobject_cast<shell::TolviDialog *>(w)) {
            dialog->done(result);
            return;
        }
}

// The content only reports acceptance through the dialog's result. Sending the put-back event is
// left to `askPutBack`, which knows the item's id.
QWidget *trashSheet(const QString &title)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("trash.sheet"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 8, 0, 16);
    auto *tile = new SheetTile(glyph::restore, QStringLiteral("Put back \"%1\"").arg(title), 0, content);
    tile->setObjectName(QStringLiteral("trash.putBack"));
    QObject::connect(tile, &QAbstractButton::clicked, tile, [tile] { closeSheetOf(tile, QDialog::Accepted); });
    layout->addWidget(tile);
    return content;
}

// The result of a dialog is just an int, so the picked folder's id travels through `chosen`,
// shared with `askMoveTo`. It stays empty until a tile is clicked. The minimum height grows by 48
// per target up to a cap: 3 targets give 204, while 10 would give 540 and are held at 520, with
// the rest reached by scrolling.
QWidget *moveToSheet(const QList<FlatNode> &targets, std::shared_ptr<QString> chosen)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("moveTo.sheet"));
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 8);
    auto *heading = new QLabel(QStringLiteral("Move to…"), content);
    heading->setProperty("tolviRole", QStringLiteral("heading"));
    heading->setContentsMargins(16, 4, 16, 8);
    outer->addWidget(heading);
    auto *scroll = new QScrollArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget;
    auto *layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const FlatNode &t : targets) {
        // Each level of depth adds 18 px, so a folder at depth 2 is indented by 36.
        auto *tile = new SheetTile(glyph::folder, t.node.title, 18 * t.depth, list);
        tile->setObjectName(QStringLiteral("moveTo.") + t.node.id);
        // The id is copied into the handler because `t` refers to a list that is gone by the time
        // of the click. It is stored before the sheet closes, so it is already there when the
        // waiting coroutine resumes.
        QObject::connect(tile, &QAbstractButton::clicked, tile, [tile, chosen, id = t.node.id] {
            *chosen = id;
            closeSheetOf(tile, QDialog::Accepted);
        });
        layout->addWidget(tile);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading over the
    // viewport.
    layout->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);
    // The sheet opens at its content's height.
    content->setMinimumHeight(std::min(int(targets.size()) * 48 + 60, 520));
    return content;
}

// Both buttons merely end the dialog with a result. The trash is emptied only when `askEmptyTrash`
// sees Accepted, so closing by Cancel changes nothing.
shell::TolviDialog *emptyTrashDialog(QWidget *context, int count)
{
    auto *dialog = new shell::TolviDialog(context);
    dialog->setObjectName(QStringLiteral("contents.emptyTrash.dialog"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    auto *title = new QLabel(QStringLiteral("Empty the Trash?"), dialog);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    auto *text = new QLabel(emptyTrashQuestion(count), dialog);
    text->setObjectName(QStringLiteral("contents.emptyTrash.text"));
    text->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("contents.emptyTrash.cancel"));
    cancel->setProperty("tolviRole", QStringLiteral("text"));
    auto *confirm = new QPushButton(QStringLiteral("Empty trash"), dialog);
    confirm->setObjectName(QStringLiteral("contents.emptyTrash.confirm"));
    confirm->setProperty("tolviRole", QStringLiteral("filled"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    return dialog;
}

// The parameters are taken by value because a coroutine keeps its own copies of them across each
// `co_await`, while references to the caller's locals would dangle. QCoro tasks start at once and
// run on when the returned task is dropped, which lets the button handlers ignore it. `binder` is
// a plain pointer and is used only after `screen` is found alive.
QCoro::Task<void> askFolder(QPointer<ContentsScreen> screen, BinderBloc *binder, data::BinderRepository *repo,
                            QString draftId, QString title, QString label, QString confirm)
{
    auto next = repo->nextFolderTitle(draftId);
    const QString initial = co_await std::move(next);
    // The screen may have been destroyed while the title was being fetched, and the prompt needs
    // it as its parent.
    if (!screen)
        co_return;
    shell::PromptOptions options;
    options.initial = initial;
    options.selectAll = true;
    auto asked = shell::promptText(screen, title, label, confirm, options);
    const std::optional<QString> answer = co_await std::move(asked);
    // No answer means the prompt was given up, so no folder is made. The screen is checked again
    // because this wait lasts as long as the user takes.
    if (!screen || !answer)
        co_return;
    binder->add(BinderNewFolderRequested{draftId, *answer});
}

// The id is fixed when the sheet opens, so a change of selection or state in the meantime doesn't
// alter which item is put back.
QCoro::Task<void> askPutBack(QPointer<ContentsScreen> screen, BinderBloc *binder, QWidget *content, QString id)
{
    auto shown = shell::showSheet(screen, content);
    const int result = co_await std::move(shown);
    if (screen && result == QDialog::Accepted)
        binder->add(BinderPutBackRequested{id});
}

// The event carries no count or ids. The number in the dialog is for the question only, and what
// gets removed is settled when the bloc handles the event.
QCoro::Task<void> askEmptyTrash(QPointer<ContentsScreen> screen, BinderBloc *binder, shell::TolviDialog *dialog)
{
    auto shown = shell::showModal(dialog);
    const int result = co_await std::move(shown);
    if (screen && result == QDialog::Accepted)
        binder->add(BinderEmptyTrashRequested{});
}

// Needs both an accepted result and a stored id, so a sheet dismissed without a pick moves
// nothing. The event names just the target; the selection isn't passed along.
QCoro::Task<void> askMoveTo(QPointer<ContentsScreen> screen, BinderBloc *binder, QWidget *content,
                            std::shared_ptr<QString> chosen)
{
    auto shown = shell::showSheet(screen, content);
    const int result = co_await std::move(shown);
    if (screen && result == QDialog::Accepted && !chosen->isEmpty())
        binder->add(BinderMoveToRequested{*chosen});
}

} // namespace

// The four `get` calls fetch what the screen can't work without, and `makeContentsPage` checks for
// these same four first. The ports fetched with `find` may be null, so their users test them.
// `providers` is kept as a pointer and must outlive the screen.
ContentsDeps ContentsDeps::from(const Providers &providers)
{
    ContentsDeps deps{providers.get<BinderBloc>(), providers.get<editor::EditorBloc>(),
                      providers.get<shell::SettingsCubit>(), providers.get<data::BinderRepository>()};
    deps.ai = providers.find<ai::AiRequestCubitPort>();
    deps.prerenderer = providers.find<narration::AudioPrerendererPort>();
    deps.dictation = providers.find<dictation::DictationPort>();
    deps.providers = &providers;
    return deps;
}

// The returned entry holds a reference to `binder`, so it must not be used after the bloc is gone.
shell::BinderRevealEntry binderRevealEntry(BinderBloc &binder)
{
    return {[&binder](const QString &id) { binder.add(BinderRevealRequested{id}); }};
}

// `m_shown` starts as the bloc's current state, so the first build at the end already shows a
// loaded project. The widgets are created before the listeners, whose handlers use them without
// null checks.
ContentsScreen::ContentsScreen(ContentsDeps deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(deps)
    , m_shown(deps.binder.state())
{
    setObjectName(QStringLiteral("contents.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // App bar.
    m_appBar = new QWidget(this);
    m_appBar->setProperty("tolviRole", QStringLiteral("appBar"));
    auto *bar = new QHBoxLayout(m_appBar);
    bar->setContentsMargins(16, 8, 8, 8);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    titles->addWidget(new shell::ProjectTitleButton(false, m_appBar), 0, Qt::AlignLeft);
    m_title = new QLabel(QStringLiteral("Contents"), m_appBar);
    m_title->setObjectName(QStringLiteral("contents.title"));
    m_title->setProperty("tolviRole", QStringLiteral("appBarTitle"));
    titles->addWidget(m_title);
    bar->addLayout(titles, 1);
    m_done = new QPushButton(QStringLiteral("Done"), m_appBar);
    m_done->setObjectName(QStringLiteral("contents.done"));
    m_done->setProperty("tolviRole", QStringLiteral("text"));
    connect(m_done, &QPushButton::clicked, this, [this] { m_deps.binder.add(BinderMoveModeExited{}); });
    m_ai = new GlyphButton(glyph::assistant, QStringLiteral("Ask the assistant about the book"), GlyphTone::Ink, 40,
                           m_appBar);
    m_ai->setObjectName(QStringLiteral("contents.ai"));
    // `refreshChrome` hides this button when there is no assistant port. The check here keeps the
    // handler harmless without relying on that.
    connect(m_ai, &QAbstractButton::clicked, this, [this] {
        if (!m_deps.ai)
            return;
        ai::AiStart start;
        start.scope = ai::ScopeKind::Book;
        start.projectWide = true;
        start.send = false;
        m_deps.ai->start(std::move(start));
    });
    m_find = new GlyphButton(glyph::search, QStringLiteral("Find and replace"), GlyphTone::Ink, 40, m_appBar);
    m_find->setObjectName(QStringLiteral("contents.find"));
    connect(m_find, &QAbstractButton::clicked, this, [this] { push(QStringLiteral("/find")); });
    bar->addWidget(m_done, 0, Qt::AlignVCenter);
    bar->addWidget(m_ai, 0, Qt::AlignVCenter);
    bar->addWidget(m_find, 0, Qt::AlignVCenter);
    layout->addWidget(m_appBar);

    // Body.
    m_body = new QStackedWidget(this);
    m_progress = new QProgressBar(m_body);
    m_progress->setObjectName(QStringLiteral("contents.progress"));
    // An empty range turns a QProgressBar into a busy indicator, which fits a load of unknown
    // length.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    auto *progressPage = new QWidget(m_body);
    auto *progressLayout = new QVBoxLayout(progressPage);
    progressLayout->setContentsMargins(48, 0, 48, 0);
    progressLayout->addStretch(1);
    progressLayout->addWidget(m_progress);
    progressLayout->addStretch(1);
    // The order of the pages matters: progress is index 0 and the content index 1, and
    // `refreshChrome` switches by these numbers.
    m_body->addWidget(progressPage);

    m_content = new QWidget(m_body);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Both bars are optional. If the factory isn't provided, has no `make` function or returns
    // null, the column simply goes without that bar.
    if (deps.providers) {
        if (const auto *f = deps.providers->find<ReadAloudBarFactory>(); f && f->make)
            if (QWidget *w = f->make(m_content))
                column->addWidget(w);
        if (const auto *f = deps.providers->find<AudioRenderingBarFactory>(); f && f->make)
            if (QWidget *w = f->make(m_content))
                column->addWidget(w);
    }
    m_tree = new BinderTree(m_content);
    // Must be set before the first `rebuildTree` at the end of the constructor, since the tree
    // gets its row widgets through this callback.
    m_tree->makeWidget = [this](int row) { return makeRow(row); };
    connect(m_tree, &BinderTree::rowDropped, this, &ContentsScreen::dragEnded);
    column->addWidget(m_tree, 1);

    // Move bar.
    auto *moveScroll = new QScrollArea(m_content);
    moveScroll->setObjectName(QStringLiteral("contents.moveBar"));
    moveScroll->setFrameShape(QFrame::NoFrame);
    moveScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    moveScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    moveScroll->setWidgetResizable(true);
    moveScroll->setFixedHeight(60);
    auto *moveRow = new QWidget;
    moveRow->setProperty("tolviRole", QStringLiteral("appBar"));
    auto *moveLayout = new QHBoxLayout(moveRow);
    moveLayout->setContentsMargins(8, 6, 8, 6);
    moveLayout->setSpacing(4);
    // Buttons are appended to `m_moveButtons` in the order they are made. `refreshChrome` enables
    // them by position and takes the last one for Trash, so a new or moved button here needs the
    // same change in its `enabled` array.
    const auto iconButton = [&](const char *key, char16_t g, const char *tip, MoveDirection d) {
        auto *b = new GlyphButton(g, QString::fromUtf8(tip), GlyphTone::Ink, 44, moveRow);
        b->setObjectName(QString::fromLatin1(key));
        connect(b, &QAbstractButton::clicked, this, [this, d] { m_deps.binder.add(BinderMoveRequested{d}); });
        moveLayout->addWidget(b);
        m_moveButtons << b;
    };
    iconButton("move.up", glyph::up, "Move up", MoveDirection::Up);
    iconButton("move.down", glyph::down, "Move down", MoveDirection::Down);
    iconButton("move.outdent", glyph::outdent, "Move out of folder", MoveDirection::Outdent);
    iconButton("move.indent", glyph::indent, "Move into the folder above", MoveDirection::Indent);
    // `run` is moved into the connection, with the screen as context, so the handler is dropped
    // when the screen is destroyed.
    const auto textButton = [&](const char *key, const QString &text, std::function<void()> run) {
        auto *b = new QPushButton(text, moveRow);
        b->setObjectName(QString::fromLatin1(key));
        b->setProperty("tolviRole", QStringLiteral("text"));
        connect(b, &QPushButton::clicked, this, std::move(run));
        moveLayout->addWidget(b);
        m_moveButtons << b;
    };
    textButton("move.to", QStringLiteral("Move to…"), [this] { moveTo(); });
    textButton("move.merge", QStringLiteral("Merge"), [this] { m_deps.binder.add(BinderMergeRequested{}); });
    textButton("move.trash", QStringLiteral("Trash"), [this] { m_deps.binder.add(BinderTrashRequested{}); });
    moveLayout->addStretch(1);
    moveScroll->setWidget(moveRow);
    m_moveBar = moveScroll;
    column->addWidget(m_moveBar);
    m_body->addWidget(m_content);
    layout->addWidget(m_body, 1);

    // Without providers the slot still gets built, with a null in their place and the system clock
    // passed explicitly.
    if (deps.providers)
        m_ad = new shell::AdSlot(QStringLiteral("banner_lists"), 0, *deps.providers, this);
    else
        m_ad = new shell::AdSlot(QStringLiteral("banner_lists"), 0, nullptr, systemClock(), this);
    layout->addWidget(m_ad);

    // `previous` has to be a copy, because `m_shown` is overwritten on the next line. The new
    // state is stored before `onBinder` runs, since the rebuilds it calls read `m_shown` and not
    // their caller's argument.
    m_binderSub = m_deps.binder.listen([this](const BinderState &state) {
        const BinderState previous = m_shown;
        m_shown = state;
        onBinder(previous, state);
    });
    // The lambda remembers the open document's id in its own mutable copy. Editor states that
    // leave the id unchanged, such as those from typing, return early and don't cost a rebuild; a
    // new id moves the mark of the open row.
    m_editorSub = m_deps.editor.listen([this, open = m_deps.editor.state().docId](const editor::EditorState &s) mutable {
        if (s.docId == open)
            return;
        open = s.docId;
        rebuildTree();
    });
    // A setting can touch all three: the AI mode decides on the assistant button, audio
    // prerendering on the row marks and voice on the dictation button.
    m_settingsSub = m_deps.settings.listen([this](const data::AppSettings &) {
        refreshChrome();
        rebuildTree();
        rebuildFabs();
    });
    // Subscribing only with a prerenderer is what lets `refreshAudio` use the pointer unchecked.
    if (m_deps.prerenderer)
        m_audioSub = m_deps.prerenderer->listen([this](const narration::AudioPrerendererState &) { refreshAudio(); });

    rebuildTree();
    refreshChrome();
    rebuildFabs();
}

ContentsScreen::~ContentsScreen() = default;

// Compares the two states to find what is new: a message, a created document or a change to the
// rows. The chrome and the floating buttons are refreshed on each state, which is cheap because
// `rebuildFabs` returns early when its content is the same.
void ContentsScreen::onBinder(const BinderState &previous, const BinderState &state)
{
    // Messages are told apart by id, not by text. The same message carried along in later states
    // shows once, while an equal text under a new id shows again.
    if (state.message && (!previous.message || previous.message->id != state.message->id)) {
        const BinderMessage message = *state.message;
        if (message.undoable)
            showSnack(message.text, QStringLiteral("contents.snack"), std::chrono::seconds(6),
                      [this] { m_deps.binder.add(BinderUndoRequested{}); });
        else
            showSnack(message.text, QStringLiteral("contents.snack"), std::chrono::seconds(3));
    }
    // The comparison with the previous state keeps a repeated id from opening the document twice.
    // The id is copied and reported as consumed before the editor opens it.
    if (state.lastCreatedId && state.lastCreatedId != previous.lastCreatedId) {
        const QString id = *state.lastCreatedId;
        m_deps.binder.add(BinderCreatedConsumed{});
        openInEditor(id);
    }
    // Just these five fields lead to a rebuild. A state that brings only a new message, for
    // example, leaves the row widgets in place.
    if (state.structure != previous.structure || state.meta != previous.meta || state.expanded != previous.expanded
        || state.selected != previous.selected || state.moveMode != previous.moveMode) {
        rebuildTree();
    }
    refreshChrome();
    rebuildFabs();
}

// Replaces the rows and their widgets while keeping the scroll position. The order counts: the
// position is read before anything changes, the old widgets go before the rows they stood for, and
// the new widgets come last, when rows and position are settled. Without a structure the tree is
// given an empty list.
void ContentsScreen::rebuildTree()
{
    const BinderState &s = m_shown;
    const QList<FlatNode> rows = s.structure ? s.visibleRows() : QList<FlatNode>{};
    // Row after which the "No scenes yet" hint is placed, or -1 for no hint. It appears only
    // outside move mode and when the draft is empty: with the draft root in row 0, this becomes 0.
    int hintAfter = -1;
    if (s.structure && !s.moveMode && s.structure->draft().children.isEmpty())
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).node.kind == NodeKind::DraftRoot)
                hintAfter = i;
    const int scroll = m_tree->verticalScrollBar()->value();
    m_tree->clearWidgets();
    m_tree->rowsModel()->setRows(rows, hintAfter);
    m_tree->setDropsEnabled(s.moveMode);
    // Lays out the new rows now so that the scroll bar has its new range. A scroll bar clamps its
    // value, so restoring the position against the old range could lose it.
    m_tree->doItemsLayout();
    m_tree->verticalScrollBar()->setValue(scroll);
    m_tree->rebuild();
}

// Gathers what a row needs beyond its node, from the binder state, the editor, the settings and
// the prerenderer. A label or status id that the project's meta doesn't list leaves that part of
// the look at its default.
RowLook ContentsScreen::lookOf(const FlatNode &row) const
{
    const BinderState &s = m_shown;
    const format::BinderNode &node = row.node;
    RowLook look;
    look.moveMode = s.moveMode;
    look.selected = s.selected.contains(node.id);
    look.open = m_deps.editor.openDocId() == node.id;
    look.inTrash = s.structure && s.structure->isInTrash(node.id);
    look.expanded = s.expanded.contains(node.id);
    if (s.meta) {
        // The mask sets the top byte to make the colour opaque: 0x3366cc becomes 0xff3366cc.
        for (const format::LabelDef &l : s.meta->labels)
            if (node.label == l.id)
                look.label = shell::tolviColor(l.color | 0xff000000u);
        for (const format::StatusDef &st : s.meta->statuses)
            if (node.status == st.id)
                look.status = st.name;
    }
    // Only text nodes outside the trash carry an audio mark, and only while prerendering is
    // available and switched on. The prerenderer is tested first, so the state read below never
    // meets a null pointer.
    look.audio = m_deps.prerenderer && m_deps.settings.state().prerenderAudio && node.kind == NodeKind::Text
                 && !look.inTrash;
    if (look.audio)
        look.mark = audioMark(m_deps.prerenderer->state(), node.id);
    return look;
}

// Called by the tree for a model row and returns a widget without a parent, or null for the
// footer, which has none. The row's signals are turned into binder events or calls on this screen,
// so the row itself changes no state.
QWidget *ContentsScreen::makeRow(int modelRow)
{
    BinderRowsModel *model = m_tree->rowsModel();
    switch (model->kindAt(modelRow)) {
    case BinderRowsModel::Kind::Footer:
        return nullptr;
    case BinderRowsModel::Kind::Hint: {
        auto *hint = new QLabel(QStringLiteral("No scenes yet. Tap New scene to start one."));
        hint->setObjectName(QStringLiteral("contents.emptyDraft"));
        hint->setProperty("tolviRole", QStringLiteral("muted"));
        hint->setContentsMargins(8 + 18 + 36, 0, 16, 0);
        hint->setWordWrap(true);
        return hint;
    }
    case BinderRowsModel::Kind::Node:
        break;
    }
    // Model rows also count the hint and the footer, so the index has to be translated before it
    // is used on the list of nodes.
    const FlatNode &row = model->rows().at(model->nodeRow(modelRow));
    auto *w = new BinderRow(row, lookOf(row));
    connect(w, &BinderRow::tapped, this, &ContentsScreen::tap);
    connect(w, &BinderRow::checkToggled, this, [this](const QString &id) { m_deps.binder.add(BinderSelectionToggled{id}); });
    connect(w, &BinderRow::expandClicked, this, [this](const QString &id) { m_deps.binder.add(BinderToggleExpanded{id}); });
    connect(w, &BinderRow::emptyTrashClicked, this, [this] { confirmEmptyTrash(); });
    connect(w, &BinderRow::menuClicked, this, &ContentsScreen::rowMenu);
    // Looks the node up again at the time of the press instead of trusting the row it was built
    // from. Roots and trashed items can't start move mode, and once in it a long press does
    // nothing.
    connect(w, &BinderRow::longPressed, this, [this](const QString &id) {
        const BinderState &s = m_shown;
        const auto node = s.structure ? s.structure->find(id) : std::nullopt;
        if (!node || s.moveMode || format::isRoot(node->kind) || s.structure->isInTrash(id))
            return;
        m_deps.binder.add(BinderMoveModeEntered{id});
    });
    // Wider than the long press: roots other than the trash and items inside the trash get a menu
    // too. Only the trash root, an unknown id and move mode are turned away.
    connect(w, &BinderRow::secondaryClicked, this, [this](const QString &id, const QPoint &global) {
        const BinderState &s = m_shown;
        const auto node = s.structure ? s.structure->find(id) : std::nullopt;
        if (!node || s.moveMode || node->kind == NodeKind::TrashRoot)
            return;
        rowMenu(id, global);
    });
    return w;
}

// Runs on each prerenderer state. It first settles the scenes in `m_audioAsked`, then updates the
// marks on the existing rows without rebuilding the tree, so a render's progress doesn't disturb
// the scroll position or the widgets.
void ContentsScreen::refreshAudio()
{
    const narration::AudioPrerendererState &audio = m_deps.prerenderer->state();
    if (!m_audioAsked.isEmpty()) {
        // A scene is still waiting while it is queued or is the one being rendered. The outcome is
        // judged only when none of the asked ones is left in either place.
        const bool waits = std::any_of(m_audioAsked.cbegin(), m_audioAsked.cend(), [&audio](const QString &id) {
            return audio.queued.contains(id) || audio.sceneId == id;
        });
        if (!waits) {
            // A scene counts as unfinished if it has no entry or has fewer parts done than its
            // total, such as 3 of 5.
            const bool missing = std::any_of(m_audioAsked.cbegin(), m_audioAsked.cend(), [&audio](const QString &id) {
                const auto it = audio.scenes.constFind(id);
                return it == audio.scenes.constEnd() || it->done < it->total;
            });
            // Cleared whether or not it went well, so one request reports a problem at most once.
            m_audioAsked.clear();
            if (missing && audio.problem)
                showSnack(*audio.problem, QStringLiteral("contents.snack"), std::chrono::milliseconds(6000));
        }
    }
    BinderRowsModel *model = m_tree->rowsModel();
    for (int r = 0; r < model->rowCount(); ++r) {
        // The cast gives null for the hint's label and for rows without a widget. Rows built
        // without an audio mark are left alone too.
        auto *row = qobject_cast<BinderRow *>(m_tree->widgetAt(r));
        if (row && row->audioMark())
            row->setAudioMark(audioMark(m_deps.prerenderer->state(), row->id()));
    }
}

// Sets the parts around the tree from `m_shown` and the settings: title, visible buttons, current
// page and the move bar. It can run at any time, as it creates nothing.
void ContentsScreen::refreshChrome()
{
    const BinderState &s = m_shown;
    m_title->setText(s.moveMode ? QStringLiteral("%1 selected").arg(s.selected.size()) : QStringLiteral("Contents"));
    m_done->setVisible(s.moveMode);
    m_ai->setVisible(!s.moveMode && m_deps.ai && m_deps.settings.state().aiMode != ai::AiMode::Off);
    m_find->setVisible(!s.moveMode);
    m_body->setCurrentIndex(s.structure ? 1 : 0);
    m_moveBar->setVisible(s.moveMode && s.structure);
    // The checks for moving up and down need the structure. Until it is loaded the move bar is
    // hidden, so its buttons can stay as they are.
    if (!s.structure)
        return;
    const bool any = !s.selected.isEmpty();
    // The entries follow the order of `m_moveButtons`: up, down, outdent, indent, Move to, Merge,
    // Trash. Merge needs at least two selected items; with one selected it is off, while outdent,
    // indent, Move to and Trash are on. Both lists must have the same length, because the loop
    // indexes this one by button.
    const bool enabled[] = {any && canMoveVertically(*s.structure, s.selected, true),
                            any && canMoveVertically(*s.structure, s.selected, false),
                            any, any, any, s.selected.size() >= 2, any};
    for (int i = 0; i < m_moveButtons.size(); ++i)
        m_moveButtons[i]->setEnabled(enabled[i]);
    // "Trash" reads in the accent while it can act.
    QWidget *trash = m_moveButtons.last();
    // Changes one colour in a copy of the button's palette and keeps the others. The palette
    // change goes to the button and not to this screen, so it doesn't call `refreshChrome` again
    // through `event`.
    QPalette pal = trash->palette();
    pal.setColor(QPalette::Highlight, shell::tolviColor(shell::TolviThemeX::colors(this).accent));
    trash->setPalette(pal);
}

// Builds the floating buttons anew only when what they show has changed. Their content is summed
// up in a key, such as "chapter|New scene in Part 1|mic", and is empty when they are hidden. An
// unrelated state thus leaves the dial alone instead of replacing it, even while it is open.
void ContentsScreen::rebuildFabs()
{
    const BinderState &s = m_shown;
    const bool shown = s.structure && !s.moveMode;
    const ProjectWords words = projectWords(s.meta);
    const Placement where = placement(s, m_deps.editor.openDocId());
    const bool mic = m_deps.dictation && m_deps.settings.state().voiceOn;
    const QString key = shown ? words.folder + u'|' + newSceneLabel(words, where) + (mic ? QStringLiteral("|mic") : QString()) : QString();
    if (key == m_fabsKey)
        return;
    // Stored before the early return below, so that the hidden state is remembered as well.
    m_fabsKey = key;
    // Deleting the container also deletes the dial and the microphone button, which are its
    // children. Their pointers are cleared with it so that none is left dangling.
    delete m_fabs;
    m_fabs = nullptr;
    m_dial = nullptr;
    m_mic = nullptr;
    if (!shown)
        return;
    m_fabs = new QWidget(this);
    m_fabs->setObjectName(QStringLiteral("contents.fabs"));
    auto *row = new QHBoxLayout(m_fabs);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    QList<DialAction> actions{
        {QStringLiteral("contents.newChapter"), glyph::newFolder, QStringLiteral("New ") + words.folder,
         [this] { newFolder(); }},
        {QStringLiteral("contents.newScene"), glyph::newNote, newSceneLabel(words, where), [this] { newScene(); }},
    };
    m_dial = new NewSpeedDial(std::move(actions), m_fabs);
    // The buttons stand outside the layout, so a dial that changes its extent has to be placed
    // again to keep its corner.
    connect(m_dial, &NewSpeedDial::extentChanged, this, &ContentsScreen::placeFabs);
    row->addWidget(m_dial, 0, Qt::AlignBottom);
    if (mic) {
        m_mic = new RoundButton(glyph::mic, 56, true, m_fabs);
        m_mic->setObjectName(QStringLiteral("contents.dictateNew"));
        m_mic->setToolTip(QStringLiteral("Dictate new %1 here").arg(words.leaf));
        m_mic->setAccessibleName(m_mic->toolTip());
        connect(m_mic, &QAbstractButton::clicked, this, &ContentsScreen::dictateNew);
        row->addWidget(m_mic, 0, Qt::AlignBottom);
    }
    // A child created after its parent is already visible stays hidden until it is shown
    // explicitly.
    m_fabs->show();
    placeFabs();
}

// Puts the buttons 16 px from the right and bottom edges of the body, and so above the ad slot.
// QRect's `right()` is left + width - 1, hence the + 1: for a body 400 wide at x = 0 and buttons
// 200 wide, x is 399 - 16 - 200 + 1 = 184, and they end at 384. Body and buttons share this screen
// as parent, so their coordinates agree.
void ContentsScreen::placeFabs()
{
    if (!m_fabs)
        return;
    m_fabs->adjustSize();
    const QRect body = m_body->geometry();
    const QSize size = m_fabs->sizeHint();
    m_fabs->setGeometry(body.right() - 16 - size.width() + 1, body.bottom() - 16 - size.height() + 1, size.width(),
                        size.height());
    // Keeps the buttons above the body, which covers the same area.
    m_fabs->raise();
}

void ContentsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeFabs();
}

// The base class handles the event first. A palette change needs `refreshChrome` because the Trash
// button holds its own copy of the accent colour. A layout request can resize the body without
// resizing this screen, so `resizeEvent` alone wouldn't keep the buttons in place.
bool ContentsScreen::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::PaletteChange)
        refreshChrome();
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        placeFabs();
    return handled;
}

// What a tap does depends on mode and node. In move mode it toggles the selection, except on
// roots. Otherwise a node with text opens in the editor, a folder or root expands or collapses,
// and a trashed document offers to be put back.
void ContentsScreen::tap(const QString &id)
{
    const BinderState &s = m_shown;
    if (!s.structure)
        return;
    const auto node = s.structure->find(id);
    if (!node)
        return;
    const bool root = format::isRoot(node->kind);
    if (s.moveMode) {
        if (!root)
            m_deps.binder.add(BinderSelectionToggled{id});
        return;
    }
    const bool inTrash = s.structure->isInTrash(id);
    // A folder with a file of its own counts as text: outside the trash a tap opens it instead of
    // expanding it. In the trash it falls through to the folder branch.
    const bool hasText = node->kind == NodeKind::Text || (node->kind == NodeKind::Folder && node->file);
    if (hasText && !inTrash) {
        // Drops the focused folder, so that it no longer decides where the next new scene goes.
        m_deps.binder.add(BinderFolderFocused{std::nullopt});
        openInEditor(id);
    } else if (node->kind == NodeKind::Folder || root) {
        // Only a real folder outside the trash takes the focus; roots and trashed folders are just
        // expanded or collapsed.
        if (node->kind == NodeKind::Folder && !inTrash)
            m_deps.binder.add(BinderFolderFocused{id});
        m_deps.binder.add(BinderToggleExpanded{id});
    } else if (inTrash) {
        showTrashSheet(id);
    }
}

// The open request is sent before the page changes, so the editor already has it when the writing
// page comes up.
void ContentsScreen::openInEditor(const QString &id)
{
    editor::EditorOpenRequested open;
    open.docId = id;
    m_deps.editor.add(std::move(open));
    go(QStringLiteral("/write"));
}

// Prefers the router found from this widget and falls back to the provided one. With neither, the
// call does nothing.
void ContentsScreen::go(const QString &location)
{
    shell::Router *router = shell::Router::of(this);
    if (!router && m_deps.providers)
        router = m_deps.providers->find<shell::Router>();
    if (router)
        router->go(location);
}

void ContentsScreen::push(const QString &location)
{
    shell::Router *router = shell::Router::of(this);
    if (!router && m_deps.providers)
        router = m_deps.providers->find<shell::Router>();
    if (router)
        router->push(location);
}

// Counts the request and tells the optional hook, then opens the menu in either case: the hook
// observes and doesn't replace it.
void ContentsScreen::rowMenu(const QString &id, const QPoint &global)
{
    ++m_rowMenuRequests;
    if (onRowMenu)
        onRowMenu(id, global);
    showRowMenu(id, global);
}

// `dragEnd` makes the decision and this only carries it out. An outcome of neither kind is the
// empty one and passes without a message.
void ContentsScreen::dragEnded(int oldRow, int newRow)
{
    const DragOutcome outcome = dragEnd(m_tree->rowsModel()->rows(), oldRow, newRow);
    if (const auto *reorder = std::get_if<BinderReorderRequested>(&outcome))
        m_deps.binder.add(*reorder);
    else if (std::holds_alternative<DragAcrossFolders>(outcome))
        showSnack(dragHint.toString(), QStringLiteral("contents.snack"), std::chrono::milliseconds(hintMs));
}

// Hides the current bar first, so the new text takes its place. The Undo button appears only when
// `undo` holds a function; callers without one get a plain message.
void ContentsScreen::showSnack(const QString &text, const QString &key, std::chrono::milliseconds duration,
                               std::function<void()> undo)
{
    shell::SnackBarArea &area = shell::SnackBarArea::of(this);
    area.hideCurrent();
    shell::SnackBarContent content;
    content.text = text;
    content.key = key;
    content.duration = duration;
    if (undo) {
        content.actionLabel = QStringLiteral("Undo");
        content.onAction = std::move(undo);
    }
    area.show(std::move(content));
}

QCoro::Task<void> ContentsScreen::showTrashSheet(QString id)
{
    const auto node = m_shown.structure ? m_shown.structure->find(id) : std::nullopt;
    if (!node)
        return askPutBack(nullptr, &m_deps.binder, nullptr, id);
    return askPutBack(this, &m_deps.binder, trashSheet(node->title), id);
}

// Counts the direct children of the trash, so a trashed folder with five scenes in it adds one and
// not six.
QCoro::Task<void> ContentsScreen::confirmEmptyTrash()
{
    const int count = m_shown.structure ? int(m_shown.structure->trash().children.size()) : 0;
    return askEmptyTrash(this, &m_deps.binder, emptyTrashDialog(this, count));
}

QCoro::Task<void> ContentsScreen::moveTo()
{
    // Shared by the sheet, which writes the picked id, and the coroutine, which reads it after the
    // sheet has closed. Shared ownership keeps it alive for whichever lasts longer.
    auto chosen = std::make_shared<QString>();
    const QList<FlatNode> targets =
        m_shown.structure ? moveToCandidates(*m_shown.structure, m_shown.selected) : QList<FlatNode>{};
    return askMoveTo(this, &m_deps.binder, moveToSheet(targets, chosen), chosen);
}

// The draft's id and the project's folder word are read on the click and passed by value, so later
// states don't change where the folder goes while the prompt is open.
QCoro::Task<void> ContentsScreen::newFolder()
{
    const QString draftId = m_shown.structure ? m_shown.structure->draft().id : QString();
    const ProjectWords words = projectWords(m_shown.meta);
    return askFolder(this, &m_deps.binder, &m_deps.binderRepo, draftId, QStringLiteral("New ") + words.folder,
                     QStringLiteral("Title"), QStringLiteral("Create"));
}

void ContentsScreen::newScene()
{
    // Worked out anew on the click and not kept from `rebuildFabs`, because another document may
    // have been opened since the buttons were built.
    const Placement where = placement(m_shown, m_deps.editor.openDocId());
    m_deps.binder.add(BinderNewDocumentRequested{where.afterId, where.parentId, std::nullopt});
}

void ContentsScreen::dictateNew()
{
    if (!m_deps.dictation)
        return;
    const Placement where = placement(m_shown, m_deps.editor.openDocId());
    // Uses the same placement rule as `newScene`, so a dictated scene lands where a typed one
    // would. The screen is handed over as a QPointer, which turns null if it is destroyed
    // meanwhile.
    m_deps.dictation->dictateNewScene(QPointer<QObject>(this), where.afterId, where.parentId);
}

// The screen is built by the callback, once the providers are known. The four checks match the
// four `get` calls in `ContentsDeps::from` and must be kept in step with them; if one fails, or
// there are no providers, a notice takes the screen's place.
QWidget *makeContentsPage()
{
    return new shell::LazyPage(QStringLiteral("contents.page"), [](QWidget *page, const Providers *providers) -> QWidget * {
        if (providers && providers->has<BinderBloc>() && providers->has<editor::EditorBloc>()
            && providers->has<shell::SettingsCubit>() && providers->has<data::BinderRepository>())
            return new ContentsScreen(ContentsDeps::from(*providers), page);
        return shell::unavailableBox(QStringLiteral("Contents"),
                                     QStringLiteral("The binder is not available in this build yet."),
                                     QStringLiteral("contents.unavailable"), page);
    });
}

} // namespace tolvi::contents::ui
