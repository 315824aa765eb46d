/*
 * Shows a changeset as a list of cards to accept or reject, and applies or undoes the accepted
 * ones. The page builds a screen once the needed values can be found, the screen builds a view for
 * the changeset under review, and the view draws whatever its review cubit publishes. Clicks go to
 * the cubit and come back as states, which refresh turns into widget settings. The Review object
 * is shared between the view, running coroutines and the snackbar's Undo action, so an undo can
 * still run after the view is gone. Cards are made in batches as the list is scrolled.
 */
#include "changesetscreen.h"

#include "contentsrules.h"
#include "difftext.h"
#include "glyphs.h"
#include "pagechrome.h"

#include "ai/values/aimarksrepositoryport.h"
#include "ai/airequestcubitport.h"
#include "common/clock.h"
#include "common/providers.h"
#include "contents/binderbloc.h"
#include "data/appdatabase.h"
#include "data/changesetapplier.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "editor/state/editorbloc.h"
#include "shell/ui/router.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"
#include "shell/ui/tolviswitch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvi::contents::ui {

// Everything an apply and its undo need, held by shared pointer so that it can outlive the view.
// The cubit is declared last and is therefore destroyed first, before the applier it was made
// with.
struct Review
{
    Review(data::AppDatabase &db, data::ProjectSession &session, data::ProjectRepository &projects,
           const Clock &clock)
        : applier(db, session, projects, clock)
    {
    }

    data::ChangesetApplier applier;
    // The marks removed by the last apply, kept so that an undo can put them back.
    ai::AiMarks taken;
    std::unique_ptr<ChangesetReviewCubit> cubit;
};

namespace {

QString key(const char *prefix, const QString &id)
{
    return QString::fromLatin1(prefix) + id;
}

// The item's title, then " · " and its reason in `muted`.
QString titleHtml(const data::ChangesetItem &item, const shell::TolviColors &colors)
{
    // The label shows rich text, so title and reason are escaped; a title such as "A < B" would
    // otherwise be read as markup.
    QString html = QStringLiteral("<span style=\"font-weight:600\">%1</span>").arg(item.title.toHtmlEscaped());
    if (!item.reason.isEmpty())
        html += QStringLiteral("<span style=\"color:%1\"> · %2</span>")
                    .arg(shell::tolviColor(colors.muted).name(), item.reason.toHtmlEscaped());
    return html;
}

// A line of text on a light tint of a palette colour.
class Banner : public QLabel
{
public:
    Banner(const QString &text, int tone, QWidget *parent)
        : QLabel(text, parent)
        , m_tone(tone)
    {
        setWordWrap(true);
        setContentsMargins(16, 12, 16, 12);
        setFont(shell::interFont(14));
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // The inner block ends this painter before QLabel paints: Qt allows one active painter
            // on a widget at a time. The colours are looked up on every paint, so a theme change
            // needs no stored colour to be updated.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const shell::TolviColors &c = shell::TolviThemeX::colors(this);
            const quint32 tone = m_tone == 0 ? c.warning : m_tone == 1 ? c.accent : c.success;
            p.setPen(QPen(shell::tolviColor(tone, 0.45), 1));
            p.setBrush(shell::tolviColor(tone, 0.14));
            // Half a pixel inwards on each side puts the one-pixel outline inside the widget,
            // where it is not clipped.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        }
        QLabel::paintEvent(event);
    }

private:
    int m_tone; // 0 warning, 1 accent, 2 success
};

// The changeset is taken by value because the coroutine needs it after its awaits, when the
// caller's reference may be gone. The marks that were taken are stored in the review before the
// new ones are added, and the editor is told to reload its marks only when both steps are done.
QCoro::Task<void> aiApplied(Review *review, ai::AiMarksRepositoryPort *marks, editor::EditorBloc *editor,
                            data::AppliedChangeset applied)
{
    auto take = marks->take(applied.aiTaken);
    review->taken = co_await std::move(take);
    auto add = marks->add(applied.aiWritten);
    co_await std::move(add);
    editor->add(editor::EditorAiMarksReloaded{});
}

// Reverses aiApplied step by step: the written marks are removed, the taken ones are added back,
// and the stored list is emptied so that they cannot be put back twice.
QCoro::Task<void> aiUndone(Review *review, ai::AiMarksRepositoryPort *marks, editor::EditorBloc *editor,
                           data::AppliedChangeset applied)
{
    auto remove = marks->remove(applied.aiWritten);
    co_await std::move(remove);
    auto back = marks->add(review->taken);
    co_await std::move(back);
    review->taken.clear();
    editor->add(editor::EditorAiMarksReloaded{});
}

// The shared pointer parameter keeps the review alive until the apply has ended, even if the view
// is closed meanwhile.
QCoro::Task<void> runApply(std::shared_ptr<Review> review)
{
    try {
        auto apply = review->cubit->apply();
        co_await std::move(apply);
    } catch (const std::exception &) {
        // The state holder has published the failure with its sentence.
    }
}

struct UndoNotices
{
    QString undone;
    QString changed;
    QString key;
};

UndoNotices undoNotices()
{
    return {QStringLiteral("Undone. Everything is as it was."), ChangesetReviewCubit::changedSince.toString(),
            QStringLiteral("changeset.undoneSnack")};
}

// An undo that throws is reported with the same text as one that returns false. The window is a
// QPointer and is checked after the await, because it may have been closed; a null window means
// that no notice is wanted.
QCoro::Task<void> runUndo(std::shared_ptr<Review> review, QPointer<QWidget> window, UndoNotices notices)
{
    bool undone = false;
    try {
        auto undo = review->cubit->undo();
        undone = co_await std::move(undo);
    } catch (const std::exception &) {
        undone = false;
    }
    if (!window)
        co_return;
    shell::SnackBarContent content;
    content.text = undone ? notices.undone : notices.changed;
    content.key = notices.key;
    shell::SnackBarArea &area = shell::SnackBarArea::of(window);
    // The bar on show is hidden first, so the result of the undo takes its place at once instead
    // of following it.
    area.hideCurrent();
    area.show(std::move(content));
}

} // namespace

// The five values fetched with get are the ones that available() checks, so call that first. Those
// fetched with find may be null, and their users test for it. The address of the providers is
// kept, so they must outlive the result.
ReviewDeps ReviewDeps::from(const Providers &p)
{
    ReviewDeps deps{p.get<data::AppDatabase>(), p.get<data::ProjectSession>(), p.get<data::ProjectRepository>(),
                    p.get<BinderBloc>(), p.get<editor::EditorBloc>()};
    deps.aiMarks = p.find<ai::AiMarksRepositoryPort>();
    deps.ai = p.find<ai::AiRequestCubitPort>();
    deps.clock = p.find<Clock>();
    deps.providers = &p;
    return deps;
}

bool ReviewDeps::available(const Providers &p)
{
    return p.has<data::AppDatabase>() && p.has<data::ProjectSession>() && p.has<data::ProjectRepository>()
           && p.has<BinderBloc>() && p.has<editor::EditorBloc>();
}

std::shared_ptr<Review> makeReview(const data::Changeset &changeset, const ReviewDeps &deps)
{
    auto review = std::make_shared<Review>(deps.db, deps.session, deps.projects,
                                           deps.clock ? *deps.clock : systemClock());
    // Without an open project there is no structure to take names from, and the cubit is made
    // without a context.
    std::optional<data::DescribeContext> describe;
    if (const auto &open = deps.session.current())
        describe = data::DescribeContext::of(open->structure, open->meta);
    ChangesetReviewCubit::AppliedCallback onApplied, onUndone;
    // Marks are handled only for a changeset from the AI, and only when a marks repository exists;
    // otherwise both callbacks stay empty.
    if (changeset.source == data::ChangesetSource::Ai && deps.aiMarks) {
        // A plain pointer on purpose: the review owns the cubit that receives these callbacks, and
        // a shared pointer in them would keep the review alive for good. runApply and runUndo hold
        // the shared pointer while a callback runs.
        Review *r = review.get();
        ai::AiMarksRepositoryPort *marks = deps.aiMarks;
        editor::EditorBloc *editor = &deps.editor;
        onApplied = [r, marks, editor](const data::AppliedChangeset &a) { return aiApplied(r, marks, editor, a); };
        onUndone = [r, marks, editor](const data::AppliedChangeset &a) { return aiUndone(r, marks, editor, a); };
    }
    BinderBloc *binder = &deps.binder;
    review->cubit = std::make_unique<ChangesetReviewCubit>(
        review->applier, changeset, [binder] { binder->add(BinderStarted{}); }, deps.editor, std::move(onApplied),
        std::move(describe), std::move(onUndone));
    return review;
}

// Builds the widgets once from the cubit's state at this moment; later states only change settings
// through refresh. The subscription comes last, when the widgets that refresh touches have been
// made.
ChangesetView::ChangesetView(std::shared_ptr<Review> review, bool fromAi, ReviewDeps deps, QWidget *parent)
    : QWidget(parent)
    , m_review(std::move(review))
    , m_fromAi(fromAi)
    , m_deps(deps)
    , m_shown(m_review->cubit->state())
{
    setObjectName(QStringLiteral("changeset.view"));
    const data::Changeset &changeset = m_shown.changeset;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const bool empty = changeset.items.isEmpty();
    // An empty changeset that is not from the AI gets a single label and no list, so the list's
    // widgets stay unset and refresh has to test for them. An empty one from the AI still gets the
    // list, because its request, extra section and banner may have something to say.
    if (empty && !fromAi) {
        auto *none = new QLabel(QStringLiteral("No changes proposed"), this);
        none->setObjectName(QStringLiteral("changeset.empty"));
        none->setProperty("tolviRole", QStringLiteral("muted"));
        none->setAlignment(Qt::AlignCenter);
        layout->addWidget(none, 1);
    } else {
        m_scroll = new QScrollArea(this);
        m_scroll->setObjectName(QStringLiteral("changeset.list"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *column = new QWidget;
        column->setProperty("tolviRole", QStringLiteral("page"));
        m_list = new QVBoxLayout(column);
        m_list->setContentsMargins(16, 8, 16, 24);
        m_list->setSpacing(12);
        auto *request = new QLabel(changeset.request, column);
        request->setObjectName(QStringLiteral("changeset.request"));
        request->setProperty("tolviRole", QStringLiteral("heading"));
        request->setWordWrap(true);
        m_list->addWidget(request);
        // The section is optional at each step: the factory may be absent, may have no function,
        // or may return no widget.
        if (fromAi && deps.providers)
            if (const auto *f = deps.providers->find<AiReviewSectionFactory>(); f && f->make)
                if (QWidget *section = f->make(*m_review->cubit, column))
                    m_list->addWidget(section);
        if (fromAi && empty) {
            auto *none = new QLabel(QStringLiteral("No changes proposed"), column);
            none->setObjectName(QStringLiteral("changeset.empty"));
            none->setProperty("tolviRole", QStringLiteral("muted"));
            none->setAlignment(Qt::AlignCenter);
            none->setMinimumHeight(80);
            m_list->addWidget(none);
        }
        // A changeset that was cut off keeps that sentence even if it is also marked incomplete.
        // Otherwise the cost cap sentence is used, unless the AI state carries a more exact
        // message.
        if (changeset.cutOff || changeset.incomplete) {
            QString text = cutOffSentence.toString();
            if (!changeset.cutOff) {
                text = costCapSentence.toString();
                if (fromAi && deps.ai && deps.ai->state().incompleteMessage)
                    text = *deps.ai->state().incompleteMessage;
            }
            auto *banner = new Banner(text, 0, column);
            banner->setObjectName(QStringLiteral("changeset.incomplete"));
            m_list->addWidget(banner);
        }
        // Both banners are made up front and shown or hidden by refresh, so their place in the
        // list is fixed.
        m_error = new Banner(QString(), 1, column);
        m_error->setObjectName(QStringLiteral("changeset.error"));
        m_list->addWidget(m_error);
        m_undone = new Banner(QStringLiteral("Changeset undone. Everything is as it was."), 2, column);
        m_undone->setObjectName(QStringLiteral("changeset.undone"));
        m_list->addWidget(m_undone);

        auto *accept = new QHBoxLayout;
        m_acceptAll = new QPushButton(QStringLiteral("Accept all"), column);
        m_acceptAll->setObjectName(QStringLiteral("changeset.acceptAll"));
        m_acceptAll->setProperty("tolviRole", QStringLiteral("text"));
        m_rejectAll = new QPushButton(QStringLiteral("Reject all"), column);
        m_rejectAll->setObjectName(QStringLiteral("changeset.rejectAll"));
        m_rejectAll->setProperty("tolviRole", QStringLiteral("text"));
        m_count = new QLabel(column);
        m_count->setObjectName(QStringLiteral("changeset.count"));
        m_count->setProperty("tolviRole", QStringLiteral("muted"));
        connect(m_acceptAll, &QPushButton::clicked, this, [this] { m_review->cubit->acceptAll(); });
        connect(m_rejectAll, &QPushButton::clicked, this, [this] { m_review->cubit->rejectAll(); });
        accept->addWidget(m_acceptAll);
        accept->addWidget(m_rejectAll);
        accept->addStretch(1);
        accept->addWidget(m_count);
        m_list->addLayout(accept);

        // Flattens the groups into one row list that addEntries can cut anywhere: a heading, then
        // its items. Two groups of three items and one item give six entries.
        for (const auto &[location, items] : m_shown.groups()) {
            m_entries.append({location, nullptr});
            for (const data::ChangesetItemPtr &item : items)
                m_entries.append({std::nullopt, item});
        }
        // The stretch stays the last item of the column; addEntries inserts in front of it, which
        // keeps a short list at the top.
        m_list->addStretch(1);
        m_scroll->setWidget(column);
        layout->addWidget(m_scroll, 1);
        // Scrolling changes the value, while resizing and newly added cards change the range;
        // either can bring the end of the made cards close.
        connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillView(); });
        connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fillView(); });
        // Runs before the bottom bar exists, which is why refresh has to cope with a missing Apply
        // button.
        addEntries(batch);
    }

    // Bottom bar.
    auto *bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("changeset.bottomBar"));
    bottom->setProperty("tolviRole", QStringLiteral("appBar"));
    auto *bar = new QHBoxLayout(bottom);
    bar->setContentsMargins(16, 12, 16, 12);
    bar->setSpacing(12);
    m_undo = new QPushButton(QStringLiteral("Undo changeset"), bottom);
    m_undo->setObjectName(QStringLiteral("changeset.undo"));
    m_done = new QPushButton(QStringLiteral("Done"), bottom);
    m_done->setObjectName(QStringLiteral("changeset.done"));
    m_done->setProperty("tolviRole", QStringLiteral("filled"));
    m_apply = new QPushButton(bottom);
    m_apply->setObjectName(QStringLiteral("changeset.apply"));
    m_apply->setProperty("tolviRole", QStringLiteral("filled"));
    for (QPushButton *b : {m_undo, m_done, m_apply})
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // No window is passed, so no snackbar appears: the view is still open and shows its own banner
    // for the undone state.
    connect(m_undo, &QPushButton::clicked, this, [this] {
        auto review = m_review;
        runUndo(review, nullptr, undoNotices());
    });
    // The opener receives true only for an applied changeset; after an undo the page closes
    // without a result.
    connect(m_done, &QPushButton::clicked, this, [this] {
        close(m_shown.status == ReviewStatus::Applied ? std::optional<bool>(true) : std::nullopt);
    });
    connect(m_apply, &QPushButton::clicked, this, [this] { runApply(m_review); });
    bar->addWidget(m_undo, 1);
    bar->addWidget(m_done, 1);
    bar->addWidget(m_apply, 1);
    layout->addWidget(bottom);

    // The old state is kept aside before it is replaced, because onState has to see the step into
    // Applied and not just the new status.
    m_sub = m_review->cubit->listen([this](const ChangesetReviewState &state) {
        const ChangesetReviewState previous = m_shown;
        m_shown = state;
        onState(previous, state);
    });
    refresh(m_shown);
}

// The subscription is dropped before the cubit is closed, so no state can reach a view that is
// being destroyed.
ChangesetView::~ChangesetView()
{
    m_sub = {};
    // The review's holder ends with the review; its undo still works.
    m_review->cubit->close();
}

ChangesetReviewCubit &ChangesetView::cubit() const
{
    return *m_review->cubit;
}

// Adds a batch when less than one viewport height is left below. With a maximum of 1000, a value
// of 700 and a viewport 400 high, 300 remain and more cards are made; at a value of 500 nothing
// happens.
void ChangesetView::fillView()
{
    if (!m_scroll || m_made >= m_entries.size())
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    if (bar->maximum() - bar->value() < m_scroll->viewport()->height())
        addEntries(batch);
}

// Continues from m_made, so each entry is built once and in order, and the last batch may be
// smaller than asked for.
void ChangesetView::addEntries(int count)
{
    QWidget *column = m_scroll->widget();
    const int end = std::min(int(m_entries.size()), m_made + count);
    const data::DescribeContext &context = m_shown.describeContext;
    const shell::TolviColors &colors = shell::TolviThemeX::colors(this);
    for (; m_made < end; ++m_made) {
        const Entry &e = m_entries.at(m_made);
        const int at = m_list->count() - 1; // before the stretch
        if (e.heading) {
            auto *heading = new QLabel(data::label(*e.heading).toUpper(), column);
            heading->setObjectName(QStringLiteral("changeset.group.") + data::wireName(*e.heading));
            heading->setProperty("tolviRole", QStringLiteral("sectionHeader"));
            heading->setContentsMargins(4, 8, 0, 0);
            m_list->insertWidget(at, heading);
            continue;
        }
        const data::ChangesetItem &item = *e.item;
        auto *card = new QFrame(column);
        card->setObjectName(key("changeset.item.", item.id));
        card->setProperty("tolviRole", QStringLiteral("card"));
        auto *v = new QVBoxLayout(card);
        v->setContentsMargins(16, 12, 16, 14);
        v->setSpacing(8);
        auto *top = new QHBoxLayout;
        top->setSpacing(8);
        auto *title = new QLabel(card);
        title->setObjectName(key("changeset.title.", item.id));
        title->setWordWrap(true);
        title->setTextFormat(Qt::RichText);
        title->setText(titleHtml(item, colors));
        top->addWidget(title, 1);
        Card parts;
        parts.title = title;
        parts.item = e.item;
        parts.toggle = new shell::TolviSwitch(card);
        parts.toggle->setObjectName(key("changeset.toggle.", item.id));
        parts.toggle->setAccessibleName(item.title);
        // Connected to clicked, which Qt sends for a user's click but not for setChecked. refresh
        // can therefore set the switch without toggling the item again.
        connect(parts.toggle, &QAbstractButton::clicked, this, [this, id = item.id] { m_review->cubit->toggle(id); });
        parts.outcome = new QLabel(card);
        parts.outcome->setObjectName(key("changeset.outcome.", item.id));
        top->addWidget(parts.toggle, 0, Qt::AlignTop);
        top->addWidget(parts.outcome, 0, Qt::AlignTop);
        v->addLayout(top);
        // A text edit shows its diff even when there are no segments, and no summary. Other kinds
        // show a summary, and a diff only if they have segments.
        const QList<DiffSegment> segments = itemSegments(item);
        if (item.kind() != data::ChangeKind::TextEdit) {
            auto *summary = new QLabel(item.describe(context), card);
            summary->setObjectName(key("changeset.summary.", item.id));
            summary->setWordWrap(true);
            summary->setProperty("tolviRole", QStringLiteral("muted"));
            v->addWidget(summary);
        }
        if (!segments.isEmpty() || item.kind() == data::ChangeKind::TextEdit) {
            auto *diff = new DiffText(segments, card);
            diff->setObjectName(key("changeset.text.", item.id));
            v->addWidget(diff);
        }
        m_list->insertWidget(at, card);
        m_cards.insert(item.id, parts);
    }
    // The new cards have neither switch position nor outcome yet; they get both from the state on
    // show.
    refresh(m_shown);
    // A short list may still leave room: fill it on the next turn.
    if (m_made < m_entries.size())
        QTimer::singleShot(0, this, [this] { fillView(); });
}

// The muted colour is written into each title's HTML and into the outcome labels' palettes, so
// neither follows a new theme by itself. Titles are rebuilt here and refresh recolours the
// outcomes.
void ChangesetView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    const shell::TolviColors &colors = shell::TolviThemeX::colors(this);
    for (const Card &card : std::as_const(m_cards))
        card.title->setText(titleHtml(*card.item, colors));
    refresh(m_shown);
}

void ChangesetView::onState(const ChangesetReviewState &previous, const ChangesetReviewState &state)
{
    refresh(state);
    // Acts on the change into Applied, so a further state with the same status does not show the
    // notice or close the page again. The notice comes first because showApplied finds the window
    // through this view, before close leaves the page.
    if (state.status == ReviewStatus::Applied && previous.status != ReviewStatus::Applied) {
        if (state.applied)
            showApplied(*state.applied);
        close(true);
    }
}

// Derives every setting from the given state alone, so it can be called at any time and repeated
// without effect. A failed apply counts as editable, which lets the user change the choice and try
// again.
void ChangesetView::refresh(const ChangesetReviewState &s)
{
    const int total = int(s.changeset.items.size());
    const int accepted = int(s.accepted.size());
    const bool editable = s.status == ReviewStatus::Reviewing || s.status == ReviewStatus::Failed;
    const bool finished = s.status == ReviewStatus::Applied || s.status == ReviewStatus::Undone;
    if (m_acceptAll) {
        // Each button is enabled only while it would change something: with 5 of 5 accepted,
        // "Accept all" is off and "Reject all" is on.
        m_acceptAll->setEnabled(editable && accepted < total);
        m_rejectAll->setEnabled(editable && accepted > 0);
        m_count->setText(acceptedCount(accepted, total));
        m_error->setText(s.error.value_or(QString()));
        m_error->setVisible(s.error.has_value());
        m_undone->setVisible(s.status == ReviewStatus::Undone);
    }
    const shell::TolviColors &colors = shell::TolviThemeX::colors(this);
    for (auto it = m_cards.begin(); it != m_cards.end(); ++it) {
        const bool on = s.accepted.contains(it.key());
        it->toggle->setVisible(!finished);
        it->toggle->setChecked(on);
        it->toggle->setEnabled(editable);
        it->outcome->setVisible(finished);
        if (finished) {
            // An item that was not accepted reads "Skipped" after an undo as well, since it was
            // never applied.
            const QString word = !on ? QStringLiteral("Skipped")
                                     : s.status == ReviewStatus::Undone ? QStringLiteral("Undone")
                                                                        : QStringLiteral("✓ Applied");
            it->outcome->setText(word);
            QPalette pal = it->outcome->palette();
            // The colour follows the check mark at the start of the word, so the wording and this
            // test have to be changed together.
            pal.setColor(QPalette::WindowText, shell::tolviColor(word.startsWith(u'✓') ? colors.success : colors.muted));
            it->outcome->setPalette(pal);
        }
    }
    if (!m_apply)
        return; // still being made
    m_undo->setVisible(s.status == ReviewStatus::Applied);
    m_undo->setEnabled(s.canUndo);
    m_done->setVisible(finished);
    m_apply->setVisible(!finished);
    m_apply->setText(applyLabel(accepted, s.status == ReviewStatus::Applying));
    // Applying keeps the button visible but disabled, so the same changeset cannot be sent twice
    // from here.
    m_apply->setEnabled(accepted > 0 && s.status != ReviewStatus::Applying);
}

void ChangesetView::showApplied(const data::AppliedChangeset &applied)
{
    QWidget *w = window();
    shell::SnackBarArea &area = shell::SnackBarArea::of(w);
    shell::SnackBarContent content;
    content.text = appliedNotice(applied.appliedCount);
    content.key = QStringLiteral("changeset.appliedSnack");
    content.actionLabel = QStringLiteral("Undo");
    content.duration = std::chrono::seconds(10);
    content.persistent = true;
    // Captures the review and a guarded window pointer but not the view, which is about to close;
    // the shared pointer keeps the undo possible for as long as the action exists.
    content.onAction = [review = m_review, window = QPointer<QWidget>(w)] { runUndo(review, window, undoNotices()); };
    area.hideCurrent();
    area.show(std::move(content));
    // The bar on show is not taken for granted: its name is compared and its action tested before
    // the button gets a name.
    if (shell::SnackBar *bar = area.current(); bar && bar->objectName() == u"changeset.appliedSnack" && bar->action())
        bar->action()->setObjectName(QStringLiteral("changeset.appliedSnack.undo"));
}

// The view's own place in the widget tree is tried first for a router, then the providers; without
// either, nothing happens.
void ChangesetView::close(std::optional<bool> result)
{
    shell::Router *router = shell::Router::of(this);
    if (!router && m_deps.providers)
        router = m_deps.providers->find<shell::Router>();
    if (!router)
        return;
    // Pops only if this view is inside the top page, as it would otherwise close some other page.
    // When it cannot pop, it goes to the writing page and the result is dropped.
    if (router->canPop() && router->topPage() && router->topPage()->isAncestorOf(this))
        router->pop(result ? std::any(*result) : std::any());
    else
        router->go(QStringLiteral("/write"));
}

ChangesetScreen::ChangesetScreen(data::Changeset changeset, ReviewDeps deps, QWidget *parent)
    : QWidget(parent)
    , m_opened(std::move(changeset))
    , m_deps(deps)
{
    setObjectName(QStringLiteral("changeset.screen"));
    setProperty("tolviRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    addPageAppBar(this, layout, QStringLiteral("changeset.back"), QStringLiteral("Review changes"),
                  QStringLiteral("changeset.titleBar"));

    const bool fromAi = m_opened.source == data::ChangesetSource::Ai;
    // A review from the AI follows the changeset selected in the AI state, with the one the page
    // was opened with as a fallback. Any other review stays on the changeset it was opened with.
    if (fromAi && m_deps.ai) {
        const auto selected = m_deps.ai->state().changeset();
        showReview(selected ? *selected : m_opened);
        m_aiSub = m_deps.ai->listen([this](const ai::AiRequestState &state) {
            const std::optional<data::Changeset> selected = state.changeset();
            const QString id = selected ? selected->id : m_opened.id;
            // The view is rebuilt only when the id changes. Other AI states leave it alone, which
            // keeps the user's accepted and rejected items.
            if (id != m_reviewing)
                showReview(selected ? *selected : m_opened);
        });
    } else {
        showReview(m_opened);
    }
}

// The subscription ends before the base class deletes the child widgets, so a late AI state cannot
// call showReview on a half-destroyed screen.
ChangesetScreen::~ChangesetScreen()
{
    m_aiSub = {};
}

void ChangesetScreen::showReview(const data::Changeset &changeset)
{
    // The old view goes first, which closes its cubit and takes it out of the layout. Its review
    // may live on in a snackbar's Undo action.
    delete m_view;
    m_reviewing = changeset.id;
    m_view = new ChangesetView(makeReview(changeset, m_deps), changeset.source == data::ChangesetSource::Ai, m_deps,
                               this);
    layout()->addWidget(m_view);
}

QWidget *makeChangesetPage(const std::any &extra)
{
    // The pointer form of any_cast gives null for a wrong type instead of throwing; the page then
    // ends in the notice below if assertions are off.
    const auto *changeset = std::any_cast<data::Changeset>(&extra);
    Q_ASSERT_X(changeset, "makeChangesetPage", "the review route needs a Changeset");
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("changeset.page"));
    page->setProperty("tolviRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // Made once the page can reach the root's values.
    QTimer::singleShot(0, page, [page, layout, held = changeset ? std::optional(*changeset) : std::nullopt] {
        const Providers *providers = Providers::of(page);
        if (held && providers && ReviewDeps::available(*providers)) {
            layout->addWidget(new ChangesetScreen(*held, ReviewDeps::from(*providers), page));
            return;
        }
        addUnavailableNotice(page, layout, QStringLiteral("changeset.unavailable"), QStringLiteral("Reviewing changes is not available in this build yet."));
    });
    return page;
}

} // namespace tolvi::contents::ui
