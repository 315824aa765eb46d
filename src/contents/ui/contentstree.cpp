/*
 * Shows the binder as a scrolling list: a flat model supplies row kinds and heights, and real
 * widgets are laid over the rows near the viewport. The view asks its makeWidget callback for
 * those widgets and keeps them by list row, so rebuild() has to follow a change of the model's
 * rows. Row gestures leave as signals, and a drag carries a node id as mime data until a drop
 * turns it back into a pair of tree rows. Two numberings run side by side: list rows count the
 * hint and the footer, tree rows do not, and the model converts between them.
 */
#include "contentstree.h"

#include "glyphs.h"

#include "shell/ui/quietswitcher.h"
#include "shell/ui/spinner.h"
#include "shell/ui/tolvitheme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tolvi::contents::ui {

using format::FlatNode;
using format::NodeKind;

namespace {

QString key(const char *prefix, const QString &id)
{
    return QString::fromLatin1(prefix) + id;
}

// The widget comes back without a parent; both callers hand it straight to the switcher. None
// still yields an empty 16 by 16 widget, so the switcher has a child for that state too.
QWidget *audioMarkWidget(const AudioMarkView &mark)
{
    switch (mark.kind) {
    case AudioMarkKind::Rendering:
        return new shell::Spinner(14);
    case AudioMarkKind::Queued:
        return new GlyphLabel(glyph::hourglass, GlyphTone::Muted, 16);
    case AudioMarkKind::Rendered:
        return new GlyphLabel(glyph::headphones, GlyphTone::Success, 16);
    case AudioMarkKind::Partial:
        return new GlyphLabel(glyph::headphones, GlyphTone::Muted, 16, true);
    case AudioMarkKind::None:
        break;
    }
    auto *none = new QWidget;
    none->setFixedSize(16, 16);
    return none;
}

// These strings are the switcher's keys. setAudioMark compares them to see whether the kind has
// changed, so each kind needs its own.
QString markKey(AudioMarkKind kind)
{
    switch (kind) {
    case AudioMarkKind::Rendering:
        return QStringLiteral("rendering");
    case AudioMarkKind::Queued:
        return QStringLiteral("queued");
    case AudioMarkKind::Rendered:
        return QStringLiteral("rendered");
    case AudioMarkKind::Partial:
        return QStringLiteral("partial");
    case AudioMarkKind::None:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

BinderRow::BinderRow(const FlatNode &row, const RowLook &look, QWidget *parent)
    : QWidget(parent)
    , m_id(row.node.id)
    , m_selected(look.selected)
    , m_moveMode(look.moveMode)
{
    const format::BinderNode &node = row.node;
    const bool root = format::isRoot(node.kind);
    setObjectName(key("row.", m_id));
    // Hover tracking makes Qt repaint the row when the pointer enters or leaves, which the
    // underMouse() tint in paintEvent relies on.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(longPressMs);
    // The flag is set before the signal goes out, so the release that ends a long press does not
    // count as a tap as well.
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        m_longPressed = true;
        Q_EMIT longPressed(m_id);
    });

    auto *layout = new QHBoxLayout(this);
    // Each level of depth moves the content 18 pixels right: depth 0 starts at 8, depth 2 at 8 +
    // 18 * 2 = 44.
    layout->setContentsMargins(8 + 18 * row.depth, 0, 8, 0);
    layout->setSpacing(8);

    // Leading control.
    if (look.moveMode && !root) {
        // In move mode the checkbox takes the chevron's place, so a folder cannot be expanded from
        // its row then. Roots keep the chevron and get no checkbox.
        auto *check = new QCheckBox(this);
        check->setObjectName(key("row.check.", m_id));
        check->setChecked(look.selected);
        check->setAccessibleName(node.title);
        // clicked, unlike toggled, is not sent when code sets the box, so only the user's own
        // click is reported.
        connect(check, &QCheckBox::clicked, this, [this] { Q_EMIT checkToggled(m_id); });
        layout->addWidget(check);
    } else if (root || (node.kind == NodeKind::Folder && !node.children.isEmpty())) {
        auto *expand = new GlyphButton(glyph::chevronRight, look.expanded ? QStringLiteral("Collapse")
                                                                          : QStringLiteral("Expand"),
                                       GlyphTone::Muted, 28, this);
        expand->setObjectName(key("row.expand.", m_id));
        expand->setTurn(look.expanded ? 90 : 0);
        connect(expand, &QAbstractButton::clicked, this, [this] { Q_EMIT expandClicked(m_id); });
        layout->addWidget(expand);
    } else {
        auto *icon = new GlyphLabel(node.kind == NodeKind::Text ? glyph::document : glyph::folder, GlyphTone::Muted,
                                    20, false, this);
        icon->setFixedSize(28, 28);
        layout->addWidget(icon);
    }

    if (look.label)
        layout->addWidget(new Dot(*look.label, 8, this));

    // Title and synopsis.
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    QFont titleFont = root ? shell::interFont(13, QFont::Bold)
                           : shell::interFont(15, node.kind == NodeKind::Folder ? QFont::DemiBold : QFont::Normal);
    if (root)
        titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    auto *title = new ElidedLabel(rowTitle(node), titleFont,
                                  look.open ? GlyphTone::Accent : (root ? GlyphTone::Muted : GlyphTone::Ink), this);
    title->setObjectName(key("row.title.", m_id));
    texts->addWidget(title);
    if (!node.synopsis.isEmpty()) {
        QFont italic = shell::interFont(13);
        italic.setItalic(true);
        auto *synopsis = new ElidedLabel(node.synopsis, italic, GlyphTone::Muted, this);
        synopsis->setObjectName(key("row.synopsis.", m_id));
        texts->addWidget(synopsis);
    }
    layout->addLayout(texts, 1);

    if (!root && look.status) {
        auto *status = new ElidedLabel(*look.status, shell::interFont(12), GlyphTone::Muted, this);
        status->setObjectName(key("row.status.", m_id));
        status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The cap keeps a long status from taking the width the title needs.
        status->setMaximumWidth(140);
        layout->addWidget(status);
    }

    // The switcher exists only if audio was on when the row was made; without it, later calls of
    // setAudioMark do nothing.
    if (look.audio) {
        m_audio = new shell::QuietSwitcher(this);
        m_audio->setObjectName(key("row.audio.", m_id));
        m_audio->setFixedSize(20, 20);
        m_audio->setChild(audioMarkWidget(look.mark), markKey(look.mark.kind));
        m_audio->setToolTip(look.mark.tooltip);
        layout->addWidget(m_audio);
    }

    // Trailing control.
    if (look.moveMode && !root) {
        auto *handle = new DragHandle(m_id, this);
        handle->setObjectName(key("row.drag.", m_id));
        layout->addWidget(handle);
    } else if (!look.moveMode && node.kind == NodeKind::TrashRoot && !node.children.isEmpty()) {
        auto *empty = new QPushButton(QStringLiteral("Empty"), this);
        empty->setObjectName(QStringLiteral("contents.emptyTrash"));
        empty->setProperty("tolviRole", QStringLiteral("text"));
        connect(empty, &QPushButton::clicked, this, &BinderRow::emptyTrashClicked);
        layout->addWidget(empty);
    } else if (!look.moveMode && node.kind != NodeKind::TrashRoot) {
        // A root in move mode and an empty trash outside it match none of these branches and get
        // no trailing control.
        auto *menu = new GlyphButton(glyph::more, QStringLiteral("More for ") + node.title, GlyphTone::Muted, 32, this);
        menu->setObjectName(key("row.menu.", m_id));
        connect(menu, &QAbstractButton::clicked, this,
                [this, menu] { Q_EMIT menuClicked(m_id, menu->mapToGlobal(menu->rect().center())); });
        layout->addWidget(menu);
    }
}

// A new kind brings a new key. If only the tooltip differs, a fresh widget goes in under the old
// key; if neither differs, the child stays, so a running spinner is not restarted.
void BinderRow::setAudioMark(const AudioMarkView &mark)
{
    if (!m_audio)
        return;
    if (m_audio->key() != markKey(mark.kind) || m_audio->toolTip() != mark.tooltip)
        m_audio->setChild(audioMarkWidget(mark), markKey(mark.kind));
    m_audio->setToolTip(mark.tooltip);
}

// A left press only starts the timer, and the release decides whether it was a tap. A right press
// reports at once, with the global position a menu needs. Accepting the event keeps it from going
// on to the parent.
void BinderRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_longPressed = false;
        m_longPress.start();
    } else if (event->button() == Qt::RightButton) {
        Q_EMIT secondaryClicked(m_id, event->globalPosition().toPoint());
    }
    event->accept();
}

void BinderRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The timer is active only between a left press and its timeout, so a release with no press
    // before it is ruled out too. With 500 ms, letting go after 300 ms is a tap and after 600 ms
    // is not.
    const bool wasLong = m_longPressed || !m_longPress.isActive();
    m_longPress.stop();
    m_longPressed = false;
    // Last: the tap may change the tree, and the rows with it.
    if (!wasLong && rect().contains(event->position().toPoint()))
        Q_EMIT tapped(m_id);
}

void BinderRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const shell::TolviColors &c = shell::TolviThemeX::colors(this);
    // The selection tint shows only in move mode and wins over the hover tint.
    if (m_selected && m_moveMode)
        p.fillRect(rect(), shell::tolviColor(c.primary, 0.12));
    else if (underMouse())
        p.fillRect(rect(), shell::tolviColor(c.ink, 0.04));
}

// Stores the hint as a list row, one below the tree row it follows. With 5 rows and hintAfter 0,
// the hint is list row 1, tree rows 1 to 4 become list rows 2 to 5, and the footer is row 6. A
// hintAfter outside the rows means no hint.
void BinderRowsModel::setRows(QList<FlatNode> rows, int hintAfter)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_hint = hintAfter >= 0 && hintAfter < m_rows.size() ? hintAfter + 1 : -1;
    endResetModel();
}

BinderRowsModel::Kind BinderRowsModel::kindAt(int modelRow) const
{
    // The last list row is the footer even when there are no tree rows; row 0 is then the footer.
    if (modelRow == rowCount() - 1)
        return Kind::Footer;
    if (m_hint >= 0 && modelRow == m_hint)
        return Kind::Hint;
    return Kind::Node;
}

int BinderRowsModel::nodeRow(int modelRow) const
{
    if (kindAt(modelRow) != Kind::Node)
        return -1;
    // Rows below the hint are shifted by one: with the hint at 1, list row 4 shows tree row 3.
    // modelRow() is the inverse and must change along with this.
    return m_hint >= 0 && modelRow > m_hint ? modelRow - 1 : modelRow;
}

int BinderRowsModel::modelRow(int nodeRow) const
{
    return m_hint >= 0 && nodeRow >= m_hint ? nodeRow + 1 : nodeRow;
}

int BinderRowsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent has no children, as the list is flat. The final 1 is the footer.
    return parent.isValid() ? 0 : int(m_rows.size()) + (m_hint >= 0 ? 1 : 0) + 1;
}

QVariant BinderRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const Kind kind = kindAt(index.row());
    // Only the height counts here, as the list view stretches its rows to the viewport's width.
    // The text in a row does not change the height, so it must fit the fixed values.
    if (role == Qt::SizeHintRole) {
        if (kind == Kind::Footer)
            return QSize(1, footerHeight);
        if (kind == Kind::Hint)
            return QSize(1, hintHeight);
        const format::BinderNode &node = m_rows.at(nodeRow(index.row())).node;
        if (format::isRoot(node.kind))
            return QSize(1, 40);
        return QSize(1, node.synopsis.isEmpty() ? 44 : 58);
    }
    if (role == Qt::AccessibleTextRole && kind == Kind::Node)
        return m_rows.at(nodeRow(index.row())).node.title;
    return {};
}

BinderTree::BinderTree(QWidget *parent)
    : QListView(parent)
    , m_model(new BinderRowsModel(this))
{
    setModel(m_model);
    setObjectName(QStringLiteral("contents.list"));
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Hint, root, plain, synopsis and footer rows differ in height, so the view must not take the
    // first row's size for all.
    setUniformItemSizes(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
}

// Clearing comes first because syncWidgets skips list rows that already have a widget, and after a
// change those would show the old nodes.
void BinderTree::rebuild()
{
    clearWidgets();
    syncWidgets();
}

void BinderTree::syncWidgets()
{
    // Reset before the work, so that a geometry update during it can queue another pass.
    m_syncQueued = false;
    if (!makeWidget)
        return;
    const int count = m_model->rowCount();
    if (count == 0)
        return;
    const QModelIndex top = indexAt(QPoint(1, 0));
    const QModelIndex bottom = indexAt(QPoint(1, viewport()->height() - 1));
    // Four spare rows on each side are ready before they scroll in. If rows 100 to 110 are in
    // view, widgets are made for 96 to 114. A list that ends above the viewport's bottom counts up
    // to its last row.
    const int first = std::max(0, (top.isValid() ? top.row() : 0) - 4);
    const int last = std::min(count - 1, (bottom.isValid() ? bottom.row() : count - 1) + 4);
    // Rows far out of view give their widgets back.
    for (auto it = m_widgets.begin(); it != m_widgets.end();) {
        // The margin of 30 is wider than the one for making widgets, so small scrolls back and
        // forth do not destroy and remake them. In the example above, rows 66 to 144 keep theirs.
        // Setting a null index widget makes the view delete the old one.
        if (it.key() < first - 30 || it.key() > last + 30) {
            setIndexWidget(m_model->index(it.key()), nullptr);
            it = m_widgets.erase(it);
        } else {
            ++it;
        }
    }
    for (int row = first; row <= last; ++row) {
        // The map holds guarded pointers, so a widget deleted elsewhere reads as null and is made
        // again.
        if (m_widgets.value(row))
            continue;
        if (QWidget *w = makeWidget(row)) {
            setIndexWidget(m_model->index(row), w);
            m_widgets.insert(row, w);
        }
    }
}

void BinderTree::clearWidgets()
{
    // Works on a copy, with the member already empty, so widgetAt() no longer hands out widgets
    // that are on their way out.
    const auto widgets = m_widgets;
    m_widgets.clear();
    // A row may be inside its own event handler (the tap that changed the
    // tree): it goes on the next turn, nameless and hidden until then.
    for (const QPointer<QWidget> &w : widgets) {
        if (!w)
            continue;
        w->hide();
        w->setObjectName(QString());
        for (QObject *child : w->findChildren<QObject *>())
            child->setObjectName(QString());
        w->deleteLater();
    }
}

QWidget *BinderTree::widgetAt(int modelRow) const
{
    return m_widgets.value(modelRow);
}

void BinderTree::setDropsEnabled(bool on)
{
    // Drag events arrive at the viewport, so it needs the setting too. DropOnly keeps the view
    // from starting drags itself; DragHandle does that.
    setAcceptDrops(on);
    viewport()->setAcceptDrops(on);
    setDragDropMode(on ? QAbstractItemView::DropOnly : QAbstractItemView::NoDragDrop);
}

// Finds the source by node id rather than by a stored row, so a drag still resolves if the rows
// changed under it.
std::optional<std::pair<int, int>> BinderTree::dropTarget(const QMimeData *mime, const QPoint &pos) const
{
    if (!mime || !mime->hasFormat(QString::fromLatin1(rowMimeType)))
        return std::nullopt;
    const QString id = QString::fromUtf8(mime->data(QString::fromLatin1(rowMimeType)));
    const QList<FlatNode> &rows = m_model->rows();
    int from = -1;
    for (int i = 0; i < rows.size(); ++i)
        if (rows.at(i).node.id == id)
            from = i;
    if (from < 0)
        return std::nullopt;
    const QModelIndex at = indexAt(pos);
    int to = at.isValid() ? m_model->nodeRow(at.row()) : -1;
    // The hint stands for the tree row just above it, whose list and tree numbers are equal since
    // nothing is shifted there. The footer and the space below stand for the last tree row, so a
    // drop past the end with 5 rows gives 4.
    if (to < 0)
        to = at.isValid() && m_model->kindAt(at.row()) == BinderRowsModel::Kind::Hint ? at.row() - 1
                                                                                      : int(rows.size()) - 1;
    return std::make_pair(from, to);
}

void BinderTree::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasFormat(QString::fromLatin1(rowMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void BinderTree::dragMoveEvent(QDragMoveEvent *event)
{
    const auto target = dropTarget(event->mimeData(), event->position().toPoint());
    if (!target) {
        event->ignore();
        return;
    }
    // Kept as a list row because paintEvent asks the view for its rectangle.
    m_dropRow = m_model->modelRow(target->second);
    viewport()->update();
    event->acceptProposedAction();
}

void BinderTree::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_dropRow = -1;
    viewport()->update();
    event->accept();
}

void BinderTree::dropEvent(QDropEvent *event)
{
    m_dropRow = -1;
    viewport()->update();
    // The tree itself moves nothing: the binder does, once asked.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    // Comes last, after the marker is cleared and the event answered, since a receiver of
    // rowDropped may rebuild the rows.
    takeDrop(event->mimeData(), event->position().toPoint());
}

void BinderTree::takeDrop(const QMimeData *mime, const QPoint &pos)
{
    if (const auto target = dropTarget(mime, pos))
        Q_EMIT rowDropped(target->first, target->second);
}

void BinderTree::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    if (m_dropRow < 0)
        return;
    QPainter p(viewport());
    // The marker is a 2 pixel line along the top edge of the target row, drawn after the base
    // class so that it lies over the list's own painting.
    const QRect r = visualRect(m_model->index(m_dropRow));
    p.fillRect(QRect(r.left(), r.top(), r.width(), 2), shell::tolviColor(shell::TolviThemeX::colors(this).primary));
}

void BinderTree::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    syncWidgets();
}

void BinderTree::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    // Runs after the base class has scrolled, as indexAt() must see the new offset.
    syncWidgets();
}

// The view calls this in the middle of its layout work, where adding index widgets could re-enter
// it. The sync is queued instead, and the flag folds several calls into one pass.
void BinderTree::updateGeometries()
{
    QListView::updateGeometries();
    if (!m_syncQueued) {
        m_syncQueued = true;
        QMetaObject::invokeMethod(this, &BinderTree::syncWidgets, Qt::QueuedConnection);
    }
}

DragHandle::DragHandle(const QString &id, QWidget *parent)
    : QWidget(parent)
    , m_id(id)
{
    setFixedSize(32, 32);
    setCursor(Qt::OpenHandCursor);
    setToolTip(QStringLiteral("Drag to reorder"));
}

// Accepting the press keeps it from the row underneath, whose long-press timer would otherwise
// start during a drag.
void DragHandle::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    m_pressAt = event->position().toPoint();
    event->accept();
}

void DragHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before exec(), which returns only when the drag has ended; otherwise a later move
    // could start a second drag from the same press.
    m_pressed = false;
    auto *drag = new QDrag(this);
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(rowMimeType), m_id.toUtf8());
    drag->setMimeData(mime);
    // The handle's parent is the whole row, so its picture follows the pointer.
    if (QWidget *row = parentWidget())
        drag->setPixmap(row->grab());
    drag->exec(Qt::MoveAction);
}

void DragHandle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(glyphFont(22));
    p.setPen(toneColor(GlyphTone::Muted, this));
    p.drawText(rect(), Qt::AlignCenter, QString(QChar(glyph::dragHandle)));
}

} // namespace tolvi::contents::ui
