/*
 * Turns a choice made about one mind map idea into an edit of the map. Builder functions fill a
 * sheet or dialog with rows, and each row's handler writes its value into a shared optional that
 * the awaiting coroutine reads once the sheet has closed; an optional still empty then means
 * nothing was chosen. showNodeActions runs the first sheet, asks for a text, a parent, a link or a
 * note where the action needs one, and hands the result to the MindMapCubit. Between an await and
 * the next use of the view it checks that the view is still shown. Moves to a new parent or next
 * to an anchor end in a snack bar whose "Undo" goes back through the same cubit.
 */
#include "mindmapactions.h"

#include "mindmapui_p.h"

#include "plan/ai/ghostideas.h"
#include "plan/plannotescubit.h"

#include "ai/airequestcubitport.h"
#include "common/providers.h"
#include "data/projectsession.h"
#include "editor/state/editorbloc.h"
#include "shell/settingscubit.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/router.h"
#include "shell/ui/tolvitheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace tolvi::plan {

using format::MindMapLink;
using format::MindMapNode;
using namespace plan::ui;

namespace {

// Texts are made out here: GCC 12 cannot compile QStringLiteral or braced
// lists inside a coroutine body.
QString str(const char16_t *text) { return QString::fromUtf16(text); }

// The three texts of a text prompt. They are made in promptFor, a plain function, so that no
// string literal has to be built inside the coroutine that shows the prompt.
struct Prompt
{
    QString title;
    QString label;
    QString button;
};
// Covers the four actions that ask for a text; showNodeActions calls it from their shared case
// alone.
Prompt promptFor(NodeAction action)
{
    switch (action) {
    case NodeAction::Child:
        return {str(u"Add child"), str(u"Text"), str(u"Add")};
    case NodeAction::Sibling:
        return {str(u"Add sibling"), str(u"Text"), str(u"Add")};
    case NodeAction::Edit:
        return {str(u"Edit"), str(u"Text"), str(u"Save")};
    case NodeAction::Wrap:
        return {str(u"Put inside a new idea"), str(u"The new idea"), str(u"Create")};
    // Other actions have no prompt, so they get three empty strings.
    default:
        return {};
    }
}

// Prompt options whose field starts out holding `text`. Editing uses it so that the user changes
// the present wording instead of typing it anew.
shell::PromptOptions filledWith(const QString &text)
{
    shell::PromptOptions options;
    options.initial = text;
    return options;
}

QString quotedText(const QString &text) { return u'\u201C' + text + u'\u201D'; }

// Builds the rows of the actions sheet. The sheet's content outlives this call, so the row
// handlers hold `answer` as a shared pointer: the handler writes to the same optional that
// pickNodeAction reads after the sheet has closed.
QWidget *actionsContent(const MindMapNode &idea, bool isRoot, bool aiOn,
                        std::shared_ptr<std::optional<NodeAction>> answer)
{
    QVBoxLayout *column = nullptr;
    QWidget *content = sheetColumn(QStringLiteral("mm.actions"), &column);
    auto *title = new ElidedLabel(idea.text, shell::interFont(17, QFont::DemiBold), 2, content);
    title->setObjectName(QStringLiteral("mm.actions.title"));
    title->setContentsMargins(0, 0, 0, 0);
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(16, 8, 16, 8);
    titleRow->addWidget(title);
    column->addLayout(titleRow);

    // One row of the sheet. `subtitle` and `key` may be null, which the loop below turns into
    // empty strings; `shown` decides whether the row is built at all.
    struct Entry
    {
        bool shown;
        const char16_t *title;
        const char16_t *subtitle;
        char16_t glyph;
        ColorRole color;
        const char16_t *key;
        NodeAction action;
    };
    // The order here is the order on screen. The root has no parent or siblings, so the six rows
    // that move it or add beside it are left out: with the AI on, the root gets 7 of the 13 rows,
    // and with it off 6. Its last row also reads "Clear the mind map", though it carries the same
    // Delete action.
    const Entry entries[] = {
        {aiOn, u"Flesh out this branch", u"Proposes ideas under it, for you to accept or reject", icon::sparkle,
         &shell::TolviColors::primary, u"mm.fleshOut", NodeAction::Flesh},
        {true, u"Add child", nullptr, icon::childArrow, &shell::TolviColors::muted, u"mm.addChild", NodeAction::Child},
        {!isRoot, u"Add sibling", nullptr, icon::add, &shell::TolviColors::muted, u"mm.addSibling", NodeAction::Sibling},
        {true, u"Edit text", nullptr, icon::pencil, &shell::TolviColors::muted, u"mm.edit", NodeAction::Edit},
        {!isRoot, u"Move under\u2026", u"With everything under it", icon::folderMove, &shell::TolviColors::muted, u"mm.moveUnder",
         NodeAction::MoveUnder},
        {true, u"Put inside a new idea\u2026", nullptr, icon::tree, &shell::TolviColors::muted, u"mm.wrap", NodeAction::Wrap},
        {!isRoot, u"Move up", nullptr, icon::up, &shell::TolviColors::muted, nullptr, NodeAction::Up},
        {!isRoot, u"Move down", nullptr, icon::down, &shell::TolviColors::muted, nullptr, NodeAction::Down},
        {!isRoot, u"Indent", nullptr, icon::indent, &shell::TolviColors::muted, nullptr, NodeAction::Indent},
        {!isRoot, u"Outdent", nullptr, icon::outdent, &shell::TolviColors::muted, nullptr, NodeAction::Outdent},
        {true, u"Link to a note or scene", nullptr, icon::link, &shell::TolviColors::muted, u"mm.link", NodeAction::Link},
        {true, u"Pin a note here", nullptr, icon::pin, &shell::TolviColors::muted, u"mm.pin", NodeAction::Pin},
        {true, isRoot ? u"Clear the mind map" : u"Delete", nullptr, icon::bin, &shell::TolviColors::accent, u"mm.delete",
         NodeAction::Delete},
    };
    for (const Entry &e : entries) {
        if (!e.shown)
            continue;
        // Copied out because the handler runs long after this function has returned, when
        // `entries` and the reference `e` are gone.
        const NodeAction action = e.action;
        column->addWidget(sheetRow(content, e.key ? str(e.key) : QString(), str(e.title),
                                   e.subtitle ? str(e.subtitle) : QString(), e.glyph, e.color, 0,
                                   [answer, action] { *answer = action; }));
    }
    return content;
}

// Lists the ideas that `idea` can be moved under, in a scroll area of its own so that the heading
// stays in place above a long list. `answer` receives the id of the chosen parent.
QWidget *newParentContent(const MindMapNode &idea, const MindMapNode &root,
                          std::shared_ptr<std::optional<QString>> answer)
{
    QVBoxLayout *column = nullptr;
    QWidget *content = sheetColumn(QStringLiteral("mm.moveUnder.sheet"), &column, false);
    auto *heading = new ElidedLabel(QStringLiteral("Move \u201C") + idea.text + QStringLiteral("\u201D under\u2026"),
                                    shell::literataFont(19, QFont::Bold), 2, content);
    heading->setObjectName(QStringLiteral("mm.moveUnder.heading"));
    auto *headingRow = new QHBoxLayout;
    headingRow->setContentsMargins(16, 8, 16, 8);
    headingRow->addWidget(heading);
    column->addLayout(headingRow);

    auto *scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("mm.moveUnder.list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Empty when `idea` has no parent. An empty optional equals no id, so then no row is marked as
    // the present parent.
    const std::optional<QString> parent = root.parentOf(idea.id);
    for (const auto &[node, depth] : root.flatten()) {
        // Leaves out the idea and everything below it, as moving an idea into its own subtree
        // would cut that subtree off from the root.
        if (root.isWithin(node.id, idea.id))
            continue;
        const bool here = parent == node.id;
        // The handler needs its own copy: `node` refers into the list that flatten() returned,
        // which lives only as long as the loop.
        const QString id = node.id;
        // The depth shows as an indent of 20 for each level, so an idea at depth 3 starts at 60.
        QPushButton *row = sheetRow(list, QStringLiteral("mm.moveUnder.") + id, node.text,
                                    here ? QStringLiteral("Already here") : QString(), std::nullopt,
                                    &shell::TolviColors::muted, 20 * depth,
                                    [answer, id] { *answer = id; });
        // The present parent stays in the list to show where the idea is now, but cannot be
        // chosen, since that move would change nothing.
        row->setEnabled(!here);
        rows->addWidget(row);
    }
    // Takes up the spare height, so that a short list keeps its rows together at the top.
    rows->addStretch(1);
    scroll->setWidget(list);
    // These two calls have to follow setWidget(), which turns on the list's background filling;
    // made earlier, the one for the list would be undone.
    scroll->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    return content;
}

// Lists the notes and then the scenes, with both groups writing to the same `answer`. The link's
// kind, "note" or "binder", is what linkDocumentId later goes by, so the words must match there.
// An empty group still shows its heading.
QWidget *linkContent(const QList<format::PlanNoteRef> &notes, const QList<format::BinderNode> &scenes,
                     std::shared_ptr<std::optional<MindMapLink>> answer)
{
    QVBoxLayout *column = nullptr;
    QWidget *content = sheetColumn(QStringLiteral("mm.link.sheet"), &column);
    column->addWidget(sheetHeading(content, QStringLiteral("Notes")));
    for (const format::PlanNoteRef &note : notes) {
        const MindMapLink link{QStringLiteral("note"), note.id};
        column->addWidget(sheetRow(content, QString(), note.title, QString(), icon::note, &shell::TolviColors::muted, 0,
                                   [answer, link] { *answer = link; }));
    }
    column->addWidget(sheetHeading(content, QStringLiteral("Scenes")));
    for (const format::BinderNode &scene : scenes) {
        const MindMapLink link{QStringLiteral("binder"), scene.id};
        column->addWidget(sheetRow(content, QStringLiteral("mm.linkTo.") + scene.id, scene.title, QString(),
                                   icon::lines, &shell::TolviColors::muted, 0, [answer, link] { *answer = link; }));
    }
    return content;
}

// Lists the notes to pin. The answer is the whole note reference and not just its id, because
// pinNote takes the reference. The caller deals with an empty list before it gets here.
QWidget *notesContent(const QList<format::PlanNoteRef> &notes,
                      std::shared_ptr<std::optional<format::PlanNoteRef>> answer)
{
    QVBoxLayout *column = nullptr;
    QWidget *content = sheetColumn(QStringLiteral("mm.pin.sheet"), &column);
    column->addWidget(sheetHeading(content, QStringLiteral("Pin a note here")));
    for (const format::PlanNoteRef &note : notes)
        column->addWidget(sheetRow(content, QStringLiteral("mm.pin.") + note.id, note.title, QString(), icon::note,
                                   &shell::TolviColors::muted, 0, [answer, note] { *answer = note; }));
    return content;
}

// "Clear the mind map?": only "Clear" accepts.
shell::TolviDialog *clearDialog(QWidget *context)
{
    auto *dialog = new shell::TolviDialog(context);
    dialog->setObjectName(QStringLiteral("mm.clear"));
    dialog->setPreferredWidth(400);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto *title = new QLabel(QStringLiteral("Clear the mind map?"), dialog);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    title->setWordWrap(true);
    column->addWidget(title);
    auto *body = new QLabel(QStringLiteral("A snapshot is taken first, so you can restore it from History."), dialog);
    body->setWordWrap(true);
    body->setFont(shell::interFont(15));
    column->addWidget(body);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("mm.clear.cancel"));
    cancel->setProperty("tolviRole", QStringLiteral("text"));
    auto *clear = new QPushButton(QStringLiteral("Clear"), dialog);
    clear->setObjectName(QStringLiteral("mm.clear.ok"));
    clear->setProperty("tolviRole", QStringLiteral("filled"));
    buttons->addWidget(cancel);
    buttons->addWidget(clear);
    column->addLayout(buttons);
    // Cancelling ends the dialog with a result other than QDialog::Accepted, the one value on
    // which showNodeActions goes ahead.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(clear, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

// Sheets of many rows open nearly as tall as the window, and scroll below that.
shell::SheetOptions tallSheet()
{
    // On a window 1000 high, the sheet opens at 850 and can grow to the full 1000.
    shell::SheetOptions options;
    options.startFraction = 0.85;
    options.maxFraction = 1.0;
    return options;
}

void showNoNotes(QWidget *view)
{
    showSnack(view, Snack(QStringLiteral("No notes yet. Add one in Notes."), QStringLiteral("mm.pin.none")));
}
QString theIdea() { return QStringLiteral("the idea"); }
QString it() { return QStringLiteral("it"); }
QString writeRoute() { return QStringLiteral("/write"); }

// Shows the bar after a move, with an "Undo" that calls undoMove() on the same cubit. `mindMap` is
// captured by reference, so the cubit has to live for as long as the bar can be pressed.
void showMoved(QWidget *view, const QString &text, MindMapCubit &mindMap)
{
    // The handler holds the window weakly, since the window can close while the bar is up.
    QPointer<QWidget> window(view->window());
    Snack snack;
    snack.text = text;
    snack.key = QStringLiteral("mm.moved");
    snack.actionLabel = QStringLiteral("Undo");
    snack.actionKey = QStringLiteral("mm.moved.undo");
    // After the bar has gone: an undo that ends at once must not show its
    // own bar before the pressed one is hidden.
    snack.onAction = [window, &mindMap] {
        // The window is also the timer's context, so the queued call is dropped if the window is
        // destroyed before the event loop gets to it.
        if (window)
            QTimer::singleShot(0, window, [window, &mindMap] {
                if (window)
                    runAction(window, [&mindMap] { return mindMap.undoMove(); });
            });
    };
    showSnack(view, std::move(snack));
}

// Gives, for example, "Moved “Storm” under “Act two”."
QString movedUnderText(const QString &idea, const QString &parent)
{
    return QStringLiteral("Moved ") + quotedText(idea) + QStringLiteral(" under ") + quotedText(parent) + u'.';
}
QString movedText(const QString &idea) { return QStringLiteral("Moved ") + quotedText(idea) + u'.'; }

// The present text of an idea, or `fallback` when there is no map or no idea with that id. Returns
// a copy, so the text stays as it was even after the map changes.
QString textOf(const MindMapCubit &mindMap, const QString &id, const QString &fallback)
{
    const std::optional<MindMapNode> &root = mindMap.state().root;
    if (!root)
        return fallback;
    const std::optional<MindMapNode> node = root->find(id);
    return node ? node->text : fallback;
}

} // namespace

QCoro::Task<std::optional<NodeAction>> pickNodeAction(QWidget *view, MindMapNode idea, bool isRoot, bool aiOn)
{
    // Shared by this coroutine and the row handlers, so whichever of them ends last can still
    // reach it.
    auto answer = std::make_shared<std::optional<NodeAction>>();
    auto sheet = shell::showSheet(view, actionsContent(idea, isRoot, aiOn, answer), tallSheet());
    // The answer is settled only when the sheet has closed; reading it earlier would find it
    // empty.
    co_await sheet;
    co_return *answer;
}

// `idea` and `state` are taken by value because the coroutine goes on after the caller has
// returned. They stay as they were when the sheet was opened, while the cubit may publish newer
// states in the meantime; edits therefore name the idea by its id.
QCoro::Task<void> showNodeActions(QWidget *view, MindMapNode idea, MindMapState state)
{
    // The view may be destroyed while a sheet, a prompt or a load is awaited. The weak pointer
    // lets stillShown() find that out before `view` is used again.
    QPointer<QWidget> guard(view);
    Providers &providers = *Providers::of(view);
    MindMapCubit &mindMap = providers.get<MindMapCubit>();
    const shell::SettingsCubit *settings = providers.find<shell::SettingsCubit>();
    const bool aiOn = settings && settings->state().aiMode != ai::AiMode::Off;
    // Compared by id, so a state without a root makes this false.
    const bool isRoot = state.root && state.root->id == idea.id;

    auto picking = pickNodeAction(view, idea, isRoot, aiOn);
    const std::optional<NodeAction> choice = co_await picking;
    if (!choice || !stillShown(guard))
        co_return;

    switch (*choice) {
    case NodeAction::Flesh:
        // Looked up with find(), so without a request holder the choice simply does nothing.
        if (auto *request = providers.find<ai::AiRequestCubitPort>())
            fleshOutBranch(mindMap, *request, idea);
        co_return;
    case NodeAction::Child:
    case NodeAction::Sibling:
    case NodeAction::Edit:
    // These four differ only in the wording of the prompt and in the cubit call, so they share one
    // prompt. Closing it without a text leaves the map untouched.
    case NodeAction::Wrap: {
        const Prompt prompt = promptFor(*choice);
        const shell::PromptOptions options = *choice == NodeAction::Edit ? filledWith(idea.text) : shell::PromptOptions();
        auto asking = shell::promptText(view, prompt.title, prompt.label, prompt.button, options);
        const std::optional<QString> text = co_await asking;
        if (!text || !stillShown(guard))
            co_return;
        if (*choice == NodeAction::Child) {
            auto adding = mindMap.addChild(idea.id, *text, true);
            co_await adding;
        } else if (*choice == NodeAction::Sibling) {
            auto adding = mindMap.addSibling(idea.id, *text);
            co_await adding;
        } else if (*choice == NodeAction::Edit) {
            auto editing = mindMap.editText(idea.id, *text);
            co_await editing;
        } else {
            auto wrapping = mindMap.wrap(idea.id, *text);
            co_await wrapping;
        }
        co_return;
    }
    case NodeAction::MoveUnder: {
        // The picker needs the whole tree to list, and uses the one the sheet was opened with.
        if (!state.root)
            co_return;
        auto picking = pickNewParent(view, idea, *state.root);
        const std::optional<QString> parent = co_await picking;
        if (!parent || !stillShown(guard))
            co_return;
        // Goes through moveIdea and not straight to the cubit, so that the move gets its "Undo"
        // bar. The four single-step moves below call the cubit directly and show no such bar here.
        auto moving = moveIdea(view, idea.id, *parent);
        co_await moving;
        co_return;
    }
    case NodeAction::Up: {
        auto moving = mindMap.moveUp(idea.id);
        co_await moving;
        co_return;
    }
    case NodeAction::Down: {
        auto moving = mindMap.moveDown(idea.id);
        co_await moving;
        co_return;
    }
    case NodeAction::Indent: {
        auto moving = mindMap.indent(idea.id);
        co_await moving;
        co_return;
    }
    case NodeAction::Outdent: {
        auto moving = mindMap.outdent(idea.id);
        co_await moving;
        co_return;
    }
    case NodeAction::Link: {
        auto picking = pickLink(view, idea);
        const std::optional<MindMapLink> link = co_await picking;
        if (!link || !stillShown(guard))
            co_return;
        auto linking = mindMap.link(idea.id, *link);
        co_await linking;
        co_return;
    }
    case NodeAction::Pin: {
        // Fetched in this case only, so the other edits do not depend on the notes cubit.
        PlanNotesCubit &notes = providers.get<PlanNotesCubit>();
        auto loading = notes.load();
        co_await loading;
        // Loading has taken an unknown time, and both the snack bar and the sheet below need a
        // live view.
        if (!stillShown(guard))
            co_return;
        // A copy, so the check for emptiness and the rows of the sheet work from the same notes
        // even if the cubit publishes again.
        const QList<format::PlanNoteRef> list = notes.state().notes;
        if (list.isEmpty()) {
            showNoNotes(view);
            co_return;
        }
        auto answer = std::make_shared<std::optional<format::PlanNoteRef>>();
        auto sheet = shell::showSheet(view, notesContent(list, answer));
        co_await sheet;
        // `*answer` is the optional itself, so this tests whether a note was chosen; `**answer`
        // below is the note.
        if (!*answer || !stillShown(guard))
            co_return;
        auto pinning = mindMap.pinNote(idea.id, **answer);
        co_await pinning;
        co_return;
    }
    case NodeAction::Delete: {
        // Only the root asks first, since deleting it clears the whole map. Any other idea is
        // deleted at once, together with no further question, through the same deleteNode call.
        if (isRoot) {
            auto asking = shell::showModal(clearDialog(view));
            const int result = co_await asking;
            if (result != QDialog::Accepted || !stillShown(guard))
                co_return;
        }
        auto deleting = mindMap.deleteNode(idea.id);
        co_await deleting;
        co_return;
    }
    }
}

// `root` should be the tree that holds `idea`, as both the present parent and the left-out subtree
// are worked out from it.
QCoro::Task<std::optional<QString>> pickNewParent(QWidget *view, MindMapNode idea, MindMapNode root)
{
    auto answer = std::make_shared<std::optional<QString>>();
    auto sheet = shell::showSheet(view, newParentContent(idea, root, answer), tallSheet());
    co_await sheet;
    co_return *answer;
}

// Loads the notes before it builds the sheet, so it awaits twice and can end with no link either
// because the view went away during the load or because the sheet closed without a choice.
QCoro::Task<std::optional<MindMapLink>> pickLink(QWidget *view, MindMapNode idea)
{
    Q_UNUSED(idea);
    QPointer<QWidget> guard(view);
    Providers &providers = *Providers::of(view);
    PlanNotesCubit &notes = providers.get<PlanNotesCubit>();
    auto loading = notes.load();
    co_await loading;
    if (!stillShown(guard))
        co_return std::nullopt;
    const data::ProjectSession &session = providers.get<data::ProjectSession>();
    QList<format::BinderNode> scenes;
    // Without an open project, `scenes` stays empty and the sheet offers the notes alone.
    if (session.current())
        scenes = session.current()->structure.documentsUnder(session.current()->structure.draft().id);
    auto answer = std::make_shared<std::optional<MindMapLink>>();
    auto sheet = shell::showSheet(view, linkContent(notes.state().notes, scenes, answer), tallSheet());
    co_await sheet;
    co_return *answer;
}

// A note link with the target "n1" gives "note:n1" and a codex link gives "codex:n1". Any other
// kind falls through to the bare target "n1", which is the form a binder link needs.
QString linkDocumentId(const MindMapLink &link)
{
    if (link.kind == u"note")
        return QStringLiteral("note:") + link.target;
    if (link.kind == u"codex")
        return QStringLiteral("codex:") + link.target;
    return link.target;
}

// Asks the editor for the document first and then switches the route. Each half is skipped on its
// own when its receiver is missing, so the route can change without an editor present.
void openLink(QWidget *view, const MindMapLink &link)
{
    Providers *providers = Providers::of(view);
    if (auto *editor = providers ? providers->find<editor::EditorBloc>() : nullptr)
        editor->add(editor::EditorOpenRequested{linkDocumentId(link), false, std::nullopt, 0.0});
    if (auto *router = shell::Router::of(view))
        router->go(writeRoute());
}

// The snack bar goes over the window: the row or bubble that started the
// move is rebuilt by the very publication the move ends with.
QCoro::Task<void> moveIdea(QWidget *view, QString ideaId, QString newParentId)
{
    // Guards the window and not the view, because the view may be gone by the time the move ends.
    // `view` is not used after the await.
    QPointer<QWidget> guard(view->window());
    MindMapCubit &mindMap = Providers::of(view)->get<MindMapCubit>();
    // Both texts are read before the move starts, so the bar names the ideas as they were then.
    const QString text = textOf(mindMap, ideaId, theIdea());
    const QString parent = textOf(mindMap, newParentId, it());
    auto moving = mindMap.moveTo(ideaId, newParentId);
    const bool moved = co_await moving;
    // A move that the cubit reports as not made gets no bar, as there would be nothing to undo.
    if (moved && guard)
        showMoved(guard, movedUnderText(text, parent), mindMap);
}

// Works like moveIdea, but places the idea before or after `anchorId`. Its message names only the
// moved idea, because the new place is given by a neighbour and not by a parent.
QCoro::Task<void> moveIdeaNextTo(QWidget *view, QString ideaId, QString anchorId, bool after)
{
    QPointer<QWidget> guard(view->window());
    MindMapCubit &mindMap = Providers::of(view)->get<MindMapCubit>();
    const QString text = textOf(mindMap, ideaId, theIdea());
    auto moving = mindMap.moveNextTo(ideaId, anchorId, after);
    const bool moved = co_await moving;
    if (moved && guard)
        showMoved(guard, movedText(text), mindMap);
}

} // namespace tolvi::plan
