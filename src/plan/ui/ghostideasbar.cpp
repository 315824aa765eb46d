/*
 * Shows proposed mind map ideas as dashed chips and offers a bar to accept, reject or request them
 * again. Accepting applies the accepted ids as a changeset, dismisses the AI request, reloads the
 * map and shows a message whose "Undo" takes that changeset back by its id. A refused changeset
 * leaves the request in place, so the proposal is not discarded. Rejecting applies nothing and
 * only dismisses the request. The apply and undo operations are passed in as functions, and the
 * window is held by a guarded pointer because it may close during a wait.
 */
#include "ghostideasbar.h"

#include "mindmapui_p.h"

#include "plan/mindmapcubit.h"

#include "ai/airequestcubitport.h"
#include "common/errors.h"
#include "common/providers.h"
#include "shell/ui/snackbar.h"
#include "shell/ui/tolvitheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tolvi::plan {

using namespace plan::ui;

namespace {

// Only exactly 1 is singular, so a count of 0 reads "0 ideas".
QString ideas(qsizetype n) { return n == 1 ? QStringLiteral("idea") : QStringLiteral("ideas"); }
QString addedText(qsizetype n) { return QStringLiteral("Added ") + QString::number(n) + u' ' + ideas(n); }
QString undoneText(qsizetype n, bool undone)
{
    if (!undone)
        return QStringLiteral("The mind map changed since, so undo it from History.");
    return QStringLiteral("Removed the ") + QString::number(n) + QStringLiteral(" new ") + ideas(n) + u'.';
}
// A second sentence follows the reason, so the reason should bring its own full stop.
QString failedText(const QString &reason) { return reason + QStringLiteral(" Nothing was changed."); }

// Used by both heightFor and paint, so the measured height and the drawn text keep the same
// margins.
constexpr int chipPaddingX = 10;
constexpr int chipPaddingY = 4;
constexpr int subIndent = 12;
// Sub-ideas listed in a chip, at most; the rest is summed up in one line.
constexpr int shownSubIdeas = 6;

QFont chipTextFont() { return shell::interFont(14, QFont::Medium); }
QFont subIdeaFont() { return shell::interFont(12); }

// The nested sub-ideas as lines of text, indented by depth.
void subLines(const QList<data::MindMapIdea> &ideas, int depth, QList<QPair<QString, int>> &out)
{
    for (const data::MindMapIdea &idea : ideas) {
        out.append({idea.text, depth});
        subLines(idea.children, depth + 1, out);
    }
}

// The sub-ideas are flattened depth first, and the summary line counts toward the limit. Six lines
// are shown as they are; of nine, the first five stay and the sixth reads "and 4 more".
QList<QPair<QString, int>> shownSubLines(const data::MindMapEditItem &item)
{
    QList<QPair<QString, int>> lines;
    subLines(item.children, 0, lines);
    if (lines.size() > shownSubIdeas) {
        // Counted before the list is cut, while its size is still the full number.
        const qsizetype more = lines.size() - (shownSubIdeas - 1);
        lines = lines.mid(0, shownSubIdeas - 1);
        lines.append({QStringLiteral("and ") + QString::number(more) + QStringLiteral(" more"), 0});
    }
    return lines;
}

void showUndone(QWidget *window, qsizetype n, bool undone)
{
    shell::SnackBarArea::of(window).hideCurrent();
    showSnack(window, Snack(undoneText(n, undone), QStringLiteral("mm.ghost.undone")));
}

void showRefused(QWidget *window, const QString &refusal)
{
    showSnack(window, Snack(failedText(refusal), QStringLiteral("mm.ghost.failed")));
}

// Declared ahead because the "Undo" action in showAdded starts it.
QCoro::Task<void> undoGhosts(QPointer<QWidget> window, MindMapCubit *mindMap, UndoChangeset undo, QString changesetId,
                             qsizetype n);

// "Added <n> idea(s)" with its "Undo".
void showAdded(QPointer<QWidget> window, MindMapCubit *mindMap, UndoChangeset undo, QString changesetId, qsizetype n)
{
    shell::SnackBarArea::of(window).hideCurrent();
    Snack snack(addedText(n), QStringLiteral("mm.ghost.added"));
    snack.actionLabel = QStringLiteral("Undo");
    snack.actionKey = QStringLiteral("mm.ghost.undo");
    // After the pressed bar has gone, so the bar the undo shows stays.
    snack.onAction = [window, mindMap, undo, changesetId, n] {
        // The window is tested when "Undo" is pressed and again when the timer fires, since it may
        // close in between. The window is also the timer's context, so Qt drops the call once it
        // is destroyed.
        if (window)
            QTimer::singleShot(0, window, [=] {
                if (window)
                    runAction(window, [=] { return undoGhosts(window, mindMap, undo, changesetId, n); });
            });
    };
    showSnack(window, std::move(snack));
}

// The parameters are taken by value because the coroutine outlives the call that started it. The
// map is reloaded even if the undo reports false, so it shows the current state before the message
// sends the user to History. An exception from the undo skips both the reload and the message.
QCoro::Task<void> undoGhosts(QPointer<QWidget> window, MindMapCubit *mindMap, UndoChangeset undo, QString changesetId,
                             qsizetype n)
{
    auto undoing = undo(changesetId);
    const bool undone = co_await undoing;
    auto loading = mindMap->load();
    co_await loading;
    if (!window)
        co_return;
    showUndone(window, n, undone);
}

} // namespace

// Both functions share ownership of the applier, so it lives as long as a copy of either one does.
GhostChangesets GhostChangesets::over(std::shared_ptr<data::ChangesetApplier> applier)
{
    GhostChangesets out;
    out.apply = [applier](data::Changeset changeset, QSet<QString> accepted) {
        return applier->apply(std::move(changeset), std::move(accepted));
    };
    out.undo = [applier](QString id) { return applier->undo(std::move(id)); };
    return out;
}

// Ready-made operations from the providers win. Otherwise an applier is built, which needs the
// database, the session and the projects together; if one is missing, the result holds functions
// that throw, so callers need not test for empty ones.
GhostChangesets GhostChangesets::of(QWidget *context)
{
    Providers *providers = Providers::of(context);
    if (const GhostChangesets *given = providers ? providers->find<GhostChangesets>() : nullptr)
        return *given;
    auto *db = providers ? providers->find<data::AppDatabase>() : nullptr;
    auto *session = providers ? providers->find<data::ProjectSession>() : nullptr;
    auto *projects = providers ? providers->find<data::ProjectRepository>() : nullptr;
    if (db && session && projects)
        return over(std::make_shared<data::ChangesetApplier>(*db, *session, *projects));
    // Without the application's changesets nothing can be applied: say so
    // rather than pretend.
    GhostChangesets none;
    // Without co_await or co_return this is a plain function, so it throws at the call itself and
    // not when a task is awaited.
    none.apply = [](data::Changeset, QSet<QString>) -> QCoro::Task<data::AppliedChangeset> {
        throw StateError(QStringLiteral("The proposed ideas cannot be added here: this window has no project changes to apply them with."));
    };
    none.undo = [](QString) -> QCoro::Task<bool> { throw StateError(QStringLiteral("There is nothing to undo.")); };
    return none;
}

// What is needed from the context widget is fetched before the first wait, because the widget may
// be gone afterwards. The mind map is required, while the AI request is optional.
QCoro::Task<void> acceptGhostIdeas(QWidget *context, GhostIdeas ghosts, ApplyChangeset apply, UndoChangeset undo)
{
    QPointer<QWidget> window(context->window());
    Providers &providers = *Providers::of(context);
    MindMapCubit *mindMap = &providers.get<MindMapCubit>();
    ai::AiRequestCubitPort *request = providers.find<ai::AiRequestCubitPort>();
    const QSet<QString> accepted = ghosts.acceptedIds();
    const qsizetype n = accepted.size();

    std::optional<data::AppliedChangeset> applied;
    QString refusal;
    try {
        auto applying = apply(ghosts.changeset(), accepted);
        applied = co_await applying;
    } catch (const data::ChangesetApplyException &e) {
        refusal = e.message();
    }
    if (!applied) {
        if (window)
            showRefused(window, refusal);
        co_return;
    }
    // Dismissed only once the changeset is applied, so a refusal does not cost the user the
    // proposal.
    if (request)
        request->dismiss();
    auto loading = mindMap->load();
    // Waits for the new map, so the message about added ideas appears when they have been loaded.
    co_await loading;
    if (window)
        showAdded(window, mindMap, undo, applied->changesetId, n);
}

// The ideas exist only as a proposal until accepted, so there is no changeset to take back and the
// message offers no "Undo".
void rejectGhostIdeas(QWidget *context)
{
    if (auto *request = Providers::of(context)->find<ai::AiRequestCubitPort>())
        request->dismiss();
    shell::SnackBarArea::of(context).hideCurrent();
    showSnack(context, Snack(QStringLiteral("Ideas discarded. Your mind map is unchanged."),
                             QStringLiteral("mm.ghost.rejected")));
}

GhostIdeaChip::GhostIdeaChip(GhostIdeas ghosts, MindMapAddPtr item, bool inBubbles, int size, QWidget *parent)
    : QWidget(parent), m_ghosts(std::move(ghosts)), m_item(std::move(item)), m_inBubbles(inBubbles), m_size(size)
{
    setObjectName(QStringLiteral("mm.ghost.") + m_item->id);
    setAccessibleName(m_item->text);
    // The painted text stops after three lines; the tooltip keeps the full wording within reach.
    setToolTip(m_item->text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without this flag layouts would not ask heightForWidth, and a narrow chip would not grow for
    // its wrapped text.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Adds the padding, one to three lines of text and one line per listed sub-idea; `size` is the
// least height. With line spacings of 17 and 15, two text lines and one sub-idea need 8 + 34 + 15
// = 57, so a size of 44 gives 57 and a size of 60 gives 60. Rounding up keeps the last line from
// being clipped.
qreal GhostIdeaChip::heightFor(const data::MindMapEditItem &item, qreal width, int size)
{
    // A chip no wider than its padding would otherwise pass zero or a negative width to the line
    // breaking.
    const qreal inner = std::max<qreal>(1, width - 2 * chipPaddingX);
    const qsizetype textLines = std::max<qsizetype>(1, elidedLines(item.text, chipTextFont(), inner, 3).size());
    const qreal h = 2 * chipPaddingY + QFontMetricsF(chipTextFont()).lineSpacing() * textLines
        + QFontMetricsF(subIdeaFont()).lineSpacing() * shownSubLines(item).size();
    return std::max<qreal>(size, std::ceil(h));
}

// Draws from its arguments alone. Fonts, the three-line limit and the list of sub-ideas must stay
// the same as in heightFor, or the text no longer fits the height measured there.
void GhostIdeaChip::paint(QPainter &painter, const QRectF &rect, const data::MindMapEditItem &item, int size,
                          bool centred)
{
    Q_UNUSED(size);
    const auto &colors = shell::TolviThemeX::colors();
    const QColor primary = shell::tolviColor(colors.primary);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    // The tint over the surface, so it reads the same on paper and on edges.
    painter.fillPath(path, shell::tolviColor(colors.surface));
    painter.fillPath(path, shell::tolviColor(colors.primary, 0.10));
    QPen dashed(primary, 1.4, Qt::DashLine);
    // Qt counts dashes in pen widths, so at 1.4 a dash is 5.6 long and a gap 4.2.
    dashed.setDashPattern({4, 3});
    painter.setPen(dashed);
    painter.drawPath(path);

    const qreal inner = box.width() - 2 * chipPaddingX;
    const Qt::Alignment align = (centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
    const QFont textFont = chipTextFont();
    const qreal textSpacing = QFontMetricsF(textFont).lineSpacing();
    const QStringList lines = elidedLines(item.text, textFont, inner, 3);
    const QList<QPair<QString, int>> subs = shownSubLines(item);
    const qreal subSpacing = QFontMetricsF(subIdeaFont()).lineSpacing();
    const qreal contentHeight = textSpacing * lines.size() + subSpacing * subs.size();
    // Centres the content but never starts above the padding: in a box 44 high, content of 32
    // starts 6 down, and content of 40 starts 4 down instead of 2. Anything too tall runs over at
    // the bottom.
    qreal y = box.top() + std::max<qreal>(chipPaddingY, (box.height() - contentHeight) / 2);
    painter.setPen(primary);
    painter.setFont(textFont);
    for (const QString &line : lines) {
        painter.drawText(QRectF(box.left() + chipPaddingX, y, inner, textSpacing), int(align), line);
        y += textSpacing;
    }
    painter.setFont(subIdeaFont());
    painter.setPen(shell::tolviColor(colors.primary, 0.85));
    const QFontMetricsF subMetrics(subIdeaFont());
    for (const auto &[text, depth] : subs) {
        // Centred chips drop the indent, which would push lines off the middle; otherwise depth 0
        // is indented by 12 and depth 1 by 24.
        const qreal indent = centred ? 0 : subIndent * (depth + 1);
        // Shortened to a single line, because the height allows exactly one line per sub-idea.
        const QString shown = subMetrics.elidedText(QStringLiteral("\u2022 ") + text, Qt::ElideRight, inner - indent);
        painter.drawText(QRectF(box.left() + chipPaddingX + indent, y, inner - indent, subSpacing), int(align), shown);
        y += subSpacing;
    }
    painter.restore();
}

int GhostIdeaChip::heightForWidth(int width) const
{
    // heightFor returns a whole number, so the cast loses nothing.
    return int(heightFor(*m_item, width, m_size));
}

QSize GhostIdeaChip::sizeHint() const
{
    // Only the preferred width differs by layout; the height follows from it and the text.
    const int w = m_inBubbles ? 160 : 280;
    return QSize(w, heightForWidth(w));
}

void GhostIdeaChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), *m_item, m_size, m_inBubbles);
}

GhostIdeasBar::GhostIdeasBar(GhostIdeas ghosts, const QString &ideaText, QWidget *parent)
    : QFrame(parent), m_ghosts(std::move(ghosts))
{
    setObjectName(QStringLiteral("mm.ghost.bar"));
    const qsizetype n = m_ghosts.items().size();
    m_line = QStringLiteral("\u2728 ") + QString::number(n) + QStringLiteral(" proposed ") + ideas(n)
        + QStringLiteral(" for \u201C") + ideaText + QStringLiteral("\u201D");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 12, 8);
    column->setSpacing(6);
    // The sparkle is drawn from the icon font: the text faces have no such
    // glyph, and the line keeps it for screen readers.
    auto *lineRow = new QHBoxLayout;
    lineRow->setSpacing(6);
    lineRow->addWidget(iconLabel(icon::sparkle, &shell::TolviColors::primary, this, 20), 0, Qt::AlignTop);
    // Skips the sparkle and the space after it, one UTF-16 unit each; a different prefix in m_line
    // needs a different count.
    auto *line = new ElidedLabel(m_line.mid(2), shell::interFont(15, QFont::DemiBold), 2, this);
    line->setObjectName(QStringLiteral("mm.ghost.line"));
    line->setAccessibleName(m_line);
    line->setRole(&shell::TolviColors::primary);
    lineRow->addWidget(line, 1);
    column->addLayout(lineRow);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The stretch takes up the spare width and pushes the buttons to the end of the row.
    buttons->addStretch(1);
    auto *tryAgain = new QPushButton(QStringLiteral("Try again"), this);
    tryAgain->setObjectName(QStringLiteral("mm.ghost.tryAgain"));
    tryAgain->setProperty("tolviRole", QStringLiteral("text"));
    auto *reject = new QPushButton(QStringLiteral("Reject all"), this);
    reject->setObjectName(QStringLiteral("mm.ghost.rejectAll"));
    reject->setProperty("tolviRole", QStringLiteral("text"));
    auto *accept = new QPushButton(QStringLiteral("Accept all"), this);
    accept->setObjectName(QStringLiteral("mm.ghost.acceptAll"));
    accept->setProperty("tolviRole", QStringLiteral("filled"));
    for (QPushButton *b : {tryAgain, reject, accept})
        buttons->addWidget(b);
    column->addLayout(buttons);

    connect(tryAgain, &QPushButton::clicked, this, [this] {
        // Looked up at each click; with no request provided, the button does nothing.
        if (auto *request = Providers::of(this)->find<ai::AiRequestCubitPort>())
            request->tryAgain();
    });
    connect(reject, &QPushButton::clicked, this, [this] { rejectGhostIdeas(this); });
    connect(accept, &QPushButton::clicked, this, [this] {
        const GhostChangesets changes = GhostChangesets::of(this);
        QPointer<QWidget> self(this);
        // The action gets its own copies of the ideas and the operations, so it does not depend on
        // the bar's members while it runs.
        const GhostIdeas ghosts = m_ghosts;
        runAction(this, [self, ghosts, changes]() -> QCoro::Task<void> {
            return acceptGhostIdeas(self ? self.data() : nullptr, ghosts, changes.apply, changes.undo);
        });
    });
}

// The full line including the sparkle, which the visible label leaves out.
QString GhostIdeasBar::line() const
{
    return m_line;
}

void GhostIdeasBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto &colors = shell::TolviThemeX::colors(this);
    QPainterPath path;
    // The half-pixel inset keeps the one-pixel outline whole: the pen is centred on the path, so
    // half of it would otherwise fall outside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(path, shell::tolviColor(colors.surface));
    painter.fillPath(path, shell::tolviColor(colors.primary, 0.08));
    painter.setPen(QPen(shell::tolviColor(colors.primary, 0.35), 1));
    painter.drawPath(path);
}

} // namespace tolvi::plan
