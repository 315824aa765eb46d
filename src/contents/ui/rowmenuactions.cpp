// The binder row menu of the Contents screen: the pop-up at the pointer and
// what its entries do.

#include "contentsscreen.h"
#include "inspectorsheet.h"
#include "readaloudpages.h"
#include "rowmenu.h"

#include "ai/values/aicommand.h"
#include "common/clock.h"
#include "common/providers.h"
#include "data/projectsession.h"
#include "ai/airequestcubitport.h"
#include "ai/values/airequests.h"
#include "data/binderrepository.h"
#include "data/planrepository.h"
#include "narration/audioprerendererport.h"
#include "shell/ui/planentries.h"
#include "shell/ui/stepsentries.h"
#include "shell/settingscubit.h"
#include "shell/ui/modalhost.h"
#include "shell/ui/promptdialog.h"
#include "shell/ui/snackbar.h"
#include "voicelib/voicescubitport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace tolvi::contents::ui {

using format::BinderNode;
using format::NodeKind;

namespace {

// Shows the prompt and sends the new title to the binder. The strings are taken by value because
// the coroutine outlives the call that started it.
QCoro::Task<void> askRename(QPointer<ContentsScreen> screen, BinderBloc *binder, QString id, QString title,
                            QString label, QString confirm, shell::PromptOptions options)
{
    auto asked = shell::promptText(screen, title, label, confirm, options);
    const std::optional<QString> answer = co_await std::move(asked);
    // A confirmed rename is sent even when the row has gone meanwhile: the
    // binder then says the node is gone.
    if (!answer)
        co_return;
    const QString text = *answer;
    // The binder gets a function instead of a finished node, so the title is set on the node
    // handed to that function and not on the copy the menu was built from.
    binder->add(BinderNodeUpdated{id, [text](const BinderNode &n) { return n.withTitle(text); }});
}

// The dialog choosing the template of a folder's new pages; `chosen` gets ""
// for an empty page or the candidate's id.
shell::TolviDialog *templateDialog(QWidget *context, const BinderNode &node, const format::Structure &structure,
                                   std::shared_ptr<std::optional<QString>> chosen)
{
    // `chosen` is shared between the option buttons and askTemplate, and has three states: unset
    // while no option was pressed, "" for an empty page, or the id of a Research page.
    auto *dialog = new shell::TolviDialog(context);
    dialog->setObjectName(QStringLiteral("template.dialog"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("New pages in “") + node.title + QStringLiteral("” start as"), dialog);
    title->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    title->setWordWrap(true);
    layout->addWidget(title);
    const auto option = [&](const QString &key, const QString &text, const QString &value) {
        auto *button = new QPushButton(text, dialog);
        button->setObjectName(key);
        button->setProperty("tolviRole", QStringLiteral("text"));
        button->setStyleSheet(QStringLiteral("text-align: left;"));
        // `value` is captured as a copy because the parameter is a reference that ends with this
        // call, long before the click.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, chosen, value] {
            *chosen = value;
            dialog->accept();
        });
        layout->addWidget(button);
    };
    // The empty page comes first and is offered even with no candidates, so a template that was
    // set can still be cleared.
    option(QStringLiteral("template.none"), emptyTemplateText(node.templateId), QString());
    const QList<TemplateOption> options = templateOptions(structure, node.templateId);
    if (options.isEmpty()) {
        auto *note = new QLabel(QStringLiteral("A template is a page in Research: write one there first."), dialog);
        note->setObjectName(QStringLiteral("template.note"));
        note->setProperty("tolviRole", QStringLiteral("muted"));
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    for (const TemplateOption &o : options)
        option(QStringLiteral("template.") + o.id, o.text, o.id);
    return dialog;
}

// Waits for the dialog, then stores the choice. The repository call runs only after the checks
// below, as the screen and the row can both go away while the dialog is open.
QCoro::Task<void> askTemplate(QPointer<ContentsScreen> screen, data::BinderRepository *repo, QString id,
                              shell::TolviDialog *dialog, std::shared_ptr<std::optional<QString>> chosen,
                              std::function<bool()> stillShown)
{
    auto shown = shell::showModal(dialog);
    const int result = co_await std::move(shown);
    // `screen` is tested first. An accepted dialog with no option pressed leaves `chosen` unset
    // and changes nothing, just like a cancel.
    if (!screen || result != QDialog::Accepted || !*chosen || !stillShown())
        co_return;
    // Turns the dialog's "" into no template at all: "" passes nullopt to the repository, while
    // "n7" passes "n7".
    std::optional<QString> templateId;
    if (!(*chosen)->isEmpty())
        templateId = **chosen;
    auto set = repo->setTemplate(id, templateId);
    co_await std::move(set);
}

// Only builds the question; the two buttons end the dialog with reject or accept, and
// askReplaceSynopsis reads that result.
shell::TolviDialog *replaceSynopsisDialog(QWidget *context, const QString &title)
{
    auto *dialog = new shell::TolviDialog(context);
    dialog->setObjectName(QStringLiteral("summarise.confirm"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    auto *heading = new QLabel(QStringLiteral("Replace the synopsis?"), dialog);
    heading->setProperty("tolviRole", QStringLiteral("dialogTitle"));
    auto *text = new QLabel(u'“' + title
                                + QStringLiteral("” already has a synopsis, which may be its plan. A summary of what "
                                                 "is written would replace it (you still review it first)."),
                            dialog);
    text->setObjectName(QStringLiteral("summarise.text"));
    text->setWordWrap(true);
    layout->addWidget(heading);
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *keep = new QPushButton(QStringLiteral("Keep it"), dialog);
    keep->setObjectName(QStringLiteral("summarise.keep"));
    keep->setProperty("tolviRole", QStringLiteral("text"));
    auto *replace = new QPushButton(QStringLiteral("Summarise anyway"), dialog);
    replace->setObjectName(QStringLiteral("summarise.replace"));
    replace->setProperty("tolviRole", QStringLiteral("filled"));
    QObject::connect(keep, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(replace, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(keep);
    buttons->addWidget(replace);
    layout->addLayout(buttons);
    return dialog;
}

QCoro::Task<void> askReplaceSynopsis(QPointer<ContentsScreen> screen, shell::TolviDialog *dialog,
                                     std::function<void()> start)
{
    auto shown = shell::showModal(dialog);
    const int result = co_await std::move(shown);
    // Closing the dialog by any route other than accepting keeps the synopsis, and `start` is not
    // called once the screen is gone.
    if (screen && result == QDialog::Accepted)
        start();
}

} // namespace

// The test to make before code that dereferences find(id) without looking, such as rowChosen. It
// is false when no structure is shown and when the structure lacks the node.
bool ContentsScreen::rowShown(const QString &id) const
{
    return m_shown.structure && m_shown.structure->find(id).has_value();
}

void ContentsScreen::showRowMenu(const QString &id, const QPoint &global)
{
    if (!m_shown.structure)
        return;
    const auto &settings = m_deps.settings.state();
    RowMenuContext context;
    context.voiceOn = settings.voiceOn;
    context.prerenderAudio = settings.prerenderAudio;
    // Without a request cubit the mode is forced to Off, so rowMenuItems leaves out the AI entries
    // whatever the setting says.
    context.aiMode = m_deps.ai ? settings.aiMode : ai::AiMode::Off;
    const QList<RowMenuItem> items = rowMenuItems(*m_shown.structure, id, context);
    // The trash root and unknown ids give no entries, and then no empty menu pops up.
    if (items.isEmpty())
        return;
    // popup() below returns at once, so the menu has to live on the heap; it deletes itself when
    // it closes.
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("row.menu.popup"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const RowMenuItem &item : items) {
        if (item.dividerBefore)
            menu->addSeparator();
        QAction *action = menu->addAction(item.text);
        action->setObjectName(item.key);
        action->setProperty("rowMenuValue", item.value);
        const QString value = item.value;
        // `id` and `value` are copied into the handler, which runs after this function has
        // returned. With `this` as the context object, the connection ends with the screen.
        connect(action, &QAction::triggered, this, [this, id, value] {
            // A choice made after the row has left the screen is dropped.
            if (rowShown(id))
                rowChosen(id, value);
        });
    }
    menu->popup(global);
}

// Carries out one menu entry; the strings compared here must match the values that rowMenuItems
// gives. The dialogs and reading aloud are coroutines that are started and not waited for, so this
// returns while they are still running.
void ContentsScreen::rowChosen(const QString &id, const QString &value)
{
    // Needs a shown structure that holds `id`, which the menu handler checks first. The node is
    // copied because find() returns a temporary.
    const BinderNode node = *m_shown.structure->find(id);
    if (value == u"rename") {
        shell::PromptOptions options;
        options.initial = node.title;
        options.selectAll = true;
        askRename(this, &m_deps.binder, id, QStringLiteral("Rename"), QStringLiteral("Title"),
                  QStringLiteral("Rename"), options);
    } else if (value == u"info") {
        openInspector(id);
    } else if (value == u"newHere") {
        BinderNewDocumentRequested request;
        // A matter root gets a titled page inside it and a folder gets a new document inside it.
        // For the rest the new document follows the row, so the parent is left unset.
        if (format::isMatterRoot(node.kind)) {
            request.parentId = id;
            request.title = QStringLiteral("New page");
        } else if (node.kind == NodeKind::Folder) {
            request.parentId = id;
        } else {
            request.afterId = id;
        }
        m_deps.binder.add(std::move(request));
    } else if (value == u"template") {
        // Starts unset; the dialog's buttons fill it and askTemplate reads it once the dialog has
        // closed.
        auto chosen = std::make_shared<std::optional<QString>>();
        QPointer<ContentsScreen> self(this);
        // The check captures a guarded pointer, since it runs after the dialog, when the screen
        // may be gone or may show a structure without this row.
        askTemplate(this, &m_deps.binderRepo, id, templateDialog(this, node, *m_shown.structure, chosen), chosen,
                    [self, id] { return self && self->rowShown(id); });
    } else if (value == u"readAloud") {
        // Both are looked up at the moment of the choice, and if either is missing the writer is
        // told instead.
        auto *reader = m_deps.providers ? m_deps.providers->find<narration::ReadAloudCubitPort>() : nullptr;
        auto *session = m_deps.providers ? m_deps.providers->find<data::ProjectSession>() : nullptr;
        if (reader && session)
            readAloudItem(this, m_deps.editor, *reader, *session, *m_shown.structure, id);
        else
            notAvailable(QStringLiteral("Reading aloud from the binder"));
    } else if (value == u"renderAudio") {
        renderAudioFor(id);
    } else if (value == u"move") {
        m_deps.binder.add(BinderMoveModeEntered{id});
    } else if (value == u"trash") {
        m_deps.binder.add(BinderTrashRequested{QStringList{id}});
    } else if (value == u"putBack") {
        m_deps.binder.add(BinderPutBackRequested{id});
    } else if (value == u"writeScene") {
        const auto *entry = m_deps.providers ? m_deps.providers->find<plan::WriteFromSynopsisEntry>() : nullptr;
        // The entry can be registered with its function still empty, so both are tested before the
        // call.
        if (entry && entry->write)
            entry->write(this, id);
        else
            notAvailable(QStringLiteral("Writing from the synopsis"));
    } else if (value == u"summarise") {
        // A synopsis of white space alone counts as empty and is summarised without asking.
        if (node.synopsis.trimmed().isEmpty()) {
            startSummary(id);
        } else {
            QPointer<ContentsScreen> self(this);
            askReplaceSynopsis(this, replaceSynopsisDialog(this, node.title), [self, id] {
                // The row is checked again after the answer because startSummary dereferences the
                // found node, and the binder may have changed while the question was open.
                if (self && self->rowShown(id))
                    self->startSummary(id);
            });
        }
    } else if (value == u"continuity") {
        startContinuity(id);
    }
}

// Queues the text documents of the row for rendering and reports the number. Like the two AI
// starters below, it relies on the caller having checked that `id` is in the shown structure.
void ContentsScreen::renderAudioFor(const QString &id)
{
    if (!m_deps.prerenderer || !m_shown.structure)
        return;
    const BinderNode node = *m_shown.structure->find(id);
    // Queued while nothing can render, the scenes would wait for ever: say
    // why instead, in the words that say what to do.
    if (const std::optional<QString> why = m_deps.prerenderer->unavailable()) {
        // Stays up for six seconds, twice as long as the notice below, and nothing is queued.
        showSnack(*why, QStringLiteral("contents.snack"), std::chrono::milliseconds(6000));
        return;
    }
    const QStringList ids = renderIds(*m_shown.structure, id);
    // Replaces the earlier set instead of adding to it, so it holds only the ids of the latest
    // request.
    m_audioAsked = QSet<QString>(ids.cbegin(), ids.cend());
    // The notice uses the number renderNow returns, which need not equal the number of ids passed
    // in.
    const int count = m_deps.prerenderer->renderNow(ids);
    showSnack(renderNotice(count, node.title), QStringLiteral("contents.snack"), std::chrono::milliseconds(3000));
}

// Sends a summary request for one row. The node's kind picks the wording, the command and the
// scope together: a folder gives "summariseChapter" with Chapter scope, and other rows give
// "summariseScene" with Scene scope. These three have to agree.
void ContentsScreen::startSummary(const QString &id)
{
    if (!m_deps.ai || !m_shown.structure)
        return;
    const BinderNode node = *m_shown.structure->find(id);
    const bool folder = node.kind == NodeKind::Folder;
    ai::AiStart start;
    start.text = ai::AiRequests::summarise(node.title, folder);
    start.command = ai::aiCommand(folder ? u"summariseChapter" : u"summariseScene");
    start.docId = id;
    start.scope = folder ? ai::ScopeKind::Chapter : ai::ScopeKind::Scene;
    start.send = true;
    m_deps.ai->start(std::move(start));
}

// Unlike the summary, one command serves both kinds, so the scope alone tells a folder from a
// scene. It also carries a follow-up text made from the same title.
void ContentsScreen::startContinuity(const QString &id)
{
    if (!m_deps.ai || !m_shown.structure)
        return;
    const BinderNode node = *m_shown.structure->find(id);
    const bool folder = node.kind == NodeKind::Folder;
    ai::AiStart start;
    start.text = ai::AiRequests::continuity(node.title);
    start.command = ai::aiCommand(u"continuity");
    start.docId = id;
    start.scope = folder ? ai::ScopeKind::Chapter : ai::ScopeKind::Scene;
    start.followUp = ai::AiRequests::continuityFollowUp(node.title);
    start.send = true;
    m_deps.ai->start(std::move(start));
}

// Collects what the sheet opens over. The clock and the session are required because InspectorDeps
// holds them as references, so a missing one ends here with a message.
void ContentsScreen::openInspector(const QString &id)
{
    Clock *clock = m_deps.providers ? m_deps.providers->find<Clock>() : nullptr;
    data::ProjectSession *session = m_deps.providers ? m_deps.providers->find<data::ProjectSession>() : nullptr;
    if (!clock || !session) {
        notAvailable(QStringLiteral("The inspector"));
        return;
    }
    InspectorDeps deps{m_deps.binderRepo, *session, m_deps.settings, *clock, m_deps.ai};
    // `providers` cannot be null here, since the clock was found through it. These three may be
    // null, and the sheet then opens without the narrated-by row.
    deps.plan = m_deps.providers->find<data::PlanRepository>();
    deps.voices = m_deps.providers->find<voicelib::VoicesCubitPort>();
    deps.picker = m_deps.providers->find<plan::NarratorPickerEntry>();
    showInspectorSheet(this, deps, id);
}

// `what` begins the sentence, so callers pass it with a capital: "The inspector" gives "The
// inspector is not available in this build yet."
void ContentsScreen::notAvailable(const QString &what)
{
    showSnack(what + QStringLiteral(" is not available in this build yet."), QStringLiteral("contents.snack"),
              std::chrono::milliseconds(3000));
}

} // namespace tolvi::contents::ui
