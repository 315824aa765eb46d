#include "mindmaplist.h"

#include "ghostideasbar.h"
#include "mindmapactions.h"
#include "mindmapbubbles.h"
#include "mindmapui_p.h"
#include "nodedroptarget.h"

#include "common/errors.h"
#include "common/providers.h"
#include "format/ids.h"
#include "shell/ui/homeshell.h"
#include "shell/ui/router.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <deque>
#include <functional>

namespace tolvi::plan {

using format::MindMapLink;
using format::MindMapNode;
using namespace plan::ui;

namespace {

namespace glyph {
inline constexpr char16_t chevronRight = 0xe5cc;
inline constexpr char16_t chevronDown = 0xe5cf;
inline constexpr char16_t dragGrip = 0xe945;
inline constexpr char16_t moreVertical = 0xe5d4;
} // namespace glyph

constexpr int markerWidth = 28;
constexpr int rowsLeft = 8;

QFont ideaFont(int depth) { return depth == 0 ? shell::interFont(18, QFont::Bold) : shell::interFont(15); }

QString failureOf(const std::exception &e)
{
    if (const auto *user = dynamic_cast<const UserError *>(&e))
        return user->message();
    return QStringLiteral("Something went wrong with the mind map: ") + QString::fromUtf8(e.what());
}

void showFailure(QPointer<QWidget> window, const QString &text)
{
    if (!window)
        return;
    Snack snack(text, QStringLiteral("mm.failure"));
    snack.ms = 3000;
    showSnack(window, std::move(snack));
}

QIcon glyphIcon(char16_t glyph, quint32 argb)
{
    QPixmap pixmap(QSize(40, 40));
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(shell::materialIconFamily());
    font.setPixelSize(36);
    painter.setFont(font);
    painter.setPen(shell::tolviColor(argb));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(QChar(glyph)));
    return QIcon(pixmap);
}

// An icon button of the outline: one glyph in a palette colour, with a tooltip.
class GlyphButton : public QToolButton
{
public:
    GlyphButton(char16_t glyph, ColorRole role, const QString &tip, QWidget *parent)
        : QToolButton(parent), m_glyph(glyph), m_role(role)
    {
        setToolTip(tip);
        setAccessibleName(tip);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(30, 30);
    }
    void setRole(ColorRole role)
    {
        m_role = role;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (underMouse())
            painter.fillRect(rect(), shell::tolviColor(shell::TolviThemeX::colors(this).ink, 0.06));
        QFont font(shell::materialIconFamily());
        font.setPixelSize(20);
        painter.setFont(font);
        painter.setPen(shell::tolviColor(shell::TolviThemeX::colors(this).*m_role));
        painter.drawText(rect(), Qt::AlignCenter, QString(QChar(m_glyph)));
    }

private:
    char16_t m_glyph;
    ColorRole m_role;
};

// The small filled dot of an idea without children.
class Dot : public QWidget
{
public:
    explicit Dot(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(markerWidth, 30);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(shell::tolviColor(shell::TolviThemeX::colors(this).muted));
        painter.drawEllipse(QPointF(width() / 2.0, height() / 2.0), 3.0, 3.0);
    }
};

// The drag handle: dragging it carries the idea; while it is dragged, a grip
// in the rule colour stays in its place.
class DragHandle : public GlyphButton
{
public:
    DragHandle(QString ideaId, QString text, QWidget *parent)
        : GlyphButton(glyph::dragGrip, &shell::TolviColors::muted,
                      QStringLiteral("Drag to move: onto an idea to put it inside, or between two to place it there"),
                      parent)
        , m_ideaId(std::move(ideaId))
        , m_text(std::move(text))
    {
        setObjectName(QStringLiteral("mm.drag.") + m_ideaId);
        setCursor(Qt::OpenHandCursor);
    }
    bool dragging() const { return m_dragging; }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_pressAt = event->position().toPoint();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!(event->buttons() & Qt::LeftButton) || !m_pressAt
            || (event->position().toPoint() - *m_pressAt).manhattanLength() < QApplication::startDragDistance())
            return;
        const QPoint hotSpot = *m_pressAt;
        m_pressAt.reset();
        QPointer<DragHandle> self(this);
        m_dragging = true;
        setRole(&shell::TolviColors::line);
        startIdeaDrag(this, m_ideaId, m_text, hotSpot);
        if (!self)
            return;
        m_dragging = false;
        setRole(&shell::TolviColors::muted);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_pressAt.reset();
        event->accept();
    }

private:
    QString m_ideaId;
    QString m_text;
    std::optional<QPoint> m_pressAt;
    bool m_dragging = false;
};

} // namespace

namespace detail {

// What a row shows; a row whose look is unchanged is kept across publications.
struct RowLook
{
    QString text;
    int depth = 0;
    bool hasChildren = false;
    bool collapsed = false;
    bool isRoot = false;
    bool editing = false;
    QList<MindMapLink> links;

    bool operator==(const RowLook &) const = default;
};

class OutlineRowWidget : public QWidget
{
public:
    OutlineRowWidget(MindMapList *list, const QString &ideaId, const RowLook &look)
        : m_list(list), m_ideaId(ideaId), m_look(look)
    {
        setObjectName(QStringLiteral("mm.row.") + ideaId);
        setCursor(Qt::IBeamCursor);
        m_layout = new QHBoxLayout(this);
        m_layout->setContentsMargins(rowsLeft + MindMapList::indentPerLevel * look.depth, 2, 8, 2);
        m_layout->setSpacing(4);
        if (look.hasChildren) {
            auto *toggle = new GlyphButton(look.collapsed ? glyph::chevronRight : glyph::chevronDown,
                                           &shell::TolviColors::muted,
                                           look.collapsed ? QStringLiteral("Expand") : QStringLiteral("Collapse"), this);
            toggle->setObjectName(QStringLiteral("mm.toggle.") + ideaId);
            toggle->setProperty("collapsed", look.collapsed);
            toggle->setFixedSize(markerWidth, 30);
            QObject::connect(toggle, &QToolButton::clicked, this, [list, ideaId] {
                if (MindMapCubit *cubit = list->cubit())
                    cubit->toggleCollapsed(ideaId);
            });
            m_layout->addWidget(toggle);
        } else {
            m_layout->addWidget(new Dot(this));
        }
        m_label = new ElidedLabel(look.text, ideaFont(look.depth), 3, this);
        m_label->setObjectName(QStringLiteral("mm.text.") + ideaId);
        m_label->setRole(&shell::TolviColors::ink);
        m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_layout->addWidget(m_label, 1);
        m_textIndex = m_layout->count() - 1;
        for (const MindMapLink &link : look.links) {
            const bool note = link.kind == u"note";
            auto *open = new GlyphButton(note ? icon::note : icon::link, &shell::TolviColors::primary,
                                         QStringLiteral("Open linked ") + (note ? QStringLiteral("note") : QStringLiteral("scene")),
                                         this);
            QObject::connect(open, &QToolButton::clicked, list, [list, link] { openLink(list, link); });
            m_layout->addWidget(open);
        }
        if (!look.isRoot)
            m_layout->addWidget(new DragHandle(ideaId, look.text, this));
        auto *more = new GlyphButton(glyph::moreVertical, &shell::TolviColors::muted, QStringLiteral("Actions"), this);
        more->setObjectName(QStringLiteral("mm.more.") + ideaId);
        QObject::connect(more, &QToolButton::clicked, list, [list, ideaId] { list->openActions(ideaId); });
        m_layout->addWidget(more);
        m_press.setSingleShot(true);
        m_press.setInterval(MindMapList::longPressMs);
        QObject::connect(&m_press, &QTimer::timeout, this, [this] {
            m_longPressed = true;
            m_list->openActions(m_ideaId);
        });
    }

    const RowLook &look() const { return m_look; }
    // Puts the shared field in place of the text.
    void holdField(QLineEdit *field)
    {
        m_label->hide();
        field->setParent(this);
        m_layout->insertWidget(m_textIndex, field, 1);
        field->show();
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::RightButton) {
            m_list->openActions(m_ideaId);
        } else if (event->button() == Qt::LeftButton) {
            m_longPressed = false;
            m_press.start();
        }
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const bool tapped = m_press.isActive() && !m_longPressed;
        m_press.stop();
        if (tapped && m_list->editing() != m_ideaId)
            m_list->beginEdit(m_ideaId);
        event->accept();
    }

private:
    MindMapList *m_list;
    QString m_ideaId;
    RowLook m_look;
    QHBoxLayout *m_layout;
    ElidedLabel *m_label;
    int m_textIndex = 0;
    QTimer m_press;
    bool m_longPressed = false;
};

// The edits the outline committed, run one at a time in order. It outlives
// the outline, so ideas typed just before the writer leaves are still saved.
struct EditChain
{
    MindMapCubit *cubit = nullptr;
    QPointer<QWidget> window;
    std::deque<std::function<QCoro::Task<void>(EditChain &)>> waiting;
    bool running = false;
    // A new idea whose save failed: where it would have gone, so that an idea
    // typed after it goes there instead.
    QHash<QString, QPair<QString, bool>> failedAdds;

    QPair<QString, bool> placeFor(QString anchor, bool child) const
    {
        for (int guard = 0; guard < 10000 && failedAdds.contains(anchor); ++guard) {
            const auto &[was, wasChild] = failedAdds.value(anchor);
            if (!child)
                child = wasChild;
            anchor = was;
        }
        return {anchor, child};
    }
};

} // namespace detail

namespace {

QCoro::Task<void> drain(std::shared_ptr<detail::EditChain> chain)
{
    chain->running = true;
    while (!chain->waiting.empty()) {
        auto edit = std::move(chain->waiting.front());
        chain->waiting.pop_front();
        QString failure;
        try {
            auto running = edit(*chain);
            co_await running;
        } catch (const std::exception &e) {
            failure = failureOf(e);
        }
        if (!failure.isEmpty())
            showFailure(chain->window, failure);
    }
    chain->running = false;
}

void append(const std::shared_ptr<detail::EditChain> &chain, std::function<QCoro::Task<void>(detail::EditChain &)> edit)
{
    chain->waiting.push_back(std::move(edit));
    if (!chain->running) {
        auto task = drain(chain);
        Q_UNUSED(task);
    }
}

QCoro::Task<void> addIdea(detail::EditChain &chain, QString anchor, bool child, QString text, QString id)
{
    const auto [placedAt, asChild] = chain.placeFor(anchor, child);
    try {
        if (asChild) {
            auto adding = chain.cubit->addChild(placedAt, text, false, id);
            co_await adding;
        } else {
            auto adding = chain.cubit->addSibling(placedAt, text, id);
            co_await adding;
        }
    } catch (...) {
        chain.failedAdds.insert(id, qMakePair(placedAt, asChild));
        throw;
    }
}

QCoro::Task<void> editIdea(detail::EditChain &chain, QString id, QString text)
{
    auto editing = chain.cubit->editText(id, text);
    co_await editing;
}

QCoro::Task<void> indentIdea(QPointer<MindMapList> list, MindMapCubit *cubit, QString id, QString text, bool in)
{
    QString failure;
    QPointer<QWidget> window(list ? list->window() : nullptr);
    try {
        if (!text.isEmpty()) {
            auto editing = cubit->editText(id, text);
            co_await editing;
        }
        if (in) {
            auto moving = cubit->indent(id);
            co_await moving;
        } else {
            auto moving = cubit->outdent(id);
            co_await moving;
        }
    } catch (const std::exception &e) {
        failure = failureOf(e);
    }
    if (!failure.isEmpty())
        showFailure(window, failure);
    if (list && list->editing() == id)
        list->field()->setFocus(Qt::OtherFocusReason);
}

QString newIdeaId() { return format::newId(8); }

} // namespace

InlineIdeaField::InlineIdeaField(MindMapList *list) : QLineEdit(list), m_list(list)
{
    setObjectName(QStringLiteral("mm.field.new"));
    setPlaceholderText(QStringLiteral("Type, then Enter for the next"));
    setFrame(false);
    setMaxLength(100000);
    setTextMargins(0, 0, 0, 0);
    // Pasted line breaks would be dropped silently: they become spaces, so a
    // pasted paragraph stays one idea with its words apart.
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!text.contains(u'\n') && !text.contains(u'\r') && !text.contains(QChar::LineSeparator))
            return;
        QString flat = text;
        flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        flat.replace(u'\n', u' ').replace(u'\r', u' ').replace(QChar::LineSeparator, u' ');
        const int caret = cursorPosition();
        setText(flat);
        setCursorPosition(std::min(caret, int(flat.size())));
    });
}

bool InlineIdeaField::event(QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            const bool outdent = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            m_list->indentEdited(!outdent);
            return true;
        }
    }
    return QLineEdit::event(event);
}

void InlineIdeaField::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_list->commit(true);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        m_list->commit(false);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void InlineIdeaField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    m_list->fieldLostFocus(event->reason());
}

MindMapList::MindMapList(QWidget *parent) : QScrollArea(parent), m_chain(std::make_shared<detail::EditChain>())
{
    setObjectName(QStringLiteral("mm.list"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("mm.list.rows"));
    // A click on the empty space takes the focus, so the field commits.
    m_content->setFocusPolicy(Qt::ClickFocus);
    m_rows = new QVBoxLayout(m_content);
    m_rows->setContentsMargins(0, 8, 0, 96);
    m_rows->setSpacing(0);
    setWidget(m_content);
    viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);

    m_field = new InlineIdeaField(this);
    m_field->hide();
    m_pendingRow = new QWidget(m_content);
    m_pendingRow->setObjectName(QStringLiteral("mm.pending"));
    auto *pendingLayout = new QHBoxLayout(m_pendingRow);
    pendingLayout->setSpacing(4);
    m_pendingRow->hide();

    m_addLine = new QWidget(m_content);
    auto *addLine = new QHBoxLayout(m_addLine);
    addLine->setContentsMargins(rowsLeft + markerWidth, 8, 8, 0);
    m_addRow = new QPushButton(QStringLiteral("Add"), m_addLine);
    m_addRow->setObjectName(QStringLiteral("mm.addRow"));
    m_addRow->setProperty("tolviRole", QStringLiteral("text"));
    m_addRow->setIcon(glyphIcon(icon::add, shell::TolviThemeX::colors(this).primary));
    m_addRow->setAccessibleName(QStringLiteral("Add"));
    connect(m_addRow, &QPushButton::clicked, this, [this] {
        if (m_state.root)
            beginPending(PendingRow{m_state.root->id, std::nullopt, true});
    });
    addLine->addWidget(m_addRow);
    addLine->addStretch(1);
    m_addLine->hide();
    m_rows->addStretch(1);
}

MindMapList::~MindMapList()
{
    m_rebuilding = true;
}

int MindMapList::unsavedEdits() const
{
    return int(m_chain->waiting.size()) + (m_chain->running ? 1 : 0);
}

MindMapCubit *MindMapList::cubit() const
{
    Providers *providers = Providers::of(this);
    return providers ? providers->find<MindMapCubit>() : nullptr;
}

void MindMapList::setState(const MindMapState &state, std::optional<GhostIdeas> ghosts)
{
    m_state = state;
    m_ghosts = std::move(ghosts);
    rebuild();
}

void MindMapList::beginEdit(const QString &ideaId)
{
    if (m_editing || m_pending)
        commit(false);
    if (!m_state.root)
        return;
    const std::optional<MindMapNode> idea = m_state.root->find(ideaId);
    if (!idea)
        return;
    m_pending.reset();
    m_editing = ideaId;
    m_field->setObjectName(QStringLiteral("mm.field.") + ideaId);
    m_field->setText(idea->text);
    m_field->setCursorPosition(int(m_field->text().size()));
    rebuild();
    m_field->setFocus(Qt::OtherFocusReason);
}

void MindMapList::beginPending(PendingRow pending)
{
    m_editing.reset();
    m_pending = std::move(pending);
    m_field->setObjectName(QStringLiteral("mm.field.new"));
    m_field->clear();
    rebuild();
    m_field->setFocus(Qt::OtherFocusReason);
}

void MindMapList::commit(bool advance)
{
    if (m_committing)
        return;
    m_committing = true;
    const QString text = m_field->text().trimmed();
    std::function<QCoro::Task<void>(detail::EditChain &)> edit;
    std::optional<QString> current;
    const std::optional<QString> edited = m_editing;
    const std::optional<PendingRow> pending = m_pending;
    const QString rootId = m_state.root ? m_state.root->id : QString();
    if (edited) {
        if (!text.isEmpty()) {
            const QString id = *edited;
            edit = [id, text](detail::EditChain &chain) { return editIdea(chain, id, text); };
        }
        current = edited;
    } else if (pending && !text.isEmpty()) {
        const QString id = newIdeaId();
        const QString anchor = pending->anchorId;
        const bool child = pending->child;
        edit = [anchor, child, text, id](detail::EditChain &chain) { return addIdea(chain, anchor, child, text, id); };
        current = id;
    }
    if (!advance || !current) {
        m_editing.reset();
        m_pending.reset();
        m_field->setObjectName(QStringLiteral("mm.field.new"));
        if (m_field->hasFocus())
            m_field->clearFocus();
        rebuild();
    } else {
        const QString previous = edited ? *edited : pending->anchorId;
        m_editing.reset();
        m_pending = PendingRow{*current, previous, *current == rootId};
        m_field->setObjectName(QStringLiteral("mm.field.new"));
        m_field->clear();
        rebuild();
        m_field->setFocus(Qt::OtherFocusReason);
    }
    m_committing = false;
    if (edit) {
        m_chain->cubit = cubit();
        m_chain->window = window();
        if (m_chain->cubit)
            append(m_chain, std::move(edit));
    }
}

void MindMapList::indentEdited(bool indent)
{
    // Only an idea that exists moves; a new row waits until it is saved.
    if (!m_editing)
        return;
    MindMapCubit *holder = cubit();
    if (!holder)
        return;
    auto task = indentIdea(QPointer<MindMapList>(this), holder, *m_editing, m_field->text().trimmed(), indent);
    Q_UNUSED(task);
}

void MindMapList::fieldLostFocus(Qt::FocusReason reason)
{
    if (m_rebuilding || m_committing || reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
        return;
    if (m_editing || m_pending)
        commit(false);
}

void MindMapList::openActions(const QString &ideaId)
{
    if (!m_state.root)
        return;
    const std::optional<MindMapNode> idea = m_state.root->find(ideaId);
    if (!idea)
        return;
    if (m_editing || m_pending)
        commit(false);
    const MindMapState state = m_state;
    const MindMapNode node = *idea;
    runAction(this, [this, node, state] { return showNodeActions(this, node, state); });
}

void MindMapList::placeField(QWidget *holder, QLayout *layout, int index, int depth)
{
    m_field->setFont(ideaFont(depth));
    if (m_field->parentWidget() == holder && layout->indexOf(m_field) == index)
        return;
    m_field->setParent(holder);
    static_cast<QBoxLayout *>(layout)->insertWidget(index, m_field, 1);
    m_field->show();
}

void MindMapList::rebuild()
{
    const bool hadFocus = m_field->hasFocus();
    m_rebuilding = true;
    // A field that stays in the pending row stays put; any other is taken
    // out first, without the focus (hiding a focused widget walks the whole
    // focus chain for a successor).
    if (!(m_pending && m_field->parentWidget() == m_pendingRow)) {
        if (hadFocus)
            m_field->clearFocus();
        m_field->hide();
        m_field->setParent(m_content);
    }

    QList<QPair<MindMapNode, int>> visible = m_state.visibleRows();
    QList<OutlineRow> rows;
    rows.reserve(visible.size());
    for (const auto &[node, depth] : std::as_const(visible))
        rows.append({node.id, depth});
    if (m_editing && !std::any_of(rows.cbegin(), rows.cend(), [&](const OutlineRow &r) { return r.id == *m_editing; }))
        m_editing.reset();
    std::optional<QString> ghostParent;
    if (m_ghosts && m_state.root && m_state.root->find(m_ghosts->parentId()))
        ghostParent = m_ghosts->parentId();
    const QList<OutlineEntry> entries = outlineEntries(rows, m_pending, ghostParent);

    QList<QWidget *> wanted;
    wanted.reserve(entries.size() + 1);
    for (QWidget *w : std::as_const(m_ghostRows)) {
        w->hide();
        w->deleteLater();
    }
    m_ghostRows.clear();

    const QString rootId = m_state.root ? m_state.root->id : QString();
    QHash<QString, detail::OutlineRowWidget *> kept;
    for (const OutlineEntry &entry : entries) {
        if (entry.kind == OutlineEntry::Idea) {
            const MindMapNode &node = visible.at(entry.row).first;
            detail::RowLook look{node.text,        entry.depth, !node.children.isEmpty(),
                                 m_state.collapsed.contains(node.id), node.id == rootId,
                                 m_editing == node.id, node.links};
            detail::OutlineRowWidget *row = m_rowWidgets.take(node.id);
            NodeDropTarget *target = row ? static_cast<NodeDropTarget *>(row->parentWidget()) : nullptr;
            if (row && !(row->look() == look)) {
                target->hide();
                target->deleteLater();
                row = nullptr;
            }
            if (!row) {
                row = new detail::OutlineRowWidget(this, node.id, look);
                target = new NodeDropTarget(node.id, *m_state.root, row, true, m_content);
                target->setObjectName(QStringLiteral("mm.node.") + node.id);
            } else {
                target->setRoot(*m_state.root);
            }
            if (look.editing)
                row->holdField(m_field);
            kept.insert(node.id, row);
            wanted.append(target);
        } else if (entry.kind == OutlineEntry::Pending) {
            auto *layout = static_cast<QHBoxLayout *>(m_pendingRow->layout());
            layout->setContentsMargins(rowsLeft + indentPerLevel * entry.depth + markerWidth + 4, 4, 8, 4);
            placeField(m_pendingRow, layout, 0, entry.depth);
            wanted.append(m_pendingRow);
        } else {
            for (const MindMapAddPtr &item : m_ghosts->items()) {
                auto *holder = new QWidget(m_content);
                auto *layout = new QHBoxLayout(holder);
                layout->setContentsMargins(rowsLeft + indentPerLevel * entry.depth + markerWidth + 4, 3, 48, 3);
                layout->addWidget(new GhostIdeaChip(*m_ghosts, item, false, 24, holder), 1);
                m_ghostRows.append(holder);
                wanted.append(holder);
            }
        }
    }
    for (detail::OutlineRowWidget *gone : std::as_const(m_rowWidgets)) {
        QWidget *target = gone->parentWidget();
        target->hide();
        target->deleteLater();
    }
    m_rowWidgets = std::move(kept);
    if (!m_pending)
        m_pendingRow->hide();

    if (!m_pending && m_state.root)
        wanted.append(m_addLine);
    else
        m_addLine->hide();
    arrange(wanted);
    m_rebuilding = false;
    if (hadFocus && (m_editing || m_pending))
        m_field->setFocus(Qt::OtherFocusReason);
}

// Puts the rows in the wanted order, touching only the stretch that
// differs from the order shown (typing changes a few rows near one place).
void MindMapList::arrange(const QList<QWidget *> &wanted)
{
    QList<QWidget *> shown;
    shown.reserve(m_rows->count());
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget *w = m_rows->itemAt(i)->widget())
            shown.append(w);
    qsizetype head = 0;
    while (head < shown.size() && head < wanted.size() && shown.at(head) == wanted.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < shown.size() - head && tail < wanted.size() - head
           && shown.at(shown.size() - 1 - tail) == wanted.at(wanted.size() - 1 - tail))
        ++tail;
    for (qsizetype i = shown.size() - tail - 1; i >= head; --i)
        delete m_rows->takeAt(int(i));
    for (qsizetype i = head; i < wanted.size() - tail; ++i)
        m_rows->insertWidget(int(i), wanted.at(i));
    for (QWidget *w : wanted)
        if (w->isHidden())
            w->show();
}

// The panel.

MindMapPanel::MindMapPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mm.panel"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

MindMapPanel::~MindMapPanel() = default;

void MindMapPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    attach();
}

void MindMapPanel::attach()
{
    if (m_request)
        return;
    Providers *providers = Providers::of(this);
    m_request = providers ? providers->find<ai::AiRequestCubitPort>() : nullptr;
    if (!m_request)
        return;
    m_requestSub = m_request->listen([this](const ai::AiRequestState &state) { requestChanged(state); });
    requestChanged(m_request->state());
}

void MindMapPanel::setState(const MindMapState &state, bool bubbles)
{
    m_state = state;
    m_showBubbles = bubbles;
    m_hasState = true;
    attach();
    rebuild();
}

void MindMapPanel::requestChanged(const ai::AiRequestState &state)
{
    const void *rejected = state.rejected.isEmpty() ? nullptr : static_cast<const void *>(&*state.rejected.cbegin());
    Seen now{state.phase, state.inlineTag, state.changeset(), rejected};
    if (m_seen && m_seen->phase == now.phase && m_seen->tag == now.tag && m_seen->changeset == now.changeset
        && m_seen->rejected == now.rejected)
        return;
    m_seen = std::move(now);
    if (m_hasState)
        rebuild();
}

void MindMapPanel::rebuild()
{
    ++m_builds;
    if (m_state.error) {
        delete m_bar;
        m_bar = nullptr;
        if (m_list)
            m_list->hide();
        if (m_bubbles)
            m_bubbles->hide();
        if (!m_error) {
            m_error = new QWidget(this);
            m_error->setObjectName(QStringLiteral("mm.error"));
            auto *column = new QVBoxLayout(m_error);
            column->addStretch(1);
            auto *text = new QLabel(*m_state.error, m_error);
            text->setObjectName(QStringLiteral("mm.error.text"));
            text->setAlignment(Qt::AlignCenter);
            text->setWordWrap(true);
            text->setFont(shell::interFont(15));
            column->addWidget(text);
            auto *restore = new QPushButton(QStringLiteral("Restore from snapshot"), m_error);
            restore->setObjectName(QStringLiteral("mm.restore"));
            restore->setProperty("tolviRole", QStringLiteral("text"));
            connect(restore, &QPushButton::clicked, this, [this] {
                if (auto *router = shell::Router::of(this)) {
                    auto pushing = router->push(QStringLiteral("/history"));
                    Q_UNUSED(pushing);
                }
            });
            auto *line = new QHBoxLayout;
            line->addStretch(1);
            line->addWidget(restore);
            line->addStretch(1);
            column->addLayout(line);
            column->addStretch(1);
            m_layout->addWidget(m_error);
        }
        static_cast<QLabel *>(m_error->findChild<QLabel *>(QStringLiteral("mm.error.text")))->setText(*m_state.error);
        m_error->show();
        m_shownGhosts.reset();
        return;
    }
    if (m_error)
        m_error->hide();

    std::optional<GhostIdeas> ghosts = m_request ? GhostIdeas::of(m_request->state()) : std::nullopt;
    if (ghosts && (!m_state.root || !m_state.root->find(ghosts->parentId())))
        ghosts.reset();

    if (!(m_shownGhosts == ghosts) || (ghosts && !m_bar)) {
        delete m_bar;
        m_bar = nullptr;
        if (ghosts) {
            const QString ideaText = m_state.root->find(ghosts->parentId())->text;
            m_bar = new GhostIdeasBar(*ghosts, ideaText, this);
            m_layout->insertWidget(0, m_bar);
        }
    }
    m_shownGhosts = ghosts;

    if (m_showBubbles) {
        if (m_list)
            m_list->hide();
        if (!m_bubbles) {
            m_bubbles = new MindMapBubbles(this);
            m_layout->addWidget(m_bubbles, 1);
        }
        m_bubbles->setState(m_state, ghosts);
        m_bubbles->show();
    } else {
        if (m_bubbles)
            m_bubbles->hide();
        if (!m_list) {
            m_list = new MindMapList(this);
            m_layout->addWidget(m_list, 1);
        }
        m_list->setState(m_state, ghosts);
        m_list->show();
    }
}

} // namespace tolvi::plan
